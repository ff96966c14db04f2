// Looking at the flow from the host's side: consistent copies and a health check.

#include <cmath>
#include <sstream>

#include "hydrova/lattice/CellType.hpp"
#include "hydrova/simulation/LBComputationMCNative.hpp"
#include "hydrova/simulation/detail/WorkerRest.hpp"

namespace Hydrova::LB::MC {

namespace {

ScalarField copyOf(const ScalarField& f) {
  ScalarField c(f.nx(), f.ny());
  for (int x = 0; x < f.nx(); ++x)
    for (int y = 0; y < f.ny(); ++y) c[x][y] = f.load(x, y);
  return c;
}

// The lattice's speed of sound, squared: 1/3.
constexpr double soundSpeed2 = 1.0 / 3.0;

}  // namespace

FieldSnapshot LBComputationMCNative::Snapshot() {
  const WorkerRest rest(*this);
  const StorageGate::Reading reading(storageGate_);
  return {m_nx, m_ny, copyOf(m_rho), copyOf(m_ux), copyOf(m_uy), copyOf(m_geomat)};
}

void LBComputationMCNative::Inspect(const std::function<void(const FlowState&)>& look) {
  const WorkerRest rest(*this);
  const StorageGate::Reading reading(storageGate_);
  look(FlowState{m_nx, m_ny, m_f, m_rho, m_ux, m_uy, m_geomat});
}

FlowHealth LBComputationMCNative::CheckHealth() const {
  const FieldsReading reading(*this);
  FlowHealth h;
  const int nx = m_geomat.nx(), ny = m_geomat.ny();
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      const double t = m_geomat[x][y];  // written only while no step runs
      if (t == CellType::Wall || t == CellType::Inactive) continue;
      ++h.cells;
      const double r = m_rho.load(x, y), u = m_ux.load(x, y), v = m_uy.load(x, y);
      const double speed2 = u * u + v * v;
      const bool finite = std::isfinite(r) && std::isfinite(speed2);
      if (!finite)
        ++h.nonFinite;
      else if (speed2 > soundSpeed2)
        ++h.supersonic;
      if (finite && speed2 > h.maxSpeed * h.maxSpeed) h.maxSpeed = std::sqrt(speed2);
      if ((!finite || speed2 > soundSpeed2) && h.x < 0) {
        h.x = x;
        h.y = y;
      }
    }
  return h;
}

std::string FlowHealth::describe() const {
  std::ostringstream s;
  if (sound()) {
    s << "all " << cells << " cells finite and below the speed of sound, the fastest at " << maxSpeed;
    return s.str();
  }
  if (nonFinite > 0) s << nonFinite << " of " << cells << " cells not finite";
  if (nonFinite > 0 && supersonic > 0) s << ", ";
  if (supersonic > 0) s << supersonic << " faster than the speed of sound 0.577";
  s << "; first at cell (" << x << ", " << y << ")";
  return s.str();
}

}  // namespace Hydrova::LB::MC
