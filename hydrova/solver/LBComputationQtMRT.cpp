#include "hydrova/solver/LBComputationQtMRT.hpp"

#include "hydrova/solver/detail/Kernels.hpp"

namespace Hydrova::LB::Qt {

LBComputationQtMRT::~LBComputationQtMRT() { endThread(); }

void LBComputationQtMRT::collide() { collideMRT(fields(), tau_); }

void LBComputationQtMRT::timeStep() { fusedStepMRT(fields(), tau_); }

}  // namespace Hydrova::LB::Qt
