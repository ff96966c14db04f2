#include "apps/lbsandbox/Tracers.hpp"

#include <algorithm>
#include <cmath>

#include "apps/lbsandbox/Regrid.hpp"
#include <hydrova/analysis/Probes.hpp>
#include <hydrova/lattice/CellType.hpp>

namespace Hydrova::Sandbox {

using Geometries::GeoLayer;
using Geometries::GeoMatrix;

int Tracers::random(int n) {
  seed_ = seed_ * 1664525u + 1013904223u;
  return static_cast<int>((seed_ >> 8) % static_cast<std::uint32_t>(std::max(n, 1)));
}

GridPoint Tracers::fedIn(const GeoMatrix& g) {
  // Strictly inside cell c and on the grid: a cell on the grid's edge (where the inlets
  // are) only has its inner half, or the tracer would round to a cell beyond the edge.
  const auto inCell = [this](int c, int n) {
    const double from = c == 0 ? 0.0 : -0.5, to = c == n - 1 ? 0.0 : 0.5;
    return c + from + (to - from) * ((random(1000) + 0.5) / 1000.0);
  };
  for (int attempt = 0; attempt < 400; ++attempt) {
    const int x = random(g.SizeX()), y = random(g.SizeY());
    const double t = g.Matrix(x, y, GeoLayer::Type);
    if (t == LB::CellType::VelocityBoundary || (attempt >= 200 && t == LB::CellType::Fluid))
      return {inCell(x, g.SizeX()), inCell(y, g.SizeY())};
  }
  return {g.SizeX() / 2.0, g.SizeY() / 2.0};
}

void Tracers::move(const LB::ScalarField& rho, const LB::ScalarField& ux, const LB::ScalarField& uy,
                   const LB::ScalarField& types, const GeoMatrix& g, std::int64_t step) {
  const double dt = static_cast<double>(std::clamp<std::int64_t>(step - step_, 0, longestMove));
  step_ = step;
  while (points_.size() < count) points_.push_back(fedIn(g));
  for (GridPoint& p : points_) {
    const LB::Analysis::ProbeValue v = LB::Analysis::probe(rho, ux, uy, types, p.x, p.y);
    if (!std::isfinite(v.ux) || !std::isfinite(v.uy)) {
      p = fedIn(g);
      continue;
    }
    p.x += v.ux * dt;
    p.y += v.uy * dt;
    const int cx = int(std::lround(p.x)), cy = int(std::lround(p.y));
    if (cx < 0 || cy < 0 || cx >= g.SizeX() || cy >= g.SizeY() || g.Matrix(cx, cy, GeoLayer::Type) == LB::CellType::Wall)
      p = fedIn(g);
  }
}

void Tracers::regrid(double ratio) {
  for (GridPoint& p : points_) p = regridPoint(p, ratio);
}

void Tracers::clear() {
  points_.clear();
  step_ = 0;
}

}  // namespace Hydrova::Sandbox
