#include "apps/common/Setup.hpp"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "QtTestApp.hpp"
#include "apps/common/Output.hpp"
#include "apps/common/Picture.hpp"
#include <hydrova/catalogue/Viscosity.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

using namespace Hydrova;
using namespace Hydrova::Flow;
using Catalogue::FlowSetup;
using Catalogue::InputError;
using Catalogue::physicsOf;
using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using LB::CellType;

namespace {

double type(const GeoMatrix& g, int x, int y) { return g.Matrix(x, y, GeoLayer::Type); }

std::string inputError(const Options& o) {
  try {
    buildSetup(o);
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(PresetOptions, ThePresetsDefaultsUnlessGivenAndTheirRefusals) {
  Options o;
  o.preset = "channel";
  const FlowSetup channel = buildSetup(o);
  const Catalogue::Preset& preset = *Catalogue::presetNamed("channel");
  EXPECT_EQ(channel.geo.SizeX(), preset.size.width);
  EXPECT_EQ(channel.geo.SizeY(), preset.size.height);
  EXPECT_EQ(channel.re, preset.re);
  EXPECT_EQ(channel.u, Catalogue::presetSpeed);
  o.width = 60;
  o.height = 22;
  o.re = 5;
  o.u = 0.07;
  const FlowSetup given = buildSetup(o);
  EXPECT_EQ(given.geo.SizeX(), 60);
  EXPECT_EQ(given.geo.SizeY(), 22);
  EXPECT_EQ(given.re, 5);
  EXPECT_EQ(given.u, 0.07);

  o = Options{};
  o.width = 20;
  o.height = 12;
  EXPECT_NE(inputError(o).find("too small for its cylinder"), std::string::npos);
  o.preset = "tube";
  EXPECT_EQ(inputError(o), "unknown preset 'tube'");
  o.preset = "cavity";
  o.width = 1'000'000;
  o.height = 1'000'000;
  const std::string memory = inputError(o);
  EXPECT_NE(memory.find("1000000x1000000 cells need"), std::string::npos) << memory;
  EXPECT_NE(memory.find("GiB"), std::string::npos) << memory;
}

TEST(MemoryNeed, EachOutputAddsWhatItKeeps) {
  // 100 x 50 cells; pictures at 2 pixels a cell.
  constexpr double cells = 5000.0;
  const QSize picture = pictureSize(100, 50, 2.0);
  const double pixels = double(picture.width()) * picture.height();
  const double simulation = cells * 19 * 8;
  const double vtk = cells * (8 + vtkBytesPerCell);             // vorticity, the ASCII document
  const double steady = cells * 2 * 8;                          // the previous velocity
  const double pictures = pixels * 4 + cells * 8 + pixels * 4;  // image, display field, PNG
  const struct {
    bool vtk, steady, pictures;
  } cases[] = {{false, false, false}, {true, false, false}, {false, true, false},
               {false, false, true},  {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "vtk " << c.vtk << ", steady " << c.steady << ", pictures " << c.pictures);
    Options o;
    o.vtk = c.vtk;
    if (c.steady) o.untilSteady = 1e-6;
    o.noPictures = !c.pictures;
    o.scale = 2.0;
    const MemoryNeed need = memoryNeed(o, 100, 50);
    EXPECT_EQ(need.simulation, simulation);
    EXPECT_EQ(need.vtk, c.vtk ? vtk : 0.0);
    EXPECT_EQ(need.steady, c.steady ? steady : 0.0);
    EXPECT_EQ(need.pictures, c.pictures ? pictures : 0.0);
    EXPECT_EQ(need.total(), need.simulation + need.vtk + need.steady + need.pictures);
  }

  // The refusal says what the memory is for.
  Options o;
  o.preset = "cavity";
  o.width = 200'000;
  o.height = 200'000;
  o.vtk = true;
  const std::string refusal = inputError(o);
  for (const char* part : {"200000x200000 cells need", "GiB (the simulation ", ", --vtk ", ", the pictures "})
    EXPECT_NE(refusal.find(part), std::string::npos) << part << " in " << refusal;
  EXPECT_EQ(refusal.find("--until-steady"), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find("the heat"), std::string::npos) << refusal;
  // A flow that carries heat needs its temperature's storage too.
  o.preset = "convection";
  EXPECT_EQ(memoryNeed(o, 100, 50).heat, 100.0 * 50 * 19 * 8);
  EXPECT_NE(inputError(o).find(", the heat "), std::string::npos) << inputError(o);
}

TEST(ImageGeometry, ColourCodeAndPrescribedValues) {
  QTemporaryDir dir;
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::white);
  image.setPixel(0, 0, qRgb(0, 0, 0));        // top left: wall
  image.setPixel(0, 1, qRgb(255, 0, 0));      // inlet
  image.setPixel(3, 1, qRgb(0, 0, 255));      // outlet
  image.setPixel(3, 2, qRgb(128, 128, 128));  // bottom right: inactive
  const QString file = dir.filePath("duct.png");
  ASSERT_TRUE(image.save(file));

  Options o;
  o.geometryFile = file.toStdString();
  o.u = 0.04;
  o.inletUy = 0.01;
  o.outletRho = 1.05;
  const FlowSetup s = buildSetup(o);
  EXPECT_EQ(s.name, "duct");
  EXPECT_EQ(s.length, 3.0);  // the image height by default
  EXPECT_EQ(s.re, 100.0);
  const GeoMatrix& g = s.geo;
  ASSERT_EQ(g.SizeX(), 4);
  ASSERT_EQ(g.SizeY(), 3);
  EXPECT_EQ(type(g, 0, 2), CellType::Wall);  // the image's top row is the grid's top
  EXPECT_EQ(type(g, 0, 1), CellType::VelocityBoundary);
  EXPECT_EQ(g.Matrix(0, 1, GeoLayer::Ux), 0.04);  // --u, when no --inlet-ux
  EXPECT_EQ(g.Matrix(0, 1, GeoLayer::Uy), 0.01);
  EXPECT_EQ(type(g, 3, 1), CellType::DensityBoundary);
  EXPECT_EQ(g.Matrix(3, 1, GeoLayer::Rho), 1.05);
  EXPECT_EQ(type(g, 3, 0), CellType::Inactive);
  EXPECT_EQ(type(g, 1, 1), CellType::Fluid);
  EXPECT_EQ(g.count(CellType::Fluid), 2u);
  // White on the grid's edge is an open edge: an outlet at the outlet's density.
  EXPECT_EQ(type(g, 1, 0), CellType::DensityBoundary);
  EXPECT_EQ(g.Matrix(1, 0, GeoLayer::Rho), 1.05);
  EXPECT_EQ(type(g, 2, 2), CellType::DensityBoundary);

  o.inletUx = -0.02;
  o.length = 7.5;
  const FlowSetup t = buildSetup(o);
  EXPECT_EQ(t.geo.Matrix(0, 1, GeoLayer::Ux), -0.02);
  EXPECT_EQ(t.length, 7.5);
}

TEST(ImageGeometry, UnusableImagesAreInputErrors) {
  QTemporaryDir dir;
  auto png = [&](const char* name, int w, int h, QRgb fill, QImage::Format format = QImage::Format_RGB32) {
    QImage image(w, h, format);
    image.fill(fill);
    image.setPixel(w - 1, 0, qRgb(255, 255, 255));
    const QString path = dir.filePath(name);
    image.save(path);
    return path.toStdString();
  };
  const std::string text = dir.filePath("text.png").toStdString();
  std::ofstream(text) << "not an image";
  QImage odd(5, 5, QImage::Format_RGB32);
  odd.fill(Qt::white);
  odd.setPixel(2, 3, qRgb(0, 200, 0));  // far from every colour of the code and every blend of two
  odd.save(dir.filePath("odd.png"));
  // 31 bytes of GIF that declare 32 x 768 pixels and decode to 16743 x 768.
  const unsigned char damagedGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x67, 0x41, 0x00, 0x03, 0x00,
                                      0x00, 0x9e, 0x2c, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x23, 0x00};
  const std::string damaged = dir.filePath("damaged.gif").toStdString();
  std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(damagedGif), sizeof damagedGif);

  const struct {
    std::string file;
    const char* error;
  } cases[] = {
      {dir.filePath("missing.png").toStdString(), "no such file"},
      {dir.path().toStdString(), "is a folder"},
      {text, "cannot read the image"},
      {png("tiny.png", 2, 5, qRgb(255, 255, 255)), "2x5 pixels; it needs at least 3x3"},
      {dir.filePath("odd.png").toStdString(), "pixel (2, 3) has colour #00c800, which is no cell type and not within 48"},
      {png("glass.png", 4, 4, qRgba(255, 255, 255, 100), QImage::Format_ARGB32), "is not opaque"},
      {damaged, "declares 32x768 pixels but decodes to 16743x768"},
  };
  for (const auto& c : cases) {
    Options o;
    o.geometryFile = c.file;
    const std::string e = inputError(o);
    EXPECT_NE(e.find(c.error), std::string::npos) << c.file << " -> " << e;
    EXPECT_EQ(e.rfind("--geometry " + c.file, 0), 0u) << e;
  }
  QImage walls(4, 4, QImage::Format_RGB32);
  walls.fill(Qt::black);
  walls.save(dir.filePath("walls.png"));
  Options o;
  o.geometryFile = dir.filePath("walls.png").toStdString();
  EXPECT_NE(inputError(o).find("no fluid (white) pixel"), std::string::npos);
  walls.setPixel(0, 2, qRgb(255, 255, 255));  // fluid only on the edge: an outlet there, none inside
  walls.save(dir.filePath("walls.png"));
  EXPECT_NE(inputError(o).find("every fluid pixel lies on the image's edge"), std::string::npos) << inputError(o);
}

TEST(ImageGeometry, AntiAliasedAndNoisyPixelsTakeTheNearestColour) {
  QTemporaryDir dir;
  QImage image(60, 20, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(30, 10), 4.3, 4.3);  // grey edge pixels all round
  }
  for (int y = 0; y < 20; ++y) {
    image.setPixel(0, y, qRgb(255, 0, 0));
    image.setPixel(59, y, qRgb(0, 0, 255));
  }
  struct Pixel {
    int x, row;
    QRgb colour;
    double type;
  };
  const Pixel pixels[] = {
      {10, 3, qRgb(250, 252, 247), CellType::Fluid},           // noise on white
      {11, 3, qRgb(6, 3, 0), CellType::Wall},                  // noise on black
      {12, 3, qRgb(200, 200, 200), CellType::Fluid},           // an edge, mostly white
      {13, 3, qRgb(60, 60, 60), CellType::Wall},               // an edge, mostly black
      {14, 3, qRgb(255, 140, 140), CellType::Fluid},           // red fading into white, mostly white
      {15, 3, qRgb(90, 0, 170), CellType::DensityBoundary},    // blue into black, mostly blue
      {16, 3, qRgb(128, 128, 130), CellType::Inactive},        // gray itself, slightly off
  };
  for (const Pixel& p : pixels) image.setPixel(p.x, p.row, p.colour);
  const QString path = dir.filePath("drawn.png");
  image.save(path);
  Options o;
  o.geometryFile = path.toStdString();
  std::int64_t snapped = 0;
  const GeoMatrix geo = readImageGeometry(o, &snapped);
  for (const Pixel& p : pixels) EXPECT_EQ(geo.Matrix(p.x, 19 - p.row, GeoLayer::Type), p.type) << p.x;
  EXPECT_EQ(geo.Matrix(30, 10, GeoLayer::Type), CellType::Wall);
  EXPECT_GT(snapped, static_cast<std::int64_t>(std::size(pixels)));  // and the disc's edge
  EXPECT_NE(buildSetup(o).description.find("pixels off the colour code read as the colour nearest"), std::string::npos);
}

TEST(ImageGeometry, GreyEdgesGiveWallsBetweenCellsWithInterpolatedWalls) {
  // An anti-aliased disc: with --walls interpolated its grey rim puts each link's wall near
  // where the circle crosses it; staircase walls take no links.
  QTemporaryDir dir;
  QImage image(60, 20, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(30, 10), 4.3, 4.3);
  }
  for (int y = 0; y < 20; ++y) {
    image.setPixel(0, y, qRgb(255, 0, 0));
    image.setPixel(59, y, qRgb(0, 0, 255));
  }
  const QString path = dir.filePath("disc.png");
  ASSERT_TRUE(image.save(path));
  Options o;
  o.geometryFile = path.toStdString();
  EXPECT_TRUE(buildSetup(o).walls.empty());
  o.walls = Catalogue::WallModel::Interpolated;
  const FlowSetup s = buildSetup(o);
  ASSERT_FALSE(s.walls.empty());
  // The painter's (30, 10) is cell coordinate (29.5, 9.5): pixel centres lie half a pixel in.
  GeoMatrix exact(60, 20);
  const LB::InterpolatedWalls circle = LB::addWallShapes(exact, {LB::WallCircle{29.5, 9.5, 4.3}});
  double sum = 0.0, staircase = 0.0;
  int matched = 0;
  for (const LB::WallLink& l : s.walls.links)
    for (const LB::WallLink& e : circle.links)
      if (e.x == l.x && e.y == l.y && e.direction == l.direction) {
        EXPECT_NEAR(l.q, e.q, 0.3) << l.x << ", " << l.y << " direction " << l.direction;
        sum += std::abs(l.q - e.q);
        staircase += std::abs(0.5 - e.q);
        ++matched;
      }
  ASSERT_GT(matched, 20);
  EXPECT_LT(sum, 0.6 * staircase) << "the grey levels place the wall nearer than the half-way line does";
}

TEST(ImageGeometry, BlackAndWhiteDrawingsByThreshold) {
  QTemporaryDir dir;
  QImage image(40, 12, QImage::Format_RGB32);
  image.fill(qRgb(240, 240, 235));  // paper, not quite white
  for (int x = 0; x < 40; ++x) {
    image.setPixel(x, 0, qRgb(20, 20, 30));
    image.setPixel(x, 11, qRgb(20, 20, 30));
  }
  for (int x = 15; x < 19; ++x)
    for (int row = 4; row < 8; ++row) image.setPixel(x, row, qRgb(90, 90, 90));  // pencil
  const QString path = dir.filePath("sketch.png");
  image.save(path);
  Options o;
  o.geometryFile = path.toStdString();
  o.threshold = 128;
  o.inletUx = 0.07;
  const GeoMatrix geo = readImageGeometry(o);
  EXPECT_EQ(geo.Matrix(0, 5, GeoLayer::Type), CellType::VelocityBoundary);
  EXPECT_EQ(geo.Matrix(0, 5, GeoLayer::Ux), 0.07);
  EXPECT_EQ(geo.Matrix(0, 0, GeoLayer::Type), CellType::Wall);  // the edge's wall pixels stay walls
  EXPECT_EQ(geo.Matrix(39, 5, GeoLayer::Type), CellType::DensityBoundary);
  EXPECT_EQ(geo.Matrix(16, 5, GeoLayer::Type), CellType::Wall);
  EXPECT_EQ(geo.Matrix(20, 5, GeoLayer::Type), CellType::Fluid);
  // The inlet and the outlet on other edges; an edge without fluid is refused.
  o.inletSide = "bottom";
  EXPECT_NE(inputError(o).find("the bottom edge has no fluid pixel for the inlet"), std::string::npos);
  o.inletSide = "left";
  o.threshold = 250;  // everything is dark
  EXPECT_NE(inputError(o).find("no pixel is lighter than --threshold 250"), std::string::npos);
}

namespace {

// The flow of `setup` after `steps` time steps of BGK, stepped by the worker.
LB::MC::FlowHealth healthAfter(const FlowSetup& setup, int steps) {
  LB::MC::LBComputationMCNative sim(setup.geo, physicsOf(setup.re, setup.u, setup.length).nue, 50);
  int done = 0;
  sim.add_TimeStepsCalculated([&](Host::Object&, const Host::EventArgs&) {
    if ((done += 50) >= steps) sim.Stop();
  });
  sim.RunLBGK();
  sim.WaitUntilAtRest();
  return sim.CheckHealth();
}

}  // namespace

TEST(ImageGeometry, OpenEdgesAreOutletsAndTheFlowStaysSound) {
  // A disc drawn on paper, as --threshold reads it: the top and bottom rows are fluid. The
  // streaming brings nothing into them from beyond the grid; left so, the flow blew up
  // within 250 steps, first on an edge.
  QTemporaryDir dir;
  QImage image(60, 20, QImage::Format_RGB32);
  image.fill(qRgb(240, 240, 240));
  for (int x = 0; x < 60; ++x)
    for (int y = 0; y < 20; ++y)
      if ((x - 15) * (x - 15) + (y - 10) * (y - 10) < 9) image.setPixel(x, y, qRgb(20, 20, 20));
  ASSERT_TRUE(image.save(dir.filePath("paper.png")));
  Options o;
  o.geometryFile = dir.filePath("paper.png").toStdString();
  o.threshold = 128;
  o.re = 50;
  const FlowSetup s = buildSetup(o);
  for (int x = 1; x < 59; ++x) {
    EXPECT_EQ(type(s.geo, x, 0), CellType::DensityBoundary) << x;
    EXPECT_EQ(type(s.geo, x, 19), CellType::DensityBoundary) << x;
  }
  EXPECT_EQ(type(s.geo, 0, 0), CellType::VelocityBoundary);  // the inlet's edge keeps its corners
  EXPECT_NE(s.description.find("the bottom and top edges are open: nothing streams in from beyond the grid, so "
                               "their 116 fluid cells are outlets at --outlet-rho 1 (dark pixels there make walls)"),
            std::string::npos)
      << s.description;
  const LB::MC::FlowHealth health = healthAfter(s, 600);
  EXPECT_TRUE(health.sound()) << health.describe();
  const OpenEdges none = openEdgeCells(s.geo);
  EXPECT_EQ(none.total(), 0);
}

TEST(SavedMasks, ASavedMaskReadsBackAsTheSameFlow) {
  QTemporaryDir dir;
  const struct {
    const char* preset;
    int w, h;
    double u;
    const char* carried;  // in the description
  } cases[] = {{"cylinder", 100, 24, 0.05, "Re 80, U 0.05, the cylinder diameter 4 cells and the inlet velocities"},
               {"cavity", 20, 20, 0.1, "Re 80, U 0.1, the lid length 18 cells and the inlet velocities"},
               {"channel", 40, 12, 0.07, "Re 80, U 0.07, the channel height 10 cells and the inlet velocities"},
               {"step", 60, 20, 0.1, "Re 80, U 0.1, the step height 9 cells and the inlet velocities"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    Options o;
    o.preset = c.preset;
    o.width = c.w;
    o.height = c.h;
    o.u = c.u;
    o.re = 80;
    const FlowSetup saved = buildSetup(o);
    const std::string path = dir.filePath(QString(c.preset) + ".png").toStdString();
    saveMask(saved, path);
    Options m;
    m.geometryFile = path;
    const FlowSetup read = buildSetup(m);
    EXPECT_EQ(read.re, saved.re);
    EXPECT_EQ(read.u, saved.u);
    EXPECT_EQ(read.length, saved.length);
    EXPECT_EQ(read.lengthName, saved.lengthName);
    EXPECT_EQ(physicsOf(read.re, read.u, read.length).nue, physicsOf(saved.re, saved.u, saved.length).nue);
    for (int x = 0; x < c.w; ++x)
      for (int y = 0; y < c.h; ++y)
        for (GeoLayer layer : {GeoLayer::Type, GeoLayer::Rho, GeoLayer::Ux, GeoLayer::Uy})
          ASSERT_EQ(read.geo.Matrix(x, y, layer), saved.geo.Matrix(x, y, layer)) << x << ", " << y;
    EXPECT_NE(read.description.find(std::string(c.carried) + " from the mask (options replace them)"), std::string::npos)
        << read.description;
  }

  // The options replace what the mask carries; a faster U scales its inlet velocities.
  Options o;
  o.width = 100;
  o.height = 24;
  o.u = 0.05;
  const FlowSetup cylinder = buildSetup(o);
  const std::string path = dir.filePath("cylinder.png").toStdString();
  saveMask(cylinder, path);
  Options m;
  m.geometryFile = path;
  m.re = 40;
  m.u = 0.1;
  const FlowSetup faster = buildSetup(m);
  EXPECT_EQ(faster.re, 40.0);
  EXPECT_EQ(faster.length, cylinder.length);
  EXPECT_EQ(faster.geo.Matrix(0, 12, GeoLayer::Ux), cylinder.geo.Matrix(0, 12, GeoLayer::Ux) * 2.0);
  m.inletUx = 0.03;
  EXPECT_EQ(buildSetup(m).geo.Matrix(0, 12, GeoLayer::Ux), 0.03);

  // A mask drawn on after saving: its inlet velocities no longer fit, and it says so.
  QImage edited(QString::fromStdString(path));
  edited.setPixel(50, 23, qRgb(255, 0, 0));
  ASSERT_TRUE(edited.save(dir.filePath("edited.png")));
  m = Options{};
  m.geometryFile = dir.filePath("edited.png").toStdString();
  const FlowSetup drawn = buildSetup(m);
  EXPECT_NE(drawn.description.find("the mask's inlet velocities are for 22 inlet cells, the image has 23"),
            std::string::npos)
      << drawn.description;
  EXPECT_EQ(drawn.geo.Matrix(0, 12, GeoLayer::Ux), drawn.u);

  // A text that holds no usable value is refused, named.
  QImage damaged(QString::fromStdString(path));
  damaged.setText("Hydrova Re", "fast");
  ASSERT_TRUE(damaged.save(dir.filePath("damaged.png")));
  m.geometryFile = dir.filePath("damaged.png").toStdString();
  EXPECT_NE(inputError(m).find("its text \"Hydrova Re\" holds 'fast', not a Reynolds number"), std::string::npos)
      << inputError(m);
  EXPECT_TRUE(readMaskFlow(dir.filePath("none.png").toStdString()).empty());
}
