/*
 * Checks the engine's resampling routines against small worked values and against plain per-pixel
 * definitions written out here. The routines covered are box reduction, sampled resize, quarter
 * turns and rotate-and-scale, each whole and by rectangle, plus their tiled-block forms. Numbered
 * gives nearly every pixel its own colour, so a wrong source coordinate shows up as a mismatch,
 * and Noise fills random bytes, alpha included. ReferenceTransform, PlainStretch and
 * ThroughPictures build the expected images, and SamePixels or ExpectSameBlock compare them.
 * Threads fixes the worker count for one scope, so the same input is checked on 1 and on 4
 * workers.
 */
#include "engine/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "engine/block.h"
#include "engine/numeric.h"
#include "engine/worker_pool.h"

namespace {

// Every pixel different: colour word from its position.
TPX Numbered(int32_t w, int32_t h) {
  TPX img(w, h);
  // Opaque alpha, y from bit 12 up and x in the low 12 bits: colours stay distinct only while x is
  // below 4096 and y below 4096, beyond which the fields overlap.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      img.SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(y) << 12 | static_cast<uint32_t>(x));
  return img;
}

// A size mismatch returns false before any pixel is read, so images of different sizes are never
// indexed out of range.
bool SamePixels(const TPX& a, const TPX& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
  return true;
}

// The rendering as first defined: 32-bit 16.16 positions read as unsigned.
// Valid only while no position leaves the int32 range.
void ReferenceTransform(const TPX& src, TPX& dest, int32_t cx, int32_t cy, float angle,
                        float scale) {
  // Integer halves: a width of 9 gives 4, so destination column 4 maps to the centre.
  const float hw = static_cast<float>(dest.Width() / 2);
  const float hh = static_cast<float>(dest.Height() / 2);
  // The angle is taken in double and the steps are rounded to single with ToSingle, matching the
  // precision the definition fixes.
  const double c = std::cos(double{angle}), s = std::sin(double{angle});
  const float stepX = ToSingle(c * scale), stepY = ToSingle(s * scale);
  // Limits in 16.16 fixed point; px and py are unsigned, so a negative position turns into a huge
  // value and fails the same less-than test as one past the far edge.
  const uint32_t limX = static_cast<uint32_t>(src.Width()) << 16;
  const uint32_t limY = static_cast<uint32_t>(src.Height()) << 16;
  for (int32_t y = 0; y < dest.Height(); ++y) {
    // a is the row start's offset from the centre along x and b the row's offset along y, both in
    // source units.
    const float a = ToSingle(-double{hw} * scale);
    const float b = ToSingle((static_cast<double>(y) - hh) * scale);
    // Rotating (a, b) by the angle and adding the centre gives the source position of the row's
    // first destination pixel.
    const float sx = ToSingle(c * a - s * b + cx), sy = ToSingle(s * a + c * b + cy);
    uint32_t px = static_cast<uint32_t>(TruncI(double{sx} * 65536));
    uint32_t py = static_cast<uint32_t>(TruncI(double{sy} * 65536));
    const uint32_t dx = static_cast<uint32_t>(TruncI(double{stepX} * 65536));
    const uint32_t dy = static_cast<uint32_t>(TruncI(double{stepY} * 65536));
    for (int32_t x = 0; x < dest.Width(); ++x) {
      dest.SetPixel(x, y,
                    px < limX && py < limY ? src.GetPixel(static_cast<int32_t>(px >> 16),
                                                          static_cast<int32_t>(py >> 16))
                                           : kTransformOutside);
      // The position moves by a fixed 16.16 step per destination pixel and accumulates in 32 bits,
      // which is why this definition holds only while positions stay within the int32 range.
      px += dx;
      py += dy;
    }
  }
}

}  // namespace

// A ratio of 2 gives a box of 2 + 1 = 3 source pixels each way, and reads past the last column or
// row repeat that column or row.
TEST(Shrink, HalvingAveragesThreeByThreeBoxesWithClampedEdges) {
  TPX src(4, 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x)
      src.SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(x * 10 + y));
  TPX dest(2, 2);
  ShrinkTo(src, dest);
  // (0, 0): x 0..2 and y 0..2 give a mean of 10 + 1.
  EXPECT_EQ(dest.GetPixel(0, 0), 0xFF000000u | 11u);
  // (1, 1): columns 2, 3, 3 and rows 2, 3, 3: (20 + 30 + 30) / 3 + (2 + 3 + 3) / 3,
  // summed over the 9 pixels: 3 * 80 + 3 * 8 = 264, div 9 = 29.
  EXPECT_EQ(dest.GetPixel(1, 1), 0xFF000000u | 29u);
  // (1, 0): columns 2, 3, 3 and rows 0..2 give 3 * 80 + 3 * 3 = 249, and 249 / 9 = 27 in the low
  // byte.
  EXPECT_EQ(dest.GetPixel(1, 0) & 0xFF, (3u * 80 + 3 * 3) / 9);
}

TEST(Shrink, EnlargingCopiesTheNearestLowerPixel) {
  const TPX src = Numbered(3, 2);
  TPX dest(7, 5);
  ShrinkTo(src, dest);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      // 3 / 7 * 1024 truncates to 438, and x = 6 gives 2628 >> 10 = 2, the last column, so the
      // truncated lower pixel is taken and never a rounded one.
      const int32_t sx = static_cast<int32_t>((TruncI(3.0 / 7 * 1024) * x) >> 10);
      const int32_t sy = static_cast<int32_t>((TruncI(2.0 / 5 * 1024) * y) >> 10);
      EXPECT_EQ(dest.GetPixel(x, y), src.GetPixel(sx, sy)) << x << "," << y;
    }
}

TEST(Shrink, RectanglesEqualTheWholeReduction) {
  const TPX src = Numbered(203, 117);
  TPX whole(37, 29);
  ShrinkTo(src, whole);
  std::mt19937 rng(5);
  for (int i = 0; i < 40; ++i) {
    // Starts from -4 and widths that run past 37 exercise clipping on every side.
    const int32_t x0 = static_cast<int32_t>(rng() % 45) - 4,
                  y0 = static_cast<int32_t>(rng() % 35) - 4;
    const int32_t nx = static_cast<int32_t>(rng() % 20), ny = static_cast<int32_t>(rng() % 20);
    TPX part(37, 29);
    part.Fill(0x12345678u);
    ShrinkRectTo(src, part, x0, y0, nx, ny);
    for (int32_t y = 0; y < 29; ++y)
      for (int32_t x = 0; x < 37; ++x) {
        // The rectangle is inclusive at both ends, so nx = 0 still covers one column; every pixel
        // outside it must keep the fill.
        const bool inside = x >= x0 && x <= x0 + nx && y >= y0 && y <= y0 + ny;
        ASSERT_EQ(part.GetPixel(x, y), inside ? whole.GetPixel(x, y) : 0x12345678u)
            << "rect " << x0 << "," << y0 << " " << nx << "x" << ny << " at " << x << "," << y;
      }
  }
}

// One destination pixel from a 6399 x 2700 picture sums 17 million bytes per
// channel, more than 32 bits hold.
TEST(Shrink, HugeBoxesDoNotOverflow) {
  TPX src(6399, 2700);
  src.Fill(0xFFFFFFFFu);
  TPX dest(1, 1);
  ShrinkTo(src, dest);
  // Every channel must average back to 0xFF, alpha included; a sum wrapped at 32 bits would not
  // divide back to 255.
  EXPECT_EQ(dest.GetPixel(0, 0), 0xFFFFFFFFu);
}

// The tiled image's preview reduction follows the same box rule.
TEST(Shrink, TiledReductionAgrees) {
  const TPX src = Numbered(150, 90);
  TBlockImage block;
  block.SetSize(150, 90);
  // The block is loaded from the same picture, so any difference comes from ShrinkToTPX alone.
  block.LoadFromTPX(src);
  TPX fromBlock(37, 23), fromImage(37, 23);
  block.ShrinkToTPX(fromBlock);
  ShrinkTo(src, fromImage);
  EXPECT_TRUE(SamePixels(fromBlock, fromImage));
}

TEST(Stretch, SameSizeIsTheIdentityAndDoublingRepeatsPixels) {
  const TPX src = Numbered(13, 9);
  TPX same(13, 9);
  // At equal size the factor is 1024 and the quarter step 256, so all 16 samples of x stay in
  // column x and the mean is the pixel itself.
  StretchTo(src, same);
  EXPECT_TRUE(SamePixels(src, same));

  // Doubling gives factor 512 and quarter step 128, so all 16 samples for x fall in source column
  // x / 2.
  TPX twice(26, 18);
  StretchTo(src, twice);
  for (int32_t y = 0; y < 18; ++y)
    for (int32_t x = 0; x < 26; ++x) ASSERT_EQ(twice.GetPixel(x, y), src.GetPixel(x / 2, y / 2));

  // Halving samples offsets 0, 512, 1024, 1536: each 2 x 2 block four times.
  TPX four(4, 4);
  const uint32_t v[4][4] = {{0, 4, 8, 12}, {16, 20, 24, 28}, {32, 36, 40, 44}, {48, 52, 56, 60}};
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) four.SetPixel(x, y, 0x80000000u | v[y][x]);
  TPX half(2, 2);
  StretchTo(four, half);
  // (0, 0): 0, 4, 16 and 20, each counted four times, give 160 / 16 = 10, and alpha 0x80 averages
  // to itself.
  EXPECT_EQ(half.GetPixel(0, 0), 0x80000000u | 10u);
  EXPECT_EQ(half.GetPixel(1, 1), 0x80000000u | 50u);
}

TEST(QuarterTurns, CornersAndIdentities) {
  const TPX src = Numbered(3, 2);
  TPX right(2, 3);
  RotateRightTo(src, right);
  // A right turn sends source column 0 to destination row 0, read from the bottom up.
  EXPECT_EQ(right.GetPixel(1, 0), src.GetPixel(0, 0));  // top-left to top-right
  EXPECT_EQ(right.GetPixel(0, 0), src.GetPixel(0, 1));  // bottom-left to top-left
  EXPECT_EQ(right.GetPixel(0, 2), src.GetPixel(2, 1));
  TPX left(2, 3);
  RotateLeftTo(src, left);
  EXPECT_EQ(left.GetPixel(0, 2), src.GetPixel(0, 0));  // top-left to bottom-left
  EXPECT_EQ(left.GetPixel(1, 0), src.GetPixel(2, 1));

  // Odd sizes 7 x 4: four right turns must give the picture back, and a left turn must undo one
  // right turn.
  const TPX odd = Numbered(7, 4);
  TPX a(4, 7), b(7, 4), c(4, 7), d(7, 4);
  RotateRightTo(odd, a);
  RotateRightTo(a, b);
  RotateRightTo(b, c);
  RotateRightTo(c, d);
  EXPECT_TRUE(SamePixels(odd, d));
  TPX back(7, 4);
  RotateLeftTo(a, back);
  EXPECT_TRUE(SamePixels(odd, back));
}

TEST(Transform, UnitScaleCopiesAboutTheCentre) {
  const TPX src = Numbered(20, 10);
  TPX dest(9, 7);
  TransformTo(src, dest, 3, 2, 0.0f, 1.0f);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      // Integer halves 9 / 2 = 4 and 7 / 2 = 3 put destination (4, 3) on the centre (3, 2), and
      // each other pixel is offset from it one to one.
      const int32_t sx = 3 + x - 4, sy = 2 + y - 3;
      const TPixel want = src.Contains(sx, sy) ? src.GetPixel(sx, sy) : kTransformOutside;
      ASSERT_EQ(dest.GetPixel(x, y), want) << x << "," << y;
    }
  EXPECT_EQ(dest.GetPixel(4, 3), src.GetPixel(3, 2));
  EXPECT_EQ(dest.GetPixel(0, 0), kTransformOutside);  // source (-1, -1) never wraps
}

// Where 32-bit positions cannot overflow, the 64-bit walk over the exact
// inside run gives the first definition's pixels.
TEST(Transform, MatchesThe32BitDefinitionWhereItHolds) {
  // The width up to 70 and scale up to 9 keep every position within about 315 pixels of the
  // centre, far inside the int32 16.16 range the reference needs.
  const TPX src = Numbered(61, 43);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> angle(-7.0f, 7.0f), scale(0.05f, 9.0f);
  for (int i = 0; i < 200; ++i) {
    const int32_t w = 1 + static_cast<int32_t>(rng() % 70),
                  h = 1 + static_cast<int32_t>(rng() % 50);
    const int32_t cx = static_cast<int32_t>(rng() % 120) - 30,
                  cy = static_cast<int32_t>(rng() % 90) - 20;
    // Every fifth case uses angle 0 and every seventh uses scale 1, so the exact axis-aligned
    // steps are checked alongside random ones.
    const float a = i % 5 == 0 ? 0.0f : angle(rng), s = i % 7 == 0 ? 1.0f : scale(rng);
    TPX mine(w, h), ref(w, h);
    TransformTo(src, mine, cx, cy, a, s);
    ReferenceTransform(src, ref, cx, cy, a, s);
    ASSERT_TRUE(SamePixels(mine, ref)) << "case " << i << " angle " << a << " scale " << s;
  }
}

TEST(Transform, RectanglesEqualTheWholeRendering) {
  const TPX src = Numbered(80, 60);
  TPX whole(50, 40);
  TransformTo(src, whole, 40, 30, 0.3f, 1.7f);
  std::mt19937 rng(3);
  for (int i = 0; i < 60; ++i) {
    const int32_t x0 = static_cast<int32_t>(rng() % 60) - 5,
                  y0 = static_cast<int32_t>(rng() % 50) - 5;
    const int32_t w = static_cast<int32_t>(rng() % 30), h = static_cast<int32_t>(rng() % 30);
    TPX part(50, 40);
    part.Fill(0x11223344u);
    TransformRectTo(src, part, 40, 30, x0, y0, w, h, 0.3f, 1.7f);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 50; ++x) {
        // Unlike ShrinkRectTo, this rectangle excludes its far edges, so a width or height of 0
        // writes nothing.
        const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
        ASSERT_EQ(part.GetPixel(x, y), inside ? whole.GetPixel(x, y) : 0x11223344u)
            << "rect " << x0 << "," << y0 << " " << w << "x" << h;
      }
  }
}

// Source positions beyond 32768 pixels: a very wide client at 25 %, and a
// centre far off the paper. No position may wrap back onto the source.
TEST(Transform, FarPositionsStayOutside) {
  const TPX src = Numbered(100, 50);
  TPX wide(20000, 3);
  // Half the width is 10000, so at scale 4 source x runs from -39950 to 40046, past the 32768
  // pixels a signed 32-bit 16.16 position can hold.
  TransformTo(src, wide, 50, 25, 0.0f, 4.0f);
  for (int32_t x = 0; x < wide.Width(); ++x) {
    const int64_t sx = 50 + (int64_t{x} - 10000) * 4;  // exact at angle 0, scale 4
    const TPixel want =
        sx >= 0 && sx < 100 ? src.GetPixel(static_cast<int32_t>(sx), 25) : kTransformOutside;
    ASSERT_EQ(wide.GetPixel(x, 1), want) << x;
  }
  TPX far(300, 200);
  TransformTo(src, far, 70000, -90000, 0.4f, 4.0f);
  EXPECT_TRUE(far.IsFilledWith(kTransformOutside));
  // Row 100 must also carry zero alpha, so the outside colour itself has alpha 0.
  for (int32_t x = 0; x < far.Width(); ++x) ASSERT_EQ(far.GetPixel(x, 100) >> 24, 0u);
  // An absurd scale saturates instead of overflowing (the sanitizers watch).
  TransformTo(src, far, 50, 25, 1.0f, 3.0e30f);
  EXPECT_EQ(far.GetPixel(0, 0), kTransformOutside);
}

namespace {

// The resize and the quarter turns as first defined: per destination pixel,
// clamped reads of the source.
void PlainStretch(const TPX& src, TPX& dest) {
  // The ratio in 10-bit fixed point, plus a quarter of it as the step between the 4 x 4 samples
  // inside each destination pixel.
  const double rx = static_cast<double>(src.Width()) / dest.Width();
  const double ry = static_cast<double>(src.Height()) / dest.Height();
  const uint32_t fx = static_cast<uint32_t>(TruncI(rx * 1024));
  const uint32_t fy = static_cast<uint32_t>(TruncI(ry * 1024));
  const uint32_t qx = static_cast<uint32_t>(TruncI(rx / 4 * 1024));
  const uint32_t qy = static_cast<uint32_t>(TruncI(ry / 4 * 1024));
  for (int32_t y = 0; y < dest.Height(); ++y)
    for (int32_t x = 0; x < dest.Width(); ++x) {
      // The sixteen samples are summed per channel and each sum is divided by 16, truncating; the
      // reads are clamped to the picture.
      int32_t a = 0, r = 0, g = 0, b = 0;
      for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
          src.GetPixelARGB(static_cast<int32_t>((fx * static_cast<uint32_t>(x) + qx * j) >> 10),
                           static_cast<int32_t>((fy * static_cast<uint32_t>(y) + qy * i) >> 10), a,
                           r, g, b, true);
      dest.SetPixel(x, y,
                    static_cast<TPixel>((a / 16) << 24 | (r / 16) << 16 | (g / 16) << 8 | b / 16));
    }
}

TPX Noise(int32_t w, int32_t h, std::mt19937& rng) {
  TPX img(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) img.SetPixel(x, y, static_cast<TPixel>(rng()));
  return img;
}

struct Threads {
  // The destructor sets the count back to 0 even when an ASSERT leaves the test early, so no later
  // test inherits 4 workers.
  explicit Threads(int n) { SetWorkerThreadCount(n); }
  ~Threads() { SetWorkerThreadCount(0); }
};

}  // namespace

// Enlargements, slight and strong reductions (the column sums and the
// direct samples), odd sizes and single rows, on one and several threads.
TEST(Stretch, EqualsThePlainDefinitionOnAnyThreadCount) {
  std::mt19937 rng(41);
  for (int round = 0; round < 40; ++round) {
    const int32_t sw = 1 + static_cast<int32_t>(rng() % 300);
    const int32_t sh = 1 + static_cast<int32_t>(rng() % 200);
    const TPX src = Noise(sw, sh, rng);
    // Kind 0 sizes at random up to 600 x 400, kind 1 divides the width by 9 to 48, and the other
    // kinds stay near the source size.
    const int32_t kind = round % 4;
    const int32_t dw = kind == 0   ? 1 + static_cast<int32_t>(rng() % 600)
                       : kind == 1 ? std::max(1, sw / (9 + static_cast<int32_t>(rng() % 40)))
                                   : 1 + static_cast<int32_t>(rng() % (sw + 20));
    const int32_t dh = 1 + static_cast<int32_t>(rng() % (kind == 0 ? 400 : sh + 10));
    TPX plain(dw, dh);
    PlainStretch(src, plain);
    for (int threads : {1, 4}) {
      Threads count(threads);
      TPX fast(dw, dh);
      StretchTo(src, fast);
      ASSERT_TRUE(SamePixels(plain, fast))
          << sw << "x" << sh << " to " << dw << "x" << dh << " on " << threads;
    }
  }
}

TEST(QuarterTurns, EqualThePlainDefinitionOnAnyThreadCount) {
  std::mt19937 rng(43);
  for (int round = 0; round < 20; ++round) {
    const int32_t w = 1 + static_cast<int32_t>(rng() % 200);
    const int32_t h = 1 + static_cast<int32_t>(rng() % 150);
    const TPX src = Noise(w, h, rng);
    TPX right(h, w), left(h, w);
    // The expected turns by formula: right (i, j) reads source (j, h - 1 - i) and left (i, j)
    // reads source (w - 1 - j, i).
    for (int32_t i = 0; i < h; ++i)
      for (int32_t j = 0; j < w; ++j) {
        right.SetPixel(i, j, src.GetPixel(j, h - 1 - i));
        left.SetPixel(i, j, src.GetPixel(w - 1 - j, i));
      }
    for (int threads : {1, 4}) {
      Threads count(threads);
      TPX r(h, w), l(h, w);
      RotateRightTo(src, r);
      RotateLeftTo(src, l);
      ASSERT_TRUE(SamePixels(right, r)) << w << "x" << h << " on " << threads;
      ASSERT_TRUE(SamePixels(left, l)) << w << "x" << h << " on " << threads;
    }
  }
}

namespace {

// A sparse block: some tiles of noise, some of the blank colour with another
// alpha, some partly blank, the rest missing.
TBlockImage SparseBlock(int32_t w, int32_t h, TPixel blank, std::mt19937& rng) {
  TBlockImage b;
  b.SetSize(w, h);
  b.SetBlankColor(blank);
  for (int r = 0; r <= (h >> 6); ++r)
    for (int c = 0; c <= (w >> 6); ++c) {
      // Kind 0 leaves the tile missing, 1 fills it with noise, 2 makes every pixel the blank
      // colour and 3 blanks only the corner where x + y < 70.
      const int kind = static_cast<int>(rng() % 4);
      if (kind == 0) continue;
      for (int y = 0; y < TileSize; ++y)
        for (int x = 0; x < TileSize; ++x) {
          TPixel p = static_cast<TPixel>(rng());
          // The blank colour's RGB is kept while alpha stays random, so those pixels differ from
          // the blank colour in alpha only.
          if (kind == 2 || (kind == 3 && x + y < 70)) p = (blank & 0x00FFFFFF) | (p & 0xFF000000);
          b.SetPixel(c * TileSize + x, r * TileSize + y, p);
        }
    }
  return b;
}

// What the canvas step did before: the block as a plain picture, the plain
// result loaded into a fresh block and compacted.
TBlockImage ThroughPictures(const TBlockImage& src, int32_t dw, int32_t dh,
                            void (*op)(const TPX&, TPX&)) {
  // The block is expanded to a picture and the operation runs on plain pictures; the expected
  // tiles are whatever Compact leaves after the result is loaded back.
  TPX picture(src.Width(), src.Height()), result(dw, dh);
  src.CopyToTPX(picture, 0, 0);
  op(picture, result);
  TBlockImage out;
  out.SetSize(dw, dh);
  out.SetBlankColor(src.BlankColor());
  out.LoadFromTPX(result);
  out.Compact();
  return out;
}

void ExpectSameBlock(const TBlockImage& a, const TBlockImage& b, const std::string& what) {
  // Tile presence is compared over the whole grid before any pixel, so a tile that should be
  // missing fails even where its pixels match.
  ASSERT_EQ(a.StoreWidth(), b.StoreWidth()) << what;
  for (int r = 0; r < TileGridSize; ++r)
    for (int c = 0; c < TileGridSize; ++c)
      ASSERT_EQ(a.GetTile(c, r) != nullptr, b.GetTile(c, r) != nullptr)
          << what << " tile " << c << "," << r;
  for (int y = 0; y < a.StoreHeight(); ++y)
    for (int x = 0; x < a.StoreWidth(); ++x)
      ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << what << " at " << x << "," << y;
}

}  // namespace

// The block forms of the resize and the turns, on sparse blocks of odd sizes
// and whole tiles, enlarged and reduced, on one and several threads: the
// tiles and bytes the pictures gave.
TEST(BlockTransforms, EqualThePlainPictureStepsOnAnyThreadCount) {
  std::mt19937 rng(47);
  for (int round = 0; round < 24; ++round) {
    const bool whole = round % 4 == 0;
    const int32_t w =
        whole ? 64 * (1 + static_cast<int32_t>(rng() % 4)) : 1 + static_cast<int32_t>(rng() % 300);
    const int32_t h =
        whole ? 64 * (1 + static_cast<int32_t>(rng() % 3)) : 1 + static_cast<int32_t>(rng() % 260);
    // The blank colour alternates between white and black, both with zero alpha.
    const TPixel blank = round % 2 ? 0x00FFFFFF : 0x00000000;
    const TBlockImage src = SparseBlock(w, h, blank, rng);
    const int32_t kind = round % 3;
    // Kind 0 is random up to 500 wide, kind 1 reduces both sides, and kind 2 doubles whole-tile
    // blocks or picks a size near the source width.
    const int32_t dw = kind == 0   ? 1 + static_cast<int32_t>(rng() % 500)
                       : kind == 1 ? std::max(1, w / (2 + static_cast<int32_t>(rng() % 20)))
                                   : (whole ? w * 2 : 1 + static_cast<int32_t>(rng() % (w + 70)));
    const int32_t dh = kind == 1 ? std::max(1, h / 3) : 1 + static_cast<int32_t>(rng() % 330);
    const TBlockImage stretched = ThroughPictures(src, dw, dh, StretchTo);
    // The turns swap the sides, so their targets are h x w.
    const TBlockImage right = ThroughPictures(src, h, w, RotateRightTo);
    const TBlockImage left = ThroughPictures(src, h, w, RotateLeftTo);
    for (int threads : {1, 4}) {
      Threads count(threads);
      const std::string what = std::to_string(w) + "x" + std::to_string(h) + " to " +
                               std::to_string(dw) + "x" + std::to_string(dh) + " on " +
                               std::to_string(threads);
      TBlockImage s, r, l;
      s.SetSize(dw, dh);
      s.SetBlankColor(blank);
      StretchBlockTo(src, s);
      ExpectSameBlock(s, stretched, "stretch " + what);
      for (TBlockImage* t : {&r, &l}) {
        t->SetSize(h, w);
        t->SetBlankColor(blank);
      }
      // The caller's work beside the tiles runs exactly once, also where a
      // turn of the wrong size does nothing.
      int ran = 0;
      RotateBlockRightTo(src, r, [&] { ++ran; });
      RotateBlockLeftTo(src, l, [&] { ++ran; });
      TBlockImage wrong;
      wrong.SetSize(h + 1, w);
      RotateBlockLeftTo(src, wrong, [&] { ++ran; });
      EXPECT_EQ(ran, 3) << what;
      EXPECT_EQ(wrong.TileCount(), 0) << what;
      ExpectSameBlock(r, right, "right " + what);
      ExpectSameBlock(l, left, "left " + what);
      // The ASSERTs in ExpectSameBlock only leave that helper, so this check stops the test after
      // the first fatal failure.
      if (HasFatalFailure()) return;
    }
  }
}

// Every reduced pixel is the mean of its box, counted pixel by pixel: noise
// of every byte value, boxes narrower and wider than the summing steps take
// at once (up to 1500 pixels), odd widths and boxes past the right edge.
TEST(Shrink, BoxesEqualTheirMeansCountedPixelByPixel) {
  struct Size {
    int32_t sw, sh, dw, dh;
  };
  // Widths such as 3001 to 2 make boxes 1501 columns wide, and 97 to 96 makes boxes only 2 wide.
  const Size sizes[] = {
      {203, 117, 37, 29}, {4096, 64, 200, 3}, {3001, 40, 2, 3}, {97, 61, 96, 60}, {21, 13, 5, 2}};
  std::mt19937 rng(17);
  for (const Size& z : sizes) {
    SCOPED_TRACE(std::to_string(z.sw) + "x" + std::to_string(z.sh));
    TPX src(z.sw, z.sh);
    for (int32_t y = 0; y < z.sh; ++y)
      for (int32_t x = 0; x < z.sw; ++x) src.SetPixel(x, y, static_cast<TPixel>(rng()));
    TPX dest(z.dw, z.dh);
    ShrinkTo(src, dest);
    const double rx = static_cast<double>(z.sw) / z.dw, ry = static_cast<double>(z.sh) / z.dh;
    // A box covers sx..sx + kx inclusive, with kx the integer part of the ratio; for 3001 to 2, fx
    // = 1536512, so x = 1 starts at 1500 and spans columns 1500..3000.
    const int64_t fx = TruncI(rx * 1024), fy = TruncI(ry * 1024), kx = TruncI(rx), ky = TruncI(ry);
    for (int32_t y = 0; y < z.dh; ++y)
      for (int32_t x = 0; x < z.dw; ++x) {
        const int64_t sx = (fx * x) >> 10, sy = (fy * y) >> 10;
        uint64_t sum[4] = {};
        for (int64_t j = sy; j <= sy + ky; ++j)
          for (int64_t i = sx; i <= sx + kx; ++i) {
            // Reads past the right or bottom edge are clamped to the last column or row, as
            // ShrinkTo does.
            const TPixel p = src.GetPixel(static_cast<int32_t>(std::min<int64_t>(i, z.sw - 1)),
                                          static_cast<int32_t>(std::min<int64_t>(j, z.sh - 1)));
            for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 255;
          }
        // The divisor counts every read, clamped repeats included, and the mean truncates per
        // byte, alpha included.
        const uint64_t n = static_cast<uint64_t>((kx + 1) * (ky + 1));
        TPixel want = 0;
        for (int c = 0; c < 4; ++c) want |= static_cast<TPixel>(sum[c] / n) << (8 * c);
        ASSERT_EQ(dest.GetPixel(x, y), want) << x << "," << y;
      }
  }
}
