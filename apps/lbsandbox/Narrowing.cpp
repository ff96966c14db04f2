#include "apps/lbsandbox/Narrowing.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

#include <hydrova/lattice/CellType.hpp>

namespace Hydrova::Sandbox {

using Geometries::GeoLayer;
using Geometries::GeoMatrix;

Narrowing narrowingOf(const GeoMatrix& geo) {
  const int nx = geo.SizeX(), ny = geo.SizeY();
  Narrowing n;
  if (nx < 3 || ny < 3) return n;
  // The inflow through each edge: the velocity component pointing into the grid.
  struct Edge {
    double inflow = 0.0;
    int cells = 0;
  } left, right, bottom, top;
  auto add = [&](Edge& e, double into) {
    if (into > 0.0) {
      e.inflow += into;
      ++e.cells;
    }
  };
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      if (geo.Matrix(x, y, GeoLayer::Type) != LB::CellType::VelocityBoundary) continue;
      const double ux = geo.Matrix(x, y, GeoLayer::Ux), uy = geo.Matrix(x, y, GeoLayer::Uy);
      if (x == 0) add(left, ux);
      if (x == nx - 1) add(right, -ux);
      if (y == 0) add(bottom, uy);
      if (y == ny - 1) add(top, -uy);
    }
  const double alongX = left.inflow + right.inflow, alongY = bottom.inflow + top.inflow;
  if (!(std::max(alongX, alongY) > 0.0)) return n;
  n.alongX = alongX >= alongY;
  n.inflow = n.alongX ? alongX : alongY;
  n.inletCells = n.alongX ? left.cells + right.cells : bottom.cells + top.cells;
  // All of the inflow passes between the two side edges, so the narrowest way is the fewest
  // open cells a line from one side to the other must cross, walls and obstacles costing
  // nothing (the planar dual of the smallest cut). Found by a breadth-first search with
  // costs 0 and 1; steps to the four neighbours only, since the flow leaks between walls
  // that touch at a corner.
  const int across = n.alongX ? ny : nx, along = n.alongX ? nx : ny;
  auto open = [&](int a, int k) {  // a along the flow, k across it
    const double t = n.alongX ? geo.Matrix(a, k, GeoLayer::Type) : geo.Matrix(k, a, GeoLayer::Type);
    return t != LB::CellType::Wall && t != LB::CellType::Inactive;
  };
  const int unreached = std::numeric_limits<int>::max();
  std::vector<int> cost(static_cast<std::size_t>(along) * static_cast<std::size_t>(across), unreached);
  auto at = [&](int a, int k) -> int& { return cost[static_cast<std::size_t>(a) * across + k]; };
  std::deque<std::pair<int, int>> queue;
  for (int a = 0; a < along; ++a) {
    at(a, 0) = open(a, 0) ? 1 : 0;
    if (open(a, 0))
      queue.emplace_back(a, 0);
    else
      queue.emplace_front(a, 0);
  }
  n.narrowest = across;
  while (!queue.empty()) {
    const auto [a, k] = queue.front();
    queue.pop_front();
    const int c = at(a, k);
    if (k == across - 1) {
      n.narrowest = std::min(n.narrowest, c);
      continue;
    }
    constexpr int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& d : steps) {
      const int a2 = a + d[0], k2 = k + d[1];
      if (a2 < 0 || a2 >= along || k2 < 0 || k2 >= across) continue;
      const bool o = open(a2, k2);
      if (c + (o ? 1 : 0) >= at(a2, k2)) continue;
      at(a2, k2) = c + (o ? 1 : 0);
      if (o)
        queue.emplace_back(a2, k2);
      else
        queue.emplace_front(a2, k2);
    }
  }
  if (n.narrowest == 0)
    n.factor = 0.0;
  else
    n.factor = std::min(1.0, maxSectionSpeed * n.narrowest / n.inflow);
  return n;
}

GeoMatrix withInletsScaled(GeoMatrix geo, double factor) {
  for (int x = 0; x < geo.SizeX(); ++x)
    for (int y = 0; y < geo.SizeY(); ++y)
      if (geo.Matrix(x, y, GeoLayer::Type) == LB::CellType::VelocityBoundary) {
        geo.Set(x, y, GeoLayer::Ux, geo.Matrix(x, y, GeoLayer::Ux) * factor);
        geo.Set(x, y, GeoLayer::Uy, geo.Matrix(x, y, GeoLayer::Uy) * factor);
      }
  return geo;
}

}  // namespace Hydrova::Sandbox
