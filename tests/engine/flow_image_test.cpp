/*
 * Checks the slot cache that keeps working copies of layer images. ChooseFlowSlot picks where a
 * new key goes from per-slot ages and busy flags, and TFlowImage's Store uses that choice: it
 * copies a layer only when its key is not already held, stamps the slot with the store counter and
 * clears the slot's coverage mask. Reads of an absent key fall back to slot 0, while Refresh
 * writes only into a slot that already holds its key, so a busy stroke is never overwritten.
 */
#include "engine/flow_image.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// An age of -1 marks a never-stored slot; otherwise the free slot with the smallest age wins, ties
// go to the lower index, and -1 comes back when every slot is busy.
TEST(FlowSlotChoice, OldestFreeSlotWins) {
  struct Case {
    std::array<int32_t, 4> Ages;
    std::array<bool, 4> Busy;
    int Slot;
  };
  const Case cases[] = {
      {{5, -1, 3, -1}, {false, false, false, false}, 1},  // first never-stored slot
      {{5, 2, 3, 4}, {false, false, false, false}, 1},    // smallest age
      {{5, 2, 3, 4}, {false, true, false, false}, 2},     // the next oldest
      {{-1, -1, -1, -1}, {false, false, false, false}, 0},
      {{7, 7, 7, 7}, {true, false, false, false}, 1},  // ties keep slot order
      {{5, 2, 3, 4}, {true, true, true, true}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseFlowSlot(c.Ages, c.Busy), c.Slot);
  // Arrays of other lengths are accepted too; a single busy slot gives -1.
  const int32_t ages[] = {3};
  const bool busy[] = {true};
  EXPECT_EQ(ChooseFlowSlot(ages, busy), -1);
}

// Six 200 x 150 layers, each with a 5 x 5 block of its own colour at x = 10 i, so a slot's pixels
// show which layer it holds.
struct Layers {
  Layers() {
    for (int i = 0; i < 6; ++i) {
      image[i].SetSize(200, 150);
      image[i].FillRect(i * 10, 0, 5, 5, 0xFF000000 + i);
    }
  }
  std::array<TBlockImage, 6> image;
};

TEST(FlowImage, StoreCopiesOnceAndEvictsTheOldestFreeSlot) {
  Layers l;
  TFlowImage cache;
  cache.SetSlotCount(4);
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(cache.Store(k, l.image[k]));
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(cache.SlotKey(k), k);
    EXPECT_EQ(cache.ImageOf(k).GetPixel(k * 10, 0), 0xFF000000u + k);
    EXPECT_EQ(cache.MaskOf(k).GetChannelPixel(199, 149), 0);
  }
  // A held key is not copied again, even though the layer changed.
  l.image[2].FillRect(0, 0, 200, 150, 0xFF777777);
  cache.Store(2, l.image[2]);
  EXPECT_EQ(cache.ImageOf(2).GetPixel(100, 100), 0x00FFFFFFu);
  // The counter counts copies only: four so far, and the repeated Store of key 2 added none.
  EXPECT_EQ(cache.StoreCounter(), 4);
  // Layer 0's slot is the oldest; while it is busy the next oldest goes.
  cache.SetBusy(0, true);
  cache.Store(4, l.image[4]);
  EXPECT_EQ(cache.FindSlot(1), -1);
  EXPECT_EQ(cache.SlotKey(1), 4);
  // A slot's age is the counter before its store: the first four took ages 0 to 3, so key 4 gets
  // 4.
  EXPECT_EQ(cache.SlotAge(1), 4);
  EXPECT_EQ(cache.FindSlot(0), 0);
}

TEST(FlowImage, StoreClearsTheCoverageOfThePreviousStroke) {
  Layers l;
  TFlowImage cache;
  // One slot here, so storing key 1 evicts key 0; the mask painted for key 0 must be cleared and
  // sized to the 200-pixel image.
  cache.Store(0, l.image[0]);
  cache.MaskOf(0).FillChannelRect(0, 0, 10, 10, 200);
  cache.Store(1, l.image[1]);
  EXPECT_EQ(cache.SlotKey(0), 1);
  EXPECT_EQ(cache.MaskOf(1).GetChannelPixel(5, 5), 0);
  EXPECT_EQ(cache.MaskOf(1).Width(), 200);
}

TEST(FlowImage, BusySlotIsNeverTakenNorWrittenForAnotherLayer) {
  Layers l;
  TFlowImage cache;
  cache.Store(0, l.image[0]);
  cache.SetBusy(0, true);
  cache.ImageOf(0).SetPixel(100, 100, 0xFF00FF00);  // a stroke in progress
  EXPECT_FALSE(cache.Store(1, l.image[1]));
  EXPECT_EQ(cache.SlotKey(0), 0);
  EXPECT_EQ(cache.FindSlot(1), -1);
  // Reads fall back to slot 0; writes do not.
  EXPECT_EQ(&cache.ImageOf(1), &cache.ImageOf(0));
  cache.Refresh(1, l.image[1]);
  EXPECT_EQ(cache.ImageOf(0).GetPixel(100, 100), 0xFF00FF00u);
  EXPECT_EQ(cache.ImageOf(0).GetPixel(10, 0), 0x00FFFFFFu);

  // The same with four slots, the others free: Refresh of an absent key
  // leaves slot 0 alone.
  TFlowImage room;
  room.SetSlotCount(4);
  room.Store(0, l.image[0]);
  room.SetBusy(0, true);
  room.ImageOf(0).SetPixel(100, 100, 0xFF00FF00);
  // Key 5 is held nowhere, so Refresh must neither take a free slot nor write into slot 0: pixel
  // (50, 0), layer 5's block, stays blank.
  room.Refresh(5, l.image[5]);
  EXPECT_EQ(room.ImageOf(0).GetPixel(100, 100), 0xFF00FF00u);
  EXPECT_EQ(room.ImageOf(0).GetPixel(50, 0), 0x00FFFFFFu);
}

TEST(FlowImage, RefreshSizeChangeSlotCountAndClear) {
  Layers l;
  TFlowImage cache;
  cache.Store(3, l.image[3]);
  l.image[3].FillRect(0, 0, 1, 1, 0xFF123456);
  cache.Refresh(3, l.image[3]);
  EXPECT_EQ(cache.ImageOf(3).GetPixel(0, 0), 0xFF123456u);

  TBlockImage bigger;
  bigger.SetSize(300, 250);
  cache.Store(1, bigger);
  EXPECT_EQ(cache.ImageOf(1).Width(), 300);
  EXPECT_EQ(cache.MaskOf(1).Height(), 250);

  // 0, 5 and -1 each leave one slot.
  for (int n : {0, 5, -1}) {
    cache.SetSlotCount(n);
    EXPECT_EQ(cache.SlotCount(), 1);
  }
  // A key no slot holds marks slot 0.
  cache.SetBusy(9, true);
  EXPECT_TRUE(cache.SlotBusy(0));
  cache.Clear();
  EXPECT_TRUE(cache.SlotBusy(0));
  EXPECT_EQ(cache.SlotKey(0), -1);
  EXPECT_EQ(cache.SlotImage(0).Width(), 4);
  EXPECT_EQ(cache.MemoryUsage(), 0);
  cache.SetBusy(9, false);
  cache.Store(1, bigger);
  EXPECT_EQ(cache.ImageOf(1).Width(), 300);
  // Clear does not reset the counter: the two earlier stores took ages 0 and 1, so this one gets
  // 2.
  EXPECT_EQ(cache.SlotAge(0), 2);
}

TEST(FlowImage, MemoryCountsImagesOfSlotsInUse) {
  Layers l;
  TFlowImage cache;
  cache.SetSlotCount(2);
  cache.Store(0, l.image[0]);
  cache.Store(1, l.image[1]);
  EXPECT_EQ(cache.MemoryUsage(), 2 * TileMemoryBytes);
  cache.SetSlotCount(1);
  EXPECT_EQ(cache.MemoryUsage(), TileMemoryBytes);
}

}  // namespace
