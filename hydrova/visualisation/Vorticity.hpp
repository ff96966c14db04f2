#pragma once
// The vorticity rule of the pictures, for everyone who shows or writes vorticity: a file
// written from a flow and a picture painted of it agree to the bit.

#include "hydrova/lattice/Fields.hpp"

namespace Hydrova::LB::MC {

/// d(uy)/dx - d(ux)/dy of the interior cell (x, y), grid spacing 1: a central difference
/// where both neighbours along an axis are Fluid, one-sided where one is, 0 along an axis
/// where none is; 0 for a cell that is not Fluid. `fluid(x, y)` tells whether a cell is
/// Fluid, `ux(x, y)` and `uy(x, y)` read the velocity (each value once per use).
template <class IsFluid, class ReadUx, class ReadUy>
double vorticityAt(int x, int y, IsFluid fluid, ReadUx ux, ReadUy uy) {
  if (!fluid(x, y)) return 0.0;
  const bool right = fluid(x + 1, y), left = fluid(x - 1, y);
  double duydx = 0.0;
  if (right && left)
    duydx = (uy(x + 1, y) - uy(x - 1, y)) * 0.5;
  else if (right)
    duydx = uy(x + 1, y) - uy(x, y);
  else if (left)
    duydx = uy(x, y) - uy(x - 1, y);
  const bool up = fluid(x, y + 1), down = fluid(x, y - 1);
  double duxdy = 0.0;
  if (up && down)
    duxdy = (ux(x, y + 1) - ux(x, y - 1)) * 0.5;
  else if (up)
    duxdy = ux(x, y + 1) - ux(x, y);
  else if (down)
    duxdy = ux(x, y) - ux(x, y - 1);
  return duydx - duxdy;
}

/// The vorticity of every cell into `out` (of the fields' size): vorticityAt for the
/// interior, 0 on the grid's outer ring, which has no neighbours on one side.
template <class IsFluid>
void vorticityField(const ScalarField& ux, const ScalarField& uy, IsFluid fluid, ScalarField& out) {
  const int nx = ux.nx(), ny = ux.ny();
  auto readUx = [&](int x, int y) { return ux.load(x, y); };
  auto readUy = [&](int x, int y) { return uy.load(x, y); };
  for (int x = 0; x < nx; ++x)
    for (int y = 0; y < ny; ++y)
      out[x][y] = x >= 1 && y >= 1 && x <= nx - 2 && y <= ny - 2 ? vorticityAt(x, y, fluid, readUx, readUy) : 0.0;
}

}  // namespace Hydrova::LB::MC
