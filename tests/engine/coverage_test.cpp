#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "engine/blend_tables.h"
#include "engine/block.h"
#include "engine/numeric.h"
#include "engine/worker_pool.h"

namespace {

std::vector<int> RowOf(const TBlockChannel& m, int y, int x0, int x1) {
  std::vector<int> v;
  for (int x = x0; x <= x1; ++x) v.push_back(m.GetChannelPixel(x, y));
  return v;
}

TBlockChannel Mask(int w, int h) {
  TBlockChannel m;
  m.SetSize(w, h);
  return m;
}

}  // namespace

TEST(ChannelDisc, ReferenceValuesAndMaxCombining) {
  TBlockChannel m = Mask(64, 64);
  m.ChannelDisc(255, 20.5f, 20.5f, 4, 1, false);
  EXPECT_EQ(RowOf(m, 20, 15, 25),
            (std::vector<int>{0, 102, 255, 255, 255, 255, 255, 255, 255, 102, 0}));
  // A second identical dab and a weaker one change nothing.
  TBlockChannel before = Mask(64, 64);
  m.CombineChannelTo(before, 0, 0);
  m.ChannelDisc(255, 20.5f, 20.5f, 4, 1, false);
  m.ChannelDisc(100, 20.5f, 20.5f, 4, 1, false);
  for (int y = 0; y < 64; ++y) ASSERT_EQ(RowOf(m, y, 0, 63), RowOf(before, y, 0, 63)) << y;

  TBlockChannel s = Mask(64, 64);
  s.ChannelDisc(255, 20.5f, 20.5f, 0.5f, 1, false);
  EXPECT_EQ(s.GetChannelPixel(20, 20), 91);
  EXPECT_EQ(s.GetChannelPixel(21, 20), 0);
  EXPECT_EQ(s.GetChannelPixel(20, 21), 0);
  TBlockChannel none = Mask(64, 64);
  none.ChannelDisc(255, 20.5f, 20.5f, 0.1f, 1, false);
  none.ChannelDisc(255, 20.5f, 20.5f, -3, 1, false);
  EXPECT_EQ(none.TileCount(), 0);

  // A damaged opacity saturates instead of wrapping to a weak value.
  TBlockChannel o = Mask(64, 64);
  o.ChannelDisc(255, 20.5f, 20.5f, 4, 1.01f, false);
  EXPECT_EQ(o.GetChannelPixel(20, 20), 255);
  // Soft: the centre sample falls off from 255.
  TBlockChannel soft = Mask(64, 64);
  soft.ChannelDisc(255, 20.5f, 20.5f, 4, 1, true);
  EXPECT_LT(soft.GetChannelPixel(20, 20), 255);
  EXPECT_GT(soft.GetChannelPixel(20, 20), soft.GetChannelPixel(18, 20));
}

TEST(ChannelDisc, HugeAndFarDiscsStayInsideTheValidTiles) {
  TBlockChannel m = Mask(100, 70);
  m.ChannelDisc(255, 1e9f, -1e9f, 5, 1, false);
  EXPECT_EQ(m.TileCount(), 0);
  m.ChannelDisc(255, 50, 30, 1e6f, 1, true);  // covers the storable range only
  EXPECT_EQ(m.TileCount(), 2 * 2);
  EXPECT_GT(m.GetChannelPixel(127, 127), 0);
  EXPECT_EQ(m.GetChannelPixel(128, 0), 0);
}

TEST(ChannelSpan, ReferenceValues) {
  TBlockChannel m = Mask(64, 64);
  m.ChannelHSpan(3, 255, 10, 12.5f, 1);
  EXPECT_EQ(RowOf(m, 3, 9, 13), (std::vector<int>{0, 251, 255, 127, 0}));
  m.ChannelVSpan(40, 255, 10, 12.5f, 1);
  for (int y = 9; y <= 13; ++y) EXPECT_EQ(m.GetChannelPixel(40, y), RowOf(m, 3, 9, 13)[y - 9]);
  TBlockChannel e = Mask(64, 64);
  e.ChannelHSpan(5, 255, 7, 7, 1);
  e.ChannelHSpan(5, 255, 9, 3, 1);
  e.ChannelHSpan(-1, 255, 0, 50, 1);
  e.ChannelVSpan(INT_MAX, 255, 0, 50, 1);
  e.ChannelHSpan(5, 255, -1e9f, 1e9f, 1);     // clipped to the storable columns
  EXPECT_EQ(e.GetChannelPixel(127, 5), 255);  // a width of 64 has a whole slack column
  EXPECT_EQ(e.GetChannelPixel(4, 4), 0);
  EXPECT_EQ(e.TileCount(), 2);
}

TEST(EdgeCross, RowsAndColumns) {
  float x = 0, slope = 0;
  bool flat = false;
  EXPECT_TRUE(EdgeCrossRow(x, flat, slope, 0, 0, 10, 5, 2.5f));
  EXPECT_FLOAT_EQ(x, 5);
  EXPECT_TRUE(flat);
  EXPECT_FLOAT_EQ(slope, 2);
  EXPECT_TRUE(EdgeCrossRow(x, flat, slope, 10, 5, 0, 0, 5));  // ends included, either order
  EXPECT_FLOAT_EQ(x, 10);
  EXPECT_FALSE(EdgeCrossRow(x, flat, slope, 0, 3, 10, 3, 3));  // horizontal
  EXPECT_FALSE(EdgeCrossRow(x, flat, slope, 0, 0, 10, 5, 5.01f));
  float y = 0;
  EXPECT_TRUE(EdgeCrossColumn(y, flat, slope, 0, 0, 2, 8, 1));
  EXPECT_FLOAT_EQ(y, 4);
  EXPECT_FALSE(flat);
  EXPECT_FLOAT_EQ(slope, 4);
  EXPECT_FALSE(EdgeCrossColumn(y, flat, slope, 3, 0, 3, 8, 3));
}

TEST(FillPolygonChannel, SquareTriangleAndDegenerateInput) {
  TBlockChannel m = Mask(64, 64);
  const std::vector<TPoint> square = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  m.FillPolygonChannel(square);
  for (int y = 8; y <= 22; ++y)
    for (int x = 8; x <= 22; ++x) {
      const int want =
          (x >= 10 && x <= 19 && y >= 10 && y <= 19) ? (x == 10 && y == 10 ? 251 : 255) : 0;
      ASSERT_EQ(m.GetChannelPixel(x, y), want) << x << "," << y;
    }

  TBlockChannel a = Mask(64, 64), b = Mask(64, 64);
  a.FillPolygonChannel(std::vector<TPoint>{{5, 5}, {40, 12}, {17, 50}});
  b.FillPolygonChannel(std::vector<TPoint>{{5, 5}, {40, 12}, {17, 50}, {5, 5}});
  EXPECT_GT(a.GetChannelPixel(20, 20), 200);
  for (int y = 0; y < 64; ++y) ASSERT_EQ(RowOf(a, y, 0, 63), RowOf(b, y, 0, 63)) << y;

  TBlockChannel d = Mask(64, 64);
  d.FillPolygonChannel(std::vector<TPoint>{});
  d.FillPolygonChannel(std::vector<TPoint>{{1, 1}, {30, 30}});
  d.FillPolygonChannel(std::vector<TPoint>{{1, 1}, {30, 30}, {30, 30}});
  d.FillPolygonChannel(std::vector<TPoint>{{1, 1}, {1, 1}, {30, 30}, {1, 1}});
  EXPECT_EQ(d.TileCount(), 0);
}

TEST(FillPolygonChannel, SelfIntersectingAndClipped) {
  // A bow tie: the two side triangles are inside, the top and bottom ones are
  // not (pairs of crossings).
  TBlockChannel m = Mask(64, 64);
  m.FillPolygonChannel(std::vector<TPoint>{{10, 10}, {30, 30}, {30, 10}, {10, 30}});
  EXPECT_EQ(m.GetChannelPixel(12, 20), 255);
  EXPECT_EQ(m.GetChannelPixel(27, 20), 255);
  EXPECT_EQ(m.GetChannelPixel(20, 12), 0);
  EXPECT_EQ(m.GetChannelPixel(20, 27), 0);

  // Beyond the mask: clipped at 0 and at Width, the slack column included.
  TBlockChannel c = Mask(50, 40);
  c.FillPolygonChannel(std::vector<TPoint>{{-100, -100}, {1000, -100}, {1000, 1000}, {-100, 1000}});
  EXPECT_EQ(c.GetChannelPixel(0, 0), 251);  // the first sub-sample lies on the clip line
  EXPECT_EQ(c.GetChannelPixel(0, 5), 255);
  EXPECT_EQ(c.GetChannelPixel(49, 39), 255);
  EXPECT_EQ(c.GetChannelPixel(50, 10), 255);  // coverage reaches x = Width, in the slack
  EXPECT_EQ(c.GetChannelPixel(51, 10), 0);
  EXPECT_EQ(c.GetChannelPixel(10, 41), 0);
  TBlockChannel far = Mask(50, 40);
  far.FillPolygonChannel(
      std::vector<TPoint>{{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}});
}

namespace {

// The polygon fill exactly as written: every edge against every line, an
// adjacent-pair sort, pairs of crossings.
void NaiveFill(TBlockChannel& m, std::vector<TPoint> pts) {
  if (pts.empty()) return;
  pts.push_back(pts[0]);
  pts.erase(std::unique(pts.begin(), pts.end(),
                        [](TPoint a, TPoint b) { return a.X == b.X && a.Y == b.Y; }),
            pts.end());
  if (pts.size() < 4) return;
  int minX = 10000, minY = 10000, maxX = 0, maxY = 0;
  for (TPoint p : pts) {
    minX = std::min(minX, p.X), minY = std::min(minY, p.Y);
    maxX = std::max(maxX, p.X), maxY = std::max(maxY, p.Y);
  }
  minX = std::max(minX, 0), minY = std::max(minY, 0);
  maxX = std::min(maxX, m.Width()), maxY = std::min(maxY, m.Height());
  struct C {
    float at;
    bool flat;
    float slope;
  };
  for (int pass = 0; pass < 2; ++pass) {
    const bool rows = pass == 0;
    const int first = rows ? minY : minX, last = rows ? maxY : maxX;
    const float limit = static_cast<float>(rows ? m.Width() : m.Height());
    for (int g = first; g <= last; ++g) {
      std::vector<C> cr;
      for (size_t k = 0; k + 1 < pts.size(); ++k) {
        float xa = static_cast<float>(pts[k].X), ya = static_cast<float>(pts[k].Y);
        float xb = static_cast<float>(pts[k + 1].X), yb = static_cast<float>(pts[k + 1].Y);
        if (rows && ya > yb) ya = static_cast<float>(ya - 0.01);
        if (rows && yb > ya) yb = static_cast<float>(yb - 0.01);
        if (!rows && xa > xb) xa = static_cast<float>(xa - 0.01);
        if (!rows && xb > xa) xb = static_cast<float>(xb - 0.01);
        float sum = 0, at = 0, slope = 0;
        bool flat = false;
        int hits = 0;
        for (double q : {0.0, 0.25, 0.5, 0.75}) {
          const float line = static_cast<float>(g + q);
          if (rows ? EdgeCrossRow(at, flat, slope, xa, ya, xb, yb, line)
                   : EdgeCrossColumn(at, flat, slope, xa, ya, xb, yb, line))
            sum = static_cast<float>(double{sum} + at), ++hits;
        }
        if (hits) cr.push_back({static_cast<float>(double{sum} / hits), flat, slope});
      }
      for (size_t p = 0; p + 1 < cr.size(); ++p)
        for (size_t i = 0; i + 1 < cr.size(); ++i)
          if (cr[i].at > cr[i + 1].at) std::swap(cr[i], cr[i + 1]);
      for (size_t i = 0; i + 1 < cr.size(); i += 2) {
        C a = cr[i], b = cr[i + 1];
        if (a.at > b.at) std::swap(a, b);
        float lo = a.at < 0 ? 0 : a.at, hi = b.at > limit ? limit : b.at;
        if (a.flat == rows) lo = static_cast<float>(lo + double{a.slope} / 2);
        if (b.flat == rows) hi = static_cast<float>(hi - double{b.slope} / 2);
        if (hi > lo) rows ? m.ChannelHSpan(g, 255, lo, hi, 1) : m.ChannelVSpan(g, 255, lo, hi, 1);
      }
    }
  }
}

}  // namespace

// Random outlines, self-crossing ones and ones with repeated points and
// shared vertices included, against the fill as written.
TEST(FillPolygonChannel, EqualsTheFillAsWritten) {
  std::mt19937 rng(17);
  for (int i = 0; i < 150; ++i) {
    std::vector<TPoint> pts(3 + rng() % 30);
    const int spread = i % 3 == 0 ? 400 : 140;
    for (TPoint& p : pts) {
      p = {static_cast<int>(rng() % spread) - spread / 7,
           static_cast<int>(rng() % spread) - spread / 7};
      if (rng() % 6 == 0) p = pts[0];      // repeats and returns to the start
      if (rng() % 5 == 0) p.Y = pts[0].Y;  // horizontal edges and shared rows
    }
    TBlockChannel fast = Mask(100, 80), naive = Mask(100, 80);
    fast.FillPolygonChannel(pts);
    NaiveFill(naive, pts);
    for (int y = 0; y < 128; ++y)
      ASSERT_EQ(RowOf(fast, y, 0, 127), RowOf(naive, y, 0, 127)) << "polygon " << i << " row " << y;
  }
}

// Outlines whose edges change order from line to line (stars whose points
// lie across the mask, so most pairs of edges cross), retrace themselves
// (equal crossings, ordered by edge) and enter many at one line: the
// active list's incremental order and its fallback give the fill as
// written.
TEST(FillPolygonChannel, ReorderingAndTiedEdgesEqualTheFillAsWritten) {
  std::mt19937 rng(23);
  for (int i = 0; i < 60; ++i) {
    std::vector<TPoint> pts;
    const int n = 20 + static_cast<int>(rng() % 120);
    const int kind = i % 3;
    for (int k = 0; k < n; ++k) {
      if (kind == 0) {  // a star: every point opposite the last
        const double a = 6.283185307179586 * (k * (n / 2 - 1) % n) / n;
        pts.push_back({static_cast<int>(50 + 60 * std::cos(a)) + static_cast<int>(rng() % 3),
                       static_cast<int>(40 + 50 * std::sin(a))});
      } else if (kind == 1) {  // zigzags over the same few columns and rows
        pts.push_back({static_cast<int>(rng() % 4) * 30 - 5, static_cast<int>(rng() % 5) * 20});
      } else {  // teeth that all start on one row
        pts.push_back({k * 100 / n, k % 2 ? 5 : 70 + static_cast<int>(rng() % 10)});
      }
    }
    TBlockChannel fast = Mask(100, 80), naive = Mask(100, 80);
    fast.FillPolygonChannel(pts);
    NaiveFill(naive, pts);
    for (int y = 0; y < 128; ++y)
      ASSERT_EQ(RowOf(fast, y, 0, 127), RowOf(naive, y, 0, 127)) << "polygon " << i << " row " << y;
  }
}

// Outlines over many rows and columns of tiles, filled in bands on one and
// on several threads, and while the mask tracks its changes (in turn,
// through the plain spans): the same bytes and the same tiles as the fill
// as written, with fresh coverage and over coverage already there.
TEST(FillPolygonChannel, BandsOnAnyThreadCountEqualTheFillAsWritten) {
  std::mt19937 rng(29);
  for (int i = 0; i < 8; ++i) {
    std::vector<TPoint> pts(3 + rng() % 120);
    for (TPoint& p : pts)
      p = {static_cast<int>(rng() % 800) - 50, static_cast<int>(rng() % 560) - 30};
    const bool over = i % 2 == 1;
    auto prepared = [&] {
      TBlockChannel m = Mask(700, 500);
      if (over) m.ChannelDisc(200, 350, 250, 180, 1, true);
      return m;
    };
    TBlockChannel naive = prepared();
    NaiveFill(naive, pts);
    for (int mode = 0; mode < 3; ++mode) {
      SetWorkerThreadCount(mode == 0 ? 1 : 4);
      TBlockChannel m = prepared();
      if (mode == 2) m.TrackChanges(true);
      m.FillPolygonChannel(pts);
      SetWorkerThreadCount(0);
      ASSERT_EQ(m.TileCount(), naive.TileCount()) << "polygon " << i << " mode " << mode;
      for (int y = 0; y < m.StoreHeight(); ++y)
        ASSERT_EQ(RowOf(m, y, 0, m.StoreWidth() - 1), RowOf(naive, y, 0, m.StoreWidth() - 1))
            << "polygon " << i << " mode " << mode << " row " << y;
    }
  }
}

// Outlines with points far outside the mask and past the range where a
// float holds every integer: crossings of long, steep and nearly flat edges
// whose arithmetic rounds at every step give the fill as written.
TEST(FillPolygonChannel, HugeCoordinatesEqualTheFillAsWritten) {
  std::mt19937 rng(31);
  for (int i = 0; i < 60; ++i) {
    std::vector<TPoint> pts(3 + rng() % 8);
    for (TPoint& p : pts) {
      const int kind = static_cast<int>(rng() % 4);
      const int64_t big = kind == 0   ? INT32_MAX
                          : kind == 1 ? (1 << 24) + 1
                          : kind == 2 ? 100000
                                      : 300;
      auto coordinate = [&](int64_t centre) {
        const int64_t v = static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * big)) - big;
        return static_cast<int>(std::clamp<int64_t>(v + centre, INT32_MIN, INT32_MAX));
      };
      p = {coordinate(50), coordinate(40)};
    }
    if (i % 5 == 0) pts.push_back({INT32_MIN, 45});
    TBlockChannel fast = Mask(100, 80), naive = Mask(100, 80);
    fast.FillPolygonChannel(pts);
    NaiveFill(naive, pts);
    for (int y = 0; y < 128; ++y)
      ASSERT_EQ(RowOf(fast, y, 0, 127), RowOf(naive, y, 0, 127)) << "polygon " << i << " row " << y;
  }
}

// A comb of 65535 points whose teeth give every row far more than a thousand
// crossings; it must fill correctly and quickly.
TEST(FillPolygonChannel, CombOf65535Points) {
  std::vector<TPoint> pts;
  for (int t = 0; t < 16383; ++t) {
    pts.push_back({2 * t, 80});
    pts.push_back({2 * t, 10});
    pts.push_back({2 * t + 1, 10});
    pts.push_back({2 * t + 1, 80});
  }
  pts.push_back({32765, 90});
  pts.push_back({0, 90});
  pts.push_back({0, 85});
  ASSERT_EQ(pts.size(), 65535u);
  TBlockChannel m = Mask(6399, 100);
  const auto start = std::chrono::steady_clock::now();
  m.FillPolygonChannel(pts);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(m.GetChannelPixel(4, 40), 255);  // a tooth
  EXPECT_EQ(m.GetChannelPixel(5, 40), 0);    // a gap
  EXPECT_EQ(m.GetChannelPixel(6000, 40), 255);
  EXPECT_EQ(m.GetChannelPixel(6001, 40), 0);
  EXPECT_EQ(m.GetChannelPixel(5, 85), 255);  // the base
  EXPECT_EQ(m.GetChannelPixel(5, 95), 0);
  // Generous, even under the sanitizers; testing every edge against every
  // line would take minutes.
  EXPECT_LT(seconds, 60.0);
}

TEST(TBlockChannel, CombineAndPaintThroughMask) {
  TBlockChannel src = Mask(200, 200), dst = Mask(200, 200);
  src.CombineChannelRectTo(dst, 0, 0, 200, 200, 13, 7);
  EXPECT_EQ(dst.TileCount(), 0);  // an empty mask creates no tile
  dst.FillChannelRect(0, 0, 100, 100, 200);
  src.CombineChannelRectTo(dst, 10, 10, 30, 30, 50, 50);
  EXPECT_EQ(dst.GetChannelPixel(50, 50), 0);  // cleared coverage
  EXPECT_EQ(dst.GetChannelPixel(79, 79), 0);
  EXPECT_EQ(dst.GetChannelPixel(80, 79), 200);
  src.FillChannelRect(60, 60, 10, 10, 77);
  src.CombineChannelRectTo(dst, 60, 60, 10, 10, 120, 125);  // straddles four tiles
  EXPECT_EQ(dst.GetChannelPixel(120, 125), 77);
  EXPECT_EQ(dst.GetChannelPixel(129, 134), 77);
  EXPECT_EQ(dst.GetChannelPixel(130, 134), 0);

  TBlockImage img;
  img.SetSize(200, 200);
  TBlockChannel empty = Mask(200, 200);
  img.PaintThroughMask(empty, 0, 0, 200, 200, 0xFF0000FF);
  EXPECT_EQ(img.TileCount(), 0);
  TBlockChannel m = Mask(200, 200);
  m.BlendChannelPixel(70, 5, 255, 255);
  m.BlendChannelPixel(71, 5, 128, 255);
  img.PaintThroughMask(m, 0, 0, 200, 200, 0xFF000000);
  EXPECT_EQ(img.TileCount(), 1);                // only where the mask has a tile
  EXPECT_EQ(img.GetPixel(70, 5), 0x00010101u);  // through the table at 255
  EXPECT_EQ(img.GetPixel(71, 5), 0x00808080u);
  EXPECT_EQ(img.GetPixel(72, 5), 0x00FFFFFFu);
}

TEST(TBlockChannel, GreyThumbnailReadsSlackUnclamped) {
  TBlockChannel m = Mask(100, 100);
  m.FillChannel(255);
  TPX t(50, 50);
  m.ShrinkChannelToTPX(t, 0, 0, 50, 50);
  EXPECT_EQ(t.GetPixel(0, 0), 0xFFFFFFFFu);
  // The last box covers pixels 98..100; pixel 100 lies in the slack, which
  // holds 0 (an image thumbnail would clamp to 99 instead).
  EXPECT_EQ(t.GetPixel(49, 49), 0xFF000000u | (255u * 4 / 9) * 0x010101u);
  EXPECT_EQ(t.GetPixel(49, 0), 0xFF000000u | (255u * 6 / 9) * 0x010101u);
}

// Spans at random sub-pixel ends, values and opacities against the
// per-pixel definition, crossing tile borders and the mask's edges.
TEST(ChannelSpan, EqualsThePerPixelDefinition) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> pos(-20, 150);
  for (int i = 0; i < 300; ++i) {
    const float a = pos(rng), b = pos(rng), op = (rng() % 5) / 4.0f;
    const int value = static_cast<int>(rng() % 256), row = static_cast<int>(rng() % 128);
    TBlockChannel m = Mask(100, 100);
    const auto fill = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % 200);
    m.FillChannelRect(0, 0, 128, 128, fill);
    TBlockChannel want = Mask(100, 100);
    m.CombineChannelRectTo(want, 0, 0, 128, 128, 0, 0);  // slack included
    // Now and then the tiles are shared with a snapshot, which the span
    // must leave as it was.
    TBlockChannel snapshot;
    if (i % 3 == 0) m.ShareTilesTo(snapshot);
    (i & 1 ? m.ChannelVSpan(row, value, a, b, op) : m.ChannelHSpan(row, value, a, b, op));
    if (i % 3 == 0) {
      for (int y = 0; y < 128; y += 7)
        for (int x = 0; x < 128; ++x) ASSERT_EQ(snapshot.GetChannelPixel(x, y), fill) << i;
    }
    const int h = TruncI((double{b} - a) / 2 * 64), c = TruncI((double{a} + b) / 2 * 64);
    const int w = TruncI(static_cast<double>(value) * op) & 255;
    for (int p = TruncI(double{a} - 1); p <= TruncI(double{b} + 1); ++p) {
      int v = w;
      if (!(std::abs(c - 64 * p) + 64 < h)) {
        int n = 0;
        for (int s = 0; s < 64; ++s) n += std::abs(64 * p + s - c) < h;
        v = w * n / 64;
      }
      const int x = i & 1 ? row : p, y = i & 1 ? p : row;
      if (v > want.GetChannelPixel(x, y))
        want.BlendChannelPixel(x, y, static_cast<uint8_t>(v), 255);
    }
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x)
        ASSERT_EQ(m.GetChannelPixel(x, y), want.GetChannelPixel(x, y))
            << i << " at " << x << "," << y << " span " << a << ".." << b << " v " << value
            << " op " << op;
  }
}

TEST(TBlockChannel, GreyThumbnailEqualsThePlainBoxMean) {
  std::mt19937 rng(31);
  TBlockChannel m = Mask(300, 170);
  for (int i = 0; i < 3000; ++i)
    m.BlendChannelPixel(rng() % 330, rng() % 200, static_cast<uint8_t>(rng()), 255);
  for (auto [w, h] : {std::pair{48, 48}, {7, 300}, {300, 170}, {1, 1}, {50, 2}}) {
    TPX got(w, h);
    m.ShrinkChannelToTPX(got, 0, 0, w, h);
    const uint32_t sx = static_cast<uint32_t>(300.0 / w * 1024);
    const uint32_t sy = static_cast<uint32_t>(170.0 / h * 1024);
    const int fx = 300 / w, fy = 170 / h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t sum = 0;
        for (int j = 0; j <= fy; ++j)
          for (int i = 0; i <= fx; ++i)
            sum += m.GetChannelPixel(static_cast<int>((sx * x) >> 10) + i,
                                     static_cast<int>((sy * y) >> 10) + j);
        const uint32_t mean = sum / static_cast<uint32_t>((fx + 1) * (fy + 1));
        ASSERT_EQ(got.GetPixel(x, y), 0xFF000000u | mean * 0x010101u) << w << "x" << h;
      }
  }
}

// Random fills, blends and mask-to-mask copies (moved, in place, partly
// outside, huge) against dense planes that read 0 outside the valid tiles.
TEST(TBlockChannel, MatchesADenseShadowUnderRandomOperations) {
  struct Plane {
    int sw, sh;
    std::vector<uint8_t> v;
    Plane(int w, int h) : sw(((w >> 6) + 1) * 64), sh(((h >> 6) + 1) * 64), v(sw * sh, 0) {}
    bool In(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < sw && y < sh; }
    uint8_t Get(int64_t x, int64_t y) const { return In(x, y) ? v[y * sw + x] : 0; }
    void Set(int64_t x, int64_t y, uint8_t c) {
      if (In(x, y)) v[y * sw + x] = c;
    }
  };
  std::mt19937 rng(77);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 10; ++round) {
    const int sizes[] = {64, 90, 130};
    const int w[2] = {sizes[rnd(0, 2)], sizes[rnd(0, 2)]},
              h[2] = {sizes[rnd(0, 2)], sizes[rnd(0, 2)]};
    TBlockChannel m[2] = {Mask(w[0], h[0]), Mask(w[1], h[1])};
    Plane p[2] = {Plane(w[0], h[0]), Plane(w[1], h[1])};
    for (int step = 0; step < 80; ++step) {
      const int i = rnd(0, 1), op = rnd(0, 2);
      const int x = rnd(-80, 210), y = rnd(-80, 210);
      const int W = rnd(0, 9) == 0 ? (rnd(0, 1) ? -5 : 1 << 30) : rnd(1, 140);
      const int H = rnd(0, 9) == 0 ? (rnd(0, 1) ? -5 : 1 << 30) : rnd(1, 140);
      const uint8_t v = static_cast<uint8_t>(rng());
      if (op == 0) {
        m[i].FillChannelRect(x, y, W, H, v);
        for (int64_t j = std::max(0, y); j < std::min<int64_t>(int64_t{y} + H, p[i].sh); ++j)
          for (int64_t k = std::max(0, x); k < std::min<int64_t>(int64_t{x} + W, p[i].sw); ++k)
            p[i].Set(k, j, v);
      } else if (op == 1) {
        const uint8_t a = static_cast<uint8_t>(rng());
        m[i].BlendChannelPixel(x, y, v, a);
        p[i].Set(x, y, a == 255 ? v : LerpStep(p[i].Get(x, y), v, a));
      } else {
        const bool same = rnd(0, 3) == 0;
        const int dx = same ? x : rnd(-80, 210), dy = same ? y : rnd(-80, 210);
        m[i].CombineChannelRectTo(m[1 - i], x, y, W, H, dx, dy);
        const Plane from = p[i];
        for (int64_t j = 0; j < std::min(H, 400); ++j)
          for (int64_t k = 0; k < std::min(W, 400); ++k)
            if (from.In(x + k, y + j)) p[1 - i].Set(dx + k, dy + j, from.Get(x + k, y + j));
      }
      for (int n = 0; n < 2; ++n)
        for (int yy = -2; yy < p[n].sh + 2; ++yy)
          for (int xx = -2; xx < p[n].sw + 2; ++xx)
            ASSERT_EQ(m[n].GetChannelPixel(xx, yy), p[n].Get(xx, yy))
                << "round " << round << " step " << step << " op " << op << " mask " << n << " at "
                << xx << "," << yy;
    }
  }
}

namespace {

// The coverage disc as defined, one pixel at a time through the mask's
// single-pixel access: the reference for the row-span form.
void PlainChannelDisc(TBlockChannel& m, int Value, float CX, float CY, float Radius, float Opacity,
                      bool Soft) {
  if (!(Radius > 0)) return;
  const bool edgeTest = Radius > 3.0f;
  const int64_t r5 = TruncI(5.0 * Radius);
  if (r5 == 0) return;
  auto sq = [](int64_t v) { return static_cast<uint64_t>(v < 0 ? -v : v) * (v < 0 ? -v : v); };
  const uint64_t rr = sq(r5);
  const int64_t cx5 = TruncI(5.0 * CX), cy5 = TruncI(5.0 * CY);
  const uint64_t w =
      static_cast<uint64_t>(std::clamp(TruncI(static_cast<double>(Value) * Opacity), 0, 255));
  auto inside = [&](int64_t u, int64_t v) { return sq(u) + sq(v) < rr; };
  for (int64_t y = TruncI(double{CY} - Radius); y <= TruncI(double{CY} + Radius); ++y)
    for (int64_t x = TruncI(double{CX} - Radius); x <= TruncI(double{CX} + Radius); ++x) {
      const int64_t dx = 5 * x - cx5, dy = 5 * y - cy5;
      int corners = -1;
      if (edgeTest) {
        corners = inside(dx, dy) + inside(dx + 5, dy) + inside(dx, dy + 5) + inside(dx + 5, dy + 5);
        if (corners == 0) continue;
      }
      uint64_t fall = 0;
      if (Soft) {
        const uint64_t d2 = sq(dx) + sq(dy);
        fall = d2 >= rr ? 0 : 255 - d2 * 255 / rr;
      }
      uint64_t v;
      if (corners == 4) {
        v = Soft ? (w * fall) >> 8 : w;
      } else {
        uint64_t n = 0;
        for (int64_t i = 0; i <= 4; ++i)
          for (int64_t j = 0; j <= 4; ++j) n += inside(dx + j, dy + i);
        v = Soft ? ((w * n * fall) >> 8) / 25 : (w * n) / 25;
      }
      const int ix = static_cast<int>(x), iy = static_cast<int>(y);
      if (x < 0 || y < 0 || x >= m.StoreWidth() || y >= m.StoreHeight()) continue;
      if (static_cast<uint8_t>(v) > m.GetChannelPixel(ix, iy))
        m.BlendChannelPixel(ix, iy, static_cast<uint8_t>(v), 255);
    }
}

}  // namespace

// The disc fills each row as spans per tile and notes the columns it raised;
// the bytes, the tiles made and the noted changes must follow the
// per-pixel definition.
TEST(ChannelDisc, RowSpansEqualThePerPixelDefinition) {
  std::mt19937 rng(23);
  auto uni = [&](double a, double b) {
    return ToSingle(a + (b - a) * static_cast<double>(rng() % 100000) / 100000.0);
  };
  for (int trial = 0; trial < 300; ++trial) {
    TBlockChannel a = Mask(300, 200), b = Mask(300, 200);
    a.TrackChanges(true);
    const int dabs = 1 + static_cast<int>(rng() % 6);
    for (int d = 0; d < dabs; ++d) {
      const float cx = uni(-40, 340), cy = uni(-40, 240);
      const float r = trial % 3 == 0 ? uni(0, 4) : uni(0, 90);
      const float op = uni(0, 1.05);
      const int value = trial % 4 == 0 ? static_cast<int>(rng() % 33) : 255;
      const bool soft = rng() % 2 == 0;
      a.ChannelDisc(value, cx, cy, r, op, soft);
      PlainChannelDisc(b, value, cx, cy, r, op, soft);
    }
    ASSERT_EQ(a.TileCount(), b.TileCount()) << trial;
    std::vector<int> changedRows;
    for (int y = 0; y < a.StoreHeight(); ++y) {
      ASSERT_EQ(RowOf(a, y, 0, a.StoreWidth() - 1), RowOf(b, y, 0, b.StoreWidth() - 1))
          << trial << " row " << y;
    }
    // Every raised byte lies inside its row's noted range.
    std::vector<std::pair<int, int>> noted(static_cast<size_t>(a.StoreHeight()), {INT_MAX, -1});
    a.TakeChanges(0, 0, a.StoreWidth(), a.StoreHeight(), [&](int y, int lo, int hi) {
      noted[static_cast<size_t>(y)] = {lo, hi};
    });
    for (int y = 0; y < a.StoreHeight(); ++y)
      for (int x = 0; x < a.StoreWidth(); ++x)
        if (a.GetChannelPixel(x, y) != 0) {
          ASSERT_LE(noted[static_cast<size_t>(y)].first, x) << trial;
          ASSERT_GE(noted[static_cast<size_t>(y)].second, x) << trial;
        }
  }
}

// A stroke's dabs share a few disc shapes (one per radius and fifth-pixel
// offset of the centre), kept between calls. Strokes of one radius, with the
// opacity and the value changing between dabs, against the per-pixel
// definition: the kept shapes, discs too large to keep (each row worked out
// where it is clipped) and centres far outside the mask.
TEST(ChannelDisc, ReusedShapesEqualThePerPixelDefinition) {
  std::mt19937 rng(29);
  auto uni = [&](double a, double b) {
    return ToSingle(a + (b - a) * static_cast<double>(rng() % 100000) / 100000.0);
  };
  struct Case {
    float radius;
    bool soft;
    int dabs;
  };
  for (const Case c :
       {Case{2.5f, false, 40}, Case{3.2f, true, 40}, Case{8, false, 40}, Case{33.3f, false, 40},
        Case{40, true, 40}, Case{128, false, 40}, Case{150, true, 6}, Case{1030, false, 2}}) {
    TBlockChannel a = Mask(300, 200), b = Mask(300, 200);
    a.TrackChanges(true);
    float x = uni(-20, 320), y = uni(-20, 220);
    for (int d = 0; d < c.dabs; ++d) {
      x = ToSingle(x + uni(-9, 9));
      y = ToSingle(y + uni(-9, 9));
      const float op = d % 3 == 0 ? uni(0, 1) : 1.0f;
      const int value = c.soft ? static_cast<int>(rng() % 33) : 255;
      a.ChannelDisc(value, x, y, c.radius, op, c.soft);
      PlainChannelDisc(b, value, x, y, c.radius, op, c.soft);
    }
    // Far off the mask: nothing.
    a.ChannelDisc(255, -5000.3f, 100, c.radius, 1, c.soft);
    ASSERT_EQ(a.TileCount(), b.TileCount()) << c.radius;
    for (int yy = 0; yy < a.StoreHeight(); ++yy)
      ASSERT_EQ(RowOf(a, yy, 0, a.StoreWidth() - 1), RowOf(b, yy, 0, b.StoreWidth() - 1))
          << c.radius << " row " << yy;
  }
}

// More shapes than are kept, each coming back after the others have pushed
// it out, and some found again while still kept: every dab must follow the
// per-pixel definition whichever way its shape was found or built.
TEST(ChannelDisc, ShapesPushedOutAndBuiltAgainEqualThePerPixelDefinition) {
  // 32 radii of at most 12 px (their shapes are built at once) at 25
  // fifth-pixel offsets: 800 keys, more than are kept, each drawn twice
  // running (found the second time), in three rounds on fresh masks (the
  // shapes are kept between them).
  for (int round = 0; round < 3; ++round) {
    TBlockChannel a = Mask(200, 330), b = Mask(200, 330);
    a.TrackChanges(true);
    for (int k = 0; k < 800; ++k) {
      const float r = ToSingle(3.1 + (k / 25) * 0.28);
      const float cx = ToSingle(20.0 + (k % 40) * 4.0 + (k % 5) * 0.2);
      const float cy = ToSingle(20.0 + (k / 40) * 15.0 + (k / 5 % 5) * 0.2);
      for (int twice = 0; twice < 2; ++twice) {
        const float x = ToSingle(cx + twice * 3.0);
        a.ChannelDisc(255, x, cy, r, 1.0f, false);
        PlainChannelDisc(b, 255, x, cy, r, 1.0f, false);
      }
    }
    ASSERT_EQ(a.TileCount(), b.TileCount()) << round;
    for (int y = 0; y < a.StoreHeight(); ++y)
      ASSERT_EQ(RowOf(a, y, 0, a.StoreWidth() - 1), RowOf(b, y, 0, b.StoreWidth() - 1))
          << round << " row " << y;
  }
}

// A pen stroke whose radius follows the pressure: dabs close together, each
// of a new radius, most of each on the one before, crossing tile edges and
// the mask's edges. The mask must follow the per-pixel definition, and every
// raised byte must lie in its row's noted range, also where a dab lowers its
// value below what earlier ones left (max-combining) and where radii come
// back often enough for their shapes to be kept.
TEST(ChannelDisc, PressureSizedStrokesEqualThePerPixelDefinition) {
  std::mt19937 rng(31);
  auto uni = [&](double a, double b) {
    return ToSingle(a + (b - a) * static_cast<double>(rng() % 100000) / 100000.0);
  };
  struct Case {
    float lo, hi;  // radius range
    float step;    // spacing of the dabs
    bool fade;     // opacity varies from dab to dab
    int dabs;
  };
  for (const Case c :
       {Case{3.5f, 8, 1, false, 160}, Case{14, 32, 4, false, 90}, Case{14, 32, 4, true, 90},
        Case{56, 128, 9, false, 30}, Case{2, 6, 0.7f, true, 200}}) {
    TBlockChannel a = Mask(300, 200), b = Mask(300, 200);
    a.TrackChanges(true);
    float x = -20, y = uni(20, 180);
    for (int d = 0; d < c.dabs; ++d) {
      const float t = static_cast<float>(d) / static_cast<float>(c.dabs);
      const float r = ToSingle(c.lo + (c.hi - c.lo) * (0.5 + 0.5 * std::sin(9.0 * t)));
      const float op = c.fade ? uni(0.2, 1) : 1.0f;
      a.ChannelDisc(255, x, y, r, op, false);
      PlainChannelDisc(b, 255, x, y, r, op, false);
      x = ToSingle(x + c.step);
      y = ToSingle(y + uni(-0.4 * c.step, 0.4 * c.step));
      if (x > 330) x = -20;
    }
    ASSERT_EQ(a.TileCount(), b.TileCount()) << c.lo;
    std::vector<std::pair<int, int>> noted(static_cast<size_t>(a.StoreHeight()), {INT_MAX, -1});
    a.TakeChanges(0, 0, a.StoreWidth(), a.StoreHeight(), [&](int yy, int lo, int hi) {
      noted[static_cast<size_t>(yy)] = {lo, hi};
    });
    for (int yy = 0; yy < a.StoreHeight(); ++yy) {
      ASSERT_EQ(RowOf(a, yy, 0, a.StoreWidth() - 1), RowOf(b, yy, 0, b.StoreWidth() - 1))
          << c.lo << " row " << yy;
      for (int xx = 0; xx < a.StoreWidth(); ++xx)
        if (a.GetChannelPixel(xx, yy) != 0) {
          ASSERT_LE(noted[static_cast<size_t>(yy)].first, xx) << c.lo;
          ASSERT_GE(noted[static_cast<size_t>(yy)].second, xx) << c.lo;
        }
    }
  }
}
