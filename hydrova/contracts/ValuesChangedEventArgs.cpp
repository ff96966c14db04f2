#include "hydrova/contracts/ValuesChangedEventArgs.hpp"

#include "hydrova/host/NumberFormat.hpp"

namespace Hydrova::LB::Core {

ValuesChangedEventArgs ValuesChangedEventArgs::fromValues(double minValue, double maxValue) {
  return {Host::formatF4(minValue), Host::formatF4(maxValue), minValue, maxValue};
}

}  // namespace Hydrova::LB::Core
