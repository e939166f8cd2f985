#include "engine/blend_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The definitions, written as sign and magnitude so that truncation toward
// zero is explicit rather than borrowed from C++ division.
int LerpDef(int r, int c) {
  const int d = c < 128 ? c : c - 256;
  const int q = (2 * r * std::abs(d)) / 255;
  return (d < 0 ? -q : q) & 255;
}
int MulDef(int r, int c) {
  return (r * c) / 255;
}
int ScreenDef(int r, int c) {
  return 255 - (r * (255 - c)) / 255;
}

}  // namespace

TEST(BlendTables, EveryCellEqualsItsIntegerFormula) {
  int bad = 0;
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) {
      bad += LerpTab[r][c] != LerpDef(r, c);
      bad += MulTab[r][c] != MulDef(r, c);
      bad += ScreenTab[r][c] != ScreenDef(r, c);
    }
  EXPECT_EQ(bad, 0);
  // Row-major layout: entry [r][c] is byte r * 256 + c.
  EXPECT_EQ(&MulTab[1][0] - &MulTab[0][0], 256);
}

TEST(BlendTables, DocumentedValues) {
  EXPECT_EQ(LerpTab[128][127], 127);
  EXPECT_EQ(LerpTab[128][static_cast<uint8_t>(-127)], 129);
  EXPECT_EQ(LerpTab[255][100], 200);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(LerpTab[0][c], 0);
    EXPECT_EQ(LerpTab[255][c], (2 * (c < 128 ? c : c - 256)) & 255);
    EXPECT_EQ(MulTab[255][c], c);
    EXPECT_EQ(MulTab[c][0], 0);
    EXPECT_EQ(ScreenTab[255][c], c);
    EXPECT_EQ(ScreenTab[c][255], 255);
  }
  EXPECT_EQ(MulTab[128][255], 128);
  EXPECT_EQ(ScreenTab[128][0], 127);
  // Exact multiples of 255 are where a float table goes wrong.
  EXPECT_EQ(MulTab[255][255], 255);
  EXPECT_EQ(MulTab[51][5], 1);
  EXPECT_EQ(MulTab[15][17], 1);
}

TEST(LerpStep, DocumentedValues) {
  EXPECT_EQ(LerpStep(0, 255, 128), 127);
  EXPECT_EQ(LerpStep(255, 0, 128), 128);
  EXPECT_EQ(LerpStep(100, 101, 128), 100);
}

// Every (d, v, a): below 255 the result lies between d and v, 0 keeps d, and
// 255 gives 2 * (v shr 1) + (d and 1).
TEST(LerpStep, StaysBetweenEndsForEveryInput) {
  int outside = 0, zeroMoved = 0, fullWrong = 0;
  for (int d = 0; d < 256; ++d)
    for (int v = 0; v < 256; ++v) {
      const int lo = std::min(d, v), hi = std::max(d, v);
      for (int a = 0; a < 255; ++a) {
        const int r = LerpStep(uint8_t(d), uint8_t(v), uint8_t(a));
        outside += r < lo || r > hi;
      }
      zeroMoved += LerpStep(uint8_t(d), uint8_t(v), 0) != d;
      fullWrong += LerpStep(uint8_t(d), uint8_t(v), 255) != 2 * (v >> 1) + (d & 1);
    }
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(zeroMoved, 0);
  EXPECT_EQ(fullWrong, 0);
}
