#pragma once
// hydrova.Simulation: the library's simulation object with its run control as Python sees
// it. The worker runs the time steps on a thread of its own; `callback(step)` is called on
// that thread after every notification, with the GIL taken.
//
// Threads and the GIL. Every call that may wait for the worker (a run start, a wait, a
// snapshot, an update) gives up the GIL first: the worker takes the GIL for a callback and
// would otherwise wait for a Python thread that waits for it. On the main thread such a
// call also watches for Ctrl+C, which stops the run, interrupts a callback that is running
// (a callback that never returns cannot hold the call up) and raises KeyboardInterrupt.
//
// Steps are the library's count (every step the flow has taken, continued across runs and
// checkpoints). run(steps=N) and run_for(N) park the worker N steps on by the library's
// bound: a callback's resume() does not undo it, a host thread's resume() goes on past it.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/core/CollisionOperator.hpp>
#include <hydrova/core/FlowHealth.hpp>
#include <hydrova/lattice/WallLinks.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>
#include <hydrova/visualisation/LBVisComputationMCNative.hpp>

#include "Interpreter.hpp"

namespace Hydrova::Python {

namespace py = pybind11;

/// Copies of one moment's fields, arrays [x, y], and the steps the flow had taken then.
struct Snapshot {
  py::array_t<double> rho, ux, uy, types, vorticity;
  std::int64_t step = 0;
};

class SimulationCore;  // what the worker's handler shares with the host (SimulationCore.hpp)

class Simulation {
public:
  /// The flow at rest on `geometry`; every argument checked first.
  Simulation(const Geometries::GeoMatrix& geometry, double nue, std::int64_t stepsPerNotification,
             std::int64_t threads);
  /// Around a library object that no worker runs yet (a restored checkpoint's), with the
  /// geometry its storage was built from, the operator of its run and the text it carried.
  Simulation(std::unique_ptr<LB::MC::LBComputationMCNative> sim, const Geometries::GeoMatrix& geometry,
             std::optional<LB::CollisionOperator> collision, std::string record);
  /// Ends the worker (a callback that does not return is interrupted after a second) and
  /// releases the storage; from inside a callback another thread does it once it returns.
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Run control.
  /// A run with `op` from the current state, parked after `steps` more when given.
  void run(LB::CollisionOperator op, std::optional<std::int64_t> steps, bool paused);
  /// `steps` more steps, waited for: the run goes on where it is unless `op` is another. A run
  /// it starts stores the density and velocity only where they are seen (at notifications, at
  /// its end) and takes several steps a sweep over memory, since the caller waits meanwhile.
  bool runFor(std::int64_t steps, std::optional<LB::CollisionOperator> op, std::optional<double> timeout);
  void pause();
  void resume();
  void stop();
  bool wait(std::optional<double> timeout);
  bool waitUntilAtRest();
  void setCallback(py::object callback);
  py::object callback() const;
  void setThreads(std::int64_t threads);
  int threads() const;
  std::optional<std::string> failure() const;
  std::int64_t steps() const;
  /// The operator of the current or last run; none before the first.
  std::optional<LB::CollisionOperator> collision() const;
  void setPauseWhenUnsound(bool on);
  bool pausesWhenUnsound() const;
  std::optional<LB::FlowHealth> unsound() const;

  // Fields.
  Snapshot snapshot();
  py::array_t<double> distributions();
  void initialiseFlow(const py::object& rho, const py::object& ux, const py::object& uy);
  void reset();
  void setViscosity(double nue);
  /// Periodic edges and a uniform body force ((0, 0) removes it), from the next step on.
  void setPeriodic(bool x, bool y);
  void setBodyForce(double fx, double fy);
  /// Interpolated walls on links (x, y, direction, q), and open outflow edges by edge name.
  void setWallLinks(const std::vector<LB::WallLink>& links, const std::string& scheme);
  void setOutflowEdges(const std::vector<std::pair<std::string, double>>& edges);

  // Geometry.
  Geometries::GeoMatrix geometry() const;
  void updateGeometry(const Geometries::GeoMatrix& next);
  std::shared_ptr<const Geometries::GeoMatrix> currentGeometry() const;

  /// The text a loaded checkpoint carried; empty otherwise.
  const std::string& record() const { return record_; }

  LB::MC::LBComputationMCNative& library() const;
  LB::MC::LBVisComputationMCNative& visualisation() const;

  /// Runs `work`, which must not touch Python, without the GIL; on the main thread while a
  /// worker runs, Ctrl+C meanwhile interrupts the run (see the top of this file).
  template <class Work>
  auto blocking(Work&& work) {
    return withoutGil(watchesForSignals(), [this] { interrupt(); }, std::forward<Work>(work));
  }

private:
  // run, for a caller that watches the flow as it goes or one that waits for the end.
  void start(LB::CollisionOperator op, std::optional<std::int64_t> steps, bool paused, bool waited);
  bool watchesForSignals() const;
  /// Ctrl+C: stops the run and interrupts a callback that is running. GIL held.
  void interrupt();
  void raiseFailure();

  std::shared_ptr<SimulationCore> core_;
  std::string record_;
};

}  // namespace Hydrova::Python
