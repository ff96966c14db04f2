#pragma once
// Where a grid lands on a drawing panel: the world-to-panel transform the paint operations
// take, for a geometry and a rectangle of the panel. Panels (images, widgets) count their
// rows downwards; a flow is usually drawn as a plot is, with the grid's y axis upwards.

#include "hydrova/contracts/Geo2D.hpp"
#include "hydrova/contracts/GeoMatrix.hpp"
#include "hydrova/contracts/GeoTransformMatrix.hpp"

namespace Hydrova::LB::MC {

/// Which way the grid's y axis points on the panel.
enum class PanelYAxis {
  Up,    ///< row 0 of the grid at the bottom of the rectangle, as in a plot
  Down,  ///< row 0 at the top, as the panel counts its rows
};

struct PanelPlacement {
  /// World to panel, for PaintVectors, PaintField and the others: a cell's world position
  /// goes to the centre of its square.
  Geometries::GeoTransformMatrix worldToPanel;
  double scale = 1.0;  ///< panel units per cell (the side of a cell's square)
  double left = 0.0, top = 0.0, width = 0.0, height = 0.0;  ///< the rectangle the cells cover
  PanelYAxis yAxis = PanelYAxis::Up;
  int rows = 0;  ///< the grid's SizeY

  /// Grid coordinates (cell centres at whole numbers) of a panel point, e.g. a mouse position.
  Geometries::Geo2D gridPoint(double panelX, double panelY) const;
  /// The panel point of the centre of cell (x, y).
  Geometries::Geo2D cellCentre(int x, int y) const;
};

/// The grid of `geo` as squares of `scale` panel units, the rectangle's top left corner at
/// (left, top).
PanelPlacement placeOnPanel(const Geometries::GeoMatrix& geo, double scale, double left, double top,
                            PanelYAxis yAxis = PanelYAxis::Up);

/// The largest squares that fit the rectangle (left, top, width, height), the grid centred
/// in it. An empty grid gets scale 1.
PanelPlacement fitToPanel(const Geometries::GeoMatrix& geo, double left, double top, double width, double height,
                          PanelYAxis yAxis = PanelYAxis::Up);

}  // namespace Hydrova::LB::MC
