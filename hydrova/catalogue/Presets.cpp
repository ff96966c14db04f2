#include "hydrova/catalogue/Presets.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/catalogue/PortableTrig.hpp>
#include <hydrova/catalogue/Viscosity.hpp>
#include <hydrova/core/WallShapes.hpp>
#include <hydrova/lattice/CellType.hpp>

namespace Hydrova::Catalogue {

using Geometries::CellValues;
using Geometries::GeoMatrix;

namespace {

std::string sizeText(GridSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// A parabolic profile whose mean over the n cells y0 .. y0 + n - 1 is `mean`. Bounce-back
// puts the walls half a cell beyond the first and the last fluid cell, so the profile
// vanishes there, not at the cells' centres.
void parabolicInlet(GeoMatrix& geo, int x, int y0, int n, double mean) {
  for (int k = 0; k < n; ++k) {
    const double s = (k + 0.5) / n;
    geo.setCell(x, y0 + k, CellValues::velocity(6.0 * mean * s * (1.0 - s), 0.0));
  }
}

void outlet(GeoMatrix& geo, int x, int y0, int n) { geo.fillRect(x, y0, x + 1, y0 + n, CellValues::density(1.0)); }

void channelWalls(GeoMatrix& geo) {
  geo.fillRect(0, 0, geo.SizeX(), 1, CellValues::wall());
  geo.fillRect(0, geo.SizeY() - 1, geo.SizeX(), geo.SizeY(), CellValues::wall());
}

// The builders make their inlets for speed 1; presetSetup scales them.
void cylinder(FlowSetup& s, int w, int h, WallModel walls) {
  const int n = h - 2;
  const double d = std::max(2.0, std::round(n / 5.0));
  const double cx = std::round(w / 5.0), cy = 1 + (n - 1) / 2.0 + 0.1 * d;
  s.geo = GeoMatrix(w, h);
  channelWalls(s.geo);
  parabolicInlet(s.geo, 0, 1, n, 1.0);
  outlet(s.geo, w - 1, 1, n);
  if (walls == WallModel::Interpolated)
    s.walls = LB::addWallShapes(s.geo, {LB::WallCircle{cx, cy, d / 2}}, LB::WallInterpolation::Quadratic);
  else
    s.geo.fillDisc(cx, cy, d / 2, CellValues::wall());
  s.length = d;
  s.description = "channel " + std::to_string(w) + "x" + std::to_string(h) + " with a cylinder of diameter " + shownNumber(d) +
                  " at x " + shownNumber(cx) + ", " + shownNumber(0.1 * d) +
                  " cells above the centre line so that shedding sets in early; parabolic inlet" +
                  (walls == WallModel::Interpolated ? "; its wall interpolated to the circle" : "");
}

void cavity(FlowSetup& s, int w, int h, Lid lid) {
  s.geo = GeoMatrix(w, h);
  s.geo.frameWithWalls();
  const bool moving = lid == Lid::MovingWall;
  s.geo.fillRect(1, h - 1, w - 1, h, moving ? CellValues::movingWall(1.0, 0.0) : CellValues::velocity(1.0, 0.0));
  s.length = w - 2;
  s.description = "cavity " + std::to_string(w) + "x" + std::to_string(h) + ", lid moving to the right at the top" +
                  (moving ? " (a moving wall)" : "");
}

// A cylinder in an open domain: a uniform stream from the left between free-slip sides, out
// through an open outflow edge on the right (its convection speed is the stream's, set with
// the speed in presetSetup); the diameter a twentieth of the height, so the sides block 5 %.
void openCylinder(FlowSetup& s, int w, int h, WallModel walls) {
  const double d = std::max(2.0, std::round(h / 20.0));
  const double cx = std::round(w / 4.0), cy = h / 2.0;
  s.geo = GeoMatrix(w, h);
  s.geo.fillRect(1, 0, w, 1, CellValues::slipWallY());
  s.geo.fillRect(1, h - 1, w, h, CellValues::slipWallY());
  s.geo.fillRect(0, 0, 1, h, CellValues::wall());
  s.geo.fillRect(0, 1, 1, h - 1, CellValues::velocity(1.0, 0.0));
  if (walls == WallModel::Interpolated)
    s.walls = LB::addWallShapes(s.geo, {LB::WallCircle{cx, cy + 0.1 * d, d / 2}}, LB::WallInterpolation::Quadratic);
  else
    s.geo.fillDisc(cx, cy + 0.1 * d, d / 2, CellValues::wall());
  s.length = d;
  s.description = "open domain " + std::to_string(w) + "x" + std::to_string(h) + " with a cylinder of diameter " +
                  shownNumber(d) + " at x " + shownNumber(cx) + ": a uniform stream between free-slip sides, out through an " +
                  "open outflow edge" + (walls == WallModel::Interpolated ? "; its wall interpolated" : "");
}

// Plane Couette flow: a resting bottom wall, a top wall moving at U, both ends velocity
// cells carrying the linear profile between the walls, which lie half-way between the wall
// cells and the fluid cells beside them.
void couette(FlowSetup& s, int w, int h) {
  const int n = h - 2;
  s.geo = GeoMatrix(w, h);
  s.geo.fillRect(0, 0, w, 1, CellValues::wall());
  s.geo.fillRect(0, h - 1, w, h, CellValues::movingWall(1.0, 0.0));
  for (int k = 0; k < n; ++k)
    for (const int x : {0, w - 1}) s.geo.setCell(x, 1 + k, CellValues::velocity((k + 0.5) / n, 0.0));
  s.length = n;
  s.description = "channel " + std::to_string(w) + "x" + std::to_string(h) +
                  " between a resting bottom wall and a top wall moving at U; linear profile at both ends";
}

void channel(FlowSetup& s, int w, int h) {
  s.geo = GeoMatrix(w, h);
  channelWalls(s.geo);
  parabolicInlet(s.geo, 0, 1, h - 2, 1.0);
  outlet(s.geo, w - 1, 1, h - 2);
  s.length = h - 2;
  s.description =
      "channel " + std::to_string(w) + "x" + std::to_string(h) + " between two walls, parabolic inlet of mean speed U";
}

void step(FlowSetup& s, int w, int h) {
  const int n = h - 2, stepHeight = n / 2, stepLength = 2 * stepHeight;
  s.geo = GeoMatrix(w, h);
  channelWalls(s.geo);
  s.geo.fillRect(0, 1, stepLength, 1 + stepHeight, CellValues::wall());
  parabolicInlet(s.geo, 0, 1 + stepHeight, n - stepHeight, 1.0);
  outlet(s.geo, w - 1, 1, n);
  s.length = stepHeight;
  s.description = "channel " + std::to_string(w) + "x" + std::to_string(h) + " with a step of height " +
                  std::to_string(stepHeight) + " and length " + std::to_string(stepLength) +
                  " at the inlet; parabolic inlet of mean speed U above it";
}

// Fluid everywhere, every edge wrapping; the vortex is its start (taylorGreenStart).
void taylorGreen(FlowSetup& s, int w, int h) {
  s.geo = GeoMatrix(w, h);
  s.periodic = {true, true};
  s.vortexStart = true;
  s.length = w;
  s.description = "Taylor-Green vortex on " + std::to_string(w) + "x" + std::to_string(h) +
                  " cells, periodic in x and y, of amplitude U, decaying";
}

// Walls at the bottom and top, periodic in x, driven by a uniform force along x (set by
// presetSetup from Re and U).
void periodicChannel(FlowSetup& s, int w, int h) {
  s.geo = GeoMatrix(w, h);
  channelWalls(s.geo);
  s.periodic = {true, false};
  s.length = h - 2;
  s.description = "channel " + std::to_string(w) + "x" + std::to_string(h) +
                  " between two walls, periodic in x, driven by a uniform force for a mean speed U";
}

// ---- Our additions: flows that carry heat ----

std::size_t cellIndex(int x, int y, int ny) { return static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) + y; }

// Every cell adiabatic with the value 0, the temperature starting at the reference.
LB::HeatSetting adiabaticEverywhere(int w, int h) {
  LB::HeatSetting heat;
  heat.condition.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), LB::ThermalCondition::Adiabatic);
  heat.value.assign(heat.condition.size(), 0.0);
  return heat;
}

void holdTemperature(LB::HeatSetting& heat, int x, int y, int ny, double t) {
  heat.condition[cellIndex(x, y, ny)] = LB::ThermalCondition::FixedTemperature;
  heat.value[cellIndex(x, y, ny)] = t;
}

// The differentially heated square cavity: a ring of walls, the left one at temperature 1,
// the right one at 0, top and bottom adiabatic (the corners too: they touch no fluid cell
// through a side).
void convection(FlowSetup& s, int w, int h) {
  s.geo = GeoMatrix(w, h);
  s.geo.frameWithWalls();
  FlowSetup::Heat heat{adiabaticEverywhere(w, h)};
  for (int y = 1; y < h - 1; ++y) {
    holdTemperature(heat.setting, 0, y, h, 1.0);
    holdTemperature(heat.setting, w - 1, y, h, 0.0);
  }
  heat.setting.referenceTemperature = 0.5;
  s.heat = std::move(heat);
  s.length = w - 2;
  s.description = "cavity " + std::to_string(w) + "x" + std::to_string(h) +
                  " heated from the left (T 1) and cooled from the right (T 0), top and bottom adiabatic";
}

// Rayleigh-Benard: a hot plate below (T 1), a cold one above (T 0), the sides wrapping. The
// fluid starts from the conduction profile with a small wave of one period across the width,
// so that a pair of rolls sets in without waiting for round-off.
void benard(FlowSetup& s, int w, int h) {
  s.geo = GeoMatrix(w, h);
  channelWalls(s.geo);
  s.periodic = {true, false};
  FlowSetup::Heat heat{adiabaticEverywhere(w, h)};
  const int layer = h - 2;
  heat.setting.initialTemperature.assign(heat.setting.condition.size(), 0.5);
  for (int x = 0; x < w; ++x) {
    holdTemperature(heat.setting, x, 0, h, 1.0);
    holdTemperature(heat.setting, x, h - 1, h, 0.0);
    for (int y = 1; y <= layer; ++y) {
      // The plates lie half-way between their cells and the fluid's.
      const double z = (y - 0.5) / layer;
      heat.setting.initialTemperature[cellIndex(x, y, h)] =
          (1.0 - z) + 0.01 * portableCos(2.0 * std::numbers::pi * (x + 0.5) / w) * portableSin(std::numbers::pi * z);
    }
  }
  heat.setting.referenceTemperature = 0.5;
  s.heat = std::move(heat);
  s.length = layer;
  s.description = "layer " + std::to_string(w) + "x" + std::to_string(h) +
                  " between a hot plate below (T 1) and a cold one above (T 0), periodic in x; the conduction "
                  "profile with a wave of 1 % to start the rolls";
}

// The cylinder preset's channel with the cylinder held at temperature 1 and the inflow at 0:
// forced convection, the temperature carried without buoyancy.
void heatedCylinder(FlowSetup& s, int w, int h, WallModel walls) {
  cylinder(s, w, h, walls);
  FlowSetup::Heat heat{adiabaticEverywhere(w, h)};
  for (int x = 0; x < w; ++x)
    for (int y = 1; y < h - 1; ++y) {
      const double t = s.geo.Matrix(x, y, Geometries::GeoLayer::Type);
      if (t == LB::CellType::Wall) holdTemperature(heat.setting, x, y, h, 1.0);
      if (t == LB::CellType::VelocityBoundary) holdTemperature(heat.setting, x, y, h, 0.0);
    }
  s.heat = std::move(heat);
  s.description += "; the cylinder held at T 1, the inflow at T 0, no buoyancy (forced convection)";
}

// L^2 / kappa of a flow that carries heat, with kappa = nu / Pr.
double diffusiveTime(double re, double u, double length, double prandtl) {
  return length * length / (physicsOf(re, u, length).nue / prandtl);
}

// Every prescribed velocity follows the chosen speed.
void scaleVelocities(GeoMatrix& geo, double u) {
  using Geometries::GeoLayer;
  for (int x = 0; x < geo.SizeX(); ++x)
    for (int y = 0; y < geo.SizeY(); ++y)
      if (const double t = geo.Matrix(x, y, GeoLayer::Type);
          t == LB::CellType::VelocityBoundary || t == LB::CellType::MovingWall) {
        geo.Set(x, y, GeoLayer::Ux, geo.Matrix(x, y, GeoLayer::Ux) * u);
        geo.Set(x, y, GeoLayer::Uy, geo.Matrix(x, y, GeoLayer::Uy) * u);
      }
}

// Why a grid is too small for the preset, in lbflow's words; empty when it fits.
std::string tooSmall(const Preset& p, GridSize size) {
  const bool low = size.height < p.minHeight, narrow = size.width < p.minWidthPerHeight * size.height;
  if (!low && !narrow) return {};
  const std::string times =
      p.minWidthPerHeight == 2 ? std::string("twice") : std::to_string(p.minWidthPerHeight) + " times";
  const std::string wide = "a width of at least " + times + " the height";
  const std::string given = std::string(p.name) + ": --size " + sizeText(size);
  if (p.minHeight > 0)
    return given + " is too small for its " + p.obstacle + "; give a height of at least " +
           std::to_string(p.minHeight) + (p.minWidthPerHeight > 0 ? " and " + wide : std::string());
  return given + " is too short for its " + p.obstacle + "; give " + wide;
}

}  // namespace

std::span<const Preset> presets() {
  // The interactive sizes are as large as keeps the sandbox's picture smooth (painting, not
  // stepping, sets the limit on all cores), and so tau above 0.52 at the presets' Reynolds
  // numbers and interactiveSpeed.
  static const Preset table[] = {
      {"cylinder", {560, 130}, {420, 98}, 100.0, 22000, {Quantity::Speed, Quantity::Vorticity}, true,
       "cylinder diameter", "cylinder and wake", 12, 2, 0.0, 0.0, LB::CollisionOperator::BGK},
      {"cavity", {128, 128}, {128, 128}, 100.0, 20000, {Quantity::Speed}, false, "lid length", "", 0, 0, 0.0, 0.0, LB::CollisionOperator::BGK},
      {"channel", {200, 42}, {200, 42}, 20.0, 20000, {Quantity::Ux}, false, "channel height", "", 0, 0, 0.0, 0.0, LB::CollisionOperator::BGK},
      {"step", {400, 60}, {400, 60}, 100.0, 20000, {Quantity::Speed}, false, "step height", "step", 0, 2, 0.0, 0.0, LB::CollisionOperator::BGK},
      {"couette", {400, 22}, {400, 22}, 20.0, 20000, {Quantity::Ux}, false, "channel height", "", 0, 0, 0.0, 0.0, LB::CollisionOperator::BGK},
      {"taylor-green", {128, 128}, {128, 128}, 100.0, 5000, {Quantity::Vorticity}, false, "period", "", 0, 0, 0.0, 0.0, LB::CollisionOperator::BGK},
      {"periodic-channel", {200, 42}, {200, 42}, 20.0, 20000, {Quantity::Ux}, false, "channel height", "", 0, 0, 0.0, 0.0, LB::CollisionOperator::BGK},
      {"open-cylinder", {640, 240}, {400, 160}, 100.0, 40000, {Quantity::Speed, Quantity::Vorticity}, true,
       "cylinder diameter", "cylinder and wake", 40, 2, 0.0, 0.0, LB::CollisionOperator::BGK},
      // The buoyant presets' Reynolds numbers are those of their Rayleigh and Prandtl numbers,
      // sqrt(Ra / Pr); the cavity at 96 cells gives the benchmark's mean Nusselt number within
      // 0.3 %, in 0.45 diffusive times.
      {"convection", {98, 98}, {98, 98}, std::sqrt(1e5 / 0.71), 200000, {Quantity::Temperature}, false,
       "cavity width", "", 0, 0, 1e5, 0.71, LB::CollisionOperator::MRT},
      {"benard", {100, 52}, {100, 52}, std::sqrt(1e4 / 0.71), 100000, {Quantity::Temperature}, false, "layer height",
       "", 0, 0, 1e4, 0.71, LB::CollisionOperator::MRT},
      {"heated-cylinder", {560, 130}, {420, 98}, 100.0, 22000, {Quantity::Temperature, Quantity::Vorticity}, true,
       "cylinder diameter", "cylinder and wake", 12, 2, 0.0, 0.71, LB::CollisionOperator::BGK},
  };
  return table;
}

const Preset* presetNamed(std::string_view name) {
  for (const Preset& p : presets())
    if (name == p.name) return &p;
  return nullptr;
}

std::string presetNames() {
  std::string list;
  const std::span<const Preset> all = presets();
  for (std::size_t i = 0; i < all.size(); ++i)
    list += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + std::string(all[i].name);
  return list;
}

double defaultSpeed(const Preset& preset) { return preset.rayleigh > 0.0 ? buoyantSpeed : presetSpeed; }

std::string presetSizes(GridSize Preset::*which) {
  std::string list;
  for (const Preset& p : presets()) list += (list.empty() ? "" : ", ") + std::string(p.name) + " " + sizeText(p.*which);
  return list;
}

FlowSetup presetSetup(const Preset& preset, GridSize size, double re, double u, Lid lid, WallModel walls,
                      const HeatNumbers& heat) {
  if (const std::string refusal = tooSmall(preset, size); !refusal.empty()) throw InputError(refusal);
  FlowSetup s;
  s.name = preset.name;
  const std::string_view name = preset.name;
  const int w = size.width, h = size.height;
  if (name == "cylinder")
    cylinder(s, w, h, walls);
  else if (name == "cavity")
    cavity(s, w, h, lid);
  else if (name == "channel")
    channel(s, w, h);
  else if (name == "couette")
    couette(s, w, h);
  else if (name == "taylor-green")
    taylorGreen(s, w, h);
  else if (name == "periodic-channel")
    periodicChannel(s, w, h);
  else if (name == "open-cylinder")
    openCylinder(s, w, h, walls);
  else if (name == "convection")
    convection(s, w, h);
  else if (name == "benard")
    benard(s, w, h);
  else if (name == "heated-cylinder")
    heatedCylinder(s, w, h, walls);
  else
    step(s, w, h);
  s.lengthName = preset.lengthName;
  s.defaultSteps = preset.steps;
  s.defaultPlots = preset.plots;
  s.measuresForces = preset.measuresForces;
  s.u = u;
  scaleVelocities(s.geo, s.u);
  s.re = re;
  // Plane Poiseuille flow of mean speed U over the height H: F = 12 nu U / H^2, nu = U H / Re.
  if (name == "periodic-channel") s.forceX = 12.0 * u * u / (s.length * re);
  if (name == "open-cylinder") s.outflow.edges.push_back({LB::GridEdge::Right, u});
  if (s.heat) {
    FlowSetup::Heat& h = *s.heat;
    h.prandtl = heat.prandtl.value_or(preset.prandtl);
    if (preset.rayleigh > 0.0) {
      h.rayleigh = heat.rayleigh.value_or(preset.rayleigh);
      s.re = std::sqrt(h.rayleigh / h.prandtl);
      // The buoyant velocity U = sqrt(g beta dT L) with dT 1.
      h.setting.buoyancyY = u * u / s.length;
      // The same share of the diffusive time as the preset's steps are of its defaults'.
      const double defaultLength = name == "benard" ? preset.size.height - 2 : preset.size.width - 2;
      const double share = diffusiveTime(s.re, u, s.length, h.prandtl) /
                           diffusiveTime(preset.re, buoyantSpeed, defaultLength, preset.prandtl);
      if (share != 1.0)
        s.defaultSteps = static_cast<std::int64_t>(
            std::min(1e12, std::ceil(static_cast<double>(preset.steps) * share / 1000.0) * 1000.0));
    }
    h.setting.diffusivity = physicsOf(s.re, u, s.length).nue / h.prandtl;
  }
  return s;
}

void taylorGreenStart(double u, LB::ScalarField& rho, LB::ScalarField& ux, LB::ScalarField& uy) {
  const int nx = rho.nx(), ny = rho.ny();
  const double kx = 2.0 * std::numbers::pi / nx, ky = 2.0 * std::numbers::pi / ny, ratio = kx / ky;
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y) {
      const double px = kx * (x + 0.5), py = ky * (y + 0.5);
      ux[x][y] = -u * portableCos(px) * portableSin(py);
      uy[x][y] = u * ratio * portableSin(px) * portableCos(py);
      rho[x][y] = 1.0 - 0.75 * u * u * (portableCos(2.0 * px) + ratio * ratio * portableCos(2.0 * py));
    }
}

double taylorGreenDecayRate(double nu, int nx, int ny) {
  const double kx = 2.0 * std::numbers::pi / nx, ky = 2.0 * std::numbers::pi / ny;
  return nu * (kx * kx + ky * ky);
}

}  // namespace Hydrova::Catalogue
