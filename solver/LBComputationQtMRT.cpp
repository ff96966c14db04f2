#include "solver/LBComputationQtMRT.hpp"

namespace Hydrova::LB::Qt {

LBComputationQtMRT::~LBComputationQtMRT() { endThread(); }

void LBComputationQtMRT::collide() { collideMRT(fields(), tau_); }

}  // namespace Hydrova::LB::Qt
