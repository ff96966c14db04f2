#pragma once
// Flow set-ups: the catalogue's presets and geometries read from a PNG image, each with
// the characteristic length, speed and Reynolds number that fix its viscosity; and the
// memory a run of them needs.

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/common/Options.hpp"
#include <hydrova/catalogue/MaskColours.hpp>
#include <hydrova/catalogue/Presets.hpp>
#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/core/WallShapes.hpp>
#include <hydrova/simulation/LBComputationMCNative.hpp>

namespace Hydrova::Flow {

/// The preset or image that the options name, with their sizes and numbers. Throws
/// Catalogue::InputError for an unknown preset, an unusable image, a run that does not fit
/// memory or a preset size too small to hold its obstacle.
/// The walls of --shape are added onto the preset's or image's cells, as links with
/// --walls interpolated.
Catalogue::FlowSetup buildSetup(const Options& options);

/// The set-up's additions on a simulation built from its geometry: the edges that wrap, the
/// body force, the interpolated walls, the open outflow edges and, for the Taylor-Green
/// vortex, the starting flow. `startFlow` false: a resumed flow keeps the state it has.
void applyAdditions(LB::MC::LBComputationMCNative& sim, const Catalogue::FlowSetup& setup, bool startFlow);

/// A shape of --shape in cell coordinates: "circle:X,Y,R", "ellipse:X,Y,A,B[,DEGREES]" (the
/// semi-axes, A turned by DEGREES from x) or "polygon:X1,Y1,X2,Y2,X3,Y3[,...]". Throws
/// Catalogue::InputError saying what is wrong.
LB::WallShape wallShapeOf(const std::string& text);

/// The memory a run needs at its peak, in bytes, by what needs it.
struct MemoryNeed {
  double simulation = 0.0;  ///< 13 doubles per cell for the simulation, six for the geometry matrix
  double vtk = 0.0;         ///< --vtk: the vorticity field and the ASCII document being built
  double steady = 0.0;      ///< --until-steady: the velocity of the previous notification
  double pictures = 0.0;    ///< one picture at a time: the image, the display field, the PNG
  /// A preset that carries heat: two sets of its five populations, the heat that entered and
  /// the force of each cell, and the setting's fields, in the simulation and in the set-up.
  double heat = 0.0;
  double total() const { return simulation + vtk + steady + pictures + heat; }
};

/// What a run of `options` on a grid of width x height cells needs.
MemoryNeed memoryNeed(const Options& options, std::int64_t width, std::int64_t height);

/// Throws Catalogue::InputError, saying what the memory is needed for, when a run of
/// `options` on width x height cells would not fit this machine's memory (or the cells its
/// grid index).
void checkFitsMemory(const Options& options, std::int64_t width, std::int64_t height, const std::string& what);

/// The cells of the PNG image options.geometryFile by its colour code (see the help text),
/// with the options' inlet and outlet values. A pixel off the code but close to one colour
/// of it (JPEG-like noise), or to a blend of two (an anti-aliased edge), takes the colour
/// it is closest to or has more of (a pixel within 8 of gray #808080 in each channel is
/// gray, though it also lies half-way between black and white); `snapped` counts them. A pixel far from every colour
/// and blend is refused. With options.threshold, by brightness instead (see Options).
/// Fluid on the grid's edge is an open edge (see openEdgeCells). A mask that carries its
/// flow (MaskFlow) gives its inlets their velocities unless options.inletUx is set.
/// Throws Catalogue::InputError.
Geometries::GeoMatrix readImageGeometry(const Options& options, std::int64_t* snapped = nullptr);

/// The flow a mask was saved from, in text chunks of the PNG, so that a mask saved and read
/// back (by lbflow --geometry or the sandbox) runs the same flow: the Reynolds number, the
/// speed, the characteristic length with what it measures, and the prescribed velocity of
/// every inlet cell. The reader's options replace what they give; what a mask does not
/// carry, they or their defaults give.
struct MaskFlow {
  std::optional<double> re, u, length;
  std::string lengthName;
  /// (ux, uy) of the VelocityBoundary cells in grid order (x outer, y inner), as they were
  /// at the speed u.
  std::vector<std::pair<double, double>> inlet;
  bool empty() const { return !re && !u && !length && inlet.empty(); }
};

/// The MaskFlow of the PNG at `path`; empty for an image that carries none. Throws
/// InputError naming a text of the image that holds no usable value.
MaskFlow readMaskFlow(const std::string& path);

/// The geometry as an image in the colour code that readImageGeometry reads (one pixel per
/// cell, the top row the grid's top), with `flow` in its text chunks.
QImage maskImage(const Geometries::GeoMatrix& geo, const MaskFlow& flow = {});

/// The flow of a set-up as a mask: its geometry and its Re, U, length and inlet velocities.
MaskFlow maskFlowOf(const Catalogue::FlowSetup& setup);

/// Writes maskImage(setup.geo, maskFlowOf(setup)) as PNG through writeFileAtomically; throws
/// OutputError.
void saveMask(const Catalogue::FlowSetup& setup, const std::string& path);

/// Fluid cells on the grid's edge: the streaming brings nothing into them from beyond it (a
/// cell keeps its own populations there), which lets a flow drift and blow up. The image
/// reader makes them open edges instead: DensityBoundary cells at options.outletRho, which
/// let the flow leave and enter as open surroundings would. Per edge: left, right, bottom, top.
struct OpenEdges {
  std::int64_t left = 0, right = 0, bottom = 0, top = 0;
  std::int64_t total() const { return left + right + bottom + top; }
  /// "the top and bottom edges" for a person; empty without open edges.
  std::string edges() const;
};
OpenEdges openEdgeCells(const Geometries::GeoMatrix& geo);

/// How far (in RGB, Euclidean) a pixel may lie from a colour of the code, or from a blend
/// of two, and still be read as one.
inline constexpr double snapDistance = Catalogue::maskSnapDistance;

}  // namespace Hydrova::Flow
