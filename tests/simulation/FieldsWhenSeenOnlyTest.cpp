// Runs whose steps store the density and velocity only where someone sees them, and take
// several steps in one sweep over memory: at each notification, at a PauseAtStep bound and
// wherever the run rests, the distributions and fields have the bits of a run that stores
// them every step, one step a sweep.

#include <hydrova/simulation/LBComputationMCNative.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Hydrova;
using Geometries::CellValues;
using Geometries::GeoMatrix;
using Host::EventArgs;
using Host::Object;
using LB::CollisionOperator;
using LB::Q;
using LB::MC::LBComputationMCNative;

namespace {

// Every kind of cell: walls, a velocity inlet, a density outlet, a moving lid, slip walls
// and an Inactive cell; odd sizes, so groups of four mix kinds and columns end in a tail.
GeoMatrix mixedChannel() {
  GeoMatrix geo(19, 11);
  geo.frameWithWalls();
  geo.fillRect(0, 1, 1, 10, CellValues::velocity(0.05, 0.01));
  geo.fillRect(18, 1, 19, 10, CellValues::density(1.0));
  geo.fillRect(3, 10, 15, 11, CellValues::movingWall(0.08, 0.0));
  geo.fillRect(3, 0, 15, 1, CellValues::slipWallY());
  geo.fillRect(9, 3, 10, 6, CellValues::slipWallX());
  geo.setCell(6, 5, CellValues::inactive());
  return geo;
}

// The storage as one vector: distributions, then density and velocity.
std::vector<double> stateOf(const LBComputationMCNative& sim) {
  std::vector<double> s(sim.distributions().data(), sim.distributions().data() + sim.distributions().cells() * Q);
  for (const LB::ScalarField* field : {&sim.Rho(), &sim.Ux(), &sim.Uy()})
    s.insert(s.end(), field->data(), field->data() + field->size());
  return s;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
           return std::memcmp(&x, &y, sizeof x) == 0;
         });
}

struct RunCase {
  const char* name;
  CollisionOperator op;
  int threads;
  bool additions;  // periodic edges and a body force
};
const RunCase kRuns[] = {{"BGK", CollisionOperator::BGK, 1, false},
                     {"MRT, 3 threads", CollisionOperator::MRT, 3, false},
                     {"high-Re MRT, 2 threads, periodic, forced", CollisionOperator::StableMRT, 2, true},
                     {"BGK, 4 threads, periodic, forced", CollisionOperator::BGK, 4, true}};

// A simulation of the mixed channel that records its state at every notification.
struct Recorded {
  Recorded(const RunCase& run, bool seenOnly, int every, int perSweep = 1) : sim(mixedChannel(), 0.05, every) {
    sim.SetThreads(run.threads);
    sim.SetFieldsWhenSeenOnly(seenOnly);
    sim.SetStepsPerSweep(perSweep);
    if (run.additions) {
      sim.SetPeriodic({true, false});
      sim.SetBodyForce(2e-5, -1e-5);
    }
    sim.add_TimeStepsCalculated([this](Object&, const EventArgs&) { notified.push_back(stateOf(sim)); });
  }
  ~Recorded() { sim.Stop(); }
  // Before the simulation: a step that ends a batch after Stop still notifies, until the
  // simulation's destructor has awaited the worker.
  std::vector<std::vector<double>> notified;  // written by the worker, read at rest
  LBComputationMCNative sim;
};

}  // namespace

TEST(FieldsWhenSeenOnly, NotificationsAndBoundsSeeTheBitsOfARunThatStoresEveryStep) {
  for (const RunCase& run : kRuns)
    for (const int perSweep : {1, 3, 16}) {
      SCOPED_TRACE(testing::Message() << run.name << ", " << perSweep << " steps a sweep");
      Recorded every(run, false, 10), seenOnly(run, true, 10, perSweep);
      EXPECT_TRUE(seenOnly.sim.FieldsWhenSeenOnly());
      EXPECT_EQ(seenOnly.sim.StepsPerSweep(), perSweep);
      // Bounds between notifications and on one, across runs started anew.
      for (const std::int64_t bound : {7, 10, 13, 30, 37}) {
        for (Recorded* r : {&every, &seenOnly}) {
          r->sim.PauseAtStep(bound);
          if (r->sim.Running())
            r->sim.Resume();
          else
            r->sim.Run(run.op);
          ASSERT_TRUE(r->sim.WaitUntilAtRest());
          EXPECT_EQ(r->sim.Steps(), bound);
        }
        EXPECT_TRUE(sameBits(stateOf(seenOnly.sim), stateOf(every.sim))) << "at step " << bound;
      }
      ASSERT_EQ(seenOnly.notified.size(), every.notified.size());
      for (std::size_t k = 0; k < every.notified.size(); ++k)
        EXPECT_TRUE(sameBits(seenOnly.notified[k], every.notified[k])) << "notification " << k + 1;
    }
}

TEST(FieldsWhenSeenOnly, APauseBetweenNotificationsRestsWithTheFieldsOfItsStep) {
  for (const RunCase& run : kRuns)
    for (const int perSweep : {1, 8}) {
      SCOPED_TRACE(testing::Message() << run.name << ", " << perSweep << " steps a sweep");
      // No notification comes: every pause falls between two, wherever the worker is then.
      Recorded seenOnly(run, true, 1 << 30, perSweep), every(run, false, 1 << 30);
      seenOnly.sim.Run(run.op);
      for (int round = 0; round < 4; ++round) {
        seenOnly.sim.Pause();
        ASSERT_TRUE(seenOnly.sim.WaitUntilAtRest());
        const std::int64_t step = seenOnly.sim.Steps();
        if (step > every.sim.Steps()) {  // the pause may have come before another step
          every.sim.PauseAtStep(step);
          if (every.sim.Running())
            every.sim.Resume();
          else
            every.sim.Run(run.op);
          ASSERT_TRUE(every.sim.WaitUntilAtRest());
        }
        ASSERT_EQ(every.sim.Steps(), step);
        EXPECT_TRUE(sameBits(stateOf(seenOnly.sim), stateOf(every.sim))) << "round " << round << ", step " << step;
        seenOnly.sim.Resume();
      }
    }
}

TEST(FieldsWhenSeenOnly, StepsPerSweepOutsideTheirRangeAreRefused) {
  LBComputationMCNative sim(mixedChannel(), 0.05, 10);
  for (const int steps : {-1, 17}) EXPECT_THROW(sim.SetStepsPerSweep(steps), std::invalid_argument) << steps;
  EXPECT_EQ(sim.StepsPerSweep(), 1) << "one step a sweep by default, and after a refusal";
}
