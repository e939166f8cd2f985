#include "engine/block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <vector>

#include "engine/blend_rows.h"
#include "engine/blend_tables.h"

namespace {

// A dense picture of what a block must read: every storable pixel, with the
// blank colour everywhere else.
struct Shadow {
  int w = 0, h = 0, sw = 0, sh = 0;
  TPixel blank = 0;
  std::vector<TPixel> px;

  Shadow(int W, int H, TPixel b)
      : w(W),
        h(H),
        sw(((W >> 6) + 1) * 64),
        sh(((H >> 6) + 1) * 64),
        blank(b),
        px(static_cast<size_t>(sw) * sh, b) {}
  bool In(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < sw && y < sh; }
  TPixel Get(int64_t x, int64_t y) const { return In(x, y) ? px[y * sw + x] : blank; }
  void Set(int64_t x, int64_t y, TPixel c) {
    if (In(x, y)) px[y * sw + x] = c;
  }
};

TPixel Lerp(TPixel d, TPixel c, uint8_t a) {
  if (a == 255) return c;
  TPixel out = d & 0xFF000000u;
  for (int sh = 0; sh < 24; sh += 8)
    out |= TPixel{LerpStep(static_cast<uint8_t>(d >> sh), static_cast<uint8_t>(c >> sh), a)} << sh;
  return out;
}

// The i in [0, W) for which both Start + i lies in [0, limA) and Other + i in
// [0, limB): the part of a rectangle that can matter.
std::pair<int64_t, int64_t> Overlap(int64_t W, int64_t start, int64_t limA, int64_t other,
                                    int64_t limB) {
  const int64_t lo = std::max<int64_t>({0, -start, -other});
  const int64_t hi = std::min<int64_t>({W, limA - start, limB - other});
  return {lo, hi};
}

void ExpectSame(const TBlockImage& b, const Shadow& s, const char* what) {
  for (int y = -2; y < s.sh + 2; ++y)
    for (int x = -2; x < s.sw + 2; ++x)
      if (b.GetPixel(x, y) != s.Get(x, y)) {
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex
                      << b.GetPixel(x, y) << ", want " << s.Get(x, y);
        return;
      }
  for (int v : {INT_MIN, -65, 6464, 100000, INT_MAX}) ASSERT_EQ(b.GetPixel(v, 0), s.blank) << what;
}

}  // namespace

TEST(TileGrid, FloorArithmeticAndPieces) {
  EXPECT_EQ(TileIndexOf(-1), -1);
  EXPECT_EQ(TileOffsetOf(-1), 63);
  EXPECT_EQ(TileIndexOf(-64), -1);
  EXPECT_EQ(TileIndexOf(-65), -2);
  EXPECT_EQ(TileOffsetOf(-65), 63);
  EXPECT_EQ(TileSpan(60, 10), 2);
  EXPECT_EQ(TileSpan(0, 64), 1);
  EXPECT_EQ(TileSpan(0, 0), 0);
  EXPECT_EQ(TileSpan(0, -5), 0);  // a negative size is empty, never a count
  EXPECT_EQ(TileCountOfRect(-5, -5, -10, -10), 0);
  EXPECT_EQ(TileCountOfRect(63, 0, 2, 129), 2 * 3);

  struct Case {
    int x, y, w, h, index;
    TTilePart want;
  } cases[] = {
      {60, 0, 10, 10, 0, {60, 0, 4, 10, 0, 0, 0, 0}},
      {60, 0, 10, 10, 1, {0, 0, 6, 10, 4, 0, 1, 0}},
      {-10, 0, 20, 1, 0, {54, 0, 10, 1, 0, 0, -1, 0}},
      {-10, 0, 20, 1, 1, {0, 0, 10, 1, 10, 0, 0, 0}},
      {0, 60, 64, 70, 2, {0, 0, 64, 2, 0, 68, 0, 2}},
      {130, 5, 1, 1, 0, {2, 5, 1, 1, 0, 0, 2, 0}},
  };
  for (const Case& c : cases) {
    TTilePart p;
    ASSERT_TRUE(GetTilePart(c.index, c.x, c.y, c.w, c.h, p)) << c.x << " " << c.index;
    EXPECT_EQ(std::tie(p.InX, p.InY, p.InW, p.InH, p.OffX, p.OffY, p.Col, p.Row),
              std::tie(c.want.InX, c.want.InY, c.want.InW, c.want.InH, c.want.OffX, c.want.OffY,
                       c.want.Col, c.want.Row))
        << c.x << "," << c.y << " " << c.w << "x" << c.h << " piece " << c.index;
  }
  TTilePart p;
  EXPECT_FALSE(GetTilePart(2, 60, 0, 10, 10, p));
  EXPECT_FALSE(GetTilePart(0, 0, 0, 0, 10, p));
  EXPECT_FALSE(GetTilePart(0, 0, 0, -64, -64, p));
}

TEST(TBlockImage, NewBlockAndValidRange) {
  TBlockImage b;
  b.SetSize(1000, 1000);
  EXPECT_EQ(b.TileCount(), 0);
  EXPECT_EQ(b.MemoryUsage(), 0);
  EXPECT_EQ(b.GetPixel(500, 500), 0x00FFFFFFu);
  int x, y, w, h;
  b.GetUsedBounds(x, y, w, h);
  EXPECT_EQ(std::tie(x, y, w, h), std::make_tuple(0, 0, 64, 64));

  b.SetSize(100, 100);
  b.SetPixel(120, 5, 0xFF112233);  // slack of the last tile column
  b.SetPixel(128, 5, 0xFF445566);
  b.SetPixel(-1, 5, 0xFF778899);
  EXPECT_EQ(b.GetPixel(120, 5), 0xFF112233u);
  EXPECT_EQ(b.GetPixel(128, 5), 0x00FFFFFFu);
  EXPECT_EQ(b.GetPixel(-1, 5), 0x00FFFFFFu);
  EXPECT_EQ(b.TileCount(), 1);
  EXPECT_EQ(b.MemoryUsage(), 16384);
  b.SetPixel(70, 127, 1);
  b.GetUsedBounds(x, y, w, h);
  EXPECT_EQ(std::tie(x, y, w, h), std::make_tuple(64, 0, 64, 128));
  // Reads of the clamped accessor stay inside the image, not the slack.
  int32_t A = 0, R = 0, G = 0, B = 0;
  b.GetPixelARGB(1000, 5, A, R, G, B, false);
  EXPECT_EQ(std::tie(A, R, G, B), std::make_tuple(0, 255, 255, 255));
  b.SetPixel(99, 0, 0x80010203);
  b.GetPixelARGB(99, -7, A, R, G, B, true);
  EXPECT_EQ(std::tie(A, R, G, B), std::make_tuple(128, 256, 257, 258));
}

TEST(TBlockImage, SizesBeyondTheGridAreClampedAndNeverWrittenPast) {
  TBlockImage b;
  b.SetSize(6400, 7000);
  EXPECT_EQ(b.Width(), MaxBlockSize);
  EXPECT_EQ(b.Height(), MaxBlockSize);
  // 6399 is the last storable pixel: tile 99 ends there and tile 100 would
  // lie outside the grid.
  for (int v = 6390; v < 6470; ++v) {
    b.BlendPixel(v, 6399, 0xFF0000FF, 128);
    b.SetPixel(v, v, 0xFF000001u + v);
  }
  EXPECT_EQ(b.GetPixel(6399, 6399), 0xFF000001u + 6399);
  EXPECT_EQ(b.GetPixel(6400, 6400), 0x00FFFFFFu);
  EXPECT_FALSE(b.IsTileIndexValid(100, 0));
  b.FillRect(-(1 << 30), -(1 << 30), INT_MAX, INT_MAX, 0xFF000000);  // clipped, in bounded time
  EXPECT_EQ(b.TileCount(), 100 * 100);
  EXPECT_EQ(b.GetPixel(6399, 0), 0xFF000000u);
  EXPECT_EQ(b.GetPixel(6400, 0), 0x00FFFFFFu);
  b.SetSize(-5, INT_MIN);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_EQ(b.TileCount(), 0);
  b.SetPixel(63, 63, 5);  // tile 0 stays valid for an empty block
  EXPECT_EQ(b.GetPixel(63, 63), 5u);
  EXPECT_FALSE(b.IsTileIndexValid(1, 0));

  // Negative and huge rectangles: nothing, or the clipped part only.
  TBlockImage c;
  c.SetSize(100, 100);
  c.FillRect(10, 10, -5, 20, 1);
  c.FillRect(10, 10, 20, -5, 1);
  EXPECT_EQ(c.TileCount(), 0);
  TPX t(8, 8);
  c.CopyRectToTPX(t, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0);
  c.MultiplyRectToTPX(t, 0, 0, INT_MAX, INT_MAX, INT_MIN, INT_MIN, 255);
  c.CopyRectToBlock(b, -(1 << 30), 0, INT_MAX, 1 << 30, INT_MAX, INT_MIN);
  c.PutRectFromTPX(t, INT_MAX, INT_MIN, INT_MAX, INT_MAX, -(1 << 30), -(1 << 30));
  EXPECT_EQ(c.GetPixel(127, 127), t.GetPixel(7, 7));
  c.CompactRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
}

TEST(TBlockImage, CompactionRules) {
  TBlockImage b;
  b.SetSize(128, 64);
  TPX src(128, 64);
  src.Fill(0xFF00FF00);
  b.LoadFromTPX(src);
  ASSERT_NE(b.GetTile(2, 0), nullptr);  // the whole slack column exists, blank
  EXPECT_EQ(b.GetPixel(130, 3), 0x00FFFFFFu);
  b.Compact();
  EXPECT_EQ(b.GetTile(2, 0), nullptr);
  EXPECT_NE(b.GetTile(0, 0), nullptr);

  b.FillRect(0, 0, 64, 64, 0xFFFFFFFF);  // alpha is ignored by compaction
  b.FillRect(64, 0, 64, 64, 0xFFFFFFFF);
  b.SetPixel(70, 9, 0x00FFFFFE);
  b.Compact();
  EXPECT_EQ(b.GetTile(0, 0), nullptr);
  EXPECT_NE(b.GetTile(1, 0), nullptr);

  // The examined columns follow the left tile and the width in whole tiles,
  // so a rectangle crossing into column 1 leaves that column alone.
  TBlockImage c;
  c.SetSize(200, 64);
  c.NeedImageTile(0, 0);
  c.NeedImageTile(1, 0);
  c.CompactRect(60, 0, 10, 10);
  EXPECT_EQ(c.GetTile(0, 0), nullptr);
  EXPECT_NE(c.GetTile(1, 0), nullptr);
}

TEST(TBlockImage, BlockCopiesAndTheBlankColourRule) {
  TBlockImage a, b;
  a.SetSize(200, 200);
  b.SetSize(200, 200);
  a.CopyRectToBlock(b, 0, 0, 200, 200, 30, 17);
  EXPECT_EQ(b.TileCount(), 0);  // equal blanks over a blank source
  a.SetBlankColor(0x00000000);
  a.CopyRectToBlock(b, 10, 10, 20, 20, 100, 100);
  EXPECT_EQ(b.GetPixel(100, 100), 0x00000000u);
  EXPECT_EQ(b.GetPixel(119, 119), 0x00000000u);
  EXPECT_EQ(b.GetPixel(120, 119), 0x00FFFFFFu);

  // A clone copies whole tiles, slack included, and keeps its own size.
  a.SetPixel(199, 3, 0xFF0000AA);
  a.SetPixel(250, 250, 0xFF0000BB);
  TBlockImage c;
  c.SetSize(100, 300);
  c.SetPixel(5, 5, 1);
  a.CloneTo(c);
  EXPECT_EQ(c.Width(), 100);
  EXPECT_EQ(c.BlankColor(), 0x00000000u);
  EXPECT_EQ(c.GetPixel(5, 5), 0x00000000u);
  EXPECT_EQ(c.GetPixel(250, 250), 0x00000000u);  // column 3 is not valid in c
  EXPECT_EQ(c.GetTile(3, 3), nullptr);
  a.CloneTo(a);  // a clone onto itself keeps the content
  EXPECT_EQ(a.GetPixel(250, 250), 0xFF0000BBu);
}

TEST(TBlockImage, WholeImageTransforms) {
  TBlockImage b;
  b.SetSize(70, 3);
  b.Invert();  // an empty multiply layer inverts to opaque black
  EXPECT_EQ(b.GetPixel(0, 0), 0xFF000000u);
  EXPECT_EQ(b.GetPixel(69, 2), 0xFF000000u);
  EXPECT_EQ(b.GetPixel(70, 2), 0x00FFFFFFu);  // slack is not part of the image
  b.SetPixel(0, 0, 1);
  b.SetPixel(69, 2, 2);
  b.FlipHorizontal();
  EXPECT_EQ(b.GetPixel(69, 0), 1u);
  b.FlipVertical();
  EXPECT_EQ(b.GetPixel(69, 2), 1u);
  EXPECT_EQ(b.GetPixel(0, 0), 2u);
  TBlockImage r;
  r.SetSize(70, 3);
  b.Rotate180To(r);
  EXPECT_EQ(r.GetPixel(0, 0), 1u);
  EXPECT_EQ(r.GetPixel(69, 2), 2u);
  b.Rotate180To(b);
  EXPECT_EQ(b.GetPixel(0, 0), 1u);
  EXPECT_EQ(b.GetPixel(69, 2), 2u);
}

// Inverting an image whose tiles a snapshot shares writes new tiles: whole
// ones and those cut by the image's edge, the slack kept, the snapshot left
// as it was.
TEST(TBlockImage, InvertingSharedTilesLeavesTheSnapshot) {
  TBlockImage b;
  b.SetSize(150, 100);
  std::mt19937 rng(3);
  for (int y = 0; y < b.StoreHeight(); ++y)
    for (int x = 0; x < b.StoreWidth(); ++x) b.SetPixel(x, y, rng());
  b.FreeImageTile(1, 0);
  TBlockImage before;
  b.ShareTilesTo(before);
  std::vector<TPixel> old;
  for (int y = 0; y < b.StoreHeight(); ++y)
    for (int x = 0; x < b.StoreWidth(); ++x) old.push_back(b.GetPixel(x, y));
  b.Invert();
  size_t i = 0;
  for (int y = 0; y < b.StoreHeight(); ++y)
    for (int x = 0; x < b.StoreWidth(); ++x, ++i) {
      const bool inside = x < b.Width() && y < b.Height();
      ASSERT_EQ(b.GetPixel(x, y), inside ? ~old[i] : old[i]) << x << "," << y;
      ASSERT_EQ(before.GetPixel(x, y), old[i]) << x << "," << y;
    }
  EXPECT_NE(b.GetTile(0, 0), before.GetTile(0, 0));
}

// Random sequences of every writing operation, with random positions that
// cross tile borders, lie outside or are huge, against the dense shadow.
TEST(TBlockImage, MatchesADenseShadowUnderRandomOperations) {
  std::mt19937 rng(1234);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int sizes[] = {64, 100, 128, 150, 200};
  const TPixel blanks[] = {0x00FFFFFF, 0x00000000, 0x00123456};
  for (int round = 0; round < 12; ++round) {
    const int aw = sizes[rnd(0, 4)], ah = sizes[rnd(0, 4)];
    const int bw = sizes[rnd(0, 4)], bh = sizes[rnd(0, 4)];
    TBlockImage A, B;
    A.SetSize(aw, ah);
    B.SetSize(bw, bh);
    B.SetBlankColor(blanks[rnd(0, 2)]);
    Shadow sa(aw, ah, A.BlankColor()), sb(bw, bh, B.BlankColor());
    TPX T(90, 70);
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 90; ++x) T.SetPixel(x, y, rng());
    auto coord = [&](int lim) {
      switch (rnd(0, 9)) {
        case 0:
          return rnd(-100000, 100000);
        case 1:
          return rnd(0, 1) ? INT_MIN / 2 : INT_MAX / 2;
        default:
          return rnd(-70, lim + 70);
      }
    };
    auto size = [&]() {
      switch (rnd(0, 12)) {
        case 0:
          return rnd(-50, 0);
        case 1:
          return 1 << 30;
        default:
          return rnd(1, 150);
      }
    };
    for (int step = 0; step < 60; ++step) {
      const int op = rnd(0, 11);
      const TPixel c = rng();
      const int x = coord(aw), y = coord(ah), w = size(), h = size();
      const int dx = coord(aw), dy = coord(ah);
      switch (op) {
        case 0:
          A.SetPixel(x, y, c), sa.Set(x, y, c);
          break;
        case 1: {
          const uint8_t a = static_cast<uint8_t>(rnd(0, 3) == 0 ? 255 : rnd(0, 255));
          A.BlendPixel(x, y, c, a);
          sa.Set(x, y, Lerp(sa.Get(x, y), c, a));
          break;
        }
        case 2: {
          A.FillRect(x, y, w, h, c);
          auto [i0, i1] = Overlap(w, x, sa.sw, 0, INT_MAX);
          auto [j0, j1] = Overlap(h, y, sa.sh, 0, INT_MAX);
          for (int64_t j = j0; j < j1; ++j)
            for (int64_t i = i0; i < i1; ++i) sa.Set(x + i, y + j, c);
          break;
        }
        case 3: {
          A.PutRectFromTPX(T, x, y, w, h, dx, dy);
          auto [i0, i1] = Overlap(w, dx, sa.sw, 0, INT_MAX);
          auto [j0, j1] = Overlap(h, dy, sa.sh, 0, INT_MAX);
          for (int64_t j = j0; j < j1; ++j)
            for (int64_t i = i0; i < i1; ++i)
              sa.Set(dx + i, dy + j,
                     T.GetPixel(static_cast<int>(std::clamp<int64_t>(x + i, 0, 89)),
                                static_cast<int>(std::clamp<int64_t>(y + j, 0, 69))));
          break;
        }
        case 4: {  // into a plain image, by copy or by a layer mode
          const int mode = rnd(0, 3);
          const uint8_t a = static_cast<uint8_t>(rnd(0, 2) == 0 ? 255 : rnd(0, 255));
          const int tx = rnd(-100, 100), ty = rnd(-100, 100);
          TPX want = T;
          auto [i0, i1] = Overlap(w, x, sa.sw, tx, 90);
          auto [j0, j1] = Overlap(h, y, sa.sh, ty, 70);
          for (int64_t j = j0; j < j1; ++j)
            for (int64_t i = i0; i < i1; ++i) {
              TPixel& d = want.Row(static_cast<int>(ty + j))[tx + i];
              const TPixel s = sa.Get(x + i, y + j);
              if (mode == 0) {
                d = s;
              } else if (A.HasTileAt(static_cast<int>(x + i), static_cast<int>(y + j)) && a) {
                if (mode == 1) blend_rows::MultiplyRowScalar(&s, &d, 1, a);
                if (mode == 2) blend_rows::AddRowScalar(&s, &d, 1, a);
                if (mode == 3) blend_rows::SubtractRowScalar(&s, &d, 1, a);
              }
            }
          if (mode == 0) A.CopyRectToTPX(T, x, y, w, h, tx, ty);
          if (mode == 1) A.MultiplyRectToTPX(T, x, y, w, h, tx, ty, a);
          if (mode == 2) A.AddRectToTPX(T, x, y, w, h, tx, ty, a);
          if (mode == 3) A.SubtractRectToTPX(T, x, y, w, h, tx, ty, a);
          for (int j = 0; j < 70; ++j)
            for (int i = 0; i < 90; ++i)
              ASSERT_EQ(T.GetPixel(i, j), want.GetPixel(i, j)) << "mode " << mode;
          break;
        }
        case 5:
        case 6: {  // between blocks, both ways, sometimes to the same position
          const bool same = rnd(0, 3) == 0;
          const int tx = same ? x : dx, ty = same ? y : dy;
          TBlockImage& from = op == 5 ? B : A;
          TBlockImage& to = op == 5 ? A : B;
          Shadow& sf = op == 5 ? sb : sa;
          Shadow& st = op == 5 ? sa : sb;
          if (op == 6) {  // give the source some content of its own
            const int fw = rnd(0, 90), fh = rnd(0, 90);
            from.FillRect(x, y, fw, fh, c);
            auto [i0, i1] = Overlap(fw, x, sf.sw, 0, INT_MAX);
            auto [j0, j1] = Overlap(fh, y, sf.sh, 0, INT_MAX);
            for (int64_t j = j0; j < j1; ++j)
              for (int64_t i = i0; i < i1; ++i) sf.Set(x + i, y + j, c);
          }
          from.CopyRectToBlock(to, x, y, w, h, tx, ty);
          auto [i0, i1] = Overlap(w, x, sf.sw, tx, st.sw);
          auto [j0, j1] = Overlap(h, y, sf.sh, ty, st.sh);
          for (int64_t j = j0; j < j1; ++j)
            for (int64_t i = i0; i < i1; ++i) st.Set(tx + i, ty + j, sf.Get(x + i, y + j));
          break;
        }
        case 7: {
          TPX src(aw, ah);
          for (int j = 0; j < ah; ++j)
            for (int i = 0; i < aw; ++i) src.SetPixel(i, j, rng() | (rnd(0, 1) ? 0 : 0xFFFFFF));
          A.LoadFromTPX(src);
          for (int j = 0; j < sa.sh; ++j)
            for (int i = 0; i < sa.sw; ++i)
              sa.Set(i, j, i < aw && j < ah ? src.GetPixel(i, j) : sa.blank);
          break;
        }
        case 8:
        case 9: {
          int c0 = -1, c1 = 1000, r0 = -1, r1 = 1000;
          if (op == 9) {
            A.CompactRect(x, y, w, h);
            c0 = TileIndexOf(x) - 1, c1 = TileIndexOf(x) + w / 64;
            r0 = TileIndexOf(y) - 1, r1 = TileIndexOf(y) + h / 64;
          } else {
            A.Compact();
          }
          for (int tr = std::max(r0, 0); tr <= std::min(r1, ah >> 6); ++tr)
            for (int tc = std::max(c0, 0); tc <= std::min(c1, aw >> 6); ++tc) {
              bool blank = true;
              for (int j = 0; j < 64; ++j)
                for (int i = 0; i < 64; ++i)
                  blank &= ((sa.Get(tc * 64 + i, tr * 64 + j) ^ sa.blank) & 0xFFFFFF) == 0;
              if (blank)
                for (int j = 0; j < 64; ++j)
                  for (int i = 0; i < 64; ++i) sa.Set(tc * 64 + i, tr * 64 + j, sa.blank);
            }
          break;
        }
        case 10: {
          const int kind = rnd(0, 2);
          Shadow old = sa;
          if (kind == 0) A.FlipVertical();
          if (kind == 1) A.FlipHorizontal();
          if (kind == 2) A.Invert();
          for (int j = 0; j < ah; ++j)
            for (int i = 0; i < aw; ++i)
              sa.Set(i, j,
                     kind == 0   ? old.Get(i, ah - 1 - j)
                     : kind == 1 ? old.Get(aw - 1 - i, j)
                                 : ~old.Get(i, j));
          break;
        }
        case 11: {
          TBlockImage r;
          r.SetSize(aw, ah);
          A.Rotate180To(r);
          Shadow sr(aw, ah, r.BlankColor());
          for (int j = 0; j < ah; ++j)
            for (int i = 0; i < aw; ++i) sr.Set(i, j, sa.Get(aw - 1 - i, ah - 1 - j));
          ExpectSame(r, sr, "Rotate180To");
          break;
        }
      }
      ExpectSame(A, sa, "A");
      ExpectSame(B, sb, "B");
      if (HasFailure()) FAIL() << "round " << round << " step " << step << " op " << op;
    }
  }
}

namespace {

// The thumbnail rule written plainly: steps in 22.10 fixed point, boxes one
// sample wider than the step, clamped reads.
void NaiveShrink(const TBlockImage& b, TPX& d) {
  const int DW = d.Width(), DH = d.Height();
  const uint32_t sx = static_cast<uint32_t>(static_cast<double>(b.Width()) / DW * 1024);
  const uint32_t sy = static_cast<uint32_t>(static_cast<double>(b.Height()) / DH * 1024);
  const int fx = b.Width() / DW, fy = b.Height() / DH;
  for (int y = 0; y <= DH; ++y)
    for (int x = 0; x <= DW; ++x) {
      int32_t A = 0, R = 0, G = 0, B = 0;
      for (int j = 0; j <= fy; ++j)
        for (int i = 0; i <= fx; ++i)
          b.GetPixelARGB(static_cast<int>((sx * x) >> 10) + i, static_cast<int>((sy * y) >> 10) + j,
                         A, R, G, B, true);
      const int n = (fx + 1) * (fy + 1);
      d.SetPixel(x, y,
                 static_cast<TPixel>(A / n) << 24 | static_cast<TPixel>(R / n) << 16 |
                     static_cast<TPixel>(G / n) << 8 | static_cast<TPixel>(B / n));
    }
}

}  // namespace

TEST(TBlockImage, ThumbnailBoxes) {
  TBlockImage b;
  b.SetSize(5000, 4000);
  b.SetBlankColor(0);
  b.FillRect(0, 0, 108, 108, 0x000000FF);
  TPX d(46, 37);
  b.ShrinkToTPX(d);
  // 109 x 109 samples per thumbnail pixel: 108 x 108 of them are 255.
  EXPECT_EQ(d.GetPixel(0, 0), TPixel{255 * 108 * 108 / (109 * 109)});

  std::mt19937 rng(5);
  TBlockImage r;
  r.SetSize(300, 170);
  for (int i = 0; i < 4000; ++i) r.SetPixel(rng() % 330, rng() % 200, rng());
  for (auto [w, h] : {std::pair{46, 37}, {7, 300}, {300, 170}, {1, 1}}) {
    TPX got(w, h), want(w, h);
    r.ShrinkRectToTPX(got, 0, 0, w, h);
    NaiveShrink(r, want);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(got.GetPixel(x, y), want.GetPixel(x, y)) << w;
    // The same sums gathered band by band, in any order and band height
    // (a row of tiles at a time from the bottom, as a file is decoded).
    for (int band : {64, 1, 7, 1000}) {
      TShrinkSums sums(r, w, h);
      for (int y0 = (r.Height() - 1) / band * band; y0 >= 0; y0 -= band)
        sums.AddRows(y0, std::min(r.Height(), y0 + band));
      TPX banded(w, h);
      sums.Finish(banded);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(banded.GetPixel(x, y), want.GetPixel(x, y)) << w << " band " << band;
    }
  }
  // Bytes at 255 in every channel over whole tiles, boxes from a few pixels
  // to the whole image wide, and edges that cut tiles and groups of four
  // pixels: what sums many pixels at once must neither overflow nor miss a
  // pixel or a tile.
  TBlockImage bright;
  bright.SetSize(701, 650);
  bright.SetBlankColor(0x00FFFFFF);
  bright.Fill(0xFFFFFFFF);
  bright.FillRect(130, 70, 75, 300, 0x00000000);
  bright.FreeImageTile(5, 5);
  for (int i = 0; i < 3000; ++i) bright.SetPixel(rng() % 701, rng() % 650, rng());
  for (auto [w, h] : {std::pair{1, 1}, {46, 43}, {3, 2}, {13, 650}, {701, 1}}) {
    TPX got(w, h), want(w, h);
    bright.ShrinkRectToTPX(got, 0, 0, w, h);
    NaiveShrink(bright, want);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(got.GetPixel(x, y), want.GetPixel(x, y))
            << w << "x" << h << " at " << x << "," << y;
  }

  TPX part(46, 37);
  part.Fill(7);
  r.ShrinkRectToTPX(part, 10, 5, 3, 2);  // both ends included, the rest untouched
  EXPECT_EQ(part.GetPixel(9, 5), 7u);
  EXPECT_NE(part.GetPixel(13, 7), 7u);
  EXPECT_EQ(part.GetPixel(14, 7), 7u);
  r.ShrinkRectToTPX(part, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
}

// The content token stays while the block is only read and changes with
// every way of writing it, including writes into tiles a snapshot shares and
// a block moved in or out; no two blocks, nor two states, share a token.
TEST(TBlockImage, ContentTokenChangesWithEveryWrite) {
  auto painted = [] {
    TBlockImage b;
    b.SetSize(150, 100);
    b.FillRect(10, 10, 100, 60, 0xFF336699u);
    return b;
  };
  TBlockImage other = painted();
  TPX picture(150, 100);
  struct Write {
    const char* name;
    std::function<void(TBlockImage&)> run;
  };
  const Write writes[] = {
      {"SetPixel", [](TBlockImage& b) { b.SetPixel(3, 4, 1); }},
      {"FillRect over whole tiles", [](TBlockImage& b) { b.FillRect(0, 0, 128, 64, 2); }},
      {"writable tile", [](TBlockImage& b) { b.GetTile(0, 0)->Row(0)[0] = 3; }},
      {"new tile", [](TBlockImage& b) { b.NeedImageTile(2, 1); }},
      {"freed tile", [](TBlockImage& b) { b.FreeImageTile(0, 0); }},
      {"blank colour", [](TBlockImage& b) { b.SetBlankColor(0x00010203u); }},
      {"size", [](TBlockImage& b) { b.SetSize(150, 100); }},
      {"copied into", [&](TBlockImage& b) { other.CopyRectToBlock(b, 0, 0, 20, 20, 5, 5); }},
      {"cloned into", [&](TBlockImage& b) { other.CloneTo(b); }},
      {"shared into", [&](TBlockImage& b) { other.ShareTilesTo(b); }},
      {"loaded", [&](TBlockImage& b) { b.LoadFromTPX(picture); }},
      {"inverted", [](TBlockImage& b) { b.Invert(); }},
      {"moved into", [&](TBlockImage& b) { b = painted(); }},
      {"moved from", [](TBlockImage& b) { TBlockImage taken(std::move(b)); }},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.name);
    TBlockImage b = painted();
    TBlockImage snapshot;
    b.ShareTilesTo(snapshot);  // writes must not slip through shared tiles
    const uint64_t before = b.ContentToken();
    const TBlockImage& read = b;
    TBlockImage copy;
    copy.SetSize(150, 100);
    read.CopyRectToBlock(copy, 0, 0, 150, 100, 0, 0);
    EXPECT_NE(read.GetTile(0, 0), nullptr);
    EXPECT_EQ(read.GetPixel(20, 20), 0xFF336699u);
    ASSERT_EQ(b.ContentToken(), before) << "a read changed the token";
    EXPECT_NE(snapshot.ContentToken(), before);
    EXPECT_NE(copy.ContentToken(), before);
    w.run(b);
    const uint64_t after = b.ContentToken();
    EXPECT_NE(after, before);
    EXPECT_EQ(b.ContentToken(), after);
  }
}
