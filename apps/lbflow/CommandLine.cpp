#include "apps/lbflow/CommandLine.hpp"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <QDir>
#include <QFileInfo>

#include "apps/common/Measurement.hpp"
#include "apps/common/Output.hpp"
#include "apps/lbflow/RunRecord.hpp"
#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/core/FlowSolver.hpp>
#include <hydrova/catalogue/Names.hpp>
#include <hydrova/catalogue/Presets.hpp>
#include <hydrova/catalogue/Soundness.hpp>
#include <hydrova/simulation/Checkpoint.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace Hydrova::Flow {

using Catalogue::InputError;

namespace {

const char* const description =
    "Runs a two-dimensional lattice Boltzmann flow in the background, shows its progress and\n"
    "writes pictures (PNG) and, on request, data (VTK, CSV) of the state it reaches.\n"
    "All quantities are in lattice units (cell size 1, time step 1); --units or --physical\n"
    "add physical values beside them and put the VTK files and colour bars in SI units.\n"
    "\n"
    "Presets (the viscosity follows from --re, --u and the preset's length):\n"
    "  cylinder  channel with a cylinder, wake with shedding vortices (the default;\n"
    "            length: cylinder diameter, size/5 of the channel height)\n"
    "  cavity    lid-driven square cavity (length: the lid)\n"
    "  channel   plane Poiseuille flow between two walls (length: channel height)\n"
    "  step      flow over a backward-facing step (length: step height)\n"
    "  convection, benard, heated-cylinder  flows that carry heat: a square cavity heated from\n"
    "            the left, a layer heated from below (the viscosity from --ra and --pr), the\n"
    "            cylinder held at T 1 in a stream at T 0 (--re and --pr)\n"
    "\n"
    "Geometry from an image (--geometry FILE.png), one pixel per cell, top row = top:\n"
    "  white #ffffff fluid, black #000000 wall, red #ff0000 velocity inlet (--inlet-ux,\n"
    "  --inlet-uy), blue #0000ff density outlet (--outlet-rho), gray #808080 inactive.\n"
    "  Anti-aliased edges and slight noise are read as the nearest colour; or --threshold\n"
    "  reads a black-and-white drawing (dark walls, light fluid, --inlet and --outlet edges).\n"
    "  Fluid on the image's edge is an open edge: nothing streams in from beyond the grid,\n"
    "  so those cells become outlets at --outlet-rho (black or dark pixels make walls).\n"
    "  A mask saved by lbsandbox carries its Re, U, length and inlet velocities: they are\n"
    "  taken unless --re, --u, --length or --inlet-ux are given.\n"
    "\n"
    "Files in the output folder (NAME: the preset, or the image's base name):\n"
    "  NAME-QUANTITY.png           the state reached, one picture per --plot quantity\n"
    "  NAME-QUANTITY-00001.png ... numbered frames (--frame-every), on one colour range for the run\n"
    "  NAME-QUANTITY.gif, .mp4     the frames as an animation (--animate; MP4 with ffmpeg)\n"
    "  NAME_000022000.vti ...      VTK image data per frame and at the end, NAME.pvd the series (--vtk)\n"
    "  NAME-profile-x.csv, NAME-profile-y.csv  profiles on the centre lines (--csv)\n"
    "  NAME-forces.csv, NAME-probes.csv        time series of forces and probes (--forces, --probe)\n"
    "  NAME-heat.csv               the mean Nusselt number of every heated body and the heat\n"
    "                              balance's imbalance (flows that carry heat)\n"
    "\n"
    "  NAME-run.json               the run's record: every option after defaults, Re, tau, Mach,\n"
    "                              start, end, steps reached and how it ended (--config reads it)\n"
    "  NAME-checkpoint.hpcp        the state to --resume from, the one before as\n"
    "                              NAME-checkpoint.1.hpcp (--checkpoint-every)\n"
    "\n"
    "Examples:\n"
    "  lbflow                                  cylinder wake at Re 100 (about a minute)\n"
    "  lbflow cavity --re 400 --until-steady 1e-7 --arrows 8\n"
    "  lbflow --geometry duct.png --re 50 --vtk --csv\n"
    "  lbflow --config lbflow-out/cavity-run.json -o again     repeat a run from its record\n"
    "  lbflow --resume lbflow-out/cylinder-checkpoint.hpcp --steps 40000\n"
    "\n"
    "Ctrl+C (SIGINT), SIGTERM, SIGHUP and SIGUSR1 stop the run and still write the output of\n"
    "the state reached (exit status 128 + the signal's number: 130, 143, 129, 138); a second\n"
    "one ends the program at once. Under mpirun, stop with SIGUSR1 to mpirun, which passes it\n"
    "on; on SIGINT and SIGTERM it ends every process a second later. Only one run at a time\n"
    "writes into an output folder.\n"
    "Bad input gives one line on standard error and exit status 2.";

QString shown(double v) { return QString::fromStdString(Catalogue::shownNumber(v)); }

template <class Table>
QString names(const Table& table) {
  return QString::fromStdString(Catalogue::namesOf(table));
}

// The defaults in which the presets differ, as the help states them.

// The value most presets share (the first of the most common ones).
template <class Value>
Value mostCommon(Value Catalogue::Preset::*field) {
  const std::span<const Catalogue::Preset> all = Catalogue::presets();
  const auto sharing = [&](const Catalogue::Preset& p) {
    return std::count_if(all.begin(), all.end(), [&](const Catalogue::Preset& q) { return q.*field == p.*field; });
  };
  const auto fewer = [&](const Catalogue::Preset& a, const Catalogue::Preset& b) { return sharing(a) < sharing(b); };
  return (*std::max_element(all.begin(), all.end(), fewer)).*field;
}

// "100; 20 for channel".
QString reynoldsDefaults() {
  const double common = mostCommon(&Catalogue::Preset::re);
  QString text = shown(common);
  for (const Catalogue::Preset& p : Catalogue::presets())
    if (p.re != common && p.rayleigh == 0.0) text += "; " + shown(p.re) + " for " + p.name;
  return text;
}

// "1e+05 for convection, 1e+04 for benard": of the presets with a value.
QString heatDefaults(double Catalogue::Preset::*field) {
  QStringList parts;
  for (const Catalogue::Preset& p : Catalogue::presets())
    if (p.*field > 0.0) parts << shown(p.*field) + " for " + p.name;
  return parts.join(", ");
}

// "cylinder 22000, others 20000".
QString stepsDefaults() {
  const std::int64_t common = mostCommon(&Catalogue::Preset::steps);
  QString text;
  for (const Catalogue::Preset& p : Catalogue::presets())
    if (p.steps != common) text += QString(p.name) + " " + QString::number(p.steps) + ", ";
  return text + "others " + QString::number(common) +
         "; convection and benard the same share of the diffusive time L^2 / kappa at other numbers";
}

// "speed and vorticity for cylinder, ux for channel, speed otherwise".
QString plotDefaults() {
  const auto listed = [](const std::vector<Catalogue::Quantity>& plots) {
    QStringList n;
    for (const Catalogue::Quantity q : plots) n << Catalogue::quantityName(q);
    return n.join(" and ");
  };
  const std::vector<Catalogue::Quantity> common = mostCommon(&Catalogue::Preset::plots);
  QString text;
  for (const Catalogue::Preset& p : Catalogue::presets())
    if (p.plots != common) text += listed(p.plots) + " for " + p.name + ", ";
  return text + listed(common) + " otherwise";
}

// The largest component of --force: over a channel of 40 cells at tau 0.8 it reaches the
// speed of sound's order within a few thousand steps.
constexpr double maxBodyForce = 0.01;

struct OptionTable {
  QCommandLineOption plot{"plot",
                          "Quantity to draw: " + names(Catalogue::quantityTable) +
                              " or none. Several: repeat or separate by commas. Default: " + plotDefaults() + ".",
                          "list"};
  QCommandLineOption re{"re", "Reynolds number, > 0 (default: " + reynoldsDefaults() + ").", "R"};
  QCommandLineOption ra{"ra",
                        "Rayleigh number of a buoyant preset (convection, benard), > 0 (default: " +
                            heatDefaults(&Catalogue::Preset::rayleigh) +
                            "); the viscosity U L sqrt(Pr / Ra), the diffusivity nu / Pr and the buoyancy U^2 / L "
                            "follow, with U " + shown(Catalogue::buoyantSpeed) + " unless --u says.",
                        "R"};
  QCommandLineOption pr{"pr",
                        "Prandtl number of a preset that carries heat (convection, benard, heated-cylinder), > 0 "
                        "(default: " + heatDefaults(&Catalogue::Preset::prandtl) +
                            "); the diffusivity nu / Pr must lie in (0, 0.5].",
                        "P"};
  QCommandLineOption u{"u",
                       "Characteristic speed in lattice units, 0 < U <= " + shown(Catalogue::speedLimit.high) +
                           "; keep it at or below about " + shown(Catalogue::speedWarning) +
                           " (default: " + shown(Catalogue::presetSpeed) + ").",
                       "U"};
  QCommandLineOption size{"size",
                          "Grid size in cells, W and H at least " + QString::number(Catalogue::gridSideLimit.low) +
                              " (default: " +
                              QString::fromStdString(Catalogue::presetSizes(&Catalogue::Preset::size)) + ").",
                          "WxH"};
  QCommandLineOption geometry{"geometry", "Take the cells from a PNG image instead of a preset.", "FILE.png"};
  QCommandLineOption length{"length",
                            "Characteristic length of an image geometry in cells (default: "
                            "the image height).",
                            "L"};
  QCommandLineOption inletUx{"inlet-ux", "Image geometry: x velocity of the inlet (default: U).", "V"};
  QCommandLineOption inletUy{"inlet-uy", "Image geometry: y velocity of the inlet (default: 0).", "V"};
  QCommandLineOption threshold{"threshold",
                               "Read the image as a black-and-white drawing: pixels darker than LEVEL (0-255, "
                               "128 for most drawings) are walls, lighter ones fluid; the inlet and outlet are "
                               "the fluid pixels of the --inlet and --outlet edges.",
                               "LEVEL"};
  QCommandLineOption inlet{"inlet", "With --threshold: the inlet's edge, left, right, top or bottom (default: left).",
                           "side"};
  QCommandLineOption outlet{"outlet",
                            "With --threshold: the outlet's edge, left, right, top or bottom (default: right).",
                            "side"};
  QCommandLineOption outletRho{"outlet-rho", "Image geometry: density of the outlet (default: 1).", "RHO"};
  QCommandLineOption lid{"lid",
                         "The cavity's lid: cells (a row of velocity cells, default) or moving (a moving wall, "
                         "with the lid half a cell below the row, so the cavity is square).",
                         "kind"};
  QCommandLineOption collision{"collision", "Collision operator: bgk, mrt, or mrt-stable (an MRT with fixed "
                                "non-shear rates that stays stable near tau 0.5, for high Reynolds numbers; default: bgk).",
                                "op"};
  QCommandLineOption walls{"walls",
                           "Curved walls (the cylinder's, those of --shape): staircase, the wall cells' "
                           "bounce-back (default), or interpolated, bounce-back interpolated to where the shape's "
                           "boundary crosses each link between cells.",
                           "model"};
  QCommandLineOption shape{"shape",
                           "Add a wall of an exact shape, in cells (centres at whole numbers, y up): circle:X,Y,R, "
                           "ellipse:X,Y,A,B[,DEGREES] or polygon:X1,Y1,X2,Y2,X3,Y3[,...]. Repeat for more.",
                           "shape"};
  QCommandLineOption openOutlet{"open-outlet",
                                "Make the density outlets on the grid's edges open outflow edges, which let waves "
                                "and vortices leave: what reaches them is carried out at the speed U."};
  QCommandLineOption steps{"steps",
                           "Time steps to run (default per preset: " + stepsDefaults() +
                               "); rounded up to a multiple of --every.",
                           "N"};
  QCommandLineOption every{"every",
                           "Time steps between two notifications: progress, checks, frames, "
                           "samples of forces and probes (default: 100; 25 when forces are measured).",
                           "N"};
  QCommandLineOption threads{"threads",
                             "Threads for each time step, 1 or more; the results are the same to the bit "
                             "for every count (default: one per core).",
                             "N"};
  QCommandLineOption stepsPerSweep{"steps-per-sweep",
                                   "Time steps in one sweep over memory, 0 to 16: fewer bytes move per step on "
                                   "grids larger than the caches, the results are the same to the bit, and a stop "
                                   "comes at most N - 1 steps later (default: 0, chosen from the caches and the grid).",
                                   "N"};
  QCommandLineOption untilSteady{"until-steady",
                                 "Stop early once the velocity changes by less than TOL "
                                 "per time step (relative, between two notifications).",
                                 "TOL"};
  QCommandLineOption arrows{"arrows", "Draw velocity arrows every N cells on top (default: 0, none).", "N"};
  QCommandLineOption isolines{"isolines", "Draw N isolines of the plotted quantity on top (default: 0, none).", "N"};
  QCommandLineOption colormap{"colormap",
                              "Colour map of the pictures: viridis, diverging (blue - white - red) or rainbow "
                              "(default: viridis for speed and pressure, diverging for ux, uy and vorticity).",
                              "name"};
  QCommandLineOption range{"range",
                           "Colour range of the pictures, the same for every frame: MIN,MAX, or 'full' for the "
                           "whole range of each picture (default: 1-99 % of the fluid cells, symmetric about 0 "
                           "for ux, uy and vorticity; values beyond it saturate).",
                           "MIN,MAX"};
  QCommandLineOption scale{"scale", "Pixels per cell of the pictures (default: about 1200 pixels wide).", "P"};
  QCommandLineOption frameEvery{"frame-every",
                                "Also write a numbered picture of every --plot quantity (and a VTK file with --vtk) "
                                "at every Kth notification, that is every K times --every time steps: --steps 22000 "
                                "--every 25 --frame-every 8 makes 110 frames of each.",
                                "K"};
  // The old name of --frame-every, which read as a number of frames: it still works, says so
  // and is not offered in the help.
  QCommandLineOption frames = [] {
    QCommandLineOption o("frames", "The old name of --frame-every.", "K");
    o.setFlags(QCommandLineOption::HiddenFromHelp);
    return o;
  }();
  QCommandLineOption allowLargeOutput{
      "allow-large-output",
      "Go on with a run whose frames (numbered pictures, VTK frames, animations) are estimated at more than 300 "
      "files or 500 MB; without it such a run is refused before it starts, saying what it would write."};
  QCommandLineOption animate{"animate",
                             "Write the frames of every --plot quantity as an animated GIF (NAME-QUANTITY.gif) "
                             "and, where the ffmpeg program is installed, an MP4; a frame every --frame-every K "
                             "notifications, or about 100 over the run. All frames share one colour range."};
  QCommandLineOption vtk{"vtk",
                         "Write density, velocity, speed, vorticity, pressure (above that of the density 1) and "
                         "cell type as VTK image data (.vti) with a .pvd time series."};
  QCommandLineOption vtkFormat{"vtk-format",
                               "How --vtk stores the arrays: compressed (binary, LZMA; the default), zlib (binary, "
                               "a seventh larger, for readers without LZMA), binary, or ascii (text, about three "
                               "times larger than compressed). All hold the same doubles.",
                               "format"};
  QCommandLineOption csv{"csv", "Write the velocity profiles along the two centre lines as CSV."};
  QCommandLineOption forces{"forces",
                            "Measure the force on every obstacle (wall cells off the domain's edge) at every "
                            "notification into NAME-forces.csv, and print the mean and amplitude of the drag and "
                            "lift coefficients and the Strouhal number at the end (always on for cylinder)."};
  QCommandLineOption probe{"probe",
                           "Sample velocity and pressure at the point X,Y (cells; cell centres at whole numbers, "
                           "y up) at every notification into NAME-probes.csv. Repeat for more points.",
                           "X,Y"};
  QCommandLineOption periodic{"periodic",
                              "Edges that wrap around: x (left and right), y (bottom and top), xy, or none. A "
                              "population leaving through one enters at the other (default: the preset's; "
                              "taylor-green xy, periodic-channel x, none for the others).",
                              "EDGES"};
  QCommandLineOption force{"force",
                           "A uniform body force FX,FY on every fluid cell, per cell and time step, at most " +
                               shown(maxBodyForce) + " a component (default: the preset's; periodic-channel "
                               "drives its flow by one).",
                           "FX,FY"};
  QCommandLineOption units{"units",
                           "Also write and print physical values: DX metres per cell, DT seconds per time step, "
                           "RHO kg/m^3 for the lattice density 1. The VTK files are then in SI units (on cells "
                           "of DX metres, pressure in Pa above that of the density RHO), the colour bars too.",
                           "DX,DT,RHO"};
  QCommandLineOption physical{"physical",
                              "Also write and print physical values, for a flow of characteristic length L (m), "
                              "speed U (m/s), viscosity NU (m^2/s) and density RHO (kg/m^3); they fix the "
                              "Reynolds number U L / NU. Files and colour bars as with --units.",
                              "L,U,NU,RHO"};
  QCommandLineOption output{QStringList{"o", "output"}, "Folder for the output files (default: lbflow-out).", "dir"};
  QCommandLineOption quiet{QStringList{"q", "quiet"}, "Print only warnings and errors."};
  QCommandLineOption config{"config",
                            "Run with the options of a run record (NAME-run.json, or a JSON object whose "
                            "\"options\" hold long option names and values); options given here replace its values.",
                            "FILE.json"};
  QCommandLineOption checkpointEvery{"checkpoint-every",
                                     "Write NAME-checkpoint.hpcp every N notifications, when a signal stops the run "
                                     "and at its end; the one before is kept as NAME-checkpoint.1.hpcp (default: 0, none).",
                                     "N"};
  QCommandLineOption resume{"resume",
                            "Continue the run a checkpoint holds, to its --steps total counted from its start, in "
                            "the checkpoint's folder unless -o says (its time series go on there); its options "
                            "unless given here (those that shape the flow cannot change). The results are the same "
                            "as the run's without a stop. Give the checkpoint, or the run's folder or FOLDER/NAME "
                            "for its newest whole checkpoint (NAME-checkpoint.1.hpcp when a stop cut the newest "
                            "short).",
                            "CHECKPOINT"};
};

[[noreturn]] void fail(const QString& text) { throw InputError(text.toStdString()); }

// `count` finite numbers above 0, separated by commas.
std::vector<double> positiveList(const QCommandLineParser& p, const QCommandLineOption& o, int count) {
  const QString text = p.value(o);
  const QStringList parts = text.split(',');
  std::vector<double> values;
  for (const QString& part : parts) {
    const std::optional<double> v = Catalogue::parseNumber(part.toStdString());
    if (!v || *v <= 0) break;
    values.push_back(*v);
  }
  if (parts.size() != count || static_cast<int>(values.size()) != count)
    fail("--" + o.names().back() + ": '" + text + "' is not " + QString::number(count) +
         " finite numbers above 0, separated by commas");
  return values;
}

QString quoted(const QString& option) { return "--" + option; }
std::string optionName(const QCommandLineOption& o) { return quoted(o.names().back()).toStdString(); }

double number(const QCommandLineParser& p, const QCommandLineOption& o) {
  const QString text = p.value(o);
  const std::optional<double> v = Catalogue::parseNumber(text.toStdString());
  if (!v) fail(quoted(o.names().back()) + ": '" + text + "' is not a finite number");
  return *v;
}

std::int64_t whole(const QCommandLineParser& p, const QCommandLineOption& o) {
  const QString text = p.value(o);
  const std::optional<std::int64_t> v = Catalogue::parseWhole(text.toStdString());
  if (!v) fail(quoted(o.names().back()) + ": '" + text + "' is not a whole number");
  return *v;
}

template <class T>
T inRange(const QCommandLineOption& o, T v, const Catalogue::Limit<T>& limit) {
  return Catalogue::within(limit, v, optionName(o));
}

// The bounds of lbflow's own options; those the programs share are the catalogue's.
constexpr Catalogue::Limit<double> lengthLimit{1e-3, 1e7, "above 0"};
constexpr Catalogue::Limit<std::int64_t> stepsLimit{1, 1'000'000'000'000, "1 to 1000000000000"};
constexpr Catalogue::Limit<std::int64_t> everyLimit{1, 1'000'000, "1 to 1000000"};
constexpr Catalogue::Limit<std::int64_t> stepsPerSweepLimit{0, LB::FlowSolver::maxStepsPerSweep, "0 to 16"};
constexpr Catalogue::Limit<double> steadyLimit{1e-300, 1.0, "above 0, at most 1"};
constexpr Catalogue::Limit<std::int64_t> frameEveryLimit{0, 1'000'000'000, "0 or more"};
constexpr Catalogue::Limit<std::int64_t> checkpointEveryLimit{0, 1'000'000'000, "0 to 1000000000"};
constexpr Catalogue::Limit<double> reFromPhysicalLimit{1e-6, 1e9, "a Reynolds number U L / NU from 1e-6 to 1e9"};

Catalogue::Quantity parseQuantity(const QString& name) {
  if (const auto q = Catalogue::valueNamed(Catalogue::quantityTable, name.toStdString())) return *q;
  fail("--plot: unknown quantity '" + name + "' (" + names(Catalogue::quantityTable) + " or none)");
}

Options interpret(const QCommandLineParser& p, const OptionTable& s, std::vector<std::string>& warnings) {
  Options o;
  const QStringList positional = p.positionalArguments();
  if (positional.size() > 1) fail("more than one preset given: " + positional.join(' '));
  if (!positional.isEmpty()) {
    o.preset = positional.front().toStdString();
    if (!Catalogue::presetNamed(o.preset))
      fail("unknown preset '" + positional.front() + "' (" + QString::fromStdString(Catalogue::presetNames()) + ")");
  }
  if (p.isSet(s.geometry)) {
    if (!positional.isEmpty()) fail("--geometry replaces the preset: give one of the two, not both");
    o.geometryFile = p.value(s.geometry).toStdString();
  }
  const bool image = !o.geometryFile.empty();
  auto imageOnly = [&](const QCommandLineOption& opt) {
    if (p.isSet(opt) && !image) fail(quoted(opt.names().back()) + " applies to --geometry only");
  };
  imageOnly(s.length);
  imageOnly(s.inletUx);
  imageOnly(s.inletUy);
  imageOnly(s.outletRho);
  if (image && p.isSet(s.size)) fail("--size does not apply to --geometry: the image gives the size");

  // Heat: the preset's numbers and operator unless told.
  const Catalogue::Preset* preset = image ? nullptr : Catalogue::presetNamed(o.preset);
  const bool buoyant = preset && preset->rayleigh > 0.0, heated = preset && preset->prandtl > 0.0;
  if (preset) o.collision = preset->collision;
  const QString flowName = image ? QString("an image geometry") : QString::fromStdString(o.preset);
  if (p.isSet(s.ra)) {
    if (!buoyant)
      fail("--ra: " + flowName + " has no buoyancy; the Rayleigh number is for convection and benard" +
           (heated ? " (" + flowName + " carries heat by forced convection: its Reynolds number and --pr set it)" : ""));
    o.rayleigh = inRange(s.ra, number(p, s.ra), Catalogue::rayleighLimit);
  }
  if (p.isSet(s.pr)) {
    if (!heated) fail("--pr: " + flowName + " carries no heat; the Prandtl number is for convection, benard and heated-cylinder");
    o.prandtl = inRange(s.pr, number(p, s.pr), Catalogue::prandtlLimit);
  }
  if (buoyant && p.isSet(s.re))
    fail("--re: the viscosity of " + flowName + " follows from --ra and --pr (Re = sqrt(Ra / Pr)); give those");
  if (buoyant && p.isSet(s.physical))
    fail("--physical: it fixes the Reynolds number, which " + flowName + " takes from --ra and --pr; give --units");
  if (p.isSet(s.re)) o.re = inRange(s.re, number(p, s.re), Catalogue::reynoldsLimit);
  if (p.isSet(s.u)) o.u = inRange(s.u, number(p, s.u), Catalogue::speedLimit);
  if (p.isSet(s.size)) {
    const Catalogue::GridSize size = Catalogue::readGridSize(p.value(s.size).toStdString(), optionName(s.size));
    o.width = size.width;
    o.height = size.height;
  }
  if (p.isSet(s.length)) o.length = inRange(s.length, number(p, s.length), lengthLimit);
  if (p.isSet(s.inletUx)) o.inletUx = inRange(s.inletUx, number(p, s.inletUx), Catalogue::inletVelocityLimit);
  if (p.isSet(s.inletUy)) o.inletUy = inRange(s.inletUy, number(p, s.inletUy), Catalogue::inletVelocityLimit);
  if (p.isSet(s.threshold)) {
    if (!p.isSet(s.geometry)) fail("--threshold: reads an image; give --geometry FILE.png");
    o.threshold = static_cast<int>(inRange(s.threshold, whole(p, s.threshold), Catalogue::thresholdLimit));
  }
  for (const auto& [option, side] : {std::pair{&s.inlet, &o.inletSide}, std::pair{&s.outlet, &o.outletSide}}) {
    if (!p.isSet(*option)) continue;
    if (!p.isSet(s.threshold)) fail(quoted(option->names().back()) + ": only with --threshold (a colour-coded image marks its own)");
    *side = p.value(*option).toLower().toStdString();
    if (!Catalogue::valueNamed(Catalogue::edgeTable, *side))
      fail(quoted(option->names().back()) + ": '" + p.value(*option) + "' is none of " + names(Catalogue::edgeTable));
  }
  if (o.threshold && o.inletSide == o.outletSide) fail("--inlet and --outlet: both on the " + QString::fromStdString(o.inletSide) + " edge");
  if (p.isSet(s.outletRho)) o.outletRho = inRange(s.outletRho, number(p, s.outletRho), Catalogue::outletDensityLimit);
  if (p.isSet(s.lid)) {
    const QString kind = p.value(s.lid).toLower();
    if (kind != "moving" && kind != "cells") fail("--lid: '" + p.value(s.lid) + "' is neither moving nor cells");
    if (image || o.preset != "cavity") fail("--lid: only for the cavity preset");
    o.movingLid = kind == "moving";
  }
  if (p.isSet(s.collision)) {
    const auto c = Catalogue::valueNamed(Catalogue::collisionTable, p.value(s.collision).toLower().toStdString());
    if (!c) fail("--collision: '" + p.value(s.collision) + "' is none of " + names(Catalogue::collisionTable));
    o.collision = *c;
  }
  if (p.isSet(s.walls)) {
    const auto w = Catalogue::valueNamed(Catalogue::wallModelTable, p.value(s.walls).toLower().toStdString());
    if (!w) fail("--walls: '" + p.value(s.walls) + "' is none of " + names(Catalogue::wallModelTable));
    o.walls = *w;
  }
  for (const QString& value : p.values(s.shape)) {
    try {
      (void)wallShapeOf(value.toStdString());
    } catch (const Catalogue::InputError& e) {
      fail(QString::fromStdString(e.what()));
    }
    o.shapes.push_back(value.toStdString());
  }
  o.openOutlet = p.isSet(s.openOutlet);
  if (p.isSet(s.steps)) o.steps = inRange(s.steps, whole(p, s.steps), stepsLimit);
  if (p.isSet(s.every)) o.every = static_cast<std::int32_t>(inRange(s.every, whole(p, s.every), everyLimit));
  if (p.isSet(s.threads))
    o.threads = static_cast<int>(inRange(s.threads, whole(p, s.threads), Catalogue::threadsLimit));
  if (p.isSet(s.stepsPerSweep))
    o.stepsPerSweep = static_cast<int>(
        inRange(s.stepsPerSweep, whole(p, s.stepsPerSweep), stepsPerSweepLimit));
  if (p.isSet(s.untilSteady)) o.untilSteady = inRange(s.untilSteady, number(p, s.untilSteady), steadyLimit);
  for (const QString& value : p.values(s.plot))
    for (const QString& name : value.split(',', Qt::SkipEmptyParts)) {
      if (name.trimmed() == "none")
        o.noPictures = true;
      else
        o.plots.push_back(parseQuantity(name.trimmed()));
    }
  if (o.noPictures && !o.plots.empty()) fail("--plot: 'none' cannot be combined with quantities");
  if (p.isSet(s.plot) && !o.noPictures && o.plots.empty()) fail("--plot: no quantity given");
  if (p.isSet(s.arrows))
    o.arrows = static_cast<int>(inRange(s.arrows, whole(p, s.arrows), Catalogue::arrowSpacingLimit));
  if (p.isSet(s.isolines)) {
    o.isolines = static_cast<int>(inRange(s.isolines, whole(p, s.isolines), Catalogue::isolinesLimit));
    if (o.isolines == 1) fail(QString("--isolines: ") + Catalogue::oneIsolineRefusal);
  }
  if (p.isSet(s.colormap)) {
    const auto m = Catalogue::valueNamed(Catalogue::colourMapTable, p.value(s.colormap).toLower().toStdString());
    if (!m) fail("--colormap: '" + p.value(s.colormap) + "' is none of " + names(Catalogue::colourMapTable));
    o.colours.map = m;
  }
  if (p.isSet(s.range)) {
    const QString text = p.value(s.range).trimmed();
    const QStringList parts = text.split(',');
    // NaN for what is no finite number, which no comparison passes.
    const auto end = [&](int k) {
      return parts.size() == 2 ? Catalogue::parseNumber(parts[k].toStdString()).value_or(NAN) : NAN;
    };
    const double low = end(0), high = end(1);
    if (text == "full")
      o.colours.full = true;
    else if (!(low < high))
      fail("--range: '" + text + "' is neither MIN,MAX (two finite numbers, MIN below MAX) nor full");
    else
      o.colours.fixed = LB::MC::ValueRange{low, high};
  }
  if (p.isSet(s.scale)) o.scale = inRange(s.scale, number(p, s.scale), Catalogue::scaleLimit);
  // The later of --frame-every and its old name --frames wins, as a later option does: a
  // record's value comes before the command line's.
  const QStringList given = p.optionNames();
  const auto lastOf = [&](const QString& name) { return given.lastIndexOf(name); };
  const QCommandLineOption* frameOption = lastOf("frames") > lastOf("frame-every") ? &s.frames : &s.frameEvery;
  if (p.isSet(*frameOption))
    o.frameEvery = static_cast<int>(inRange(*frameOption, whole(p, *frameOption), frameEveryLimit));
  if (given.contains("frames"))
    warnings.push_back("--frames K is the old name of --frame-every K: a numbered picture at every Kth notification, "
                       "not K pictures; it still works, but give --frame-every");
  o.allowLargeOutput = p.isSet(s.allowLargeOutput);
  o.forces = p.isSet(s.forces);
  for (const QString& value : p.values(s.probe)) {
    const std::optional<std::pair<double, double>> point = parsePoint(value.toStdString());
    if (!point) fail("--probe: '" + value + "' is not two finite numbers X,Y");
    o.probes.push_back(*point);
  }
  if (p.isSet(s.periodic)) {
    const QString edges = p.value(s.periodic);
    if (edges != "x" && edges != "y" && edges != "xy" && edges != "none")
      fail("--periodic: '" + edges + "' is not x, y, xy or none");
    o.periodic = LB::Periodicity{edges.contains('x'), edges.contains('y')};
  }
  if (p.isSet(s.force)) {
    const std::optional<std::pair<double, double>> f = parsePoint(p.value(s.force).toStdString());
    if (!f) fail("--force: '" + p.value(s.force) + "' is not two finite numbers FX,FY");
    if (std::abs(f->first) > maxBodyForce || std::abs(f->second) > maxBodyForce)
      fail("--force: a component above " + shown(maxBodyForce) +
           " drives flows faster than the lattice carries; give a smaller force");
    o.force = *f;
  }
  if (p.isSet(s.units) && p.isSet(s.physical)) fail("--units and --physical: give one of the two");
  if (p.isSet(s.units)) {
    const std::vector<double> v = positiveList(p, s.units, 3);
    o.units = std::array<double, 3>{v[0], v[1], v[2]};
  }
  if (p.isSet(s.physical)) {
    const std::vector<double> v = positiveList(p, s.physical, 4);
    o.physical = std::array<double, 4>{v[0], v[1], v[2], v[3]};
    const double re = v[1] * v[0] / v[2];
    if (!o.re)
      o.re = inRange(s.physical, re, reFromPhysicalLimit);
    else if (std::abs(*o.re - re) > 1e-9 * re)
      fail("--physical gives the Reynolds number U L / NU = " + QString::number(re, 'g', 10) + ", --re says " +
           QString::number(*o.re, 'g', 10) + ": give one of the two, or matching values");
  }
  o.animate = p.isSet(s.animate);
  o.vtk = p.isSet(s.vtk);
  if (p.isSet(s.vtkFormat)) {
    o.vtkFormat = p.value(s.vtkFormat).toLower().toStdString();
    if (!vtkEncodingFromName(o.vtkFormat))
      fail("--vtk-format: '" + p.value(s.vtkFormat) + "' is none of compressed, zlib, binary, ascii");
  }
  o.csv = p.isSet(s.csv);
  o.quiet = p.isSet(s.quiet);
  if (p.isSet(s.output)) {
    o.outputDir = p.value(s.output).toStdString();
    if (o.outputDir.empty()) fail("--output: the folder name is empty");
  }
  if (p.isSet(s.checkpointEvery))
    o.checkpointEvery =
        static_cast<int>(inRange(s.checkpointEvery, whole(p, s.checkpointEvery), checkpointEveryLimit));
  if (p.isSet(s.resume)) o.resumeFrom = p.value(s.resume).toStdString();
  return o;
}

void addOptions(QCommandLineParser& parser, const OptionTable& table) {
  parser.setApplicationDescription(description);
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addPositionalArgument("preset", "cylinder (default), cavity, channel, step, couette, taylor-green, "
                               "periodic-channel, open-cylinder, convection, benard or heated-cylinder.",
                               "[preset]");
  for (const QCommandLineOption* o :
       {&table.re,        &table.ra,        &table.pr,      &table.u,         &table.size,   &table.geometry, &table.length,      &table.inletUx, &table.inletUy,
        &table.outletRho, &table.threshold, &table.inlet, &table.outlet, &table.lid, &table.collision, &table.walls, &table.shape, &table.openOutlet, &table.steps,  &table.every,    &table.threads, &table.stepsPerSweep, &table.untilSteady, &table.plot,    &table.arrows,
        &table.isolines,  &table.colormap,  &table.range,  &table.scale,     &table.frameEvery, &table.frames, &table.allowLargeOutput, &table.animate, &table.vtk,      &table.vtkFormat, &table.csv,         &table.forces,  &table.probe, &table.periodic, &table.force,
        &table.units,     &table.physical,  &table.output, &table.quiet,    &table.config,   &table.checkpointEvery, &table.resume})
    parser.addOption(*o);
}

std::string parserError(const QCommandLineParser& parser) {
  std::string text = parser.errorText().toStdString();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + " (see lbflow --help)";
}

// The options a record's "options" give that the command line does not: a preset or image
// given here replaces the record's flow with its size and image settings.
QStringList recordArguments(const QJsonObject& options, const QString& source, const QCommandLineParser& p) {
  const bool newFlow = !p.positionalArguments().isEmpty() || p.isSet("geometry");
  static const QStringList flowShape{"preset", "geometry",   "size",      "length", "inlet-ux",
                                     "inlet-uy", "outlet-rho", "threshold", "inlet",  "outlet", "lid", "shape", "open-outlet",
                                     "ra",       "pr"};
  return optionArguments(options, source, [&](const QString& name) {
    if (newFlow && flowShape.contains(name)) return true;
    return name != "preset" && p.isSet(name);
  });
}

// The options of a record's own arguments, alone: empty when they are sound, else what is
// wrong with them (to tell a bad record from a bad command line).
std::string recordProblem(const QString& program, const QStringList& fromRecord, const OptionTable& table) {
  QCommandLineParser alone;
  addOptions(alone, table);
  if (!alone.parse(QStringList{program} + fromRecord)) return parserError(alone);
  try {
    std::vector<std::string> ignored;
    interpret(alone, table, ignored);
  } catch (const InputError& e) {
    return e.what();
  }
  return {};
}

struct ChosenCheckpoint {
  QString path;
  LB::MC::CheckpointInfo info;
  std::string warning;  ///< when it is not the run's newest
};

// The checkpoint --resume takes: a checkpoint file as named; for the newest checkpoint file
// of a run, the run's folder or its name (FOLDER/NAME), the run's newest whole checkpoint,
// which is the one before when a run was stopped while it wrote the newest, or a disk filled.
ChosenCheckpoint chooseCheckpoint(const QString& given) {
  const QString source = "--resume " + given;
  static const QRegularExpression newestName("^(.+)-checkpoint\\.hpcp$"), runName("^(.+)-checkpoint(\\.1)?\\.hpcp$");
  auto read = [&](const QString& path) {
    try {
      return LB::MC::ReadCheckpointInfo(path.toStdString());
    } catch (const LB::MC::CheckpointError& e) {
      fail(source + ": " + e.what());
    }
  };
  const QFileInfo info(given);
  QString stem;
  if (info.isDir()) {
    QStringList runs;
    for (const QString& file : QDir(given).entryList(QDir::Files, QDir::Name))
      if (const QRegularExpressionMatch m = runName.match(file); m.hasMatch() && !runs.contains(m.captured(1)))
        runs << m.captured(1);
    if (runs.isEmpty())
      fail(source + ": the folder holds no checkpoint (NAME-checkpoint.hpcp, written with --checkpoint-every)");
    if (runs.size() > 1)
      fail(source + ": the folder holds checkpoints of several runs (" + runs.join(", ") +
           "); give one of them, for example --resume " + QDir(given).filePath(runs.front()));
    stem = QDir(given).filePath(runs.front());
  } else if (const QRegularExpressionMatch m = newestName.match(given); m.hasMatch()) {
    stem = m.captured(1);
  } else if (info.exists() || given.endsWith(".hpcp")) {
    return {given, read(given), {}};
  } else {
    stem = given;
  }
  const QString newest = QString::fromStdString(checkpointFile(stem.toStdString()));
  const QString older = QString::fromStdString(olderCheckpointFile(stem.toStdString()));
  std::string whyNotNewest;
  if (QFileInfo::exists(newest)) {
    try {
      return {newest, LB::MC::ReadCheckpointInfo(newest.toStdString()), {}};
    } catch (const LB::MC::CheckpointError& e) {
      whyNotNewest = e.what();
    }
  } else {
    whyNotNewest = newest.toStdString() + " is missing (as a run stopped while it wrote it leaves it)";
  }
  if (!QFileInfo::exists(older)) {
    if (!QFileInfo::exists(newest))
      fail(source + ": no checkpoint of the run " + stem + " (" + newest + ", or the one before, " + older + ")");
    fail(source + ": " + QString::fromStdString(whyNotNewest) + ", and there is no checkpoint before it (" + older +
         ")");
  }
  ChosenCheckpoint chosen{older, read(older), {}};
  chosen.warning = source.toStdString() + ": " + whyNotNewest + "; resuming from the checkpoint before it, " +
                   older.toStdString() + ", at step " + std::to_string(chosen.info.steps);
  return chosen;
}

}  // namespace

ParseResult parseOptions(const QStringList& arguments) {
  QCommandLineParser parser;
  const QCommandLineOption help(QStringList{"h", "help"}, "Show this help and exit.");
  const QCommandLineOption version("version", "Show the version and exit.");
  parser.addOption(help);
  parser.addOption(version);
  const OptionTable table;
  addOptions(parser, table);

  ParseResult result;
  if (!parser.parse(arguments)) {
    result.kind = ParseResult::Kind::Error;
    result.text = parserError(parser);
    return result;
  }
  if (parser.isSet(help)) {
    result.kind = ParseResult::Kind::Help;
    result.text = parser.helpText().toStdString();
    return result;
  }
  if (parser.isSet(version)) {
    result.kind = ParseResult::Kind::Version;
    result.text = "lbflow " HYDROVA_VERSION "\n";
    return result;
  }
  try {
    if (parser.isSet(table.config) && parser.isSet(table.resume))
      fail("--config and --resume: give one of the two (a resumed run takes the options of its checkpoint)");
    QJsonObject base;
    QString source;  // the record, as messages name it
    ChosenCheckpoint chosen;
    if (parser.isSet(table.config)) {
      source = "--config " + parser.value(table.config);
      base = readRunFile(parser.value(table.config));
    } else if (parser.isSet(table.resume)) {
      chosen = chooseCheckpoint(parser.value(table.resume));
      source = "--resume " + chosen.path + " (its run record)";
      base = recordOptions(QByteArray::fromStdString(chosen.info.record), source);
      result.resumedOptions = base;
      result.resumeWarning = chosen.warning;
    }
    if (source.isEmpty()) {
      result.options = interpret(parser, table, result.warnings);
    } else {
      // The record's options first, then the command line's, which replace them.
      const QStringList fromRecord = recordArguments(base, source, parser);
      const QStringList merged = QStringList{arguments.front()} + fromRecord + arguments.mid(1);
      QCommandLineParser combined;
      combined.addOption(help);
      combined.addOption(version);
      addOptions(combined, table);
      if (!combined.parse(merged)) fail(source + ": " + QString::fromStdString(parserError(combined)));
      try {
        result.options = interpret(combined, table, result.warnings);
      } catch (const InputError&) {
        // The record's own values fail alone too: then they are wrong, and the record is named.
        if (const std::string problem = recordProblem(arguments.front(), fromRecord, table); !problem.empty())
          fail(source + ": " + QString::fromStdString(problem));
        throw;
      }
      if (parser.isSet(table.resume)) {
        result.options.resumeFrom = chosen.path.toStdString();
        // A resumed run stays beside its checkpoint unless told otherwise.
        if (!parser.isSet(table.output)) result.options.outputDir = QFileInfo(chosen.path).absolutePath().toStdString();
      }
    }
  } catch (const InputError& e) {
    result.kind = ParseResult::Kind::Error;
    result.text = e.what();
  }
  return result;
}

}  // namespace Hydrova::Flow
