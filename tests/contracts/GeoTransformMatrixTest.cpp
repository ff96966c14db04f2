#include <hydrova/contracts/GeoTransformMatrix.hpp>

#include <gtest/gtest.h>

using namespace Hydrova::Geometries;

namespace {
Geo2D P(double x, double y) { return {x, y}; }
}  // namespace

TEST(GeoTransformMatrix, BuildersProductAndComposition) {
  const auto t = GeoTransformMatrix::Translation(3.0, -1.0);
  const auto s = GeoTransformMatrix::Scale(2.0, 0.5);
  EXPECT_EQ(t * P(1.0, 1.0), P(4.0, 0.0));
  EXPECT_EQ(s * P(1.0, 4.0), P(2.0, 2.0));
  // The right factor applies first.
  EXPECT_EQ((s * t) * P(1.0, 1.0), P(8.0, 0.0));
  EXPECT_EQ((t * s) * P(1.0, 1.0), P(5.0, -0.5));
  EXPECT_EQ(GeoTransformMatrix() * P(-7.5, 2.25), P(-7.5, 2.25));
}

TEST(GeoTransformMatrix, InverseUndoesTheTransform) {
  const GeoTransformMatrix m(2.0, 1.0, -1.0, 3.0, 5.0, -4.0);
  const Geo2D p{0.7, -1.9};
  const Geo2D back = m.inverse() * (m * p);
  EXPECT_NEAR(back.X, p.X, 1e-14);
  EXPECT_NEAR(back.Y, p.Y, 1e-14);
  EXPECT_THROW(GeoTransformMatrix::Scale(0.0, 1.0).inverse(), std::domain_error);
}
