#pragma once
// The sandbox's flow without a window: one simulation and its run, the walls that strokes
// edit with undo and redo, the re-grids, the live Re and U, the inlet held back while walls
// narrow the way, the tracers, the forces and the wake probe, the last seconds kept for an
// animation, the lattice's limits, and a divergence with the ways back from it. The edits
// are FlowEdits' (the web page's session makes the same on its own flow), applied here to the
// simulation with its worker held at rest. A view shows it and turns the mouse and the keys
// into its operations.
//
// Every operation runs on the host's one thread. The worker's handler only samples the
// forces and marks a notification; takeNotification brings the rest of it to that thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/common/Options.hpp"
#include "apps/common/Setup.hpp"
#include "apps/lbsandbox/Divergence.hpp"
#include "apps/lbsandbox/FlowEdits.hpp"
#include "apps/lbsandbox/GridPoint.hpp"
#include "apps/lbsandbox/Heating.hpp"
#include "apps/lbsandbox/Narrowing.hpp"
#include "apps/lbsandbox/ObstacleForces.hpp"
#include "apps/lbsandbox/StepRate.hpp"
#include "apps/lbsandbox/Strokes.hpp"
#include "apps/lbsandbox/Tracers.hpp"
#include <hydrova/catalogue/Soundness.hpp>
#include <hydrova/catalogue/Viscosity.hpp>
#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

namespace Hydrova::Sandbox {

class FlowModel {
public:
  /// Time steps per notification: small, so that a picture follows the flow closely.
  static constexpr std::int32_t stepsPerNotification = 20;

  FlowModel();
  /// Ends the run (waits for the worker) before the members its handler uses go.
  ~FlowModel();
  FlowModel(const FlowModel&) = delete;
  FlowModel& operator=(const FlowModel&) = delete;

  // ---- The flow and its run ----
  /// Replaces the flow by `setup` and starts it at rest with `collision` (with `how` Paused
  /// it waits at step 0 for setPaused(false) or runTo); `what` names the change for a
  /// divergence ("loading mask.png"; by default the start of the preset). Throws
  /// Catalogue::InputError for a tau the simulation does not take (Catalogue::tauRefusal)
  /// and what the simulation's constructor throws; the current run then goes on.
  void load(const Catalogue::FlowSetup& setup, LB::CollisionOperator collision, std::string what = {},
            LB::MC::RunStart how = LB::MC::RunStart::Running);
  /// Threads for each time step of the runs started from now on (0: one per core).
  void setThreads(int threads) { threads_ = threads; }
  /// Ends the run and releases the simulation.
  void shutdown();
  /// Whether a run is in progress: a simulation exists and its worker has not ended.
  bool running() const;
  /// The simulation; none before a load and after shutdown.
  const LB::MC::LBComputationMCNative* simulation() const { return sim_.get(); }
  /// The time steps since the load or the last reset (the simulation counts them).
  std::int64_t steps() const;

  /// Restarts the run with the other collision on the current flow, keeping the pause state.
  void setCollision(LB::CollisionOperator collision);
  LB::CollisionOperator collision() const { return collision_; }
  void setPaused(bool paused);
  bool paused() const;
  /// The flow back at rest on the current grid, walls and parameters; the step count starts
  /// again from 0.
  void reset();
  /// Runs on to step `step`, where the run pauses as setPaused(true) would; a divergence
  /// pauses it earlier. For a host that wants the flow of one moment (and the tests).
  void runTo(std::int64_t step);
  /// Waits until the run rests in its pause (runTo's, a divergence's or setPaused's); false
  /// without a run, or when it has ended.
  bool waitUntilPaused();

  /// What takeNotification found.
  enum class Notification {
    None,      ///< no notification since the last call
    Steps,     ///< steps were taken: the tracers, the moments and the watch have followed
    Diverged,  ///< and the flow diverged: the run is paused, divergenceHealth() says why
  };
  /// Takes the worker's notifications since the last call, on the host's thread: notes a
  /// divergence, measures the step rate, warns of the lattice's limits, moves the tracers
  /// (while tracing) and keeps a moment now and then.
  Notification takeNotification();

  /// Million cell updates per second, measured from the step count over the last seconds
  /// (StepRate); none until two notifications of the current run have been taken, or while
  /// paused.
  std::optional<double> mlups() const;

  // ---- What the flow is ----
  const Geometries::GeoMatrix& geometry() const { return edits_.setup().geo; }
  const Catalogue::FlowSetup& setup() const { return edits_.setup(); }
  const Catalogue::Physics& physics() const { return edits_.physics(); }
  /// The mean inlet speed the flow has: U as the narrowing holds it back (0: the way closed).
  double flowSpeed() const { return edits_.flowSpeed(); }
  /// The Reynolds number of that speed; setup().re is that of the inlet's full speed.
  double flowReynolds() const { return setup().re * narrowing().factor; }
  /// How the walls narrow the way from the inlets; the simulation's inlets run at
  /// `narrowing().factor` times the prescribed speeds of geometry().
  const Narrowing& narrowing() const { return edits_.narrowing(); }
  /// The last change made to the flow: what a divergence is put down to.
  const Change& lastChange() const { return edits_.lastChange(); }
  /// The last warning of the lattice's limits (Soundness.hpp) since the flow last changed;
  /// empty while it keeps within them.
  const std::string& latticeWarning() const { return latticeWarning_; }
  /// Density, velocity and cell types of one moment (the simulation's Snapshot).
  LB::MC::FieldSnapshot snapshot();

  // ---- Heat ----
  /// Whether the flow carries a temperature (the sandbox's own, or its set-up's).
  bool heated() const { return edits_.heated(); }
  /// Its Prandtl and Rayleigh numbers while heated; else those heat starts with.
  const HeatNumbers& heatNumbers() const { return edits_.heatNumbers(); }
  /// Heat on at `rayleigh` (Pr 0.71, the buoyancy up) with every wall adiabatic and the
  /// inlets feeding fluid at the reference temperature, from the next step on; on a heated
  /// flow a new Rayleigh number, the temperature kept. Throws Catalogue::InputError for a
  /// Rayleigh number out of range (rayleighRefusal), nothing changed.
  void setHeat(double rayleigh);
  /// Heat on at the Rayleigh number of heatNumbers(), or the largest allowed where it is
  /// beyond (after a change of Re or U); nothing when heated already.
  void setHeat();
  /// The Rayleigh number heat starts with when it is next turned on (setHeat's refusal).
  void setStartingRayleigh(double rayleigh);
  /// The flow without heat from the next step on; hot and cold walls become plain walls.
  void clearHeat();
  /// The thermal condition and value of each cell (x-major, ThermalCondition codes) while
  /// heated, as the simulation has them; empty otherwise.
  const std::vector<double>& thermalConditions() const { return edits_.thermalConditions(); }
  const std::vector<double>& thermalValues() const { return edits_.thermalValues(); }

  // ---- Walls: every stroke (and clearing) can be undone and redone ----
  /// What a stroke paints (Strokes.hpp).
  using Brush = Sandbox::Brush;
  /// A stroke begins: it paints Wall cells, or with `paint` false erases them back to Fluid.
  void beginStroke(bool paint) { beginStroke(paint ? Brush::Wall : Brush::Erase); }
  /// A stroke of `brush` begins. A hot or cold one turns heat on (setHeat()) with its first
  /// change when the flow has none; strokeSegment then throws setHeat's refusal, nothing changed.
  void beginStroke(Brush brush);
  /// The stroke goes on along the segment from `from` to `to`: every cell within `radius`
  /// of it changes, if it is a Fluid or Wall cell inside the frame (inlets, outlets, inactive
  /// cells and the grid's edge keep what the preset gave them); a wall brush also gives Wall
  /// cells under it its thermal condition while heated. The first change of a stroke
  /// makes it an edit that undo takes back. Whether a cell changed.
  bool strokeSegment(GridPoint from, GridPoint to, double radius);
  /// The stroke ends.
  void endStroke();
  bool canUndo() const { return edits_.canUndo(); }
  bool canRedo() const { return edits_.canRedo(); }
  /// The walls (and their thermal conditions) as before the last stroke; after a divergence
  /// the flow and its temperature too, as they were then.
  void undo();
  void redo();
  /// Every wall drawn so far removed: the preset's own geometry, as one edit.
  void clearWalls();
  /// Whether the cell types differ from the preset's own.
  bool wallsEdited() const { return edits_.wallsEdited(); }

  // ---- Live parameters and the grid ----
  /// A new Reynolds number and characteristic speed for the running flow: the viscosity
  /// changes between two steps and every prescribed inlet velocity is scaled to the speed;
  /// the flow state is kept. Throws Catalogue::InputError, saying the range allowed, for a
  /// speed outside Catalogue::drawnFlowSpeedLimit, a Reynolds number not above 0 or past
  /// Catalogue::reynoldsLimit, a tau the simulation does not take, or, while heated, values
  /// that leave the Rayleigh number out of range (rayleighRefusal), with nothing changed.
  void setFlowParameters(double re, double u);
  /// Whether the last change was one of Re or U, which revertParameters undoes.
  bool canRevertParameters() const { return edits_.canRevertParameters(); }
  /// Re and U back as before the last change of them, and the flow as it was then.
  void revertParameters();
  /// The running flow re-gridded to `factor` times as many cells along each side (the
  /// library interpolates its state onto the new grid); the walls drawn so far and the
  /// tracers carried over (carryEdits, regridPoint), the Reynolds number and speed kept
  /// (the viscosity follows the new length in cells). Strokes before it can no longer be
  /// undone. Throws Catalogue::InputError, saying why, for a flow from a mask, past the
  /// smallest or the largest grid (maxSandboxCells), or a tau the simulation does not take;
  /// the run then goes on unchanged.
  void regrid(double factor);

  // ---- A diverged flow ----
  /// Whether the flow diverged; the run is then paused until recover, undo or reset.
  bool diverged() const { return edits_.diverged(); }
  /// What the look over the fields found when it diverged.
  const LB::MC::FlowHealth& divergenceHealth() const { return edits_.divergenceHealth(); }
  /// Back from a divergence with `collision`: the flow as before the last stroke if there
  /// was one (which stays drawn), else at rest; the run goes on.
  void recover(LB::CollisionOperator collision);

  // ---- Tracers, forces and the last seconds ----
  /// Whether takeNotification moves the tracers (they stay where they are while off).
  void setTracing(bool on) { tracing_ = on; }
  const std::vector<GridPoint>& tracers() const { return tracers_.points(); }
  /// The drag and lift of the flow's first obstacle over the last samples (one per
  /// notification, measured on the worker thread), the wake probe and their periodic
  /// summary. The series start afresh whenever the geometry, the grid, Re or U changes, and
  /// when the flow starts again (a reset, a recovery).
  ObstacleForces::Series forces() const { return forces_.series(); }

  /// A state of the flow as it was shown: density and velocity (floats are enough for a
  /// picture), the step, and the geometry of that moment.
  struct Moment {
    std::int64_t step = 0;
    std::shared_ptr<const Geometries::GeoMatrix> geometry;
    std::vector<float> rho, ux, uy;  // [x * ny + y]
    std::vector<float> temperature;  // the same, while heated; else empty
  };
  /// The moments kept: one every third notification taken, the last this many.
  static constexpr std::size_t keptMoments = 90;
  const std::deque<Moment>& moments() const { return moments_; }

private:
  class SimulationAccess;
  friend class SimulationAccess;

  void start(LB::MC::RunStart how = LB::MC::RunStart::Running);
  // On the worker thread, which waits until it returns.
  void onTimeStepsCalculated(LB::MC::LBComputationMCNative& sim);
  void rearmWatch();  // after a change of the flow's numbers, grid or operator
  // The run goes on after a way back from a divergence.
  void resumeAfterRecovery();
  void restartForces();
  void keepMoment();

  // The high-Re MRT by default: strokes across a channel near tau 0.5 do not blow it up.
  LB::CollisionOperator collision_ = LB::CollisionOperator::StableMRT;
  int threads_ = 0;
  std::unique_ptr<SimulationAccess> access_;
  FlowEdits edits_;
  StepRate stepRate_;
  Catalogue::LatticeWatch watch_{Catalogue::sandboxControls(collision_)};
  std::string latticeWarning_;

  bool tracing_ = false;
  Tracers tracers_;
  std::deque<Moment> moments_;
  std::shared_ptr<const Geometries::GeoMatrix> shownGeometry_;  // shared by the moments of one geometry
  int momentCountdown_ = 0;

  // What the worker's handler uses; the simulation, whose end waits for the worker, is
  // released before them.
  ObstacleForces forces_;
  std::atomic<bool> notificationPending_{false};
  std::unique_ptr<LB::MC::LBComputationMCNative> sim_;
};

}  // namespace Hydrova::Sandbox
