#pragma once
// The host's drawing target, as the painters use it: lines with integer or
// single-precision coordinates and filled rectangles, drawn with pens and solid
// brushes that the caller creates, recolours and releases.

#include <cstdint>

namespace Hydrova::Host {

/// An opaque colour from red, green and blue channels (0..255 each).
struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  static constexpr Color fromRgb(int red, int green, int blue) {
    return Color{static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                 static_cast<std::uint8_t>(blue)};
  }
  static constexpr Color Gray() { return {128, 128, 128}; }
  static constexpr Color Red() { return {255, 0, 0}; }
  static constexpr Color Black() { return {0, 0, 0}; }
  friend constexpr bool operator==(Color, Color) = default;
};

/// A pen of width 1 with a settable colour.
class Pen {
public:
  explicit Pen(Color c) : color_(c) {}
  Color color() const { return color_; }
  void setColor(Color c) { color_ = c; }
  float width() const { return 1.0f; }

private:
  Color color_;
};

/// A solid brush with a settable colour.
class SolidBrush {
public:
  explicit SolidBrush(Color c) : color_(c) {}
  Color color() const { return color_; }
  void setColor(Color c) { color_ = c; }

private:
  Color color_;
};

class DrawingSurface {
public:
  virtual ~DrawingSurface() = default;
  virtual void DrawLine(const Pen& pen, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                        std::int32_t y2) = 0;
  virtual void DrawLine(const Pen& pen, float x1, float y1, float x2, float y2) = 0;
  virtual void FillRectangle(const SolidBrush& brush, float left, float top, float width,
                             float height) = 0;
};

}  // namespace Hydrova::Host
