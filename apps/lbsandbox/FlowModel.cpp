#include "apps/lbsandbox/FlowModel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "apps/lbsandbox/SandboxSetup.hpp"

namespace Hydrova::Sandbox {

using Geometries::GeoMatrix;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

// The simulation object as the edits reach it: held at rest for their changes (its worker
// paused and waited for, resumed after unless it was paused).
class FlowModel::SimulationAccess final : public FlowAccess {
public:
  explicit SimulationAccess(FlowModel& model) : model_(model) {}
  void atRest(const std::function<void()>& changes) override {
    LB::MC::LBComputationMCNative& sim = *model_.sim_;
    const bool wasPaused = sim.Paused();
    sim.Pause();
    sim.WaitUntilAtRest();
    try {
      changes();
    } catch (...) {
      if (!wasPaused) sim.Resume();
      throw;
    }
    if (!wasPaused) sim.Resume();
  }
  LB::FieldSnapshot snapshot() override { return model_.sim_->Snapshot(); }
  LB::ScalarField temperature() override { return model_.sim_->Temperature(); }
  void initialiseFlow(const LB::ScalarField& rho, const LB::ScalarField& ux, const LB::ScalarField& uy) override {
    model_.sim_->InitialiseFlow(rho, ux, uy);
  }
  void updateGeometry(const GeoMatrix& next, const GeoMatrix& old) override { model_.sim_->UpdateMatrices(next, old); }
  void setViscosity(double nue) override { model_.sim_->SetViscosity(nue); }
  void setInterpolatedWalls(LB::InterpolatedWalls walls) override { model_.sim_->SetInterpolatedWalls(std::move(walls)); }
  std::optional<LB::HeatSetting> heat() override { return model_.sim_->Heat(); }
  void setHeat(LB::HeatSetting setting) override { model_.sim_->SetHeat(std::move(setting)); }
  void clearHeat() override { model_.sim_->ClearHeat(); }
  void setThermalConditions(std::vector<double> condition, std::vector<double> value) override {
    model_.sim_->SetThermalConditions(std::move(condition), std::move(value));
  }
  void setTemperature(const LB::ScalarField& t) override { model_.sim_->SetTemperature(t); }
  void initDistributions() override { model_.sim_->initDistributions(); }
  void flowChanged() override {
    model_.shownGeometry_.reset();  // the next moment keeps the new geometry
    model_.restartForces();         // the obstacles may have changed
  }

private:
  FlowModel& model_;
};

FlowModel::FlowModel() : access_(std::make_unique<SimulationAccess>(*this)), edits_(*access_) {}

FlowModel::~FlowModel() { shutdown(); }

// ---- The flow and its run ----

void FlowModel::load(const Catalogue::FlowSetup& setup, LB::CollisionOperator collision, std::string what,
                     LB::MC::RunStart how) {
  // Built before the old run ends, so that a set-up the simulation rejects leaves it running.
  FlowEdits::Start start = FlowEdits::startOf(setup);
  auto sim = std::make_unique<LB::MC::LBComputationMCNative>(start.applied, start.physics.nue, stepsPerNotification);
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
  collision_ = collision;
  rearmWatch();
  sim_ = std::move(sim);
  edits_.started(setup, std::move(start), std::move(what));  // and a set-up's own heat taken over
  restartForces();  // before the run: its handler samples them
  // The sender, not sim_: while the model releases the simulation, sim_ is already null and
  // the object itself, waiting for its worker, still whole.
  sim_->add_TimeStepsCalculated([this](Host::Object& sender, const Host::EventArgs&) {
    onTimeStepsCalculated(static_cast<LB::MC::LBComputationMCNative&>(sender));
  });
  moments_.clear();
  shownGeometry_.reset();
  tracers_.clear();  // fed in afresh at the new flow's inlets
  this->start(how);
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
  edits_.noteChange(Change::Kind::Operator, std::string("the switch to ") + Catalogue::collisionLabel(collision));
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
  if (edits_.diverged()) sim_->Resume();
  edits_.noteReset();
  if (ended) start();  // a failed run gets a fresh start
  stepRate_.restart();
  restartForces();  // the samples of the flow before are not this one's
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
  if (!edits_.diverged())
    if (const std::optional<LB::MC::FlowHealth> health = sim_->UnsoundHealth()) {
      edits_.noteDivergence(*health);
      taken = Notification::Diverged;
    }
  stepRate_.add(steps(), now());
  if (!edits_.diverged())
    for (const auto& w : {watch_.tau(sim_->tau()), watch_.fastest(sim_->CheckHealth().maxSpeed, steps())})
      if (w) latticeWarning_ = *w;
  if (tracing_) {
    const LB::MC::LBComputationMCNative::FieldsReading reading(*sim_);
    tracers_.move(sim_->Rho(), sim_->Ux(), sim_->Uy(), sim_->cellTypes(), geometry(), steps());
  }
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

void FlowModel::rearmWatch() {
  watch_.rearm(Catalogue::sandboxControls(collision_));
  latticeWarning_.clear();
}

void FlowModel::resumeAfterRecovery() {
  sim_->Resume();
  stepRate_.restart();
}

void FlowModel::keepMoment() {
  if (edits_.diverged() || --momentCountdown_ > 0) return;
  momentCountdown_ = 3;
  if (!shownGeometry_ || shownGeometry_->SizeX() != geometry().SizeX() || shownGeometry_->SizeY() != geometry().SizeY())
    shownGeometry_ = std::make_shared<const GeoMatrix>(geometry());
  // Before the reading: the copy holds the worker at rest, which waits for it.
  const LB::ScalarField t = heated() ? sim_->Temperature() : LB::ScalarField();
  const LB::MC::LBComputationMCNative::FieldsReading reading(*sim_);
  Moment m{steps(), shownGeometry_, {}, {}, {}, {}};
  const int nx = sim_->nx(), ny = sim_->ny();
  if (t.nx() == nx && t.ny() == ny) {
    m.temperature.reserve(t.size());
    for (int x = 0; x < nx; ++x)
      for (int y = 0; y < ny; ++y) m.temperature.push_back(static_cast<float>(t[x][y]));
  }
  for (auto [field, to] : {std::pair{&sim_->Rho(), &m.rho}, std::pair{&sim_->Ux(), &m.ux}, std::pair{&sim_->Uy(), &m.uy}}) {
    to->reserve(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    for (int x = 0; x < nx; ++x)
      for (int y = 0; y < ny; ++y) to->push_back(static_cast<float>(field->load(x, y)));
  }
  moments_.push_back(std::move(m));
  if (moments_.size() > keptMoments) moments_.pop_front();
}

// ---- Walls ----

void FlowModel::beginStroke(Brush brush) { edits_.beginStroke(brush); }

void FlowModel::endStroke() { edits_.endStroke(); }

bool FlowModel::strokeSegment(GridPoint a, GridPoint b, double radius) {
  return sim_ && edits_.strokeSegment(a, b, radius);
}

void FlowModel::undo() {
  if (!sim_) return;
  const bool diverged = edits_.diverged();
  edits_.undo();
  if (diverged && !edits_.diverged()) resumeAfterRecovery();
}

void FlowModel::redo() {
  if (sim_) edits_.redo();
}

void FlowModel::clearWalls() {
  if (sim_) edits_.clearWalls();
}

// ---- Heat ----

void FlowModel::setHeat(double rayleigh) {
  if (sim_) edits_.setHeat(rayleigh);
}

void FlowModel::setHeat() {
  if (sim_) edits_.setHeat();
}

void FlowModel::setStartingRayleigh(double rayleigh) { edits_.setStartingRayleigh(rayleigh); }

void FlowModel::clearHeat() {
  if (sim_) edits_.clearHeat();
}

// ---- Live parameters and the grid ----

void FlowModel::setFlowParameters(double re, double u) {
  if (!sim_) return;
  const bool same = re == setup().re && u == setup().u;
  edits_.setFlowParameters(re, u);
  if (!same) rearmWatch();
}

void FlowModel::revertParameters() {
  if (!sim_ || !edits_.canRevertParameters()) return;
  const bool diverged = edits_.diverged();
  edits_.revertParameters();
  rearmWatch();
  if (diverged && !edits_.diverged()) resumeAfterRecovery();
}

void FlowModel::regrid(double factor) {
  if (!sim_) return;
  tracers_.regrid(edits_.regrid(factor, maxSandboxCells));
  stepRate_.restart();
  rearmWatch();
}

void FlowModel::restartForces() {
  // The coefficients of the inlet's speed as the narrowing leaves it, so that they stay
  // those of the flow that is running.
  if (sim_)
    forces_.restart(*sim_, narrowing().factor > 0.0 ? flowSpeed() : setup().u, setup().length, setup().lengthName,
                    setup().walls);
}

// ---- A diverged flow ----

void FlowModel::recover(LB::CollisionOperator collision) {
  if (!sim_) return;
  if (collision != collision_) {
    collision_ = collision;
    rearmWatch();
    start(LB::MC::RunStart::Paused);
  }
  edits_.restartFromLastEdit();
  resumeAfterRecovery();
}

}  // namespace Hydrova::Sandbox
