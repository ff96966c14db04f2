#pragma once
// The solver worker: runs time steps (collision, then streaming) on a thread of its
// own over storage borrowed from the simulation object, notifies the event sink after
// every batch, measures node updates per second, and can be paused, resumed and ended
// from other threads.

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lattice/D2Q9.hpp"
#include "lattice/Fields.hpp"
#include "solver/Kernels.hpp"

namespace Hydrova::LB::MC {
class MCQtEventWrapper;
}

namespace Hydrova::LB::Qt {

using LBCONSTANTS = ::Hydrova::LB::LBCONSTANTS;

/// A monotonic clock in whole milliseconds. Tests inject one they drive.
using MillisecondClock = std::function<std::int64_t()>;
/// The default: std::chrono::steady_clock.
MillisecondClock steadyMillisecondClock();

class LBComputationQtBase : public QThread {
public:
  LBComputationQtBase();
  LBComputationQtBase(ScalarField& geomat, ScalarField& ux, ScalarField& uy, ScalarField& rho,
                      DistributionField& f, double tau, std::int32_t nx, std::int32_t ny,
                      std::int32_t numNodes, std::int32_t steps,
                      std::shared_ptr<MC::MCQtEventWrapper> eventWrapper,
                      MillisecondClock clock = steadyMillisecondClock());
  /// Stops the thread if it runs (stop sequence, then waits for it), then releases the
  /// share of the event sink. Precondition: not called on the worker thread itself, nor on
  /// a thread a TimeStepsCalculated subscriber waits for (asserted).
  ~LBComputationQtBase() override;

  void Pause();
  void Resume();
  bool IsPaused() const;
  double GetNups() const;
  void EndCalculation();

  /// Stop sequence: Resume if paused, then EndCalculation, then Pause.
  void stopSequence();

  /// Blocks until the worker waits in its pause or its thread has ended (or was never
  /// started); returns true when it is parked. Call after Pause. Not on the worker thread.
  bool waitUntilAtRest();
  /// Whether the calling thread is this worker's thread.
  bool onWorkerThread() const;

  /// Whether run has returned, and the text of the failure that ended it (empty when it
  /// ended on request).
  bool hasEnded() const;
  std::string failure() const;

  // Setters: each stores its argument and does nothing else. Only while no step runs.
  void Set_f(DistributionField& f);
  void Set_rho(ScalarField& rho);
  void Set_geomat(ScalarField& geomat);
  void Set_ux(ScalarField& ux);
  void Set_uy(ScalarField& uy);
  void Set_NumbNodes(double numb);
  void Set_nx(std::int32_t nx);
  void Set_ny(std::int32_t ny);

  std::int32_t steps() const { return steps_; }
  double tau() const { return tau_; }

protected:
  void run() override;
  /// The collision of one time step.
  virtual void collide() = 0;
  /// In-place streaming of one time step.
  void propagate();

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

private:
  // Implementation-specific state (flags, nups, wait condition, ended, failure) is
  // declared by the implementation below.
  struct State;
  std::unique_ptr<State> state_;
  std::shared_ptr<MC::MCQtEventWrapper> eventWrapper_;
  MillisecondClock clock_;
};

}  // namespace Hydrova::LB::Qt
