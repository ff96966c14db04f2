#pragma once
// A flow without Qt and without a thread of its own: the storage built from a geometry
// matrix, its set-up, geometry updates and looks at it, and time steps that the host takes
// on its own thread with advance. The library's simulation object LBComputationMCNative
// owns one and lets its worker step the storage; a host that needs neither Qt nor a
// background thread (a program of its own, another process, a web page) uses it directly.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "hydrova/contracts/GeoMatrix.hpp"
#include "hydrova/core/CollisionOperator.hpp"
#include "hydrova/core/FlowAdditions.hpp"
#include "hydrova/core/FlowHealth.hpp"
#include "hydrova/core/FlowState.hpp"
#include "hydrova/core/Heat.hpp"
#include "hydrova/lattice/Fields.hpp"
#include "hydrova/lattice/OutflowEdges.hpp"
#include "hydrova/lattice/WallLinks.hpp"

namespace Hydrova::LB {

namespace detail {
class TimeStepper;
}

/// One thread at a time, as a standard container: none of its operations locks. Its
/// storage blocks never move while a field exists, so references to the fields stay valid
/// until a re-grid (updateGeometry with another size) replaces them or the object goes.
class FlowSolver {
public:
  /// Builds the storage from the matrix (cell types, prescribed density and velocity) and
  /// starts the flow at rest: the rest equilibrium in every cell, nine zeros in Inactive
  /// ones. tau = (6 nue + 1) / 2 must lie in [0.3, 1.5]: otherwise std::runtime_error with
  /// "tau zu klein -> grösseres nue waehlen" or "tau zu groß  -> kleineres nue waehlen"; a
  /// viscosity that is not a number is refused with its own std::runtime_error.
  FlowSolver(const Geometries::GeoMatrix& geoMatrix, double nue);
  ~FlowSolver();
  FlowSolver(FlowSolver&& other) noexcept;
  FlowSolver& operator=(FlowSolver&& other) noexcept;
  FlowSolver(const FlowSolver&) = delete;
  FlowSolver& operator=(const FlowSolver&) = delete;

  // ---- The state ----
  int nx() const { return m_nx; }
  int ny() const { return m_ny; }
  double tau() const { return m_tau.load(); }
  double nue() const { return m_nue.load(); }
  /// Number of cells that are not Inactive.
  double numbNodes() const { return mNumbNodes; }
  const ScalarField& rho() const { return m_rho; }
  const ScalarField& ux() const { return m_ux; }
  const ScalarField& uy() const { return m_uy; }
  const ScalarField& cellTypes() const { return m_geomat; }
  const DistributionField& distributions() const { return m_f; }
  /// The storage to step with a stepper of one's own, as the library's worker does. Keep
  /// the cell types and sizes as they are: geometry changes go through updateGeometry.
  FieldRefs storage();
  /// The whole state, borrowed (as LBComputationMCNative::Inspect hands it out).
  FlowState state() const { return {m_nx, m_ny, m_f, m_rho, m_ux, m_uy, m_geomat, heat_.get()}; }
  /// Copies of density, velocity and cell types.
  FieldSnapshot snapshot() const;
  /// One pass over the fields for a diverged flow (checkHealth).
  FlowHealth health() const;
  /// Whether a failed re-grid left the flow without storage (0 x 0); until an update builds
  /// storage again, advance refuses to step.
  bool storageLost() const { return storageLost_; }

  // ---- Changing it ----
  /// Every cell back to the initial state, the step count to 0. The distribution storage
  /// is filled in place, never reallocated.
  void initDistributions();
  /// Every Fluid cell gets the equilibrium of the density and velocity given for it, and
  /// those values in rho, ux and uy; every other cell keeps its state. Throws
  /// std::invalid_argument, changing nothing, when a field's size differs from the grid's or
  /// a Fluid cell's value is not finite.
  void initialiseFlow(const ScalarField& rho, const ScalarField& ux, const ScalarField& uy);
  /// A new viscosity, and so tau, for the steps from the next one on; the flow state stays.
  /// The constructor's bounds and messages apply (std::runtime_error, nothing changed).
  void setViscosity(double nue);
  /// Takes over a changed geometry; geoMatrixOld is the one the storage was built from.
  /// Same size: the per-cell rules of a type change in place. Other size: new storage, the
  /// distributions remapped from the old grid in world coordinates, density and velocity
  /// derived. Returns false when the remapping failed: the flow is then left without storage,
  /// its sizes and node count 0, so that nothing indexes what is gone (storageLost). Other
  /// failures throw with the flow unchanged: std::invalid_argument when the size changes and
  /// geoMatrixOld does not match the storage, std::bad_alloc, std::length_error.
  bool updateGeometry(const Geometries::GeoMatrix& geoMatrix, const Geometries::GeoMatrix& geoMatrixOld);
  /// With `on`, a same-size update refills each cell that turns Fluid (a wall moved or
  /// erased) with the equilibrium of the mean density and momentum of its neighbours that
  /// were Fluid and stay so (their distributions' moments; the rest equilibrium when it has
  /// none), and stores those values in rho, ux and uy, instead of restarting it at rest with
  /// 0.0 in the three fields: an edited wall then sets no step of density and momentum into
  /// the flow. Off at first.
  void setRefillNewFluid(bool on) { refillNewFluid_ = on; }
  bool refillsNewFluid() const { return refillNewFluid_; }

  /// Interpolated bounce-back on these links from the next step on; none (the default): the
  /// staircase of Wall cells alone, with its bits. Each link must lie in the grid with a
  /// direction from 1 to 8 and 0 < q <= 1, otherwise std::invalid_argument and nothing
  /// changes. A link whose cell is not Fluid or whose far cell is not a Wall is left out
  /// while that is so; a re-grid to another size drops the links.
  void setInterpolatedWalls(InterpolatedWalls walls);
  const InterpolatedWalls& interpolatedWalls() const { return walls_; }
  /// Open outflow edges from the next step on (none, the default: the edges as they are,
  /// with their bits); each edge at most once, with a finite convection speed above 0 and
  /// at most 1, otherwise std::invalid_argument and nothing changes. Kept across re-grids.
  void setOutflowEdges(OutflowEdges edges);
  const OutflowEdges& outflowEdges() const { return outflow_; }

  // ---- Stepping ----
  /// The collision operator of the steps from now on; BGK at first.
  void setCollision(CollisionOperator op) { collision_ = op; }
  CollisionOperator collision() const { return collision_; }
  /// The threads each step takes: the caller's and threads - 1 more, made at the next
  /// advance and kept (0 or less: one per core the process may use). 1 at first. The results
  /// are the same to the bit for every count.
  void setThreads(int threads);
  int threads() const { return threads_; }
  /// The threads the last advance used: threads(), or fewer, no more than the grid has
  /// columns and as many as the system could make. 0 before the first advance.
  int threadsInUse() const;
  /// Runs `steps` time steps of collision() on the calling thread and its helpers; when it
  /// returns the storage is as everyone sees it, and steps() counts them. Throws
  /// std::invalid_argument for a negative count and std::logic_error after a failed re-grid
  /// (storageLost). Gives the bits of the library's worker for the same operator and steps.
  void advance(std::int64_t steps);
  /// With `on`, each advance stores the density and velocity only in its last step, where
  /// they are those of today's run to the bit; the distributions are the same either way.
  /// For hosts that read the fields only after advance returns: fewer bytes move per cell
  /// update. Off at first (every step stores them). Runs on several processes store them
  /// every step.
  void setFieldsAtEndOnly(bool on) { fieldsAtEndOnly_ = on; }
  bool fieldsAtEndOnly() const { return fieldsAtEndOnly_; }
  /// How many time steps advance takes in one sweep over the storage (up to 16): 0, the
  /// default, chooses from the caches and the grid; 1 takes one step a sweep. The bits are
  /// the same for every count. Grids with interpolated walls or outflow edges, and runs on
  /// several processes, take one step a sweep. std::invalid_argument outside 0 to 16.
  void setStepsPerSweep(int steps);
  static constexpr int maxStepsPerSweep = 16;
  int stepsPerSweep() const { return stepsPerSweep_; }
  /// The time steps taken since construction or initDistributions (or set by setSteps).
  std::int64_t steps() const { return steps_; }
  /// Sets the count, for a flow restored from a checkpoint of a longer run.
  void setSteps(std::int64_t steps) { steps_ = steps; }

  // ---- Our additions: periodic edges and a body force ----
  /// The edges that wrap around in streaming, from the next step on (none at first: nothing
  /// comes in across an edge). Every operator, thread count and Inactive cell as without.
  void setPeriodic(Periodicity periodic);
  Periodicity periodic() const { return periodic_; }
  /// A uniform body force (fx, fy) per cell and step on every Fluid cell, from the next step
  /// on (Guo's second-order forcing in the collision of each operator): the fields' velocity
  /// is then the momentum shifted by half the force. (0, 0) removes the force, and the steps
  /// are those without one. Kept across re-grids. std::invalid_argument, nothing changed,
  /// for a value that is not finite.
  void setBodyForce(double fx, double fy);
  /// A body force of each cell: two fields of the grid's size (only the Fluid cells' values
  /// act). As setBodyForce; std::invalid_argument, nothing changed, for another size or a
  /// value that is not finite. A re-grid to another size removes it.
  void setBodyForceField(ScalarField fx, ScalarField fy);
  /// The force's fields (both or neither), and whether it is one value everywhere.
  const ScalarField* bodyForceX() const { return forced_ ? &forceX_ : nullptr; }
  const ScalarField* bodyForceY() const { return forced_ ? &forceY_ : nullptr; }
  bool bodyForceUniform() const { return forced_ && forceUniform_; }
  /// The force as a copy, none without one; `setBodyForce(setting)` takes one back (as the
  /// two setters above, with their refusals).
  std::optional<BodyForceSetting> bodyForce() const;
  void setBodyForce(const BodyForceSetting& setting);

  // ---- Our addition: heat ----
  /// Carries a temperature with the flow from the next step on (Heat.hpp): its populations
  /// start at the equilibrium of the initial temperature and each Fluid cell's velocity, and
  /// each step, after the flow's, moves them with the velocity that step gave. With buoyancy
  /// the flow's force is its uniform body force, if any, plus the buoyancy of each cell's
  /// temperature of the step before. Steps with heat take one step a sweep and store the
  /// fields every step, on this process. A same-size update gives a cell that turns Fluid
  /// the mean temperature of its Fluid neighbours (the reference when it has none); a
  /// re-grid takes each new cell's temperature, condition and initial temperature from the
  /// old cell nearest to it. std::invalid_argument, nothing changed, for a diffusivity
  /// outside (0, HeatSetting::maxDiffusivity], a value that is not finite, a field of
  /// another size than the grid's, or a body force field (only a uniform one combines).
  void setHeat(HeatSetting setting);
  /// The flow without heat from the next step on, its force the body force alone.
  void clearHeat();
  /// The setting (its initial temperature, and its conditions as set last), none without heat.
  const HeatSetting* heat() const { return heat_ ? &heat_->setting : nullptr; }
  /// The heat as the steps hold it (for measurements: HeatState::intoFluid), none without.
  const HeatState* heatState() const { return heat_.get(); }
  /// The temperature of the populations now: a Fluid cell's is their sum; another cell
  /// shows the value of a FixedTemperature condition, else the reference temperature.
  /// Empty without heat.
  ScalarField temperature() const;
  /// New thermal conditions and values of the cells (as in HeatSetting), from the next step
  /// on; the temperature stays. std::invalid_argument, nothing changed, without heat or for
  /// fields of another size or values that are not finite.
  void setThermalConditions(std::vector<double> condition, std::vector<double> value);
  /// Every Fluid cell's temperature set anew (a field of the grid's size), at the equilibrium
  /// of its velocity; the buoyancy follows it. std::invalid_argument as above.
  void setTemperature(const ScalarField& t);
  /// The populations of the Fluid cells (nx * ny * 5 values, [x][y][i], zeros elsewhere) and
  /// the force fields the next step takes (nx * ny each, empty without buoyancy): what a
  /// checkpoint keeps. `restoreHeat` takes them back with the setting, as setHeat checks.
  std::vector<double> heatPopulations() const;
  void restoreHeat(HeatSetting setting, const std::vector<double>& populations, const std::vector<double>& forceX,
                   const std::vector<double>& forceY);

private:
  void calcTau(double nue);
  void initMatrices(const Geometries::GeoMatrix& geoMatrix);
  void calcNumbNodes(const Geometries::GeoMatrix& geoMatrix);
  void fillInitialDistributions();
  void interpolateMatrices(const Geometries::GeoMatrix& geoMatrix, const Geometries::GeoMatrix& geoMatrixOld,
                           const DistributionField& f_old);
  bool updateStorage(const Geometries::GeoMatrix& geoMatrix, const Geometries::GeoMatrix& geoMatrixOld);
  int stepThreads() const;
  void fitBodyForce();

  std::int32_t m_nx = 0;
  std::int32_t m_ny = 0;
  // Atomic: the simulation object changes them from a handler while host threads read them.
  std::atomic<double> m_tau{0.0};
  std::atomic<double> m_nue{0.0};
  DistributionField m_f;
  ScalarField m_rho;
  ScalarField m_ux;
  ScalarField m_uy;
  ScalarField m_geomat;
  double mNumbNodes = 0.0;
  bool storageLost_ = false;
  bool refillNewFluid_ = false;

  InterpolatedWalls walls_;
  OutflowEdges outflow_;

  CollisionOperator collision_ = CollisionOperator::BGK;
  int threads_ = 1;
  bool fieldsAtEndOnly_ = false;
  int stepsPerSweep_ = 0;
  std::int64_t steps_ = 0;
  Periodicity periodic_{};
  bool forced_ = false;        // a body force acts
  bool forceUniform_ = false;  // its value is (uniformForce_[0], uniformForce_[1]) everywhere
  double uniformForce_[2] = {0.0, 0.0};
  ScalarField forceX_, forceY_;
  std::unique_ptr<HeatState> heat_;  // our addition; a stable address for the worker
  std::vector<std::uint8_t> heatFluid_;  // the cells that were Fluid when the heat last fitted
  void checkHeat(const HeatSetting& setting) const;
  void fitHeat(int oldNx, int oldNy);
  void fillHeatForce();
  std::unique_ptr<detail::TimeStepper> stepper_;  // made by advance
  int stepperThreads_ = 0;                         // the threads it was asked for
};

}  // namespace Hydrova::LB
