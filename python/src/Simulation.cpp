#include "Simulation.hpp"

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <hydrova/catalogue/Names.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/visualisation/Vorticity.hpp>

#include "Arguments.hpp"
#include "Arrays.hpp"
#include "SimulationCore.hpp"

namespace Hydrova::Python {

using Geometries::GeoMatrix;
using LB::CellType;
using LB::Q;
using LB::ScalarField;
using LB::CollisionOperator;
using LB::MC::FlowState;
using LB::MC::LBComputationMCNative;
using LB::MC::RunStart;
namespace MC = LB::MC;

namespace {

void refuseInCallback(const char* what) {
  if (insideCallback())
    throw std::logic_error(std::string(what) +
                           " inside a notification callback: it waits for the worker, which runs the callback");
}

// No run starts or goes on once the interpreter exits: the main thread (an atexit handler
// that runs after ours) is told so, any other thread parks for good.
void refuseAtExit(const char* what) {
  if (!exiting()) return;
  if (!onMainThread()) parkAtExit();
  throw std::runtime_error(std::string(what) + ": the interpreter is exiting, and no run goes on after that");
}

ScalarField copyOf(const ScalarField& f) {
  ScalarField copy(f.nx(), f.ny());
  if (!f.empty()) std::memcpy(copy.data(), f.data(), sizeof(double) * f.size());
  return copy;
}

std::unique_ptr<LBComputationMCNative> buildSimulation(const GeoMatrix& geometry, double nue,
                                                       std::int64_t stepsPerNotification, std::int64_t threads) {
  checkStepsPerNotification(stepsPerNotification);
  checkThreads(threads);
  checkGrid(geometry.SizeX(), geometry.SizeY(), simulationBytesPerCell, "Simulation");
  checkPrescribedValues(geometry);
  auto sim = withViscosity(nue, [&] {
    const WithoutGil released;
    return std::make_unique<LBComputationMCNative>(geometry, nue, static_cast<std::int32_t>(stepsPerNotification));
  });
  sim->SetThreads(static_cast<int>(threads));
  return sim;
}

}  // namespace

// ---- Construction ----

Simulation::Simulation(const GeoMatrix& geometry, double nue, std::int64_t stepsPerNotification,
                       std::int64_t threads)
    : Simulation(buildSimulation(geometry, nue, stepsPerNotification, threads), geometry, std::nullopt, {}) {}

Simulation::Simulation(std::unique_ptr<LBComputationMCNative> sim, const GeoMatrix& geometry,
                       std::optional<CollisionOperator> collision, std::string record)
    : core_(std::make_shared<SimulationCore>()), record_(std::move(record)) {
  SimulationCore* c = core_.get();
  c->collision = collision;
  c->setGeometry(std::make_shared<const GeoMatrix>(geometry));
  c->stepsPerNotification = sim->timeSteps();
  c->sim = std::move(sim);
  c->vis = std::make_unique<MC::LBVisComputationMCNative>(*c->sim);
  c->sim->add_TimeStepsCalculated([c](Host::Object&, const Host::EventArgs&) { c->onNotification(); });
  enlist(core_);
}

Simulation::~Simulation() {
  // The Python objects go now, under the GIL the destructor holds.
  core_->hasCallback = false;
  { const py::object drop = std::move(core_->callback); }
  { const py::object drop = std::move(core_->error); }
  if (insideCallback()) {
    // Collected inside a callback (a reference cycle through it): the worker runs this very
    // code, so another thread ends it once the callback has returned.
    core_->sim->Stop();
    std::thread([core = std::move(core_)]() mutable { core.reset(); }).detach();
    return;
  }
  core_->endWorker(PyExc_SystemExit, false);  // afterwards no worker can want the GIL
}

LBComputationMCNative& Simulation::library() const { return *core_->sim; }
MC::LBVisComputationMCNative& Simulation::visualisation() const { return *core_->vis; }

bool Simulation::watchesForSignals() const { return onMainThread() && core_->workerLive(); }

void Simulation::interrupt() {
  library().Stop();
  core_->interruptCallback(PyExc_KeyboardInterrupt);
}

// ---- Run control ----

void Simulation::run(CollisionOperator op, std::optional<std::int64_t> steps, bool paused) {
  start(op, steps, paused, false);
}

void Simulation::start(CollisionOperator op, std::optional<std::int64_t> steps, bool paused, bool waited) {
  refuseInCallback("run");
  refuseAtExit("run");
  if (steps) checkSteps(*steps, core_->stepsPerNotification, library().Steps());
  library().PauseAtStep(-1);  // an earlier bound would hold for the new run
  { const py::object drop = std::move(core_->error); }  // a new run, no old error
  // A caller that waits sees the flow at notifications and at the end alone: the fields are
  // stored only there, and a sweep over memory may take several steps.
  library().SetFieldsWhenSeenOnly(waited);
  library().SetStepsPerSweep(waited ? 0 : 1);
  try {
    // Started parked and then resumed: a parked previous worker then ends without the
    // extra step the Running start would give it, so the flow stays where the caller saw it.
    blocking([&] { library().Run(op, RunStart::Paused); });
  } catch (const py::error_already_set&) {
    // Ctrl+C while the previous run ended: the new one stays parked where that one stopped
    // (a stop would take one more step first).
    if (library().Running()) core_->collision = op;
    throw;
  }
  core_->collision = op;
  if (steps && *steps == 0) return;  // parked where it is
  if (steps) library().PauseAtStep(library().Steps() + *steps);
  if (!paused) library().Resume();
}

bool Simulation::runFor(std::int64_t steps, std::optional<CollisionOperator> op, std::optional<double> timeout) {
  refuseInCallback("run_for");
  refuseAtExit("run_for");
  checkSteps(steps, core_->stepsPerNotification, library().Steps());
  checkTimeout(timeout);
  if (core_->workerLive() && (!op || op == core_->collision)) {
    // The same run goes on, bounded from where it is now; a restart would end it first.
    if (steps == 0) {
      library().PauseAtStep(-1);
      library().Pause();
    } else {
      library().PauseAtStep(library().Steps() + steps);
      library().Resume();
    }
  } else {
    start(op.value_or(core_->collision.value_or(CollisionOperator::BGK)), steps, false, true);
  }
  return wait(timeout);
}

void Simulation::pause() { library().Pause(); }

void Simulation::resume() {
  refuseAtExit("resume");
  library().Resume();
}

void Simulation::stop() { library().Stop(); }

bool Simulation::wait(std::optional<double> timeout) {
  refuseInCallback("wait");
  checkTimeout(timeout);
  if (!library().Running()) return false;
  const auto start = std::chrono::steady_clock::now();
  std::optional<py::error_already_set> raised;
  const std::optional<bool> parked = core_->waitForRest([&] {
    if (PyErr_CheckSignals() != 0) {
      if (raised) {  // a second Ctrl+C: at once, leaving the run to end on its own
        PyErr_Clear();
        return SimulationCore::Slice::Leave;
      }
      raised.emplace();
      interrupt();
      return SimulationCore::Slice::Wait;
    }
    if (!raised && timeout &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= *timeout) {
      PyErr_SetString(PyExc_TimeoutError, "the simulation did not come to rest in time");
      raised.emplace();
      return SimulationCore::Slice::Leave;
    }
    return SimulationCore::Slice::Wait;
  });
  if (raised) throw std::move(*raised);
  raiseFailure();
  return *parked;
}

bool Simulation::waitUntilAtRest() {
  refuseInCallback("wait_until_at_rest");
  return blocking([&] { return library().WaitUntilAtRest(); });
}

void Simulation::raiseFailure() {
  if (!library().Ended()) return;
  const std::string failure = library().Failure();
  if (failure.empty()) return;
  if (core_->error) {
    const py::object e = core_->error;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
    throw py::error_already_set();
  }
  throw std::runtime_error(failure);
}

void Simulation::setCallback(py::object cb) {
  if (!cb.is_none() && !PyCallable_Check(cb.ptr())) throw py::type_error("the callback must be callable or None");
  core_->callback = std::move(cb);
  core_->hasCallback = !core_->callback.is_none();
}

py::object Simulation::callback() const { return core_->callback ? core_->callback : py::none(); }

void Simulation::setThreads(std::int64_t threads) {
  checkThreads(threads);
  library().SetThreads(static_cast<int>(threads));
}

int Simulation::threads() const { return library().Threads(); }

std::optional<std::string> Simulation::failure() const {
  std::string f = library().Failure();
  if (f.empty()) return std::nullopt;
  return f;
}

std::int64_t Simulation::steps() const { return library().Steps(); }

std::optional<CollisionOperator> Simulation::collision() const { return core_->collision; }

void Simulation::setPauseWhenUnsound(bool on) {
  library().SetPauseWhenUnsound(on);
  core_->pausesWhenUnsound = on;
}

bool Simulation::pausesWhenUnsound() const { return core_->pausesWhenUnsound; }

std::optional<LB::FlowHealth> Simulation::unsound() const { return library().UnsoundHealth(); }

// ---- Fields ----

Snapshot Simulation::snapshot() {
  ScalarField rho, ux, uy, types, vorticity;
  std::int64_t step = 0;
  blocking([&] {
    library().Inspect([&](const FlowState& s) {
      rho = copyOf(s.rho);
      ux = copyOf(s.ux);
      uy = copyOf(s.uy);
      types = copyOf(s.types);
      step = library().Steps();  // of the same moment: the worker is held
    });
    vorticity = ScalarField(types.nx(), types.ny());
    auto fluid = [&](int x, int y) { return types[x][y] == CellType::Fluid; };
    MC::vorticityField(ux, uy, fluid, vorticity);
  });
  Snapshot out;
  out.rho = toArray(rho);
  out.ux = toArray(ux);
  out.uy = toArray(uy);
  out.types = toArray(types);
  out.vorticity = toArray(vorticity);
  out.step = step;
  return out;
}

py::array_t<double> Simulation::distributions() {
  std::vector<double> copy;
  int nx = 0, ny = 0;
  blocking([&] {
    library().Inspect([&](const FlowState& s) {
      nx = s.nx;
      ny = s.ny;
      copy.assign(s.f.data(), s.f.data() + std::size_t(nx) * std::size_t(ny) * Q);
    });
  });
  py::array_t<double> a({nx, ny, Q});
  if (!copy.empty()) std::memcpy(a.mutable_data(), copy.data(), sizeof(double) * copy.size());
  return a;
}

void Simulation::initialiseFlow(const py::object& rho, const py::object& ux, const py::object& uy) {
  const int nx = library().nx(), ny = library().ny();
  const DoubleArray r = asField(rho, "rho", nx, ny), u = asField(ux, "ux", nx, ny), v = asField(uy, "uy", nx, ny);
  ScalarField fr(nx, ny), fu(nx, ny), fv(nx, ny);
  for (auto [field, array] : {std::pair{&fr, &r}, std::pair{&fu, &u}, std::pair{&fv, &v}})
    if (field->size() > 0) std::memcpy(field->data(), array->data(), sizeof(double) * field->size());
  blocking([&] { library().InitialiseFlow(fr, fu, fv); });
}

void Simulation::reset() {
  blocking([&] { library().initDistributions(); });
}

void Simulation::setViscosity(double nue) {
  withViscosity(nue, [&] { blocking([&] { library().SetViscosity(nue); }); });
}

void Simulation::setPeriodic(bool x, bool y) {
  blocking([&] { library().SetPeriodic({x, y}); });
}

void Simulation::setBodyForce(double fx, double fy) {
  blocking([&] { library().SetBodyForce(fx, fy); });
}

void Simulation::setWallLinks(const std::vector<LB::WallLink>& links, const std::string& scheme) {
  if (scheme != "linear" && scheme != "quadratic")
    throw std::invalid_argument("scheme '" + scheme + "': one of 'linear', 'quadratic'");
  LB::InterpolatedWalls walls{scheme == "linear" ? LB::WallInterpolation::Linear : LB::WallInterpolation::Quadratic,
                              links};
  blocking([&] { library().SetInterpolatedWalls(std::move(walls)); });
}

void Simulation::setOutflowEdges(const std::vector<std::pair<std::string, double>>& edges) {
  LB::OutflowEdges open;
  for (const auto& [name, speed] : edges) {
    const std::optional<Catalogue::Edge> edge = Catalogue::valueNamed(Catalogue::edgeTable, name);
    if (!edge)
      throw std::invalid_argument("edge '" + name + "': one of " + Catalogue::namesOf(Catalogue::edgeTable, "'"));
    const LB::GridEdge grid = *edge == Catalogue::Edge::Left    ? LB::GridEdge::Left
                              : *edge == Catalogue::Edge::Right ? LB::GridEdge::Right
                              : *edge == Catalogue::Edge::Top   ? LB::GridEdge::Top
                                                                : LB::GridEdge::Bottom;
    open.edges.push_back({grid, speed});
  }
  blocking([&] { library().SetOutflowEdges(std::move(open)); });
}

// ---- Geometry ----

std::shared_ptr<const GeoMatrix> Simulation::currentGeometry() const { return core_->geometry(); }

GeoMatrix Simulation::geometry() const { return *core_->geometry(); }

void Simulation::updateGeometry(const GeoMatrix& next) {
  checkPrescribedValues(next);
  if (next.SizeX() != library().nx() || next.SizeY() != library().ny())
    checkGrid(next.SizeX(), next.SizeY(), simulationBytesPerCell, "update_geometry");
  SimulationCore& c = *core_;
  std::unique_lock<std::mutex> lock(c.updateMutex, std::defer_lock);
  if (insideCallback()) {
    // On the worker: a host thread may hold the lock while it waits for this thread.
    if (!lock.try_lock()) throw std::logic_error("update_geometry: another thread is updating the geometry");
  } else {
    const WithoutGil released;
    lock.lock();
  }
  const std::shared_ptr<const GeoMatrix> previous = c.geometry();
  auto copy = std::make_shared<const GeoMatrix>(next);
  blocking([&] { library().UpdateMatrices(*copy, *previous); });
  if ((next.SizeX() != 0 && next.SizeY() != 0) && (library().nx() == 0 || library().ny() == 0))
    throw std::runtime_error("update_geometry: remapping onto the new grid failed; the simulation has no storage "
                             "now (update again to start the new grid at rest)");
  c.setGeometry(std::move(copy));
}

}  // namespace Hydrova::Python
