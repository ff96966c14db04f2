#include "solver/LBComputationQtLBGK.hpp"

namespace Hydrova::LB::Qt {

LBComputationQtLBGK::~LBComputationQtLBGK() { endThread(); }

void LBComputationQtLBGK::collide() { collideBGK(fields(), tau_); }

}  // namespace Hydrova::LB::Qt
