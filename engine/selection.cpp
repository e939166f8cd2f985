/*
 * Keeps the selection slots of a document. CreateSlot sizes a slot's mask, which clears it, then
 * sizes its thumbnail, which turns it white. SetFromPolygon copies a polygon's coverage into the
 * mask, and RefreshSlot repaints the thumbnail black before shrinking the mask's used bounds into
 * it. Deselect frees the mask tiles and whitens the thumbnail. Every public call first checks the
 * slot index with Exists.
 */
#include "engine/selection.h"

#include "engine/numeric.h"

namespace {
constexpr TPixel kOpaqueWhite = 0xFFFFFFFFu;
constexpr TPixel kOpaqueBlack = 0xFF000000u;
}  // namespace

// Example for 100 x 50: k = single(0.48) = 0.47999998..., so thumbH = trunc(23.99999...) + 1 = 24.
void SelectionThumbnailSize(int32_t width, int32_t height, int32_t& thumbW, int32_t& thumbH) {
  thumbW = kSelectionThumbnailSide;
  thumbH = kSelectionThumbnailSide;
  // 48 / 0 would be infinite; documents are never that small, so any
  // picture will do.
  if (width <= 0 || height <= 0) return;
  if (width > height) {
    const float k = ToSingle(48.0 / width);
    thumbH = TruncI(static_cast<double>(height) * k) + 1;
  } else {
    const float k = ToSingle(48.0 / height);
    thumbW = TruncI(static_cast<double>(width) * k) + 1;
  }
}

TSelectMng::TSelectMng(int32_t width, int32_t height) : Width_(width), Height_(height) {
  CreateSlot(0);
}

bool TSelectMng::Exists(int32_t slot) const {
  // The kMaxSelectionSlots test keeps At inside Slots_ whatever LastSlot_ holds.
  return slot >= 0 && slot <= LastSlot_ && slot < kMaxSelectionSlots;
}

void TSelectMng::SetSize(int32_t width, int32_t height) {
  Width_ = width;
  Height_ = height;
  // Every slot, not only the current one: a slot left with its old size, or
  // marked selected over a cleared mask, would select the wrong pixels.
  for (int32_t slot = 0; slot <= LastSlot_; ++slot) CreateSlot(slot);
}

void TSelectMng::CreateSlot(int32_t slot) {
  if (!Exists(slot)) return;
  TSelectionSlot& s = At(slot);
  // Both objects are made only once, so later calls resize them in place and references to them
  // stay valid.
  if (!s.Mask) s.Mask = std::make_unique<TBlockChannel>();
  s.Mask->SetSize(Width_, Height_);  // frees every tile: the mask reads 0
  if (!s.SlotThumbnail) s.SlotThumbnail = std::make_unique<TPX>();
  s.Empty = true;
  SetThumbnailSize(slot, Width_, Height_);
}

void TSelectMng::SetThumbnailSize(int32_t slot, int32_t width, int32_t height) {
  if (!Exists(slot) || !At(slot).SlotThumbnail) return;
  int32_t tw = 0, th = 0;
  SelectionThumbnailSize(width, height, tw, th);
  At(slot).SlotThumbnail->SetSize(tw, th);
  FillThumbnail(slot, kOpaqueWhite);
}

void TSelectMng::SetFromPolygon(int32_t slot, std::span<const TPoint> points) {
  if (!Exists(slot) || !At(slot).Mask) return;
  TSelectionSlot& s = At(slot);
  TBlockChannel polygon;
  // The polygon takes the mask's own size, so the copy covers it exactly.
  polygon.SetSize(s.Mask->Width(), s.Mask->Height());
  polygon.FillPolygonChannel(points);
  // A copy, not a max-combination: the slot shows this polygon alone.
  polygon.CombineChannelTo(*s.Mask, 0, 0);
  RefreshSlot(slot);
  s.Empty = false;
}

void TSelectMng::RefreshSlot(int32_t slot) {
  if (!Exists(slot) || !At(slot).Mask) return;
  // Black first: the shrink below redraws only the thumbnail pixels over the mask's used bounds.
  FillThumbnail(slot, kOpaqueBlack);
  int x = 0, y = 0, w = 0, h = 0;
  At(slot).Mask->GetUsedBounds(x, y, w, h);
  UpdateThumbnailRect(slot, x, y, w, h);
}

void TSelectMng::UpdateThumbnailRect(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!Exists(slot)) return;
  TSelectionSlot& s = At(slot);
  if (!s.Mask || !s.SlotThumbnail) return;
  const int32_t mw = s.Mask->Width(), mh = s.Mask->Height();
  if (mw <= 0 || mh <= 0) return;
  const int32_t tw = s.SlotThumbnail->Width(), th = s.SlotThumbnail->Height();
  const float kx = ToSingle(static_cast<double>(tw) / mw);
  const float ky = ToSingle(static_cast<double>(th) / mh);
  // The 64-bit product keeps x * tw from overflowing 32 bits.
  const int32_t x0 = TruncI(static_cast<double>(int64_t{x} * tw) / mw);
  const int32_t y0 = TruncI(static_cast<double>(int64_t{y} * th) / mh);
  // Example: a 100 x 50 mask with a 48 x 24 thumbnail and rectangle (10, 20, 30, 10) gives x0 = 4,
  // y0 = 9, nx = trunc(14.39...) + 1 = 15 and ny = trunc(4.79...) + 1 = 5. The + 1 takes in the
  // partly covered thumbnail pixel at the far edge.
  const int32_t nx = TruncI(static_cast<double>(w) * kx) + 1;
  const int32_t ny = TruncI(static_cast<double>(h) * ky) + 1;
  s.Mask->ShrinkChannelToTPX(*s.SlotThumbnail, x0, y0, nx, ny);
}

void TSelectMng::SetCurrent(int32_t slot) {
  if (Exists(slot)) CurrentSlot_ = slot;
}

void TSelectMng::Deselect(int32_t slot) {
  if (!Exists(slot)) return;
  TSelectionSlot& s = At(slot);
  s.Empty = true;
  if (s.Mask) s.Mask->FreeTiles();
  FillThumbnail(slot, kOpaqueWhite);
}

const TPX* TSelectMng::GetThumbnail(int32_t slot) const {
  // Reads Slots_ directly because At is not const.
  return Exists(slot) ? Slots_[static_cast<size_t>(slot)].SlotThumbnail.get() : nullptr;
}

bool TSelectMng::IsEmpty(int32_t slot) const {
  return !Exists(slot) || Slots_[static_cast<size_t>(slot)].Empty;
}

void TSelectMng::FillThumbnail(int32_t slot, TPixel color) {
  // No Exists check here: every caller checks the slot first.
  if (At(slot).SlotThumbnail) At(slot).SlotThumbnail->Fill(color);
}
