#pragma once
// What one segment of a stroke changes: the cells within its radius that a brush turns to
// walls (with a thermal condition while heated) or back to fluid. The rule of every
// sandbox; each applies the change to its own flow.

#include <cstddef>
#include <optional>
#include <vector>

#include "apps/lbsandbox/GridPoint.hpp"
#include <hydrova/contracts/GeoMatrix.hpp>

namespace Hydrova::Sandbox {

/// What a stroke paints: Wall cells (adiabatic while heated), hot (hotTemperature) or cold
/// (coldTemperature) Wall cells, or Fluid back where walls were.
enum class Brush { Wall, Hot, Cold, Erase };

/// Whether the brush paints a temperature (it needs heat).
inline bool isThermal(Brush brush) { return brush == Brush::Hot || brush == Brush::Cold; }

struct StrokeChange {
  /// The geometry after the segment, where a cell's type changed.
  std::optional<Geometries::GeoMatrix> geometry;
  /// The cells (x * ny + y) whose thermal condition the brush sets, and to what.
  std::vector<std::size_t> thermalCells;
  double condition = 0.0, value = 0.0;
  bool empty() const { return !geometry && thermalCells.empty(); }
};

/// The change of the segment from `a` to `b` with `radius` on `geo`: every Fluid or Wall
/// cell inside the frame within `radius` of it (inlets, outlets, inactive cells and the
/// grid's edge keep what they are). `condition` and `value` are the cells' thermal
/// conditions while heated (x-major), or null without heat.
StrokeChange strokeChange(const Geometries::GeoMatrix& geo, GridPoint a, GridPoint b, double radius, Brush brush,
                          const std::vector<double>* condition, const std::vector<double>* value);

}  // namespace Hydrova::Sandbox
