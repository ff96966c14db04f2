#include "hydrova/solver/LBComputationQtLBGK.hpp"

#include "hydrova/solver/detail/Kernels.hpp"
#include "hydrova/solver/detail/OnePassStep.hpp"

namespace Hydrova::LB::Qt {

LBComputationQtLBGK::~LBComputationQtLBGK() { endThread(); }

void LBComputationQtLBGK::collide() { collideBGK(fields(), tau_); }

void LBComputationQtLBGK::timeStep() { onePassStep(detail::CollisionKind::BGK); }

}  // namespace Hydrova::LB::Qt
