// Whole-layer steps (fill, erase, inversion, flips, turns, offsets) with
// their undo snapshots on a layer and its working copy: what the snapshots
// hold, what undo restores, and the tile memory each step takes.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/layer_stack.h"
#include "engine/tile_store.h"
#include "engine/worker_pool.h"

namespace {

// Which tiles exist and every stored pixel of each, the slack beyond the
// image included: blocks equal here read the same for every reader.
struct Stored {
  int W = 0, H = 0;
  TPixel Blank = 0;
  std::vector<int> Present;
  std::vector<TPixel> Pixels;
  bool operator==(const Stored&) const = default;
};

Stored StoredOf(const TBlockImage& b) {
  Stored s{b.Width(), b.Height(), b.BlankColor(), {}, {}};
  for (int r = 0; r < TileGridSize; ++r)
    for (int c = 0; c < TileGridSize; ++c)
      if (const TPX* t = b.GetTile(c, r)) {
        s.Present.push_back(r * TileGridSize + c);
        s.Pixels.insert(s.Pixels.end(), t->GetBits(), t->GetBits() + TileSize * TileSize);
      }
  return s;
}

// The pixels inside the image and which tiles exist: all a snapshot is read
// for (undo copies only the image's pixels back; the budget counts tiles).
struct Inside {
  std::vector<int> Present;
  std::vector<TPixel> Pixels;
  bool operator==(const Inside&) const = default;
};

Inside InsideOf(const TBlockImage& b) {
  Inside s;
  for (int r = 0; r < TileGridSize; ++r)
    for (int c = 0; c < TileGridSize; ++c)
      if (b.GetTile(c, r)) s.Present.push_back(r * TileGridSize + c);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) s.Pixels.push_back(b.GetPixel(x, y));
  return s;
}

// A layer with a texture, blank tiles left without a tile, and slack pixels
// that differ from the blank colour.
void Texture(TLayerMng& m) {
  TBlockImage& image = m.GetLayer(0)->LayerImage();
  image.FillRect(0, 0, image.StoreWidth(), image.StoreHeight(), 0xFF102030);
  std::mt19937 rng(7);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      if ((x / TileSize + y / TileSize) % 3 != 1)
        image.SetPixel(x, y, 0xFF000000u | (rng() & 0xFFFFFF));
      else
        image.SetPixel(x, y, image.BlankColor());
  image.Compact();
  m.ResetFlowAndSelect(0);
}

const TBlockImage& Flow(TLayerMng& m) {
  return m.FlowCache().ImageOf(0);
}

TEST(WholeLayerSteps, UndoAfterManyStepsRestoresExactlyWhatCopiesWould) {
  using Step = std::function<void(TLayerMng&)>;
  const std::vector<std::pair<std::string, Step>> steps = {
      {"fill", [](TLayerMng& m) { m.FillSelection(nullptr, 0, 0x336699); }},
      {"invert", [](TLayerMng& m) { m.NegaPosi(0); }},
      {"mirror", [](TLayerMng& m) { m.Mirror(0); }},
      {"erase", [](TLayerMng& m) { m.ClearLayer(0); }},
      {"fill white", [](TLayerMng& m) { m.FillSelection(nullptr, 0, 0xFFFFFF); }},
      {"invert", [](TLayerMng& m) { m.NegaPosi(0); }},
      {"offset", [](TLayerMng& m) { m.Offset(0, 37, -21); }},
      {"upside down", [](TLayerMng& m) { m.UpsideDown(0); }},
      {"half turn", [](TLayerMng& m) { m.Rotate180(0); }},
      {"invert", [](TLayerMng& m) { m.NegaPosi(0); }},
      {"fill", [](TLayerMng& m) { m.FillSelection(nullptr, 0, 0x804020); }},
      {"invert", [](TLayerMng& m) { m.NegaPosi(0); }},
  };
  // Edges inside a tile, and edges on a tile border (tiles wholly beyond
  // the image exist there).
  for (const auto& [w, h] : {std::pair{150, 100}, std::pair{128, 192}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    TLayerMng m(w, h);
    Texture(m);
    TLayer& layer = *m.GetLayer(0);
    // The snapshots as copying the image's rectangle makes them.
    std::deque<TBlockImage> copies;
    for (const auto& [name, step] : steps) {
      SCOPED_TRACE(name);
      copies.emplace_back();
      copies.back().SetSize(w, h);
      copies.back().SetBlankColor(layer.GetBlankColor());
      layer.LayerImage().CopyRectToBlock(copies.back(), 0, 0, w, h, 0, 0);
      if (copies.size() > UndoLevels) copies.pop_front();
      m.PushUndoFull(0);
      EXPECT_EQ(InsideOf(layer.UndoSnapshot(layer.UndoTop())), InsideOf(copies.back()));
      step(m);
      EXPECT_EQ(StoredOf(Flow(m)), StoredOf(layer.LayerImage()));
    }
    // The snapshots hold tiles where the copies do; the memory they count
    // takes a tile they share with the layer or with each other once.
    int64_t bytes = 0, held = 0;
    for (const TBlockImage& c : copies) bytes += c.MemoryUsage();
    for (int k = 0; k < layer.UndoCount(); ++k)
      held += layer.UndoSnapshot(layer.UndoTop() - k).MemoryUsage();
    EXPECT_EQ(held, bytes);
    EXPECT_LE(layer.UndoMemorySize(), bytes);

    for (int k = 0; k < UndoLevels; ++k) {
      SCOPED_TRACE("undo " + std::to_string(k));
      // What copying the snapshot's pixels back leaves.
      TBlockImage expected;
      expected.SetSize(w, h);
      layer.LayerImage().CloneTo(expected);
      copies.back().CopyToBlock(expected, 0, 0);
      expected.CompactRect(0, 0, w, h);
      copies.pop_back();
      int x = 0, y = 0, rw = 0, rh = 0;
      ASSERT_TRUE(m.Undo(0, x, y, rw, rh));
      EXPECT_EQ(StoredOf(layer.LayerImage()), StoredOf(expected));
      EXPECT_EQ(StoredOf(Flow(m)), StoredOf(expected));
      EXPECT_EQ(rw, w);
      EXPECT_EQ(rh, h);
    }
    int x = 0, y = 0, rw = 0, rh = 0;
    EXPECT_FALSE(m.Undo(0, x, y, rw, rh));
  }
}

TEST(WholeLayerSteps, SnapshotsAndWorkingCopiesTakeNoSecondCopyOfTheLayer) {
  // 10 x 10 tiles, every one present.
  TLayerMng m(640, 640);
  TBlockImage& image = m.GetLayer(0)->LayerImage();
  for (int y = 0; y < 640; ++y)
    for (int x = 0; x < 640; ++x) image.SetPixel(x, y, 0xFF000000u | uint32_t(x * 7 + y * 13));
  m.ResetFlowAndSelect(0);
  const TBlockImage before = [&] {
    TBlockImage copy;
    copy.SetSize(640, 640);
    image.CloneTo(copy);
    return copy;
  }();
  auto tiles = [] { return TileMemoryStats().TilesInUse; };
  int x = 0, y = 0, w = 0, h = 0;

  int64_t at = tiles();
  m.PushUndoFull(0);
  m.ClearLayer(0);
  EXPECT_LE(tiles(), at) << "an erase keeps the old tiles only once, in its snapshot";
  at = tiles();
  ASSERT_TRUE(m.Undo(0, x, y, w, h));
  EXPECT_LE(tiles(), at) << "undo gives the snapshot's tiles back";
  EXPECT_EQ(InsideOf(image), InsideOf(before));

  at = tiles();
  m.PushUndoFull(0);
  m.FillSelection(nullptr, 0, 0x405060);
  EXPECT_LE(tiles(), at + 10) << "a fill takes at most one tile per row of tiles";
  EXPECT_EQ(image.GetPixel(639, 639), 0xFF405060u);
  at = tiles();
  ASSERT_TRUE(m.Undo(0, x, y, w, h));
  EXPECT_LE(tiles(), at);
  EXPECT_EQ(InsideOf(image), InsideOf(before));
  EXPECT_EQ(StoredOf(Flow(m)), StoredOf(image));
}

// An inversion with its snapshot takes a layer's worth of new tiles; the
// memory the step lets go of serves them: the working copy's own tiles at
// the first step, the dropped oldest snapshot's once the ring is full.
// Undo then walks back through the inversions exactly.
TEST(WholeLayerSteps, InversionsReuseTheMemoryTheyLetGo) {
  constexpr int kSide = 1024;  // 256 tiles: two chunks of memory a step
  // On one thread the tiles lie packed in their chunks: workers that find
  // every chunk full at once each map one, which leaves free slots behind.
  SetWorkerThreadCount(1);
  TLayerMng m(kSide, kSide);
  TBlockImage& image = m.GetLayer(0)->LayerImage();
  for (int r = 0; r < kSide / TileSize; ++r)
    for (int c = 0; c < kSide / TileSize; ++c)
      image.FillRect(c * TileSize, r * TileSize, TileSize, TileSize,
                     0xFF000000u | uint32_t(c * 0x10305 + r * 0x70503));
  image.SetPixel(5, 5, 0xFF123456);
  m.ResetFlowAndSelect(0);  // the working copy: a clone, as from a file
  const Inside original = InsideOf(image);
  TrimTileMemory();
  auto chunks = [] { return TileMemoryStats().ChunkBytes; };

  const int64_t before = chunks();
  m.PushUndoFull(0);
  m.NegaPosi(0);
  EXPECT_EQ(chunks(), before) << "the first inversion maps no memory";
  for (int i = 1; i < UndoLevels; ++i) {
    m.PushUndoFull(0);
    m.NegaPosi(0);
  }
  const int64_t full = chunks();
  for (int i = 0; i < 5; ++i) {
    m.PushUndoFull(0);
    m.NegaPosi(0);
    EXPECT_EQ(chunks(), full) << "step " << i << " of a full ring";
  }
  const Inside inverted = InsideOf(image);
  EXPECT_EQ(inverted.Pixels[5 * kSide + 5], ~0xFF123456u);
  for (int k = 0; k < UndoLevels; ++k) {
    SCOPED_TRACE("undo " + std::to_string(k));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(m.Undo(0, x, y, w, h));
    EXPECT_EQ(InsideOf(image), k % 2 == 0 ? original : inverted);
    EXPECT_EQ(StoredOf(Flow(m)), StoredOf(image));
  }
  SetWorkerThreadCount(0);
}

TEST(WholeLayerSteps, TilesFilledAlikeAreWrittenApart) {
  // A fill leaves its whole tiles sharing memory; a write to one of them, to
  // the layer or to its snapshot's source, must reach that tile alone.
  TLayerMng m(300, 200);
  m.PushUndoFull(0);
  m.FillSelection(nullptr, 0, 0x112233);
  TBlockImage& image = m.GetLayer(0)->LayerImage();
  image.SetPixel(70, 70, 0xFFABCDEF);
  image.FillRect(130, 0, 10, 200, 0xFF000000);
  EXPECT_EQ(image.GetPixel(70, 70), 0xFFABCDEFu);
  EXPECT_EQ(image.GetPixel(6, 6), 0xFF112233u);
  EXPECT_EQ(image.GetPixel(134, 6), 0xFF000000u);
  EXPECT_EQ(image.GetPixel(6, 70), 0xFF112233u);
  EXPECT_EQ(image.GetPixel(198, 6), 0xFF112233u);
  EXPECT_EQ(Flow(m).GetPixel(70, 70), 0xFF112233u) << "the working copy is refreshed by the caller";
  m.NegaPosi(0);
  EXPECT_EQ(image.GetPixel(70, 70), ~0xFFABCDEFu);
  EXPECT_EQ(image.GetPixel(6, 6), ~0xFF112233u);
  EXPECT_EQ(StoredOf(Flow(m)), StoredOf(image));
}

}  // namespace
