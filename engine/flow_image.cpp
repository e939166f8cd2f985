#include "engine/flow_image.h"

#include <algorithm>
#include <cstdint>

#include "engine/worker_pool.h"

int ChooseFlowSlot(std::span<const int32_t> Ages, std::span<const bool> Busy) {
  std::array<int, MaxFlowSlots> order{};
  const int n = static_cast<int>(std::min({Ages.size(), Busy.size(), order.size()}));
  for (int i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.begin() + n,
                   [&](int a, int b) { return Ages[a] < Ages[b]; });
  for (int i = 0; i < n; ++i)
    if (!Busy[order[i]]) return order[i];
  return -1;
}

int TFlowImage::FindSlot(int Key) const {
  for (int slot = SlotCount_ - 1; slot >= 0; --slot)
    if (SlotKey_[slot] == Key) return slot;
  return -1;
}

bool TFlowImage::Store(int Key, const TBlockImage& Src) {
  if (FindSlot(Key) >= 0) return true;
  const int slot =
      ChooseFlowSlot(std::span(SlotAge_).first(SlotCount_), std::span(SlotBusy_).first(SlotCount_));
  if (slot < 0) return false;
  TBlockImage& image = FlowImage_[slot];
  TBlockChannel& mask = FlowMask_[slot];
  if (image.Width() != Src.Width() || image.Height() != Src.Height()) {
    image.SetSize(Src.Width(), Src.Height());
    mask.SetSize(Src.Width(), Src.Height());
    SlotKey_[slot] = -1;
    SlotBusy_[slot] = false;
  }
  Src.CloneTo(image);
  // A missing mask tile reads 0 like a tile of zeros, and every mask
  // operation treats the two alike pixel for pixel, so the mask starts
  // without tiles instead of a full-size plane of zeros per store.
  mask.FreeTiles();
  SlotKey_[slot] = Key;
  SlotBusy_[slot] = false;
  SlotAge_[slot] = StoreCounter_;
  ++StoreCounter_;
  return true;
}

void TFlowImage::Refresh(int Key, const TBlockImage& Src) {
  const int slot = FindSlot(Key);
  if (slot < 0) return;
  TBlockImage& copy = FlowImage_[slot];
  // Of the same size, the copy takes the very tiles of Src (each side copies
  // a tile only when it writes it): a whole-layer edit then costs no second
  // pass over the layer.
  if (copy.Width() == Src.Width() && copy.Height() == Src.Height())
    Src.ShareTilesTo(copy);
  else
    Src.CloneTo(copy);
  // Under a stroke the copy no longer holds what the coverage built.
  if (SlotBusy_[slot]) FlowMask_[slot].MarkAllChanged();
}

void TFlowImage::RefreshRect(int Key, const TBlockImage& Src, int X, int Y, int W, int H) {
  const int slot = FindSlot(Key);
  if (slot < 0) return;
  TBlockImage& copy = FlowImage_[slot];
  if (SlotBusy_[slot] || copy.Width() != Src.Width() || copy.Height() != Src.Height() ||
      copy.BlankColor() != Src.BlankColor()) {
    Refresh(Key, Src);
    return;
  }
  if (W <= 0 || H <= 0) return;
  // Whole tiles, slack included, as the clone would copy them. Where Src has
  // no tile the copy's tile is filled blank, and the compaction after every
  // edit frees it as the clone would have.
  const int64_t x0 = std::max<int64_t>(X, 0) & ~int64_t{TileSize - 1};
  const int64_t y0 = std::max<int64_t>(Y, 0) & ~int64_t{TileSize - 1};
  const int64_t x1 = std::min<int64_t>(int64_t{X} + W, Src.StoreWidth());
  const int64_t y1 = std::min<int64_t>(int64_t{Y} + H, Src.StoreHeight());
  if (x0 >= x1 || y0 >= y1) return;
  const int w = static_cast<int>(((x1 - x0 + TileSize - 1) / TileSize) * TileSize);
  // A row of tiles is its own: the rows are copied on any thread.
  const int rows = static_cast<int>((y1 - 1) / TileSize - y0 / TileSize + 1);
  ParallelFor(static_cast<size_t>(rows), [&](size_t i) {
    const int y = static_cast<int>(y0) + static_cast<int>(i) * TileSize;
    Src.CopyRectToBlock(copy, static_cast<int>(x0), y, w, TileSize, static_cast<int>(x0), y);
  });
}

void TFlowImage::SetSlotCount(int N) {
  if (N >= 1 && N <= MaxFlowSlots) SlotCount_ = N;
}

void TFlowImage::Clear() {
  for (int slot = 0; slot < MaxFlowSlots; ++slot) {
    SlotKey_[slot] = -1;
    FlowImage_[slot].SetSize(4, 4);
    FlowMask_[slot].SetSize(4, 4);
  }
}

int64_t TFlowImage::MemoryUsage() const {
  int64_t sum = 0;
  for (int slot = 0; slot < SlotCount_; ++slot) sum += FlowImage_[slot].MemoryUsage();
  return sum;
}
