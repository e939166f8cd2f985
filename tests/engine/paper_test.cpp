#include "engine/paper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "engine/layer_stack.h"
#include "engine/paper_paint.h"
#include "engine/selection.h"
#include "engine/stroke.h"
#include "engine/window_surface.h"
#include "engine/worker_pool.h"

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// The composition rule for one channel, written out with plain arithmetic.
int Blend(int mode, int alpha, int d, int s) {
  if (alpha == 0) return d;
  if (mode == 0) {
    const int t = alpha == 255 ? s : 255 - alpha * (255 - s) / 255;
    return d * t / 255;
  }
  const int t = alpha == 255 ? s : alpha * s / 255;
  return mode == 1 ? std::min(255, d + t) : std::max(0, d - t);
}

// The composite pixel at (x, y) evaluated from the layers one pixel at a
// time; layer `moved` is read displaced by (dx, dy), layer `drawn` from
// `copy` (a stroke's working copy) when that is given.
uint32_t Reference(const TPaper& p, int x, int y, int moved = -1, int dx = 0, int dy = 0,
                   int drawn = -1, const TBlockImage* copy = nullptr) {
  const TLayerMng& m = *p.Layers;
  uint32_t out = m.PaperColor() | kOpaque;
  for (int i = 0; i <= m.LastIndex(); ++i) {
    const TLayer& l = *m.GetLayer(i);
    if (!l.Visible() || l.Mode() > 2) continue;
    int sx = x, sy = y;
    if (i == moved) sx -= dx, sy -= dy;
    const bool inside = sx >= 0 && sy >= 0 && sx < l.Width() && sy < l.Height();
    const TBlockImage& image = i == drawn && copy ? *copy : l.LayerImage();
    const uint32_t s = inside ? image.GetPixel(sx, sy) : l.GetBlankColor();
    uint32_t r = out & kOpaque;
    for (int shift = 0; shift < 24; shift += 8)
      r |= uint32_t(Blend(l.Mode(), l.Opacity(), (out >> shift) & 255, (s >> shift) & 255))
           << shift;
    out = r;
  }
  return out;
}

int CountDifferences(const TPaper& p, int x0, int y0, int w, int h, int moved = -1, int dx = 0,
                     int dy = 0) {
  int bad = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      if (p.Composite.GetPixel(x, y) != Reference(p, x, y, moved, dx, dy) && ++bad <= 3)
        ADD_FAILURE() << "at " << x << "," << y << std::hex << ": " << p.Composite.GetPixel(x, y)
                      << " want " << Reference(p, x, y, moved, dx, dy);
  return bad;
}

// A random document of 3..5 layers: every mode including 3, some hidden,
// opacities from the edges of the range, and tiles that are missing, full
// of noise or holding a few pixels.
void MakeRandomDocument(TPaper& p, std::mt19937& rng) {
  ASSERT_TRUE(p.Init("NONAME", 150 + int(rng() % 60), 130 + int(rng() % 40)));
  TLayerMng& m = *p.Layers;
  m.SetPaperColor(rng());
  const int layers = 3 + int(rng() % 3);
  static constexpr uint8_t kOpacities[] = {0, 1, 128, 254, 255};
  for (int i = 0; i < layers; ++i) {
    if (i > 0) {
      ASSERT_TRUE(m.AddLayer(uint8_t(rng() % 3)));
    }
    if (rng() % 5 == 0) m.SetMode(i, lmNone);
    m.SetOpacity(i, kOpacities[rng() % 5]);
    m.SetVisible(i, rng() % 4 != 0);
    TBlockImage& img = m.GetLayer(i)->LayerImage();
    for (int ty = 0; ty * 64 < p.Height(); ++ty)
      for (int tx = 0; tx * 64 < p.Width(); ++tx) {
        const int kind = int(rng() % 3);
        const int n = kind == 0 ? 0 : kind == 1 ? 4096 : 5;
        for (int k = 0; k < n; ++k) {
          const int x = tx * 64 + (kind == 1 ? k % 64 : int(rng() % 64));
          const int y = ty * 64 + (kind == 1 ? k / 64 : int(rng() % 64));
          img.SetPixel(x, y, rng());
        }
      }
  }
}

TStroke Pen(int layer, uint32_t color = 0x2040C0, float width = 6) {
  TStroke s;
  s.SetKind(bkPen);
  s.SetColor(color);
  s.SetWidth(width);
  s.SetLayerIndex(layer);
  return s;
}

std::vector<uint32_t> LayerPixels(const TPaper& p, int layer) {
  std::vector<uint32_t> out;
  const TBlockImage& img = p.Layers->GetLayer(layer)->LayerImage();
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x) out.push_back(img.GetPixel(x, y));
  return out;
}

}  // namespace

// The reference values of the rule, one channel each, over the paper.
TEST(PaperCompose, RuleReferenceValues) {
  struct Case {
    uint8_t mode, opacity;
    uint32_t paper, layer, want;
  };
  const Case cases[] = {
      {lmAdd, 128, 0x646464, 0xC8C8C8, 0xFFC8C8C8},       // 100 + 128 * 200 div 255 = 200
      {lmMultiply, 255, 0xC8C8C8, 0x808080, 0xFF646464},  // 200 * 128 div 255 = 100
      {lmMultiply, 0, 0xC8C8C8, 0x000000, 0xFFC8C8C8},    // opacity 0 changes nothing
      {lmSubtract, 255, 0x646464, 0xFFFFFF, 0xFF000000},  // 100 - 255 -> 0
      {lmNone, 255, 0x123456, 0x000000, 0xFF123456},      // mode 3 is left out
  };
  for (const Case& c : cases) {
    TPaper p;
    ASSERT_TRUE(p.Init("NONAME", 70, 70));
    p.Layers->SetPaperColor(c.paper);
    // Over the blank bottom layer, a new layer of the mode.
    ASSERT_TRUE(p.Layers->AddLayer(c.mode));
    ASSERT_EQ(p.Layers->GetMode(1), c.mode);
    p.Layers->SetOpacity(1, c.opacity);
    p.Layers->GetLayer(1)->LayerImage().SetPixel(66, 3, c.layer);
    p.RecompositeAll();
    EXPECT_EQ(p.Composite.GetPixel(66, 3), c.want) << int(c.mode) << " " << int(c.opacity);
    EXPECT_EQ(p.Composite.GetPixel(0, 69), c.paper | kOpaque)
        << "a blank part gives the paper colour, opaque";
  }
}

// Whole, partial and displaced compositions of random sparse documents
// equal the rule evaluated pixel by pixel.
TEST(PaperCompose, EqualsPerPixelReferenceOnRandomDocuments) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 12; ++round) {
    TPaper p;
    MakeRandomDocument(p, rng);
    p.RecompositeAll();
    EXPECT_EQ(CountDifferences(p, 0, 0, p.Width(), p.Height()), 0) << "round " << round;

    // A rectangle reaching past the edges; outside it the composite keeps
    // what the last composition left.
    p.Composite.Fill(0x11223344);
    const int x = int(rng() % 120) - 30, y = int(rng() % 100) - 30;
    const int w = int(rng() % 150), h = int(rng() % 150);
    p.RecompositeRect(x, y, w, h);
    int bad = 0;
    for (int yy = 0; yy < p.Height(); ++yy)
      for (int xx = 0; xx < p.Width(); ++xx) {
        const bool inside = xx >= x && yy >= y && xx < x + w && yy < y + h;
        const uint32_t want = inside ? Reference(p, xx, yy) : 0x11223344u;
        bad += p.Composite.GetPixel(xx, yy) != want;
      }
    EXPECT_EQ(bad, 0) << "rect round " << round;

    const int moved = int(rng() % (p.Layers->LastIndex() + 1));
    const int dx = int(rng() % 201) - 100, dy = int(rng() % 201) - 100;
    p.RecompositeWithOffset(moved, dx, dy);
    EXPECT_EQ(CountDifferences(p, 0, 0, p.Width(), p.Height(), moved, dx, dy), 0)
        << "offset round " << round;
  }
}

// A picture far larger than the caches is composed with streaming stores and
// on the workers; it must give the bytes of the same picture composed in
// bands small enough for plain stores on one thread, and the rule itself at
// sampled pixels. The width is no multiple of 16, so rows start at every
// alignment within a cache line.
TEST(PaperCompose, LargePictureEqualsBandsAndTheRule) {
  TPaper p;
  ASSERT_TRUE(p.Init("NONAME", 4001, 2100));
  TLayerMng& m = *p.Layers;
  m.SetPaperColor(0xC0D0E0);
  std::mt19937 rng(77);
  const uint8_t modes[] = {lmMultiply, lmAdd, lmSubtract, lmMultiply};
  const uint8_t opacities[] = {255, 180, 255, 1};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      ASSERT_TRUE(m.AddLayer(modes[i]));
    }
    m.SetOpacity(i, opacities[i]);
    TBlockImage& img = m.GetLayer(i)->LayerImage();
    for (int k = 0; k < 12; ++k)
      img.FillRect(int(rng() % 4001), int(rng() % 2100), 64 + int(rng() % 1500),
                   64 + int(rng() % 900), TPixel(rng()) | kOpaque);
    for (int k = 0; k < 20000; ++k)
      img.SetPixel(int(rng() % 4001), int(rng() % 2100), TPixel(rng()) | kOpaque);
  }
  SetWorkerThreadCount(4);
  p.RecompositeAll();
  SetWorkerThreadCount(0);
  const TPX whole = p.Composite;

  SetWorkerThreadCount(1);
  p.Composite.Fill(0x11223344);
  for (int y = 0; y < p.Height(); y += 700) p.RecompositeRect(0, y, p.Width(), 700);
  SetWorkerThreadCount(0);
  int bad = 0;
  for (int y = 0; y < p.Height(); ++y)
    bad += !std::equal(whole.Row(y), whole.Row(y) + p.Width(), p.Composite.Row(y));
  EXPECT_EQ(bad, 0) << "rows differ";
  for (int k = 0; k < 3000; ++k) {
    const int x = int(rng() % 4001), y = int(rng() % 2100);
    ASSERT_EQ(whole.GetPixel(x, y), Reference(p, x, y)) << x << "," << y;
  }
}

// Begin, points, end and undo, for every brush kind: the layer stays as it
// was until the end, the composite shown during the stroke is what the
// committed layer composes to, the mask is cleared and the copy released,
// and undo restores the layer exactly.
TEST(PaperStroke, LifeCycleKeepsLayerUndoAndCompositeConsistent) {
  for (int kind = 0; kind < kBrushKindCount; ++kind) {
    TPaper p;
    ASSERT_TRUE(p.Init("NONAME", 160, 120));
    TLayerMng& m = *p.Layers;
    ASSERT_TRUE(m.AddLayer(lmMultiply));
    m.FillRect(1, 20, 20, 60, 40, 0x00C08040);
    m.FillRect(0, 70, 10, 40, 90, 0x00336699);
    p.RecompositeAll();
    const std::vector<uint32_t> before = LayerPixels(p, 1);
    const int undoBefore = m.GetLayer(1)->UndoCount();

    TStroke s = Pen(1);
    s.SetKind(TBrushKind(kind));
    s.SetIfTransparency(true);
    s.SetEffect(50);
    MemoryWindowSurface window(160, 120);
    ASSERT_TRUE(p.BeginStroke(s, 30, 30, 0));
    for (int i = 1; i <= 12; ++i) {
      p.StrokeTo(s, &window, 30.0f + 7 * i, 30.0f + 4 * i, 0.9f);
      ASSERT_EQ(LayerPixels(p, 1), before) << "kind " << kind << " point " << i;
    }
    p.StrokeTo(s, &window, 120, 80, 0);
    ASSERT_FALSE(window.Presented().empty()) << "painted within the input";
    const TPX shown = p.Composite;

    TPaperRect rect;
    p.EndStroke(s, &window, rect);
    EXPECT_GT(rect.W, 0);
    EXPECT_EQ(m.GetLayer(1)->UndoCount(), undoBefore + 1);
    if (kind != bkBlur) {
      EXPECT_NE(LayerPixels(p, 1), before) << "kind " << kind;
    }
    p.RecompositeAll();
    int bad = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) bad += p.Composite.GetPixel(x, y) != shown.GetPixel(x, y);
    EXPECT_EQ(bad, 0) << "kind " << kind << ": the committed stroke composes as shown";

    const TFlowImage& cache = m.FlowCache();
    const int slot = cache.FindSlot(1);
    ASSERT_GE(slot, 0);
    EXPECT_FALSE(cache.SlotBusy(slot));
    int covered = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) covered += cache.SlotMask(slot).GetChannelPixel(x, y) != 0;
    EXPECT_EQ(covered, 0) << "kind " << kind;

    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(m.Undo(1, x, y, w, h));
    EXPECT_EQ(LayerPixels(p, 1), before) << "kind " << kind;
  }
}

// Ending a stroke clears its coverage without making mask tiles: a thin
// diagonal stroke across a wide rectangle leaves the mask only the tiles its
// dabs reached, all reading 0, and the next stroke builds no blank tiles
// into the layer from them.
TEST(PaperStroke, EndingAStrokeMakesNoMaskTiles) {
  TPaper p;
  ASSERT_TRUE(p.Init("NONAME", 640, 640));
  auto tiles = [](const auto& block) {
    int n = 0;
    for (int ty = 0; ty <= 10; ++ty)
      for (int tx = 0; tx <= 10; ++tx) n += block.GetTile(tx, ty) != nullptr;
    return n;
  };
  TStroke s = Pen(0, 0x2040C0, 2);
  TPaperRect rect;
  ASSERT_TRUE(p.BeginStroke(s, 5, 5, 1));
  for (int i = 1; i <= 40; ++i) p.StrokeTo(s, nullptr, 5.0f + 15.6f * i, 5.0f + 15.6f * i, 1);
  p.EndStroke(s, nullptr, rect);
  EXPECT_GE(rect.W * rect.H, 600 * 600);
  const TBlockChannel& mask = p.Layers->FlowCache().MaskOf(0);
  EXPECT_LT(tiles(mask), 40) << "only the tiles along the diagonal";
  for (int y = 0; y < 640; y += 7)
    for (int x = 0; x < 640; x += 7) ASSERT_EQ(mask.GetChannelPixel(x, y), 0) << x << "," << y;
  const int layerTiles = tiles(p.Layers->GetLayer(0)->LayerImage());
  EXPECT_LT(layerTiles, 40);

  // A second stroke along the same line adds no tile off its path.
  ASSERT_TRUE(p.BeginStroke(s, 630, 630, 1));
  for (int i = 1; i <= 40; ++i) p.StrokeTo(s, nullptr, 630.0f - 15.6f * i, 630.0f - 15.6f * i, 1);
  p.EndStroke(s, nullptr, rect);
  EXPECT_EQ(tiles(p.Layers->GetLayer(0)->LayerImage()), layerTiles);
}

// A stroke on a layer that does not exist, or one that finds every working
// copy busy (another member's stroke holds the only slot), changes nothing
// and never paints into the other layer's copy.
TEST(PaperStroke, RefusedStrokesChangeNothing) {
  TPaper p;
  ASSERT_TRUE(p.Init("NONAME", 100, 80));
  TLayerMng& m = *p.Layers;
  ASSERT_TRUE(m.AddLayer(lmMultiply));
  p.RecompositeAll();
  const TPX composed = p.Composite;

  TStroke missing = Pen(7);
  EXPECT_FALSE(p.BeginStroke(missing, 10, 10, 0));
  p.StrokeTo(missing, nullptr, 50, 50, 1);
  TPaperRect rect{1, 2, 3, 4};
  p.EndStroke(missing, nullptr, rect);
  EXPECT_EQ(rect, TPaperRect{});

  TStroke first = Pen(1);
  ASSERT_TRUE(p.BeginStroke(first, 10, 10, 0));
  p.StrokeTo(first, nullptr, 40, 12, 1);
  const std::vector<uint32_t> layer0 = LayerPixels(p, 0);
  TPX copyBefore(100, 80);
  m.FlowCache().SlotImage(0).CopyRectToTPX(copyBefore, 0, 0, 100, 80, 0, 0);

  TStroke second = Pen(0, 0xFF0000, 20);
  EXPECT_FALSE(p.BeginStroke(second, 60, 60, 0));
  for (int i = 0; i < 5; ++i) p.StrokeTo(second, nullptr, 60.0f + 5 * i, 60, 1);
  p.EndStroke(second, nullptr, rect);
  EXPECT_EQ(rect, TPaperRect{});
  EXPECT_EQ(LayerPixels(p, 0), layer0);
  TPX copyAfter(100, 80);
  m.FlowCache().SlotImage(0).CopyRectToTPX(copyAfter, 0, 0, 100, 80, 0, 0);
  int changed = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) changed += copyAfter.GetPixel(x, y) != copyBefore.GetPixel(x, y);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(m.GetLayer(0)->UndoCount(), 0);

  p.EndStroke(first, nullptr, rect);
  EXPECT_GT(rect.W, 0);
}

// A stroke rectangle wholly outside the picture composes nothing.
TEST(PaperStroke, RectangleOutsideThePictureDoesNothing) {
  TPaper p;
  ASSERT_TRUE(p.Init("NONAME", 50, 40));
  p.Composite.Fill(0x12345678);
  MemoryWindowSurface window(60, 60);
  const TStroke s = Pen(0);
  p.CompositeStrokeRect(&window, s, -20, 5, -2, 10);
  p.CompositeStrokeRect(&window, s, 51, 5, 80, 10);
  p.CompositeStrokeRect(&window, s, 10, 40, 20, 40);
  EXPECT_TRUE(p.Composite.IsFilledWith(0x12345678));
  EXPECT_TRUE(window.Presented().empty());
}

// The window shows the stroke as it goes, at 200 %, where the placement
// rule puts it.
TEST(PaperStroke, StrokeReachesTheWindowAtItsPlace) {
  TPaper p;
  ASSERT_TRUE(p.Init("NONAME", 80, 60));
  p.ViewTransform.ZoomStep = 2;
  p.ViewTransform.OffsetX = 10, p.ViewTransform.OffsetY = 6;
  MemoryWindowSurface window(200, 140);
  p.RecompositeAll();
  p.PaintAll(&window);
  TStroke s = Pen(0, 0x0000FF, 3);
  ASSERT_TRUE(p.BeginStroke(s, 20, 20, 0));
  for (int i = 1; i < 8; ++i) p.StrokeTo(s, &window, 20.0f + 4 * i, 25, 1);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x)
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(window.Pixel(10 + 2 * x + k % 2, 6 + 2 * y + k / 2),
                  p.Composite.GetPixel(x, y) | kOpaque)
            << x << "," << y;
  EXPECT_NE(p.Composite.GetPixel(36, 23) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(Paper, Captions) {
  TPaper p;
  ASSERT_TRUE(p.Init("NONAME", 640, 480));
  EXPECT_EQ(p.GetCaption(), "<OFFLINE>  \"NONAME\" 640*480 : 100%");
  p.SetNetwork(1);
  p.ViewTransform.ZoomStep = -2;
  EXPECT_EQ(p.GetCaption(), "<NETWORKING>  \"NONAME\" 640*480 :  25%");
  p.SetNetwork(2);
  p.ViewTransform.ZoomStep = 9;
  EXPECT_EQ(p.GetCaption(), " \"NONAME\" 640*480 : ");
}

// Sizes beyond the tile grid (or below one pixel) are refused and leave the
// document as it was; an uninitialised document ignores every operation.
TEST(Paper, InitRefusesSizesBeyondTheTileGrid) {
  TPaper p;
  TStroke s = Pen(0);
  TPaperRect rect{1, 1, 1, 1};
  EXPECT_FALSE(p.BeginStroke(s, 1, 1, 1));
  p.StrokeTo(s, nullptr, 2, 2, 1);
  p.EndStroke(s, nullptr, rect);
  EXPECT_EQ(rect, TPaperRect{});
  p.RecompositeAll();
  p.RecompositeRect(0, 0, 3, 3);
  p.RecompositeWithOffset(0, 1, 1);
  p.CompositeStrokeRect(nullptr, s, 0, 0, 4, 4);
  p.ResizeBuffers(10, 10);
  p.DrawLine(s, nullptr, 0, 0, 3, 3);
  EXPECT_FALSE(p.ResizeCanvas(10, 10, 0));
  EXPECT_FALSE(p.Resample(10, 10));
  EXPECT_FALSE(p.Rotate90(true));
  EXPECT_GT(p.MemoryBytes(), 0);

  ASSERT_TRUE(p.Init("a.wpb", 30, 20));
  const TLayerMng* layers = p.Layers.get();
  struct Size {
    int32_t w, h;
  };
  for (Size bad : {Size{0, 20}, Size{20, 0}, Size{-1, 5}, Size{6400, 10}, Size{10, 6400},
                   Size{INT32_MAX, INT32_MAX}, Size{INT32_MIN, 5}}) {
    EXPECT_FALSE(p.Init("b.wpb", bad.w, bad.h)) << bad.w << "x" << bad.h;
    EXPECT_EQ(p.FileName, "a.wpb");
    EXPECT_EQ(p.Width(), 30);
    EXPECT_EQ(p.Layers.get(), layers);
  }
  EXPECT_TRUE(p.Init("c.wpb", 6399, 1));
  EXPECT_EQ(p.Layers->Width(), 6399);
  EXPECT_TRUE(p.Composite.IsFilledWith(0xFFFFFFFF));
}

namespace {

// Two layers: stripes everywhere below, a few marks in one tile above (the
// rest of the upper layer holds no tiles).
void MakeStrokeDocument(TPaper& p) {
  ASSERT_TRUE(p.Init("NONAME", 150, 110));
  ASSERT_TRUE(p.Layers->AddLayer(lmMultiply));
  TBlockImage& below = p.Layers->GetLayer(0)->LayerImage();
  for (int y = 0; y < 110; y += 5) below.FillRect(0, y, 150, 2, 0x00A06030u + uint32_t(y));
  TBlockImage& above = p.Layers->GetLayer(1)->LayerImage();
  for (int k = 0; k < 40; ++k) above.SetPixel(70 + k % 9, 10 + k, 0x00306090u + uint32_t(k));
  // As every layer edit does: the working copy follows the layer.
  p.Layers->FlowCache().Refresh(1, above);
}

// What the document shows, against a second document whose upper layer is
// the stroke's working copy, composed whole.
void ExpectShowsTheWholePicture(TPaper& p, const MemoryWindowSurface& window,
                                const TBlockImage& upper) {
  TPaper whole;
  MakeStrokeDocument(whole);
  upper.CloneTo(whole.Layers->GetLayer(1)->LayerImage());
  whole.RecompositeAll();
  int bad = 0;
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x)
      if (p.Composite.GetPixel(x, y) != whole.Composite.GetPixel(x, y) && ++bad <= 3)
        ADD_FAILURE() << "composite at " << x << "," << y;
  MemoryWindowSurface fresh(window.ClientWidth(), window.ClientHeight());
  p.PaintAll(&fresh);
  for (int y = 0; y < window.ClientHeight(); ++y)
    for (int x = 0; x < window.ClientWidth(); ++x)
      if (window.Pixel(x, y) != fresh.Pixel(x, y) && ++bad <= 3)
        ADD_FAILURE() << "window at " << x << "," << y;
  // The preview is renewed when it is asked for, not with every segment.
  p.FlushPreview();
  const TPX shown = p.PreviewImage;
  p.UpdatePreviewAll();
  for (int y = 0; y < shown.Height(); ++y)
    for (int x = 0; x < shown.Width(); ++x)
      if (shown.GetPixel(x, y) != p.PreviewImage.GetPixel(x, y) && ++bad <= 3)
        ADD_FAILURE() << "preview at " << x << "," << y;
  EXPECT_EQ(bad, 0);
}

}  // namespace

// A stroke redraws only the pixels its dabs changed, however far its
// segments reach past the picture (corner to corner of the coordinate
// range, along and beyond its edges), and still shows in the composite, the
// window and the preview what a whole recomposition shows; it commits what
// copying its whole rectangle from the working copy gives.
TEST(PaperStroke, RedrawingWhatChangedShowsAndCommitsTheWholePicture) {
  struct Case {
    const char* name;
    TBrushKind kind;
    float width;
    bool size;
  };
  const Case cases[] = {{"pen", bkPen, 6, true},       {"thin pen", bkPen, 1.5f, false},
                        {"eraser", bkErase, 9, false}, {"watercolour", bkWc, 8, true},
                        {"blur", bkBlur, 6, false},    {"second blur", bkBlur2, 7, false}};
  struct Point {
    float x, y, p;
  };
  const Point points[] = {{-32768, 32767, 1},  {32767, -32768, 0.5f}, {40, 30, 1},
                          {-32768, -32768, 1}, {32767, 32767, 0.3f},  {149, -5000, 1},
                          {149, 5000, 0.8f},   {-3, 60, 1},           {90, 60, 0.6f},
                          {90, 60, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPaper p;
    MakeStrokeDocument(p);
    p.ViewTransform.ZoomStep = 1;
    p.ViewTransform.OffsetX = 7, p.ViewTransform.OffsetY = 3;
    p.PreviewImage.SetSize(19, 14);
    MemoryWindowSurface window(240, 180);
    p.RecompositeAll();
    p.UpdatePreviewAll();
    p.PaintAll(&window);
    TStroke s = Pen(1, 0x2040C0, c.width);
    s.SetKind(c.kind);
    s.SetIfSize(c.size);
    s.SetMinSize(20);
    s.SetEffect(60);
    ASSERT_TRUE(p.BeginStroke(s, 20, 20, 0));
    int i = 0;
    for (const Point& q : points) {
      SCOPED_TRACE(i++);
      p.StrokeTo(s, &window, q.x, q.y, q.p);
      ExpectShowsTheWholePicture(p, window, p.Layers->FlowCache().ImageOf(1));
    }
    // Every segment's rectangle covers the picture, so the colour pass and
    // the second blur leave the copy as their passes over all of it would.
    const TBlockImage& flow = p.Layers->FlowCache().ImageOf(1);
    if (c.kind == bkPen || c.kind == bkBlur2) {
      const TBlockImage& above = p.Layers->GetLayer(1)->LayerImage();
      TBlockImage whole;
      whole.SetSize(p.Width(), p.Height());
      above.CloneTo(whole);
      const TBlockChannel& mask = p.Layers->FlowCache().MaskOf(1);
      if (c.kind == bkPen)
        whole.PaintThroughMask(mask, 0, 0, p.Width(), p.Height(), s.Color);
      else
        above.MaskedBlurTo(whole, mask, 0, 0, p.Width(), p.Height());
      EXPECT_EQ(flow.TileCount(), whole.TileCount());
      int bad = 0;
      for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x)
          if (flow.GetPixel(x, y) != whole.GetPixel(x, y) && ++bad <= 3)
            ADD_FAILURE() << "copy at " << x << "," << y;
    }
    // What the whole copy of the stroke's rectangle leaves in the layer.
    TBlockImage expected;
    expected.SetSize(p.Width(), p.Height());
    p.Layers->GetLayer(1)->LayerImage().CloneTo(expected);
    int32_t l = 0, t = 0, r = 0, b = 0;
    s.GetStrokeRect(l, t, r, b);
    flow.CopyRectToBlock(expected, l, t, r - l, b - t, l, t);
    TPaperRect rect;
    p.EndStroke(s, &window, rect);
    EXPECT_EQ(rect, (TPaperRect{l, t, r - l, b - t}));
    const TBlockImage& layer = p.Layers->GetLayer(1)->LayerImage();
    EXPECT_EQ(layer.TileCount(), expected.TileCount());
    int bad = 0;
    for (int y = 0; y < layer.StoreHeight(); ++y)
      for (int x = 0; x < layer.StoreWidth(); ++x)
        if (layer.GetPixel(x, y) != expected.GetPixel(x, y) && ++bad <= 3)
          ADD_FAILURE() << "layer at " << x << "," << y;
    ExpectShowsTheWholePicture(p, window, layer);
  }
}

// A line across a picture of many tiles recomposes only the tiles its
// coverage holds (with gaps between them on every row of tiles), yet the
// picture, a zoomed-out window and the preview show it as a whole
// recomposition does.
TEST(PaperStroke, DiagonalLineShowsAsAWholeRecomposition) {
  TPaper p;
  ASSERT_TRUE(p.Init("NONAME", 460, 330));
  TBlockImage& layer = p.Layers->GetLayer(0)->LayerImage();
  for (int y = 0; y < 330; y += 7) layer.FillRect(0, y, 460, 3, 0x00C08040u + uint32_t(y));
  p.Layers->FlowCache().Refresh(0, layer);
  p.PreviewImage.SetSize(57, 41);
  p.ViewTransform.ZoomStep = -1;
  MemoryWindowSurface window(260, 190);
  p.RecompositeAll();
  p.UpdatePreviewAll();
  p.PaintAll(&window);
  for (auto [x1, y1, x2, y2] : {std::array{5, 5, 455, 320}, std::array{450, 10, 20, 300}}) {
    TStroke s = Pen(0, 0x3060A0, 12);
    p.DrawLine(s, &window, x1, y1, x2, y2);
    const TPX composite = p.Composite;
    const TPX preview = p.PreviewImage;
    p.RecompositeAll();
    p.UpdatePreviewAll();
    MemoryWindowSurface fresh(260, 190);
    p.PaintAll(&fresh);
    int bad = 0;
    for (int y = 0; y < 330; ++y)
      for (int x = 0; x < 460; ++x) bad += composite.GetPixel(x, y) != p.Composite.GetPixel(x, y);
    for (int y = 0; y < 190; ++y)
      for (int x = 0; x < 260; ++x) bad += window.Pixel(x, y) != fresh.Pixel(x, y);
    for (int y = 0; y < 41; ++y)
      for (int x = 0; x < 57; ++x) bad += preview.GetPixel(x, y) != p.PreviewImage.GetPixel(x, y);
    EXPECT_EQ(bad, 0);
    EXPECT_NE(p.Composite.GetPixel(230, 163) & 0xFFFFFF, composite.GetPixel(0, 329) & 0xFFFFFF);
  }
}

// A stroke composes each segment onto a kept picture of the layers under its
// own and only where its working copy changed; on random stacks (every mode,
// hidden and transparent layers, the stroke on any of them) of every brush
// kind, and with a layer under it filled (and at times shown or hidden)
// half-way, where the stroke has not been yet so that what was shown stays
// right, the
// picture, the window and the preview are those of the whole stack composed
// with the copy, segment after segment.
namespace {

// Pixels where a stroke's composite differs from the whole stack composed
// through the layer's working copy, or the 260 x 200 window from a fresh
// painting of it (the first three of each reported).
int ShownDifferences(TPaper& p, const MemoryWindowSurface& window, int layer) {
  const TBlockImage& copy = p.Layers->FlowCache().ImageOf(layer);
  int bad = 0;
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x)
      if (p.Composite.GetPixel(x, y) != Reference(p, x, y, -1, 0, 0, layer, &copy) && ++bad <= 3)
        ADD_FAILURE() << "composite at " << x << "," << y;
  MemoryWindowSurface fresh(260, 200);
  p.PaintAll(&fresh);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 260; ++x)
      if (window.Pixel(x, y) != fresh.Pixel(x, y) && ++bad <= 3)
        ADD_FAILURE() << "window at " << x << "," << y;
  return bad;
}

}  // namespace

TEST(PaperStroke, SegmentsComposeAsTheWholeStackThroughTheCopy) {
  const TBrushKind kinds[] = {bkPen, bkErase, bkWc, bkBlur, bkBlur2};
  std::mt19937 rng(20261216);
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    TPaper p;
    MakeRandomDocument(p, rng);
    TLayerMng& m = *p.Layers;
    const int layer = int(rng() % unsigned(m.LayerCount()));
    const int under = layer > 0 ? int(rng() % unsigned(layer)) : -1;
    // The layer that changes holds nothing left of x = 100.
    if (under >= 0) m.ClearRect(under, 0, 0, 100, p.Height());
    // The edits above went to the layers alone: no working copy is held.
    m.FlowCache().Clear();
    p.PreviewImage.SetSize(23, 17);
    MemoryWindowSurface window(260, 200);
    p.ViewTransform.OffsetX = 5;
    p.RecompositeAll();
    p.UpdatePreviewAll();
    p.PaintAll(&window);
    TStroke s = Pen(layer, rng(), float(3 + rng() % 14));
    s.SetKind(kinds[round % 5]);
    s.SetIfSize(true);
    s.SetIfTransparency(round % 2 == 0);
    s.SetMinSize(30);
    s.SetEffect(70);
    ASSERT_TRUE(p.BeginStroke(s, float(40 + rng() % 35), float(40 + rng() % 60), 0.5f));
    for (int step = 0; step < 14; ++step) {
      SCOPED_TRACE(step);
      if (step == 6 && under >= 0) {
        if (round % 3 == 0) m.SetVisible(under, m.GetVisible(under) ? 0 : 1);
        m.FillRect(under, 100, 0, p.Width() - 100, p.Height(), rng());
        p.RecompositeRect(100, 0, p.Width() - 100, p.Height());
        p.UpdatePreviewRect(100, 0, p.Width() - 100, p.Height());
        p.PaintRect(&window, 100, 0, p.Width() - 100, p.Height());
      }
      // The first segments stay left of x = 100, the next ones just right of
      // it across the same rows of tiles, the last ones go anywhere.
      const float x = step < 6    ? float(40 + rng() % 35)
                      : step < 10 ? float(100 + rng() % 28)
                                  : float(rng() % 240) - 20;
      const float y = step < 10 ? float(40 + rng() % 60) : float(rng() % 210) - 20;
      p.StrokeTo(s, &window, x, y, float(rng() % 1024) / 1024);
      int bad = ShownDifferences(p, window, layer);
      p.FlushPreview();
      const TPX shown = p.PreviewImage;
      p.UpdatePreviewAll();
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x)
          if (shown.GetPixel(x, y) != p.PreviewImage.GetPixel(x, y) && ++bad <= 3)
            ADD_FAILURE() << "preview at " << x << "," << y;
      ASSERT_EQ(bad, 0);
    }
    TPaperRect rect;
    p.EndStroke(s, &window, rect);
    EXPECT_EQ(CountDifferences(p, 0, 0, p.Width(), p.Height()), 0);
  }
}

// The kinds that paint the copy itself show only the pixels of each row
// within reach of a dab, not the whole touched rectangle: wide dabs with soft
// edges, of changing sizes, in and across the picture's edges, still show
// every pixel they change, segment after segment.
TEST(PaperStroke, WideDabsShowEveryPixelTheyChange) {
  const TBrushKind kinds[] = {bkErase, bkWc, bkBlur};
  std::mt19937 rng(20261218);
  for (const TBrushKind kind : kinds)
    for (const float width : {23.0f, 61.0f}) {
      SCOPED_TRACE(int(kind) * 100 + int(width));
      TPaper p;
      MakeRandomDocument(p, rng);
      TLayerMng& m = *p.Layers;
      const int layer = int(rng() % unsigned(m.LayerCount()));
      m.SetMode(layer, lmMultiply);
      m.SetOpacity(layer, 255);
      m.SetVisible(layer, 1);
      TBlockImage& img = m.GetLayer(layer)->LayerImage();
      for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x) img.SetPixel(x, y, 0xFF000000u | rng());
      m.FlowCache().Clear();
      MemoryWindowSurface window(260, 200);
      p.RecompositeAll();
      p.PaintAll(&window);
      TStroke s = Pen(layer, rng(), width);
      s.SetKind(kind);
      s.SetIfSize(true);
      s.SetIfEdge(true);
      s.SetIfTransparency(true);
      s.SetMinSize(30);
      s.SetEffect(40);
      ASSERT_TRUE(p.BeginStroke(s, -10, 30, 0.5f));
      for (int step = 0; step < 10; ++step) {
        SCOPED_TRACE(step);
        p.StrokeTo(s, &window, float(rng() % 260) - 40, float(rng() % 230) - 40,
                   float(1 + rng() % 1023) / 1024);
        const int bad = ShownDifferences(p, window, layer);
        ASSERT_EQ(bad, 0);
      }
      TPaperRect rect;
      p.EndStroke(s, &window, rect);
      EXPECT_EQ(CountDifferences(p, 0, 0, p.Width(), p.Height()), 0);
    }
}

// Strokes one after another on one document, over the same tiles, on
// different layers and of every kind: each takes again the memory the last
// one kept of the layers under it, and still shows, segment after segment,
// the whole stack composed with its copy (nothing of the earlier stroke's
// rows is taken for its own).
TEST(PaperStroke, StrokesInTurnComposeAsTheWholeStack) {
  const TBrushKind kinds[] = {bkPen, bkErase, bkWc, bkBlur, bkBlur2};
  std::mt19937 rng(20261217);
  TPaper p;
  MakeRandomDocument(p, rng);
  TLayerMng& m = *p.Layers;
  MemoryWindowSurface window(260, 200);
  p.RecompositeAll();
  for (int stroke = 0; stroke < 10; ++stroke) {
    SCOPED_TRACE(stroke);
    const int layer = int(rng() % unsigned(m.LayerCount()));
    TStroke s = Pen(layer, rng(), float(4 + rng() % 12));
    s.SetKind(kinds[stroke % 5]);
    s.SetIfSize(true);
    s.SetEffect(70);
    ASSERT_TRUE(p.BeginStroke(s, float(60 + rng() % 40), float(60 + rng() % 40), 0.5f));
    for (int step = 0; step < 8; ++step) {
      p.StrokeTo(s, &window, float(40 + rng() % 90), float(40 + rng() % 90),
                 float(1 + rng() % 1023) / 1024);
      const TBlockImage& copy = m.FlowCache().ImageOf(layer);
      int bad = 0;
      for (int y = 0; y < p.Height(); ++y)
        for (int x = 0; x < p.Width(); ++x)
          if (p.Composite.GetPixel(x, y) != Reference(p, x, y, -1, 0, 0, layer, &copy) &&
              ++bad <= 3)
            ADD_FAILURE() << "step " << step << ": composite at " << x << "," << y;
      ASSERT_EQ(bad, 0);
    }
    TPaperRect rect;
    p.EndStroke(s, &window, rect);
    EXPECT_EQ(CountDifferences(p, 0, 0, p.Width(), p.Height()), 0);
  }
}

// At 100 % a stroke's pixels are written into the window as they are
// composed. With the picture larger than the window, scrolled or placed
// away from its corner, the strokes of every kind and of small and wide
// brushes cross the window's edges: after every segment the window is
// what painting the whole view afresh gives, and every window pixel that
// changed lies in a rectangle the segment presented.
TEST(PaperStroke, WindowAtOneForOneShowsStrokesCutAtItsEdges) {
  const TBrushKind kinds[] = {bkPen, bkErase, bkWc, bkBlur, bkBlur2};
  std::mt19937 rng(20261219);
  struct View {
    int32_t scrollX, scrollY, offsetX, offsetY;
  };
  const View views[] = {{30, 25, 0, 0}, {0, 0, 21, 13}, {61, 47, 0, 0}};
  int round = 0;
  for (const View& v : views)
    for (const TBrushKind kind : kinds)
      for (const float width : {3.0f, 40.0f}) {
        SCOPED_TRACE(round++);
        TPaper p;
        MakeRandomDocument(p, rng);
        p.Layers->FlowCache().Clear();
        p.ViewTransform.ScrollX = v.scrollX, p.ViewTransform.ScrollY = v.scrollY;
        p.ViewTransform.OffsetX = v.offsetX, p.ViewTransform.OffsetY = v.offsetY;
        MemoryWindowSurface window(97, 83);
        p.RecompositeAll();
        p.PaintAll(&window);
        const int layer = int(rng() % unsigned(p.Layers->LayerCount()));
        TStroke s = Pen(layer, rng(), width);
        s.SetKind(kind);
        s.SetIfSize(true);
        s.SetIfTransparency(true);
        s.SetEffect(60);
        ASSERT_TRUE(p.BeginStroke(s, float(rng() % 150), float(rng() % 130), 0.5f));
        for (int step = 0; step < 10; ++step) {
          SCOPED_TRACE(step);
          MemoryWindowSurface before = window;
          const size_t presented = window.Presented().size();
          p.StrokeTo(s, &window, float(rng() % 190) - 20, float(rng() % 170) - 20,
                     float(1 + rng() % 1023) / 1024);
          MemoryWindowSurface fresh(97, 83);
          p.PaintAll(&fresh);
          int bad = 0;
          for (int y = 0; y < 83; ++y)
            for (int x = 0; x < 97; ++x) {
              if (window.Pixel(x, y) != fresh.Pixel(x, y) && ++bad <= 3)
                ADD_FAILURE() << "window at " << x << "," << y;
              if (window.Pixel(x, y) == before.Pixel(x, y)) continue;
              bool in = false;
              for (size_t k = presented; k < window.Presented().size() && !in; ++k) {
                const auto& r = window.Presented()[k];
                in = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
              }
              if (!in && ++bad <= 3) ADD_FAILURE() << "not presented: " << x << "," << y;
            }
          ASSERT_EQ(bad, 0);
        }
        TPaperRect rect;
        p.EndStroke(s, &window, rect);
        EXPECT_EQ(CountDifferences(p, 0, 0, p.Width(), p.Height()), 0);
      }
}
