// Run control of the simulation object: starting, steering and releasing the solver
// worker, and passing its notification on to the host.

#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <algorithm>

#include "hydrova/host/Cores.hpp"
#include "hydrova/simulation/LBComputationMCNative.hpp"
#include "hydrova/simulation/detail/SimulationImpl.hpp"
#include "hydrova/solver/LBComputationQtLBGK.hpp"
#include "hydrova/solver/LBComputationQtMRT.hpp"
#include "hydrova/solver/LBComputationQtStableMRT.hpp"

namespace Hydrova::LB::MC {

namespace {
// Waiting for the worker from its own thread (a TimeStepsCalculated handler runs there)
// could never return.
void refuseOnWorkerThread(bool onWorker, const char* operation) {
  if (onWorker)
    throw std::logic_error(std::string(operation) +
                           " called on the worker's own thread (from a TimeStepsCalculated "
                           "handler): it waits for that thread and would never return");
}
}  // namespace

LBComputationMCNative::~LBComputationMCNative() {
  if (impl_->onWorkerThread()) {
    // The handler chain that called us still runs on this object's events and on the
    // worker that the object owns; neither can end while we wait here.
    std::fputs(
        "LBComputationMCNative destroyed from its own TimeStepsCalculated handler, on the worker "
        "thread it would have to wait for: end the run (Stop) there and destroy the object from "
        "a host thread. Aborting.\n",
        stderr);
    std::fflush(stderr);
    std::abort();
  }
  {
    std::lock_guard control(impl_->control_);
    impl_->releaseWorker(false);  // it uses the storage, which goes after this body
  }
  impl_->m_EventWrapper->remove_TimeStepsCalculated({this, &LBComputationMCNative::OnTimeStepsCalculated});
}

void LBComputationMCNative::RunLBGK() { impl_->startRun<Qt::LBComputationQtLBGK>("RunLBGK", RunStart::Running); }

void LBComputationMCNative::RunMRT() { impl_->startRun<Qt::LBComputationQtMRT>("RunMRT", RunStart::Running); }

void LBComputationMCNative::RunStableMRT() {
  impl_->startRun<Qt::LBComputationQtStableMRT>("RunStableMRT", RunStart::Running);
}

void LBComputationMCNative::Run(CollisionOperator op, RunStart start) {
  switch (op) {
    case CollisionOperator::BGK:
      return impl_->startRun<Qt::LBComputationQtLBGK>("Run", start);
    case CollisionOperator::MRT:
      return impl_->startRun<Qt::LBComputationQtMRT>("Run", start);
    case CollisionOperator::StableMRT:
      return impl_->startRun<Qt::LBComputationQtStableMRT>("Run", start);
  }
  throw std::invalid_argument("Run: unknown collision operator");
}

template <class Worker>
void LBComputationMCNative::Impl::startRun(const char* operation, RunStart start) {
  refuseOnWorkerThread(onWorkerThread(), operation);
  std::lock_guard control(control_);
  auto refuseWithoutStorage = [&] {
    if (storageLost_.load())
      throw std::logic_error(std::string(operation) +
                             ": a failed geometry update left the simulation without storage; "
                             "UpdateMatrices with a new geometry (and GeoMatrix(0, 0) as the previous "
                             "one) builds it again");
  };
  refuseWithoutStorage();
  releaseWorker(start == RunStart::Paused);  // never two workers on one storage
  refuseWithoutStorage();                    // a handler's update may have failed meanwhile
  // The node count goes in as the double it is; the constructor's 32-bit count would not
  // hold every grid.
  const FieldRefs s = flow.storage();
  auto worker = std::make_shared<Worker>(*s.geomat, *s.ux, *s.uy, *s.rho, *s.f, flow.tau(), s.nx, s.ny, 0,
                                         mTimeSteps, m_EventWrapper);
  worker->Set_NumbNodes(flow.numbNodes());
  worker->Set_walls(s.walls);
  worker->Set_outflow(s.outflow);
  worker->Set_Threads(threads_.load());
  worker->Set_FieldsWhenSeenOnly(fieldsWhenSeenOnly_.load());
  worker->Set_StepsPerSweep(stepsPerSweep_.load());
  worker->Set_Additions(s.periodic, s.forceX, s.forceY, s.heat);
  if (start == RunStart::Paused) worker->Pause();  // parks before its first step
  worker->setPauseWhenUnsound(pauseWhenUnsound_.load());
  {
    std::lock_guard lock(workerMutex_);
    // A bound the flow has reached does not stop the new run.
    if (const std::int64_t bound = pauseAtStep_.load(); bound > stepOffset_) worker->pauseAfter(bound - stepOffset_);
    lbComputationQt = worker;
  }
  workerThread_.store(worker.get());
  const auto withoutWorker = [&] {  // a worker that cannot start is not kept
    workerThread_.store(nullptr);
    std::lock_guard lock(workerMutex_);
    lbComputationQt.reset();
  };
  try {
    worker->startRun(QThread::LowPriority);
  } catch (const std::system_error& e) {
    withoutWorker();
    throw std::system_error(e.code(), std::string(operation) +
                                          ": the system could not make a thread for the run's worker; end "
                                          "other programs' threads, or raise the limits on threads and memory "
                                          "(ulimit -u, ulimit -v)");
  } catch (...) {
    withoutWorker();
    throw;
  }
}

void LBComputationMCNative::SetThreads(int threads) {
  impl_->threads_.store(threads > 0 ? threads : Host::availableCores());
}

int LBComputationMCNative::Threads() const { return impl_->threads_.load(); }

void LBComputationMCNative::SetFieldsWhenSeenOnly(bool on) { impl_->fieldsWhenSeenOnly_.store(on); }
bool LBComputationMCNative::FieldsWhenSeenOnly() const { return impl_->fieldsWhenSeenOnly_.load(); }

void LBComputationMCNative::SetStepsPerSweep(int steps) {
  if (steps < 0 || steps > LB::FlowSolver::maxStepsPerSweep)
    throw std::invalid_argument("SetStepsPerSweep: " + std::to_string(steps) + " steps a sweep (0 to " +
                                std::to_string(LB::FlowSolver::maxStepsPerSweep) + ")");
  impl_->stepsPerSweep_.store(steps);
}
int LBComputationMCNative::StepsPerSweep() const { return impl_->stepsPerSweep_.load(); }

void LBComputationMCNative::Impl::releaseWorker(bool withoutStep) {
  std::shared_ptr<Qt::LBComputationQtBase> worker = currentWorker();
  if (!worker) return;
  if (withoutStep)
    worker->endWithoutStep();
  else
    worker->endForGood();
  worker->wait();
  workerThread_.store(nullptr);
  std::lock_guard lock(workerMutex_);
  stepOffset_ += worker->stepsDone();
  lbComputationQt.reset();  // a host thread that still waits on it keeps it until then
}

std::int64_t LBComputationMCNative::Steps() const {
  std::lock_guard lock(impl_->workerMutex_);
  return impl_->stepOffset_ + (impl_->lbComputationQt ? impl_->lbComputationQt->stepsDone() : 0);
}

void LBComputationMCNative::PauseAtStep(std::int64_t step) {
  std::lock_guard lock(impl_->workerMutex_);
  impl_->pauseAtStep_.store(step < 0 ? -1 : step);
  if (impl_->lbComputationQt)
    impl_->lbComputationQt->pauseAfter(step < 0 ? -1 : std::max<std::int64_t>(0, step - impl_->stepOffset_));
}

void LBComputationMCNative::SetPauseWhenUnsound(bool on) {
  impl_->pauseWhenUnsound_.store(on);
  if (auto w = impl_->currentWorker()) w->setPauseWhenUnsound(on);
}

std::optional<FlowHealth> LBComputationMCNative::UnsoundHealth() const {
  auto w = impl_->currentWorker();
  return w ? w->unsoundHealth() : std::nullopt;
}

void LBComputationMCNative::Pause() {
  if (auto w = impl_->currentWorker()) w->Pause();
}

void LBComputationMCNative::Resume() {
  if (auto w = impl_->currentWorker()) w->Resume();
}

void LBComputationMCNative::Stop() {
  if (auto w = impl_->currentWorker()) w->stopSequence();
}

int LBComputationMCNative::ThreadsInUse() const {
  auto w = impl_->currentWorker();
  return w ? w->threadsInUse() : 0;
}

double LBComputationMCNative::Nups() const {
  auto w = impl_->currentWorker();
  return w ? w->GetNups() : 0.0;
}

bool LBComputationMCNative::Running() const { return impl_->currentWorker() != nullptr; }

bool LBComputationMCNative::Paused() const {
  auto w = impl_->currentWorker();
  return w && w->IsPaused();
}

bool LBComputationMCNative::WaitUntilAtRest() {
  refuseOnWorkerThread(impl_->onWorkerThread(), "WaitUntilAtRest");
  auto w = impl_->currentWorker();
  return w && w->waitUntilAtRest();
}

bool LBComputationMCNative::AtRest() const {
  auto w = impl_->currentWorker();
  return w && w->atRest();
}

bool LBComputationMCNative::Ended() const {
  auto w = impl_->currentWorker();
  return w && w->hasEnded();
}

std::string LBComputationMCNative::Failure() const {
  auto w = impl_->currentWorker();
  return w ? w->failure() : std::string();
}

}  // namespace Hydrova::LB::MC
