#include "apps/lbflow/Runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "apps/common/Animation.hpp"
#include "apps/common/Measurement.hpp"
#include "apps/common/Signals.hpp"
#include "apps/lbflow/CommandLine.hpp"
#include "apps/lbflow/RunFiles.hpp"
#include "apps/lbflow/RunPlan.hpp"
#include "apps/lbflow/RunRecord.hpp"
#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/catalogue/Soundness.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>
#include <hydrova/visualisation/LBVisComputationMCNative.hpp>

namespace Hydrova::Flow {

using Catalogue::InputError;
using LB::MC::LBComputationMCNative;
using LB::MC::LBVisComputationMCNative;

namespace {

// ---- Stop signals ----

// The signals that stop a run the way Ctrl+C does. SIGUSR1 for a run under mpirun, which
// passes it on to every process as it is (SIGINT and SIGTERM it turns into an end of every
// process a second later, too soon for the last files of a large grid).
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};

// The first stop signal received (0: none), set by the handler and read at every
// notification. A lock-free atomic is one of the few things a signal handler may touch.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int signal) {
  int none = 0;
  stopSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
  // Should writing the output hang, the next signal ends the program.
  endProgramOnNextSignal(stopSignals, onStopSignal);
}

// Installs the handler for the time of the run and puts the caller's dispositions back.
class StopSignalGuard {
public:
  StopSignalGuard() {
    stopSignal.store(0);
    struct sigaction handler {};
    handler.sa_handler = onStopSignal;
    sigemptyset(&handler.sa_mask);
    for (int s : stopSignals) sigaddset(&handler.sa_mask, s);
    handler.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
      sigaction(stopSignals[i], nullptr, &previous_[i]);
      // An ignored signal stays ignored: nohup's SIGHUP, a background job's SIGINT.
      if (previous_[i].sa_handler != SIG_IGN) sigaction(stopSignals[i], &handler, nullptr);
    }
  }
  ~StopSignalGuard() {
    for (std::size_t i = 0; i < std::size(stopSignals); ++i) sigaction(stopSignals[i], &previous_[i], nullptr);
  }
  StopSignalGuard(const StopSignalGuard&) = delete;
  StopSignalGuard& operator=(const StopSignalGuard&) = delete;

private:
  struct sigaction previous_[std::size(stopSignals)] {};
};

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGUSR1:
      return "SIGUSR1";
  }
  return "a signal";
}

int fail(std::ostream& err, const std::string& message, int status) {
  err << "lbflow: error: " << message << '\n' << std::flush;
  return status;
}

// ---- The run: its step notification ----

enum class StopReason { None, Target, Steady, Interrupt, Diverged, Failed };

// What the notification handler works with besides the plan, each made before the run.
struct RunParts {
  LBComputationMCNative& sim;
  LBVisComputationMCNative& vis;
  FlowMonitor& monitor;
  Progress& progress;
  RunFiles& files;
  const RunHooks& hooks;
  std::function<void(const std::string&)> warn;  // a warning while the run goes
};

// The run's handler of the step notification, on the worker thread while the main thread
// waits for the worker: nothing here needs a lock. By the library's step count it ends the
// run at its target, and for a divergence, a signal, a steady flow or a failure, and says
// why it ended. Ended rather than left parked: the worker is gone before the files are
// written, and no step follows.
class Run {
public:
  Run(const RunPlan& plan, RunParts parts)
      : plan_(plan), o_(plan.options), parts_(std::move(parts)),
        watch_(Catalogue::lbflowControls(plan.setup.fromImage, plan.options.collision)) {}

  // A resumed run: the frames written before its start, to number on from.
  void continueFrom(std::int64_t startSteps) {
    if (plan_.frameEvery > 0 && !plan_.plots.empty()) frameOffset_ = startSteps / o_.every / plan_.frameEvery;
  }

  // The relative change of the velocity per time step since the previous notification
  // (for --until-steady).
  void measureChange() {
    const int nx = plan_.setup.geo.SizeX(), ny = plan_.setup.geo.SizeY();
    const auto& ux = parts_.sim.Ux();
    const auto& uy = parts_.sim.Uy();
    if (previousUx_.empty()) {
      previousUx_ = LB::ScalarField(nx, ny, NAN);
      previousUy_ = LB::ScalarField(nx, ny, NAN);
    }
    double diff = 0.0, norm = 0.0;
    for (int x = 0; x < nx; ++x)
      for (int y = 0; y < ny; ++y) {
        const double u = ux[x][y], v = uy[x][y];
        const double du = u - previousUx_[x][y], dv = v - previousUy_[x][y];
        diff += du * du + dv * dv;
        norm += u * u + v * v;
        previousUx_[x][y] = u;
        previousUy_[x][y] = v;
      }
    change_ = norm > 0.0 ? std::sqrt(diff / norm) / o_.every : NAN;
  }

  void onNotification() {
    LBComputationMCNative& sim = parts_.sim;
    const std::int64_t steps = sim.Steps();
    const std::int64_t notification = steps / o_.every;
    try {
      if (parts_.hooks.afterNotification) parts_.hooks.afterNotification(steps);
      parts_.progress.update(steps);
      // One look serves both the divergence and the fastest speed: the library's own look at a
      // batch's end (SetPauseWhenUnsound) keeps no speed of a sound flow, and a second pass
      // over the fields would cost the default cylinder a tenth of its 25-step batch on 15 cores.
      const LB::FlowHealth health = sim.CheckHealth();
      if (!health.sound()) {
        divergence_ = health.describe();
        divergenceAdvice_ = Catalogue::edgeAdvice(health, plan_.setup.geo);
        return stop(StopReason::Diverged);
      }
      if (const std::optional<std::string> w = watch_.fastest(health.maxSpeed, steps)) parts_.warn(*w);
      if (o_.untilSteady) measureChange();
      parts_.monitor.sample(sim, steps);
      if (plan_.frameEvery > 0 && notification % plan_.frameEvery == 0) {
        if (!plan_.plots.empty()) frames_.add(sim, parts_.vis, plan_.setup.geo, plan_.plots, steps);
        if (o_.vtk) parts_.files.writeVtk(sim, steps);
      }
      // After the notification's files, so that the checkpoint's step has all of its rows.
      if (o_.checkpointEvery > 0 && notification % o_.checkpointEvery == 0) parts_.files.saveCheckpoint(sim, steps);
      if ((signalNumber_ = stopSignal.load(std::memory_order_relaxed)) != 0) return stop(StopReason::Interrupt);
      if (o_.untilSteady && change_ < *o_.untilSteady) return stop(StopReason::Steady);
      if (steps >= plan_.target) return stop(StopReason::Target);
    } catch (const std::exception& e) {
      failure_ = e.what();
      stop(StopReason::Failed);
    }
  }

  StopReason reason() const { return reason_; }
  int signalNumber() const { return signalNumber_; }
  const std::string& failure() const { return failure_; }
  const std::string& divergence() const { return divergence_; }
  const std::string& divergenceAdvice() const { return divergenceAdvice_; }
  double change() const { return change_; }
  const FrameStore& frames() const { return frames_; }
  std::int64_t frameOffset() const { return frameOffset_; }

private:
  void stop(StopReason r) {
    reason_ = r;
    parts_.sim.Stop();
  }

  const RunPlan& plan_;
  const Options& o_;
  RunParts parts_;
  Catalogue::LatticeWatch watch_;  // warns once of speeds the lattice does not carry
  FrameStore frames_{plan_.options.outputDir};
  std::int64_t frameOffset_ = 0;  // frames written before a resumed run's start
  StopReason reason_ = StopReason::None;
  int signalNumber_ = 0;  // the stop signal, for StopReason::Interrupt
  std::string failure_;
  std::string divergence_;        // what the health check found, for StopReason::Diverged
  std::string divergenceAdvice_;  // where it failed first, when that is an edge of the grid
  double change_ = NAN;
  LB::ScalarField previousUx_, previousUy_;
};

// Starts the run parked, says the threads it really has, and lets it go until it ends: at
// its target, when it diverged or was stopped.
void runToEnd(const RunPlan& plan, LBComputationMCNative& sim, Run& run, RunRecord& record, std::ostream& err) {
  sim.add_TimeStepsCalculated([&run](Host::Object&, const Host::EventArgs&) { run.onNotification(); });
  // Started parked, to say the threads the run really has before its first step.
  sim.Run(plan.options.collision, LB::MC::RunStart::Paused);
  if (const int used = sim.ThreadsInUse(); used != plan.threads) {
    err << "lbflow: warning: the run uses " << used << " of the " << plan.threads << " threads asked for ("
        << (used == plan.setup.geo.SizeX() ? "one per column of the grid; more would have nothing to do"
                                           : "the system could make no more")
        << "); the results are the same\n"
        << std::flush;
    record.options["threads"] = used;
  }
  sim.Resume();
  sim.WaitUntilAtRest();
}

// ---- The report: the files of the state reached and what the run says at its end ----

// The record at the end of the run; false when it cannot be written (said on `err`).
bool endRecord(RunRecord& record, const std::string& file, const char* end, std::int64_t reached,
               std::ostream& err, const std::string& message = {}, const char* signal = nullptr) {
  record.ended = isoNow();
  record.steps = reached;
  record.end = end;
  record.message = QString::fromStdString(message);
  record.signal = signal ? QString(signal) : QString();
  try {
    writeFileAtomically(file, record.toJson());
    return true;
  } catch (const std::exception& e) {
    fail(err, e.what(), RunFailed);
    return false;
  }
}

struct Report {
  const RunPlan& plan;
  const Run& run;
  LBComputationMCNative& sim;
  LBVisComputationMCNative& vis;
  const FlowMonitor& monitor;
  RunFiles& files;
  RunRecord& record;
  const RunFolder& folder;
  std::int64_t startSteps = 0;
  double seconds = 0.0;  // the run's time
};

// The report of a run that has ended: a failure or divergence said as such (with only its record
// and time series written), otherwise the files of the state reached, the record's end and
// the summary. The exit status.
int report(const Report& r, std::ostream& out, std::ostream& err) {
  const Options& o = r.plan.options;
  const Run& run = r.run;
  const std::int64_t steps = r.sim.Steps();
  for (const BodyNusselt& b : r.monitor.lastNusselt())
    r.record.nusselt.append(QJsonObject{{"body", QString::fromStdString(b.body)}, {"mean", b.mean}});
  r.record.heatImbalance = r.monitor.lastImbalance();
  if (run.reason() == StopReason::Failed || run.reason() == StopReason::None) {
    const std::string message =
        run.reason() == StopReason::Failed
            ? "at step " + std::to_string(steps) + ": " + run.failure()
            : "the simulation ended at step " + std::to_string(steps) + ": " +
                  (r.sim.Failure().empty() ? std::string("for no reason given") : r.sim.Failure());
    endRecord(r.record, r.folder.recordFile, "failed", steps, err, message);
    return fail(err, message, RunFailed);
  }
  if (run.reason() == StopReason::Diverged) {
    endRecord(r.record, r.folder.recordFile, "diverged", steps, err, run.divergence());
    return fail(err,
                "the flow diverged by step " + std::to_string(steps) + " (" + run.divergence() + "): " +
                    (run.divergenceAdvice().empty() ? std::string() : run.divergenceAdvice() + "; else ") +
                    "lower --re, or " + Catalogue::stabilityAdvice(o.collision) +
                    (r.monitor.files().empty() ? std::string("; only its record was written")
                                               : "; only its record and the time series up to then were written"),
                RunFailed);
  }

  // The state reached, to go on from with a larger --steps, or after a signal.
  RunFiles& files = r.files;
  if (o.checkpointEvery > 0) {
    files.saveCheckpoint(r.sim, steps);
    files.written.push_back(files.checkpointPath());
  }
  files.writePictures(r.vis, r.sim, steps);
  files.writeFrames(run.frames(), run.frameOffset());
  if (o.vtk) files.writeLastVtk(r.sim, steps);
  if (o.csv) files.writeCsv(r.sim);
  for (const std::string& f : r.monitor.files()) files.written.push_back(f);

  const bool interrupted = run.reason() == StopReason::Interrupt;
  const char* endName = run.reason() == StopReason::Steady ? "steady" : interrupted ? "interrupted" : "completed";
  if (!endRecord(r.record, r.folder.recordFile, endName, steps, err, {},
                 interrupted ? signalName(run.signalNumber()) : nullptr))
    return RunFailed;
  files.written.push_back(r.folder.recordFile);

  if (!o.quiet) {
    out << "lbflow: ";
    switch (run.reason()) {
      case StopReason::Target:
        out << "reached " << steps << " time steps";
        if (o.untilSteady)
          out << " without becoming steady (the change per step was " << printed(run.change(), 3) << " at the end, "
              << printed(run.change() / *o.untilSteady, 3) << " times --until-steady " << printed(*o.untilSteady) << ")";
        break;
      case StopReason::Steady:
        out << "steady after " << steps << " time steps (change per step " << printed(run.change(), 3) << ")";
        break;
      case StopReason::Interrupt:
        out << "interrupted at time step " << steps << " by " << signalName(run.signalNumber());
        break;
      default:
        break;
    }
    const double mlups =
        static_cast<double>(steps - r.startSteps) * r.sim.numbNodes() / std::max(r.seconds, 1e-9) * 1e-6;
    // Whole numbers from 100 on: three digits would print a fast run as 1.02e+03.
    out << " in " << Progress::duration(r.seconds) << " ("
        << (mlups >= 100 ? std::to_string(std::llround(mlups)) : printed(mlups, 3)) << " MLUPS)\n";
    for (const std::string& line : r.monitor.describe()) out << "  " << line << '\n';
    if (o.frameEvery > 0 && run.frames().size() > 0)
      out << "  wrote " << run.frames().size() << " numbered frames of each picture to " << o.outputDir << '\n';
    for (const std::string& f : files.written) out << "  wrote " << f << '\n';
    out << std::flush;
  }
  return interrupted ? signalStatus(run.signalNumber()) : Success;
}

// ---- lbflow from its command line to its files ----

int runChecked(const QStringList& arguments, std::ostream& out, std::ostream& err, const RunHooks& hooks) {
  const ParseResult parsed = parseOptions(arguments);
  switch (parsed.kind) {
    case ParseResult::Kind::Help:
    case ParseResult::Kind::Version:
      out << parsed.text << std::flush;
      return Success;
    case ParseResult::Kind::Error:
      return fail(err, parsed.text, BadInput);
    case ParseResult::Kind::Run:
      break;
  }

  RunPlan plan;
  std::int64_t startSteps = 0;
  std::unique_ptr<LBComputationMCNative> sim;
  std::unique_ptr<FlowMonitor> monitor;
  try {
    plan = prepare(parsed.options, hooks.threadsPerProcess);
    plan.processes = plan.record.processes = std::max(1, hooks.processes);
    // The temperature steps on one process: the others would only wait.
    if (plan.setup.heat && plan.processes > 1)
      throw InputError(plan.setup.name + " carries heat, which steps on one process, not on the " +
                       std::to_string(plan.processes) +
                       " of this job: run it without mpirun (or with -n 1); it takes every core of --threads there");
    Start start = resume(plan, parsed, err);
    startSteps = start.steps;
    announce(plan, startSteps, parsed.warnings, out, err);
    sim = simulationFor(plan, std::move(start));
    MeasurementRequest request{plan.measuringForces, plan.options.probes, plan.units, plan.setup.u,
                               plan.setup.length, plan.setup.lengthName, plan.setup.walls, {}};
    if (plan.setup.heat)
      request.heat = MeasurementRequest::Heat{plan.setup.heat->setting.condition, plan.setup.heat->setting.value,
                                              plan.setup.heat->setting.diffusivity, plan.setup.length};
    monitor = std::make_unique<FlowMonitor>(sim->cellTypes(), std::move(request));
  } catch (const InputError& e) {
    return fail(err, e.what(), BadInput);
  }
  LBVisComputationMCNative vis(*sim);

  // The run is accepted: from here on, signals stop it, and the folder is held until the
  // last file is written.
  StopSignalGuard signalGuard;
  RunFolder folder;
  try {
    folder = openFolder(plan, startSteps, *monitor);
  } catch (const InputError& e) {
    return fail(err, e.what(), BadInput);
  }

  const Options& o = plan.options;
  const bool terminal = hooks.terminal.value_or(&err == &std::cerr && isatty(STDERR_FILENO));
  Progress progress(err,
                    o.quiet    ? Progress::Mode::Quiet
                    : terminal ? Progress::Mode::Bar
                               : Progress::Mode::Lines,
                    plan.target, hooks.clock ? hooks.clock : Progress::steadyClock(), sim->numbNodes(), startSteps);
  RunRecord& record = plan.record;
  RunFiles files(plan, record);
  const auto warn = [&](const std::string& w) {
    // On a terminal the progress bar's line is cleared first; it is drawn again after.
    err << (terminal ? "\r\x1b[K" : "") << "lbflow: warning: " << w << '\n' << std::flush;
  };
  Run run(plan, RunParts{.sim = *sim,
                         .vis = vis,
                         .monitor = *monitor,
                         .progress = progress,
                         .files = files,
                         .hooks = hooks,
                         .warn = warn});
  if (!o.resumeFrom.empty()) {
    files.continueFrom(folder, startSteps);
    run.continueFrom(startSteps);
  }

  // Every way out from here ends the record and releases the folder.
  try {
    // The state at the checkpoint is the one the next change is measured from.
    if (!o.resumeFrom.empty() && o.untilSteady) run.measureChange();
    runToEnd(plan, *sim, run, record, err);
    progress.finish();
    return report(Report{.plan = plan,
                         .run = run,
                         .sim = *sim,
                         .vis = vis,
                         .monitor = *monitor,
                         .files = files,
                         .record = record,
                         .folder = folder,
                         .startSteps = startSteps,
                         .seconds = progress.elapsed()},
                  out, err);
  } catch (const std::exception& e) {
    // The worker must be done with `run` before it goes.
    sim->Stop();
    sim->WaitUntilAtRest();
    const std::string message = dynamic_cast<const std::bad_alloc*>(&e) ? std::string("not enough memory to go on")
                                                                         : std::string(e.what());
    endRecord(record, folder.recordFile, "failed", sim->Steps(), err, message);
    return fail(err, message, RunFailed);
  }
}

}  // namespace

int runLbflow(const QStringList& arguments, std::ostream& out, std::ostream& err, const RunHooks& hooks) {
  // What the run itself does not catch ends here as a message, never as std::terminate.
  try {
    return runChecked(arguments, out, err, hooks);
  } catch (const std::bad_alloc&) {
    return fail(err, "not enough memory to go on", RunFailed);
  } catch (const std::exception& e) {
    return fail(err, e.what(), RunFailed);
  }
}

}  // namespace Hydrova::Flow
