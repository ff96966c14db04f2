#pragma once
// Pictures of the flow, drawn through the visualisation object's own paint operations
// on a QImage, with a title and a labelled colour bar of the range it reports.

#include <QImage>

#include <optional>
#include <string>
#include <utility>

#include "apps/lbflow/Options.hpp"
#include "contracts/GeoMatrix.hpp"
#include "simulation/LBComputationMCNative.hpp"
#include "visualisation/LBVisComputationMCNative.hpp"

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

/// Writes a PNG under a temporary name and renames it; throws OutputError.
void savePng(const QImage& image, const std::string& path);

/// How a quantity is labelled under its colour bar.
std::string quantityLabel(Quantity q);

}  // namespace Hydrova::Flow
