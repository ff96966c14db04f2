#pragma once
// A DrawingSurface that draws with Qt's QPainter: onto a QImage to save a picture, or
// with the painter of a widget's paint event. Lines and fills need no application
// object; text drawn by the host on the same painter needs a QGuiApplication (programs
// without a display use the "offscreen" platform).

#include <memory>

#include "hydrova/host/DrawingSurface.hpp"

class QPainter;
class QPaintDevice;

namespace Hydrova::Host {

/// Draws aliased, so that lines and cells stay crisp and colours exact: a line covers
/// the pixels to the right of and below its end points, a rectangle the pixels whose
/// centres it contains. Calls with a coordinate that is not finite draw nothing.
class QtSurface final : public DrawingSurface {
public:
  /// Draws with `painter`, which must be active for every call; its state is left as found.
  explicit QtSurface(QPainter& painter);
  /// Opens a painter of its own on `device` (a QImage, for instance) and ends it on
  /// destruction; the device must outlive this surface.
  explicit QtSurface(QPaintDevice& device);
  ~QtSurface() override;
  QtSurface(const QtSurface&) = delete;
  QtSurface& operator=(const QtSurface&) = delete;

  /// Whether the single-precision lines (isolines) are antialiased; off by default.
  void setSmoothLines(bool on) { smoothLines_ = on; }

  /// The painter in use, for a host that adds its own drawing (a legend, a caption).
  QPainter& painter() { return *painter_; }

  void DrawLine(const Pen& pen, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
  void DrawLine(const Pen& pen, float x1, float y1, float x2, float y2) override;
  void FillRectangle(const SolidBrush& brush, float left, float top, float width, float height) override;

private:
  void use(const Pen& pen);

  std::unique_ptr<QPainter> owned_;
  QPainter* painter_;
  bool smoothLines_ = false;
};

}  // namespace Hydrova::Host
