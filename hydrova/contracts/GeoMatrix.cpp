#include "hydrova/contracts/GeoMatrix.hpp"

#include "hydrova/lattice/Fields.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Hydrova::Geometries {

namespace {

// World coordinate w of grid index i such that the transform maps w to exactly i. The
// naive origin + i * spacing can land an ulp off (spacing 0.1 maps cell 3 to
// 3.0000000000000004), which would put the last column outside the grid when a
// remapping tests it. The transform is monotonic, so stepping by ulps finds w. On a fine
// grid far from its origin the images are coarser than the ulps of i and may skip it;
// then the nearest image is kept, taken on the inside for the first and the last index.
double exactPreimage(int i, int last, double origin, double spacing, double scale, double offset) {
  const double target = static_cast<double>(i);
  auto image = [&](double w) { return scale * w + 0.0 + offset; };
  auto acceptable = [&](double v) {
    return (i != 0 || v >= 0.0) && (i != last || v <= static_cast<double>(last));
  };
  double w = origin + target * spacing;
  double best = NAN;
  for (int step = 0; step < 64; ++step) {
    const double v = image(w);
    if (v == target) return w;
    if (acceptable(v) && (std::isnan(best) || std::fabs(v - target) < std::fabs(image(best) - target)))
      best = w;
    w = std::nextafter(w, v < target ? INFINITY : -INFINITY);
  }
  return std::isnan(best) ? origin + target * spacing : best;
}

}  // namespace

GeoMatrix::GeoMatrix(int sizeX, int sizeY, double originX, double originY, double spacing)
    : sizeX_(sizeX), sizeY_(sizeY), origin_{originX, originY}, spacing_(spacing) {
  if (sizeX < 0 || sizeY < 0)
    throw std::invalid_argument("GeoMatrix: size must not be negative, got " + std::to_string(sizeX) +
                                " x " + std::to_string(sizeY));
  if (!(spacing > 0.0) || !std::isfinite(spacing))
    throw std::invalid_argument("GeoMatrix: cell spacing must be positive and finite");
  if (!std::isfinite(originX) || !std::isfinite(originY))
    throw std::invalid_argument("GeoMatrix: origin must be finite");
  const double scale = 1.0 / spacing;
  // A spacing of a few subnormals, or an origin far out on a fine grid, overflows the
  // transform or the far corner: every mapped point would be infinite or NaN.
  const double farX = originX + static_cast<double>(std::max(sizeX - 1, 0)) * spacing;
  const double farY = originY + static_cast<double>(std::max(sizeY - 1, 0)) * spacing;
  if (!std::isfinite(scale) || !std::isfinite(originX * scale) || !std::isfinite(originY * scale) ||
      !std::isfinite(farX) || !std::isfinite(farY))
    throw std::invalid_argument("GeoMatrix: origin and cell spacing put the grid beyond the range of doubles");
  transformer_ = WorldToGeoMatrixTransformer(
      GeoTransformMatrix(scale, 0.0, 0.0, scale, -originX * scale, -originY * scale));

  storage_.assign(LB::checkedCellCount(sizeX, sizeY, LayerCount), 0.0);
  if (storage_.empty()) return;  // no cells: no world positions to lay out along either side
  std::vector<double> wx(static_cast<std::size_t>(sizeX)), wy(static_cast<std::size_t>(sizeY));
  const auto& t = transformer_.Matrix();
  for (int i = 0; i < sizeX; ++i) wx[i] = exactPreimage(i, sizeX - 1, originX, spacing, t.m11(), t.dx());
  for (int j = 0; j < sizeY; ++j) wy[j] = exactPreimage(j, sizeY - 1, originY, spacing, t.m22(), t.dy());
  for (int x = 0; x < sizeX; ++x)
    for (int y = 0; y < sizeY; ++y) {
      Set(x, y, GeoLayer::WorldX, wx[x]);
      Set(x, y, GeoLayer::WorldY, wy[y]);
      setCell(x, y, CellValues::fluid());
    }
}

void GeoMatrix::throwOutside(int x, int y, int layer) const {
  throw std::out_of_range("GeoMatrix: index [" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                          std::to_string(layer) + "] outside the matrix of " + std::to_string(sizeX_) + " x " +
                          std::to_string(sizeY_) + " cells");
}

void GeoMatrix::setCell(int x, int y, const CellValues& values) {
  Set(x, y, GeoLayer::Type, values.type);
  Set(x, y, GeoLayer::Rho, values.rho);
  Set(x, y, GeoLayer::Ux, values.ux);
  Set(x, y, GeoLayer::Uy, values.uy);
}

void GeoMatrix::fillRect(int x0, int y0, int x1, int y1, const CellValues& values) {
  const int xa = std::max(x0, 0), xb = std::min(x1, sizeX_);
  const int ya = std::max(y0, 0), yb = std::min(y1, sizeY_);
  for (int x = xa; x < xb; ++x)
    for (int y = ya; y < yb; ++y) setCell(x, y, values);
}

void GeoMatrix::fillDisc(double cx, double cy, double radius, const CellValues& values) {
  for (int x = 0; x < sizeX_; ++x)
    for (int y = 0; y < sizeY_; ++y) {
      const double dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy <= radius * radius) setCell(x, y, values);
    }
}

void GeoMatrix::frameWithWalls() {
  fillRect(0, 0, sizeX_, 1, CellValues::wall());
  fillRect(0, sizeY_ - 1, sizeX_, sizeY_, CellValues::wall());
  fillRect(0, 0, 1, sizeY_, CellValues::wall());
  fillRect(sizeX_ - 1, 0, sizeX_, sizeY_, CellValues::wall());
}

std::size_t GeoMatrix::count(double type) const {
  std::size_t n = 0;
  for (int x = 0; x < sizeX_; ++x)
    for (int y = 0; y < sizeY_; ++y) n += Matrix(x, y, GeoLayer::Type) == type ? 1 : 0;
  return n;
}

}  // namespace Hydrova::Geometries
