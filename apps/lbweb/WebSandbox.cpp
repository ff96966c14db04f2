/*
 * Runs one flow for the web page: builds a solver from a preset or a mask image, steps it, passes
 * edits on to it and turns its fields into pixels, float lists and JSON text. Solvers are made in
 * start() alone; edits reach the current one through SolverAccess. step() advances in stretches
 * between looks, and the looks gather the divergence, warnings, forces and tracer paths that the
 * reporting methods hand out. render() must run before the picture and colour bar match the
 * present flow. Methods that can refuse return the reason as text, empty when nothing was refused.
 */
#include "apps/lbweb/WebSandbox.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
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
  // JSON has no spelling for NaN or infinity. The 17 significant digits below let a reader get
  // back the same double.
  if (!std::isfinite(v)) return "null";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// Gives the "#rrggbb" form, whose seven characters and closing null fill the buffer exactly; the
// coldWall colour 38, 96, 204 gives #2660cc.
std::string hexColour(Host::Color c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.r, c.g, c.b);
  return buffer;
}

// Runs `change`, turning what the core or the catalogue refuses into its text.
template <class Change>
std::string refusalOf(Change&& change) {
  // An empty result means that the change went through. Nothing is rolled back here: what the
  // change did before it threw stays done, so callers put the steps that may refuse ahead of those
  // that alter the session.
  try {
    change();
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// A steady clock's seconds have no fixed origin, so only differences of two calls mean anything.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Walls and inactive cells in the picture: the desktop's gray; hot and cold walls its colours.
constexpr std::uint8_t wallGray = 110;
const Host::Color hotWall{214, 47, 39}, coldWall{38, 96, 204};

}  // namespace

// The core's flow as the edits reach it: stepped by this thread alone, so always at rest
// between the page's calls.
class WebSandbox::SolverAccess final : public Sandbox::FlowAccess {
public:
  // Keeps the session and not its solver, because start() replaces flow_ while this object lives
  // on. The methods that dereference flow_ need a loaded flow, which is why the session's edit
  // methods return early without one.
  explicit SolverAccess(WebSandbox& s) : s_(s) {}
  void atRest(const std::function<void()>& changes) override { changes(); }
  LB::FieldSnapshot snapshot() override { return s_.flow_->snapshot(); }
  LB::ScalarField temperature() override { return s_.flow_->temperature(); }
  void initialiseFlow(const LB::ScalarField& rho, const LB::ScalarField& ux, const LB::ScalarField& uy) override {
    s_.flow_->initialiseFlow(rho, ux, uy);
  }
  void updateGeometry(const GeoMatrix& next, const GeoMatrix& old) override {
    // The solver reports failure by its return value; turned into an exception, it ends the edit
    // and reaches the page as text wherever the call runs under refusalOf.
    if (!s_.flow_->updateGeometry(next, old))
      throw Catalogue::InputError("the flow could not be carried to " + std::to_string(next.SizeX()) + "x" +
                                  std::to_string(next.SizeY()) + " cells (no memory for it); load a preset");
  }
  void setViscosity(double nue) override { s_.flow_->setViscosity(nue); }
  void setInterpolatedWalls(LB::InterpolatedWalls walls) override { s_.flow_->setInterpolatedWalls(std::move(walls)); }
  std::optional<LB::HeatSetting> heat() override {
    const LB::HeatSetting* h = s_.flow_->heat();
    // A null pointer from the solver, for a flow without heat, becomes an empty optional, and the
    // caller gets a copy that does not depend on the solver's life.
    return h ? std::optional<LB::HeatSetting>(*h) : std::nullopt;
  }
  void setHeat(LB::HeatSetting setting) override { s_.flow_->setHeat(std::move(setting)); }
  void clearHeat() override { s_.flow_->clearHeat(); }
  void setThermalConditions(std::vector<double> condition, std::vector<double> value) override {
    s_.flow_->setThermalConditions(std::move(condition), std::move(value));
  }
  void setTemperature(const LB::ScalarField& t) override { s_.flow_->setTemperature(t); }
  void initDistributions() override { s_.flow_->initDistributions(); }
  // Force samples from before the change would not belong with those after it, and the obstacles
  // may be different ones.
  void flowChanged() override { s_.restartForces(); }

private:
  WebSandbox& s_;
};

// Members are initialised in the order the class declares them, so access_ has to be declared
// ahead of edits_, which is built from *access_. SolverAccess only stores the reference to the
// unfinished session.
WebSandbox::WebSandbox() : access_(std::make_unique<SolverAccess>(*this)), edits_(*access_) {}
// Defined here because destroying the unique_ptr needs the complete SolverAccess, which this file
// defines.
WebSandbox::~WebSandbox() = default;

// ---- The flow ----

std::string WebSandbox::presets() {
  std::string out = "[";
  for (const Catalogue::Preset& p : Catalogue::presets()) {
    // A size above 1 means that an entry already follows the bracket, so a comma is due.
    if (out.size() > 1) out += ",";
    out += "{\"name\":" + quoted(p.name) + ",\"label\":" + quoted(p.name) +
           ",\"heat\":" + (p.prandtl > 0.0 ? "true" : "false") + "}";
  }
  return out + "]";
}

std::string WebSandbox::load(const std::string& name) {
  return refusalOf([&] {
    // The name is checked before start() is reached, so an unknown preset leaves the running flow
    // as it was.
    const Catalogue::Preset* preset = Catalogue::presetNamed(name);
    if (!preset) throw Catalogue::InputError("unknown preset '" + name + "'; one of " + Catalogue::presetNames());
    // The sandbox's flows: the preset at its interactive size and the speed of a flow drawn
    // on, its round walls interpolated (strokes stay Wall cells).
    start(Sandbox::sandboxPreset(*preset, preset->interactiveSize, preset->re, Catalogue::interactiveSpeed),
          "the start of the " + name + " preset");
  });
}

std::string WebSandbox::loadMask(const std::uint8_t* rgba, int w, int h) {
  return refusalOf([&] {
    const std::string what = "the mask";
    if (!rgba || w < 3 || h < 3)
      throw Catalogue::InputError(what + " is " + std::to_string(w) + "x" + std::to_string(h) +
                                  " pixels; it needs at least 3x3");
    // Multiplied as doubles, since the product of two ints can overflow: 60000 by 60000 is 3.6e9,
    // past a 32-bit int. The check comes before the grid is allocated.
    if (double(w) * double(h) > maxCells)
      throw Catalogue::InputError(what + " has " + std::to_string(w) + "x" + std::to_string(h) + " pixels, past the " +
                                  Sandbox::shownValue(maxCells / 1e6) + " million cells of the sandbox's largest grid");
    GeoMatrix geo(w, h);
    std::int64_t fluid = 0;
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) {
        // Four bytes a pixel, rows from the top. The row is widened to size_t before the
        // multiplication for the same reason as above.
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
        // With h = 100, image row 0 goes to y = 99 and row 99 to y = 0; maskPicture and render
        // turn the rows the same way.
        geo.setCell(x, h - 1 - row, values);  // the top row is the grid's top
        fluid += *cell == Catalogue::MaskCell::Fluid;
      }
    // Counted over the whole image, so this refusal too comes before start() touches the session.
    if (fluid == 0) throw Catalogue::InputError(what + " has no fluid (white) pixel");
    Catalogue::FlowSetup setup;
    setup.name = "mask";
    setup.geo = std::move(geo);
    // The image's height in cells is the length that the Reynolds number and the force
    // coefficients refer to.
    setup.length = h;
    setup.lengthName = "image height";
    setup.fromImage = true;
    setup.re = Catalogue::imageReynolds;
    setup.u = Catalogue::interactiveSpeed;
    start(setup, "loading the mask");
  });
}

void WebSandbox::start(const Catalogue::FlowSetup& setup, std::string what) {
  // Works on locals until the solver is complete, then swaps it in and brings the session's
  // records into line. The tail's order matters: restartForces reads both the new flow_ and the
  // speed held by edits_.
  Sandbox::FlowEdits::Start start = Sandbox::FlowEdits::startOf(setup);
  // Built before anything changes, so that a set-up the core refuses leaves the flow running.
  auto flow = std::make_unique<LB::FlowSolver>(start.applied, start.physics.nue);
  // Threads and collision operator belong to the session, not to the set-up, so the page's choices
  // outlive a change of preset.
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
    // Fills the three fields with the starting vortices, which then replace the solver's own
    // initial state.
    Catalogue::taylorGreenStart(setup.u, rho, ux, uy);
    flow->initialiseFlow(rho, ux, uy);
  }
  // Erased walls take the flow around them, not a resting fluid that the stream must push.
  flow->setRefillNewFluid(true);
  // The old solver is destroyed here. From this line on, calls through access_ reach the new one.
  flow_ = std::move(flow);
  edits_.started(setup, std::move(start), std::move(what));
  tracers_.clear();
  // A new flow without heat has no temperature to show, so the picture falls back to speed and not
  // to a field of zeros.
  if (quantity_ == Catalogue::Quantity::Temperature && !edits_.heated()) quantity_ = Catalogue::Quantity::Speed;
  rearmWatch();
  restartForces();
}

int WebSandbox::width() const { return setup().geo.SizeX(); }
int WebSandbox::height() const { return setup().geo.SizeY(); }
std::int64_t WebSandbox::steps() const { return flow_ ? flow_->steps() : 0; }
std::size_t WebSandbox::cells() const {
  return static_cast<std::size_t>(width()) * static_cast<std::size_t>(height());
}

// Returns the steps really taken: fewer than n when a look finds divergence, and 0 without a flow,
// after a divergence or for n below 1.
std::int64_t WebSandbox::step(std::int64_t n) {
  if (!flow_ || edits_.diverged() || n <= 0) return 0;
  std::int64_t taken = 0;
  while (taken < n && !edits_.diverged()) {
    // Up to the next look, so that the looks fall on the same steps however the page batches.
    const std::int64_t toLook = stepsPerLook - flow_->steps() % stepsPerLook;
    // Suppose a look every 50 steps and 130 steps done. step(100) then advances 20 to a look at
    // 150, 50 to a look at 200, and 30 more to 230, where no look is due; the next call starts
    // with 20.
    const std::int64_t k = std::min(n - taken, toLook);
    flow_->advance(k);
    taken += k;
    if (flow_->steps() % stepsPerLook == 0) look();
  }
  return taken;
}

// Takes stock of the flow at a multiple of stepsPerLook. Health comes first, and an unsound flow
// returns at once, so that its values enter neither the force series nor the tracers.
void WebSandbox::look() {
  const LB::FlowHealth health = flow_->health();
  if (!health.sound()) {
    edits_.noteDivergence(health);
    // The text is composed now, while the last change and the operator are those that led here;
    // status() only repeats it.
    divergenceText_ = Sandbox::divergenceMessage(edits_.lastChange(), health, collision_,
                                                 Catalogue::edgeAdvice(health, setup().geo));
    return;
  }
  // Both watches are asked each time. If both answer, the text on speed stays, as it comes second.
  // A look without a warning does not clear an earlier one; rearmWatch does.
  for (const auto& w : {watch_.tau(flow_->tau()), watch_.fastest(health.maxSpeed, flow_->steps())})
    if (w) latticeWarning_ = *w;
  if (obstacles_.count > 0) {
    // Interpolated walls need the wall positions for their forces, staircase walls only the cell
    // types.
    const std::vector<LB::Analysis::Vec2> forces =
        setup().walls.empty()
            ? LB::Analysis::obstacleForces(flow_->distributions(), flow_->cellTypes(), flow_->ux(), flow_->uy(), obstacles_)
            : LB::Analysis::interpolatedWallForces(flow_->distributions(), flow_->cellTypes(), obstacles_, setup().walls);
    // The first obstacle alone is charted, even when several are found.
    const LB::Analysis::Coefficients c = LB::Analysis::coefficientsOf(forces.front(), 1.0, forceSpeed_, setup().length);
    forceTimes_.push_back(double(flow_->steps()));
    drag_.push_back(c.drag);
    lift_.push_back(c.lift);
    // Some five periods of the cylinder's street: each stays wide enough to read.
    constexpr std::size_t kept = 500;
    // One sample is added a look, so removing one is enough to keep 500. The three series are
    // trimmed together, because the same index must mean the same step in each.
    if (forceTimes_.size() > kept)
      for (auto* series : {&forceTimes_, &drag_, &lift_}) series->erase(series->begin());
  }
  // Tracers move once a look and not once a step, and stand still while tracing is off.
  if (tracing_) tracers_.move(flow_->rho(), flow_->ux(), flow_->uy(), flow_->cellTypes(), setup().geo, flow_->steps());
}

void WebSandbox::setThreads(int threads) {
  // A request of 0 becomes 1 and one of 200 becomes 64. The value is kept even without a flow, for
  // start() to hand on.
  threads_ = std::clamp(threads, 1, 64);
  if (flow_) flow_->setThreads(threads_);
}

int WebSandbox::threads() const {
  if (!flow_) return threads_;
  // Until the solver reports a count above 0, the requested number stands in for it.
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
  // Choosing the present operator again is no change: returning here keeps the warning and the
  // last change that status() reports.
  if (*op == collision_) return {};
  collision_ = *op;
  if (flow_) flow_->setCollision(collision_);
  // Must follow the assignment to collision_, from which rearmWatch takes its limits.
  rearmWatch();
  edits_.noteChange(Change::Kind::Operator, std::string("the switch to ") + Catalogue::collisionLabel(collision_));
  return {};
}

std::string WebSandbox::operatorName() const { return Catalogue::collisionName(collision_); }

void WebSandbox::reset() {
  if (!flow_) return;
  // Puts the populations back to their start; walls and parameters are not touched here. The
  // records of the run are then cleared to match.
  flow_->initDistributions();
  edits_.noteReset();
  rearmWatch();
  restartForces();
}

void WebSandbox::rearmWatch() {
  // The limits depend on the operator, so this is called after a change of operator, flow
  // parameters, grid or start. The old warning goes with the old limits.
  watch_.rearm(Catalogue::sandboxControls(collision_));
  latticeWarning_.clear();
}

void WebSandbox::restartForces() {
  forceTimes_.clear();
  drag_.clear();
  lift_.clear();
  // Labels the obstacles anew from the solver's present cells, so this has to run after a change
  // of walls and not before it. Without a flow there are none, and look() then records no forces.
  obstacles_ = flow_ ? LB::Analysis::findObstacles(flow_->cellTypes()) : LB::Analysis::ObstacleLabels{};
  // The coefficients of the inlet's speed as the narrowing leaves it.
  forceSpeed_ = edits_.narrowing().factor > 0.0 ? edits_.flowSpeed() : setup().u;
}

// ---- Walls ----

std::string WebSandbox::beginStroke(const std::string& brush) {
  // The names the page may send. An unknown one is refused before edits_ hears of a stroke.
  static const std::pair<const char*, Sandbox::Brush> brushes[] = {{"wall", Sandbox::Brush::Wall},
                                                                   {"erase", Sandbox::Brush::Erase},
                                                                   {"hot", Sandbox::Brush::Hot},
                                                                   {"cold", Sandbox::Brush::Cold}};
  for (const auto& [name, b] : brushes)
    if (brush == name) {
      edits_.beginStroke(b);
      return {};
    }
  return "unknown brush '" + brush + "'; one of 'wall', 'erase', 'hot' or 'cold'";
}

void WebSandbox::endStroke() { edits_.endStroke(); }

std::string WebSandbox::strokeSegment(double x0, double y0, double x1, double y1, double radius) {
  // Without a flow this returns an empty string although nothing was drawn; the edits would
  // dereference flow_.
  if (!flow_) return {};
  return refusalOf([&] { edits_.strokeSegment({x0, y0}, {x1, y1}, radius); });
}

void WebSandbox::undo() {
  if (flow_) edits_.undo();
}

void WebSandbox::redo() {
  if (flow_) edits_.redo();
}

void WebSandbox::clearWalls() {
  if (flow_) edits_.clearWalls();
}

// Counts cells of type Wall in the set-up's grid; walls of other types are not included.
int WebSandbox::wallCells() const { return static_cast<int>(setup().geo.count(LB::CellType::Wall)); }

// ---- Heat ----

std::string WebSandbox::setHeat(double rayleigh) {
  if (!flow_) return {};
  return refusalOf([&] { edits_.setHeat(rayleigh); });
}

void WebSandbox::clearHeat() {
  if (!flow_) return;
  edits_.clearHeat();
  // Otherwise the picture would stay on a quantity that setQuantity now refuses.
  if (quantity_ == Catalogue::Quantity::Temperature) quantity_ = Catalogue::Quantity::Speed;
}

// ---- Live parameters and the grid ----

std::string WebSandbox::setFlow(double re, double u) {
  if (!flow_) return {};
  return refusalOf([&] {
    // Compared before the edit, which may change what setup() returns. Sending the present values
    // again therefore leaves a warning standing.
    const bool same = re == setup().re && u == setup().u;
    edits_.setFlowParameters(re, u);
    if (!same) rearmWatch();
  });
}

std::string WebSandbox::regrid(double factor) {
  if (!flow_) return {};
  return refusalOf([&] {
    // The inner call runs first: if the new grid is refused, for instance for exceeding maxCells,
    // the exception leaves the tracers and the watch as they were. Otherwise its result carries
    // the tracers to the new grid.
    tracers_.regrid(edits_.regrid(factor, maxCells));
    rearmWatch();
  });
}

// Carries out one of the ways back that status() offers; the ids here and there must stay the
// same. Each is checked again, since the page may send one that no longer applies.
std::string WebSandbox::recover(const std::string& id) {
  if (!flow_) return {};
  if (id == "undo") {
    if (!canUndo()) return "no stroke to undo";
    undo();
  } else if (id == "revert") {
    if (!edits_.canRevertParameters()) return "no change of Re or U to go back from";
    const std::string refusal = refusalOf([&] { edits_.revertParameters(); });
    // A refused return to the old parameters keeps the watch and its warning.
    if (!refusal.empty()) return refusal;
    rearmWatch();
  } else if (id == "stable-mrt") {
    // The operator is switched before the restart, so that the flow sets off again from the last
    // edit with the stable operator already in place.
    collision_ = LB::CollisionOperator::StableMRT;
    flow_->setCollision(collision_);
    rearmWatch();
    edits_.restartFromLastEdit();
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
    // Lists temperature on the same condition on which setQuantity accepts it.
    if (e.value == Catalogue::Quantity::Temperature && !heated()) continue;
    out += std::string(out.size() > 1 ? "," : "") + "{\"name\":" + quoted(e.name) + ",\"label\":" + quoted(e.label) + "}";
  }
  return out + "]";
}

std::string WebSandbox::setQuantity(const std::string& name) {
  const std::optional<Catalogue::Quantity> q = Catalogue::valueNamed(Catalogue::quantityTable, name);
  if (!q) return "unknown quantity '" + name + "'; one of " + Catalogue::namesOf(Catalogue::quantityTable, "'");
  if (*q == Catalogue::Quantity::Temperature && !heated()) return "the flow carries no temperature; turn the heat on (H)";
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
  // An empty name drops the page's choice, and render then passes shownScale no map.
  if (name.empty()) {
    colourMap_.reset();
    return {};
  }
  const std::optional<LB::MC::ColourMap> m = Catalogue::valueNamed(Catalogue::colourMapTable, name);
  if (!m) return "unknown colour map '" + name + "'; one of " + Catalogue::namesOf(Catalogue::colourMapTable, "'");
  colourMap_ = *m;
  return {};
}

// Fills picture_ and scale_ in three passes: the quantity for each cell, the colour range from the
// fluid cells, then the pixels. colourBar reads the scale_ left here, so it describes the last
// rendered picture.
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
      // Copied as one block, which relies on both fields having the same size and layout.
      std::copy_n(ux.data(), ux.size(), values.data());
      break;
    case Catalogue::Quantity::Uy:
      std::copy_n(uy.data(), uy.size(), values.data());
      break;
    case Catalogue::Quantity::Vorticity:
      LB::MC::vorticityField(ux, uy, isFluid, values);
      break;
    case Catalogue::Quantity::Temperature:
      // Without heat the values stay at the zeros they were created with.
      if (heated()) values = flow_->temperature();
      break;
  }
  const bool vorticity = quantity_ == Catalogue::Quantity::Vorticity;
  std::vector<double> fluid;
  fluid.reserve(cells());
  // Only fluid cells set the range, so walls and open cells cannot stretch it. Vorticity also
  // leaves out the outermost ring: with nx = 5, x runs from 1 to 3.
  for (int x = vorticity ? 1 : 0; x < (vorticity ? nx - 1 : nx); ++x)
    for (int y = vorticity ? 1 : 0; y < (vorticity ? ny - 1 : ny); ++y)
      if (isFluid(x, y)) fluid.push_back(values[x][y]);
  scale_ = Catalogue::shownScale(
      quantity_, [&](const LB::MC::RangePolicy& policy) {
        // Each policy gets its own copy, so whatever rangeOf does to its vector, a further call
        // starts from the full list.
        std::vector<double> v = fluid;
        return LB::MC::rangeOf(v, policy);
      },
      {colourMap_, std::nullopt, false});
  picture_.assign(cells() * 4, 255);
  const std::vector<double>&condition = edits_.thermalConditions(), &value = edits_.thermalValues();
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      // Row 0 of the picture is the grid's top. With nx = 4 and ny = 3, cell (1, 0) lies in row 2
      // and starts at byte (2 * 4 + 1) * 4 = 36.
      std::uint8_t* p = picture_.data() + (static_cast<std::size_t>(ny - 1 - y) * nx + x) * 4;
      const double t = types[x][y];
      // Gray is the default: it also stays on flow cells when there is no scale to colour them by.
      Host::Color c{wallGray, wallGray, wallGray};
      // Every cell but walls and inactive ones in the quantity's colour, as the desktop paints.
      if (t != LB::CellType::Inactive && !LB::isWallCode(t)) {
        if (scale_) c = LB::MC::colourOf(*scale_, values[x][y]);
      } else if (t == LB::CellType::Wall && condition.size() == cells()) {
        // Hot and cold walls in their colours, as the desktop draws them.
        const std::size_t k = static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) + y;
        // Only the sign counts: a fixed temperature is compared with the reference, a fixed flux
        // with zero. A wall at exactly the reference, or with another condition, gives 0 and stays
        // gray. The index k runs along y first, unlike the picture's: with ny = 3, cell (1, 2) is
        // 5.
        const double above = condition[k] == ThermalCondition::FixedTemperature ? value[k] - Sandbox::referenceTemperature
                             : condition[k] == ThermalCondition::FixedFlux      ? value[k]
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
  // No scale exists before the first render, or when shownScale gave none; the keys are the same,
  // so the page can read both forms alike.
  if (!scale_) return out + ",\"min\":null,\"max\":null,\"clippedLow\":false,\"clippedHigh\":false,\"map\":null,\"stops\":[]}";
  out += ",\"min\":" + number(scale_->range.min) + ",\"max\":" + number(scale_->range.max) +
         ",\"clippedLow\":" + (scale_->clippedLow ? "true" : "false") +
         ",\"clippedHigh\":" + (scale_->clippedHigh ? "true" : "false") + ",\"map\":" +
         quoted(Catalogue::colourMapName(scale_->map)) + ",\"stops\":[";
  constexpr int stops = 16;
  for (int i = 0; i < stops; ++i) {
    // The 16 stops include both ends. A range of 0 to 0.15 gives 0, 0.01 and so on up to 0.15. The
    // range is multiplied by i before the division; i / (stops - 1) on its own would be an integer
    // division and give 0 for all but the last.
    const double v = scale_->range.min + (scale_->range.max - scale_->range.min) * i / (stops - 1);
    out += std::string(i ? "," : "") + quoted(hexColour(LB::MC::colourOf(*scale_, v)));
  }
  return out + "]}";
}

const std::vector<float>& WebSandbox::arrows(int spacing) {
  arrows_.clear();
  if (!flow_) return arrows_;
  // A spacing of 0 or less would keep the loops from ending; the upper bound keeps x += spacing
  // within an int.
  spacing = std::clamp(spacing, 1, 1 << 20);
  const LB::ScalarField& types = flow_->cellTypes();
  // Starts half a spacing in, so that the arrows sit clear of the edge: spacing 10 gives 5, 15,
  // 25. Each arrow is four floats: position, then velocity.
  for (int x = spacing / 2; x < width(); x += spacing)
    for (int y = spacing / 2; y < height(); y += spacing)
      if (types[x][y] == LB::CellType::Fluid)
        arrows_.insert(arrows_.end(), {float(x), float(y), float(flow_->ux()[x][y]), float(flow_->uy()[x][y])});
  return arrows_;
}

double WebSandbox::arrowScale() const {
  // Cells per unit of speed: the inlet's speed as three cells.
  return setup().u > 0.0 ? 3.0 / setup().u : 30.0;
}

const std::vector<float>& WebSandbox::tracers() {
  // The list is rebuilt at each call as x, y pairs, so an earlier view of it no longer holds.
  tracerView_.clear();
  for (const Sandbox::GridPoint& p : tracers_.points()) tracerView_.insert(tracerView_.end(), {float(p.x), float(p.y)});
  return tracerView_;
}

const std::vector<std::uint8_t>& WebSandbox::maskPicture() {
  const int nx = width(), ny = height();
  // Setting all bytes to 255 also sets the alpha, which the loop leaves alone; loadMask demands
  // opaque pixels.
  mask_.assign(cells() * 4, 255);
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      // Taken from the set-up's grid, not from the solver's cell types that render uses.
      const Catalogue::MaskColour c = Catalogue::maskColourOf(setup().geo.Matrix(x, y, GeoLayer::Type));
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
      LB::Analysis::forceSummaryOf(forceTimes_, drag_, lift_, setup().length, forceSpeed_);
  // Without samples the mean and the amplitude are null and not a misleading 0. The Strouhal
  // number also needs a lift that was found periodic.
  const bool any = !drag_.empty();
  out += ",\"strouhal\":" + (s.periods.periodic ? number(s.strouhal) : std::string("null"));
  out += ",\"dragMean\":" + (any ? number(s.drag.mean) : std::string("null"));
  out += ",\"liftAmplitude\":" + (any ? number(s.lift.amplitude) : std::string("null"));
  return out + "}";
}

std::string WebSandbox::status() const {
  const bool diverged = edits_.diverged();
  std::string out = "{\"step\":" + std::to_string(steps()) + ",\"diverged\":" + (diverged ? "true" : "false") +
                    ",\"message\":" + quoted(diverged ? divergenceText_ : std::string()) + ",\"recoveries\":[";
  if (diverged) {
    // Offers are made only after a divergence and depend on what can still be undone or reverted.
    const std::vector<Sandbox::RecoveryOffer> offers =
        Sandbox::recoveriesAfter(edits_.lastChange(), canUndo(), edits_.canRevertParameters(), collision_);
    for (std::size_t i = 0; i < offers.size(); ++i) {
      // Turns each offer into the id that recover() takes; a way not named here goes out as
      // "reset".
      const char* id = offers[i].way == Sandbox::Recovery::Undo               ? "undo"
                       : offers[i].way == Sandbox::Recovery::RevertParameters ? "revert"
                       : offers[i].way == Sandbox::Recovery::StableOperator   ? "stable-mrt"
                                                                              : "reset";
      out += std::string(i ? "," : "") + "{\"id\":" + quoted(id) + ",\"label\":" + quoted(offers[i].label) + "}";
    }
  }
  return out + "],\"warning\":" + quoted(latticeWarning_) + ",\"lastChange\":" + quoted(edits_.lastChange().what) +
         ",\"cells\":" + std::to_string(cells()) + "}";
}

// Hashes the exact bits of the populations, so a difference in the last digit shows, and so does
// 0.0 against -0.0. The order of the loops is part of the result: changing it changes every
// checksum.
std::string WebSandbox::checksum() const {
  if (!flow_) return {};
  std::uint64_t h = 1469598103934665603ull;
  auto add = [&](double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) {
      // The bytes are shifted out from the low end, so the result does not depend on the machine's
      // byte order.
      h ^= (bits >> (8 * i)) & 0xffu;
      h *= 1099511628211ull;
    }
  };
  const LB::DistributionField& f = flow_->distributions();
  for (int x = 0; x < flow_->nx(); ++x)
    for (int y = 0; y < flow_->ny(); ++y)
      for (int i = 0; i < LB::Q; ++i) add(f[x][y][i]);
  // The heat populations join only when the flow carries heat, so a flow without it hashes its
  // distributions alone.
  if (heated())
    for (const double g : flow_->heatPopulations()) add(g);
  char buffer[20];
  // Padded to 16 hex digits, so leading zeros are kept and all checksums have the same length.
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
  return buffer;
}

std::string WebSandbox::benchmark(std::int64_t n) {
  if (!flow_ || n <= 0) return "{\"mlups\":null,\"threads\":0,\"cells\":0,\"steps\":0,\"seconds\":0}";
  const double t0 = now();
  // Steps the session's own flow, which stays advanced afterwards. The time includes the looks, as
  // in normal running, and a divergence can make taken smaller than n.
  const std::int64_t taken = step(n);
  const double seconds = now() - t0;
  const double updates = double(taken) * flow_->numbNodes();
  // Millions of cell updates a second: 1000 steps on 100000 cells in 2 s are 1e8 / 2 * 1e-6 = 50.
  // If the clock saw no time pass, the NaN becomes null.
  return "{\"mlups\":" + number(seconds > 0.0 ? updates / seconds * 1e-6 : NAN) + ",\"threads\":" +
         std::to_string(threads()) + ",\"cells\":" + number(flow_->numbNodes()) + ",\"steps\":" + std::to_string(taken) +
         ",\"seconds\":" + number(seconds) + "}";
}

}  // namespace Hydrova::Web
