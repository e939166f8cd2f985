#include "engine/float_walk.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace {

bool SameBits(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

constexpr int64_t kTwo23 = int64_t{1} << 23;
constexpr int64_t kTwo24 = int64_t{1} << 24;

// Whether the result r of a step is taken: strictly on the start's side of
// limit in the direction of e.
bool Before(float r, double e, double limit) {
  if (e > 0) return double{r} < limit;
  if (e < 0) return double{r} > limit;
  return true;
}

// The walk asks the same questions over and over: a stroke that swings
// between two far points walks the same long stretches off the picture on
// every other segment. The answers are pure functions of the question, so
// the latest ones are kept, per thread, in a small table indexed by a hash.
struct TMemoKey {
  uint64_t X = ~uint64_t{0}, E = 0, N = 0, Limit = 0;
  bool operator==(const TMemoKey&) const = default;
};

template <class Value>
class TMemo {
 public:
  static constexpr int kBits = 8;
  // The slot for key: Hit tells whether it holds the key's answer.
  Value* Find(const TMemoKey& key, bool& hit) {
    uint64_t h = key.X * 0x9E3779B97F4A7C15u;
    h ^= key.E * 0xC2B2AE3D27D4EB4Fu;
    h ^= key.N * 0x165667B19E3779F9u;
    h ^= key.Limit * 0xD6E8FEB86659FD93u;
    h ^= h >> 29;
    Slot& slot = slots_[static_cast<size_t>(h >> (64 - kBits))];
    hit = slot.Key == key;
    slot.Key = key;
    return &slot.Answer;
  }

 private:
  struct Slot {
    TMemoKey Key;
    Value Answer{};
  };
  Slot slots_[size_t{1} << kBits];
};

struct TWhileAnswer {
  int64_t Done = 0;
  float X = 0;
};

TMemoKey KeyOf(float x, double e, int64_t n, double limit) {
  return TMemoKey{std::bit_cast<uint32_t>(x), std::bit_cast<uint64_t>(e), static_cast<uint64_t>(n),
                  std::bit_cast<uint64_t>(limit)};
}

int64_t AddWhileBeforeUncached(float& x, double e, int64_t n, double limit);
int64_t SteadyRunUncached(float x, double e, float a);

}  // namespace

FloatGrid GridOf(float x) {
  FloatGrid g;
  const uint32_t exponent = (std::bit_cast<uint32_t>(x) >> 23) & 0xFF;
  if (exponent == 0xFF) {
    // Infinite or NaN: no grid to jump on (Low above High).
    g.Unit = 1;
    g.Low = 1;
    g.High = 0;
    return g;
  }
  if (exponent == 0) {
    // Subnormals and zero; with the smallest binade they share one grid of
    // 2^-149 from -2^-126 to 2^-126.
    g.Unit = 0x1p-149;
    g.Low = -(kTwo23 - 1);
    g.High = kTwo23 - 1;
    g.Tiny = true;
  } else {
    // |x| in [2^E, 2^(E+1)), E = exponent - 127: the unit is 2^(E - 23).
    g.Unit =
        std::bit_cast<double>(static_cast<uint64_t>(int64_t{exponent} - 127 - 23 + 1023) << 52);
    if (x > 0) {
      g.Low = kTwo23 + 1;
      g.High = kTwo24 - 1;
    } else {
      g.Low = -(kTwo24 - 1);
      g.High = -(kTwo23 + 1);
    }
  }
  g.N = TruncTo<int64_t>(double{x} / g.Unit);
  return g;
}

int64_t AddWhileBefore(float& x, double e, int64_t n, double limit) {
  thread_local TMemo<TWhileAnswer> memo;
  bool hit = false;
  TWhileAnswer* answer = memo.Find(KeyOf(x, e, n, limit), hit);
  if (!hit) {
    float y = x;
    answer->Done = AddWhileBeforeUncached(y, e, n, limit);
    answer->X = y;
  }
  x = answer->X;
  return answer->Done;
}

namespace {

int64_t AddWhileBeforeUncached(float& x, double e, int64_t n, double limit) {
  // A subnormal-range sum of a double increment may round twice (to double,
  // then to single) in a way that depends on x; those few steps are taken
  // one by one. A single increment sums exactly there.
  const bool singleIncrement = static_cast<double>(static_cast<float>(e)) == e;
  int64_t done = 0;
  while (done < n) {
    const float a = AddStep(x, e);
    if (!Before(a, e, limit)) return done;
    if (SameBits(a, x)) return n;  // a fixed point: every further step gives x again
    const FloatGrid g = GridOf(x);
    if (n - done >= 3 && (singleIncrement || !g.Tiny) && g.N >= g.Low && g.N <= g.High &&
        g.Holds(a)) {
      const float b = AddStep(a, e);
      // Inside one grid the step moves x by a fixed number of units, except
      // that a sum falling exactly half-way rounds to the even unit: then the
      // first step may differ and every later one is the same. Two equal
      // moves in a row show that the run is settled.
      const double unit = g.Unit;
      const int64_t d = TruncTo<int64_t>((double{a} - x) / unit);
      if (d != 0 && g.Holds(b) && double{a} - x == double{b} - a) {
        // Steps that keep every result inside the grid.
        int64_t j = d > 0 ? (g.High - g.N) / d : (g.N - g.Low) / -d;
        if (j > n - done) j = n - done;
        if (std::isfinite(limit) && e != 0) {
          const double l = limit / unit;
          auto taken = [&](int64_t k) {
            const double v = static_cast<double>(g.N + k * d);
            return e > 0 ? v < l : v > l;
          };
          double t = (l - static_cast<double>(g.N)) / static_cast<double>(d);
          int64_t k = t >= static_cast<double>(j) ? j : (t < 0 ? 0 : TruncTo<int64_t>(t));
          while (k > 0 && !taken(k)) --k;
          while (k < j && taken(k + 1)) ++k;
          j = k;
        }
        if (j >= 2) {
          x = static_cast<float>(static_cast<double>(g.N + j * d) * unit);
          done += j;
          continue;
        }
      }
    }
    x = a;
    ++done;
  }
  return done;
}

}  // namespace

float AddRepeatedly(float x, double e, int64_t n) {
  AddWhileBefore(
      x, e, n,
      e >= 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
  return x;
}

int64_t SteadyRun(float x, double e, int64_t n, double& delta) {
  const float a = AddStep(x, e);
  delta = double{a} - x;
  if (n < 3 || SameBits(a, x)) return SameBits(a, x) ? n : 1;
  // The rest does not depend on n but for the final cut.
  thread_local TMemo<int64_t> memo;
  bool hit = false;
  int64_t* j = memo.Find(KeyOf(x, e, 0, 0), hit);
  if (!hit) *j = SteadyRunUncached(x, e, a);
  return std::clamp<int64_t>(*j, 1, n);
}

namespace {

// SteadyRun for n >= 3 before the cut to n, where a = AddStep(x, e) differs from x.
int64_t SteadyRunUncached(float x, double e, float a) {
  const double delta = double{a} - x;
  const bool singleIncrement = static_cast<double>(static_cast<float>(e)) == e;
  const FloatGrid g = GridOf(x);
  if ((!singleIncrement && g.Tiny) || g.N < g.Low || g.N > g.High || !g.Holds(a)) return 1;
  const float b = AddStep(a, e);
  const int64_t d = TruncTo<int64_t>(delta / g.Unit);
  if (d == 0 || !g.Holds(b) || double{b} - a != delta) return 1;
  return d > 0 ? (g.High - g.N) / d : (g.N - g.Low) / -d;
}

}  // namespace
