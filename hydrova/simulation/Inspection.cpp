// Looking at the flow from the host's side: consistent copies and a health check.

#include "hydrova/simulation/LBComputationMCNative.hpp"

#include <algorithm>

#include "hydrova/simulation/detail/SimulationImpl.hpp"

namespace Hydrova::LB::MC {

FieldSnapshot LBComputationMCNative::Snapshot() {
  const Impl::WorkerRest rest(*impl_);
  const detail::StorageGate::Reading reading(impl_->storageGate_);
  return impl_->flow.snapshot();
}

void LBComputationMCNative::Inspect(const std::function<void(const FlowState&)>& look) {
  const Impl::WorkerRest rest(*impl_);
  const detail::StorageGate::Reading reading(impl_->storageGate_);
  look(impl_->flow.state());
}

ScalarField LBComputationMCNative::Temperature() const {
  const Impl::WorkerRest rest(*impl_);
  const detail::StorageGate::Reading reading(impl_->storageGate_);
  return impl_->flow.temperature();
}

ScalarField LBComputationMCNative::HeatIntoFluid() const {
  const Impl::WorkerRest rest(*impl_);
  const detail::StorageGate::Reading reading(impl_->storageGate_);
  const HeatState* heat = impl_->flow.heatState();
  if (!heat) return {};
  ScalarField copy(heat->intoFluid.nx(), heat->intoFluid.ny());
  std::copy_n(heat->intoFluid.data(), copy.size(), copy.data());
  return copy;
}

FlowHealth LBComputationMCNative::CheckHealth() const {
  const FieldsReading reading(*this);
  return impl_->flow.health();
}

}  // namespace Hydrova::LB::MC
