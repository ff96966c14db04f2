#pragma once
// Our addition: a temperature carried by the flow on a lattice of its own (D2Q5,
// advection-diffusion with two relaxation rates), walls that hold a temperature or give a
// heat flux, and the buoyancy it sets into the flow through the body force.

#include <cstddef>
#include <memory>
#include <vector>

#include "hydrova/lattice/D2Q9.hpp"
#include "hydrova/lattice/Fields.hpp"
#include "hydrova/lattice/ThermalCondition.hpp"

namespace Hydrova::LB {

/// A flow's heat as it is set up and as a checkpoint carries it.
struct HeatSetting {
  /// Thermal diffusivity in cells² per step, in (0, maxDiffusivity].
  double diffusivity = 0.0;
  /// The Boussinesq force on a Fluid cell per unit of temperature above the reference, per
  /// step: (buoyancyX, buoyancyY) * (T - referenceTemperature), added to a uniform body
  /// force when the flow has one. (0, 0): the temperature is carried and does not push.
  double buoyancyX = 0.0;
  double buoyancyY = 0.0;
  double referenceTemperature = 0.0;
  /// Per cell (nx * ny values, x-major) or empty: the ThermalCondition code of each cell that
  /// is not Fluid (empty: adiabatic everywhere) and its value (empty: zeros). Codes and
  /// values of Fluid cells are kept, for walls painted there later, and not used.
  std::vector<double> condition;
  std::vector<double> value;
  /// The temperature each Fluid cell starts with (nx * ny values, x-major), or empty: the
  /// reference temperature everywhere.
  std::vector<double> initialTemperature;

  static constexpr double maxDiffusivity = 0.5;
  friend bool operator==(const HeatSetting&, const HeatSetting&) = default;
};

/// The populations of the temperature lattice, in direction order 0 (rest), 1 (+x), 2 (+y),
/// 3 (-x), 4 (-y): the first five directions of D2Q9.
inline constexpr int heatQ = 5;
inline constexpr std::array<int, heatQ> heatOpposite{0, 3, 4, 1, 2};

/// The temperature's populations, in place: five planes, each with a frame of one cell round
/// the grid so that a step writes every neighbour without a test. Steps alternate between two
/// placements: after an even number of steps population i that arrived at a cell lies in its
/// own slot i; after an odd number, a step has collided the cells without moving anything
/// and population i that arrives at (x, y) lies in slot opposite(i) of the cell it comes from,
/// (x, y) - e_i. Each step reads and writes every value in the same place, so one set of
/// planes suffices and no cache line is fetched only to be overwritten. The frame and the
/// cells that are not Fluid hold only what the step left there.
class HeatDistributions {
public:
  HeatDistributions() = default;
  /// nx x ny cells of zeros; std::length_error for sizes that do not fit.
  HeatDistributions(int nx, int ny);
  int nx() const { return nx_; }
  int ny() const { return ny_; }
  /// Doubles from one column to the next, and from one plane to the next.
  std::size_t columnStride() const { return static_cast<std::size_t>(ny_) + 2; }
  std::size_t planeSize() const { return (static_cast<std::size_t>(nx_) + 2) * columnStride(); }
  /// Population i that arrived at cell (x, y) of the grid (not the frame), wherever it lies.
  double& at(int x, int y, int i) { return planes_[slotOf(x, y, i)]; }
  double at(int x, int y, int i) const { return planes_[slotOf(x, y, i)]; }
  std::size_t slotOf(int x, int y, int i) const {
    return odd_ ? index(x - ex[i], y - ey[i], heatOpposite[i]) : index(x, y, i);
  }
  /// Slot i of cell (x, y); x and y may be -1 or nx (ny): the frame.
  std::size_t index(int x, int y, int i) const {
    return static_cast<std::size_t>(i) * planeSize() + static_cast<std::size_t>(x + 1) * columnStride() +
           static_cast<std::size_t>(y + 1);
  }
  double* data() { return planes_.get(); }
  const double* data() const { return planes_.get(); }
  /// Whether an odd number of steps placed the populations; a step flips it.
  bool odd() const { return odd_; }
  void flip() { odd_ = !odd_; }

private:
  int nx_ = 0, ny_ = 0;
  std::unique_ptr<double[]> planes_;
  bool odd_ = false;
};

/// The relaxation rates of the temperature lattice for a diffusivity: the antisymmetric one
/// sets it (kappa = (1/rateMinus - 1/2) / 3), the symmetric one keeps the product of the two
/// relaxation times' excesses at 1/4, which holds the walls midway between cells and keeps
/// the scheme stable at small diffusivities.
struct HeatRates {
  double plus = 1.0;
  double minus = 1.0;
};
HeatRates heatRates(double diffusivity);

/// The equilibrium of temperature t at velocity (ux, uy) into geq[0..4]:
/// w_i t (1 + 3 e_i . u), w_0 = 1/3, w_1..4 = 1/6. The factored form fixes the bits.
inline void heatEquilibrium(double t, double ux, double uy, double* geq) {
  const double axis = t * LBCONSTANTS::OneOverSix;
  const double jx = (t * ux) * 0.5;
  const double jy = (t * uy) * 0.5;
  geq[0] = t * LBCONSTANTS::OneOverThree;
  geq[1] = axis + jx;
  geq[3] = axis - jx;
  geq[2] = axis + jy;
  geq[4] = axis - jy;
}

/// The temperature of a cell's populations g[0..4], summed in this order.
template <class V>
[[gnu::always_inline]] inline V heatTemperature(const V* g) {
  return (((g[0] + g[1]) + g[2]) + g[3]) + g[4];
}

/// One cell's collision: g[0..4] relaxed towards the equilibrium of its own temperature
/// t = heatTemperature(g) at (ux, uy), the symmetric parts at `plus`, the antisymmetric
/// ones at `minus`. The one formula for every path that steps the temperature.
template <class V>
[[gnu::always_inline]] inline void heatCollide(const V* g, V ux, V uy, double plus, double minus, V* out, V& t) {
  t = heatTemperature(g);
  const V axis = t * LBCONSTANTS::OneOverSix;
  const V jx = (t * ux) * 0.5;
  const V jy = (t * uy) * 0.5;
  out[0] = g[0] - (g[0] - t * LBCONSTANTS::OneOverThree) * plus;
  const V sx = ((g[1] + g[3]) * 0.5 - axis) * plus;
  const V dx = ((g[1] - g[3]) * 0.5 - jx) * minus;
  out[1] = (g[1] - sx) - dx;
  out[3] = (g[3] - sx) + dx;
  const V sy = ((g[2] + g[4]) * 0.5 - axis) * plus;
  const V dy = ((g[2] - g[4]) * 0.5 - jy) * minus;
  out[2] = (g[2] - sy) - dy;
  out[4] = (g[4] - sy) + dy;
}

/// A flow's heat as its steps hold it (FlowSolver owns it; FieldRefs::heat borrows it).
struct HeatState {
  HeatSetting setting;
  HeatRates rates;
  HeatDistributions g;
  /// For each cell that is not Fluid, the heat its links gave the Fluid cells beside it in the
  /// last step (negative: took); for a Fluid cell on a grid edge that neither wraps nor has a
  /// wall, what came in across the edge; 0 elsewhere.
  ScalarField intoFluid;
  /// The body force the flow's steps take: the uniform force (forceBaseX, forceBaseY) of the
  /// flow plus the buoyancy of each Fluid cell's temperature, written by every step for the
  /// next one (the buoyancy of a step is that of the temperature one step before).
  double forceBaseX = 0.0, forceBaseY = 0.0;
  ScalarField forceX, forceY;
};

/// The populations of the Fluid cells of `types` (nx * ny * 5 values, [x][y][i], zeros
/// elsewhere): the temperature's state as a checkpoint keeps it.
std::vector<double> fluidPopulations(const HeatState& heat, const ScalarField& types);

}  // namespace Hydrova::LB
