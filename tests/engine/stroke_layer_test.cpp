// A stroke through a layer's working copy, in the document's order: store
// the layer, draw every segment into the cache's copy and mask, then paint
// the pen colour through the mask, commit the stroke's rectangle into the
// layer and clear the mask's rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/block.h"
#include "engine/flow_image.h"
#include "engine/layer.h"
#include "engine/stroke.h"

namespace {

struct Document {
  TLayer layer;
  TFlowImage cache;
  explicit Document(uint8_t mode, int w = 160, int h = 160) : layer(mode) { layer.SetSize(w, h); }

  void Stroke(TStroke& s, const float (*pts)[3], int n) {
    cache.Store(0, layer.LayerImage());
    cache.SetBusy(0, true);
    TBlockImage& flow = cache.ImageOf(0);
    TBlockChannel& mask = cache.MaskOf(0);
    s.BeginStroke(layer.LayerImage(), layer.Mode(), pts[0][0], pts[0][1], pts[0][2]);
    for (int i = 1; i < n; ++i) {
      s.AddPoint(pts[i][0], pts[i][1], pts[i][2]);
      s.DrawLastSegment(flow, mask, layer.LayerImage());
    }
    int32_t l, t, r, b;
    s.GetStrokeRect(l, t, r, b);
    if (s.Kind == bkPen) flow.PaintThroughMask(mask, l, t, r - l, b - t, s.Color | 0xFF000000u);
    flow.CopyRectToBlock(layer.LayerImage(), l, t, r - l, b - t, l, t);
    mask.FillChannelRect(l, t, r - l, b - t, 0);
    cache.SetBusy(0, false);
  }
};

bool MaskIsClear(const TBlockChannel& m) {
  for (int y = 0; y < m.Height(); ++y)
    for (int x = 0; x < m.Width(); ++x)
      if (m.GetChannelPixel(x, y) != 0) return false;
  return true;
}

int DifferingPixels(const TBlockImage& a, const TBlockImage& b) {
  int n = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) n += a.GetPixel(x, y) != b.GetPixel(x, y);
  return n;
}

// With MIN above 100 the pen's dabs reach beyond WIDTH around the points; a
// rectangle built from the points alone would leave pixels uncommitted and
// coverage in the mask for the next stroke to pick up.
TEST(StrokeLayerTest, APenStrokeOfEveryMinIsCommittedWholeAndLeavesNoCoverage) {
  for (float min : {75.0f, 200.0f, 255.99609375f}) {
    SCOPED_TRACE(min);
    Document doc(lmMultiply);
    TStroke s;
    s.SetKind(bkPen);
    s.SetColor(0x00102030);
    s.SetWidth(12);
    s.SetIfSize(true);
    s.SetMinSize(min);
    const float pts[][3] = {{60, 60, 0}, {70, 64, 1}, {90, 80, 1}, {95, 90, 0.5f}, {95, 90, 0}};
    doc.Stroke(s, pts, 5);
    EXPECT_TRUE(MaskIsClear(doc.cache.MaskOf(0)));
    EXPECT_EQ(DifferingPixels(doc.layer.LayerImage(), doc.cache.ImageOf(0)), 0);
    EXPECT_NE(doc.layer.LayerImage().GetPixel(80, 72), 0x00FFFFFFu);
  }
}

// The eraser paints the layer's own blank colour: white on a multiply
// layer, black on an add layer.
TEST(StrokeLayerTest, EraserRestoresTheBlankColourOfTheLayerMode) {
  for (uint8_t mode : {uint8_t{lmMultiply}, uint8_t{lmAdd}}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Document doc(mode);
    doc.layer.LayerImage().FillRect(0, 0, 160, 160, 0xFF7F7F7F);
    TStroke s;
    s.SetKind(bkErase);
    s.SetWidth(8);
    const float pts[][3] = {{40, 40, 0}, {60, 40, 1}, {80, 40, 1}, {80, 40, 0}};
    doc.Stroke(s, pts, 4);
    EXPECT_EQ(doc.layer.LayerImage().GetPixel(55, 40), BlankColorOfMode(mode) | 0xFF000000u);
    EXPECT_EQ(doc.layer.LayerImage().GetPixel(55, 60), 0xFF7F7F7Fu);
  }
}

// The watercolour picks up from the layer itself and mixes from the working
// copy; two documents given the same strokes end with the same layer.
TEST(StrokeLayerTest, WatercolourStrokesRepeatExactly) {
  auto run = [] {
    Document doc(lmMultiply);
    doc.layer.LayerImage().FillRect(0, 0, 80, 160, 0xFFC02020);
    TStroke s;
    s.SetKind(bkWc);
    s.SetColor(0x002040C0);
    s.SetWidth(10);
    s.SetIfSize(true);
    s.SetIfEdge(true);
    s.SetEffect(70);
    s.SetSpeed(20);
    s.SetEnv(40);
    const float a[][3] = {{60, 50, 0}, {70, 55, 0.7f}, {90, 60, 1}, {110, 70, 0.8f}, {110, 70, 0}};
    const float b[][3] = {{100, 40, 0}, {90, 60, 0.9f}, {70, 80, 1}, {50, 90, 0.6f}, {50, 90, 0}};
    doc.Stroke(s, a, 5);
    doc.Stroke(s, b, 5);
    TBlockImage out;
    out.SetSize(160, 160);
    doc.layer.LayerImage().CloneTo(out);
    return out;
  };
  const TBlockImage first = run();
  const TBlockImage second = run();
  EXPECT_EQ(DifferingPixels(first, second), 0);
  EXPECT_NE(first.GetPixel(90, 60), 0xFFC02020u);
}

}  // namespace

// The pen's colour pass redoes only the pixels whose coverage rose. Against
// the plain pass (the whole segment rectangle copied from the layer and
// painted through the mask) after every segment of random strokes, on a
// layer with painted and blank tiles: the same pixels and the same tiles.
TEST(StrokeLayerTest, ColourPassOfTheChangesEqualsThePlainPass) {
  std::mt19937 rng(17);
  auto uni = [&](float a, float b) { return a + (b - a) * float(rng() % 10000) / 10000.0f; };
  TLayer layer;
  layer.SetSize(700, 500);
  for (int y = 0; y < 500; y += 90) layer.LayerImage().FillRect(30, y, 400, 40, 0xFF336699u);
  TFlowImage fast, plain;
  fast.Store(0, layer.LayerImage());
  plain.Store(0, layer.LayerImage());
  TBlockChannel& fastMask = fast.MaskOf(0);
  fastMask.TrackChanges(true);
  for (int stroke = 0; stroke < 12; ++stroke) {
    TStroke a, b;
    const float width = stroke % 3 == 0 ? 3.0f : uni(5, 120);
    for (TStroke* s : {&a, &b}) {
      s->SetKind(bkPen);
      s->SetWidth(width);
      s->SetIfSize(true);
      s->SetMinSize(20);
      s->SetColor(0x102030u * static_cast<uint32_t>(stroke + 1));
    }
    float x = uni(-50, 750), y = uni(-50, 550);
    a.BeginStroke(layer.LayerImage(), 0, x, y, 0);
    b.BeginStroke(layer.LayerImage(), 0, x, y, 0);
    for (int i = 0; i < 40; ++i) {
      x += uni(-25, 25);
      y += uni(-25, 25);
      const float p = uni(0, 1);
      a.AddPoint(x, y, p);
      b.AddPoint(x, y, p);
      a.DrawLastSegment(fast.ImageOf(0), fastMask, layer.LayerImage());
      b.DrawLastSegment(plain.ImageOf(0), plain.MaskOf(0), layer.LayerImage());
      int32_t l, t, r, bt;
      b.GetSegmentRect(l, t, r, bt);
      l = std::clamp(l, 0, 700), r = std::clamp(r, 0, 700);
      t = std::clamp(t, 0, 500), bt = std::clamp(bt, 0, 500);
      if (r > l && bt > t) {
        layer.LayerImage().CopyRectToBlock(plain.ImageOf(0), l, t, r - l, bt - t, l, t);
        plain.ImageOf(0).PaintThroughMask(plain.MaskOf(0), l, t, r - l, bt - t, b.Color);
        int box[4];
        fast.ImageOf(0).RebuildThroughMask(layer.LayerImage(), fastMask, l, t, r, bt, a.Color,
                                           box);
      }
      ASSERT_EQ(fast.ImageOf(0).TileCount(), plain.ImageOf(0).TileCount()) << stroke << " " << i;
      for (int yy = 0; yy < 500; ++yy)
        for (int xx = 0; xx < 700; ++xx)
          ASSERT_EQ(fast.ImageOf(0).GetPixel(xx, yy), plain.ImageOf(0).GetPixel(xx, yy))
              << stroke << " " << i << " at " << xx << "," << yy;
    }
    // The end of the stroke, as the document ends it.
    int32_t l, t, r, bt;
    b.GetStrokeRect(l, t, r, bt);
    for (TFlowImage* f : {&fast, &plain}) {
      f->ImageOf(0).CopyRectToBlock(layer.LayerImage(), l, t, r - l, bt - t, l, t);
      f->MaskOf(0).FillChannelRect(l, t, r - l, bt - t, 0);
    }
    fastMask.ClearChanges();
  }
}
