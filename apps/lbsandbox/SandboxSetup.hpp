#pragma once
// The flows of the sandbox: the catalogue's presets at their interactive sizes, at the
// catalogue's speed for a flow drawn on.

#include <optional>
#include <string>

#include "apps/common/Setup.hpp"
#include <hydrova/catalogue/Viscosity.hpp>

namespace Hydrova::Sandbox {

/// The largest grid the re-grids make, in cells: painting more cells than this no longer
/// follows the flow smoothly.
constexpr double maxSandboxCells = 1'000'000;

struct SandboxOptions {
  std::string preset = "cylinder";
  std::optional<int> width, height;  ///< default: the preset's interactiveSize
  std::optional<double> re;          ///< default: the preset's Reynolds number
  std::optional<double> u;           ///< default: Catalogue::interactiveSpeed
  int threads = 0;                   ///< threads for each time step; 0: one per core
};

/// The preset at its interactive size (or the given one). Throws Catalogue::InputError.
Catalogue::FlowSetup sandboxSetup(const SandboxOptions& options);

}  // namespace Hydrova::Sandbox
