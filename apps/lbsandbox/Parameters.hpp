#pragma once
// The refusals of a sandbox's live Re and U, and of its re-grids, in a person's words: one
// rule for every sandbox, each applying what is allowed to its own flow.

#include <optional>
#include <string>

#include "apps/lbsandbox/Heating.hpp"
#include <hydrova/catalogue/Presets.hpp>
#include <hydrova/catalogue/Viscosity.hpp>

namespace Hydrova::Sandbox {

/// The sandbox's ways to a smaller tau, for Catalogue::tauRefusal (a mask's grid is its pixels).
Catalogue::TauRemedies sandboxTauRemedies(const Catalogue::FlowSetup& setup);

/// Empty when `re` and `u` may replace the running flow's (`setup`, heated at `heat`);
/// otherwise why not, saying the range allowed: a speed outside
/// Catalogue::drawnFlowSpeedLimit, a Reynolds number not above 0 or past
/// Catalogue::reynoldsLimit, a tau the simulation does not take, or values that leave the
/// heat's Rayleigh number out of range.
std::string flowParametersRefusal(double re, double u, const Catalogue::FlowSetup& setup,
                                  const std::optional<HeatNumbers>& heat);

/// The sizes of a re-grid by `factor` of a grid of nx x ny cells, or why there is none
/// (a flow from a mask, the smallest grid, past `maxCells`): `name` is "Finer" or "Coarser".
struct RegridSize {
  int nx = 0, ny = 0;
  std::string refusal;
};
RegridSize regridSize(const Catalogue::FlowSetup& setup, double factor, double maxCells);

}  // namespace Hydrova::Sandbox
