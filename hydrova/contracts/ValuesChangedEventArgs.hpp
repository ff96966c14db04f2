#pragma once
#include <string>
#include <utility>

#include "hydrova/host/Events.hpp"

namespace Hydrova::LB::Core {

/// The value range of a colour plot: minimum and maximum as "f4" texts, and as numbers.
class ValuesChangedEventArgs {
public:
  ValuesChangedEventArgs(std::string minText, std::string maxText, double minValue = 0.0,
                         double maxValue = 0.0)
      : minText_(std::move(minText)), maxText_(std::move(maxText)), min_(minValue), max_(maxValue) {}

  /// Both texts formatted "f4" in the current number format.
  static ValuesChangedEventArgs fromValues(double minValue, double maxValue);

  const std::string& MinText() const { return minText_; }
  const std::string& MaxText() const { return maxText_; }
  double MinValue() const { return min_; }
  double MaxValue() const { return max_; }

private:
  std::string minText_;
  std::string maxText_;
  double min_;
  double max_;
};

/// Handlers of ValuesChanged take (sender = the visualisation object, the range).
using ValuesChangedEventHandler = Host::EventHandler<ValuesChangedEventArgs>;

}  // namespace Hydrova::LB::Core
