// Repeated single-precision addition, jumped over in bulk.
//
// The stroke walk moves its position, pressure and path length by adding the
// same amount step after step, rounding to single after every step. Such a
// sequence cannot be replaced by x + n * e (the roundings add up), but it is
// regular: while x stays within one binade its floats lie on one grid, and
// adding e there moves x by the same number of grid units every time (after
// at most one step when e falls exactly half-way between two units). So the
// sequence is a short chain of arithmetic runs, one or two per binade it
// crosses, and each run is taken in one move. The results equal the plain
// loop bit for bit.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>

#include "engine/numeric.h"

// One step of the walk: x + e rounded to single, the sum taken in double.
inline float AddStep(float x, double e) {
  return static_cast<float>(double{x} + e);
}

// Advances x by up to n steps of x := AddStep(x, e), stopping before the
// first result that is not strictly on x's side of limit (below it when e is
// positive, above it when e is negative; with e == 0 no result passes it).
// Returns the number of steps taken; x holds the last result taken. Pass an
// infinite limit to take all n steps. x and e must be finite.
int64_t AddWhileBefore(float& x, double e, int64_t n, double limit);

// x after n steps of x := AddStep(x, e).
float AddRepeatedly(float x, double e, int64_t n);

// The arithmetic run that starts at x: the number J of steps (1 <= J <= n,
// n >= 1) for which the k-th result is exactly x + k * delta, k = 1 .. J.
int64_t SteadyRun(float x, double e, int64_t n, double& delta);

// The floats of one binade around x lie on one grid: x = N * Unit, and the
// walk may jump among N = Low .. High (the binade's ends left out, so that a
// sum rounding to a grid point inside also lay inside).
struct FloatGrid {
  double Unit = 0;
  int64_t N = 0;
  int64_t Low = 0;
  int64_t High = 0;
  // The subnormal grid, where a double increment may round twice (to double,
  // then to single) in a way that depends on x.
  bool Tiny = false;
  bool Holds(double v) const {
    const double n = v / Unit;
    return n >= static_cast<double>(Low) && n <= static_cast<double>(High);
  }
};
FloatGrid GridOf(float x);

// x after n steps of x := AddStep(x, inc(j)), j = 0 .. n - 1, where inc(j)
// is finite and monotone in j (the pressure-weighted path length of a walk
// whose pressure moves one way). Inside one grid the step moves x by a
// number of units that depends only on the increment (and, exactly at a
// half unit, on the parity of x); consecutive increments that give the same
// move for both parities are taken together, found by a galloping search.
// The number of k in 1 .. cap for which pred(j), .. pred(j + k - 1) all hold,
// given pred(j); pred must hold up to some point and not after it.
template <class Pred>
int64_t GallopWhile(int64_t j, int64_t cap, Pred&& pred) {
  int64_t good = 1, bad = cap + 1;
  for (int64_t stride = 1; good < cap;) {
    const int64_t probe = std::min(cap, good + stride);
    if (!pred(j + probe - 1)) {
      bad = probe;
      break;
    }
    good = probe;
    stride *= 2;
  }
  while (bad - good > 1) {
    const int64_t mid = good + (bad - good) / 2;
    if (pred(j + mid - 1))
      good = mid;
    else
      bad = mid;
  }
  return good;
}

template <class Inc>
float AddMonotone(float x, int64_t n, Inc&& inc) {
  int64_t j = 0;
  int64_t lone = 0;  // steps to take one by one after runs too short to search
  while (j < n) {
    const double e = inc(j);
    const float a = AddStep(x, e);
    if (std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(x)) {
      // x stands still (a path length too long for the increments to move
      // it): for as long as the increments keep it where it is, which is
      // checked on x itself.
      j += GallopWhile(j, n - j, [&](int64_t k) {
        return std::bit_cast<uint32_t>(AddStep(x, inc(k))) == std::bit_cast<uint32_t>(x);
      });
      continue;
    }
    if (lone > 0 || n - j < 8) {
      x = a;
      ++j;
      if (lone > 0) --lone;
      continue;
    }
    const FloatGrid g = GridOf(x);
    const double delta = double{a} - x;
    const int64_t d = TruncTo<int64_t>(delta / g.Unit);
    if (g.Tiny || g.N <= g.Low || g.N >= g.High || !g.Holds(a)) {
      x = a;
      ++j;
      continue;
    }
    const float other = static_cast<float>(static_cast<double>(g.N + 1) * g.Unit);
    auto same = [&](int64_t k) {
      const double ek = inc(k);
      return double{AddStep(x, ek)} - x == delta && double{AddStep(other, ek)} - other == delta;
    };
    if (!same(j)) {
      x = a;
      ++j;
      continue;
    }
    int64_t cap = n - j;
    if (d > 0) cap = std::min(cap, (g.High - g.N) / d);
    if (d < 0) cap = std::min(cap, (g.N - g.Low) / -d);
    const int64_t good = GallopWhile(j, cap, same);
    x = static_cast<float>(static_cast<double>(g.N + good * d) * g.Unit);
    j += good;
    if (good < 4) lone = 16;
  }
  return x;
}
