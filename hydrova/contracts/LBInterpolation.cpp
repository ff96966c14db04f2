#include "hydrova/contracts/LBInterpolation.hpp"


namespace Hydrova::LB::Core {

double LBInterpolation::BiLineareInterpolation(double x, double y, double x0, double y0, double v0,
                                               double x1, double /*y1*/, double v1, double /*x2*/,
                                               double /*y2*/, double v2, double /*x3*/, double y3,
                                               double v3) {
  // The cell is axis-aligned: corner 1 fixes its width, corner 3 its height.
  const double tx = (x - x0) / (x1 - x0);
  const double ty = (y - y0) / (y3 - y0);
  const double sx = 1.0 - tx, sy = 1.0 - ty;
  return sx * sy * v0 + tx * sy * v1 + tx * ty * v2 + sx * ty * v3;
}

}  // namespace Hydrova::LB::Core
