// TFlowImage: the cache of layer working copies. A slot holds, for one layer
// index, a copy of the layer's image that a stroke paints into and the
// stroke's coverage mask. Offline one slot is used; a network room uses four,
// one per member stroke that can be in progress at once.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "engine/block.h"

constexpr int MaxFlowSlots = 4;

// The slot a store takes: slots ordered by age, oldest first (ties keep slot
// order, so never-stored slots, age -1, come first), then the first that is
// not busy; -1 when every slot is busy.
int ChooseFlowSlot(std::span<const int32_t> Ages, std::span<const bool> Busy);

class TFlowImage {
 public:
  TFlowImage() = default;
  TFlowImage(const TFlowImage&) = delete;
  TFlowImage& operator=(const TFlowImage&) = delete;

  // Makes sure a slot holds a working copy of layer Key: nothing when one
  // does (the copy is taken to be current; edits refresh it). True when a
  // slot holds Key afterwards, False when every slot is busy. The stored
  // slot's mask reads 0 everywhere and holds no tile.
  bool Store(int Key, const TBlockImage& Src);
  // The working copy becomes equal to Src again. Nothing when no slot holds
  // Key: the next store copies the layer anyway, and another layer's copy
  // (perhaps under a stroke in progress) must never be overwritten.
  void Refresh(int Key, const TBlockImage& Src);
  // The same after an edit that changed Src only inside the rectangle (X, Y,
  // W, H): the copy is taken to equal Src elsewhere, so only the tiles the
  // rectangle touches are copied. A copy under a stroke, or of another size
  // or blank colour, is refreshed whole.
  void RefreshRect(int Key, const TBlockImage& Src, int X, int Y, int W, int H);

  // The last slot among the first SlotCount holding Key, or -1.
  int FindSlot(int Key) const;
  // Reads of a key no slot holds fall back to slot 0. Writers that must not
  // land in another layer's copy look the slot up with FindSlot.
  TBlockImage& ImageOf(int Key) { return FlowImage_[FallbackSlot(Key)]; }
  TBlockChannel& MaskOf(int Key) { return FlowMask_[FallbackSlot(Key)]; }
  void SetBusy(int Key, bool Value) { SlotBusy_[FallbackSlot(Key)] = Value; }

  void SetSlotCount(int N);
  int SlotCount() const { return SlotCount_; }
  // Every key becomes -1 and every block 4 x 4; ages and busy flags stay.
  void Clear();
  // Working-copy image tiles of the slots in use; masks are not counted.
  int64_t MemoryUsage() const;

  int StoreCounter() const { return StoreCounter_; }
  int SlotKey(int Slot) const { return SlotKey_[Slot]; }
  int SlotAge(int Slot) const { return SlotAge_[Slot]; }
  bool SlotBusy(int Slot) const { return SlotBusy_[Slot]; }
  const TBlockImage& SlotImage(int Slot) const { return FlowImage_[Slot]; }
  const TBlockChannel& SlotMask(int Slot) const { return FlowMask_[Slot]; }

 private:
  int FallbackSlot(int Key) const {
    const int slot = FindSlot(Key);
    return slot < 0 ? 0 : slot;
  }

  int32_t StoreCounter_ = 0;
  std::array<int32_t, MaxFlowSlots> SlotAge_{-1, -1, -1, -1};
  int32_t SlotCount_ = 1;
  std::array<TBlockImage, MaxFlowSlots> FlowImage_{};
  std::array<TBlockChannel, MaxFlowSlots> FlowMask_{};
  std::array<int32_t, MaxFlowSlots> SlotKey_{-1, -1, -1, -1};
  std::array<bool, MaxFlowSlots> SlotBusy_{};
};
