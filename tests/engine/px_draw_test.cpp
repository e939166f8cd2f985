// Lines, frames and discs of the 32-bit image.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "engine/blend_tables.h"
#include "engine/disc.h"
#include "engine/numeric.h"
#include "engine/px.h"

namespace {

constexpr TPixel kBlack = 0xFF000000u;
constexpr TPixel kWhite = 0xFFFFFFFFu;

// Pixels that are no longer black, as (x, y) -> blue byte.
std::map<std::pair<int, int>, int> Touched(const TPX& p) {
  std::map<std::pair<int, int>, int> m;
  for (int32_t y = 0; y < p.Height(); ++y)
    for (int32_t x = 0; x < p.Width(); ++x)
      if (p.GetPixel(x, y) != kBlack) m[{x, y}] = p.GetPixel(x, y) & 255;
  return m;
}

uint8_t WhiteOnBlack(int alpha) {
  return alpha == 255 ? 255 : LerpStep(0, 255, static_cast<uint8_t>(alpha));
}

TPX Black(int32_t w, int32_t h) {
  TPX p(w, h);
  p.Fill(kBlack);
  return p;
}

// Alphas the disc rule gives, by pixel.
std::map<std::pair<int, int>, int> DiscAlphas(bool soft, float cx, float cy, float r, float o) {
  std::map<std::pair<int, int>, int> m;
  RasterizeDisc(soft, cx, cy, r, o, TDiscClip{-1000, -1000, 1000, 1000},
                [&](int32_t x, int32_t y, uint8_t a) {
                  m[{x, y}] = a;
                });
  return m;
}

}  // namespace

TEST(DrawLine, HardLineRowsAndSwappedEndsAgree) {
  const int rows[] = {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
  std::map<std::pair<int, int>, int> expected;
  for (int x = 0; x <= 10; ++x) expected[{x, rows[x]}] = 255;
  TPX a = Black(16, 16), b = Black(16, 16);
  a.DrawLine(kWhite, false, 0, 0, 10, 5);
  b.DrawLine(kWhite, false, 10, 5, 0, 0);
  EXPECT_EQ(Touched(a), expected);
  EXPECT_EQ(Touched(b), expected);

  // The same geometry along y.
  TPX c = Black(16, 16);
  c.DrawLine(kWhite, false, 0, 0, 5, 10);
  std::map<std::pair<int, int>, int> transposed;
  for (auto& [xy, v] : expected) transposed[{xy.second, xy.first}] = v;
  EXPECT_EQ(Touched(c), transposed);
}

TEST(DrawLine, AntiAliasedFractions) {
  const int rows[] = {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
  const int fracs[] = {0, 116, 232, 93, 209, 69, 186, 46, 162, 23, 139};
  TPX p = Black(16, 16);
  p.DrawLine(kWhite, true, 0, 0, 10, 5);
  std::map<std::pair<int, int>, int> expected;
  for (int x = 0; x <= 10; ++x) {
    expected[{x, rows[x]}] = WhiteOnBlack(255 - fracs[x]);
    if (fracs[x] != 0) expected[{x, rows[x] + 1}] = WhiteOnBlack(fracs[x]);
  }
  // frac 0 puts one full pixel and leaves the neighbour unchanged.
  EXPECT_EQ(Touched(p), expected);
}

// A negative minor coordinate reads as 65535 (unsigned), and its neighbour
// is 65536, never row or column 0.
TEST(DrawLine, NegativeMinorCoordinateStaysOutside) {
  for (bool aa : {false, true}) {
    TPX p = Black(16, 16);
    p.DrawLine(kWhite, aa, 0, -0.5f, 10, -0.25f);
    p.DrawLine(kWhite, aa, -0.5f, 2, -0.25f, 12);
    EXPECT_TRUE(Touched(p).empty()) << aa;
  }
}

TEST(DrawLine, SinglePointAndFrame) {
  TPX p = Black(8, 8);
  p.DrawLine(kWhite, false, 3.7f, 2.2f, 3.7f, 2.2f);
  EXPECT_EQ(Touched(p), (std::map<std::pair<int, int>, int>{{{3, 2}, 255}}));

  TPX f = Black(8, 8);
  f.DrawFrame(1, 2, 4, 3, kWhite);
  std::map<std::pair<int, int>, int> expected;
  for (int x = 1; x <= 4; ++x) expected[{x, 2}] = expected[{x, 4}] = 255;
  for (int y = 2; y <= 4; ++y) expected[{1, y}] = expected[{4, y}] = 255;
  EXPECT_EQ(Touched(f), expected);
}

// The walk only visits the image's columns, yet the pixels are those of the
// full walk from the far end point.
TEST(DrawLine, FarEndPointGivesTheFullWalksPixels) {
  const float x1 = -70000.5f, y1 = -3000.25f, x2 = 40.0f, y2 = 20.0f;
  TPX p = Black(64, 64);
  p.DrawLine(kWhite, true, x1, y1, x2, y2);
  // The walk as defined, step by step from the first column.
  std::map<std::pair<int, int>, int> expected;
  uint32_t t = static_cast<uint32_t>(TruncI(double{y1} * 65536));
  const uint32_t step =
      static_cast<uint32_t>(TruncI((double{y2} - y1) / (double{x2} - x1 + 1) * 65536));
  for (int64_t x = TruncI(x1); x <= TruncI(x2); ++x, t += step) {
    const int p0 = static_cast<int>(t >> 16), frac = static_cast<int>((t >> 8) & 255);
    if (x < 0 || x >= 64) continue;
    // A tiny alpha can leave black black, which Touched() does not list.
    if (p0 < 64 && WhiteOnBlack(255 - frac) > 0) expected[{int(x), p0}] = WhiteOnBlack(255 - frac);
    if (p0 + 1 < 64 && WhiteOnBlack(frac) > 0) expected[{int(x), p0 + 1}] = WhiteOnBlack(frac);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Touched(p), expected);

  // A corrupt end point far beyond the int32 range ends at once.
  TPX q = Black(8, 8);
  q.DrawLine(kWhite, false, -3e12f, 3, 5, 3);
  EXPECT_EQ(Touched(q).size(), 6u);
}

TEST(DrawFadeLine, OpacityRampsFromTheStartingEnd) {
  auto alphasAlong = [](float o1, float o2, bool swapEnds) {
    TPX p = Black(16, 4);
    if (swapEnds)
      p.DrawFadeLine(kWhite, false, 10, 1, o2, 0, 1, o1);
    else
      p.DrawFadeLine(kWhite, false, 0, 1, o1, 10, 1, o2);
    std::vector<int> v;
    for (int x = 0; x <= 10; ++x) v.push_back(p.GetPixel(x, 1) & 255);
    return v;
  };
  std::vector<int> expected;
  float o = 0.0f;
  const float step = ToSingle(1.0 / 11.0);
  for (int x = 0; x <= 10; ++x, o = ToSingle(double{o} + step))
    expected.push_back(WhiteOnBlack(TruncI(double{o} * 255)));
  EXPECT_EQ(alphasAlong(0, 1, false), expected);
  EXPECT_EQ(expected.back(), WhiteOnBlack(231));
  // With X1 >= X2 the walk starts at the second point, with its opacity.
  EXPECT_EQ(alphasAlong(0, 1, true), expected);
  // Opacities outside 0..1 clamp instead of wrapping as bytes.
  EXPECT_EQ(alphasAlong(2, 2, false), std::vector<int>(11, 255));
  EXPECT_EQ(alphasAlong(-1, -1, false), std::vector<int>(11, 0));
}

TEST(DrawDisc, ReferenceAlphas) {
  using M = std::map<std::pair<int, int>, int>;
  const M r1 = DiscAlphas(false, 10.5f, 10.5f, 1, 1);
  const M expect1 = {{{10, 10}, 255}, {{11, 10}, 127}, {{10, 11}, 127},
                     {{9, 10}, 63},   {{10, 9}, 63},   {{11, 11}, 47},
                     {{9, 11}, 15},   {{11, 9}, 15},   {{9, 9}, 0}};
  EXPECT_EQ(r1, expect1);

  const M r2 = DiscAlphas(false, 10.5f, 10.5f, 2, 1);
  for (int y = 9; y <= 11; ++y)
    for (int x = 9; x <= 11; ++x) EXPECT_EQ(r2.at({x, y}), x == 9 && y == 9 ? 239 : 255);
  EXPECT_EQ(r2.at({12, 10}), 127);
  EXPECT_EQ(r2.at({10, 12}), 127);

  // Radius 2.5 is still hard with Soft; below 0.25 nothing is visited.
  EXPECT_EQ(DiscAlphas(true, 10.5f, 10.5f, 2.5f, 1), DiscAlphas(false, 10.5f, 10.5f, 2.5f, 1));
  EXPECT_TRUE(DiscAlphas(false, 10.5f, 10.5f, 0.24f, 1).empty());
  // Opacity scales the byte and is clamped to it.
  EXPECT_EQ(DiscAlphas(false, 10.5f, 10.5f, 1, 0.5f).at({10, 10}), 127);
  EXPECT_EQ(DiscAlphas(false, 10.5f, 10.5f, 1, 1.01f).at({10, 10}), 255);
}

TEST(DrawDisc, SoftPeaksAt254FromTheTopLeftSample) {
  const auto m = DiscAlphas(true, 10.0f, 10.0f, 5, 1);
  int peak = 0;
  for (auto& [xy, a] : m) peak = std::max(peak, a);
  EXPECT_EQ(peak, 254);
  EXPECT_EQ(m.at({10, 10}), 254);  // its top-left sample is the centre
  EXPECT_LT(m.at({9, 10}), 254);
  EXPECT_LT(m.at({11, 10}), m.at({10, 10}));
}

TEST(DrawDisc, ImagePaintsTheRuleOpaqueAndClips) {
  TPX p = Black(12, 12);
  p.DrawDisc(0x00FFFFFFu, false, 10.5f, 10.5f, 2, 1);  // colour made opaque
  const auto alphas = DiscAlphas(false, 10.5f, 10.5f, 2, 1);
  std::map<std::pair<int, int>, int> expected;
  for (auto& [xy, a] : alphas)
    if (xy.first < 12 && xy.second < 12 && a > 0) expected[xy] = WhiteOnBlack(a);
  EXPECT_EQ(Touched(p), expected);
  EXPECT_EQ(p.GetPixel(10, 10), kWhite);

  TPX q = Black(8, 8);
  q.DrawDisc(kWhite, false, 3.5f, 3.5f, 0.2f, 1);
  EXPECT_TRUE(Touched(q).empty());
}

// Far-away centres and huge radii use wider lattice arithmetic (checked for
// overflow by the sanitizers) and still give the plain answer.
TEST(DrawDisc, HugeValuesNeitherOverflowNorWalkForever) {
  // Lattice radius 1200000128 around -1200000000: columns 0..31 inside.
  TPX p = Black(40, 2);
  p.DrawDisc(kWhite, false, -3e8f, 0, 300000032.0f, 1);
  EXPECT_EQ(p.GetPixel(0, 1), kWhite);
  EXPECT_EQ(p.GetPixel(31, 0), kWhite);
  EXPECT_EQ(p.GetPixel(32, 0), kBlack);
  TPX q = Black(8, 8);
  q.DrawDisc(kWhite, false, 4, 4, 3e9f, 1);
  EXPECT_EQ(Touched(q).size(), 64u);
  q.DrawDisc(kBlack, true, 1e10f, -1e10f, 1e10f, 1);  // corners far outside
  EXPECT_EQ(Touched(q).size(), 64u);
}
