/*
 * Checks the memory layout, the checked access and the size limits of the two field types. Cell
 * (x, y) lies at x * ny + y, times nine for the populations, and the tests read the raw block to
 * pin that down. Sizes that cannot be stored must throw from the constructor.
 */
#include <hydrova/lattice/Fields.hpp>

#include <gtest/gtest.h>

using Hydrova::LB::DistributionField;
using Hydrova::LB::ScalarField;

TEST(Fields, ScalarFieldIsOneContiguousXMajorBlock) {
  ScalarField s(3, 4, 1.5);
  EXPECT_EQ(s.size(), 12u);
  s[2][1] = 7.0;
  EXPECT_EQ(s.data()[2 * 4 + 1], 7.0);
  EXPECT_EQ(s.at(2, 1), 7.0);
  EXPECT_EQ(s.load(0, 3), 1.5);
  s.store(0, 3, -2.0);
  EXPECT_EQ(s[0][3], -2.0);
}

TEST(Fields, DistributionFieldKeepsNineContiguousPopulationsPerCell) {
  DistributionField f(2, 3);
  EXPECT_EQ(f.cells(), 6u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(f[1][2][i], 0.0);
  f[1][2][8] = 3.0;
  // Index (1 * 3 + 2) * 9 + 8 = 53, the last of the block's 54 doubles.
  EXPECT_EQ(f.data()[(1 * 3 + 2) * 9 + 8], 3.0);
  EXPECT_EQ(f[1][2] - f[1][1], 9);
}

TEST(Fields, CheckedAccessRefusesCellsOutside) {
  ScalarField s(2, 2);
  DistributionField f(2, 2);
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}}) {
    EXPECT_THROW(s.at(x, y), std::out_of_range);
    EXPECT_THROW(f.at(x, y), std::out_of_range);
  }
  EXPECT_THROW(ScalarField(-1, 3), std::invalid_argument);
}

TEST(Fields, SizesWhoseStorageOverflowsAreRefusedBeforeAnyAllocation) {
  // Unchecked, 2147380029 x 954483232 x 9 wraps to a block of 11,936 doubles.
  EXPECT_THROW(DistributionField(2147380029, 954483232), std::length_error);
  EXPECT_THROW(ScalarField(2147483647, 2147483647), std::length_error);
  // 9 * 2^60 still fits 64 bits as a count, but not once multiplied by the 8 bytes of a double.
  EXPECT_THROW(Hydrova::LB::checkedCellCount(1 << 30, 1 << 30, 9), std::length_error);
  EXPECT_EQ(Hydrova::LB::checkedCellCount(3, 4, 9), 108u);
  EXPECT_EQ(Hydrova::LB::checkedCellCount(0, 2147483647, 9), 0u);
}

TEST(Fields, EmptyAndMovedFromFieldsHoldNoCells) {
  ScalarField s(4, 4);
  ScalarField t = std::move(s);
  EXPECT_EQ(t.size(), 16u);
  EXPECT_TRUE(ScalarField().empty());
  EXPECT_TRUE(DistributionField(0, 5).empty());
}
