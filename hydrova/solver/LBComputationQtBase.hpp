#pragma once
// The solver worker: runs time steps (collision, then streaming; the core's kernels and
// stepper) on a thread of its own over storage borrowed from the simulation object, notifies
// the event sink after every batch, measures node updates per second, and can be paused,
// resumed and ended from other threads.

#include <QDeadlineTimer>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hydrova/core/CollisionOperator.hpp"
#include "hydrova/core/FlowHealth.hpp"
#include "hydrova/core/FlowState.hpp"
#include "hydrova/lattice/D2Q9.hpp"
#include "hydrova/lattice/Fields.hpp"

namespace Hydrova::LB::MC {
class MCQtEventWrapper;
}

namespace Hydrova::LB::Qt {

using LBCONSTANTS = ::Hydrova::LB::LBCONSTANTS;

/// A monotonic clock in whole milliseconds. Tests inject one they drive.
using MillisecondClock = std::function<std::int64_t()>;
/// The default: std::chrono::steady_clock.
MillisecondClock steadyMillisecondClock();

/// Subclasses supply collide() and must call endThread() first thing in their destructor:
/// a step still running while a subclass part is destroyed would call collide() on a
/// half-destroyed object.
class LBComputationQtBase : public QThread {
public:
  /// No storage and no event sink: a run ends at its first batch end.
  LBComputationQtBase();
  /// Borrows the storage (it must outlive the worker) and shares the event sink. The
  /// thread is not started; start it with start(priority), once.
  LBComputationQtBase(ScalarField& geomat, ScalarField& ux, ScalarField& uy, ScalarField& rho,
                      DistributionField& f, double tau, std::int32_t nx, std::int32_t ny,
                      std::int32_t numNodes, std::int32_t steps,
                      std::shared_ptr<MC::MCQtEventWrapper> eventWrapper,
                      MillisecondClock clock = steadyMillisecondClock());
  /// Stops the thread if it runs (stop sequence, then waits for it), then releases the
  /// share of the event sink. Precondition: not called on the worker thread itself, nor on
  /// a thread a TimeStepsCalculated subscriber waits for (asserted).
  ~LBComputationQtBase() override;

  LBComputationQtBase(const LBComputationQtBase&) = delete;
  LBComputationQtBase& operator=(const LBComputationQtBase&) = delete;

  /// Starts the thread at `priority`, as start does; the thread then makes the pool of the
  /// run's steps: up to Set_Threads - 1 more threads, no more than the grid has columns,
  /// and fewer when the system cannot make them all (the steps give the same bits for every
  /// count). Throws std::system_error, with nothing started, when the worker's own thread
  /// cannot be made. Once, instead of start.
  void startRun(QThread::Priority priority);
  /// The threads each step of the run uses, the worker's own among them. Waits, if need be,
  /// until the worker has made its pool (before its first step); 0 when its run ended
  /// before, or without a start.
  int threadsInUse() const;

  /// Requests a pause; the worker parks at the start of its next step.
  void Pause();
  /// Clears the pause request and wakes a parked worker, which then performs the step it
  /// was about to begin.
  void Resume();
  /// The pause request, not whether the worker has parked yet.
  bool IsPaused() const;
  /// Node updates per second of the last measurement; 0.0 before the first.
  double GetNups() const;
  /// Requests the end; it takes effect at a step start at which a pause is requested too.
  void EndCalculation();

  /// Stop sequence: Resume if paused, then EndCalculation, then Pause, as one step for the
  /// worker. A running worker completes its step, a parked one performs the step it was
  /// about to begin; either ends at its next step start. Does not wait for that.
  void stopSequence();
  /// The stop sequence with an end that no later Resume can cancel: the worker ends at its
  /// next step start (after the step a parked worker was about to begin) in any case. For
  /// an owner that is about to wait for the thread to end.
  void endForGood();
  /// Ends the worker without another time step: a parked worker leaves its pause and ends
  /// at once, a running one completes the step in progress and ends at the next step start.
  /// Pause and end flags read set afterwards, as after the stop sequence. No Resume cancels it.
  void endWithoutStep();

  /// A rest request of the worker's owner, beside the host's pause: the worker parks at its
  /// next step start and stays parked until every hold is released, whatever Pause and
  /// Resume do meanwhile (a TimeStepsCalculated handler may call them). Once released, the
  /// worker continues if the host's pause flag is clear, or if a Resume came while it was
  /// parked; otherwise it stays parked until the next Resume. Pause flag and Resume count
  /// are not changed by a hold. holdAtRest returns once the worker is parked or its thread
  /// has ended (or was never started): true when parked. Not on the worker thread
  /// (std::logic_error), where it could never return.
  bool holdAtRest();
  void releaseHold();

  /// Blocks until the worker waits in the host's pause or its thread has ended (or was
  /// never started); returns true when it waits in the pause. A worker parked only for a
  /// hold is not at rest in this sense: it goes on when the hold ends, unless the host's
  /// Pause came meanwhile. Call after Pause, or to await the end of a run that is stopping.
  /// Throws std::logic_error on the worker thread, where it could never return.
  bool waitUntilAtRest();
  /// Whether the worker waits in the host's pause now: what waitUntilAtRest waits for.
  bool atRest() const;
  /// Whether the calling thread is this worker's thread.
  bool onWorkerThread() const;

  /// Our additions for hosts that count steps and bound runs. The time steps this worker
  /// has performed; read from any thread.
  std::int64_t stepsDone() const;
  /// A bound of the owner's: the worker parks, as after Pause (Paused reads true, a Resume
  /// goes on), at the first step start at which it has performed `steps` steps, at once
  /// when it has already. A Resume before that does not cancel the bound; a negative
  /// `steps` does.
  void pauseAfter(std::int64_t steps);
  /// With `on`, every batch ends, before its notification, with a look over the fields
  /// (checkHealth); an unsound flow requests a pause, as Pause does, and the finding is
  /// kept until the next Resume. Off by default.
  void setPauseWhenUnsound(bool on);
  /// What that look found when it requested the pause; none otherwise.
  std::optional<FlowHealth> unsoundHealth() const;

  /// Whether run has returned, and the text of the failure that ended it (empty when it
  /// ended on request).
  bool hasEnded() const;
  std::string failure() const;

  /// QThread::wait, and in sanitizer builds the ordering the join gives (see
  /// TsanAnnotations.hpp). Hides the base's wait so every join through this class has it.
  bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

  // Setters: each stores its argument; those that can change the cell types or the grid
  // (Set_geomat, Set_nx, Set_ny) also have the next step take the types again. No check, no
  // allocation, no release. Only while no step runs.
  void Set_f(DistributionField& f);
  void Set_rho(ScalarField& rho);
  void Set_geomat(ScalarField& geomat);
  void Set_ux(ScalarField& ux);
  void Set_uy(ScalarField& uy);
  void Set_NumbNodes(double numb);
  void Set_nx(std::int32_t nx);
  void Set_ny(std::int32_t ny);
  /// Our addition: the interpolated walls the steps apply (borrowed, as the fields), or none;
  /// the next step takes them again.
  void Set_walls(const InterpolatedWalls* walls);
  /// Our addition: the open outflow edges, as Set_walls.
  void Set_outflow(const OutflowEdges* outflow);
  /// Our addition: the relaxation time of the steps from the next one on.
  void Set_tau(double tau);
  /// Threads for each time step of the run (the worker's own and a pool of threads - 1,
  /// created when the run begins; fewer on a grid of fewer columns or when the system
  /// cannot make them all, see threadsInUse); before the start. 1 by default.
  void Set_Threads(int threads);
  /// Our addition, off by default (every step stores the density and velocity): with `on`,
  /// only the steps someone sees store them (a batch's last, the step that reaches
  /// pauseAfter's bound), to the bits of every step storing them; between those they keep
  /// the last seen step's. A pause, hold or end that comes after an unseen step takes one
  /// step more, a seen one, so the worker rests with the fields of the step it rests at
  /// (not where pauseAfter's bound is reached, or the run ends without a step). The
  /// distributions are the same either way. For hosts that read the fields only at
  /// notifications and at rest; before the start.
  void Set_FieldsWhenSeenOnly(bool on);
  /// Our addition: up to `steps` time steps in one sweep over the storage (0 to 16; 0 lets
  /// the stepper choose from the caches and the grid), with the bits of one at a time. 1 by
  /// default: a pause or an end is then honoured at the next step start; with more, at the
  /// start of the next sweep, at most steps - 1 steps later (a sweep never passes the end of
  /// a batch or the bound of pauseAfter). Before the start.
  void Set_StepsPerSweep(int steps);
  /// Our additions: the edges that wrap and the body force (both fields or neither, borrowed
  /// as the storage is) of the steps from the next one on, and the temperature they carry
  /// (borrowed too), or none.
  void Set_Additions(Periodicity periodic, const ScalarField* forceX, const ScalarField* forceY,
                     HeatState* heat = nullptr);
  /// The owner wrote new distributions into the storage (the steps read them anyway; a run
  /// stepped on several processes takes the storage again).
  void Set_DistributionsWritten();

  std::int32_t steps() const { return steps_; }
  int threads() const;
  double tau() const { return tau_; }

protected:
  void run() override;
  /// The collision of one time step.
  virtual void collide() = 0;
  /// One time step: collide(), then propagate(). A subclass may replace it by a kernel
  /// that gives the same bits faster.
  virtual void timeStep();
  /// In-place streaming of one time step.
  void propagate();
  /// One time step with the collision of `op`, both halves in one pass over the storage,
  /// on the run's threads: the bits of collide() then propagate(). For a subclass's timeStep.
  void onePassStep(CollisionOperator op);
  /// Stop sequence if the thread runs, then waits for it to end. For subclass destructors.
  void endThread();

  /// The equilibrium and the moments of one cell (lattice/D2Q9.hpp), for a subclass's
  /// collide(): the same bits as everywhere else in the library.
  static void equi(double density, double ux, double uy, double* feq) { LB::equi(density, ux, uy, feq); }
  static void mak(const double* f, double& density, double& ux, double& uy) { LB::mak(f, density, ux, uy); }

  FieldRefs fields() const;

  std::int32_t nx_ = 0;
  std::int32_t ny_ = 0;
  std::int32_t steps_ = 0;
  double tau_ = 0.0;
  DistributionField* f_ = nullptr;
  ScalarField* rho_ = nullptr;
  ScalarField* ux_ = nullptr;
  ScalarField* uy_ = nullptr;
  ScalarField* geomat_ = nullptr;
  Periodicity periodic_{};
  const ScalarField* forceX_ = nullptr;
  const ScalarField* forceY_ = nullptr;
  HeatState* heat_ = nullptr;

private:
  // The run's loop, its pause and rest states, its flags and counters, the one-pass
  // stepper and its pool (the threading contract of each is written at its member).
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Hydrova::LB::Qt
