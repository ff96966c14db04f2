// The MRT collision of a Fluid cell against the operator it stands for: moments by the
// transformation matrix, relaxation of each at its own rate, back by the inverse, all in
// long double. The kernel's closed form must agree to round-off for every tau.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "tests/core/KernelTestGrid.hpp"

using namespace Hydrova::LB;
using namespace Hydrova::LB::test;

namespace {

// Rows: rho, e, eps, jx, qx, jy, qy, pxx, pxy; columns: f0 .. f8.
constexpr int M[Q][Q] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1},      {-4, -1, -1, -1, -1, 2, 2, 2, 2},
    {4, -2, -2, -2, -2, 1, 1, 1, 1},  {0, 1, 0, -1, 0, 1, -1, -1, 1},
    {0, -2, 0, 2, 0, 1, -1, -1, 1},   {0, 0, 1, 0, -1, 1, 1, -1, -1},
    {0, 0, -2, 0, 2, 1, 1, -1, -1},   {0, 1, -1, 1, -1, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 1, -1, 1, -1},
};

std::array<long double, Q> referenceMRT(const Cell& f, long double s, long double sq) {
  std::array<long double, Q> m{};
  for (int k = 0; k < Q; ++k)
    for (int i = 0; i < Q; ++i) m[k] += M[k][i] * static_cast<long double>(f[i]);
  const long double rho = m[0], jx = m[3], jy = m[5], j2 = jx * jx + jy * jy;
  const long double eq[Q] = {rho, -2 * rho + 3 * j2, rho - 3 * j2, jx, -jx, jy, -jy, jx * jx - jy * jy, jx * jy};
  const long double rate[Q] = {0, 1.63L, 1.14L, 0, sq, 0, sq, s, s};
  for (int k = 0; k < Q; ++k) m[k] -= rate[k] * (m[k] - eq[k]);
  // The rows are orthogonal, so the inverse is the transpose scaled by 1 / |row|^2.
  std::array<long double, Q> out{};
  for (int k = 0; k < Q; ++k) {
    long double norm = 0;
    for (int i = 0; i < Q; ++i) norm += M[k][i] * M[k][i];
    for (int i = 0; i < Q; ++i) out[i] += M[k][i] * m[k] / norm;
  }
  return out;
}

}  // namespace

TEST(CollisionMRT, FluidMatchesTheMomentSpaceOperatorAtEveryTau) {
  // sq = 8 (2 - s) / (8 - s): 8/7 at tau 1, 0 at tau 0.5 (heat fluxes pass unchanged),
  // negative and unclamped below 0.5.
  struct Case {
    double tau;
    long double sq;
  };
  auto sqOf = [](long double tau) { return 8 * (2 - 1 / tau) / (8 - 1 / tau); };
  const Case cases[] = {{1.0, 8.0L / 7.0L}, {0.5, 0.0L},        {0.3, sqOf(0.3)},
                        {0.6, sqOf(0.6)},  {0.933, sqOf(0.933)}, {1.5, sqOf(1.5)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tau " << c.tau);
    TestGrid before(3, 2), g(3, 2);
    before.fillDistinct();
    g.fillDistinct();
    detail::collideMRT(g.refs(), c.tau);
    for (int x = 0; x < g.nx; ++x)
      for (int y = 0; y < g.ny; ++y) {
        const auto expected = referenceMRT(before.cell(x, y), 1.0L / c.tau, c.sq);
        for (int i = 0; i < Q; ++i)
          EXPECT_NEAR(g.f[x][y][i], static_cast<double>(expected[i]), 2e-16) << x << "," << y << " i " << i;
      }
  }
}

TEST(CollisionMRT, HighReynoldsVariantFixesTheHeatFluxRateAndKeepsTheBoundaryRules) {
  // Fluid: the moment-space operator with the heat fluxes at 1.92 whatever tau is; every
  // other cell type exactly as the MRT above treats it.
  const double types[] = {CellType::Fluid, CellType::Wall, CellType::VelocityBoundary, CellType::DensityBoundary,
                          CellType::Inactive, 7.0};
  for (const double tau : {0.5001, 0.51, 0.6, 1.0, 1.5}) {
    SCOPED_TRACE(::testing::Message() << "tau " << tau);
    TestGrid before(6, 2), stable(6, 2), mrt(6, 2);
    for (TestGrid* g : {&before, &stable, &mrt}) {
      g->fillDistinct();
      for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 2; ++y) g->geomat[x][y] = types[x];
    }
    detail::collideStableMRT(stable.refs(), tau);
    detail::collideMRT(mrt.refs(), tau);
    for (int x = 0; x < 6; ++x)
      for (int y = 0; y < 2; ++y) {
        if (x == 0) {
          const auto expected = referenceMRT(before.cell(x, y), 1.0L / tau, 1.92L);
          for (int i = 0; i < Q; ++i) EXPECT_NEAR(stable.f[x][y][i], static_cast<double>(expected[i]), 2e-16) << y;
          continue;
        }
        for (int i = 0; i < Q; ++i) EXPECT_EQ(stable.f[x][y][i], mrt.f[x][y][i]) << "type " << types[x];
        EXPECT_EQ(stable.rho[x][y], mrt.rho[x][y]);
        EXPECT_EQ(stable.ux[x][y], mrt.ux[x][y]);
        EXPECT_EQ(stable.uy[x][y], mrt.uy[x][y]);
      }
  }
}

namespace {

// FNV-1a over the bits of the populations and fields of g.
std::uint64_t bitsOf(const TestGrid& g) {
  std::uint64_t h = 14695981039346656037ull;
  auto add = [&](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    h = (h ^ b) * 1099511628211ull;
  };
  for (int x = 0; x < g.nx; ++x)
    for (int y = 0; y < g.ny; ++y) {
      for (int i = 0; i < Q; ++i) add(g.f[x][y][i]);
      add(g.rho[x][y]);
      add(g.ux[x][y]);
      add(g.uy[x][y]);
    }
  return h;
}

}  // namespace

TEST(CollisionMRT, ClosedFormKeepsItsBits) {
  // The closed forms are free to change shape for speed, never their bits: the collided
  // grid of each operator, with and without a body force, as the forms first gave it.
  struct Case {
    const char* name;
    bool stable;
    bool forced;
    double tau;
    std::uint64_t bits;
  };
  const Case cases[] = {
      {"MRT", false, false, 0.53, 13464594366091597436ull},
      {"MRT", false, false, 1.7, 9228990287399674744ull},
      {"StableMRT", true, false, 0.5001, 3668140130929963279ull},
      {"MRT forced", false, true, 0.8, 8731243810274775650ull},
      {"StableMRT forced", true, true, 0.6, 5459206399652658083ull},
  };
  for (const Case& c : cases) {
    // Filled by arithmetic alone: the bits of a library's sine may differ between machines.
    TestGrid g(7, 5);
    for (int x = 0; x < 7; ++x)
      for (int y = 0; y < 5; ++y) {
        for (int i = 0; i < Q; ++i) g.f[x][y][i] = weight[i] * (1.0 + 0.04 * ((3 * i + 5 * x + 7 * y) % 11 - 5));
        g.rho[x][y] = 1.0 + 0.013 * x - 0.007 * y;
        g.ux[x][y] = 0.03 + 0.011 * x - 0.005 * y;
        g.uy[x][y] = -0.02 + 0.004 * x + 0.009 * y;
      }
    ScalarField fx(7, 5), fy(7, 5);
    for (int x = 0; x < 7; ++x)
      for (int y = 0; y < 5; ++y) {
        fx[x][y] = 1e-4 * (x - 3) + 3e-5 * y;
        fy[x][y] = -2e-4 + 7e-5 * x * y;
      }
    FieldRefs s = g.refs();
    if (c.forced) {
      s.forceX = &fx;
      s.forceY = &fy;
    }
    c.stable ? detail::collideStableMRT(s, c.tau) : detail::collideMRT(s, c.tau);
    EXPECT_EQ(bitsOf(g), c.bits) << c.name << " tau " << c.tau;
  }
}
