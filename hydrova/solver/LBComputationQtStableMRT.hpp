#pragma once
// The solver worker with the high-Reynolds MRT collision: the stress rate follows tau, the
// other rates stay at fixed values, so the flow stays stable much closer to tau 0.5.

#include "hydrova/solver/LBComputationQtBase.hpp"

namespace Hydrova::LB::Qt {

class LBComputationQtStableMRT final : public LBComputationQtBase {
public:
  /// The constructors of LBComputationQtBase, with the same parameters.
  using LBComputationQtBase::LBComputationQtBase;
  /// Ends the thread first, so no step calls collide() on a half-destroyed object.
  ~LBComputationQtStableMRT() override;

protected:
  void collide() override;
  /// The one-pass step, same bits as collide() then propagate().
  void timeStep() override;
};

}  // namespace Hydrova::LB::Qt
