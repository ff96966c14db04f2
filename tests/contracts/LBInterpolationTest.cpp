#include <hydrova/contracts/LBInterpolation.hpp>

#include <gtest/gtest.h>

using Hydrova::LB::Core::LBInterpolation;

namespace {
double at(double x, double y) {
  // Corners (2, 5), (3, 5), (3, 6), (2, 6) with values 1, 2, 4, 8.
  return LBInterpolation::BiLineareInterpolation(x, y, 2, 5, 1, 3, 5, 2, 3, 6, 4, 2, 6, 8);
}
}  // namespace

TEST(LBInterpolation, BilinearInterpolantOfTheFourCorners) {
  EXPECT_EQ(at(2, 5), 1.0);
  EXPECT_EQ(at(3, 5), 2.0);
  EXPECT_EQ(at(3, 6), 4.0);
  EXPECT_EQ(at(2, 6), 8.0);
  EXPECT_DOUBLE_EQ(at(2.5, 5.5), 3.75);
  EXPECT_DOUBLE_EQ(at(2.25, 5.0), 1.25);
  // Bilinear: exact for a + b x + c y + d x y.
  auto f = [](double x, double y) { return 0.5 + 2 * x - y + 0.25 * x * y; };
  const double v = LBInterpolation::BiLineareInterpolation(0.3, 0.8, 0, 0, f(0, 0), 1, 0, f(1, 0),
                                                           1, 1, f(1, 1), 0, 1, f(0, 1));
  EXPECT_NEAR(v, f(0.3, 0.8), 1e-15);
}
