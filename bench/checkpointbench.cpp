// Speed of checkpoints of a lid-driven cavity of n x n cells: saving (through the checksum,
// to a temporary file renamed into place) and loading (every size checked, the checksum
// verified, a new object built). Counts bytes of the file per second; the file lies in the
// system's temporary folder, so its disk (or memory) sets the limit as much as the code.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/Cavity.hpp"
#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/simulation/Checkpoint.hpp>

namespace {

using Hydrova::Geometries::GeoMatrix;
using Hydrova::LB::MC::LBComputationMCNative;

using Hydrova::Bench::cavity;

std::string benchFile() { return (std::filesystem::temp_directory_path() / "checkpointbench.hpcp").string(); }

void save(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const GeoMatrix geo = cavity(n);
  LBComputationMCNative sim(geo, 0.02, 1);
  for (auto _ : state) Hydrova::LB::MC::SaveCheckpoint(sim, geo, benchFile(), {0, std::nullopt, ""});
  state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(benchFile())) * state.iterations());
  std::filesystem::remove(benchFile());
}

void load(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const GeoMatrix geo = cavity(n);
  {
    LBComputationMCNative sim(geo, 0.02, 1);
    Hydrova::LB::MC::SaveCheckpoint(sim, geo, benchFile(), {0, std::nullopt, ""});
  }
  for (auto _ : state) benchmark::DoNotOptimize(Hydrova::LB::MC::LoadCheckpoint(benchFile()));
  state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(benchFile())) * state.iterations());
  std::filesystem::remove(benchFile());
}

}  // namespace

BENCHMARK(save)->Name("SaveCheckpoint")->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(load)->Name("LoadCheckpoint")->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
