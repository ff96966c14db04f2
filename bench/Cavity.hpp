#pragma once
// The benchmarks' common flow: a lid-driven cavity of n x n cells on the unit square.

#include <hydrova/contracts/GeoMatrix.hpp>

namespace Hydrova::Bench {

inline Geometries::GeoMatrix cavity(int n) {
  Geometries::GeoMatrix geo(n, n, 0.0, 0.0, 1.0 / (n - 1));
  geo.frameWithWalls();
  geo.fillRect(1, n - 1, n - 1, n, Geometries::CellValues::velocity(0.05, 0.0));
  return geo;
}

}  // namespace Hydrova::Bench
