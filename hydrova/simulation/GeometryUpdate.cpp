// Taking over a changed geometry while the worker rests: the flow's own update, then the
// storage and node count handed to the worker; a failed re-grid reported.

#include <stdexcept>
#include <string>
#include <utility>

#include "hydrova/host/ErrorReporter.hpp"
#include "hydrova/simulation/LBComputationMCNative.hpp"
#include "hydrova/simulation/detail/SimulationImpl.hpp"

namespace Hydrova::LB::MC {

using Geometries::GeoMatrix;

void LBComputationMCNative::UpdateMatrices(const GeoMatrix& geoMatrix, const GeoMatrix& geoMatrixOld) {
  bool storageLost = false;
  {
    const Impl::WorkerRest rest(*impl_);
    storageLost = !impl_->updateAtRest(geoMatrix, geoMatrixOld);
  }
  if (!storageLost) return;
  // Only now, with the worker ended and every lock released: a reporter may run an event
  // loop, and whatever it calls there finds the final state. The report is the only trace
  // of the failure; a reporter that fails itself must not turn it into one the caller sees.
  try {
    Host::ErrorReporter::Show("Error in LBComputation.UpdateMatrix()\n\n", "Fehler");
  } catch (...) {
  }
}

void LBComputationMCNative::SetInterpolatedWalls(InterpolatedWalls walls) {
  const Impl::WorkerRest rest(*impl_);
  {
    const detail::StorageGate::Writing writing(impl_->storageGate_);
    impl_->flow.setInterpolatedWalls(std::move(walls));
  }
  if (Qt::LBComputationQtBase* const worker = impl_->lbComputationQt.get()) worker->Set_walls(impl_->flow.storage().walls);
}

void LBComputationMCNative::SetOutflowEdges(OutflowEdges edges) {
  const Impl::WorkerRest rest(*impl_);
  {
    const detail::StorageGate::Writing writing(impl_->storageGate_);
    impl_->flow.setOutflowEdges(std::move(edges));
  }
  if (Qt::LBComputationQtBase* const worker = impl_->lbComputationQt.get()) worker->Set_outflow(impl_->flow.storage().outflow);
}

OutflowEdges LBComputationMCNative::OutflowEdgesInUse() const {
  const Impl::WorkerRest rest(*impl_);
  return impl_->flow.outflowEdges();
}

InterpolatedWalls LBComputationMCNative::InterpolatedWallsInUse() const {
  const Impl::WorkerRest rest(*impl_);
  return impl_->flow.interpolatedWalls();
}

bool LBComputationMCNative::Impl::updateAtRest(const GeoMatrix& geoMatrix, const GeoMatrix& geoMatrixOld) {
  bool storageLost = false;
  {
    const detail::StorageGate::Writing writing(storageGate_);
    try {
      storageLost = !flow.updateGeometry(geoMatrix, geoMatrixOld);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(std::string("UpdateMatrices: ") + e.what());
    }
  }
  // Stable here: only a run start replaces it, and that waits for this thread or for the
  // control lock held around this call.
  Qt::LBComputationQtBase* const worker = lbComputationQt.get();
  storageLost_.store(storageLost);
  if (worker == nullptr) return !storageLost;

  FieldRefs s = flow.storage();
  worker->Set_NumbNodes(flow.numbNodes());
  worker->Set_f(*s.f);
  worker->Set_rho(*s.rho);
  worker->Set_geomat(*s.geomat);
  worker->Set_ux(*s.ux);
  worker->Set_uy(*s.uy);
  worker->Set_nx(s.nx);
  worker->Set_ny(s.ny);
  worker->Set_Additions(s.periodic, s.forceX, s.forceY, s.heat);  // a re-grid refits the force
  worker->Set_walls(s.walls);
  worker->Set_outflow(s.outflow);

  if (storageLost) {
    // Nothing may step the empty storage, not even after a Resume, and no notification may
    // follow over it: the worker ends without another step. It stays, so Running and
    // Paused read true, as after Stop.
    worker->endWithoutStep();
    if (!worker->onWorkerThread()) worker->wait();
  }
  return !storageLost;
}

}  // namespace Hydrova::LB::MC
