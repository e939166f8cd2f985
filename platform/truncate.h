// The one float-to-integer step of the whole program: truncation toward zero
// that saturates, since a plain cast of an out-of-range or NaN value is
// undefined behaviour in C++. Here, below the engine, so that the platform
// layer's own pixel arithmetic (window corners, cursor sizes) takes the very
// rule the engine's replay depends on; engine/numeric.h brings it to the
// engine.
#pragma once
#include <cstdint>
#include <limits>
#include <type_traits>

// Truncates toward zero, saturating at the limits of Int; NaN gives 0.
// Wider or narrower integers than int32 (64-bit step counts, 16-bit table
// entries) take the same rule at their own limits.
template <class Int>
constexpr Int TruncTo(double x) {
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
  constexpr Int lo = std::numeric_limits<Int>::min();
  constexpr Int hi = std::numeric_limits<Int>::max();
  if (!(x == x)) return 0;
  // hi as a double may round up (2^63, 2^64): a value there is out of range.
  if (x >= static_cast<double>(hi)) return hi;
  if (x <= static_cast<double>(lo)) return lo;
  return static_cast<Int>(x);
}

// Truncates toward zero, saturating at the int32 limits; NaN gives 0.
constexpr int32_t TruncI(double x) {
  return TruncTo<int32_t>(x);
}
