// Strong scaling of a run on several processes: a square channel (Wall rows at the top and
// bottom, DensityBoundary columns at both ends, Fluid inside, as lbbench's) stepped with
// FlowSolver::advance on every process of the job, each with T threads. The first process
// times, in each repetition:
//   seen step  advance(1): one step whose state is gathered to the first process
//   stepping   advance(S): S - 1 steps between two seen ones (the seen step's time taken off)
//   notified   advance(E) until S steps: a seen step every E, as a run's notifications have it
// and reports MLUPS (median and best of the repetitions: on a machine shared with other work
// the best is the least disturbed), the time a seen step takes beyond an unseen one (on
// several processes mostly the gather), the bytes that cross the seams per step, the bytes
// gathered per seen step, and each process's peak memory (VmHWM). One process started
// without mpirun steps locally on T threads: the threaded baseline.
//
//   mpirun -n K build/bench/lbscaling [--size=N] [--threads=T] [--steps=S] [--every=E]
//                                     [--repetitions=R] [--ops=BGK,MRT] [--pin] [--json=FILE]
//
// --pin: process r keeps CPUs r T to r T + T - 1 of those it may use (start it under taskset
// with mpirun --bind-to none), so that no two processes share a core.
//
// bench/lbscaling_sweep.py runs the sweep of process and thread counts on the same cores,
// with lbbench's figures beside it.

#include <mpi.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/core/CollisionOperator.hpp>
#include <hydrova/core/FlowSolver.hpp>
#include <hydrova/distributed/ColumnBands.hpp>
#include <hydrova/distributed/Session.hpp>
#include <hydrova/lattice/D2Q9.hpp>

namespace {

using namespace Hydrova;
using LB::CollisionOperator;

constexpr double tau = 0.8;

struct Options {
  int size = 2048;
  int threads = 1;
  int steps = 200;
  int every = 100;
  int repetitions = 5;
  bool pin = false;
  std::vector<std::pair<std::string, CollisionOperator>> ops{{"BGK", CollisionOperator::BGK},
                                                            {"MRT", CollisionOperator::MRT}};
  std::string json;
};

std::optional<Options> parse(int argc, char** argv, std::string& error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto eq = a.find('=');
    const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
    auto number = [&](int& out, int least) {
      char* end = nullptr;
      const long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || v < least || v > 1 << 20) {
        error = key + " takes a whole number of at least " + std::to_string(least) + ", not '" + value + "'";
        return false;
      }
      out = static_cast<int>(v);
      return true;
    };
    bool ok = true;
    if (key == "--size")
      ok = number(o.size, 8);
    else if (key == "--threads")
      ok = number(o.threads, 1);
    else if (key == "--steps")
      ok = number(o.steps, 1);
    else if (key == "--every")
      ok = number(o.every, 1);
    else if (key == "--repetitions")
      ok = number(o.repetitions, 1);
    else if (key == "--pin" && eq == std::string::npos)
      o.pin = true;
    else if (key == "--json" && !value.empty())
      o.json = value;
    else if (key == "--ops") {
      o.ops.clear();
      std::stringstream list(value);
      for (std::string name; std::getline(list, name, ',');) {
        if (name == "BGK")
          o.ops.emplace_back(name, CollisionOperator::BGK);
        else if (name == "MRT")
          o.ops.emplace_back(name, CollisionOperator::MRT);
        else if (name == "MRTs")
          o.ops.emplace_back(name, CollisionOperator::StableMRT);
        else {
          error = "--ops takes BGK, MRT and MRTs, not '" + name + "'";
          return std::nullopt;
        }
      }
      ok = !o.ops.empty();
      if (!ok) error = "--ops names no operator";
    } else {
      error = "unknown option '" + a + "'";
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  if (o.every > o.steps) {
    error = "--every (" + std::to_string(o.every) + ") is more than --steps (" + std::to_string(o.steps) + ")";
    return std::nullopt;
  }
  return o;
}

// The process's peak resident memory in bytes (VmHWM), 0 where /proc does not say.
double peakMemoryBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
  return 0.0;
}

// Process `rank` keeps its own `count` CPUs of the mask it was started with (mpirun's own
// binding ignores a mask that taskset set); false where the mask has too few.
bool pinTo(int rank, int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  cpu_set_t mine;
  CPU_ZERO(&mine);
  int seen = 0, taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < count; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    if (seen++ >= rank * count) {
      CPU_SET(c, &mine);
      ++taken;
    }
  }
  return taken == count && sched_setaffinity(0, sizeof mine, &mine) == 0;
}

// The CPUs of the process's affinity mask, as "0-3,8".
std::string cpuList() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string out;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    int last = c;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!out.empty()) out += ',';
    out += std::to_string(c);
    if (last > c) out += '-' + std::to_string(last);
    c = last;
  }
  return out;
}


struct Figure {
  std::vector<double> values;
  double median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
  }
  double best() const { return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()); }
};

struct Result {
  std::string op;
  Figure stepping, notified;  // MLUPS
  Figure gather;              // seconds a seen step takes beyond an unseen one
};

template <typename F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Result measure(const Options& o, const std::string& name, CollisionOperator op) {
  const int n = o.size;
  std::optional<LB::FlowSolver> flow;
  {
    Geometries::GeoMatrix geo(n, n);
    geo.fillRect(0, 1, 1, n - 1, Geometries::CellValues::density(1.001));
    geo.fillRect(n - 1, 1, n, n - 1, Geometries::CellValues::density(0.999));
    geo.fillRect(0, 0, n, 1, Geometries::CellValues::wall());
    geo.fillRect(0, n - 1, n, n, Geometries::CellValues::wall());
    flow.emplace(geo, (tau - 0.5) / 3.0);  // the matrix goes before the bands come
  }
  flow->setThreads(o.threads);
  flow->setCollision(op);
  flow->advance(std::min(o.every, 10));  // the bands filled, the flow not at rest
  const std::int64_t steps = std::int64_t{o.steps / o.every} * o.every;
  const double cells = double(n) * n;
  Result r{name, {}, {}, {}};
  for (int k = 0; k < o.repetitions; ++k) {
    const double once = seconds([&] { flow->advance(1); });  // one seen step
    const double pure = seconds([&] { flow->advance(steps); });
    const double seen = seconds([&] {
      for (std::int64_t done = 0; done < steps; done += o.every) flow->advance(o.every);
    });
    // The steps of `pure` but its last, which was seen, as `once` was.
    const double step = std::max(pure - once, 1e-9) / double(steps - 1 > 0 ? steps - 1 : 1);
    r.stepping.values.push_back(cells / step * 1e-6);
    r.notified.values.push_back(cells * double(steps) / seen * 1e-6);
    r.gather.values.push_back(once - step);
  }
  return r;
}

// Bytes as a person reads them: MB below a gigabyte, GB above.
std::string shownBytes(double bytes) {
  char text[32];
  if (bytes < 1e9)
    std::snprintf(text, sizeof text, "%.2f MB", bytes * 1e-6);
  else
    std::snprintf(text, sizeof text, "%.2f GB", bytes * 1e-9);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<Options> parsed = parse(argc, argv, error);
  if (!parsed) {
    // Every process sees the same options and ends here, before any joins the job.
    const char* rankText = std::getenv("OMPI_COMM_WORLD_RANK");
    if (rankText == nullptr || std::strcmp(rankText, "0") == 0) std::fprintf(stderr, "error: %s\n", error.c_str());
    return 2;
  }
  const Options o = *parsed;
  // MPI is ours when mpirun started the process, so that the peak memory of every process
  // can be gathered after the session has ended the others' part.
  const bool launched = std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr || std::getenv("PMIX_RANK") != nullptr ||
                        std::getenv("PMI_SIZE") != nullptr;
  if (launched) {
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS) {
      std::fprintf(stderr, "error: MPI could not be initialised\n");
      return 1;
    }
    if (provided < MPI_THREAD_SERIALIZED) Distributed::Session::abort("MPI gives no thread support beyond the main thread's");
  }
  int status = 0;
  int processes = 1, rank = 0;
  std::vector<Result> results;
  {
    Distributed::Session session;
    processes = session.size();
    rank = session.rank();
    if (o.pin && !pinTo(rank, o.threads))
      Distributed::Session::abort("--pin: the CPUs this job may use are fewer than " +
                                  std::to_string(processes * o.threads) + ", " + std::to_string(o.threads) +
                                  " a process");
    if (!session.first()) {
      status = session.serve();
    } else {
      session.distributeRuns();
      for (const auto& [name, op] : o.ops) {
        try {
          results.push_back(measure(o, name, op));
        } catch (const std::exception& e) {
          Distributed::Session::abort(std::string("the benchmark failed: ") + e.what());
        }
      }
    }
  }
  std::vector<double> memory(static_cast<std::size_t>(processes), peakMemoryBytes());
  if (launched) {
    const double mine = peakMemoryBytes();
    MPI_Gather(&mine, 1, MPI_DOUBLE, memory.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    MPI_Finalize();
  }
  if (rank != 0) return status;

  const int n = o.size;
  const std::vector<Distributed::ColumnBand> bands = Distributed::splitColumns(n, processes, false);
  const int seams = static_cast<int>(bands.size()) - 1;
  const double seamBytes = double(seams) * double(Distributed::seamBytesPerStep(n));
  // The others' own columns of the populations, density and velocity.
  const double bytesPerColumn = double(n) * (LB::Q + 3) * sizeof(double);
  double gatherBytes = 0.0;
  for (std::size_t b = 1; b < bands.size(); ++b) gatherBytes += bands[b].width() * bytesPerColumn;

  const std::int64_t steps = std::int64_t{o.steps / o.every} * o.every;
  std::printf("%d x %d channel, %d process%s x %d thread%s (first process on CPUs %s), %lld steps, a notification "
              "every %d; %d repetitions\n",
              n, n, processes, processes == 1 ? "" : "es", o.threads, o.threads == 1 ? "" : "s", cpuList().c_str(),
              static_cast<long long>(steps), o.every, o.repetitions);
  std::printf("%-5s %24s %24s %20s\n", "op", "stepping MLUPS (best)", "notified MLUPS (best)", "seen step +ms");
  for (const Result& r : results)
    std::printf("%-5s %15.1f (%6.1f) %15.1f (%6.1f) %20.1f\n", r.op.c_str(), r.stepping.median(), r.stepping.best(),
                r.notified.median(), r.notified.best(), r.gather.median() * 1e3);
  std::printf("bands: %zu (%d to %d columns); seams: %d, each %lld bytes per step (both ways, 2 messages); "
              "%s per step in all\n",
              bands.size(), bands.back().width(), bands.front().width(), seams,
              static_cast<long long>(Distributed::seamBytesPerStep(n)), shownBytes(seamBytes).c_str());
  std::printf("gathered to the first process per seen step: %s\n", shownBytes(gatherBytes).c_str());
  std::printf("peak memory (VmHWM):");
  for (int p = 0; p < processes; ++p) std::printf(" %s%s", p ? "" : "first ", shownBytes(memory[std::size_t(p)]).c_str());
  std::printf("\n");

  if (!o.json.empty()) {
    std::ofstream out(o.json);
    out.precision(12);
    out << "{\"size\": " << n << ", \"processes\": " << processes << ", \"threads\": " << o.threads
        << ", \"cpus\": \"" << cpuList() << "\", \"steps\": " << o.every * (o.steps / o.every)
        << ", \"every\": " << o.every << ", \"repetitions\": " << o.repetitions << ", \"bands\": " << bands.size()
        << ", \"seams\": " << seams << ", \"seam_bytes_per_step\": " << seamBytes
        << ", \"gather_bytes_per_notification\": " << gatherBytes << ", \"peak_memory_bytes\": [";
    for (int p = 0; p < processes; ++p) out << (p ? ", " : "") << memory[std::size_t(p)];
    out << "], \"results\": [";
    for (std::size_t k = 0; k < results.size(); ++k)
      out << (k ? ", " : "") << "{\"op\": \"" << results[k].op << "\", \"stepping_MLUPS\": "
          << results[k].stepping.median() << ", \"stepping_best_MLUPS\": " << results[k].stepping.best()
          << ", \"notified_MLUPS\": " << results[k].notified.median()
          << ", \"notified_best_MLUPS\": " << results[k].notified.best()
          << ", \"seen_step_extra_seconds\": " << results[k].gather.median() << "}";
    out << "]}\n";
    if (!out) {
      std::fprintf(stderr, "error: cannot write %s\n", o.json.c_str());
      return 1;
    }
  }
  return 0;
}
