// The flow without Qt: advance against the straightforward kernels bit for bit, for every
// operator, thread count and split of the steps, also across geometry changes; its step
// count and its refusals; checkpoints of its own. (Its set-up and updates are those of the
// simulation object, whose tests hold their rules; that advance gives the worker's bits is
// in LBComputationMCNativeTest and the package's consumer test.)

#include <hydrova/core/FlowSolver.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <hydrova/core/Checkpoint.hpp>
#include <hydrova/core/detail/Kernels.hpp>
#include <hydrova/lattice/CellType.hpp>

using namespace Hydrova;
using Geometries::CellValues;
using Geometries::GeoMatrix;
using LB::CollisionOperator;
using LB::FlowSolver;

namespace {

// A channel with every kind of cell, the flow changing in every step: walls, a velocity
// inlet, a density outlet, an obstacle off the axis and an Inactive island.
GeoMatrix channel(int nx = 23, int ny = 11) {
  GeoMatrix geo(nx, ny);
  geo.fillRect(0, 0, nx, 1, CellValues::wall());
  geo.fillRect(0, ny - 1, nx, ny, CellValues::wall());
  geo.fillRect(0, 1, 1, ny - 1, CellValues::velocity(0.06, 0.01));
  geo.fillRect(nx - 1, 1, nx, ny - 1, CellValues::density(1.0));
  geo.fillDisc(nx * 0.3, ny * 0.42, ny * 0.16, CellValues::wall());
  geo.setCell(nx * 2 / 3, ny * 2 / 3, CellValues::inactive());
  return geo;
}

// The storage of a flow, stepped by the straightforward kernels: the reference.
struct Reference {
  explicit Reference(const FlowSolver& flow)
      : nx(flow.nx()), ny(flow.ny()), f(nx, ny), rho(nx, ny), ux(nx, ny), uy(nx, ny), types(nx, ny) {
    std::memcpy(f.data(), flow.distributions().data(), f.cells() * LB::Q * sizeof(double));
    for (auto [to, from] : {std::pair{&rho, &flow.rho()}, {&ux, &flow.ux()}, {&uy, &flow.uy()}, {&types, &flow.cellTypes()}})
      std::memcpy(to->data(), from->data(), to->size() * sizeof(double));
  }
  void step(CollisionOperator op, double tau, int times) {
    const LB::FieldRefs s{&f, &rho, &ux, &uy, &types, nx, ny};
    for (int k = 0; k < times; ++k) {
      if (op == CollisionOperator::BGK) LB::detail::collideBGK(s, tau);
      if (op == CollisionOperator::MRT) LB::detail::collideMRT(s, tau);
      if (op == CollisionOperator::StableMRT) LB::detail::collideStableMRT(s, tau);
      LB::detail::propagate(f, types, nx, ny);
    }
  }
  bool sameAs(const FlowSolver& flow) const {
    auto same = [](const double* a, const double* b, std::size_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; };
    return flow.nx() == nx && flow.ny() == ny && same(flow.distributions().data(), f.data(), f.cells() * LB::Q) &&
           same(flow.rho().data(), rho.data(), rho.size()) && same(flow.ux().data(), ux.data(), ux.size()) &&
           same(flow.uy().data(), uy.data(), uy.size());
  }

  int nx, ny;
  LB::DistributionField f;
  LB::ScalarField rho, ux, uy, types;
};

struct NamedOperator {
  const char* name;
  CollisionOperator op;
};
const NamedOperator kOperators[] = {
    {"BGK", CollisionOperator::BGK}, {"MRT", CollisionOperator::MRT}, {"high-Re MRT", CollisionOperator::StableMRT}};

TEST(FlowSolverUpdate, CellsThatTurnFluidAreRefilledFromTheFluidAroundThemWhenAsked) {
  // A uniform stream around a 3 x 3 block of walls that is erased: refilled, its cells take
  // the stream's equilibrium, but the middle one, all of whose neighbours turned too, rests.
  // By default every one of them restarts at rest with 0.0 in its fields.
  GeoMatrix walled(12, 10);
  walled.fillRect(4, 3, 7, 6, CellValues::wall());
  const GeoMatrix open(12, 10);
  const double rho = 1.02, u = 0.04, v = -0.01;
  double stream[LB::Q], rest[LB::Q];
  LB::equi(rho, u, v, stream);
  LB::equi(1.0, 0.0, 0.0, rest);
  for (const bool refill : {false, true}) {
    SCOPED_TRACE(refill ? "refilled" : "at rest");
    FlowSolver flow(walled, 0.05);
    flow.initialiseFlow(LB::ScalarField(12, 10, rho), LB::ScalarField(12, 10, u), LB::ScalarField(12, 10, v));
    flow.setRefillNewFluid(refill);
    ASSERT_TRUE(flow.updateGeometry(open, walled));
    for (int x = 4; x < 7; ++x)
      for (int y = 3; y < 6; ++y) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        const bool middle = x == 5 && y == 4;
        EXPECT_EQ(flow.cellTypes()[x][y], LB::CellType::Fluid);
        for (int i = 0; i < LB::Q; ++i)
          EXPECT_NEAR(flow.distributions()[x][y][i], refill && !middle ? stream[i] : rest[i], 1e-15);
        EXPECT_NEAR(flow.rho()[x][y], !refill ? 0.0 : middle ? 1.0 : rho, 1e-15);
        EXPECT_NEAR(flow.ux()[x][y], refill && !middle ? u : 0.0, 1e-15);
        EXPECT_NEAR(flow.uy()[x][y], refill && !middle ? v : 0.0, 1e-15);
      }
  }
}

TEST(FlowSolverUpdate, AMovingWallTakesItsNewVelocityAndKeepsItsPopulations) {
  GeoMatrix lid(9, 7);
  lid.frameWithWalls();
  lid.fillRect(1, 6, 8, 7, CellValues::movingWall(0.1, 0.0));
  FlowSolver flow(lid, 0.05);
  flow.advance(20);
  const double before = flow.distributions()[4][6][2];
  GeoMatrix faster = lid;
  faster.fillRect(1, 6, 8, 7, CellValues::movingWall(0.15, 0.01));
  ASSERT_TRUE(flow.updateGeometry(faster, lid));
  EXPECT_EQ(flow.ux()[4][6], 0.15);
  EXPECT_EQ(flow.uy()[4][6], 0.01);
  EXPECT_EQ(flow.distributions()[4][6][2], before);
  // A re-grid gives the new grid's moving walls their layers' velocity.
  GeoMatrix finer(18, 14, 0.0, 0.0, 0.5);
  finer.frameWithWalls();
  finer.fillRect(1, 13, 17, 14, CellValues::movingWall(0.12, 0.0));
  ASSERT_TRUE(flow.updateGeometry(finer, faster));
  EXPECT_EQ(flow.ux()[9][13], 0.12);
  EXPECT_EQ(flow.uy()[9][13], 0.0);
}

TEST(FlowSolverCheckpoint, ACavityUnderAMovingLidBetweenSlipWallsResumesToTheBit) {
  // The wall kinds' codes and the lid's velocity travel in the cell types and fields.
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "hydrova-flowsolver-lid.hpcp";
  GeoMatrix geo(17, 13);
  geo.frameWithWalls();
  geo.fillRect(1, 12, 16, 13, CellValues::movingWall(0.1, 0.0));
  geo.fillRect(0, 1, 1, 12, CellValues::slipWallX());
  geo.fillRect(1, 0, 16, 1, CellValues::slipWallY());
  for (const NamedOperator& op : kOperators) {
    SCOPED_TRACE(op.name);
    FlowSolver uninterrupted(geo, 0.04), saved(geo, 0.04);
    for (FlowSolver* flow : {&uninterrupted, &saved}) flow->setCollision(op.op);
    uninterrupted.advance(40);
    saved.advance(23);
    LB::SaveFlowCheckpoint(saved, geo, file.string(), 10, "");
    LB::RestoredFlow restored = LB::LoadFlowCheckpoint(file.string());
    restored.flow.setThreads(2);
    restored.flow.advance(17);
    EXPECT_TRUE(Reference(uninterrupted).sameAs(restored.flow));
  }
  std::filesystem::remove(file);
}

}  // namespace

TEST(FlowSolverAdvance, GivesTheBitsOfTheKernelsForEveryOperatorThreadCountAndSplit) {
  // Splits of 20 steps into advance calls, a call of none among them: the storage must be as
  // everyone sees it after each call, whatever the one-pass step keeps between its steps.
  const std::vector<int> splits[] = {{20}, {1, 0, 7, 12}, {3, 3, 3, 3, 3, 5}};
  int index = 0;
  for (const NamedOperator& op : kOperators)
    for (const int threads : {1, 3, 8})
      for (const std::vector<int>& split : splits) {
        const int perSweep = (index++ % 3) * 2;  // chosen, 2 and 4 steps a sweep in turn
        SCOPED_TRACE(testing::Message() << op.name << ", " << threads << " threads, " << split.size() << " calls, "
                                        << perSweep << " steps a sweep");
        FlowSolver flow(channel(), 0.04);
        flow.setCollision(op.op);
        flow.setThreads(threads);
        flow.setStepsPerSweep(perSweep);
        Reference reference(flow);
        std::int64_t done = 0;
        for (const int n : split) {
          flow.advance(n);
          reference.step(op.op, flow.tau(), n);
          done += n;
          ASSERT_TRUE(reference.sameAs(flow)) << "after " << done << " steps";
          EXPECT_EQ(flow.steps(), done);
        }
        EXPECT_EQ(flow.threadsInUse(), threads);
      }
}

TEST(FlowSolverAdvance, TakesTheNewCellTypesAndGridOfAnUpdateAndANewViscosity) {
  for (const NamedOperator& op : kOperators) {
    SCOPED_TRACE(op.name);
    const GeoMatrix geo = channel();
    FlowSolver flow(geo, 0.04);
    flow.setCollision(op.op);
    flow.setThreads(4);
    flow.advance(6);  // the stepper has taken the types of the first geometry

    // Same size, an obstacle more: the next steps must see its walls.
    GeoMatrix walled = geo;
    walled.fillRect(12, 3, 14, 8, CellValues::wall());
    ASSERT_TRUE(flow.updateGeometry(walled, geo));
    Reference sameSize(flow);
    flow.advance(9);
    sameSize.step(op.op, flow.tau(), 9);
    EXPECT_TRUE(sameSize.sameAs(flow)) << "after a same-size update";

    // Another size, and another viscosity: new storage, new bands, the new tau.
    const GeoMatrix finer = channel(31, 9);
    ASSERT_TRUE(flow.updateGeometry(finer, walled));
    flow.setViscosity(0.07);
    Reference regrid(flow);
    flow.advance(8);
    regrid.step(op.op, flow.tau(), 8);
    EXPECT_TRUE(regrid.sameAs(flow)) << "after a re-grid";
    EXPECT_EQ(flow.steps(), 23);
  }
}

TEST(FlowSolverAdvance, ThreadsAreNoMoreThanColumnsAndTheCountStartsAgainAtAReset) {
  FlowSolver flow(channel(5, 6), 0.04);
  EXPECT_EQ(flow.threadsInUse(), 0);  // no pool before the first advance
  flow.setThreads(16);
  flow.advance(3);
  EXPECT_EQ(flow.threads(), 16);
  EXPECT_EQ(flow.threadsInUse(), 5);
  flow.setThreads(0);  // one per core the process may use
  EXPECT_GE(flow.threads(), 1);

  const FlowSolver atRest(channel(5, 6), 0.04);
  flow.initDistributions();
  EXPECT_EQ(flow.steps(), 0);
  EXPECT_EQ(std::memcmp(flow.distributions().data(), atRest.distributions().data(),
                        atRest.distributions().cells() * LB::Q * sizeof(double)),
            0);
}

TEST(FlowSolverAdvance, RefusesANegativeCountAndAFlowWithoutStorage) {
  FlowSolver flow(channel(), 0.04);
  EXPECT_THROW(flow.advance(-1), std::invalid_argument);
  EXPECT_EQ(flow.steps(), 0);
  for (const int perSweep : {-1, 17}) EXPECT_THROW(flow.setStepsPerSweep(perSweep), std::invalid_argument);
  EXPECT_EQ(flow.stepsPerSweep(), 0);

  // A remapping that fails: the old grid's single column puts a corner outside it.
  const GeoMatrix column(1, 3);
  FlowSolver thin(column, 0.04);
  const GeoMatrix wider(2, 3);
  EXPECT_FALSE(thin.updateGeometry(wider, column));
  EXPECT_TRUE(thin.storageLost());
  EXPECT_EQ(thin.nx(), 0);
  EXPECT_EQ(thin.numbNodes(), 0.0);
  try {
    thin.advance(1);
    ADD_FAILURE() << "a flow without storage was stepped";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("updateGeometry with a new geometry"), std::string::npos) << e.what();
  }
  // A new geometry on top of nothing builds storage at rest again.
  EXPECT_TRUE(thin.updateGeometry(channel(), GeoMatrix(0, 0)));
  EXPECT_FALSE(thin.storageLost());
  thin.advance(2);
  EXPECT_EQ(thin.steps(), 2);
}

TEST(FlowSolverAdvance, AMovedFlowKeepsItsStorageAndGoesOn) {
  FlowSolver flow(channel(), 0.04);
  flow.setThreads(2);
  flow.advance(5);
  const double* block = flow.distributions().data();
  FlowSolver moved(std::move(flow));
  EXPECT_EQ(moved.distributions().data(), block);  // references handed out stay valid
  Reference reference(moved);
  moved.advance(4);
  reference.step(CollisionOperator::BGK, moved.tau(), 4);
  EXPECT_TRUE(reference.sameAs(moved));
  EXPECT_EQ(moved.steps(), 9);
}

TEST(FlowSolverCheckpoint, ARestoredFlowGoesOnWithTheBitsOfAnUninterruptedOne) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "hydrova-flowsolver-checkpoint.hpcp";
  for (const NamedOperator& op : kOperators) {
    SCOPED_TRACE(op.name);
    const GeoMatrix geo = channel();
    FlowSolver uninterrupted(geo, 0.03), saved(geo, 0.03);
    for (FlowSolver* flow : {&uninterrupted, &saved}) flow->setCollision(op.op);
    uninterrupted.advance(30);
    saved.advance(17);
    LB::SaveFlowCheckpoint(saved, geo, file.string(), 25, "a record");

    LB::RestoredFlow restored = LB::LoadFlowCheckpoint(file.string());
    EXPECT_EQ(restored.flow.steps(), 17);
    EXPECT_EQ(restored.flow.collision(), op.op);
    EXPECT_EQ(restored.info.collision, op.op);
    EXPECT_EQ(restored.info.record, "a record");
    EXPECT_EQ(restored.timeSteps, 25);
    EXPECT_EQ(restored.flow.nue(), 0.03);
    restored.flow.setThreads(3);
    restored.flow.advance(13);
    EXPECT_TRUE(Reference(uninterrupted).sameAs(restored.flow));
    EXPECT_EQ(restored.flow.steps(), 30);
  }
  std::filesystem::remove(file);
}

// ---- Periodic edges and a body force ----

TEST(FlowSolverAdditions, AUniformForceOnAPeriodicBoxAddsItsMomentumEveryStep) {
  // Nothing but Fluid, every edge wrapping: the flow stays uniform, and each step adds the
  // force to the momentum; the fields show the velocity half a step on, (n - 1/2) F.
  const double fx = 1e-5, fy = -2e-5;
  for (const NamedOperator& op : kOperators) {
    SCOPED_TRACE(op.name);
    FlowSolver flow(GeoMatrix(9, 6), 0.1);
    flow.setCollision(op.op);
    flow.setPeriodic({true, true});
    flow.setBodyForce(fx, fy);
    flow.setThreads(2);
    const int steps = 7;
    flow.advance(steps);
    for (int x = 0; x < 9; ++x)
      for (int y = 0; y < 6; ++y) {
        EXPECT_NEAR(flow.ux()[x][y], (steps - 0.5) * fx, 1e-15);
        EXPECT_NEAR(flow.uy()[x][y], (steps - 0.5) * fy, 1e-15);
        EXPECT_NEAR(flow.rho()[x][y], 1.0, 1e-15);
      }
  }
}

TEST(FlowSolverAdditions, ForcesAreCheckedAndFollowTheGridAndNoForceStepsAsWithout) {
  const GeoMatrix geo = channel();
  FlowSolver flow(geo, 0.05);
  EXPECT_THROW(flow.setBodyForce(std::nan(""), 0.0), std::invalid_argument);
  EXPECT_THROW(flow.setBodyForceField(LB::ScalarField(22, 11), LB::ScalarField(23, 11)), std::invalid_argument);
  LB::ScalarField bad(23, 11, 1e-5);
  bad[3][4] = std::numeric_limits<double>::infinity();
  EXPECT_THROW(flow.setBodyForceField(LB::ScalarField(23, 11), std::move(bad)), std::invalid_argument);
  EXPECT_EQ(flow.bodyForceX(), nullptr) << "a refused force changes nothing";

  // A force set and removed again: the steps are those of a flow that never had one.
  FlowSolver plain(geo, 0.05);
  flow.setBodyForce(1e-4, 0.0);
  flow.setBodyForce(0.0, 0.0);
  EXPECT_EQ(flow.bodyForceX(), nullptr);
  flow.advance(5);
  plain.advance(5);
  EXPECT_TRUE(Reference(plain).sameAs(flow));

  // A re-grid keeps a uniform force on the new grid and drops a field of the old one.
  const GeoMatrix finer = channel(31, 15);
  flow.setBodyForce(2e-5, 1e-6);
  ASSERT_TRUE(flow.updateGeometry(finer, geo));
  ASSERT_NE(flow.bodyForceX(), nullptr);
  EXPECT_TRUE(flow.bodyForceUniform());
  EXPECT_EQ(flow.bodyForceX()->nx(), 31);
  EXPECT_EQ((*flow.bodyForceY())[30][14], 1e-6);
  flow.setBodyForceField(LB::ScalarField(31, 15, 1e-5), LB::ScalarField(31, 15));
  EXPECT_FALSE(flow.bodyForceUniform());
  ASSERT_TRUE(flow.updateGeometry(geo, finer));
  EXPECT_EQ(flow.bodyForceX(), nullptr);
}
