// The kernels of the one-pass step: the phases of a band and their AVX2 and portable builds.
// The column kernels they share with the sweeps of several steps are OnePassColumns.hpp.

#include "hydrova/core/detail/OnePassKernels.hpp"

#include "hydrova/core/detail/OnePassColumns.hpp"
#include "hydrova/lattice/CellType.hpp"

namespace Hydrova::LB::detail {

std::uint8_t cellCode(double t) {
  if (t == CellType::Fluid) return FluidCell;
  if (t == CellType::Wall) return WallCell;
  if (t == CellType::VelocityBoundary) return VelocityCell;
  if (t == CellType::DensityBoundary) return DensityCell;
  if (t == CellType::Inactive) return InactiveCell;
  if (t == CellType::MovingWall) return MovingWallCell;
  if (t == CellType::SlipWallY) return SlipWallYCell;
  if (t == CellType::SlipWallX) return SlipWallXCell;
  return OtherCell;
}

namespace {

using namespace columns;

// ---- The phases of one band ----
// Generic over the collision rule; inlined into an AVX2 and a portable entry point below,
// so the same source gives both instruction sets.


template <class Rule>
[[gnu::always_inline]] inline void phaseOne(const Sweep& w, const Rule& rule, const BandBuffers& b) {
  if (b.x0 >= b.x1) return;
  if (b.x1 - 1 > b.x0) {
    collideColumn(w, rule, b.x0, b.firstLeftward, b.saved[b.x0 % 3]);
    collideColumn(w, rule, b.x1 - 1, nullptr, b.lastRightward);
  } else {
    collideColumn(w, rule, b.x0, b.firstLeftward, b.lastRightward);
  }
}

template <class Rule>
[[gnu::always_inline]] inline void phaseTwo(const Sweep& w, const Rule& rule, const BandBuffers& b) {
  const int x0 = b.x0, x1 = b.x1, ny = w.ny;
  Planes prev = planesOf(b.leftRightward, ny);
  for (int x = x0; x < x1; ++x) {
    // Column x + 1 collided in place (in phase one when it is the band's last), its
    // rightward planes copied for column x + 2.
    RightColumn next;
    if (x + 1 < x1 - 1) collideColumn(w, rule, x + 1, nullptr, b.saved[(x + 1) % 3]);
    if (x + 1 < x1)
      next.grouped = Column{w.column(x + 1), ny};
    else
      next.copied = planesOf(b.rightLeftward, ny);
    streamColumn(w, x, prev, next);
    prev = planesOf(b.saved[x % 3], ny);  // column x's rightward planes, for column x + 1
  }
}

[[gnu::always_inline]] inline void convertColumns(const Sweep& w, const BandBuffers& b, Layout from, Layout to) {
  if (from == to) return;
  for (int x = b.x0; x < b.x1; ++x) {
    const Column col{w.column(x), w.ny};
    for (int g = 0; g < col.groups(); ++g) {
      V4 v[Q];
      loadGroup(col, g, from, v);
      storeGroup(col, g, to, v);
    }
  }
}

// A step's phase with the rule withRule hands it.
struct StepPhase {
  const Sweep& w;
  const BandBuffers& b;
  int phase;
  template <class Rule>
  [[gnu::always_inline]] void operator()(const Rule& rule) const {
    if (phase == 1)
      phaseOne(w, rule, b);
    else
      phaseTwo(w, rule, b);
  }
};

[[gnu::always_inline]] inline void runPhase(const Sweep& w, const BandWork& work, const BandBuffers& b, int phase) {
  if (work.convert) {
    if (phase == 1) convertColumns(w, b, w.in, w.out);
    return;
  }
  withRule(work, StepPhase{w, b, phase});
}

#if HYDROVA_AVX2_KERNELS
__attribute__((target("avx2"))) void runPhaseAvx2(const Sweep& w, const BandWork& work, const BandBuffers& b,
                                                  int phase) {
  runPhase(w, work, b, phase);
}
#endif

void runPhasePortable(const Sweep& w, const BandWork& work, const BandBuffers& b, int phase) {
  runPhase(w, work, b, phase);
}

// A step with a body force, in entry points of its own: those of the steps without one stay
// as they were.
#if HYDROVA_AVX2_KERNELS
__attribute__((target("avx2"))) void runForcedPhaseAvx2(const Sweep& w, const BandWork& work, const BandBuffers& b,
                                                        int phase) {
  withForcedRule(work, StepPhase{w, b, phase});
}
#endif

void runForcedPhasePortable(const Sweep& w, const BandWork& work, const BandBuffers& b, int phase) {
  withForcedRule(work, StepPhase{w, b, phase});
}

}  // namespace

void runBandPhase(bool avx2, const Sweep& w, const BandWork& work, const BandBuffers& b, int phase) {
  const bool forced = w.forceX != nullptr && !work.convert;
#if HYDROVA_AVX2_KERNELS
  if (avx2) return forced ? runForcedPhaseAvx2(w, work, b, phase) : runPhaseAvx2(w, work, b, phase);
#else
  (void)avx2;
#endif
  forced ? runForcedPhasePortable(w, work, b, phase) : runPhasePortable(w, work, b, phase);
}

bool avx2Supported() {
#if HYDROVA_AVX2_KERNELS
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace Hydrova::LB::detail
