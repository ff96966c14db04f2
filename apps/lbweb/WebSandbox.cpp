#include "apps/lbweb/WebSandbox.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "apps/lbsandbox/Parameters.hpp"
#include "apps/lbsandbox/Regrid.hpp"
#include <hydrova/analysis/Periodic.hpp>
#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/catalogue/MaskColours.hpp>
#include <hydrova/catalogue/Scales.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/lattice/ThermalCondition.hpp>
#include <hydrova/visualisation/Pressure.hpp>
#include <hydrova/visualisation/Vorticity.hpp>

namespace Hydrova::Web {

using Geometries::CellValues;
using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using LB::ThermalCondition;
using Sandbox::Change;

namespace {

std::string shown(double v) {
  std::ostringstream s;
  s.precision(4);
  s << v;
  return s.str();
}

// A string as a JSON string literal.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// A number for JSON: null where it is not finite.
std::string number(double v) {
  if (!std::isfinite(v)) return "null";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

std::string hexColour(Host::Color c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.r, c.g, c.b);
  return buffer;
}

// Runs `change`, turning what the core or the catalogue refuses into its text.
template <class Change>
std::string refusalOf(Change&& change) {
  try {
    change();
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Walls, inactive cells and the frame in the picture: the desktop's gray; inlets and outlets
// in the mask's colours, lightened, so that a person sees where the flow comes and goes.
constexpr std::uint8_t wallGray = 110;
const Host::Color hotWall{214, 47, 39}, coldWall{38, 96, 204};

}  // namespace

WebSandbox::WebSandbox() = default;
WebSandbox::~WebSandbox() = default;

// ---- The flow ----

std::string WebSandbox::presets() {
  std::string out = "[";
  for (const Catalogue::Preset& p : Catalogue::presets()) {
    if (out.size() > 1) out += ",";
    out += "{\"name\":" + quoted(p.name) + ",\"label\":" + quoted(p.name) +
           ",\"heat\":" + (p.prandtl > 0.0 ? "true" : "false") + "}";
  }
  return out + "]";
}

std::string WebSandbox::load(const std::string& name) {
  return refusalOf([&] {
    const Catalogue::Preset* preset = Catalogue::presetNamed(name);
    if (!preset) throw Catalogue::InputError("unknown preset '" + name + "'; one of " + Catalogue::presetNames());
    // The sandbox's flows: the preset at its interactive size and the speed of a flow drawn
    // on, its round walls interpolated (strokes stay Wall cells).
    Catalogue::FlowSetup setup =
        Catalogue::presetSetup(*preset, preset->interactiveSize, preset->re, Catalogue::interactiveSpeed,
                               Catalogue::Lid::VelocityCells, Catalogue::WallModel::Interpolated);
    start(std::move(setup), "the start of the " + name + " preset");
  });
}

std::string WebSandbox::loadMask(const std::uint8_t* rgba, int w, int h) {
  return refusalOf([&] {
    const std::string what = "the mask";
    if (!rgba || w < 3 || h < 3)
      throw Catalogue::InputError(what + " is " + std::to_string(w) + "x" + std::to_string(h) +
                                  " pixels; it needs at least 3x3");
    if (double(w) * double(h) > maxCells)
      throw Catalogue::InputError(what + " has " + std::to_string(w) + "x" + std::to_string(h) + " pixels, past the " +
                                  shown(maxCells / 1e6) + " million cells of the sandbox's largest grid");
    GeoMatrix geo(w, h);
    std::int64_t fluid = 0;
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = rgba + (static_cast<std::size_t>(row) * w + x) * 4;
        if (p[3] != 255)
          throw Catalogue::InputError(what + ": pixel (" + std::to_string(x) + ", " + std::to_string(row) +
                                      ") is not opaque; the colour code needs opaque pixels");
        bool snapped = false;
        const std::optional<Catalogue::MaskCell> cell = Catalogue::maskCellOf(p[0], p[1], p[2], snapped);
        if (!cell)
          throw Catalogue::InputError(what + ": pixel (" + std::to_string(x) + ", " + std::to_string(row) +
                                      ") is no cell type and not near one (" + Catalogue::maskCodeText + ")");
        const CellValues values = *cell == Catalogue::MaskCell::Wall       ? CellValues::wall()
                                  : *cell == Catalogue::MaskCell::Inlet    ? CellValues::velocity(Catalogue::interactiveSpeed, 0.0)
                                  : *cell == Catalogue::MaskCell::Outlet   ? CellValues::density(1.0)
                                  : *cell == Catalogue::MaskCell::Inactive ? CellValues::inactive()
                                                                           : CellValues::fluid();
        geo.setCell(x, h - 1 - row, values);  // the top row is the grid's top
        fluid += *cell == Catalogue::MaskCell::Fluid;
      }
    if (fluid == 0) throw Catalogue::InputError(what + " has no fluid (white) pixel");
    Catalogue::FlowSetup setup;
    setup.name = "mask";
    setup.geo = std::move(geo);
    setup.length = h;
    setup.lengthName = "image height";
    setup.fromImage = true;
    setup.re = Catalogue::imageReynolds;
    setup.u = Catalogue::interactiveSpeed;
    start(std::move(setup), "loading the mask");
  });
}

void WebSandbox::start(Catalogue::FlowSetup setup, std::string what) {
  if (const std::string refusal = Catalogue::tauRefusal(setup.re, setup.u, setup.length, setup.lengthName,
                                                        Sandbox::sandboxTauRemedies(setup));
      !refusal.empty())
    throw Catalogue::InputError(refusal);
  const Catalogue::Physics physics = Catalogue::physicsOf(setup.re, setup.u, setup.length);
  const Sandbox::Narrowing narrowing = Sandbox::narrowingOf(setup.geo);
  GeoMatrix applied = Sandbox::withInletsScaled(setup.geo, narrowing.factor);
  // Built before anything changes, so that a set-up the core refuses leaves the flow running.
  auto flow = std::make_unique<LB::FlowSolver>(applied, physics.nue);
  flow->setThreads(threads_);
  flow->setCollision(collision_);
  flow->setInterpolatedWalls(setup.walls);
  flow->setOutflowEdges(setup.outflow);
  flow->setPeriodic(setup.periodic);
  if (setup.forceX != 0.0 || setup.forceY != 0.0) flow->setBodyForce(setup.forceX, setup.forceY);
  if (setup.heat) flow->setHeat(setup.heat->setting);
  if (setup.vortexStart) {
    const int nx = setup.geo.SizeX(), ny = setup.geo.SizeY();
    LB::ScalarField rho(nx, ny), ux(nx, ny), uy(nx, ny);
    Catalogue::taylorGreenStart(setup.u, rho, ux, uy);
    flow->initialiseFlow(rho, ux, uy);
  }
  // Erased walls take the flow around them, not a resting fluid that the stream must push.
  flow->setRefillNewFluid(true);
  flow_ = std::move(flow);
  setup_ = std::move(setup);
  preset_ = setup_;
  applied_ = std::move(applied);
  narrowing_ = narrowing;
  physics_ = physics;
  undo_.clear();
  redo_.clear();
  stroke_.reset();
  diverged_ = false;
  heat_.reset();
  tracers_.clear();
  takeHeatFromFlow();
  setupConditions_ = condition_;
  setupValues_ = value_;
  rearmWatch();
  restartForces();
  noteChange(Change::Kind::Load, std::move(what));
}

int WebSandbox::width() const { return setup_.geo.SizeX(); }
int WebSandbox::height() const { return setup_.geo.SizeY(); }
std::int64_t WebSandbox::steps() const { return flow_ ? flow_->steps() : 0; }
std::size_t WebSandbox::cells() const {
  return static_cast<std::size_t>(setup_.geo.SizeX()) * static_cast<std::size_t>(setup_.geo.SizeY());
}

std::int64_t WebSandbox::step(std::int64_t n) {
  if (!flow_ || diverged_ || n <= 0) return 0;
  std::int64_t taken = 0;
  while (taken < n && !diverged_) {
    // Up to the next look, so that the looks fall on the same steps however the page batches.
    const std::int64_t toLook = stepsPerLook - flow_->steps() % stepsPerLook;
    const std::int64_t k = std::min(n - taken, toLook);
    flow_->advance(k);
    taken += k;
    if (flow_->steps() % stepsPerLook == 0) look();
  }
  return taken;
}

void WebSandbox::look() {
  const LB::FlowHealth health = flow_->health();
  if (!health.sound()) {
    diverged_ = true;
    divergenceHealth_ = health;
    divergenceText_ = Sandbox::divergenceMessage(lastChange_, health, collision_,
                                                 Catalogue::edgeAdvice(health, setup_.geo));
    return;
  }
  for (const auto& w : {watch_.tau(flow_->tau()), watch_.fastest(health.maxSpeed, flow_->steps())})
    if (w) latticeWarning_ = *w;
  if (obstacles_.count > 0) {
    const std::vector<LB::Analysis::Vec2> forces =
        setup_.walls.empty()
            ? LB::Analysis::obstacleForces(flow_->distributions(), flow_->cellTypes(), flow_->ux(), flow_->uy(), obstacles_)
            : LB::Analysis::interpolatedWallForces(flow_->distributions(), flow_->cellTypes(), obstacles_, setup_.walls);
    const LB::Analysis::Coefficients c = LB::Analysis::coefficientsOf(forces.front(), 1.0, forceSpeed_, setup_.length);
    forceTimes_.push_back(double(flow_->steps()));
    drag_.push_back(c.drag);
    lift_.push_back(c.lift);
    // Some five periods of the cylinder's street: each stays wide enough to read.
    constexpr std::size_t kept = 500;
    if (forceTimes_.size() > kept)
      for (auto* series : {&forceTimes_, &drag_, &lift_}) series->erase(series->begin());
  }
  if (tracing_) tracers_.move(flow_->rho(), flow_->ux(), flow_->uy(), flow_->cellTypes(), setup_.geo, flow_->steps());
}

void WebSandbox::setThreads(int threads) {
  threads_ = std::clamp(threads, 1, 64);
  if (flow_) flow_->setThreads(threads_);
}

int WebSandbox::threads() const {
  if (!flow_) return threads_;
  return flow_->threadsInUse() > 0 ? flow_->threadsInUse() : threads_;
}

std::string WebSandbox::operators() {
  std::string out = "[";
  for (const Catalogue::CollisionEntry& e : Catalogue::collisionTable)
    out += std::string(out.size() > 1 ? "," : "") + "{\"name\":" + quoted(e.name) + ",\"label\":" + quoted(e.label) + "}";
  return out + "]";
}

std::string WebSandbox::setOperator(const std::string& name) {
  const std::optional<LB::CollisionOperator> op = Catalogue::valueNamed(Catalogue::collisionTable, name);
  if (!op) return "unknown operator '" + name + "'; one of " + Catalogue::namesOf(Catalogue::collisionTable, "'");
  if (*op == collision_) return {};
  collision_ = *op;
  if (flow_) flow_->setCollision(collision_);
  rearmWatch();
  noteChange(Change::Kind::Operator, std::string("the switch to ") + Catalogue::collisionLabel(collision_));
  return {};
}

std::string WebSandbox::operatorName() const { return Catalogue::collisionName(collision_); }

void WebSandbox::reset() {
  if (!flow_) return;
  flow_->initDistributions();
  diverged_ = false;
  rearmWatch();
  restartForces();
  noteChange(Change::Kind::Reset, "the reset");
}

void WebSandbox::noteChange(Change::Kind kind, std::string what) {
  lastChange_ = {kind, std::move(what), {}};
  parametersBefore_.reset();
}

void WebSandbox::rearmWatch() {
  watch_.rearm(Catalogue::sandboxControls(collision_));
  latticeWarning_.clear();
}

void WebSandbox::restartForces() {
  forceTimes_.clear();
  drag_.clear();
  lift_.clear();
  obstacles_ = flow_ ? LB::Analysis::findObstacles(flow_->cellTypes()) : LB::Analysis::ObstacleLabels{};
  // The coefficients of the inlet's speed as the narrowing leaves it.
  forceSpeed_ = narrowing_.factor > 0.0 ? setup_.u * narrowing_.factor : setup_.u;
}

// ---- Walls ----

std::string WebSandbox::beginStroke(const std::string& brush) {
  static const std::pair<const char*, Sandbox::Brush> brushes[] = {
      {"wall", Sandbox::Brush::Wall}, {"erase", Sandbox::Brush::Erase}, {"hot", Sandbox::Brush::Hot}, {"cold", Sandbox::Brush::Cold}};
  for (const auto& [name, b] : brushes)
    if (brush == name) {
      stroke_ = b;
      strokeChanged_ = false;
      return {};
    }
  return "unknown brush '" + brush + "'; one of 'wall', 'erase', 'hot' or 'cold'";
}

void WebSandbox::endStroke() { stroke_.reset(); }

std::string WebSandbox::strokeSegment(double x0, double y0, double x1, double y1, double radius) {
  if (!flow_ || !stroke_) return {};
  return refusalOf([&] {
    Sandbox::StrokeChange change = Sandbox::strokeChange(setup_.geo, {x0, y0}, {x1, y1}, radius, *stroke_,
                                                         heat_ ? &condition_ : nullptr, heat_ ? &value_ : nullptr);
    if (change.empty()) return;
    // A hot or cold wall needs heat: on at the numbers it would start with, where they are allowed.
    if (Sandbox::isThermal(*stroke_) && !heat_) {
      if (const std::string refusal =
              setHeat(std::min(nextHeat_.rayleigh, Sandbox::maxRayleigh(nextHeat_.prandtl, physics_.nue, setup_.length)));
          !refusal.empty())
        throw Catalogue::InputError(refusal);
      strokeChanged_ = false;  // turning heat on was no part of the stroke's edit
    }
    if (!strokeChanged_) pushEdit();
    std::optional<Conditions> conditions;
    if (heat_) {
      conditions = Conditions{condition_, value_};
      for (const std::size_t k : change.thermalCells) {
        conditions->condition[k] = change.condition;
        conditions->value[k] = change.value;
      }
    }
    if (change.geometry)
      applyGeometry(std::move(*change.geometry), true, std::move(conditions));
    else
      applyConditions(std::move(*conditions));
    if (!strokeChanged_) noteChange(Change::Kind::Walls, "the last stroke");
    strokeChanged_ = true;
  });
}

std::shared_ptr<const WebSandbox::FlowCopy> WebSandbox::copyFlow() const {
  return std::make_shared<const FlowCopy>(FlowCopy{flow_->snapshot(), heat_ ? flow_->temperature() : LB::ScalarField()});
}

void WebSandbox::pushEdit() {
  undo_.push_back({setup_.geo, copyFlow(), {condition_, value_}});
  if (undo_.size() > maxEdits) undo_.erase(undo_.begin());
  redo_.clear();
}

void WebSandbox::undo() {
  if (!flow_ || undo_.empty()) return;
  Edit e = std::move(undo_.back());
  undo_.pop_back();
  redo_.push_back({setup_.geo, e.flow, {condition_, value_}});
  applyGeometry(std::move(e.geometry), true, std::move(e.thermal));
  noteChange(Change::Kind::Undo, "the undo");
  if (diverged_) restartFlow(e.flow.get());
}

void WebSandbox::redo() {
  if (!flow_ || redo_.empty()) return;
  Edit e = std::move(redo_.back());
  redo_.pop_back();
  undo_.push_back({setup_.geo, e.flow, {condition_, value_}});
  applyGeometry(std::move(e.geometry), true, std::move(e.thermal));
  noteChange(Change::Kind::Walls, "the redo");
}

void WebSandbox::clearWalls() {
  if (!flow_) return;
  GeoMatrix cleared = preset_.geo;
  if (cleared.SizeX() != setup_.geo.SizeX() || cleared.SizeY() != setup_.geo.SizeY()) return;
  pushEdit();
  applyGeometry(std::move(cleared), true, baseConditions());
  noteChange(Change::Kind::Walls, "clearing the walls");
}

int WebSandbox::wallCells() const { return static_cast<int>(setup_.geo.count(LB::CellType::Wall)); }

void WebSandbox::applyGeometry(GeoMatrix next, bool slowWithInlets, std::optional<Conditions> conditions) {
  if (conditions) applyConditions(std::move(*conditions));
  const Sandbox::Narrowing narrowing = Sandbox::narrowingOf(next);
  GeoMatrix applied = Sandbox::withInletsScaled(next, narrowing.factor);
  // A wall that narrows the way holds the inlets back; the flow already under way slows with
  // them, or its momentum would still drive the gap's flow past what the lattice carries.
  const double before = narrowing_.inflow * narrowing_.factor, after = narrowing.inflow * narrowing.factor;
  if (slowWithInlets && !diverged_ && after < before) {
    LB::FieldSnapshot flow = flow_->snapshot();
    const double ratio = after / before;
    for (int x = 0; x < flow.nx; ++x)
      for (int y = 0; y < flow.ny; ++y) {
        flow.ux[x][y] *= ratio;
        flow.uy[x][y] *= ratio;
      }
    try {
      flow_->initialiseFlow(flow.rho, flow.ux, flow.uy);
    } catch (const std::invalid_argument&) {
      // Not finite somewhere: the next look reports it.
    }
  }
  flow_->updateGeometry(applied, applied_);
  applied_ = std::move(applied);
  narrowing_ = narrowing;
  setup_.geo = std::move(next);
  restartForces();
}

// ---- Heat ----

WebSandbox::Conditions WebSandbox::baseConditions() const {
  if (setupConditions_.size() == cells()) return {setupConditions_, setupValues_};
  Conditions c{std::vector<double>(cells(), ThermalCondition::Adiabatic), std::vector<double>(cells(), 0.0)};
  // Fresh fluid comes in at the reference temperature; the outlets let the heat out.
  const int ny = setup_.geo.SizeY();
  for (int x = 0; x < setup_.geo.SizeX(); ++x)
    for (int y = 0; y < ny; ++y)
      if (setup_.geo.Matrix(x, y, GeoLayer::Type) == LB::CellType::VelocityBoundary) {
        const std::size_t k = static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) + y;
        c.condition[k] = ThermalCondition::FixedTemperature;
        c.value[k] = Sandbox::referenceTemperature;
      }
  return c;
}

void WebSandbox::applyConditions(Conditions c) {
  if (!heat_ || c.condition.size() != cells() || c.value.size() != cells()) return;  // of another grid, or no heat
  flow_->setThermalConditions(c.condition, c.value);
  condition_ = std::move(c.condition);
  value_ = std::move(c.value);
}

void WebSandbox::takeHeatFromFlow() {
  const LB::HeatSetting* h = flow_->heat();
  condition_.clear();
  value_.clear();
  if (!h) {
    heat_.reset();
    return;
  }
  if (!heat_) heat_ = Sandbox::heatNumbersOf(*h, physics_.nue, setup_.length);
  condition_ = h->condition.size() == cells() ? h->condition : std::vector<double>(cells(), ThermalCondition::Adiabatic);
  value_ = h->value.size() == cells() ? h->value : std::vector<double>(cells(), 0.0);
}

std::string WebSandbox::setHeat(double rayleigh) {
  if (!flow_) return {};
  return refusalOf([&] {
    Sandbox::HeatNumbers numbers = heat_ ? *heat_ : nextHeat_;
    if (const std::string refusal = Sandbox::rayleighRefusal(rayleigh, numbers.prandtl, physics_.nue, setup_.length);
        !refusal.empty())
      throw Catalogue::InputError(refusal);
    const std::string what = heat_ ? "the change of Ra from " + shown(heat_->rayleigh) + " to " + shown(rayleigh)
                                   : "turning the heat on at Ra " + shown(rayleigh);
    numbers.rayleigh = rayleigh;
    if (heat_) {
      heat_ = numbers;
      refitHeat();
    } else {
      LB::HeatSetting setting = Sandbox::heatSettingOf(numbers, physics_.nue, setup_.length);
      Conditions c = baseConditions();
      setting.condition = c.condition;
      setting.value = c.value;
      try {
        flow_->setHeat(std::move(setting));
      } catch (const std::invalid_argument& e) {
        throw Catalogue::InputError(std::string("Heat: ") + e.what());
      }
      heat_ = numbers;
      condition_ = std::move(c.condition);
      value_ = std::move(c.value);
    }
    nextHeat_ = numbers;
    noteChange(Change::Kind::Heat, what);
  });
}

void WebSandbox::clearHeat() {
  if (!flow_ || !heat_) return;
  flow_->clearHeat();
  nextHeat_ = *heat_;
  heat_.reset();
  condition_.clear();
  value_.clear();
  if (quantity_ == Catalogue::Quantity::Temperature) quantity_ = Catalogue::Quantity::Speed;
}

void WebSandbox::refitHeat() {
  if (!heat_) return;
  const LB::HeatSetting* current = flow_->heat();
  if (!current) return;
  LB::HeatSetting setting = Sandbox::heatSettingOf(*heat_, physics_.nue, setup_.length);
  setting.referenceTemperature = current->referenceTemperature;  // a set-up's own stays
  setting.condition = current->condition;
  setting.value = current->value;
  setting.initialTemperature = current->initialTemperature;
  if (setting == *current) return;
  const LB::ScalarField t = flow_->temperature();
  flow_->setHeat(std::move(setting));
  try {
    flow_->setTemperature(t);
  } catch (const std::invalid_argument&) {
    // Not finite somewhere (a diverged flow): it starts from its initial temperature.
  }
}

// ---- Live parameters and the grid ----

std::string WebSandbox::setFlow(double re, double u) {
  if (!flow_) return {};
  return refusalOf([&] {
    if (const std::string refusal = Sandbox::flowParametersRefusal(re, u, setup_, heat_); !refusal.empty())
      throw Catalogue::InputError(refusal);
    if (re == setup_.re && u == setup_.u) return;
    const Catalogue::Physics physics = Catalogue::physicsOf(re, u, setup_.length);
    Parameters before{setup_.re, setup_.u, copyFlow()};
    flow_->setViscosity(physics.nue);
    std::string what = "the change of ", back;
    if (re != setup_.re) {
      what += "Re from " + shown(setup_.re) + " to " + shown(re);
      back = "Re " + shown(setup_.re);
    }
    if (u != setup_.u) {
      what += std::string(re != setup_.re ? " and of " : "") + "U from " + shown(setup_.u) + " to " + shown(u);
      back += std::string(re != setup_.re ? ", " : "") + "U " + shown(setup_.u);
    }
    const double factor = u / setup_.u;
    setup_.re = preset_.re = re;
    setup_.u = preset_.u = u;
    physics_ = physics;
    refitHeat();  // Pr and Ra kept at the new viscosity
    // The inlets scaled with the speed; a same-size update keeps the state.
    if (factor != 1.0) {
      auto scaled = [&](const GeoMatrix& g) { return Sandbox::withInletsScaled(g, factor); };
      preset_.geo = scaled(preset_.geo);
      for (Edit& e : undo_) e.geometry = scaled(e.geometry);
      for (Edit& e : redo_) e.geometry = scaled(e.geometry);
      applyGeometry(scaled(setup_.geo), false, std::nullopt);
    } else {
      restartForces();
    }
    noteChange(Change::Kind::Parameters, std::move(what));
    lastChange_.back = std::move(back);
    parametersBefore_ = std::move(before);
    rearmWatch();
  });
}

std::string WebSandbox::regrid(double factor) {
  if (!flow_) return {};
  return refusalOf([&] {
    const std::string name = factor > 1.0 ? "Finer" : "Coarser";
    const Sandbox::RegridSize size = Sandbox::regridSize(setup_, factor, maxCells);
    if (!size.refusal.empty()) throw Catalogue::InputError(size.refusal);
    const GeoMatrix& old = setup_.geo;
    const int nx = old.SizeX(), ny = old.SizeY(), nx2 = size.nx, ny2 = size.ny;
    const std::string grid = std::to_string(nx2) + "x" + std::to_string(ny2);
    const Catalogue::Preset* preset = Catalogue::presetNamed(setup_.name);
    if (!preset) throw Catalogue::InputError(name + ": the flow is no preset");
    Catalogue::FlowSetup next;
    try {
      next = Catalogue::presetSetup(*preset, {nx2, ny2}, setup_.re, setup_.u, Catalogue::Lid::VelocityCells,
                                    Catalogue::WallModel::Interpolated);
    } catch (const Catalogue::InputError& e) {
      if (factor > 1.0) throw Catalogue::InputError(name + ": " + e.what());
      throw Catalogue::InputError(name + ": " + grid + " cells leave the " + setup_.name +
                                  " preset no room for its shape; the grid stays " + std::to_string(nx) + "x" +
                                  std::to_string(ny));
    }
    if (const std::string refusal = Catalogue::tauRefusal(next.re, next.u, next.length, next.lengthName,
                                                          Sandbox::sandboxTauRemedies(next));
        !refusal.empty())
      throw Catalogue::InputError(name + ": at " + grid + " cells, " + refusal);
    // The same world rectangle in finer or coarser cells: the remapping interpolates by world position.
    const double ratio = Sandbox::regridRatio(nx, nx2);
    GeoMatrix presetGeo(nx2, ny2, old.origin().X, old.origin().Y, old.spacing() * ratio);
    for (int x = 0; x < nx2; ++x)
      for (int y = 0; y < ny2; ++y)
        presetGeo.setCell(x, y, {next.geo.Matrix(x, y, GeoLayer::Type), next.geo.Matrix(x, y, GeoLayer::Rho),
                                 next.geo.Matrix(x, y, GeoLayer::Ux), next.geo.Matrix(x, y, GeoLayer::Uy)});
    GeoMatrix geo = Sandbox::carryEdits(preset_.geo, old, presetGeo);
    const Catalogue::Physics physics = Catalogue::physicsOf(next.re, next.u, next.length);
    const Sandbox::Narrowing narrowing = Sandbox::narrowingOf(geo);
    GeoMatrix applied = Sandbox::withInletsScaled(geo, narrowing.factor);
    if (!flow_->updateGeometry(applied, applied_))
      throw Catalogue::InputError(name + ": the flow could not be carried to " + grid + " cells; load a preset");
    applied_ = std::move(applied);
    narrowing_ = narrowing;
    flow_->setViscosity(physics.nue);
    flow_->setInterpolatedWalls(next.walls);  // the re-grid dropped the old grid's links
    next.geo = std::move(geo);
    preset_ = next;
    preset_.geo = std::move(presetGeo);
    setup_ = std::move(next);
    physics_ = physics;
    takeHeatFromFlow();
    refitHeat();
    setupConditions_.clear();  // of the old grid
    setupValues_.clear();
    undo_.clear();
    redo_.clear();
    tracers_.regrid(ratio);
    restartForces();
    noteChange(Change::Kind::Regrid, name + " (the re-grid to " + grid + " cells)");
    rearmWatch();
  });
}

// ---- A diverged flow ----

void WebSandbox::restartFlow(const FlowCopy* copy) {
  // Every cell back at rest first: a diverged flow leaves not-a-number in boundary cells too.
  flow_->initDistributions();
  const int nx = setup_.geo.SizeX(), ny = setup_.geo.SizeY();
  try {
    if (copy && copy->flow.nx == nx && copy->flow.ny == ny) flow_->initialiseFlow(copy->flow.rho, copy->flow.ux, copy->flow.uy);
    if (copy && heat_ && copy->temperature.nx() == nx && copy->temperature.ny() == ny)
      flow_->setTemperature(copy->temperature);
  } catch (const std::invalid_argument&) {
    // Not finite somewhere: that part starts at rest.
  }
  diverged_ = false;
  restartForces();
}

std::string WebSandbox::recover(const std::string& id) {
  if (!flow_) return {};
  if (id == "undo") {
    if (!canUndo()) return "no stroke to undo";
    undo();
  } else if (id == "revert") {
    if (!parametersBefore_) return "no change of Re or U to go back from";
    const Parameters before = *parametersBefore_;
    const std::string refusal = setFlow(before.re, before.u);
    if (!refusal.empty()) return refusal;
    parametersBefore_.reset();  // a way back, not a change to go back from
    if (diverged_) restartFlow(before.flow.get());
  } else if (id == "stable-mrt") {
    collision_ = LB::CollisionOperator::StableMRT;
    flow_->setCollision(collision_);
    rearmWatch();
    restartFlow(undo_.empty() ? nullptr : undo_.back().flow.get());
  } else if (id == "reset") {
    reset();
  } else {
    return "unknown way back '" + id + "'; one of 'undo', 'revert', 'stable-mrt' or 'reset'";
  }
  return {};
}

// ---- Pictures ----

std::string WebSandbox::quantities() const {
  std::string out = "[";
  for (const Catalogue::QuantityEntry& e : Catalogue::quantityTable) {
    if (e.value == Catalogue::Quantity::Temperature && !heat_) continue;
    out += std::string(out.size() > 1 ? "," : "") + "{\"name\":" + quoted(e.name) + ",\"label\":" + quoted(e.label) + "}";
  }
  return out + "]";
}

std::string WebSandbox::setQuantity(const std::string& name) {
  const std::optional<Catalogue::Quantity> q = Catalogue::valueNamed(Catalogue::quantityTable, name);
  if (!q) return "unknown quantity '" + name + "'; one of " + Catalogue::namesOf(Catalogue::quantityTable, "'");
  if (*q == Catalogue::Quantity::Temperature && !heat_) return "the flow carries no temperature; turn the heat on (H)";
  quantity_ = *q;
  return {};
}

std::string WebSandbox::quantityName() const { return Catalogue::quantityName(quantity_); }

std::string WebSandbox::colourMaps() {
  std::string out = "[";
  for (const Catalogue::ColourMapEntry& e : Catalogue::colourMapTable) out += std::string(out.size() > 1 ? "," : "") + quoted(e.name);
  return out + "]";
}

std::string WebSandbox::setColourMap(const std::string& name) {
  if (name.empty()) {
    colourMap_.reset();
    return {};
  }
  const std::optional<LB::MC::ColourMap> m = Catalogue::valueNamed(Catalogue::colourMapTable, name);
  if (!m) return "unknown colour map '" + name + "'; one of " + Catalogue::namesOf(Catalogue::colourMapTable, "'");
  colourMap_ = *m;
  return {};
}

void WebSandbox::render() {
  if (!flow_) return;
  const int nx = width(), ny = height();
  const LB::ScalarField& types = flow_->cellTypes();
  auto isFluid = [&](int x, int y) { return types[x][y] == LB::CellType::Fluid; };
  // The values of the quantity, as the desktop's pictures take them.
  LB::ScalarField values(nx, ny, 0.0);
  const LB::ScalarField &rho = flow_->rho(), &ux = flow_->ux(), &uy = flow_->uy();
  switch (quantity_) {
    case Catalogue::Quantity::Pressure:
      for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) values[x][y] = rho[x][y] * LB::MC::pressureFactor;
      break;
    case Catalogue::Quantity::Speed:
      for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) values[x][y] = std::sqrt(ux[x][y] * ux[x][y] + uy[x][y] * uy[x][y]);
      break;
    case Catalogue::Quantity::Ux:
      std::copy_n(ux.data(), ux.size(), values.data());
      break;
    case Catalogue::Quantity::Uy:
      std::copy_n(uy.data(), uy.size(), values.data());
      break;
    case Catalogue::Quantity::Vorticity:
      LB::MC::vorticityField(ux, uy, isFluid, values);
      break;
    case Catalogue::Quantity::Temperature:
      if (heat_) values = flow_->temperature();
      break;
  }
  const bool vorticity = quantity_ == Catalogue::Quantity::Vorticity;
  std::vector<double> fluid;
  fluid.reserve(cells());
  for (int x = vorticity ? 1 : 0; x < (vorticity ? nx - 1 : nx); ++x)
    for (int y = vorticity ? 1 : 0; y < (vorticity ? ny - 1 : ny); ++y)
      if (isFluid(x, y)) fluid.push_back(values[x][y]);
  scale_ = Catalogue::shownScale(
      quantity_, [&](const LB::MC::RangePolicy& policy) {
        std::vector<double> v = fluid;
        return LB::MC::rangeOf(v, policy);
      },
      {colourMap_, std::nullopt, false});
  picture_.assign(cells() * 4, 255);
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      std::uint8_t* p = picture_.data() + (static_cast<std::size_t>(ny - 1 - y) * nx + x) * 4;
      const double t = types[x][y];
      Host::Color c{wallGray, wallGray, wallGray};
      if (t == LB::CellType::Fluid && scale_) {
        c = LB::MC::colourOf(*scale_, values[x][y]);
      } else if (t == LB::CellType::Wall && heat_) {
        // Hot and cold walls in their colours, as the desktop draws them.
        const std::size_t k = static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) + y;
        const double above = condition_[k] == ThermalCondition::FixedTemperature ? value_[k] - Sandbox::referenceTemperature
                             : condition_[k] == ThermalCondition::FixedFlux      ? value_[k]
                                                                                 : 0.0;
        if (above != 0.0) c = above > 0.0 ? hotWall : coldWall;
      }
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 255;
    }
}

std::string WebSandbox::colourBar() const {
  std::string out = "{\"label\":" + quoted(Catalogue::quantityLabel(quantity_)) + ",\"unit\":" +
                    quoted(quantity_ == Catalogue::Quantity::Temperature ? "as set" : "lattice units");
  if (!scale_) return out + ",\"min\":null,\"max\":null,\"clippedLow\":false,\"clippedHigh\":false,\"map\":null,\"stops\":[]}";
  out += ",\"min\":" + number(scale_->range.min) + ",\"max\":" + number(scale_->range.max) +
         ",\"clippedLow\":" + (scale_->clippedLow ? "true" : "false") +
         ",\"clippedHigh\":" + (scale_->clippedHigh ? "true" : "false") + ",\"map\":" +
         quoted(Catalogue::colourMapName(scale_->map)) + ",\"stops\":[";
  constexpr int stops = 16;
  for (int i = 0; i < stops; ++i) {
    const double v = scale_->range.min + (scale_->range.max - scale_->range.min) * i / (stops - 1);
    out += std::string(i ? "," : "") + quoted(hexColour(LB::MC::colourOf(*scale_, v)));
  }
  return out + "]}";
}

const std::vector<float>& WebSandbox::arrows(int spacing) {
  arrows_.clear();
  if (!flow_) return arrows_;
  spacing = std::clamp(spacing, 1, 1 << 20);
  const LB::ScalarField& types = flow_->cellTypes();
  for (int x = spacing / 2; x < width(); x += spacing)
    for (int y = spacing / 2; y < height(); y += spacing)
      if (types[x][y] == LB::CellType::Fluid)
        arrows_.insert(arrows_.end(), {float(x), float(y), float(flow_->ux()[x][y]), float(flow_->uy()[x][y])});
  return arrows_;
}

double WebSandbox::arrowScale() const {
  // Cells per unit of speed: the inlet's speed as three cells.
  return setup_.u > 0.0 ? 3.0 / setup_.u : 30.0;
}

const std::vector<float>& WebSandbox::tracers() {
  tracerView_.clear();
  for (const Sandbox::GridPoint& p : tracers_.points()) tracerView_.insert(tracerView_.end(), {float(p.x), float(p.y)});
  return tracerView_;
}

const std::vector<std::uint8_t>& WebSandbox::maskPicture() {
  const int nx = width(), ny = height();
  mask_.assign(cells() * 4, 255);
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      const Catalogue::MaskColour c = Catalogue::maskColourOf(setup_.geo.Matrix(x, y, GeoLayer::Type));
      std::uint8_t* p = mask_.data() + (static_cast<std::size_t>(ny - 1 - y) * nx + x) * 4;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  return mask_;
}

// ---- Measurements and state ----

std::string WebSandbox::forces() const {
  std::string out = std::string("{\"obstacle\":") + (obstacles_.count > 0 ? "true" : "false");
  auto series = [](const std::vector<double>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) s += ',';
      s += number(v[i]);
    }
    return s + "]";
  };
  out += ",\"drag\":" + series(drag_) + ",\"lift\":" + series(lift_);
  const LB::Analysis::ForceSummary s =
      LB::Analysis::forceSummaryOf(forceTimes_, drag_, lift_, setup_.length, forceSpeed_);
  const bool any = !drag_.empty();
  out += ",\"strouhal\":" + (s.periods.periodic ? number(s.strouhal) : std::string("null"));
  out += ",\"dragMean\":" + (any ? number(s.drag.mean) : std::string("null"));
  out += ",\"liftAmplitude\":" + (any ? number(s.lift.amplitude) : std::string("null"));
  return out + "}";
}

std::string WebSandbox::status() const {
  std::string out = "{\"step\":" + std::to_string(steps()) + ",\"diverged\":" + (diverged_ ? "true" : "false") +
                    ",\"message\":" + quoted(diverged_ ? divergenceText_ : std::string()) + ",\"recoveries\":[";
  if (diverged_) {
    const std::vector<Sandbox::RecoveryOffer> offers =
        Sandbox::recoveriesAfter(lastChange_, canUndo(), parametersBefore_.has_value(), collision_);
    for (std::size_t i = 0; i < offers.size(); ++i) {
      const char* id = offers[i].way == Sandbox::Recovery::Undo               ? "undo"
                       : offers[i].way == Sandbox::Recovery::RevertParameters ? "revert"
                       : offers[i].way == Sandbox::Recovery::StableOperator   ? "stable-mrt"
                                                                              : "reset";
      out += std::string(i ? "," : "") + "{\"id\":" + quoted(id) + ",\"label\":" + quoted(offers[i].label) + "}";
    }
  }
  return out + "],\"warning\":" + quoted(latticeWarning_) + ",\"lastChange\":" + quoted(lastChange_.what) +
         ",\"cells\":" + std::to_string(cells()) + "}";
}

std::string WebSandbox::checksum() const {
  if (!flow_) return {};
  std::uint64_t h = 1469598103934665603ull;
  auto add = [&](double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) {
      h ^= (bits >> (8 * i)) & 0xffu;
      h *= 1099511628211ull;
    }
  };
  const LB::DistributionField& f = flow_->distributions();
  for (int x = 0; x < flow_->nx(); ++x)
    for (int y = 0; y < flow_->ny(); ++y)
      for (int i = 0; i < LB::Q; ++i) add(f[x][y][i]);
  if (heat_)
    for (const double g : flow_->heatPopulations()) add(g);
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
  return buffer;
}

std::string WebSandbox::benchmark(std::int64_t n) {
  if (!flow_ || n <= 0) return "{\"mlups\":null,\"threads\":0,\"cells\":0,\"steps\":0,\"seconds\":0}";
  const double t0 = now();
  const std::int64_t taken = step(n);
  const double seconds = now() - t0;
  const double updates = double(taken) * flow_->numbNodes();
  return "{\"mlups\":" + number(seconds > 0.0 ? updates / seconds * 1e-6 : NAN) + ",\"threads\":" +
         std::to_string(threads()) + ",\"cells\":" + number(flow_->numbNodes()) + ",\"steps\":" + std::to_string(taken) +
         ",\"seconds\":" + number(seconds) + "}";
}

}  // namespace Hydrova::Web
