#pragma once
// The run driver of lbflow: from the command line to the files. Builds the set-up,
// runs it in the simulation's background worker, follows it through the step
// notification (progress, frames, stop conditions), stops it at the target step count,
// at --until-steady or on Ctrl+C, and writes pictures and data of the state reached.

#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

#include "apps/lbflow/Progress.hpp"

namespace Hydrova::Flow {

/// Exit statuses.
enum Status : int { Success = 0, RunFailed = 1, BadInput = 2, Interrupted = 130 };

struct RunHooks {
  /// Runs on the worker thread at every notification, after the step count was updated
  /// and before the stop conditions are checked; for tests that act at a known step.
  std::function<void(std::int64_t steps)> afterNotification;
  /// The progress display's clock; default: the steady clock.
  Progress::Clock clock;
  /// Whether progress goes to a terminal (a bar) or not (lines); default: standard
  /// error is a terminal and `err` is std::cerr.
  std::optional<bool> terminal;
};

/// Runs lbflow with `arguments` (the first is the program name). Information goes to
/// `out`, progress, warnings and errors to `err`. Needs a QGuiApplication for the text
/// of the pictures. Installs a SIGINT handler for the time of the run.
int runLbflow(const QStringList& arguments, std::ostream& out, std::ostream& err, const RunHooks& hooks = {});

}  // namespace Hydrova::Flow
