#pragma once
// Pictures of the flow, drawn through the visualisation object's own paint operations
// on a QImage, with a title and a labelled colour bar of the range it reports; and the
// pieces every picture of the programs is made of (colour bar, arrow length, outlines).

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "apps/common/Options.hpp"
#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/contracts/SimTypeFlags.hpp>
#include <hydrova/host/DrawingSurface.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>
#include <hydrova/visualisation/LBVisComputationMCNative.hpp>

namespace Hydrova::Flow {

struct PictureRequest {
  Quantity quantity = Quantity::Speed;
  int arrows = 0;      ///< an arrow every N cells; 0: none
  int isolines = 0;    ///< levels; 0: none
  double scale = 1.0;  ///< pixels per cell
  std::string title;
};

/// Pixels per cell that fit a grid into about 1200 x 900 pixels: whole numbers from one
/// pixel up, fractions below.
double defaultScale(int nx, int ny);

/// The picture's size in pixels for a grid at `scale`.
QSize pictureSize(int nx, int ny, double scale);

struct Picture {
  QImage image;
  /// The range that the field plot reported through ValuesChanged; none when the
  /// quantity was uniform and nothing was coloured.
  std::optional<std::pair<double, double>> range;
};

/// Paints the simulation's current state; call while its worker is at rest or from its
/// step notification. Needs a QGuiApplication for the text.
Picture drawPicture(LB::MC::LBVisComputationMCNative& vis, const LB::MC::LBComputationMCNative& sim,
                    const Geometries::GeoMatrix& geo, const PictureRequest& request);

/// Writes a PNG through writeFileAtomically; throws OutputError.
void savePng(const QImage& image, const std::string& path);

/// How a quantity is labelled under its colour bar.
std::string quantityLabel(Quantity q);

/// The paint operations' selector of a quantity.
LB::Core::SimTypeFlags flagOf(Quantity q);

/// The range a colour plot reported through ValuesChanged.
struct ReportedRange {
  double min = 0.0, max = 0.0;
  std::string minText, maxText;  ///< the "f4" texts of the report
};

/// Records the last range `vis` reports while this object exists.
class RangeRecorder {
public:
  explicit RangeRecorder(LB::MC::LBVisComputationMCNative& vis);
  ~RangeRecorder();
  RangeRecorder(const RangeRecorder&) = delete;
  RangeRecorder& operator=(const RangeRecorder&) = delete;
  const std::optional<ReportedRange>& range() const { return range_; }

private:
  LB::MC::LBVisComputationMCNative& vis_;
  LB::Core::ValuesChangedEventHandler handler_;
  std::optional<ReportedRange> range_;
};

/// The scaling argument of PaintVectors that makes the fastest arrow of the flow (twice
/// its scaled velocity long) span about 90 % of `spacingPixels`; none when the flow is at
/// rest or its speed is not finite, so that no arrow would be drawn anyway.
std::optional<std::int32_t> arrowScaling(const LB::MC::LBComputationMCNative& sim, double spacingPixels);

/// A colour bar of `range` on the scale of the plots in `bar`, and under it, in `labels`,
/// its end values and `label`; a uniform field (no range) gets a gray bar saying so.
void drawColourBar(QPainter& painter, const QRect& bar, const QRect& labels, const std::optional<ReportedRange>& range,
                   const QString& label, const QColor& text);

/// Draws every line dark and three pixels wide, and fills nothing: painted first, under
/// the coloured isolines or arrows, which take their colours from the same scale as the
/// field below them and would otherwise vanish in it.
class OutlineSurface final : public Host::DrawingSurface {
public:
  explicit OutlineSurface(QPainter& p) : painter_(p) {}
  void DrawLine(const Host::Pen& pen, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
  void DrawLine(const Host::Pen& pen, float x1, float y1, float x2, float y2) override;
  void FillRectangle(const Host::SolidBrush&, float, float, float, float) override {}

private:
  QPainter& painter_;
};

}  // namespace Hydrova::Flow
