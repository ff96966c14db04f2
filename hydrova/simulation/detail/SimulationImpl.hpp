#pragma once
// Internal to the simulation's sources: not installed. What the simulation object keeps
// behind its interface: the flow, the worker and the event sink, and the locks and flags
// between the host's threads and the worker's.

#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "hydrova/core/FlowSolver.hpp"
#include "hydrova/host/Events.hpp"
#include "hydrova/simulation/LBComputationMCNative.hpp"
#include "hydrova/simulation/detail/StorageGate.hpp"
#include "hydrova/solver/LBComputationQtBase.hpp"
#include "hydrova/solver/MCQtEventWrapper.hpp"

namespace Hydrova::LB::MC {

struct LBComputationMCNative::Impl {
  Impl(FlowSolver flow, std::int32_t timeSteps) : flow(std::move(flow)), mTimeSteps(timeSteps) {}

  class WorkerRest;

  /// The worker, taken under its mutex, for operations that do not wait.
  std::shared_ptr<Qt::LBComputationQtBase> currentWorker() const {
    std::lock_guard lock(workerMutex_);
    return lbComputationQt;
  }
  /// Whether the calling thread is the worker's (a TimeStepsCalculated handler runs there).
  bool onWorkerThread() const {
    const QThread* worker = workerThread_.load();
    return worker != nullptr && QThread::currentThread() == worker;
  }
  /// Ends the worker (no later Resume cancels it), waits for its thread, destroys it. With
  /// `withoutStep` a parked worker takes no further step. Under control_, not on the worker.
  void releaseWorker(bool withoutStep);
  /// A run of `Worker` on the flow's storage, for the operation named `operation`.
  template <class Worker>
  void startRun(const char* operation, RunStart start);
  /// UpdateMatrices once no step can overlap it; false when the storage was lost.
  bool updateAtRest(const Geometries::GeoMatrix& geoMatrix, const Geometries::GeoMatrix& geoMatrixOld);

  Host::Event<Host::EventArgs> TimeStepsCalculated;
  // The storage (m_f, m_rho, m_ux, m_uy, m_geomat), its sizes, tau, nue and the node count.
  // The worker borrows the storage; only UpdateMatrices replaces it, while the worker rests.
  FlowSolver flow;
  std::int32_t mTimeSteps = 0;
  // Replaced only under control_ and workerMutex_, and only once the previous worker's
  // thread has ended, so its own thread reads it without a lock. Shared, so that a host
  // thread waiting for it keeps it alive if another thread starts a new run meanwhile.
  std::shared_ptr<Qt::LBComputationQtBase> lbComputationQt;
  std::shared_ptr<MCQtEventWrapper> m_EventWrapper;

  // Serialises, among host threads, the operations that wait for the worker or change the
  // storage. Never taken on the worker thread, never held by code the worker waits for.
  std::mutex control_;
  // Guards reads and writes of lbComputationQt; held only briefly, never while waiting.
  mutable std::mutex workerMutex_;
  std::atomic<const QThread*> workerThread_{nullptr};
  detail::StorageGate storageGate_;
  std::atomic<bool> storageLost_{false};  // a failed re-grid left no storage
  std::atomic<int> threads_{1};
  std::atomic<bool> fieldsWhenSeenOnly_{false};
  std::atomic<int> stepsPerSweep_{1};
  // Steps() less the current worker's count; with it under workerMutex_, so that Steps()
  // never sees a worker's steps twice or not at all when the worker is replaced.
  std::int64_t stepOffset_ = 0;
  std::atomic<std::int64_t> pauseAtStep_{-1};
  std::atomic<bool> pauseWhenUnsound_{false};
};

/// The scope in which no time step overlaps the caller's work. On a host thread it takes
/// the object's control lock (so run control and updates of other host threads wait) and
/// holds the worker at rest: a hold that the host's Pause and Resume, and a handler's,
/// neither set nor cancel. On the worker thread (a TimeStepsCalculated handler, between two
/// steps) there is nothing to wait for.
class LBComputationMCNative::Impl::WorkerRest {
public:
  explicit WorkerRest(Impl& sim) {
    if (sim.onWorkerThread()) return;
    control_ = std::unique_lock(sim.control_);
    held_ = sim.currentWorker();
    if (held_) held_->holdAtRest();  // returns once parked, or once its run has ended
  }
  ~WorkerRest() {
    if (held_) held_->releaseHold();
  }
  WorkerRest(const WorkerRest&) = delete;
  WorkerRest& operator=(const WorkerRest&) = delete;

  /// Whether the scope runs on a host thread (and so may wait for the worker's thread).
  bool onHostThread() const { return control_.owns_lock(); }

private:
  std::unique_lock<std::mutex> control_;
  std::shared_ptr<Qt::LBComputationQtBase> held_;
};

}  // namespace Hydrova::LB::MC
