#include <hydrova/catalogue/Presets.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/catalogue/PortableTrig.hpp>
#include <hydrova/lattice/CellType.hpp>

using namespace Hydrova;
using namespace Hydrova::Catalogue;
using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using LB::CellType;

namespace {

double type(const GeoMatrix& g, int x, int y) { return g.Matrix(x, y, GeoLayer::Type); }

// Mean inlet x velocity and the number of inlet cells in column x.
std::pair<double, int> inlet(const GeoMatrix& g, int x) {
  double sum = 0.0;
  int n = 0;
  for (int y = 0; y < g.SizeY(); ++y)
    if (type(g, x, y) == CellType::VelocityBoundary) {
      sum += g.Matrix(x, y, GeoLayer::Ux);
      ++n;
    }
  return {n ? sum / n : 0.0, n};
}

const Preset& preset(const char* name) {
  const Preset* p = presetNamed(name);
  if (!p) throw std::logic_error(std::string("no preset ") + name);
  return *p;
}

FlowSetup setupOf(const char* name, int w, int h, double u = presetSpeed) {
  return presetSetup(preset(name), {w, h}, preset(name).re, u);
}

std::string inputError(const char* name, int w, int h) {
  try {
    setupOf(name, w, h);
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(CataloguePresets, TheTableOfPresetsAndTheirDefaults) {
  const struct {
    const char* name;
    GridSize size, interactive;
    double re;
    std::int64_t steps;
    std::vector<Quantity> plots;
    bool forces;
    const char* lengthName;
  } rows[] = {
      {"cylinder", {560, 130}, {420, 98}, 100, 22000, {Quantity::Speed, Quantity::Vorticity}, true, "cylinder diameter"},
      {"cavity", {128, 128}, {128, 128}, 100, 20000, {Quantity::Speed}, false, "lid length"},
      {"channel", {200, 42}, {200, 42}, 20, 20000, {Quantity::Ux}, false, "channel height"},
      {"step", {400, 60}, {400, 60}, 100, 20000, {Quantity::Speed}, false, "step height"},
      {"couette", {400, 22}, {400, 22}, 20, 20000, {Quantity::Ux}, false, "channel height"},
      {"taylor-green", {128, 128}, {128, 128}, 100, 5000, {Quantity::Vorticity}, false, "period"},
      {"periodic-channel", {200, 42}, {200, 42}, 20, 20000, {Quantity::Ux}, false, "channel height"},
      {"open-cylinder", {640, 240}, {400, 160}, 100, 40000, {Quantity::Speed, Quantity::Vorticity}, true,
       "cylinder diameter"},
      {"convection", {98, 98}, {98, 98}, std::sqrt(1e5 / 0.71), 200000, {Quantity::Temperature}, false, "cavity width"},
      {"benard", {100, 52}, {100, 52}, std::sqrt(1e4 / 0.71), 100000, {Quantity::Temperature}, false, "layer height"},
      {"heated-cylinder", {560, 130}, {420, 98}, 100, 22000, {Quantity::Temperature, Quantity::Vorticity}, true,
       "cylinder diameter"},
  };
  ASSERT_EQ(presets().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    const Preset& p = presets()[i];
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(p.name, r.name);
    EXPECT_EQ(presetNamed(r.name), &p);
    EXPECT_EQ(p.size.width, r.size.width);
    EXPECT_EQ(p.size.height, r.size.height);
    EXPECT_EQ(p.interactiveSize.width, r.interactive.width);
    EXPECT_EQ(p.interactiveSize.height, r.interactive.height);
    EXPECT_EQ(p.re, r.re);
    // What the set-up of the preset's own size carries of the table.
    const FlowSetup s = presetSetup(p, p.size, p.re, defaultSpeed(p));
    EXPECT_EQ(s.name, r.name);
    EXPECT_EQ(s.re, r.re);
    EXPECT_EQ(s.defaultSteps, r.steps);
    EXPECT_EQ(s.defaultPlots, r.plots);
    EXPECT_EQ(s.measuresForces, r.forces);
    EXPECT_EQ(s.lengthName, r.lengthName);
    EXPECT_FALSE(s.fromImage);
    // Every preset fits the programs' grid limit at both sizes.
    for (const GridSize g : {p.size, p.interactiveSize})
      EXPECT_TRUE(gridSideLimit.admits(g.width) && gridSideLimit.admits(g.height));
  }
  EXPECT_EQ(presetNamed("tube"), nullptr);
  EXPECT_EQ(presetNames(), "cylinder, cavity, channel, step, couette, taylor-green, periodic-channel, open-cylinder, "
                           "convection, benard or heated-cylinder");
  EXPECT_EQ(presetSizes(&Preset::size), "cylinder 560x130, cavity 128x128, channel 200x42, step 400x60, "
                                        "couette 400x22, taylor-green 128x128, periodic-channel 200x42, open-cylinder 640x240, "
                                        "convection 98x98, benard 100x52, heated-cylinder 560x130");
  EXPECT_EQ(presetSizes(&Preset::interactiveSize), "cylinder 420x98, cavity 128x128, channel 200x42, step 400x60, "
                                                   "couette 400x22, taylor-green 128x128, periodic-channel 200x42, open-cylinder 400x160, "
                                                   "convection 98x98, benard 100x52, heated-cylinder 420x98");
  EXPECT_LT(interactiveSpeed, presetSpeed);
  EXPECT_LE(presetSpeed, speedLimit.high);
}

TEST(CataloguePresets, GeometryLengthAndPrescribedSpeeds) {
  const struct {
    const char* preset;
    int w, h;
    double length;    // characteristic length in cells
    int inletCells;   // in column 0
    int outletCells;  // in the last column
  } cases[] = {
      {"cylinder", 120, 52, 10, 50, 50},  // diameter = fluid height / 5
      {"channel", 60, 22, 20, 20, 20},
      {"step", 100, 22, 10, 10, 20},  // inlet above the step, outlet over the full height
      {"cavity", 40, 30, 38, 0, 0},
  };
  for (const auto& c : cases) {
    const FlowSetup s = setupOf(c.preset, c.w, c.h, 0.07);
    SCOPED_TRACE(c.preset);
    EXPECT_EQ(s.name, c.preset);
    EXPECT_EQ(s.geo.SizeX(), c.w);
    EXPECT_EQ(s.geo.SizeY(), c.h);
    EXPECT_EQ(s.length, c.length);
    EXPECT_EQ(s.u, 0.07);
    for (int x = 0; x < c.w; ++x) EXPECT_EQ(type(s.geo, x, 0), CellType::Wall);
    const auto [mean, n] = inlet(s.geo, 0);
    EXPECT_EQ(n, c.inletCells);
    // A parabola sampled at cell centres has the mean 1 + 1/(2 n^2) of its exact one.
    if (n > 0) {
      EXPECT_NEAR(mean, 0.07, 0.07 / (n * n));
    }
    EXPECT_EQ(static_cast<int>(s.geo.count(CellType::DensityBoundary)), c.outletCells);
    for (int y = 0; y < c.h; ++y)
      if (type(s.geo, c.w - 1, y) == CellType::DensityBoundary) {
        EXPECT_EQ(s.geo.Matrix(c.w - 1, y, GeoLayer::Rho), 1.0);
      }
  }
}

TEST(CataloguePresets, ShapesOfTheObstacles) {
  const FlowSetup cyl = setupOf("cylinder", 120, 52);
  // Interior walls are the cylinder: about pi D^2 / 4 cells, off the centre line.
  const std::size_t interior = cyl.geo.count(CellType::Wall) - 2 * 120;
  EXPECT_NEAR(static_cast<double>(interior), M_PI * 100 / 4, 12.0);
  EXPECT_EQ(type(cyl.geo, 24, 26), CellType::Wall);
  EXPECT_EQ(type(cyl.geo, 24, 31), CellType::Wall);  // shifted up by a tenth of D
  EXPECT_EQ(type(cyl.geo, 24, 21), CellType::Fluid);

  const FlowSetup cav = setupOf("cavity", 120, 52, 0.05);
  EXPECT_EQ(type(cav.geo, 60, 51), CellType::VelocityBoundary);
  EXPECT_EQ(cav.geo.Matrix(60, 51, GeoLayer::Ux), 0.05);
  EXPECT_EQ(type(cav.geo, 0, 51), CellType::Wall);  // the lid's corners are walls
  EXPECT_EQ(type(cav.geo, 0, 20), CellType::Wall);
  EXPECT_EQ(type(cav.geo, 119, 20), CellType::Wall);

  // The moving lid: a wall row at the lid's speed, its corners walls as before.
  const FlowSetup moving = presetSetup(preset("cavity"), {120, 52}, 100, 0.05, Lid::MovingWall);
  EXPECT_EQ(type(moving.geo, 60, 51), CellType::MovingWall);
  EXPECT_EQ(moving.geo.Matrix(60, 51, GeoLayer::Ux), 0.05);
  EXPECT_EQ(type(moving.geo, 0, 51), CellType::Wall);

  // Couette: a resting floor, a lid at U, the linear profile at both ends, walls half-way.
  const FlowSetup couette = setupOf("couette", 80, 12, 0.05);
  EXPECT_EQ(couette.length, 10);
  for (const int x : {0, 40, 79}) {
    EXPECT_EQ(type(couette.geo, x, 0), CellType::Wall);
    EXPECT_EQ(type(couette.geo, x, 11), CellType::MovingWall);
    EXPECT_EQ(couette.geo.Matrix(x, 11, GeoLayer::Ux), 0.05);
  }
  for (const int x : {0, 79})
    for (int y = 1; y <= 10; ++y) {
      EXPECT_EQ(type(couette.geo, x, y), CellType::VelocityBoundary);
      EXPECT_DOUBLE_EQ(couette.geo.Matrix(x, y, GeoLayer::Ux), 0.05 * (y - 0.5) / 10);
    }

  const FlowSetup step = setupOf("step", 120, 52, 0.05);
  EXPECT_EQ(type(step.geo, 49, 25), CellType::Wall);  // the step: 25 high, 50 long
  EXPECT_EQ(type(step.geo, 50, 25), CellType::Fluid);
  EXPECT_EQ(type(step.geo, 49, 26), CellType::Fluid);
}

TEST(CataloguePresets, UnusableSizesAreInputErrors) {
  const struct {
    const char* preset;
    int w, h;
    const char* error;  // empty: it fits
  } cases[] = {
      {"cylinder", 20, 12,
       "cylinder: --size 20x12 is too small for its cylinder and wake; give a height of at least 12 and a width of at "
       "least twice the height"},
      {"cylinder", 40, 11,
       "cylinder: --size 40x11 is too small for its cylinder and wake; give a height of at least 12 and a width of at "
       "least twice the height"},
      {"cylinder", 24, 12, ""},
      {"step", 70, 40, "step: --size 70x40 is too short for its step; give a width of at least twice the height"},
      {"step", 80, 40, ""},
      {"cavity", 8, 8, ""},
      {"channel", 8, 8, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(inputError(c.preset, c.w, c.h), c.error) << c.preset << " " << c.w << "x" << c.h;
}

TEST(CataloguePresets, ThePeriodicPresetsCarryTheirEdgesForceAndStart) {
  const FlowSetup vortex = presetSetup(*presetNamed("taylor-green"), {64, 32}, 100, 0.05);
  EXPECT_EQ(vortex.periodic, (LB::Periodicity{true, true}));
  EXPECT_TRUE(vortex.vortexStart);
  EXPECT_EQ(vortex.forceX, 0.0);
  const FlowSetup channel = presetSetup(*presetNamed("periodic-channel"), {50, 22}, 20, 0.1);
  EXPECT_EQ(channel.periodic, (LB::Periodicity{true, false}));
  // Poiseuille flow of mean speed U over H = 20 cells: F = 12 nu U / H^2 with nu = U H / Re.
  EXPECT_DOUBLE_EQ(channel.forceX, 12.0 * (0.1 * 20 / 20.0) * 0.1 / (20.0 * 20.0));
  for (const char* name : {"cylinder", "cavity", "channel", "step"}) {
    const FlowSetup s = presetSetup(*presetNamed(name), presetNamed(name)->size, 100, 0.1);
    EXPECT_FALSE(s.periodic.any() || s.vortexStart || s.forceX != 0.0) << name;
  }

  // The vortex: of amplitude u, odd about the wrapping edges, with the density of its pressure.
  LB::ScalarField rho(64, 32), ux(64, 32), uy(64, 32);
  taylorGreenStart(0.05, rho, ux, uy);
  double peak = 0.0;
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 32; ++y) peak = std::max(peak, std::abs(ux[x][y]));
  EXPECT_NEAR(peak, 0.05, 0.05 * 0.01);
  EXPECT_NEAR(ux[10][0] + ux[10][31], 0.0, 1e-15) << "odd about the bottom edge's wrap";
  EXPECT_NEAR(rho[0][0], 1.0 - 0.75 * 0.05 * 0.05 * (std::cos(2 * std::numbers::pi * 0.5 / 64 * 2) +
                                                    0.25 * std::cos(2 * std::numbers::pi * 0.5 / 32 * 2)),
              1e-15);
  EXPECT_DOUBLE_EQ(taylorGreenDecayRate(0.1, 64, 32), 0.1 * (std::pow(2 * std::numbers::pi / 64, 2) +
                                                             std::pow(2 * std::numbers::pi / 32, 2)));
}

// The presets that carry heat: where their walls hold a temperature, and the viscosity,
// diffusivity, buoyancy and steps their Rayleigh and Prandtl numbers give.
TEST(CataloguePresets, TheHeatPresetsHoldTheirWallsAndDeriveTheirNumbers) {
  const auto at = [](const FlowSetup& s, int x, int y) { return static_cast<std::size_t>(x) * s.geo.SizeY() + y; };
  const auto fixedAt = [&](const FlowSetup& s, int x, int y) {
    const LB::HeatSetting& h = s.heat->setting;
    return h.condition[at(s, x, y)] == LB::ThermalCondition::FixedTemperature ? h.value[at(s, x, y)] : NAN;
  };
  const double u = buoyantSpeed;
  const FlowSetup cavity = presetSetup(preset("convection"), {34, 34}, 1.0, u, Lid::VelocityCells,
                                       WallModel::Staircase, {1e3, std::nullopt});
  ASSERT_TRUE(cavity.heat);
  const LB::HeatSetting& c = cavity.heat->setting;
  EXPECT_EQ(cavity.length, 32);
  EXPECT_EQ(cavity.heat->rayleigh, 1e3);
  EXPECT_EQ(cavity.heat->prandtl, 0.71);
  EXPECT_NEAR(u * 32 / cavity.re, u * 32 * std::sqrt(0.71 / 1e3), 1e-16) << "nu = U L sqrt(Pr / Ra)";
  EXPECT_NEAR(c.diffusivity, u * 32 * std::sqrt(0.71 / 1e3) / 0.71, 1e-16);
  EXPECT_DOUBLE_EQ(c.buoyancyY, u * u / 32);
  EXPECT_EQ(c.buoyancyX, 0.0);
  EXPECT_EQ(c.referenceTemperature, 0.5);
  for (int y = 1; y < 33; ++y) {
    EXPECT_EQ(fixedAt(cavity, 0, y), 1.0);
    EXPECT_EQ(fixedAt(cavity, 33, y), 0.0);
  }
  for (int x = 0; x < 34; ++x)
    for (const int y : {0, 33})
      if (x > 0 && x < 33) {
        EXPECT_EQ(c.condition[at(cavity, x, y)], LB::ThermalCondition::Adiabatic) << x;
      }
  // A third of the length at a tenth of sqrt(Ra): L / U sqrt(Ra Pr) is the diffusive time.
  EXPECT_EQ(cavity.defaultSteps, 7000);

  const FlowSetup layer = presetSetup(preset("benard"), {40, 22}, 1.0, u);
  ASSERT_TRUE(layer.heat);
  EXPECT_EQ(layer.periodic, (LB::Periodicity{true, false}));
  EXPECT_EQ(layer.length, 20);
  EXPECT_EQ(layer.heat->rayleigh, 1e4);
  for (int x = 0; x < 40; ++x) {
    EXPECT_EQ(fixedAt(layer, x, 0), 1.0);
    EXPECT_EQ(fixedAt(layer, x, 21), 0.0);
  }
  // The conduction profile, and a wave of 1 % of one period across the width about it.
  const std::vector<double>& t0 = layer.heat->setting.initialTemperature;
  for (int y = 1; y <= 20; ++y) {
    double mean = 0.0, swing = 0.0;
    for (int x = 0; x < 40; ++x) {
      mean += t0[at(layer, x, y)] / 40;
      swing = std::max(swing, std::abs(t0[at(layer, x, y)] - (1.0 - (y - 0.5) / 20)));
    }
    EXPECT_NEAR(mean, 1.0 - (y - 0.5) / 20, 1e-15) << y;
    EXPECT_GT(swing, 0.0);
    EXPECT_LE(swing, 0.01);
  }

  // Forced convection: Re and U give the viscosity, Pr the diffusivity, nothing pushes.
  const FlowSetup cylinder = presetSetup(preset("heated-cylinder"), {100, 32}, 80.0, 0.1);
  ASSERT_TRUE(cylinder.heat);
  EXPECT_EQ(cylinder.heat->rayleigh, 0.0);
  EXPECT_EQ(cylinder.re, 80.0);
  EXPECT_EQ(cylinder.heat->setting.buoyancyY, 0.0);
  EXPECT_DOUBLE_EQ(cylinder.heat->setting.diffusivity, 0.1 * cylinder.length / 80.0 / 0.71);
  EXPECT_EQ(cylinder.defaultSteps, 22000);
  int hot = 0;
  for (int x = 0; x < 100; ++x)
    for (int y = 0; y < 32; ++y) {
      const double type = cylinder.geo.Matrix(x, y, GeoLayer::Type);
      if (type == CellType::VelocityBoundary) {
        EXPECT_EQ(fixedAt(cylinder, x, y), 0.0);
      }
      if (type == CellType::Wall && y > 0 && y < 31) {
        EXPECT_EQ(fixedAt(cylinder, x, y), 1.0);
        ++hot;
      }
      if (y == 0 || y == 31) {
        EXPECT_EQ(cylinder.heat->setting.condition[at(cylinder, x, y)], LB::ThermalCondition::Adiabatic);
      }
    }
  EXPECT_GT(hot, 0);
  // The flows without heat carry none, and keep their operator.
  for (const Preset& p : presets()) {
    const bool heat = std::string_view(p.name) == "convection" || std::string_view(p.name) == "benard" ||
                      std::string_view(p.name) == "heated-cylinder";
    EXPECT_EQ(presetSetup(p, p.size, 100, 0.1).heat.has_value(), heat) << p.name;
    EXPECT_EQ(p.collision, std::string_view(p.name) == "convection" || std::string_view(p.name) == "benard"
                               ? LB::CollisionOperator::MRT
                               : LB::CollisionOperator::BGK)
        << p.name;
  }
}

// The presets' waves take a sine and cosine of their own, the same bits on every machine:
// within an ulp of the C library's over the arguments they take and across the quadrants'
// seams, exact at zero.
TEST(PortableTrig, WithinAnUlpOfTheLibrarysSineAndCosine) {
  using Hydrova::Catalogue::portableCos;
  using Hydrova::Catalogue::portableSin;
  auto ulps = [](double a, double b) {
    return std::fabs(a - b) / std::max(std::numeric_limits<double>::denorm_min(),
                                        std::nextafter(std::fabs(b), INFINITY) - std::fabs(b));
  };
  std::vector<double> args = {0.0, -0.0, 1e-300, 1e-8, 0.5, 1.0, std::numbers::pi / 4, std::numbers::pi / 2,
                              std::numbers::pi, 3 * std::numbers::pi / 2, 2 * std::numbers::pi, 100.0, 12345.678, 1e6};
  for (int k = 0; k <= 4000; ++k) args.push_back(-20.0 + k * 0.01);
  for (const double x : args) {
    EXPECT_LE(ulps(portableSin(x), std::sin(x)), 1.0) << x;
    EXPECT_LE(ulps(portableCos(x), std::cos(x)), 1.0) << x;
    // Away from their zeros both keep the identity closely.
    EXPECT_NEAR(portableSin(x) * portableSin(x) + portableCos(x) * portableCos(x), 1.0, 4e-16) << x;
  }
  EXPECT_EQ(portableSin(0.0), 0.0);
  EXPECT_EQ(portableCos(0.0), 1.0);
  EXPECT_TRUE(std::isnan(portableSin(NAN)));
}
