#pragma once
// The pressure rule of the pictures, for everyone who shows it: c_s^2 rho, with the factor's
// digits as the pictures have always painted it.

namespace Hydrova::LB::MC {

/// Fifteen threes, deliberately not the double nearest 1/3: reported pressures keep these bits.
inline constexpr double pressureFactor = 0.333333333333333;

}  // namespace Hydrova::LB::MC
