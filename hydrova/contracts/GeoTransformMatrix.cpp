#include "hydrova/contracts/GeoTransformMatrix.hpp"

#include <cmath>
#include <stdexcept>

namespace Hydrova::Geometries {

GeoTransformMatrix GeoTransformMatrix::inverse() const {
  const double det = determinant();
  if (det == 0.0 || !std::isfinite(det))
    throw std::domain_error("GeoTransformMatrix::inverse: the transform is not invertible");
  const double a = m22_ / det, b = -m12_ / det, c = -m21_ / det, d = m11_ / det;
  return {a, b, c, d, -(a * dx_ + b * dy_), -(c * dx_ + d * dy_)};
}

}  // namespace Hydrova::Geometries
