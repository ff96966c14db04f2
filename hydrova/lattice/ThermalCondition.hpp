#pragma once
// Our addition: the thermal condition codes of cells, stored as doubles as the cell types are.

namespace Hydrova::LB {

/// How a cell that is not Fluid meets the temperature next to it. The codes are stored as
/// doubles, as the cell types are.
struct ThermalCondition {
  /// No heat crosses (bounce-back); also every cell whose code is none of these.
  static constexpr double Adiabatic = 0.0;
  /// The cell holds its value as temperature (anti-bounce-back on the wall, the equilibrium
  /// of it and the cell's velocity from an inlet or outlet cell).
  static constexpr double FixedTemperature = 1.0;
  /// Its value is the heat each link gives the Fluid cell beside it per step (negative: takes).
  static constexpr double FixedFlux = 2.0;
};

}  // namespace Hydrova::LB
