#pragma once
// The sandbox's heat in the numbers a person sets: the Prandtl and Rayleigh numbers of the
// flow's viscosity and characteristic length, with a hot wall at 1 and a cold one at 0, and
// gravity pointing down (the buoyancy up). They are kept when the viscosity or the grid
// changes, and the diffusivity and buoyancy follow.

#include <string>
#include <vector>

#include <hydrova/core/Heat.hpp>

namespace Hydrova::Sandbox {

struct HeatNumbers {
  double prandtl = 0.71;
  double rayleigh = 1e4;
  /// The direction of the buoyancy (unit length): up, against gravity.
  double upX = 0.0, upY = 1.0;
};

/// The temperatures of the brushes, and the reference halfway between them: a fluid at
/// rest at it feels no buoyancy.
inline constexpr double hotTemperature = 1.0;
inline constexpr double coldTemperature = 0.0;
inline constexpr double referenceTemperature = 0.5;
/// The speed a buoyant flow may reach, sqrt(g beta dT L) in cells per step: the Rayleigh
/// number's bound keeps it well below the lattice's speed of sound.
inline constexpr double maxBuoyantSpeed = 0.1;

/// Diffusivity nu / Pr and buoyancy Ra nu kappa / L^3 (a temperature difference of one)
/// along `up`, with the reference temperature between the brushes'. Conditions and initial
/// temperature are left empty.
LB::HeatSetting heatSettingOf(const HeatNumbers& numbers, double nue, double length);
/// The numbers of a setting made elsewhere (a set-up's), for the same viscosity and length.
HeatNumbers heatNumbersOf(const LB::HeatSetting& setting, double nue, double length);
/// The largest Rayleigh number whose buoyant speed sqrt(Ra / Pr) nu / L stays at most
/// maxBuoyantSpeed.
double maxRayleigh(double prandtl, double nue, double length);
/// Empty when `rayleigh` is allowed, else why not and what is, in the window's words.
std::string rayleighRefusal(double rayleigh, double prandtl, double nue, double length);

}  // namespace Hydrova::Sandbox
