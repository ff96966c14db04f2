#pragma once
#include <string>

namespace Hydrova::Host {

/// "f4": fixed point with exactly four decimals, no digit grouping, a leading minus for
/// negative values, and the decimal separator of the current C locale (LC_NUMERIC).
/// Not-a-number gives "NaN", infinities "Infinity" and "-Infinity".
std::string formatF4(double value);

}  // namespace Hydrova::Host
