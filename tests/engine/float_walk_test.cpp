#include "engine/float_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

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

// The path length of a walk whose pressure moves one way: the increment
// changes at every step, as a pressure run times a fixed factor.
TEST(FloatWalkTest, MonotoneIncrementsAgainstTheLoop) {
  std::mt19937_64 rng(71);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 400; ++i) {
    const float p0 = static_cast<float>(unit(rng));
    const float step =
        static_cast<float>((unit(rng) - 0.5) * 1e-4 * std::pow(10.0, -3 * unit(rng)));
    const double factor = 4 * std::sqrt(1 + unit(rng));
    const int64_t n = 1 + static_cast<int64_t>(unit(rng) * 200000);
    float x = static_cast<float>(std::pow(10.0, 8 * unit(rng) - 1));
    if (i % 5 == 0) x = 0;
    if (i % 5 == 1) x = 0x1p27f;  // a binade's edge, where a long path length stands
    // The pressures first, as the walk takes them one step after another.
    std::vector<float> p(size_t(n) + 1);
    p[0] = p0;
    for (int64_t k = 0; k < n; ++k) p[size_t(k + 1)] = AddStep(p[size_t(k)], step);
    auto inc = [&](int64_t k) { return factor * double{p[size_t(k + 1)]}; };
    float slow = x;
    for (int64_t k = 0; k < n; ++k) slow = AddStep(slow, inc(k));
    const float fast = AddMonotone(x, n, inc);
    ASSERT_EQ(Bits(fast), Bits(slow))
        << "x " << x << " p0 " << p0 << " step " << step << " n " << n;
  }
}

TEST(FloatWalkTest, SteadyRunsAreArithmetic) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 2000; ++i) {
    float x = static_cast<float>((unit(rng) - 0.5) * std::pow(10.0, 12 * unit(rng) - 6));
    const double e = static_cast<float>((unit(rng) - 0.5) * std::pow(10.0, 8 * unit(rng) - 6));
    double delta = 0;
    const int64_t n = 1 + static_cast<int64_t>(unit(rng) * 1e5);
    const int64_t run = SteadyRun(x, e, n, delta);
    ASSERT_GE(run, 1);
    ASSERT_LE(run, n);
    float y = x;
    for (int64_t k = 1; k <= run; ++k) {
      y = AddStep(y, e);
      ASSERT_EQ(Bits(y), Bits(static_cast<float>(double{x} + static_cast<double>(k) * delta)))
          << "x " << x << " e " << e << " k " << k;
    }
  }
}

// Answers are kept and given again: the same questions asked over and over,
// more of them than the kept answers, in a shuffled order, with questions
// that differ in one field only (the start, the increment, the count, the
// limit), each answered as the first time and as the loop answers it; and
// a steady run cut to different counts.
TEST(FloatWalkTest, RepeatedQuestionsGetTheSameAnswers) {
  struct Question {
    float x;
    double e;
    int64_t n;
    double limit;
  };
  std::vector<Question> questions;
  for (int i = 0; i < 700; ++i) {
    const float x = -10922.333f + static_cast<float>(i % 7);
    const double e = i % 2 ? 1.0 : 0.9999999 + 1e-9 * (i % 5);
    const int64_t n = 20000 + i / 14;
    const double limit = i % 3 ? -72.5 - (i % 11) : kInf;
    questions.push_back({x, e, n, limit});
  }
  std::mt19937 rng(3);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(questions.begin(), questions.end(), rng);
    for (const Question& q : questions) ExpectSame(q.x, q.e, q.n, q.limit);
  }
  // A run found once and cut to each count asked for.
  double whole = 0;
  const int64_t longest = SteadyRun(1000.25f, 0.7, int64_t{1} << 40, whole);
  ASSERT_GT(longest, 10);
  for (int64_t n : {int64_t{3}, int64_t{10}, longest + 5, int64_t{3}, longest - 1, int64_t{10}}) {
    double delta = 0;
    EXPECT_EQ(SteadyRun(1000.25f, 0.7, n, delta), std::min(n, longest)) << n;
    EXPECT_EQ(delta, whole);
  }
}

}  // namespace
