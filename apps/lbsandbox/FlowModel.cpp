#include "apps/lbsandbox/FlowModel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "apps/lbsandbox/Parameters.hpp"
#include "apps/lbsandbox/Regrid.hpp"
#include "apps/lbsandbox/SandboxSetup.hpp"
#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/lattice/ThermalCondition.hpp>

namespace Hydrova::Sandbox {

using Geometries::CellValues;
using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using LB::ThermalCondition;

namespace {

std::string shown(double v) {
  std::ostringstream s;
  s.precision(4);
  s << v;
  return s.str();
}

std::string cells(int nx, int ny) { return std::to_string(nx) + "x" + std::to_string(ny); }

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }



}  // namespace

FlowModel::~FlowModel() { shutdown(); }

// ---- The flow and its run ----

void FlowModel::load(const Catalogue::FlowSetup& setup, LB::CollisionOperator collision, std::string what,
                     LB::MC::RunStart how) {
  // In the window's words, before the simulation is asked.
  if (const std::string refusal =
          Catalogue::tauRefusal(setup.re, setup.u, setup.length, setup.lengthName, sandboxTauRemedies(setup));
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
  takeHeatFromSimulation();  // a set-up may carry heat of its own
  setupConditions_ = condition_;
  setupValues_ = value_;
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
  if (tracing_) {
    const LB::MC::LBComputationMCNative::FieldsReading reading(*sim_);
    tracers_.move(sim_->Rho(), sim_->Ux(), sim_->Uy(), sim_->cellTypes(), setup_.geo, steps());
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
  // Before the reading: the copy holds the worker at rest, which waits for it.
  const LB::ScalarField t = heat_ ? sim_->Temperature() : LB::ScalarField();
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

void FlowModel::beginStroke(Brush brush) { stroke_ = Stroke{brush, false}; }

void FlowModel::endStroke() { stroke_.reset(); }

bool FlowModel::strokeSegment(GridPoint a, GridPoint b, double radius) {
  if (!sim_ || !stroke_) return false;
  StrokeChange change = strokeChange(setup_.geo, a, b, radius, stroke_->brush, heat_ ? &condition_ : nullptr,
                                     heat_ ? &value_ : nullptr);
  if (change.empty()) return false;
  const bool thermal = isThermal(stroke_->brush);
  // A hot or cold wall needs heat: on at the numbers it would start with, where they are allowed.
  if (thermal && !heat_) {
    setHeat();
    stroke_->changed = false;  // turning heat on was no part of the stroke's edit
  }
  // Its first change makes the stroke an edit, with the flow of the moment before it.
  if (!stroke_->changed) pushEdit();
  std::optional<Conditions> conditions;
  if (heat_) {
    conditions = Conditions{condition_, value_};
    for (const std::size_t k : change.thermalCells) {
      conditions->condition[k] = change.condition;
      conditions->value[k] = change.value;
    }
  }
  if (change.geometry)
    applyGeometry(std::move(*change.geometry), FlowChange::SlowWithTheInlets, std::move(conditions));
  else
    applyConditions(std::move(*conditions));
  if (!stroke_->changed) noteChange(Change::Kind::Walls, "the last stroke");
  stroke_->changed = true;
  return true;
}

std::shared_ptr<const FlowModel::FlowCopy> FlowModel::copyFlow() {
  return std::make_shared<const FlowCopy>(
      FlowCopy{sim_->Snapshot(), heat_ ? sim_->Temperature() : LB::ScalarField()});
}

void FlowModel::pushEdit() {
  undo_.push_back({setup_.geo, copyFlow(), {condition_, value_}});
  if (undo_.size() > maxEdits) undo_.erase(undo_.begin());
  redo_.clear();
}

void FlowModel::undo() {
  if (!sim_ || undo_.empty()) return;
  Edit e = std::move(undo_.back());
  undo_.pop_back();
  redo_.push_back({setup_.geo, e.flow, {condition_, value_}});
  applyGeometry(std::move(e.geometry), FlowChange::SlowWithTheInlets, std::move(e.thermal));
  noteChange(Change::Kind::Undo, "the undo");
  if (diverged_) restartFlow(e.flow.get());
}

void FlowModel::redo() {
  if (!sim_ || redo_.empty()) return;
  Edit e = std::move(redo_.back());
  redo_.pop_back();
  undo_.push_back({setup_.geo, e.flow, {condition_, value_}});
  applyGeometry(std::move(e.geometry), FlowChange::SlowWithTheInlets, std::move(e.thermal));
  noteChange(Change::Kind::Walls, "the redo");
}

void FlowModel::clearWalls() {
  if (!sim_) return;
  GeoMatrix cleared = preset_.geo;
  if (cleared.SizeX() != setup_.geo.SizeX() || cleared.SizeY() != setup_.geo.SizeY()) return;
  pushEdit();
  applyGeometry(std::move(cleared), FlowChange::SlowWithTheInlets, Conditions(baseConditions()));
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

void FlowModel::applyGeometry(GeoMatrix next, FlowChange change, std::optional<Conditions> conditions) {
  // Held at rest for all the changes, so that no step sees one without the other.
  const bool wasPaused = sim_->Paused();
  sim_->Pause();
  sim_->WaitUntilAtRest();
  if (conditions) applyConditions(std::move(*conditions));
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

// ---- Heat ----

FlowModel::Conditions FlowModel::baseConditions() const {
  const std::size_t cells = static_cast<std::size_t>(setup_.geo.SizeX()) * static_cast<std::size_t>(setup_.geo.SizeY());
  if (setupConditions_.size() == cells) return {setupConditions_, setupValues_};
  Conditions c{std::vector<double>(cells, ThermalCondition::Adiabatic), std::vector<double>(cells, 0.0)};
  // Fresh fluid comes in at the reference temperature; the outlets let the heat out.
  for (int x = 0; x < setup_.geo.SizeX(); ++x)
    for (int y = 0; y < setup_.geo.SizeY(); ++y)
      if (setup_.geo.Matrix(x, y, GeoLayer::Type) == LB::CellType::VelocityBoundary) {
        const std::size_t k = static_cast<std::size_t>(x) * static_cast<std::size_t>(setup_.geo.SizeY()) + y;
        c.condition[k] = ThermalCondition::FixedTemperature;
        c.value[k] = referenceTemperature;
      }
  return c;
}

void FlowModel::applyConditions(Conditions c) {
  const std::size_t cells = static_cast<std::size_t>(setup_.geo.SizeX()) * static_cast<std::size_t>(setup_.geo.SizeY());
  if (!heat_ || c.condition.size() != cells || c.value.size() != cells) return;  // of another grid, or no heat
  sim_->SetThermalConditions(c.condition, c.value);
  condition_ = std::move(c.condition);
  value_ = std::move(c.value);
}

void FlowModel::takeHeatFromSimulation() {
  const std::optional<LB::HeatSetting> h = sim_->Heat();
  condition_.clear();
  value_.clear();
  if (!h) {
    heat_.reset();
    return;
  }
  if (!heat_) heat_ = heatNumbersOf(*h, physics_.nue, setup_.length);
  const std::size_t cells = static_cast<std::size_t>(sim_->nx()) * static_cast<std::size_t>(sim_->ny());
  condition_ = h->condition.size() == cells ? h->condition : std::vector<double>(cells, ThermalCondition::Adiabatic);
  value_ = h->value.size() == cells ? h->value : std::vector<double>(cells, 0.0);
}

void FlowModel::setHeat(double rayleigh) {
  if (!sim_) return;
  HeatNumbers numbers = heatNumbers();
  if (const std::string refusal = rayleighRefusal(rayleigh, numbers.prandtl, physics_.nue, setup_.length);
      !refusal.empty())
    throw Catalogue::InputError(refusal);
  const std::string what = heat_ ? "the change of Ra from " + shown(heat_->rayleigh) + " to " + shown(rayleigh)
                                 : "turning the heat on at Ra " + shown(rayleigh);
  numbers.rayleigh = rayleigh;
  if (heat_) {
    heat_ = numbers;
    refitHeat();
  } else {
    LB::HeatSetting setting = heatSettingOf(numbers, physics_.nue, setup_.length);
    Conditions c = baseConditions();
    setting.condition = c.condition;
    setting.value = c.value;
    try {
      sim_->SetHeat(std::move(setting));
    } catch (const std::invalid_argument& e) {
      throw Catalogue::InputError(std::string("Heat: ") + e.what());
    }
    heat_ = numbers;
    condition_ = std::move(c.condition);
    value_ = std::move(c.value);
  }
  nextHeat_ = numbers;
  noteChange(Change::Kind::Heat, what);
}

void FlowModel::setHeat() {
  if (sim_ && !heat_) setHeat(std::min(nextHeat_.rayleigh, maxRayleigh(nextHeat_.prandtl, physics_.nue, setup_.length)));
}

void FlowModel::setStartingRayleigh(double rayleigh) {
  if (const std::string refusal = rayleighRefusal(rayleigh, nextHeat_.prandtl, physics_.nue, setup_.length);
      !refusal.empty())
    throw Catalogue::InputError(refusal);
  nextHeat_.rayleigh = rayleigh;
}

void FlowModel::clearHeat() {
  if (!sim_ || !heat_) return;
  sim_->ClearHeat();
  nextHeat_ = *heat_;
  heat_.reset();
  condition_.clear();
  value_.clear();
}

void FlowModel::refitHeat() {
  if (!heat_) return;
  const std::optional<LB::HeatSetting> current = sim_->Heat();
  if (!current) return;
  LB::HeatSetting setting = heatSettingOf(*heat_, physics_.nue, setup_.length);
  setting.referenceTemperature = current->referenceTemperature;  // a set-up's own stays
  setting.condition = current->condition;
  setting.value = current->value;
  setting.initialTemperature = current->initialTemperature;
  if (setting == *current) return;
  // Held at rest through both, so that no step runs on the initial temperature.
  const bool wasPaused = sim_->Paused();
  sim_->Pause();
  sim_->WaitUntilAtRest();
  const LB::ScalarField t = sim_->Temperature();
  sim_->SetHeat(std::move(setting));
  try {
    sim_->SetTemperature(t);
  } catch (const std::invalid_argument&) {
    // Not finite somewhere (a diverged flow): it starts from its initial temperature.
  }
  if (!wasPaused) sim_->Resume();
}

// ---- Live parameters and the grid ----

void FlowModel::setFlowParameters(double re, double u) {
  if (!sim_) return;
  if (const std::string refusal = flowParametersRefusal(re, u, setup_, heat_); !refusal.empty())
    throw Catalogue::InputError(refusal);
  if (re == setup_.re && u == setup_.u) return;
  const Catalogue::Physics physics = Catalogue::physicsOf(re, u, setup_.length);
  Parameters before{setup_.re, setup_.u, copyFlow()};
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
  refitHeat();  // Pr and Ra kept at the new viscosity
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
  const GeoMatrix& old = setup_.geo;
  const int nx = old.SizeX(), ny = old.SizeY();
  const RegridSize size = regridSize(setup_, factor, maxSandboxCells);
  if (!size.refusal.empty()) throw Catalogue::InputError(size.refusal);
  const int nx2 = size.nx, ny2 = size.ny;
  const std::string stays = "; the grid stays " + cells(nx, ny);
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
          Catalogue::tauRefusal(next.re, next.u, next.length, next.lengthName, sandboxTauRemedies(next));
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
  // The library resampled the temperature and the conditions; Pr and Ra are kept on the new cells.
  takeHeatFromSimulation();
  refitHeat();
  setupConditions_.clear();  // of the old grid
  setupValues_.clear();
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

void FlowModel::restartFlow(const FlowCopy* copy) {
  // Every cell back at rest first: a diverged flow leaves not-a-number in boundary cells too.
  // The step count starts again from 0 with it, and the temperature from its initial one.
  sim_->initDistributions();
  const int nx = setup_.geo.SizeX(), ny = setup_.geo.SizeY();
  if (copy && copy->flow.nx == nx && copy->flow.ny == ny)
    sim_->InitialiseFlow(copy->flow.rho, copy->flow.ux, copy->flow.uy);
  if (copy && heat_ && copy->temperature.nx() == nx && copy->temperature.ny() == ny) try {
      sim_->SetTemperature(copy->temperature);
    } catch (const std::invalid_argument&) {
      // Not finite somewhere: it keeps its initial temperature.
    }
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
