#pragma once
// Internal to the core. The kernels of one column for the one-pass step and its sweeps of
// several steps (OnePassKernels.cpp, OnePassBlocks.cpp): the operators' rules, the collision
// of a column in place and the streaming of a column from its neighbours' collided planes.
// Everything here is inlined into the entry points of those files, each built for AVX2 and
// portably from the same source.

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "hydrova/core/detail/CellGroupVectors.hpp"
#include "hydrova/core/detail/CollisionRules.hpp"
#include "hydrova/core/detail/OnePassKernels.hpp"
#include "hydrova/lattice/RelaxedAtomic.hpp"

// The AVX2 build of the kernels, where the compiler targets x86-64: the instruction-set
// attribute and the processor test are GCC's and Clang's for x86 alone.
#if defined(__x86_64__) && !defined(HYDROVA_PORTABLE_KERNELS)
#define HYDROVA_AVX2_KERNELS 1
#else
#define HYDROVA_AVX2_KERNELS 0
#endif

namespace Hydrova::LB::detail::columns {

// The rules of the operators for the kernels: `column` binds a rule to column x (a forced
// rule to the column's force), `fluid` takes the first row y of its lanes.
struct BgkRule {
  explicit BgkRule(double tau) : rates(tau) {}
  BGKRates rates;
  const BgkRule& column(const Sweep&, int) const { return *this; }
  template <class V>
  [[gnu::always_inline]] CellMoments<V> fluid(V* f, V* feq, int) const {
    return collideFluidBGK(f, rates, feq);
  }
  template <class V>
  [[gnu::always_inline]] static V velocity(V* f, V ux, V uy) {
    return velocityBoundaryBGK(f, ux, uy);
  }
};

struct MrtRule {
  explicit MrtRule(const MRTRates& r) : rates(r) {}
  MRTRates rates;
  const MrtRule& column(const Sweep&, int) const { return *this; }
  template <class V>
  [[gnu::always_inline]] CellMoments<V> fluid(V* f, V*, int) const {
    return collideFluidMRT(f, rates);
  }
  template <class V>
  [[gnu::always_inline]] static V velocity(V* f, V ux, V uy) {
    return velocityBoundaryMRT(f, ux, uy);
  }
};

// The force of the cell at row y (double) or of the four cells from row y (V4).
template <class V>
[[gnu::always_inline]] inline V forceLanes(const double* column, int y) {
  if constexpr (std::is_same_v<V, double>)
    return column[y];
  else
    return load4(column + y);
}

// The rule of `Base` with a body force: the forced Fluid rule of its rates, the rest as Base.
template <class Base>
struct Forced : Base {
  explicit Forced(const Base& base) : Base(base) {}
  const double* fx = nullptr;  // of the bound column
  const double* fy = nullptr;
  Forced column(const Sweep& w, int x) const {
    Forced bound = *this;
    const std::size_t offset = static_cast<std::size_t>(x) * static_cast<std::size_t>(w.ny);
    bound.fx = w.forceX + offset;
    bound.fy = w.forceY + offset;
    return bound;
  }
  template <class V>
  [[gnu::always_inline]] CellMoments<V> fluid(V* f, V* feq, int y) const {
    if constexpr (std::is_same_v<Base, BgkRule>)
      return collideFluidBGKForced(f, this->rates, feq, forceLanes<V>(fx, y), forceLanes<V>(fy, y));
    else
      return collideFluidMRTForced(f, this->rates, forceLanes<V>(fx, y), forceLanes<V>(fy, y));
  }
};

// Relaxed atomic stores, one lane at a time: hosts read the fields during a run.
[[gnu::always_inline]] inline void storeLanes(double* row, int y, V4 v) {
  double lane[4];
  store4(lane, v);
  relaxedStore(row[y], lane[0]);
  relaxedStore(row[y + 1], lane[1]);
  relaxedStore(row[y + 2], lane[2]);
  relaxedStore(row[y + 3], lane[3]);
}

// The populations that move up the column (their sources lie below) and down it.
inline constexpr int fromBelow[3] = {2, 5, 6};
inline constexpr int fromAbove[3] = {4, 7, 8};

// ---- Planes copied out of a column (planeStride apart, OnePassKernels.hpp) ----

struct Planes {
  const double* plane[3] = {nullptr, nullptr, nullptr};  // row 0 of each
  bool present() const { return plane[0] != nullptr; }
};

// Three consecutive planes of a buffer of three, or none.
inline Planes planesOf(const double* buffer, int ny) {
  if (buffer == nullptr) return {};
  const std::size_t s = planeStride(ny);
  return {{buffer + planeGuard, buffer + s + planeGuard, buffer + 2 * s + planeGuard}};
}

// The planes of a collided column that a neighbour reads: 1, 5, 8 (moving right, read by
// the column to the right) and 3, 6, 7 (moving left, read by the column to the left).
inline constexpr int rightward[3] = {1, 5, 8};
inline constexpr int leftward[3] = {3, 6, 7};

// ---- Collision ----

// Whether four cells are each Fluid or a wall of some kind.
[[gnu::always_inline]] inline bool wallKindsOnly(const std::uint8_t* code) {
  for (int k = 0; k < 4; ++k)
    if (code[k] != FluidCell && code[k] != WallCell && code[k] != MovingWallCell && code[k] != SlipWallYCell &&
        code[k] != SlipWallXCell)
      return false;
  return true;
}

// The lanes of `code` (four cells) that hold `which`, as a mask.
[[gnu::always_inline]] inline M4 lanesOf(const std::uint8_t* code, std::uint8_t which) {
  return M4{code[0] == which ? -1 : 0, code[1] == which ? -1 : 0, code[2] == which ? -1 : 0, code[3] == which ? -1 : 0};
}

[[gnu::always_inline]] inline bool anyLane(M4 lanes) { return (lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0; }

// Where `lanes` says, cell takes the values of `wall`.
[[gnu::always_inline]] inline void takeLanes(V4* cell, const V4* wall, M4 lanes) {
  for (int i = 0; i < Q; ++i) cell[i] = lanes ? wall[i] : cell[i];
}

// Four cells from row y, each Fluid or a wall of some kind (wallKindsOnly), collided in place at rows
// rho, ux, uy of their column: the Fluid rule and the rule of each wall kind present in
// every lane, each lane taking its own, the moments stored for the Fluid cells alone. No
// lambdas: they would be compiled apart from the instruction set of the entry point.
template <class Rule>
[[gnu::always_inline]] inline void collideWallMix(const Rule& rule, int y, const std::uint8_t* code, V4* cell, double* rho,
                                                  double* ux, double* uy, bool store) {
  V4 before[Q], scratch[Q], wall[Q];
  for (int i = 0; i < Q; ++i) before[i] = cell[i];
  const CellMoments<V4> m = rule.fluid(cell, scratch, y);
  if (const M4 lanes = lanesOf(code, WallCell); anyLane(lanes)) {
    wall[0] = before[0];
    for (int i = 1; i < Q; ++i) wall[i] = before[opposite[i]];
    takeLanes(cell, wall, lanes);
  }
  if (const M4 lanes = lanesOf(code, MovingWallCell); anyLane(lanes)) {
    for (int i = 0; i < Q; ++i) wall[i] = before[i];
    bounceBackMoving(wall, load4(ux), load4(uy));
    takeLanes(cell, wall, lanes);
  }
  if (const M4 lanes = lanesOf(code, SlipWallYCell); anyLane(lanes)) {
    for (int i = 0; i < Q; ++i) wall[i] = before[i];
    reflectY(wall);
    takeLanes(cell, wall, lanes);
  }
  if (const M4 lanes = lanesOf(code, SlipWallXCell); anyLane(lanes)) {
    for (int i = 0; i < Q; ++i) wall[i] = before[i];
    reflectX(wall);
    takeLanes(cell, wall, lanes);
  }
  for (int k = 0; k < 4 && store; ++k) {
    if (code[k] != FluidCell) continue;
    relaxedStore(rho[k], m.rho[k]);
    relaxedStore(ux[k], m.jx[k]);
    relaxedStore(uy[k], m.jy[k]);
  }
}

// Collides column x in place: afterwards its block holds the collided values in cell
// groups, whatever the layout before. Planes 3, 6, 7 go also to `leftwardCopy` and planes
// 1, 5, 8 to `rightwardCopy` where given, for the neighbouring columns.
template <class Rule>
[[gnu::always_inline]] inline void collideColumn(const Sweep& w, const Rule& columnsRule, int x, double* leftwardCopy,
                                                 double* rightwardCopy) {
  const auto& rule = columnsRule.column(w, x);
  const int ny = w.ny;
  const std::size_t n = static_cast<std::size_t>(ny);
  const Column col{w.column(x), ny};
  const std::uint8_t* code = w.codes + static_cast<std::size_t>(x) * n;
  double* const rho = (*w.rho)[x];
  double* const ux = (*w.ux)[x];
  double* const uy = (*w.uy)[x];
  const bool store = w.storeFields;
  double feq[Q];
  int row = 0;  // of the cell the per-cell rule collides
  auto fluid = [&](double* cell) { return rule.fluid(cell, feq, row); };
  auto velocity = [](double* cell, double u, double v) { return Rule::velocity(cell, u, v); };
  const std::size_t s = planeStride(ny);
  auto copyOut = [&](int g, const V4* cell) {
    if (leftwardCopy)
      for (int k = 0; k < 3; ++k) store4(leftwardCopy + k * s + planeGuard + 4 * g, cell[leftward[k]]);
    if (rightwardCopy)
      for (int k = 0; k < 3; ++k) store4(rightwardCopy + k * s + planeGuard + 4 * g, cell[rightward[k]]);
  };
  const int groups = col.groups();
  for (int g = 0; g < groups; ++g) {
    const int y = 4 * g;
    std::uint32_t four;
    std::memcpy(&four, code + y, sizeof four);
    const std::uint8_t c = code[y];
    V4 cell[Q];
    loadGroup(col, g, w.in, cell);
    // Fluid and Wall cells side by side (along every wall): both rules in every lane, each
    // lane taking its own.
    const bool wallsOnly = (four & ~0x01010101u) == 0;  // every code is Fluid (0) or Wall (1)
    if (four != c * 0x01010101u && wallsOnly) {
      V4 swapped[Q], scratch[Q];
      swapped[0] = cell[0];
      for (int i = 1; i < Q; ++i) swapped[i] = cell[opposite[i]];
      const CellMoments<V4> m = rule.fluid(cell, scratch, y);
      const M4 wall = {code[y] == WallCell ? -1 : 0, code[y + 1] == WallCell ? -1 : 0, code[y + 2] == WallCell ? -1 : 0,
                       code[y + 3] == WallCell ? -1 : 0};
      for (int i = 0; i < Q; ++i) cell[i] = wall ? swapped[i] : cell[i];
      for (int k = 0; k < 4 && store; ++k) {
        if (code[y + k] != FluidCell) continue;
        relaxedStore(rho[y + k], m.rho[k]);
        relaxedStore(ux[y + k], m.jx[k]);
        relaxedStore(uy[y + k], m.jy[k]);
      }
      storeGroup(col, g, Layout::CellGroups, cell);
      copyOut(g, cell);
      continue;
    }
    if (four != c * 0x01010101u && wallKindsOnly(code + y)) {
      // Fluid beside walls of the other kinds (a moving lid, slip walls), or walls of several
      // kinds: every rule present in every lane, each lane taking its own.
      collideWallMix(rule, y, code + y, cell, rho + y, ux + y, uy + y, store);
      storeGroup(col, g, Layout::CellGroups, cell);
      copyOut(g, cell);
      continue;
    }
    if (four != c * 0x01010101u) {
      // Other mixes (next to a boundary): the Fluid rule in every lane, then the cells of
      // other codes by the per-cell rule, from their values before, written over theirs.
      V4 before[Q], scratch[Q];
      for (int i = 0; i < Q; ++i) before[i] = cell[i];
      const CellMoments<V4> m = rule.fluid(cell, scratch, y);
      storeGroup(col, g, Layout::CellGroups, cell);
      for (int k = 0; k < 4; ++k) {
        if (code[y + k] == FluidCell) {
          if (!store) continue;
          relaxedStore(rho[y + k], m.rho[k]);
          relaxedStore(ux[y + k], m.jx[k]);
          relaxedStore(uy[y + k], m.jy[k]);
          continue;
        }
        double other[Q];
        for (int i = 0; i < Q; ++i) other[i] = before[i][k];
        row = y + k;
        collideCell((*w.geomat)[x][y + k], other, x, y + k, *w.rho, *w.ux, *w.uy, fluid, velocity);
        storeCell(col, g, k, Layout::CellGroups, other);
      }
      loadGroup(col, g, Layout::CellGroups, cell);
      copyOut(g, cell);
      continue;
    } else {
      // Four cells of one code: the rule of that code in the four lanes at once.
      switch (c) {
        case FluidCell: {
          V4 scratch[Q];
          const CellMoments<V4> m = rule.fluid(cell, scratch, y);
          if (!store) break;
          storeLanes(rho, y, m.rho);
          storeLanes(ux, y, m.jx);
          storeLanes(uy, y, m.jy);
          break;
        }
        case WallCell:
          std::swap(cell[1], cell[3]);
          std::swap(cell[2], cell[4]);
          std::swap(cell[5], cell[7]);
          std::swap(cell[6], cell[8]);
          break;
        case MovingWallCell:
          bounceBackMoving(cell, load4(ux + y), load4(uy + y));
          break;
        case SlipWallYCell:
          reflectY(cell);
          break;
        case SlipWallXCell:
          reflectX(cell);
          break;
        case VelocityCell: {  // the prescribed velocity is written only while no step runs
          const V4 density = Rule::velocity(cell, load4(ux + y), load4(uy + y));
          if (store) storeLanes(rho, y, density);
          break;
        }
        case DensityCell: {
          const CellMoments<V4> m = densityBoundary(cell, load4(rho + y));
          if (!store) break;
          storeLanes(ux, y, m.jx);
          storeLanes(uy, y, m.jy);
          break;
        }
        default:  // Inactive, or a code of no rule: untouched
          break;
      }
    }
    storeGroup(col, g, Layout::CellGroups, cell);
    copyOut(g, cell);
  }
  // The last ny % 4 cells, one by one (nine values each in both layouts).
  for (int y = 4 * groups; y < ny; ++y) {
    double* cell = col.tailCell(y);
    row = y;
    collideCell((*w.geomat)[x][y], cell, x, y, *w.rho, *w.ux, *w.uy, fluid, velocity);
    for (int k = 0; k < 3; ++k) {
      if (leftwardCopy) leftwardCopy[k * s + planeGuard + y] = cell[leftward[k]];
      if (rightwardCopy) rightwardCopy[k * s + planeGuard + y] = cell[rightward[k]];
    }
  }
}

// ---- Streaming ----

// The rows y - 1 .. y + 2 of a plane from its group at rows y .. y + 3 and the group below.
[[gnu::always_inline]] inline V4 rowsBelow(V4 group, V4 below) { return __builtin_shufflevector(group, below, 7, 0, 1, 2); }
// The rows y + 1 .. y + 4 from the group and the one above.
[[gnu::always_inline]] inline V4 rowsAbove(V4 group, V4 above) { return __builtin_shufflevector(group, above, 1, 2, 3, 4); }

// Column x + 1 as streaming reads it: its collided planes 3, 6, 7 in the storage (cell
// groups) or, at a band's right edge, in a neighbour's copy; none at the grid's edge.
struct RightColumn {
  Column grouped{nullptr, 0};
  Planes copied;
  bool present() const { return grouped.base != nullptr || copied.present(); }
  // Plane i (3, 6 or 7) at row y, which lies inside the grid.
  double at(int y, int i) const {
    if (grouped.base) return grouped.at(y, i, Layout::CellGroups);
    return copied.plane[i == 3 ? 0 : i == 6 ? 1 : 2][y];
  }
};

// Writes the new column x into the storage (layout `out`), in place, from the collided
// values: those of column x itself (a value of plane 2 is kept aside before its row is
// overwritten: row y + 1 still needs it), planes 1, 5, 8 of column x - 1 (`prev`, a copy:
// column x - 1 is overwritten by now) and 3, 6, 7 of column x + 1 (`next`); none beyond
// the grid's edges.
[[gnu::always_inline]] inline void streamColumn(const Sweep& w, int x, const Planes& prev, const RightColumn& next) {
  const int ny = w.ny;
  const std::size_t n = static_cast<std::size_t>(ny);
  const Column col{w.column(x), ny};
  const int groups = col.groups();
  const std::uint8_t* codes = w.codes;
  // The columns on either side, across a wrapping edge the grid's last and first.
  const int left = x > 0 ? x - 1 : w.nx - 1;
  const int right = x + 1 < w.nx ? x + 1 : 0;
  auto active = [&](int sx, int sy) { return codes[static_cast<std::size_t>(sx) * n + sy] != InactiveCell; };
  // A source row across a wrapping bottom or top edge lies at the other; across a closed
  // one it is outside.
  const bool wrapY = w.wrapY;
  auto source = [&](int sy) { return !wrapY ? sy : sy < 0 ? sy + ny : sy >= ny ? sy - ny : sy; };
  auto inside = [&](int sy) { return sy >= 0 && sy < ny; };
  // Plane 4 of row 0 as collided, for row ny - 1 across a wrapping top edge: row 0 is
  // written before it.
  const double fourOfRowZero = wrapY ? col.at(0, 4, Layout::CellGroups) : 0.0;
  // Row y, one cell: population i from its source if that is inside and active, else the
  // cell's own collided value. `twoBelow` is plane 2 of row y - 1 (wrapped) as collided.
  auto one = [&](int y, double twoBelow, double* v) {
    auto own = [&](int i) { return col.at(y, i, Layout::CellGroups); };
    auto fromPrev = [&](int k, int sy, int i) {
      sy = source(sy);
      return prev.present() && inside(sy) && active(left, sy) ? prev.plane[k][sy] : own(i);
    };
    auto fromNext = [&](int i, int sy) {
      sy = source(sy);
      return next.present() && inside(sy) && active(right, sy) ? next.at(sy, i) : own(i);
    };
    const int below = source(y - 1), above = source(y + 1);
    v[0] = own(0);
    v[1] = fromPrev(0, y, 1);
    v[2] = inside(below) && active(x, below) ? twoBelow : own(2);
    v[3] = fromNext(3, y);
    v[4] = inside(above) && active(x, above) ? (above == 0 ? fourOfRowZero : col.at(above, 4, Layout::CellGroups))
                                             : own(4);
    v[5] = fromPrev(1, y - 1, 5);
    v[6] = fromNext(6, y - 1);
    v[7] = fromNext(7, y + 1);
    v[8] = fromPrev(2, y + 1, 8);
  };
  // Between two columns without Inactive cells every source of rows 1 .. ny - 2 is inside
  // and active (or beyond the grid's left or right edge, where the cells keep their own):
  // whole vectors, shifted by a row where the direction has a y component; rows 0 and
  // ny - 1 are then redone one by one (across wrapping bottom and top edges the first and
  // last groups go one by one instead).
  const bool runs = (!prev.present() || !w.hasInactive[left]) && !w.hasInactive[x] &&
                    (!next.present() || !w.hasInactive[right]);
  const bool nextGrouped = next.grouped.base != nullptr;
  V4 twoBelowGroup = {0.0, 0.0, 0.0, 0.0};  // plane 2 of the group below, as collided
  double twoBelow = wrapY ? col.at(ny - 1, 2, Layout::CellGroups) : 0.0;  // plane 2 of the row below, as collided
  // Group g by whole vectors: `fourUp` and `sevenUp` are planes 4 of this column and 7 of
  // column x + 1 of the group above, `sixBelow` plane 6 of column x + 1 of the group below.
  auto vectorGroup = [&](int g, const V4& two, const V4& fourUp, const V4& sixBelow, const V4& sevenUp, V4* v) {
    const int y = 4 * g;
    const double* own = col.group(g);
    v[0] = load4(own);
    v[2] = rowsBelow(two, twoBelowGroup);
    v[4] = rowsAbove(load4(own + 4 * 4), fourUp);
    if (prev.present()) {
      v[1] = load4(prev.plane[0] + y);
      v[5] = load4(prev.plane[1] + y - 1);
      v[8] = load4(prev.plane[2] + y + 1);
    } else {  // the grid's left edge: nothing comes in, the cells keep their own values
      v[1] = load4(own + 1 * 4);
      v[5] = load4(own + 5 * 4);
      v[8] = load4(own + 8 * 4);
    }
    if (!next.present()) {  // the right edge
      v[3] = load4(own + 3 * 4);
      v[6] = load4(own + 6 * 4);
      v[7] = load4(own + 7 * 4);
    } else if (nextGrouped) {
      const double* right = next.grouped.group(g);
      v[3] = load4(right + 3 * 4);
      v[6] = rowsBelow(load4(right + 6 * 4), sixBelow);
      v[7] = rowsAbove(load4(right + 7 * 4), sevenUp);
    } else {
      v[3] = load4(next.copied.plane[0] + y);
      v[6] = load4(next.copied.plane[1] + y - 1);
      v[7] = load4(next.copied.plane[2] + y + 1);
    }
  };
  for (int g = 0; g < groups; ++g) {
    const int y = 4 * g;
    const V4 two = load4(col.group(g) + 2 * 4);
    if (runs && g > 0 && g + 1 < groups) {
      // Inside the column: every neighbouring group exists.
      V4 v[Q];
      const V4 sixBelow = nextGrouped ? load4(next.grouped.group(g - 1) + 6 * 4) : V4{};
      const V4 sevenUp = nextGrouped ? load4(next.grouped.group(g + 1) + 7 * 4) : V4{};
      vectorGroup(g, two, load4(col.group(g + 1) + 4 * 4), sixBelow, sevenUp, v);
      storeGroup(col, g, w.out, v);
    } else if (runs && !wrapY) {
      // The first or the last group: rows beyond the grid's edges give any value to their
      // lanes, and rows 0 and ny - 1 are then done one by one, from the values before.
      V4 v[Q];
      const bool above = y + 4 < ny;
      const V4 fourUp = g + 1 < groups ? load4(col.group(g + 1) + 4 * 4)
                                       : V4{above ? col.at(y + 4, 4, Layout::CellGroups) : 0.0, 0.0, 0.0, 0.0};
      V4 sixBelow = {}, sevenUp = {};
      if (nextGrouped) {
        if (g > 0) sixBelow = load4(next.grouped.group(g - 1) + 6 * 4);
        sevenUp = g + 1 < groups ? load4(next.grouped.group(g + 1) + 7 * 4)
                                 : V4{above ? next.at(y + 4, 7) : 0.0, 0.0, 0.0, 0.0};
      }
      vectorGroup(g, two, fourUp, sixBelow, sevenUp, v);
      // Rows 0 and ny - 1: the populations whose sources lie beyond the bottom (2, 5, 6) or
      // the top (4, 7, 8) keep their own values; every other source is inside and active.
      const bool top = y + 3 == ny - 1;
      double bottom[3], upper[3];
      for (int k = 0; k < 3; ++k) {
        if (g == 0) bottom[k] = col.at(0, fromBelow[k], Layout::CellGroups);
        if (top) upper[k] = col.at(ny - 1, fromAbove[k], Layout::CellGroups);
      }
      storeGroup(col, g, w.out, v);
      for (int k = 0; k < 3; ++k) {
        if (g == 0) storeValue(col, g, 0, fromBelow[k], w.out, bottom[k]);
        if (top) storeValue(col, g, 3, fromAbove[k], w.out, upper[k]);
      }
    } else {
      double cell[4][Q];
      for (int k = 0; k < 4; ++k) one(y + k, k == 0 ? twoBelow : two[k - 1], cell[k]);
      for (int k = 0; k < 4; ++k) storeCell(col, g, k, w.out, cell[k]);
    }
    twoBelowGroup = two;
    twoBelow = two[3];
  }
  // The last ny % 4 cells: nine values each in both layouts, each row read before it is written.
  for (int y = 4 * groups; y < ny; ++y) {
    double cell[Q];
    one(y, twoBelow, cell);
    twoBelow = col.at(y, 2, Layout::CellGroups);
    std::memcpy(col.tailCell(y), cell, sizeof cell);
  }
}

// ---- The operators ----

// Hands `run` the rule of the work's operator: the one place the operators are told apart.
// `run` is a function object whose call is always inlined (a lambda would be compiled for the
// default target, not the entry point's).
template <class Run>
[[gnu::always_inline]] inline void withRule(const BandWork& work, const Run& run) {
  if (work.collision == CollisionOperator::BGK) {
    run(BgkRule(work.tau));
  } else {
    run(MrtRule(work.collision == CollisionOperator::MRT ? MRTRates(work.tau) : MRTRates::stable(work.tau)));
  }
}

// The same with a body force.
template <class Run>
[[gnu::always_inline]] inline void withForcedRule(const BandWork& work, const Run& run) {
  if (work.collision == CollisionOperator::BGK) {
    run(Forced<BgkRule>(BgkRule(work.tau)));
  } else {
    const MrtRule rule(work.collision == CollisionOperator::MRT ? MRTRates(work.tau) : MRTRates::stable(work.tau));
    run(Forced<MrtRule>(rule));
  }
}

}  // namespace Hydrova::LB::detail::columns
