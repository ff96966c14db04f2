#include "hydrova/analysis/Periodic.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace Hydrova::LB::Analysis {

namespace {

// One period between two upward crossings of the mid level.
struct Period {
  double length = 0.0;
  double swing = 0.0;
  int samples = 0;
};

}  // namespace

PeriodicSummary findPeriods(const std::vector<double>& t, const std::vector<double>& signal, int maxPeriods,
                            const Regularity& regularity) {
  if (t.size() != signal.size()) throw std::invalid_argument("findPeriods: times and signal of different lengths");
  PeriodicSummary s;
  const std::size_t n = t.size();
  if (n < 4 || maxPeriods < 1) return s;
  // The second half: the start-up transient is over by then in the cases this is for.
  const std::size_t begin = n / 2;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo, squares = 0.0;
  for (std::size_t k = begin; k < n; ++k) {
    if (!std::isfinite(signal[k])) return s;
    lo = std::min(lo, signal[k]);
    hi = std::max(hi, signal[k]);
    squares += signal[k] * signal[k];
  }
  if (!(hi > lo)) return s;
  const double mid = lo + 0.5 * (hi - lo);
  std::vector<double> crossings;
  std::vector<std::size_t> after;  // the first sample at or after each crossing
  for (std::size_t k = begin + 1; k < n; ++k)
    if (signal[k - 1] < mid && signal[k] >= mid) {
      const double a = (mid - signal[k - 1]) / (signal[k] - signal[k - 1]);
      crossings.push_back(t[k - 1] + a * (t[k] - t[k - 1]));
      after.push_back(k);
    }
  if (crossings.size() < 2) return s;
  std::vector<Period> periods;
  for (std::size_t j = 1; j < crossings.size(); ++j) {
    Period p;
    p.length = crossings[j] - crossings[j - 1];
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (std::size_t k = after[j - 1]; k < after[j]; ++k) {
      low = std::min(low, signal[k]);
      high = std::max(high, signal[k]);
    }
    p.swing = high - low;
    p.samples = static_cast<int>(after[j] - after[j - 1]);
    periods.push_back(p);
  }

  // Back from the last period, as long as each one agrees with those taken so far.
  const int wanted = std::max(maxPeriods, regularity.minPeriods);
  double shortest = std::numeric_limits<double>::infinity(), longest = 0.0;
  double smallest = std::numeric_limits<double>::infinity(), largest = 0.0;
  int agreeing = 0;
  for (auto p = periods.rbegin(); p != periods.rend() && agreeing < wanted; ++p) {
    const double lengths[2] = {std::min(shortest, p->length), std::max(longest, p->length)};
    const double swings[2] = {std::min(smallest, p->swing), std::max(largest, p->swing)};
    if (p->samples < regularity.minSamplesPerPeriod || !(lengths[0] > 0.0) || !(swings[0] > 0.0) ||
        lengths[1] - lengths[0] > regularity.periodSpread * lengths[0] ||
        swings[1] - swings[0] > regularity.swingSpread * swings[0])
      break;
    shortest = lengths[0];
    longest = lengths[1];
    smallest = swings[0];
    largest = swings[1];
    ++agreeing;
  }
  if (agreeing < std::max(regularity.minPeriods, 1)) return s;

  const int used = std::min(agreeing, maxPeriods);
  double swing = 0.0;
  shortest = std::numeric_limits<double>::infinity();
  longest = 0.0;
  for (std::size_t j = periods.size() - static_cast<std::size_t>(used); j < periods.size(); ++j) {
    swing += periods[j].swing;
    shortest = std::min(shortest, periods[j].length);
    longest = std::max(longest, periods[j].length);
  }
  const double amplitude = 0.5 * swing / used;
  const double scale =
      regularity.scale > 0.0 ? regularity.scale : std::sqrt(squares / static_cast<double>(n - begin));
  if (!(amplitude >= regularity.minRelativeAmplitude * scale)) return s;

  s.periodic = true;
  s.periods = used;
  s.to = crossings.back();
  s.from = crossings[crossings.size() - 1 - static_cast<std::size_t>(used)];
  s.frequency = used / (s.to - s.from);
  s.spread = (longest - shortest) * s.frequency;
  s.amplitude = amplitude;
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

ForceSummary forceSummaryOf(const std::vector<double>& t, const std::vector<double>& d, const std::vector<double>& l,
                            double length, double speed) {
  ForceSummary s;
  if (d.empty() || t.size() != d.size() || l.size() != d.size()) return s;
  const double from = t[t.size() / 2], to = t.back();
  const double meanDrag = overSpan(t, d, from, to).mean, meanLift = overSpan(t, l, from, to).mean;
  s.periods = findPeriods(t, l, 10, {.scale = std::hypot(meanDrag, meanLift)});
  if (s.periods.periodic) {
    s.drag = overSpan(t, d, s.periods.from, s.periods.to);
    s.lift = overSpan(t, l, s.periods.from, s.periods.to);
    s.strouhal = s.periods.frequency * length / speed;
  } else {
    s.drag = {d.back(), 0.0};
    s.lift = {l.back(), 0.0};
  }
  return s;
}

}  // namespace Hydrova::LB::Analysis
