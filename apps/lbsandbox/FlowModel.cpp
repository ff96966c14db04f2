#include "apps/lbsandbox/FlowModel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "apps/lbsandbox/Regrid.hpp"
#include "apps/lbsandbox/SandboxSetup.hpp"
#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/lattice/CellType.hpp>

namespace Hydrova::Sandbox {

using Geometries::CellValues;
using Geometries::GeoLayer;
using Geometries::GeoMatrix;

namespace {

std::string shown(double v) {
  std::ostringstream s;
  s.precision(4);
  s << v;
  return s.str();
}

std::string cells(int nx, int ny) { return std::to_string(nx) + "x" + std::to_string(ny); }

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The window's ways to a smaller tau; a mask's grid is its pixels.
Catalogue::TauRemedies tauRemedies(const Catalogue::FlowSetup& s) {
  Catalogue::TauRemedies r = windowTauRemedies();
  if (s.fromImage) r.fewerCells = "use a mask of fewer pixels";
  return r;
}

double distanceToSegment(GridPoint p, GridPoint a, GridPoint b) {
  const double abx = b.x - a.x, aby = b.y - a.y;
  const double len2 = abx * abx + aby * aby;
  const double t = len2 > 0.0 ? std::clamp(((p.x - a.x) * abx + (p.y - a.y) * aby) / len2, 0.0, 1.0) : 0.0;
  const double dx = p.x - (a.x + t * abx), dy = p.y - (a.y + t * aby);
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

FlowModel::~FlowModel() { shutdown(); }

// ---- The flow and its run ----

void FlowModel::load(const Catalogue::FlowSetup& setup, LB::CollisionOperator collision, std::string what,
                     LB::MC::RunStart how) {
  // In the window's words, before the simulation is asked.
  if (const std::string refusal =
          Catalogue::tauRefusal(setup.re, setup.u, setup.length, setup.lengthName, tauRemedies(setup));
      !refusal.empty())
    throw Catalogue::InputError(refusal);
  // Built before the old run ends, so that a set-up the simulation rejects leaves it running.
  const Catalogue::Physics physics = Catalogue::physicsOf(setup.re, setup.u, setup.length);
  const Narrowing narrowing = narrowingOf(setup.geo);
  GeoMatrix applied = withInletsScaled(setup.geo, narrowing.factor);
  auto sim = std::make_unique<LB::MC::LBComputationMCNative>(applied, physics.nue, stepsPerNotification);
  sim->SetThreads(threads_);
  // Several steps a sweep on grids beyond the caches: a pause a few steps late is unseen here,
  // and PauseAtStep's bound is still exact.
  sim->SetStepsPerSweep(0);
  Flow::applyAdditions(*sim, setup, true);
  // Erased walls take the flow around them, not a resting fluid that the stream must push.
  sim->SetRefillNewFluid(true);
  // The library pauses a diverged flow between two steps; takeNotification says so.
  sim->SetPauseWhenUnsound(true);
  shutdown();
  setup_ = setup;
  preset_ = setup;
  applied_ = std::move(applied);
  narrowing_ = narrowing;
  undo_.clear();
  redo_.clear();
  stroke_.reset();
  diverged_ = false;
  physics_ = physics;
  collision_ = collision;
  rearmWatch();
  sim_ = std::move(sim);
  restartForces();  // before the run: its handler samples them
  // The sender, not sim_: while the model releases the simulation, sim_ is already null and
  // the object itself, waiting for its worker, still whole.
  sim_->add_TimeStepsCalculated([this](Host::Object& sender, const Host::EventArgs&) {
    onTimeStepsCalculated(static_cast<LB::MC::LBComputationMCNative&>(sender));
  });
  moments_.clear();
  shownGeometry_.reset();
  tracers_.clear();  // fed in afresh at the new flow's inlets
  noteChange(Change::Kind::Load, what.empty() ? "the start of the " + setup.name + " preset" : std::move(what));
  start(how);
}

void FlowModel::shutdown() {
  sim_.reset();  // stops the worker and waits for it
  forces_.clear();
}

bool FlowModel::running() const { return sim_ && sim_->Running() && !sim_->Ended(); }

std::int64_t FlowModel::steps() const { return sim_ ? sim_->Steps() : 0; }

void FlowModel::start(LB::MC::RunStart how) {
  sim_->Run(collision_, how);
  stepRate_.restart();
}

void FlowModel::setCollision(LB::CollisionOperator collision) {
  if (!sim_) return;
  collision_ = collision;
  rearmWatch();
  // The new worker continues from the current storage; while paused the flow must not move,
  // so the old worker ends without another step and the new one waits for Resume.
  start(paused() ? LB::MC::RunStart::Paused : LB::MC::RunStart::Running);
  noteChange(Change::Kind::Operator, std::string("the switch to ") + Catalogue::collisionLabel(collision));
}

void FlowModel::setPaused(bool paused) {
  if (!sim_) return;
  if (paused)
    sim_->Pause();
  else
    sim_->Resume();
  stepRate_.restart();  // the time paused is no time of the run
}

bool FlowModel::paused() const { return sim_ && sim_->Paused(); }

void FlowModel::reset() {
  if (!sim_) return;
  const bool ended = sim_->Ended();
  sim_->initDistributions();  // and the step count from 0
  rearmWatch();
  if (diverged_) {
    diverged_ = false;
    sim_->Resume();
  }
  if (ended) start();  // a failed run gets a fresh start
  stepRate_.restart();
  restartForces();  // the samples of the flow before are not this one's
  noteChange(Change::Kind::Reset, "the reset");
}

void FlowModel::runTo(std::int64_t step) {
  if (!sim_) return;
  sim_->PauseAtStep(step);
  setPaused(false);
}

bool FlowModel::waitUntilPaused() { return sim_ && sim_->WaitUntilAtRest(); }

// On the worker thread, which waits until this returns: the forces of this moment, and a
// mark. The host's thread takes the rest in takeNotification, on its own time, so a slow
// host never builds a queue and nothing else crosses threads.
void FlowModel::onTimeStepsCalculated(LB::MC::LBComputationMCNative& sim) {
  forces_.sample(sim, sim.Steps());
  notificationPending_.store(true, std::memory_order_release);
}

FlowModel::Notification FlowModel::takeNotification() {
  if (!notificationPending_.exchange(false, std::memory_order_acq_rel) || !sim_) return Notification::None;
  Notification taken = Notification::Steps;
  // The library paused a diverged flow at the end of a batch: the fields are at rest now.
  if (!diverged_)
    if (const std::optional<LB::MC::FlowHealth> health = sim_->UnsoundHealth()) {
      diverged_ = true;
      divergenceHealth_ = *health;
      taken = Notification::Diverged;
    }
  stepRate_.add(steps(), now());
  if (!diverged_)
    for (const auto& w : {watch_.tau(sim_->tau()), watch_.fastest(sim_->CheckHealth().maxSpeed, steps())})
      if (w) latticeWarning_ = *w;
  if (tracing_) tracers_.move(*sim_, setup_.geo, steps());
  keepMoment();
  return taken;
}

std::optional<double> FlowModel::mlups() const {
  if (!sim_ || paused()) return std::nullopt;
  const std::optional<double> rate = stepRate_.perSecond();
  if (!rate) return std::nullopt;
  return *rate * sim_->numbNodes() * 1e-6;
}

LB::MC::FieldSnapshot FlowModel::snapshot() { return sim_ ? sim_->Snapshot() : LB::MC::FieldSnapshot{}; }

void FlowModel::noteChange(Change::Kind kind, std::string what) {
  lastChange_ = {kind, std::move(what), {}};
  parametersBefore_.reset();
}

void FlowModel::rearmWatch() {
  watch_.rearm(Catalogue::sandboxControls(collision_));
  latticeWarning_.clear();
}

void FlowModel::keepMoment() {
  if (diverged_ || --momentCountdown_ > 0) return;
  momentCountdown_ = 3;
  if (!shownGeometry_ || shownGeometry_->SizeX() != setup_.geo.SizeX() || shownGeometry_->SizeY() != setup_.geo.SizeY())
    shownGeometry_ = std::make_shared<const GeoMatrix>(setup_.geo);
  const LB::MC::LBComputationMCNative::FieldsReading reading(*sim_);
  Moment m{steps(), shownGeometry_, {}, {}, {}};
  const int nx = sim_->nx(), ny = sim_->ny();
  for (auto [field, to] : {std::pair{&sim_->Rho(), &m.rho}, std::pair{&sim_->Ux(), &m.ux}, std::pair{&sim_->Uy(), &m.uy}}) {
    to->reserve(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    for (int x = 0; x < nx; ++x)
      for (int y = 0; y < ny; ++y) to->push_back(static_cast<float>(field->load(x, y)));
  }
  moments_.push_back(std::move(m));
  if (moments_.size() > keptMoments) moments_.pop_front();
}

// ---- Walls ----

void FlowModel::beginStroke(bool paint) { stroke_ = Stroke{paint, false}; }

void FlowModel::endStroke() { stroke_.reset(); }

bool FlowModel::strokeSegment(GridPoint a, GridPoint b, double radius) {
  if (!sim_ || !stroke_) return false;
  const double source = stroke_->paint ? LB::CellType::Fluid : LB::CellType::Wall;
  const CellValues target = stroke_->paint ? CellValues::wall() : CellValues::fluid();
  const GeoMatrix& geo = setup_.geo;
  const int x0 = std::max(1, int(std::floor(std::min(a.x, b.x) - radius)));
  const int x1 = std::min(geo.SizeX() - 2, int(std::ceil(std::max(a.x, b.x) + radius)));
  const int y0 = std::max(1, int(std::floor(std::min(a.y, b.y) - radius)));
  const int y1 = std::min(geo.SizeY() - 2, int(std::ceil(std::max(a.y, b.y) + radius)));
  std::optional<GeoMatrix> next;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) {
      if (geo.Matrix(x, y, GeoLayer::Type) != source || distanceToSegment({double(x), double(y)}, a, b) > radius)
        continue;
      if (!next) next = geo;
      next->setCell(x, y, target);
    }
  if (!next) return false;
  // Its first change makes the stroke an edit, with the flow of the moment before it.
  if (!stroke_->changed) pushEdit();
  applyGeometry(std::move(*next));
  if (!stroke_->changed) noteChange(Change::Kind::Walls, "the last stroke");
  stroke_->changed = true;
  return true;
}

void FlowModel::pushEdit() {
  undo_.push_back({setup_.geo, std::make_shared<const LB::MC::FieldSnapshot>(sim_->Snapshot())});
  if (undo_.size() > maxEdits) undo_.erase(undo_.begin());
  redo_.clear();
}

void FlowModel::undo() {
  if (!sim_ || undo_.empty()) return;
  Edit e = std::move(undo_.back());
  undo_.pop_back();
  redo_.push_back({setup_.geo, e.flow});
  applyGeometry(std::move(e.geometry));
  noteChange(Change::Kind::Undo, "the undo");
  if (diverged_) restartFlow(e.flow.get());
}

void FlowModel::redo() {
  if (!sim_ || redo_.empty()) return;
  Edit e = std::move(redo_.back());
  redo_.pop_back();
  undo_.push_back({setup_.geo, e.flow});
  applyGeometry(std::move(e.geometry));
  noteChange(Change::Kind::Walls, "the redo");
}

void FlowModel::clearWalls() {
  if (!sim_) return;
  GeoMatrix cleared = preset_.geo;
  if (cleared.SizeX() != setup_.geo.SizeX() || cleared.SizeY() != setup_.geo.SizeY()) return;
  pushEdit();
  applyGeometry(std::move(cleared));
  noteChange(Change::Kind::Walls, "clearing the walls");
}

bool FlowModel::wallsEdited() const {
  const GeoMatrix& g = setup_.geo;
  if (g.SizeX() != preset_.geo.SizeX() || g.SizeY() != preset_.geo.SizeY()) return true;
  for (int x = 0; x < g.SizeX(); ++x)
    for (int y = 0; y < g.SizeY(); ++y)
      if (g.Matrix(x, y, GeoLayer::Type) != preset_.geo.Matrix(x, y, GeoLayer::Type)) return true;
  return false;
}

void FlowModel::handOver(const GeoMatrix& geometry, FlowChange change) {
  const Narrowing narrowing = narrowingOf(geometry);
  GeoMatrix applied = withInletsScaled(geometry, narrowing.factor);
  // A wall that narrows the way holds the inlets back; the flow already under way slows with
  // them, or its momentum would still drive the gap's flow past what the lattice carries.
  const double before = narrowing_.inflow * narrowing_.factor, after = narrowing.inflow * narrowing.factor;
  if (change == FlowChange::SlowWithTheInlets && !diverged_ && after < before) slowFlow(after / before);
  sim_->UpdateMatrices(applied, applied_);
  applied_ = std::move(applied);
  narrowing_ = narrowing;
}

void FlowModel::applyGeometry(GeoMatrix next, FlowChange change) {
  // Held at rest for both changes, so that no step sees one without the other.
  const bool wasPaused = sim_->Paused();
  sim_->Pause();
  sim_->WaitUntilAtRest();
  handOver(next, change);
  if (!wasPaused) sim_->Resume();
  setup_.geo = std::move(next);
  shownGeometry_.reset();  // the next moment keeps the new geometry
  restartForces();  // the obstacles may have changed
}

void FlowModel::slowFlow(double ratio) {
  LB::MC::FieldSnapshot flow = sim_->Snapshot();
  for (int x = 0; x < flow.nx; ++x)
    for (int y = 0; y < flow.ny; ++y) {
      flow.ux.store(x, y, flow.ux.load(x, y) * ratio);
      flow.uy.store(x, y, flow.uy.load(x, y) * ratio);
    }
  try {
    sim_->InitialiseFlow(flow.rho, flow.ux, flow.uy);
  } catch (const std::invalid_argument&) {
    // Not finite somewhere: the library's look at the next batch end reports it.
  }
}

// ---- Live parameters and the grid ----

void FlowModel::setFlowParameters(double re, double u) {
  if (!sim_) return;
  using Catalogue::drawnFlowSpeedLimit, Catalogue::reynoldsLimit;
  if (!drawnFlowSpeedLimit.admits(u))
    throw Catalogue::InputError("U " + shown(u) + " is out of range: the inlet speed must lie " +
                                drawnFlowSpeedLimit.allowed +
                                " cells per step, well below the lattice's speed of sound of 0.577 cells per step");
  if (re > reynoldsLimit.high)
    throw Catalogue::InputError("Re " + shown(re) + " is out of range (" + reynoldsLimit.allowed + ")");
  if (!(re > 0.0 && std::isfinite(re)))
    throw Catalogue::InputError("Re " + shown(re) + " is out of range: at U " + shown(u) + " over the " +
                                setup_.lengthName + " of " + shown(setup_.length) + " cells Re must be at least " +
                                shown(Catalogue::minimumReynolds(u, setup_.length)));
  if (const std::string refusal = Catalogue::tauRefusal(re, u, setup_.length, setup_.lengthName, tauRemedies(setup_));
      !refusal.empty())
    throw Catalogue::InputError(refusal);
  if (re == setup_.re && u == setup_.u) return;
  Parameters before{setup_.re, setup_.u, std::make_shared<const LB::MC::FieldSnapshot>(sim_->Snapshot())};
  const Catalogue::Physics physics = Catalogue::physicsOf(re, u, setup_.length);
  sim_->SetViscosity(physics.nue);
  std::string what = "the change of ", back;
  if (re != setup_.re) {
    what += "Re from " + shown(setup_.re) + " to " + shown(re);
    back = "Re " + shown(setup_.re);
  }
  if (u != setup_.u) {
    what += std::string(re != setup_.re ? " and of " : "") + "U from " + shown(setup_.u) + " to " + shown(u);
    back += std::string(re != setup_.re ? ", " : "") + "U " + shown(setup_.u);
  }
  const double factor = u / setup_.u;
  setup_.re = preset_.re = re;
  setup_.u = preset_.u = u;
  physics_ = physics;
  // The inlets scaled as lbflow's presets scale them; a same-size update keeps the state.
  if (factor != 1.0) {
    auto scaled = [&](const GeoMatrix& g) { return withInletsScaled(g, factor); };
    preset_.geo = scaled(preset_.geo);
    for (Edit& e : undo_) e.geometry = scaled(e.geometry);
    for (Edit& e : redo_) e.geometry = scaled(e.geometry);
    applyGeometry(scaled(setup_.geo), FlowChange::Keep);  // and with it the measurement at the new speed
  } else {
    restartForces();  // the series start afresh at the new Re
  }
  noteChange(Change::Kind::Parameters, std::move(what));
  lastChange_.back = std::move(back);
  parametersBefore_ = std::move(before);
  rearmWatch();
}

void FlowModel::revertParameters() {
  if (!sim_ || !parametersBefore_) return;
  const Parameters before = *parametersBefore_;
  setFlowParameters(before.re, before.u);
  parametersBefore_.reset();  // a way back, not a change to go back from
  if (diverged_) restartFlow(before.flow.get());
}

void FlowModel::regrid(double factor) {
  if (!sim_) return;
  const std::string name = factor > 1.0 ? "Finer" : "Coarser";
  if (setup_.fromImage)
    throw Catalogue::InputError(name +
                                ": a flow from a mask keeps the mask's grid, one cell a pixel; Finer and Coarser "
                                "re-grid the presets");
  const GeoMatrix& old = setup_.geo;
  const int nx = old.SizeX(), ny = old.SizeY();
  const int smallest = static_cast<int>(Catalogue::gridSideLimit.low);
  const int nx2 = std::max(smallest, int(std::lround(nx * factor)));
  const int ny2 = std::max(smallest, int(std::lround(ny * factor)));
  const std::string stays = "; the grid stays " + cells(nx, ny);
  if (nx2 == nx && ny2 == ny)
    throw Catalogue::InputError(name + ": " + cells(nx, ny) + " is the smallest grid the sandbox makes");
  if (double(nx2) * double(ny2) > maxSandboxCells)
    throw Catalogue::InputError(name + ": " + cells(nx2, ny2) + " would pass the " + shown(maxSandboxCells / 1e6) +
                                " million cells of the sandbox's largest grid, where the picture no longer follows the "
                                "flow" +
                                stays);
  Flow::Options o;
  o.preset = setup_.name;
  o.width = nx2;
  o.height = ny2;
  o.re = setup_.re;
  o.u = setup_.u;
  o.walls = Catalogue::WallModel::Interpolated;  // as sandboxSetup
  Catalogue::FlowSetup next;
  try {
    next = Flow::buildSetup(o);  // throws before anything changes
  } catch (const Catalogue::InputError& e) {
    if (factor > 1.0) throw Catalogue::InputError(name + ": " + e.what());
    throw Catalogue::InputError(name + ": " + cells(nx2, ny2) + " cells leave the " + setup_.name +
                                " preset no room for its shape" + stays);
  }
  if (const std::string refusal =
          Catalogue::tauRefusal(next.re, next.u, next.length, next.lengthName, tauRemedies(next));
      !refusal.empty())
    throw Catalogue::InputError(name + ": at " + cells(nx2, ny2) + " cells, " + refusal);
  // The same world rectangle in finer or coarser cells: the remapping interpolates by
  // world position.
  const double ratio = regridRatio(nx, nx2);
  const double spacing = old.spacing() * ratio;
  GeoMatrix presetGeo(nx2, ny2, old.origin().X, old.origin().Y, spacing);
  for (int x = 0; x < nx2; ++x)
    for (int y = 0; y < ny2; ++y)
      presetGeo.setCell(x, y, {next.geo.Matrix(x, y, GeoLayer::Type), next.geo.Matrix(x, y, GeoLayer::Rho),
                               next.geo.Matrix(x, y, GeoLayer::Ux), next.geo.Matrix(x, y, GeoLayer::Uy)});
  GeoMatrix geo = carryEdits(preset_.geo, old, presetGeo);
  const Catalogue::Physics physics = Catalogue::physicsOf(next.re, next.u, next.length);
  // Held at rest through both: the new grid's first step has the new viscosity.
  const bool wasPaused = sim_->Paused();
  sim_->Pause();
  sim_->WaitUntilAtRest();
  handOver(geo, FlowChange::Keep);
  sim_->SetViscosity(physics.nue);
  sim_->SetInterpolatedWalls(next.walls);  // the re-grid dropped the old grid's links
  next.geo = std::move(geo);
  preset_ = next;
  preset_.geo = std::move(presetGeo);
  setup_ = std::move(next);
  physics_ = physics;
  undo_.clear();
  redo_.clear();
  tracers_.regrid(ratio);
  restartForces();
  noteChange(Change::Kind::Regrid, name + " (the re-grid to " + cells(nx2, ny2) + " cells)");
  stepRate_.restart();
  rearmWatch();
  if (!diverged_ && !wasPaused) sim_->Resume();
}

void FlowModel::restartForces() {
  // The coefficients of the inlet's speed as the narrowing leaves it, so that they stay
  // those of the flow that is running.
  if (sim_) forces_.restart(*sim_, narrowing_.factor > 0.0 ? flowSpeed() : setup_.u, setup_.length, setup_.lengthName,
                            setup_.walls);
}

// ---- A diverged flow ----

void FlowModel::restartFlow(const LB::MC::FieldSnapshot* flow) {
  // Every cell back at rest first: a diverged flow leaves not-a-number in boundary cells too.
  // The step count starts again from 0 with it.
  sim_->initDistributions();
  if (flow && flow->nx == setup_.geo.SizeX() && flow->ny == setup_.geo.SizeY())
    sim_->InitialiseFlow(flow->rho, flow->ux, flow->uy);
  diverged_ = false;
  restartForces();  // without the samples of the diverged flow
  sim_->Resume();
  stepRate_.restart();
}

void FlowModel::recover(LB::CollisionOperator collision) {
  if (!sim_) return;
  if (collision != collision_) {
    collision_ = collision;
    rearmWatch();
    start(LB::MC::RunStart::Paused);
  }
  restartFlow(undo_.empty() ? nullptr : undo_.back().flow.get());
}

}  // namespace Hydrova::Sandbox
