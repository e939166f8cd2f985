#include <gtest/gtest.h>

#include <random>

#include "engine/block.h"
#include "engine/numeric.h"

namespace {

void RandomLayer(TBlockImage& b, int w, int h, std::mt19937& rng) {
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, rng());
}

void ExpectSameBlocks(const TBlockImage& a, const TBlockImage& b, const char* what) {
  for (int y = -1; y <= a.StoreHeight(); ++y)
    for (int x = -1; x <= a.StoreWidth(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) {
        ADD_FAILURE() << what << " (" << x << ", " << y << ")";
        return;
      }
}

// The blur disc as defined: every fully covered pixel of the disc gets the
// plain (2k + 1)^2 box mean of clamped reads, at the radial falloff alpha.
void NaiveBlurDisc(TBlockImage& self, const TBlockImage& src, int boxRadius, float cx, float cy,
                   float radius) {
  const int k = boxRadius == 0 ? 1 : boxRadius;
  const int64_t r4 = TruncI(4.0 * radius), rr = r4 * r4;
  const int64_t cx4 = TruncI(4.0 * cx), cy4 = TruncI(4.0 * cy);
  for (int y = TruncI(double{cy} - radius); y <= TruncI(double{cy} + radius + 1); ++y)
    for (int x = TruncI(double{cx} - radius); x <= TruncI(double{cx} + radius + 1); ++x) {
      const int64_t dx = 4 * x - cx4, dy = 4 * y - cy4;
      bool all = true;
      for (int j : {0, 4})
        for (int i : {0, 4}) all &= (dx + i) * (dx + i) + (dy + j) * (dy + j) < rr;
      if (!all) continue;
      int32_t a = 0, r = 0, g = 0, b = 0;
      for (int v = y - k; v <= y + k; ++v)
        for (int u = x - k; u <= x + k; ++u) src.GetPixelARGB(u, v, a, r, g, b, true);
      const int n = (2 * k + 1) * (2 * k + 1);
      const int64_t fall = std::max<int64_t>(0, 255 - (dx * dx + dy * dy) * 255 / rr);
      self.BlendPixel(x, y,
                      0xFF000000u | static_cast<TPixel>(r / n) << 16 |
                          static_cast<TPixel>(g / n) << 8 | static_cast<TPixel>(b / n),
                      static_cast<uint8_t>(fall));
    }
}

}  // namespace

// The tiled colour disc paints what the plain image's disc paints.
TEST(DrawDisc, EqualsThePlainImageDisc) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> pos(-20, 150), rad(0.1f, 30), op(0, 1);
  for (int i = 0; i < 60; ++i) {
    TPX plain(130, 100);
    TBlockImage block;
    block.SetSize(130, 100);
    block.SetBlankColor(0xFF000000);  // what a new plain image holds
    for (int j = 0; j < 3; ++j) {
      const TPixel c = rng();
      const bool soft = rng() & 1;
      const float cx = pos(rng), cy = pos(rng), r = rad(rng), o = j == 0 ? 1.0f : op(rng);
      plain.DrawDisc(c, soft, cx, cy, r, o);
      block.DrawDisc(c, soft, cx, cy, r, o);
    }
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 130; ++x) ASSERT_EQ(block.GetPixel(x, y), plain.GetPixel(x, y)) << i;
  }
  TBlockImage b;
  b.SetSize(64, 64);
  b.DrawDisc(0x00123456, false, 10.5f, 10.5f, 2, 1);
  EXPECT_EQ(b.GetPixel(10, 10), 0xFF123456u);          // full cover stores the opaque colour whole
  b.DrawDisc(0x00123456, true, 1e9f, -1e9f, 1e6f, 1);  // walks the valid tiles only
}

// Over pixels that already hold anything (alpha bytes included), with discs
// that span several tiles and overlap, hard and soft, at full and part
// opacity: the tiled disc, which blends each tile's piece of a row as one
// run, paints what the plain image's per-pixel disc paints.
TEST(DrawDisc, RowRunsEqualThePlainImageDiscOverPaintedPixels) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> pos(-60, 260), rad(0.1f, 110), op(0, 1.1f);
  for (int i = 0; i < 40; ++i) {
    TPX plain(200, 150);
    TBlockImage block;
    block.SetSize(200, 150);
    block.SetBlankColor(0xFF000000);
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x) {
        const TPixel p = i % 2 ? TPixel(rng()) : 0xFF000000u | (TPixel(rng()) & 0x00FFFFFF);
        plain.SetPixel(x, y, p);
        block.SetPixel(x, y, p);
      }
    for (int j = 0; j < 4; ++j) {
      const TPixel c = rng();
      const bool soft = rng() & 1;
      const float cx = pos(rng), cy = pos(rng), r = rad(rng), o = j % 2 ? 1.0f : op(rng);
      plain.DrawDisc(c, soft, cx, cy, r, o);
      block.DrawDisc(c, soft, cx, cy, r, o);
    }
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x) ASSERT_EQ(block.GetPixel(x, y), plain.GetPixel(x, y)) << i;
  }
}

TEST(BlurDisc, EqualsTheNaiveBoxMean) {
  std::mt19937 rng(11);
  TBlockImage src;
  RandomLayer(src, 150, 110, rng);
  struct Case {
    int k;
    float cx, cy, r;
  } cases[] = {
      {0, 20.5f, 30.25f, 6}, {1, 75, 55, 9.7f}, {7, 2, 3, 12},     {40, 148, 108, 15},
      {7, -5, 50, 10},       {40, 160, -4, 20}, {3, 200, 200, 60}, {1, 10, 10, 0.2f},
      {5, 149.9f, 5, 3.3f},  {-3, 60, 60, 5},
  };
  for (const Case& c : cases) {
    TBlockImage fast, naive;
    RandomLayer(fast, 150, 110, rng);
    naive.SetSize(150, 110);
    fast.CloneTo(naive);
    fast.BlurDisc(src, c.k, c.cx, c.cy, c.r);
    NaiveBlurDisc(naive, src, std::max(c.k, 0), c.cx, c.cy, c.r);
    ExpectSameBlocks(fast, naive, "blur");
    if (HasFailure()) FAIL() << "k " << c.k << " at " << c.cx << "," << c.cy << " r " << c.r;
  }
  // A sparse source: missing tiles read its blank colour.
  TBlockImage sparse, a, b;
  sparse.SetSize(200, 150);
  sparse.SetBlankColor(0x00123456);
  sparse.FillRect(64, 0, 64, 64, 0xFF808080);
  sparse.FillRect(0, 64, 30, 30, 0xFFFFFFFF);
  a.SetSize(200, 150);
  b.SetSize(200, 150);
  a.BlurDisc(sparse, 20, 70, 60, 40);
  NaiveBlurDisc(b, sparse, 20, 70, 60, 40);
  ExpectSameBlocks(a, b, "sparse source");
  // A source smaller than the box: every read is clamped.
  TBlockImage tiny, out, ref;
  RandomLayer(tiny, 3, 2, rng);
  out.SetSize(40, 40);
  ref.SetSize(40, 40);
  out.BlurDisc(tiny, 25, 20, 20, 15);
  NaiveBlurDisc(ref, tiny, 25, 20, 20, 15);
  ExpectSameBlocks(out, ref, "tiny source");
}

TEST(MaskedBlurTo, CentreWeightFollowsTheMask) {
  struct Case {
    int m, want;
  } cases[] = {{0, 255}, {1, 255}, {2, 201}, {16, 170}, {31, 28}, {200, 28}};
  for (const Case& c : cases) {
    TBlockImage layer, dest;
    layer.SetSize(30, 30);
    layer.SetBlankColor(0);
    dest.SetSize(30, 30);
    layer.SetPixel(10, 10, 0xFFFF0000);
    TBlockChannel mask;
    mask.SetSize(30, 30);
    mask.BlendChannelPixel(10, 10, static_cast<uint8_t>(c.m), 255);
    layer.MaskedBlurTo(dest, mask, 9, 9, 3, 3);
    EXPECT_EQ((dest.GetPixel(10, 10) >> 16) & 255, static_cast<uint32_t>(c.want)) << c.m;
    EXPECT_EQ(dest.GetPixel(10, 10) >> 24, 0xFFu);
    EXPECT_EQ(dest.GetPixel(9, 9), 0u);  // mask 0 copies the layer pixel
  }

  // Random layer and mask against the per-pixel definition, with the
  // rectangle crossing every border.
  std::mt19937 rng(21);
  TBlockImage layer, dest, want;
  RandomLayer(layer, 90, 70, rng);
  TBlockChannel mask;
  mask.SetSize(90, 70);
  for (int i = 0; i < 3000; ++i)
    mask.BlendChannelPixel(rng() % 140 - 5, rng() % 140 - 5, static_cast<uint8_t>(rng()), 255);
  dest.SetSize(90, 70);
  want.SetSize(90, 70);
  layer.MaskedBlurTo(dest, mask, -10, -10, 200, 200);
  for (int y = -10; y < 190; ++y)
    for (int x = -10; x < 190; ++x) {
      const int m = mask.GetChannelPixel(x, y);
      if (m <= 1) {
        want.SetPixel(x, y, layer.GetPixel(x, y));
        continue;
      }
      const int c = 32 - std::min(m, 31);
      int32_t sum[3] = {0, 0, 0};
      for (int v = -1; v <= 1; ++v)
        for (int u = -1; u <= 1; ++u) {
          int32_t a = 0, r = 0, g = 0, b = 0;
          layer.GetPixelARGB(x + u, y + v, a, r, g, b, false);
          const int wgt = (u == 0 && v == 0) ? c : 1;
          sum[0] += wgt * r, sum[1] += wgt * g, sum[2] += wgt * b;
        }
      const int t = c + 8;
      want.SetPixel(x, y,
                    0xFF000000u | static_cast<TPixel>(sum[0] / t) << 16 |
                        static_cast<TPixel>(sum[1] / t) << 8 | static_cast<TPixel>(sum[2] / t));
    }
  ExpectSameBlocks(dest, want, "masked blur");

  // As a stroke asks for it: one run of a row at a time, into a copy that
  // shares the layer's tiles, which must stay as they are.
  TBlockImage before, shared;
  before.SetSize(90, 70);
  layer.ShareTilesTo(shared);
  layer.CopyToBlock(before, 0, 0);
  for (int y = -10; y < 190; ++y)
    for (int x = -10; x < 190;) {
      const int len = 1 + static_cast<int>(rng() % 80);
      layer.MaskedBlurTo(shared, mask, x, y, len, 1);
      x += len;
    }
  ExpectSameBlocks(shared, want, "masked blur run by run");
  ExpectSameBlocks(layer, before, "the layer under a shared copy");

  // Into the layer itself, each row reading the rows above as already
  // blurred: row by row through the definition.
  TBlockImage self;
  layer.ShareTilesTo(self);
  self.MaskedBlurTo(self, mask, 0, 0, 90, 70);
  for (int y = 0; y < 70; ++y) layer.MaskedBlurTo(layer, mask, 0, y, 90, 1);
  ExpectSameBlocks(self, layer, "masked blur in place");
}
