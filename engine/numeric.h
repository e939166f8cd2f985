// Number rules that make replay give the same pixels on every build.
//
// Single-precision fields are stored as float; expressions are evaluated in
// double and rounded to float only where they are stored. Every
// float-to-integer step goes through TruncI: a plain cast of an out-of-range
// or NaN value is undefined behaviour in C++.
#pragma once
#include <cstdint>
#include <limits>

// Truncates toward zero, saturating at the int32 limits; NaN gives 0.
constexpr int32_t TruncI(double x) {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

// Rounds a double to single precision the way a store into a float field does.
constexpr float ToSingle(double x) { return static_cast<float>(x); }
