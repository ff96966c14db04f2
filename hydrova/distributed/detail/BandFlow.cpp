#include "hydrova/distributed/detail/BandFlow.hpp"

#include "hydrova/lattice/D2Q9.hpp"

namespace Hydrova::Distributed::detail {

BandFlow::BandFlow(const ColumnBand& band, const RunShape& shape)
    : f(band.storedColumns(), shape.ny),
      rho(band.storedColumns(), shape.ny),
      ux(band.storedColumns(), shape.ny),
      uy(band.storedColumns(), shape.ny),
      geomat(band.storedColumns(), shape.ny),
      band_(band),
      ny_(shape.ny),
      // Across the left and right edges the ghosts bring what wraps around.
      periodic_{band.leftGhosts == 0 && band.rightGhosts == 0 && shape.periodicX != 0, shape.periodicY != 0},
      forced_(shape.forced != 0),
      stepper_(shape.threads) {
  stepper_.setStepsPerSweep(ghostColumns);
  if (forced_) {
    forceX = LB::ScalarField(band.storedColumns(), shape.ny);
    forceY = LB::ScalarField(band.storedColumns(), shape.ny);
  }
  walls.scheme = static_cast<LB::WallInterpolation>(shape.wallScheme);
  for (int k = 0; k < shape.outflowEdges; ++k) {
    const auto edge = static_cast<LB::GridEdge>(shape.outflowEdge[k]);
    // The left and right edges are the grid's only in its first and last band.
    if (edge == LB::GridEdge::Left && band.x0 != 0) continue;
    if (edge == LB::GridEdge::Right && band.x1 != shape.nx) continue;
    outflow.edges.push_back({edge, shape.outflowSpeed[k]});
  }
  gridWidth_ = shape.nx;
}

void BandFlow::takeWalls(const LB::InterpolatedWalls& grid) {
  walls.links.clear();
  const int stored = band_.storedColumns(), first = band_.firstStoredColumn();
  for (const LB::WallLink& link : grid.links) {
    // The stored column of the link's cell, where the band holds it (each grid column at
    // most once, bands being at least narrowestBand wide).
    int c = link.x - first;
    if (c < 0) c += gridWidth_;
    else if (c >= stored) c -= gridWidth_;
    if (c < 0 || c >= stored) continue;
    LB::WallLink local = link;
    local.x = c;
    walls.links.push_back(local);
  }
}

LB::FieldRefs BandFlow::refs() {
  LB::FieldRefs s;
  s.f = &f;
  s.rho = &rho;
  s.ux = &ux;
  s.uy = &uy;
  s.geomat = &geomat;
  s.nx = band_.storedColumns();
  s.ny = ny_;
  s.periodic = periodic_;
  if (forced_) {
    s.forceX = &forceX;
    s.forceY = &forceY;
  }
  s.walls = walls.empty() ? nullptr : &walls;
  s.outflow = outflow.empty() ? nullptr : &outflow;
  s.gridColumn0 = band_.firstStoredColumn();
  s.gridWidth = gridWidth_;
  return s;
}

}  // namespace Hydrova::Distributed::detail
