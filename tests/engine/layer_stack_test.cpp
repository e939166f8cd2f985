/*
 * Exercises TLayerMng, the layer stack that keeps each layer's image, mode, opacity, visibility,
 * undo ring and thumbnail, and holds the current layer's working copy in its TFlowImage cache.
 * Fingerprint snapshots every observable layer property, so an operation that is refused can be
 * shown to change nothing. Compose rebuilds the picture from the paper and the visible layers, so
 * merges can be checked against it. Further tests check that deletes and moves carry pixels and
 * undo steps along, that every wrapped edit keeps the working copy equal to its layer, and that
 * the partial polygon, rectangle and mask edits match the plain whole-layer steps at one and at
 * four worker threads.
 */
#include "engine/layer_stack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/selection.h"
#include "engine/worker_pool.h"

namespace {

constexpr int kW = 150;
constexpr int kH = 100;

// Reads only the visible w x h area, row by row; slack pixels are left out, unlike in StoredPixels
// further down.
std::vector<TPixel> Pixels(const TBlockImage& image, int w = kW, int h = kH) {
  std::vector<TPixel> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(image.GetPixel(x, y));
  return out;
}

// Everything an operation refused by the index rule must leave alone.
struct Fingerprint {
  int LastIndex = 0, Current = 0;
  TPixel Paper = 0;
  std::vector<std::vector<TPixel>> Images;
  std::vector<std::vector<int>> Props;
  // Defaulted equality compares every field, so one changed pixel, undo count or current index
  // fails the check.
  bool operator==(const Fingerprint&) const = default;
};

// Captures the last index, the current layer, the paper colour and, for every layer, its pixels
// plus mode, opacity, visibility, undo count and undo top.
Fingerprint Take(const TLayerMng& m) {
  Fingerprint f;
  f.LastIndex = m.LastIndex();
  f.Current = m.CurrentLayer();
  f.Paper = m.PaperColor();
  for (int i = 0; i <= m.LastIndex(); ++i) {
    const TLayer& l = *m.GetLayer(i);
    f.Images.push_back(Pixels(l.LayerImage()));
    f.Props.push_back({l.Mode(), l.Opacity(), l.Visible(), l.UndoCount(), l.UndoTop()});
  }
  return f;
}

// The picture as the document composes it: paper, then each visible layer by
// its mode and opacity; mode 3 is left out.
TPX Compose(const TLayerMng& m) {
  TPX out(m.Width(), m.Height());
  // The paper colour carries alpha 0 (0x00FFFFFF on a new stack), so it is made opaque before the
  // layers blend over it.
  out.Fill(m.PaperColor() | 0xFF000000);
  // Layers go bottom first; a layer of any other mode matches none of the three branches and is
  // skipped.
  for (int i = 0; i <= m.LastIndex(); ++i) {
    const TLayer& l = *m.GetLayer(i);
    if (!l.Visible()) continue;
    if (l.Mode() == lmMultiply) l.LayerImage().MultiplyToTPX(out, 0, 0, l.Opacity());
    if (l.Mode() == lmAdd) l.LayerImage().AddToTPX(out, 0, 0, l.Opacity());
    if (l.Mode() == lmSubtract) l.LayerImage().SubtractToTPX(out, 0, 0, l.Opacity());
  }
  return out;
}

// Largest difference of a colour byte between two pictures.
int MaxDiff(const TPX& a, const TPX& b) {
  int worst = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      for (int shift : {0, 8, 16}) {
        const int d = std::abs(int((a.GetPixel(x, y) >> shift) & 255) -
                               int((b.GetPixel(x, y) >> shift) & 255));
        worst = std::max(worst, d);
      }
  return worst;
}

// Layer i gets a block of its own colour at its own place, and one undo step
// that restores a different block.
void Paint(TLayerMng& m, int i, TPixel colour) {
  // The block spans x = 5 + 20 i for 30 pixels and y = 10 for 40, so the point (30 + 20 i, 45)
  // lies inside it and the corner (1, 1) never does.
  m.FillRect(i, 5 + 20 * i, 10, 30, 40, colour);
  // The undo snapshot is taken after the block is drawn, so undoing restores only the corner and
  // the block survives.
  m.PushUndoRect(i, 0, 0, 20, 20);
  // XOR with 0x00FFFFFF inverts the colour bytes, so the corner differs from what the undo brings
  // back.
  m.FillRect(i, 0, 0, 20, 20, colour ^ 0x00FFFFFF);
}

TPixel ColourOf(int i) {
  // Opaque and distinct for each index: i = 1 gives 0x203040 + 0x1A0B05 = 0xFF3A3B45.
  return 0xFF000000 | (0x203040 + 0x1A0B05 * i);
}

void ExpectWorkingCopyEqualsLayer(TLayerMng& m, const std::string& what) {
  const int cur = m.CurrentLayer();
  // The current layer must hold a slot before its working copy can be compared with the layer
  // pixel by pixel.
  ASSERT_GE(m.FlowCache().FindSlot(cur), 0) << what;
  EXPECT_EQ(Pixels(*m.GetFlowImage(cur)), Pixels(*m.GetLayerImage(cur))) << what;
}

TEST(LayerStack, NewStack) {
  TLayerMng m(kW, kH);
  // A new stack has one multiply layer, which is current; it cannot be deleted and already has its
  // working copy in slot 0.
  EXPECT_EQ(m.LastIndex(), 0);
  EXPECT_EQ(m.CurrentLayer(), 0);
  EXPECT_EQ(m.PaperColor(), 0x00FFFFFFu);
  EXPECT_EQ(m.GetMode(0), lmMultiply);
  EXPECT_FALSE(m.CanDeleteLayer());
  EXPECT_FALSE(m.DeleteLayer(0));
  EXPECT_EQ(m.FlowCache().FindSlot(0), 0);
  EXPECT_EQ(m.MemorySize(), 4 * 46 * 31);
  uint8_t mode = 9;
  int first = 9, count = 9;
  // With the only layer hidden, AnalyseVisible returns false and zeroes all three outputs.
  m.SetVisible(0, 0);
  EXPECT_FALSE(m.AnalyseVisible(mode, first, count));
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 0);
}

TEST(LayerStack, IndexOutOfRangeChangesNothing) {
  using Op = std::function<void(TLayerMng&, int)>;
  TPX bitmap(10, 10);
  const std::vector<std::pair<const char*, Op>> ops = {
      {"SelectLayer", [](TLayerMng& m, int i) { m.SelectLayer(i); }},
      {"DeleteLayer", [](TLayerMng& m, int i) { m.DeleteLayer(i); }},
      {"MoveLayer from", [](TLayerMng& m, int i) { m.MoveLayer(i, 0); }},
      {"MoveLayer to", [](TLayerMng& m, int i) { m.MoveLayer(1, i); }},
      {"MergeDown", [](TLayerMng& m, int i) { m.MergeDown(i); }},
      {"CopyLayer src", [](TLayerMng& m, int i) { m.CopyLayer(i, 0); }},
      {"CopyLayer dst", [](TLayerMng& m, int i) { m.CopyLayer(0, i); }},
      {"FillSelection", [](TLayerMng& m, int i) { m.FillSelection(nullptr, i, 0xFF0000); }},
      {"ClearLayer", [](TLayerMng& m, int i) { m.ClearLayer(i); }},
      {"ClearRect", [](TLayerMng& m, int i) { m.ClearRect(i, 0, 0, 50, 50); }},
      {"FillRect", [](TLayerMng& m, int i) { m.FillRect(i, 0, 0, 50, 50, 0xFF); }},
      {"Offset", [](TLayerMng& m, int i) { m.Offset(i, 5, 5); }},
      {"UpsideDown", [](TLayerMng& m, int i) { m.UpsideDown(i); }},
      {"Mirror", [](TLayerMng& m, int i) { m.Mirror(i); }},
      {"Rotate180", [](TLayerMng& m, int i) { m.Rotate180(i); }},
      {"NegaPosi", [](TLayerMng& m, int i) { m.NegaPosi(i); }},
      {"LoadLayerFromBitmap", [&](TLayerMng& m, int i) { m.LoadLayerFromBitmap(i, bitmap); }},
      {"SetVisible", [](TLayerMng& m, int i) { m.SetVisible(i, 0); }},
      {"SetOpacity", [](TLayerMng& m, int i) { m.SetOpacity(i, 100); }},
      {"DragOpacity", [](TLayerMng& m, int i) { m.DragOpacity(i, 100); }},
      {"SetMode", [](TLayerMng& m, int i) { m.SetMode(i, lmSubtract); }},
      {"ToggleSolo", [](TLayerMng& m, int i) { m.ToggleSolo(i); }},
      {"PushUndoFull", [](TLayerMng& m, int i) { m.PushUndoFull(i); }},
      {"PushUndoRect", [](TLayerMng& m, int i) { m.PushUndoRect(i, 0, 0, 9, 9); }},
      {"ClearUndo", [](TLayerMng& m, int i) { m.ClearUndo(i); }},
      {"Undo",
       [](TLayerMng& m, int i) {
         // The outputs start at 1, so the check shows that a refused Undo writes zeros into them.
         int x = 1, y = 1, w = 1, h = 1;
         EXPECT_FALSE(m.Undo(i, x, y, w, h));
         EXPECT_EQ(w | h | x | y, 0);
       }},
  };
  TLayerMng m(kW, kH);
  for (int i = 1; i < 4; ++i) m.AddLayer(lmAdd);
  for (int i = 0; i < 4; ++i) Paint(m, i, ColourOf(i));
  m.SelectLayer(2);
  const Fingerprint before = Take(m);
  for (const auto& [name, op] : ops)
    for (int bad : {m.LastIndex() + 1, 23, 255, -1}) {
      op(m, bad);
      ASSERT_TRUE(Take(m) == before) << name << "(" << bad << ")";
    }
  // These indices are in range but the operations have no result: no layer lies below 0, and
  // moving a layer onto itself reports false.
  for (const auto& [name, op] : std::vector<std::pair<const char*, Op>>{
           {"MergeDown(0)",
            [](TLayerMng&m, int) { EXPECT_EQ(m.MergeDown(0), TMergeResult::Refused); }},
           {"MoveLayer(2,2)", [](TLayerMng&m, int) { EXPECT_FALSE(m.MoveLayer(2, 2)); }},
       }) {
    op(m, 0);
    EXPECT_TRUE(Take(m) == before) << name;
  }
  // Duplicating always copies the current layer; its index only names a
  // thumbnail to redraw.
  EXPECT_TRUE(m.DuplicateLayer(255));
  // The copy goes on top as index 4, with layer 2's pixels and its one undo step.
  EXPECT_EQ(m.LastIndex(), 4);
  EXPECT_EQ(Pixels(*m.GetLayerImage(4)), Pixels(*m.GetLayerImage(2)));
  EXPECT_EQ(m.GetLayer(4)->UndoCount(), 1);
}

TEST(LayerStack, FullStackRefusesMoreLayers) {
  TLayerMng m(kW, kH);
  while (m.CanAddLayer()) m.AddLayer(lmMultiply);
  EXPECT_EQ(m.LayerCount(), MaxLayers);
  const Fingerprint before = Take(m);
  EXPECT_FALSE(m.AddLayer(lmAdd));
  EXPECT_FALSE(m.DuplicateLayer(0));
  EXPECT_TRUE(Take(m) == before);
}

// Each layer must arrive with its pixels and its own undo step.
void ExpectLayerIs(TLayerMng& m, int at, int original) {
  const TBlockImage& image = *m.GetLayerImage(at);
  EXPECT_EQ(image.GetPixel(30 + 20 * original, 45), ColourOf(original)) << at;
  int x, y, w, h;
  // Undo works on the layer's new index only if its own ring came along; the width reported is the
  // 20-pixel corner that Paint pushed.
  ASSERT_TRUE(m.Undo(at, x, y, w, h)) << at;
  EXPECT_EQ(w, 20);
  // The undone corner shows what was there before the step: the layer's blank.
  EXPECT_EQ(image.GetPixel(1, 1) & 0xFFFFFF, m.GetLayer(at)->GetBlankColor()) << at;
  EXPECT_EQ(image.GetPixel(30 + 20 * original, 45), ColourOf(original)) << at;
}

TEST(LayerStack, DeleteAndMoveCarryPixelsAndUndoRings) {
  {
    TLayerMng m(kW, kH);
    // Odd indices get add mode and even ones multiply, so after the delete the modes show which
    // layer landed where.
    for (int i = 1; i < 5; ++i) m.AddLayer(i % 2 ? lmAdd : lmMultiply);
    for (int i = 0; i < 5; ++i) Paint(m, i, ColourOf(i));
    // Deleting index 2 of 0..4 slides 3 and 4 down, and the current index ends at 2, on the layer
    // that took the deleted one's place.
    EXPECT_TRUE(m.DeleteLayer(2));
    EXPECT_EQ(m.LastIndex(), 3);
    EXPECT_EQ(m.CurrentLayer(), 2);
    ExpectWorkingCopyEqualsLayer(m, "delete");
    const int expected[] = {0, 1, 3, 4};
    for (int at = 0; at < 4; ++at) {
      EXPECT_EQ(m.GetMode(at), expected[at] % 2 ? lmAdd : lmMultiply);
      ExpectLayerIs(m, at, expected[at]);
    }
    // Deleting the top layer while layer 2 is current leaves the current index as it is.
    EXPECT_TRUE(m.DeleteLayer(3));
    EXPECT_EQ(m.CurrentLayer(), 2);
  }
  {
    TLayerMng m(kW, kH);
    for (int i = 1; i < 4; ++i) m.AddLayer(lmMultiply);
    for (int i = 0; i < 4; ++i) Paint(m, i, ColourOf(i));
    m.SetOpacity(0, 33);
    // Moving 0 to 3 shifts layers 1 to 3 down by one; the current layer and the opacity 33 follow
    // the moved layer.
    EXPECT_TRUE(m.MoveLayer(0, 3));
    EXPECT_EQ(m.CurrentLayer(), 3);
    EXPECT_EQ(m.GetOpacity(3), 33);
    ExpectWorkingCopyEqualsLayer(m, "move up");
    const int up[] = {1, 2, 3, 0};
    for (int at = 0; at < 4; ++at) ExpectLayerIs(m, at, up[at]);
  }
  {
    TLayerMng m(kW, kH);
    for (int i = 1; i < 4; ++i) m.AddLayer(lmMultiply);
    for (int i = 0; i < 4; ++i) Paint(m, i, ColourOf(i));
    // Moving down inserts rather than swaps: layer 3 goes to index 1 and layers 1 and 2 shift up,
    // giving 0, 3, 1, 2.
    EXPECT_TRUE(m.MoveLayer(3, 1));
    EXPECT_EQ(m.CurrentLayer(), 1);
    const int down[] = {0, 3, 1, 2};
    for (int at = 0; at < 4; ++at) ExpectLayerIs(m, at, down[at]);
  }
}

// Two layers of one mode with overlapping strokes at partial opacity.
void TwoLayers(TLayerMng& m, uint8_t mode, uint8_t opacity0, uint8_t opacity1) {
  m.SetMode(0, mode);
  // ClearLayer comes after SetMode, so layer 0 starts blank in its new mode before the overlapping
  // fills.
  m.ClearLayer(0);
  m.AddLayer(mode);
  m.SetPaperColor(0x00C08040);
  m.FillRect(0, 0, 0, 100, 100, 0x00905020);
  m.FillRect(0, 20, 10, 30, 30, 0x00FFFFFF);
  m.FillRect(1, 50, 30, 100, 60, 0x00407F10);
  m.FillRect(1, 70, 0, 10, 100, 0x00000000);
  m.SetOpacity(0, opacity0);
  m.SetOpacity(1, opacity1);
}

TEST(LayerStack, MergesKeepThePicture) {
  struct Case {
    uint8_t Mode;
    uint8_t Opacity0, Opacity1;
    int Tolerance;
  };
  // Add and subtract merges must reproduce the picture exactly; multiply may differ by up to 2 per
  // colour byte.
  const Case cases[] = {
      {lmAdd, 255, 255, 0},     {lmAdd, 128, 200, 0},      {lmSubtract, 255, 255, 0},
      {lmSubtract, 90, 200, 0}, {lmMultiply, 255, 255, 2}, {lmMultiply, 128, 128, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.Mode) << " opacities " << int(c.Opacity0)
                                    << "/" << int(c.Opacity1));
    {
      TLayerMng m(kW, kH);
      TwoLayers(m, c.Mode, c.Opacity0, c.Opacity1);
      m.AddLayer(c.Mode == lmAdd ? lmMultiply : lmAdd);
      m.SetVisible(2, 0);  // hidden layers take no part
      const TPX before = Compose(m);
      ASSERT_EQ(m.MergeVisible(), TMergeResult::Merged);
      // Layers 0 and 1 merge into index 0 at full opacity, so the hidden third layer, of another
      // mode, ends at index 1.
      EXPECT_EQ(m.LastIndex(), 1);
      EXPECT_EQ(m.GetOpacity(0), 255);
      EXPECT_EQ(m.GetMode(0), c.Mode);
      EXPECT_EQ(m.CurrentLayer(), 0);
      EXPECT_LE(MaxDiff(before, Compose(m)), c.Tolerance);
      ExpectWorkingCopyEqualsLayer(m, "merge visible");
    }
    if (c.Opacity0 == 255) {  // merge down keeps the lower layer's own opacity
      TLayerMng m(kW, kH);
      // An upper opacity of 255 becomes 170, so merge down still has a partial opacity to fold in.
      TwoLayers(m, c.Mode, c.Opacity0, c.Opacity1 == 255 ? 170 : c.Opacity1);
      const TPX before = Compose(m);
      ASSERT_EQ(m.MergeDown(1), TMergeResult::Merged);
      EXPECT_EQ(m.LastIndex(), 0);
      EXPECT_EQ(m.GetMode(0), c.Mode);
      EXPECT_LE(MaxDiff(before, Compose(m)), c.Tolerance);
      ExpectWorkingCopyEqualsLayer(m, "merge down");
    }
  }
}

TEST(LayerStack, MergeDownOfAnAddLayerOntoSubtractKeepsItsSign) {
  TLayerMng m(kW, kH);
  m.SetMode(0, lmSubtract);
  m.AddLayer(lmAdd);
  m.SetPaperColor(0x00808080);
  m.FillRect(0, 0, 0, 100, 100, 0x00404040);
  m.FillRect(1, 0, 0, 50, 100, 0x00202020);
  const TPX before = Compose(m);
  ASSERT_EQ(m.MergeDown(1), TMergeResult::Merged);
  EXPECT_EQ(MaxDiff(before, Compose(m)), 0);
  // Where both layers cover, the lower subtracts 0x404040 and the upper adds 0x202020, so the
  // merged subtract layer must hold 0x404040 - 0x202020 = 0x202020.
  EXPECT_EQ(m.GetLayerImage(0)->GetPixel(10, 10) & 0xFFFFFF, 0x202020u);
}

TEST(LayerStack, MergesWithoutADefinedResultChangeNothing) {
  using Setup = std::function<void(TLayerMng&)>;
  const std::vector<std::pair<const char*, Setup>> setups = {
      {"one visible", [](TLayerMng& m) { m.SetVisible(1, 0); }},
      {"modes differ", [](TLayerMng& m) { m.SetMode(1, lmAdd); }},
      {"mode 3", [](TLayerMng& m) {
         m.SetMode(0, lmNone);
         m.SetMode(1, 7);  // stored as 3
       }}};
  for (const auto& [name, setup] : setups) {
    TLayerMng m(kW, kH);
    m.AddLayer(lmMultiply);
    m.FillRect(0, 0, 0, 30, 30, 0x00112233);
    m.FillRect(1, 10, 10, 30, 30, 0x00445566);
    setup(m);
    const Fingerprint before = Take(m);
    // None of these setups has a defined merged result, so MergeVisible refuses and the
    // fingerprint stays the same.
    EXPECT_EQ(m.MergeVisible(), TMergeResult::Refused) << name;
    EXPECT_TRUE(Take(m) == before) << name;
  }
}

// Stored merges replay as recorded with mode-3 layers too: an upper layer of
// mode 3 is not blended in, and a lower one takes the upper one by its mode.
TEST(LayerStack, MergeDownWithModeThreeLayers) {
  {
    TLayerMng m(kW, kH);
    m.FillRect(0, 0, 0, 20, 20, 0x00112233);
    m.AddLayer(lmNone);
    m.FillRect(1, 10, 10, 30, 30, 0x00445566);
    // The lower layer copied over white is the reference the merged layer must read as.
    const TPX lower = [&] {
      TPX t(kW, kH);
      t.Fill(0x00FFFFFF);
      m.GetLayerImage(0)->CopyToTPX(t, 0, 0);
      return t;
    }();
    ASSERT_EQ(m.MergeDown(1), TMergeResult::Merged);
    EXPECT_EQ(m.LastIndex(), 0);
    EXPECT_EQ(m.GetMode(0), lmMultiply);
    // A point in the lower block only, one in the overlap and one in the upper block only must all
    // read as the lower layer alone.
    for (auto [x, y] : {std::pair{5, 5}, {15, 15}, {35, 35}})
      EXPECT_EQ(m.GetLayerImage(0)->GetPixel(x, y) & 0xFFFFFF, lower.GetPixel(x, y) & 0xFFFFFF);
    ExpectWorkingCopyEqualsLayer(m, "upper mode 3");
  }
  {
    TLayerMng m(kW, kH);
    m.SetMode(0, lmNone);
    m.FillRect(0, 0, 0, 20, 20, 0x00112233);
    m.AddLayer(lmAdd);
    m.FillRect(1, 10, 10, 30, 30, 0x00101010);
    // Added channel by channel onto what the lower layer reads, up to 255.
    auto added = [&](int x, int y) {
      const TPixel low = m.GetLayerImage(0)->GetPixel(x, y);
      TPixel out = 0;
      for (int shift : {0, 8, 16})
        out |= TPixel(std::min<int>(255, int((low >> shift) & 0xFF) + 0x10)) << shift;
      return out;
    };
    const TPixel at5 = m.GetLayerImage(0)->GetPixel(5, 5) & 0xFFFFFF;
    const TPixel at15 = added(15, 15), at35 = added(35, 35);
    ASSERT_EQ(m.MergeDown(1), TMergeResult::Merged);
    EXPECT_EQ(m.LastIndex(), 0);
    EXPECT_EQ(m.GetMode(0), lmNone);
    EXPECT_EQ(m.GetLayerImage(0)->GetPixel(5, 5) & 0xFFFFFF, at5);
    // Worked: 0x112233 plus 0x10 in each channel gives 0x213243 in the overlap.
    EXPECT_EQ(m.GetLayerImage(0)->GetPixel(15, 15) & 0xFFFFFF, 0x213243u);
    EXPECT_EQ(m.GetLayerImage(0)->GetPixel(15, 15) & 0xFFFFFF, at15);
    EXPECT_EQ(m.GetLayerImage(0)->GetPixel(35, 35) & 0xFFFFFF, at35);
    ExpectWorkingCopyEqualsLayer(m, "lower mode 3");
  }
}

TEST(LayerStack, WorkingCopyFollowsEveryWrappedEdit) {
  TPX bitmap(200, 40);
  bitmap.Fill(0x00336699);
  TBlockChannel mask;
  mask.SetSize(kW, kH);
  mask.FillChannelRect(10, 10, 40, 40, 128);
  using Edit = std::function<void(TLayerMng&, int)>;
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"FillRect", [](TLayerMng& m, int i) { m.FillRect(i, 3, 4, 70, 50, 0x00AA5500); }},
      {"FillSelection mask", [&](TLayerMng& m, int i) { m.FillSelection(&mask, i, 0x0000FF00); }},
      {"ClearRect", [](TLayerMng& m, int i) { m.ClearRect(i, 20, 20, 20, 20); }},
      {"Offset", [](TLayerMng& m, int i) { m.Offset(i, 37, -11); }},
      {"UpsideDown", [](TLayerMng& m, int i) { m.UpsideDown(i); }},
      {"Mirror", [](TLayerMng& m, int i) { m.Mirror(i); }},
      {"Rotate180", [](TLayerMng& m, int i) { m.Rotate180(i); }},
      {"NegaPosi", [](TLayerMng& m, int i) { m.NegaPosi(i); }},
      {"LoadLayerFromBitmap",
       [&](TLayerMng& m, int i) { EXPECT_TRUE(m.LoadLayerFromBitmap(i, bitmap)); }},
      {"SetMode", [](TLayerMng& m, int i) { m.SetMode(i, m.GetMode(i) == lmAdd ? 0 : 1); }},
      {"Undo",
       [](TLayerMng& m, int i) {
         int x, y, w, h;
         m.PushUndoRect(i, 5, 5, 60, 60);
         // Paints over the rectangle the undo saved, so the Undo really rewrites pixels that the
         // working copy must then follow.
         m.FillRect(i, 0, 0, kW, kH, 0x00010203);
         EXPECT_TRUE(m.Undo(i, x, y, w, h));
       }},
      {"FillSelection all", [](TLayerMng& m, int i) { m.FillSelection(nullptr, i, 0x00FF0000); }},
      {"ClearLayer", [](TLayerMng& m, int i) { m.ClearLayer(i); }},
  };
  TLayerMng m(kW, kH);
  m.AddLayer(lmAdd);
  for (const auto& [name, edit] : edits) {
    // The edits run in turn on one stack, each on whichever layer is current and each checked
    // right after.
    edit(m, m.CurrentLayer());
    ExpectWorkingCopyEqualsLayer(m, name);
  }
  // A whole-picture edit leaves the same invariant.
  m.FillRect(1, 0, 0, 30, 30, 0x00FFFFFF);
  for (auto whole : {&TLayerMng::UpsideDownVisible, &TLayerMng::MirrorVisible,
                     &TLayerMng::Rotate180Visible, &TLayerMng::NegaPosiVisible}) {
    (m.*whole)();
    ExpectWorkingCopyEqualsLayer(m, "visible");
  }
}

TEST(LayerStack, EditsLandInTheLayerNotInAnotherLayersWorkingCopy) {
  // A room: four members' strokes hold every slot, and the local current
  // layer lost its copy to them.
  TLayerMng m(kW, kH);
  for (int i = 1; i < 5; ++i) m.AddLayer(lmMultiply);
  m.SelectLayer(0);
  TFlowImage& cache = m.FlowCache();
  // Five layers share four slots, all emptied by Clear before the strokes begin.
  cache.SetSlotCount(4);
  cache.Clear();
  for (int i = 1; i < 5; ++i) {
    // Each layer is selected before its key is marked busy; after the loop, layer 0 can find no
    // slot.
    m.SelectLayer(i);
    cache.SetBusy(i, true);
    cache.ImageOf(i).SetPixel(7, 7, 0xFF000000 + i);  // strokes in progress
  }
  m.SelectLayer(0);
  ASSERT_EQ(cache.FindSlot(0), -1);
  std::vector<std::vector<TPixel>> copies;
  // A snapshot of all four slots; every edit below targets layer 0 and must leave these bytes
  // alone.
  for (int s = 0; s < 4; ++s) copies.push_back(Pixels(cache.SlotImage(s)));

  m.PushUndoFull(0);
  m.FillRect(0, 0, 0, 50, 50, 0x00123456);
  m.SetMode(0, lmAdd);
  TPX bitmap(20, 20);
  m.LoadLayerFromBitmap(0, bitmap);
  int x, y, w, h;
  EXPECT_TRUE(m.Undo(0, x, y, w, h));
  for (int s = 0; s < 4; ++s) EXPECT_EQ(Pixels(cache.SlotImage(s)), copies[s]) << s;
  // The layer itself took every edit: the undo restored the white background
  // that the mode change wrote out.
  EXPECT_EQ(m.GetLayerImage(0)->GetPixel(10, 10) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(LayerStack, PolygonsPaintThroughTheirCoverageAndLeaveNoSelection) {
  TLayerMng m(kW, kH);
  TSelectMng selection(kW, kH);
  const TPoint triangle[] = {{10, 10}, {120, 30}, {40, 90}};
  // Black is painted through the polygon's coverage on layer 0; the selection passed in is scratch
  // space that must come back empty.
  m.FillPolygon(0, selection, triangle, 0x00000000);
  EXPECT_TRUE(selection.IsEmpty(0));
  EXPECT_EQ(selection.GetSelection().Mask->TileCount(), 0);
  ExpectWorkingCopyEqualsLayer(m, "fill polygon");
  const TBlockImage& image = *m.GetLayerImage(0);
  // Full coverage still goes through the lerp table, which keeps the lowest
  // bit of the old byte, and the alpha of the blank it painted over.
  EXPECT_EQ(image.GetPixel(50, 40), 0x00010101u);
  EXPECT_EQ(image.GetPixel(5, 5), 0x00FFFFFFu);
  // The slanted edges are anti-aliased: some pixels lie between the colours.
  int partial = 0;
  // Counts green bytes strictly between 1 and 255, values that neither the painted interior nor
  // the blank has.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const TPixel g = image.GetPixel(x, y) & 0xFF;
      partial += g > 1 && g != 0xFF;
    }
  EXPECT_GT(partial, 20);

  // Erasing paints the layer's blank back through the same coverage, so the interior returns to
  // white.
  m.ErasePolygon(0, selection, triangle);
  EXPECT_TRUE(selection.IsEmpty(0));
  EXPECT_EQ(image.GetPixel(50, 40) & 0xFFFFFF, 0xFFFFFFu);
  ExpectWorkingCopyEqualsLayer(m, "erase polygon");

  // An index out of range leaves the selection alone as well.
  m.FillPolygon(5, selection, triangle, 0);
  m.ErasePolygon(-1, selection, triangle);
  EXPECT_TRUE(selection.IsEmpty(0));
  EXPECT_EQ(selection.GetSelection().Mask->TileCount(), 0);
}

namespace {

// Every stored pixel (slack included) and tile of a block.
std::vector<TPixel> StoredPixels(const TBlockImage& image) {
  // Walks the whole stored extent, slack included, so a difference beyond the visible size fails
  // as well.
  std::vector<TPixel> out;
  for (int y = 0; y < image.StoreHeight(); ++y)
    for (int x = 0; x < image.StoreWidth(); ++x) out.push_back(image.GetPixel(x, y));
  return out;
}
std::vector<bool> TilesOf(const TBlockImage& image) {
  std::vector<bool> out;
  // One entry per grid cell, true where a tile is allocated, so two images must also agree on
  // which tiles exist.
  for (int r = 0; r < TileGridSize; ++r)
    for (int c = 0; c < TileGridSize; ++c) out.push_back(image.GetTile(c, r) != nullptr);
  return out;
}

// Layer i of two stacks and its working copy: the same bytes in the same
// tiles, and the same thumbnail.
void ExpectSameLayer(TLayerMng& a, TLayerMng& b, int i, const std::string& what) {
  EXPECT_EQ(StoredPixels(*a.GetLayerImage(i)), StoredPixels(*b.GetLayerImage(i))) << what;
  EXPECT_EQ(TilesOf(*a.GetLayerImage(i)), TilesOf(*b.GetLayerImage(i))) << what;
  ASSERT_GE(a.FlowCache().FindSlot(i), 0) << what;
  ASSERT_GE(b.FlowCache().FindSlot(i), 0) << what;
  EXPECT_EQ(StoredPixels(*a.GetFlowImage(i)), StoredPixels(*b.GetFlowImage(i))) << what;
  EXPECT_EQ(TilesOf(*a.GetFlowImage(i)), TilesOf(*b.GetFlowImage(i))) << what;
  // Thumbnails must match in width and then pixel by pixel; the message names the first coordinate
  // that differs.
  const TPX& ta = *a.GetThumbnail(i);
  const TPX& tb = *b.GetThumbnail(i);
  ASSERT_EQ(ta.Width(), tb.Width()) << what;
  for (int y = 0; y < ta.Height(); ++y)
    for (int x = 0; x < ta.Width(); ++x)
      ASSERT_EQ(ta.GetPixel(x, y), tb.GetPixel(x, y)) << what << " thumbnail " << x << "," << y;
}

// Two stacks of W x H built alike: blocks of colour over several tiles on
// a multiply and on an add layer, the add layer current.
void Prepare(TLayerMng& m) {
  m.AddLayer(lmAdd);
  for (int i = 0; i < 2; ++i) {
    // Each layer gets a large block, shifted 40 pixels per layer, and a small one at (200, 120) in
    // a different colour.
    m.FillRect(i, 30 + 40 * i, 20, 150, 90, ColourOf(i));
    m.FillRect(i, 200, 120, 30, 30, ColourOf(i + 3));
  }
}

}  // namespace

// The polygon edits paint the coverage straight from where it is drawn, in
// rows on any thread, and refresh the working copy only under the coverage;
// the fill, rectangle and selection edits likewise. Each gives the layer,
// its working copy, its thumbnail and the selection exactly what the plain
// steps give: the slot set from the polygon, the whole layer painted
// through it in one pass, the copy cloned whole, both compacted, the slot
// emptied.
TEST(LayerStack, PartialEditsEqualThePlainSteps) {
  constexpr int W = 299, H = 201;
  std::mt19937 rng(41);
  // Every round runs once with one worker thread and once with four.
  for (int threads : {1, 4}) {
    SetWorkerThreadCount(threads);
    for (int round = 0; round < 16; ++round) {
      const std::string what =
          "threads " + std::to_string(threads) + " round " + std::to_string(round);
      TLayerMng fast(W, H), plain(W, H);
      TSelectMng fastSel(W, H), plainSel(W, H);
      Prepare(fast);
      Prepare(plain);
      // The layer alternates and the kind cycles by 3, so over 16 rounds every pairing of layer
      // and edit kind occurs.
      const int i = round % 2;
      fast.SelectLayer(i);
      plain.SelectLayer(i);
      const TPixel colour = 0x00000000 | (rng() & 0xFFFFFF);
      std::vector<TPoint> pts(3 + rng() % 12);
      // Every fourth round spreads points over 2^30, so the polygon reaches far beyond the canvas;
      // subtracting spread / 8 lets coordinates go negative.
      const int spread = round % 4 == 3 ? 1 << 30 : 400;
      for (TPoint& p : pts)
        p = {static_cast<int>(rng() % spread) - spread / 8,
             static_cast<int>(rng() % spread) - spread / 8};
      const int kind = round % 3;  // 0 fill polygon, 1 erase polygon, 2 rectangles and masks
      TLayer& layer = *plain.GetLayer(i);
      // The plain path: paint the whole layer through the mask, clone the whole layer into the
      // working copy, then compact.
      auto plainThrough = [&](const TBlockChannel* mask, TPixel c) {
        layer.FillSelection(mask, c);
        plain.FlowCache().Refresh(i, layer.LayerImage());
        plain.CompactLayer(i);
      };
      if (kind < 2) {
        if (kind == 0)
          fast.FillPolygon(i, fastSel, pts, colour);
        else
          fast.ErasePolygon(i, fastSel, pts);
        // The plain polygon path builds the coverage as selection 0, paints through it with the
        // colour or, for erase, the layer's blank, and then deselects.
        plainSel.SetFromPolygon(0, pts);
        plainThrough(plainSel.GetSelection().Mask.get(),
                     kind == 0 ? colour : layer.GetBlankColor());
        plainSel.Deselect(0);
        EXPECT_EQ(fastSel.IsEmpty(0), plainSel.IsEmpty(0)) << what;
        EXPECT_EQ(fastSel.GetSelection().Mask->TileCount(), 0) << what;
      } else {
        const int x = static_cast<int>(rng() % 400) - 60, y = static_cast<int>(rng() % 300) - 60;
        const int w = static_cast<int>(rng() % 200), h = static_cast<int>(rng() % 200);
        fast.FillRect(i, x, y, w, h, colour);
        layer.FillRect(x, y, w, h, colour);
        plain.FlowCache().Refresh(i, layer.LayerImage());
        plain.CompactLayer(i);
        ExpectSameLayer(fast, plain, i, what + " fill rect");
        // x is swapped with y and w with h, so the clear covers a different rectangle from the
        // fill.
        fast.ClearRect(i, y, x, h, w);
        layer.ClearRect(y, x, h, w);
        plain.FlowCache().Refresh(i, layer.LayerImage());
        plain.CompactLayer(i);
        ExpectSameLayer(fast, plain, i, what + " clear rect");
        // A rectangle starting at INT32_MIN / 2 and INT32_MAX wide must clip to the canvas the
        // same way in both paths.
        fast.FillRect(i, INT32_MIN / 2, -5, INT32_MAX, 70, colour ^ 0xFFFFFF);
        layer.FillRect(INT32_MIN / 2, -5, INT32_MAX, 70, colour ^ 0xFFFFFF);
        plain.FlowCache().Refresh(i, layer.LayerImage());
        plain.CompactLayer(i);
        ExpectSameLayer(fast, plain, i, what + " huge rect");
        TBlockChannel mask;
        mask.SetSize(W, H);
        mask.ChannelDisc(255, static_cast<float>(rng() % W), static_cast<float>(rng() % H), 70, 1,
                         true);
        mask.FillChannelRect(260, 0, 64, 64, 0);  // a tile of zeros paints nothing
        fast.FillSelection(&mask, i, colour);
        plainThrough(&mask, colour);
      }
      ExpectSameLayer(fast, plain, i, what);
      // After a fatal failure the remaining rounds for this thread count are skipped.
      if (HasFatalFailure()) break;
    }
  }
  // Puts the worker count back to 0, so later tests do not run with four threads.
  SetWorkerThreadCount(0);
}

TEST(LayerStack, Properties) {
  TLayerMng m(kW, kH);
  for (int i = 1; i < 4; ++i) m.AddLayer(lmMultiply);
  m.SetVisible(1, 0);
  m.ToggleSolo(2);  // visible: every layer shown, this one hidden
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.GetVisible(i), i == 2 ? 0 : 1);
  m.ToggleSolo(2);  // hidden: only this one shown
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.GetVisible(i), i == 2 ? 1 : 0);

  // Values outside the known modes, given to AddLayer or to SetMode, are stored as lmNone.
  for (uint8_t mode : {uint8_t{4}, uint8_t{255}}) {
    TLayerMng s(kW, kH);
    s.AddLayer(mode);
    EXPECT_EQ(s.GetMode(1), lmNone);
    s.SetMode(0, mode);
    EXPECT_EQ(s.GetMode(0), lmNone);
  }
}

TEST(LayerStack, LoadLayerFromBitmapCropsAndLeavesTheRestBlank) {
  TLayerMng m(kW, kH);
  m.FillRect(0, 0, 0, kW, kH, 0x00FF0000);
  TPX bitmap(kW + 40, 30);
  bitmap.Fill(0x00102030);  // alpha 0 in the picture, 255 in the layer
  ASSERT_TRUE(m.LoadLayerFromBitmap(0, bitmap));
  const TBlockImage& image = *m.GetLayerImage(0);
  // The bitmap's 40 extra columns are cropped; its last row, 29, arrives opaque.
  EXPECT_EQ(image.GetPixel(kW - 1, 29), 0xFF102030u);
  // Below the bitmap the layer is blank, not the red it was filled with before.
  EXPECT_EQ(image.GetPixel(kW - 1, 30), 0x00FFFFFFu);
  EXPECT_FALSE(image.HasTileAt(0, 64));
}

TEST(LayerStack, UndoRedrawsTheThumbnailAndReportsTheRectangle) {
  TLayerMng m(640, 480);
  // Saves 300 x 100 at (100, 200) before the whole layer is painted black.
  m.PushUndoRect(0, 100, 200, 300, 100);
  m.FillRect(0, 0, 0, 640, 480, 0x00000000);
  const TPX& thumb = *m.GetThumbnail(0);
  EXPECT_EQ(thumb.GetPixel(20, 20) & 0xFFFFFF, 0u);
  int x, y, w, h;
  ASSERT_TRUE(m.Undo(0, x, y, w, h));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 200);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 100);
  // In the thumbnail, (15, 17) lies over the restored rectangle and turns white again, while (2,
  // 2) lies outside it and stays black.
  EXPECT_EQ(thumb.GetPixel(15, 17) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(thumb.GetPixel(2, 2) & 0xFFFFFF, 0u);
  // The ring is now empty: Undo fails and zeroes the width.
  EXPECT_FALSE(m.Undo(0, x, y, w, h));
  EXPECT_EQ(w, 0);
  m.PushUndoFull(0);
  // ClearAllUndo drops the full-layer step just pushed.
  m.ClearAllUndo();
  EXPECT_FALSE(m.CanUndo(0));
}

}  // namespace
