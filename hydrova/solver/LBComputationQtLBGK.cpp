#include "hydrova/solver/LBComputationQtLBGK.hpp"

#include "hydrova/solver/detail/Kernels.hpp"

namespace Hydrova::LB::Qt {

LBComputationQtLBGK::~LBComputationQtLBGK() { endThread(); }

void LBComputationQtLBGK::collide() { collideBGK(fields(), tau_); }

void LBComputationQtLBGK::timeStep() { fusedStepBGK(fields(), tau_); }

}  // namespace Hydrova::LB::Qt
