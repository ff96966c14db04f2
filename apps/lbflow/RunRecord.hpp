#pragma once
// The record of a run, NAME-run.json: the program's version, every option after defaults
// (under the long option names, so that a person can read and edit it), the quantities they
// imply, when the run started and ended, how far it came and how it ended. The same record
// travels in lbflow's checkpoints, and `lbflow --config` takes its options back: a run is
// repeated from its record.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/common/Options.hpp"
#include "apps/common/Setup.hpp"

namespace Hydrova::Flow {

/// Every option of a run after defaults, by long name. The preset's size, the resolved
/// steps, interval, threads, scale and plots are written out; what has no single default
/// (the colour map by quantity, the robust range) only when given. The geometry image
/// with its absolute path, so that a record repeats from any folder.
QJsonObject resolvedOptions(const Options& o, const Catalogue::FlowSetup& setup,
                            const std::vector<Catalogue::Quantity>& plots, int threads,
                            double scale);

/// The options that decide the flow and its time series: a resumed run may not change them.
const QStringList& flowDefiningOptions();

/// The command-line arguments ("--re=100", "--vtk", "cavity") that give `options` (an
/// "options" object of a record), skipping the options `skip` says the command line sets
/// itself. Each value is the value of its own option, never another option: whole numbers are
/// read exactly, a preset is never taken for an option. Throws Catalogue::InputError naming `source` for
/// an unknown option or a value of the wrong type.
QStringList optionArguments(const QJsonObject& options, const QString& source,
                            const std::function<bool(const QString& name)>& skip);

/// The "options" object of a record, `text` read from `source` (a run file, a checkpoint).
/// Throws Catalogue::InputError for text longer than maxRunRecordBytes, not JSON, not an object,
/// without "options" or with keys a record does not have.
QJsonObject recordOptions(const QByteArray& text, const QString& source);

/// As recordOptions, from a file; Catalogue::InputError for a folder (naming the records in it), a file
/// that is not a regular one or cannot be read.
QJsonObject readRunFile(const QString& path);

/// The most bytes a run record may have (they hold about 2 KiB): a larger file or checkpoint
/// record is refused before it is read or parsed.
inline constexpr qsizetype maxRunRecordBytes = qsizetype{1} << 20;

/// The checkpoints of the run `stem` (its folder and name): the newest, and the one before it,
/// which a write cut short leaves whole.
inline std::string checkpointFile(const std::string& stem) { return stem + "-checkpoint.hpcp"; }
inline std::string olderCheckpointFile(const std::string& stem) { return stem + "-checkpoint.1.hpcp"; }

/// ISO 8601 in UTC, to the second: "2024-05-01T12:00:00Z".
QString isoNow();

struct RunRecord {
  QJsonObject options;
  double viscosity = 0.0, tau = 0.0, mach = 0.0, reynolds = 0.0;
  int machineThreads = 0;  ///< the threads this machine offers
  int processes = 1;       ///< the processes of the job (mpirun -n K), in the record when more than one
  QString started, ended;  ///< ISO 8601; ended empty while running
  std::int64_t steps = 0;  ///< time steps reached
  /// "running", "completed", "steady", "interrupted", "diverged" or "failed".
  QString end = "running";
  QString signal;   ///< for "interrupted": SIGINT, SIGTERM, SIGHUP, SIGUSR1
  QString message;  ///< for "diverged" and "failed": what went wrong
  /// A resumed run: the checkpoint and its step count.
  QString resumedFrom;
  std::int64_t resumedAt = 0;
  /// Our addition: a flow that carries heat, with its setting's scalars, and the mean
  /// Nusselt numbers of its heated bodies at the last sample ({"body", "mean"} each) and the
  /// heat balance's imbalance there.
  std::optional<Catalogue::FlowSetup::Heat> heat;
  QJsonArray nusselt;
  std::optional<double> heatImbalance;

  QByteArray toJson() const;
};

}  // namespace Hydrova::Flow
