#include "hydrova/visualisation/PanelTransform.hpp"

#include <algorithm>

namespace Hydrova::LB::MC {

using Geometries::Geo2D;
using Geometries::GeoMatrix;
using Geometries::GeoTransformMatrix;

PanelPlacement placeOnPanel(const GeoMatrix& geo, double scale, double left, double top, PanelYAxis yAxis) {
  const double s = scale;
  const int ny = geo.SizeY();
  // Grid (i, j) -> panel: cell centres half a cell in from the rectangle's edges.
  const GeoTransformMatrix gridToPanel = yAxis == PanelYAxis::Up
                                             ? GeoTransformMatrix(s, 0.0, 0.0, -s, left + 0.5 * s, top + (ny - 0.5) * s)
                                             : GeoTransformMatrix(s, 0.0, 0.0, s, left + 0.5 * s, top + 0.5 * s);
  PanelPlacement p;
  p.worldToPanel = gridToPanel * geo.WorldGeoMatrixTransformer().Matrix();
  p.scale = s;
  p.left = left;
  p.top = top;
  p.width = geo.SizeX() * s;
  p.height = ny * s;
  p.yAxis = yAxis;
  p.rows = ny;
  return p;
}

PanelPlacement fitToPanel(const GeoMatrix& geo, double left, double top, double width, double height,
                          PanelYAxis yAxis) {
  const int nx = geo.SizeX(), ny = geo.SizeY();
  const double scale = nx > 0 && ny > 0 ? std::min(width / nx, height / ny) : 1.0;
  return placeOnPanel(geo, scale, left + (width - nx * scale) / 2, top + (height - ny * scale) / 2, yAxis);
}

Geo2D PanelPlacement::gridPoint(double panelX, double panelY) const {
  const double x = (panelX - left) / scale - 0.5;
  const double y = yAxis == PanelYAxis::Up ? rows - 0.5 - (panelY - top) / scale : (panelY - top) / scale - 0.5;
  return {x, y};
}

Geo2D PanelPlacement::cellCentre(int x, int y) const {
  const double py = yAxis == PanelYAxis::Up ? top + (rows - 0.5 - y) * scale : top + (y + 0.5) * scale;
  return {left + (x + 0.5) * scale, py};
}

}  // namespace Hydrova::LB::MC
