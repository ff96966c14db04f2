#include "apps/lbvalidate/Validation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "apps/common/Measurement.hpp"
#include <hydrova/analysis/Heat.hpp>
#include <hydrova/catalogue/Names.hpp>
#include <hydrova/catalogue/Presets.hpp>
#include <hydrova/catalogue/Viscosity.hpp>
#include <hydrova/core/WallShapes.hpp>
#include <hydrova/host/Cores.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/lattice/ThermalCondition.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

namespace Hydrova::Validate {

using Geometries::CellValues;
using Geometries::GeoMatrix;
using LB::CellType;
using LB::MC::CollisionOperator;
using LB::MC::LBComputationMCNative;

double Row::error() const {
  if (std::isnan(reference)) return measured;
  return std::abs(measured - reference) / std::abs(reference);
}

bool Row::passes() const { return std::isnan(limit) || error() <= limit; }

namespace {

constexpr double pi = std::numbers::pi;

// The programs' names of the operators, for people.
const char* operatorName(CollisionOperator op) { return Catalogue::collisionLabel(op); }

std::string fmt(double v, int significant = 3) {
  std::ostringstream s;
  s.precision(significant);
  s << v;
  return s.str();
}

// The library's viscosity for a relaxation time: tau = (6 nu + 1) / 2.
double viscosityOf(double tau) { return (2.0 * tau - 1.0) / 6.0; }

// All cores for a large grid; fewer for a small one, whose steps are too short to share.
int threadsFor(const Context& c, std::int64_t cells) {
  if (c.threads > 0) return c.threads;
  return static_cast<int>(std::clamp<std::int64_t>(cells / 8000, 1, c.cores > 0 ? c.cores : Host::availableCores()));
}

struct RunResult {
  std::int64_t steps = 0;
  bool diverged = false;
};

// Runs the flow with `op`, calling `each(step)` at every notification until it returns
// false, the first notification at or past `maxSteps` or the flow diverges. The library
// counts the steps and parks the run at that notification, or at an unsound flow.
RunResult runUntil(LBComputationMCNative& sim, CollisionOperator op, std::int64_t maxSteps,
                   const std::function<bool(std::int64_t)>& each) {
  RunResult r;
  std::string failure;
  const Host::EventHandler<Host::EventArgs> handler([&](Host::Object&, const Host::EventArgs&) {
    if (sim.UnsoundHealth()) {
      r.diverged = true;
      return;
    }
    try {
      if (!each(sim.Steps())) sim.Pause();
    } catch (const std::exception& e) {
      failure = e.what();
      sim.Pause();
    }
  });
  sim.add_TimeStepsCalculated(handler);
  const std::int64_t every = sim.timeSteps();
  sim.PauseAtStep((maxSteps + every - 1) / every * every);
  sim.SetPauseWhenUnsound(true);
  sim.SetFieldsWhenSeenOnly(true);  // `each` reads the fields at notifications alone
  sim.SetStepsPerSweep(0);            // and the bound stops a run at its exact step
  sim.Run(op);
  sim.WaitUntilAtRest();
  // A simulation destroyed while parked takes the step it was about to begin: its
  // notification must not reach this frame.
  sim.remove_TimeStepsCalculated(handler);
  r.steps = sim.Steps();
  if (!failure.empty()) throw std::runtime_error(failure);
  if (!sim.Failure().empty()) throw std::runtime_error(sim.Failure());
  return r;
}

GeoMatrix walledChannel(int nx, int ny) {
  GeoMatrix geo(nx, ny);
  geo.fillRect(0, 0, nx, 1, CellValues::wall());
  geo.fillRect(0, ny - 1, nx, ny, CellValues::wall());
  return geo;
}

// ---- Plane Poiseuille flow driven by a density difference ----

Row poiseuilleRow(const Context& c, CollisionOperator op, double tau, double limit) {
  const int nx = 64, ny = 22, h = ny - 2;
  GeoMatrix geo = walledChannel(nx, ny);
  const double nu = viscosityOf(tau);
  // The density difference scales with the viscosity: the same peak speed (about 0.0026)
  // and a Reynolds number below 1 at every tau, so the flow is developed well before the middle.
  const double drive = 0.0005 * nu / 0.1;
  geo.fillRect(0, 1, 1, ny - 1, CellValues::density(1.0 + drive));
  geo.fillRect(nx - 1, 1, nx, ny - 1, CellValues::density(1.0 - drive));
  LBComputationMCNative sim(geo, nu, 500);
  sim.SetThreads(threadsFor(c, nx * ny));
  const int xm = nx / 2, ym = ny / 2;
  double previous = 0.0;
  const RunResult run = runUntil(sim, op, 2'000'000, [&](std::int64_t) {
    const double u = sim.Ux().load(xm, ym);
    const bool steady = std::abs(u - previous) < 1e-11 * std::abs(u);
    previous = u;
    return !steady;
  });
  const LB::MC::FieldSnapshot s = sim.Snapshot();
  // The gradient between two columns, each its mean pressure over the channel.
  auto pressure = [&](int x) {
    double sum = 0.0;
    for (int y = 1; y < ny - 1; ++y) sum += s.rho[x][y] / 3.0;
    return sum / h;
  };
  const int x1 = nx / 4, x2 = 3 * nx / 4;
  const double gradient = -(pressure(x2) - pressure(x1)) / (x2 - x1);
  // Bounce-back puts the walls half-way between the wall cells and the first fluid cells.
  double diff = 0.0, norm = 0.0;
  for (int y = 1; y < ny - 1; ++y) {
    const double exact = gradient / (2.0 * nu) * (y - 0.5) * (ny - 1.5 - y);
    diff += (s.ux[xm][y] - exact) * (s.ux[xm][y] - exact);
    norm += exact * exact;
  }
  c.progress(std::string("Poiseuille ") + operatorName(op) + " tau " + fmt(tau) + ": " +
             std::to_string(run.steps) + " steps");
  Row r{std::string("Poiseuille, ") + operatorName(op) + ", tau " + fmt(tau), "profile error (L2)",
        std::sqrt(diff / norm), std::nan(""), limit, ""};
  r.limit = limit;
  r.note = run.diverged ? "diverged" : "H " + std::to_string(h) + ", " + std::to_string(run.steps) + " steps";
  return r;
}

// ---- A decaying shear wave between two walls ----

// The decay rate of ux = U sin(2 pi (y - 1/2) / H) in a channel of H fluid cells, open at
// both ends, against nu (2 pi / H)^2. Two half-waves: no net flow through the ends, whose
// density boundaries would otherwise disturb the decay.
double shearWaveRate(const Context& c, CollisionOperator op, int h, double tau) {
  const int ny = h + 2, nx = std::max(32, 8 * h);
  GeoMatrix geo = walledChannel(nx, ny);
  geo.fillRect(0, 1, 1, ny - 1, CellValues::density(1.0));
  geo.fillRect(nx - 1, 1, nx, ny - 1, CellValues::density(1.0));
  const double nu = viscosityOf(tau), k = 2 * pi / h;
  const double decayTime = 1.0 / (nu * k * k);
  const int every = std::max(1, static_cast<int>(decayTime / 200));
  LBComputationMCNative sim(geo, nu, every);
  sim.SetThreads(threadsFor(c, nx * ny));
  LB::ScalarField rho(nx, ny, 1.0), ux(nx, ny), uy(nx, ny);
  for (int x = 0; x < nx; ++x)
    for (int y = 1; y < ny - 1; ++y) ux[x][y] = 0.01 * std::sin(k * (y - 0.5));
  sim.InitialiseFlow(rho, ux, uy);
  const int xm = nx / 2;
  std::vector<double> t, logAmplitude;
  runUntil(sim, op, static_cast<std::int64_t>(1.2 * decayTime) + every, [&](std::int64_t step) {
    double projection = 0.0, norm = 0.0;
    for (int y = 1; y < ny - 1; ++y) {
      const double mode = std::sin(k * (y - 0.5));
      projection += sim.Ux()[xm][y] * mode;
      norm += mode * mode;
    }
    if (step >= 0.2 * decayTime && step <= decayTime) {
      t.push_back(static_cast<double>(step));
      logAmplitude.push_back(std::log(projection / norm));
    }
    return true;
  });
  // The least-squares slope of the logarithm.
  const double n = static_cast<double>(t.size());
  double st = 0, sa = 0, stt = 0, sta = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    st += t[i];
    sa += logAmplitude[i];
    stt += t[i] * t[i];
    sta += t[i] * logAmplitude[i];
  }
  return -(n * sta - st * sa) / (n * stt - st * st);
}

}  // namespace

std::vector<Row> poiseuille(const Context& c) {
  // Regression limits: about twice what was measured when they were set.
  return {poiseuilleRow(c, CollisionOperator::BGK, 0.8, 4e-3), poiseuilleRow(c, CollisionOperator::MRT, 0.8, 3e-4),
          poiseuilleRow(c, CollisionOperator::StableMRT, 0.8, 7e-3),
          poiseuilleRow(c, CollisionOperator::BGK, 0.52, 1.3e-2),
          poiseuilleRow(c, CollisionOperator::StableMRT, 0.52, 1.2e-2)};
}

std::vector<Row> shearWave(const Context& c) {
  std::vector<Row> rows;
  const double tau = 0.8;
  for (const CollisionOperator op : {CollisionOperator::BGK, CollisionOperator::MRT, CollisionOperator::StableMRT}) {
    std::vector<double> errors;
    const int sizes[] = {32, 64, 128};
    for (const int h : sizes) {
      const double rate = shearWaveRate(c, op, h, tau);
      const double exact = viscosityOf(tau) * (2 * pi / h) * (2 * pi / h);
      // Regression limits: about twice the error measured when they were set.
      Row r{std::string("shear wave, ") + operatorName(op) + ", H " + std::to_string(h), "decay rate", rate, exact,
            20.0 / (h * h), ""};
      rows.push_back(r);
      errors.push_back(r.error());
    }
    Row order{std::string("shear wave, ") + operatorName(op), "order of convergence",
              std::log2(errors[0] / errors[1]), 2.0, 0.25, ""};
    // At H 128 the error is near what the fit of the decay resolves.
    order.note = "from H 32 to 64; " + fmt(std::log2(errors[1] / errors[2])) + " from H 64 to 128";
    order.limit = 0.25;
    rows.push_back(order);
    c.progress(std::string("shear wave ") + operatorName(op) + ": errors " + fmt(errors[0]) + ", " + fmt(errors[1]) +
               ", " + fmt(errors[2]));
  }
  return rows;
}

// ---- Periodic edges and a body force ----

namespace {

// The least-squares slope of y over t.
double slopeOf(const std::vector<double>& t, const std::vector<double>& y) {
  const double n = static_cast<double>(t.size());
  double st = 0, sy = 0, stt = 0, sty = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    st += t[i];
    sy += y[i];
    stt += t[i] * t[i];
    sty += t[i] * y[i];
  }
  return (n * sty - st * sy) / (n * stt - st * st);
}

// The decay rate of the Taylor-Green vortex on n x n cells, every edge periodic: the
// amplitude's projection on its mode, fitted from 0.2 to 1 decay times.
double taylorGreenRate(const Context& c, CollisionOperator op, int n, double tau) {
  const double nu = viscosityOf(tau), u = 0.02 * 32.0 / n;  // the same Reynolds number at each size
  const double decayTime = 1.0 / Catalogue::taylorGreenDecayRate(nu, n, n);
  const int every = std::max(1, static_cast<int>(decayTime / 100));
  LBComputationMCNative sim(GeoMatrix(n, n), nu, every);
  sim.SetThreads(threadsFor(c, std::int64_t{n} * n));
  sim.SetPeriodic({true, true});
  LB::ScalarField rho(n, n), ux(n, n), uy(n, n);
  Catalogue::taylorGreenStart(u, rho, ux, uy);
  sim.InitialiseFlow(rho, ux, uy);
  double norm = 0.0;
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) norm += ux[x][y] * ux[x][y];
  std::vector<double> t, logAmplitude;
  runUntil(sim, op, static_cast<std::int64_t>(decayTime) + every, [&](std::int64_t step) {
    double projection = 0.0;
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y) projection += sim.Ux()[x][y] * ux[x][y];
    if (step >= 0.2 * decayTime && step <= decayTime) {
      t.push_back(static_cast<double>(step));
      logAmplitude.push_back(std::log(projection / norm));
    }
    return true;
  });
  return -slopeOf(t, logAmplitude);
}

// Force-driven plane Poiseuille flow between two walls, periodic along the channel: the
// steady profile against the law of the operator. With bounce-back walls the profile is the
// parabola F / (2 nu) s (H - s) (s from the wall half-way between wall and fluid cell) plus
// a slip F (16 L - 3) / (24 nu) of the operator's L = (1 / s_nu - 1/2)(1 / s_q - 1/2): for
// BGK (tau - 1/2)^2, for the MRT 3/16 at every tau (exact), for the high-Re MRT its fixed
// heat-flux rate's.
Row forcedPoiseuilleRow(const Context& c, CollisionOperator op, double tau, double limit) {
  const int h = 20, nx = 4, ny = h + 2;
  const double nu = viscosityOf(tau), force = 8.0 * nu * 0.01 / (h * h);  // a peak speed of 0.01
  LBComputationMCNative sim(walledChannel(nx, ny), nu, 500);
  sim.SetThreads(1);
  sim.SetPeriodic({true, false});
  sim.SetBodyForce(force, 0.0);
  double previous = 0.0;
  const RunResult run = runUntil(sim, op, 2'000'000, [&](std::int64_t) {
    const double u = sim.Ux().load(1, ny / 2);
    const bool steady = std::abs(u - previous) < 1e-13 * std::abs(u);
    previous = u;
    return !steady;
  });
  const double sNu = 1.0 / tau;
  const double sQ = op == CollisionOperator::BGK         ? sNu
                    : op == CollisionOperator::StableMRT ? 1.92
                                                         : 8.0 * (2.0 - sNu) / (8.0 - sNu);
  const double magic = (1.0 / sNu - 0.5) * (1.0 / sQ - 0.5);
  const double slip = force * (16.0 * magic - 3.0) / (24.0 * nu);
  double diff = 0.0, norm = 0.0;
  for (int y = 1; y < ny - 1; ++y) {
    const double s = y - 0.5;
    const double law = force / (2.0 * nu) * s * (h - s) + slip;
    diff += (sim.Ux()[1][y] - law) * (sim.Ux()[1][y] - law);
    norm += law * law;
  }
  c.progress(std::string("forced Poiseuille ") + operatorName(op) + " tau " + fmt(tau) + ": " +
             std::to_string(run.steps) + " steps");
  Row r{std::string("forced periodic Poiseuille, ") + operatorName(op) + ", tau " + fmt(tau),
        "profile error to its law (L2)", std::sqrt(diff / norm), std::nan(""), limit, ""};
  r.note = run.diverged ? "diverged"
                        : "H " + std::to_string(h) + ", " + std::to_string(run.steps) + " steps; slip " + fmt(slip);
  return r;
}

}  // namespace

std::vector<Row> taylorGreen(const Context& c) {
  std::vector<Row> rows;
  const double tau = 0.8;
  for (const CollisionOperator op : {CollisionOperator::BGK, CollisionOperator::MRT, CollisionOperator::StableMRT}) {
    std::vector<double> errors;
    for (const int n : {32, 64}) {
      const double rate = taylorGreenRate(c, op, n, tau);
      const double exact = Catalogue::taylorGreenDecayRate(viscosityOf(tau), n, n);
      Row r{std::string("Taylor-Green, ") + operatorName(op) + ", " + std::to_string(n) + "^2", "decay rate", rate,
            exact, n == 64 ? 0.005 : std::nan(""), ""};
      rows.push_back(r);
      errors.push_back(r.error());
    }
    Row order{std::string("Taylor-Green, ") + operatorName(op), "order of convergence", std::log2(errors[0] / errors[1]),
              2.0, 0.25, "from 32^2 to 64^2"};
    rows.push_back(order);
    c.progress(std::string("Taylor-Green ") + operatorName(op) + ": errors " + fmt(errors[0]) + ", " + fmt(errors[1]));
  }
  return rows;
}

std::vector<Row> forcedPoiseuille(const Context& c) {
  return {forcedPoiseuilleRow(c, CollisionOperator::BGK, 0.8, 1e-9),
          forcedPoiseuilleRow(c, CollisionOperator::MRT, 0.8, 1e-9),
          forcedPoiseuilleRow(c, CollisionOperator::MRT, 0.52, 1e-9),
          forcedPoiseuilleRow(c, CollisionOperator::StableMRT, 0.8, 1e-9)};
}

// ---- The cylinder benchmarks of Schaefer and Turek, 2D-1 and 2D-2 ----

namespace {

// The channel of 0.41 x 2.2 (in units of the diameter 0.1: 4.1 D x 22 D) with the cylinder's
// centre 2 D from the inlet and from the lower wall, a parabolic inlet of mean speed U and
// the outlet at density 1. Interpolated: the cylinder's wall where the circle lies, by its
// links, quadratic (the channel's walls lie half-way between cells, where the staircase
// puts them).
struct Cylinder {
  int d = 0, nx = 0, ny = 0;
  double cx = 0, cy = 0;
  GeoMatrix geo{0, 0};
  LB::InterpolatedWalls walls;

  Cylinder(int diameter, double meanSpeed, bool interpolated) : d(diameter) {
    const int n = static_cast<int>(std::lround(4.1 * d));
    ny = n + 2;
    nx = 22 * d + 1;
    cx = 2.0 * d;
    cy = 0.5 + 2.0 * d;  // the lower wall lies at y = 0.5
    geo = walledChannel(nx, ny);
    for (int k = 0; k < n; ++k) {
      const double s = (k + 0.5) / n;
      geo.setCell(0, 1 + k, CellValues::velocity(6.0 * meanSpeed * s * (1.0 - s), 0.0));
    }
    geo.fillRect(nx - 1, 1, nx, ny - 1, CellValues::density(1.0));
    if (interpolated)
      walls = LB::addWallShapes(geo, {LB::WallCircle{cx, cy, 0.5 * d}}, LB::WallInterpolation::Quadratic);
    else
      geo.fillDisc(cx, cy, 0.5 * d, CellValues::wall());
  }
};

struct CylinderRun {
  std::unique_ptr<Flow::FlowMonitor> monitor;
  RunResult run;
};

// Runs the benchmark at Reynolds number `re` (mean speed and diameter) with the mean speed
// `u`, sampling forces and the two pressure points every `every` steps; `more` decides at
// each sample whether to go on.
CylinderRun runCylinder(const Context& c, int d, double re, double u, int every, std::int64_t maxSteps,
                        const std::function<bool(const Flow::FlowMonitor&)>& more, bool interpolated) {
  const Cylinder cyl(d, u, interpolated);
  LBComputationMCNative sim(cyl.geo, u * d / re, every);
  sim.SetThreads(threadsFor(c, static_cast<std::int64_t>(cyl.nx) * cyl.ny));
  sim.SetInterpolatedWalls(cyl.walls);
  Flow::MeasurementRequest request;
  request.forces = true;
  request.probes = {{cyl.cx - 0.5 * d, cyl.cy}, {cyl.cx + 0.5 * d, cyl.cy}};
  request.referenceSpeed = u;
  request.referenceLength = d;
  request.walls = cyl.walls;
  CylinderRun r;
  r.monitor = std::make_unique<Flow::FlowMonitor>(sim.cellTypes(), request);
  r.run = runUntil(sim, CollisionOperator::BGK, maxSteps, [&](std::int64_t step) {
    r.monitor->sample(sim, step);
    return more(*r.monitor);
  });
  return r;
}

double pressureDifference(const Flow::FlowMonitor& m, std::size_t sample) {
  return m.probeSeries(0)[sample].pressure - m.probeSeries(1)[sample].pressure;
}

// The limits of one resolution's rows; NaN: that row is left out.
struct CylinderLimits {
  int d;
  double drag, pressure;
};
struct PeriodicLimits {
  int d;
  double strouhal, dragMax, liftMax, pressure;
};

std::vector<Row> steadyCylinderRows(const Context& c, const std::vector<CylinderLimits>& resolutions,
                                    bool interpolated);
std::vector<Row> periodicCylinderRows(const Context& c, const std::vector<PeriodicLimits>& resolutions,
                                      bool interpolated);

}  // namespace

std::vector<Row> schaeferTurekSteady(const Context& c) {
  std::vector<CylinderLimits> resolutions{{20, 0.035, 0.05}};
  if (c.mode == Mode::Full) resolutions.push_back({40, 0.015, 0.05});
  return steadyCylinderRows(c, resolutions, false);
}

std::vector<Row> schaeferTurekPeriodic(const Context& c) {
  // The benchmark's ranges: St 0.295-0.305, C_D max 3.22-3.24, C_L max 0.99-1.01, pressure
  // difference 2.46-2.50. The limits at D 20 guard against regressions of a coarse grid.
  std::vector<PeriodicLimits> resolutions{{20, 0.06, 0.15, 0.35, 0.1}};
  if (c.mode == Mode::Full) resolutions.push_back({40, 0.03, 0.05, 0.1, 0.05});
  return periodicCylinderRows(c, resolutions, false);
}

std::vector<Row> schaeferTurekInterpolated(const Context& c) {
  std::vector<CylinderLimits> steady{{20, 0.01, 0.05}};
  if (c.mode == Mode::Full) steady.push_back({40, 0.003, 0.05});
  std::vector<Row> rows = steadyCylinderRows(c, steady, true);
  if (c.mode == Mode::Full) {
    const std::vector<Row> periodic =
        periodicCylinderRows(c, {{20, 0.01, 0.02, 0.05, 0.1}, {40, 0.01, 0.01, 0.01, 0.05}}, true);
    rows.insert(rows.end(), periodic.begin(), periodic.end());
  }
  return rows;
}

namespace {

std::string cylinderFlow(const char* benchmark, int d, bool interpolated) {
  return std::string(benchmark) + ", BGK, " + (interpolated ? "quadratic wall, " : "") + "D " + std::to_string(d);
}

std::vector<Row> steadyCylinderRows(const Context& c, const std::vector<CylinderLimits>& resolutions,
                                    bool interpolated) {
  std::vector<Row> rows;
  for (const auto& [d, dragLimit, pressureLimit] : resolutions) {
    // tau 0.725 at every resolution: the speed falls as the grid is refined.
    const double u = 1.5 / d;
    const CylinderRun r = runCylinder(c, d, 20.0, u, 100, 600'000, [](const Flow::FlowMonitor& m) {
      const std::vector<double>& drag = m.drag(0);
      if (drag.size() < 20) return true;
      return std::abs(drag.back() - drag[drag.size() - 11]) > 1e-6 * std::abs(drag.back());
    }, interpolated);
    const Flow::FlowMonitor& m = *r.monitor;
    const std::string flow = cylinderFlow("2D-1 (Re 20)", d, interpolated);
    const std::string note = std::to_string(r.run.steps) + " steps" + (r.run.diverged ? ", diverged" : "");
    // Physical pressure: the benchmark's mean speed is 0.2, the lattice's u.
    const double toPhysical = (0.2 / u) * (0.2 / u);
    Row cd{flow, "C_D", m.drag(0).back(), 5.57954, dragLimit, note};
    Row cl{flow, "C_L", m.lift(0).back(), 0.010618, std::numeric_limits<double>::quiet_NaN(), note};
    Row dp{flow, "pressure difference", pressureDifference(m, m.times().size() - 1) * toPhysical, 0.11752,
           pressureLimit, note};
    rows.insert(rows.end(), {cd, cl, dp});
    c.progress(flow + ": C_D " + fmt(cd.measured, 6) + " after " + note);
  }
  return rows;
}

std::vector<Row> periodicCylinderRows(const Context& c, const std::vector<PeriodicLimits>& resolutions,
                                      bool interpolated) {
  std::vector<Row> rows;
  for (const auto& [d, strouhalLimit, dragLimit, liftLimit, pressureLimit] : resolutions) {
    const double u = 1.5 / d;  // tau 0.545
    const std::int64_t steps = static_cast<std::int64_t>(d) * (c.mode == Mode::Full ? 10000 : 6000);
    const CylinderRun r =
        runCylinder(c, d, 100.0, u, d / 2, steps, [](const Flow::FlowMonitor&) { return true; }, interpolated);
    const Flow::FlowMonitor& m = *r.monitor;
    const std::string flow = cylinderFlow("2D-2 (Re 100)", d, interpolated);
    const Flow::ForceSummary s = m.summary(0);
    const std::string note = std::to_string(r.run.steps) + " steps, " + std::to_string(s.periods.periods) +
                             " periods" + (r.run.diverged ? ", diverged" : "");
    const std::vector<double>& t = m.times();
    double cdMax = -HUGE_VAL, clMax = -HUGE_VAL, clMaxAt = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] >= s.periods.from && t[i] <= s.periods.to) {
        cdMax = std::max(cdMax, m.drag(0)[i]);
        if (m.lift(0)[i] > clMax) {
          clMax = m.lift(0)[i];
          clMaxAt = t[i];
        }
      }
    // The benchmark's pressure difference is taken half a period after a maximum of the lift.
    double dp = std::nan("");
    if (s.periods.periodic) {
      const double at = clMaxAt + 0.5 / s.periods.frequency - (clMaxAt + 0.5 / s.periods.frequency > s.periods.to ? 1.0 / s.periods.frequency : 0.0);
      std::size_t nearest = 0;
      for (std::size_t i = 0; i < t.size(); ++i)
        if (std::abs(t[i] - at) < std::abs(t[nearest] - at)) nearest = i;
      dp = pressureDifference(m, nearest) * (1.0 / u) * (1.0 / u);  // mean speed 1 in the benchmark
    }
    const double st = s.periods.periodic ? s.strouhal : std::nan("");
    rows.push_back({flow, "Strouhal number", st, 0.300, strouhalLimit, note});
    rows.push_back({flow, "C_D max", cdMax, 3.23, dragLimit, note});
    rows.push_back({flow, "C_L max", clMax, 1.00, liftLimit, note});
    rows.push_back({flow, "pressure difference", dp, 2.48, pressureLimit, note});
    c.progress(flow + ": St " + fmt(st, 4) + ", C_D max " + fmt(cdMax, 4) + ", C_L max " + fmt(clMax, 4) + " after " +
               note);
  }
  return rows;
}

}  // namespace

// ---- A pressure pulse leaving through the outlet ----

namespace {

enum class Outlet { Density, Open, Far };

// A plane pulse of density in a channel closed by a wall on the left, sampled at its start
// while the half that ran right comes back from the outlet (the other half meets the wall
// much later). Far: the outlet so far away that nothing comes back meanwhile, the reference
// free of any echo.
std::vector<double> pulseAtStart(const Context& c, Outlet outlet, int length) {
  const int nx = outlet == Outlet::Far ? 2 * length : length, ny = 5, x0 = 3 * length / 4;
  GeoMatrix geo = walledChannel(nx, ny);
  geo.fillRect(0, 0, 1, ny, CellValues::wall());
  if (outlet != Outlet::Open) geo.fillRect(nx - 1, 1, nx, ny - 1, CellValues::density(1.0));
  LBComputationMCNative sim(geo, 0.03, 1);
  sim.SetThreads(threadsFor(c, static_cast<std::int64_t>(nx) * ny));
  LB::ScalarField rho(nx, ny, 1.0), ux(nx, ny), uy(nx, ny);
  const double width = 4.0;  // cells: the density cells reflect a smoother pulse less
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) rho[x][y] = 1.0 + 1e-3 * std::exp(-0.5 * (x - x0) * (x - x0) / (width * width));
  sim.InitialiseFlow(rho, ux, uy);
  // At rest the pulse travels at the speed of sound: the outlet carries it out at that speed.
  if (outlet == Outlet::Open) sim.SetOutflowEdges({{{LB::GridEdge::Right, 1.0 / std::sqrt(3.0)}}});
  std::vector<double> series;
  const std::int64_t steps = static_cast<std::int64_t>(1.5 * length);  // the echo is back after 0.87 lengths
  runUntil(sim, CollisionOperator::BGK, steps, [&](std::int64_t) {
    series.push_back(sim.Rho().load(x0, ny / 2));
    return true;
  });
  return series;
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double largest = 0.0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) largest = std::max(largest, std::abs(a[k] - b[k]));
  return largest;
}

}  // namespace

// The cylinder in an open domain (lbflow's open-cylinder: free-slip sides 20 diameters apart,
// an open outflow edge, the wall interpolated) at Re 100, against the Strouhal number of the
// unconfined cylinder, 0.165.
std::vector<Row> openCylinder(const Context& c) {
  const bool full = c.mode == Mode::Full;
  const Catalogue::GridSize size = full ? Catalogue::GridSize{640, 240} : Catalogue::GridSize{400, 160};
  const double u = 0.1;
  const Catalogue::FlowSetup setup = Catalogue::presetSetup(*Catalogue::presetNamed("open-cylinder"), size, 100.0, u,
                                                            Catalogue::Lid::VelocityCells,
                                                            Catalogue::WallModel::Interpolated);
  LBComputationMCNative sim(setup.geo, u * setup.length / setup.re, 25);
  sim.SetThreads(threadsFor(c, static_cast<std::int64_t>(size.width) * size.height));
  sim.SetInterpolatedWalls(setup.walls);
  sim.SetOutflowEdges(setup.outflow);
  Flow::MeasurementRequest request;
  request.forces = true;
  request.referenceSpeed = u;
  request.referenceLength = setup.length;
  request.walls = setup.walls;
  Flow::FlowMonitor monitor(sim.cellTypes(), request);
  const RunResult run = runUntil(sim, CollisionOperator::BGK, full ? 40000 : 25000, [&](std::int64_t step) {
    monitor.sample(sim, step);
    return true;
  });
  const Flow::ForceSummary s = monitor.summary(0);
  const double st = s.periods.periodic ? s.strouhal : std::nan("");
  const std::string flow = "open cylinder, Re 100, D " + fmt(setup.length, 3) + ", blockage 5 %";
  const std::string note = std::to_string(run.steps) + " steps, " + std::to_string(s.periods.periods) + " periods" +
                           (run.diverged ? ", diverged" : "");
  c.progress(flow + ": St " + fmt(st, 4) + " after " + note);
  return {{flow, "Strouhal number", st, 0.165, 0.03, note}};
}

std::vector<Row> pulseReflection(const Context& c) {
  const int length = 200;  // a fraction of a second: the same in both modes
  const std::vector<double> far = pulseAtStart(c, Outlet::Far, length);
  const double density = largestDifference(pulseAtStart(c, Outlet::Density, length), far);
  const double open = largestDifference(pulseAtStart(c, Outlet::Open, length), far);
  const std::string flow = "pressure pulse, BGK, channel " + std::to_string(length);
  c.progress(flow + ": echo " + fmt(open) + " through the open outlet, " + fmt(density) + " from density cells");
  return {{flow, "echo, open outlet / density cells", open / density, std::nan(""), 0.1,
           "echo " + fmt(open) + " against " + fmt(density)}};
}

// ---- How far each operator goes in a lid-driven cavity ----

namespace {

// Whether the 128 x 128 cavity with lid speed 0.1 stays finite for `steps` steps at `re`.
RunResult cavityRun(const Context& c, CollisionOperator op, double re, std::int64_t steps) {
  const Catalogue::FlowSetup setup = Catalogue::presetSetup(*Catalogue::presetNamed("cavity"), {128, 128}, re, 0.1);
  LBComputationMCNative sim(setup.geo, Catalogue::physicsOf(setup.re, setup.u, setup.length).nue, 1000);
  sim.SetThreads(threadsFor(c, 128 * 128));
  return runUntil(sim, op, steps, [](std::int64_t) { return true; });
}

}  // namespace

std::vector<Row> cavityStability(const Context& c) {
  std::vector<Row> rows;
  const std::int64_t steps = 100'000;
  // The claim of the high-Re operator, in both modes.
  {
    const RunResult r = cavityRun(c, CollisionOperator::StableMRT, 20000, steps);
    Row row{"cavity 128x128, U 0.1, high-Re MRT, Re 20000", "steps finite", static_cast<double>(r.diverged ? r.steps - 1000 : r.steps),
            static_cast<double>(steps), 0.0, r.diverged ? "diverged" : "finite"};
    rows.push_back(row);
    c.progress(row.flow + ": " + row.note + " at step " + std::to_string(r.steps));
  }
  if (c.mode != Mode::Full) return rows;
  const double ladder[] = {1000, 2000, 3000, 4000, 5000, 7500, 10000, 20000, 50000, 100000};
  for (const CollisionOperator op : {CollisionOperator::BGK, CollisionOperator::MRT, CollisionOperator::StableMRT}) {
    double finite = 0.0;
    std::string failedAt = "none of the ladder failed";
    for (const double re : ladder) {
      const RunResult r = cavityRun(c, op, re, steps);
      c.progress(std::string("cavity ") + operatorName(op) + " Re " + fmt(re, 6) + ": " +
                 (r.diverged ? "diverged by step " + std::to_string(r.steps) : "finite"));
      if (r.diverged) {
        failedAt = "diverged at Re " + fmt(re, 6) + " by step " + std::to_string(r.steps);
        break;
      }
      finite = re;
    }
    rows.push_back({std::string("cavity 128x128, U 0.1, ") + operatorName(op), "largest finite Re (100000 steps)",
                    finite, std::nan(""), std::nan(""), failedAt});
  }
  return rows;
}

// ---- Walls that move ----

namespace {

// A run until the velocity at (x, y) changes by less than `tolerance` U between two
// notifications (or `maxSteps`), and its fields at the end.
struct SteadyRun {
  RunResult run;
  LB::MC::FieldSnapshot fields;
};
SteadyRun runToSteady(LBComputationMCNative& sim, CollisionOperator op, double u, int x, int y,
                      std::int64_t maxSteps, double tolerance) {
  double previous = 0.0;
  SteadyRun r;
  r.run = runUntil(sim, op, maxSteps, [&](std::int64_t) {
    const double now = sim.Ux().load(x, y);
    const bool steady = std::abs(now - previous) < tolerance * u;
    previous = now;
    return !steady;
  });
  r.fields = sim.Snapshot();
  return r;
}

Row couetteRow(const Context& c, CollisionOperator op, double tau) {
  // Sixteen widths long: what the velocity ends disturb (they lack the flow's shear stress)
  // has decayed to round-off in the middle.
  const int h = 16, nx = 16 * h + 1, ny = h + 2;
  const double u = 0.05, nu = viscosityOf(tau);
  const Catalogue::FlowSetup setup = Catalogue::presetSetup(*Catalogue::presetNamed("couette"), {nx, ny}, u * h / nu, u);
  LBComputationMCNative sim(setup.geo, nu, 500);
  sim.SetThreads(threadsFor(c, nx * ny));
  const int xm = nx / 2;
  const SteadyRun r = runToSteady(sim, op, u, xm, ny / 2, 400'000, 1e-14);
  double worst = 0.0;
  for (int y = 1; y <= h; ++y) worst = std::max(worst, std::abs(r.fields.ux[xm][y] - u * (y - 0.5) / h));
  c.progress(std::string("Couette ") + operatorName(op) + " tau " + fmt(tau) + ": " + std::to_string(r.run.steps) +
             " steps");
  return {std::string("Couette, ") + operatorName(op) + ", tau " + fmt(tau), "profile error (largest, of U)",
          worst / u, std::nan(""), 1e-10,
          r.run.diverged ? "diverged" : "H " + std::to_string(h) + ", " + std::to_string(r.run.steps) + " steps"};
}

// Ghia, Ghia and Shin (1982), Re 100: u / U along the vertical centre line at heights y and
// v / U along the horizontal one at x, both on the unit square; the walls' own points left out.
constexpr double ghiaY[] = {0.9766, 0.9688, 0.9609, 0.9531, 0.8516, 0.7344, 0.6172,
                            0.5,    0.4531, 0.2813, 0.1719, 0.1016, 0.0703, 0.0625, 0.0547};
constexpr double ghiaU[] = {0.84123,  0.78871,  0.73722,  0.68717,  0.23151,  0.00332,  -0.13641,
                            -0.20581, -0.2109,  -0.15662, -0.1015,  -0.06434, -0.04775, -0.04192, -0.03717};
constexpr double ghiaX[] = {0.9688, 0.9609, 0.9531, 0.9453, 0.9063, 0.8594, 0.8047,
                            0.5,    0.2344, 0.2266, 0.1563, 0.0938, 0.0781, 0.0703, 0.0625};
constexpr double ghiaV[] = {-0.05906, -0.07391, -0.08864, -0.10313, -0.16914, -0.22445, -0.24533,
                            0.05454,  0.17527,  0.17507,  0.16077,  0.12317,  0.1089,   0.10091,  0.09233};

// The limit is above the 0.007 aimed at: Ghia's values themselves lie about 0.009 U from
// the flow this converges to (0.0080 at 64^2, 0.0090 at 128^2, 0.0092 at 256^2, their
// largest deviation at the same points), whose extrema are those of more accurate solutions.
Row ghiaRow(const Context& c, CollisionOperator op, Catalogue::Lid lid) {
  const int n = 128;
  const double u = 0.1, re = 100.0;
  const Catalogue::FlowSetup setup =
      Catalogue::presetSetup(*Catalogue::presetNamed("cavity"), {n, n}, re, u, lid);
  LBComputationMCNative sim(setup.geo, Catalogue::physicsOf(setup.re, setup.u, setup.length).nue, 1000);
  sim.SetThreads(threadsFor(c, n * n));
  const SteadyRun r = runToSteady(sim, op, u, n / 2, n / 2, 400'000, 1e-8);
  // The walls lie half-way between wall cells and fluid cells: the unit square's point s
  // is at cell coordinate 0.5 + s (n - 2), between the cells around it (linear).
  const LB::ScalarField& ux = r.fields.ux;
  const LB::ScalarField& uy = r.fields.uy;
  auto cell = [&](double s) { return 0.5 + s * (n - 2); };
  auto along = [&](const LB::ScalarField& f, bool vertical, double s) {
    const double p = cell(s), mid = cell(0.5);
    const int k = static_cast<int>(std::floor(p)), m = static_cast<int>(std::floor(mid));
    const double a = p - k, b = mid - m;
    auto at = [&](int i, int j) { return vertical ? f[j][i] : f[i][j]; };  // i along the line, j across it
    auto line = [&](int i) { return (1 - b) * at(i, m) + b * at(i, m + 1); };
    return (1 - a) * line(k) + a * line(k + 1);
  };
  double worst = 0.0;
  for (std::size_t i = 0; i < std::size(ghiaY); ++i) {
    worst = std::max(worst, std::abs(along(ux, true, ghiaY[i]) / u - ghiaU[i]));
    worst = std::max(worst, std::abs(along(uy, false, ghiaX[i]) / u - ghiaV[i]));
  }
  const bool moving = lid == Catalogue::Lid::MovingWall;
  const std::string name = std::string("cavity 128x128, ") + (moving ? "moving lid" : "lid of velocity cells") +
                           ", Re 100, " + operatorName(op);
  c.progress(name + ": " + std::to_string(r.run.steps) + " steps");
  // The lid of velocity cells is reported only: its cavity is half a cell higher than wide.
  return {name, "largest deviation from Ghia et al. (of U)", worst, std::nan(""), moving ? 0.01 : std::nan(""),
          r.run.diverged ? "diverged" : std::to_string(r.run.steps) + " steps, 30 points"};
}

}  // namespace

std::vector<Row> couette(const Context& c) {
  std::vector<Row> rows{couetteRow(c, CollisionOperator::BGK, 0.8)};
  if (c.mode == Mode::Full)
    for (const CollisionOperator op : {CollisionOperator::MRT, CollisionOperator::StableMRT})
      rows.push_back(couetteRow(c, op, 0.8));
  return rows;
}

std::vector<Row> cavityGhia(const Context& c) {
  std::vector<Row> rows{ghiaRow(c, CollisionOperator::BGK, Catalogue::Lid::MovingWall)};
  if (c.mode == Mode::Full) {
    rows.push_back(ghiaRow(c, CollisionOperator::MRT, Catalogue::Lid::MovingWall));
    rows.push_back(ghiaRow(c, CollisionOperator::BGK, Catalogue::Lid::VelocityCells));
  }
  return rows;
}

// ---- Natural convection in a square cavity heated from the side ----

namespace {

// de Vahl Davis (1983), Pr 0.71: the hot wall's mean Nusselt number and the largest
// velocities on the centre lines in units of kappa / L (u on the vertical line, v on the
// horizontal one).
struct ConvectionBenchmark {
  double rayleigh;
  int cells;  // fluid cells on a side: enough for the 1 % the mean Nusselt number is held to
  double nusselt, uMax, vMax;
};
constexpr ConvectionBenchmark deVahlDavis[] = {{1e3, 32, 1.118, 3.649, 3.697},
                                               {1e4, 64, 2.243, 16.178, 19.617},
                                               {1e5, 96, 4.519, 34.73, 68.59},
                                               {1e6, 128, 8.800, 64.63, 219.36}};

// The largest value of samples along a line, the peak of the parabola through the largest
// sample and its neighbours where it has both.
double parabolicPeak(const std::vector<double>& v) {
  const std::size_t k = static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
  if (k == 0 || k + 1 == v.size()) return v[k];
  const double a = v[k - 1], b = v[k], c = v[k + 1], curvature = a - 2.0 * b + c;
  return curvature < 0.0 ? b - (c - a) * (c - a) / (8.0 * curvature) : b;
}

// L x L fluid cells in a ring of wall cells, the walls half-way between: the left one held
// at temperature 1, the right one at 0, the top and bottom adiabatic; buoyancy upwards about
// the mean 0.5, on the velocity scale U = Ma / sqrt(3) of Ma 0.1: nu = U L sqrt(Pr / Ra),
// kappa = nu / Pr, g beta = U^2 / L for the temperature difference 1. Run from rest at the
// mean temperature until steady: the hot wall's mean Nusselt number changes by less than
// 1e-9 of itself over 1/200 of a diffusive time L^2 / kappa (at 1e-7 the box still stores
// heat: in and out differ by 8e-6 at Ra 1e3).
std::vector<Row> heatedCavityRows(const Context& c, const ConvectionBenchmark& b) {
  const double prandtl = 0.71, mach = 0.1;
  const int l = b.cells, n = l + 2;
  GeoMatrix geo(n, n);
  geo.frameWithWalls();
  const double u = mach / std::sqrt(3.0);
  const double nu = u * l * std::sqrt(prandtl / b.rayleigh), kappa = nu / prandtl;
  LB::HeatSetting heat;
  heat.diffusivity = kappa;
  heat.buoyancyY = u * u / l;
  heat.referenceTemperature = 0.5;
  heat.condition.assign(static_cast<std::size_t>(n) * n, LB::ThermalCondition::Adiabatic);
  heat.value.assign(heat.condition.size(), 0.0);
  for (int y = 0; y < n; ++y) {
    heat.condition[static_cast<std::size_t>(y)] = LB::ThermalCondition::FixedTemperature;
    heat.value[static_cast<std::size_t>(y)] = 1.0;
    heat.condition[static_cast<std::size_t>(n - 1) * n + y] = LB::ThermalCondition::FixedTemperature;
  }
  const double diffusiveTime = static_cast<double>(l) * l / kappa;
  const int every = std::max(1, static_cast<int>(diffusiveTime / 200));
  LBComputationMCNative sim(geo, nu, every);
  sim.SetThreads(threadsFor(c, std::int64_t{n} * n));
  sim.SetHeat(heat);
  const std::vector<LB::Analysis::HeatedBody> bodies =
      LB::Analysis::heatedBodies(sim.cellTypes(), heat.condition, heat.value);
  const auto hot = std::find_if(bodies.begin(), bodies.end(), [](const auto& body) { return body.value == 1.0; });
  if (hot == bodies.end()) throw std::logic_error("heated cavity: no hot wall");
  double nusselt = 0.0;
  bool steady = false;
  LB::Analysis::HeatBalance balance;
  const RunResult run = runUntil(sim, CollisionOperator::MRT, static_cast<std::int64_t>(2.0 * diffusiveTime),
                                 [&](std::int64_t) {
                                   const LB::ScalarField into = sim.HeatIntoFluid();
                                   const double now = LB::Analysis::nusseltOf(*hot, into, l, kappa, 1.0).mean;
                                   steady = std::abs(now - nusselt) < 1e-9 * std::abs(now);
                                   nusselt = now;
                                   balance = LB::Analysis::heatBalance(into);
                                   return !steady;
                                 });
  // The centre lines lie between the two middle columns and rows: their mean.
  const LB::MC::FieldSnapshot s = sim.Snapshot();
  std::vector<double> uVertical, vHorizontal;
  for (int k = 1; k <= l; ++k) {
    uVertical.push_back(0.5 * (s.ux[n / 2 - 1][k] + s.ux[n / 2][k]) * l / kappa);
    vHorizontal.push_back(0.5 * (s.uy[k][n / 2 - 1] + s.uy[k][n / 2]) * l / kappa);
  }
  const std::string flow = "heated cavity, Ra 1e" + std::to_string(static_cast<int>(std::lround(std::log10(b.rayleigh)))) + ", Pr 0.71, MRT, L " + std::to_string(l);
  const std::string note = run.diverged ? "diverged"
                           : std::to_string(run.steps) + " steps, " + fmt(run.steps / diffusiveTime, 2) +
                                 " diffusive times" + (steady ? "" : ", not steady");
  const double uMax = parabolicPeak(uVertical), vMax = parabolicPeak(vHorizontal);
  c.progress(flow + ": Nu " + fmt(nusselt, 6) + ", u max " + fmt(uMax, 5) + ", v max " + fmt(vMax, 5) + " after " +
             note);
  return {{flow, "mean Nusselt number, hot wall", nusselt, b.nusselt, 0.01, note},
          {flow, "largest u, vertical centre line (kappa/L)", uMax, b.uMax, 0.02, note},
          {flow, "largest v, horizontal centre line (kappa/L)", vMax, b.vMax, 0.02, note},
          {flow, "heat balance, abs((in + out) / in)", std::abs(balance.imbalance()), std::nan(""), 1e-6,
           note + "; in " + fmt(balance.in, 6) + ", out " + fmt(balance.out, 6) + " a step"}};
}

}  // namespace

std::vector<Row> heatedCavity(const Context& c) {
  std::vector<Row> rows;
  for (const ConvectionBenchmark& b : deVahlDavis) {
    if (c.mode == Mode::Quick && b.rayleigh > 1e3) break;
    for (Row& r : heatedCavityRows(c, b)) rows.push_back(std::move(r));
  }
  return rows;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all{{"poiseuille", poiseuille},
                                     {"shear-wave", shearWave},
                                     {"taylor-green", taylorGreen},
                                     {"forced-poiseuille", forcedPoiseuille},
                                     {"cylinder-steady", schaeferTurekSteady},
                                     {"cylinder-periodic", schaeferTurekPeriodic},
                                     {"cylinder-interpolated", schaeferTurekInterpolated},
                                     {"pulse-outflow", pulseReflection},
                                     {"cavity", cavityStability},
                                     {"couette", couette},
                                     {"cavity-ghia", cavityGhia},
                                     {"open-cylinder", openCylinder},
                                     {"heated-cavity", heatedCavity}};
  return all;
}

}  // namespace Hydrova::Validate
