#include "apps/common/Options.hpp"

namespace Hydrova::Flow {

const char* quantityName(Quantity q) {
  switch (q) {
    case Quantity::Pressure:
      return "pressure";
    case Quantity::Speed:
      return "speed";
    case Quantity::Ux:
      return "ux";
    case Quantity::Uy:
      return "uy";
    case Quantity::Vorticity:
      return "vorticity";
  }
  return "?";
}

}  // namespace Hydrova::Flow
