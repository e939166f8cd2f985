/*
 * Tests TChannel, a one-byte-per-pixel image whose rows are stored bottom-up, together with the
 * clipping helpers ClipCopyRect and ClipFillRect, PointsBounds and the swap helpers. The random
 * tests run CopyRectTo and FillRect against a naive loop that checks Contains for every pixel, on
 * rectangles that may be negative, partly outside or oversized. Snapshot flattens a channel so
 * that whole images compare in one assertion. The extreme cases feed int32 limits into the
 * clippers to check that their sums do not wrap around.
 */
#include "engine/channel.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace {

// Writes through Row(y) directly and keeps only the low byte of each generator value.
void FillRandom(TChannel& c, std::mt19937& rng) {
  for (int32_t y = 0; y < c.Height(); ++y)
    for (int32_t x = 0; x < c.Width(); ++x) c.Row(y)[x] = static_cast<uint8_t>(rng());
}

// Reads through GetPixel from y = 0 upward, so equal vectors from equal-sized channels mean equal
// pixels.
std::vector<uint8_t> Snapshot(const TChannel& c) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < c.Height(); ++y)
    for (int32_t x = 0; x < c.Width(); ++x) v.push_back(c.GetPixel(x, y));
  return v;
}

// Gives positions well before, inside and past the image; for size 4 the range is -7 to 11.
int32_t RandomCoord(std::mt19937& rng, int32_t size) {
  return std::uniform_int_distribution<int32_t>(-size - 3, 2 * size + 3)(rng);
}

}  // namespace

TEST(TChannel, StartsFourByFourZeroAndStoresBottomUp) {
  TChannel c;
  EXPECT_EQ(c.Width(), 4);
  EXPECT_EQ(c.Height(), 4);
  for (uint8_t b : Snapshot(c)) EXPECT_EQ(b, 0);

  c.SetSize(3, 5);
  // With height 5 and width 3, row y starts at (4 - y) * 3: row 0 at 12, row 4 at 0.
  for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(c.GetRowOffsets()[y], (5 - 1 - y) * 3);
  c.BlendPixel(1, 4, 77, 255);  // bottom row: first in memory
  EXPECT_EQ(c.GetBits()[1], 77);
  c.BlendPixel(2, 0, 88, 255);  // top row: last in memory
  // Offset 14 is row 0's start, 12, plus column 2.
  EXPECT_EQ(c.GetBits()[14], 88);
}

TEST(TChannel, SetSizeAlwaysReallocatesAndTreatsNegativeAsEmpty) {
  TChannel c(6, 6);
  c.Fill(9);
  c.SetSize(6, 6);
  // Resizing to the same size still reallocates, so the fill of 9 is gone.
  EXPECT_EQ(c.GetPixel(3, 3), 0);

  c.SetSize(-4, 3);
  EXPECT_EQ(c.Width(), 0);
  EXPECT_EQ(c.GetPixel(0, 0), 0);  // no read before the memory
  // On an empty channel every write below must do nothing, and reads must return 0.
  c.BlendPixel(0, 0, 1, 255);
  c.FillRect(0, 0, 5, 5, 1);
  c.Fill(1);
  EXPECT_EQ(c.GetPixel(-1, 7), 0);
}

TEST(TChannel, PixelAccessClampsReadsAndIgnoresOutsideWrites) {
  TChannel c(5, 4);
  std::mt19937 rng(1);
  FillRandom(c, rng);
  const auto before = Snapshot(c);
  for (auto [x, y] : {std::pair{-1, 0}, {5, 0}, {0, -1}, {0, 4}}) c.BlendPixel(x, y, 200, 255);
  EXPECT_EQ(Snapshot(c), before);
  // Reads clamp each coordinate into range: x -5 becomes 0 and y 7 becomes 3.
  EXPECT_EQ(c.GetPixel(-5, 4 + 3), c.Row(3)[0]);
  EXPECT_EQ(c.GetPixel(99, -99), c.Row(0)[4]);

  c.Row(1)[1] = 0;
  c.BlendPixel(1, 1, 255, 128);
  // Alpha 128 over 0 gives 127, while full alpha replaces the byte outright.
  EXPECT_EQ(c.GetPixel(1, 1), 127);
  c.BlendPixel(1, 1, 3, 255);
  EXPECT_EQ(c.GetPixel(1, 1), 3);
}

TEST(ClipCopyRect, DocumentedCases) {
  // DstX = -10, W = 20 from SrcX = 0: source columns 10..19 to 0..9.
  TCopyRect r{20, 1, 0, 0, -10, 0};
  // Fields run W, H, SrcX, SrcY, DstX, DstY; moving DstX from -10 to 0 moves SrcX by the same 10
  // and shrinks W by it.
  ASSERT_TRUE(ClipCopyRect(30, 1, 30, 1, r));
  EXPECT_EQ(r.SrcX, 10);
  EXPECT_EQ(r.DstX, 0);
  EXPECT_EQ(r.W, 10);
  // W = 5 at DstX = Dest.Width - 2 copies 2 columns; at Dest.Width nothing.
  r = {5, 1, 0, 0, 8, 0};
  ASSERT_TRUE(ClipCopyRect(30, 1, 10, 1, r));
  // The destination is only 10 wide, so starting at 8 leaves 2 columns.
  EXPECT_EQ(r.W, 2);
  r = {5, 1, 0, 0, 10, 0};
  EXPECT_FALSE(ClipCopyRect(30, 1, 10, 1, r));
}

// The copy equals a per-pixel copy that checks both images for every pixel,
// on random sizes and rectangles (negative, partly outside, oversized).
TEST(ClipCopyRect, CopyEqualsNaiveReferenceOnRandomRectangles) {
  std::mt19937 rng(42);
  for (int iter = 0; iter < 3000; ++iter) {
    TChannel src(1 + rng() % 9, 1 + rng() % 9), dst(1 + rng() % 9, 1 + rng() % 9);
    FillRandom(src, rng);
    FillRandom(dst, rng);
    const int32_t sx = RandomCoord(rng, src.Width()), sy = RandomCoord(rng, src.Height());
    const int32_t dx = RandomCoord(rng, dst.Width()), dy = RandomCoord(rng, dst.Height());
    const int32_t w = std::uniform_int_distribution<int32_t>(-3, 20)(rng);
    const int32_t h = std::uniform_int_distribution<int32_t>(-3, 20)(rng);
    // Copied before CopyRectTo overwrites dst, so the reference starts from the old pixels.
    TChannel expected = dst;
    // A negative w or h runs no iterations, so the reference then expects no change.
    for (int32_t j = 0; j < h; ++j)
      for (int32_t i = 0; i < w; ++i)
        if (src.Contains(sx + i, sy + j) && expected.Contains(dx + i, dy + j))
          expected.Row(dy + j)[dx + i] = src.Row(sy + j)[sx + i];
    src.CopyRectTo(dst, sx, sy, w, h, dx, dy);
    ASSERT_EQ(Snapshot(dst), Snapshot(expected))
        << "src " << src.Width() << "x" << src.Height() << " dst " << dst.Width() << "x"
        << dst.Height() << " rect " << sx << "," << sy << " " << w << "x" << h << " -> " << dx
        << "," << dy;
  }
}

TEST(ClipFillRect, FillEqualsNaiveReferenceOnRandomRectangles) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 3000; ++iter) {
    TChannel c(1 + rng() % 9, 1 + rng() % 9);
    FillRandom(c, rng);
    const int32_t x = RandomCoord(rng, c.Width()), y = RandomCoord(rng, c.Height());
    const int32_t w = std::uniform_int_distribution<int32_t>(-3, 20)(rng);
    const int32_t h = std::uniform_int_distribution<int32_t>(-3, 20)(rng);
    TChannel expected = c;
    for (int32_t j = 0; j < h; ++j)
      for (int32_t i = 0; i < w; ++i)
        if (expected.Contains(x + i, y + j)) expected.Row(y + j)[x + i] = 0xAB;
    c.FillRect(x, y, w, h, 0xAB);
    ASSERT_EQ(Snapshot(c), Snapshot(expected)) << x << "," << y << " " << w << "x" << h;
  }
}

// Positions near the int32 limits clip like any other (no wrap-around).
TEST(ClipCopyRect, ExtremeValuesClipWithoutOverflow) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  TCopyRect r{kMax, kMax, kMin, kMin, 0, 0};
  // kMin + kMax is -1, so the source span ends before column 0.
  EXPECT_FALSE(ClipCopyRect(10, 10, 10, 10, r));  // source columns end at -1
  r = {kMax, kMax, -5, -5, kMin + 1, 2};
  EXPECT_FALSE(ClipCopyRect(10, 10, 10, 10, r));
  r = {kMax, kMax, 3, 4, -2, 0};
  // DstX -2 clips to 0 and moves SrcX to 5; W is the smaller of 10 - 5 and 8, which is 5; H is the
  // smaller of 10 - 4 and 8, which is 6.
  ASSERT_TRUE(ClipCopyRect(10, 10, 8, 8, r));
  EXPECT_EQ((std::vector<int32_t>{r.W, r.H, r.SrcX, r.SrcY, r.DstX, r.DstY}),
            (std::vector<int32_t>{5, 6, 5, 4, 0, 0}));
  r = {kMax, 1, kMin + 20, 0, 0, 0};
  // Source column 0 would land at DstX kMax - 19, far past the destination, so nothing is copied.
  EXPECT_FALSE(ClipCopyRect(10, 10, 10, 10, r));

  int32_t x = kMin, y = kMin, w = kMax, h = kMax;
  ASSERT_TRUE(ClipFillRect(10, 10, x, y, w, h) == false);
  x = -3, y = 2, w = kMax, h = kMax;
  ASSERT_TRUE(ClipFillRect(10, 10, x, y, w, h));
  // x -3 clips to 0 and w to the width 10; y 2 stays and h shrinks to 10 - 2 = 8.
  EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, 2, 10, 8}));
}

TEST(PointsBounds, GrowsByTwoAndIsEmptyForNoPoints) {
  int32_t x = -1, y = -1, w = -1, h = -1;
  const TPoint one[] = {{10, 20}};
  // Each side grows by 2, so the point (10, 20) gives 8, 18 with size 4 x 4.
  PointsBounds(one, x, y, w, h);
  EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{8, 18, 4, 4}));

  const TPoint three[] = {{5, -1}, {-3, 7}, {2, 2}};
  PointsBounds(three, x, y, w, h);
  // x from -3 to 5 grows to -5 through 7, width 12; y from -1 to 7 grows to -3 through 9, height
  // 12.
  EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{-5, -3, 12, 12}));

  PointsBounds(std::span<const TPoint>(three, 0), x, y, w, h);
  EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, 0, 0, 0}));

  const TPoint far[] = {{std::numeric_limits<int32_t>::min(), 0},
                        {std::numeric_limits<int32_t>::max(), 0}};
  PointsBounds(far, x, y, w, h);
  // The width stays at int32 max instead of overflowing.
  EXPECT_EQ(x, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(w, std::numeric_limits<int32_t>::max());
}

TEST(Swap, ExchangesValues) {
  int32_t a = 1, b = 2;
  SwapInt(a, b);
  float f = 1.5f, g = -2.0f;
  SwapSingle(f, g);
  uint8_t p = 3, q = 250;
  SwapByte(p, q);
  // 21 holds only if a became 2 and b became 1.
  EXPECT_EQ(a * 10 + b, 21);
  EXPECT_EQ(f, -2.0f);
  EXPECT_EQ(g, 1.5f);
  EXPECT_EQ(p, 250);
  EXPECT_EQ(q, 3);
}
