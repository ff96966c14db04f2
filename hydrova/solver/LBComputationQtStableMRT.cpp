#include "hydrova/solver/LBComputationQtStableMRT.hpp"

#include "hydrova/solver/detail/Kernels.hpp"
#include "hydrova/solver/detail/OnePassStep.hpp"

namespace Hydrova::LB::Qt {

LBComputationQtStableMRT::~LBComputationQtStableMRT() { endThread(); }

void LBComputationQtStableMRT::collide() { collideStableMRT(fields(), tau_); }

void LBComputationQtStableMRT::timeStep() { onePassStep(detail::CollisionKind::StableMRT); }

}  // namespace Hydrova::LB::Qt
