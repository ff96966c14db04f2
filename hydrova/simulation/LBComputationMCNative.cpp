// The simulation object's set-up, its storage and the changes of its flow between two
// steps; run control is in RunControl.cpp, geometry updates in GeometryUpdate.cpp.

#include "hydrova/simulation/LBComputationMCNative.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "hydrova/contracts/LBInterpolation.hpp"
#include "hydrova/simulation/detail/SimulationImpl.hpp"

namespace Hydrova::LB::MC {

using Geometries::GeoMatrix;

LBComputationMCNative::LBComputationMCNative(const GeoMatrix& geoMatrix, double nue, std::int32_t timeSteps)
    : LBComputationMCNative(FlowSolver(geoMatrix, nue), timeSteps) {}

LBComputationMCNative::LBComputationMCNative(FlowSolver flow, std::int32_t timeSteps)
    : impl_(std::make_unique<Impl>(std::move(flow), timeSteps)) {
  impl_->stepOffset_ = impl_->flow.steps();
  impl_->storageLost_ = impl_->flow.storageLost();
  // The event sink last, with the object's own handler as its only subscriber.
  impl_->m_EventWrapper = std::make_shared<MCQtEventWrapper>();
  impl_->m_EventWrapper->add_TimeStepsCalculated({this, &LBComputationMCNative::OnTimeStepsCalculated});
}

const ScalarField& LBComputationMCNative::Rho() const { return impl_->flow.rho(); }
const ScalarField& LBComputationMCNative::Ux() const { return impl_->flow.ux(); }
const ScalarField& LBComputationMCNative::Uy() const { return impl_->flow.uy(); }
std::int32_t LBComputationMCNative::nx() const { return impl_->flow.nx(); }
std::int32_t LBComputationMCNative::ny() const { return impl_->flow.ny(); }
double LBComputationMCNative::tau() const { return impl_->flow.tau(); }
double LBComputationMCNative::nue() const { return impl_->flow.nue(); }
std::int32_t LBComputationMCNative::timeSteps() const { return impl_->mTimeSteps; }
double LBComputationMCNative::numbNodes() const { return impl_->flow.numbNodes(); }
const ScalarField& LBComputationMCNative::cellTypes() const { return impl_->flow.cellTypes(); }
const DistributionField& LBComputationMCNative::distributions() const { return impl_->flow.distributions(); }

LBComputationMCNative::FieldsReading::FieldsReading(const LBComputationMCNative& sim) : sim_(sim) {
  sim_.impl_->storageGate_.beginReading();
}
LBComputationMCNative::FieldsReading::~FieldsReading() { sim_.impl_->storageGate_.endReading(); }

void LBComputationMCNative::add_TimeStepsCalculated(Core::TimeStepsCalculatedHandler eh) {
  impl_->TimeStepsCalculated.add(std::move(eh));
}
void LBComputationMCNative::remove_TimeStepsCalculated(const Core::TimeStepsCalculatedHandler& eh) {
  impl_->TimeStepsCalculated.remove(eh);
}

void LBComputationMCNative::OnTimeStepsCalculated(Host::Object&, const Host::EventArgs& e) {
  if (!impl_->TimeStepsCalculated.empty()) impl_->TimeStepsCalculated.raise(*this, e);
}

double LBComputationMCNative::ShepardInterpolation(double x, double y, const std::int32_t& n_stuetz, const double* xn,
                                                   const double* yn, const double* fn, double nue) {
  return Core::LBInterpolation::ShepardInterpolation(x, y, n_stuetz, xn, yn, fn, nue);
}

namespace {
void passAdditions(LB::FlowSolver& flow, Qt::LBComputationQtBase* worker) {
  if (!worker) return;
  const FieldRefs s = flow.storage();
  worker->Set_Additions(s.periodic, s.forceX, s.forceY, s.heat);
}
}  // namespace

void LBComputationMCNative::initDistributions() {
  const Impl::WorkerRest rest(*impl_);
  const detail::StorageGate::Writing writing(impl_->storageGate_);
  impl_->flow.initDistributions();
  std::lock_guard lock(impl_->workerMutex_);  // the flow is back at step 0; the worker is at rest
  impl_->stepOffset_ = impl_->lbComputationQt ? -impl_->lbComputationQt->stepsDone() : 0;
  // The outflow's values of the step before are gone with the flow, the heat starts anew.
  if (impl_->lbComputationQt) impl_->lbComputationQt->Set_outflow(impl_->flow.storage().outflow);
  passAdditions(impl_->flow, impl_->lbComputationQt.get());
}

void LBComputationMCNative::SetViscosity(double nue) {
  const Impl::WorkerRest rest(*impl_);
  impl_->flow.setViscosity(nue);  // throws before anything changes
  if (const auto worker = impl_->currentWorker()) worker->Set_tau(impl_->flow.tau());
}

void LBComputationMCNative::SetRefillNewFluid(bool on) {
  const Impl::WorkerRest rest(*impl_);
  impl_->flow.setRefillNewFluid(on);
}

void LBComputationMCNative::SetPeriodic(Periodicity periodic) {
  const Impl::WorkerRest rest(*impl_);
  impl_->flow.setPeriodic(periodic);
  passAdditions(impl_->flow, impl_->currentWorker().get());
}

Periodicity LBComputationMCNative::Periodic() const { return impl_->flow.periodic(); }

std::optional<BodyForceSetting> LBComputationMCNative::BodyForce() const { return impl_->flow.bodyForce(); }

void LBComputationMCNative::SetBodyForce(double fx, double fy) {
  const Impl::WorkerRest rest(*impl_);
  impl_->flow.setBodyForce(fx, fy);  // throws before anything changes
  passAdditions(impl_->flow, impl_->currentWorker().get());
}

void LBComputationMCNative::SetBodyForceField(ScalarField fx, ScalarField fy) {
  const Impl::WorkerRest rest(*impl_);
  impl_->flow.setBodyForceField(std::move(fx), std::move(fy));
  passAdditions(impl_->flow, impl_->currentWorker().get());
}

void LBComputationMCNative::SetHeat(HeatSetting setting) {
  const Impl::WorkerRest rest(*impl_);
  const detail::StorageGate::Writing writing(impl_->storageGate_);
  impl_->flow.setHeat(std::move(setting));  // throws before anything changes
  passAdditions(impl_->flow, impl_->currentWorker().get());
}

void LBComputationMCNative::ClearHeat() {
  const Impl::WorkerRest rest(*impl_);
  impl_->flow.clearHeat();
  passAdditions(impl_->flow, impl_->currentWorker().get());
}

std::optional<HeatSetting> LBComputationMCNative::Heat() const {
  const Impl::WorkerRest rest(*impl_);
  if (const HeatSetting* h = impl_->flow.heat()) return *h;
  return std::nullopt;
}

void LBComputationMCNative::SetThermalConditions(std::vector<double> condition, std::vector<double> value) {
  const Impl::WorkerRest rest(*impl_);
  impl_->flow.setThermalConditions(std::move(condition), std::move(value));
  passAdditions(impl_->flow, impl_->currentWorker().get());
}

void LBComputationMCNative::SetTemperature(const ScalarField& t) {
  const Impl::WorkerRest rest(*impl_);
  const detail::StorageGate::Writing writing(impl_->storageGate_);
  impl_->flow.setTemperature(t);
  passAdditions(impl_->flow, impl_->currentWorker().get());
}

void LBComputationMCNative::InitialiseFlow(const ScalarField& rho, const ScalarField& ux, const ScalarField& uy) {
  const Impl::WorkerRest rest(*impl_);
  const detail::StorageGate::Writing writing(impl_->storageGate_);
  try {
    impl_->flow.initialiseFlow(rho, ux, uy);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(std::string("InitialiseFlow: ") + e.what());
  }
  if (const auto worker = impl_->currentWorker()) worker->Set_DistributionsWritten();
}

}  // namespace Hydrova::LB::MC
