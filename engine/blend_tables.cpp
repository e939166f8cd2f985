#include "engine/blend_tables.h"

namespace {

// Integer forms of the definitions; C++ division truncates toward zero,
// which is what the signed lerp entries need.
constexpr TBlendTable MakeLerpTab() {
  TBlendTable t{};
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) {
      const int d = c < 128 ? c : c - 256;
      t[r][c] = static_cast<uint8_t>((2 * r * d) / 255);
    }
  return t;
}

constexpr TBlendTable MakeMulTab() {
  TBlendTable t{};
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) t[r][c] = static_cast<uint8_t>(r * c / 255);
  return t;
}

constexpr TBlendTable MakeScreenTab() {
  TBlendTable t{};
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) t[r][c] = static_cast<uint8_t>(255 - r * (255 - c) / 255);
  return t;
}

}  // namespace

alignas(64) constexpr TBlendTable LerpTab = MakeLerpTab();
alignas(64) constexpr TBlendTable MulTab = MakeMulTab();
alignas(64) constexpr TBlendTable ScreenTab = MakeScreenTab();
