#include "hydrova/solver/LBComputationQtMRT.hpp"

#include "hydrova/solver/detail/Kernels.hpp"
#include "hydrova/solver/detail/OnePassStep.hpp"

namespace Hydrova::LB::Qt {

LBComputationQtMRT::~LBComputationQtMRT() { endThread(); }

void LBComputationQtMRT::collide() { collideMRT(fields(), tau_); }

void LBComputationQtMRT::timeStep() { onePassStep(detail::CollisionKind::MRT); }

}  // namespace Hydrova::LB::Qt
