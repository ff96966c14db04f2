// Several time steps in one sweep over memory: the wavefront of a band and the columns about
// its seam, in AVX2 and portable builds, on the column kernels of OnePassColumns.hpp.

#include "hydrova/core/detail/OnePassColumns.hpp"

namespace Hydrova::LB::detail {

namespace {

using namespace columns;

// ---- Several steps in one sweep ----
// Level j of a block collides column c (C) and streams column x (S) exactly as a step does:
// S(x) needs C(x - 1), C(x), C(x + 1) of its level, and C(c) needs S(c) of the level before.
// Both work in place, so a level reads its left neighbour's rightward planes from its own
// ring of copies, and the level after it collides a column only once this level has
// streamed it. A band's wavefront takes, at tick i, level j's column x = i - (j - 1), lowest
// level first: level j - 1 has then streamed x + 1, which level j collides. At a seam m each
// level leaves the columns m - j .. m + j - 1 unstreamed (the band left of it stops there,
// the one right of it starts there), with C(m - j) and C(m + j - 1) of that level in place and
// the copies the seam needs saved; the seam is then taken level by level.

// The sweep of level j: its input and output layouts and whether it stores the fields.
inline Sweep levelSweep(const Sweep& w, const BlockWork& work, int j) {
  Sweep l = w;
  if (j > 1) l.in = Layout::CellGroups;
  const bool last = j == work.levels;
  if (!last) l.out = Layout::CellGroups;
  l.storeFields = last ? work.storeLast : work.storeEarlier;
  return l;
}

template <class Rule>
[[gnu::always_inline]] inline void blockWavefront(const Sweep& w, const Rule& rule, const BlockWork& work,
                                                  const BlockBuffers& b) {
  if (b.x0 >= b.x1) return;
  const int levels = work.levels, a = b.x0, e = b.x1, ny = w.ny;
  // Level j streams [sFrom, sTo) and collides [cFrom, cTo): a seam side shrinks by j.
  auto sFrom = [&](int j) { return b.seamLeft ? a + j : a; };
  auto sTo = [&](int j) { return b.seamRight ? e - j : e; };
  auto cFrom = [&](int j) { return b.seamLeft ? a + j - 1 : a; };
  auto cTo = [&](int j) { return b.seamRight ? e - j + 1 : e; };
  Sweep level[maxBlockLevels];
  int lastTick = 0;
  for (int j = 1; j <= levels; ++j) {
    level[j - 1] = levelSweep(w, work, j);
    lastTick = std::max(lastTick, std::max(sTo(j) - 1, sFrom(j)) + j - 1);
  }
  for (int i = sFrom(1); i <= lastTick; ++i)
    for (int j = 1; j <= levels; ++j) {
      const int x = i - (j - 1);
      const Sweep& lw = level[j - 1];
      double* const* ring = b.ring[j - 1];
      if (x == sFrom(j)) {
        // The columns up to the first streamed one: at a seam the seam's own C(a + j - 1),
        // left in place, and C(a + j), whose leftward planes the seam reads.
        for (int c = cFrom(j); c < std::min(sFrom(j) + 1, cTo(j)); ++c)
          collideColumn(lw, rule, c, b.seamLeft && c == a + j ? b.firstLeftward[j - 1] : nullptr, ring[c % 3]);
      }
      if (x < sFrom(j) || x >= sTo(j)) continue;
      if (x + 1 > sFrom(j) && x + 1 < cTo(j)) collideColumn(lw, rule, x + 1, nullptr, ring[(x + 1) % 3]);
      RightColumn next;
      if (x + 1 < cTo(j)) next.grouped = Column{w.column(x + 1), ny};
      const Planes prev = x > cFrom(j) ? planesOf(ring[(x - 1) % 3], ny) : Planes{};
      streamColumn(lw, x, prev, next);
    }
}

template <class Rule>
[[gnu::always_inline]] inline void blockSeam(const Sweep& w, const Rule& rule, const BlockWork& work,
                                             const BlockBuffers& b) {
  if (b.x0 >= b.x1 || !b.seamLeft) return;
  const int m = b.seam, ny = w.ny;
  auto real = [&](int X) { return X >= w.nx ? X - w.nx : X; };
  for (int j = 1; j <= work.levels; ++j) {
    const Sweep lw = levelSweep(w, work, j);
    double* const* leftRing = b.leftRing[j - 1];
    // Columns m - j .. m + j - 1 (counted on past nx across the wrapping edge): C(m - j) and
    // C(m + j - 1) are in place, the ones between are collided here, into the scratch copies.
    for (int X = m - j; X < m + j; ++X) {
      if (X + 1 > m - j && X + 1 < m + j - 1) collideColumn(lw, rule, real(X + 1), nullptr, b.gapRing[(X + 1) % 3]);
      RightColumn next;
      // Where the seam reaches the edge of a grid that does not wrap, nothing comes in.
      if (X + 1 < m + j)
        next.grouped = Column{w.column(real(X + 1)), ny};
      else if (X + 1 < w.nx || w.wrapX)
        next.copied = planesOf(b.firstLeftward[j - 1], ny);
      // C(m - j - 1) and C(m - j) were collided by the band on the left.
      const Planes prev =
          X == 0 ? Planes{} : planesOf(X <= m - j + 1 ? leftRing[real(X - 1) % 3] : b.gapRing[(X - 1) % 3], ny);
      streamColumn(lw, real(X), prev, next);
    }
  }
}

// A block's phase with the rule withRule hands it.
struct BlockPhase {
  const Sweep& w;
  const BlockWork& work;
  const BlockBuffers& b;
  int phase;
  template <class Rule>
  [[gnu::always_inline]] void operator()(const Rule& rule) const {
    if (phase == 1)
      blockWavefront(w, rule, work, b);
    else
      blockSeam(w, rule, work, b);
  }
};

// Entry points of their own for a body force, as the steps have.
#if HYDROVA_AVX2_KERNELS
__attribute__((target("avx2"))) void runBlockAvx2(const Sweep& w, const BlockWork& work, const BlockBuffers& b,
                                                  int phase) {
  withRule(work.step, BlockPhase{w, work, b, phase});
}

__attribute__((target("avx2"))) void runForcedBlockAvx2(const Sweep& w, const BlockWork& work, const BlockBuffers& b,
                                                        int phase) {
  withForcedRule(work.step, BlockPhase{w, work, b, phase});
}
#endif

void runBlockPortable(const Sweep& w, const BlockWork& work, const BlockBuffers& b, int phase) {
  withRule(work.step, BlockPhase{w, work, b, phase});
}

void runForcedBlockPortable(const Sweep& w, const BlockWork& work, const BlockBuffers& b, int phase) {
  withForcedRule(work.step, BlockPhase{w, work, b, phase});
}

}  // namespace

void runBlockPhase(bool avx2, const Sweep& w, const BlockWork& work, const BlockBuffers& b, int phase) {
  const bool forced = w.forceX != nullptr;
#if HYDROVA_AVX2_KERNELS
  if (avx2) return forced ? runForcedBlockAvx2(w, work, b, phase) : runBlockAvx2(w, work, b, phase);
#else
  (void)avx2;
#endif
  forced ? runForcedBlockPortable(w, work, b, phase) : runBlockPortable(w, work, b, phase);
}

}  // namespace Hydrova::LB::detail
