#include "hydrova/distributed/BandedFlow.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "hydrova/core/detail/TimeStepper.hpp"
#include "hydrova/distributed/detail/Transport.hpp"
#include "hydrova/lattice/D2Q9.hpp"

namespace Hydrova::Distributed {

using Geometries::GeoLayer;
using Geometries::GeoMatrix;

// The band's stepper and what its steps borrow beside the band's flow.
struct BandedFlow::Band {
  explicit Band(int threads) : stepper(threads) {}
  LB::detail::TimeStepper stepper;
  LB::InterpolatedWalls walls;
  LB::OutflowEdges outflow;
  LB::Periodicity periodic;
  LB::CollisionOperator collision = LB::CollisionOperator::BGK;
};

namespace {

// The band's stored columns from the geometry: its ghosts (wrapping around the grid) and
// its own columns, asked for in at most three ranges.
GeoMatrix bandGeometry(const ColumnBand& b, int nx, int ny, const ColumnGeometry& geometry) {
  GeoMatrix out(b.storedColumns(), ny);
  int stored = 0;
  auto take = [&](int x0, int x1) {
    if (x1 <= x0) return;
    const GeoMatrix part = geometry(x0, x1);
    if (part.SizeX() != x1 - x0 || part.SizeY() != ny)
      throw std::invalid_argument("the geometry of columns " + std::to_string(x0) + " to " + std::to_string(x1) +
                                  " has " + std::to_string(part.SizeX()) + " x " + std::to_string(part.SizeY()) +
                                  " cells");
    for (int x = 0; x < part.SizeX(); ++x, ++stored)
      for (int y = 0; y < ny; ++y)
        out.setCell(stored, y,
                    {part.Matrix(x, y, GeoLayer::Type), part.Matrix(x, y, GeoLayer::Rho),
                     part.Matrix(x, y, GeoLayer::Ux), part.Matrix(x, y, GeoLayer::Uy)});
  };
  if (b.leftGhosts > 0) take(b.x0 > 0 ? b.x0 - b.leftGhosts : nx - b.leftGhosts, b.x0 > 0 ? b.x0 : nx);
  take(b.x0, b.x1);
  if (b.rightGhosts > 0) take(b.x1 < nx ? b.x1 : 0, b.x1 < nx ? b.x1 + b.rightGhosts : b.rightGhosts);
  return out;
}

}  // namespace

BandedFlow::BandedFlow(const Session& session, const BandedRunSetting& setting, const ColumnGeometry& geometry)
    : nx_(setting.nx), ny_(setting.ny) {
  LB::FieldRefs shape;
  shape.periodic = setting.periodic;
  shape.outflow = &setting.outflow;
  // Refused alike on every process, also one beyond the split, before any builds its band.
  LB::FlowSolver(GeoMatrix(1, 1), setting.nue);
  const std::vector<ColumnBand> bands = splitColumns(setting.nx, session.size(), shape);
  bands_ = static_cast<int>(bands.size());
  const int rank = session.rank();
  if (rank >= bands_) return;
  band_ = bands[static_cast<std::size_t>(rank)];
  try {
    flow_ = std::make_unique<LB::FlowSolver>(bandGeometry(band_, nx_, ny_, geometry), setting.nue);
    stepping_ = std::make_unique<Band>(setting.threads);
  } catch (const std::bad_alloc&) {
    Session::abort("cannot hold its band of " + std::to_string(band_.storedColumns()) + " x " +
                   std::to_string(ny_) + " cells");
  }
  flow_->setBodyForce(setting.forceX, setting.forceY);
  Band& s = *stepping_;
  s.collision = setting.collision;
  s.periodic = {bands_ == 1 && setting.periodic.x, setting.periodic.y};
  s.walls.scheme = setting.walls.scheme;
  const int first = band_.firstStoredColumn(), stored = band_.storedColumns();
  for (LB::WallLink link : setting.walls.links) {
    int c = link.x - first;
    if (c < 0) c += nx_;
    else if (c >= stored) c -= nx_;
    if (c < 0 || c >= stored) continue;
    link.x = c;
    s.walls.links.push_back(link);
  }
  for (const LB::ConvectiveOutflow& e : setting.outflow.edges) {
    if (e.edge == LB::GridEdge::Left && band_.x0 != 0) continue;
    if (e.edge == LB::GridEdge::Right && band_.x1 != nx_) continue;
    s.outflow.edges.push_back(e);
  }
}

BandedFlow::~BandedFlow() = default;

void BandedFlow::advance(std::int64_t steps) {
  if (steps < 0) throw std::invalid_argument("advance: " + std::to_string(steps) + " time steps (at least 0)");
  if (flow_) {
    Band& b = *stepping_;
    LB::FieldRefs s = flow_->storage();
    s.periodic = b.periodic;
    s.walls = b.walls.empty() ? nullptr : &b.walls;
    s.outflow = b.outflow.empty() ? nullptr : &b.outflow;
    s.gridColumn0 = band_.firstStoredColumn();
    s.gridWidth = nx_;
    const std::size_t fColumn = static_cast<std::size_t>(ny_) * LB::Q;
    for (std::int64_t k = 1; k <= steps; ++k) {
      b.stepper.step(s, b.collision, flow_->tau(), k == steps);
      detail::exchangeGhosts(s.f->data(), band_, fColumn, bands_);
    }
  }
  steps_ += steps;
}

void BandedFlow::gatherFields(LB::ScalarField& rho, LB::ScalarField& ux, LB::ScalarField& uy) const {
  const int rank = detail::sessionRank();
  const std::size_t column = static_cast<std::size_t>(ny_);
  const LB::ScalarField* mine[3] = {flow_ ? &flow_->rho() : nullptr, flow_ ? &flow_->ux() : nullptr,
                                flow_ ? &flow_->uy() : nullptr};
  if (rank != 0) {
    if (flow_)
      for (const LB::ScalarField* field : mine)
        detail::sendDoubles((*field)[band_.leftGhosts], column * static_cast<std::size_t>(band_.width()), 0);
    return;
  }
  LB::ScalarField* grid[3] = {&rho, &ux, &uy};
  for (LB::ScalarField* field : grid) *field = LB::ScalarField(nx_, ny_);
  // Which columns a band owns depends on the count alone.
  const std::vector<ColumnBand> bands = splitColumns(nx_, bands_, false);
  for (int r = 0; r < bands_; ++r) {
    const ColumnBand& b = bands[static_cast<std::size_t>(r)];
    const std::size_t n = column * static_cast<std::size_t>(b.width());
    for (int k = 0; k < 3; ++k) {
      if (r == 0)
        std::copy_n((*mine[k])[band_.leftGhosts], n, (*grid[k])[b.x0]);
      else
        detail::receiveDoubles((*grid[k])[b.x0], n, r);
    }
  }
}

}  // namespace Hydrova::Distributed
