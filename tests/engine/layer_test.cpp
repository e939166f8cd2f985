#include "engine/layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/layer_stack.h"
#include "engine/worker_pool.h"

namespace {

std::vector<TPixel> Pixels(const TBlockImage& image) {
  std::vector<TPixel> out;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) out.push_back(image.GetPixel(x, y));
  return out;
}

std::vector<TPixel> Pixels(const TPX& image) {
  std::vector<TPixel> out;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) out.push_back(image.GetPixel(x, y));
  return out;
}

TEST(LayerThumbnail, SizeRule) {
  struct Case {
    int W, H, TW, TH;
  };
  // 3000 x 3000 is where a product taken in single precision gives 47.
  const Case cases[] = {{640, 480, 46, 35},   {768, 1024, 35, 46},  {1000, 1000, 47, 46},
                        {3000, 3000, 46, 46}, {5000, 4000, 46, 37}, {0, 0, 1, 1},
                        {0, 500, 1, 1},       {1, 1, 47, 46}};
  for (const Case& c : cases) {
    TLayer layer;
    layer.SetSize(c.W, c.H);
    EXPECT_EQ(layer.Thumbnail().Width(), c.TW) << c.W << "x" << c.H;
    EXPECT_EQ(layer.Thumbnail().Height(), c.TH) << c.W << "x" << c.H;
  }
}

TEST(LayerThumbnail, EmptyImageRedrawsNothing) {
  TLayer layer;
  layer.SetSize(0, 0);
  layer.UpdateThumbnail();
  layer.UpdateThumbnailRect(-10, -10, 100, 100);
  EXPECT_EQ(layer.Thumbnail().GetPixel(0, 0), 0xFFFFFFFFu);
}

TEST(LayerThumbnail, OffCanvasRectangleDrawsTheSamePixels) {
  TLayer layer;
  layer.SetSize(300, 200);
  layer.FillRect(0, 0, 150, 200, 0x00FF0000);
  layer.FillRect(100, 50, 200, 20, 0x000000FF);
  layer.UpdateThumbnail();
  const std::vector<TPixel> whole = Pixels(layer.Thumbnail());

  layer.ResizeThumbnail();
  // A stroke that swept through the view margin on both sides.
  layer.UpdateThumbnailRect(-4000, -3000, 9000, 7000);
  EXPECT_EQ(Pixels(layer.Thumbnail()), whole);

  // A rectangle on one part only redraws the thumbnail pixels over it.
  layer.ResizeThumbnail();
  layer.UpdateThumbnailRect(0, 0, 40, 40);
  EXPECT_EQ(layer.Thumbnail().GetPixel(1, 1), whole[1 * layer.Thumbnail().Width() + 1]);
  EXPECT_EQ(layer.Thumbnail().GetPixel(40, 25), 0xFFFFFFFFu);
}

// The inversion gathers the thumbnail in its own pass over the tiles; what
// the layer list shows must be what redrawing the thumbnail from the
// inverted, compacted layer gives, byte for byte: with boxes of one pixel
// or of hundreds, edges that cut tiles or lie on a tile border, tiles the
// inversion makes, shares with a snapshot or leaves blank (freed, so their
// alpha reads as the blank colour's), slack that holds pixels, and on one
// thread or several.
TEST(LayerThumbnail, InversionDrawsWhatARedrawWould) {
  using Invert = std::function<void(TLayerMng&)>;
  const std::vector<std::pair<std::string, Invert>> ways = {
      {"layer", [](TLayerMng& m) { m.GetLayer(0)->NegaPosi(); }},
      {"layer with snapshot",
       [](TLayerMng& m) {
         m.PushUndoFull(0);
         m.NegaPosi(0);
       }},
      {"visible layers", [](TLayerMng& m) { m.NegaPosiVisible(); }},
  };
  const std::pair<int, int> sizes[] = {{150, 100}, {128, 192}, {10, 7}, {701, 650}, {1, 300}};
  for (const int threads : {1, 4})
    for (const auto& [w, h] : sizes)
      for (const uint8_t mode : {uint8_t{lmMultiply}, uint8_t{lmAdd}})
        for (const auto& [name, invert] : ways) {
          SCOPED_TRACE(name + " " + std::to_string(w) + "x" + std::to_string(h) + " mode " +
                       std::to_string(mode) + " threads " + std::to_string(threads));
          SetWorkerThreadCount(threads);
          TLayerMng m(w, h);
          m.SetMode(0, mode);
          TLayer& layer = *m.GetLayer(0);
          TBlockImage& image = layer.LayerImage();
          const TPixel blank = layer.GetBlankColor();
          std::mt19937 rng(static_cast<uint32_t>(w * 31 + h));
          // Slack and image alike; then tile by tile: left blank (no tile),
          // the blank's complement in random alphas (blank once inverted),
          // or random pixels.
          image.FillRect(0, 0, image.StoreWidth(), image.StoreHeight(), 0xFF000000u | rng());
          for (int r = 0; r * TileSize < h; ++r)
            for (int c = 0; c * TileSize < w; ++c) {
              const int kind = (c + 2 * r) % 3;
              for (int y = r * TileSize; y < std::min(h, (r + 1) * TileSize); ++y)
                for (int x = c * TileSize; x < std::min(w, (c + 1) * TileSize); ++x)
                  image.SetPixel(x, y,
                                 kind == 0   ? blank
                                 : kind == 1 ? (~blank & 0x00FFFFFFu) | (rng() << 24)
                                             : rng());
            }
          image.Compact();
          m.ResetFlowAndSelect(0);
          for (int round = 0; round < 2; ++round) {
            invert(m);
            const std::vector<TPixel> shown = Pixels(layer.Thumbnail());
            layer.UpdateThumbnail();
            ASSERT_EQ(shown, Pixels(layer.Thumbnail())) << "round " << round;
          }
        }
  SetWorkerThreadCount(0);
}

TEST(LayerUndo, RingKeepsTheEightNewestSteps) {
  TLayer layer;
  layer.SetSize(50, 40);
  // Step i replaces colour i - 1 by colour i.
  auto colour = [](int i) { return TPixel(0xFF000000 | (i * 0x111111)); };
  layer.FillRect(0, 0, 50, 40, colour(0));
  for (int i = 1; i <= 9; ++i) {
    layer.PushUndoFull();
    layer.FillRect(0, 0, 50, 40, colour(i));
    EXPECT_LE(layer.UndoCount(), UndoLevels);
  }
  EXPECT_EQ(layer.UndoCount(), 8);
  for (int i = 8; i >= 1; --i) {
    int x, y, w, h;
    layer.PopUndo(nullptr, x, y, w, h);
    EXPECT_EQ(layer.LayerImage().GetPixel(7, 7), colour(i)) << i;
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 40);
  }
  EXPECT_EQ(layer.UndoCount(), 0);
  // A ninth request finds nothing and changes nothing.
  int x = 1, y = 1, w = 1, h = 1;
  layer.PopUndo(nullptr, x, y, w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(layer.UndoCount(), 0);
  EXPECT_EQ(layer.LayerImage().GetPixel(7, 7), colour(1));
}

TEST(LayerUndo, FirstPushAfterClearUsesSlotOneAndPopReturnsToZero) {
  TLayer layer;
  layer.SetSize(64, 64);
  layer.PushUndoRect(1, 2, 3, 4);
  layer.PushUndoRect(1, 2, 3, 4);
  layer.ClearUndo();
  EXPECT_EQ(layer.UndoTop(), 0);
  layer.PushUndoRect(5, 6, 7, 8);
  EXPECT_EQ(layer.UndoTop(), 1);
  EXPECT_EQ(layer.UndoOrigin(1).X, 5);
  EXPECT_EQ(layer.UndoOrigin(1).W, 7);
  int x, y, w, h;
  layer.PopUndo(nullptr, x, y, w, h);
  EXPECT_EQ(layer.UndoTop(), 0);
  EXPECT_EQ(layer.UndoSnapshot(1).Width(), UndoPlaceholderSize);
  EXPECT_EQ(layer.UndoMemorySize(), 0);
}

TEST(LayerUndo, OversizedRectangleIsClippedAndRestores) {
  TLayer layer;
  layer.SetSize(6399, 300);
  layer.FillRect(0, 0, 6399, 300, 0x00123456);
  // A stroke drawn across the view margin at 25 %: far wider than the grid.
  layer.PushUndoRect(-4000, -10, 14000, 50);
  EXPECT_EQ(layer.UndoSnapshot(layer.UndoTop()).Width(), 6399);
  EXPECT_EQ(layer.UndoSnapshot(layer.UndoTop()).Height(), 40);
  layer.FillRect(0, 0, 6399, 300, 0x00ABCDEF);
  TBlockImage flow;
  flow.SetSize(6399, 300);
  layer.LayerImage().CloneTo(flow);
  int x, y, w, h;
  layer.PopUndo(&flow, x, y, w, h);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 6399);
  EXPECT_EQ(h, 40);
  for (int px : {0, 3000, 6398}) {
    EXPECT_EQ(layer.LayerImage().GetPixel(px, 39), 0xFF123456u);
    EXPECT_EQ(flow.GetPixel(px, 39), 0xFF123456u);
    EXPECT_EQ(layer.LayerImage().GetPixel(px, 40), 0xFFABCDEFu);
  }
}

TEST(LayerUndo, RectangleOutsideTheLayerStillTakesAStep) {
  struct Case {
    int X, Y, W, H;
  };
  const Case cases[] = {{-500, -500, 100, 100},
                        {200, 10, 50, 50},
                        {10, 10, -5, 20},
                        {10, 10, 0, 0},
                        {2147483000, 0, 2147483000, 5}};
  for (const Case& c : cases) {
    TLayer layer;
    layer.SetSize(100, 80);
    layer.FillRect(0, 0, 100, 80, 0x00FF00FF);
    layer.PushUndoRect(c.X, c.Y, c.W, c.H);
    EXPECT_EQ(layer.UndoCount(), 1);
    const TBlockImage& snapshot = layer.UndoSnapshot(layer.UndoTop());
    EXPECT_EQ(int64_t{snapshot.Width()} * snapshot.Height(), 0);
    int x, y, w, h;
    layer.PopUndo(nullptr, x, y, w, h);
    EXPECT_EQ(int64_t{w} * h, 0);
    EXPECT_EQ(layer.UndoCount(), 0);
    EXPECT_EQ(layer.LayerImage().GetPixel(50, 40), 0xFFFF00FFu);
  }
}

TEST(LayerUndo, SnapshotTakenBeforeAModeChangeRestoresTheOldBackground) {
  TLayer layer(lmMultiply);
  layer.SetSize(100, 100);
  layer.PushUndoRect(0, 0, 64, 64);
  layer.SetMode(lmAdd);
  layer.FillRect(0, 0, 100, 100, 0x00102030);
  int x, y, w, h;
  layer.PopUndo(nullptr, x, y, w, h);
  EXPECT_EQ(layer.LayerImage().GetPixel(10, 10) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(layer.LayerImage().GetPixel(80, 80), 0xFF102030u);
}

TEST(LayerEdits, ModesAndFills) {
  {
    // The old white background is written out as real white pixels.
    TLayer layer(lmMultiply);
    layer.SetSize(100, 70);
    layer.SetMode(lmAdd);
    EXPECT_EQ(layer.LayerImage().BlankColor(), 0u);
    EXPECT_EQ(layer.LayerImage().GetPixel(99, 69), 0x00FFFFFFu);
    EXPECT_TRUE(layer.LayerImage().HasTileAt(99, 69));
  }
  {
    TLayer layer(lmMultiply);
    layer.SetSize(100, 70);
    layer.NegaPosi();
    EXPECT_EQ(layer.LayerImage().GetPixel(0, 0), 0xFF000000u);
    EXPECT_EQ(layer.LayerImage().GetPixel(99, 69), 0xFF000000u);
  }
  {
    TLayer layer(lmAdd);
    layer.SetSize(100, 70);
    layer.FillRect(5, 5, 10, 10, 0x12345678);
    EXPECT_EQ(layer.LayerImage().GetPixel(5, 5), 0xFF345678u);
    layer.ClearRect(0, 0, 100, 70);
    layer.LayerImage().Compact();
    EXPECT_EQ(layer.MemorySize(), 4 * 46 * 33);
  }
  for (uint8_t mode : {uint8_t{4}, uint8_t{200}, uint8_t{255}}) {
    TLayer layer(mode);
    EXPECT_EQ(layer.Mode(), lmNone);
    EXPECT_EQ(layer.GetBlankColor(), 0u);
    layer.SetMode(lmMultiply);
    layer.SetMode(mode);
    EXPECT_EQ(layer.Mode(), lmNone);
  }
}

TEST(LayerEdits, OffsetOutAndBackLosesWhatLeftTheImage) {
  TLayer layer;
  layer.SetSize(100, 20);
  for (int x = 0; x < 100; ++x) layer.FillRect(x, 0, 1, 20, 0x000100 * x);
  layer.Offset(10, 0);
  EXPECT_EQ(layer.LayerImage().GetPixel(10, 5), 0xFF000000u);
  EXPECT_EQ(layer.LayerImage().GetPixel(5, 5), 0x00FFFFFFu);
  layer.Offset(-10, 0);
  for (int x = 0; x < 90; ++x)
    EXPECT_EQ(layer.LayerImage().GetPixel(x, 5), 0xFF000000u + 0x100 * x);
  for (int x = 90; x < 100; ++x) EXPECT_EQ(layer.LayerImage().GetPixel(x, 5), 0x00FFFFFFu) << x;
  // A replayed offset far beyond the canvas empties it.
  layer.Offset(2000000000, -2000000000);
  EXPECT_EQ(layer.LayerImage().TileCount(), 0);
}

TEST(LayerEdits, TransformsMatchTheirDefinition) {
  TLayer layer(lmSubtract);
  layer.SetSize(130, 70);
  layer.FillRect(0, 0, 3, 2, 0x00112233);
  const int w = 130, h = 70;
  TLayer mirrored(lmSubtract), flipped(lmSubtract), turned(lmSubtract);
  for (TLayer* l : {&mirrored, &flipped, &turned}) {
    l->SetSize(w, h);
    layer.Assign(*l);
  }
  mirrored.Mirror();
  flipped.UpsideDown();
  turned.Rotate180();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TPixel p = layer.LayerImage().GetPixel(x, y);
      ASSERT_EQ(mirrored.LayerImage().GetPixel(w - 1 - x, y), p);
      ASSERT_EQ(flipped.LayerImage().GetPixel(x, h - 1 - y), p);
      ASSERT_EQ(turned.LayerImage().GetPixel(w - 1 - x, h - 1 - y), p);
    }
  // Compaction followed: only the two tiles holding the corner remain.
  EXPECT_EQ(turned.LayerImage().TileCount(), 2);
}

TEST(LayerAssign, CopiesPixelsPropertiesAndTheRing) {
  TLayer src(lmAdd);
  src.SetSize(90, 90);
  src.FillRect(0, 0, 90, 90, 0x00010203);
  src.PushUndoRect(10, 10, 20, 20);
  src.FillRect(0, 0, 90, 90, 0x00040506);
  src.SetOpacity(77);
  src.SetVisible(0);
  src.UpdateThumbnail();

  TLayer dst(lmMultiply);
  dst.SetSize(90, 90);
  dst.FillRect(50, 50, 5, 5, 0x00FFFFFF);
  src.Assign(dst);
  EXPECT_EQ(dst.Mode(), lmAdd);
  EXPECT_EQ(dst.Opacity(), 77);
  EXPECT_EQ(dst.Visible(), 0);
  EXPECT_EQ(Pixels(dst.LayerImage()), Pixels(src.LayerImage()));
  EXPECT_EQ(Pixels(dst.Thumbnail()), Pixels(src.Thumbnail()));
  EXPECT_EQ(dst.UndoCount(), 1);
  EXPECT_EQ(dst.UndoTop(), src.UndoTop());
  int x, y, w, h;
  dst.PopUndo(nullptr, x, y, w, h);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(dst.LayerImage().GetPixel(15, 15), 0xFF010203u);
  EXPECT_EQ(dst.LayerImage().GetPixel(35, 35), 0xFF040506u);
  // The source keeps its own step.
  EXPECT_EQ(src.UndoCount(), 1);
}

}  // namespace

// A snapshot of a rectangle at any offset over tiles the layer holds and
// tiles it lacks keeps the layer's own tiles under it, from the tile its
// corner lies in, and copies nothing: the layer written over and undone is
// the layer as it was, every pixel and tile.
TEST(LayerUndo, SnapshotsAtAnyOffsetRestoreEveryPixelAndTile) {
  std::mt19937 rng(41);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    TLayer layer;
    layer.SetSize(450, 330);
    TBlockImage& img = layer.LayerImage();
    for (int y = 0; y < 330; ++y)
      for (int x = 0; x < 450; ++x)
        if ((x / 128 + y / 128 + round) % 3 != 0) img.SetPixel(x, y, TPixel(rng()) | 0xFF000000u);
    std::vector<TPixel> before;
    for (int y = 0; y < img.StoreHeight(); ++y)
      for (int x = 0; x < img.StoreWidth(); ++x) before.push_back(img.GetPixel(x, y));
    const int tiles = img.TileCount();
    const int x0 = int(rng() % 200) - 20, y0 = int(rng() % 150) - 20;
    const int w = 40 + int(rng() % 300), h = 40 + int(rng() % 220);
    layer.PushUndoRect(x0, y0, w, h);
    const TBlockImage& snap = layer.UndoSnapshot(layer.UndoTop());
    const TUndoOrigin at = layer.UndoOrigin(layer.UndoTop());
    const int sx = std::max(x0, 0), sy = std::max(y0, 0);
    EXPECT_EQ(at.X, sx);
    EXPECT_EQ(at.Y, sy);
    EXPECT_EQ(at.W, std::min(x0 + w, 450) - sx);
    EXPECT_EQ(at.H, std::min(y0 + h, 330) - sy);
    EXPECT_EQ(at.BlockX, sx / TileSize * TileSize);
    EXPECT_EQ(at.BlockY, sy / TileSize * TileSize);
    // Its tiles are the layer's, exactly where the rectangle reaches one.
    const TBlockImage& still = img;
    for (int ty = 0; ty * TileSize < snap.Height(); ++ty)
      for (int tx = 0; tx * TileSize < snap.Width(); ++tx)
        EXPECT_EQ(snap.GetTile(tx, ty),
                  still.GetTile(tx + at.BlockX / TileSize, ty + at.BlockY / TileSize))
            << "tile " << tx << "," << ty;
    // A pixel beside the rectangle in its corner's tile, written after the
    // push, is not the undo's to restore.
    if (sx > at.BlockX || sy > at.BlockY) {
      img.SetPixel(at.BlockX, at.BlockY, 0xFF123456u);
      before[size_t(at.BlockY) * size_t(img.StoreWidth()) + size_t(at.BlockX)] = 0xFF123456u;
    }
    img.FillRect(x0, y0, w, h, 0xFF00FF00u);
    int ux, uy, uw, uh;
    layer.PopUndo(nullptr, ux, uy, uw, uh);
    // The picture (the fill also reached the slack beyond it, which no
    // snapshot keeps).
    for (int y = 0; y < 330; ++y)
      for (int x = 0; x < 450; ++x)
        ASSERT_EQ(img.GetPixel(x, y), before[size_t(y) * size_t(img.StoreWidth()) + size_t(x)])
            << x << "," << y;
    EXPECT_GE(img.TileCount(), tiles);
  }
}

// Undoing a step that wrote one tile of its rectangle writes that tile back
// and leaves the others as they are: the layer's very tiles, not copies
// the undo made of them.
TEST(LayerUndo, UndoKeepsTheTilesTheStepDidNotWrite) {
  TLayer layer;
  layer.SetSize(300, 300);
  TBlockImage& img = layer.LayerImage();
  img.FillRect(0, 0, 300, 300, 0xFF204060u);
  const TBlockImage& still = img;
  std::vector<const void*> tiles;
  for (int ty = 0; ty < 5; ++ty)
    for (int tx = 0; tx < 5; ++tx) tiles.push_back(still.GetTile(tx, ty));
  layer.PushUndoRect(30, 20, 200, 210);
  img.SetPixel(100, 100, 0xFF00FF00u);
  int x, y, w, h;
  layer.PopUndo(nullptr, x, y, w, h);
  EXPECT_EQ(img.GetPixel(100, 100), 0xFF204060u);
  for (int ty = 0; ty < 5; ++ty)
    for (int tx = 0; tx < 5; ++tx)
      if (tx != 1 || ty != 1) {
        EXPECT_EQ(still.GetTile(tx, ty), tiles[size_t(ty * 5 + tx)]) << tx << "," << ty;
      }
}
