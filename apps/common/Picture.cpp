#include "apps/common/Picture.hpp"

#include <QBuffer>
#include <QFont>
#include <QImageWriter>
#include <QLineF>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "apps/common/Output.hpp"
#include <hydrova/analysis/Probes.hpp>
#include <hydrova/visualisation/PanelTransform.hpp>
#include <hydrova/contracts/SimTypeFlags.hpp>
#include <hydrova/visualisation/qt/QtSurface.hpp>

namespace Hydrova::Flow {

using Catalogue::defaultColourMap;
using Catalogue::flagOf;
using Catalogue::isSigned;
using Catalogue::physicalUnit;
using Catalogue::Quantity;
using Catalogue::quantityLabel;
using Geometries::GeoTransformMatrix;
using LB::Core::SimTypeFlags;

namespace {

constexpr int margin = 12;
constexpr int titleHeight = 22;
constexpr int barGap = 10;
constexpr int barHeight = 14;
constexpr int labelHeight = 20;
constexpr int minimumWidth = 420;

// Capped far above the largest picture drawn, so that the memory estimate of any grid at
// any scale gets a size, not an overflow.
int pixels(int cells, double scale) { return static_cast<int>(std::lround(std::clamp(cells * scale, 1.0, 1e8))); }
int fieldWidth(int nx, double scale) { return pixels(nx, scale); }
int fieldHeight(int ny, double scale) { return pixels(ny, scale); }

}  // namespace

void LineSurface::DrawLine(const Host::Pen& pen, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  DrawLine(pen, float(x1) + 0.5f, float(y1) + 0.5f, float(x2) + 0.5f, float(y2) + 0.5f);
}

void LineSurface::DrawLine(const Host::Pen&, float x1, float y1, float x2, float y2) {
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
  painter_.setPen(QPen(colour_, width_, Qt::SolidLine, Qt::RoundCap));
  painter_.drawLine(QLineF(x1, y1, x2, y2));
}

double defaultScale(int nx, int ny) {
  const double fit = std::min(1200.0 / std::max(nx, 1), 900.0 / std::max(ny, 1));
  return fit >= 1.0 ? std::round(fit) : fit;
}

QSize pictureSize(int nx, int ny, double scale) {
  const int w = std::max(fieldWidth(nx, scale), minimumWidth) + 2 * margin;
  const int h = margin + titleHeight + fieldHeight(ny, scale) + barGap + barHeight + labelHeight + margin;
  return {w, h};
}

std::optional<LB::MC::ColourScale> chooseScale(const LB::MC::LBVisComputationMCNative& vis,
                                               const Geometries::GeoMatrix& geo, Quantity q,
                                               const ColourChoice& choice) {
  return Catalogue::shownScale(
      q, [&](const LB::MC::RangePolicy& policy) { return vis.FieldRange(flagOf(q), geo, policy); }, choice);
}

void paintFlow(QPainter& painter, Host::DrawingSurface& surface, LB::MC::LBVisComputationMCNative& vis,
               const LB::MC::LBComputationMCNative& sim, const Geometries::GeoMatrix& geo,
               const GeoTransformMatrix& worldToPanel, const FlowLayers& layers,
               const std::optional<LB::MC::ColourScale>& scale, const std::function<void(bool)>& smoothLines) {
  const int nx = geo.SizeX(), ny = geo.SizeY();
  const SimTypeFlags flag = flagOf(layers.quantity);
  if (scale) vis.PaintFieldScaled(0, nx, 0, ny, flag, geo, surface, worldToPanel, *scale);
  LineSurface outline = LineSurface::outline(painter);
  if (scale && layers.isolines >= 2) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    vis.PaintIsolinesScaled(0, nx, 0, ny, layers.isolines, flag, geo, outline, worldToPanel, *scale);
    painter.setRenderHint(QPainter::Antialiasing, false);
    smoothLines(true);
    vis.PaintIsolinesScaled(0, nx, 0, ny, layers.isolines, flag, geo, surface, worldToPanel, *scale);
    smoothLines(false);
  }
  if (layers.arrowEvery > 0)
    if (const auto sc = arrowScaling(sim, layers.arrowEvery * layers.pixelsPerCell)) {
      LineSurface arrows = LineSurface::arrows(painter);
      painter.setRenderHint(QPainter::Antialiasing, true);
      // First the dark outlines of every arrow, then the light arrows over them.
      for (Host::DrawingSurface* pass : {static_cast<Host::DrawingSurface*>(&outline),
                                         static_cast<Host::DrawingSurface*>(&arrows)})
        for (int x = layers.arrowEvery / 2; x < nx; x += layers.arrowEvery)
          for (int y = layers.arrowEvery / 2; y < ny; y += layers.arrowEvery)
            vis.PaintVectors(x, x + 1, y, y + 1, *sc, geo, *pass, worldToPanel);
      painter.setRenderHint(QPainter::Antialiasing, false);
    }
}

double physicalValue(Quantity q, double shown, const LB::Analysis::Units& units) {
  switch (q) {
    case Quantity::Pressure:
      return units.pressure(shown - LB::Analysis::pressureOf(1.0));
    case Quantity::Speed:
    case Quantity::Ux:
    case Quantity::Uy:
      return units.speed(shown);
    case Quantity::Vorticity:
      return units.frequency(shown);
    case Quantity::Temperature:
      return shown;  // carried as given: the runs set their temperatures themselves
  }
  return shown;
}

std::pair<std::string, std::string> barLabels(const LB::MC::ColourScale& scale,
                                              const std::function<double(double)>& shown) {
  auto text = [&](double v) {
    std::ostringstream s;
    s.precision(3);
    s << (shown ? shown(v) : v);
    return s.str();
  };
  return {(scale.clippedLow ? "<= " : "") + text(scale.range.min),
          (scale.clippedHigh ? ">= " : "") + text(scale.range.max)};
}

Picture drawPicture(LB::MC::LBVisComputationMCNative& vis, const LB::MC::LBComputationMCNative& sim,
                    const Geometries::GeoMatrix& geo, const PictureRequest& request,
                    const std::optional<LB::Analysis::Units>& units) {
  const int nx = geo.SizeX(), ny = geo.SizeY();
  const double s = request.scale;
  const QSize size = pictureSize(nx, ny, s);
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull())
    throw OutputError("no memory for a picture of " + std::to_string(size.width()) + "x" +
                      std::to_string(size.height()) + " pixels");
  image.fill(QColor(255, 255, 255));

  const int fw = fieldWidth(nx, s), fh = fieldHeight(ny, s);
  const int left = margin + (size.width() - 2 * margin - fw) / 2, top = margin + titleHeight;
  const GeoTransformMatrix worldToPanel = LB::MC::placeOnPanel(geo, s, left, top).worldToPanel;
  const std::optional<LB::MC::ColourScale> scale = chooseScale(vis, geo, request.quantity, request.colours);
  {
    Host::QtSurface surface(image);
    QPainter& painter = surface.painter();
    // Walls and inactive cells are not painted by the field plot: they keep this gray.
    painter.fillRect(left, top, fw, fh, QColor(110, 110, 110));
    paintFlow(painter, surface, vis, sim, geo, worldToPanel, {request.quantity, request.isolines, request.arrows, s},
              scale, [&](bool on) { surface.setSmoothLines(on); });

    // Title, colour bar and its labels.
    QFont font = painter.font();
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(QColor(0, 0, 0));
    painter.drawText(QRect(margin, margin, size.width() - 2 * margin, titleHeight - 4),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(request.title));
    const int barTop = top + fh + barGap, barLeft = margin, barWidth = size.width() - 2 * margin;
    font.setPixelSize(12);
    painter.setFont(font);
    const QRect labels(barLeft, barTop + barHeight + 2, barWidth, labelHeight - 2);
    const Quantity q = request.quantity;
    QString label = QString::fromUtf8(quantityLabel(q));
    std::function<double(double)> shown;
    if (units) {
      // The pressure shown is the one above that of the lattice density 1.
      if (q == Quantity::Pressure) label = "pressure p \u2212 p\u2080";
      label += QString(" (") + physicalUnit(q) + ")";
      shown = [&](double v) { return physicalValue(q, v, *units); };
    } else if (scale) {
      label += " (lattice units)";
    }
    drawColourBar(painter, QRect(barLeft, barTop, barWidth, barHeight), labels, scale, label, QColor(0, 0, 0), shown);
  }
  return {image, scale};
}

std::optional<std::int32_t> arrowScaling(const LB::MC::LBComputationMCNative& sim, double spacingPixels) {
  const LB::MC::LBComputationMCNative::FieldsReading reading(sim);
  double maxSpeed = 0.0;
  for (int x = 0; x < sim.Ux().nx(); ++x)
    for (int y = 0; y < sim.Ux().ny(); ++y) {
      const double u = sim.Ux().load(x, y), v = sim.Uy().load(x, y);
      maxSpeed = std::max(maxSpeed, std::sqrt(u * u + v * v));
    }
  // The longest arrow (twice the scaled velocity) spans about 90 % of the spacing.
  const double scaling = 0.45 * spacingPixels / maxSpeed;
  if (!(maxSpeed > 1e-12) || !std::isfinite(scaling) || !(scaling < 1e6)) return std::nullopt;
  return static_cast<std::int32_t>(std::max(1L, std::lround(scaling)));
}

void drawColourBar(QPainter& painter, const QRect& bar, const QRect& labels,
                   const std::optional<LB::MC::ColourScale>& scale, const QString& label, const QColor& text,
                   const std::function<double(double)>& shown) {
  painter.setPen(text);
  if (scale) {
    const LB::MC::ValueRange& r = scale->range;
    for (int i = 0; i < bar.width(); ++i) {
      const double v = r.min + (r.max - r.min) * (i / double(std::max(bar.width() - 1, 1)));
      const Host::Color c = LB::MC::colourOf(*scale, v);
      painter.fillRect(bar.left() + i, bar.top(), 1, bar.height(), QColor(c.r, c.g, c.b));
    }
    const auto [low, high] = barLabels(*scale, shown);
    painter.drawText(labels, Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(low));
    painter.drawText(labels, Qt::AlignRight | Qt::AlignTop, QString::fromStdString(high));
    const bool clipped = scale->clippedLow || scale->clippedHigh;
    painter.drawText(labels, Qt::AlignHCenter | Qt::AlignTop, clipped ? label + ", clipped" : label);
  } else {
    painter.fillRect(bar, QColor(200, 200, 200));
    painter.drawText(labels, Qt::AlignHCenter | Qt::AlignTop, label + ": uniform, nothing to colour");
  }
}

void savePng(const QImage& image, const std::string& path) {
  // Encoded in memory and written in one piece: the PNG writer does not report a failed
  // write (it left a truncated file behind on a full disk), and the file writer names the
  // system's reason.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) throw OutputError("cannot encode " + path + ": " + writer.errorString().toStdString());
  buffer.close();
  writeFileAtomically(path, png);
}

}  // namespace Hydrova::Flow
