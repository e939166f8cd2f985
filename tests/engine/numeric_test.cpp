#include "engine/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(TruncI, TruncatesTowardZeroAndSaturates) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {
      {0.0, 0},         {0.999, 0},          {-0.999, 0},
      {1.5, 1},         {-1.5, -1},          {2147483646.9, 2147483646},
      {3e9, INT32_MAX}, {-3e9, INT32_MIN},   {std::numeric_limits<double>::infinity(), INT32_MAX},
      {-2147483648.9, INT32_MIN}, {std::nan(""), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncI(c.in), c.out) << c.in;
}

// The thumbnail sizes of the program rest on this rule: a stored single
// quotient times an integer, formed in double, then truncated.
TEST(TruncI, StoredSingleTimesIntegerInDouble) {
  const float s = ToSingle(46.0 / 3000.0);
  EXPECT_EQ(TruncI(3000.0 * s) + 1, 46);
  const float t = ToSingle(0.48);
  EXPECT_EQ(TruncI(100.0 * t), 47);
}

// Other widths take the same rule at their own limits; 2^63 and 2^64 are the
// first doubles past the 64-bit limits.
TEST(TruncI, OtherWidthsSaturateAtTheirLimits) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(TruncTo<int64_t>(1.06211e+45), INT64_MAX);
  EXPECT_EQ(TruncTo<int64_t>(9223372036854775808.0), INT64_MAX);
  EXPECT_EQ(TruncTo<int64_t>(-inf), INT64_MIN);
  EXPECT_EQ(TruncTo<int64_t>(-4503599627370495.5), -4503599627370495);
  EXPECT_EQ(TruncTo<int64_t>(std::nan("")), 0);
  EXPECT_EQ(TruncTo<uint64_t>(18446744073709551616.0), UINT64_MAX);
  EXPECT_EQ(TruncTo<uint64_t>(-0.5), 0u);
  EXPECT_EQ(TruncTo<uint64_t>(-7.0), 0u);
  EXPECT_EQ(TruncTo<int16_t>(40000.0), INT16_MAX);
  EXPECT_EQ(TruncTo<int16_t>(-123.9), -123);
}
