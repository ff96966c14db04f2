#pragma once
// The host-facing simulation object: owns the field storage, the event sink and at
// most one solver worker; builds the initial flow state from a geometry matrix.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hydrova/contracts/GeoMatrix.hpp"
#include "hydrova/contracts/ILBComputation.hpp"
#include "hydrova/core/CollisionOperator.hpp"
#include "hydrova/core/FlowHealth.hpp"
#include "hydrova/core/FlowSolver.hpp"
#include "hydrova/core/FlowState.hpp"
#include "hydrova/host/Events.hpp"
#include "hydrova/lattice/D2Q9.hpp"
#include "hydrova/lattice/Fields.hpp"

namespace Hydrova::LB::MC {

using CollisionOperator = LB::CollisionOperator;

/// How Run starts the new worker.
enum class RunStart {
  /// As RunLBGK and RunMRT: a previous worker ends by the stop sequence (a parked one
  /// performs the step it was about to begin), the new one steps at once.
  Running,
  /// The flow does not move: a previous worker ends without another time step, and the new
  /// one parks before its first step until Resume. For switching the operator while paused.
  Paused,
};

/// A copy of the density, velocity and cell-type fields of one moment between two steps.
using FieldSnapshot = LB::FieldSnapshot;

/// The whole state of one moment between two steps, borrowed for the length of an Inspect
/// call: the distributions after the step, the density and velocity of that step, the cell
/// types. For measurements (forces, probes) that need values of one moment.
using FlowState = LB::FlowState;

/// What a look over the fields found; see LBComputationMCNative::CheckHealth.
using FlowHealth = LB::FlowHealth;

/// Threads. A host may call every operation from any of its threads; run control and the
/// operations that change or replace the storage are serialised among them. On the worker
/// thread (inside a TimeStepsCalculated handler) Pause, Resume, Stop, the properties,
/// initDistributions and UpdateMatrices act at once, between two steps; RunLBGK, RunMRT,
/// Run and WaitUntilAtRest throw std::logic_error there, since they wait for that thread,
/// and destroying the object there ends the process with a message (it would have to wait
/// for itself). A handler must not wait for a host thread that may be inside an operation
/// of this object that waits for the worker (a run start, an update, a reset, destruction).
/// Readers of Rho, Ux and Uy on a host thread, while another thread may update the
/// geometry, hold a FieldsReading (the paint operations do so themselves).
class LBComputationMCNative : public Host::Object, public Core::ILBComputation {
public:
  /// Builds the storage from the matrix and starts the flow at rest (density 1, velocity
  /// 0; Inactive cells all zero). tau = (6 nue + 1) / 2 must lie in [0.3, 1.5]: otherwise
  /// std::runtime_error with "tau zu klein -> grösseres nue waehlen" or
  /// "tau zu groß  -> kleineres nue waehlen"; a viscosity that is not a number is rejected
  /// with its own std::runtime_error. timeSteps is the number of steps per notification.
  LBComputationMCNative(const Geometries::GeoMatrix& geoMatrix, double nue, std::int32_t timeSteps);
  /// Our addition: the object on a flow of the core's (its storage, viscosity and step
  /// count, which Steps() goes on from; its operator and threads are not taken: Run and
  /// SetThreads choose them), as LoadCheckpoint builds one. timeSteps as above.
  LBComputationMCNative(LB::FlowSolver flow, std::int32_t timeSteps);
  /// Stops and awaits a worker, destroys it, then releases the storage. Not concurrently
  /// with any other call on the object. From a TimeStepsCalculated handler (the thread it
  /// would have to wait for) it writes a message naming the mistake to standard error and
  /// aborts the process: nothing sound can follow there.
  ~LBComputationMCNative() override;

  LBComputationMCNative(const LBComputationMCNative&) = delete;
  LBComputationMCNative& operator=(const LBComputationMCNative&) = delete;

  /// The live fields, not copies. While a worker steps, read them with load(x, y). A
  /// reference stays valid until a re-grid replaces the storage or the object goes.
  const ScalarField& Rho() const;
  const ScalarField& Ux() const;
  const ScalarField& Uy() const;

  /// Held while reading the fields on a host thread when another thread may update the
  /// geometry: the storage is not replaced meanwhile. Nests on one thread. A geometry update
  /// on a thread that holds one throws std::logic_error.
  class FieldsReading {
  public:
    explicit FieldsReading(const LBComputationMCNative& sim);
    ~FieldsReading();
    FieldsReading(const FieldsReading&) = delete;
    FieldsReading& operator=(const FieldsReading&) = delete;

  private:
    const LBComputationMCNative& sim_;
  };

  /// Resets every cell to the initial state: the rest equilibrium, nine zeros in
  /// Inactive cells. The distribution storage is filled in place, never reallocated, so
  /// references handed out stay valid. With a worker it pauses it, waits until it is at
  /// rest, resets, and resumes it unless it was paused before; from a TimeStepsCalculated
  /// handler it resets at once, between two steps.
  void initDistributions();
  /// An initial flow of our own: every Fluid cell gets the equilibrium of the density and
  /// velocity given for it (fields of the grid's size), and those values in Rho, Ux and Uy;
  /// every other cell keeps its state. Between two steps as initDistributions. Throws
  /// std::invalid_argument, changing nothing, when a field's size differs from the grid's or
  /// a Fluid cell's value is not finite.
  void InitialiseFlow(const ScalarField& rho, const ScalarField& ux, const ScalarField& uy);

  /// A copy of Rho, Ux, Uy and the cell types, all of one moment: taken between two steps
  /// (on a host thread the worker is held at rest for the copy, as for an update; from a
  /// TimeStepsCalculated handler at once). Paused is not touched.
  FieldSnapshot Snapshot();
  /// Calls `look` with the state of one moment, as Snapshot takes it (the worker held at
  /// rest on a host thread, at once in a TimeStepsCalculated handler) but without copying.
  /// `look` must not keep the references, nor call operations of this object that change
  /// or wait for the storage. Exceptions from `look` reach the caller.
  void Inspect(const std::function<void(const FlowState&)>& look);
  /// A cheap look over the live fields for a diverged flow: one pass, no allocation. Meant
  /// for a TimeStepsCalculated handler (the fields are then of one moment); from a host
  /// thread during a run it reads values of neighbouring steps, each whole.
  FlowHealth CheckHealth() const;

  // ---- Run control (the worker and its notification) ----
  /// Ends and releases a previous worker, then starts a run with the BGK (RunLBGK) or
  /// MRT (RunMRT) collision on this object's storage, at low thread priority. The flow
  /// continues from the storage's current contents. Throws std::logic_error when called
  /// from a TimeStepsCalculated handler, whose thread it would wait for.
  /// Also refused (std::logic_error) after a failed re-grid has left the object without
  /// storage, until an update builds storage again. When the system cannot make the
  /// worker's thread: std::system_error saying so, and no worker (Running reads false).
  void RunLBGK() override;
  void RunMRT() override;
  /// A run with the high-Reynolds MRT (CollisionOperator::StableMRT), as RunMRT otherwise.
  void RunStableMRT();
  /// RunLBGK, RunMRT or RunStableMRT by `op` with `start` Running; with Paused the flow
  /// does not move.
  void Run(CollisionOperator op, RunStart start = RunStart::Running);
  /// The threads each time step of the runs started from now on uses: the worker's own and
  /// threads - 1 more, created once per run (0 or less: one per core the process may use,
  /// Host::availableCores). 1 by default. The results are the same to the bit for every count.
  void SetThreads(int threads);
  int Threads() const;
  /// Our addition, for the runs started from now on; off by default. With `on` the density
  /// and velocity are stored only by the steps someone sees: each notification's, the one
  /// PauseAtStep's bound stops at, and one step more taken before the run rests or ends
  /// after a step that stored none (a Pause, a hold, Stop). At those the fields have the
  /// bits of a run without it, and so do the distributions always; between notifications
  /// the fields read during the run are the last notification's. Fewer bytes move per cell
  /// update. For hosts that read the fields only at notifications and at rest.
  void SetFieldsWhenSeenOnly(bool on);
  bool FieldsWhenSeenOnly() const;
  /// Our addition, for the runs started from now on: up to `steps` time steps in one sweep
  /// over the storage (0 to 16; 0 chooses from the caches and the grid), with the bits of one
  /// at a time and fewer bytes moved per step on grids larger than the caches. 1 by default,
  /// where Pause and Stop take effect at the next step start; with more they take effect at
  /// the start of the next sweep, at most steps - 1 steps later (8 when chosen). A sweep
  /// never passes a notification or PauseAtStep's bound, so the notifications, their fields
  /// and the step counts are those of a run without it. Grids with interpolated walls or
  /// outflow edges take their sweeps one step at a time. std::invalid_argument outside 0 to 16.
  void SetStepsPerSweep(int steps);
  int StepsPerSweep() const;
  /// The threads each time step of the current run uses: Threads() as it was at the run's
  /// start, or fewer: no more than the grid had columns then (more would have nothing to
  /// do), and only as many as the system could make (the run goes on with those, to the
  /// same bits). The worker makes them before its first step; until then this waits. 0
  /// without a run.
  int ThreadsInUse() const;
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
  /// and then need the storage at rest. The pause is the host's (Pause, also from a
  /// handler): a worker held at rest for another thread's update or snapshot is not
  /// waiting in it, and this call waits on until the host's pause takes hold. Throws
  /// std::logic_error on the worker thread.
  bool WaitUntilAtRest();
  /// Whether the worker waits in its pause now: what WaitUntilAtRest waits for, without
  /// waiting. False while it is only held for another thread, and without a worker.
  bool AtRest() const;
  /// Our additions for hosts that count steps. The time steps the flow has taken since the
  /// object was built or reset (initDistributions), continuing across runs; a restored
  /// checkpoint's count (LoadCheckpoint). Read from any thread; in a TimeStepsCalculated
  /// handler it is the step of the notification.
  std::int64_t Steps() const;
  /// Parks the run once Steps() reaches `step`, at the start of the step after it (at once
  /// when it has been reached), as Pause would: Paused then reads true, the notification of
  /// that step has been given, and Resume goes on. A Resume before then, a handler's too,
  /// does not cancel it; a negative `step` does. The bound holds for runs started later,
  /// unless Steps() has reached it when they start.
  void PauseAtStep(std::int64_t step);
  /// With `on`, every batch ends, before its notification, with CheckHealth; an unsound flow
  /// pauses the run as Pause would, and UnsoundHealth says what was found. For this run and
  /// later ones. Off by default.
  void SetPauseWhenUnsound(bool on);
  /// What that look found when it paused the run; none while the flow was sound, after a
  /// Resume, and without a worker.
  std::optional<FlowHealth> UnsoundHealth() const;
  /// Whether the worker's loop has ended (on request or by a failure); false without one.
  bool Ended() const;
  /// The text of the failure that ended the worker's loop; empty otherwise.
  std::string Failure() const;
  void add_TimeStepsCalculated(Core::TimeStepsCalculatedHandler eh) override;
  void remove_TimeStepsCalculated(const Core::TimeStepsCalculatedHandler& eh) override;

  /// Our addition for live parameters: a new viscosity, and so tau = (6 nue + 1) / 2, for
  /// the steps from the next one on, without touching the flow state. The bounds and
  /// messages of the constructor apply (std::runtime_error, nothing changed). A running
  /// worker is held at rest for the change on a host thread; in a handler it applies at once.
  /// Prescribed values (inlet velocity, outlet density) change live through UpdateMatrices
  /// with a geometry of the same size, which keeps every other cell's state.
  void SetViscosity(double nue);
  /// Our additions, as SetViscosity (the worker held at rest on a host thread, at once in a
  /// handler; taken from the next step on): the edges that wrap around in streaming
  /// (FlowSolver::setPeriodic), a uniform body force on the Fluid cells ((0, 0) removes it)
  /// or one per cell (FlowSolver::setBodyForce, setBodyForceField: std::invalid_argument,
  /// nothing changed, for a value that is not finite or fields of another size).
  void SetPeriodic(Periodicity periodic);
  Periodicity Periodic() const;
  void SetBodyForce(double fx, double fy);
  void SetBodyForceField(ScalarField fx, ScalarField fy);
  /// The body force as a copy (none without one); not concurrently with its setters.
  std::optional<BodyForceSetting> BodyForce() const;

  /// Our addition, heat (FlowSolver::setHeat and the rest, with their refusals): a temperature
  /// carried by the flow from the next step on, and its buoyancy. Between two steps, as the
  /// other changes.
  void SetHeat(HeatSetting setting);
  void ClearHeat();
  std::optional<HeatSetting> Heat() const;
  void SetThermalConditions(std::vector<double> condition, std::vector<double> value);
  void SetTemperature(const ScalarField& t);
  /// The temperature of one moment between two steps (FlowSolver::temperature), taken as
  /// Snapshot takes its copy; empty without heat.
  ScalarField Temperature() const;
  /// The heat each cell gave the fluid in the step before that moment (HeatState::intoFluid),
  /// taken the same way; empty without heat.
  ScalarField HeatIntoFluid() const;

  // ---- Geometry update ----
  /// Takes over a changed geometry; geoMatrixOld is the one the storage was built from.
  /// Same size: cell-by-cell rules in place. Other size: new storage, the distributions
  /// remapped from the old grid. A worker that another thread steps is held at rest
  /// through the update (a hold that Pause and Resume do not touch: Paused keeps what the
  /// host said, and the run goes on afterwards as the host's last Pause or Resume says);
  /// from a TimeStepsCalculated handler the update runs at once.
  /// A failed remapping is reported through the ErrorReporter ("Fehler"), not thrown: the
  /// object is left without storage (0 x 0) and its worker is ended without another step,
  /// both before the report is shown, so whatever the reporter does meanwhile finds the
  /// final state. Running and Paused then read true, as after Stop; Ended reads true on
  /// return, or, from a handler, once the handlers have returned. Runs are refused until an
  /// update builds storage again: UpdateMatrices(geometry, GeoMatrix(0, 0)) starts the new
  /// grid at rest. Other failures reach the caller with the object unchanged:
  /// std::invalid_argument when the size changes and geoMatrixOld does not match the
  /// storage, std::bad_alloc, std::length_error.
  void UpdateMatrices(const Geometries::GeoMatrix& geoMatrix,
                      const Geometries::GeoMatrix& geoMatrixOld) override;
  /// Our addition: with `on`, a same-size UpdateMatrices refills each cell that turns Fluid
  /// from the Fluid cells around it instead of restarting it at rest (FlowSolver::
  /// setRefillNewFluid). Off by default; from any thread (a running worker is held at rest).
  void SetRefillNewFluid(bool on);

  /// Our addition: interpolated bounce-back on the host's links from the next step on
  /// (FlowSolver::setInterpolatedWalls: its checks, its std::invalid_argument with nothing
  /// changed); none, the default, keeps the staircase of Wall cells with its bits. Held at
  /// rest as UpdateMatrices is. A re-grid to another size drops the links.
  void SetInterpolatedWalls(InterpolatedWalls walls);
  InterpolatedWalls InterpolatedWallsInUse() const;
  /// Our addition: open outflow edges from the next step on (FlowSolver::setOutflowEdges:
  /// its checks and refusals); none, the default, keeps the edges' bits. Held at rest as
  /// UpdateMatrices is.
  void SetOutflowEdges(OutflowEdges edges);
  OutflowEdges OutflowEdgesInUse() const;

  /// Shepard's inverse-distance interpolation at (x, y) of n_stuetz support values fn at
  /// (xn, yn), with the distance to the power -nue: LBInterpolation::ShepardInterpolation.
  static double ShepardInterpolation(double x, double y, const std::int32_t& n_stuetz, const double* xn,
                                     const double* yn, const double* fn, double nue);

  std::int32_t nx() const;
  std::int32_t ny() const;
  double tau() const;
  double nue() const;
  std::int32_t timeSteps() const;
  /// Number of cells that are not Inactive.
  double numbNodes() const;
  /// The cell types; with distributions(), for tests and data export while at rest.
  const ScalarField& cellTypes() const;
  const DistributionField& distributions() const;

protected:
  /// The event sink's subscriber: raises TimeStepsCalculated to the host's handlers, with
  /// this object as sender and the sink's arguments.
  void OnTimeStepsCalculated(Host::Object& o, const Host::EventArgs& e);

private:
  using LBCONSTANTS = ::Hydrova::LB::LBCONSTANTS;
  // The flow, the worker, the event sink and the locks and flags between them (the
  // threading contract of each is written at its member).
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Hydrova::LB::MC
