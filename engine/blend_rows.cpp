#include "engine/blend_rows.h"

#include <algorithm>

#include "engine/blend_tables.h"

namespace blend_rows {

namespace {

// Walks the blue, green and red bytes of n pixels; the alpha byte (offset 3)
// is never touched.
template <typename Op>
inline void ForColourBytes(const uint32_t* src, uint32_t* dst, size_t n, Op op) {
  const auto* s = reinterpret_cast<const uint8_t*>(src);
  auto* d = reinterpret_cast<uint8_t*>(dst);
  for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
    d[0] = op(d[0], s[0]);
    d[1] = op(d[1], s[1]);
    d[2] = op(d[2], s[2]);
  }
}

}  // namespace

void MultiplyRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  if (alpha == 255) {
    ForColourBytes(src, dst, n, [](uint8_t d, uint8_t s) { return MulTab[d][s]; });
  } else {
    const auto& screen = ScreenTab[alpha];
    ForColourBytes(src, dst, n, [&](uint8_t d, uint8_t s) { return MulTab[d][screen[s]]; });
  }
}

void AddRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  if (alpha == 255) {
    ForColourBytes(src, dst, n,
                   [](uint8_t d, uint8_t s) { return static_cast<uint8_t>(std::min(255, d + s)); });
  } else {
    const auto& mul = MulTab[alpha];
    ForColourBytes(src, dst, n, [&](uint8_t d, uint8_t s) {
      return static_cast<uint8_t>(std::min(255, d + mul[s]));
    });
  }
}

void SubtractRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  if (alpha == 255) {
    ForColourBytes(src, dst, n,
                   [](uint8_t d, uint8_t s) { return static_cast<uint8_t>(std::max(0, d - s)); });
  } else {
    const auto& mul = MulTab[alpha];
    ForColourBytes(src, dst, n, [&](uint8_t d, uint8_t s) {
      return static_cast<uint8_t>(std::max(0, d - mul[s]));
    });
  }
}

void MultiplyRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  MultiplyRowScalar(src, dst, n, alpha);
}
void AddRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  AddRowScalar(src, dst, n, alpha);
}
void SubtractRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  SubtractRowScalar(src, dst, n, alpha);
}

}  // namespace blend_rows
