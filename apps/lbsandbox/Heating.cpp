#include "apps/lbsandbox/Heating.hpp"

#include <cmath>
#include <sstream>

namespace Hydrova::Sandbox {

LB::HeatSetting heatSettingOf(const HeatNumbers& n, double nue, double length) {
  LB::HeatSetting h;
  h.diffusivity = nue / n.prandtl;
  const double buoyancy = n.rayleigh * nue * h.diffusivity / (length * length * length);
  h.buoyancyX = buoyancy * n.upX;
  h.buoyancyY = buoyancy * n.upY;
  h.referenceTemperature = referenceTemperature;
  return h;
}

HeatNumbers heatNumbersOf(const LB::HeatSetting& h, double nue, double length) {
  HeatNumbers n;
  n.prandtl = nue / h.diffusivity;
  const double buoyancy = std::hypot(h.buoyancyX, h.buoyancyY);
  n.rayleigh = buoyancy * length * length * length / (nue * h.diffusivity);
  if (buoyancy > 0.0) {
    n.upX = h.buoyancyX / buoyancy;
    n.upY = h.buoyancyY / buoyancy;
  }
  return n;
}

double maxRayleigh(double prandtl, double nue, double length) {
  const double r = maxBuoyantSpeed * length / nue;
  return prandtl * r * r;
}

std::string rayleighRefusal(double rayleigh, double prandtl, double nue, double length) {
  const double highest = maxRayleigh(prandtl, nue, length);
  if (rayleigh >= 0.0 && rayleigh <= highest) return {};
  std::ostringstream s;
  s.precision(3);
  s << "Ra " << rayleigh << " is out of range: at this Re and U it must lie from 0 to " << highest
    << ", where the buoyant speed sqrt(Ra / Pr) nu / L reaches " << maxBuoyantSpeed
    << " cells per step (raise Re or lower U for more)";
  return s.str();
}

}  // namespace Hydrova::Sandbox
