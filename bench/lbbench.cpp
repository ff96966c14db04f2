// One full time step, collision then in-place streaming, on square channels: Wall rows
// at the top and bottom, DensityBoundary columns at both ends, Fluid inside. Single
// thread. MLUPS counts every cell, as the run's node count does (none is Inactive).

#include <benchmark/benchmark.h>

#include "lattice/CellType.hpp"
#include "lattice/D2Q9.hpp"
#include "lattice/Fields.hpp"
#include "solver/Kernels.hpp"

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

template <void (*Collide)(const Qt::FieldRefs&, double)>
void timeStep(benchmark::State& state) {
  Channel c(static_cast<int>(state.range(0)));
  const double tau = 0.8;
  // A few steps first, so that the flow, not the rest state, is timed.
  for (int i = 0; i < 10; ++i) {
    Collide(c.refs(), tau);
    Qt::propagate(c.f, c.geomat, c.nx, c.ny);
  }
  for (auto _ : state) {
    Collide(c.refs(), tau);
    Qt::propagate(c.f, c.geomat, c.nx, c.ny);
    benchmark::ClobberMemory();
  }
  const double cells = static_cast<double>(c.nx) * c.ny;
  state.counters["MLUPS"] =
      benchmark::Counter(cells * static_cast<double>(state.iterations()) * 1e-6, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(timeStep<Qt::collideBGK>)->Name("StepBGK")->Arg(128)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(timeStep<Qt::collideMRT>)->Name("StepMRT")->Arg(128)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
