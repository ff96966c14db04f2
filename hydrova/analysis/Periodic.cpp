#include "hydrova/analysis/Periodic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Hydrova::LB::Analysis {

PeriodicSummary findPeriods(const std::vector<double>& t, const std::vector<double>& signal, int maxPeriods,
                            double minSwing) {
  if (t.size() != signal.size()) throw std::invalid_argument("findPeriods: times and signal of different lengths");
  PeriodicSummary s;
  const std::size_t n = t.size();
  if (n < 4 || maxPeriods < 1) return s;
  // The second half: the start-up transient is over by then in the cases this is for.
  const std::size_t begin = n / 2;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (std::size_t k = begin; k < n; ++k) {
    if (!std::isfinite(signal[k])) return s;
    lo = std::min(lo, signal[k]);
    hi = std::max(hi, signal[k]);
  }
  if (!(hi - lo > minSwing)) return s;
  const double mid = lo + 0.5 * (hi - lo);
  std::vector<double> crossings;
  for (std::size_t k = begin + 1; k < n; ++k)
    if (signal[k - 1] < mid && signal[k] >= mid) {
      const double a = (mid - signal[k - 1]) / (signal[k] - signal[k - 1]);
      crossings.push_back(t[k - 1] + a * (t[k] - t[k - 1]));
    }
  if (crossings.size() < 2) return s;
  const int periods = std::min<int>(maxPeriods, static_cast<int>(crossings.size()) - 1);
  s.periodic = true;
  s.periods = periods;
  s.to = crossings.back();
  s.from = crossings[crossings.size() - 1 - static_cast<std::size_t>(periods)];
  s.frequency = periods / (s.to - s.from);
  return s;
}

MeanAndAmplitude overSpan(const std::vector<double>& t, const std::vector<double>& signal, double from, double to) {
  if (t.size() != signal.size()) throw std::invalid_argument("overSpan: times and signal of different lengths");
  double sum = 0.0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
  std::size_t count = 0;
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k] < from || t[k] > to || (t[k] == to && to > from)) continue;  // [from, to): whole periods, each sample once
    sum += signal[k];
    lo = std::min(lo, signal[k]);
    hi = std::max(hi, signal[k]);
    ++count;
  }
  if (count == 0) return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  return {sum / static_cast<double>(count), 0.5 * (hi - lo)};
}

}  // namespace Hydrova::LB::Analysis
