#pragma once
// Cell-type codes, stored as doubles in the type field and compared exactly.
// A value outside the set matches no rule (collision leaves it alone, streaming and
// set-up treat it as an active cell).

namespace Hydrova::LB {

struct CellType {
  static constexpr double Fluid = 0.0;
  static constexpr double Wall = 1.0;
  static constexpr double VelocityBoundary = 2.0;
  static constexpr double DensityBoundary = 3.0;
  static constexpr double Inactive = 4.0;
};

}  // namespace Hydrova::LB
