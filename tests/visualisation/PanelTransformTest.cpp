/*
 * Checks how a grid is laid out on a panel in both directions: from grid indices or world
 * coordinates to panel units, and back. One test gives the scale and corner itself for both y axis
 * directions; the other lets the fit choose them from the panel's size.
 */
#include <hydrova/visualisation/PanelTransform.hpp>

#include <gtest/gtest.h>

using namespace Hydrova;
using Geometries::Geo2D;
using Geometries::GeoMatrix;
using LB::MC::PanelYAxis;

TEST(PanelTransform, CellsLandOnTheirSquaresEitherWayUp) {
  // World coordinates other than the indices, so the world-to-grid step takes part.
  const GeoMatrix geo(4, 3, 10.0, -2.0, 0.5);
  struct Case {
    PanelYAxis axis;
    int x, y;
    double px, py;  // centre of cell (x, y) with 8-unit squares from (100, 50)
  };
  // Up puts row 0 at the bottom, its centre at 50 + 2.5 * 8 = 70; Down gives 50 + 0.5 * 8 = 54.
  const Case cases[] = {
      {PanelYAxis::Up, 0, 0, 104.0, 70.0},   {PanelYAxis::Up, 3, 2, 128.0, 54.0},
      {PanelYAxis::Down, 0, 0, 104.0, 54.0}, {PanelYAxis::Down, 3, 2, 128.0, 70.0},
  };
  for (const Case& c : cases) {
    const auto p = LB::MC::placeOnPanel(geo, 8.0, 100.0, 50.0, c.axis);
    const Geo2D byTransform = p.worldToPanel * geo.world(c.x, c.y);
    EXPECT_DOUBLE_EQ(byTransform.X, c.px);
    EXPECT_DOUBLE_EQ(byTransform.Y, c.py);
    const Geo2D centre = p.cellCentre(c.x, c.y);
    EXPECT_DOUBLE_EQ(centre.X, c.px);
    EXPECT_DOUBLE_EQ(centre.Y, c.py);
    const Geo2D back = p.gridPoint(c.px, c.py);
    EXPECT_DOUBLE_EQ(back.X, c.x);
    EXPECT_DOUBLE_EQ(back.Y, c.y);
    EXPECT_EQ(p.width, 32.0);
    EXPECT_EQ(p.height, 24.0);
  }
}

TEST(PanelTransform, FitTakesTheLargestSquaresAndCentresTheGrid) {
  const GeoMatrix geo(10, 5);
  const auto wide = LB::MC::fitToPanel(geo, 0.0, 0.0, 300.0, 100.0);  // height decides: 20
  EXPECT_EQ(wide.scale, 20.0);
  // Ten columns of 20 take 200 of the 300 units, leaving 50 on either side.
  EXPECT_EQ(wide.left, 50.0);
  EXPECT_EQ(wide.top, 0.0);
  const auto tall = LB::MC::fitToPanel(geo, 10.0, 10.0, 100.0, 300.0);  // width decides: 10
  EXPECT_EQ(tall.scale, 10.0);
  EXPECT_EQ(tall.left, 10.0);
  EXPECT_EQ(tall.top, 10.0 + (300.0 - 50.0) / 2);
  // An empty grid has no size to divide by; the scale must then be 1.
  EXPECT_EQ(LB::MC::fitToPanel(GeoMatrix(0, 0), 0, 0, 10, 10).scale, 1.0);
}
