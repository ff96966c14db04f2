// Run control of the simulation object: starting, steering and releasing the solver
// worker, and passing its notification on to the host.

#include <QThread>

#include <cassert>
#include <stdexcept>
#include <string>

#include "simulation/LBComputationMCNative.hpp"
#include "solver/LBComputationQtLBGK.hpp"
#include "solver/LBComputationQtMRT.hpp"

namespace Hydrova::LB::MC {

namespace {
// Waiting for the worker from its own thread (a TimeStepsCalculated handler runs there)
// could never return.
void refuseOnWorkerThread(const Qt::LBComputationQtBase* worker, const char* operation) {
  if (worker && worker->onWorkerThread())
    throw std::logic_error(std::string(operation) +
                           " called on the worker's own thread (from a TimeStepsCalculated "
                           "handler): it waits for that thread and would never return");
}
}  // namespace

LBComputationMCNative::~LBComputationMCNative() {
  assert(!(lbComputationQt && lbComputationQt->onWorkerThread()) &&
         "a simulation object must not be destroyed from its own TimeStepsCalculated handler");
  releaseWorker();  // it uses the storage, which goes after this body
  m_EventWrapper->remove_TimeStepsCalculated({this, &LBComputationMCNative::OnTimeStepsCalculated});
}

void LBComputationMCNative::RunLBGK() { startRun<Qt::LBComputationQtLBGK>("RunLBGK"); }

void LBComputationMCNative::RunMRT() { startRun<Qt::LBComputationQtMRT>("RunMRT"); }

template <class Worker>
void LBComputationMCNative::startRun(const char* operation) {
  refuseOnWorkerThread(lbComputationQt.get(), operation);
  releaseWorker();  // never two workers on one storage
  lbComputationQt = std::make_unique<Worker>(m_geomat, m_ux, m_uy, m_rho, m_f, m_tau, m_nx, m_ny,
                                             static_cast<std::int32_t>(mNumbNodes), mTimeSteps,
                                             m_EventWrapper);
  lbComputationQt->start(QThread::LowPriority);
}

void LBComputationMCNative::releaseWorker() {
  if (!lbComputationQt) return;
  lbComputationQt->stopSequence();
  lbComputationQt->wait();
  lbComputationQt.reset();
}

void LBComputationMCNative::Pause() {
  if (lbComputationQt) lbComputationQt->Pause();
}

void LBComputationMCNative::Resume() {
  if (lbComputationQt) lbComputationQt->Resume();
}

void LBComputationMCNative::Stop() {
  if (lbComputationQt) lbComputationQt->stopSequence();
}

double LBComputationMCNative::Nups() const { return lbComputationQt ? lbComputationQt->GetNups() : 0.0; }

bool LBComputationMCNative::Running() const { return lbComputationQt != nullptr; }

bool LBComputationMCNative::Paused() const { return lbComputationQt && lbComputationQt->IsPaused(); }

bool LBComputationMCNative::WaitUntilAtRest() {
  refuseOnWorkerThread(lbComputationQt.get(), "WaitUntilAtRest");
  return lbComputationQt && lbComputationQt->waitUntilAtRest();
}

bool LBComputationMCNative::Ended() const { return lbComputationQt && lbComputationQt->hasEnded(); }

std::string LBComputationMCNative::Failure() const {
  return lbComputationQt ? lbComputationQt->failure() : std::string();
}

void LBComputationMCNative::OnTimeStepsCalculated(Host::Object&, const Host::EventArgs& e) {
  if (!TimeStepsCalculated.empty()) TimeStepsCalculated.raise(*this, e);
}

bool LBComputationMCNative::bringWorkerToRest() {
  Qt::LBComputationQtBase* const worker = lbComputationQt.get();
  if (worker == nullptr || worker->onWorkerThread() || worker->hasEnded()) return false;
  const bool running = !worker->IsPaused();
  worker->Pause();
  worker->waitUntilAtRest();  // parked, or its run has ended
  return running;
}

void LBComputationMCNative::initDistributions() {
  const bool resume = bringWorkerToRest();
  fillInitialDistributions();
  if (resume) lbComputationQt->Resume();
}

}  // namespace Hydrova::LB::MC
