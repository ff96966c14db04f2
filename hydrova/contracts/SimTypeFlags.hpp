#pragma once
#include <cstdint>

namespace Hydrova::LB::Core {

/// The quantity selector of the paint operations, a 32-bit flag set.
enum class SimTypeFlags : std::int32_t {
  None = 0,
  Pressure = 1,
  Speed = 2,
  VelocityX = 4,
  VelocityY = 8,
  Vorticity = 16,
  /// Our addition: the temperature of a flow that carries heat.
  Temperature = 32,
};

constexpr SimTypeFlags operator|(SimTypeFlags a, SimTypeFlags b) {
  return static_cast<SimTypeFlags>(static_cast<std::int32_t>(a) | static_cast<std::int32_t>(b));
}
constexpr SimTypeFlags operator&(SimTypeFlags a, SimTypeFlags b) {
  return static_cast<SimTypeFlags>(static_cast<std::int32_t>(a) & static_cast<std::int32_t>(b));
}
constexpr SimTypeFlags operator^(SimTypeFlags a, SimTypeFlags b) {
  return static_cast<SimTypeFlags>(static_cast<std::int32_t>(a) ^ static_cast<std::int32_t>(b));
}
constexpr SimTypeFlags operator~(SimTypeFlags a) {
  return static_cast<SimTypeFlags>(~static_cast<std::int32_t>(a));
}
constexpr SimTypeFlags& operator|=(SimTypeFlags& a, SimTypeFlags b) { return a = a | b; }
constexpr SimTypeFlags& operator&=(SimTypeFlags& a, SimTypeFlags b) { return a = a & b; }

/// The paint operations' bit test: (flags AND bit) = bit.
constexpr bool hasFlag(SimTypeFlags flags, SimTypeFlags bit) { return (flags & bit) == bit; }

}  // namespace Hydrova::LB::Core
