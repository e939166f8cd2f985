/*
 * Checks the selection manager's slots: the thumbnail size rule, a new manager's state, and
 * rejection of slot indices past the last slot. It also checks filling a slot's block-channel mask
 * from a polygon and drawing its grey thumbnail. GetSelection returns a reference that stays live
 * across deselect and resize, and the tests keep it and its mask pointer to observe later changes.
 */
#include "engine/selection.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// In the tests below, an empty slot's thumbnail is all white, and a non-empty one shows selected
// area white and the rest black.
constexpr TPixel kWhite = 0xFFFFFFFFu;
constexpr TPixel kBlack = 0xFF000000u;

bool AllPixels(const TPX& img, TPixel color) {
  for (int32_t y = 0; y < img.Height(); ++y)
    for (int32_t x = 0; x < img.Width(); ++x)
      if (img.GetPixel(x, y) != color) return false;
  return true;
}
}  // namespace

// The single-precision factor times the size, formed in double: 100 x 100
// gives 48 (single-precision products would give 49).
TEST(SelectionThumbnail, Sizes) {
  struct Case {
    int32_t w, h, tw, th;
  } cases[] = {{640, 480, 48, 37}, {480, 640, 37, 48}, {500, 500, 49, 48},
               {100, 100, 48, 48}, {64, 64, 49, 48},   {300, 300, 48, 48},
               {6399, 1, 48, 1},   {0, 0, 48, 48},     {-5, 200, 48, 48}};
  for (const Case& c : cases) {
    int32_t tw = 0, th = 0;
    SelectionThumbnailSize(c.w, c.h, tw, th);
    EXPECT_EQ(tw, c.tw) << c.w << " x " << c.h;
    EXPECT_EQ(th, c.th) << c.w << " x " << c.h;
  }
}

TEST(SelectMng, NewManagerHasOneEmptyWhiteSlot) {
  TSelectMng sel(100, 100);
  EXPECT_EQ(sel.LastSlot(), 0);
  EXPECT_EQ(sel.CurrentSlot(), 0);
  EXPECT_TRUE(sel.IsEmpty(0));
  EXPECT_TRUE(sel.GetSelection().Empty);
  ASSERT_NE(sel.GetThumbnail(0), nullptr);
  EXPECT_EQ(sel.GetThumbnail(0)->Width(), 48);
  EXPECT_EQ(sel.GetThumbnail(0)->Height(), 48);
  EXPECT_TRUE(AllPixels(*sel.GetThumbnail(0), kWhite));
  EXPECT_EQ(sel.GetSelection().Mask->TileCount(), 0);
  // A fresh manager reports no memory in use, and its mask has no tiles.
  EXPECT_EQ(sel.MemorySize(), 0);
}

// Slots other than 0..LastSlot do not exist: every operation given one does
// nothing, and nothing reads or writes outside the slot array.
TEST(SelectMng, SlotIndicesAreChecked) {
  TSelectMng sel(200, 100);
  const std::vector<TPoint> square = {{10, 10}, {90, 10}, {90, 90}, {10, 90}};
  // 1 is just past the last slot, so even CreateSlot with it must not add a slot; -1 and the
  // larger indices are also rejected.
  for (int32_t slot : {1, -1, 23, 24, 1000}) {
    sel.SetCurrent(slot);
    sel.CreateSlot(slot);
    sel.SetThumbnailSize(slot, 10, 10);
    sel.SetFromPolygon(slot, square);
    sel.RefreshSlot(slot);
    sel.UpdateThumbnailRect(slot, 0, 0, 50, 50);
    sel.Deselect(slot);
    EXPECT_EQ(sel.GetThumbnail(slot), nullptr);
    EXPECT_TRUE(sel.IsEmpty(slot));
  }
  EXPECT_EQ(sel.CurrentSlot(), 0);
  EXPECT_EQ(sel.LastSlot(), 0);
  EXPECT_TRUE(sel.IsEmpty(0));
  EXPECT_EQ(sel.GetSelection().Mask->TileCount(), 0);
  EXPECT_TRUE(AllPixels(*sel.GetThumbnail(0), kWhite));
}

TEST(SelectMng, DegeneratePolygonsSelectNothingButAreNotEmpty) {
  const std::vector<std::vector<TPoint>> polygons = {
      {}, {{5, 5}}, {{5, 5}, {60, 40}}, {{0, 0}, {20, 20}, {40, 40}}, {{7, 7}, {7, 7}, {7, 7}}};
  for (const auto& points : polygons) {
    TSelectMng sel(640, 480);
    sel.SetFromPolygon(0, points);
    EXPECT_FALSE(sel.IsEmpty(0)) << points.size() << " points";
    EXPECT_EQ(sel.GetSelection().Mask->TileCount(), 0) << points.size() << " points";
    // The slot counts as selected though no pixel is, so its thumbnail turns all black rather than
    // white.
    EXPECT_TRUE(AllPixels(*sel.GetThumbnail(0), kBlack));
  }
}

TEST(SelectMng, SquareSelectionAndItsThumbnail) {
  TSelectMng sel(640, 480);
  sel.SetFromPolygon(0, std::vector<TPoint>{{160, 120}, {480, 120}, {480, 360}, {160, 360}});
  // This reference is kept across the second SetFromPolygon below, so the later checks read the
  // same slot object.
  const TSelectionSlot& slot = sel.GetSelection();
  EXPECT_FALSE(slot.Empty);
  EXPECT_EQ(slot.Mask->GetChannelPixel(320, 240), 255);
  EXPECT_EQ(slot.Mask->GetChannelPixel(100, 100), 0);
  EXPECT_EQ(slot.Mask->GetChannelPixel(500, 240), 0);

  const TPX& thumb = *sel.GetThumbnail(0);
  ASSERT_EQ(thumb.Width(), 48);
  ASSERT_EQ(thumb.Height(), 37);
  // Thumbnail x = mask x * 48 / 640: the square spans 12..36 and 9..27.
  EXPECT_EQ(thumb.GetPixel(24, 18), kWhite);
  EXPECT_EQ(thumb.GetPixel(14, 11), kWhite);
  EXPECT_EQ(thumb.GetPixel(2, 2), kBlack);
  EXPECT_EQ(thumb.GetPixel(45, 34), kBlack);
  EXPECT_EQ(thumb.GetPixel(24, 5), kBlack);
  for (int32_t y = 0; y < thumb.Height(); ++y)
    for (int32_t x = 0; x < thumb.Width(); ++x) {
      const TPixel p = thumb.GetPixel(x, y);
      // Every pixel is opaque with equal red, green and blue.
      ASSERT_EQ(p >> 24, 0xFFu);  // opaque grey
      ASSERT_EQ(p & 0xFF, (p >> 8) & 0xFF);
      ASSERT_EQ(p & 0xFF, (p >> 16) & 0xFF);
    }

  // A second polygon replaces the first: the slot holds it alone.
  sel.SetFromPolygon(0, std::vector<TPoint>{{0, 0}, {50, 0}, {50, 50}, {0, 50}});
  EXPECT_EQ(slot.Mask->GetChannelPixel(320, 240), 0);
  EXPECT_EQ(slot.Mask->GetChannelPixel(25, 25), 255);
  // The thumbnail reference obtained earlier shows the new content, so the thumbnail is redrawn in
  // place.
  EXPECT_EQ(thumb.GetPixel(24, 18), kBlack);
}

// GetSelection hands out a live view of the slot: it sees a later deselect,
// and its mask object survives a size change (cleared, resized).
TEST(SelectMng, DeselectAndSizeChangeResetTheSlot) {
  TSelectMng sel(640, 480);
  const TSelectionSlot& view = sel.GetSelection();
  // The raw pointer is kept to check that deselecting and resizing reuse the same mask object
  // instead of replacing it.
  const TBlockChannel* mask = view.Mask.get();
  const std::vector<TPoint> square = {{100, 100}, {300, 100}, {300, 300}, {100, 300}};

  sel.SetFromPolygon(0, square);
  EXPECT_GT(mask->TileCount(), 0);
  sel.Deselect(0);
  EXPECT_TRUE(view.Empty);
  EXPECT_EQ(mask->TileCount(), 0);
  EXPECT_EQ(mask->GetChannelPixel(200, 200), 0);
  EXPECT_TRUE(AllPixels(*view.SlotThumbnail, kWhite));

  sel.SetFromPolygon(0, square);
  // Resizing drops the selection even though a square was just set, and a portrait size gives a 37
  // x 48 thumbnail.
  sel.SetSize(480, 640);
  EXPECT_EQ(sel.Width(), 480);
  EXPECT_EQ(sel.Height(), 640);
  EXPECT_EQ(view.Mask.get(), mask);
  EXPECT_TRUE(view.Empty);
  EXPECT_EQ(mask->Width(), 480);
  EXPECT_EQ(mask->Height(), 640);
  EXPECT_EQ(mask->TileCount(), 0);
  ASSERT_EQ(view.SlotThumbnail->Width(), 37);
  ASSERT_EQ(view.SlotThumbnail->Height(), 48);
  EXPECT_TRUE(AllPixels(*view.SlotThumbnail, kWhite));
}
