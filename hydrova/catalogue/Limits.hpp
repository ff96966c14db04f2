#pragma once
// The bounds of what the programs take, each with the words their messages give it, and
// the reading of numbers from text: one rule per input for lbflow, the sandbox, lbvalidate
// and the Python module alike.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Hydrova::Catalogue {

/// Input that the user has to change: one line saying what is wrong and what is allowed.
class InputError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// The values an input may take, from `low` (or above it) to `high`, and how a message says so.
template <class T>
struct Limit {
  T low;
  T high;
  const char* allowed;   ///< "1 to 1024", "above 0, at most 0.4"
  bool aboveLow = false; ///< `low` itself is refused
  constexpr bool admits(T v) const { return (aboveLow ? v > low : v >= low) && v <= high; }
};

/// The Reynolds number of a run.
inline constexpr Limit<double> reynoldsLimit{1e-6, 1e7, "above 0, at most 1e7"};
/// Our additions, heat: the Rayleigh number of a buoyant flow and the Prandtl number of a
/// flow that carries heat.
inline constexpr Limit<double> rayleighLimit{0.0, 1e12, "above 0, at most 1e12", true};
inline constexpr Limit<double> prandtlLimit{0.0, 1e6, "above 0, at most 1e6", true};
/// The characteristic (inlet) speed, in cells per step: below the lattice's speed of sound
/// 0.577 with room for a flow that runs faster than its inlet past an obstacle.
inline constexpr Limit<double> speedLimit{0.0, 0.4, "above 0, at most 0.4", true};
/// The speed of a flow whose walls are drawn while it runs: strokes send it around their
/// ends two to three times as fast as its inlet, which at more than this passes the speed
/// of sound.
inline constexpr Limit<double> drawnFlowSpeedLimit{0.0, 0.3, "above 0, at most 0.3", true};
/// Each component of a prescribed inlet velocity.
inline constexpr Limit<double> inletVelocityLimit{-0.4, 0.4, "-0.4 to 0.4"};
/// The density an outlet prescribes.
inline constexpr Limit<double> outletDensityLimit{0.5, 2.0, "0.5 to 2"};
/// The threads of one time step.
inline constexpr Limit<std::int64_t> threadsLimit{1, 1024, "1 to 1024"};
/// Each side of a grid in cells: the smallest grid that holds a flow between walls, and a
/// side whose cell count (with the other side's) the library's index holds.
inline constexpr Limit<std::int64_t> gridSideLimit{8, 1'000'000, "each side from 8 to 1000000 cells"};
/// Isoline levels; 0 for none. One level alone has no spacing (oneIsolineRefusal).
inline constexpr Limit<std::int64_t> isolinesLimit{0, 1000, "0 to 1000"};
inline constexpr const char* oneIsolineRefusal = "1 level has no spacing; give 2 or more, or 0 for none";
/// An arrow every N cells; 0 for none.
inline constexpr Limit<std::int64_t> arrowSpacingLimit{0, 100000, "0 to 100000"};
/// Pixels per cell of a picture.
inline constexpr Limit<double> scaleLimit{0.01, 64.0, "0.01 to 64 pixels per cell"};
/// The brightness that parts walls from fluid in a black-and-white drawing.
inline constexpr Limit<std::int64_t> thresholdLimit{1, 255, "1 to 255"};

/// `text` as a finite number written as people write one (a sign, decimals, an exponent,
/// spaces around it); none for anything else, infinities and NaN included.
std::optional<double> parseNumber(std::string_view text);
/// `text` as a whole number that fits 64 bits (a sign, spaces around it); none otherwise.
std::optional<std::int64_t> parseWhole(std::string_view text);

/// `value` when `limit` admits it; else InputError "<what>: <value> is out of range (<allowed>)".
double within(const Limit<double>& limit, double value, std::string_view what);
std::int64_t within(const Limit<std::int64_t>& limit, std::int64_t value, std::string_view what);

/// `text` read within `limit`; else InputError "<what>: '<text>' is not a finite number"
/// ("... a whole number"), or the refusal of `within`.
double readNumber(std::string_view text, const Limit<double>& limit, std::string_view what);
std::int64_t readWhole(std::string_view text, const Limit<std::int64_t>& limit, std::string_view what);

/// A grid's width and height in cells.
struct GridSize {
  int width = 0;
  int height = 0;
};

/// `text` as a grid "WxH" (or "WXH") whose sides gridSideLimit admits; else InputError
/// "<what>: '<text>' is not of the form WxH, for example 400x100" or "<what>: <text> is out
/// of range (<allowed>)".
GridSize readGridSize(std::string_view text, std::string_view what);

/// A number as the messages show it: six significant digits, "1e+07" for large ones.
std::string shownNumber(double value);

}  // namespace Hydrova::Catalogue
