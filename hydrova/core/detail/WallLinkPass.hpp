#pragma once
// Internal to the core. Interpolated bounce-back on the links of InterpolatedWalls, as a
// pass over the storage after a step's streaming, shared by the reference step (collide,
// propagate, this pass) and the one-pass step, in whichever layout the step left.
//
// Why it can run after the streaming. The pull streaming leaves every post-collision value
// the interpolation needs one cell further along its direction, where it can still be read:
// the cell's own f_i* (towards the wall) lies in the Wall cell as its population i, its own
// f_opp* in the neighbour away from the wall as population opp, the neighbour's f_i* in the
// cell as population i, and the second neighbour's values likewise one cell on. The pass
// reads all of them first and then writes the cells' populations opp (two phases), so the
// order of the links and links that share cells do not matter, and the threads of a step can
// share each phase. A link given twice counts once, as its last.
//
// The schemes (Bouzidi, Firdaouss and Lallemand), with x the Fluid cell, x1 and x2 its
// neighbours away from the wall, i the direction towards it:
//   linear, q < 1/2:     2q f_i*(x) + (1 - 2q) f_i*(x1)
//   linear, q >= 1/2:    f_i*(x) / (2q) + (2q - 1) / (2q) f_opp*(x)
//   quadratic, q < 1/2:  q (1 + 2q) f_i*(x) + (1 - 4q^2) f_i*(x1) - q (1 - 2q) f_i*(x2)
//   quadratic, q >= 1/2: f_i*(x) / (q (2q + 1)) + (2q - 1) / q f_opp*(x) - (2q - 1) / (2q + 1) f_opp*(x1)
// Where a neighbour the scheme needs is missing (outside the grid, or not Fluid where its
// own values are read), the quadratic scheme falls back to the linear one, and that to
// simple bounce-back, f_i*(x).

#include <cstddef>
#include <vector>

#include "hydrova/core/detail/ColumnLayout.hpp"
#include "hydrova/lattice/Fields.hpp"
#include "hydrova/lattice/WallLinks.hpp"

namespace Hydrova::LB::detail {

class WallLinkPass {
public:
  /// Resolves the links against the cell types: a link whose cell is no longer Fluid, or
  /// whose far end is no longer a Wall cell, is left out. Again whenever the types change.
  /// gridColumn0 and gridWidth as FieldRefs has them (a band of a wider grid).
  void prepare(const InterpolatedWalls* walls, const ScalarField& geomat, int nx, int ny, int gridColumn0 = 0,
               int gridWidth = 0);
  bool empty() const { return links_.empty(); }
  std::size_t size() const { return links_.size(); }
  /// The pass over the storage block `f`, right after the streaming of a step, with the
  /// storage in `layout`: read, then write, each over the links [from, to) of one thread,
  /// every thread's reads before any thread's writes.
  void read(const double* f, Layout layout, std::size_t from, std::size_t to);
  void write(double* f, Layout layout, std::size_t from, std::size_t to) const;
  /// Both phases over every link, on one thread.
  void apply(double* f, Layout layout) {
    read(f, layout, 0, size());
    write(f, layout, 0, size());
  }

private:
  // The value written is the sum of weight[k] * source[k] in k order; the addresses by layout
  // (Canonical, CellGroups).
  struct Resolved {
    std::size_t target[2];
    std::size_t source[2][3];
    double weight[3];
    int terms;
  };
  std::vector<Resolved> links_;
  std::vector<double> values_;
};

}  // namespace Hydrova::LB::detail
