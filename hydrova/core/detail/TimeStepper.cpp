#include "hydrova/core/detail/TimeStepper.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace Hydrova::LB {

namespace {
std::mutex factoryMutex;
DistributedStepperFactory& installedFactory() {
  static DistributedStepperFactory factory;
  return factory;
}
}  // namespace

void setDistributedStepping(DistributedStepperFactory factory) {
  std::lock_guard lock(factoryMutex);
  installedFactory() = std::move(factory);
}

std::unique_ptr<DistributedStepper> makeDistributedStepper(int threads) {
  std::lock_guard lock(factoryMutex);
  return installedFactory() ? installedFactory()(threads) : nullptr;
}

}  // namespace Hydrova::LB

namespace Hydrova::LB::detail {

TimeStepper::TimeStepper(int threads, Stepping where)
    : distributed_(where == Stepping::AsInstalled ? makeDistributedStepper(threads) : nullptr),
      stepper_(distributed_ ? 1 : threads) {}

void TimeStepper::step(const FieldRefs& s, CollisionOperator op, double tau, bool seen) {
  if (s.nx <= 0 || s.ny <= 0) return;
  if (distributed_ && !s.heat) return distributedSteps(s, op, tau, 1, 1, seen);
  if (distributed_ && unstored_) {  // the temperature steps here: take the flow back first
    distributed_->store(s);
    unstored_ = false;
  }
  prepare(s);
  const Layout out = seen ? Layout::Canonical : Layout::CellGroups;
  const bool storeFields = seen || !fieldsWhenSeenOnly_ || s.heat;  // the heat takes the velocity
  stepper_.step(s, op, tau, layout_, out, storeFields);
  fieldsCurrent_ = storeFields;
  layout_ = out;
  if (!walls_.empty() || !outflow_.empty()) {
    f_ = s.f->data();
    stepper_.runOnThreads(&TimeStepper::afterStreaming, this);
  }
  if (s.heat) heatStep(s);
  if (distributed_) typesChanged_ = true;  // the processes take the storage again afterwards
}

void TimeStepper::heatStep(const FieldRefs& s) {
  if (heat_.stale(s, stepper_.threads())) heat_.prepare(s, stepper_.threads());
  refs_ = &s;
  stepper_.runOnThreads(&TimeStepper::heatPhases, this);
  s.heat->g.flip();
}

void TimeStepper::heatPhases(void* stepper, int thread) {
  TimeStepper& self = *static_cast<TimeStepper*>(stepper);
  const int threads = self.stepper_.threads();
  self.heat_.sweep(*self.refs_, thread, threads);
  self.stepper_.sync();
  self.heat_.boundaries(*self.refs_, thread, threads);
}

void TimeStepper::prepare(const FieldRefs& s) {
  if (!typesChanged_) return;
  stepper_.setTypes(*s.geomat, s.nx, s.ny);
  walls_.prepare(s.walls, *s.geomat, s.nx, s.ny, s.gridColumn0, s.gridWidth);
  outflow_.prepare(s.outflow, *s.geomat, s.nx, s.ny, s.f->data(), layout_);
  if (s.heat) heat_.prepare(s, stepper_.threads());
  typesChanged_ = false;
}

void TimeStepper::steps(const FieldRefs& s, CollisionOperator op, double tau, std::int64_t count, bool seen) {
  if (count <= 0) return;
  if (distributed_ && !s.heat && stepsPerSweep_ != 1 && s.nx > 0 && s.ny > 0)
    return distributedSteps(s, op, tau, count, stepsPerSweep_ > 0 ? stepsPerSweep_ : maxBlockLevels, seen);
  while (count > 0) {
    int levels = 1;
    if (!distributed_ && stepsPerSweep_ != 1 && s.nx > 0 && s.ny > 0) {
      prepare(s);
      if (walls_.empty() && outflow_.empty() && !s.heat) {
        const int wanted = stepsPerSweep_ > 0 ? stepsPerSweep_ : cachedBlockLevels(s.nx, s.ny, stepper_.threads());
        levels = stepper_.blockLevels(static_cast<int>(std::min<std::int64_t>(wanted, count)), s.periodic.x);
      }
    }
    const bool last = count == levels;
    if (levels == 1) {
      step(s, op, tau, seen && last);
    } else {
      const bool seenNow = seen && last;
      const Layout out = seenNow ? Layout::Canonical : Layout::CellGroups;
      const bool storeLast = seenNow || !fieldsWhenSeenOnly_;
      stepper_.block(s, op, tau, levels, layout_, out, !fieldsWhenSeenOnly_, storeLast);
      fieldsCurrent_ = storeLast;
      layout_ = out;
    }
    count -= levels;
  }
}

void TimeStepper::distributedSteps(const FieldRefs& s, CollisionOperator op, double tau, std::int64_t count, int most,
                                   bool seen) {
  // The storage stays canonical: it is written only from the bands.
  while (count > 0) {
    if (typesChanged_) {
      if (unstored_) distributed_->store(s);
      distributed_->load(s);
      typesChanged_ = false;
    }
    const int n = static_cast<int>(std::min<std::int64_t>({count, most, distributed_->stepsBetweenExchanges()}));
    distributed_->steps(op, tau, n);
    unstored_ = true;
    count -= n;
  }
  if (seen) {
    distributed_->store(s);
    unstored_ = false;
  }
}

int cachedBlockLevels(int nx, int ny, int threads) {
  // Where the system does not tell its caches (WebAssembly), a typical desktop's.
#if defined(_SC_LEVEL2_CACHE_SIZE) && defined(_SC_LEVEL3_CACHE_SIZE)
  auto cache = [](int name, long fallback) {
    const long bytes = sysconf(name);
    return static_cast<double>(bytes > 0 ? bytes : fallback);
  };
  static const double l2 = cache(_SC_LEVEL2_CACHE_SIZE, 512L << 10);
  static const double l3 = cache(_SC_LEVEL3_CACHE_SIZE, 8L << 20);
#else
  static const double l2 = 512 << 10;
  static const double l3 = 8 << 20;
#endif
  const double column = static_cast<double>(Q) * ny * sizeof(double);
  const int t = std::max(threads, 1);
  if (column * nx <= 0.5 * (l3 + l2 * t)) return 1;
  const double share = l2 + l3 / t;
  const int levels = static_cast<int>((share / column - 3.0) / 2.0);
  return std::clamp(levels, 1, 8);
}

void TimeStepper::afterStreaming(void* stepper, int thread) {
  TimeStepper& self = *static_cast<TimeStepper*>(stepper);
  const std::size_t threads = static_cast<std::size_t>(self.stepper_.threads());
  const std::size_t t = static_cast<std::size_t>(thread);
  auto from = [&](std::size_t n) { return n * t / threads; };
  auto to = [&](std::size_t n) { return n * (t + 1) / threads; };
  // Every read of a pass before any of its writes; the outflow after the links.
  const std::size_t links = self.walls_.size(), edges = self.outflow_.size();
  if (links > 0) {
    self.walls_.read(self.f_, self.layout_, from(links), to(links));
    self.stepper_.sync();
    self.walls_.write(self.f_, self.layout_, from(links), to(links));
    self.stepper_.sync();
  }
  if (edges > 0) {
    self.outflow_.read(self.f_, self.layout_, from(edges), to(edges));
    self.stepper_.sync();
    self.outflow_.write(self.f_, self.layout_, from(edges), to(edges));
  }
}

void TimeStepper::makeCanonical(const FieldRefs& s) {
  if (distributed_) {
    if (unstored_) distributed_->store(s);
    unstored_ = false;
  }
  if (layout_ == Layout::Canonical) return;
  stepper_.convert(s, layout_, Layout::Canonical);
  layout_ = Layout::Canonical;
}

}  // namespace Hydrova::LB::detail
