// Runs stepped on several processes against the same runs stepped here alone, bit for bit:
// every operator, every kind of edge and cell, thread counts, many steps, and every change a
// host makes between steps. Started by mpirun with 1 to 4 processes (the first runs the
// tests, the others serve); with one process both runs step locally, which still shows the
// comparison itself sound.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/core/FlowSolver.hpp>
#include <hydrova/core/Heat.hpp>
#include <hydrova/core/WallShapes.hpp>
#include <hydrova/distributed/ColumnBands.hpp>
#include <hydrova/distributed/Session.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

using namespace Hydrova;
using Geometries::CellValues;
using Geometries::GeoMatrix;
using LB::CollisionOperator;
using LB::FlowSolver;

namespace {

Distributed::Session* session = nullptr;

bool sameBits(const double* a, const double* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

void expectSame(const FlowSolver& distributed, const FlowSolver& local, const std::string& where) {
  ASSERT_EQ(distributed.nx(), local.nx()) << where;
  ASSERT_EQ(distributed.ny(), local.ny()) << where;
  EXPECT_EQ(distributed.steps(), local.steps()) << where;
  const std::size_t cells = static_cast<std::size_t>(local.nx()) * static_cast<std::size_t>(local.ny());
  EXPECT_TRUE(sameBits(distributed.distributions().data(), local.distributions().data(), cells * LB::Q))
      << where << ": distributions";
  EXPECT_TRUE(sameBits(distributed.rho().data(), local.rho().data(), cells)) << where << ": density";
  EXPECT_TRUE(sameBits(distributed.ux().data(), local.ux().data(), cells)) << where << ": ux";
  EXPECT_TRUE(sameBits(distributed.uy().data(), local.uy().data(), cells)) << where << ": uy";
}

// A flow with everything of one kind of run; `setUp` gives it its additions.
struct Case {
  const char* name;
  std::function<GeoMatrix()> geometry;
  std::function<void(FlowSolver&, const GeoMatrix&)> setUp;
};

GeoMatrix channel(int nx, int ny) {
  GeoMatrix geo(nx, ny);
  geo.fillRect(0, 0, nx, 1, CellValues::wall());
  geo.fillRect(0, ny - 1, nx, ny, CellValues::wall());
  geo.fillRect(0, 1, 1, ny - 1, CellValues::velocity(0.06, 0.01));
  geo.fillRect(nx - 1, 1, nx, ny - 1, CellValues::density(1.0));
  geo.fillDisc(nx * 0.3, ny * 0.42, ny * 0.16, CellValues::wall());
  geo.setCell(nx * 2 / 3, ny * 2 / 3, CellValues::inactive());
  return geo;
}

GeoMatrix cavity(int n) {
  GeoMatrix geo(n, n);
  geo.fillRect(0, 0, n, 1, CellValues::wall());
  geo.fillRect(0, 0, 1, n, CellValues::wall());
  geo.fillRect(n - 1, 0, n, n, CellValues::slipWallX());
  geo.fillRect(1, n - 1, n - 1, n, CellValues::movingWall(0.08, 0.0));
  geo.fillRect(n / 2, n / 3, n / 2 + 2, n / 3 + 3, CellValues::slipWallY());
  return geo;
}

// Every edge wraps; a body force per cell; circles with interpolated links across the left
// and right edges and across the seams between two, three and four bands.
GeoMatrix periodicBox(int nx, int ny) { return GeoMatrix(nx, ny); }

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"channel", [] { return channel(53, 17); }, [](FlowSolver&, const GeoMatrix&) {}},
      {"narrow channel", [] { return channel(13, 9); }, [](FlowSolver&, const GeoMatrix&) {}},
      {"cavity with moving and slip walls", [] { return cavity(31); }, [](FlowSolver&, const GeoMatrix&) {}},
      {"periodic box with force field and curved walls", [] { return periodicBox(47, 22); },
       [](FlowSolver& flow, const GeoMatrix&) {
         flow.setPeriodic({true, true});
         LB::ScalarField fx(flow.nx(), flow.ny()), fy(flow.nx(), flow.ny());
         for (int x = 0; x < flow.nx(); ++x)
           for (int y = 0; y < flow.ny(); ++y) {
             fx[x][y] = 1e-5 * (1.0 + 0.1 * (y % 5));
             fy[x][y] = -2e-6 * (x % 3);
           }
         flow.setBodyForceField(std::move(fx), std::move(fy));
       }},
      {"open channel with quadratic walls", [] { return channel(60, 21); },
       [](FlowSolver& flow, const GeoMatrix&) {
         flow.setOutflowEdges({{{LB::GridEdge::Right, 0.07}, {LB::GridEdge::Top, 0.03}}});
         flow.setBodyForce(2e-6, 1e-6);
       }},
  };
  return table;
}

// The curved walls of the periodic box and the open channel: links on the grid's matrix,
// drawn before the flows are made.
GeoMatrix withShapes(const Case& c, LB::InterpolatedWalls& walls) {
  GeoMatrix geo = c.geometry();
  const std::string name = c.name;
  if (name.find("curved") != std::string::npos)
    walls = LB::addWallShapes(geo, {LB::WallCircle{1.3, 10.4, 3.7}, LB::WallCircle{8.2, 3.1, 1.8},
                                    LB::WallCircle{12.3, 16.2, 2.6}, LB::WallCircle{16.2, 6.5, 2.2},
                                    LB::WallCircle{23.6, 12.2, 3.1}, LB::WallCircle{31.8, 4.4, 2.4},
                                    LB::WallEllipse{36.0, 15.0, 4.0, 2.0, 0.6}, LB::WallCircle{42.5, 6.0, 2.2}});
  if (name.find("quadratic") != std::string::npos)
    walls = LB::addWallShapes(geo, {LB::WallCircle{15.4, 14.6, 2.9}, LB::WallCircle{20.4, 6.2, 2.8},
                                    LB::WallCircle{30.2, 13.6, 3.4}, LB::WallCircle{44.6, 8.2, 3.1}},
                              LB::WallInterpolation::Quadratic);
  return geo;
}

// The same cells on a grid of 3/2 as many a side, for a re-grid.
GeoMatrix finerOf(const GeoMatrix& geo) {
  GeoMatrix finer(geo.SizeX() * 3 / 2, geo.SizeY() * 3 / 2, 0.0, 0.0, 2.0 / 3.0);
  for (int x = 0; x < finer.SizeX(); ++x)
    for (int y = 0; y < finer.SizeY(); ++y) {
      const int gx = x * 2 / 3, gy = y * 2 / 3;
      finer.setCell(x, y, {geo.Matrix(gx, gy, Geometries::GeoLayer::Type), geo.Matrix(gx, gy, Geometries::GeoLayer::Rho),
                           geo.Matrix(gx, gy, Geometries::GeoLayer::Ux), geo.Matrix(gx, gy, Geometries::GeoLayer::Uy)});
    }
  return finer;
}

class DistributedRun : public testing::TestWithParam<std::tuple<int, int, CollisionOperator>> {};

TEST_P(DistributedRun, GivesTheBitsOfOneProcessThroughEveryChange) {
  const auto [caseIndex, threads, op] = GetParam();
  const Case& c = cases()[static_cast<std::size_t>(caseIndex)];
  LB::InterpolatedWalls walls;
  const GeoMatrix geo = withShapes(c, walls);
  const double nue = op == CollisionOperator::BGK ? 0.05 : 0.01;
  FlowSolver distributed(geo, nue), local(geo, nue);
  for (FlowSolver* flow : {&distributed, &local}) {
    flow->setThreads(threads);
    flow->setCollision(op);
    flow->setInterpolatedWalls(walls);
    c.setUp(*flow, geo);
  }
  // The first to step takes the processes; the second steps here.
  distributed.advance(1);
  local.advance(1);
  expectSame(distributed, local, std::string(c.name) + " after one step");

  auto both = [&](const std::function<void(FlowSolver&)>& change, std::int64_t steps, const std::string& what) {
    change(distributed);
    change(local);
    distributed.advance(steps);
    local.advance(steps);
    expectSame(distributed, local, std::string(c.name) + ", " + what);
  };
  both([](FlowSolver&) {}, 40, "40 steps on");
  both([](FlowSolver&) {}, 173, "173 steps on");
  both([](FlowSolver& f) { f.setViscosity(0.03); }, 25, "a new viscosity");
  both([](FlowSolver& f) { f.setCollision(CollisionOperator::StableMRT); }, 25, "another operator");
  GeoMatrix painted = geo;
  painted.fillRect(geo.SizeX() / 2 - 1, geo.SizeY() / 2, geo.SizeX() / 2 + 2, geo.SizeY() / 2 + 2, CellValues::wall());
  both([&](FlowSolver& f) {
    f.setRefillNewFluid(true);
    f.updateGeometry(painted, geo);
  }, 30, "a wall painted");
  both([&](FlowSolver& f) { f.updateGeometry(geo, painted); }, 30, "the wall erased");
  both([](FlowSolver& f) { f.setBodyForce(0.0, 3e-6); }, 30, "a uniform force");
  both([](FlowSolver& f) { f.setPeriodic({false, true}); }, 30, "wrapping in y alone");
  both([&](FlowSolver& f) {
         LB::ScalarField rho(f.nx(), f.ny(), 1.01), ux(f.nx(), f.ny(), 0.02), uy(f.nx(), f.ny(), -0.01);
         f.initialiseFlow(rho, ux, uy);
       },
       30, "a flow set anew");
  both([](FlowSolver& f) { f.initDistributions(); }, 30, "back to rest");
  const GeoMatrix finer = finerOf(geo);
  both([&](FlowSolver& f) { f.updateGeometry(finer, geo); }, 60, "a finer grid");
}

std::string caseName(const testing::TestParamInfo<DistributedRun::ParamType>& info) {
  std::string name = cases()[static_cast<std::size_t>(std::get<0>(info.param))].name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  const CollisionOperator op = std::get<2>(info.param);
  return name + "_" + std::to_string(std::get<1>(info.param)) + "threads_" +
         (op == CollisionOperator::BGK ? "BGK" : op == CollisionOperator::MRT ? "MRT" : "StableMRT");
}

INSTANTIATE_TEST_SUITE_P(Cases, DistributedRun,
                         testing::Combine(testing::Range(0, 5), testing::Values(1, 3),
                                          testing::Values(CollisionOperator::BGK, CollisionOperator::MRT)),
                         caseName);

// The library's worker steps on the processes as advance does: notifications every seven
// steps, parks between two of them (the state is gathered there), and changes while parked.
TEST(DistributedWorker, GivesTheBitsOfOneProcessAcrossBatchesPausesAndChanges) {
  const GeoMatrix geo = channel(41, 15);
  LB::MC::LBComputationMCNative sim(geo, 0.04, 7);
  sim.SetThreads(2);
  FlowSolver local(geo, 0.04);
  local.setCollision(CollisionOperator::MRT);
  sim.PauseAtStep(53);
  sim.RunMRT();
  ASSERT_TRUE(sim.WaitUntilAtRest());
  local.advance(53);  // the worker holds the processes: this steps here
  auto compare = [&](const std::string& where) {
    sim.Inspect([&](const LB::FlowState& state) {
      const std::size_t cells = static_cast<std::size_t>(state.nx) * static_cast<std::size_t>(state.ny);
      EXPECT_TRUE(sameBits(state.f.data(), local.distributions().data(), cells * LB::Q)) << where;
      EXPECT_TRUE(sameBits(state.ux.data(), local.ux().data(), cells)) << where;
      EXPECT_TRUE(sameBits(state.rho.data(), local.rho().data(), cells)) << where;
    });
  };
  compare("parked at step 53");
  sim.SetBodyForce(1e-5, 0.0);
  local.setBodyForce(1e-5, 0.0);
  sim.SetPeriodic({false, true});
  local.setPeriodic({false, true});
  sim.PauseAtStep(140);
  sim.Resume();
  ASSERT_TRUE(sim.WaitUntilAtRest());
  local.advance(140 - 53);
  compare("a force and wrapping edges from step 53, parked at 140");
  sim.Stop();
}

TEST(ColumnBands, SplitEvenlyWithGhostsWhereANeighbourIs) {
  struct Row {
    int nx, processes;
    bool wraps;
    std::vector<Distributed::ColumnBand> expected;
  };
  const std::vector<Row> rows = {
      {20, 3, false, {{0, 7, 0, 2}, {7, 14, 2, 2}, {14, 20, 2, 0}}},
      {20, 3, true, {{0, 7, 2, 2}, {7, 14, 2, 2}, {14, 20, 2, 2}}},
      {13, 4, false, {{0, 5, 0, 2}, {5, 9, 2, 2}, {9, 13, 2, 0}}},  // bands of at least four columns
      {8, 3, true, {{0, 4, 2, 2}, {4, 8, 2, 2}}},                   // two bands that wrap
      {7, 4, true, {{0, 7, 0, 0}}},                                 // one band: the grid as it is
      {100, 1, true, {{0, 100, 0, 0}}},
  };
  for (const Row& r : rows) {
    const auto bands = Distributed::splitColumns(r.nx, r.processes, r.wraps);
    ASSERT_EQ(bands.size(), r.expected.size()) << r.nx << " columns on " << r.processes;
    for (std::size_t b = 0; b < bands.size(); ++b) {
      EXPECT_EQ(bands[b].x0, r.expected[b].x0);
      EXPECT_EQ(bands[b].x1, r.expected[b].x1);
      EXPECT_EQ(bands[b].leftGhosts, r.expected[b].leftGhosts);
      EXPECT_EQ(bands[b].rightGhosts, r.expected[b].rightGhosts);
    }
  }
}

// A flow that takes on heat steps it on the first process (heat is not split into bands) and
// goes back to the processes without it: the bits of one process throughout.
TEST(DistributedHeat, StepsHereWithHeatAndOnTheProcessesWithout) {
  const GeoMatrix geo = channel(37, 15);
  FlowSolver distributed(geo, 0.05), local(geo, 0.05);
  LB::HeatSetting heat;
  heat.diffusivity = 0.04;
  heat.buoyancyY = 1e-4;
  heat.condition.assign(37 * 15, LB::ThermalCondition::FixedTemperature);  // walls and inlet hold 1
  heat.value.assign(37 * 15, 1.0);
  for (FlowSolver* flow : {&distributed, &local}) {
    flow->setThreads(2);
    flow->setCollision(CollisionOperator::MRT);
  }
  auto both = [&](const std::function<void(FlowSolver&)>& change, std::int64_t steps, const std::string& what) {
    change(distributed);
    change(local);
    distributed.advance(steps);  // first: it takes the processes
    local.advance(steps);
    expectSame(distributed, local, what);
  };
  both([](FlowSolver&) {}, 30, "before the heat");
  both([&](FlowSolver& f) { f.setHeat(heat); }, 40, "with heat");
  const LB::ScalarField t = distributed.temperature(), u = local.temperature();
  EXPECT_TRUE(sameBits(t.data(), u.data(), t.size())) << "temperature";
  both([](FlowSolver& f) { f.clearHeat(); }, 30, "after the heat");
}

}  // namespace

int main(int argc, char** argv) {
  Distributed::Session s;
  if (!s.first()) return s.serve();
  session = &s;
  s.distributeRuns();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
