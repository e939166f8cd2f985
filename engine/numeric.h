// Number rules that make replay give the same pixels on every build.
//
// Single-precision fields are stored as float; expressions are evaluated in
// double and rounded to float only where they are stored. Every
// float-to-integer step goes through TruncTo (TruncI for int32), defined in
// platform/truncate.h so that the platform layer shares it: a plain cast of
// an out-of-range or NaN value is undefined behaviour in C++.
#pragma once
#include "platform/truncate.h"

// Rounds a double to single precision the way a store into a float field does.
constexpr float ToSingle(double x) { return static_cast<float>(x); }
