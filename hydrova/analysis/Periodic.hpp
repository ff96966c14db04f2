#pragma once
// The periodic part of a time series, as of a vortex street's lift: its dominant frequency
// and the mean and amplitude of signals over whole periods.

#include <vector>

namespace Hydrova::LB::Analysis {

struct PeriodicSummary {
  bool periodic = false;   ///< whole periods were found in the signal
  int periods = 0;         ///< whole periods used, the last ones of the series (at most maxPeriods)
  double frequency = 0.0;  ///< periods per unit of t
  double from = 0.0;       ///< the periods used span t in [from, to]
  double to = 0.0;
};

/// The last whole periods of `signal` sampled at increasing times `t`: a period runs from one
/// upward crossing of the signal's mid level (half-way between its extremes over the second
/// half of the series) to the next, the crossing times interpolated linearly between samples.
/// Not periodic when the signal does not oscillate (its swing is below `minSwing`) or fewer
/// than two crossings lie in the second half. std::invalid_argument for series of different
/// lengths.
PeriodicSummary findPeriods(const std::vector<double>& t, const std::vector<double>& signal, int maxPeriods = 10,
                            double minSwing = 1e-12);

/// Mean and amplitude (half the swing from the lowest to the highest sample) of a signal
/// over t in [from, to) (at t = from when to = from): over the periods of a summary. Not a
/// number when no sample is there.
struct MeanAndAmplitude {
  double mean = 0.0;
  double amplitude = 0.0;
};
MeanAndAmplitude overSpan(const std::vector<double>& t, const std::vector<double>& signal, double from, double to);

}  // namespace Hydrova::LB::Analysis
