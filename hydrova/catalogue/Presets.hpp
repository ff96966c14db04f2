#pragma once
// The preset flows the programs offer, with the sizes and numbers they start them at, and
// the set-up a program runs: a preset's, or one another source (an image) fills in.

#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <hydrova/catalogue/Limits.hpp>
#include <hydrova/catalogue/Names.hpp>
#include <hydrova/contracts/GeoMatrix.hpp>
#include <hydrova/core/CollisionOperator.hpp>
#include <hydrova/core/FlowAdditions.hpp>
#include <hydrova/core/Heat.hpp>
#include <hydrova/lattice/Fields.hpp>
#include <hydrova/lattice/OutflowEdges.hpp>
#include <hydrova/lattice/WallLinks.hpp>

namespace Hydrova::Catalogue {

/// A preset flow by name, with the defaults a program runs it at.
struct Preset {
  const char* name;
  GridSize size;             ///< of a run that writes its results
  GridSize interactiveSize;  ///< of a flow watched and drawn on: as large as keeps its picture smooth
  double re;                 ///< the Reynolds number
  std::int64_t steps;        ///< time steps of a run
  std::vector<Quantity> plots;  ///< the pictures of a run
  bool measuresForces;          ///< on its obstacle, always
  const char* lengthName;       ///< what its characteristic length measures
  const char* obstacle;         ///< what the smallest grid must hold room for: "cylinder and wake"
  int minHeight;                ///< the lowest grid that holds the obstacle; 0: any the grid's limit takes
  int minWidthPerHeight;        ///< the width at least this many times the height; 0: any
  /// Our additions, heat: the Rayleigh number of a buoyant flow (0: no buoyancy) and the
  /// Prandtl number of a flow that carries a temperature (0: none); the collision operator
  /// a run takes unless told.
  double rayleigh;
  double prandtl;
  LB::CollisionOperator collision;
};

/// cylinder, cavity, channel, step, couette, taylor-green, periodic-channel, open-cylinder,
/// convection, benard and heated-cylinder, in the order the programs list them.
std::span<const Preset> presets();
/// The preset named `name`; nullptr for another name.
const Preset* presetNamed(std::string_view name);
/// "cylinder, cavity, channel or step".
std::string presetNames();
/// "cylinder 560x130, cavity 128x128, ...", of each preset's `size` or `interactiveSize`.
std::string presetSizes(GridSize Preset::*which);

/// The characteristic speed of a preset or image run unless one is given, in cells per step.
inline constexpr double presetSpeed = 0.1;
/// The same for a flow drawn on while it runs: strokes send the flow around their ends two
/// to three times as fast as its inlet, and from 0.1 those peaks pass what the lattice carries.
inline constexpr double interactiveSpeed = 0.05;
/// The speed of a buoyant preset unless one is given: the buoyant velocity sqrt(g beta dT L)
/// at Mach 0.1, U = 0.1 / sqrt(3).
inline constexpr double buoyantSpeed = 0.1 * std::numbers::inv_sqrt3;
/// presetSpeed, or buoyantSpeed for a buoyant preset.
double defaultSpeed(const Preset& preset);
/// The Reynolds number of an image run unless one is given.
inline constexpr double imageReynolds = 100.0;

/// A flow as a program runs it: the cells and the numbers that fix its viscosity.
struct FlowSetup {
  std::string name;         ///< preset name or image file's base name; prefixes the output files
  std::string description;  ///< one line for the console
  Geometries::GeoMatrix geo{0, 0};
  double re = 0.0;         ///< Reynolds number
  double u = 0.0;          ///< characteristic speed
  double length = 0.0;     ///< characteristic length in cells
  std::string lengthName;  ///< what the length measures ("cylinder diameter")
  bool fromImage = false;  ///< the length is then given, not a consequence of the size
  std::int64_t defaultSteps = 20000;
  std::vector<Quantity> defaultPlots{Quantity::Speed};
  bool measuresForces = false;  ///< forces on its obstacle are measured without being asked
  /// Our additions: the edges that wrap, a uniform body force on the Fluid cells (none when
  /// both are 0), and whether the flow starts from the Taylor-Green vortex (taylorGreenStart).
  LB::Periodicity periodic{};
  double forceX = 0.0;
  double forceY = 0.0;
  bool vortexStart = false;
  LB::InterpolatedWalls walls;  ///< the links of its interpolated walls; none: staircase walls
  LB::OutflowEdges outflow;     ///< its open outflow edges; none: the edges as they are
  /// Our addition: the temperature its flow carries, none without. The Nusselt numbers of its
  /// heated bodies are over `length` and a temperature difference of 1.
  struct Heat {
    LB::HeatSetting setting;
    double rayleigh = 0.0;  ///< of a buoyant flow; 0: the temperature does not push
    double prandtl = 0.0;
  };
  std::optional<Heat> heat;
};

/// The numbers of a preset's heat where they differ from its own (Preset::rayleigh, prandtl).
struct HeatNumbers {
  std::optional<double> rayleigh, prandtl;
};

/// What moves the cavity's flow: a row of VelocityBoundary cells at the lid's speed (the
/// cells' centres are the lid), or a MovingWall row (the lid half a cell below it, so the
/// cavity is square).
enum class Lid { VelocityCells, MovingWall };
/// The Taylor-Green vortex of amplitude u on a grid of nx x ny cells, one period along each
/// axis: ux = -u cos(kx x) sin(ky y), uy = u (kx / ky) sin(kx x) cos(ky y) at the cells'
/// centres (x + 1/2, y + 1/2), k = 2 pi / n, and the density of its pressure,
/// 1 - 3 u^2 / 4 (cos(2 kx x) + (kx / ky)^2 cos(2 ky y)). Into fields of the grid's size.
void taylorGreenStart(double u, LB::ScalarField& rho, LB::ScalarField& ux, LB::ScalarField& uy);
/// Its velocity's rate of decay, nu (kx^2 + ky^2): the amplitude goes as exp(-rate t).
double taylorGreenDecayRate(double nu, int nx, int ny);

/// The preset on a grid of `size` at Reynolds number `re` and speed `u`, which scales every
/// prescribed velocity (of the moving walls too); `lid` is the cavity's. Throws InputError
/// for a grid too small to hold its obstacle (below minHeight, or narrower than
/// minWidthPerHeight times its height), in lbflow's words. WallModel::Interpolated gives
/// the cylinder's wall as the links of its circle (the other presets' walls are straight and
/// lie half-way between cells, where the staircase's do).
/// A buoyant preset takes its Reynolds number from its Rayleigh and Prandtl numbers instead
/// of `re`: nu = U L sqrt(Pr / Ra), so Re = sqrt(Ra / Pr); its diffusivity is nu / Pr and
/// its buoyancy U^2 / L per unit of temperature (a difference of 1 between its hot and cold
/// walls), and its steps the same share of the diffusive time L^2 / kappa as at its defaults.
/// A preset that carries heat without buoyancy takes `re` and its diffusivity nu / Pr.
FlowSetup presetSetup(const Preset& preset, GridSize size, double re, double u, Lid lid = Lid::VelocityCells,
                      WallModel walls = WallModel::Staircase, const HeatNumbers& heat = {});

}  // namespace Hydrova::Catalogue
