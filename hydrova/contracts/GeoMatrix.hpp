#pragma once
// The geometry matrix: per grid cell its world position, cell type and prescribed
// values, with the transform from world to grid coordinates. Reads and writes outside
// the matrix or its layers throw std::out_of_range; nothing reads outside.

#include <cstddef>
#include <vector>

#include "hydrova/contracts/Geo2D.hpp"
#include "hydrova/contracts/GeoTransformMatrix.hpp"
#include "hydrova/lattice/CellType.hpp"

namespace Hydrova::Geometries {

/// The layers of a cell.
enum class GeoLayer : int { WorldX = 0, WorldY = 1, Type = 2, Rho = 3, Ux = 4, Uy = 5 };

/// What a setter writes into a cell: type code and prescribed density and velocity.
struct CellValues {
  double type = LB::CellType::Fluid;
  double rho = 1.0;
  double ux = 0.0;
  double uy = 0.0;

  static CellValues fluid() { return {}; }
  static CellValues wall() { return {LB::CellType::Wall}; }
  static CellValues inactive() { return {LB::CellType::Inactive}; }
  static CellValues velocity(double ux, double uy) { return {LB::CellType::VelocityBoundary, 1.0, ux, uy}; }
  static CellValues density(double rho) { return {LB::CellType::DensityBoundary, rho}; }
  static CellValues movingWall(double ux, double uy) { return {LB::CellType::MovingWall, 1.0, ux, uy}; }
  static CellValues slipWallY() { return {LB::CellType::SlipWallY}; }
  static CellValues slipWallX() { return {LB::CellType::SlipWallX}; }
};

class GeoMatrix {
public:
  static constexpr int LayerCount = 6;

  /// sizeX x sizeY Fluid cells (density 1, velocity 0) on a square grid: cell (i, j) lies at
  /// world (originX + i * spacing, originY + j * spacing). The world-to-grid transform maps
  /// each cell's stored world position to (i, j): exactly where the transform can hit it
  /// (always for a power-of-two spacing), otherwise within rounding, and never outside
  /// [0, SizeX - 1] x [0, SizeY - 1]. Throws std::invalid_argument for negative sizes, a
  /// spacing that is not positive and finite, an origin that is not finite, or a grid whose
  /// transform or far corner is beyond the range of doubles; std::length_error for more
  /// cells than the address space holds. A grid without cells allocates nothing.
  GeoMatrix(int sizeX, int sizeY, double originX = 0.0, double originY = 0.0, double spacing = 1.0);

  int SizeX() const { return sizeX_; }
  int SizeY() const { return sizeY_; }
  double spacing() const { return spacing_; }
  Geo2D origin() const { return origin_; }

  /// Layer `layer` of cell (x, y); throws std::out_of_range outside the matrix or its layers.
  double Matrix(int x, int y, int layer) const { return storage_[index(x, y, layer)]; }
  double Matrix(int x, int y, GeoLayer layer) const { return Matrix(x, y, static_cast<int>(layer)); }
  void Set(int x, int y, GeoLayer layer, double value) { storage_[index(x, y, static_cast<int>(layer))] = value; }

  const WorldToGeoMatrixTransformer& WorldGeoMatrixTransformer() const { return transformer_; }

  /// World position of cell (x, y), as its WorldX and WorldY layers hold it.
  Geo2D world(int x, int y) const { return {Matrix(x, y, GeoLayer::WorldX), Matrix(x, y, GeoLayer::WorldY)}; }

  /// Type and prescribed values of one cell.
  void setCell(int x, int y, const CellValues& values);
  /// Every cell with x0 <= x < x1 and y0 <= y < y1; the rectangle is clipped to the matrix.
  void fillRect(int x0, int y0, int x1, int y1, const CellValues& values);
  /// Every cell whose grid position (i, j) lies within `radius` of (cx, cy) (grid units).
  void fillDisc(double cx, double cy, double radius, const CellValues& values);
  /// Walls along the four edges of the grid.
  void frameWithWalls();

  /// Number of cells of the given type (exact comparison).
  std::size_t count(double type) const;

private:
  // Inline, as every read of a cell goes through it; the refusal's text is built out of line.
  std::size_t index(int x, int y, int layer) const {
    if (x < 0 || y < 0 || x >= sizeX_ || y >= sizeY_ || layer < 0 || layer >= LayerCount) throwOutside(x, y, layer);
    return (static_cast<std::size_t>(x) * static_cast<std::size_t>(sizeY_) + static_cast<std::size_t>(y)) *
               LayerCount + static_cast<std::size_t>(layer);
  }
  [[noreturn]] void throwOutside(int x, int y, int layer) const;

  int sizeX_;
  int sizeY_;
  Geo2D origin_;
  double spacing_;
  WorldToGeoMatrixTransformer transformer_;
  std::vector<double> storage_;
};

}  // namespace Hydrova::Geometries
