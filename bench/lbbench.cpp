// The speed of a time step (collision and streaming) on square and wide channels: Wall rows
// at the top and bottom, DensityBoundary columns at both ends, Fluid inside; MLUPS counts
// every cell, as a run's node count does (none is Inactive).
//
//   Step<op>/<W>x<H>/reference   the straightforward kernels: collide, then propagate
//   Step<op>/<W>x<H>/fused       the two-pass fused step (tests/support; the worker's step until
//                                the one-pass; none for MRTs, the high-Re MRT, whose ratios are
//                                to the MRT's)
//   Step<op>/<W>x<H>/onepass/T   the one-pass step of the worker and of FlowSolver::advance on
//                                T threads, in cell groups
//   Fields<op>/<W>x<H>/<mode>/T  the one-pass step on T threads with the density and velocity
//                                stored every step (every) and only on seen steps (seen-only),
//                                beside the bytes each moves per cell update
//   Block<op>/<W>x<H>/k<K>/T     K time steps in one sweep over memory on T threads (as many as
//                                the bands allow), the fields stored on none: MLUPS of all K
//   Bandwidth/copy/T, /triad/T   memory bandwidth of T threads, by STREAM's copy and triad
//   RunNups<op>/<W>x<H>/T        the Nups a real run reports on the same channel
//   Walls<op>/<grid>/<walls>/T   the time stepper of the worker and of advance on a channel with
//                                cylinders (cylinder: one of diameter H/5, as the preset's;
//                                porous: one of diameter 16 in every 32 x 32 cells), their
//                                walls staircase or interpolated (quadratic links)
//   Heat<op>/<N>x<N>/<run>/T     the same stepper on a square cavity heated from the left and
//                                cooled from the right (lbvalidate's heated cavity), timed in
//                                turns with the flow alone on the same grid (one step a sweep,
//                                the fields stored every step, as heat steps): thermal (the
//                                temperature carried, no buoyancy), buoyant (its buoyancy pushing
//                                the flow), flow-swept (no heat, as advance steps it: steps a
//                                sweep chosen, the fields stored when seen)
//
// After the runs a summary gives the medians of the steps over the repetitions, the best of
// the bandwidths (as STREAM gives them), the ratios to the fused step, and the fraction of
// the triad bandwidth of the same thread count that the one-pass step reaches for the bytes
// it must move: only for grids whose state is larger than the last-level cache, since a step
// on a grid that fits there reads it from the cache, not from memory. `--json=FILE` writes
// the summary as JSON.
//   build/bench/lbbench [--json=FILE] [--quick] [Google Benchmark options]

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/host/Cores.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/lattice/D2Q9.hpp>
#include <hydrova/lattice/Fields.hpp>
#include <hydrova/core/detail/Kernels.hpp>
#include <hydrova/core/detail/OnePassKernels.hpp>
#include <hydrova/core/detail/OnePassStep.hpp>
#include <hydrova/core/detail/TimeStepper.hpp>
#include <hydrova/core/FlowSolver.hpp>
#include <hydrova/core/WallShapes.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

#include "tests/support/FusedStep.hpp"

namespace {

using namespace Hydrova::LB;
using detail::Layout;

// What the one-pass step must move per cell update: the nine populations read and written
// once (144 bytes), density and velocity written (24), the one-byte cell code read.
constexpr double bytesPerCellUpdate = 2 * Q * sizeof(double) + 3 * sizeof(double) + 1;
// The same when the step stores no fields (they are stored only on the steps someone sees).
constexpr double bytesPerCellUpdateSeenOnly = 2 * Q * sizeof(double) + 1;
// The state a step touches, per cell: populations, density and velocity, the cell code.
constexpr double bytesPerCell = Q * sizeof(double) + 3 * sizeof(double) + 1;

struct Channel {
  // With a `lid` code: a cavity instead, walls on three sides and the top row of that code
  // (VelocityBoundary or MovingWall) at speed 0.1.
  Channel(int w, int h, double lid = -1.0)
      : nx(w), ny(h), f(w, h), rho(w, h, 1.0), ux(w, h), uy(w, h), geomat(w, h, CellType::Fluid) {
    for (int x = 0; x < nx; ++x)
      for (int y = 0; y < ny; ++y) {
        if (lid >= 0.0) {
          geomat[x][y] = y == ny - 1 && x > 0 && x < nx - 1 ? lid
                         : x == 0 || x == nx - 1 || y == 0  ? CellType::Wall
                                                           : CellType::Fluid;
          if (geomat[x][y] == lid) ux[x][y] = 0.1;
          equi(1.0, 0.0, 0.0, f[x][y]);
          continue;
        }
        if (y == 0 || y == ny - 1)
          geomat[x][y] = CellType::Wall;
        else if (x == 0 || x == nx - 1)
          geomat[x][y] = CellType::DensityBoundary;
        if (x == 0) rho[x][y] = 1.001;
        if (x == nx - 1) rho[x][y] = 0.999;
        equi(1.0, 0.0, 0.0, f[x][y]);
      }
  }
  FieldRefs refs() { return {&f, &rho, &ux, &uy, &geomat, nx, ny}; }

  int nx, ny;
  DistributionField f;
  ScalarField rho, ux, uy, geomat;
};

int allThreads() { return Hydrova::Host::availableCores(); }


// The last-level cache in bytes, summed over its instances (one per socket or core complex):
// from sysfs, else from sysconf; 0 when neither says.
std::size_t lastLevelCacheBytes() {
  int level = 0;
  std::map<std::string, std::size_t> instances;  // shared_cpu_list -> size, at `level`
  std::error_code error;
  for (const auto& cpu : std::filesystem::directory_iterator("/sys/devices/system/cpu", error)) {
    const std::string name = cpu.path().filename().string();
    if (name.size() < 4 || name.rfind("cpu", 0) != 0 || !std::isdigit(static_cast<unsigned char>(name[3]))) continue;
    for (const auto& index : std::filesystem::directory_iterator(cpu.path() / "cache", error)) {
      auto text = [&](const char* file) {
        std::string value;
        std::ifstream(index.path() / file) >> value;
        return value;
      };
      const std::string type = text("type");
      if (type != "Data" && type != "Unified") continue;
      const int l = std::atoi(text("level").c_str());
      const std::string size = text("size");  // "32768K"
      std::size_t bytes = std::strtoull(size.c_str(), nullptr, 10);
      if (!size.empty() && size.back() == 'K') bytes <<= 10;
      if (!size.empty() && size.back() == 'M') bytes <<= 20;
      if (l < level || bytes == 0) continue;
      if (l > level) instances.clear();
      level = l;
      instances[text("shared_cpu_list")] = bytes;
    }
  }
  std::size_t total = 0;
  for (const auto& [cpus, bytes] : instances) total += bytes;
  if (total > 0) return total;
  for (const int name : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE})
    if (const long bytes = sysconf(name); bytes > 0) return static_cast<std::size_t>(bytes);
  return 0;
}

void countCells(benchmark::State& state, double cells) {
  state.counters["MLUPS"] =
      benchmark::Counter(cells * static_cast<double>(state.iterations()) * 1e-6, benchmark::Counter::kIsRate);
}

constexpr double tau = 0.8;

void referenceStep(benchmark::State& state, int w, int h, CollisionOperator kind) {
  Channel c(w, h);
  auto step = [&] {
    if (kind == CollisionOperator::BGK)
      detail::collideBGK(c.refs(), tau);
    else if (kind == CollisionOperator::MRT)
      detail::collideMRT(c.refs(), tau);
    else
      detail::collideStableMRT(c.refs(), tau);
    detail::propagate(c.f, c.geomat, c.nx, c.ny);
  };
  for (int i = 0; i < 3; ++i) step();  // the flow, not the rest state, is timed
  for (auto _ : state) {
    step();
    benchmark::ClobberMemory();
  }
  countCells(state, double(w) * h);
}

void fusedStep(benchmark::State& state, int w, int h, CollisionOperator kind) {
  Channel c(w, h);
  auto step = [&] {
    kind == CollisionOperator::BGK ? Hydrova::Testing::fusedStepBGK(c.refs(), tau)
                                   : Hydrova::Testing::fusedStepMRT(c.refs(), tau);
  };
  for (int i = 0; i < 3; ++i) step();
  for (auto _ : state) {
    step();
    benchmark::ClobberMemory();
  }
  countCells(state, double(w) * h);
}

void onePassStep(benchmark::State& state, int w, int h, CollisionOperator kind, int threads, double lid = -1.0,
                 bool storeFields = true) {
  Channel c(w, h, lid);
  detail::OnePassStepper stepper(threads);
  stepper.setTypes(c.geomat, c.nx, c.ny);
  // As between two notifications of a run: the storage stays in cell groups.
  stepper.step(c.refs(), kind, tau, Layout::Canonical, Layout::CellGroups);
  for (int i = 0; i < 3; ++i) stepper.step(c.refs(), kind, tau, Layout::CellGroups, Layout::CellGroups, storeFields);
  for (auto _ : state) {
    stepper.step(c.refs(), kind, tau, Layout::CellGroups, Layout::CellGroups, storeFields);
    benchmark::ClobberMemory();
  }
  countCells(state, double(w) * h);
}

// Blocks of `levels` steps in one sweep (as many as the bands allow), the fields stored on
// none of them, as between two notifications of a run that stores them only where seen;
// MLUPS counts every step of the block.
void blockStep(benchmark::State& state, int w, int h, CollisionOperator kind, int threads, int levels) {
  Channel c(w, h);
  detail::OnePassStepper stepper(threads);
  stepper.setTypes(c.geomat, c.nx, c.ny);
  const int taken = stepper.blockLevels(levels, false);
  stepper.step(c.refs(), kind, tau, Layout::Canonical, Layout::CellGroups);
  for (int i = 0; i < 2; ++i) stepper.block(c.refs(), kind, tau, taken, Layout::CellGroups, Layout::CellGroups, false, false);
  for (auto _ : state) {
    stepper.block(c.refs(), kind, tau, taken, Layout::CellGroups, Layout::CellGroups, false, false);
    benchmark::ClobberMemory();
  }
  countCells(state, double(w) * h * taken);
  state.counters["steps_a_sweep"] = taken;
}

// The one-pass step with our additions: the channel's edges all wrapping and a uniform body
// force on its Fluid cells.
void onePassStepPeriodicForced(benchmark::State& state, int w, int h, CollisionOperator kind, int threads) {
  Channel c(w, h);
  const ScalarField fx(w, h, 1e-6), fy(w, h, 0.0);
  FieldRefs s = c.refs();
  s.periodic = {true, true};
  s.forceX = &fx;
  s.forceY = &fy;
  detail::OnePassStepper stepper(threads);
  stepper.setTypes(c.geomat, c.nx, c.ny);
  stepper.step(s, kind, tau, Layout::Canonical, Layout::CellGroups);
  for (int i = 0; i < 3; ++i) stepper.step(s, kind, tau, Layout::CellGroups, Layout::CellGroups);
  for (auto _ : state) {
    stepper.step(s, kind, tau, Layout::CellGroups, Layout::CellGroups);
    benchmark::ClobberMemory();
  }
  countCells(state, double(w) * h);
}

// The channel with its cylinders' Wall cells, and their links.
struct CylinderChannel : Channel {
  CylinderChannel(int w, int h, bool porous) : Channel(w, h) {
    Hydrova::Geometries::GeoMatrix geo(w, h);
    std::vector<WallShape> shapes;
    if (porous) {
      for (int cx = 48; cx + 24 < w; cx += 32)
        for (int cy = 16; cy + 16 < h; cy += 32) shapes.push_back(WallCircle{cx + 0.3, cy + 0.2, 8.0});
    } else {
      shapes.push_back(WallCircle{w / 5.0, h / 2.0 + 0.1 * (h / 5.0), h / 10.0});
    }
    walls = addWallShapes(geo, shapes, WallInterpolation::Quadratic);
    for (int x = 1; x < w - 1; ++x)
      for (int y = 1; y < h - 1; ++y)
        if (geo.Matrix(x, y, Hydrova::Geometries::GeoLayer::Type) == CellType::Wall) geomat[x][y] = CellType::Wall;
  }
  InterpolatedWalls walls;
};

void wallsStep(benchmark::State& state, int w, int h, bool porous, bool interpolated, CollisionOperator kind,
               int threads) {
  CylinderChannel c(w, h, porous);
  detail::TimeStepper stepper(threads);
  FieldRefs s = c.refs();
  if (interpolated) s.walls = &c.walls;
  for (int i = 0; i < 4; ++i) stepper.step(s, kind, tau, false);  // as between two notifications
  for (auto _ : state) {
    stepper.step(s, kind, tau, false);
    benchmark::ClobberMemory();
  }
  countCells(state, double(w) * h);
}

// A square cavity in a ring of walls, the left wall held at temperature 1, the right one at
// 0, the fluid starting on the conduction profile between them (so that buoyancy moves every
// cell from the first step on); `run` says what the steps carry.
enum class HeatRun { Flow, Thermal, Buoyant, FlowSwept };

std::unique_ptr<FlowSolver> heatedCavity(int n, HeatRun run) {
  Hydrova::Geometries::GeoMatrix geo(n, n);
  geo.frameWithWalls();
  auto flow = std::make_unique<FlowSolver>(geo, (tau - 0.5) / 3.0);
  if (run != HeatRun::Thermal && run != HeatRun::Buoyant) return flow;
  HeatSetting heat;
  heat.diffusivity = 0.02;
  heat.referenceTemperature = 0.5;
  if (run == HeatRun::Buoyant) heat.buoyancyY = 1e-6;
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  heat.condition.assign(cells, ThermalCondition::Adiabatic);
  heat.value.assign(cells, 0.0);
  heat.initialTemperature.assign(cells, 0.0);
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) heat.initialTemperature[static_cast<std::size_t>(x) * n + y] = 1.0 - (x - 0.5) / (n - 2);
  for (int y = 0; y < n; ++y) {
    heat.condition[static_cast<std::size_t>(y)] = heat.condition[static_cast<std::size_t>(n - 1) * n + y] =
        ThermalCondition::FixedTemperature;
    heat.value[static_cast<std::size_t>(y)] = 1.0;
  }
  flow->setHeat(heat);
  return flow;
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Each iteration steps the flow alone (one step a sweep, the fields stored every step, as
// steps with heat take them) and then `run` on a grid of its own, each timed: the ratio of
// the two rates comes from moments a few milliseconds apart, so that the load of a shared
// machine falls on both alike. Counters: MLUPS of `run`, flow_MLUPS of the flow alone, ratio
// (of the rates), each the median over the iterations.
void heatStep(benchmark::State& state, int n, CollisionOperator kind, int threads, HeatRun run) {
  const std::unique_ptr<FlowSolver> alone = heatedCavity(n, HeatRun::Flow), other = heatedCavity(n, run);
  detail::TimeStepper aloneStepper(threads), otherStepper(threads);
  const FieldRefs a = alone->storage(), b = other->storage();
  // Some milliseconds of steps each; a swept run takes enough for its longest sweeps.
  const double cells = double(n) * n;
  const int batch = static_cast<int>(std::max(1.0, double(1 << 20) / cells));
  const int otherBatch = run == HeatRun::FlowSwept ? std::max(batch, 16) : batch;
  if (run == HeatRun::FlowSwept) {
    otherStepper.setStepsPerSweep(0);
    otherStepper.setFieldsWhenSeenOnly(true);
  }
  aloneStepper.steps(a, kind, tau, 4, false);  // as between two notifications
  otherStepper.steps(b, kind, tau, std::max(4, otherBatch), false);
  std::vector<double> flowRate, otherRate, ratio;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    aloneStepper.steps(a, kind, tau, batch, false);
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    otherStepper.steps(b, kind, tau, otherBatch, false);
    benchmark::ClobberMemory();
    const auto t2 = std::chrono::steady_clock::now();
    flowRate.push_back(cells * batch / std::chrono::duration<double>(t1 - t0).count() * 1e-6);
    otherRate.push_back(cells * otherBatch / std::chrono::duration<double>(t2 - t1).count() * 1e-6);
    ratio.push_back(otherRate.back() / flowRate.back());
  }
  state.counters["MLUPS"] = medianOf(otherRate);
  state.counters["flow_MLUPS"] = medianOf(flowRate);
  state.counters["ratio"] = medianOf(ratio);
}

// STREAM's copy (a = b) and triad (a = b + s c) as STREAM measures them: arrays at least
// four times the last-level cache, each thread's part first touched by that thread, every
// pass timed alone and the best one counted (the fastest pass is the one least disturbed by
// the machine's other work). The threads live for the whole measurement.
void bandwidth(benchmark::State& state, bool triad, int threads, std::size_t cacheBytes) {
  const std::size_t n = std::max<std::size_t>(std::size_t{1} << 25, 4 * cacheBytes / sizeof(double));
  const std::unique_ptr<double[]> a(new double[n]), b(new double[n]), c(new double[n]);
  std::barrier sync(threads);
  bool stop = false, touched = false;
  auto part = [&](int t) {
    const std::size_t from = n * t / threads, to = n * (t + 1) / threads;
    if (!touched) {
      for (std::size_t i = from; i < to; ++i) a[i] = 0.0, b[i] = 1.0, c[i] = 2.0;
    } else if (triad) {
      for (std::size_t i = from; i < to; ++i) a[i] = b[i] + 3.0 * c[i];
    } else {
      for (std::size_t i = from; i < to; ++i) a[i] = b[i];
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (;;) {
        sync.arrive_and_wait();
        if (stop) return;
        part(t);
        sync.arrive_and_wait();
      }
    });
  auto once = [&] {
    if (threads > 1) sync.arrive_and_wait();
    part(0);
    if (threads > 1) sync.arrive_and_wait();
  };
  once();  // first touch
  touched = true;
  once();  // as STREAM, the first timed pass is not counted
  double best = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    once();
    benchmark::ClobberMemory();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best == 0.0 || seconds < best) best = seconds;
  }
  stop = true;
  if (threads > 1) sync.arrive_and_wait();
  for (std::thread& t : pool) t.join();
  const double bytes = double(n) * sizeof(double) * (triad ? 3 : 2);
  state.counters["GBps"] = best > 0.0 ? bytes / best * 1e-9 : 0.0;
}

// The Nups a real run reports: the simulation object's worker on the same channel, until
// its first measurement (a window of more than 3 s of stepping).
void runNups(benchmark::State& state, int w, int h, CollisionOperator kind, int threads) {
  using namespace Hydrova;
  Geometries::GeoMatrix geo(w, h);
  geo.fillRect(0, 1, 1, h - 1, Geometries::CellValues::density(1.001));
  geo.fillRect(w - 1, 1, w, h - 1, Geometries::CellValues::density(0.999));
  geo.fillRect(0, 0, w, 1, Geometries::CellValues::wall());
  geo.fillRect(0, h - 1, w, h, Geometries::CellValues::wall());
  for (auto _ : state) {
    MC::LBComputationMCNative sim(geo, (tau - 0.5) / 3.0, 100);
    sim.SetThreads(threads);
    std::promise<double> measured;
    bool done = false;
    sim.add_TimeStepsCalculated([&](Host::Object&, const Host::EventArgs&) {
      if (done || sim.Nups() <= 0.0) return;
      done = true;
      sim.Stop();
      measured.set_value(sim.Nups());
    });
    auto result = measured.get_future();
    sim.Run(kind);
    const double nups = result.get();
    sim.WaitUntilAtRest();
    state.counters["MLUPS"] = nups * 1e-6;
  }
}

// ---- The summary ----

struct Figure {
  std::vector<double> values;
  double best() const { return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()); }
  double median() const { return medianOf(values); }
};

// Collects every run's counter by benchmark name, then prints the usual report through the
// console reporter.
class Collector : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      for (const char* counter : {"MLUPS", "GBps"}) {
        const auto it = r.counters.find(counter);
        if (it != r.counters.end()) figures[r.run_name.function_name].values.push_back(it->second.value);
      }
      for (const char* counter : {"flow_MLUPS", "ratio"}) {
        const auto it = r.counters.find(counter);
        if (it != r.counters.end())
          figures[r.run_name.function_name + "#" + counter].values.push_back(it->second.value);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Figure> figures;
};

struct Size {
  int w, h;
  std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};

}  // namespace

int main(int argc, char** argv) {
  std::string jsonFile;
  bool quick = false;
  int repetitionsAsked = 0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--json=", 7) == 0)
      jsonFile = argv[i] + 7;
    else if (std::strcmp(argv[i], "--quick") == 0)
      quick = true;
    else
      args.push_back(argv[i]);
    // Each benchmark is registered with its repetitions, which would override the flag's.
    if (std::strncmp(argv[i], "--benchmark_repetitions=", 24) == 0) repetitionsAsked = std::atoi(argv[i] + 24);
  }
  const int all = allThreads();
  const std::size_t cacheBytes = lastLevelCacheBytes();
  std::vector<int> threadCounts{1, 2, 4, 8};
  threadCounts.erase(std::remove_if(threadCounts.begin(), threadCounts.end(), [&](int t) { return t > all; }),
                     threadCounts.end());
  if (threadCounts.back() != all) threadCounts.push_back(all);
  const std::vector<Size> sizes =
      quick ? std::vector<Size>{{128, 128}, {512, 512}} : std::vector<Size>{{128, 128}, {512, 512}, {2048, 2048}, {4096, 1024}};
  // "MRTs": the high-Re MRT, which has no two-pass step (its ratios are to the MRT's).
  const std::pair<const char*, CollisionOperator> kinds[] = {
      {"BGK", CollisionOperator::BGK}, {"MRT", CollisionOperator::MRT}, {"MRTs", CollisionOperator::StableMRT}};
  const int repetitions = repetitionsAsked > 0 ? repetitionsAsked : quick ? 3 : 5;

  auto add = [&](const std::string& name, std::function<void(benchmark::State&)> fn, benchmark::TimeUnit unit) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Unit(unit)
        ->MinTime(quick ? 0.05 : 0.2)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(false)
        ->UseRealTime();
  };
  for (int t : threadCounts) {
    add("Bandwidth/copy/" + std::to_string(t), [=](benchmark::State& s) { bandwidth(s, false, t, cacheBytes); },
        benchmark::kMillisecond);
    add("Bandwidth/triad/" + std::to_string(t), [=](benchmark::State& s) { bandwidth(s, true, t, cacheBytes); },
        benchmark::kMillisecond);
  }
  for (const auto& [opName, kind] : kinds)
    for (const Size& size : sizes) {
      const std::string base = std::string("Step") + opName + "/" + size.name() + "/";
      const int w = size.w, h = size.h;
      const CollisionOperator k = kind;
      add(base + "reference", [=](benchmark::State& s) { referenceStep(s, w, h, k); }, benchmark::kMillisecond);
      if (k != CollisionOperator::StableMRT)
        add(base + "fused", [=](benchmark::State& s) { fusedStep(s, w, h, k); }, benchmark::kMillisecond);
      for (int t : threadCounts)
        add(base + "onepass/" + std::to_string(t), [=](benchmark::State& s) { onePassStep(s, w, h, k, t); },
            benchmark::kMillisecond);
      for (int t : {1, all})
        add(base + "onepass-periodic-forced/" + std::to_string(t),
            [=](benchmark::State& s) { onePassStepPeriodicForced(s, w, h, k, t); }, benchmark::kMillisecond);
    }
  // The fields stored every step and only where seen, in and far beyond the cache.
  const Size fieldSizes[] = {{128, 128}, {2048, 2048}, {8192, 2048}};
  std::vector<int> fieldThreads{1};
  if (all > 1) fieldThreads.push_back(std::min(8, all));
  const std::pair<const char*, bool> fieldModes[] = {{"every", true}, {"seen-only", false}};
  for (const auto& [opName, kind] : kinds)
    for (const Size& size : fieldSizes)
      for (const int t : fieldThreads)
        for (const auto& [modeName, store] : fieldModes) {
          const int w = size.w, h = size.h;
          const CollisionOperator k = kind;
          const bool storeFields = store;
          add(std::string("Fields") + opName + "/" + size.name() + "/" + modeName + "/" + std::to_string(t),
              [=](benchmark::State& s) { onePassStep(s, w, h, k, t, -1.0, storeFields); }, benchmark::kMillisecond);
        }
  // Several steps a sweep, in and far beyond the cache.
  const int blockLevels[] = {1, 2, 4, 8, 16};
  for (const auto& [opName, kind] : kinds)
    for (const Size& size : fieldSizes)
      for (const int t : fieldThreads)
        for (const int levels : blockLevels) {
          const int w = size.w, h = size.h, l = levels;
          const CollisionOperator k = kind;
          add(std::string("Block") + opName + "/" + size.name() + "/k" + std::to_string(levels) + "/" + std::to_string(t),
              [=](benchmark::State& s) { blockStep(s, w, h, k, t, l); }, benchmark::kMillisecond);
        }
  // The lid-driven cavity with its lid as velocity cells and as a moving wall.
  for (const auto& [opName, kind] : kinds)
    for (const auto& [lidName, lid] : {std::pair{"cells", CellType::VelocityBoundary}, {"moving", CellType::MovingWall}})
      for (int t : {1, all}) {
        const CollisionOperator k = kind;
        const double code = lid;
        add(std::string("Lid") + opName + "/512x512/" + lidName + "/" + std::to_string(t),
            [=](benchmark::State& s) { onePassStep(s, 512, 512, k, t, code); }, benchmark::kMillisecond);
      }
  for (const auto& [opName, kind] : kinds) {
    if (kind == CollisionOperator::StableMRT) continue;
    const struct {
      const char* name;
      int w, h;
      bool porous;
    } grids[] = {{"cylinder560x130", 560, 130, false}, {"cylinder2048x512", 2048, 512, false},
                 {"porous2048x512", 2048, 512, true}};
    for (const auto& g : grids)
      for (const bool interpolated : {false, true})
        for (int t : {1, all}) {
          const CollisionOperator k = kind;
          add(std::string("Walls") + opName + "/" + g.name + (interpolated ? "/interpolated/" : "/staircase/") +
                  std::to_string(t),
              [=](benchmark::State& s) { wallsStep(s, g.w, g.h, g.porous, interpolated, k, t); },
              benchmark::kMillisecond);
        }
  }
  // Heat against the flow alone, in and far beyond the cache.
  const std::pair<const char*, HeatRun> heatRuns[] = {{"thermal", HeatRun::Thermal},
                                                      {"buoyant", HeatRun::Buoyant},
                                                      {"flow-swept", HeatRun::FlowSwept}};
  const int heatSizes[] = {256, 2048};
  std::vector<int> heatThreads{1};
  if (all > 1) heatThreads.push_back(all);
  for (const auto& [opName, kind] : kinds) {
    if (kind == CollisionOperator::StableMRT) continue;
    for (const int n : heatSizes)
      for (const int t : heatThreads)
        for (const auto& [runName, run] : heatRuns) {
          const CollisionOperator k = kind;
          const HeatRun r = run;
          add(std::string("Heat") + opName + "/" + std::to_string(n) + "x" + std::to_string(n) + "/" + runName + "/" +
                  std::to_string(t),
              [=](benchmark::State& s) { heatStep(s, n, k, t, r); }, benchmark::kMillisecond);
        }
  }
  if (!quick)
    for (const auto& [opName, kind] : kinds)
      for (int t : {1, 8 > all ? all : 8, all}) {
        const CollisionOperator k = kind;
        benchmark::RegisterBenchmark((std::string("RunNups") + opName + "/2048x2048/" + std::to_string(t)).c_str(),
                                     [=](benchmark::State& s) { runNups(s, 2048, 2048, k, t); })
            ->Iterations(1)
            ->Repetitions(3)
            ->Unit(benchmark::kSecond);
      }

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  // ---- Summary: medians, ratios, fraction of bandwidth ----
  auto figure = [&](const std::string& name) -> const Figure* {
    const auto it = collector.figures.find(name);
    return it == collector.figures.end() ? nullptr : &it->second;
  };
  auto median = [&](const std::string& name) {
    const Figure* f = figure(name);
    return f ? f->median() : 0.0;
  };
  auto bestBandwidth = [&](const char* kernel, int t) {
    const Figure* f = figure(std::string("Bandwidth/") + kernel + "/" + std::to_string(t));
    return f ? f->best() : 0.0;
  };
  const double cacheMiB = static_cast<double>(cacheBytes) / (1 << 20);
  std::string json = "{\n  \"machine_threads\": " + std::to_string(all) +
                     ",\n  \"last_level_cache_bytes\": " + std::to_string(cacheBytes) +
                     ",\n  \"bytes_per_cell_update\": " + std::to_string(bytesPerCellUpdate) +
                     ",\n  \"avx2\": " + (detail::avx2Supported() ? "true" : "false") + ",\n  \"bandwidth\": [";
  std::printf("\n%d cores; last-level cache %.0f MiB\n", all, cacheMiB);
  std::printf("\nBandwidth (GB/s, the best pass of %d repetitions):\n%8s %10s %10s\n", repetitions, "threads", "copy",
              "triad");
  for (std::size_t i = 0; i < threadCounts.size(); ++i) {
    const int t = threadCounts[i];
    const double copy = bestBandwidth("copy", t), triad = bestBandwidth("triad", t);
    std::printf("%8d %10.1f %10.1f\n", t, copy, triad);
    json += std::string(i ? "," : "") + "\n    {\"threads\": " + std::to_string(t) + ", \"copy_GBps\": " +
            std::to_string(copy) + ", \"triad_GBps\": " + std::to_string(triad) + "}";
  }
  json += "\n  ],\n  \"steps\": [";
  std::printf("\nTime step (MLUPS, medians over %d repetitions; the one-pass step needs %.0f bytes per cell update):\n",
              repetitions, bytesPerCellUpdate);
  std::printf("%-4s %-10s %9s %9s", "op", "grid", "reference", "fused");
  for (int t : threadCounts) std::printf(" %8s", ("1pass/" + std::to_string(t)).c_str());
  std::printf("   x fused (1 / %d / all)   bandwidth used (1 / %d / all)\n", std::min(8, all), std::min(8, all));
  bool first = true;
  for (const auto& [opName, kind] : kinds)
    for (const Size& size : sizes) {
      const std::string base = std::string("Step") + opName + "/" + size.name() + "/";
      const double ref = median(base + "reference");
      const double fused = kind == CollisionOperator::StableMRT ? median("StepMRT/" + size.name() + "/fused")
                                                           : median(base + "fused");
      // A grid whose state fits in the last-level cache is stepped from there: its speed says
      // nothing about memory bandwidth.
      const bool inCache = double(size.w) * size.h * bytesPerCell <= static_cast<double>(cacheBytes);
      auto at = [&](int t) { return median(base + "onepass/" + std::to_string(t)); };
      auto fraction = [&](int t) {
        const double triad = bestBandwidth("triad", t);
        return triad > 0 ? at(t) * 1e6 * bytesPerCellUpdate / (triad * 1e9) : 0.0;
      };
      std::printf("%-4s %-10s %9.1f %9.1f", opName, size.name().c_str(), ref, fused);
      std::string steps;
      for (std::size_t i = 0; i < threadCounts.size(); ++i) {
        const int t = threadCounts[i];
        std::printf(" %8.1f", at(t));
        steps += std::string(i ? ", " : "") + "{\"threads\": " + std::to_string(t) + ", \"MLUPS\": " +
                 std::to_string(at(t)) + ", \"x_fused\": " + std::to_string(fused > 0 ? at(t) / fused : 0.0) +
                 ", \"bandwidth_fraction\": " + (inCache ? std::string("null") : std::to_string(fraction(t))) + "}";
      }
      const int eight = std::min(8, all);
      std::printf("   %5.2f / %5.2f / %5.2f   ", at(1) / fused, at(eight) / fused, at(all) / fused);
      if (inCache)
        std::printf("in cache (%.0f MiB)\n", double(size.w) * size.h * bytesPerCell / (1 << 20));
      else
        std::printf("%4.0f%% / %4.0f%% / %4.0f%%\n", 100 * fraction(1), 100 * fraction(eight), 100 * fraction(all));
      json += std::string(first ? "" : ",") + "\n    {\"operator\": \"" + opName + "\", \"grid\": \"" + size.name() +
              "\", \"in_cache\": " + (inCache ? "true" : "false") + ", \"reference_MLUPS\": " + std::to_string(ref) +
              ", \"fused_MLUPS\": " + std::to_string(fused) + ", \"onepass\": [" + steps + "]}";
      first = false;
    }
  std::printf("\nWith every edge periodic and a uniform body force (MLUPS, medians; 1 / all threads):\n");
  for (const auto& [opName, kind] : kinds)
    for (const Size& size : sizes) {
      const std::string base = std::string("Step") + opName + "/" + size.name() + "/onepass-periodic-forced/";
      std::printf("%-4s %-10s %9.1f %9.1f\n", opName, size.name().c_str(), median(base + "1"),
                  median(base + std::to_string(all)));
    }
  // The traffic model: bytes moved per cell update, and the fraction of the triad's roof
  // (its bandwidth over those bytes) each mode reaches, for grids beyond the cache.
  std::printf("\nDensity and velocity every step (%.0f B per cell update) or on seen steps only (%.0f B): MLUPS, "
              "medians; roof fraction for its own bytes\n",
              bytesPerCellUpdate, bytesPerCellUpdateSeenOnly);
  std::printf("%-4s %-10s %7s %9s %9s %7s %8s %8s\n", "op", "grid", "threads", "every", "seen-only", "ratio", "roof",
              "roof");
  json += "\n  ],\n  \"fields_when_seen\": [";
  first = true;
  for (const auto& [opName, kind] : kinds)
    for (const Size& size : fieldSizes)
      for (const int t : fieldThreads) {
        const std::string base = std::string("Fields") + opName + "/" + size.name() + "/";
        const double every = median(base + "every/" + std::to_string(t));
        const double seenOnly = median(base + "seen-only/" + std::to_string(t));
        if (every == 0.0 && seenOnly == 0.0) continue;  // filtered out
        const bool inCache = double(size.w) * size.h * bytesPerCell <= static_cast<double>(cacheBytes);
        const double triad = bestBandwidth("triad", t);
        auto roof = [&](double mlups, double bytes) { return triad > 0 ? mlups * 1e6 * bytes / (triad * 1e9) : 0.0; };
        std::printf("%-4s %-10s %7d %9.1f %9.1f %7.2f", opName, size.name().c_str(), t, every, seenOnly,
                    every > 0 ? seenOnly / every : 0.0);
        if (inCache || triad == 0.0)
          std::printf("   in cache or no triad figure\n");
        else
          std::printf(" %7.0f%% %7.0f%%\n", 100 * roof(every, bytesPerCellUpdate),
                      100 * roof(seenOnly, bytesPerCellUpdateSeenOnly));
        json += std::string(first ? "" : ",") + "\n    {\"operator\": \"" + opName + "\", \"grid\": \"" +
                size.name() + "\", \"threads\": " + std::to_string(t) + ", \"every_MLUPS\": " +
                std::to_string(every) + ", \"seen_only_MLUPS\": " + std::to_string(seenOnly) +
                ", \"bytes_every\": " + std::to_string(bytesPerCellUpdate) + ", \"bytes_seen_only\": " +
                std::to_string(bytesPerCellUpdateSeenOnly) + "}";
        first = false;
      }
  // Several steps a sweep: the traffic model moves the distributions once a sweep (the
  // cell codes with them; planes copied between a band's steps stay in cache), so a sweep of
  // k steps moves bytesPerCellUpdateSeenOnly / k per cell update from memory. The roof is
  // the one-step roof: the triad bandwidth over the bytes of today's step.
  std::printf("\nSeveral steps a sweep, fields on no step (MLUPS, medians; x today: over the one-pass step storing the "
              "fields every step; roof: triad / %.0f B)\n",
              bytesPerCellUpdate);
  std::printf("%-4s %-10s %7s %9s", "op", "grid", "threads", "today");
  for (const int k : blockLevels) std::printf(" %8s", ("k" + std::to_string(k)).c_str());
  std::printf("  %7s %7s %7s\n", "best k", "x today", "roof");
  json += "\n  ],\n  \"steps_a_sweep\": [";
  first = true;
  for (const auto& [opName, kind] : kinds)
    for (const Size& size : fieldSizes)
      for (const int t : fieldThreads) {
        const std::string base = std::string("Block") + opName + "/" + size.name() + "/";
        const double today = median(std::string("Fields") + opName + "/" + size.name() + "/every/" + std::to_string(t));
        double best = 0.0;
        int bestK = 0;
        std::string row;
        for (const int k : blockLevels) {
          const double m = median(base + "k" + std::to_string(k) + "/" + std::to_string(t));
          if (m > best) {
            best = m;
            bestK = k;
          }
          row += std::string(row.empty() ? "" : ", ") + "{\"k\": " + std::to_string(k) + ", \"MLUPS\": " +
                 std::to_string(m) + ", \"bytes_per_update\": " + std::to_string(bytesPerCellUpdateSeenOnly / k) + "}";
        }
        if (best == 0.0) continue;  // filtered out
        const double triad = bestBandwidth("triad", t);
        const double roof = triad > 0 ? triad * 1e9 / bytesPerCellUpdate * 1e-6 : 0.0;
        std::printf("%-4s %-10s %7d %9.1f", opName, size.name().c_str(), t, today);
        for (const int k : blockLevels) std::printf(" %8.1f", median(base + "k" + std::to_string(k) + "/" + std::to_string(t)));
        std::printf("  %7d %7.2f", bestK, today > 0 ? best / today : 0.0);
        if (roof > 0)
          std::printf(" %6.0f%%\n", 100 * best / roof);
        else
          std::printf(" %7s\n", "-");
        json += std::string(first ? "" : ",") + "\n    {\"operator\": \"" + opName + "\", \"grid\": \"" +
                size.name() + "\", \"threads\": " + std::to_string(t) + ", \"today_MLUPS\": " +
                std::to_string(today) + ", \"one_step_roof_MLUPS\": " + std::to_string(roof) + ", \"blocks\": [" +
                row + "]}";
        first = false;
      }
  std::printf("\nHeat against the flow alone on the same grid (MLUPS and ratios, medians; each run timed in turns "
              "with the flow alone, one step a sweep storing the fields as heat steps; flow-swept: the flow alone as "
              "advance steps it)\n");
  std::printf("%-4s %-10s %7s %9s %9s %9s %10s %9s %9s %9s\n", "op", "grid", "threads", "flow", "thermal", "buoyant",
              "flow-swept", "th/flow", "bu/flow", "swept/fl");
  json += "\n  ],\n  \"heat\": [";
  first = true;
  for (const auto& [opName, kind] : kinds)
    for (const int n : heatSizes)
      for (const int t : heatThreads) {
        const std::string grid = std::to_string(n) + "x" + std::to_string(n);
        auto at = [&](const char* run, const char* counter) {
          return median(std::string("Heat") + opName + "/" + grid + "/" + run + "/" + std::to_string(t) + counter);
        };
        const double flowOnly = at("thermal", "#flow_MLUPS"), thermal = at("thermal", ""), buoyant = at("buoyant", ""),
                     swept = at("flow-swept", "");
        if (thermal == 0.0 && buoyant == 0.0 && swept == 0.0) continue;  // filtered out
        const double thermalRatio = at("thermal", "#ratio"), buoyantRatio = at("buoyant", "#ratio"),
                     sweptRatio = at("flow-swept", "#ratio");
        std::printf("%-4s %-10s %7d %9.1f %9.1f %9.1f %10.1f %9.2f %9.2f %9.2f\n", opName, grid.c_str(), t, flowOnly,
                    thermal, buoyant, swept, thermalRatio, buoyantRatio, sweptRatio);
        json += std::string(first ? "" : ",") + "\n    {\"operator\": \"" + opName + "\", \"grid\": \"" + grid +
                "\", \"threads\": " + std::to_string(t) + ", \"flow_MLUPS\": " + std::to_string(flowOnly) +
                ", \"thermal_MLUPS\": " + std::to_string(thermal) + ", \"buoyant_MLUPS\": " + std::to_string(buoyant) +
                ", \"flow_swept_MLUPS\": " + std::to_string(swept) + ", \"thermal_over_flow\": " +
                std::to_string(thermalRatio) + ", \"buoyant_over_flow\": " + std::to_string(buoyantRatio) +
                ", \"swept_over_flow\": " + std::to_string(sweptRatio) + "}";
        first = false;
      }
  json += "\n  ],\n  \"run_nups\": [";
  first = true;
  for (const auto& [name, figure] : collector.figures)
    if (name.rfind("RunNups", 0) == 0) {
      std::printf("%s: %.1f MLUPS (median)\n", name.c_str(), figure.median());
      json += std::string(first ? "" : ",") + "\n    {\"name\": \"" + name + "\", \"MLUPS\": " +
              std::to_string(figure.median()) + "}";
      first = false;
    }
  json += "\n  ]\n}\n";
  if (!jsonFile.empty()) {
    std::ofstream(jsonFile) << json;
    std::printf("summary written to %s\n", jsonFile.c_str());
  }
  benchmark::Shutdown();
  return 0;
}
