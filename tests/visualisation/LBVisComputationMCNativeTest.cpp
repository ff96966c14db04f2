#include <hydrova/visualisation/LBVisComputationMCNative.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <hydrova/host/ErrorReporter.hpp>
#include <hydrova/host/RecordingSurface.hpp>

using namespace Hydrova;
using LB::Core::SimTypeFlags;
using LB::Core::ValuesChangedEventArgs;
using Geometries::CellValues;
using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using Geometries::GeoTransformMatrix;
using Host::Color;
using Host::RecordedCall;
using LB::CellType;
using LB::ScalarField;
using LB::MC::LBComputationMCNative;
using LB::MC::LBVisComputationMCNative;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr Color blue{0, 0, 255}, cyan{0, 255, 255}, green{0, 255, 0}, yellow{255, 255, 0}, red{255, 0, 0},
    black{0, 0, 0}, gray{128, 128, 128};

// A simulation built from `geo`, so that its live fields start as the matrix's Rho, Ux
// and Uy layers, with a visualisation object on it, a recording surface and a record of
// every range reported.
class Plot {
public:
  struct Range {
    std::string minText, maxText;
    double minValue, maxValue;
    std::size_t callsBefore;  // surface calls recorded when the range arrived
    const Host::Object* sender;
  };

  explicit Plot(GeoMatrix g) : geo(std::move(g)), sim(geo, 1.0 / 6.0, 1), vis(sim) {
    vis.add_ValuesChanged({this, &Plot::onRange});
  }

  // Stands in for the solver worker, which writes the live fields the painters read.
  static ScalarField& live(const ScalarField& f) { return const_cast<ScalarField&>(f); }

  GeoMatrix geo;
  LBComputationMCNative sim;
  LBVisComputationMCNative vis;
  Host::RecordingSurface surface;
  std::vector<Range> ranges;
  std::function<void()> whenRangeArrives;

private:
  void onRange(Host::Object& sender, const ValuesChangedEventArgs& e) {
    ranges.push_back({e.MinText(), e.MaxText(), e.MinValue(), e.MaxValue(), surface.calls.size(), &sender});
    if (whenRangeArrives) whenRangeArrives();
  }
};

struct ShownErrors {
  std::vector<std::pair<std::string, std::string>> shown;
  Host::ScopedErrorReporter scope{
      [this](const std::string& text, const std::string& caption) { shown.emplace_back(text, caption); }};
};

GeoTransformMatrix transform(double scale, double dx, double dy) { return {scale, 0.0, 0.0, scale, dx, dy}; }

}  // namespace

// ---- Colour scale ----

TEST(ColourScale, BandsClampsAndBlack) {
  struct Case {
    double minVal, maxVal, val;
    Color expected;
  };
  const Case cases[] = {
      {0, 4, 0, blue},
      {0, 4, 0.5, {0, 127, 255}},
      {0, 4, 1, cyan},
      {0, 4, 1.5, {0, 255, 128}},
      {0, 4, 2, green},
      {0, 4, 2.5, {127, 255, 0}},
      {0, 4, 3, yellow},
      {0, 4, 3.5, {255, 128, 0}},
      {0, 4, 4, red},
      {0, 4, 9, red},        // the maximum rises to the value
      {0, 4, -1, blue},      // below the minimum: green clamped to 0
      {0, 4, -1e300, blue},  // a product far beyond any integer
      {0, 4, -inf, blue},
      {0, 4, NaN, black},
      {0, 4, inf, black},        // inf / inf
      {-2, -1, -1.5, black},     // maximum below 1e-08
      {0, 5e-09, 1e-09, black},  // ... also when the value is above it
      {0, 1e-08, 1e-08, red},    // 1e-08 itself is not below
      {0, NaN, 1, black},
      {1, 1, 1, black},  // 0 / 0
      {1, 1, 2, red},
      {1, 1, 0.5, blue},  // -inf
  };
  for (const Case& c : cases)
    EXPECT_EQ(LBVisComputationMCNative::calcColor(c.minVal, c.maxVal, c.val), c.expected)
        << c.minVal << " " << c.maxVal << " " << c.val;
}

// ---- The value-range event ----

TEST(ValuesChanged, SubscribersInOrderWithTheVisualisationAsSender) {
  Plot plot(GeoMatrix(2, 2));
  std::vector<std::string> calls;
  struct Listener {
    std::vector<std::string>* out;
    void on(Host::Object&, const ValuesChangedEventArgs& e) { out->push_back(e.MaxText()); }
  } first{&calls}, stranger{&calls};
  plot.vis.add_ValuesChanged({&first, &Listener::on});
  plot.vis.add_ValuesChanged({&first, &Listener::on});
  plot.vis.PaintColVectors(0, 2, 0, 2, 1, plot.geo, plot.surface, {});
  EXPECT_EQ(calls.size(), 2u);  // added twice: called twice
  plot.vis.remove_ValuesChanged({&first, &Listener::on});
  plot.vis.remove_ValuesChanged({&stranger, &Listener::on});  // never added: no change
  plot.vis.PaintColVectors(0, 2, 0, 2, 1, plot.geo, plot.surface, {});
  EXPECT_EQ(calls.size(), 3u);
  ASSERT_EQ(plot.ranges.size(), 2u);
  EXPECT_EQ(plot.ranges[0].sender, &plot.vis);
}

// ---- Vector plots ----

TEST(VectorPlots, WorkedExampleArrow) {
  GeoMatrix geo(3, 2);
  geo.setCell(1, 0, {CellType::Fluid, 1.0, 0.1, 0.05});
  Plot plot(std::move(geo));
  const GeoTransformMatrix toPanel = transform(1.0, 99.0, 50.0);  // cell (1, 0) at (100, 50)
  plot.vis.PaintVectors(0, 3, 0, 2, 100, plot.geo, plot.surface, toPanel);
  const std::vector<RecordedCall> arrow = {
      RecordedCall::intLine(gray, 90, 55, 110, 45),
      RecordedCall::intLine(gray, 110, 45, 103, 43),
      RecordedCall::intLine(gray, 110, 45, 108, 53),
  };
  EXPECT_EQ(plot.surface.calls, arrow);
  EXPECT_TRUE(plot.ranges.empty());

  // The coloured arrow is the same, in the colour of the largest speed.
  plot.surface.calls.clear();
  plot.vis.PaintColVectors(0, 3, 0, 2, 100, plot.geo, plot.surface, toPanel);
  ASSERT_EQ(plot.surface.calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plot.surface.calls[i].v, arrow[i].v);
    EXPECT_EQ(plot.surface.calls[i].color, red);
  }
  ASSERT_EQ(plot.ranges.size(), 1u);
  EXPECT_EQ(plot.ranges[0].minText, "0.0000");
  EXPECT_EQ(plot.ranges[0].maxText, "0.1118");
  EXPECT_EQ(plot.ranges[0].callsBefore, 0u);
}

TEST(VectorPlots, OnlyInactiveCellsAndCellsAtRestGetNoArrow) {
  GeoMatrix geo(5, 3);
  geo.setCell(1, 0, {CellType::Fluid, 1.0, 0.1, 0.0});  // one component is enough
  geo.setCell(2, 0, {CellType::Fluid, 1.0, 0.0, -0.2});
  geo.setCell(3, 0, {CellType::Inactive, 1.0, 0.1, 0.1});
  geo.setCell(4, 0, {4.000000000000001, 1.0, 0.1, 0.1});  // not Inactive
  geo.setCell(0, 1, {CellType::Wall, 1.0, 0.1, 0.0});
  geo.setCell(1, 1, CellValues::velocity(0.1, 0.0));
  geo.setCell(2, 1, {CellType::DensityBoundary, 1.0, 0.0, 0.1});
  geo.setCell(3, 1, {CellType::Fluid, 1.0, -0.0, 0.0});  // negative zero is at rest
  geo.setCell(0, 2, {CellType::Fluid, 1.0, 0.1, 0.1});   // outside the view
  Plot plot(std::move(geo));
  // Scaling 0 puts all three lines of an arrow on its cell's panel point (10 x, 10 y).
  plot.vis.PaintVectors(0, 5, 0, 2, 0, plot.geo, plot.surface, transform(10.0, 0.0, 0.0));
  std::vector<std::pair<int, int>> cells;
  for (std::size_t i = 0; i < plot.surface.calls.size(); i += 3) {
    const auto& v = plot.surface.calls[i].v;
    EXPECT_EQ(v[0], v[2]);
    cells.emplace_back(int(v[0]) / 10, int(v[1]) / 10);
  }
  const std::vector<std::pair<int, int>> expected = {{0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {4, 0}};
  EXPECT_EQ(cells, expected);
  EXPECT_EQ(plot.surface.calls.size(), 3 * expected.size());
}

TEST(VectorPlots, CoordinatesRoundByAddingOneHalfAndTruncating) {
  struct Case {
    double px, py;
    int x, y;
  };
  const Case cases[] = {{-3.7, 2.5, -3, 3}, {-2.5, -0.4, -2, 0}, {1.49, -0.6, 1, 0}, {-1.6, 7.0, -1, 7}};
  for (const Case& c : cases) {
    GeoMatrix geo(1, 1);
    geo.setCell(0, 0, {CellType::Fluid, 1.0, 0.1, 0.1});
    Plot plot(std::move(geo));
    plot.vis.PaintVectors(0, 1, 0, 1, 0, plot.geo, plot.surface, transform(1.0, c.px, c.py));
    const RecordedCall point = RecordedCall::intLine(gray, c.x, c.y, c.x, c.y);
    EXPECT_EQ(plot.surface.calls, std::vector<RecordedCall>(3, point)) << c.px << ", " << c.py;
  }
}

TEST(VectorPlots, ArrowsThatCannotBeDrawnAreSkipped) {
  // Diverged velocities, and one that is finite but lands beyond any 32-bit coordinate.
  const double bad[][2] = {{NaN, 0.1}, {0.1, NaN}, {inf, 0.0}, {0.0, -inf}, {3e8, 0.0}};
  for (const auto& uv : bad) {
    GeoMatrix geo(2, 1);
    geo.setCell(0, 0, {CellType::Fluid, 1.0, uv[0], uv[1]});
    geo.setCell(1, 0, {CellType::Fluid, 1.0, 0.1, 0.0});
    Plot plot(std::move(geo));
    plot.vis.PaintVectors(0, 2, 0, 1, 10, plot.geo, plot.surface, {});
    EXPECT_EQ(plot.surface.calls.size(), 3u) << uv[0] << ", " << uv[1];
    plot.surface.calls.clear();
    plot.vis.PaintColVectors(0, 2, 0, 1, 10, plot.geo, plot.surface, {});
    EXPECT_EQ(plot.surface.calls.size(), 3u) << uv[0] << ", " << uv[1];
  }
}

TEST(VectorPlots, ColoursReferToTheLargestSpeedOfTheWholeGrid) {
  // The largest speed, 0.4, sits in a cell outside the view or in a skipped Inactive cell.
  for (double fastType : {CellType::Wall, CellType::Inactive}) {
    GeoMatrix geo(5, 1);
    geo.setCell(0, 0, {fastType, 1.0, 0.4, 0.0});
    geo.setCell(1, 0, {CellType::Fluid, 1.0, 0.1, 0.0});
    geo.setCell(2, 0, {CellType::Fluid, 1.0, 0.0, -0.2});
    geo.setCell(3, 0, {CellType::Inactive, 1.0, 0.0, NaN});  // a NaN speed is never the largest
    Plot plot(std::move(geo));
    const int minX = fastType == CellType::Wall ? 1 : 0;
    plot.vis.PaintColVectors(minX, 4, 0, 1, 10, plot.geo, plot.surface, {});
    ASSERT_EQ(plot.surface.calls.size(), 6u);
    EXPECT_EQ(plot.surface.calls[0].color, cyan);   // 0.1 of 0.4
    EXPECT_EQ(plot.surface.calls[3].color, green);  // 0.2 of 0.4
    ASSERT_EQ(plot.ranges.size(), 1u);
    EXPECT_EQ(plot.ranges[0].maxText, "0.4000");

    // An empty view draws nothing but still reports the range.
    plot.surface.calls.clear();
    plot.vis.PaintColVectors(2, 2, 0, 1, 10, plot.geo, plot.surface, {});
    EXPECT_TRUE(plot.surface.calls.empty());
    EXPECT_EQ(plot.ranges.size(), 2u);
  }
}

TEST(VectorPlots, FailuresReachTheCaller) {
  GeoMatrix geo(2, 1);
  geo.setCell(0, 0, {CellType::Fluid, 1.0, 0.1, 0.0});
  geo.setCell(1, 0, {CellType::Fluid, 1.0, 0.1, 0.0});
  Plot plot(std::move(geo));
  ShownErrors errors;
  Host::RecordingSurface failing, other;
  failing.failAfter(4);
  EXPECT_THROW(plot.vis.PaintVectors(0, 2, 0, 1, 10, plot.geo, failing, {}), std::runtime_error);
  EXPECT_EQ(failing.calls.size(), 4u);  // what was drawn stays
  EXPECT_THROW(plot.vis.PaintVectors(0, 3, 0, 1, 10, plot.geo, other, {}), std::out_of_range);
  EXPECT_EQ(other.calls.size(), 6u);
  plot.whenRangeArrives = [] { throw std::runtime_error("subscriber failed"); };
  EXPECT_THROW(plot.vis.PaintColVectors(0, 2, 0, 1, 10, plot.geo, plot.surface, {}), std::runtime_error);
  EXPECT_TRUE(plot.surface.calls.empty());
  EXPECT_TRUE(errors.shown.empty());
}

// ---- Cell field plot ----

TEST(FieldPlot, SquaresOfTheViewInteriorInTheirColours) {
  GeoMatrix geo(5, 4);
  geo.setCell(0, 0, {CellType::Fluid, 1.0, 1.0, 0.0});  // the largest Fluid speed
  geo.setCell(1, 1, {CellType::Fluid, 1.0, 0.3, 0.4});  // speed 0.5
  geo.setCell(2, 1, {CellType::Wall, 1.0, 0.3, 0.0});
  geo.setCell(3, 1, {CellType::Inactive, 1.0, 0.3, 0.0});
  geo.setCell(1, 2, CellValues::velocity(2.0, 0.0));  // above the range: does not enter it
  geo.setCell(2, 2, CellValues::density(1.0));
  Plot plot(std::move(geo));
  // Cells 7.5 panel units apart: squares of 8.5 from P - 4.25.
  plot.vis.PaintField(0, 5, 0, 4, SimTypeFlags::Speed, plot.geo, plot.surface, transform(7.5, 10.0, 20.0));
  const std::vector<RecordedCall> expected = {
      RecordedCall::fill(green, 13.25f, 23.25f, 8.5f, 8.5f),  // (1, 1)
      RecordedCall::fill(red, 13.25f, 30.75f, 8.5f, 8.5f),    // (1, 2)
      RecordedCall::fill(blue, 20.75f, 30.75f, 8.5f, 8.5f),   // (2, 2)
      RecordedCall::fill(blue, 28.25f, 30.75f, 8.5f, 8.5f),   // (3, 2)
  };
  EXPECT_EQ(plot.surface.calls, expected);
  ASSERT_EQ(plot.ranges.size(), 1u);
  EXPECT_EQ(plot.ranges[0].minText, "0.0000");
  EXPECT_EQ(plot.ranges[0].maxText, "1.0000");
  EXPECT_EQ(plot.ranges[0].callsBefore, 0u);
}

TEST(FieldPlot, TheFirstQuantityBitSetDecides) {
  // All Fluid. The one interior cell (1, 1) has vorticity -0.25 - 0.125.
  GeoMatrix geo(3, 3);
  geo.setCell(2, 2, {CellType::Fluid, 1.5, 0.0, 0.0});
  geo.setCell(1, 2, {CellType::Fluid, 1.0, 0.25, 0.0});
  geo.setCell(2, 1, {CellType::Fluid, 1.0, 0.0, -0.5});
  Plot plot(std::move(geo));
  struct Case {
    std::int32_t flags;
    double minValue, maxValue;
  };
  const double p = 0.333333333333333;
  const Case cases[] = {
      {16 | 1, -0.375, -0.375},     // vorticity, with factor 1
      {1 | 2, 1.0 * p, 1.5 * p},    // pressure: not 1/3 of the density
      {2 | 4, 0.0, 0.5},            // speed
      {4 | 8, 0.0, 0.25},           // x velocity
      {8 | 32, -0.5, 0.0},          // y velocity; unknown bits are ignored
  };
  ASSERT_NE(1.5 * p, 0.5);
  for (const Case& c : cases) {
    plot.ranges.clear();
    // The isolines report even a flat range; a view of no cells draws nothing.
    plot.vis.PaintIsolines(0, 0, 0, 0, 5, SimTypeFlags(c.flags), plot.geo, plot.surface, {});
    ASSERT_EQ(plot.ranges.size(), 1u) << c.flags;
    EXPECT_EQ(plot.ranges[0].minValue, c.minValue) << c.flags;
    EXPECT_EQ(plot.ranges[0].maxValue, c.maxValue) << c.flags;
  }
}

TEST(FieldPlot, VorticityFallsBackToOneSidedDifferencesBesideNonFluidCells) {
  // One interior cell (1, 1): uy 1, 4, 11 from left to right, ux 0.5, 1, 1.25 from below to above.
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> notFluid;
    double vorticity;  // NaN: the cell is not Fluid and enters no range
  };
  const Case cases[] = {
      {"all Fluid", {}, 5.0 - 0.375},
      {"right", {{2, 1}}, 3.0 - 0.375},
      {"left", {{0, 1}}, 7.0 - 0.375},
      {"left and right", {{0, 1}, {2, 1}}, 0.0 - 0.375},
      {"above", {{1, 2}}, 5.0 - 0.5},
      {"below", {{1, 0}}, 5.0 - 0.25},
      {"below and above", {{1, 0}, {1, 2}}, 5.0 - 0.0},
      {"the cell itself", {{1, 1}}, NaN},
  };
  for (const Case& c : cases) {
    GeoMatrix geo(3, 3);
    geo.setCell(0, 1, {CellType::Fluid, 1.0, 0.0, 1.0});
    geo.setCell(1, 1, {CellType::Fluid, 1.0, 1.0, 4.0});
    geo.setCell(2, 1, {CellType::Fluid, 1.0, 0.0, 11.0});
    geo.setCell(1, 0, {CellType::Fluid, 1.0, 0.5, 0.0});
    geo.setCell(1, 2, {CellType::Fluid, 1.0, 1.25, 0.0});
    double type = CellType::Wall;
    for (auto [x, y] : c.notFluid) {
      geo.Set(x, y, GeoLayer::Type, type);
      type = CellType::VelocityBoundary;  // boundary cells are not Fluid either
    }
    Plot plot(std::move(geo));
    plot.vis.PaintIsolines(0, 0, 0, 0, 5, SimTypeFlags::Vorticity, plot.geo, plot.surface, {});
    ASSERT_EQ(plot.ranges.size(), 1u) << c.name;
    if (std::isnan(c.vorticity)) {
      EXPECT_EQ(plot.ranges[0].minValue, 1.7e308) << c.name;
      EXPECT_EQ(plot.ranges[0].maxValue, -1.7e308) << c.name;
    } else {
      EXPECT_EQ(plot.ranges[0].minValue, c.vorticity) << c.name;
      EXPECT_EQ(plot.ranges[0].maxValue, c.vorticity) << c.name;
    }
  }
}

TEST(FieldPlot, FlatRangesNarrowViewsAndGridsWithoutFluid) {
  {  // every velocity still 0: nothing painted, nothing reported
    Plot plot(GeoMatrix(4, 4));
    plot.vis.PaintField(0, 4, 0, 4, SimTypeFlags::VelocityX, plot.geo, plot.surface, {});
    EXPECT_TRUE(plot.surface.calls.empty());
    EXPECT_TRUE(plot.ranges.empty());
  }
  {  // a view of two columns fills no square but reports the range
    GeoMatrix geo(4, 4);
    geo.setCell(0, 0, {CellType::Fluid, 1.2, 0.0, 0.0});
    Plot plot(std::move(geo));
    plot.vis.PaintField(1, 3, 0, 4, SimTypeFlags::Pressure, plot.geo, plot.surface, {});
    EXPECT_TRUE(plot.surface.calls.empty());
    EXPECT_EQ(plot.ranges.size(), 1u);
  }
  {  // no Fluid cell: the starting values are reported, the boundary cells filled black
    GeoMatrix geo(3, 3);
    geo.fillRect(0, 0, 3, 3, CellValues::density(1.0));
    Plot plot(std::move(geo));
    plot.vis.PaintField(0, 3, 0, 3, SimTypeFlags::Pressure, plot.geo, plot.surface, {});
    ASSERT_EQ(plot.ranges.size(), 1u);
    EXPECT_EQ(plot.ranges[0].minValue, 1.7e308);
    EXPECT_EQ(plot.ranges[0].maxValue, -1.7e308);
    EXPECT_EQ(plot.surface.calls, std::vector<RecordedCall>{RecordedCall::fill(black, 0.0f, 0.0f, 2.0f, 2.0f)});
  }
}

TEST(FieldPlot, ValuesOutsideTheRangeOrNotFiniteStillGetAColour) {
  GeoMatrix geo(5, 3);
  geo.setCell(0, 0, {CellType::Fluid, 3.0, 0.0, 0.0});
  geo.setCell(1, 1, {CellType::Fluid, NaN, 0.0, 0.0});  // enters no range, drawn black
  Plot plot(std::move(geo));
  // While the range is reported, the worker moves cells beyond it.
  plot.whenRangeArrives = [&] {
    Plot::live(plot.sim.Rho()).store(2, 1, 1e300);
    Plot::live(plot.sim.Rho()).store(3, 1, -inf);
  };
  plot.vis.PaintField(0, 5, 0, 3, SimTypeFlags::Pressure, plot.geo, plot.surface, {});
  ASSERT_EQ(plot.ranges.size(), 1u);
  EXPECT_EQ(plot.ranges[0].minValue, 1.0 * 0.333333333333333);
  EXPECT_EQ(plot.ranges[0].maxValue, 3.0 * 0.333333333333333);
  ASSERT_EQ(plot.surface.calls.size(), 3u);
  EXPECT_EQ(plot.surface.calls[0].color, black);
  EXPECT_EQ(plot.surface.calls[1].color, red);
  EXPECT_EQ(plot.surface.calls[2].color, blue);
}

// ---- Isolines ----

namespace {
// The worked example: Fluid cells at world (1, 1), (2, 1), (1, 2), (2, 2), grid cells
// (2, 2) .. (3, 3), with x velocities 0.5, 1.5, 2.5, 3.5; cell (0, 0) makes the range 0 .. 4.
GeoMatrix workedIsolineGeometry() {
  GeoMatrix geo(4, 4, -1.0, -1.0);
  geo.setCell(0, 0, {CellType::Fluid, 1.0, 4.0, 0.0});
  geo.setCell(2, 2, {CellType::Fluid, 1.0, 0.5, 0.0});
  geo.setCell(3, 2, {CellType::Fluid, 1.0, 1.5, 0.0});
  geo.setCell(2, 3, {CellType::Fluid, 1.0, 2.5, 0.0});
  geo.setCell(3, 3, {CellType::Fluid, 1.0, 3.5, 0.0});
  return geo;
}
}  // namespace

TEST(Isolines, WorkedExample) {
  Plot plot(workedIsolineGeometry());
  // Panel = 10 * world + (20, 30).
  plot.vis.PaintIsolines(2, 3, 2, 3, 5, SimTypeFlags::VelocityX, plot.geo, plot.surface, transform(10, 20, 30));
  const std::vector<RecordedCall> expected = {
      RecordedCall::floatLine(cyan, 30.0f, 42.5f, 35.0f, 40.0f),     // level 1: (1, 1.25) - (1.5, 1)
      RecordedCall::floatLine(green, 35.0f, 45.0f, 30.0f, 47.5f),    // level 2: (1.5, 1.5) - (1, 1.75)
      RecordedCall::floatLine(green, 40.0f, 42.5f, 35.0f, 45.0f),    // level 2: (2, 1.25) - (1.5, 1.5)
      RecordedCall::floatLine(yellow, 35.0f, 50.0f, 40.0f, 47.5f),   // level 3: (1.5, 2) - (2, 1.75)
  };
  EXPECT_EQ(plot.surface.calls, expected);
  ASSERT_EQ(plot.ranges.size(), 1u);
  EXPECT_EQ(plot.ranges[0].minText, "0.0000");
  EXPECT_EQ(plot.ranges[0].maxText, "4.0000");
  EXPECT_EQ(plot.ranges[0].callsBefore, 0u);
}

TEST(Isolines, SegmentsOfSpecialTriangles) {
  struct Case {
    const char* name;
    double a, b, c, d;           // x velocities of (2, 2), (3, 2), (2, 3), (3, 3)
    double dType;                // type of (3, 3)
    double rangeMax;             // x velocity of (0, 0)
    std::int32_t numbIsos;
    std::size_t segments;
  };
  const Case cases[] = {
      {"a non-Fluid vertex drops the second triangle", 0.5, 1.5, 2.5, 3.5, CellType::Wall, 4.0, 5, 2},
      {"levels through vertices cross one edge only", 1.0, 2.0, 3.0, 0.0, CellType::Wall, 4.0, 5, 0},
      {"the lowest value at C", 2.5, 3.5, 0.5, 0.0, CellType::Wall, 4.0, 5, 3},
      {"a NaN vertex", NaN, 1.5, 2.5, 3.5, CellType::Fluid, 4.0, 5, 2},
      {"an infinite vertex", 0.5, 1.5, inf, 3.5, CellType::Fluid, 4.0, 5, 0},
      {"a flat range", 0.0, 0.0, 0.0, 0.0, CellType::Fluid, 0.0, 5, 0},
      {"a step below 1e-10", 0.2e-8, 0.4e-8, 0.6e-8, 0.8e-8, CellType::Fluid, 1e-8, 1000, 0},
  };
  for (const Case& c : cases) {
    GeoMatrix geo = workedIsolineGeometry();
    geo.Set(2, 2, GeoLayer::Ux, c.a);
    geo.Set(3, 2, GeoLayer::Ux, c.b);
    geo.Set(2, 3, GeoLayer::Ux, c.c);
    geo.Set(3, 3, GeoLayer::Ux, c.d);
    geo.Set(3, 3, GeoLayer::Type, c.dType);
    geo.Set(0, 0, GeoLayer::Ux, c.rangeMax);
    Plot plot(std::move(geo));
    plot.vis.PaintIsolines(2, 3, 2, 3, c.numbIsos, SimTypeFlags::VelocityX, plot.geo, plot.surface, {});
    EXPECT_EQ(plot.surface.calls.size(), c.segments) << c.name;
    EXPECT_EQ(plot.ranges.size(), 1u) << c.name;
  }
}

TEST(Isolines, AnchorsOfTheWidenedView) {
  // The quantity grows by 1 per cell along one axis and the levels lie halfway between
  // cells, so every triangle gets one segment and the segments show their anchors.
  struct Case {
    std::int32_t min, max;
    std::set<int> anchors;
  };
  const Case cases[] = {
      {0, 8, {1, 2, 3, 4, 5, 6}},  // first anchor 1, last SizeX - 2
      {5, 7, {5, 6}},
      {3, 5, {3, 4}},
      {0, 1, {}},
  };
  for (bool alongX : {true, false}) {
    GeoMatrix geo(alongX ? 8 : 3, alongX ? 3 : 8);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 3; ++j) {
        if (alongX) geo.Set(i, j, GeoLayer::Ux, i);
        else geo.Set(j, i, GeoLayer::Uy, i);
      }
    Plot plot(std::move(geo));
    for (const Case& c : cases) {
      plot.surface.calls.clear();
      const SimTypeFlags flags = alongX ? SimTypeFlags::VelocityX : SimTypeFlags::VelocityY;
      if (alongX)
        plot.vis.PaintIsolines(c.min, c.max, 0, 3, 15, flags, plot.geo, plot.surface, {});
      else
        plot.vis.PaintIsolines(0, 3, c.min, c.max, 15, flags, plot.geo, plot.surface, {});
      std::set<int> anchors;
      for (const auto& call : plot.surface.calls)
        anchors.insert(int(std::floor(alongX ? std::min(call.v[0], call.v[2]) : std::min(call.v[1], call.v[3]))));
      EXPECT_EQ(anchors, c.anchors) << (alongX ? "x " : "y ") << c.min << ".." << c.max;
      EXPECT_EQ(plot.surface.calls.size(), 2 * c.anchors.size());  // one row of anchors, two triangles each
    }
  }
}

TEST(Isolines, LevelCountsBelowTwoReportTheRangeAndDrawNothing) {
  Plot plot(workedIsolineGeometry());
  ShownErrors errors;
  for (std::int32_t numbIsos : {1, 0, -3, std::numeric_limits<std::int32_t>::min()}) {
    plot.ranges.clear();
    plot.vis.PaintIsolines(2, 3, 2, 3, numbIsos, SimTypeFlags::VelocityX, plot.geo, plot.surface, {});
    EXPECT_EQ(plot.ranges.size(), 1u) << numbIsos;
  }
  EXPECT_TRUE(plot.surface.calls.empty());
  EXPECT_TRUE(errors.shown.empty());
}

TEST(Isolines, LiveValuesBeyondTheRangeSkipTheirTriangles) {
  Plot plot(workedIsolineGeometry());
  // A value far beyond the range would give a level index beyond any integer.
  plot.whenRangeArrives = [&] { Plot::live(plot.sim.Ux()).store(3, 3, 1e300); };
  plot.vis.PaintIsolines(2, 3, 2, 3, 5, SimTypeFlags::VelocityX, plot.geo, plot.surface, {});
  EXPECT_EQ(plot.surface.calls.size(), 2u);  // triangle 1 only
}

// ---- What the colour plots have in common ----

TEST(ColourPlots, NoQuantitySelectedDrawsAndReportsNothing) {
  Plot plot(workedIsolineGeometry());
  ShownErrors errors;
  for (std::int32_t flags : {0, 32, -32}) {
    plot.vis.PaintField(0, 4, 0, 4, SimTypeFlags(flags), plot.geo, plot.surface, {});
    plot.vis.PaintIsolines(0, 4, 0, 4, 5, SimTypeFlags(flags), plot.geo, plot.surface, {});
  }
  EXPECT_TRUE(plot.surface.calls.empty());
  EXPECT_TRUE(plot.ranges.empty());
  EXPECT_TRUE(errors.shown.empty());
}

TEST(ColourPlots, FailuresInsideAreReportedAndTheCallReturns) {
  const std::string fieldMessage = "LBVisComputationMCUnsafe.PaintField()\n\n";
  const std::string isolineMessage = "LBVisComputationMCUnsafe.PaintIsolines()\n\n";
  auto field = [](Plot& p, std::int32_t minX, std::int32_t maxX) {
    p.vis.PaintField(minX, maxX, 0, 4, SimTypeFlags::VelocityX, p.geo, p.surface, {});
  };
  auto isolines = [](Plot& p, std::int32_t minX, std::int32_t maxX) {
    p.vis.PaintIsolines(minX, maxX, 0, 4, 5, SimTypeFlags::VelocityX, p.geo, p.surface, {});
  };
  struct Case {
    const char* name;
    std::function<void(Plot&, std::int32_t, std::int32_t)> paint;
    std::int32_t minX, maxX;
    bool subscriberFails;
    std::size_t surfaceFailsAfter;  // calls recorded before the surface fails
    const std::string& message;
    std::size_t ranges, calls;
  };
  const std::size_t never = std::numeric_limits<std::size_t>::max();
  const Case cases[] = {
      // Measuring the squares reads column SizeX, which the matrix refuses.
      {"one-column view at the right edge", field, 3, 4, false, never, fieldMessage, 0, 0},
      {"field: subscriber fails", field, 0, 4, true, never, fieldMessage, 1, 0},
      {"field: surface fails", field, 0, 4, false, 1, fieldMessage, 1, 1},
      {"isolines: subscriber fails", isolines, 0, 4, true, never, isolineMessage, 1, 0},
      {"isolines: surface fails", isolines, 2, 3, false, 2, isolineMessage, 1, 2},
      {"isolines: view beyond the grid", isolines, 3, 9, false, never, isolineMessage, 1, 0},
  };
  for (const Case& c : cases) {
    Plot plot(workedIsolineGeometry());
    ShownErrors errors;
    if (c.subscriberFails) plot.whenRangeArrives = [] { throw std::runtime_error("subscriber failed"); };
    if (c.surfaceFailsAfter != never) plot.surface.failAfter(c.surfaceFailsAfter);
    EXPECT_NO_THROW(c.paint(plot, c.minX, c.maxX)) << c.name;
    ASSERT_EQ(errors.shown.size(), 1u) << c.name;
    EXPECT_EQ(errors.shown[0].first, c.message) << c.name;
    EXPECT_EQ(errors.shown[0].second, "Fehler") << c.name;
    EXPECT_EQ(plot.ranges.size(), c.ranges) << c.name;
    EXPECT_EQ(plot.surface.calls.size(), c.calls) << c.name;
  }
}

TEST(AllPlots, WithoutStorageNothingIsReadDrawnOrReported) {
  // A simulation without storage, as after a failed geometry update, asked to paint the
  // matrix it was meant to take over.
  GeoMatrix empty(0, 0);
  LBComputationMCNative sim(empty, 1.0 / 6.0, 1);
  LBVisComputationMCNative vis(sim);
  int reported = 0;
  vis.add_ValuesChanged([&reported](Host::Object&, const ValuesChangedEventArgs&) { ++reported; });
  const GeoMatrix geo = workedIsolineGeometry();
  Host::RecordingSurface surface;
  ShownErrors errors;
  vis.PaintVectors(0, 4, 0, 4, 10, geo, surface, {});
  vis.PaintColVectors(0, 4, 0, 4, 10, geo, surface, {});
  // Views that would otherwise make the matrix fail: nothing is read, so nothing fails.
  vis.PaintField(3, 4, 0, 4, SimTypeFlags::Speed, geo, surface, {});
  vis.PaintIsolines(0, 9, 0, 4, 5, SimTypeFlags::Vorticity, geo, surface, {});
  EXPECT_TRUE(surface.calls.empty());
  EXPECT_EQ(reported, 0);
  EXPECT_TRUE(errors.shown.empty());
}

TEST(AllPlots, EmptyViewsWithAnExtremeOtherRangeDrawNothing) {
  // The other range spans all of int32 where the plot would otherwise walk it; ranges are
  // still reported where the plot reports before drawing.
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  using Paint = std::function<void(Plot&)>;
  const struct {
    const char* name;
    Paint paint;
    std::size_t ranges;
  } cases[] = {
      {"vectors, no rows", [](Plot& p) { p.vis.PaintVectors(lo, hi, 2, 2, 10, p.geo, p.surface, {}); }, 0},
      {"vectors, no columns", [](Plot& p) { p.vis.PaintVectors(3, 1, lo, hi, 10, p.geo, p.surface, {}); }, 0},
      {"coloured vectors, inverted rows",
       [](Plot& p) { p.vis.PaintColVectors(lo, hi, 3, 1, 10, p.geo, p.surface, {}); }, 1},
      // Two rows leave no interior row; the squares are measured inside the grid.
      {"field, no interior row",
       [](Plot& p) { p.vis.PaintField(0, hi, 1, 3, SimTypeFlags::VelocityX, p.geo, p.surface, {}); }, 1},
      {"isolines, no anchor row",
       [](Plot& p) { p.vis.PaintIsolines(lo, hi, 2, 2, 5, SimTypeFlags::VelocityX, p.geo, p.surface, {}); }, 1},
      {"isolines, no anchor column",
       [](Plot& p) { p.vis.PaintIsolines(hi, lo, lo, hi, 5, SimTypeFlags::VelocityX, p.geo, p.surface, {}); }, 1},
  };
  for (const auto& c : cases) {
    Plot plot(workedIsolineGeometry());
    ShownErrors errors;
    c.paint(plot);
    EXPECT_TRUE(plot.surface.calls.empty()) << c.name;
    EXPECT_EQ(plot.ranges.size(), c.ranges) << c.name;
    EXPECT_TRUE(errors.shown.empty()) << c.name;
  }
}

TEST(PaintingDuringARun, EveryPlotWhileTheWorkerSteps) {
  GeoMatrix geo(40, 16);
  geo.fillRect(0, 1, 1, 15, CellValues::velocity(0.05, 0.0));
  geo.fillRect(39, 1, 40, 15, CellValues::density(1.0));
  geo.fillRect(0, 0, 40, 1, CellValues::wall());
  geo.fillRect(0, 15, 40, 16, CellValues::wall());
  geo.fillDisc(10, 8, 3, CellValues::wall());
  LBComputationMCNative sim(geo, 0.02, 5);
  LBVisComputationMCNative vis(sim);
  std::atomic<int> ranges{0};
  vis.add_ValuesChanged([&ranges](Host::Object&, const ValuesChangedEventArgs&) { ++ranges; });
  // A host that repaints on every notification paints on the worker thread, at the same
  // time as its drawing thread paints.
  Host::RecordingSurface onWorker;
  std::atomic<int> batches{0};
  sim.add_TimeStepsCalculated([&](Host::Object&, const Host::EventArgs&) {
    vis.PaintField(0, 40, 0, 16, SimTypeFlags::Speed, geo, onWorker, {});
    ++batches;
  });
  sim.RunLBGK();
  Host::RecordingSurface surface;
  ShownErrors errors;
  // Paint without pause across several batches, so that painting overlaps stepping.
  const int until = batches.load() + 4;
  while (batches.load() < until && !sim.Ended()) {
    surface.calls.clear();
    vis.PaintVectors(0, 40, 0, 16, 10, geo, surface, {});
    vis.PaintColVectors(0, 40, 0, 16, 10, geo, surface, {});
    for (SimTypeFlags q : {SimTypeFlags::Pressure, SimTypeFlags::Speed, SimTypeFlags::VelocityX,
                           SimTypeFlags::VelocityY, SimTypeFlags::Vorticity}) {
      vis.PaintField(0, 40, 0, 16, q, geo, surface, {});
      vis.PaintIsolines(0, 40, 0, 16, 10, q, geo, surface, {});
    }
  }
  sim.Stop();
  EXPECT_FALSE(sim.WaitUntilAtRest());
  EXPECT_EQ(sim.Failure(), "");
  EXPECT_FALSE(surface.calls.empty());
  EXPECT_FALSE(onWorker.calls.empty());
  EXPECT_GT(ranges.load(), 0);
  EXPECT_TRUE(errors.shown.empty());
}
