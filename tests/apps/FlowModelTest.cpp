// The sandbox's flow model without a window: strokes and their undo, the collision switch
// and the reset, Re and U while the flow runs, the re-grids, the forces, the tracers, and a
// divergence with the ways back. Each run is driven step by step (runTo, the library's pause
// at a step), so that every test sees the same flow. Beside them the model's parts without
// a run: the narrowing, the re-grid's carrying over, the step rate, the divergence message.

#include <gtest/gtest.h>

#include <hydrova/core/FlowSolver.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "apps/lbsandbox/Divergence.hpp"
#include "apps/lbsandbox/FlowModel.hpp"
#include "apps/lbsandbox/Heating.hpp"
#include "apps/lbsandbox/Narrowing.hpp"
#include "apps/lbsandbox/Regrid.hpp"
#include "apps/lbsandbox/SandboxSetup.hpp"
#include "apps/lbsandbox/StepRate.hpp"
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/lattice/D2Q9.hpp>
#include <hydrova/lattice/ThermalCondition.hpp>

namespace Hydrova::Sandbox {
namespace {

using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using LB::CollisionOperator;
using Notification = FlowModel::Notification;
using Brush = FlowModel::Brush;
using LB::ThermalCondition;
constexpr double Fluid = LB::CellType::Fluid;
constexpr double Wall = LB::CellType::Wall;
constexpr std::int32_t batch = FlowModel::stepsPerNotification;

// Sum of the kinetic energy over the Fluid cells: zero at rest.
double fluidEnergy(const LB::MC::LBComputationMCNative& sim) {
  double e = 0.0;
  for (int x = 0; x < sim.nx(); ++x)
    for (int y = 0; y < sim.ny(); ++y)
      if (sim.cellTypes().load(x, y) == Fluid) {
        const double u = sim.Ux().load(x, y), v = sim.Uy().load(x, y);
        e += u * u + v * v;
      }
  return e;
}

std::vector<double> distributionsOf(const LB::MC::LBComputationMCNative& sim) {
  const auto& f = sim.distributions();
  return {f.data(), f.data() + f.cells() * LB::Q};
}

// A model of a small cylinder channel (64 x 20 cells steps fast even under the thread
// sanitizer), waiting at step 0.
class SandboxModel : public ::testing::Test {
protected:
  void SetUp() override { load(CollisionOperator::StableMRT); }

  void load(CollisionOperator collision, std::optional<double> re = {}, int width = 64, int height = 20) {
    SandboxOptions o;
    o.width = width;
    o.height = height;
    o.re = re;
    model_.setThreads(2);  // a pool, without taking every core from the tests that run beside
    model_.load(sandboxSetup(o), collision, {}, LB::MC::RunStart::Paused);
  }

  // Runs on to `step` and takes its notification, as the view's timer would.
  Notification runTo(std::int64_t step) {
    model_.runTo(step);
    EXPECT_TRUE(model_.waitUntilPaused());
    return model_.takeNotification();
  }
  Notification runFor(std::int64_t steps) { return runTo(model_.steps() + steps); }

  // A drag as the view makes it of a press, four moves and a release.
  void drag(bool paint, GridPoint from, GridPoint to, double radius = 1.5) {
    drag(paint ? Brush::Wall : Brush::Erase, from, to, radius);
  }
  void drag(Brush brush, GridPoint from, GridPoint to, double radius = 1.5) {
    model_.beginStroke(brush);
    GridPoint last = from;
    model_.strokeSegment(from, from, radius);
    for (int k = 1; k <= 4; ++k) {
      const GridPoint p{from.x + (to.x - from.x) * k / 4.0, from.y + (to.y - from.y) * k / 4.0};
      model_.strokeSegment(last, p, radius);
      last = p;
    }
    model_.endStroke();
  }

  const LB::MC::LBComputationMCNative& sim() const { return *model_.simulation(); }
  double cellType(int x, int y) const { return sim().cellTypes().load(x, y); }
  bool sound() { return const_cast<LB::MC::LBComputationMCNative&>(sim()).CheckHealth().sound(); }

  // The thermal condition and value of a cell as the simulation has them, and the model.
  std::pair<double, double> thermal(int x, int y) const {
    const std::optional<LB::HeatSetting> h = sim().Heat();
    const std::size_t k = static_cast<std::size_t>(x) * static_cast<std::size_t>(sim().ny()) + y;
    EXPECT_TRUE(h && h->condition.size() > k);
    if (!h || h->condition.size() <= k) return {-1.0, -1.0};
    EXPECT_EQ(model_.thermalConditions().at(k), h->condition[k]);
    EXPECT_EQ(model_.thermalValues().at(k), h->value[k]);
    return {h->condition[k], h->value[k]};
  }
  static constexpr std::pair<double, double> hot{ThermalCondition::FixedTemperature, hotTemperature};
  static constexpr std::pair<double, double> cold{ThermalCondition::FixedTemperature, coldTemperature};
  static constexpr std::pair<double, double> adiabatic{ThermalCondition::Adiabatic, 0.0};

  FlowModel model_;
};

TEST_F(SandboxModel, RunsToAStepTheLibraryCountsAndPausesThere) {
  EXPECT_EQ(model_.steps(), 0);
  EXPECT_TRUE(model_.paused());
  EXPECT_EQ(model_.takeNotification(), Notification::None);
  EXPECT_EQ(runTo(200), Notification::Steps);
  EXPECT_EQ(model_.steps(), 200);
  EXPECT_EQ(model_.steps(), sim().Steps());
  EXPECT_TRUE(model_.paused());
  EXPECT_EQ(model_.takeNotification(), Notification::None);  // one batch, one notification
  EXPECT_GT(fluidEnergy(sim()), 0.0);
}

TEST_F(SandboxModel, StrokesPaintAndEraseWallsButSpareTheFrameAndBoundaries) {
  runTo(100);
  const GeoMatrix original = model_.geometry();
  // Across the channel from the bottom wall through to the top wall, and into the inlet:
  // a closed channel fed by a velocity inlet piles its mass up, so the inlet stops.
  drag(true, {30, 0}, {30, 19});
  drag(true, {6, 4}, {0, 4});
  for (int y = 1; y <= 18; ++y) EXPECT_EQ(cellType(30, y), Wall) << "y " << y;
  for (int x = 1; x <= 6; ++x) EXPECT_EQ(cellType(x, 4), Wall) << "x " << x;
  for (int x = 0; x < original.SizeX(); ++x)
    for (int y = 0; y < original.SizeY(); ++y) {
      const bool edge = x == 0 || y == 0 || x == original.SizeX() - 1 || y == original.SizeY() - 1;
      if (edge) {
        EXPECT_EQ(cellType(x, y), original.Matrix(x, y, GeoLayer::Type)) << x << ", " << y;
      }
      // The model's geometry stays the one the simulation was updated to.
      EXPECT_EQ(model_.geometry().Matrix(x, y, GeoLayer::Type), cellType(x, y)) << x << ", " << y;
    }
  EXPECT_TRUE(model_.paused());  // the updates kept the pause
  EXPECT_EQ(model_.narrowing().factor, 0.0);
  EXPECT_EQ(model_.steps(), 100);

  // Erasing opens the channel again and also removes the preset's cylinder, not the frame.
  drag(false, {30, 0}, {30, 19});
  for (int y = 1; y <= 18; ++y) EXPECT_EQ(cellType(30, y), Fluid) << "y " << y;
  EXPECT_EQ(cellType(30, 0), Wall);
  EXPECT_EQ(cellType(30, 19), Wall);
  EXPECT_EQ(runFor(60), Notification::Steps);
  // An update while the flow runs: the worker goes on after it.
  model_.setPaused(false);
  const int cx = 13, cy = 10;  // inside the cylinder of this size
  ASSERT_EQ(original.Matrix(cx, cy, GeoLayer::Type), Wall);
  drag(false, {cx, cy}, {cx, cy});
  EXPECT_EQ(cellType(cx, cy), Fluid);
  EXPECT_FALSE(model_.paused());
  EXPECT_EQ(runFor(60), Notification::Steps);
  EXPECT_TRUE(sound());
}

TEST_F(SandboxModel, StrokesUndoRedoAndClear) {
  runTo(100);
  const GeoMatrix original = model_.geometry();
  EXPECT_FALSE(model_.canUndo());
  drag(true, {40, 0}, {40, 19});
  ASSERT_EQ(cellType(40, 10), Wall);
  drag(true, {50, 5}, {50, 5});  // a dot: an edit of its own
  ASSERT_EQ(cellType(50, 5), Wall);

  model_.undo();
  EXPECT_EQ(cellType(50, 5), Fluid);
  EXPECT_EQ(cellType(40, 10), Wall);
  model_.undo();
  EXPECT_EQ(cellType(40, 10), Fluid);
  EXPECT_FALSE(model_.canUndo());
  model_.redo();
  EXPECT_EQ(cellType(40, 10), Wall);
  EXPECT_TRUE(model_.canRedo());
  // A stroke that changes nothing (erasing where there is no wall) is no edit: the redo stays.
  drag(false, {45, 10}, {46, 10});
  EXPECT_TRUE(model_.canRedo());
  model_.undo();
  EXPECT_EQ(cellType(40, 10), Fluid);
  EXPECT_FALSE(model_.canUndo());
  model_.redo();
  EXPECT_TRUE(model_.wallsEdited());

  model_.clearWalls();  // back to the preset's geometry, itself undoable
  for (int x = 0; x < original.SizeX(); ++x)
    for (int y = 0; y < original.SizeY(); ++y)
      ASSERT_EQ(cellType(x, y), original.Matrix(x, y, GeoLayer::Type)) << x << ", " << y;
  EXPECT_FALSE(model_.wallsEdited());
  model_.undo();
  EXPECT_EQ(cellType(40, 10), Wall);
  EXPECT_EQ(runFor(60), Notification::Steps);
}

TEST_F(SandboxModel, CollisionSwitchContinuesTheFlowAndResetStartsAtRest) {
  // From the sandbox's default, the high-Re MRT, to BGK (at tau 0.512 the standard MRT
  // would diverge here).
  runTo(1000);
  const std::vector<double> before = distributionsOf(sim());
  ASSERT_GT(fluidEnergy(sim()), 0.0);
  model_.setCollision(CollisionOperator::BGK);
  EXPECT_EQ(model_.collision(), CollisionOperator::BGK);
  EXPECT_TRUE(model_.paused());  // the pause carries over to the new run
  // Not a single step while paused: the same step count and the same bits.
  ASSERT_TRUE(model_.waitUntilPaused());
  EXPECT_EQ(model_.steps(), 1000);
  EXPECT_EQ(distributionsOf(sim()), before);
  EXPECT_EQ(runTo(1100), Notification::Steps);
  EXPECT_EQ(model_.lastChange().kind, Change::Kind::Operator);
  ASSERT_FALSE(model_.forces().drag.empty());

  model_.reset();
  EXPECT_TRUE(model_.forces().drag.empty());  // the samples of the flow before are not this one's
  // The distributions are back at rest; the density and velocity fields follow at the next step.
  double rest[LB::Q];
  LB::equi(1.0, 0.0, 0.0, rest);
  for (int x = 0; x < sim().nx(); ++x)
    for (int y = 0; y < sim().ny(); ++y)
      if (cellType(x, y) == Fluid) {
        for (int i = 0; i < LB::Q; ++i) ASSERT_EQ(sim().distributions()[x][y][i], rest[i]) << x << ", " << y;
      }
  EXPECT_EQ(model_.steps(), 0);
  EXPECT_TRUE(model_.paused());
  EXPECT_EQ(runTo(60), Notification::Steps);
  EXPECT_EQ(model_.collision(), CollisionOperator::BGK);
}

TEST_F(SandboxModel, ReynoldsNumberAndSpeedChangeWhileTheFlowRuns) {
  runTo(100);
  const int inletY = 10;
  ASSERT_EQ(cellType(0, inletY), LB::CellType::VelocityBoundary);
  const double inlet = sim().Ux().load(0, inletY), length = model_.setup().length, half = model_.setup().u / 2;
  model_.setFlowParameters(50.0, half);
  EXPECT_EQ(sim().nue(), half * length / 50.0);
  EXPECT_EQ(sim().Ux().load(0, inletY), inlet * 0.5);  // the prescribed inlet, scaled
  EXPECT_EQ(model_.setup().re, 50.0);
  EXPECT_EQ(model_.lastChange().back, "Re 100, U 0.05");
  EXPECT_EQ(runFor(100), Notification::Steps);
  EXPECT_TRUE(sound());
  // Refused, saying what is allowed: tau beyond 1.5, Re or U out of range; nothing changed.
  const struct {
    double re, u;
    const char* says;
  } refused[] = {{0.001, half, "tau up to 1.5"}, {0.0, half, "Re must be at least 0.3"},
                 {50.0, 0.5, "at most 0.3 cells per step"}, {50.0, 0.0, "above 0"},
                 {1e8, half, "Re 1e+08 is out of range (above 0, at most 1e7)"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.says);
    try {
      model_.setFlowParameters(c.re, c.u);
      ADD_FAILURE() << "accepted";
    } catch (const Catalogue::InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(sim().nue(), half * length / 50.0);
  EXPECT_EQ(model_.setup().u, half);

  // A new Re alone starts the force series afresh: the old Re's periods are not the new one's.
  runFor(200);
  ASSERT_GE(model_.forces().drag.size(), 10u);
  model_.setFlowParameters(60.0, half);
  EXPECT_TRUE(model_.forces().drag.empty());
}

TEST_F(SandboxModel, TheHeldInletSetsTheReynoldsNumberAndTheCoefficients) {
  runTo(100);
  // At U 0.2 the cylinder's gap holds the inlet back to about a quarter of it.
  model_.setFlowParameters(100.0, 0.2);
  const double factor = model_.narrowing().factor;
  ASSERT_GT(factor, 0.0);
  ASSERT_LT(factor, 0.5);
  EXPECT_EQ(model_.flowSpeed(), 0.2 * factor);
  EXPECT_EQ(model_.flowReynolds(), 100.0 * factor);
  runFor(100);
  ASSERT_FALSE(model_.forces().drag.empty());
  EXPECT_EQ(model_.forces().referenceSpeed, model_.flowSpeed());
  // Re alone changed: still of the held speed.
  model_.setFlowParameters(120.0, 0.2);
  runFor(100);
  ASSERT_FALSE(model_.forces().drag.empty());
  EXPECT_EQ(model_.forces().referenceSpeed, model_.flowSpeed());
}

TEST_F(SandboxModel, RegriddingCarriesTheFlowTheWallsAndTheTracersOver) {
  model_.setTracing(true);
  runTo(400);
  ASSERT_EQ(model_.tracers().size(), Tracers::count);
  drag(true, {48, 6}, {48, 8});  // a short wall behind the cylinder
  ASSERT_EQ(cellType(48, 7), Wall);
  const double re = model_.setup().re;
  const std::vector<GridPoint> tracers = model_.tracers();
  model_.regrid(1.5);
  // The tracers at the same places of the flow, on the finer grid's coordinates.
  ASSERT_EQ(model_.tracers().size(), tracers.size());
  for (std::size_t k = 0; k < tracers.size(); ++k) {
    ASSERT_DOUBLE_EQ(model_.tracers()[k].x, tracers[k].x * 95.0 / 63.0) << k;
    ASSERT_DOUBLE_EQ(model_.tracers()[k].y, tracers[k].y * 95.0 / 63.0) << k;
  }
  ASSERT_EQ(sim().nx(), 96);
  ASSERT_EQ(sim().ny(), 30);
  EXPECT_EQ(cellType(72, 11), Wall);  // the drawn wall, at its place on the finer grid
  EXPECT_EQ(model_.setup().re, re);
  EXPECT_EQ(sim().nue(), Catalogue::physicsOf(re, model_.setup().u, model_.setup().length).nue);
  EXPECT_GT(fluidEnergy(sim()), 0.0);  // the flow was carried over, not restarted
  EXPECT_FALSE(model_.canUndo());
  EXPECT_TRUE(model_.paused());  // as it was
  EXPECT_EQ(runFor(100), Notification::Steps);
  EXPECT_TRUE(sound());
  model_.regrid(1.0 / 1.5);
  EXPECT_EQ(sim().nx(), 64);
  EXPECT_EQ(cellType(48, 7), Wall);
  EXPECT_EQ(runFor(100), Notification::Steps);
  EXPECT_THROW(model_.regrid(0.01), Catalogue::InputError);  // too small for the preset
  EXPECT_EQ(sim().nx(), 64);
  EXPECT_EQ(runFor(100), Notification::Steps);

  // A stroke one cell wide from wall to wall stays closed on the coarser grid.
  drag(true, {31, 0}, {31, 19}, 0.5);
  ASSERT_EQ(model_.narrowing().narrowest, 0);
  model_.regrid(1.0 / 1.5);
  ASSERT_EQ(model_.geometry().SizeX(), 43);
  EXPECT_EQ(model_.narrowing().narrowest, 0);
  EXPECT_EQ(model_.narrowing().factor, 0.0);
}

TEST_F(SandboxModel, DragAndLiftOfTheCylinderAndTheWakeProbe) {
  runTo(60 * batch);
  const ObstacleForces::Series f = model_.forces();
  ASSERT_TRUE(f.obstacle);
  ASSERT_EQ(f.drag.size(), 60u);  // one sample a notification
  EXPECT_EQ(f.lift.size(), f.drag.size());
  EXPECT_EQ(f.probeUy.size(), f.drag.size());
  // The flow pushes the cylinder downstream: on average over the last samples, since the
  // sound waves of the impulsive start swing the drag about its mean for a while.
  double push = 0.0;
  for (std::size_t k = f.drag.size() - 20; k < f.drag.size(); ++k) push += f.drag[k];
  EXPECT_GT(push, 0.0);
  // A wall across the channel joins the cylinder to the frame: no obstacle left to measure.
  drag(true, {13, 0}, {13, 19});
  EXPECT_FALSE(model_.forces().obstacle);
  runFor(100);
  EXPECT_TRUE(model_.forces().drag.empty());
}

TEST_F(SandboxModel, TracersAreCarriedDownstreamFromTheInlet) {
  model_.setTracing(true);
  runTo(200);
  ASSERT_EQ(model_.tracers().size(), Tracers::count);
  const std::vector<GridPoint> start = model_.tracers();
  runTo(300);
  // On the whole they drift downstream, none lies in a wall. Those that left the flow
  // started again at the inlet: a jump back of more than the few cells any tracer drifts
  // upstream.
  double drift = 0.0;
  std::size_t carried = 0;
  for (std::size_t k = 0; k < start.size(); ++k) {
    const GridPoint& p = model_.tracers()[k];
    ASSERT_NE(model_.geometry().Matrix(int(std::lround(p.x)), int(std::lround(p.y)), GeoLayer::Type), Wall);
    const double dx = p.x - start[k].x;
    if (dx < -5.0) continue;
    drift += dx;
    ++carried;
  }
  ASSERT_GT(carried, Tracers::count / 2);
  EXPECT_GT(drift / carried, 1.0);
}

// A channel so short that every tracer leaves it at each move and is fed in again at the
// inlet on the grid's left edge: each lies where its nearest cell centre is a cell of the
// grid, as a view rounds it (one fed in half a cell before that edge once lay outside).
TEST(Tracers, FedInAtAnInletOnTheGridsEdgeTheyStayOnTheGrid) {
  using Geometries::CellValues;
  GeoMatrix g(8, 6);
  g.fillRect(0, 0, 8, 1, CellValues::wall());
  g.fillRect(0, 5, 8, 6, CellValues::wall());
  g.fillRect(0, 1, 1, 5, CellValues::velocity(0.05, 0.0));
  g.fillRect(7, 1, 8, 5, CellValues::density(1.0));
  LB::FlowSolver flow(g, 0.1);
  flow.advance(200);
  Tracers tracers;
  for (std::int64_t step = 200; step <= 2000; step += Tracers::longestMove) {
    tracers.move(flow.rho(), flow.ux(), flow.uy(), flow.cellTypes(), g, step);
    ASSERT_EQ(tracers.points().size(), Tracers::count);
    for (const GridPoint& p : tracers.points()) {
      const long cx = std::lround(p.x), cy = std::lround(p.y);
      ASSERT_TRUE(cx >= 0 && cy >= 0 && cx < g.SizeX() && cy < g.SizeY())
          << "a tracer at (" << p.x << ", " << p.y << ") after the move to step " << step;
    }
  }
}

// A flow far beyond what 64 x 20 cells carry at Re 1e6: BGK blows up within some hundred
// steps; the high-Re MRT does not.
TEST_F(SandboxModel, ADivergedFlowPausesAndUndoOrTheStableOperatorRecover) {
  load(CollisionOperator::BGK, 1e6);
  drag(true, {40, 8}, {40, 11});
  ASSERT_EQ(runTo(20000), Notification::Diverged);
  EXPECT_LT(model_.steps(), 20000);
  EXPECT_TRUE(model_.diverged());
  EXPECT_TRUE(model_.paused());
  EXPECT_FALSE(model_.divergenceHealth().sound());
  EXPECT_EQ(model_.lastChange().kind, Change::Kind::Walls);
  EXPECT_EQ(model_.lastChange().what, "the last stroke");
  const std::size_t moments = model_.moments().size();
  const std::int64_t diverged = model_.steps();
  model_.setPaused(false);  // resumed by hand, it pauses again at the end of the batch
  ASSERT_TRUE(model_.waitUntilPaused());
  EXPECT_EQ(model_.takeNotification(), Notification::Steps);
  EXPECT_EQ(model_.steps(), diverged + batch);
  EXPECT_EQ(model_.moments().size(), moments);  // a diverged flow is no moment for an animation

  // Undo: the stroke goes and the flow is as it was before it, finite, and runs on.
  model_.undo();
  EXPECT_FALSE(model_.diverged());
  EXPECT_EQ(cellType(40, 10), Fluid);
  EXPECT_LT(model_.steps(), diverged);  // the library's count starts again with the restored flow
  // When it diverges again, the high-Re operator takes over from rest.
  runTo(20000);
  ASSERT_TRUE(model_.diverged());
  model_.recover(CollisionOperator::StableMRT);
  EXPECT_EQ(model_.collision(), CollisionOperator::StableMRT);
  EXPECT_FALSE(model_.diverged());
  model_.setPaused(true);
  ASSERT_TRUE(model_.waitUntilPaused());
  model_.takeNotification();
  EXPECT_EQ(runFor(300), Notification::Steps);
  EXPECT_TRUE(sound());
}

// Re-grids of a flow that runs freely: the worker's samples of the obstacle's forces never
// meet the new grid with the old grid's obstacles (which ended the run).
TEST_F(SandboxModel, ReGridsOfARunningFlowLeaveItRunning) {
  load(CollisionOperator::StableMRT);
  model_.setPaused(false);
  for (int k = 0; k < 15; ++k) {
    model_.regrid(2.0);
    model_.regrid(0.5);
    ASSERT_TRUE(model_.running()) << "after re-grid " << k << ": " << model_.lastChange().what;
  }
  model_.setPaused(true);
  ASSERT_TRUE(model_.waitUntilPaused());
  model_.takeNotification();
  EXPECT_EQ(runFor(100), Notification::Steps);
  EXPECT_TRUE(model_.running());
}

TEST_F(SandboxModel, ADivergenceAfterAnReEditGoesBackToTheFlowBeforeIt) {
  load(CollisionOperator::BGK);
  runTo(200);
  model_.setFlowParameters(1e6, model_.setup().u);
  ASSERT_EQ(runTo(20000), Notification::Diverged);
  EXPECT_EQ(model_.lastChange().kind, Change::Kind::Parameters);
  EXPECT_EQ(model_.lastChange().what, "the change of Re from 100 to 1e+06");
  EXPECT_EQ(model_.lastChange().back, "Re 100");
  ASSERT_TRUE(model_.canRevertParameters());
  EXPECT_FALSE(model_.canUndo());
  model_.revertParameters();
  EXPECT_FALSE(model_.diverged());
  EXPECT_FALSE(model_.canRevertParameters());
  EXPECT_EQ(model_.setup().re, 100.0);
  model_.setPaused(true);
  ASSERT_TRUE(model_.waitUntilPaused());
  model_.takeNotification();
  EXPECT_EQ(runFor(300), Notification::Steps);
  EXPECT_TRUE(sound());
}

// The sandbox's own size of the cylinder, its own collision and brush of 3 cells: strokes
// across the channel hold the inlet back instead of blowing the flow up.
TEST_F(SandboxModel, StrokesAcrossTheDefaultChannelDoNotDivergeAndAClosedOneStopsTheInlet) {
  SandboxOptions o;
  model_.setThreads(4);
  model_.load(sandboxSetup(o), CollisionOperator::StableMRT, {}, LB::MC::RunStart::Paused);
  ASSERT_EQ(model_.geometry().SizeX(), 420);
  const int ny = model_.geometry().SizeY();
  auto runsOnSoundly = [&](std::int64_t steps) { return runFor(steps) == Notification::Steps && sound(); };
  ASSERT_TRUE(runsOnSoundly(300));  // the flow under way

  // Two thirds of the channel closed by one stroke, then a slanted one beside it: at the
  // inlet's full speed the flow around their ends would pass what the lattice carries.
  drag(true, {200, ny / 6.0}, {200, ny - ny / 6.0}, 3.0);
  EXPECT_LT(model_.narrowing().factor, 0.5);
  EXPECT_TRUE(runsOnSoundly(800));
  drag(true, {250, ny / 6.0}, {330, ny - ny / 6.0}, 3.0);
  EXPECT_TRUE(runsOnSoundly(800));

  // Wall to wall: no way through, the inlet stops and the flow stays finite.
  drag(true, {300, 0}, {300, ny - 1.0}, 3.0);
  EXPECT_EQ(model_.narrowing().factor, 0.0);
  EXPECT_EQ(model_.flowSpeed(), 0.0);
  EXPECT_TRUE(runsOnSoundly(300));
  // The strokes undone: the inlet at its own speed again.
  for (int k = 0; k < 3; ++k) model_.undo();
  EXPECT_EQ(model_.narrowing().factor, 1.0);
  EXPECT_EQ(sim().Ux().load(0, ny / 2), model_.geometry().Matrix(0, ny / 2, GeoLayer::Ux));
  EXPECT_TRUE(runsOnSoundly(300));
}

TEST_F(SandboxModel, ARefusedLoadLeavesTheRunAsItWas) {
  runTo(100);
  SandboxOptions o;
  o.width = 64;
  o.height = 20;
  o.re = 0.5;  // tau beyond what the simulation takes
  EXPECT_THROW(model_.load(sandboxSetup(o), CollisionOperator::StableMRT), Catalogue::InputError);
  EXPECT_EQ(model_.steps(), 100);
  EXPECT_EQ(model_.setup().re, 100.0);
  EXPECT_EQ(runFor(60), Notification::Steps);
}

// ---- The parts without a run ----

// The narrowest way a geometry leaves between its inlets and outlets, and the inlet scale
// that keeps the mean speed there at most maxSectionSpeed: small channels 20 x 10 with 8
// inlet cells at 0.05 (inflow 0.4).
// Heat at a low Re (a viscosity, and so a diffusivity, that carries the temperature across
// a few cells within some hundred steps).
TEST_F(SandboxModel, HeatOnAndOffAndTheTemperatureBetweenAHotAndAColdWall) {
  load(CollisionOperator::StableMRT, 10.0);
  EXPECT_FALSE(model_.heated());
  EXPECT_FALSE(sim().Heat());
  EXPECT_TRUE(model_.thermalConditions().empty());
  model_.setHeat(100.0);
  ASSERT_TRUE(model_.heated());
  const std::optional<LB::HeatSetting> h = sim().Heat();
  ASSERT_TRUE(h);
  const double nue = model_.physics().nue, length = model_.setup().length;
  EXPECT_DOUBLE_EQ(h->diffusivity, nue / 0.71);
  EXPECT_EQ(h->buoyancyX, 0.0);
  EXPECT_DOUBLE_EQ(h->buoyancyY, 100.0 * nue * h->diffusivity / (length * length * length));  // up
  EXPECT_EQ(h->referenceTemperature, referenceTemperature);
  EXPECT_EQ(model_.lastChange().kind, Change::Kind::Heat);
  // The walls adiabatic, the inlet feeding fluid at the reference temperature.
  EXPECT_EQ(thermal(30, 0), adiabatic);
  EXPECT_EQ(thermal(0, 10), (std::pair{ThermalCondition::FixedTemperature, referenceTemperature}));

  drag(Brush::Hot, {40, 0}, {40, 19});
  drag(Brush::Cold, {50, 0}, {50, 19});
  for (int y = 1; y <= 18; ++y) {
    ASSERT_EQ(cellType(40, y), Wall);
    ASSERT_EQ(cellType(50, y), Wall);
    EXPECT_EQ(thermal(40, y), hot) << y;
    EXPECT_EQ(thermal(50, y), cold) << y;
  }
  EXPECT_EQ(thermal(40, 0), adiabatic);  // the frame keeps what the preset gave it
  runFor(1000);
  const LB::ScalarField t = sim().Temperature();
  EXPECT_EQ(t[40][10], hotTemperature);
  EXPECT_EQ(t[50][10], coldTemperature);
  // From hot to cold across the fluid between them.
  EXPECT_GT(t[42][10], 0.6);
  EXPECT_GT(t[42][10], t[45][10]);
  EXPECT_GT(t[45][10], t[48][10]);
  EXPECT_LT(t[48][10], 0.4);
  EXPECT_TRUE(sound());

  model_.clearHeat();
  EXPECT_FALSE(model_.heated());
  EXPECT_FALSE(sim().Heat());
  EXPECT_TRUE(model_.thermalConditions().empty());
  EXPECT_EQ(cellType(40, 10), Wall);  // plain walls now
  EXPECT_EQ(runFor(100), Notification::Steps);
  EXPECT_TRUE(sim().Temperature().empty());
  // On again: the same Ra, from the reference temperature, every wall adiabatic.
  model_.setHeat();
  ASSERT_TRUE(model_.heated());
  EXPECT_EQ(model_.heatNumbers().rayleigh, 100.0);
  EXPECT_EQ(thermal(40, 10), adiabatic);
  EXPECT_DOUBLE_EQ(sim().Temperature()[45][10], referenceTemperature);
}

TEST_F(SandboxModel, ARayleighNumberOutOfRangeIsRefusedSayingTheRange) {
  const double highest = maxRayleigh(0.71, model_.physics().nue, model_.setup().length);
  for (const double ra : {highest * 1.01, -1.0, std::nan("")}) {
    try {
      model_.setHeat(ra);
      ADD_FAILURE() << ra << " was taken";
    } catch (const Catalogue::InputError& e) {
      EXPECT_NE(std::string(e.what()).find("out of range: at this Re and U it must lie from 0 to"), std::string::npos)
          << e.what();
    }
    EXPECT_THROW(model_.setStartingRayleigh(ra), Catalogue::InputError);
  }
  EXPECT_FALSE(model_.heated());
  EXPECT_FALSE(sim().Heat());
  model_.setHeat(highest);
  EXPECT_TRUE(model_.heated());
  EXPECT_THROW(model_.setHeat(highest * 2.0), Catalogue::InputError);
  EXPECT_EQ(model_.heatNumbers().rayleigh, highest);
}

TEST_F(SandboxModel, HotAndColdStrokesUndoRedoWithTheirConditions) {
  runTo(100);
  // A hot stroke on a flow without heat turns the heat on; the stroke is the edit.
  drag(Brush::Hot, {40, 5}, {40, 14});
  ASSERT_TRUE(model_.heated());
  EXPECT_EQ(thermal(40, 10), hot);
  // Over a wall: the cold brush, then the plain one, change only the condition.
  drag(Brush::Cold, {40, 10}, {40, 10}, 0.5);
  EXPECT_EQ(thermal(40, 10), cold);
  drag(Brush::Wall, {40, 10}, {40, 10}, 0.5);
  EXPECT_EQ(thermal(40, 10), adiabatic);
  EXPECT_EQ(thermal(40, 8), hot);
  // Erasing leaves the cell adiabatic: a wall painted there later starts plain.
  drag(Brush::Erase, {40, 8}, {40, 8}, 0.5);
  EXPECT_EQ(cellType(40, 8), Fluid);
  EXPECT_EQ(thermal(40, 8), adiabatic);

  model_.undo();
  EXPECT_EQ(cellType(40, 8), Wall);
  EXPECT_EQ(thermal(40, 8), hot);
  model_.undo();
  EXPECT_EQ(thermal(40, 10), cold);
  model_.undo();
  EXPECT_EQ(thermal(40, 10), hot);
  model_.undo();
  EXPECT_EQ(cellType(40, 10), Fluid);
  EXPECT_FALSE(model_.canUndo());
  EXPECT_TRUE(model_.heated());  // turning it on was no part of the stroke
  model_.redo();
  EXPECT_EQ(cellType(40, 10), Wall);
  EXPECT_EQ(thermal(40, 10), hot);
  model_.redo();
  EXPECT_EQ(thermal(40, 10), cold);
  // Clearing takes the hot and cold walls with the rest.
  model_.clearWalls();
  EXPECT_EQ(cellType(40, 10), Fluid);
  EXPECT_EQ(thermal(40, 10), adiabatic);
  model_.undo();
  EXPECT_EQ(thermal(40, 10), cold);
  EXPECT_EQ(runFor(100), Notification::Steps);
  EXPECT_TRUE(sound());
}

TEST_F(SandboxModel, RegridsAndNewParametersKeepTheHeatItsNumbersAndTheHotWalls) {
  load(CollisionOperator::StableMRT, 10.0);
  model_.setHeat(200.0);
  drag(Brush::Hot, {40, 3}, {40, 16});
  runTo(400);
  const double near = sim().Temperature()[42][10];
  ASSERT_GT(near, 0.6);
  model_.regrid(1.5);
  ASSERT_EQ(sim().nx(), 96);
  ASSERT_TRUE(model_.heated());
  EXPECT_EQ(model_.heatNumbers().rayleigh, 200.0);
  auto expectNumbers = [&] {
    const std::optional<LB::HeatSetting> h = sim().Heat();
    ASSERT_TRUE(h);
    const double nue = model_.physics().nue, length = model_.setup().length;
    EXPECT_DOUBLE_EQ(h->diffusivity, nue / 0.71);
    EXPECT_DOUBLE_EQ(h->buoyancyY, 200.0 * nue * h->diffusivity / (length * length * length));
  };
  expectNumbers();
  EXPECT_EQ(cellType(60, 15), Wall);
  EXPECT_EQ(thermal(60, 15), hot);
  // The temperature carried over, not restarted: at the same place of the flow.
  EXPECT_NEAR(sim().Temperature()[63][15], near, 0.1);
  EXPECT_EQ(runFor(100), Notification::Steps);

  // Re and U bound the Rayleigh number: a lower Re that would leave it too high is refused.
  try {
    model_.setFlowParameters(5.0, model_.setup().u);
    ADD_FAILURE() << "Re 5 was taken at Ra 200";
  } catch (const Catalogue::InputError& e) {
    EXPECT_NE(std::string(e.what()).find("leave the heat's Ra 200 is out of range"), std::string::npos) << e.what();
  }
  EXPECT_EQ(model_.setup().re, 10.0);
  model_.setFlowParameters(20.0, model_.setup().u);
  expectNumbers();
  EXPECT_GT(sim().Temperature()[63][15], 0.6);  // kept
  EXPECT_EQ(runFor(100), Notification::Steps);
  EXPECT_TRUE(sound());

  // A reset starts the temperature again from the reference; the hot wall stays.
  model_.reset();
  EXPECT_DOUBLE_EQ(sim().Temperature()[63][15], referenceTemperature);
  EXPECT_EQ(thermal(60, 15), hot);
}

TEST_F(SandboxModel, AnUndoAfterADivergenceBringsTheTemperatureBackToo) {
  load(CollisionOperator::BGK, 1e6);
  model_.setHeat(100.0);
  drag(Brush::Hot, {20, 5}, {20, 14});
  ASSERT_EQ(runTo(40), Notification::Steps);
  // A warm fluid, far from the initial temperature: at this Re it hardly diffuses, and the
  // restored flow runs on at once.
  const_cast<LB::MC::LBComputationMCNative&>(sim()).SetTemperature(LB::ScalarField(sim().nx(), sim().ny(), 0.9));
  drag(true, {40, 8}, {40, 11});
  ASSERT_EQ(runTo(20000), Notification::Diverged);
  model_.undo();
  EXPECT_FALSE(model_.diverged());
  EXPECT_EQ(thermal(20, 10), hot);
  const LB::ScalarField t = sim().Temperature();
  int fluid = 0, warm = 0;
  for (int x = 0; x < sim().nx(); ++x)
    for (int y = 0; y < sim().ny(); ++y)
      if (cellType(x, y) == Fluid) {
        ++fluid;
        warm += t[x][y] > 0.8;
      }
  EXPECT_GT(warm, fluid / 2);  // as before the stroke, not the initial 0.5
}

TEST(Heating, TheNumbersMakeTheSettingAndBack) {
  const HeatNumbers n{0.71, 5e4, 0.6, 0.8};
  const LB::HeatSetting h = heatSettingOf(n, 0.02, 40.0);
  EXPECT_DOUBLE_EQ(h.diffusivity, 0.02 / 0.71);
  EXPECT_DOUBLE_EQ(std::hypot(h.buoyancyX, h.buoyancyY), 5e4 * 0.02 * h.diffusivity / (40.0 * 40.0 * 40.0));
  const HeatNumbers back = heatNumbersOf(h, 0.02, 40.0);
  EXPECT_DOUBLE_EQ(back.prandtl, n.prandtl);
  EXPECT_DOUBLE_EQ(back.rayleigh, n.rayleigh);
  EXPECT_DOUBLE_EQ(back.upX, n.upX);
  EXPECT_DOUBLE_EQ(back.upY, n.upY);
  // At the largest Rayleigh number the buoyant speed is the bound.
  const double ra = maxRayleigh(0.71, 0.02, 40.0);
  EXPECT_DOUBLE_EQ(std::sqrt(ra / 0.71) * 0.02 / 40.0, maxBuoyantSpeed);
  EXPECT_TRUE(rayleighRefusal(ra, 0.71, 0.02, 40.0).empty());
  EXPECT_FALSE(rayleighRefusal(ra * 1.001, 0.71, 0.02, 40.0).empty());
}

TEST(Narrowing, IsTheSmallestCutThroughTheOpenCells) {
  using Geometries::CellValues;
  struct Case {
    const char* name;
    std::function<void(GeoMatrix&)> walls;
    int narrowest;
  };
  auto column = [](int x, int y0, int y1) {
    return [=](GeoMatrix& g) { g.fillRect(x, y0, x + 1, y1, CellValues::wall()); };
  };
  const Case cases[] = {
      {"open channel", [](GeoMatrix&) {}, 8},
      {"a wall from below leaving 2", column(10, 1, 7), 2},
      {"a wall from above leaving 1", column(10, 2, 9), 1},
      {"an obstacle in the middle leaving 5", column(10, 3, 6), 5},
      {"an obstacle leaving 3", column(10, 3, 8), 3},
      {"a staircase whose columns are mostly open",
       [](GeoMatrix& g) {
         for (int y = 1; y <= 6; ++y) g.fillRect(4 + 2 * y, y, 7 + 2 * y, y + 1, CellValues::wall());
       },
       2},
      {"two walls in turn, each leaving 4",
       [&](GeoMatrix& g) {
         column(6, 1, 5)(g);
         column(12, 5, 9)(g);
       },
       4},
      {"closed", column(10, 1, 9), 0},
      {"closed by walls touching only at a corner, which the flow passes",
       [](GeoMatrix& g) {
         g.fillRect(10, 1, 11, 5, CellValues::wall());
         g.fillRect(11, 5, 12, 9, CellValues::wall());
       },
       1},
  };
  for (const Case& c : cases) {
    GeoMatrix g(20, 10);
    g.fillRect(0, 0, 20, 1, CellValues::wall());
    g.fillRect(0, 9, 20, 10, CellValues::wall());
    g.fillRect(0, 1, 1, 9, CellValues::velocity(0.05, 0.0));
    g.fillRect(19, 1, 20, 9, CellValues::density(1.0));
    c.walls(g);
    const Narrowing n = narrowingOf(g);
    EXPECT_TRUE(n.alongX) << c.name;
    EXPECT_EQ(n.inletCells, 8) << c.name;
    EXPECT_DOUBLE_EQ(n.inflow, 0.4) << c.name;
    EXPECT_EQ(n.narrowest, c.narrowest) << c.name;
    EXPECT_DOUBLE_EQ(n.factor, std::min(1.0, maxSectionSpeed * c.narrowest / 0.4)) << c.name;
    const GeoMatrix held = withInletsScaled(g, n.factor);
    EXPECT_EQ(held.Matrix(0, 4, GeoLayer::Ux), 0.05 * n.factor) << c.name;
    EXPECT_EQ(held.Matrix(19, 4, GeoLayer::Rho), 1.0) << c.name;
  }

  // A flow entering at the top, narrowed by a wall from the left: the cut runs along y.
  GeoMatrix down(10, 20);
  down.fillRect(0, 0, 1, 20, CellValues::wall());
  down.fillRect(9, 0, 10, 20, CellValues::wall());
  down.fillRect(1, 19, 9, 20, CellValues::velocity(0.0, -0.05));
  down.fillRect(1, 0, 9, 1, CellValues::density(1.0));
  down.fillRect(1, 10, 7, 11, CellValues::wall());
  Narrowing n = narrowingOf(down);
  EXPECT_FALSE(n.alongX);
  EXPECT_EQ(n.narrowest, 2);
  EXPECT_DOUBLE_EQ(n.factor, maxSectionSpeed * 2 / 0.4);
  // A lid moves along its edge: nothing flows in, nothing is held back.
  GeoMatrix cavity(12, 12);
  cavity.frameWithWalls();
  cavity.fillRect(1, 11, 11, 12, CellValues::velocity(0.1, 0.0));
  n = narrowingOf(cavity);
  EXPECT_EQ(n.inflow, 0.0);
  EXPECT_EQ(n.factor, 1.0);
}

// The edits of a channel 61 x 31 carried to 41 x 21 cells and to 91 x 46 (1.5 old cells a new
// one, and back): walls one cell wide that close the channel stay closed, a gap of one cell in
// a wall stays open, as narrowingOf measures the way through.
TEST(Regrid, ThinWallsStayClosedAndGapsOpen) {
  using Geometries::CellValues;
  auto channel = [](int nx, int ny, bool middleWall) {
    GeoMatrix g(nx, ny);
    g.fillRect(0, 0, nx, 1, CellValues::wall());
    g.fillRect(0, ny - 1, nx, ny, CellValues::wall());
    g.fillRect(0, 1, 1, ny - 1, CellValues::velocity(0.05, 0.0));
    g.fillRect(nx - 1, 1, nx, ny - 1, CellValues::density(1.0));
    if (middleWall) g.fillRect(nx / 2, 1, nx / 2 + 1, ny - 1, CellValues::wall());
    return g;
  };
  struct Case {
    const char* name;
    bool middleWall;
    std::function<void(GeoMatrix&)> edit;
    int narrowest;  // on the old grid, and so on the new ones
    int coarseWidth;  // wall cells across row 10 of the coarse grid at most; -1: not counted
  };
  const Case cases[] = {
      {"a straight wall at a column no coarse cell centre falls on", false,
       [](GeoMatrix& g) { g.fillRect(31, 1, 32, 30, CellValues::wall()); }, 0, 1},
      {"a staircase, each step one cell", false,
       [](GeoMatrix& g) {
         for (int y = 1; y < 30; ++y) g.fillRect(10 + y, y, 12 + y, y + 1, CellValues::wall());
       },
       0, -1},
      {"a gap of one cell erased in a preset wall", true, [](GeoMatrix& g) { g.setCell(30, 15, CellValues::fluid()); },
       1, -1},
  };
  for (const Case& c : cases) {
    const GeoMatrix preset = channel(61, 31, c.middleWall);
    GeoMatrix drawn = preset;
    c.edit(drawn);
    ASSERT_EQ(narrowingOf(drawn).narrowest, c.narrowest) << c.name;
    for (const auto& [nx, ny] : {std::pair{41, 21}, std::pair{91, 46}}) {
      const GeoMatrix next = carryEdits(preset, drawn, channel(nx, ny, c.middleWall));
      EXPECT_EQ(std::min(narrowingOf(next).narrowest, 1), c.narrowest) << c.name << " on " << nx << "x" << ny;
      // Closed, yet no thicker than it must be.
      if (c.coarseWidth >= 0 && nx == 41) {
        int wallCells = 0;
        for (int x = 1; x < nx - 1; ++x) wallCells += next.Matrix(x, 10, GeoLayer::Type) == Wall;
        EXPECT_LE(wallCells, c.coarseWidth) << c.name;
      }
    }
  }
  // Points follow the same spacing.
  EXPECT_EQ(regridPoint({30.0, 15.0}, regridRatio(61, 41)), (GridPoint{20.0, 10.0}));
}

TEST(StepRate, MeasuresFromTheSecondMomentOverItsWindow) {
  StepRate rate(2.0);
  EXPECT_FALSE(rate.perSecond());
  rate.add(0, 10.0);
  EXPECT_FALSE(rate.perSecond());  // one moment: nothing to measure yet
  rate.add(20, 10.01);
  ASSERT_TRUE(rate.perSecond());
  EXPECT_NEAR(*rate.perSecond(), 2000.0, 1e-6);
  // Slower later: the window forgets the fast start.
  for (int k = 1; k <= 10; ++k) rate.add(20 + 100 * k, 10.01 + k);
  EXPECT_NEAR(*rate.perSecond(), 100.0, 1e-9);
  rate.restart();
  EXPECT_FALSE(rate.perSecond());
  rate.add(50, 30.0);
  rate.add(0, 31.0);  // the count went back (a reset)
  EXPECT_FALSE(rate.perSecond());
}

TEST(DivergenceMessage, NamesTheLastChangeAndOffersWhatTheWindowCanDo) {
  LB::MC::FlowHealth health;
  health.cells = 1200;
  health.nonFinite = 3;
  health.supersonic = 2;
  health.maxSpeed = 0.81;
  health.x = 40;
  health.y = 10;
  using Kind = Change::Kind;
  const struct {
    Change change;
    CollisionOperator collision;
    const char* offers;
  } cases[] = {
      {{Kind::Walls, "the last stroke", {}}, CollisionOperator::BGK, "undo it (the button, or Ctrl+Z)"},
      {{Kind::Parameters, "the change of Re from 50 to 5000", "Re 50"}, CollisionOperator::StableMRT,
       "go back to Re 50"},
      {{Kind::Operator, "the switch to BGK", {}}, CollisionOperator::BGK, "restart with the high-Re MRT"},
      {{Kind::Regrid, "Coarser (the re-grid to 43x13 cells)", {}}, CollisionOperator::StableMRT, "(Finer, +)"},
      {{Kind::Load, "loading mask.png", {}}, CollisionOperator::MRT, "lower Re (its box)"},
  };
  for (const auto& c : cases) {
    const std::string m = divergenceMessage(c.change, health, c.collision);
    SCOPED_TRACE(m);
    EXPECT_NE(m.find("The flow diverged after " + c.change.what +
                     ": 3 of 1200 cells not finite, 2 cells faster than the lattice's speed of sound, 0.577 cells per "
                     "step (the fastest finite speed 0.81 cells per step, the first unsound cell at (40, 10))"),
              std::string::npos);
    EXPECT_NE(m.find(c.offers), std::string::npos);
    EXPECT_NE(m.find("reset (the button, or R)"), std::string::npos);
    EXPECT_EQ(m.find("--"), std::string::npos);  // a window offers no command-line options
    EXPECT_EQ(m.find("high-Re MRT") != std::string::npos, c.collision != CollisionOperator::StableMRT);
  }
}

// The catalogue's heat presets open with their own heat: the walls held hot and cold, and the
// temperature carried from the first steps on.
TEST_F(SandboxModel, TheHeatPresetsOpenWithTheirHeat) {
  for (const char* name : {"convection", "benard", "heated-cylinder"}) {
    SCOPED_TRACE(name);
    SandboxOptions o;
    o.preset = name;
    o.width = 40;
    o.height = 40;
    if (std::string(name) == "heated-cylinder") o.width = 120;
    model_.load(sandboxSetup(o), CollisionOperator::MRT, {}, LB::MC::RunStart::Paused);
    ASSERT_TRUE(model_.heated());
    bool held = false;
    for (double c : model_.thermalConditions()) held = held || c == LB::ThermalCondition::FixedTemperature;
    EXPECT_TRUE(held);
    EXPECT_EQ(runFor(60), Notification::Steps);
  }
}

}  // namespace
}  // namespace Hydrova::Sandbox

