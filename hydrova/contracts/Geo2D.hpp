#pragma once

namespace Hydrova::Geometries {

/// A point in the plane; default (0, 0).
struct Geo2D {
  double X = 0.0;
  double Y = 0.0;
  friend constexpr bool operator==(const Geo2D&, const Geo2D&) = default;
};

}  // namespace Hydrova::Geometries
