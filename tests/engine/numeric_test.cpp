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
