#pragma once
// A plane affine transform:  X = m11 x + m12 y + dx,  Y = m21 x + m22 y + dy.

#include "hydrova/contracts/Geo2D.hpp"

namespace Hydrova::Geometries {

class GeoTransformMatrix {
public:
  /// The identity.
  constexpr GeoTransformMatrix() = default;
  constexpr GeoTransformMatrix(double m11, double m12, double m21, double m22, double dx, double dy)
      : m11_(m11), m12_(m12), m21_(m21), m22_(m22), dx_(dx), dy_(dy) {}

  static constexpr GeoTransformMatrix Translation(double tx, double ty) {
    return {1.0, 0.0, 0.0, 1.0, tx, ty};
  }
  static constexpr GeoTransformMatrix Scale(double sx, double sy) {
    return {sx, 0.0, 0.0, sy, 0.0, 0.0};
  }

  /// The transformed point, evaluated left to right as in the formula above.
  constexpr Geo2D operator*(const Geo2D& p) const {
    return {m11_ * p.X + m12_ * p.Y + dx_, m21_ * p.X + m22_ * p.Y + dy_};
  }
  /// Composition: (A * B) * p == A * (B * p) up to rounding; B applies first.
  constexpr GeoTransformMatrix operator*(const GeoTransformMatrix& b) const {
    return {m11_ * b.m11_ + m12_ * b.m21_, m11_ * b.m12_ + m12_ * b.m22_,
            m21_ * b.m11_ + m22_ * b.m21_, m21_ * b.m12_ + m22_ * b.m22_,
            m11_ * b.dx_ + m12_ * b.dy_ + dx_, m21_ * b.dx_ + m22_ * b.dy_ + dy_};
  }

  constexpr double determinant() const { return m11_ * m22_ - m12_ * m21_; }
  /// The inverse; throws std::domain_error when the transform is singular.
  GeoTransformMatrix inverse() const;

  constexpr double m11() const { return m11_; }
  constexpr double m12() const { return m12_; }
  constexpr double m21() const { return m21_; }
  constexpr double m22() const { return m22_; }
  constexpr double dx() const { return dx_; }
  constexpr double dy() const { return dy_; }
  friend constexpr bool operator==(const GeoTransformMatrix&, const GeoTransformMatrix&) = default;

private:
  double m11_ = 1.0, m12_ = 0.0, m21_ = 0.0, m22_ = 1.0, dx_ = 0.0, dy_ = 0.0;
};

/// A transformer yields its transform through `Matrix`.
class GeoTransformer {
public:
  explicit GeoTransformer(GeoTransformMatrix m = {}) : matrix_(m) {}
  virtual ~GeoTransformer() = default;
  const GeoTransformMatrix& Matrix() const { return matrix_; }

protected:
  GeoTransformMatrix matrix_;
};

/// From world coordinates to a geometry matrix's grid coordinates (cell (i, j) at (i, j)).
class WorldToGeoMatrixTransformer : public GeoTransformer {
public:
  using GeoTransformer::GeoTransformer;
};

}  // namespace Hydrova::Geometries
