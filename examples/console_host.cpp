// A console host: a channel with a velocity inlet and a density outlet runs in the
// background; the handler only records; the host pauses, adds an obstacle while the flow
// keeps its state, resumes, checks the flow's health and stops.
#include <atomic>
#include <cstdio>

#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

using namespace Hydrova;
using Geometries::CellValues;
using Geometries::GeoMatrix;
using LB::MC::LBComputationMCNative;

int main() {
  // 120 x 40 cells: walls at the bottom and top, inlet on the left, outlet on the right.
  GeoMatrix geo(120, 40);
  geo.fillRect(0, 0, 120, 1, CellValues::wall());
  geo.fillRect(0, 39, 120, 40, CellValues::wall());
  geo.fillRect(0, 1, 1, 39, CellValues::velocity(0.05, 0.0));
  geo.fillRect(119, 1, 120, 39, CellValues::density(1.0));

  LBComputationMCNative sim(geo, /*nue=*/0.05, /*timeSteps=*/100);

  // Runs on the worker thread after every 100 steps, while the worker waits: keep it short.
  // A handler may steer the run (Pause, Resume, Stop), never wait for it.
  std::atomic<int> batches{0};
  sim.add_TimeStepsCalculated([&](Host::Object&, const Host::EventArgs&) {
    const int n = ++batches;
    if (n == 20) sim.Pause();
    if (n == 40) sim.Stop();
  });

  sim.RunLBGK();
  sim.WaitUntilAtRest();  // until the handler's Pause has taken hold; a real host works meanwhile

  // Reshape while at rest: the new matrix and the one the storage was built from.
  GeoMatrix withObstacle = geo;
  withObstacle.fillDisc(30.0, 20.0, 5.0, CellValues::wall());
  sim.UpdateMatrices(withObstacle, geo);
  geo = withObstacle;
  sim.Resume();
  sim.WaitUntilAtRest();  // until the run has ended, after the handler's Stop

  const LB::MC::FlowHealth health = sim.CheckHealth();
  const LB::MC::FieldSnapshot state = sim.Snapshot();
  std::printf("%d batches, tau %.3f, %s\n", batches.load(), sim.tau(), health.describe().c_str());
  std::printf("x velocity in the middle of the channel, behind the obstacle: %.4f\n", state.ux[60][20]);
  return health.sound() ? 0 : 1;
}
