#include "apps/common/Setup.hpp"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>

#include "apps/common/Output.hpp"
#include "apps/common/Picture.hpp"
#include <hydrova/catalogue/MaskColours.hpp>
#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/lattice/CellType.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

namespace Hydrova::Flow {

using Catalogue::FlowSetup;
using Catalogue::InputError;
using Geometries::CellValues;
using Geometries::GeoMatrix;

namespace {

std::string hex(QRgb c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", qRed(c), qGreen(c), qBlue(c));
  return buffer;
}

}  // namespace

MemoryNeed memoryNeed(const Options& o, std::int64_t width, std::int64_t height) {
  const double cells = static_cast<double>(width) * static_cast<double>(height);
  constexpr double doubleSize = sizeof(double);
  MemoryNeed need;
  need.simulation = cells * 19.0 * doubleSize;
  if (o.vtk) need.vtk = cells * (doubleSize + vtkBytesPerCell);
  if (o.untilSteady) need.steady = cells * 2.0 * doubleSize;
  if (const Catalogue::Preset* p = o.geometryFile.empty() ? Catalogue::presetNamed(o.preset) : nullptr;
      p && p->prandtl > 0.0)
    need.heat = cells * 19.0 * doubleSize;
  if (!o.noPictures) {
    const int nx = static_cast<int>(std::min<std::int64_t>(width, std::numeric_limits<int>::max()));
    const int ny = static_cast<int>(std::min<std::int64_t>(height, std::numeric_limits<int>::max()));
    const QSize size = pictureSize(nx, ny, o.scale.value_or(defaultScale(nx, ny)));
    const double pixels = static_cast<double>(size.width()) * static_cast<double>(size.height());
    // The image (4 bytes a pixel), the painters' display field (speed and vorticity), and
    // the encoded PNG, which is at most about the size of the image.
    need.pictures = pixels * 4.0 + cells * doubleSize + pixels * 4.0;
  }
  return need;
}

void checkFitsMemory(const Options& options, std::int64_t width, std::int64_t height, const std::string& what) {
  const MemoryNeed need = memoryNeed(options, width, height);
  const double cells = static_cast<double>(width) * static_cast<double>(height);
  const double pages = static_cast<double>(sysconf(_SC_PHYS_PAGES));
  const double memory = pages * static_cast<double>(sysconf(_SC_PAGESIZE));
  const bool countFits = cells <= static_cast<double>(std::numeric_limits<std::int32_t>::max());
  if (!countFits || (memory > 0 && need.total() > memory)) {
    constexpr double gib = 1024.0 * 1024 * 1024;
    std::ostringstream s;
    s.precision(3);
    s << what << ": " << width << "x" << height << " cells need " << need.total() / gib << " GiB (the simulation "
      << need.simulation / gib;
    if (need.vtk > 0) s << ", --vtk " << need.vtk / gib;
    if (need.steady > 0) s << ", --until-steady " << need.steady / gib;
    if (need.pictures > 0) s << ", the pictures " << need.pictures / gib;
    if (need.heat > 0) s << ", the heat " << need.heat / gib;
    s << "), more than this machine's " << memory / gib << " GiB of memory";
    throw InputError(s.str());
  }
}

namespace {

// The texts of a mask's flow (MaskFlow), PNG keywords.
constexpr const char* reText = "Hydrova Re";
constexpr const char* speedText = "Hydrova U";
constexpr const char* lengthText = "Hydrova length";
constexpr const char* lengthNameText = "Hydrova length name";
constexpr const char* inletText = "Hydrova inlet";

QString shortest(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// The flow in an image's texts; `text(key)` reads one. Throws InputError for an unusable value.
template <class Text>
MaskFlow parseMaskFlow(const Text& text, const std::string& what) {
  MaskFlow flow;
  auto refuse = [&](const char* key, const QString& value, const std::string& wanted) {
    return InputError(what + ": its text \"" + key + "\" holds '" + value.left(40).toStdString() + "', not " + wanted +
                      "; save the mask again, or remove the text");
  };
  auto number = [&](const char* key, const Catalogue::Limit<double>& limit,
                    const std::string& wanted) -> std::optional<double> {
    const QString value = text(key);
    if (value.isEmpty()) return std::nullopt;
    bool ok = false;
    const double v = value.trimmed().toDouble(&ok);
    if (!ok || !limit.admits(v)) throw refuse(key, value, wanted + " " + limit.allowed);
    return v;
  };
  // A mask's flow is what the programs' options would take; its length has no option's bound.
  constexpr Catalogue::Limit<double> maskLengthLimit{0.0, 1e7, "above 0", true};
  flow.re = number(reText, Catalogue::reynoldsLimit, "a Reynolds number");
  flow.u = number(speedText, Catalogue::speedLimit, "a speed");
  flow.length = number(lengthText, maskLengthLimit, "a length in cells");
  flow.lengthName = text(lengthNameText).simplified().left(80).toStdString();  // one line for the console
  const QString inlet = text(inletText);
  for (const QString& pair : inlet.split(' ', Qt::SkipEmptyParts)) {
    const QStringList parts = pair.split(',');
    bool okX = false, okY = false;
    const double ux = parts.size() == 2 ? parts[0].toDouble(&okX) : 0.0, uy = parts.size() == 2 ? parts[1].toDouble(&okY) : 0.0;
    using Catalogue::inletVelocityLimit;
    if (!okX || !okY || !inletVelocityLimit.admits(ux) || !inletVelocityLimit.admits(uy))
      throw refuse(inletText, pair,
                   "velocities UX,UY from " + std::string(inletVelocityLimit.allowed) + " separated by spaces");
    flow.inlet.emplace_back(ux, uy);
  }
  return flow;
}

// An image geometry with what its reading found beside the cells.
struct ImageGeometry {
  GeoMatrix geo{0, 0};
  std::int64_t snapped = 0;  // pixels off the colour code
  MaskFlow flow;             // what the mask carries
  OpenEdges openEdges;       // made outlets
  std::string inletNote;     // why the mask's inlet velocities were not taken
  std::vector<double> solid; // [x * ny + y]: 1 - grey level, read with --walls interpolated
};

ImageGeometry readImage(const Options& o) {
  ImageGeometry result;
  const std::string& path = o.geometryFile;
  const double inletUy = o.inletUy, outletRho = o.outletRho;
  const QString file = QString::fromStdString(path);
  const std::string what = "--geometry " + path;
  const QFileInfo info(file);
  if (info.isDir()) throw InputError(what + ": is a folder; give a PNG image");
  if (!info.exists()) throw InputError(what + ": no such file");
  if (!info.isFile()) throw InputError(what + ": is not a regular file; give a PNG image");
  QImageReader reader(file);
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (size.isValid()) {
    if (size.width() < 3 || size.height() < 3)
      throw InputError(what + ": the image is " + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                       " pixels; it needs at least 3x3");
    checkFitsMemory(o, size.width(), size.height(), what);
  }
  QImage image = reader.read();
  if (image.isNull()) throw InputError(what + ": cannot read the image: " + reader.errorString().toStdString());
  // The memory check above trusted the declared size; a damaged file may decode to another.
  if (size.isValid() && image.size() != size)
    throw InputError(what + ": the image declares " + std::to_string(size.width()) + "x" +
                     std::to_string(size.height()) + " pixels but decodes to " + std::to_string(image.width()) + "x" +
                     std::to_string(image.height()) + "; the file is damaged");
  if (image.width() < 3 || image.height() < 3)
    throw InputError(what + ": the image is " + std::to_string(image.width()) + "x" + std::to_string(image.height()) +
                     " pixels; it needs at least 3x3");
  const int w = image.width(), h = image.height();
  result.flow = parseMaskFlow([&](const char* key) { return image.text(key); }, what);
  const MaskFlow& flow = result.flow;
  const double inletUx = o.inletUx.value_or(o.u.value_or(flow.u.value_or(Catalogue::presetSpeed)));
  // Low bit depths read small; the 32-bit copy of a large image may find no memory.
  image = image.convertToFormat(QImage::Format_ARGB32);
  if (image.isNull())
    throw InputError(what + ": not enough memory for a 32-bit copy of the image of " + std::to_string(w) + "x" +
                     std::to_string(h) + " pixels");

  // An anti-aliased drawing's grey levels as solid fractions: where the walls lie between cells.
  if (o.walls == Catalogue::WallModel::Interpolated) {
    result.solid.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int row = 0; row < h; ++row) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
      for (int x = 0; x < w; ++x)
        result.solid[static_cast<std::size_t>(x) * h + (h - 1 - row)] = 1.0 - qGray(line[x]) / 255.0;
    }
  }

  GeoMatrix geo(w, h);
  std::int64_t fluid = 0, snappedPixels = 0;
  // Fluid left on the grid's edge opens it to the surroundings: an outlet.
  auto finish = [&](GeoMatrix& g) {
    result.openEdges = openEdgeCells(g);
    if (result.openEdges.total() > 0)
      for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
          if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) &&
              g.Matrix(x, y, Geometries::GeoLayer::Type) == LB::CellType::Fluid)
            g.setCell(x, y, CellValues::density(outletRho));
    if (g.count(LB::CellType::Fluid) == 0)
      throw InputError(what + ": every fluid pixel lies on the image's edge, where it is an outlet: no fluid is "
                              "left inside; give the flow room inside the edges");
    result.snapped = snappedPixels;
    result.geo = std::move(g);
    return std::move(result);
  };
  if (o.threshold) {
    for (int row = 0; row < h; ++row) {
      const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
      for (int x = 0; x < w; ++x) {
        const bool light = qGray(line[x]) >= *o.threshold;
        geo.setCell(x, h - 1 - row, light ? CellValues::fluid() : CellValues::wall());
        fluid += light;
      }
    }
    if (fluid == 0) throw InputError(what + ": no pixel is lighter than --threshold " + std::to_string(*o.threshold));
    // The fluid cells along the two chosen edges become the inlet and the outlet.
    auto edge = [&](const std::string& side, const CellValues& values) {
      std::int64_t n = 0;
      for (int k = 0; k < (side == "left" || side == "right" ? h : w); ++k) {
        const int x = side == "left" ? 0 : side == "right" ? w - 1 : k;
        const int y = side == "bottom" ? 0 : side == "top" ? h - 1 : k;
        if (geo.Matrix(x, y, Geometries::GeoLayer::Type) != LB::CellType::Fluid) continue;
        geo.setCell(x, y, values);
        ++n;
      }
      return n;
    };
    if (edge(o.inletSide, CellValues::velocity(inletUx, inletUy)) == 0)
      throw InputError(what + ": the " + o.inletSide + " edge has no fluid pixel for the inlet (--inlet)");
    if (edge(o.outletSide, CellValues::density(outletRho)) == 0)
      throw InputError(what + ": the " + o.outletSide + " edge has no fluid pixel for the outlet (--outlet)");
    return finish(geo);
  }
  // The colour code (the catalogue's), each kind of cell with its values here.
  auto valuesOf = [&](Catalogue::MaskCell cell) {
    switch (cell) {
      case Catalogue::MaskCell::Wall: return CellValues::wall();
      case Catalogue::MaskCell::Inlet: return CellValues::velocity(inletUx, inletUy);
      case Catalogue::MaskCell::Outlet: return CellValues::density(outletRho);
      case Catalogue::MaskCell::Inactive: return CellValues::inactive();
      case Catalogue::MaskCell::Fluid: break;
    }
    return CellValues::fluid();
  };
  for (int row = 0; row < h; ++row) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
    const int y = h - 1 - row;  // the image's top row is the grid's top
    for (int x = 0; x < w; ++x) {
      const QRgb c = line[x];
      if (qAlpha(c) != 255)
        throw InputError(what + ": pixel (" + std::to_string(x) + ", " + std::to_string(row) +
                         ") is not opaque; the colour code needs opaque pixels");
      bool snapped = false;
      const std::optional<Catalogue::MaskCell> cell = Catalogue::maskCellOf(qRed(c), qGreen(c), qBlue(c), snapped);
      if (!cell)
        throw InputError(what + ": pixel (" + std::to_string(x) + ", " + std::to_string(row) + ") has colour " +
                         hex(c) + ", which is no cell type and not within " + Catalogue::shownNumber(snapDistance) +
                         " of one or of a blend of two (" + Catalogue::maskCodeText +
                         "; --threshold reads a black-and-white drawing)");
      snappedPixels += snapped;
      geo.setCell(x, y, valuesOf(*cell));
      fluid += *cell == Catalogue::MaskCell::Fluid;
    }
  }
  if (fluid == 0) throw InputError(what + ": the image has no fluid (white) pixel");
  // The inlet velocities the mask was saved with, scaled to the speed of this run.
  if (!flow.inlet.empty() && !o.inletUx) {
    std::vector<std::pair<int, int>> inlets;
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < h; ++y)
        if (geo.Matrix(x, y, Geometries::GeoLayer::Type) == LB::CellType::VelocityBoundary) inlets.emplace_back(x, y);
    if (inlets.size() == flow.inlet.size()) {
      const double factor = flow.u ? o.u.value_or(*flow.u) / *flow.u : 1.0;
      for (std::size_t k = 0; k < inlets.size(); ++k)
        geo.setCell(inlets[k].first, inlets[k].second,
                    CellValues::velocity(flow.inlet[k].first * factor, flow.inlet[k].second * factor));
    } else {
      result.inletNote = "the mask's inlet velocities are for " + std::to_string(flow.inlet.size()) +
                         " inlet cells, the image has " + std::to_string(inlets.size()) +
                         ", so every inlet cell takes --inlet-ux and --inlet-uy (default U and 0)";
    }
  }
  return finish(geo);
}

}  // namespace

GeoMatrix readImageGeometry(const Options& o, std::int64_t* snapped) {
  ImageGeometry image = readImage(o);
  if (snapped) *snapped = image.snapped;
  return std::move(image.geo);
}

MaskFlow readMaskFlow(const std::string& path) {
  // The texts may follow the pixels in the file: the image is read whole.
  const QImage image(QString::fromStdString(path));
  return parseMaskFlow([&](const char* key) { return image.text(key); }, "--geometry " + path);
}

OpenEdges openEdgeCells(const GeoMatrix& geo) {
  OpenEdges open;
  const int w = geo.SizeX(), h = geo.SizeY();
  auto fluid = [&](int x, int y) { return geo.Matrix(x, y, Geometries::GeoLayer::Type) == LB::CellType::Fluid; };
  for (int y = 0; y < h; ++y) {
    open.left += fluid(0, y);
    if (w > 1) open.right += fluid(w - 1, y);
  }
  // The corners count with the left and right edges.
  for (int x = 1; x + 1 < w; ++x) {
    open.bottom += fluid(x, 0);
    if (h > 1) open.top += fluid(x, h - 1);
  }
  return open;
}

std::string OpenEdges::edges() const {
  std::vector<std::string> names;
  for (const auto& [n, name] : {std::pair{left, "left"}, {right, "right"}, {bottom, "bottom"}, {top, "top"}})
    if (n > 0) names.emplace_back(name);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "the " : i + 1 == names.size() ? " and " : ", ") + names[i];
  return names.empty() ? text : text + (names.size() == 1 ? " edge" : " edges");
}

QImage maskImage(const GeoMatrix& geo, const MaskFlow& flow) {
  QImage image(geo.SizeX(), geo.SizeY(), QImage::Format_RGB32);
  for (int x = 0; x < geo.SizeX(); ++x)
    for (int y = 0; y < geo.SizeY(); ++y) {
      const double t = geo.Matrix(x, y, Geometries::GeoLayer::Type);
      const Catalogue::MaskColour c = Catalogue::maskColourOf(t);
      image.setPixel(x, geo.SizeY() - 1 - y, qRgb(c.r, c.g, c.b));
    }
  if (flow.re) image.setText(reText, shortest(*flow.re));
  if (flow.u) image.setText(speedText, shortest(*flow.u));
  if (flow.length) image.setText(lengthText, shortest(*flow.length));
  if (!flow.lengthName.empty()) image.setText(lengthNameText, QString::fromStdString(flow.lengthName));
  QStringList inlet;
  for (const auto& [ux, uy] : flow.inlet) inlet << shortest(ux) + "," + shortest(uy);
  if (!inlet.isEmpty()) image.setText(inletText, inlet.join(' '));
  return image;
}

MaskFlow maskFlowOf(const FlowSetup& setup) {
  MaskFlow flow{setup.re, setup.u, setup.length, setup.lengthName, {}};
  const GeoMatrix& g = setup.geo;
  for (int x = 0; x < g.SizeX(); ++x)
    for (int y = 0; y < g.SizeY(); ++y)
      if (g.Matrix(x, y, Geometries::GeoLayer::Type) == LB::CellType::VelocityBoundary)
        flow.inlet.emplace_back(g.Matrix(x, y, Geometries::GeoLayer::Ux), g.Matrix(x, y, Geometries::GeoLayer::Uy));
  return flow;
}

void saveMask(const FlowSetup& setup, const std::string& path) { savePng(maskImage(setup.geo, maskFlowOf(setup)), path); }

namespace {

// --periodic and --force over the set-up's own edges and force, said in its description.
FlowSetup withOptionAdditions(const Options& o, FlowSetup s) {
  if (o.periodic) {
    s.periodic = *o.periodic;
    s.description += std::string("; ") +
                     (s.periodic.x && s.periodic.y ? "periodic in x and y"
                      : s.periodic.x               ? "periodic in x"
                      : s.periodic.y               ? "periodic in y"
                                                   : "no periodic edges") +
                     " (--periodic)";
  }
  if (o.force) {
    s.forceX = o.force->first;
    s.forceY = o.force->second;
    s.description += "; a body force of (" + Catalogue::shownNumber(s.forceX) + ", " + Catalogue::shownNumber(s.forceY) + ") per cell and step (--force)";
  }
  return s;
}

// The temperature lattice takes a diffusivity in (0, 0.5]; said with the option that set it.
void checkDiffusivity(const Options& o, const FlowSetup& s) {
  const double kappa = s.heat->setting.diffusivity;
  if (kappa > 0.0 && kappa <= LB::HeatSetting::maxDiffusivity) return;
  const bool buoyant = s.heat->rayleigh > 0.0;
  const std::string cause = o.prandtl  ? "--pr " + Catalogue::shownNumber(*o.prandtl)
                            : buoyant && o.rayleigh ? "--ra " + Catalogue::shownNumber(*o.rayleigh)
                            : !buoyant && o.re      ? "--re " + Catalogue::shownNumber(*o.re)
                                                    : std::string("--size");
  throw InputError(cause + ": the thermal diffusivity nu / Pr = " + Catalogue::shownNumber(kappa) +
                   " cells^2 per step lies outside (0, " + Catalogue::shownNumber(LB::HeatSetting::maxDiffusivity) +
                   "], which the temperature lattice takes; " +
                   (buoyant ? "raise --pr or --ra, or lower the size" : "raise --pr or --re, or lower the size"));
}

FlowSetup flowSetupOf(const Options& o) {
  FlowSetup s;
  if (!o.geometryFile.empty()) {
    ImageGeometry image = readImage(o);
    const MaskFlow& flow = image.flow;
    s.geo = std::move(image.geo);
    s.name = QFileInfo(QString::fromStdString(o.geometryFile)).completeBaseName().toStdString();
    if (s.name.empty()) s.name = "geometry";
    s.length = o.length.value_or(flow.length.value_or(s.geo.SizeY()));
    s.lengthName = o.length ? "given length" : !flow.length ? "image height" : flow.lengthName.empty() ? "length" : flow.lengthName;
    s.fromImage = true;
    if (!image.solid.empty()) {
      LB::ScalarField types(s.geo.SizeX(), s.geo.SizeY());
      for (int x = 0; x < s.geo.SizeX(); ++x)
        for (int y = 0; y < s.geo.SizeY(); ++y) types[x][y] = s.geo.Matrix(x, y, Geometries::GeoLayer::Type);
      s.walls = LB::wallsFromSolidFraction(types, image.solid, LB::WallInterpolation::Quadratic);
    }
    s.description = "geometry " + std::to_string(s.geo.SizeX()) + "x" + std::to_string(s.geo.SizeY()) + " from " +
                    o.geometryFile + ": " + std::to_string(s.geo.count(LB::CellType::Fluid)) + " fluid, " +
                    std::to_string(s.geo.count(LB::CellType::Wall)) + " wall, " +
                    std::to_string(s.geo.count(LB::CellType::VelocityBoundary)) + " inlet, " +
                    std::to_string(s.geo.count(LB::CellType::DensityBoundary)) + " outlet cells";
    if (o.threshold)
      s.description += " (black and white at --threshold " + std::to_string(*o.threshold) + ", inlet " + o.inletSide +
                       ", outlet " + o.outletSide + ")";
    if (image.snapped > 0)
      s.description += "; " + std::to_string(image.snapped) + " pixels off the colour code read as the colour nearest to them";
    if (image.openEdges.total() > 0)
      s.description += "; " + image.openEdges.edges() + (image.openEdges.edges().ends_with("edges") ? " are" : " is") +
                       " open: nothing streams in from beyond the grid, so their " +
                       std::to_string(image.openEdges.total()) + " fluid cells are outlets at --outlet-rho " +
                       Catalogue::shownNumber(o.outletRho) + " (" + (o.threshold ? "dark" : "black") + " pixels there make walls)";
    // What the mask carries and no option replaces.
    std::vector<std::string> carried;
    if (flow.re && !o.re) carried.push_back("Re " + Catalogue::shownNumber(*flow.re));
    if (flow.u && !o.u) carried.push_back("U " + Catalogue::shownNumber(*flow.u));
    if (flow.length && !o.length) carried.push_back("the " + s.lengthName + " " + Catalogue::shownNumber(*flow.length) + " cells");
    if (!flow.inlet.empty() && !o.inletUx && !o.threshold && image.inletNote.empty()) carried.push_back("the inlet velocities");
    if (!carried.empty()) {
      s.description += "; ";
      for (std::size_t i = 0; i < carried.size(); ++i)
        s.description += (i == 0 ? "" : i + 1 == carried.size() ? " and " : ", ") + carried[i];
      s.description += " from the mask (options replace them)";
    }
    if (!image.inletNote.empty()) s.description += "; " + image.inletNote;
    s.re = o.re.value_or(flow.re.value_or(Catalogue::imageReynolds));
    s.u = o.u.value_or(flow.u.value_or(Catalogue::presetSpeed));
    return withOptionAdditions(o, std::move(s));
  }
  const Catalogue::Preset* preset = Catalogue::presetNamed(o.preset);
  if (!preset) throw InputError("unknown preset '" + o.preset + "'");
  const int w = o.width.value_or(preset->size.width), h = o.height.value_or(preset->size.height);
  checkFitsMemory(o, w, h, "--size");
  FlowSetup setup = withOptionAdditions(
      o, Catalogue::presetSetup(*preset, {w, h}, o.re.value_or(preset->re), o.u.value_or(Catalogue::defaultSpeed(*preset)),
                                o.movingLid ? Catalogue::Lid::MovingWall : Catalogue::Lid::VelocityCells, o.walls,
                                {o.rayleigh, o.prandtl}));
  if (setup.heat) checkDiffusivity(o, setup);
  return setup;
}

}  // namespace

// The density outlets on the grid's edges as Fluid cells of open outflow edges, which carry
// what reaches them out at the flow's speed.
void openOutlets(FlowSetup& s) {
  GeoMatrix& geo = s.geo;
  const int nx = geo.SizeX(), ny = geo.SizeY();
  const struct {
    LB::GridEdge edge;
    int x0, y0, x1, y1;
  } edges[] = {{LB::GridEdge::Left, 0, 0, 1, ny},
               {LB::GridEdge::Right, nx - 1, 0, nx, ny},
               {LB::GridEdge::Bottom, 0, 0, nx, 1},
               {LB::GridEdge::Top, 0, ny - 1, nx, ny}};
  for (const auto& e : edges) {
    bool outlet = false;
    for (int x = e.x0; x < e.x1; ++x)
      for (int y = e.y0; y < e.y1; ++y)
        if (geo.Matrix(x, y, Geometries::GeoLayer::Type) == LB::CellType::DensityBoundary) {
          geo.setCell(x, y, CellValues::fluid());
          outlet = true;
        }
    if (outlet) s.outflow.edges.push_back({e.edge, std::clamp(s.u, 1e-3, 1.0)});
  }
  if (s.outflow.empty()) throw InputError("--open-outlet: the flow has no density outlet on the grid's edge to open");
  s.description += "; its outlet open, carrying the flow out at speed " + Catalogue::shownNumber(s.outflow.edges.front().speed);
}

FlowSetup buildSetup(const Options& o) {
  FlowSetup s = flowSetupOf(o);
  if (o.openOutlet) openOutlets(s);
  if (o.shapes.empty()) return s;
  std::vector<LB::WallShape> shapes;
  for (const std::string& text : o.shapes) shapes.push_back(wallShapeOf(text));
  LB::InterpolatedWalls links = LB::addWallShapes(s.geo, shapes, LB::WallInterpolation::Quadratic);
  const bool interpolated = o.walls == Catalogue::WallModel::Interpolated;
  if (interpolated) {
    s.walls.scheme = LB::WallInterpolation::Quadratic;
    s.walls.links.insert(s.walls.links.end(), links.links.begin(), links.links.end());
  }
  s.description += "; " + std::to_string(shapes.size()) + (shapes.size() == 1 ? " shape" : " shapes") + " of --shape" +
                   (interpolated ? ", their walls interpolated" : "");
  return s;
}

void applyAdditions(LB::MC::LBComputationMCNative& sim, const FlowSetup& setup, bool startFlow) {
  // The links and edges also on a resumed flow: they are the setup's, which the same options
  // build again.
  sim.SetInterpolatedWalls(setup.walls);
  sim.SetOutflowEdges(setup.outflow);
  if (!startFlow) return;  // a resumed flow has its edges, force and state from the checkpoint
  sim.SetPeriodic(setup.periodic);
  if (setup.forceX != 0.0 || setup.forceY != 0.0) sim.SetBodyForce(setup.forceX, setup.forceY);
  if (setup.heat) sim.SetHeat(setup.heat->setting);
  if (setup.vortexStart) {
    const int nx = setup.geo.SizeX(), ny = setup.geo.SizeY();
    LB::ScalarField rho(nx, ny), ux(nx, ny), uy(nx, ny);
    Catalogue::taylorGreenStart(setup.u, rho, ux, uy);
    sim.InitialiseFlow(rho, ux, uy);
  }
}

LB::WallShape wallShapeOf(const std::string& text) {
  const std::size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  std::vector<double> v;
  if (colon != std::string::npos) {
    std::istringstream in(text.substr(colon + 1));
    std::string part;
    while (std::getline(in, part, ',')) {
      std::size_t used = 0;
      double x = std::nan("");
      try {
        x = std::stod(part, &used);
      } catch (const std::exception&) {
      }
      if (used != part.size() || !std::isfinite(x))
        throw InputError("--shape: '" + part + "' in '" + text + "' is not a finite number");
      v.push_back(x);
    }
  }
  auto refuse = [&](const std::string& what) { return InputError("--shape: '" + text + "': " + what); };
  if (kind == "circle") {
    if (v.size() != 3 || !(v[2] > 0.0)) throw refuse("a circle is circle:X,Y,R with R > 0");
    return LB::WallCircle{v[0], v[1], v[2]};
  }
  if (kind == "ellipse") {
    if ((v.size() != 4 && v.size() != 5) || !(v[2] > 0.0) || !(v[3] > 0.0))
      throw refuse("an ellipse is ellipse:X,Y,A,B or ellipse:X,Y,A,B,DEGREES with semi-axes A, B > 0");
    return LB::WallEllipse{v[0], v[1], v[2], v[3], v.size() == 5 ? v[4] * std::numbers::pi / 180.0 : 0.0};
  }
  if (kind == "polygon") {
    if (v.size() < 6 || v.size() % 2 != 0) throw refuse("a polygon is polygon:X1,Y1,X2,Y2,X3,Y3 with three corners or more");
    LB::WallPolygon p;
    for (std::size_t k = 0; k < v.size(); k += 2) p.corners.push_back({v[k], v[k + 1]});
    return p;
  }
  throw refuse("the shape is none of circle, ellipse, polygon");
}

}  // namespace Hydrova::Flow
