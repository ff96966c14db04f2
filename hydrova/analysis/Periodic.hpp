#pragma once
// The periodic part of a time series, as of a vortex street's lift: its dominant frequency
// and the mean and amplitude of signals over whole periods. A frequency is given only for
// an oscillation that is regular and large enough to matter: the sound waves of a start-up
// and the last wiggles of a flow settling to steady state have none.

#include <vector>

namespace Hydrova::LB::Analysis {

/// What an oscillation must show to count as periodic.
struct Regularity {
  /// What the amplitude is measured against, e.g. the size of the mean force on a body
  /// whose lift the signal is; not above 0: the signal's own root mean square over the
  /// second half of the series (so its mean and its swing together).
  double scale = 0.0;
  /// The amplitude (half the swing of a period) must be at least this fraction of scale.
  double minRelativeAmplitude = 0.01;
  /// The periods used differ in length by at most this fraction of the shortest of them,
  double periodSpread = 0.05;
  /// and in swing (highest minus lowest sample) by at most this fraction of the smallest.
  double swingSpread = 0.15;
  /// At least this many periods in a row must agree so; fewer do not show regularity.
  int minPeriods = 3;
  /// Samples each period must hold at least: fewer cannot tell a period from sampled noise.
  int minSamplesPerPeriod = 8;
};

struct PeriodicSummary {
  bool periodic = false;   ///< regular whole periods were found at the end of the signal
  int periods = 0;         ///< whole periods used, the last ones of the series (at most maxPeriods)
  double frequency = 0.0;  ///< periods per unit of t
  double from = 0.0;       ///< the periods used span t in [from, to]
  double to = 0.0;
  double spread = 0.0;     ///< (longest - shortest) / mean length of the periods used: how regular
  double amplitude = 0.0;  ///< half the mean swing of the periods used
};

/// The last regular whole periods of `signal` sampled at increasing times `t`. A period runs
/// from one upward crossing of the signal's mid level (half-way between its extremes over
/// the second half of the series) to the next, the crossing times interpolated linearly
/// between samples. Going back from the last period, periods are taken while they agree
/// with each other as `regularity` asks (at most max(maxPeriods, minPeriods) of them); the
/// signal is periodic when at least minPeriods agree and their amplitude is large enough,
/// and the summary covers the last min(that count, maxPeriods). Not periodic for a signal
/// that is not finite in its second half. std::invalid_argument for series of different
/// lengths.
PeriodicSummary findPeriods(const std::vector<double>& t, const std::vector<double>& signal, int maxPeriods = 10,
                            const Regularity& regularity = {});

/// Mean and amplitude (half the swing from the lowest to the highest sample) of a signal
/// over t in [from, to) (at t = from when to = from): over the periods of a summary. Not a
/// number when no sample is there.
struct MeanAndAmplitude {
  double mean = 0.0;
  double amplitude = 0.0;
};
MeanAndAmplitude overSpan(const std::vector<double>& t, const std::vector<double>& signal, double from, double to);

/// The periodic summary of one obstacle's drag and lift coefficients.
struct ForceSummary {
  PeriodicSummary periods;       ///< of the lift
  MeanAndAmplitude drag, lift;   ///< over the periods, or the last sample with amplitude 0
  double strouhal = 0.0;         ///< f L / U, when periodic
};

/// The summary of coefficients sampled at times `t` (in steps), for the Strouhal number of
/// `length` cells and `speed` cells per step: the lift's periods over the whole series
/// (a swing counts against the size of the mean force over its second half, so a steady
/// flow's last wiggles have no frequency), and the means and amplitudes over them. Empty
/// series give an empty summary.
ForceSummary forceSummaryOf(const std::vector<double>& t, const std::vector<double>& drag,
                            const std::vector<double>& lift, double length, double speed);

}  // namespace Hydrova::LB::Analysis
