#pragma once
// The settings of a flow run, shared by the programs: lbflow fills them from its command
// line (apps/lbflow/CommandLine.hpp), the sandbox from its window.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <hydrova/catalogue/Scales.hpp>
#include <hydrova/catalogue/Names.hpp>
#include <hydrova/core/CollisionOperator.hpp>
#include <hydrova/core/FlowAdditions.hpp>
#include <hydrova/core/ColourScale.hpp>

namespace Hydrova::Flow {

/// How a quantity is coloured: the map (by quantity unless given) and the range (robust,
/// symmetric for signed quantities, unless fixed or full).
using ColourChoice = Catalogue::ColourChoice;

struct Options {
  std::string preset = "cylinder";   ///< ignored when geometryFile is set
  std::string geometryFile;          ///< PNG, one pixel per cell
  std::optional<double> re;          ///< Reynolds number; default per preset
  std::optional<double> u;           ///< characteristic speed in lattice units; default per preset
  /// --ra, --pr: the Rayleigh number of a buoyant preset and the Prandtl number of one that
  /// carries heat (default: the preset's).
  std::optional<double> rayleigh, prandtl;
  std::optional<int> width, height;  ///< --size WxH in cells; default per preset
  std::optional<double> length;      ///< characteristic length of an image geometry, in cells
  std::optional<double> inletUx;     ///< image geometry: prescribed inlet velocity (default u, 0)
  double inletUy = 0.0;
  double outletRho = 1.0;  ///< image geometry: prescribed outlet density
  /// Image geometry in black and white: pixels darker than this (0-255, by luminance) are
  /// walls, lighter ones fluid; the inlet and outlet are the fluid cells of two edges.
  std::optional<int> threshold;
  std::string inletSide = "left", outletSide = "right";  ///< --inlet, --outlet: left, right, top, bottom
  bool movingLid = false;  ///< --lid moving: the cavity's lid a moving wall, not velocity cells
  LB::CollisionOperator collision = LB::CollisionOperator::BGK;
  /// --walls: curved walls as the staircase of their cells or interpolated to the shapes.
  Catalogue::WallModel walls = Catalogue::WallModel::Staircase;
  std::vector<std::string> shapes;  ///< --shape TEXT: walls of exact shapes (wallShapeOf)
  bool openOutlet = false;  ///< --open-outlet: density outlets on the grid's edges become open outflow edges
  std::optional<std::int64_t> steps;  ///< default per preset
  std::int32_t every = 0;             ///< time steps per notification; 0: notificationInterval's default
  int threads = 0;                    ///< threads for each time step; 0: one per core
  std::optional<int> stepsPerSweep;   ///< time steps in one sweep over memory; none or 0: chosen
  std::optional<double> untilSteady;  ///< relative change per step that counts as steady
  std::vector<Catalogue::Quantity> plots;  ///< empty: the preset's default; see noPictures
  bool noPictures = false;            ///< --plot none
  int arrows = 0;                     ///< an arrow every N cells; 0: none
  int isolines = 0;                   ///< number of isoline levels; 0: none
  ColourChoice colours;               ///< --colormap, --range
  std::optional<double> scale;        ///< pixels per cell; default: fit about 1200 pixels
  int frameEvery = 0;                 ///< --frame-every K: a numbered picture every K notifications; 0: none
  bool allowLargeOutput = false;      ///< --allow-large-output: go on past the estimate's limits
  bool animate = false;               ///< --animate: the frames as an animated GIF (and MP4 with ffmpeg)
  bool forces = false;                            ///< --forces: on every obstacle (the cylinder preset always)
  std::vector<std::pair<double, double>> probes;  ///< --probe X,Y, in cell coordinates
  /// --periodic x|y|xy|none: the edges that wrap (default: the preset's; none for an image).
  std::optional<LB::Periodicity> periodic;
  /// --force FX,FY: a uniform body force on the Fluid cells (default: the preset's; none).
  std::optional<std::pair<double, double>> force;
  /// --units DX,DT,RHO: metres per cell, seconds per step, kg/m^3 per lattice density.
  std::optional<std::array<double, 3>> units;
  /// --physical L,U,NU,RHO: the characteristic length (m), speed (m/s), viscosity (m^2/s)
  /// and density (kg/m^3) the lattice flow stands for; they fix the Reynolds number.
  std::optional<std::array<double, 4>> physical;
  bool vtk = false;
  std::string vtkFormat = "compressed";  ///< --vtk-format: compressed (LZMA), zlib, binary or ascii
  bool csv = false;
  bool quiet = false;
  std::string outputDir = "lbflow-out";
  /// --checkpoint-every N: a checkpoint every N notifications (and when a signal stops the
  /// run, and at its end); 0: none.
  int checkpointEvery = 0;
  std::string resumeFrom;  ///< --resume: the checkpoint the run continues from
};

/// Time steps between two notifications: --every, else 100, or 25 when forces are measured,
/// so that a period of shedding has enough samples for its amplitude.
std::int32_t notificationInterval(const Options& o, bool measuringForces);

}  // namespace Hydrova::Flow
