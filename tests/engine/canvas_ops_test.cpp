#include "engine/canvas_ops.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/selection.h"
#include "engine/stroke.h"
#include "engine/window_surface.h"

namespace {

// Every pixel different and opaque: x and y in the red and green bytes.
constexpr uint32_t Code(int x, int y) {
  return 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | 0x5A;
}

// A W x H document with a multiply layer and an add layer, each holding
// an asymmetric picture, and one undo step on layer 0.
void MakeFixture(TPaper& p, int w, int h) {
  ASSERT_TRUE(p.Init("NONAME", w, h));
  TLayerMng& m = *p.Layers;
  ASSERT_TRUE(m.AddLayer(lmAdd));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      m.GetLayer(0)->LayerImage().SetPixel(x, y, Code(x, y));
      m.GetLayer(1)->LayerImage().SetPixel(x, y, Code(x, y) ^ 0x00FFFF00);
    }
  m.PushUndoRect(0, 0, 0, 4, 4);
}

uint32_t Pixel(const TPaper& p, int layer, int x, int y) {
  return p.Layers->GetLayer(layer)->LayerImage().GetPixel(x, y);
}

// What every size operation leaves behind besides the pixels.
void ExpectNewFrame(const TPaper& p, int w, int h) {
  EXPECT_EQ(p.Width(), w);
  EXPECT_EQ(p.Height(), h);
  EXPECT_TRUE(p.Composite.IsFilledWith(0x00FFFFFF));
  EXPECT_EQ(p.Composite.GetPixel(0, 0) >> 24, 0u) << "left for the caller to recompose";
  EXPECT_EQ(p.Selection->Width(), w);
  EXPECT_EQ(p.Layers->Width(), w);
  EXPECT_EQ(p.Layers->Height(), h);
  for (int i = 0; i <= p.Layers->LastIndex(); ++i) {
    EXPECT_EQ(p.Layers->GetLayer(i)->Width(), w);
    EXPECT_EQ(p.Layers->GetLayer(i)->Height(), h);
  }
  EXPECT_EQ(p.Layers->GetLayer(0)->UndoCount(), 1) << "the caller clears the undo rings";
  // No working copy of the old size is left; the next stroke or edit takes
  // one of the layer it needs.
  for (int slot = 0; slot < MaxFlowSlots; ++slot)
    EXPECT_EQ(p.Layers->FlowCache().SlotKey(slot), -1);
}

}  // namespace

TEST(CanvasOps, AnchorTable) {
  struct Case {
    int anchor, dx, dy;
  };
  const Case grow[] = {{0, 0, 0},    {1, 50, 0},   {2, 100, 0}, {3, 0, 25},
                       {4, 50, 25},  {5, 100, 25}, {6, 0, 50},  {7, 50, 50},
                       {8, 100, 50}, {9, 0, 0},    {-1, 0, 0},  {1000, 0, 0}};
  for (const Case& c : grow) {
    int dx = -7, dy = -7;
    CanvasAnchorOffset(c.anchor, 100, 100, 200, 150, dx, dy);
    EXPECT_EQ(dx, c.dx) << c.anchor;
    EXPECT_EQ(dy, c.dy) << c.anchor;
  }
  int dx = 0, dy = 0;
  CanvasAnchorOffset(4, 101, 101, 50, 50, dx, dy);  // 50 div 2 - 101 div 2
  EXPECT_EQ(dx, -25);
  EXPECT_EQ(dy, -25);
  CanvasAnchorOffset(8, 101, 101, 50, 50, dx, dy);
  EXPECT_EQ(dx, -51);
}

// Growing and cropping about several anchors moves every pixel of every
// layer by the anchor's offset; new area is the blank colour of each
// layer's mode (white on multiply, black on add).
TEST(CanvasOps, ResizeCanvasPlacesThePictureByAnchor) {
  struct Case {
    int w2, h2, anchor;
  };
  for (const Case c : {Case{19, 12, 4}, Case{19, 12, 8}, Case{19, 12, 1}, Case{6, 4, 4},
                       Case{6, 9, 5}, Case{13, 7, 0}}) {
    TPaper p;
    MakeFixture(p, 13, 7);
    ASSERT_TRUE(p.ResizeCanvas(c.w2, c.h2, c.anchor));
    ExpectNewFrame(p, c.w2, c.h2);
    int dx = 0, dy = 0;
    CanvasAnchorOffset(c.anchor, 13, 7, c.w2, c.h2, dx, dy);
    for (int y = 0; y < c.h2; ++y)
      for (int x = 0; x < c.w2; ++x) {
        const int ox = x - dx, oy = y - dy;
        const bool old = ox >= 0 && oy >= 0 && ox < 13 && oy < 7;
        ASSERT_EQ(Pixel(p, 0, x, y) & 0xFFFFFF, old ? Code(ox, oy) & 0xFFFFFF : 0xFFFFFFu)
            << c.anchor << " " << x << "," << y;
        ASSERT_EQ(Pixel(p, 1, x, y) & 0xFFFFFF,
                  old ? (Code(ox, oy) ^ 0x00FFFF00) & 0xFFFFFF : 0x000000u)
            << c.anchor << " " << x << "," << y;
      }
  }
}

// Quarter turns of a 300 x 200 document: clockwise moves the old top-left
// pixel to the top-right corner, counter-clockwise to the bottom-left;
// every pixel lands where the turn puts it.
TEST(CanvasOps, QuarterTurnsBothWays) {
  for (bool clockwise : {true, false}) {
    TPaper p;
    MakeFixture(p, 300, 200);
    ASSERT_TRUE(p.Rotate90(clockwise));
    ExpectNewFrame(p, 200, 300);
    EXPECT_EQ(Pixel(p, 0, clockwise ? 199 : 0, clockwise ? 0 : 299), Code(0, 0));
    int bad = 0;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 200; ++x) {
        const int ox = clockwise ? y : 299 - y, oy = clockwise ? 199 - x : x;
        bad += (Pixel(p, 0, x, y) & 0xFFFFFF) != (Code(ox, oy) & 0xFFFFFF);
        bad += (Pixel(p, 1, x, y) & 0xFFFFFF) != ((Code(ox, oy) ^ 0x00FFFF00) & 0xFFFFFF);
      }
    EXPECT_EQ(bad, 0) << clockwise;
  }
}

// Resampling to the same size keeps every pixel; doubling repeats each
// pixel into a 2 x 2 block (all 16 samples fall into one source pixel).
TEST(CanvasOps, Resample) {
  TPaper same;
  MakeFixture(same, 13, 7);
  ASSERT_TRUE(same.Resample(13, 7));
  ExpectNewFrame(same, 13, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) ASSERT_EQ(Pixel(same, 0, x, y), Code(x, y)) << x << "," << y;

  TPaper twice;
  MakeFixture(twice, 13, 7);
  ASSERT_TRUE(twice.Resample(26, 14));
  ExpectNewFrame(twice, 26, 14);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 26; ++x)
      ASSERT_EQ(Pixel(twice, 1, x, y) & 0xFFFFFF, (Code(x / 2, y / 2) ^ 0x00FFFF00) & 0xFFFFFF);
}

// Sizes outside the tile grid, or below one pixel, are refused with the
// document untouched; a turn may take a long thin canvas to its other side.
TEST(CanvasOps, RefusedSizesLeaveTheDocumentAlone) {
  TPaper p;
  MakeFixture(p, 13, 7);
  for (auto [w, h] : {std::pair{0, 7}, {13, 0}, {-3, 7}, {6400, 7}, {13, 6400}, {65536 + 13, 7}}) {
    EXPECT_FALSE(p.ResizeCanvas(w, h, 4)) << w << "x" << h;
    EXPECT_FALSE(p.Resample(w, h)) << w << "x" << h;
    EXPECT_EQ(p.Width(), 13);
    EXPECT_EQ(p.Layers->GetLayer(0)->Width(), 13);
    EXPECT_EQ(Pixel(p, 0, 12, 6), Code(12, 6));
  }
  TPaper thin;
  ASSERT_TRUE(thin.Init("NONAME", 6399, 3));
  EXPECT_TRUE(thin.Rotate90(false));
  EXPECT_EQ(thin.Height(), 6399);
}

// A line on a layer that does not exist changes nothing; a line of no
// length is committed like any stroke: one undo step, a dot, composed and
// painted; a long line composes to what the committed layer gives.
TEST(CanvasOps, DrawLine) {
  TPaper p;
  ASSERT_TRUE(p.Init("NONAME", 120, 90));
  p.RecompositeAll();
  MemoryWindowSurface window(120, 90);
  TStroke pen;
  pen.SetKind(bkPen);
  pen.SetColor(0x000000);
  pen.SetWidth(4);
  pen.SetLayerIndex(3);
  p.DrawLine(pen, &window, 10, 10, 100, 60);
  EXPECT_TRUE(window.Presented().empty());
  EXPECT_TRUE(p.Composite.IsFilledWith(0xFFFFFFFF));
  EXPECT_EQ(p.Layers->GetLayer(0)->UndoCount(), 0);

  pen.SetLayerIndex(0);
  p.DrawLine(pen, &window, 40, 40, 40, 40);
  EXPECT_EQ(p.Layers->GetLayer(0)->UndoCount(), 1);
  // Full coverage takes the lerp step all the way to (almost) black.
  EXPECT_LT(Pixel(p, 0, 40, 40) & 0xFF, 8u);
  EXPECT_FALSE(window.Presented().empty());
  EXPECT_EQ(window.Pixel(40, 40), p.Composite.GetPixel(40, 40) | 0xFF000000u);

  p.DrawLine(pen, &window, 10, 80, 110, 20);
  EXPECT_EQ(p.Layers->GetLayer(0)->UndoCount(), 2);
  const TPX shown = p.Composite;
  p.RecompositeAll();
  int bad = 0, dark = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      bad += shown.GetPixel(x, y) != p.Composite.GetPixel(x, y);
      dark += (p.Composite.GetPixel(x, y) & 0xFF) < 128;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(dark, 100 * 4);
  EXPECT_LT(Pixel(p, 0, 60, 50) & 0xFF, 8u) << "the middle of the line";
}

// A size step drops the working copies; the first line afterwards takes a
// copy of the new picture, so what it shows equals a whole recomposition
// and the old picture never shows through.
TEST(CanvasOps, ALineAfterASizeStepShowsTheNewPicture) {
  for (int step = 0; step < 3; ++step) {
    TPaper p;
    MakeFixture(p, 300, 200);
    ASSERT_TRUE(step == 0   ? p.Rotate90(true)
                : step == 1 ? p.Rotate90(false)
                            : p.Resample(260, 240));
    p.RecompositeAll();
    MemoryWindowSurface window(p.Width(), p.Height());
    p.PaintAll(&window);
    TStroke pen;
    pen.SetKind(bkPen);
    pen.SetColor(0x000000);
    pen.SetWidth(6);
    pen.SetLayerIndex(0);
    p.DrawLine(pen, &window, 5, 5, p.Width() - 20, p.Height() - 30);
    const TPX shown = p.Composite;
    p.RecompositeAll();
    int bad = 0, badWindow = 0;
    for (int y = 0; y < p.Height(); ++y)
      for (int x = 0; x < p.Width(); ++x) {
        bad += shown.GetPixel(x, y) != p.Composite.GetPixel(x, y);
        badWindow += window.Pixel(x, y) != (p.Composite.GetPixel(x, y) | 0xFF000000u);
      }
    EXPECT_EQ(bad, 0) << step;
    EXPECT_EQ(badWindow, 0) << step;
    EXPECT_LT(Pixel(p, 0, 5, 5) & 0xFF, 8u) << "the line's start, step " << step;
  }
}
