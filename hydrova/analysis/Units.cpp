#include "hydrova/analysis/Units.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace Hydrova::LB::Analysis {

namespace {
double positive(double v, const char* what) {
  if (!(std::isfinite(v) && v > 0.0))
    throw std::invalid_argument(std::string(what) + " must be a finite number above 0");
  return v;
}
}  // namespace

Units Units::fromScales(double dx, double dt, double rho) {
  return {positive(dx, "the size of a cell"), positive(dt, "the time step"), positive(rho, "the density")};
}

Units Units::fromFlow(double length, double cells, double speed, double latticeSpeed, double rho) {
  const double dx = positive(length, "the physical length") / positive(cells, "the length in cells");
  const double dt = dx * positive(latticeSpeed, "the lattice speed") / positive(speed, "the physical speed");
  return fromScales(dx, dt, rho);
}

std::string Units::describe() const {
  std::ostringstream s;
  s.precision(6);
  s << "1 cell = " << dx << " m, 1 step = " << dt << " s, density " << rho << " kg/m^3";
  return s.str();
}

}  // namespace Hydrova::LB::Analysis
