#include "hydrova/visualisation/LBVisComputationMCNative.hpp"

#include <vector>

#include "hydrova/visualisation/Pressure.hpp"
#include "hydrova/visualisation/Vorticity.hpp"

#include <cmath>
#include <optional>

#include "hydrova/contracts/Geo2D.hpp"
#include "hydrova/host/ErrorReporter.hpp"
#include "hydrova/lattice/CellType.hpp"

namespace Hydrova::LB::MC {

using Core::SimTypeFlags;
using Core::ValuesChangedEventArgs;
using Geometries::Geo2D;
using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using Geometries::GeoTransformMatrix;

namespace {

constexpr double FlatRange = 1e-10;
constexpr const char* Caption = "Fehler";

// trunc(a) as a 32-bit integer, or nothing when that is not defined (NaN, infinite or
// outside the int32 range): a diverged flow must never reach the conversion.
std::optional<std::int32_t> truncToInt(double a) {
  if (!(a > -2147483649.0 && a < 2147483648.0)) return std::nullopt;
  return static_cast<std::int32_t>(a);
}

// trunc(a) clamped to a channel; the clamp comes first, so no huge product is converted.
int truncToChannel(double a) {
  if (!(a >= 0.0)) return 0;
  if (a >= 255.0) return 255;
  return static_cast<int>(a);
}

Geo2D worldOf(const GeoMatrix& geo, int x, int y) {
  return {geo.Matrix(x, y, GeoLayer::WorldX), geo.Matrix(x, y, GeoLayer::WorldY)};
}

double typeOf(const GeoMatrix& geo, int x, int y) { return geo.Matrix(x, y, GeoLayer::Type); }

}  // namespace

// The quantity a colour plot shows: a live field of the simulation or a field computed
// for this call, the factor its values are shown with, and the range of the shown values.
struct LBVisComputationMCNative::DisplayField {
  bool selected = false;
  const ScalarField* live = nullptr;  // null: the values are in `temporary`
  ScalarField temporary;              // speed and vorticity; released with this object
  double factor = 1.0;
  double minimum = 1.7e308;
  double maximum = -1.7e308;

  // Live fields may change under a running worker: read each value once, atomically.
  double value(int x, int y) const { return (live ? *live : temporary).load(x, y) * factor; }
  void include(double v) {
    if (v > maximum) maximum = v;
    if (v < minimum) minimum = v;
  }
};

LBVisComputationMCNative::LBVisComputationMCNative(const LBComputationMCNative& lbComp)
    : lbComputation(lbComp) {}

Host::Color LBVisComputationMCNative::calcColor(double minVal, double maxVal, double val) {
  if (maxVal < 1e-08) return Host::Color::Black();
  if (val > maxVal) maxVal = val;
  const double t = (val - minVal) / (maxVal - minVal);
  int red = 0, green = 0, blue = 0;
  if (t <= 0.25) {
    green = truncToChannel(t * 1020.0);
    blue = 255;
  } else if (t <= 0.5) {
    green = 255;
    blue = 255 - truncToChannel((t - 0.25) * 1020.0);
  } else if (t <= 0.75) {
    red = truncToChannel((t - 0.5) * 1020.0);
    green = 255;
  } else if (t <= 1.0) {
    red = 255;
    green = 255 - truncToChannel((t - 0.75) * 1020.0);
  }
  return Host::Color::fromRgb(red, green, blue);
}

bool LBVisComputationMCNative::holdsFieldsOf(const GeoMatrix& geoMatrix) const {
  auto fits = [&](const ScalarField& f) { return f.nx() == geoMatrix.SizeX() && f.ny() == geoMatrix.SizeY(); };
  return fits(lbComputation.Rho()) && fits(lbComputation.Ux()) && fits(lbComputation.Uy());
}

// ---- Vector plots ----

void LBVisComputationMCNative::PaintVectors(std::int32_t minX, std::int32_t maxX, std::int32_t minY,
                                            std::int32_t maxY, std::int32_t scaling, const GeoMatrix& geoMatrix,
                                            Host::DrawingSurface& g, const GeoTransformMatrix& worldToPanel) {
  const LBComputationMCNative::FieldsReading reading(lbComputation);
  if (!holdsFieldsOf(geoMatrix)) return;
  paintArrows(minX, maxX, minY, maxY, scaling, geoMatrix, g, worldToPanel, nullptr);
}

void LBVisComputationMCNative::PaintColVectors(std::int32_t minX, std::int32_t maxX, std::int32_t minY,
                                               std::int32_t maxY, std::int32_t scaling, const GeoMatrix& geoMatrix,
                                               Host::DrawingSurface& g, const GeoTransformMatrix& worldToPanel) {
  const LBComputationMCNative::FieldsReading reading(lbComputation);
  if (!holdsFieldsOf(geoMatrix)) return;
  const ScalarField& ux = lbComputation.Ux();
  const ScalarField& uy = lbComputation.Uy();
  // Over the whole grid and every cell type, so the colours do not depend on the view.
  double maxSpeed = 0.0;
  for (int x = 0; x < ux.nx(); ++x)
    for (int y = 0; y < ux.ny(); ++y) {
      const double u = ux.load(x, y), v = uy.load(x, y);
      const double speed = std::sqrt(u * u + v * v);
      if (speed > maxSpeed) maxSpeed = speed;
    }
  OnValuesChanged(ValuesChangedEventArgs::fromValues(0.0, maxSpeed));
  paintArrows(minX, maxX, minY, maxY, scaling, geoMatrix, g, worldToPanel, &maxSpeed);
}

void LBVisComputationMCNative::paintArrows(std::int32_t minX, std::int32_t maxX, std::int32_t minY,
                                           std::int32_t maxY, std::int32_t scaling, const GeoMatrix& geoMatrix,
                                           Host::DrawingSurface& g, const GeoTransformMatrix& worldToPanel,
                                           const double* maxSpeed) {
  const ScalarField& ux = lbComputation.Ux();
  const ScalarField& uy = lbComputation.Uy();
  const double s = static_cast<double>(scaling);
  auto round = [](double a) { return truncToInt(a + 0.5); };
  if (minX >= maxX || minY >= maxY) return;  // nothing to draw: do not walk the other range
  Host::Pen pen(Host::Color::Gray());
  for (int x = minX; x < maxX; ++x)
    for (int y = minY; y < maxY; ++y) {
      // The matrix refuses a cell outside the grid before the unchecked field reads.
      if (typeOf(geoMatrix, x, y) == CellType::Inactive) continue;
      const double u = ux.load(x, y), v = uy.load(x, y);
      if (u == 0.0 && v == 0.0) continue;
      const Geo2D p = worldToPanel * worldOf(geoMatrix, x, y);
      const double sx = p.X - u * s, sy = p.Y + v * s;
      const double ex = p.X + u * s, ey = p.Y - v * s;
      const double dx = (ex - sx) * 0.25, dy = (ey - sy) * 0.25;
      const double hx = ex - dx, hy = ey - dy;
      const auto x1 = round(sx), y1 = round(sy), x2 = round(ex), y2 = round(ey);
      const auto ax = round(hx + dy), ay = round(hy - dx);
      const auto bx = round(hx - dy), by = round(hy + dx);
      if (!(x1 && y1 && x2 && y2 && ax && ay && bx && by)) continue;
      if (maxSpeed) pen.setColor(calcColor(0.0, *maxSpeed, std::sqrt(u * u + v * v)));
      g.DrawLine(pen, *x1, *y1, *x2, *y2);
      g.DrawLine(pen, *x2, *y2, *ax, *ay);
      g.DrawLine(pen, *x2, *y2, *bx, *by);
    }
}

// ---- The displayed quantity ----

ScalarField LBVisComputationMCNative::temperatureFor(SimTypeFlags typeFlags) const {
  const bool flowQuantity = (typeFlags & (SimTypeFlags::Pressure | SimTypeFlags::Speed | SimTypeFlags::VelocityX |
                                          SimTypeFlags::VelocityY | SimTypeFlags::Vorticity)) != SimTypeFlags::None;
  if (flowQuantity || !Core::hasFlag(typeFlags, SimTypeFlags::Temperature)) return {};
  return lbComputation.Temperature();
}

LBVisComputationMCNative::DisplayField LBVisComputationMCNative::calcDisplayField(SimTypeFlags typeFlags,
                                                                                  const GeoMatrix& geoMatrix,
                                                                                  ScalarField temperature) const {
  using Core::hasFlag;
  DisplayField d;
  const int nx = geoMatrix.SizeX(), ny = geoMatrix.SizeY();
  auto isFluid = [&](int x, int y) { return typeOf(geoMatrix, x, y) == CellType::Fluid; };

  if (hasFlag(typeFlags, SimTypeFlags::Vorticity)) {
    // The outer ring keeps 0: it has no neighbours on one side, and isolines that reach
    // it read that value. Non-Fluid interior cells show 0 and do not enter the range.
    d.temporary = ScalarField(nx, ny, 0.0);
    vorticityField(lbComputation.Ux(), lbComputation.Uy(), isFluid, d.temporary);
    for (int x = 1; x <= nx - 2; ++x)
      for (int y = 1; y <= ny - 2; ++y)
        if (isFluid(x, y)) d.include(d.temporary[x][y]);
    d.selected = true;
    return d;
  }

  if (hasFlag(typeFlags, SimTypeFlags::Pressure)) {
    d.live = &lbComputation.Rho();
    d.factor = pressureFactor;
  } else if (hasFlag(typeFlags, SimTypeFlags::Speed)) {
    const ScalarField& ux = lbComputation.Ux();
    const ScalarField& uy = lbComputation.Uy();
    d.temporary = ScalarField(nx, ny, 0.0);
    for (int x = 0; x < nx; ++x)
      for (int y = 0; y < ny; ++y) {
        const double u = ux.load(x, y), v = uy.load(x, y);
        d.temporary[x][y] = std::sqrt(u * u + v * v);
      }
  } else if (hasFlag(typeFlags, SimTypeFlags::VelocityX)) {
    d.live = &lbComputation.Ux();
  } else if (hasFlag(typeFlags, SimTypeFlags::VelocityY)) {
    d.live = &lbComputation.Uy();
  } else if (hasFlag(typeFlags, SimTypeFlags::Temperature)) {  // last: the flow's quantities come first
    if (temperature.nx() != nx || temperature.ny() != ny) return d;  // no heat: nothing to show
    d.temporary = std::move(temperature);
  } else {
    return d;
  }
  d.selected = true;
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y)
      if (isFluid(x, y)) d.include(d.value(x, y));
  return d;
}

// ---- Cell field plot ----

void LBVisComputationMCNative::PaintField(std::int32_t minX, std::int32_t maxX, std::int32_t minY,
                                          std::int32_t maxY, SimTypeFlags typeFlags, const GeoMatrix& geoMatrix,
                                          Host::DrawingSurface& g, const GeoTransformMatrix& worldToPanel) {
  // Reported once the fields are released: a reporter may run an event loop in which the
  // host updates the geometry.
  bool failed = false;
  try {
    // Taken before the reading: it holds the worker at rest, which waits for updates.
    ScalarField temperature = temperatureFor(typeFlags);
    const LBComputationMCNative::FieldsReading reading(lbComputation);
    if (!holdsFieldsOf(geoMatrix)) return;
    const DisplayField d = calcDisplayField(typeFlags, geoMatrix, std::move(temperature));
    if (!d.selected) return;
    const CellSquare square = cellSquare(minX, maxX, minY, geoMatrix, worldToPanel);
    if (std::fabs(d.maximum - d.minimum) < FlatRange) return;
    OnValuesChanged(ValuesChangedEventArgs::fromValues(d.minimum, d.maximum));
    fillCells(d, square, minX, maxX, minY, maxY, geoMatrix, g, worldToPanel,
              [&](double v) { return calcColor(d.minimum, d.maximum, v); });
  } catch (...) {
    failed = true;
  }
  if (failed) Host::ErrorReporter::Show("LBVisComputationMCUnsafe.PaintField()\n\n", Caption);
}

void LBVisComputationMCNative::PaintFieldScaled(std::int32_t minX, std::int32_t maxX, std::int32_t minY,
                                                std::int32_t maxY, SimTypeFlags typeFlags,
                                                const GeoMatrix& geoMatrix, Host::DrawingSurface& g,
                                                const GeoTransformMatrix& worldToPanel, const ColourScale& scale) {
  // Taken before the reading: it holds the worker at rest, which waits for updates.
  ScalarField temperature = temperatureFor(typeFlags);
  const LBComputationMCNative::FieldsReading reading(lbComputation);
  if (!holdsFieldsOf(geoMatrix)) return;
  const DisplayField d = calcDisplayField(typeFlags, geoMatrix, std::move(temperature));
  if (!d.selected) return;
  const CellSquare square = cellSquare(minX, maxX, minY, geoMatrix, worldToPanel);
  fillCells(d, square, minX, maxX, minY, maxY, geoMatrix, g, worldToPanel,
            [&](double v) { return colourOf(scale, v); });
}

std::optional<ValueRange> LBVisComputationMCNative::FieldRange(SimTypeFlags typeFlags, const GeoMatrix& geoMatrix,
                                                               const RangePolicy& policy) const {
  // Taken before the reading: it holds the worker at rest, which waits for updates.
  ScalarField temperature = temperatureFor(typeFlags);
  const LBComputationMCNative::FieldsReading reading(lbComputation);
  if (!holdsFieldsOf(geoMatrix)) return std::nullopt;
  const DisplayField d = calcDisplayField(typeFlags, geoMatrix, std::move(temperature));
  if (!d.selected) return std::nullopt;
  // The cells whose values make the range of PaintField: Fluid, and for vorticity the
  // interior ones.
  const bool vorticity = Core::hasFlag(typeFlags, SimTypeFlags::Vorticity);
  const int nx = geoMatrix.SizeX(), ny = geoMatrix.SizeY();
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
  for (int x = vorticity ? 1 : 0; x < (vorticity ? nx - 1 : nx); ++x)
    for (int y = vorticity ? 1 : 0; y < (vorticity ? ny - 1 : ny); ++y)
      if (typeOf(geoMatrix, x, y) == CellType::Fluid) values.push_back(d.value(x, y));
  return rangeOf(values, policy);
}

LBVisComputationMCNative::CellSquare LBVisComputationMCNative::cellSquare(std::int32_t minX, std::int32_t maxX,
                                                                         std::int32_t minY,
                                                                         const GeoMatrix& geoMatrix,
                                                                         const GeoTransformMatrix& worldToPanel) {
  CellSquare square;
  if (maxX != minX) {
    // p0 first: the matrix refuses minX >= SizeX there, so minX + 1 cannot overflow.
    const Geo2D p0 = worldToPanel * worldOf(geoMatrix, minX, minY);
    const Geo2D p1 = worldToPanel * worldOf(geoMatrix, minX + 1, minY);
    // Only the x distance; the added 1 lets neighbouring squares overlap, leaving no gaps.
    square.size = std::fabs(p1.X - p0.X) + 1.0;
    square.half = square.size * 0.5;
  }
  return square;
}

template <class ColourFn>
void LBVisComputationMCNative::fillCells(const DisplayField& d, const CellSquare& square, std::int32_t minX,
                                         std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                                         const GeoMatrix& geoMatrix, Host::DrawingSurface& g,
                                         const GeoTransformMatrix& worldToPanel, ColourFn colour) const {
  const double size = square.size, half = square.half;
  Host::SolidBrush brush(Host::Color::Red());
  // 64-bit bounds: minX + 1 and maxX - 1 must not overflow for any view.
  const std::int64_t x0 = std::int64_t{minX} + 1, x1 = std::int64_t{maxX} - 1;
  const std::int64_t y0 = std::int64_t{minY} + 1, y1 = std::int64_t{maxY} - 1;
  if (x0 >= x1 || y0 >= y1) return;  // nothing to fill: do not walk the other range
  for (std::int64_t xi = x0; xi < x1; ++xi)
    for (std::int64_t yi = y0; yi < y1; ++yi) {
      const int x = static_cast<int>(xi), y = static_cast<int>(yi);
      const double type = typeOf(geoMatrix, x, y);
      if (type == CellType::Inactive || isWallCode(type)) continue;
      const Geo2D p = worldToPanel * worldOf(geoMatrix, x, y);
      brush.setColor(colour(d.value(x, y)));
      g.FillRectangle(brush, static_cast<float>(p.X - half), static_cast<float>(p.Y - half),
                      static_cast<float>(size), static_cast<float>(size));
    }
}

// ---- Isolines ----

template <class ColourFn>
void LBVisComputationMCNative::drawIsolines(const DisplayField& d, double minimum, double maximum, std::int32_t minX,
                                            std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                                            std::int32_t numbIsos, const GeoMatrix& geoMatrix,
                                            Host::DrawingSurface& g, const GeoTransformMatrix& worldToPanel,
                                            bool clampLevels, ColourFn colour) const {
  if (numbIsos < 2) return;

  const double step = (maximum - minimum) / static_cast<double>(numbIsos - 1);
  // Levels are computed where needed, k * step + minimum, the same bits a table would hold.
  auto level = [&](std::int32_t k) { return static_cast<double>(k) * step + minimum; };
  if (std::fabs(maximum - minimum) < FlatRange) return;
  if (std::fabs(step) < FlatRange) return;

  Host::Pen pen(Host::Color::Gray());
  const std::int64_t sizeX = geoMatrix.SizeX(), sizeY = geoMatrix.SizeY();
  std::int64_t x0 = minX, x1 = maxX, y0 = minY, y1 = maxY;
  if (x0 - 1 >= 0) x0 -= 1;
  if (x1 + 1 <= sizeX) x1 += 1;
  if (y0 - 1 >= 0) y0 -= 1;
  if (y1 + 1 <= sizeY) y1 += 1;
  const double r = 1.0 / step;

  struct Vertex {
    Geo2D w;
    double v;
  };
  auto vertex = [&](int x, int y) { return Vertex{worldOf(geoMatrix, x, y), d.value(x, y)}; };
  auto crossed = [](double t) { return t > 0.0 && t < 1.0; };
  auto along = [](const Geo2D& from, const Geo2D& to, double t) {
    return Geo2D{from.X + (to.X - from.X) * t, from.Y + (to.Y - from.Y) * t};
  };

  auto triangle = [&](int ax, int ay, int bx, int by, int cx, int cy) {
    if (typeOf(geoMatrix, ax, ay) != CellType::Fluid || typeOf(geoMatrix, bx, by) != CellType::Fluid ||
        typeOf(geoMatrix, cx, cy) != CellType::Fluid)
      return;
    const Vertex a = vertex(ax, ay), b = vertex(bx, by), c = vertex(cx, cy);
    double lo = a.v < b.v ? a.v : b.v;
    if (c.v < lo) lo = c.v;
    double hi = b.v > a.v ? b.v : a.v;
    if (c.v > hi) hi = c.v;
    if (std::fabs(lo - hi) < FlatRange) return;
    // A vertex value outside the range (changed since the range pass, or not finite)
    // gives indices outside the level table or none at all: the triangle is skipped.
    auto first = lo > minimum ? truncToInt((lo - minimum) * r + 1.0) : truncToInt((lo - minimum) * r);
    auto last = hi < minimum ? truncToInt((hi - minimum) * r - 1.0) : truncToInt((hi - minimum) * r);
    if (clampLevels && std::isfinite(lo) && std::isfinite(hi)) {
      // A caller's range: a triangle reaching beyond it still gets the levels inside it.
      if (!(lo - minimum > 0.0)) first = 0;
      if (!(hi - minimum < (numbIsos - 1) * step)) last = numbIsos - 1;
    }
    if (!first || !last || *first < 0 || *last > numbIsos - 1) return;
    for (std::int32_t k = *first; k <= *last; ++k) {
      const double L = level(k);
      pen.setColor(colour(L));
      const double tBC = (L - b.v) / (c.v - b.v);
      const double tCA = (L - c.v) / (a.v - c.v);
      const double tAB = (L - a.v) / (b.v - a.v);
      Geo2D start, end;
      if (crossed(tBC) && crossed(tCA)) {
        start = along(b.w, c.w, tBC);
        end = along(c.w, a.w, tCA);
      } else if (crossed(tBC) && crossed(tAB)) {
        start = along(b.w, c.w, tBC);
        end = along(a.w, b.w, tAB);
      } else if (crossed(tCA) && crossed(tAB)) {
        start = along(c.w, a.w, tCA);
        end = along(a.w, b.w, tAB);
      } else {
        continue;
      }
      const Geo2D p = worldToPanel * start, q = worldToPanel * end;
      g.DrawLine(pen, static_cast<float>(p.X), static_cast<float>(p.Y), static_cast<float>(q.X),
                 static_cast<float>(q.Y));
    }
  };

  // Column and row 0 are never anchors; the square's diagonal runs from (x + 1, y) to (x, y + 1).
  if (x0 + 1 >= x1 - 1 || y0 + 1 >= y1 - 1) return;  // no anchors: do not walk the other range
  for (std::int64_t xi = x0 + 1; xi < x1 - 1; ++xi)
    for (std::int64_t yi = y0 + 1; yi < y1 - 1; ++yi) {
      const int x = static_cast<int>(xi), y = static_cast<int>(yi);
      triangle(x, y, x + 1, y, x, y + 1);
      triangle(x + 1, y, x, y + 1, x + 1, y + 1);
    }
}

void LBVisComputationMCNative::PaintIsolinesScaled(std::int32_t minX, std::int32_t maxX, std::int32_t minY,
                                                   std::int32_t maxY, std::int32_t numbIsos, SimTypeFlags typeFlags,
                                                   const GeoMatrix& geoMatrix, Host::DrawingSurface& g,
                                                   const GeoTransformMatrix& worldToPanel, const ColourScale& scale) {
  // Taken before the reading: it holds the worker at rest, which waits for updates.
  ScalarField temperature = temperatureFor(typeFlags);
  const LBComputationMCNative::FieldsReading reading(lbComputation);
  if (!holdsFieldsOf(geoMatrix)) return;
  const DisplayField d = calcDisplayField(typeFlags, geoMatrix, std::move(temperature));
  if (!d.selected) return;
  drawIsolines(d, scale.range.min, scale.range.max, minX, maxX, minY, maxY, numbIsos, geoMatrix, g, worldToPanel,
               true, [&](double level) { return colourOf(scale, level); });
}

void LBVisComputationMCNative::PaintIsolines(std::int32_t minX, std::int32_t maxX, std::int32_t minY,
                                             std::int32_t maxY, std::int32_t numbIsos, SimTypeFlags typeFlags,
                                             const GeoMatrix& geoMatrix, Host::DrawingSurface& g,
                                             const GeoTransformMatrix& worldToPanel) {
  bool failed = false;  // reported once the fields are released, as in PaintField
  try {
    // Taken before the reading: it holds the worker at rest, which waits for updates.
    ScalarField temperature = temperatureFor(typeFlags);
    const LBComputationMCNative::FieldsReading reading(lbComputation);
    if (!holdsFieldsOf(geoMatrix)) return;
    const DisplayField d = calcDisplayField(typeFlags, geoMatrix, std::move(temperature));
    if (!d.selected) return;
    OnValuesChanged(ValuesChangedEventArgs::fromValues(d.minimum, d.maximum));
    drawIsolines(d, d.minimum, d.maximum, minX, maxX, minY, maxY, numbIsos, geoMatrix, g, worldToPanel, false,
                 [&](double level) { return calcColor(d.minimum, d.maximum, level); });
  } catch (...) {
    failed = true;
  }
  if (failed) Host::ErrorReporter::Show("LBVisComputationMCUnsafe.PaintIsolines()\n\n", Caption);
}

}  // namespace Hydrova::LB::MC
