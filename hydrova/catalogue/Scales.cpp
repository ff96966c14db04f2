#include "hydrova/catalogue/Scales.hpp"

#include <algorithm>
#include <cmath>

namespace Hydrova::Catalogue {

std::optional<LB::MC::ColourScale> shownScale(Quantity q, const RangeOf& rangeOf, const ColourChoice& choice) {
  using LB::MC::RangePolicy;
  const std::optional<LB::MC::ValueRange> full = rangeOf(RangePolicy::full());
  if (!full) return std::nullopt;
  LB::MC::ValueRange range = *full;
  if (choice.fixed) {
    range = *choice.fixed;
  } else if (!choice.full) {
    // Robust; a field that is flat but for a few cells falls back to its whole range.
    const RangePolicy policy = isSigned(q) ? RangePolicy::robustSymmetric() : RangePolicy::robust();
    range = rangeOf(policy).value_or(range);
    if (isSigned(q)) {
      const double m = std::max(std::abs(range.min), std::abs(range.max));
      range = {-m, m};
    }
  }
  LB::MC::ColourScale scale{range, choice.map.value_or(defaultColourMap(q))};
  scale.clippedLow = full->min < range.min;
  scale.clippedHigh = full->max > range.max;
  return scale;
}

}  // namespace Hydrova::Catalogue
