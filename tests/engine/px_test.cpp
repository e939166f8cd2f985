/*
 * Tests the 32-bit image class: size and memory layout, pixel reads and writes at and past the
 * edges, and the rectangle, fill, mask and image-drawing operations. Most checks build an expected
 * image by applying a per-pixel rule through GetPixel, SetPixel and Contains, then compare it with
 * the real call through Snap. Random cases use fixed-seed std::mt19937, so a failing case repeats
 * exactly and its parameters are printed. A no-op alpha of 0 is checked for each blending
 * operation.
 */
#include "engine/px.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/blend_tables.h"
#include "engine/disc.h"

namespace {

// Reads the pixels row by row from the top (y = 0), whatever the memory order, so two images
// compare equal only when every visible pixel matches.
std::vector<TPixel> Snap(const TPX& p) {
  std::vector<TPixel> v;
  for (int32_t y = 0; y < p.Height(); ++y)
    for (int32_t x = 0; x < p.Width(); ++x) v.push_back(p.GetPixel(x, y));
  return v;
}

// Every byte is random, alpha included, so the operations see translucent, opaque and fully
// transparent pixels.
void FillRandom(TPX& p, std::mt19937& rng) {
  for (int32_t y = 0; y < p.Height(); ++y)
    for (int32_t x = 0; x < p.Width(); ++x) p.SetPixel(x, y, static_cast<TPixel>(rng()));
}

// Packs alpha into the top byte and repeats v in red, green and blue. For example, Grey(100, 0x5A)
// is 0x5A646464.
TPixel Grey(uint8_t v, uint8_t a = 255) {
  return TPixel{a} << 24 | v << 16 | v << 8 | v;
}
// Byte 0 is blue, 1 green, 2 red and 3 alpha.
uint8_t Byte(TPixel p, int i) {
  return static_cast<uint8_t>(p >> (8 * i));
}

// A per-byte operation applied to blue, green and red, alpha kept.
TPixel PerColourByte(TPixel s, TPixel d, const std::function<int(int, int)>& op) {
  // The destination's alpha is always kept. Each colour result is masked to 8 bits, so the op must
  // clamp on its own.
  TPixel out = d & 0xFF000000u;
  for (int i = 0; i < 3; ++i) out |= TPixel(op(Byte(s, i), Byte(d, i)) & 255) << (8 * i);
  return out;
}

}  // namespace

TEST(TPX, SizeRules) {
  TPX p;
  EXPECT_EQ(p.Width(), 4);
  EXPECT_EQ(p.Height(), 4);
  EXPECT_TRUE(p.IsFilledWith(0));
  EXPECT_EQ(p.GetPixel(1, 1), 0xFF000000u);  // opaque black

  // Here width 0 and height -3 both become 2.
  p.SetSize(0, -3);
  EXPECT_EQ(p.Width(), 2);
  EXPECT_EQ(p.Height(), 2);
  p.Fill(0x12345678);
  p.SetSize(2, 2);  // unchanged: kept
  EXPECT_EQ(p.GetPixel(1, 1), 0x12345678u);
  // The request is compared as given with the stored 2 x 2, not after being turned into 2 x 2, so
  // the pixels are reset to opaque black.
  p.SetSize(0, -3);  // the stored size is 2 x 2, so this is a change
  EXPECT_EQ(Snap(p), std::vector<TPixel>(4, 0xFF000000u));

  p.SetSize(3, 2);
  // Rows are stored bottom-up: for 3 x 2, row 0 starts at offset 3 and row 1 at offset 0.
  for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(p.GetRowOffsets()[y], (2 - 1 - y) * 3);
  p.SetPixel(0, 1, 0xABCDEF01);  // bottom row first in memory
  EXPECT_EQ(p.GetBits()[0], 0xABCDEF01u);
}

TEST(TPX, WholeImageOperations) {
  TPX p(3, 3);
  p.Fill(0x00102030);
  EXPECT_EQ(p.GetPixel(2, 2), 0x00102030u);
  // The test also shows that IsFilledWith(0) holds for the default image even though its pixels
  // read back as 0xFF000000.
  EXPECT_TRUE(p.IsFilledWith(0x77102030));  // alpha ignored
  p.SetPixel(1, 2, 0x00102031);
  EXPECT_FALSE(p.IsFilledWith(0x00102030));
  p.OrAll(0xFF000000u);
  EXPECT_EQ(p.GetPixel(0, 0), 0xFF102030u);
  EXPECT_EQ(p.GetPixel(1, 2), 0xFF102031u);
}

TEST(TPX, PixelAccess) {
  TPX p(4, 3);
  p.SetPixel(-1, 0, 1);
  p.SetPixel(4, 0, 1);
  p.SetPixel(0, 3, 1);
  EXPECT_TRUE(p.IsFilledWith(0));
  p.SetPixel(0, 2, 0x11223344);
  // An out-of-range read clamps to the nearest edge: (-5, 9) on a 4 x 3 image reads (0, 2).
  EXPECT_EQ(p.GetPixel(-5, 9), 0x11223344u);

  int32_t a = 1, r = 1, g = 1, b = 1;
  // The same edge clamp applies here; with the flag false, the four bytes come back unchanged.
  p.GetPixelARGB(-3, 5, a, r, g, b, false);
  EXPECT_EQ((std::vector<int32_t>{a, r, g, b}), (std::vector<int32_t>{0x11, 0x22, 0x33, 0x44}));
  p.GetPixelARGB(0, 2, a, r, g, b, true);
  EXPECT_EQ((std::vector<int32_t>{a, r, g, b}), (std::vector<int32_t>{0x22, 0x44, 0x66, 0x88}));

  // Alpha 255 stores the whole colour, alpha byte included; 254 keeps alpha.
  p.SetPixel(1, 1, 0x80000000u);
  p.BlendPixel(1, 1, 0x11FFFFFF, 255);
  EXPECT_EQ(p.GetPixel(1, 1), 0x11FFFFFFu);
  p.SetPixel(1, 1, 0x80000000u);
  p.BlendPixel(1, 1, 0x11FFFFFF, 254);
  EXPECT_EQ(p.GetPixel(1, 1) >> 24, 0x80u);
  EXPECT_EQ(Byte(p.GetPixel(1, 1), 0), LerpStep(0, 255, 254));
  // Writes with x or y outside the image are dropped, so column 3 of row 1 keeps its opaque black.
  p.BlendPixel(4, 1, 0, 255);
  p.BlendPixel(1, -1, 0, 255);
  EXPECT_EQ(p.GetPixel(3, 1), 0xFF000000u);
}

TEST(TPX, LayerModesHandComputed) {
  enum Mode { kMul, kAdd, kSub };
  struct Case {
    Mode mode;
    uint8_t alpha, d, s, out;
  } cases[] = {
      {kMul, 255, 200, 128, 100}, {kMul, 128, 200, 0, 99},   {kMul, 255, 37, 255, 37},
      {kMul, 255, 255, 37, 37},   {kMul, 1, 200, 0, 199},    {kAdd, 255, 200, 100, 255},
      {kAdd, 255, 10, 20, 30},    {kAdd, 128, 10, 200, 110}, {kAdd, 254, 255, 0, 255},
      {kSub, 255, 50, 100, 0},    {kSub, 255, 100, 30, 70},  {kSub, 128, 150, 200, 50},
      {kSub, 128, 50, 255, 0},
  };
  for (const Case& c : cases) {
    TPX src(2, 2), dst(2, 2);
    // The source and destination alphas differ, so the expected 0x5A shows that the destination
    // alpha is kept.
    src.Fill(Grey(c.s, 0x33));
    dst.Fill(Grey(c.d, 0x5A));
    auto run = [&](uint8_t alpha) {
      if (c.mode == kMul) src.MultiplyRectTo(dst, 0, 0, 2, 2, 0, 0, alpha);
      if (c.mode == kAdd) src.AddRectTo(dst, 0, 0, 2, 2, 0, 0, alpha);
      if (c.mode == kSub) src.SubtractRectTo(dst, 0, 0, 2, 2, 0, 0, alpha);
    };
    // Running at alpha 0 first leaves dst unchanged, so the second run still starts from
    // Grey(c.d).
    run(0);
    EXPECT_EQ(Snap(dst), std::vector<TPixel>(4, Grey(c.d, 0x5A))) << "alpha 0 touched pixels";
    run(c.alpha);
    EXPECT_EQ(Snap(dst), std::vector<TPixel>(4, Grey(c.out, 0x5A)))
        << "mode " << c.mode << " alpha " << int(c.alpha) << " d " << int(c.d) << " s " << int(c.s);
  }
}

// Every rectangle operation from one image into another equals a per-pixel
// reference written from the definitions, on random images and rectangles.
// This catches clipping, row-direction and channel-order faults together.
TEST(TPX, RectangleBlendsEqualNaiveReference) {
  using Apply = std::function<void(const TPX&, TPX&, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, uint8_t)>;
  using Pixel = std::function<TPixel(TPixel s, TPixel d, uint8_t alpha)>;
  struct Op {
    std::string name;
    Apply apply;
    // Gives the expected destination pixel from one source pixel and one destination pixel.
    Pixel pixel;  // not called for alpha 0, which must change nothing
  };
  const Op ops[] = {
      {"copy",
       [](const TPX& s, TPX& d, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
          int32_t dy, uint8_t) { s.CopyRectTo(d, sx, sy, w, h, dx, dy); },
       [](TPixel s, TPixel, uint8_t) { return s; }},
      {"blend",
       [](const TPX& s, TPX& d, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
          int32_t dy, uint8_t a) { s.BlendRectTo(d, sx, sy, w, h, dx, dy, a); },
       [](TPixel s, TPixel d, uint8_t a) {
         // At full alpha the whole source pixel is stored, alpha byte included. Below it, only the
         // colour bytes are interpolated and the destination alpha stays.
         if (a == 255) return s;
         return PerColourByte(
             s, d, [a](int sb, int db) { return LerpStep(uint8_t(db), uint8_t(sb), a); });
       }},
      {"multiply",
       [](const TPX& s, TPX& d, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
          int32_t dy, uint8_t a) { s.MultiplyRectTo(d, sx, sy, w, h, dx, dy, a); },
       [](TPixel s, TPixel d, uint8_t a) {
         return PerColourByte(s, d, [a](int sb, int db) {
           // Alpha fades the source byte toward 255, which leaves the product unchanged. The
           // product is then scaled by 255 with truncation.
           const int s2 = a == 255 ? sb : 255 - a * (255 - sb) / 255;
           return db * s2 / 255;
         });
       }},
      {"add",
       [](const TPX& s, TPX& d, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
          int32_t dy, uint8_t a) { s.AddRectTo(d, sx, sy, w, h, dx, dy, a); },
       [](TPixel s, TPixel d, uint8_t a) {
         return PerColourByte(s, d, [a](int sb, int db) {
           // Alpha scales the source byte with truncation, and the sum is capped at 255.
           return std::min(255, db + (a == 255 ? sb : a * sb / 255));
         });
       }},
      {"subtract",
       [](const TPX& s, TPX& d, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
          int32_t dy, uint8_t a) { s.SubtractRectTo(d, sx, sy, w, h, dx, dy, a); },
       [](TPixel s, TPixel d, uint8_t a) {
         return PerColourByte(s, d, [a](int sb, int db) {
           // The same scaling as add, and the difference is floored at 0.
           return std::max(0, db - (a == 255 ? sb : a * sb / 255));
         });
       }},
  };
  std::mt19937 rng(2024);
  // These are the edge alphas, cycled in turn. Every seventh iteration uses a random byte instead.
  const uint8_t alphas[] = {0, 1, 127, 128, 254, 255};
  for (const Op& op : ops) {
    for (int iter = 0; iter < 600; ++iter) {
      // Widths up to 40 so that vector kernels see full blocks and tails.
      TPX src(1 + rng() % 40, 1 + rng() % 7), dst(1 + rng() % 40, 1 + rng() % 7);
      FillRandom(src, rng);
      FillRandom(dst, rng);
      auto coord = [&](int32_t size) {
        // Origins run from a few pixels before the image to about twice its size. Rectangles
        // therefore start outside, straddle an edge or lie wholly past it.
        return std::uniform_int_distribution<int32_t>(-size - 3, 2 * size + 3)(rng);
      };
      const int32_t sx = coord(src.Width()), sy = coord(src.Height());
      const int32_t dx = coord(dst.Width()), dy = coord(dst.Height());
      // A negative or zero width or height must touch nothing, because the reference loops then
      // run zero times.
      const int32_t w = std::uniform_int_distribution<int32_t>(-3, 90)(rng);
      const int32_t h = std::uniform_int_distribution<int32_t>(-3, 16)(rng);
      const uint8_t alpha = iter % 7 == 6 ? static_cast<uint8_t>(rng()) : alphas[iter % 6];
      TPX expected = dst;
      // Copy takes no alpha, so it applies even when the chosen alpha is 0.
      if (alpha != 0 || op.name == "copy")
        for (int32_t j = 0; j < h; ++j)
          for (int32_t i = 0; i < w; ++i)
            if (src.Contains(sx + i, sy + j) && expected.Contains(dx + i, dy + j))
              expected.SetPixel(
                  dx + i, dy + j,
                  op.pixel(src.GetPixel(sx + i, sy + j), expected.GetPixel(dx + i, dy + j), alpha));
      op.apply(src, dst, sx, sy, w, h, dx, dy, alpha);
      ASSERT_EQ(Snap(dst), Snap(expected))
          << op.name << " alpha " << int(alpha) << " src " << src.Width() << "x" << src.Height()
          << " dst " << dst.Width() << "x" << dst.Height() << " rect " << sx << "," << sy << " "
          << w << "x" << h << " -> " << dx << "," << dy;
    }
  }
}

TEST(TPX, FillsEqualNaiveReference) {
  std::mt19937 rng(99);
  for (int iter = 0; iter < 1500; ++iter) {
    TPX p(1 + rng() % 12, 1 + rng() % 12);
    FillRandom(p, rng);
    auto coord = [&](int32_t size) {
      return std::uniform_int_distribution<int32_t>(-size - 3, 2 * size + 3)(rng);
    };
    const int32_t x = coord(p.Width()), y = coord(p.Height());
    const int32_t w = std::uniform_int_distribution<int32_t>(-3, 30)(rng);
    const int32_t h = std::uniform_int_distribution<int32_t>(-3, 30)(rng);
    const TPixel color = static_cast<TPixel>(rng());
    // When iter is divisible by 3, alpha alternates: 0 when iter is even and 255 when it is odd.
    // Otherwise it is random.
    const uint8_t alpha = static_cast<uint8_t>(iter % 3 == 0 ? 255 * (iter % 2) : rng());
    TPX expected = p, blended = p;
    TPX expectedBlend = p;
    for (int32_t j = 0; j < h; ++j)
      for (int32_t i = 0; i < w; ++i)
        if (p.Contains(x + i, y + j)) {
          expected.SetPixel(x + i, y + j, color);
          // The blended fill must match BlendPixel exactly, including the whole-pixel store at
          // alpha 255.
          expectedBlend.BlendPixel(x + i, y + j, color, alpha);
        }
    p.FillRect(x, y, w, h, color);
    blended.FillRectBlend(x, y, w, h, color, alpha);
    ASSERT_EQ(Snap(p), Snap(expected)) << x << "," << y << " " << w << "x" << h;
    ASSERT_EQ(Snap(blended), Snap(expectedBlend)) << x << "," << y << " " << w << "x" << h;
  }
}

TEST(TPX, PaintThroughMask) {
  // A full mask still goes through the table: (201, 100, 50) onto (0, 1, 0)
  // gives (200, 101, 50).
  TPX p(2, 2);
  p.Fill(0x7F000100);
  TChannel mask(2, 2);
  mask.Fill(255);
  p.PaintThroughMask(mask, 0, 0, 2, 2, 0, 0, 0x003264C9);
  // The destination alpha 0x7F is kept, and the colour's own alpha byte is not used.
  EXPECT_EQ(p.GetPixel(1, 1), 0x7F3265C8u);

  // Random masks, also smaller or larger than the image: never read past the
  // mask, and equal to the per-pixel rule.
  std::mt19937 rng(5);
  for (int iter = 0; iter < 1500; ++iter) {
    TPX img(1 + rng() % 10, 1 + rng() % 10);
    TChannel m(1 + rng() % 12, 1 + rng() % 12);
    FillRandom(img, rng);
    for (int32_t y = 0; y < m.Height(); ++y)
      for (int32_t x = 0; x < m.Width(); ++x)
        m.Row(y)[x] = rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng());
    auto coord = [&](int32_t size) {
      return std::uniform_int_distribution<int32_t>(-size - 3, 2 * size + 3)(rng);
    };
    const int32_t sx = coord(m.Width()), sy = coord(m.Height());
    const int32_t dx = coord(img.Width()), dy = coord(img.Height());
    const int32_t w = std::uniform_int_distribution<int32_t>(-3, 24)(rng);
    const int32_t h = std::uniform_int_distribution<int32_t>(-3, 24)(rng);
    const TPixel color = static_cast<TPixel>(rng());
    TPX expected = img;
    for (int32_t j = 0; j < h; ++j)
      for (int32_t i = 0; i < w; ++i) {
        // A mask coordinate counts only if it lies inside both the mask and the image's own
        // bounds. Mask cells beyond the image's size are never used.
        const bool srcIn = m.Contains(sx + i, sy + j) && img.Contains(sx + i, sy + j);
        if (!srcIn || !img.Contains(dx + i, dy + j)) continue;
        const uint8_t mb = m.Row(sy + j)[sx + i];
        if (mb == 0) continue;
        const TPixel d = expected.GetPixel(dx + i, dy + j);
        expected.SetPixel(dx + i, dy + j, PerColourByte(color, d, [mb](int cb, int db) {
                            // Each colour byte moves toward the paint colour by the mask byte,
                            // through the same LerpStep that BlendPixel uses.
                            return LerpStep(uint8_t(db), uint8_t(cb), mb);
                          }));
      }
    img.PaintThroughMask(m, sx, sy, w, h, dx, dy, color);
    ASSERT_EQ(Snap(img), Snap(expected));
  }
}

TEST(PixelComposition, BlendPixelOpaque) {
  // The floor of a negative difference: 255 + floor(-255 * 64770 / 65536) = 2
  // (a truncating division would give 3).
  TPixel d = 0xFFFFFFFFu;
  BlendPixelOpaque(0xFE000000u, d, 255);
  EXPECT_EQ(d, 0xFF020202u);
  d = 0x80102030u;
  // A source alpha of 0 and a weight of 0 each leave d unchanged, its own alpha included.
  BlendPixelOpaque(0x00FFFFFFu, d, 255);  // source alpha 0
  BlendPixelOpaque(0xFFFFFFFFu, d, 0);
  EXPECT_EQ(d, 0x80102030u);
  // At full weight and full source alpha the source colour is stored, and the result alpha is
  // forced to 0xFF.
  BlendPixelOpaque(0xFF405060u, d, 255);  // c = 65025: the source, opaque
  EXPECT_EQ(d, 0xFF405060u);
  d = 0xFF000000u;
  BlendPixelOpaque(0xFFC8C8C8u, d, 128);  // 200 * 32640 / 65536 = 99.6
  EXPECT_EQ(d, 0xFF636363u);
}

TEST(PixelComposition, CompositePixelOver) {
  TPixel d = Grey(0, 128);
  CompositePixelOver(Grey(200, 128), d, 255);
  EXPECT_EQ(d, Grey(132, 191));
  d = Grey(7, 0);
  // The colour is taken whole, and the alpha is scaled by the weight.
  CompositePixelOver(0x80102030u, d, 255);  // onto transparent: alpha (255 * 128) shr 8
  EXPECT_EQ(d, 0x7F102030u);
  d = Grey(7, 3);
  CompositePixelOver(0xFF102030u, d, 255);
  EXPECT_EQ(d, 0xFF102030u);
  // As with BlendPixelOpaque, source alpha 0 or weight 0 changes nothing.
  CompositePixelOver(0x00FFFFFFu, d, 255);
  CompositePixelOver(0xFFFFFFFFu, d, 0);
  EXPECT_EQ(d, 0xFF102030u);
}

TEST(TPX, DrawImageToSkipsOpaqueKeyAndComposites) {
  TPX src(3, 1);
  src.SetPixel(0, 0, 0xFF00FF00u);  // the key, opaque: skipped
  src.SetPixel(1, 0, 0x8000FF00u);  // the key colour, translucent: drawn
  src.SetPixel(2, 0, 0x80C8C8C8u);
  TPX dst(3, 2);
  dst.Fill(0xFF000000u);
  dst.SetPixel(2, 1, Grey(0, 128));
  // The key is compared with its alpha forced to 0xFF. Only an opaque pixel of that colour is
  // skipped; a translucent one is drawn.
  src.DrawImageTo(dst, 0, 1, 0x0000FF00u, 255);
  EXPECT_EQ(dst.GetPixel(0, 1), 0xFF000000u);
  EXPECT_EQ(dst.GetPixel(1, 1), 0x8000FF00u);  // opaque destination, Alpha 255: whole
  TPixel over = Grey(0, 128);
  CompositePixelOver(0x80C8C8C8u, over, 255);
  EXPECT_EQ(dst.GetPixel(2, 1), over);
  EXPECT_EQ(dst.GetPixel(2, 0), 0xFF000000u);  // row 0 not covered

  // Below Alpha 255, opaque destinations go through BlendPixelOpaque.
  dst.Fill(0xFF000000u);
  // An origin of -1 clips source column 0. Source column 1, the translucent key colour, lands on
  // destination column 0.
  src.DrawImageTo(dst, -1, 0, 0x0000FF00u, 100);
  TPixel opaque = 0xFF000000u;
  BlendPixelOpaque(0x8000FF00u, opaque, 100);
  EXPECT_EQ(dst.GetPixel(0, 0), opaque);
  TPX before = dst;
  src.DrawImageTo(dst, 0, 0, 0x0000FF00u, 0);
  EXPECT_EQ(Snap(dst), Snap(before));
}

TEST(TPX, DrawImageToEqualsReferenceOnRandomImages) {
  std::mt19937 rng(17);
  for (int iter = 0; iter < 500; ++iter) {
    TPX src(1 + rng() % 8, 1 + rng() % 8), dst(1 + rng() % 8, 1 + rng() % 8);
    // The key is made opaque, so a quarter of the source pixels are key pixels that must be
    // skipped.
    const TPixel key = static_cast<TPixel>(rng()) | 0xFF000000u;
    for (int32_t y = 0; y < src.Height(); ++y)
      for (int32_t x = 0; x < src.Width(); ++x)
        src.SetPixel(x, y, rng() % 4 == 0 ? key : static_cast<TPixel>(rng()));
    for (int32_t y = 0; y < dst.Height(); ++y)
      for (int32_t x = 0; x < dst.Width(); ++x)
        dst.SetPixel(x, y, static_cast<TPixel>(rng()) | (rng() % 2 ? 0xFF000000u : 0));
    const int32_t x0 = std::uniform_int_distribution<int32_t>(-9, 9)(rng);
    const int32_t y0 = std::uniform_int_distribution<int32_t>(-9, 9)(rng);
    // Alpha is 255 about a third of the time, which exercises the whole-pixel store on opaque
    // destinations.
    const uint8_t alpha = rng() % 3 == 0 ? 255 : static_cast<uint8_t>(rng());
    TPX expected = dst;
    for (int32_t y = 0; y < src.Height(); ++y)
      for (int32_t x = 0; x < src.Width(); ++x) {
        if (!expected.Contains(x0 + x, y0 + y) || alpha == 0) continue;
        const TPixel s = src.GetPixel(x, y);
        TPixel d = expected.GetPixel(x0 + x, y0 + y);
        if (s == (key & 0x00FFFFFFu) + 0xFF000000u) continue;
        // The path is chosen by the destination's current alpha. Opaque destinations are
        // overwritten at 255 or go through BlendPixelOpaque; others go through CompositePixelOver.
        if (d >> 24 == 255)
          alpha == 255 ? void(d = s) : BlendPixelOpaque(s, d, alpha);
        else
          CompositePixelOver(s, d, alpha);
        expected.SetPixel(x0 + x, y0 + y, d);
      }
    src.DrawImageTo(dst, x0, y0, key & 0x00FFFFFFu, alpha);
    ASSERT_EQ(Snap(dst), Snap(expected));
  }
}
