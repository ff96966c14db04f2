#pragma once
// Measurements of a flow that carries heat: its heated walls and bodies, their Nusselt
// numbers along the wall and on average, and the heat balance of the whole domain. Pure
// numerics on borrowed fields: the heat each cell gave the fluid in one step (the flow's
// HeatState::intoFluid), the cell types and the thermal conditions of the cells.

#include <cstddef>
#include <utility>
#include <vector>

#include "hydrova/lattice/Fields.hpp"

namespace Hydrova::LB::Analysis {

/// Cells of one thermal condition (fixed temperature or fixed flux) and value that are not
/// Fluid, connected through sides or corners: a heated (or cooled) wall or body.
struct HeatedBody {
  double condition = 0.0;
  double value = 0.0;
  /// Its cells that touch the fluid through a side, x outer and y inner: where heat crosses.
  std::vector<std::pair<int, int>> surface;
};

/// Every heated body of a grid (conditions and values: nx * ny each, x-major, as a flow's
/// heat setting holds them), in the order its first cell comes, x outer and y inner.
std::vector<HeatedBody> heatedBodies(const ScalarField& types, const std::vector<double>& condition,
                                     const std::vector<double>& value);

/// The Nusselt number of a body: along its surface, each cell's heat per step into the fluid
/// times `length` over (diffusivity * temperatureDifference); and their mean over the surface
/// (for a wall of `length` cells, the heat it gives over diffusivity * temperatureDifference).
struct Nusselt {
  std::vector<double> local;
  double mean = 0.0;
  double heat = 0.0;  ///< what the whole surface gave the fluid in the step
};
Nusselt nusseltOf(const HeatedBody& body, const ScalarField& intoFluid, double length, double diffusivity,
                  double temperatureDifference);

/// The heat that came into the fluid in a step (in >= 0) and left it (out <= 0), over every
/// wall, inlet, outlet and open edge; `imbalance` is their sum over the larger of the two.
struct HeatBalance {
  double in = 0.0;
  double out = 0.0;
  double imbalance() const;
};
HeatBalance heatBalance(const ScalarField& intoFluid);

}  // namespace Hydrova::LB::Analysis
