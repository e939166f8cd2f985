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
#include <cstdint>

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
