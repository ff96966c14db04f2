#include "hydrova/solver/LBComputationQtBase.hpp"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "hydrova/core/detail/Kernels.hpp"
#include "hydrova/core/detail/ThreadStart.hpp"
#include "hydrova/core/detail/TimeStepper.hpp"
#include "hydrova/solver/MCQtEventWrapper.hpp"
#include "hydrova/solver/detail/TsanAnnotations.hpp"

namespace Hydrova::LB::Qt {

using Lock = QMutexLocker<QMutex>;

namespace {
void refuseOnWorkerThread(bool onWorker, const char* operation) {
  if (onWorker)
    throw std::logic_error(std::string(operation) +
                           " on the worker's own thread: the worker cannot come to rest while it runs this "
                           "call (for instance from a TimeStepsCalculated handler)");
}
}  // namespace

struct LBComputationQtBase::Impl {
  Impl(LBComputationQtBase& worker, double numbNodes, std::shared_ptr<MC::MCQtEventWrapper> eventWrapper,
       MillisecondClock clock)
      : self(worker), numbNodes_(numbNodes), eventWrapper_(std::move(eventWrapper)), clock_(std::move(clock)) {}

  void loop();
  // The storage as everyone sees it, before anyone can: the one-pass step keeps it in
  // cell groups between two notifications.
  void makeStorageCanonical();
  // The pause test at a step start, parking if requested; false when the run is to end.
  bool passStepStart();
  void resumeLocked();  // Resume's work; mutex_ held
  int stepThreads() const;  // the threads to ask the system for
  // Parked in the host's pause, not only for a hold; mutex_ held.
  bool inHostPauseLocked() const;
  // Waits on restCondition_, mutex_ held, until the worker is parked (for any reason, or in
  // the host's pause) or its thread has ended or never ran; whether it is.
  bool awaitRestLocked(bool inHostPause);
  void markEnded(std::string failure);

  LBComputationQtBase& self;
  std::atomic<bool> paused_{false};
  std::atomic<bool> endCalculation_{false};
  std::atomic<bool> endForGood_{false};   // end at the next step start, whatever Resume does
  std::atomic<bool> endNow_{false};       // end at the next step start or at once when parked
  std::atomic<double> nups_{0.0};
  double numbNodes_ = 0.0;
  std::shared_ptr<MC::MCQtEventWrapper> eventWrapper_;
  MillisecondClock clock_;

  // Guarded by mutex_: the Resume count, which tells a Resume from a spurious wake-up,
  // and the rest state that holdAtRest and waitUntilAtRest watch.
  mutable QMutex mutex_;
  QWaitCondition waitCondition_;  // the parked worker sleeps here
  mutable QWaitCondition restCondition_;  // holdAtRest, waitUntilAtRest and threadsInUse sleep here
  std::uint64_t resumeCount_ = 0;        // wake-ups granted: Resumes, and releases of a hold
  std::uint64_t parkedResumeCount_ = 0;  // the count a parked worker waits to see change
  int holds_ = 0;
  bool parked_ = false;
  std::atomic<bool> ended_{false};
  std::string failure_;
  int threadsInUse_ = 0;  // set once the pool is made
  std::optional<FlowHealth> unsound_;  // what the look at a batch end found, until a Resume
  std::atomic<std::int64_t> stepsDone_{0};
  std::atomic<std::int64_t> pauseBound_{-1};  // pauseAfter's steps; negative: none
  std::atomic<bool> pauseWhenUnsound_{false};

  // The worker thread's own, apart from the setters' flag (set while no step runs).
  int threads_ = 1;
  bool fieldsWhenSeenOnly_ = false;
  bool seenNext_ = false;  // the next step is seen: the worker rests after it
  int stepsPerSweep_ = 1;
  // The steps the coming timeStep may take in one sweep, and those it took: a subclass's
  // own timeStep takes one. Blocks only once onePassStep has run (then it is the subclass's way).
  int blockSteps_ = 1;
  int stepsTaken_ = 1;
  bool onePass_ = false;
  std::unique_ptr<LB::detail::TimeStepper> stepper_;
  bool typesChanged_ = false;  // by a setter since the last step; a new stepper takes them anyway
  bool stateChanged_ = false;  // the edges that wrap, the body force or the distributions
  const InterpolatedWalls* walls_ = nullptr;
  const OutflowEdges* outflow_ = nullptr;
  bool stepEndsBatch_ = false;
  bool admitted_ = false;  // set before the start: its thread counts against a test's limit
};

MillisecondClock steadyMillisecondClock() {
  return [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  };
}

LBComputationQtBase::LBComputationQtBase()
    : impl_(std::make_unique<Impl>(*this, 0.0, nullptr, steadyMillisecondClock())) {}

LBComputationQtBase::LBComputationQtBase(ScalarField& geomat, ScalarField& ux, ScalarField& uy,
                                         ScalarField& rho, DistributionField& f, double tau,
                                         std::int32_t nx, std::int32_t ny, std::int32_t numNodes,
                                         std::int32_t steps,
                                         std::shared_ptr<MC::MCQtEventWrapper> eventWrapper,
                                         MillisecondClock clock)
    : nx_(nx),
      ny_(ny),
      steps_(steps),
      tau_(tau),
      f_(&f),
      rho_(&rho),
      ux_(&ux),
      uy_(&uy),
      geomat_(&geomat),
      impl_(std::make_unique<Impl>(*this, static_cast<double>(numNodes), std::move(eventWrapper), std::move(clock))) {}

LBComputationQtBase::~LBComputationQtBase() { endThread(); }

void LBComputationQtBase::endThread() {
  assert(!onWorkerThread() && "a worker cannot wait for its own thread to end");
  // An end no Resume can cancel: a handler that resumes must not leave this waiting.
  if (isRunning()) endForGood();
  wait();
}

void LBComputationQtBase::startRun(QThread::Priority priority) {
  LB::detail::admitThread();
  impl_->admitted_ = true;
  start(priority);
  if (isRunning() || isFinished()) return;
  // Neither running nor finished: the system did not make the thread (Qt only warns).
  impl_->admitted_ = false;
  LB::detail::threadEnded();
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                          "the system could not make the worker's thread");
}

int LBComputationQtBase::threadsInUse() const {
  Lock lock(&impl_->mutex_);
  while (impl_->threadsInUse_ == 0 && !impl_->ended_.load() && isRunning())
    LB::detail::waitOn(impl_->restCondition_, impl_->mutex_);
  return impl_->threadsInUse_;
}

int LBComputationQtBase::Impl::stepThreads() const {
  // A band of columns each: a thread beyond the grid's columns would only wait at the
  // barriers, and thousands of them would take the threads other programs need.
  return std::clamp(threads_, 1, std::max(1, self.nx_));
}

void LBComputationQtBase::Pause() { impl_->paused_.store(true); }

void LBComputationQtBase::Resume() {
  Lock lock(&impl_->mutex_);
  impl_->resumeLocked();
}

void LBComputationQtBase::Impl::resumeLocked() {
  paused_.store(false);
  unsound_.reset();
  ++resumeCount_;
  if (holds_ == 0) parked_ = false;  // no longer at rest, even before the worker has woken
  waitCondition_.wakeOne();
}

bool LBComputationQtBase::IsPaused() const { return impl_->paused_.load(); }

double LBComputationQtBase::GetNups() const { return impl_->nups_.load(); }

void LBComputationQtBase::EndCalculation() { impl_->endCalculation_.store(true); }

void LBComputationQtBase::stopSequence() {
  // Resume first: after the two flags are set it would clear the pause and leave the
  // worker running. All three under the mutex of the step-start test, so a parked worker
  // cannot slip into further steps between the Resume and the Pause: it performs exactly
  // the step it was about to begin.
  Impl& d = *impl_;
  Lock lock(&d.mutex_);
  if (d.paused_.load()) d.resumeLocked();
  d.endCalculation_.store(true);
  d.paused_.store(true);
}

void LBComputationQtBase::endForGood() {
  Impl& d = *impl_;
  Lock lock(&d.mutex_);
  if (d.paused_.load()) d.resumeLocked();
  d.endCalculation_.store(true);
  d.paused_.store(true);
  d.endForGood_.store(true);
}

void LBComputationQtBase::endWithoutStep() {
  Impl& d = *impl_;
  Lock lock(&d.mutex_);
  d.endCalculation_.store(true);
  d.paused_.store(true);
  d.endNow_.store(true);
  d.waitCondition_.wakeOne();
}

bool LBComputationQtBase::holdAtRest() {
  refuseOnWorkerThread(onWorkerThread(), "holdAtRest");
  Lock lock(&impl_->mutex_);
  ++impl_->holds_;
  return impl_->awaitRestLocked(false);
}

void LBComputationQtBase::releaseHold() {
  Impl& d = *impl_;
  Lock lock(&d.mutex_);
  if (d.holds_ == 0 || --d.holds_ > 0) return;
  if (!d.parked_) return;
  // From here the pause flag decides, not the Resumes that came during the hold: clear,
  // the worker goes on at once, as if resumed now (a Pause that follows takes effect at its
  // next step start); set, it waits for a Resume, unless a stop sequence came meanwhile:
  // its Resume is forgotten with the others, so the run ends here, without another step.
  d.parkedResumeCount_ = d.resumeCount_;
  if (!d.paused_.load()) {
    ++d.resumeCount_;
    d.parked_ = false;
  } else if (d.endCalculation_.load()) {
    d.endNow_.store(true);
  }
  d.waitCondition_.wakeOne();
  // A Pause during the hold (it sets its flag and wakes no one) has made this the host's
  // rest only now.
  d.restCondition_.wakeAll();
}

bool LBComputationQtBase::Impl::inHostPauseLocked() const {
  // Parked, and staying so when the holds end: releaseHold lets a worker whose pause flag
  // is clear go on, and ends one whose stop sequence came during the hold.
  return parked_ && !endNow_.load() && (holds_ == 0 || (paused_.load() && !endCalculation_.load()));
}

bool LBComputationQtBase::Impl::awaitRestLocked(bool inHostPause) {
  const auto rested = [&] { return inHostPause ? inHostPauseLocked() : parked_; };
  while (!rested() && !ended_.load() && self.isRunning()) LB::detail::waitOn(restCondition_, mutex_);
  return rested();
}

bool LBComputationQtBase::waitUntilAtRest() {
  refuseOnWorkerThread(onWorkerThread(), "waitUntilAtRest");
  Lock lock(&impl_->mutex_);
  return impl_->awaitRestLocked(true);
}

bool LBComputationQtBase::atRest() const {
  Lock lock(&impl_->mutex_);
  return impl_->inHostPauseLocked();
}

bool LBComputationQtBase::onWorkerThread() const {
  return QThread::currentThread() == static_cast<const QThread*>(this);
}

bool LBComputationQtBase::hasEnded() const { return impl_->ended_.load(); }

std::string LBComputationQtBase::failure() const {
  Lock lock(&impl_->mutex_);
  return impl_->failure_;
}

bool LBComputationQtBase::wait(QDeadlineTimer deadline) {
  const bool done = QThread::wait(deadline);
  if (done) LB::detail::happensAfter(&impl_->ended_);
  return done;
}

// The setters that can change the cell types or the grid also have the one-pass step take
// the types again before its next step.
void LBComputationQtBase::Set_f(DistributionField& f) { f_ = &f; }
void LBComputationQtBase::Set_rho(ScalarField& rho) { rho_ = &rho; }
void LBComputationQtBase::Set_geomat(ScalarField& geomat) {
  geomat_ = &geomat;
  impl_->typesChanged_ = true;
}
void LBComputationQtBase::Set_ux(ScalarField& ux) { ux_ = &ux; }
void LBComputationQtBase::Set_uy(ScalarField& uy) { uy_ = &uy; }
void LBComputationQtBase::Set_NumbNodes(double numb) { impl_->numbNodes_ = numb; }
void LBComputationQtBase::Set_tau(double tau) { tau_ = tau; }
void LBComputationQtBase::Set_nx(std::int32_t nx) {
  nx_ = nx;
  impl_->typesChanged_ = true;
}
void LBComputationQtBase::Set_ny(std::int32_t ny) {
  ny_ = ny;
  impl_->typesChanged_ = true;
}
void LBComputationQtBase::Set_walls(const InterpolatedWalls* walls) {
  impl_->walls_ = walls;
  impl_->typesChanged_ = true;
}
void LBComputationQtBase::Set_outflow(const OutflowEdges* outflow) {
  impl_->outflow_ = outflow;
  impl_->typesChanged_ = true;
}
void LBComputationQtBase::Set_DistributionsWritten() { impl_->stateChanged_ = true; }
void LBComputationQtBase::Set_Threads(int threads) { impl_->threads_ = std::max(1, threads); }
int LBComputationQtBase::threads() const { return impl_->threads_; }
void LBComputationQtBase::Set_FieldsWhenSeenOnly(bool on) { impl_->fieldsWhenSeenOnly_ = on; }
void LBComputationQtBase::Set_StepsPerSweep(int steps) {
  impl_->stepsPerSweep_ = std::clamp(steps, 0, LB::detail::maxBlockLevels);
}

void LBComputationQtBase::Set_Additions(Periodicity periodic, const ScalarField* forceX, const ScalarField* forceY,
                                        HeatState* heat) {
  periodic_ = periodic;
  forceX_ = forceX;
  forceY_ = forceY;
  if (heat || heat != heat_) impl_->typesChanged_ = true;  // its conditions may have changed
  heat_ = heat;
  impl_->stateChanged_ = true;
}

FieldRefs LBComputationQtBase::fields() const {
  FieldRefs s{f_, rho_, ux_, uy_, geomat_, nx_, ny_, periodic_, forceX_, forceY_, impl_->walls_, impl_->outflow_};
  s.heat = heat_;
  return s;
}

void LBComputationQtBase::propagate() {
  if (nx_ <= 0 || ny_ <= 0) return;  // also the default-constructed worker, which has no storage
  if (periodic_.any())
    LB::detail::propagatePeriodic(*f_, *geomat_, nx_, ny_, periodic_);
  else
    LB::detail::propagate(*f_, *geomat_, nx_, ny_);
}

void LBComputationQtBase::timeStep() {
  collide();
  propagate();
  if (heat_ && nx_ > 0 && ny_ > 0) LB::detail::heatStepPlain(fields());
}

void LBComputationQtBase::onePassStep(CollisionOperator op) {
  Impl& d = *impl_;
  if (d.typesChanged_) {
    d.stepper_->typesChanged();
    d.typesChanged_ = false;
  }
  if (d.stateChanged_) {
    d.stepper_->stateChanged();
    d.stateChanged_ = false;
  }
  // A notification follows this step: leave the storage as everyone sees it.
  d.stepper_->steps(fields(), op, tau_, d.blockSteps_, d.stepEndsBatch_);
  d.stepsTaken_ = d.blockSteps_;
  d.onePass_ = true;
}

void LBComputationQtBase::Impl::makeStorageCanonical() {
  // The storage's references only when there is something to convert: an owner may hand
  // over new storage while this worker parks or ends, with its storage canonical.
  if (stepper_ && !stepper_->canonical()) stepper_->makeCanonical(self.fields());
}

void LBComputationQtBase::run() {
  Impl& d = *impl_;
  // A failure ends the run quietly for the host's notification path, but it is kept, so a
  // host can tell a failed run from a live one.
  std::string failure;
  try {
    // The pool first, before the first step and a pause that may come at once. Made here
    // rather than by the starter, after the worker's own thread: the system's last thread
    // goes to the worker, which can step alone.
    d.stepper_ = std::make_unique<LB::detail::TimeStepper>(d.stepThreads(), LB::detail::Stepping::AsInstalled);
    d.stepper_->setFieldsWhenSeenOnly(d.fieldsWhenSeenOnly_);
    d.stepper_->setStepsPerSweep(d.stepsPerSweep_);
    {
      Lock lock(&d.mutex_);
      d.threadsInUse_ = d.stepper_->threads();
      d.restCondition_.wakeAll();
    }
    d.loop();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "an exception that is not a std::exception";
  }
  // Before anyone learns that the run has ended: the storage as everyone sees it, and the
  // step's pool joined.
  d.makeStorageCanonical();
  d.stepper_.reset();
  if (d.admitted_) LB::detail::threadEnded();
  d.markEnded(std::move(failure));
  LB::detail::happensBefore(&d.ended_);  // paired with wait()
}

void LBComputationQtBase::Impl::loop() {
  double elapsedSeconds = 0.0;
  double batchStart = static_cast<double>(clock_());
  // 64 bits: with a long batch and fast steps a 32-bit count could overflow between two
  // measurements.
  std::int64_t stepCount = 0;
  const std::int32_t& steps = self.steps_;
  for (;;) {
    ++stepCount;
    if (!passStepStart()) return;
    // Several steps in one sweep where asked for: never past the batch's end or the bound of
    // pauseAfter, so pauses and ends come at most stepsPerSweep - 1 steps late.
    const std::int64_t done = stepsDone_.load(std::memory_order_relaxed);
    const std::int64_t bound = pauseBound_.load();
    std::int64_t block = 1;
    // One step when a pause or an end is asked for already (a parked worker woken to end
    // takes the step it was about to begin, as without sweeps).
    if (onePass_ && stepsPerSweep_ != 1 && steps > 0 && !seenNext_ && !paused_.load() && !endCalculation_.load()) {
      const int perSweep = stepsPerSweep_ > 0 ? stepsPerSweep_
                                              : LB::detail::cachedBlockLevels(self.nx_, self.ny_, stepper_->threads());
      block = std::min<std::int64_t>(perSweep, steps - (stepCount - 1) % steps);
      if (bound > done) block = std::min(block, bound - done);
    }
    stepCount += block - 1;
    stepEndsBatch_ = (steps != 0 && stepCount % steps == 0) || std::exchange(seenNext_, false);
    if (fieldsWhenSeenOnly_)  // the step that reaches the bound is seen too
      stepEndsBatch_ = stepEndsBatch_ || (bound >= 0 && done + block >= bound);
    blockSteps_ = static_cast<int>(block);
    stepsTaken_ = 1;
    self.timeStep();
    stepCount -= block - stepsTaken_;
    stepsDone_.store(done + stepsTaken_, std::memory_order_relaxed);
    // The remainder by zero is undefined; end as for any failure, after the first step.
    if (steps == 0) throw std::domain_error("steps is 0: no batch of time steps can end");
    if (stepCount % steps != 0) continue;

    const double now = static_cast<double>(clock_());
    elapsedSeconds = (now - batchStart) * 0.001 + elapsedSeconds;
    if (elapsedSeconds > 3.0) {
      nups_.store((numbNodes_ / elapsedSeconds) * static_cast<double>(stepCount));
      elapsedSeconds = 0.0;
      stepCount = 0;
    }
    if (pauseWhenUnsound_.load()) {
      // Of one moment: no step runs, and the storage is canonical at a batch end.
      FlowHealth health = checkHealth(*self.geomat_, *self.rho_, *self.ux_, *self.uy_);
      if (!health.sound()) {
        Lock lock(&mutex_);
        unsound_ = std::move(health);
        paused_.store(true);
      }
    }
    if (!eventWrapper_) throw std::logic_error("no event sink to notify at the end of a batch");
    eventWrapper_->FireEvent();
    batchStart = static_cast<double>(clock_());
  }
}

bool LBComputationQtBase::Impl::passStepStart() {
  // Kept across the loop: a rest at the bound is not moved by a step more.
  bool boundReached = false;
  for (;;) {
    // The test and the entry into the wait under the mutex that Resume holds, so no Resume
    // can fall between them and be lost.
    Lock lock(&mutex_);
    if (endNow_.load() || endForGood_.load()) return false;
    // The owner's bound, under the mutex that Resume takes: a Resume either comes before it
    // (and the bound still holds) or after it (and goes on past it).
    if (const std::int64_t bound = pauseBound_.load(); bound >= 0 && stepsDone_.load() >= bound) {
      pauseBound_.store(-1);
      paused_.store(true);
      boundReached = true;
    }
    const bool paused = paused_.load();
    if (!paused && holds_ == 0) return true;
    if (stepper_ && !stepper_->fieldsCurrent() && !boundReached) {
      // The last step stored no fields: one more, seen, before anyone looks.
      seenNext_ = true;
      return true;
    }
    if (paused && endCalculation_.load()) return false;
    if (stepper_ && !stepper_->canonical()) {
      // Whoever waits for the rest may read the distributions: make them canonical first,
      // without the mutex (Resume must not wait for it), then decide again.
      lock.unlock();
      makeStorageCanonical();
      continue;
    }
    parkedResumeCount_ = resumeCount_;
    parked_ = true;
    restCondition_.wakeAll();
    // Only a Resume, or the release of the last hold while no pause is requested, ends the
    // wait (both count a wake-up); a spurious wake-up finds the count unchanged.
    for (;;) {
      if (endNow_.load()) {
        parked_ = false;
        return false;
      }
      if (holds_ == 0 && resumeCount_ != parkedResumeCount_) break;
      // Still at rest: a Resume may have said otherwise just before a hold came.
      if (!parked_) {
        parked_ = true;
        restCondition_.wakeAll();
      }
      LB::detail::waitOn(waitCondition_, mutex_);
    }
    parked_ = false;
    return true;  // the step it was about to begin, without testing the flags again
  }
}

std::int64_t LBComputationQtBase::stepsDone() const { return impl_->stepsDone_.load(std::memory_order_relaxed); }

void LBComputationQtBase::pauseAfter(std::int64_t steps) {
  Impl& d = *impl_;
  Lock lock(&d.mutex_);
  // Reached already: a pause now, so that a worker parked at that step (for a hold, or in
  // the host's pause) stays parked, and a Resume from here on goes on past it. Else the step
  // start that reaches it pauses; the count grows outside the mutex, but that test reads it
  // under the mutex after the step that counted.
  if (steps >= 0 && d.stepsDone_.load() >= steps) {
    d.pauseBound_.store(-1);
    d.paused_.store(true);
  } else {
    d.pauseBound_.store(steps < 0 ? -1 : steps);
  }
}

void LBComputationQtBase::setPauseWhenUnsound(bool on) { impl_->pauseWhenUnsound_.store(on); }

std::optional<FlowHealth> LBComputationQtBase::unsoundHealth() const {
  Lock lock(&impl_->mutex_);
  return impl_->unsound_;
}

void LBComputationQtBase::Impl::markEnded(std::string failure) {
  Lock lock(&mutex_);
  failure_ = std::move(failure);
  ended_.store(true);
  restCondition_.wakeAll();
}

}  // namespace Hydrova::LB::Qt
