#include "apps/lbsandbox/Strokes.hpp"

#include <algorithm>
#include <cmath>

#include "apps/lbsandbox/Heating.hpp"
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/lattice/ThermalCondition.hpp>

namespace Hydrova::Sandbox {

using Geometries::CellValues;
using Geometries::GeoLayer;
using LB::ThermalCondition;

namespace {

double distanceToSegment(GridPoint p, GridPoint a, GridPoint b) {
  const double abx = b.x - a.x, aby = b.y - a.y;
  const double len2 = abx * abx + aby * aby;
  const double t = len2 > 0.0 ? std::clamp(((p.x - a.x) * abx + (p.y - a.y) * aby) / len2, 0.0, 1.0) : 0.0;
  const double dx = p.x - (a.x + t * abx), dy = p.y - (a.y + t * aby);
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

StrokeChange strokeChange(const Geometries::GeoMatrix& geo, GridPoint a, GridPoint b, double radius, Brush brush,
                          const std::vector<double>* condition, const std::vector<double>* value) {
  StrokeChange change;
  const bool erase = brush == Brush::Erase, thermal = isThermal(brush);
  // The condition a painted cell takes while heated; an erased one is left adiabatic, so that
  // a wall painted there later starts plain.
  change.condition = thermal ? ThermalCondition::FixedTemperature : ThermalCondition::Adiabatic;
  change.value = brush == Brush::Hot ? hotTemperature : brush == Brush::Cold ? coldTemperature : 0.0;
  const bool heated = condition && value;
  // A point off the grid or not a number changes nothing (the bounds below would not hold).
  if (!(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(radius)))
    return change;
  const int x0 = std::max(1, int(std::floor(std::max(std::min(a.x, b.x) - radius, -1.0))));
  const int x1 = std::min(geo.SizeX() - 2, int(std::ceil(std::min(std::max(a.x, b.x) + radius, double(geo.SizeX())))));
  const int y0 = std::max(1, int(std::floor(std::max(std::min(a.y, b.y) - radius, -1.0))));
  const int y1 = std::min(geo.SizeY() - 2, int(std::ceil(std::min(std::max(a.y, b.y) + radius, double(geo.SizeY())))));
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) {
      const double type = geo.Matrix(x, y, GeoLayer::Type);
      if ((type != LB::CellType::Fluid && type != LB::CellType::Wall) ||
          distanceToSegment({double(x), double(y)}, a, b) > radius)
        continue;
      const std::size_t k = static_cast<std::size_t>(x) * static_cast<std::size_t>(geo.SizeY()) + y;
      const bool asPainted = heated ? (*condition)[k] == change.condition && (*value)[k] == change.value : !thermal;
      if (erase ? type == LB::CellType::Fluid : type == LB::CellType::Wall && asPainted) continue;  // nothing to change
      if (type != (erase ? LB::CellType::Fluid : LB::CellType::Wall)) {
        if (!change.geometry) change.geometry = geo;
        change.geometry->setCell(x, y, erase ? CellValues::fluid() : CellValues::wall());
      }
      change.thermalCells.push_back(k);
    }
  return change;
}

}  // namespace Hydrova::Sandbox
