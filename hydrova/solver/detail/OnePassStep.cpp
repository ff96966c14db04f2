#include "hydrova/solver/detail/OnePassStep.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "hydrova/lattice/CellType.hpp"
#include "hydrova/solver/detail/CollisionRules.hpp"

namespace Hydrova::LB::Qt::detail {

namespace {

std::atomic<KernelChoice> chosenKernels{KernelChoice::Best};

// Four doubles, one cell per lane. GCC compiles the arithmetic to one AVX2 instruction per
// operation inside the AVX2 entry points below and to two SSE2 instructions elsewhere; each
// lane is rounded as the scalar formula is (no contraction: -ffp-contract=off).
typedef double V4 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline V4 load4(const double* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store4(double* p, V4 v) { std::memcpy(p, &v, sizeof v); }

struct BgkRule {
  explicit BgkRule(double tau) : rates(tau) {}
  BGKRates rates;
  template <class V>
  [[gnu::always_inline]] CellMoments<V> fluid(V* f, V* feq) const {
    return collideFluidBGK(f, rates, feq);
  }
  static double velocity(double* f, double ux, double uy) { return velocityBoundaryBGK(f, ux, uy); }
};

struct MrtRule {
  explicit MrtRule(double tau) : rates(tau) {}
  MRTRates rates;
  template <class V>
  [[gnu::always_inline]] CellMoments<V> fluid(V* f, V*) const {
    return collideFluidMRT(f, rates);
  }
  static double velocity(double* f, double ux, double uy) { return velocityBoundaryMRT(f, ux, uy); }
};

}  // namespace

std::uint8_t cellCode(double t) {
  if (t == CellType::Fluid) return FluidCell;
  if (t == CellType::Wall) return WallCell;
  if (t == CellType::VelocityBoundary) return VelocityCell;
  if (t == CellType::DensityBoundary) return DensityCell;
  if (t == CellType::Inactive) return InactiveCell;
  return OtherCell;
}

void chooseKernels(KernelChoice choice) { chosenKernels.store(choice); }

bool avx2Supported() { return __builtin_cpu_supports("avx2"); }

// A band's own buffers, each one column of nine planes ([i][y]) of collided values.
struct OnePassStepper::Band {
  std::vector<double> first, last;  // its first and last column, read by the neighbours too
  std::vector<double> ring[3];      // the columns in between, in turn
  std::vector<double> temp;         // a column on its way to the canonical layout
  int x0 = 0, x1 = 0;               // columns x0 <= x < x1
};

struct OnePassStepper::Job {
  enum class Kind { Step, Convert } kind = Kind::Step;
  FieldRefs s;
  CollisionKind collision = CollisionKind::BGK;
  double tau = 1.0;
  Layout in = Layout::Canonical, out = Layout::Canonical;
};

namespace {

// What a band's phase works on; everything but the band's own buffers is shared and read only,
// apart from the storage columns of the band itself and the density and velocity, which the
// collision stores cell by cell (relaxed atomics: hosts read them during a run).
struct Sweep {
  double* f;  // the distribution field's block
  ScalarField* rho;
  ScalarField* ux;
  ScalarField* uy;
  const ScalarField* geomat;
  const std::uint8_t* codes;
  const std::uint8_t* hasInactive;
  int nx, ny;
  Layout in, out;
  double* column(int x) const { return f + static_cast<std::size_t>(x) * static_cast<std::size_t>(ny) * Q; }
};

// Collides column x from the storage (in layout `in`) into `dst` (planes).
template <class Rule>
[[gnu::always_inline]] inline void collideColumn(const Sweep& w, const Rule& rule, int x, double* dst) {
  const int ny = w.ny;
  const std::size_t n = static_cast<std::size_t>(ny);
  const double* src = w.column(x);
  if (w.in == Layout::Canonical) {
    for (int y = 0; y < ny; ++y)
      for (int i = 0; i < Q; ++i) dst[i * n + y] = src[static_cast<std::size_t>(y) * Q + i];
    src = dst;
  }
  const std::uint8_t* code = w.codes + static_cast<std::size_t>(x) * n;
  double feq[Q];
  auto fluid = [&](double* cell) { return rule.fluid(cell, feq); };
  // Any cell by its exact code, through the reference's per-cell rule.
  auto one = [&](int y) {
    double cell[Q];
    for (int i = 0; i < Q; ++i) cell[i] = src[i * n + y];
    collideCell((*w.geomat)[x][y], cell, x, y, *w.rho, *w.ux, *w.uy, fluid, Rule::velocity);
    for (int i = 0; i < Q; ++i) dst[i * n + y] = cell[i];
  };
  int y = 0;
  for (; y + 4 <= ny; y += 4) {
    std::uint32_t four;
    std::memcpy(&four, code + y, sizeof four);
    if (four != 0) {  // not four Fluid cells (FluidCell is 0)
      for (int k = 0; k < 4; ++k) one(y + k);
      continue;
    }
    V4 cell[Q], scratch[Q];
    for (int i = 0; i < Q; ++i) cell[i] = load4(src + i * n + y);
    const CellMoments<V4> m = rule.fluid(cell, scratch);
    for (int i = 0; i < Q; ++i) store4(dst + i * n + y, cell[i]);
    for (int k = 0; k < 4; ++k) {
      w.rho->store(x, y + k, m.rho[k]);
      w.ux->store(x, y + k, m.jx[k]);
      w.uy->store(x, y + k, m.jy[k]);
    }
  }
  for (; y < ny; ++y) one(y);
}

// Writes the new column x into the storage (layout `out`) from the collided columns x - 1
// (`prev`, none at the left edge), x (`own`) and x + 1 (`next`, none at the right edge).
[[gnu::always_inline]] inline void streamColumn(const Sweep& w, int x, const double* prev, const double* own,
                                                 const double* next, double* temp) {
  const int ny = w.ny;
  const std::size_t n = static_cast<std::size_t>(ny);
  double* dst = w.out == Layout::ColumnPlanes ? w.column(x) : temp;
  const std::uint8_t* codes = w.codes;
  auto active = [&](int sx, int sy) { return codes[static_cast<std::size_t>(sx) * n + sy] != InactiveCell; };
  // Population i from its source if that is inside and active, else the cell's own value.
  auto one = [&](int y) {
    for (int i = 0; i < Q; ++i) {
      const double* from = ex[i] > 0 ? prev : ex[i] < 0 ? next : own;
      const int sx = x - ex[i], sy = y - ey[i];
      const bool source = from != nullptr && sy >= 0 && sy < ny && active(sx, sy);
      dst[i * n + y] = source ? from[i * n + sy] : own[i * n + y];
    }
  };
  // Between two columns without Inactive cells every source of rows 1 .. ny - 2 is inside
  // and active: whole vectors, shifted by a row where the direction has a y component.
  const bool runs = prev != nullptr && next != nullptr && ny >= 3 && !w.hasInactive[x - 1] && !w.hasInactive[x] &&
                    !w.hasInactive[x + 1];
  if (!runs) {
    for (int y = 0; y < ny; ++y) one(y);
  } else {
    one(0);
    int y = 1;
    for (; y + 4 <= ny - 1; y += 4) {
      store4(dst + 0 * n + y, load4(own + 0 * n + y));
      store4(dst + 1 * n + y, load4(prev + 1 * n + y));
      store4(dst + 2 * n + y, load4(own + 2 * n + y - 1));
      store4(dst + 3 * n + y, load4(next + 3 * n + y));
      store4(dst + 4 * n + y, load4(own + 4 * n + y + 1));
      store4(dst + 5 * n + y, load4(prev + 5 * n + y - 1));
      store4(dst + 6 * n + y, load4(next + 6 * n + y - 1));
      store4(dst + 7 * n + y, load4(next + 7 * n + y + 1));
      store4(dst + 8 * n + y, load4(prev + 8 * n + y + 1));
    }
    for (; y < ny - 1; ++y) one(y);
    one(ny - 1);
  }
  if (w.out == Layout::Canonical) {
    double* col = w.column(x);
    for (int yy = 0; yy < ny; ++yy)
      for (int i = 0; i < Q; ++i) col[static_cast<std::size_t>(yy) * Q + i] = temp[i * n + yy];
  }
}

// The phases of one band, generic over the collision rule; inlined into an AVX2 and a
// portable entry point below, so the same source gives both instruction sets.

struct BandBuffers {
  double* first;
  double* last;
  double* ring[3];
  double* temp;
  int x0, x1;
  const double* leftLast;    // the left neighbour's last column, or none
  const double* rightFirst;  // the right neighbour's first column, or none
};

template <class Rule>
[[gnu::always_inline]] inline void phaseOne(const Sweep& w, const Rule& rule, const BandBuffers& b) {
  if (b.x0 >= b.x1) return;
  collideColumn(w, rule, b.x0, b.first);
  if (b.x1 - 1 > b.x0) collideColumn(w, rule, b.x1 - 1, b.last);
}

template <class Rule>
[[gnu::always_inline]] inline void phaseTwo(const Sweep& w, const Rule& rule, const BandBuffers& b) {
  const int x0 = b.x0, x1 = b.x1;
  auto collided = [&](int c) -> const double* {
    if (c == x0) return b.first;
    if (c == x1 - 1) return b.last;
    if (c == x0 - 1) return b.leftLast;
    if (c == x1) return b.rightFirst;
    return b.ring[c % 3];
  };
  for (int x = x0; x < x1; ++x) {
    if (x + 1 < x1 - 1) collideColumn(w, rule, x + 1, b.ring[(x + 1) % 3]);
    streamColumn(w, x, collided(x - 1), collided(x), collided(x + 1), b.temp);
  }
}

[[gnu::always_inline]] inline void convertColumns(const Sweep& w, const BandBuffers& b, Layout from, Layout to) {
  if (from == to) return;
  const std::size_t n = static_cast<std::size_t>(w.ny);
  for (int x = b.x0; x < b.x1; ++x) {
    double* col = w.column(x);
    std::memcpy(b.temp, col, n * Q * sizeof(double));
    for (std::size_t y = 0; y < n; ++y)
      for (int i = 0; i < Q; ++i) {
        if (to == Layout::ColumnPlanes)
          col[i * n + y] = b.temp[y * Q + i];
        else
          col[y * Q + i] = b.temp[i * n + y];
      }
  }
}

[[gnu::always_inline]] inline void runPhase(const Sweep& w, const OnePassStepper::Job& job, const BandBuffers& b,
                                            int phase) {
  if (job.kind == OnePassStepper::Job::Kind::Convert) {
    if (phase == 1) convertColumns(w, b, job.in, job.out);
    return;
  }
  if (job.collision == CollisionKind::BGK) {
    const BgkRule rule(job.tau);
    phase == 1 ? phaseOne(w, rule, b) : phaseTwo(w, rule, b);
  } else {
    const MrtRule rule(job.tau);
    phase == 1 ? phaseOne(w, rule, b) : phaseTwo(w, rule, b);
  }
}

__attribute__((target("avx2"))) void runPhaseAvx2(const Sweep& w, const OnePassStepper::Job& job,
                                                  const BandBuffers& b, int phase) {
  runPhase(w, job, b, phase);
}

void runPhasePortable(const Sweep& w, const OnePassStepper::Job& job, const BandBuffers& b, int phase) {
  runPhase(w, job, b, phase);
}

}  // namespace

OnePassStepper::OnePassStepper(int threads)
    : threads_(std::max(1, threads)),
      avx2_(chosenKernels.load() == KernelChoice::Best && avx2Supported()),
      bands_(static_cast<std::size_t>(threads_)),
      job_(std::make_unique<Job>()) {
  if (threads_ > 1) {
    barrier_ = std::make_unique<std::barrier<>>(threads_);
    pool_.reserve(static_cast<std::size_t>(threads_ - 1));
    for (int t = 1; t < threads_; ++t) pool_.emplace_back([this, t] { poolLoop(t); });
  }
}

OnePassStepper::~OnePassStepper() {
  if (!pool_.empty()) {
    stop_ = true;  // seen by the pool after the barrier
    barrier_->arrive_and_wait();
    for (std::thread& t : pool_) t.join();
  }
}

void OnePassStepper::poolLoop(int thread) {
  for (;;) {
    barrier_->arrive_and_wait();  // a job is ready, or the end
    if (stop_) return;
    work(thread);
    barrier_->arrive_and_wait();  // the job is done
  }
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
  const int used = std::min(threads_, nx_);
  for (int t = 0; t < threads_; ++t) {
    Band& b = bands_[static_cast<std::size_t>(t)];
    b.x0 = t < used ? static_cast<int>(static_cast<long long>(t) * nx_ / used) : nx_;
    b.x1 = t < used ? static_cast<int>(static_cast<long long>(t + 1) * nx_ / used) : nx_;
    const std::size_t column = t < used ? n * Q : 0;
    b.first.assign(column, 0.0);
    b.last.assign(column, 0.0);
    for (auto& r : b.ring) r.assign(column, 0.0);
    b.temp.assign(column, 0.0);
  }
}

void OnePassStepper::step(const FieldRefs& s, CollisionKind kind, double tau, Layout in, Layout out) {
  job_->kind = Job::Kind::Step;
  job_->s = s;
  job_->collision = kind;
  job_->tau = tau;
  job_->in = in;
  job_->out = out;
  run();
}

void OnePassStepper::convert(const FieldRefs& s, Layout from, Layout to) {
  job_->kind = Job::Kind::Convert;
  job_->s = s;
  job_->in = from;
  job_->out = to;
  run();
}

void OnePassStepper::run() {
  if (nx_ <= 0 || ny_ <= 0) return;
  if (pool_.empty()) {
    work(0);
    return;
  }
  barrier_->arrive_and_wait();
  work(0);
  barrier_->arrive_and_wait();
}

void OnePassStepper::work(int thread) {
  const Job& job = *job_;
  const Sweep w{job.s.f->data(), job.s.rho, job.s.ux, job.s.uy, job.s.geomat, codes_.data(), hasInactive_.data(),
                nx_, ny_, job.in, job.out};
  Band& own = bands_[static_cast<std::size_t>(thread)];
  auto neighbour = [&](int t) -> const Band* {
    if (t < 0 || t >= threads_) return nullptr;
    const Band& b = bands_[static_cast<std::size_t>(t)];
    return b.x0 < b.x1 ? &b : nullptr;
  };
  auto lastOf = [](const Band* b) -> const double* {
    if (b == nullptr) return nullptr;
    return b->x1 - 1 > b->x0 ? b->last.data() : b->first.data();
  };
  const Band* left = own.x0 > 0 ? neighbour(thread - 1) : nullptr;
  const Band* right = own.x1 < nx_ ? neighbour(thread + 1) : nullptr;
  const BandBuffers b{own.first.data(),
                      own.x1 - 1 > own.x0 ? own.last.data() : own.first.data(),
                      {own.ring[0].data(), own.ring[1].data(), own.ring[2].data()},
                      own.temp.data(),
                      own.x0,
                      own.x1,
                      lastOf(left),
                      right ? right->first.data() : nullptr};
  auto phase = [&](int p) {
    if (avx2_)
      runPhaseAvx2(w, job, b, p);
    else
      runPhasePortable(w, job, b, p);
  };
  phase(1);
  if (threads_ > 1) barrier_->arrive_and_wait();  // every band's edge columns are collided
  phase(2);
}

}  // namespace Hydrova::LB::Qt::detail
