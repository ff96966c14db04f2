// Speed of geometry updates on a lid-driven cavity of n x n cells: the same-size rules
// (an obstacle added and removed again) and the re-grid with remapping (to 2n - 1 cells
// a side on the same square and back). Counts cells of the target grid per second.

#include <benchmark/benchmark.h>

#include "bench/Cavity.hpp"
#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

namespace {

using Hydrova::Geometries::CellValues;
using Hydrova::Geometries::GeoMatrix;
using Hydrova::LB::MC::LBComputationMCNative;

using Hydrova::Bench::cavity;

void sameSize(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const GeoMatrix open = cavity(n);
  GeoMatrix obstacle = cavity(n);
  obstacle.fillDisc(n / 2.0, n / 2.0, n / 8.0, CellValues::wall());
  LBComputationMCNative sim(open, 0.02, 1);
  for (auto _ : state) {
    sim.UpdateMatrices(obstacle, open);
    sim.UpdateMatrices(open, obstacle);
  }
  state.counters["Mcells"] = benchmark::Counter(2.0 * n * n * static_cast<double>(state.iterations()) * 1e-6,
                                                benchmark::Counter::kIsRate);
}

void regrid(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int m = 2 * n - 1;
  const GeoMatrix coarse = cavity(n), fine = cavity(m);
  LBComputationMCNative sim(coarse, 0.02, 1);
  for (auto _ : state) {
    sim.UpdateMatrices(fine, coarse);
    sim.UpdateMatrices(coarse, fine);
  }
  const double cells = static_cast<double>(n) * n + static_cast<double>(m) * m;
  state.counters["Mcells"] =
      benchmark::Counter(cells * static_cast<double>(state.iterations()) * 1e-6, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(sameSize)->Name("UpdateSameSize")->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(regrid)->Name("UpdateRegrid")->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
