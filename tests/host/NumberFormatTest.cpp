/*
 * Checks that formatF4 writes a double with four rounded decimals, spells out NaN and the
 * infinities, and follows the numeric locale of the process.
 */
#include <hydrova/host/NumberFormat.hpp>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

using Hydrova::Host::formatF4;

TEST(NumberFormat, FixedPointWithFourDecimals) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0000"},          {1.0, "1.0000"},       {-0.5, "-0.5000"},
      {0.33333, "0.3333"},      {2.71828, "2.7183"},   {1234567.891, "1234567.8910"},
      {1e-9, "0.0000"},         {NAN, "NaN"},          {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(formatF4(value), text) << value;
  // 1.7e308 has 309 digits before the separator; the separator and four decimals add 5.
  EXPECT_EQ(formatF4(1.7e308).size(), 309u + 5u);  // no exponent, no grouping
}

TEST(NumberFormat, UsesTheDecimalSeparatorOfTheCurrentLocale) {
  // Copied, because a later setlocale may overwrite the string it returned.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE"))
    GTEST_SKIP() << "no German locale installed";
  EXPECT_EQ(formatF4(1234.5), "1234,5000");
  std::setlocale(LC_NUMERIC, previous.c_str());
}
