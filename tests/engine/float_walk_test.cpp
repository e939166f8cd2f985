#include "engine/float_walk.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

uint32_t Bits(float v) {
  return std::bit_cast<uint32_t>(v);
}

// The definition: one rounded addition after another.
int64_t NaiveWhileBefore(float& x, double e, int64_t n, double limit) {
  for (int64_t i = 0; i < n; ++i) {
    const float r = AddStep(x, e);
    if (e > 0 && !(double{r} < limit)) return i;
    if (e < 0 && !(double{r} > limit)) return i;
    x = r;
  }
  return n;
}

void ExpectSame(float x, double e, int64_t n, double limit) {
  float fast = x, slow = x;
  const int64_t a = AddWhileBefore(fast, e, n, limit);
  const int64_t b = NaiveWhileBefore(slow, e, n, limit);
  ASSERT_EQ(a, b) << "x " << x << " e " << e << " n " << n << " limit " << limit;
  ASSERT_EQ(Bits(fast), Bits(slow)) << "x " << x << " e " << e << " n " << n << " limit " << limit
                                    << ": " << fast << " vs " << slow;
}

TEST(FloatWalkTest, BinadeCrossingsTiesAndFixedPoints) {
  struct Case {
    float x;
    double e;
    int64_t n;
  };
  const Case cases[] = {
      {0.0f, 1.0, 20000000},              // up to 2^24, where +1 stops moving
      {8388607.5f, 1.0, 10},              // a tie into the binade of step 1
      {4194303.75f, 0.5, 100},            // half steps across 2^22
      {-3.25f, 0.0625, 300},              // through zero
      {-0.0f, 0.0, 5},                    // -0 turns into +0, then stands
      {1000.0f, 1e-5, 1000000},           // rounds to nothing: a fixed point
      {1000.0f, 3.0517578125e-05, 5000},  // exactly half a unit at 1000: ties
      {1000.0f, 9.1552734375e-05, 5000},  // one and a half units: ties
      {0x1p-140f, 0x1p-149, 100000},      // through the subnormals
      {0x1p-140f, 1.4e-45 * 0.75, 100000},
      {123456.789f, -0.3, 1000000},
      {0.999f, 2.86e-6, 400000},
      {5e6f, 5.657 * 0.7, 30000000},  // a path length growing to a standstill
      {1e-30f, 3.3e-36, 100000},
  };
  for (const Case& c : cases) {
    ExpectSame(c.x, c.e, c.n, c.e >= 0 ? kInf : -kInf);
    ExpectSame(c.x, -c.e, c.n, c.e >= 0 ? -kInf : kInf);
  }
}

TEST(FloatWalkTest, StopsBeforeTheLimit) {
  ExpectSame(-100.25f, 1.0, 1000, 0.0);
  ExpectSame(-100.25f, 1.0, 1000, -0.25);
  ExpectSame(-100.0f, 1.0, 1000, 0.0);  // lands on the limit: not taken
  ExpectSame(100.0f, -0.5, 1000, 0.0);
  ExpectSame(100.0f, 0.5, 1000, 50.0);  // starts past it: nothing taken
  ExpectSame(7.0f, 0.0, 10, 3.0);
  ExpectSame(-174762.67f, 1.0, 400000, -516.0);
  ExpectSame(-174762.67f, 0.5, 800000, 6460.5);
}

TEST(FloatWalkTest, RandomisedAgainstTheLoop) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(0, 1);
  auto logUniform = [&](double lo, double hi) {
    return std::exp(std::log(lo) + unit(rng) * (std::log(hi) - std::log(lo)));
  };
  for (int i = 0; i < 3000; ++i) {
    float x = static_cast<float>((unit(rng) < 0.5 ? -1 : 1) * logUniform(1e-6, 1e7));
    if (i % 10 == 0) x = std::round(x);
    double e = (unit(rng) < 0.5 ? -1 : 1) * logUniform(1e-9, 50);
    if (i % 3 == 0) e = static_cast<float>(e);  // a single increment
    if (i % 7 == 0) {
      // Exactly half a unit of x's grid, or one and a half.
      int ex = 0;
      std::frexp(double{x}, &ex);
      e = std::ldexp(i % 2 ? 1.5 : 0.5, ex - 24);
    }
    const int64_t n = static_cast<int64_t>(logUniform(1, 3e5));
    double limit = e > 0 ? kInf : -kInf;
    if (i % 2) limit = double{x} + e * static_cast<double>(n) * unit(rng);
    ExpectSame(x, e, n, limit);
  }
}

}  // namespace
