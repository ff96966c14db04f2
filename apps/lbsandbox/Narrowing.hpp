#pragma once
// How much the walls narrow the way from the inlets to the outlets, and the inlet speed
// that keeps the flow through the narrowest cross-section slow enough for the lattice.
// A velocity inlet pushes its flow through whatever gap is left: a wall drawn across most
// of a channel would drive the gap's flow towards the speed of sound (where the scheme
// fails), a wall across all of it has no flow at all that could leave.

#include <hydrova/contracts/GeoMatrix.hpp>

namespace Hydrova::Sandbox {

/// The mean speed allowed through the narrowest cross-section, in lattice units: peaks
/// around obstacles stay near 0.3 and below what the lattice carries.
constexpr double maxSectionSpeed = 0.07;

struct Narrowing {
  double inflow = 0.0;  ///< sum of the prescribed inflow speeds over the inlet cells (0: no through-flow)
  int inletCells = 0;   ///< inlet cells on the edge the flow enters at
  /// Open (not Wall or Inactive) cells of the narrowest way: the fewest that a line from
  /// one side edge to the other crosses, through walls and obstacles.
  int narrowest = 0;
  bool alongX = true;  ///< whether the flow runs along x (enters at the left or the right)
  /// Scale of the prescribed inlet speeds: 1 unless the mean speed inflow / narrowest
  /// would pass maxSectionSpeed; 0 for a closed way.
  double factor = 1.0;
};

/// The narrowing of a geometry whose velocity inlets lie on the grid's edge.
Narrowing narrowingOf(const Geometries::GeoMatrix& geo);

/// `geo` with the prescribed velocity of every VelocityBoundary cell multiplied by `factor`.
Geometries::GeoMatrix withInletsScaled(Geometries::GeoMatrix geo, double factor);

}  // namespace Hydrova::Sandbox
