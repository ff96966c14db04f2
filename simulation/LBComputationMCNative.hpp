#pragma once
// The host-facing simulation object: owns the field storage, the event sink and at
// most one solver worker; builds the initial flow state from a geometry matrix.

#include <cstdint>
#include <memory>
#include <string>

#include "contracts/GeoMatrix.hpp"
#include "contracts/ILBComputation.hpp"
#include "host/Events.hpp"
#include "lattice/D2Q9.hpp"
#include "lattice/Fields.hpp"
#include "simulation/MCQtEventWrapper.hpp"

namespace Hydrova::LB::Qt {
class LBComputationQtBase;
}

namespace Hydrova::LB::MC {

class LBComputationMCNative : public Host::Object, public Core::ILBComputation {
public:
  /// Builds the storage from the matrix and starts the flow at rest (density 1, velocity
  /// 0; Inactive cells all zero). tau = (6 nue + 1) / 2 must lie in [0.3, 1.5]: otherwise
  /// std::runtime_error with "tau zu klein -> grösseres nue waehlen" or
  /// "tau zu groß  -> kleineres nue waehlen"; a viscosity that is not a number is rejected
  /// with its own std::runtime_error. timeSteps is the number of steps per notification.
  LBComputationMCNative(const Geometries::GeoMatrix& geoMatrix, double nue, std::int32_t timeSteps);
  /// Stops and awaits a worker, destroys it, then releases the storage. Not from a
  /// TimeStepsCalculated handler (it waits for the thread that runs the handler).
  ~LBComputationMCNative() override;

  LBComputationMCNative(const LBComputationMCNative&) = delete;
  LBComputationMCNative& operator=(const LBComputationMCNative&) = delete;

  /// The live fields, not copies. While a worker steps, read them with load(x, y).
  const ScalarField& Rho() const { return m_rho; }
  const ScalarField& Ux() const { return m_ux; }
  const ScalarField& Uy() const { return m_uy; }

  /// Resets every cell to the initial state: the rest equilibrium, nine zeros in
  /// Inactive cells. The distribution storage is filled in place, never reallocated, so
  /// references handed out stay valid. With a worker it pauses it, waits until it is at
  /// rest, resets, and resumes it unless it was paused before; from a TimeStepsCalculated
  /// handler it resets at once, between two steps.
  void initDistributions();

  // ---- Run control (the worker and its notification) ----
  /// Ends and releases a previous worker, then starts a run with the BGK (RunLBGK) or
  /// MRT (RunMRT) collision on this object's storage, at low thread priority. The flow
  /// continues from the storage's current contents. Throws std::logic_error when called
  /// from a TimeStepsCalculated handler, whose thread it would wait for.
  void RunLBGK() override;
  void RunMRT() override;
  /// The worker's pause request: it parks at its next step start. Nothing without a worker.
  void Pause() override;
  /// Clears the pause request and wakes a parked worker. Nothing without a worker.
  void Resume() override;
  /// Ends the run at the worker's next step start, without waiting for it; the worker
  /// object stays, so Running and Paused then read true. Nothing without a worker.
  void Stop() override;
  /// Node updates per second of the last measurement; 0.0 without a worker or before one.
  double Nups() const override;
  /// Whether a worker object exists (also after Stop, until the next run or destruction).
  bool Running() const override;
  /// The worker's pause request; false without a worker.
  bool Paused() const override;
  /// Blocks until the worker waits in its pause or its thread has ended; true when it is
  /// parked, false when it has ended or there is no worker. For hosts that pause or stop
  /// and then need the storage at rest. Throws std::logic_error on the worker thread.
  bool WaitUntilAtRest();
  /// Whether the worker's loop has ended (on request or by a failure); false without one.
  bool Ended() const;
  /// The text of the failure that ended the worker's loop; empty otherwise.
  std::string Failure() const;
  void add_TimeStepsCalculated(Core::TimeStepsCalculatedHandler eh) override { TimeStepsCalculated.add(std::move(eh)); }
  void remove_TimeStepsCalculated(const Core::TimeStepsCalculatedHandler& eh) override { TimeStepsCalculated.remove(eh); }

  // ---- Geometry update ----
  /// Takes over a changed geometry; geoMatrixOld is the one the storage was built from.
  /// Same size: cell-by-cell rules in place. Other size: new storage, the distributions
  /// remapped from the old grid. A worker that another thread steps is paused and awaited
  /// first and resumed afterwards if it was running (so a TimeStepsCalculated handler must
  /// not wait for the calling thread); from such a handler the update runs at once.
  /// A failed remapping is reported through the ErrorReporter ("Fehler"), not thrown: the
  /// object is left without storage (0 x 0) and its worker is ended. Running and Paused
  /// then read true, as after Stop; Ended reads true on return, or, from a handler, once
  /// the handlers have returned. Other failures reach the caller with the object
  /// unchanged: std::invalid_argument when the size changes and geoMatrixOld does not
  /// match the storage, std::bad_alloc. Not concurrently with Resume, a run start,
  /// another update or reads of the storage on another thread.
  void UpdateMatrices(const Geometries::GeoMatrix& geoMatrix,
                      const Geometries::GeoMatrix& geoMatrixOld) override;

  /// Shepard's inverse-distance interpolation at (x, y) of n_stuetz support values fn at
  /// (xn, yn), with the distance to the power -nue.
  static double ShepardInterpolation(double x, double y, const std::int32_t& n_stuetz, const double* xn,
                                     const double* yn, const double* fn, double nue);

  std::int32_t nx() const { return m_nx; }
  std::int32_t ny() const { return m_ny; }
  double tau() const { return m_tau; }
  double nue() const { return m_nue; }
  std::int32_t timeSteps() const { return mTimeSteps; }
  /// Number of cells that are not Inactive.
  double numbNodes() const { return mNumbNodes; }
  /// The cell types; with distributions(), for tests and data export while at rest.
  const ScalarField& cellTypes() const { return m_geomat; }
  const DistributionField& distributions() const { return m_f; }

private:
  using LBCONSTANTS = ::Hydrova::LB::LBCONSTANTS;

  void calcTau(double nue);
  void initMatrices(const Geometries::GeoMatrix& geoMatrix);
  void calcNumbNodes(const Geometries::GeoMatrix& geoMatrix);
  void fillInitialDistributions();
  /// Stop, wait for the thread, destroy the worker. Not on the worker thread.
  void releaseWorker();
  /// Makes sure no time step overlaps what follows: from a TimeStepsCalculated handler
  /// (between two steps) or without a running worker nothing needs doing; otherwise the
  /// worker is paused and awaited until it is parked or has ended. Returns whether it was
  /// running, and so is to be resumed afterwards. Not concurrently with another Resume.
  bool bringWorkerToRest();
  template <class Worker>
  void startRun(const char* operation);
  void OnTimeStepsCalculated(Host::Object& o, const Host::EventArgs& e);
  void interpolateMatrices(const Geometries::GeoMatrix& geoMatrix, const Geometries::GeoMatrix& geoMatrixOld,
                           const DistributionField& f_old);
  // Both paths of UpdateMatrices on the storage alone; false when a remapping failed.
  bool updateStorage(const Geometries::GeoMatrix& geoMatrix, const Geometries::GeoMatrix& geoMatrixOld);
  static void equi(double density, double ux, double uy, double* feq) { LB::equi(density, ux, uy, feq); }

  Host::Event<Host::EventArgs> TimeStepsCalculated;
  std::int32_t m_nx = 0;
  std::int32_t m_ny = 0;
  std::int32_t mTimeSteps = 0;
  double m_tau = 0.0;
  double m_nue = 0.0;
  DistributionField m_f;
  ScalarField m_rho;
  ScalarField m_ux;
  ScalarField m_uy;
  ScalarField m_geomat;
  double mNumbNodes = 0.0;
  std::unique_ptr<Qt::LBComputationQtBase> lbComputationQt;
  std::shared_ptr<MCQtEventWrapper> m_EventWrapper;
};

}  // namespace Hydrova::LB::MC
