// A run of the simulation object that carries heat: the worker's steps, on any thread count
// and with the stepping choices of a fast host, give FlowSolver::advance's bits; changes of the
// conditions between steps and a checkpoint of the running object keep them.

#include <hydrova/simulation/LBComputationMCNative.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include <hydrova/core/Checkpoint.hpp>
#include <hydrova/core/FlowSolver.hpp>
#include <hydrova/simulation/Checkpoint.hpp>

using namespace Hydrova;
using Geometries::CellValues;
using Geometries::GeoMatrix;
using LB::CollisionOperator;
using LB::MC::LBComputationMCNative;

namespace {

// A box heated from the left and below, with an inlet of fixed temperature and an outlet.
GeoMatrix box() {
  GeoMatrix geo(21, 13);
  geo.frameWithWalls();
  geo.fillRect(0, 4, 1, 8, CellValues::velocity(0.02, 0.0));
  geo.fillRect(20, 4, 21, 8, CellValues::density(1.0));
  geo.fillDisc(12.0, 6.0, 2.2, CellValues::wall());
  return geo;
}

LB::HeatSetting heatOf(const GeoMatrix& geo, double hotValue) {
  const int nx = geo.SizeX(), ny = geo.SizeY();
  LB::HeatSetting h;
  h.diffusivity = 0.03;
  h.buoyancyY = 2e-4;
  h.referenceTemperature = 0.5;
  h.condition.assign(static_cast<std::size_t>(nx) * ny, LB::ThermalCondition::Adiabatic);
  h.value.assign(h.condition.size(), 0.0);
  for (int y = 0; y < ny; ++y) {
    h.condition[static_cast<std::size_t>(y)] = LB::ThermalCondition::FixedTemperature;
    h.value[static_cast<std::size_t>(y)] = hotValue;
  }
  for (int x = 0; x < nx; ++x) {
    h.condition[static_cast<std::size_t>(x) * ny] = LB::ThermalCondition::FixedFlux;
    h.value[static_cast<std::size_t>(x) * ny] = 1e-3;
  }
  return h;
}

bool sameBits(const LB::ScalarField& a, const LB::ScalarField& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST(HeatRun, TheWorkerGivesTheBitsOfAdvanceOnEveryThreadCount) {
  const GeoMatrix geo = box();
  for (const int threads : {1, 3, 4})
    for (const bool fastHost : {false, true}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << (fastHost ? "" : "not ") << "a fast host");
      LB::FlowSolver reference(geo, 0.04);
      reference.setCollision(CollisionOperator::MRT);
      reference.setHeat(heatOf(geo, 1.0));
      LBComputationMCNative sim(geo, 0.04, 10);
      sim.SetThreads(threads);
      sim.SetFieldsWhenSeenOnly(fastHost);  // heat needs every step's velocity: the bits stay
      sim.SetStepsPerSweep(fastHost ? 16 : 1);
      sim.SetHeat(heatOf(geo, 1.0));
      sim.PauseAtStep(23);
      sim.Run(CollisionOperator::MRT);
      ASSERT_TRUE(sim.WaitUntilAtRest());
      reference.advance(23);
      // Hotter from now on, on both: a change between two steps.
      const LB::HeatSetting hotter = heatOf(geo, 1.5);
      sim.SetThermalConditions(hotter.condition, hotter.value);
      reference.setThermalConditions(hotter.condition, hotter.value);
      sim.PauseAtStep(61);
      sim.Resume();
      ASSERT_TRUE(sim.WaitUntilAtRest());
      reference.advance(38);
      EXPECT_TRUE(sameBits(sim.Temperature(), reference.temperature()));
      EXPECT_TRUE(sameBits(sim.HeatIntoFluid(), reference.heatState()->intoFluid));
      EXPECT_TRUE(sameBits(sim.Ux(), reference.ux()));
      sim.Stop();
    }
}

TEST(HeatRun, ACheckpointOfTheObjectCarriesItsHeat) {
  const GeoMatrix geo = box();
  LBComputationMCNative sim(geo, 0.04, 10);
  sim.SetHeat(heatOf(geo, 1.0));
  sim.PauseAtStep(30);
  sim.Run(CollisionOperator::BGK);
  ASSERT_TRUE(sim.WaitUntilAtRest());
  const std::string path = (std::filesystem::temp_directory_path() / "hydrova-heat-run.hpcp").string();
  LB::MC::SaveCheckpointWithSteps(sim, geo, path, {});
  LB::MC::RestoredSimulation restored = LB::MC::LoadCheckpoint(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(restored.simulation->Heat().has_value());
  EXPECT_EQ(*restored.simulation->Heat(), heatOf(geo, 1.0));
  EXPECT_TRUE(sameBits(restored.simulation->Temperature(), sim.Temperature()));
  for (LBComputationMCNative* s : {&sim, restored.simulation.get()}) {
    s->PauseAtStep(50);
    if (s->Running())
      s->Resume();
    else
      s->Run(CollisionOperator::BGK);
    ASSERT_TRUE(s->WaitUntilAtRest());
  }
  EXPECT_TRUE(sameBits(restored.simulation->Temperature(), sim.Temperature()));
  sim.Stop();
  restored.simulation->Stop();
}
