#include "hydrova/host/NumberFormat.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace Hydrova::Host {

std::string formatF4(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // printf's %f uses the locale's decimal point and never groups digits; the exact
  // expansion of the largest doubles needs a little over 300 characters.
  std::vector<char> buffer(400);
  const int n = std::snprintf(buffer.data(), buffer.size(), "%.4f", value);
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace Hydrova::Host
