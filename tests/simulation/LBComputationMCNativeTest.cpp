#include <hydrova/simulation/LBComputationMCNative.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using namespace Hydrova;
using Geometries::CellValues;
using Geometries::GeoLayer;
using Geometries::GeoMatrix;
using LB::CellType;
using LB::MC::LBComputationMCNative;

namespace {
std::string constructionError(double nue) {
  GeoMatrix geo(3, 3);
  try {
    LBComputationMCNative sim(geo, nue, 1);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// The viscosity nearest to the bound whose computed tau lies beyond it (direction +1:
// above 1.5, -1: below 0.3), so the test is made on the computed tau, by any amount.
double firstNueAbove(double bound, int direction) {
  double nue = (2.0 * bound - 1.0) / 6.0;
  auto tau = [](double n) { return ((n * 6.0) + 1.0) * 0.5; };
  while (direction > 0 ? !(tau(nue) > bound) : !(tau(nue) < bound))
    nue = std::nextafter(nue, direction > 0 ? 1.0 : -1.0);
  return nue;
}

// Every layer value distinct per cell, and every cell type present, so a wrong index
// or a skipped type shows.
GeoMatrix mixedGeometry() {
  GeoMatrix geo(5, 4);
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 4; ++y)
      geo.setCell(x, y, {CellType::Fluid, 1.0 + 0.01 * x + 0.001 * y, 0.1 * x, -0.1 * y});
  geo.Set(0, 0, GeoLayer::Type, CellType::Wall);
  geo.Set(1, 0, GeoLayer::Type, CellType::VelocityBoundary);
  geo.Set(2, 0, GeoLayer::Type, CellType::DensityBoundary);
  geo.Set(3, 0, GeoLayer::Type, CellType::Inactive);
  geo.Set(4, 0, GeoLayer::Type, 4.000000000000001);  // not Inactive in any bit
  geo.Set(4, 3, GeoLayer::Type, CellType::Inactive);
  return geo;
}
}  // namespace

TEST(LBComputationMCNativeSetUp, RelaxationTimeFromViscosityAndItsBounds) {
  struct Case {
    double nue;
    double tau;  // NaN: rejected
    const char* message;
  };
  const Case cases[] = {
      {0.0, 0.5, ""},
      {1.0 / 6.0, 1.0, ""},
      {1.0 / 3.0, 1.5, ""},
      {-1.0 / 15.0, 0.3, ""},
      {firstNueAbove(1.5, +1), NAN, "tau zu groß  -> kleineres nue waehlen"},
      {1.0, NAN, "tau zu groß  -> kleineres nue waehlen"},
      {firstNueAbove(0.3, -1), NAN, "tau zu klein -> grösseres nue waehlen"},
      {-0.5, NAN, "tau zu klein -> grösseres nue waehlen"},
      {std::numeric_limits<double>::infinity(), NAN, "tau zu groß  -> kleineres nue waehlen"},
  };
  for (const Case& c : cases) {
    if (std::isnan(c.tau)) {
      EXPECT_EQ(constructionError(c.nue), c.message) << "nue " << c.nue;
    } else {
      LBComputationMCNative sim(GeoMatrix(2, 2), c.nue, 7);
      EXPECT_EQ(sim.tau(), c.tau) << "nue " << c.nue;
      EXPECT_EQ(sim.nue(), c.nue);
      EXPECT_EQ(sim.timeSteps(), 7);
    }
  }
}

TEST(LBComputationMCNativeSetUp, ViscosityThatIsNotANumberIsRejected) {
  const std::string message = constructionError(std::numeric_limits<double>::quiet_NaN());
  EXPECT_NE(message.find("not a number"), std::string::npos) << message;
}

TEST(LBComputationMCNativeSetUp, FieldsStartAsTheMatrixLayers) {
  const GeoMatrix geo = mixedGeometry();
  LBComputationMCNative sim(geo, 0.1, 10);
  ASSERT_EQ(sim.nx(), 5);
  ASSERT_EQ(sim.ny(), 4);
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 4; ++y) {
      EXPECT_EQ(sim.Rho()[x][y], geo.Matrix(x, y, GeoLayer::Rho));
      EXPECT_EQ(sim.Ux()[x][y], geo.Matrix(x, y, GeoLayer::Ux));
      EXPECT_EQ(sim.Uy()[x][y], geo.Matrix(x, y, GeoLayer::Uy));
      EXPECT_EQ(sim.cellTypes()[x][y], geo.Matrix(x, y, GeoLayer::Type));
    }
}

TEST(LBComputationMCNativeSetUp, DistributionsStartAtRestAndInactiveCellsAtZero) {
  LBComputationMCNative sim(mixedGeometry(), 0.1, 10);
  EXPECT_EQ(sim.numbNodes(), 18.0);  // 20 cells, two exactly Inactive
  const double rest[9] = {0.4444444444444444,   0.1111111111111111,   0.1111111111111111,
                          0.1111111111111111,   0.1111111111111111,   0.027777777777777776,
                          0.027777777777777776, 0.027777777777777776, 0.027777777777777776};
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 4; ++y) {
      const bool inactive = (x == 3 && y == 0) || (x == 4 && y == 3);
      for (int i = 0; i < 9; ++i)
        EXPECT_EQ(sim.distributions()[x][y][i], inactive ? 0.0 : rest[i]) << x << "," << y << "," << i;
    }
}

TEST(LBComputationMCNativeSetUp, AllInactiveGivesNoNodesAndZeroDistributions) {
  GeoMatrix geo(3, 2);
  geo.fillRect(0, 0, 3, 2, CellValues::inactive());
  LBComputationMCNative sim(geo, 0.1, 1);
  EXPECT_EQ(sim.numbNodes(), 0.0);
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < 9; ++i) EXPECT_EQ(sim.distributions()[x][y][i], 0.0);
}

TEST(LBComputationMCNativeSetUp, LiveFieldsAreNotCopiesAndResetKeepsTheStorage) {
  LBComputationMCNative sim(GeoMatrix(4, 4), 0.1, 1);
  EXPECT_EQ(&sim.Rho(), &sim.Rho());
  const double* before = sim.distributions().data();
  sim.initDistributions();
  EXPECT_EQ(sim.distributions().data(), before);
  EXPECT_EQ(sim.distributions()[2][2][0], 0.4444444444444444);
}

TEST(LBComputationMCNativeSetUp, EmptyGeometryGivesAnEmptySimulation) {
  LBComputationMCNative sim(GeoMatrix(0, 0), 0.1, 1);
  EXPECT_EQ(sim.numbNodes(), 0.0);
  EXPECT_TRUE(sim.Rho().empty());
}

TEST(LBComputationMCNativeSetUp, InitialiseFlowSetsFluidCellsOnlyAndRefusesBadFields) {
  LBComputationMCNative sim(mixedGeometry(), 0.1, 10);
  LB::ScalarField rho(5, 4), ux(5, 4), uy(5, 4);
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 4; ++y) {
      rho[x][y] = 1.0 + 0.003 * x * y;
      ux[x][y] = 0.01 * x;
      uy[x][y] = -0.02 * y;
    }
  const double vbUx = sim.Ux()[1][0], dbRho = sim.Rho()[2][0];

  // Refused, nothing changed: a field of another size, a value that is not finite.
  LB::ScalarField small(4, 4);
  EXPECT_THROW(sim.InitialiseFlow(rho, small, uy), std::invalid_argument);
  LB::ScalarField bad(5, 4);
  bad[2][2] = std::nan("");
  EXPECT_THROW(sim.InitialiseFlow(rho, ux, bad), std::invalid_argument);
  EXPECT_EQ(sim.distributions()[2][2][0], 4.0 / 9.0);

  sim.InitialiseFlow(rho, ux, uy);
  double feq[LB::Q], rest[LB::Q];
  LB::equi(1.0, 0.0, 0.0, rest);
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 4; ++y) {
      const bool fluid = sim.cellTypes()[x][y] == CellType::Fluid;
      LB::equi(rho[x][y], ux[x][y], uy[x][y], feq);
      const bool inactive = (x == 3 && y == 0) || (x == 4 && y == 3);
      for (int i = 0; i < LB::Q; ++i)
        EXPECT_EQ(sim.distributions()[x][y][i], fluid ? feq[i] : inactive ? 0.0 : rest[i]) << x << "," << y;
      if (fluid) {
        EXPECT_EQ(sim.Rho()[x][y], rho[x][y]);
        EXPECT_EQ(sim.Ux()[x][y], ux[x][y]);
      }
    }
  EXPECT_EQ(sim.Ux()[1][0], vbUx);  // prescribed values stay
  EXPECT_EQ(sim.Rho()[2][0], dbRho);
}
