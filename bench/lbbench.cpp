// One full time step, collision then in-place streaming, on square channels: Wall rows
// at the top and bottom, DensityBoundary columns at both ends, Fluid inside. Single
// thread. MLUPS counts every cell, as the run's node count does (none is Inactive).
// Step* times the reference kernels (collide, then propagate), FusedStep* the worker's
// fused step that gives the same bits.

#include <benchmark/benchmark.h>

#include <future>

#include <hydrova/lattice/CellType.hpp>
#include <hydrova/lattice/D2Q9.hpp>
#include <hydrova/lattice/Fields.hpp>
#include <hydrova/solver/detail/Kernels.hpp>
#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

namespace {

using namespace Hydrova::LB;

struct Channel {
  explicit Channel(int n)
      : nx(n), ny(n), f(n, n), rho(n, n, 1.0), ux(n, n), uy(n, n), geomat(n, n, CellType::Fluid) {
    for (int x = 0; x < nx; ++x)
      for (int y = 0; y < ny; ++y) {
        if (y == 0 || y == ny - 1)
          geomat[x][y] = CellType::Wall;
        else if (x == 0 || x == nx - 1)
          geomat[x][y] = CellType::DensityBoundary;
        if (x == 0) rho[x][y] = 1.001;
        if (x == nx - 1) rho[x][y] = 0.999;
        equi(1.0, 0.0, 0.0, f[x][y]);
      }
  }
  Qt::FieldRefs refs() { return {&f, &rho, &ux, &uy, &geomat, nx, ny}; }

  int nx;
  int ny;
  DistributionField f;
  ScalarField rho;
  ScalarField ux;
  ScalarField uy;
  ScalarField geomat;
};

using Kernel = void (*)(const Qt::FieldRefs&, double);

template <Kernel Collide>
void referenceStep(const Qt::FieldRefs& s, double tau) {
  Collide(s, tau);
  Qt::propagate(*s.f, *s.geomat, s.nx, s.ny);
}

template <Kernel Step>
void timeStep(benchmark::State& state) {
  Channel c(static_cast<int>(state.range(0)));
  const double tau = 0.8;
  // A few steps first, so that the flow, not the rest state, is timed.
  for (int i = 0; i < 10; ++i) Step(c.refs(), tau);
  for (auto _ : state) {
    Step(c.refs(), tau);
    benchmark::ClobberMemory();
  }
  const double cells = static_cast<double>(c.nx) * c.ny;
  state.counters["MLUPS"] =
      benchmark::Counter(cells * static_cast<double>(state.iterations()) * 1e-6, benchmark::Counter::kIsRate);
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(128)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond); }

// The Nups that a real run reports: the simulation object's worker on the same channel,
// until its first measurement (a window of more than 3 s of stepping).
template <bool MRT>
void runNups(benchmark::State& state) {
  using namespace Hydrova;
  const int n = static_cast<int>(state.range(0));
  Geometries::GeoMatrix geo(n, n);
  geo.fillRect(0, 1, 1, n - 1, Geometries::CellValues::density(1.001));
  geo.fillRect(n - 1, 1, n, n - 1, Geometries::CellValues::density(0.999));
  geo.fillRect(0, 0, n, 1, Geometries::CellValues::wall());
  geo.fillRect(0, n - 1, n, n, Geometries::CellValues::wall());
  for (auto _ : state) {
    MC::LBComputationMCNative sim(geo, 0.1, 20);
    std::promise<double> measured;
    bool done = false;
    sim.add_TimeStepsCalculated([&](Host::Object&, const Host::EventArgs&) {
      if (done || sim.Nups() <= 0.0) return;
      done = true;
      sim.Stop();
      measured.set_value(sim.Nups());
    });
    auto result = measured.get_future();
    if (MRT)
      sim.RunMRT();
    else
      sim.RunLBGK();
    const double nups = result.get();
    sim.WaitUntilAtRest();
    state.counters["MLUPS"] = nups * 1e-6;
  }
}

}  // namespace

BENCHMARK(runNups<false>)->Name("RunNupsBGK")->Arg(512)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(runNups<true>)->Name("RunNupsMRT")->Arg(512)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(timeStep<referenceStep<Qt::collideBGK>>)->Name("StepBGK")->Apply(sizes);
BENCHMARK(timeStep<Qt::fusedStepBGK>)->Name("FusedStepBGK")->Apply(sizes);
BENCHMARK(timeStep<referenceStep<Qt::collideMRT>>)->Name("StepMRT")->Apply(sizes);
BENCHMARK(timeStep<Qt::fusedStepMRT>)->Name("FusedStepMRT")->Apply(sizes);

BENCHMARK_MAIN();
