#include "apps/common/Options.hpp"

#include <cctype>

namespace Hydrova::Flow {

const char* quantityName(Quantity q) {
  switch (q) {
    case Quantity::Pressure:
      return "pressure";
    case Quantity::Speed:
      return "speed";
    case Quantity::Ux:
      return "ux";
    case Quantity::Uy:
      return "uy";
    case Quantity::Vorticity:
      return "vorticity";
  }
  return "?";
}

const char* colourMapName(LB::MC::ColourMap m) {
  switch (m) {
    case LB::MC::ColourMap::Rainbow:
      return "rainbow";
    case LB::MC::ColourMap::Viridis:
      return "viridis";
    case LB::MC::ColourMap::Diverging:
      return "diverging";
  }
  return "?";
}

std::optional<LB::MC::ColourMap> colourMapFromName(const std::string& name) {
  for (const auto m : {LB::MC::ColourMap::Rainbow, LB::MC::ColourMap::Viridis, LB::MC::ColourMap::Diverging})
    if (name == colourMapName(m)) return m;
  return std::nullopt;
}

std::int32_t notificationInterval(const Options& o, bool measuringForces) {
  if (o.every > 0) return o.every;
  return measuringForces ? 25 : 100;
}

const char* collisionName(Collision c) {
  switch (c) {
    case Collision::BGK:
      return "bgk";
    case Collision::MRT:
      return "mrt";
    case Collision::StableMRT:
      return "mrt-stable";
  }
  return "?";
}

const char* collisionLabel(Collision c) {
  switch (c) {
    case Collision::BGK:
      return "BGK";
    case Collision::MRT:
      return "MRT";
    case Collision::StableMRT:
      return "high-Re MRT";
  }
  return "?";
}

std::optional<Collision> collisionFromName(const std::string& name) {
  std::string lower;
  for (const char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const Collision c : {Collision::BGK, Collision::MRT, Collision::StableMRT})
    if (lower == collisionName(c)) return c;
  return std::nullopt;
}

std::string stabilityAdvice(Collision current) {
  // The standard MRT's heat-flux rate vanishes as tau tends to 0.5: it is less stable than
  // BGK there, so it is never the advice.
  std::string advice = "raise the size (more cells per length), or lower the speed";
  if (current != Collision::StableMRT) advice = "use --collision mrt-stable, " + advice;
  return advice;
}

}  // namespace Hydrova::Flow
