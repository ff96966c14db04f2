#include "hydrova/catalogue/Limits.hpp"

#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>
#include <system_error>

namespace Hydrova::Catalogue {

namespace {

// Spaces around the number, and one '+' before it, which from_chars does not take.
std::string_view bare(std::string_view text) {
  constexpr std::string_view spaces = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(spaces) - first + 1);
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

template <class T>
std::optional<T> parsed(std::string_view text) {
  text = bare(text);
  T value{};
#if !defined(__cpp_lib_to_chars)
  // A standard library without from_chars for floating point (the WebAssembly build's):
  // a stream in the classic locale reads the same decimal numbers.
  if constexpr (std::is_floating_point_v<T>) {
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    in >> value;
    if (text.empty() || in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return value;
  } else
#endif
  {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
  }
}

template <class T>
std::string shown(T value) {
  if constexpr (std::is_floating_point_v<T>)
    return shownNumber(value);
  else
    return std::to_string(value);
}

template <class T>
T checked(const Limit<T>& limit, T value, std::string_view what) {
  if (!limit.admits(value))
    throw InputError(std::string(what) + ": " + shown(value) + " is out of range (" + limit.allowed + ")");
  return value;
}

}  // namespace

std::optional<double> parseNumber(std::string_view text) {
  const std::optional<double> v = parsed<double>(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parseWhole(std::string_view text) { return parsed<std::int64_t>(text); }

double within(const Limit<double>& limit, double value, std::string_view what) { return checked(limit, value, what); }

std::int64_t within(const Limit<std::int64_t>& limit, std::int64_t value, std::string_view what) {
  return checked(limit, value, what);
}

double readNumber(std::string_view text, const Limit<double>& limit, std::string_view what) {
  const std::optional<double> v = parseNumber(text);
  if (!v) throw InputError(std::string(what) + ": '" + std::string(text) + "' is not a finite number");
  return within(limit, *v, what);
}

std::int64_t readWhole(std::string_view text, const Limit<std::int64_t>& limit, std::string_view what) {
  const std::optional<std::int64_t> v = parseWhole(text);
  if (!v) throw InputError(std::string(what) + ": '" + std::string(text) + "' is not a whole number");
  return within(limit, *v, what);
}

GridSize readGridSize(std::string_view text, std::string_view what) {
  const std::size_t x = text.find_first_of("xX");
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (x == std::string_view::npos || !digits(text.substr(0, x)) || !digits(text.substr(x + 1)))
    throw InputError(std::string(what) + ": '" + std::string(text) + "' is not of the form WxH, for example 400x100");
  const std::optional<std::int64_t> w = parseWhole(text.substr(0, x)), h = parseWhole(text.substr(x + 1));
  if (!w || !h || !gridSideLimit.admits(*w) || !gridSideLimit.admits(*h))
    throw InputError(std::string(what) + ": " + std::string(text) + " is out of range (" + gridSideLimit.allowed + ")");
  return {static_cast<int>(*w), static_cast<int>(*h)};
}

std::string shownNumber(double value) {
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << (value == 0.0 ? 0.0 : value);  // no "-0"
  return s.str();
}

}  // namespace Hydrova::Catalogue
