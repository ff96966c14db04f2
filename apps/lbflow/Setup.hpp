#pragma once
// Flow set-ups: the four presets and geometries read from a PNG image, each with the
// characteristic length, speed and Reynolds number that fix its viscosity.

#include <cstdint>
#include <string>
#include <vector>

#include "apps/lbflow/Options.hpp"
#include "contracts/GeoMatrix.hpp"

namespace Hydrova::Flow {

struct FlowSetup {
  std::string name;         ///< preset name or image file's base name; prefixes the output files
  std::string description;  ///< one line for the console
  Geometries::GeoMatrix geo{0, 0};
  double re = 0.0;         ///< Reynolds number
  double u = 0.0;          ///< characteristic speed
  double length = 0.0;     ///< characteristic length in cells
  std::string lengthName;  ///< what the length measures ("cylinder diameter")
  bool fromImage = false;  ///< the length is then --length, not a consequence of --size
  std::int64_t defaultSteps = 20000;
  std::vector<Quantity> defaultPlots{Quantity::Speed};
};

/// What the numbers of a set-up mean for the lattice, with warnings where the run is
/// likely to be inaccurate or unstable.
struct Physics {
  double nue = 0.0;   ///< u * length / re
  double tau = 0.0;   ///< the library's relaxation time for nue
  double mach = 0.0;  ///< u / c_s with the lattice's speed of sound 1/sqrt(3)
  std::vector<std::string> warnings;
};

/// Speeds above this are too high for the lattice's low-Mach model.
inline constexpr double speedWarning = 0.15;
/// tau closer to 0.5 than this makes BGK runs prone to blow up.
inline constexpr double tauMargin = 0.02;

Physics physicsOf(double re, double u, double length);

/// The preset or image that the options name, with their sizes and numbers. Throws
/// InputError for an unusable image, a size that does not fit memory or a preset size
/// too small to hold its obstacle.
FlowSetup buildSetup(const Options& options);

/// Throws InputError when a grid of width x height cells would not fit this machine's
/// memory (the simulation keeps 13 doubles per cell, the geometry matrix six more).
void checkFitsMemory(std::int64_t width, std::int64_t height, const std::string& what);

/// The cells of a PNG image by its colour code; see the help text. Throws InputError.
Geometries::GeoMatrix readImageGeometry(const std::string& path, double inletUx, double inletUy, double outletRho);

}  // namespace Hydrova::Flow
