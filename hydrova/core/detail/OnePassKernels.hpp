#pragma once
// Internal to the core. The kernels of the one-pass step (OnePassStep.hpp): the two phases
// of one band of columns, each in one call, with the vector arithmetic over groups of four
// cells, in an AVX2 and a portable build of the same source.

#include <cstddef>
#include <cstdint>

#include "hydrova/core/CollisionOperator.hpp"
#include "hydrova/core/detail/ColumnLayout.hpp"
#include "hydrova/lattice/Fields.hpp"

namespace Hydrova::LB::detail {

/// A cell type in one byte, by exact comparison of the stored code.
enum CellCode : std::uint8_t {
  FluidCell,
  WallCell,
  VelocityCell,
  DensityCell,
  InactiveCell,
  MovingWallCell,
  SlipWallYCell,
  SlipWallXCell,
  OtherCell
};
std::uint8_t cellCode(double type);

/// What a band's phase works on; everything but the band's own buffers is shared and read
/// only, apart from the storage columns of the band itself and the density and velocity,
/// which the collision stores cell by cell (relaxed atomics: hosts read them during a run).
struct Sweep {
  double* f;  // the distribution field's block
  ScalarField* rho;
  ScalarField* ux;
  ScalarField* uy;
  const ScalarField* geomat;
  const std::uint8_t* codes;        // [x * ny + y]
  const std::uint8_t* hasInactive;  // per column
  int nx, ny;
  Layout in, out;
  // Our additions, none by default: the edges that wrap in streaming, and a body force on
  // the Fluid cells ([x * ny + y], both or neither).
  bool wrapX = false, wrapY = false;
  const double* forceX = nullptr;
  const double* forceY = nullptr;
  // Whether the collision stores the density and velocity it computes; off on the steps
  // nobody sees when the host lets the fields go stale between looks.
  bool storeFields = true;
  double* column(int x) const { return f + static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) * Q; }
};

/// A band's buffers of planes copied out of collided columns, and its neighbours' that it
/// reads. Each buffer holds three planes of planeStride(ny) doubles.
struct BandBuffers {
  double* firstLeftward;  // planes 3, 6, 7 of the band's first collided column
  double* lastRightward;  // planes 1, 5, 8 of its last
  double* saved[3];       // planes 1, 5, 8 of collided columns, in turn: x - 1's is read while x + 1's is written
  int x0, x1;             // columns x0 <= x < x1
  const double* leftRightward;  // the left neighbour's lastRightward (across a wrapping edge the last band's), or none
  const double* rightLeftward;  // the right neighbour's firstLeftward (across a wrapping edge the first band's), or none
};

/// A plane is flat, one row after another, with a guard of four rows before and after it (so
/// a vector shifted by a row never leaves the buffer) and a stride that is no power of two
/// (planes 4 KiB apart would share the cache's sets).
inline constexpr std::size_t planeGuard = 4;
inline std::size_t planeStride(int ny) { return static_cast<std::size_t>(ny) + 2 * planeGuard + 8; }

/// What the phases do: a time step of `collision` at `tau`, or a conversion of the layout
/// from the sweep's `in` to its `out`.
struct BandWork {
  bool convert = false;
  CollisionOperator collision = CollisionOperator::BGK;
  double tau = 1.0;
};

/// Phase 1 of a step: the band's first and last columns collided, the planes its neighbours
/// need copied out. Phase 2, after every band's phase 1: the sweep over the band's columns,
/// colliding and streaming. A conversion is all in phase 1. With `avx2` the AVX2 build.
void runBandPhase(bool avx2, const Sweep& w, const BandWork& work, const BandBuffers& b, int phase);

/// The most steps one sweep over memory takes (a block's levels).
inline constexpr int maxBlockLevels = 16;

/// What a block of `levels` steps (several steps in one sweep over memory) does beyond one
/// step's BandWork: the sweep's `in` layout is the first level's input, its `out` the last
/// level's output (the levels between are in cell groups); the fields are stored by the
/// last level where `storeLast`, by the others where `storeEarlier`.
struct BlockWork {
  BandWork step;
  int levels = 1;
  bool storeEarlier = true, storeLast = true;
};

/// A band's buffers for a block. Level j (1-based) collides its columns and streams them as
/// one step does; the levels of a band run as a wavefront, level j a column behind level j - 1.
/// A band's edge that is a seam (next to another band, or an edge that wraps) shrinks by a
/// column a level, and after every band's wavefront the columns about each seam are taken
/// from the level each has reached to the last, by the band right of the seam.
struct BlockBuffers {
  int x0 = 0, x1 = 0;                        // columns x0 <= x < x1
  bool seamLeft = false, seamRight = false;  // else the grid's edge that does not wrap
  // Per level: three copies of the planes 1, 5, 8 of collided columns (column x's at x % 3),
  // and the planes 3, 6, 7 of column x0 + j collided at level j (read at the seam).
  double* ring[maxBlockLevels][3] = {};
  double* firstLeftward[maxBlockLevels] = {};
  // For the seam at x0: the left band's rings (across the wrapping edge the last band's,
  // with one band its own), the seam's column (x0, or nx for the wrapping edge: the
  // columns right of it are counted on from nx) and three scratch copies of this band.
  double* const (*leftRing)[3] = nullptr;
  int seam = 0;
  double* gapRing[3] = {};
};

/// Phase 1 of a block: the band's wavefront. Phase 2, after every band's phase 1: the seam
/// at the band's left edge, where it has one.
void runBlockPhase(bool avx2, const Sweep& w, const BlockWork& work, const BlockBuffers& b, int phase);

/// Whether the AVX2 build exists here and the processor runs it: only where the compiler
/// targets x86-64, and not in a build of the portable kernels alone (HYDROVA_PORTABLE_KERNELS).
bool avx2Supported();

}  // namespace Hydrova::LB::detail
