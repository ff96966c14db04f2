#include "hydrova/visualisation/qt/QtSurface.hpp"

#include <QColor>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QRectF>

#include <cmath>

namespace Hydrova::Host {

namespace {

QColor toQColor(Color c) { return QColor(c.r, c.g, c.b); }

QPen toQPen(const Pen& pen) {
  QPen p(toQColor(pen.color()));
  p.setWidthF(pen.width());
  // A square cap covers the end pixel too, so arrow heads meet their shaft's tip.
  p.setCapStyle(Qt::SquareCap);
  return p;
}

bool finite(float a, float b, float c, float d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

}  // namespace

// The painter's state is saved once here and restored on destruction, not per call:
// painters issue one call per arrow line or cell.
QtSurface::QtSurface(QPainter& painter) : painter_(&painter) {
  painter_->save();
  painter_->setRenderHint(QPainter::Antialiasing, false);
}

QtSurface::QtSurface(QPaintDevice& device) : QtSurface(*new QPainter(&device)) { owned_.reset(painter_); }

QtSurface::~QtSurface() {
  painter_->restore();
  if (owned_) owned_->end();
}

// Painters recolour one pen per line; most lines keep the colour, and QPainter::setPen
// costs about as much as drawing a short line.
void QtSurface::use(const Pen& pen) {
  const QPen& current = painter_->pen();
  if (current.color() == toQColor(pen.color()) && current.widthF() == pen.width() &&
      current.capStyle() == Qt::SquareCap && current.style() == Qt::SolidLine)
    return;
  painter_->setPen(toQPen(pen));
}

void QtSurface::DrawLine(const Pen& pen, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  use(pen);
  painter_->drawLine(x1, y1, x2, y2);
}

void QtSurface::DrawLine(const Pen& pen, float x1, float y1, float x2, float y2) {
  if (!finite(x1, y1, x2, y2)) return;
  use(pen);
  if (smoothLines_) painter_->setRenderHint(QPainter::Antialiasing, true);
  painter_->drawLine(QLineF(x1, y1, x2, y2));
  if (smoothLines_) painter_->setRenderHint(QPainter::Antialiasing, false);
}

void QtSurface::FillRectangle(const SolidBrush& brush, float left, float top, float width, float height) {
  if (!finite(left, top, width, height)) return;
  painter_->fillRect(QRectF(left, top, width, height), toQColor(brush.color()));
}

}  // namespace Hydrova::Host
