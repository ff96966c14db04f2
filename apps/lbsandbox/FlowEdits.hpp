#pragma once
// A sandbox's flow as a person edits it: its set-up, the walls that strokes change with undo
// and redo, heat in Pr and Ra, the live Re and U, the re-grids, and the ways back from a
// divergence. The one home of these rules for every sandbox: the desktop's, whose flow runs
// on a worker, and the web page's, which steps its flow itself. Each hands its flow over
// through FlowAccess.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/lbsandbox/Divergence.hpp"
#include "apps/lbsandbox/GridPoint.hpp"
#include "apps/lbsandbox/Heating.hpp"
#include "apps/lbsandbox/Narrowing.hpp"
#include "apps/lbsandbox/Strokes.hpp"
#include <hydrova/catalogue/Presets.hpp>
#include <hydrova/catalogue/Viscosity.hpp>
#include <hydrova/core/FlowState.hpp>
#include <hydrova/core/Heat.hpp>

namespace Hydrova::Sandbox {

/// What the edits need of the running flow.
class FlowAccess {
public:
  virtual ~FlowAccess() = default;
  /// Runs `changes` with no time step among them (a worker held at rest meanwhile).
  virtual void atRest(const std::function<void()>& changes) = 0;
  virtual LB::FieldSnapshot snapshot() = 0;
  /// The temperature, while the flow carries one.
  virtual LB::ScalarField temperature() = 0;
  virtual void initialiseFlow(const LB::ScalarField& rho, const LB::ScalarField& ux, const LB::ScalarField& uy) = 0;
  virtual void updateGeometry(const Geometries::GeoMatrix& next, const Geometries::GeoMatrix& old) = 0;
  virtual void setViscosity(double nue) = 0;
  virtual void setInterpolatedWalls(LB::InterpolatedWalls walls) = 0;
  virtual std::optional<LB::HeatSetting> heat() = 0;
  virtual void setHeat(LB::HeatSetting setting) = 0;
  virtual void clearHeat() = 0;
  virtual void setThermalConditions(std::vector<double> condition, std::vector<double> value) = 0;
  virtual void setTemperature(const LB::ScalarField& t) = 0;
  /// Every cell back at rest, the step count from 0.
  virtual void initDistributions() = 0;
  /// The geometry, the grid, the flow's speed or its state changed: what the host measures
  /// starts afresh.
  virtual void flowChanged() = 0;
};

/// The sandbox's set-up of a preset on a grid of `size`: its round walls interpolated
/// (strokes stay Wall cells), at `re` and `u`. Throws Catalogue::InputError.
Catalogue::FlowSetup sandboxPreset(const Catalogue::Preset& preset, Catalogue::GridSize size, double re, double u);

class FlowEdits {
public:
  explicit FlowEdits(FlowAccess& flow) : flow_(flow) {}

  /// What a flow of `setup` needs before it starts: its lattice numbers, how the walls
  /// narrow the way, and the geometry with the inlets held back by it. Throws
  /// Catalogue::InputError for a tau the simulation does not take.
  struct Start {
    Catalogue::Physics physics;
    Narrowing narrowing;
    Geometries::GeoMatrix applied{0, 0};
  };
  static Start startOf(const Catalogue::FlowSetup& setup);
  /// The host made its flow of `start.applied` at `start.physics`: the edits start afresh
  /// on it, its heat (a set-up's own) taken over; `what` names the change for a divergence.
  void started(const Catalogue::FlowSetup& setup, Start start, std::string what);

  const Catalogue::FlowSetup& setup() const { return setup_; }
  const Catalogue::Physics& physics() const { return physics_; }
  const Narrowing& narrowing() const { return narrowing_; }
  /// The mean inlet speed the flow has: U as the narrowing holds it back.
  double flowSpeed() const { return setup_.u * narrowing_.factor; }
  const Change& lastChange() const { return lastChange_; }
  void noteChange(Change::Kind kind, std::string what);

  // ---- Walls ----
  void beginStroke(Brush brush);
  /// See FlowModel::strokeSegment. Throws setHeat's refusal for a hot or cold stroke that
  /// cannot turn heat on, nothing changed.
  bool strokeSegment(GridPoint from, GridPoint to, double radius);
  void endStroke() { stroke_.reset(); }
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  void undo();
  void redo();
  void clearWalls();
  bool wallsEdited() const;

  // ---- Heat ----
  bool heated() const { return heat_.has_value(); }
  const HeatNumbers& heatNumbers() const { return heat_ ? *heat_ : nextHeat_; }
  void setHeat(double rayleigh);
  void setHeat();
  void setStartingRayleigh(double rayleigh);
  void clearHeat();
  const std::vector<double>& thermalConditions() const { return condition_; }
  const std::vector<double>& thermalValues() const { return value_; }

  // ---- Live parameters and the grid ----
  /// See FlowModel::setFlowParameters.
  void setFlowParameters(double re, double u);
  bool canRevertParameters() const { return parametersBefore_.has_value(); }
  void revertParameters();
  /// See FlowModel::regrid; `maxCells` is the host's largest grid. Returns the old cells
  /// per new cell, for what the host carries over (tracers).
  double regrid(double factor, double maxCells);

  // ---- A diverged flow ----
  bool diverged() const { return diverged_; }
  const LB::FlowHealth& divergenceHealth() const { return divergenceHealth_; }
  void noteDivergence(const LB::FlowHealth& health);
  /// The flow at rest again after a reset: no longer diverged.
  void noteReset();
  /// Back from a divergence: the flow as before the last stroke if there was one, else at rest.
  void restartFromLastEdit();

private:
  struct Conditions {
    std::vector<double> condition, value;
  };
  struct FlowCopy {
    LB::FieldSnapshot flow;
    LB::ScalarField temperature;
  };
  struct Edit {
    Geometries::GeoMatrix geometry;
    std::shared_ptr<const FlowCopy> flow;
    Conditions thermal;  // empty without heat
  };
  struct Parameters {
    double re = 0.0, u = 0.0;
    std::shared_ptr<const FlowCopy> flow;
  };
  static constexpr std::size_t maxEdits = 30;
  enum class FlowChange { SlowWithTheInlets, Keep };

  std::shared_ptr<const FlowCopy> copyFlow();
  void pushEdit();
  void applyGeometry(Geometries::GeoMatrix next, FlowChange change, std::optional<Conditions> conditions = std::nullopt);
  void handOver(const Geometries::GeoMatrix& geometry, FlowChange change);
  void slowFlow(double ratio);
  void applyConditions(Conditions c);
  Conditions baseConditions() const;
  void takeHeatFromFlow();
  void refitHeat();
  void restartFlow(const FlowCopy* copy);

  FlowAccess& flow_;
  Catalogue::FlowSetup setup_;
  Catalogue::FlowSetup preset_;  // as loaded (and re-gridded), for clearWalls
  Catalogue::Physics physics_;
  Geometries::GeoMatrix applied_{0, 0};  // setup_.geo as the flow has it: inlets held back by the narrowing
  Narrowing narrowing_;
  std::vector<Edit> undo_, redo_;
  struct Stroke {
    Brush brush = Brush::Wall;
    bool changed = false;
  };
  std::optional<Stroke> stroke_;
  std::optional<HeatNumbers> heat_;  // while heated
  HeatNumbers nextHeat_;             // what setHeat starts from
  std::vector<double> condition_, value_;
  std::vector<double> setupConditions_, setupValues_;  // of the set-up's own heat, on its grid
  std::optional<Parameters> parametersBefore_;
  Change lastChange_;
  bool diverged_ = false;
  LB::FlowHealth divergenceHealth_;
};

}  // namespace Hydrova::Sandbox
