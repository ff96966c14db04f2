/*
 * Splits the grid's columns into one band per pool thread and runs a time step, a layout
 * conversion or a block of several steps over them, in two kernel phases with a barrier between.
 * setTypes comes first, since it sets the sizes, the bands and their buffers. After that each
 * request fills job_ on the calling thread, and the pool runs a static worker that finds its own
 * band by thread number. The workers share job_ and bands_ without a lock, so one request must end
 * before the next begins.
 */
#include "hydrova/core/detail/OnePassStep.hpp"

#include <algorithm>
#include <atomic>

#include "hydrova/core/detail/OnePassKernels.hpp"

namespace Hydrova::LB::detail {

namespace {
// Read once, in the constructor: a later choice leaves steppers that already exist as they are.
std::atomic<KernelChoice> chosenKernels{KernelChoice::Best};
}  // namespace

void chooseKernels(KernelChoice choice) { chosenKernels.store(choice); }

OnePassStepper::OnePassStepper(int threads)
    : pool_(threads), avx2_(chosenKernels.load() == KernelChoice::Best && avx2Supported()) {
  // Sized by the pool's own thread count, because the workers index bands_ by thread number.
  bands_.resize(static_cast<std::size_t>(pool_.threads()));
}

void OnePassStepper::setTypes(const ScalarField& geomat, int nx, int ny) {
  nx_ = std::max(nx, 0);
  ny_ = std::max(ny, 0);
  const std::size_t n = static_cast<std::size_t>(ny_);
  codes_.assign(static_cast<std::size_t>(nx_) * n, FluidCell);
  hasInactive_.assign(static_cast<std::size_t>(nx_), 0);
  for (int x = 0; x < nx_; ++x)
    for (int y = 0; y < ny_; ++y) {
      const std::uint8_t c = cellCode(geomat[x][y]);
      codes_[static_cast<std::size_t>(x) * n + y] = c;
      if (c == InactiveCell) hasInactive_[static_cast<std::size_t>(x)] = 1;
    }
  const int threads = pool_.threads();
  const int used = std::min(threads, nx_);
  for (int t = 0; t < threads; ++t) {
    Band& b = bands_[static_cast<std::size_t>(t)];
    // The product is taken in 64 bits so that it cannot overflow an int. With 10 columns and 4
    // threads the bands start at 0, 2, 5 and 7, so widths differ by at most one. Threads beyond
    // the column count get the empty band nx_ to nx_.
    b.x0 = t < used ? static_cast<int>(static_cast<long long>(t) * nx_ / used) : nx_;
    b.x1 = t < used ? static_cast<int>(static_cast<long long>(t + 1) * nx_ / used) : nx_;
    const std::size_t planes = t < used ? 3 * planeStride(ny_) : 0;
    for (auto* buffer : {&b.firstLeftward, &b.lastRightward, &b.saved[0], &b.saved[1], &b.saved[2]})
      buffer->assign(planes, 0.0);
  }
}

void OnePassStepper::step(const FieldRefs& s, CollisionOperator op, double tau, Layout in, Layout out,
                          bool storeFields) {
  job_ = {false, s, op, tau, in, out, storeFields};
  run();
}

void OnePassStepper::convert(const FieldRefs& s, Layout from, Layout to) {
  // The collision rule and tau are fillers here: a converting phase returns before it picks a
  // rule.
  job_ = {true, s, CollisionOperator::BGK, 1.0, from, to};
  run();
}

int OnePassStepper::blockLevels(int wanted, bool wrapX) const {
  int levels = std::clamp(wanted, 1, maxBlockLevels);
  for (const Band& b : bands_) {
    if (b.x0 >= b.x1) continue;
    const int seams = (b.x0 > 0 || wrapX ? 1 : 0) + (b.x1 < nx_ || wrapX ? 1 : 0);
    // A block takes a column per level from each seam of a band. A band of 5 columns with two
    // seams allows 5 / 2 = 2 levels; a single column with two seams gives 0, which the last line
    // raises to 1, a plain step.
    if (seams > 0) levels = std::min(levels, (b.x1 - b.x0) / seams);
  }
  return std::max(levels, 1);
}

void OnePassStepper::block(const FieldRefs& s, CollisionOperator op, double tau, int levels, Layout in, Layout out,
                           bool storeEarlier, bool storeLast) {
  if (levels <= 1) return step(s, op, tau, in, out, storeLast);
  job_ = {false, s, op, tau, in, out, storeLast, levels, storeEarlier};
  if (nx_ <= 0 || ny_ <= 0) return;
  const std::size_t planes = 3 * planeStride(ny_);
  // Grown here, before the threads start, because a worker also takes pointers into its left
  // neighbour's blockPlanes, which a reallocation would leave dangling. The buffers never shrink,
  // so a shorter block reuses them.
  for (Band& b : bands_)
    if (b.x0 < b.x1 && b.blockPlanes.size() < planes * (4 * static_cast<std::size_t>(levels) + 3))
      b.blockPlanes.assign(planes * (4 * static_cast<std::size_t>(levels) + 3), 0.0);
  pool_.run(&OnePassStepper::workBlock, this);
}

void OnePassStepper::run() {
  if (nx_ <= 0 || ny_ <= 0) return;
  pool_.run(&OnePassStepper::work, this);
}

Sweep OnePassStepper::sweepOf(const Job& job) const {
  Sweep w{job.s.f->data(), job.s.rho, job.s.ux, job.s.uy, job.s.geomat, codes_.data(),
          hasInactive_.data(), nx_, ny_, job.in, job.out};
  w.wrapX = job.s.periodic.x;
  w.wrapY = job.s.periodic.y;
  w.storeFields = job.storeFields;
  // The kernels test forceX alone to choose the forced build, so both pointers are set together or
  // not at all.
  if (job.s.forceX && job.s.forceY) {
    w.forceX = job.s.forceX->data();
    w.forceY = job.s.forceY->data();
  }
  return w;
}

void OnePassStepper::workBlock(void* stepper, int thread) {
  OnePassStepper& self = *static_cast<OnePassStepper*>(stepper);
  const Job& job = self.job_;
  const Sweep w = self.sweepOf(job);
  const int levels = job.levels;
  const std::size_t planes = 3 * planeStride(self.ny_);
  // Band t's buffers in its blockPlanes: the rings, then the seam's planes, then the scratch.
  auto buffersOf = [&](Band& band) {
    BlockBuffers b;
    b.x0 = band.x0;
    b.x1 = band.x1;
    b.seamLeft = band.x0 < band.x1 && (band.x0 > 0 || w.wrapX);
    b.seamRight = band.x0 < band.x1 && (band.x1 < self.nx_ || w.wrapX);
    double* p = band.blockPlanes.data();
    // With 4 levels the sets of planes 0 to 11 are the rings, 12 to 15 the firstLeftward planes
    // and 16 to 18 the scratch, 19 in all.
    for (int j = 0; j < levels; ++j)
      for (int k = 0; k < 3; ++k) b.ring[j][k] = p + (3 * static_cast<std::size_t>(j) + k) * planes;
    for (int j = 0; j < levels; ++j) b.firstLeftward[j] = p + (3 * static_cast<std::size_t>(levels) + j) * planes;
    for (int k = 0; k < 3; ++k) b.gapRing[k] = p + (4 * static_cast<std::size_t>(levels) + k) * planes;
    return b;
  };
  Band& own = self.bands_[static_cast<std::size_t>(thread)];
  BlockBuffers b = buffersOf(own);
  // The band left of the seam at x0: across the wrapping edge the last band with columns.
  Band* left = nullptr;
  if (b.seamLeft) {
    // Empty bands also end at nx_, so the width test keeps them from being taken for the last
    // band.
    for (Band& other : self.bands_)
      if (other.x0 < other.x1 && other.x1 == (own.x0 > 0 ? own.x0 : self.nx_)) left = &other;
    b.seam = own.x0 > 0 ? own.x0 : self.nx_;
  }
  // Declared outside the branch because leftRing points into it until phase 2 is over.
  BlockBuffers leftBuffers;
  if (left) {
    leftBuffers = left == &own ? b : buffersOf(*left);
    b.leftRing = leftBuffers.ring;
  }
  const BlockWork todo{{false, job.collision, job.tau}, levels, job.storeEarlier, job.storeFields};
  runBlockPhase(self.avx2_, w, todo, b, 1);
  // Phase 2 reads the left band's rings, which are complete only once that band's phase 1 has
  // ended.
  self.pool_.sync();  // every band's wavefront is done
  runBlockPhase(self.avx2_, w, todo, b, 2);
}

void OnePassStepper::work(void* stepper, int thread) {
  OnePassStepper& self = *static_cast<OnePassStepper*>(stepper);
  const Job& job = self.job_;
  const Sweep w = self.sweepOf(job);
  const int threads = self.pool_.threads();
  Band& own = self.bands_[static_cast<std::size_t>(thread)];
  auto neighbour = [&](int t) -> const Band* {
    if (t < 0 || t >= threads) return nullptr;
    const Band& b = self.bands_[static_cast<std::size_t>(t)];
    return b.x0 < b.x1 ? &b : nullptr;
  };
  // Across a wrapping edge the first band's neighbour is the last (with one band, itself).
  auto bandOf = [&](int x) -> const Band* {
    for (const Band& b : self.bands_)
      if (b.x0 <= x && x < b.x1) return &b;
    return nullptr;
  };
  // A null neighbour marks a grid edge that does not wrap.
  const Band* left = own.x0 > 0 ? neighbour(thread - 1) : w.wrapX ? bandOf(self.nx_ - 1) : nullptr;
  const Band* right = own.x1 < self.nx_ ? neighbour(thread + 1) : w.wrapX ? bandOf(0) : nullptr;
  const BandBuffers b{own.firstLeftward.data(),
                      own.lastRightward.data(),
                      {own.saved[0].data(), own.saved[1].data(), own.saved[2].data()},
                      own.x0,
                      own.x1,
                      left ? left->lastRightward.data() : nullptr,
                      right ? right->firstLeftward.data() : nullptr};
  const BandWork todo{job.convert, job.collision, job.tau};
  runBandPhase(self.avx2_, w, todo, b, 1);
  self.pool_.sync();  // every band's edge columns are collided
  runBandPhase(self.avx2_, w, todo, b, 2);
}

}  // namespace Hydrova::LB::detail
