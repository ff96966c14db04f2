#include "simulation/MCQtEventWrapper.hpp"

namespace Hydrova::LB::MC {

void MCQtEventWrapper::FireEvent() {
  if (TimeStepsCalculated.empty()) return;
  const Host::EventArgs e;
  raise_TimeStepsCalculated(*this, e);
}

}  // namespace Hydrova::LB::MC
