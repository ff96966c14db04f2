#pragma once
// A drawing surface that records every call with its colour and exact coordinates, for
// tests of what painters draw. It can also be told to fail, to test what a painter does
// when the host's surface throws.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "hydrova/host/DrawingSurface.hpp"

namespace Hydrova::Host {

struct RecordedCall {
  enum class Kind { IntLine, FloatLine, Fill };

  Kind kind = Kind::IntLine;
  Color color;
  /// x1, y1, x2, y2 for a line; left, top, width, height for a fill. Every int32 and
  /// every float is a double exactly, so nothing is lost.
  std::array<double, 4> v{};

  static RecordedCall intLine(Color c, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    return {Kind::IntLine, c, {double(x1), double(y1), double(x2), double(y2)}};
  }
  static RecordedCall floatLine(Color c, float x1, float y1, float x2, float y2) {
    return {Kind::FloatLine, c, {x1, y1, x2, y2}};
  }
  static RecordedCall fill(Color c, float left, float top, float width, float height) {
    return {Kind::Fill, c, {left, top, width, height}};
  }
  friend bool operator==(const RecordedCall&, const RecordedCall&) = default;

  friend std::ostream& operator<<(std::ostream& os, const RecordedCall& c) {
    static constexpr const char* names[] = {"IntLine", "FloatLine", "Fill"};
    os << names[static_cast<int>(c.kind)] << " rgb(" << int(c.color.r) << ", " << int(c.color.g) << ", "
       << int(c.color.b) << ") [" << c.v[0] << ", " << c.v[1] << ", " << c.v[2] << ", " << c.v[3] << "]";
    return os;
  }
};

class RecordingSurface : public DrawingSurface {
public:
  std::vector<RecordedCall> calls;

  /// The next `n` calls are recorded, every later one throws std::runtime_error.
  void failAfter(std::size_t n) { failAfter_ = calls.size() + n; }

  void DrawLine(const Pen& pen, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override {
    record(RecordedCall::intLine(pen.color(), x1, y1, x2, y2));
  }
  void DrawLine(const Pen& pen, float x1, float y1, float x2, float y2) override {
    record(RecordedCall::floatLine(pen.color(), x1, y1, x2, y2));
  }
  void FillRectangle(const SolidBrush& brush, float left, float top, float width, float height) override {
    record(RecordedCall::fill(brush.color(), left, top, width, height));
  }

private:
  void record(const RecordedCall& c) {
    if (calls.size() >= failAfter_) throw std::runtime_error("RecordingSurface: drawing failed as requested");
    calls.push_back(c);
  }

  std::size_t failAfter_ = static_cast<std::size_t>(-1);
};

}  // namespace Hydrova::Host
