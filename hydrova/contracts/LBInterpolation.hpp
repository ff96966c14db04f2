#pragma once

namespace Hydrova::LB::Core {

class LBInterpolation {
public:
  /// The bilinear interpolant at (x, y) of the values at the corners of an axis-aligned
  /// cell, given in the order (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1).
  static double BiLineareInterpolation(double x, double y, double x0, double y0, double v0,
                                       double x1, double y1, double v1, double x2, double y2,
                                       double v2, double x3, double y3, double v3);
};

}  // namespace Hydrova::LB::Core
