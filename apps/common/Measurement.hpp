#pragma once
// What the programs measure while a flow runs: forces and coefficients on its obstacles and
// values at probe points, sampled at notifications into time-series files and summed up at
// the end (mean and amplitude over whole periods, the Strouhal number). The one place that
// joins the simulation object to the measurements of hydrova/analysis.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <hydrova/analysis/Forces.hpp>
#include <hydrova/analysis/Heat.hpp>
#include <hydrova/analysis/Periodic.hpp>
#include <hydrova/analysis/Probes.hpp>
#include <hydrova/analysis/TimeSeries.hpp>
#include <hydrova/analysis/Units.hpp>
#include <hydrova/lattice/Fields.hpp>

namespace Hydrova::LB::MC {
class LBComputationMCNative;
}

namespace Hydrova::Flow {

struct MeasurementRequest {
  bool forces = false;
  std::vector<std::pair<double, double>> probes;  ///< points in cell coordinates
  std::optional<LB::Analysis::Units> units;       ///< physical columns beside the lattice ones
  double referenceSpeed = 0.0;                    ///< for the coefficients
  double referenceLength = 0.0;
  std::string lengthName = "length";
  /// The flow's interpolated walls, whose links the forces are exchanged across; none: the
  /// staircase's bounce-back.
  LB::InterpolatedWalls walls;
  /// Our addition, a flow that carries heat: the thermal conditions and values of its cells
  /// (as its heat setting holds them), its diffusivity and the length of its Nusselt numbers
  /// (over a temperature difference of 1), for NAME-heat.csv.
  struct Heat {
    std::vector<double> condition, value;
    double diffusivity = 0.0;
    double length = 0.0;
  };
  std::optional<Heat> heat;
};

/// The mean Nusselt number of one heated body at a sample.
struct BodyNusselt {
  std::string body;  ///< "body 1 (T 1)", "body 2 (flux 0.01)"
  double mean = 0.0;
};

/// The periodic summary of one obstacle's coefficients.
using ForceSummary = LB::Analysis::ForceSummary;

class FlowMonitor {
public:
  /// Measures on a grid of these cell types. Throws InputError when forces are asked for
  /// and no obstacle is found, or a probe lies outside the grid. The files, `prefix` +
  /// "-forces.csv" and "-probes.csv", are made by open().
  FlowMonitor(const LB::ScalarField& types, MeasurementRequest request);
  FlowMonitor(const FlowMonitor&) = delete;
  FlowMonitor& operator=(const FlowMonitor&) = delete;
  ~FlowMonitor();

  /// Where the series of a run resumed from a checkpoint go on from.
  struct Continuation {
    std::int64_t step = 0;  ///< the checkpoint's
    /// The earlier run's prefix, when it wrote into another folder; empty: the same files.
    std::string fromPrefix;
  };
  /// Creates the time-series files (std::runtime_error when it cannot). With a continuation
  /// it continues the files of the earlier run instead (those at `prefix`, or copied on from
  /// `fromPrefix`, which stay as they are): their rows up to the checkpoint's step stay and
  /// are taken back as samples, so that the summary covers the whole run; std::runtime_error
  /// when they cannot be read or do not fit.
  void open(const std::string& prefix, const std::optional<Continuation>& continuation = std::nullopt);
  /// The files open() makes for `prefix`, whether or not they exist yet.
  std::vector<std::string> filesFor(const std::string& prefix) const;
  /// Measures the state of this moment (through Inspect: call it in a notification handler
  /// or at rest) at time step `step`, keeps it, and appends it to the files.
  void sample(LB::MC::LBComputationMCNative& sim, std::int64_t step);

  int obstacles() const { return labels_.count; }
  bool active() const { return request_.forces || !request_.probes.empty() || request_.heat.has_value(); }
  /// The heated bodies' mean Nusselt numbers and the heat balance's imbalance at the last
  /// sample (none before the first, or without heat).
  std::vector<BodyNusselt> lastNusselt() const;
  std::optional<double> lastImbalance() const { return lastImbalance_; }
  std::vector<std::string> files() const;
  /// Obstacle k (from 0): its coefficients over the last whole periods of its lift.
  ForceSummary summary(int k) const;
  /// Lines for a person, one per obstacle (and none without forces).
  std::vector<std::string> describe() const;
  /// The samples so far: time steps, and per obstacle drag and lift coefficients.
  const std::vector<double>& times() const { return times_; }
  const std::vector<double>& drag(int k) const { return drag_[static_cast<std::size_t>(k)]; }
  const std::vector<double>& lift(int k) const { return lift_[static_cast<std::size_t>(k)]; }
  /// What probe j (from 0) read at each sample.
  const std::vector<LB::Analysis::ProbeValue>& probeSeries(int j) const { return probes_[static_cast<std::size_t>(j)]; }
  /// The latest force on obstacle k in lattice units.
  LB::Analysis::Vec2 force(int k) const { return lastForce_[static_cast<std::size_t>(k)]; }

private:
  void takeBackSamples();
  MeasurementRequest request_;
  LB::Analysis::ObstacleLabels labels_;
  std::unique_ptr<LB::Analysis::TimeSeriesWriter> forcesFile_, probesFile_, heatFile_;
  std::size_t forceColumns_ = 0, probeColumns_ = 0, heatColumns_ = 0;
  std::vector<LB::Analysis::HeatedBody> bodies_;
  std::vector<double> lastNusselt_;
  std::optional<double> lastImbalance_;
  std::vector<double> times_;
  std::vector<std::vector<double>> drag_, lift_;
  std::vector<LB::Analysis::Vec2> lastForce_;
  std::vector<std::vector<LB::Analysis::ProbeValue>> probes_;
};

/// Parses "X,Y" of --probe: std::nullopt unless two finite numbers.
std::optional<std::pair<double, double>> parsePoint(const std::string& text);

}  // namespace Hydrova::Flow
