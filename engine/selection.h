// TSelectMng: a document's selection, kept in numbered slots. Each slot has
// an 8-bit mask of the document's size (0 not selected .. 255 selected), a
// small picture of it for the selection viewer, and an Empty flag: an empty
// slot means "no selection", so area operations act on the whole layer. The
// program uses slot 0, which exists from the start and is the current slot.
//
// Every operation that takes a slot does nothing (or reports an empty slot)
// for an index outside 0..LastSlot.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/block.h"
#include "engine/channel.h"
#include "engine/px.h"

inline constexpr int32_t kMaxSelectionSlots = 24;  // as many as layers
inline constexpr int32_t kSelectionThumbnailSide = 48;

// One slot. The manager owns the mask and the thumbnail; both objects live as
// long as the manager once the slot exists (a size change clears and resizes
// them in place), so a reference to a slot or its mask never dangles.
struct TSelectionSlot {
  std::unique_ptr<TBlockChannel> Mask;
  std::unique_ptr<TPX> SlotThumbnail;
  bool Empty = true;
};

class TSelectMng {
 public:
  // Create(W, H): the size of the document; slot 0 exists, empty.
  TSelectMng(int32_t width, int32_t height);
  TSelectMng(const TSelectMng&) = delete;
  TSelectMng& operator=(const TSelectMng&) = delete;

  int32_t Width() const { return Width_; }
  int32_t Height() const { return Height_; }
  int32_t LastSlot() const { return LastSlot_; }
  int32_t CurrentSlot() const { return CurrentSlot_; }

  // The document's new size: every slot's mask takes it and every slot
  // becomes empty with a white thumbnail of the new proportions.
  void SetSize(int32_t width, int32_t height);
  // An empty mask of the document's size and a white thumbnail.
  void CreateSlot(int32_t slot);
  // Sizes the slot's thumbnail for a width x height mask, 48 pixels on the
  // longer side, and fills it opaque white.
  void SetThumbnailSize(int32_t slot, int32_t width, int32_t height);
  // The mask becomes the anti-aliased coverage of the polygon, the thumbnail
  // is redrawn, and the slot is no longer empty (also when the polygon covers
  // nothing).
  void SetFromPolygon(int32_t slot, std::span<const TPoint> points);
  // Redraws the whole thumbnail from the mask: black, then grey to white
  // where the mask has tiles.
  void RefreshSlot(int32_t slot);
  // Redraws the thumbnail pixels that show the mask rectangle (x, y, w, h).
  void UpdateThumbnailRect(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h);
  void SetCurrent(int32_t slot);
  // The current slot. A live view, not a copy: it follows later changes.
  const TSelectionSlot& GetSelection() const { return Slots_[static_cast<size_t>(CurrentSlot_)]; }
  // No selection: the mask's tiles are freed and the thumbnail turns white.
  void Deselect(int32_t slot);
  // The slot's thumbnail; nullptr for a slot that does not exist.
  const TPX* GetThumbnail(int32_t slot) const;
  // True also for a slot that does not exist.
  bool IsEmpty(int32_t slot) const;
  // The selection does not count toward the document's memory figure.
  int64_t MemorySize() const { return 0; }

 private:
  bool Exists(int32_t slot) const;
  TSelectionSlot& At(int32_t slot) { return Slots_[static_cast<size_t>(slot)]; }
  void FillThumbnail(int32_t slot, TPixel color);

  int32_t Width_ = 0;
  int32_t Height_ = 0;
  int32_t LastSlot_ = 0;
  int32_t CurrentSlot_ = 0;
  std::array<TSelectionSlot, kMaxSelectionSlots> Slots_{};
};

// The thumbnail size of a width x height mask: 48 on the longer side and
// trunc(shorter x single(48 / longer)) + 1 on the other. Sizes of 0 or less
// give 48 x 48.
void SelectionThumbnailSize(int32_t width, int32_t height, int32_t& thumbW, int32_t& thumbH);
