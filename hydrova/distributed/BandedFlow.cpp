/*
 * Runs one flow over several processes, each stepping its own band of columns. The constructor
 * splits the grid, builds the band's cells with their ghosts and moves the run's wall links and
 * outflow edges into the band's own columns. Every step of advance is followed by an exchange of
 * ghosts, so the storage enters the next step, and leaves advance, with its neighbours' current
 * columns. save and gatherFields send the bands' own columns to the first process, and resume
 * fills each band from a checkpoint file. Senders and receivers count on the same split and the
 * same order of messages, so the processes must make these calls together.
 */
#include "hydrova/distributed/BandedFlow.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "hydrova/core/Checkpoint.hpp"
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
  // Runs on across the calls of take, so the ranges land side by side: left ghosts, own columns,
  // right ghosts.
  int stored = 0;
  auto take = [&](int x0, int x1) {
    if (x1 <= x0) return;
    const GeoMatrix part = geometry(x0, x1);
    // Checked before the copy, which reads ny rows of each column and counts on the columns adding
    // up to the stored width.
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
  // With 100 columns in two bands that wrap, band 0 owns [0, 50) and takes 98 to 100, then 0 to
  // 50, then 50 to 52; band 1 takes its right ghosts from 0 to 2.
  if (b.leftGhosts > 0) take(b.x0 > 0 ? b.x0 - b.leftGhosts : nx - b.leftGhosts, b.x0 > 0 ? b.x0 : nx);
  take(b.x0, b.x1);
  if (b.rightGhosts > 0) take(b.x1 < nx ? b.x1 : 0, b.x1 < nx ? b.x1 + b.rightGhosts : b.rightGhosts);
  return out;
}

}  // namespace

// Exchanges no messages: each process works out the same split from the same setting. Column
// positions are grid columns in the setting and stored columns in the band, so links are shifted
// here.
BandedFlow::BandedFlow(const Session& session, const BandedRunSetting& setting, const ColumnGeometry& geometry)
    : setting_(setting), geometry_(geometry), nx_(setting.nx), ny_(setting.ny) {
  // Carries just the two settings the split depends on; it points into the caller's setting and is
  // not kept.
  LB::FieldRefs shape;
  shape.periodic = setting.periodic;
  shape.outflow = &setting.outflow;
  // Refused alike on every process, also one beyond the split, before any builds its band.
  LB::FlowSolver(GeoMatrix(1, 1), setting.nue);
  const std::vector<ColumnBand> bands = splitColumns(setting.nx, session.size(), shape);
  bands_ = static_cast<int>(bands.size());
  const int rank = session.rank();
  // A process beyond the split keeps null pointers and an empty band, but still has the count of
  // bands and the setting, which the collective calls need.
  if (rank >= bands_) return;
  band_ = bands[static_cast<std::size_t>(rank)];
  try {
    flow_ = std::make_unique<LB::FlowSolver>(bandGeometry(band_, nx_, ny_, geometry), setting.nue);
    stepping_ = std::make_unique<Band>(setting.threads);
  } catch (const std::bad_alloc&) {
    // Ends the whole job, since the other processes would otherwise wait for this band's messages.
    Session::abort("cannot hold its band of " + std::to_string(band_.storedColumns()) + " x " +
                   std::to_string(ny_) + " cells");
  }
  flow_->setBodyForce(setting.forceX, setting.forceY);
  Band& s = *stepping_;
  s.collision = setting.collision;
  // A single band holds both edges and wraps in x by itself. With more bands the ghosts carry the
  // wrap, so the stepper must not wrap the band's own storage. Rows are not split, so y wraps
  // within each band.
  s.periodic = {bands_ == 1 && setting.periodic.x, setting.periodic.y};
  s.walls.scheme = setting.walls.scheme;
  const int first = band_.firstStoredColumn(), stored = band_.storedColumns();
  // Links on ghost cells are kept as well as those on own cells. With 100 columns, a wrapping band
  // [50, 100) starts at grid column 48 and stores 54: a link at x = 0 gives -48, then 52, the
  // ghost copy of column 0.
  for (LB::WallLink link : setting.walls.links) {
    int c = link.x - first;
    if (c < 0) c += nx_;
    else if (c >= stored) c -= nx_;
    // Also drops links of other bands that the shift by nx did not bring inside, such as x = 70
    // for a band that starts at -2 and stores 54: 72, then -28.
    if (c < 0 || c >= stored) continue;
    link.x = c;
    s.walls.links.push_back(link);
  }
  for (const LB::ConvectiveOutflow& e : setting.outflow.edges) {
    // Left and right edges go to the band that owns that grid column; the other edges are kept by
    // every band, since each has all rows.
    if (e.edge == LB::GridEdge::Left && band_.x0 != 0) continue;
    if (e.edge == LB::GridEdge::Right && band_.x1 != nx_) continue;
    s.outflow.edges.push_back(e);
  }
}

// Defined here because Band is complete only in this file, and the unique_ptr needs the complete
// type to delete it.
BandedFlow::~BandedFlow() = default;

namespace {

// The columns [x0, x1) of the grid as runs that do not wrap: x0 may be negative and x1
// beyond nx for ghosts across the left and right edges.
template <typename Visit>
void forEachRun(int x0, int x1, int nx, Visit visit) {
  int stored = 0;
  // For x0 = -2, x1 = 52 and nx = 100 the visits are (98, 100, 0) and (0, 52, 2), the last number
  // being the stored column where the run begins.
  for (int x = x0; x < x1;) {
    // The remainder of a negative number is negative in C++, so nx is added before the second one:
    // -2 becomes 98.
    const int g = ((x % nx) + nx) % nx;
    const int n = std::min(x1 - x, nx - g);
    visit(g, g + n, stored);
    stored += n;
    x += n;
  }
}

}  // namespace

// Each process reads the file's shape, agrees with the others that it can go on, builds a band
// through the constructor and then overwrites its storage with the saved one.
std::unique_ptr<BandedFlow> BandedFlow::resume(const Session& session, const std::string& path, int threads) {
  LB::CheckpointShape shape;
  std::string problem;
  try {
    shape = LB::ReadCheckpointShape(path);
    if (shape.info.force && !shape.info.force->uniform())
      problem = "the checkpoint " + path + " holds a body force per cell; a banded run takes a uniform one";
  } catch (const LB::CheckpointError& e) {
    problem = e.what();
  }
  // Agreed before anyone throws, so that no process carries on into the run while another has
  // given up. A process whose own read went well reports that another failed.
  if (!detail::allSucceeded(problem.empty()))
    throw LB::CheckpointError(problem.empty() ? "another process cannot resume the checkpoint " + path : problem);
  BandedRunSetting setting;
  setting.nx = shape.nx;
  setting.ny = shape.ny;
  setting.originX = shape.originX;
  setting.originY = shape.originY;
  setting.spacing = shape.spacing;
  setting.nue = shape.nue;
  setting.collision = shape.info.collision.value_or(LB::CollisionOperator::BGK);
  setting.threads = threads;
  setting.periodic = shape.info.periodic;
  if (shape.info.force) setting.forceX = shape.info.force->fx, setting.forceY = shape.info.force->fy;
  setting.walls = shape.info.walls;
  setting.outflow = shape.info.outflow;
  const int ny = shape.ny;
  // The geometry of a range of columns, from the file.
  auto geometry = [path, shape, ny](int x0, int x1) {
    GeoMatrix part(x1 - x0, ny, shape.originX + x0 * shape.spacing, shape.originY, shape.spacing);
    // One layer of the range, column after column with ny values each, reused for the four layers.
    std::vector<double> layer(static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(ny));
    const LB::CheckpointSection sections[4] = {LB::CheckpointSection::GeometryType, LB::CheckpointSection::GeometryRho,
                                               LB::CheckpointSection::GeometryUx, LB::CheckpointSection::GeometryUy};
    const GeoLayer layers[4] = {GeoLayer::Type, GeoLayer::Rho, GeoLayer::Ux, GeoLayer::Uy};
    for (int l = 0; l < 4; ++l) {
      LB::ReadCheckpointColumns(path, shape, sections[l], x0, x1, layer.data());
      for (int x = 0; x < x1 - x0; ++x)
        for (int y = 0; y < ny; ++y)
          part.Set(x, y, layers[l], layer[static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(y)]);
    }
    return part;
  };
  auto flow = std::make_unique<BandedFlow>(session, setting, geometry);
  flow->steps_ = shape.info.steps;
  if (!flow->flow_) return flow;
  // Its own columns' geometry kept for its checkpoints, which may replace this file.
  auto kept = std::make_shared<const GeoMatrix>(geometry(flow->band_.x0, flow->band_.x1));
  // The arguments can be ignored because save asks for exactly the band's own range, which is what
  // was kept.
  flow->geometry_ = [kept](int, int) { return *kept; };
  // The band's storage as saved, its ghosts across the left and right edges too.
  const LB::FieldRefs s = flow->flow_->storage();
  const ColumnBand& b = flow->band_;
  std::vector<double> types(static_cast<std::size_t>(b.storedColumns()) * static_cast<std::size_t>(ny));
  // The ghosts come from the file too, since the first step after a resume reads them before any
  // exchange has taken place.
  forEachRun(b.firstStoredColumn(), b.firstStoredColumn() + b.storedColumns(), shape.nx, [&](int x0, int x1, int at) {
    const std::size_t column = static_cast<std::size_t>(ny), offset = static_cast<std::size_t>(at) * column;
    LB::ReadCheckpointColumns(path, shape, LB::CheckpointSection::Types, x0, x1, types.data() + offset);
    LB::ReadCheckpointColumns(path, shape, LB::CheckpointSection::Rho, x0, x1, (*s.rho)[at]);
    LB::ReadCheckpointColumns(path, shape, LB::CheckpointSection::Ux, x0, x1, (*s.ux)[at]);
    LB::ReadCheckpointColumns(path, shape, LB::CheckpointSection::Uy, x0, x1, (*s.uy)[at]);
    LB::ReadCheckpointColumns(path, shape, LB::CheckpointSection::Distributions, x0, x1,
                              s.f->data() + offset * LB::Q);
  });
  // Compares the bytes of the saved cell types, ghosts included, with those the flow derived from
  // the geometry.
  if (std::memcmp(types.data(), s.geomat->data(), types.size() * sizeof(double)) != 0)
    throw LB::CheckpointError("the checkpoint " + path + " is inconsistent: its storage's cell types are not its geometry's");
  return flow;
}

// The first process writes the file and pulls the parts in as the writer asks for them; the others
// send theirs in the same order and then wait for the outcome.
void BandedFlow::save(const std::string& path, std::int32_t timeSteps, const std::string& record) const {
  const int rank = detail::sessionRank();
  const std::size_t column = static_cast<std::size_t>(ny_);
  // This band's columns of a section, as the file has them.
  auto own = [&](LB::CheckpointSection section, double* out) {
    const std::size_t w = static_cast<std::size_t>(band_.width());
    // Stored column of the band's first own column; ghosts stay out of the file because the
    // neighbour that owns them sends them.
    const int c = band_.leftGhosts;
    const LB::FieldRefs s = const_cast<LB::FlowSolver&>(*flow_).storage();
    switch (section) {
      case LB::CheckpointSection::GeometryType:
      case LB::CheckpointSection::GeometryRho:
      case LB::CheckpointSection::GeometryUx:
      case LB::CheckpointSection::GeometryUy: {
        // Asked again for each of the four geometry sections, so the geometry function must stay
        // callable, and give the same cells, as long as the flow is saved.
        const GeoMatrix part = geometry_(band_.x0, band_.x1);
        const GeoLayer layer = section == LB::CheckpointSection::GeometryType ? GeoLayer::Type
                               : section == LB::CheckpointSection::GeometryRho ? GeoLayer::Rho
                               : section == LB::CheckpointSection::GeometryUx  ? GeoLayer::Ux
                                                                               : GeoLayer::Uy;
        for (std::size_t x = 0; x < w; ++x)
          for (std::size_t y = 0; y < column; ++y)
            out[x * column + y] = part.Matrix(static_cast<int>(x), static_cast<int>(y), layer);
        return;
      }
      case LB::CheckpointSection::Types: std::copy_n((*s.geomat)[c], w * column, out); return;
      case LB::CheckpointSection::Rho: std::copy_n((*s.rho)[c], w * column, out); return;
      case LB::CheckpointSection::Ux: std::copy_n((*s.ux)[c], w * column, out); return;
      case LB::CheckpointSection::Uy: std::copy_n((*s.uy)[c], w * column, out); return;
      case LB::CheckpointSection::Distributions:
        std::copy_n(s.f->data() + static_cast<std::size_t>(c) * column * LB::Q, w * column * LB::Q, out);
        return;
    }
  };
  auto perColumn = [&](int section) {
    return section == static_cast<int>(LB::CheckpointSection::Distributions) ? column * LB::Q : column;
  };
  // The stepper leaves the storage in groups of cells between two steps nobody sees.
  if (flow_) stepping_->stepper.makeCanonical(const_cast<LB::FlowSolver&>(*flow_).storage());
  if (rank != 0) {
    if (flow_) {
      std::vector<double> part;
      // The messages share one tag and are matched by their order, so the sections must go out in
      // the order in which the first process takes them.
      for (int section = 0; section < LB::checkpointSections; ++section) {
        part.resize(perColumn(section) * static_cast<std::size_t>(band_.width()));
        own(static_cast<LB::CheckpointSection>(section), part.data());
        detail::sendDoubles(part.data(), part.size(), 0);
      }
    }
    // Joined also by a process without a band. An empty text means the file was written.
    const std::string problem = detail::broadcastText({});
    if (!problem.empty()) throw LB::CheckpointError(problem);
    return;
  }
  // Ghosts play no part here, so the wrap does not matter; the owned ranges follow from nx and the
  // count.
  const std::vector<ColumnBand> bands = splitColumns(nx_, bands_, false);
  // Ten columns in two bands give 0, 5, 10.
  std::vector<int> bounds{0};
  for (const ColumnBand& b : bands) bounds.push_back(b.x1);
  LB::CheckpointShape shape;
  shape.nx = nx_;
  shape.ny = ny_;
  shape.originX = setting_.originX;
  shape.originY = setting_.originY;
  shape.spacing = setting_.spacing;
  shape.nue = setting_.nue;
  shape.timeSteps = timeSteps;
  shape.info.steps = steps_;
  shape.info.collision = setting_.collision;
  shape.info.record = record;
  shape.info.periodic = setting_.periodic;
  if (setting_.forceX != 0.0 || setting_.forceY != 0.0) shape.info.force = LB::BodyForceSetting{setting_.forceX, setting_.forceY, {}, {}};
  shape.info.walls = setting_.walls;
  shape.info.outflow = setting_.outflow;
  // The parts in the order the file takes them: section after section, band after band.
  int received = 0;
  const int parts = LB::checkpointSections * bands_;
  auto part = [&](LB::CheckpointSection section, int x0, int, double* out) {
    // The last bound not above x0 names the band: with bounds 0, 5, 10, x0 = 5 finds index 2 and
    // so band 1.
    const int r = static_cast<int>(std::upper_bound(bounds.begin(), bounds.end(), x0) - bounds.begin()) - 1;
    if (r == 0)
      own(section, out);
    else
      detail::receiveDoubles(out, perColumn(static_cast<int>(section)) * static_cast<std::size_t>(bands[static_cast<std::size_t>(r)].width()), r);
    // Counts the first process's own parts as well, so that the number also tells the section and
    // band where a failed write stopped.
    ++received;
  };
  std::string problem;
  try {
    LB::SaveCheckpointByColumns(shape, bounds, part, path);
  } catch (const LB::CheckpointError& e) {
    problem = e.what();
  }
  // A write that failed part way still takes every part, so no band waits for it.
  std::vector<double> scratch;
  // Part k belongs to section k / bands_ and band k % bands_: with three bands and four parts
  // taken, the next is section 1 of band 1.
  for (int k = received; k < parts; ++k) {
    const int section = k / bands_, r = k % bands_;
    if (r == 0) continue;
    scratch.resize(perColumn(section) * static_cast<std::size_t>(bands[static_cast<std::size_t>(r)].width()));
    detail::receiveDoubles(scratch.data(), scratch.size(), r);
  }
  // Sent on success too, as the others are waiting for it either way.
  detail::broadcastText(problem);
  if (!problem.empty()) throw LB::CheckpointError(problem);
}

// A process without a band only counts the steps, which keeps steps() equal on every process.
void BandedFlow::advance(std::int64_t steps) {
  if (steps < 0) throw std::invalid_argument("advance: " + std::to_string(steps) + " time steps (at least 0)");
  if (flow_) {
    Band& b = *stepping_;
    LB::FieldRefs s = flow_->storage();
    // The flow's storage knows nothing of the run's additions, so they are attached to this copy
    // of the references on each call. The grid column and width place the band within the whole
    // grid.
    s.periodic = b.periodic;
    s.walls = b.walls.empty() ? nullptr : &b.walls;
    s.outflow = b.outflow.empty() ? nullptr : &b.outflow;
    s.gridColumn0 = band_.firstStoredColumn();
    s.gridWidth = nx_;
    const std::size_t fColumn = static_cast<std::size_t>(ny_) * LB::Q;
    for (std::int64_t k = 1; k <= steps; ++k) {
      b.stepper.step(s, b.collision, flow_->tau(), k == steps);
      // Done after the last step as well, so a later advance can start at once.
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
  // Sends density, then the two velocities, own columns only; the loop below receives them in that
  // order from each band.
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
      // The first process always has a band, since a split has at least one, so its field pointers
      // are not null here.
      if (r == 0)
        std::copy_n((*mine[k])[band_.leftGhosts], n, (*grid[k])[b.x0]);
      else
        detail::receiveDoubles((*grid[k])[b.x0], n, r);
    }
  }
}

}  // namespace Hydrova::Distributed
