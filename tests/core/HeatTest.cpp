// Heat carried by the flow: the conduction profile and balance it must reproduce exactly,
// the fast pass against the plain one cell by cell for every edge, condition, operator and
// thread count, the refusals, and how the temperature follows geometry updates.

#include <hydrova/core/FlowSolver.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <hydrova/core/Checkpoint.hpp>
#include <hydrova/core/detail/HeatPass.hpp>
#include <hydrova/core/detail/TimeStepper.hpp>
#include <hydrova/lattice/CellType.hpp>

using namespace Hydrova;
using Geometries::CellValues;
using Geometries::GeoMatrix;
using LB::CollisionOperator;
using LB::FlowSolver;
using LB::HeatSetting;
using LB::ThermalCondition;

namespace {

std::size_t at(int x, int y, int ny) { return static_cast<std::size_t>(x) * ny + y; }

// A plate below at temperature 1, one above at 0, the sides wrapping: pure conduction.
struct Plates {
  explicit Plates(int nx = 6, int ny = 12) : geo(nx, ny) {
    geo.fillRect(0, 0, nx, 1, CellValues::wall());
    geo.fillRect(0, ny - 1, nx, ny, CellValues::wall());
    heat.diffusivity = 0.05;
    heat.condition.assign(static_cast<std::size_t>(nx) * ny, ThermalCondition::Adiabatic);
    heat.value.assign(heat.condition.size(), 0.0);
    for (int x = 0; x < nx; ++x) {
      heat.condition[at(x, 0, ny)] = heat.condition[at(x, ny - 1, ny)] = ThermalCondition::FixedTemperature;
      heat.value[at(x, 0, ny)] = 1.0;
    }
  }
  GeoMatrix geo;
  HeatSetting heat;
};

TEST(Heat, ConductionBetweenPlatesIsLinearAndBalanced) {
  Plates p;
  FlowSolver flow(p.geo, 0.1);
  flow.setPeriodic({true, false});
  flow.setHeat(p.heat);
  flow.advance(20000);
  const LB::ScalarField t = flow.temperature();
  const int fluidRows = 10;  // the walls lie midway between the plates' cells and the fluid's
  for (int y = 1; y <= fluidRows; ++y)
    EXPECT_NEAR(t[2][y], 1.0 - (y - 0.5) / fluidRows, 1e-9) << "row " << y;
  // What the hot plate gives, the cold one takes; each cell's share is kappa dT / H.
  const LB::ScalarField& into = flow.heatState()->intoFluid;
  double in = 0.0, out = 0.0;
  for (int x = 0; x < 6; ++x) {
    in += into[x][0];
    out += into[x][11];
    EXPECT_NEAR(into[x][0], 0.05 / fluidRows, 1e-10);
  }
  EXPECT_NEAR(in + out, 0.0, 1e-12 * in);
}

// A box of every cell kind the temperature meets: walls of each condition, an inlet that
// holds a temperature and one that does not, an outlet, Inactive and moving-wall cells,
// fluid on every grid edge.
struct Mixed {
  Mixed(int nx, int ny, unsigned seed) : geo(nx, ny) {
    for (int x = 0; x < nx; ++x)
      for (int y = 0; y < ny; ++y) {
        const unsigned h = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u) ^ seed;
        const unsigned k = h % 23;
        if (k == 1) geo.setCell(x, y, CellValues::wall());
        if (k == 2) geo.setCell(x, y, CellValues::velocity(0.03, -0.01));
        if (k == 3) geo.setCell(x, y, CellValues::density(1.0));
        if (k == 4) geo.setCell(x, y, CellValues::inactive());
      }
    heat.diffusivity = 0.02 + 0.01 * (seed % 3);
    heat.buoyancyY = seed % 2 ? 1e-4 : 0.0;
    heat.buoyancyX = seed % 4 == 3 ? -3e-5 : 0.0;
    heat.referenceTemperature = 0.25;
    const std::size_t cells = static_cast<std::size_t>(nx) * ny;
    heat.condition.resize(cells);
    heat.value.resize(cells);
    heat.initialTemperature.resize(cells);
    for (std::size_t c = 0; c < cells; ++c) {
      heat.condition[c] = static_cast<double>((c * 7 + seed) % 3);
      heat.value[c] = heat.condition[c] == ThermalCondition::FixedFlux ? 1e-3 * ((c % 5) - 2.0) : 0.1 * (c % 11);
      heat.initialTemperature[c] = 0.5 + 0.3 * std::sin(0.7 * c);
    }
  }
  GeoMatrix geo;
  HeatSetting heat;
};

void expectSameBits(const LB::ScalarField& a, const LB::ScalarField& b, const LB::ScalarField& types, const char* what,
                    const std::string& where) {
  for (int x = 0; x < a.nx(); ++x)
    for (int y = 0; y < a.ny(); ++y)
      if (types[x][y] == LB::CellType::Fluid || std::string(what) == "heat into fluid") {
        ASSERT_EQ(std::memcmp(&a[x][y], &b[x][y], sizeof(double)), 0)
            << what << " at (" << x << ", " << y << "): " << a[x][y] << " vs " << b[x][y] << " " << where;
      }
}

TEST(Heat, FastPassGivesTheBitsOfThePlainOne) {
  struct Shape {
    int nx, ny;
  };
  for (const Shape shape : {Shape{9, 5}, Shape{16, 7}, Shape{1, 6}, Shape{13, 1}, Shape{24, 17}})
    for (unsigned seed : {1u, 2u, 3u, 6u})
      for (const LB::Periodicity wraps : {LB::Periodicity{}, {true, false}, {false, true}, {true, true}})
        for (const CollisionOperator op : {CollisionOperator::BGK, CollisionOperator::MRT})
          for (int threads : {1, 3, 5}) {
            const std::string where = std::to_string(shape.nx) + "x" + std::to_string(shape.ny) + " seed " +
                                      std::to_string(seed) + " wraps " + std::to_string(wraps.x) +
                                      std::to_string(wraps.y) + " op " + std::to_string(static_cast<int>(op)) +
                                      " threads " + std::to_string(threads);
            const Mixed m(shape.nx, shape.ny, seed);
            FlowSolver fast(m.geo, 0.05), plain(m.geo, 0.05);
            for (FlowSolver* f : {&fast, &plain}) {
              f->setPeriodic(wraps);
              if (seed == 6) f->setBodyForce(2e-5, -1e-5);
              f->setHeat(m.heat);
              f->setCollision(op);
            }
            fast.setThreads(threads);
            fast.advance(7);
            LB::detail::TimeStepper flowOnly(1);
            for (int k = 0; k < 7; ++k) {
              const LB::FieldRefs s = plain.storage();
              LB::FieldRefs withoutHeat = s;
              withoutHeat.heat = nullptr;
              flowOnly.step(withoutHeat, op, plain.tau(), true);
              LB::detail::heatStepPlain(s);
            }
            const LB::ScalarField& types = fast.cellTypes();
            expectSameBits(fast.temperature(), plain.temperature(), types, "temperature", where);
            expectSameBits(fast.ux(), plain.ux(), types, "ux", where);
            expectSameBits(fast.heatState()->intoFluid, plain.heatState()->intoFluid, types, "heat into fluid", where);
            if (m.heat.buoyancyY != 0.0)
              expectSameBits(fast.heatState()->forceY, plain.heatState()->forceY, types, "force", where);
            ASSERT_EQ(fast.heatPopulations(), plain.heatPopulations()) << where;
          }
}

TEST(Heat, RefusesWhatCannotBeCarried) {
  Plates p;
  FlowSolver flow(p.geo, 0.1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    void (*spoil)(HeatSetting&);
  };
  const Case cases[] = {
      {"no diffusivity", [](HeatSetting& h) { h.diffusivity = 0.0; }},
      {"too much", [](HeatSetting& h) { h.diffusivity = 0.51; }},
      {"diffusivity NaN", [](HeatSetting& h) { h.diffusivity = std::nan(""); }},
      {"buoyancy infinite", [](HeatSetting& h) { h.buoyancyY = HUGE_VAL; }},
      {"short conditions", [](HeatSetting& h) { h.condition.pop_back(); }},
      {"value NaN", [](HeatSetting& h) { h.value[3] = std::nan(""); }},
      {"initial of another size", [](HeatSetting& h) { h.initialTemperature.assign(5, 0.0); }},
  };
  for (const Case& c : cases) {
    HeatSetting h = p.heat;
    c.spoil(h);
    EXPECT_THROW(flow.setHeat(h), std::invalid_argument) << c.name;
    EXPECT_EQ(flow.heat(), nullptr) << c.name;
  }
  EXPECT_THROW(flow.setThermalConditions({}, {}), std::invalid_argument);  // no heat yet
  flow.setHeat(p.heat);
  EXPECT_THROW(flow.setBodyForceField(LB::ScalarField(6, 12), LB::ScalarField(6, 12)), std::invalid_argument);
  EXPECT_THROW(flow.setTemperature(LB::ScalarField(5, 12)), std::invalid_argument);
  LB::ScalarField t(6, 12, 0.5);
  t[3][4] = nan;
  EXPECT_THROW(flow.setTemperature(t), std::invalid_argument);
  EXPECT_EQ(*flow.heat(), p.heat);
}

TEST(Heat, StepsWithoutHeatKeepTheirBitsAndClearingItRestoresThem) {
  Plates p;
  FlowSolver plainFlow(p.geo, 0.1), heated(p.geo, 0.1);
  for (FlowSolver* f : {&plainFlow, &heated}) f->setBodyForce(1e-5, 0.0);
  HeatSetting carriedOnly = p.heat;  // no buoyancy: the temperature does not push
  heated.setHeat(carriedOnly);
  plainFlow.advance(50);
  heated.advance(50);
  ASSERT_EQ(std::memcmp(plainFlow.distributions().data(), heated.distributions().data(),
                        static_cast<std::size_t>(6 * 12 * LB::Q) * sizeof(double)),
            0);
  heated.clearHeat();
  EXPECT_TRUE(heated.temperature().empty());
  EXPECT_TRUE(heated.bodyForce().has_value());
}

TEST(Heat, FollowsGeometryUpdates) {
  Plates p(8, 12);
  p.heat.buoyancyY = 1e-4;
  FlowSolver flow(p.geo, 0.1);
  flow.setPeriodic({true, false});
  flow.setHeat(p.heat);
  flow.advance(400);
  // A wall block appears and goes again: the cells back in the fluid take their
  // neighbours' mean temperature, at the equilibrium of their velocity.
  GeoMatrix blocked = p.geo;
  blocked.fillRect(3, 5, 5, 7, CellValues::wall());
  flow.updateGeometry(blocked, p.geo);
  EXPECT_EQ(flow.heatPopulations()[at(3, 5, 12) * LB::heatQ], 0.0);
  const LB::ScalarField before = flow.temperature();
  flow.updateGeometry(p.geo, blocked);
  const LB::ScalarField t = flow.temperature();
  EXPECT_NEAR(t[3][5], (before[2][5] + before[3][4]) / 2.0, 1e-15);
  EXPECT_GT(t[3][5], 0.0);
  // A re-grid to twice the size takes the nearest old cell's temperature and conditions.
  GeoMatrix fine(16, 24);
  fine.fillRect(0, 0, 16, 2, CellValues::wall());
  fine.fillRect(0, 22, 16, 24, CellValues::wall());
  flow.updateGeometry(fine, p.geo);
  const LB::ScalarField tf = flow.temperature();
  EXPECT_EQ(tf[4][5], t[2][2]);
  EXPECT_EQ(flow.heat()->condition.size(), 16u * 24u);
  EXPECT_EQ(flow.heat()->value[at(5, 0, 24)], 1.0);
  flow.advance(10);
  EXPECT_TRUE(std::isfinite(flow.temperature()[7][12]));
}

TEST(Heat, ACheckpointResumesWithTheBitsOfARunThrough) {
  const Mixed m(17, 9, 3);  // buoyant, conditions of every kind, inlets and outlets
  FlowSolver through(m.geo, 0.05);
  through.setBodyForce(1e-5, 0.0);
  through.setPeriodic({false, true});
  through.setHeat(m.heat);
  through.setCollision(CollisionOperator::MRT);
  through.setThreads(3);
  through.advance(40);
  const std::string path = (std::filesystem::temp_directory_path() / "hydrova-heat-checkpoint.hpcp").string();
  LB::SaveFlowCheckpoint(through, m.geo, path, 10);
  through.advance(40);
  LB::RestoredFlow resumed = LB::LoadFlowCheckpoint(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(resumed.info.heat.has_value());
  EXPECT_EQ(resumed.info.heat->setting, m.heat);
  ASSERT_NE(resumed.flow.heat(), nullptr);
  resumed.flow.advance(40);
  const LB::ScalarField& types = through.cellTypes();
  expectSameBits(through.temperature(), resumed.flow.temperature(), types, "temperature", "resumed");
  expectSameBits(through.ux(), resumed.flow.ux(), types, "ux", "resumed");
  EXPECT_EQ(through.heatPopulations(), resumed.flow.heatPopulations());
  EXPECT_EQ(std::memcmp(through.distributions().data(), resumed.flow.distributions().data(),
                        static_cast<std::size_t>(17 * 9 * LB::Q) * sizeof(double)),
            0);
}

}  // namespace
