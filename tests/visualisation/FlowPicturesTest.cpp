// Renders every plot of a developing channel flow past a cylinder (4000 BGK steps, inflow
// on the left) through the Qt surface into PNG files under HYDROVA_PICTURE_DIR, that is
// <build>/pictures: gray and coloured arrows, the five cell fields, isolines of speed and
// of pressure, each with its name and the colour bar of the reported range. Each picture
// is checked for what a person would see in it: the fast streams beside the cylinder, its
// slow wake, the raised pressure in front of it, the flow turning up over its front and
// down under it, and the opposite vortex sheets above and below.

#include <gtest/gtest.h>

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>
#include <hydrova/visualisation/LBVisComputationMCNative.hpp>
#include <hydrova/visualisation/qt/QtSurface.hpp>

using namespace Hydrova;
using Geometries::CellValues;
using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using Geometries::GeoTransformMatrix;
using LB::CellType;
using LB::Core::SimTypeFlags;
using LB::Core::ValuesChangedEventArgs;
using LB::MC::LBComputationMCNative;
using LB::MC::LBVisComputationMCNative;

namespace {

// A channel, inflow on the left, outflow on the right, a cylinder a quarter along.
constexpr int NX = 100, NY = 32;
constexpr int CX = 25, CY = 16, Radius = 4;
constexpr double Inflow = 0.05;
constexpr int Scale = 8;    // panel pixels per cell
constexpr int Legend = 26;  // pixels below the flow for the name and the colour bar
const QColor Background(255, 255, 255), WallColour(60, 60, 60);

GeoMatrix channel() {
  GeoMatrix geo(NX, NY);
  geo.fillRect(0, 1, 1, NY - 1, CellValues::velocity(Inflow, 0.0));
  geo.fillRect(NX - 1, 1, NX, NY - 1, CellValues::density(1.0));
  geo.fillRect(0, 0, NX, 1, CellValues::wall());
  geo.fillRect(0, NY - 1, NX, NY, CellValues::wall());
  geo.fillDisc(CX, CY, Radius, CellValues::wall());
  return geo;
}

// World y grows upwards, panel y downwards: the picture shows the flow the right way up.
const GeoTransformMatrix worldToPanel(Scale, 0.0, 0.0, -Scale, Scale / 2.0, (NY - 1) * Scale + Scale / 2.0);

// The pixel at the centre of cell (x, y).
QPoint pixelOf(int x, int y) { return {x * Scale + Scale / 2, (NY - 1 - y) * Scale + Scale / 2}; }

// Towards red (up to 255) or blue (down to -255) on the colour scale; 0 for green and gray.
int warmth(QColor c) { return c.red() - c.blue(); }

// The colours in the cells of a rectangle of the grid (x0 <= x < x1, y0 <= y < y1).
std::vector<QColor> colours(const QImage& img, int x0, int x1, int y0, int y1) {
  std::vector<QColor> out;
  for (int x = x0; x < x1; ++x)
    for (int y = y0; y < y1; ++y)
      for (int dx = -Scale / 2; dx < Scale / 2; ++dx)
        for (int dy = -Scale / 2; dy < Scale / 2; ++dy) out.push_back(img.pixelColor(pixelOf(x, y) + QPoint(dx, dy)));
  return out;
}

// Mean warmth of the pixels of a rectangle of cells that are neither background nor walls.
double meanWarmth(const QImage& img, int x0, int x1, int y0, int y1) {
  double sum = 0.0;
  int n = 0;
  for (QColor c : colours(img, x0, x1, y0, y1))
    if (c != Background && c != WallColour && c != QColor(128, 128, 128)) {
      sum += warmth(c);
      ++n;
    }
  return n ? sum / n : 0.0;
}

int countDrawn(const QImage& img) {
  int n = 0;
  for (QColor c : colours(img, 0, NX, 0, NY)) n += c != Background && c != WallColour ? 1 : 0;
  return n;
}

class FlowPictures : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Text needs an application object; "offscreen" draws real glyphs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "FlowPicturesTest";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QGuiApplication>(argc, argv);
    QDir().mkpath(HYDROVA_PICTURE_DIR);

    geo = std::make_unique<GeoMatrix>(channel());
    sim = std::make_unique<LBComputationMCNative>(*geo, 0.02, StepsPerBatch);
    // The worker parks itself after the last batch, so every picture shows the same step.
    std::mutex m;
    std::condition_variable cv;
    int batches = 0;
    const LB::Core::TimeStepsCalculatedHandler counter = [&](Host::Object&, const Host::EventArgs&) {
      std::lock_guard lock(m);
      if (++batches == Batches) sim->Pause();
      cv.notify_all();
    };
    sim->add_TimeStepsCalculated(counter);
    sim->RunLBGK();
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return batches >= Batches; });
    }
    parked = sim->WaitUntilAtRest();
    sim->remove_TimeStepsCalculated(counter);
  }
  static void TearDownTestSuite() {
    sim.reset();
    geo.reset();
    app.reset();
  }

  using Paint = std::function<void(LBVisComputationMCNative&, Host::DrawingSurface&)>;

  // Walls, then the plot, then the name and the colour bar of the reported range.
  QImage render(const std::string& name, const Paint& paint) {
    QImage img(NX * Scale, NY * Scale + Legend, QImage::Format_RGB32);
    img.fill(Background);
    LBVisComputationMCNative vis(*sim);
    range.reset();
    vis.add_ValuesChanged([this](Host::Object&, const ValuesChangedEventArgs& e) { range = e; });
    {
      Host::QtSurface surface(img);
      QPainter& p = surface.painter();
      for (int x = 0; x < NX; ++x)
        for (int y = 0; y < NY; ++y)
          if (geo->Matrix(x, y, GeoLayer::Type) == CellType::Wall)
            p.fillRect(QRect(pixelOf(x, y) - QPoint(Scale / 2, Scale / 2), QSize(Scale, Scale)), WallColour);
      paint(vis, surface);
      drawLegend(p, name);
    }
    EXPECT_TRUE(img.save(QString::fromStdString(std::string(HYDROVA_PICTURE_DIR) + "/" + name + ".png")));
    return img;
  }

  void drawLegend(QPainter& p, const std::string& name) const {
    const int top = NY * Scale + 7, barLeft = 300, barWidth = 360, height = 12;
    p.setPen(QColor(0, 0, 0));
    p.setFont(QFont("DejaVu Sans", 9));
    p.drawText(QRect(8, top - 2, 200, height + 4), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(name));
    if (!range) return;
    const double lo = range->MinValue(), hi = range->MaxValue();
    for (int i = 0; i < barWidth; ++i) {
      const Host::Color c = LBVisComputationMCNative::calcColor(lo, hi, lo + (hi - lo) * i / (barWidth - 1));
      p.fillRect(QRect(barLeft + i, top, 1, height), QColor(c.r, c.g, c.b));
    }
    p.drawText(QRect(barLeft - 106, top - 2, 100, height + 4), Qt::AlignRight | Qt::AlignVCenter,
               QString::fromStdString(range->MinText()));
    p.drawText(QRect(barLeft + barWidth + 6, top - 2, 100, height + 4), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(range->MaxText()));
  }

  static constexpr int StepsPerBatch = 100, Batches = 40;
  static inline std::unique_ptr<QGuiApplication> app;
  static inline std::unique_ptr<GeoMatrix> geo;
  static inline std::unique_ptr<LBComputationMCNative> sim;
  static inline bool parked = false;
  std::optional<ValuesChangedEventArgs> range;
};

}  // namespace

TEST_F(FlowPictures, EveryPlotShowsTheFlow) {
  ASSERT_TRUE(parked);
  const GeoMatrix& g = *geo;
  auto field = [&](SimTypeFlags q) -> Paint {
    return [&g, q](auto& vis, auto& s) { vis.PaintField(0, NX, 0, NY, q, g, s, worldToPanel); };
  };
  auto isolines = [&](SimTypeFlags q) -> Paint {
    return [&g, q](auto& vis, auto& s) { vis.PaintIsolines(0, NX, 0, NY, 16, q, g, s, worldToPanel); };
  };
  // Regions of cells: beside the cylinder (above it), in its wake, in front of it, and
  // just above and below its front half. Warmer means nearer the red end of the scale.
  const int gapY0 = CY + Radius + 2, gapY1 = CY + Radius + 6;
  auto beside = [&](const QImage& img) { return meanWarmth(img, CX - 2, CX + 3, gapY0, gapY1); };
  auto wake = [&](const QImage& img) { return meanWarmth(img, CX + Radius + 1, CX + Radius + 4, CY - 1, CY + 2); };
  auto front = [&](const QImage& img) { return meanWarmth(img, CX - Radius - 3, CX - Radius, CY - 1, CY + 2); };
  auto upper = [&](const QImage& img) { return meanWarmth(img, CX - 3, CX + 1, CY + Radius + 1, CY + Radius + 3); };
  auto lower = [&](const QImage& img) { return meanWarmth(img, CX - 3, CX + 1, CY - Radius - 2, CY - Radius); };

  struct Plot {
    std::string name;
    Paint paint;
    bool reportsRange;
    std::function<void(const QImage&)> check;
  };
  const Plot plots[] = {
      {"vectors", [&](auto& vis, auto& s) { vis.PaintVectors(0, NX, 0, NY, 45, g, s, worldToPanel); }, false,
       [&](const QImage& img) {
         // Gray arrows only.
         std::set<QRgb> seen;
         for (QColor c : colours(img, 1, NX - 1, 1, NY - 1))
           if (c != Background && c != WallColour) seen.insert(c.rgb());
         EXPECT_EQ(seen, std::set<QRgb>{QColor(128, 128, 128).rgb()});
       }},
      {"coloured-vectors", [&](auto& vis, auto& s) { vis.PaintColVectors(0, NX, 0, NY, 45, g, s, worldToPanel); },
       true, [&](const QImage& img) { EXPECT_GT(beside(img), wake(img)) << "faster beside the cylinder"; }},
      {"speed", field(SimTypeFlags::Speed), true,
       [&](const QImage& img) {
         EXPECT_GT(beside(img), 100) << "fast beside the cylinder";
         EXPECT_LT(wake(img), -100) << "slow in its wake";
       }},
      {"pressure", field(SimTypeFlags::Pressure), true,
       [&](const QImage& img) { EXPECT_GT(front(img), wake(img)) << "higher in front of the cylinder"; }},
      {"velocity-x", field(SimTypeFlags::VelocityX), true,
       [&](const QImage& img) { EXPECT_GT(beside(img), wake(img)); }},
      {"velocity-y", field(SimTypeFlags::VelocityY), true,
       [&](const QImage& img) { EXPECT_GT(upper(img), lower(img)) << "up over the front, down under it"; }},
      {"vorticity", field(SimTypeFlags::Vorticity), true,
       [&](const QImage& img) { EXPECT_LT(upper(img), lower(img)) << "clockwise above, anticlockwise below"; }},
      {"isolines-speed", isolines(SimTypeFlags::Speed), true,
       [&](const QImage& img) { EXPECT_GT(beside(img), wake(img)); }},
      {"isolines-pressure", isolines(SimTypeFlags::Pressure), true,
       [&](const QImage& img) { EXPECT_GT(front(img), wake(img)); }},
  };
  for (const Plot& plot : plots) {
    SCOPED_TRACE(plot.name);
    const QImage img = render(plot.name, plot.paint);
    EXPECT_GT(countDrawn(img), 2 * NX * Scale) << "not blank: at least two picture widths of line";
    EXPECT_EQ(img.pixelColor(pixelOf(CX, CY)), WallColour) << "the cylinder is not painted over";
    EXPECT_EQ(range.has_value(), plot.reportsRange);
    if (range) {
      EXPECT_LT(range->MinValue(), range->MaxValue());
    }
    plot.check(img);
  }
}
