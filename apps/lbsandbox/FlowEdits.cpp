#include "apps/lbsandbox/FlowEdits.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "apps/lbsandbox/Parameters.hpp"
#include "apps/lbsandbox/Regrid.hpp"
#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/lattice/ThermalCondition.hpp>

namespace Hydrova::Sandbox {

using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using LB::ThermalCondition;

Catalogue::FlowSetup sandboxPreset(const Catalogue::Preset& preset, Catalogue::GridSize size, double re, double u) {
  Catalogue::FlowSetup s = Catalogue::presetSetup(preset, size, re, u, Catalogue::Lid::VelocityCells,
                                                  Catalogue::WallModel::Interpolated);
  if (s.heat) {
    const double kappa = s.heat->setting.diffusivity;
    if (!(kappa > 0.0 && kappa <= LB::HeatSetting::maxDiffusivity))
      throw Catalogue::InputError("the thermal diffusivity nu / Pr = " + shownValue(kappa) +
                                  " cells^2 per step lies outside (0, " + shownValue(LB::HeatSetting::maxDiffusivity) +
                                  "], which the temperature lattice takes; use fewer cells or raise Re");
  }
  return s;
}

// ---- The flow ----

FlowEdits::Start FlowEdits::startOf(const Catalogue::FlowSetup& setup) {
  // In the sandbox's words, before the flow is asked.
  if (const std::string refusal =
          Catalogue::tauRefusal(setup.re, setup.u, setup.length, setup.lengthName, sandboxTauRemedies(setup));
      !refusal.empty())
    throw Catalogue::InputError(refusal);
  Start s{Catalogue::physicsOf(setup.re, setup.u, setup.length), narrowingOf(setup.geo), GeoMatrix(0, 0)};
  s.applied = withInletsScaled(setup.geo, s.narrowing.factor);
  return s;
}

void FlowEdits::started(const Catalogue::FlowSetup& setup, Start start, std::string what) {
  setup_ = setup;
  preset_ = setup;
  physics_ = std::move(start.physics);
  narrowing_ = start.narrowing;
  applied_ = std::move(start.applied);
  undo_.clear();
  redo_.clear();
  stroke_.reset();
  diverged_ = false;
  heat_.reset();
  takeHeatFromFlow();  // a set-up may carry heat of its own
  setupConditions_ = condition_;
  setupValues_ = value_;
  noteChange(Change::Kind::Load, what.empty() ? "the start of the " + setup.name + " preset" : std::move(what));
}

void FlowEdits::noteChange(Change::Kind kind, std::string what) {
  lastChange_ = {kind, std::move(what), {}};
  parametersBefore_.reset();
}

// ---- Walls ----

void FlowEdits::beginStroke(Brush brush) { stroke_ = Stroke{brush, false}; }

bool FlowEdits::strokeSegment(GridPoint a, GridPoint b, double radius) {
  if (!stroke_) return false;
  StrokeChange change =
      strokeChange(setup_.geo, a, b, radius, stroke_->brush, heat_ ? &condition_ : nullptr, heat_ ? &value_ : nullptr);
  if (change.empty()) return false;
  // A hot or cold wall needs heat: on at the numbers it would start with, where they are allowed.
  if (isThermal(stroke_->brush) && !heat_) {
    setHeat();
    stroke_->changed = false;  // turning heat on was no part of the stroke's edit
  }
  // Its first change makes the stroke an edit, with the flow of the moment before it.
  if (!stroke_->changed) pushEdit();
  std::optional<Conditions> conditions;
  if (heat_) {
    conditions = Conditions{condition_, value_};
    for (const std::size_t k : change.thermalCells) {
      conditions->condition[k] = change.condition;
      conditions->value[k] = change.value;
    }
  }
  if (change.geometry)
    applyGeometry(std::move(*change.geometry), FlowChange::SlowWithTheInlets, std::move(conditions));
  else
    applyConditions(std::move(*conditions));
  if (!stroke_->changed) noteChange(Change::Kind::Walls, "the last stroke");
  stroke_->changed = true;
  return true;
}

std::shared_ptr<const FlowEdits::FlowCopy> FlowEdits::copyFlow() {
  return std::make_shared<const FlowCopy>(FlowCopy{flow_.snapshot(), heat_ ? flow_.temperature() : LB::ScalarField()});
}

void FlowEdits::pushEdit() {
  undo_.push_back({setup_.geo, copyFlow(), {condition_, value_}});
  if (undo_.size() > maxEdits) undo_.erase(undo_.begin());
  redo_.clear();
}

void FlowEdits::undo() {
  if (undo_.empty()) return;
  Edit e = std::move(undo_.back());
  undo_.pop_back();
  redo_.push_back({setup_.geo, e.flow, {condition_, value_}});
  applyGeometry(std::move(e.geometry), FlowChange::SlowWithTheInlets, std::move(e.thermal));
  noteChange(Change::Kind::Undo, "the undo");
  if (diverged_) restartFlow(e.flow.get());
}

void FlowEdits::redo() {
  if (redo_.empty()) return;
  Edit e = std::move(redo_.back());
  redo_.pop_back();
  undo_.push_back({setup_.geo, e.flow, {condition_, value_}});
  applyGeometry(std::move(e.geometry), FlowChange::SlowWithTheInlets, std::move(e.thermal));
  noteChange(Change::Kind::Walls, "the redo");
}

void FlowEdits::clearWalls() {
  GeoMatrix cleared = preset_.geo;
  if (cleared.SizeX() != setup_.geo.SizeX() || cleared.SizeY() != setup_.geo.SizeY()) return;
  pushEdit();
  applyGeometry(std::move(cleared), FlowChange::SlowWithTheInlets, Conditions(baseConditions()));
  noteChange(Change::Kind::Walls, "clearing the walls");
}

bool FlowEdits::wallsEdited() const {
  const GeoMatrix& g = setup_.geo;
  if (g.SizeX() != preset_.geo.SizeX() || g.SizeY() != preset_.geo.SizeY()) return true;
  for (int x = 0; x < g.SizeX(); ++x)
    for (int y = 0; y < g.SizeY(); ++y)
      if (g.Matrix(x, y, GeoLayer::Type) != preset_.geo.Matrix(x, y, GeoLayer::Type)) return true;
  return false;
}

void FlowEdits::handOver(const GeoMatrix& geometry, FlowChange change) {
  const Narrowing narrowing = narrowingOf(geometry);
  GeoMatrix applied = withInletsScaled(geometry, narrowing.factor);
  // A wall that narrows the way holds the inlets back; the flow already under way slows with
  // them, or its momentum would still drive the gap's flow past what the lattice carries.
  const double before = narrowing_.inflow * narrowing_.factor, after = narrowing.inflow * narrowing.factor;
  if (change == FlowChange::SlowWithTheInlets && !diverged_ && after < before) slowFlow(after / before);
  flow_.updateGeometry(applied, applied_);
  applied_ = std::move(applied);
  narrowing_ = narrowing;
}

void FlowEdits::applyGeometry(GeoMatrix next, FlowChange change, std::optional<Conditions> conditions) {
  // At rest for all the changes, the host's measurements of the new geometry included, so
  // that no step (nor a sample between two) sees one without the other.
  flow_.atRest([&] {
    if (conditions) applyConditions(std::move(*conditions));
    handOver(next, change);
    setup_.geo = std::move(next);
    flow_.flowChanged();  // the obstacles may have changed
  });
}

void FlowEdits::slowFlow(double ratio) {
  LB::FieldSnapshot flow = flow_.snapshot();
  for (int x = 0; x < flow.nx; ++x)
    for (int y = 0; y < flow.ny; ++y) {
      flow.ux.store(x, y, flow.ux.load(x, y) * ratio);
      flow.uy.store(x, y, flow.uy.load(x, y) * ratio);
    }
  try {
    flow_.initialiseFlow(flow.rho, flow.ux, flow.uy);
  } catch (const std::invalid_argument&) {
    // Not finite somewhere: the next look at the flow reports it.
  }
}

// ---- Heat ----

FlowEdits::Conditions FlowEdits::baseConditions() const {
  const std::size_t cells = static_cast<std::size_t>(setup_.geo.SizeX()) * static_cast<std::size_t>(setup_.geo.SizeY());
  if (setupConditions_.size() == cells) return {setupConditions_, setupValues_};
  Conditions c{std::vector<double>(cells, ThermalCondition::Adiabatic), std::vector<double>(cells, 0.0)};
  // Fresh fluid comes in at the reference temperature; the outlets let the heat out.
  for (int x = 0; x < setup_.geo.SizeX(); ++x)
    for (int y = 0; y < setup_.geo.SizeY(); ++y)
      if (setup_.geo.Matrix(x, y, GeoLayer::Type) == LB::CellType::VelocityBoundary) {
        const std::size_t k = static_cast<std::size_t>(x) * static_cast<std::size_t>(setup_.geo.SizeY()) + y;
        c.condition[k] = ThermalCondition::FixedTemperature;
        c.value[k] = referenceTemperature;
      }
  return c;
}

void FlowEdits::applyConditions(Conditions c) {
  const std::size_t cells = static_cast<std::size_t>(setup_.geo.SizeX()) * static_cast<std::size_t>(setup_.geo.SizeY());
  if (!heat_ || c.condition.size() != cells || c.value.size() != cells) return;  // of another grid, or no heat
  flow_.setThermalConditions(c.condition, c.value);
  condition_ = std::move(c.condition);
  value_ = std::move(c.value);
}

void FlowEdits::takeHeatFromFlow() {
  const std::optional<LB::HeatSetting> h = flow_.heat();
  condition_.clear();
  value_.clear();
  if (!h) {
    heat_.reset();
    return;
  }
  if (!heat_) heat_ = heatNumbersOf(*h, physics_.nue, setup_.length);
  const std::size_t cells = static_cast<std::size_t>(setup_.geo.SizeX()) * static_cast<std::size_t>(setup_.geo.SizeY());
  condition_ = h->condition.size() == cells ? h->condition : std::vector<double>(cells, ThermalCondition::Adiabatic);
  value_ = h->value.size() == cells ? h->value : std::vector<double>(cells, 0.0);
}

void FlowEdits::setHeat(double rayleigh) {
  HeatNumbers numbers = heatNumbers();
  if (const std::string refusal = rayleighRefusal(rayleigh, numbers.prandtl, physics_.nue, setup_.length);
      !refusal.empty())
    throw Catalogue::InputError(refusal);
  const std::string what = heat_ ? "the change of Ra from " + shownValue(heat_->rayleigh) + " to " + shownValue(rayleigh)
                                 : "turning the heat on at Ra " + shownValue(rayleigh);
  numbers.rayleigh = rayleigh;
  if (heat_) {
    heat_ = numbers;
    refitHeat();
  } else {
    LB::HeatSetting setting = heatSettingOf(numbers, physics_.nue, setup_.length);
    Conditions c = baseConditions();
    setting.condition = c.condition;
    setting.value = c.value;
    try {
      flow_.setHeat(std::move(setting));
    } catch (const std::invalid_argument& e) {
      throw Catalogue::InputError(std::string("Heat: ") + e.what());
    }
    heat_ = numbers;
    condition_ = std::move(c.condition);
    value_ = std::move(c.value);
  }
  nextHeat_ = numbers;
  noteChange(Change::Kind::Heat, what);
}

void FlowEdits::setHeat() {
  if (!heat_) setHeat(std::min(nextHeat_.rayleigh, maxRayleigh(nextHeat_.prandtl, physics_.nue, setup_.length)));
}

void FlowEdits::setStartingRayleigh(double rayleigh) {
  if (const std::string refusal = rayleighRefusal(rayleigh, nextHeat_.prandtl, physics_.nue, setup_.length);
      !refusal.empty())
    throw Catalogue::InputError(refusal);
  nextHeat_.rayleigh = rayleigh;
}

void FlowEdits::clearHeat() {
  if (!heat_) return;
  flow_.clearHeat();
  nextHeat_ = *heat_;
  heat_.reset();
  condition_.clear();
  value_.clear();
}

void FlowEdits::refitHeat() {
  if (!heat_) return;
  const std::optional<LB::HeatSetting> current = flow_.heat();
  if (!current) return;
  LB::HeatSetting setting = heatSettingOf(*heat_, physics_.nue, setup_.length);
  setting.referenceTemperature = current->referenceTemperature;  // a set-up's own stays
  setting.condition = current->condition;
  setting.value = current->value;
  setting.initialTemperature = current->initialTemperature;
  if (setting == *current) return;
  // At rest through both, so that no step runs on the initial temperature.
  flow_.atRest([&] {
    const LB::ScalarField t = flow_.temperature();
    flow_.setHeat(std::move(setting));
    try {
      flow_.setTemperature(t);
    } catch (const std::invalid_argument&) {
      // Not finite somewhere (a diverged flow): it starts from its initial temperature.
    }
  });
}

// ---- Live parameters and the grid ----

void FlowEdits::setFlowParameters(double re, double u) {
  if (const std::string refusal = flowParametersRefusal(re, u, setup_, heat_); !refusal.empty())
    throw Catalogue::InputError(refusal);
  if (re == setup_.re && u == setup_.u) return;
  const Catalogue::Physics physics = Catalogue::physicsOf(re, u, setup_.length);
  Parameters before{setup_.re, setup_.u, copyFlow()};
  flow_.setViscosity(physics.nue);
  std::string what = "the change of ", back;
  if (re != setup_.re) {
    what += "Re from " + shownValue(setup_.re) + " to " + shownValue(re);
    back = "Re " + shownValue(setup_.re);
  }
  if (u != setup_.u) {
    what += std::string(re != setup_.re ? " and of " : "") + "U from " + shownValue(setup_.u) + " to " + shownValue(u);
    back += std::string(re != setup_.re ? ", " : "") + "U " + shownValue(setup_.u);
  }
  const double factor = u / setup_.u;
  setup_.re = preset_.re = re;
  setup_.u = preset_.u = u;
  physics_ = physics;
  refitHeat();  // Pr and Ra kept at the new viscosity
  // The inlets scaled as lbflow's presets scale them; a same-size update keeps the state.
  if (factor != 1.0) {
    auto scaled = [&](const GeoMatrix& g) { return withInletsScaled(g, factor); };
    preset_.geo = scaled(preset_.geo);
    for (Edit& e : undo_) e.geometry = scaled(e.geometry);
    for (Edit& e : redo_) e.geometry = scaled(e.geometry);
    applyGeometry(scaled(setup_.geo), FlowChange::Keep);  // and with it the measurement at the new speed
  } else {
    flow_.flowChanged();  // the series start afresh at the new Re
  }
  noteChange(Change::Kind::Parameters, std::move(what));
  lastChange_.back = std::move(back);
  parametersBefore_ = std::move(before);
}

void FlowEdits::revertParameters() {
  if (!parametersBefore_) return;
  const Parameters before = *parametersBefore_;
  setFlowParameters(before.re, before.u);
  parametersBefore_.reset();  // a way back, not a change to go back from
  if (diverged_) restartFlow(before.flow.get());
}

double FlowEdits::regrid(double factor, double maxCells) {
  const std::string name = factor > 1.0 ? "Finer" : "Coarser";
  const RegridSize size = regridSize(setup_, factor, maxCells);
  if (!size.refusal.empty()) throw Catalogue::InputError(size.refusal);
  const GeoMatrix& old = setup_.geo;
  const int nx = old.SizeX(), ny = old.SizeY(), nx2 = size.nx, ny2 = size.ny;
  const std::string stays = "; the grid stays " + gridText(nx, ny);
  const Catalogue::Preset* preset = Catalogue::presetNamed(setup_.name);
  if (!preset) throw Catalogue::InputError(name + ": the flow is no preset" + stays);
  Catalogue::FlowSetup next;
  try {
    next = sandboxPreset(*preset, {nx2, ny2}, setup_.re, setup_.u);  // throws before anything changes
  } catch (const Catalogue::InputError& e) {
    if (factor > 1.0) throw Catalogue::InputError(name + ": " + e.what());
    throw Catalogue::InputError(name + ": " + gridText(nx2, ny2) + " cells leave the " + setup_.name +
                                " preset no room for its shape" + stays);
  }
  if (const std::string refusal =
          Catalogue::tauRefusal(next.re, next.u, next.length, next.lengthName, sandboxTauRemedies(next));
      !refusal.empty())
    throw Catalogue::InputError(name + ": at " + gridText(nx2, ny2) + " cells, " + refusal);
  // The same world rectangle in finer or coarser cells: the remapping interpolates by
  // world position.
  const double ratio = regridRatio(nx, nx2);
  GeoMatrix presetGeo(nx2, ny2, old.origin().X, old.origin().Y, old.spacing() * ratio);
  for (int x = 0; x < nx2; ++x)
    for (int y = 0; y < ny2; ++y)
      presetGeo.setCell(x, y, {next.geo.Matrix(x, y, GeoLayer::Type), next.geo.Matrix(x, y, GeoLayer::Rho),
                               next.geo.Matrix(x, y, GeoLayer::Ux), next.geo.Matrix(x, y, GeoLayer::Uy)});
  GeoMatrix geo = carryEdits(preset_.geo, old, presetGeo);
  const Catalogue::Physics physics = Catalogue::physicsOf(next.re, next.u, next.length);
  // At rest through all of it: the new grid's first step has the new viscosity, and the host
  // measures its obstacles (a sample of the old grid's on the new one would not fit).
  flow_.atRest([&] {
    handOver(geo, FlowChange::Keep);
    flow_.setViscosity(physics.nue);
    flow_.setInterpolatedWalls(next.walls);  // the re-grid dropped the old grid's links
    next.geo = std::move(geo);
    preset_ = next;
    preset_.geo = std::move(presetGeo);
    setup_ = std::move(next);
    physics_ = physics;
    // The flow resampled the temperature and the conditions; Pr and Ra are kept on the new cells.
    takeHeatFromFlow();
    refitHeat();
    setupConditions_.clear();  // of the old grid
    setupValues_.clear();
    undo_.clear();
    redo_.clear();
    flow_.flowChanged();
  });
  noteChange(Change::Kind::Regrid, name + " (the re-grid to " + gridText(nx2, ny2) + " cells)");
  return ratio;
}

// ---- A diverged flow ----

void FlowEdits::noteDivergence(const LB::FlowHealth& health) {
  diverged_ = true;
  divergenceHealth_ = health;
}

void FlowEdits::noteReset() {
  diverged_ = false;
  noteChange(Change::Kind::Reset, "the reset");
}

void FlowEdits::restartFlow(const FlowCopy* copy) {
  // Every cell back at rest first: a diverged flow leaves not-a-number in boundary cells too.
  // The step count starts again from 0 with it, and the temperature from its initial one.
  flow_.initDistributions();
  const int nx = setup_.geo.SizeX(), ny = setup_.geo.SizeY();
  if (copy && copy->flow.nx == nx && copy->flow.ny == ny) flow_.initialiseFlow(copy->flow.rho, copy->flow.ux, copy->flow.uy);
  if (copy && heat_ && copy->temperature.nx() == nx && copy->temperature.ny() == ny) try {
      flow_.setTemperature(copy->temperature);
    } catch (const std::invalid_argument&) {
      // Not finite somewhere: it keeps its initial temperature.
    }
  diverged_ = false;
  flow_.flowChanged();  // without the samples of the diverged flow
}

void FlowEdits::restartFromLastEdit() { restartFlow(undo_.empty() ? nullptr : undo_.back().flow.get()); }

}  // namespace Hydrova::Sandbox
