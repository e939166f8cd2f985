// The dab kernels against the straightforward forms they were sped up from:
// the same pixels, in the same order, over random discs, boxes and clipped
// sources, including edges and the wide arithmetic paths.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "engine/block.h"
#include "engine/blur_columns.h"
#include "engine/disc.h"
#include "engine/numeric.h"

namespace {

// Every pixel of the clipped range tested on its own.
template <typename Wide, typename Blend>
void ReferenceWalk(bool soft, int64_t xFrom, int64_t xTo, int64_t yFrom, int64_t yTo, int64_t cx4,
                   int64_t cy4, Wide rr, uint64_t a, Blend& blend) {
  auto sq = [](int64_t v) {
    const Wide m = static_cast<Wide>(v < 0 ? -v : v);
    return m * m;
  };
  auto inside = [&](int64_t u, int64_t v) { return sq(u) + sq(v) < rr; };
  for (int64_t y = yFrom; y <= yTo; ++y) {
    const int64_t dy = 4 * y - cy4;
    for (int64_t x = xFrom; x <= xTo; ++x) {
      const int64_t dx = 4 * x - cx4;
      const int corners =
          inside(dx, dy) + inside(dx + 4, dy) + inside(dx, dy + 4) + inside(dx + 4, dy + 4);
      if (corners == 0) continue;
      uint64_t fall = 255;
      if (soft) {
        const Wide d2 = sq(dx) + sq(dy);
        fall = d2 >= rr ? 0 : 255 - static_cast<uint64_t>(d2 * 255 / rr);
      }
      uint64_t alpha;
      if (corners == 4) {
        alpha = soft ? (a * fall) >> 8 : a;
      } else {
        uint64_t n = 0;
        for (int64_t j = 0; j < 4; ++j)
          for (int64_t i = 0; i < 4; ++i) n += inside(dx + i, dy + j);
        alpha = soft ? ((a * n * fall) >> 8) / 16 : (a * n) / 16;
      }
      blend(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<uint8_t>(alpha));
    }
  }
}

template <typename Blend>
void ReferenceRasterizeDisc(bool soft, float cx, float cy, float radius, float opacity,
                            const TDiscClip& clip, Blend&& blend) {
  if (radius < 3.0f) soft = false;
  const int64_t xFrom = std::max<int64_t>(TruncI(double{cx} - radius), clip.X0);
  const int64_t xTo = std::min<int64_t>(TruncI(double{cx} + radius), int64_t{clip.X1} - 1);
  const int64_t yFrom = std::max<int64_t>(TruncI(double{cy} - radius), clip.Y0);
  const int64_t yTo = std::min<int64_t>(TruncI(double{cy} + radius), int64_t{clip.Y1} - 1);
  if (xFrom > xTo || yFrom > yTo) return;
  const int64_t r4 = TruncI(4.0 * radius);
  const int64_t cx4 = TruncI(4.0 * cx);
  const int64_t cy4 = TruncI(4.0 * cy);
  const uint64_t a = static_cast<uint64_t>(std::clamp(TruncI(255.0 * opacity), 0, 255));
  auto reach = [](int64_t from, int64_t to, int64_t c4) {
    return std::max(std::abs(4 * from - c4), std::abs(4 * to + 4 - c4));
  };
  const int64_t m = std::max(reach(xFrom, xTo, cx4), reach(yFrom, yTo, cy4));
  const int64_t r = std::abs(r4);
  if (m < (int64_t{1} << 31) && r < (int64_t{1} << 28)) {
    ReferenceWalk<uint64_t>(soft, xFrom, xTo, yFrom, yTo, cx4, cy4, static_cast<uint64_t>(r * r), a,
                            blend);
  } else {
    using U128 = unsigned __int128;
    ReferenceWalk<U128>(soft, xFrom, xTo, yFrom, yTo, cx4, cy4,
                        static_cast<U128>(r) * static_cast<U128>(r), a, blend);
  }
}

uint64_t Sq(int64_t v) {
  const uint64_t m = static_cast<uint64_t>(v < 0 ? -v : v);
  return m * m;
}

struct Rgb {
  uint64_t r = 0, g = 0, b = 0;
  void Add(TPixel p, uint64_t times = 1) {
    r += ((p >> 16) & 255) * times;
    g += ((p >> 8) & 255) * times;
    b += (p & 255) * times;
  }
  void Sub(TPixel p) {
    r -= (p >> 16) & 255;
    g -= (p >> 8) & 255;
    b -= p & 255;
  }
  void Add(const Rgb& o, uint64_t times = 1) {
    r += o.r * times;
    g += o.g * times;
    b += o.b * times;
  }
};

struct ClampedRange {
  int64_t before = 0, after = 0, lo = 0, hi = -1;
};

ClampedRange ClampBox(int64_t c, int64_t k, int64_t n) {
  ClampedRange r;
  const int64_t a = c - k, b = c + k;
  r.before = std::clamp<int64_t>(-a, 0, b - a + 1);
  r.after = std::clamp<int64_t>(b - (n - 1), 0, b - a + 1);
  r.lo = std::max<int64_t>(a, 0);
  r.hi = std::min<int64_t>(b, n - 1);
  if (r.before + r.after >= b - a + 1) r.hi = r.lo - 1;
  return r;
}

// The blur disc with running column sums and a prefix per row, a clamped
// box and a plain division for every pixel; clamped reads one at a time.
void ReferenceBlurDisc(TBlockImage& self, const TBlockImage& Src, int BoxRadius, float CX, float CY,
                       float Radius) {
  const int64_t k = std::clamp(BoxRadius, 1, 1 << 20);
  const int64_t r4 = TruncI(4.0 * Radius);
  if (r4 == 0) return;
  const uint64_t rr = Sq(r4);
  const int64_t cx4 = TruncI(4.0 * CX), cy4 = TruncI(4.0 * CY);
  const int64_t x0 = std::max<int64_t>(TruncI(double{CX} - Radius), 0);
  const int64_t x1 = std::min<int64_t>(TruncI(double{CX} + Radius + 1), self.StoreWidth() - 1);
  const int64_t y0 = std::max<int64_t>(TruncI(double{CY} - Radius), 0);
  const int64_t y1 = std::min<int64_t>(TruncI(double{CY} + Radius + 1), self.StoreHeight() - 1);
  if (x0 > x1 || y0 > y1) return;
  const int64_t sw = std::max(Src.Width(), 1), sh = std::max(Src.Height(), 1);
  const int64_t u0 = std::clamp<int64_t>(x0 - k, 0, sw - 1);
  const int64_t u1 = std::clamp<int64_t>(x1 + k, 0, sw - 1);
  const size_t nu = static_cast<size_t>(u1 - u0 + 1);
  std::vector<Rgb> colSum(nu), prefix(nu + 1);
  std::vector<TPixel> row(nu);
  auto fetch = [&](int64_t v) {
    const int vv = static_cast<int>(std::clamp<int64_t>(v, 0, sh - 1));
    for (size_t i = 0; i < nu; ++i) row[i] = Src.GetPixel(static_cast<int>(u0 + int64_t(i)), vv);
  };
  {
    const ClampedRange rows = ClampBox(y0, k, sh);
    auto addRow = [&](uint64_t times) {
      for (size_t i = 0; i < nu; ++i) colSum[i].Add(row[i], times);
    };
    if (rows.before) fetch(0), addRow(static_cast<uint64_t>(rows.before));
    if (rows.after) fetch(sh - 1), addRow(static_cast<uint64_t>(rows.after));
    for (int64_t v = rows.lo; v <= rows.hi; ++v) fetch(v), addRow(1);
  }
  const uint64_t boxCount = static_cast<uint64_t>(2 * k + 1) * static_cast<uint64_t>(2 * k + 1);
  for (int64_t y = y0; y <= y1; ++y) {
    if (y > y0) {
      fetch(y + k);
      for (size_t i = 0; i < nu; ++i) colSum[i].Add(row[i]);
      fetch(y - k - 1);
      for (size_t i = 0; i < nu; ++i) colSum[i].Sub(row[i]);
    }
    for (size_t i = 0; i < nu; ++i) {
      prefix[i + 1] = prefix[i];
      prefix[i + 1].Add(colSum[i]);
    }
    const int64_t dy = 4 * y - cy4;
    for (int64_t x = x0; x <= x1; ++x) {
      const int64_t dx = 4 * x - cx4;
      auto inside = [&](int64_t a, int64_t b) { return Sq(a) + Sq(b) < rr; };
      if (!(inside(dx, dy) && inside(dx + 4, dy) && inside(dx, dy + 4) && inside(dx + 4, dy + 4)))
        continue;
      const ClampedRange cols = ClampBox(x, k, sw);
      Rgb s;
      if (cols.before)
        s.Add(colSum[static_cast<size_t>(0 - u0)], static_cast<uint64_t>(cols.before));
      if (cols.after)
        s.Add(colSum[static_cast<size_t>(sw - 1 - u0)], static_cast<uint64_t>(cols.after));
      if (cols.hi >= cols.lo) {
        const Rgb& hi = prefix[static_cast<size_t>(cols.hi - u0 + 1)];
        const Rgb& lo = prefix[static_cast<size_t>(cols.lo - u0)];
        s.r += hi.r - lo.r;
        s.g += hi.g - lo.g;
        s.b += hi.b - lo.b;
      }
      const uint64_t d2 = Sq(dx) + Sq(dy);
      const uint64_t fall =
          255 - static_cast<uint64_t>(static_cast<unsigned __int128>(d2) * 255 / rr);
      const TPixel mean = 0xFF000000u | static_cast<TPixel>(s.r / boxCount) << 16 |
                          static_cast<TPixel>(s.g / boxCount) << 8 |
                          static_cast<TPixel>(s.b / boxCount);
      self.BlendPixel(static_cast<int>(x), static_cast<int>(y), mean, static_cast<uint8_t>(fall));
    }
  }
}

void ExpectSameBlocks(const TBlockImage& a, const TBlockImage& b, const char* what, int i) {
  ASSERT_EQ(a.TileCount(), b.TileCount()) << what << " case " << i;
  for (int y = 0; y < a.StoreHeight(); ++y)
    for (int x = 0; x < a.StoreWidth(); ++x)
      if (a.HasTileAt(x, y) != b.HasTileAt(x, y) || a.GetPixel(x, y) != b.GetPixel(x, y)) {
        ADD_FAILURE() << what << " case " << i << " (" << x << ", " << y << ")";
        return;
      }
}

}  // namespace

// The reciprocal quotient equals the plain one wherever ExactDivFits allows
// it: every dividend for small divisors, and the dividends around each
// multiple and at the top of the range for divisors up to the largest used.
TEST(ExactDiv, EqualsPlainDivisionOverTheRangeUsed) {
  auto check = [](uint64_t d, uint64_t n) { ASSERT_EQ(TExactDiv(d)(n), n / d) << n << " / " << d; };
  for (uint64_t d = 2; d <= 300; ++d) {
    ASSERT_TRUE(ExactDivFits(d, 255 * d));
    for (uint64_t n = 0; n <= 255 * d; ++n) check(d, n);
  }
  std::mt19937_64 rng(7);
  std::vector<uint64_t> divisors;
  for (int s = 2; s <= 28; ++s)
    for (int64_t e = -2; e <= 2; ++e) divisors.push_back((uint64_t{1} << s) + e);
  for (int i = 0; i < 2000; ++i) divisors.push_back(2 + rng() % ((uint64_t{1} << 28) - 1));
  for (uint64_t d : divisors) {
    if (d > uint64_t{1} << 28) continue;
    const uint64_t top = 255 * d;
    ASSERT_TRUE(ExactDivFits(d, top)) << d;
    for (uint64_t q = 0; q <= 255; ++q)
      for (int64_t e : {-1, 0, 1})
        if (int64_t(q * d) + e >= 0 && q * d + e <= top) check(d, q * d + e);
    for (int j = 0; j < 200; ++j) check(d, rng() % (top + 1));
  }
  // Outside the proven range the check refuses.
  EXPECT_FALSE(ExactDivFits(1, 10));
  EXPECT_FALSE(ExactDivFits(uint64_t{1} << 33, uint64_t{1} << 33));
}

// RasterizeDisc calls blend with the same pixels, alphas and order as the
// per-pixel walk, soft and hard, clipped, huge and tiny.
TEST(RasterizeDisc, EqualsThePerPixelWalk) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(-40, 170), rad(0.05f, 60), op(-0.2f, 1.2f);
  using Calls = std::vector<std::tuple<int32_t, int32_t, uint8_t>>;
  auto compare = [](bool soft, float cx, float cy, float r, float o, const TDiscClip& clip, int i) {
    Calls want, got;
    ReferenceRasterizeDisc(soft, cx, cy, r, o, clip,
                           [&](int32_t x, int32_t y, uint8_t a) { want.emplace_back(x, y, a); });
    RasterizeDisc(soft, cx, cy, r, o, clip,
                  [&](int32_t x, int32_t y, uint8_t a) { got.emplace_back(x, y, a); });
    ASSERT_EQ(want, got) << "case " << i << " soft " << soft << " at " << cx << ", " << cy << " r "
                         << r;
    // The row form gives the same pixels as whole rows.
    Calls rows;
    std::vector<uint8_t> buf;
    int64_t lastY = INT64_MIN;
    RasterizeDiscRows(soft, cx, cy, r, o, clip, buf,
                      [&](int64_t y, int64_t x0, size_t n, uint8_t* alphas) {
                        ASSERT_GT(y, lastY);
                        lastY = y;
                        for (size_t k = 0; k < n; ++k)
                          rows.emplace_back(static_cast<int32_t>(x0 + int64_t(k)),
                                            static_cast<int32_t>(y), alphas[k]);
                      });
    ASSERT_EQ(want, rows) << "rows, case " << i << " soft " << soft << " at " << cx << ", " << cy
                          << " r " << r;
  };
  for (int i = 0; i < 3000; ++i) {
    const TDiscClip clip{static_cast<int32_t>(rng() % 20), static_cast<int32_t>(rng() % 20),
                         static_cast<int32_t>(60 + rng() % 80),
                         static_cast<int32_t>(60 + rng() % 80)};
    float r = rad(rng);
    if (i % 7 == 0) r = static_cast<float>(rng() % 8) + (rng() % 4) * 0.25f;
    const float cx = i % 5 == 0 ? std::round(pos(rng) * 4) / 4 : pos(rng);
    const float cy = i % 5 == 0 ? std::round(pos(rng) * 4) / 4 : pos(rng);
    compare(i % 2 == 0, cx, cy, r, op(rng), clip, i);
  }
  // Brush-sized discs as a tablet's pressure gives them: radii in steps of
  // a 1024th around every size up to 140, centres on every quarter and
  // fifth of a pixel and in between, over and across the clip's edges.
  const TDiscClip wide{0, 0, 300, 260};
  std::uniform_real_distribution<float> big(0.5f, 140), sub(0, 1);
  for (int i = 0; i < 1500; ++i) {
    const float r = i % 3 == 0 ? std::trunc(big(rng) * 1024) / 1024 : big(rng);
    const float fx = i % 4 == 0 ? static_cast<float>(i % 20) / 20 : sub(rng);
    const float cx = static_cast<float>(static_cast<int>(rng() % 320) - 10) + fx;
    const float cy = static_cast<float>(static_cast<int>(rng() % 280) - 10) + sub(rng);
    compare(i % 3 != 1, cx, cy, r, i % 5 == 0 ? 1.0f : op(rng), wide, 5000 + i);
  }
  // The wide paths: lattice offsets past 2^31 and radii past 2^28 / 4, with
  // a small clip so only a few pixels are walked.
  const TDiscClip small{0, 0, 40, 30};
  const float huge[] = {1e9f, 3e9f, -3e9f, 5e8f, 6.7e7f, 4096.0f, 4095.75f, 4100.0f};
  for (int i = 0; i < 200; ++i) {
    const float r = huge[i % 8] < 0 ? -huge[i % 8] : huge[i % 8];
    const float cx = i % 3 == 0 ? huge[(i + 1) % 8] : pos(rng);
    const float cy = i % 3 == 1 ? -r + 20 + pos(rng) / 10 : pos(rng);
    compare(i % 2 == 0, cx, cy, r, op(rng), small, 10000 + i);
  }
}

// BlurDisc paints the blocks the
// reference forms paint, over random sources, including empty and tiny
// ones, boxes past the source, discs past the edges and the wide paths.
TEST(BlurDisc, EqualsTheReferenceForm) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(-30, 160), rad(0.1f, 40);
  for (int i = 0; i < 400; ++i) {
    const int sizes[] = {0, 1, 3, 64, 65, 130};
    const int w = sizes[rng() % 6], h = sizes[rng() % 6];
    TBlockImage src;
    src.SetSize(w, h);
    src.SetBlankColor(rng());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (rng() % 4) src.SetPixel(x, y, rng());
    TBlockImage want, got;
    for (TBlockImage* b : {&want, &got}) {
      b->SetSize(130, 100);
      b->SetBlankColor(0x00FFFFFF);
    }
    for (int j = 0; j < 3; ++j) {
      int k = static_cast<int>(rng() % 40) - 2;
      if (i % 50 == 0) k = 9000 + static_cast<int>(rng() % 20);  // past the reciprocal's bound
      if (i % 10 == 5) k = 44 + static_cast<int>(rng() % 160);   // past the packed sums' bound
      float r = rad(rng);
      if (i % 37 == 0) r = 5000.0f + static_cast<float>(rng() % 100);
      const float cx = pos(rng), cy = pos(rng);
      ReferenceBlurDisc(want, src, k, cx, cy, r);
      got.BlurDisc(src, k, cx, cy, r);
    }
    ExpectSameBlocks(want, got, "blur", i);
  }
}

// Over flat areas every box sum is an exact multiple of the box's size, the
// case where a quotient taken by a reciprocal can land just below the
// integer: boxes on both sides of the packed sums' bound and much larger
// ones, discs small and large, one colour each and a flat band beside noise.
TEST(BlurDisc, FlatAreasEqualTheReferenceForm) {
  std::mt19937 rng(23);
  // Boxes whose plain reciprocal misses some exact quotients (3, 13, 44, 50,
  // 101: 1, 2, 4, 8, ...), a few that do not, and flat colours that hit them.
  const int boxes[] = {1, 3, 13, 44, 45, 50, 101, 150};
  const TPixel flats[] = {0xFF010204, 0xFF080F10, 0xFF1F203F};
  const float radii[] = {3.5f, 17.3f, 60.0f};
  int i = 0;
  for (int k : boxes)
    for (float r : radii) {
      TBlockImage src;
      src.SetSize(520, 200);
      src.SetBlankColor(rng());
      src.FillRect(0, 0, 520, 120, i % 2 ? TPixel(rng()) : flats[i / 2 % 3]);
      for (int y = 120; y < 200; ++y)
        for (int x = 0; x < 520; ++x) src.SetPixel(x, y, rng());
      TBlockImage want, got;
      for (TBlockImage* b : {&want, &got}) {
        b->SetSize(520, 200);
        b->SetBlankColor(0x00FFFFFF);
      }
      for (float cy : {60.0f, 70.5f, 110.5f, 150.25f}) {
        const float cx = 260.0f + static_cast<float>(rng() % 8) / 8;
        ReferenceBlurDisc(want, src, k, cx, cy, r);
        got.BlurDisc(src, k, cx, cy, r);
      }
      ExpectSameBlocks(want, got, "flat blur", i++);
    }
}

// Dabs that carry their column sums from one to the next paint what dabs
// summing afresh paint: steps short and long, up and down, along and across
// the source's edges (discs that only graze the picture), with the box
// radius and the source changing in between.
TEST(BlurDisc, KeptColumnSumsEqualTheReferenceForm) {
  std::mt19937 rng(11);
  auto source = [&](int w, int h) {
    TBlockImage src;
    src.SetSize(w, h);
    src.SetBlankColor(rng());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (rng() % 4) src.SetPixel(x, y, rng());
    return src;
  };
  for (int i = 0; i < 150; ++i) {
    const int sizes[] = {1, 3, 64, 65, 130, 200};
    TBlockImage first = source(sizes[rng() % 6], sizes[rng() % 6]);
    TBlockImage second = source(sizes[rng() % 6], sizes[rng() % 6]);
    TBlockImage want, got;
    for (TBlockImage* b : {&want, &got}) {
      b->SetSize(150, 120);
      b->SetBlankColor(0x00FFFFFF);
    }
    TBlurColumns kept;
    float cx = static_cast<float>(rng() % 200) - 25, cy = static_cast<float>(rng() % 170) - 25;
    int k = 1 + static_cast<int>(rng() % 30);
    const float r = 2 + static_cast<float>(rng() % 30);
    for (int j = 0; j < 16; ++j) {
      if (rng() % 8 == 0) k = 1 + static_cast<int>(rng() % 30);
      const TBlockImage& src = rng() % 6 == 0 ? second : first;
      const float step = rng() % 5 == 0 ? 60.0f : 6.0f;
      cx += std::uniform_real_distribution<float>(-step, step)(rng);
      cy += std::uniform_real_distribution<float>(-step, step)(rng);
      if (j % 4 == 3) cy = -r + static_cast<float>(rng() % 3);  // grazing the top edge
      ReferenceBlurDisc(want, src, k, cx, cy, r);
      got.BlurDisc(src, k, cx, cy, r, &kept);
    }
    ExpectSameBlocks(want, got, "kept blur", i);
  }
}
