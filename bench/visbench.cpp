// Time per picture of each paint operation on a 512 x 256 grid with a swirling flow:
// onto a surface that only counts the calls (the painters' own cost), and through the
// Qt surface onto an image (what a host sees). Run from a Release build: build/bench/visbench

#include <benchmark/benchmark.h>

#include <QImage>

#include <cmath>
#include <cstdint>

#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>
#include <hydrova/visualisation/LBVisComputationMCNative.hpp>
#include <hydrova/visualisation/qt/QtSurface.hpp>

namespace {

using namespace Hydrova;
using Geometries::GeoMatrix;
using Geometries::GeoTransformMatrix;
using LB::Core::SimTypeFlags;

constexpr int NX = 512, NY = 256, Scale = 2;

struct Counting : Host::DrawingSurface {
  std::int64_t calls = 0;
  void DrawLine(const Host::Pen&, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { ++calls; }
  void DrawLine(const Host::Pen&, float, float, float, float) override { ++calls; }
  void FillRectangle(const Host::SolidBrush&, float, float, float, float) override { ++calls; }
};

struct Scene {
  Scene() : geo(make()), sim(geo, 0.02, 1), vis(sim) {}
  static GeoMatrix make() {
    GeoMatrix geo(NX, NY);
    for (int x = 0; x < NX; ++x)
      for (int y = 0; y < NY; ++y) {
        const double a = 0.05 * std::sin(x * 0.05), b = 0.05 * std::cos(y * 0.07);
        geo.setCell(x, y, {LB::CellType::Fluid, 1.0 + 0.01 * a * b, b, a});
      }
    geo.frameWithWalls();
    geo.fillDisc(NX / 4.0, NY / 2.0, 20, Geometries::CellValues::wall());
    return geo;
  }
  GeoMatrix geo;
  LB::MC::LBComputationMCNative sim;
  LB::MC::LBVisComputationMCNative vis;
  const GeoTransformMatrix toPanel{double(Scale), 0.0, 0.0, -double(Scale), 0.0, double(NY * Scale)};
};

Scene& scene() {
  static Scene s;
  return s;
}

template <class Paint>
void run(benchmark::State& state, Paint paint) {
  Scene& s = scene();
  if (state.range(0) == 0) {
    Counting surface;
    for (auto _ : state) paint(s, surface);
    state.counters["calls"] = benchmark::Counter(double(surface.calls) / double(state.iterations()));
  } else {
    QImage img(NX * Scale, NY * Scale, QImage::Format_RGB32);
    for (auto _ : state) {
      Host::QtSurface surface(img);
      paint(s, surface);
    }
  }
}

void BM_PaintVectors(benchmark::State& st) {
  run(st, [](Scene& s, Host::DrawingSurface& g) { s.vis.PaintVectors(0, NX, 0, NY, 20, s.geo, g, s.toPanel); });
}
void BM_PaintColVectors(benchmark::State& st) {
  run(st, [](Scene& s, Host::DrawingSurface& g) { s.vis.PaintColVectors(0, NX, 0, NY, 20, s.geo, g, s.toPanel); });
}
void BM_PaintFieldSpeed(benchmark::State& st) {
  run(st, [](Scene& s, Host::DrawingSurface& g) {
    s.vis.PaintField(0, NX, 0, NY, SimTypeFlags::Speed, s.geo, g, s.toPanel);
  });
}
void BM_PaintFieldVorticity(benchmark::State& st) {
  run(st, [](Scene& s, Host::DrawingSurface& g) {
    s.vis.PaintField(0, NX, 0, NY, SimTypeFlags::Vorticity, s.geo, g, s.toPanel);
  });
}
void BM_PaintIsolinesPressure(benchmark::State& st) {
  run(st, [](Scene& s, Host::DrawingSurface& g) {
    s.vis.PaintIsolines(0, NX, 0, NY, 20, SimTypeFlags::Pressure, s.geo, g, s.toPanel);
  });
}

}  // namespace

// Argument 0: counting surface; 1: Qt surface on a QImage.
BENCHMARK(BM_PaintVectors)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintColVectors)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintFieldSpeed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintFieldVorticity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintIsolinesPressure)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
