#pragma once
// The run driver of lbflow: from the command line to the files. Builds the set-up,
// runs it in the simulation's background worker, follows it through the step
// notification (progress, frames, stop conditions), stops it at the target step count,
// at --until-steady or on Ctrl+C, SIGTERM, SIGHUP or SIGUSR1, and writes pictures and data of the
// state reached.

#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

#include "apps/lbflow/Progress.hpp"

namespace Hydrova::Flow {

/// Exit statuses. A run stopped by a signal ends with 128 + its number, as the shell
/// reports a program the signal ended: 130 for SIGINT (Interrupted), 143 SIGTERM, 129 SIGHUP,
/// 138 SIGUSR1.
enum Status : int { Success = 0, RunFailed = 1, BadInput = 2, Interrupted = 130 };
constexpr int signalStatus(int signal) { return 128 + signal; }

struct RunHooks {
  /// Runs on the worker thread at every notification, after the step count was updated
  /// and before the stop conditions are checked; for tests that act at a known step.
  std::function<void(std::int64_t steps)> afterNotification;
  /// The progress display's clock; default: the steady clock.
  Progress::Clock clock;
  /// Whether progress goes to a terminal (a bar) or not (lines); default: standard
  /// error is a terminal and `err` is std::cerr.
  std::optional<bool> terminal;
  /// The processes the run steps on (mpirun -n K): said in the description and the record.
  int processes = 1;
  /// The threads a process steps with when --threads does not say (0: every core it may use).
  int threadsPerProcess = 0;
};

/// Runs lbflow with `arguments` (the first is the program name). Information goes to
/// `out`, progress, warnings and errors to `err`. Needs a QGuiApplication for the text
/// of the pictures. Installs handlers of SIGINT, SIGTERM, SIGHUP and SIGUSR1 for the time of the
/// run (a signal the caller ignores stays ignored); a second signal ends the program.
int runLbflow(const QStringList& arguments, std::ostream& out, std::ostream& err, const RunHooks& hooks = {});

}  // namespace Hydrova::Flow
