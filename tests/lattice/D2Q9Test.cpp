/*
 * Checks the lattice constants, the nine equilibrium populations that equi writes for a density
 * and a velocity, and the moments that mak recovers from them. The tests feed equi into mak or
 * compare its output with a reference. EXPECT_EQ asks for identical doubles here, so merely
 * reordering the arithmetic can fail a test.
 */
#include <hydrova/lattice/D2Q9.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace LB = Hydrova::LB;
using LB::LBCONSTANTS;

TEST(D2Q9, NamedConstantsAreTheListedDoubles) {
  EXPECT_EQ(LBCONSTANTS::OneOverNine, 0.1111111111111111);
  EXPECT_EQ(LBCONSTANTS::OneOver36, 0.027777777777777776);
  EXPECT_EQ(LBCONSTANTS::OneOverFour, 0.25);
  EXPECT_EQ(LBCONSTANTS::OneOverSix, 0.16666666666666666);
  EXPECT_EQ(LBCONSTANTS::OneOverThree, 0.3333333333333333);
  EXPECT_EQ(LBCONSTANTS::OneOverTwelve, 0.08333333333333333);
  EXPECT_EQ(LBCONSTANTS::FourOverNine, 0.4444444444444444);
  EXPECT_EQ(LBCONSTANTS::TwoOverThree, 0.6666666666666666);
}

TEST(D2Q9, RestEquilibriumIsTheWeightsAndItsMomentsAreExact) {
  double feq[9];
  LB::equi(1.0, 0.0, 0.0, feq);
  EXPECT_EQ(feq[0], 0.4444444444444444);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(feq[i], 0.1111111111111111) << i;
  for (int i = 5; i <= 8; ++i) EXPECT_EQ(feq[i], 0.027777777777777776) << i;
  // Values that none of the expected moments has, so an output left unset shows.
  double rho = -1, ux = -1, uy = -1;
  LB::mak(feq, rho, ux, uy);
  EXPECT_EQ(rho, 1.0);
  EXPECT_EQ(ux, 0.0);
  EXPECT_EQ(uy, 0.0);
}

TEST(D2Q9, ZeroDensityAtRestGivesZeros) {
  double feq[9];
  LB::equi(0.0, 0.0, 0.0, feq);
  for (double v : feq) EXPECT_EQ(v, 0.0);
}

TEST(D2Q9, MomentsOfEquilibriumRoundTrip) {
  double feq[9];
  LB::equi(1.0, 0.1, 0.0, feq);
  double rho, ux, uy;
  LB::mak(feq, rho, ux, uy);
  EXPECT_EQ(rho, std::nextafter(1.0, 0.0));  // one unit in the last place below 1
  EXPECT_EQ(ux, 0.1);
  EXPECT_EQ(uy, 0.0);
  // The even terms of directions 1 and 3 cancel and leave 6 * ux / 9, here 2/3 of 0.1.
  EXPECT_EQ(feq[1] - feq[3], 0.1 * LBCONSTANTS::TwoOverThree);
  EXPECT_GT(feq[1], feq[3]);
  EXPECT_EQ(feq[2], feq[4]);

  // The velocity terms are not scaled by rho: at density 1.2 the first moment is 0.05 itself, not
  // 0.06.
  const double cases[][3] = {{1.2, 0.05, -0.03}, {0.9, -0.1, 0.08}, {1.0, 0.0, 0.12}};
  for (const auto& c : cases) {
    LB::equi(c[0], c[1], c[2], feq);
    LB::mak(feq, rho, ux, uy);
    EXPECT_NEAR(rho, c[0], 1e-15);
    EXPECT_NEAR(ux, c[1], 1e-15);
    EXPECT_NEAR(uy, c[2], 1e-15);
  }
}

// The factored form equals w_i (rho + 3 e.u + 4.5 (e.u)^2 - 1.5 u.u) up to rounding.
TEST(D2Q9, FactoredEquilibriumMatchesTheTextbookFormula) {
  const double rho = 1.07, ux = 0.063, uy = -0.041;
  double feq[9];
  LB::equi(rho, ux, uy, feq);
  for (int i = 0; i < 9; ++i) {
    const double eu = LB::ex[i] * ux + LB::ey[i] * uy;
    const double ref = LB::weight[i] * (rho + 3 * eu + 4.5 * eu * eu - 1.5 * (ux * ux + uy * uy));
    EXPECT_NEAR(feq[i], ref, 1e-16) << "direction " << i;
  }
}

TEST(D2Q9, ExchangingUxAndUyMirrorsTheDirections) {
  double a[9], b[9];
  LB::equi(1.0, 0.07, -0.02, a);
  LB::equi(1.0, -0.02, 0.07, b);
  // Swapping the axes exchanges directions 1 with 2, 3 with 4 and 6 with 8; 0, 5 and 7 map to
  // themselves.
  const int mirror[9] = {0, 2, 1, 4, 3, 5, 8, 7, 6};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[mirror[i]], 1e-17) << i;
}
