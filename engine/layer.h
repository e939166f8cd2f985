// TLayer: one layer of a picture: its tiled image, how it blends (mode and
// opacity), whether it is shown, an undo ring of eight steps and the small
// thumbnail of the layer list. The layer stack decides which layer an edit
// targets and keeps the layer's working copy in step.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "engine/block.h"
#include "engine/memory_budget.h"
#include "engine/px.h"
#include "engine/selection.h"

// The blend mode byte. 3 arrives only from files and event streams: such a
// layer is stored, undone and replayed like the others but not composited.
enum TLayerMode : uint8_t { lmMultiply = 0, lmAdd = 1, lmSubtract = 2, lmNone = 3 };

constexpr int UndoLevels = 8;
constexpr int LayerThumbnailSide = 46;
// An undo snapshot that holds no step is kept at this size.
constexpr int UndoPlaceholderSize = 4;

// Mode bytes above 3 are kept as 3: the layer then stays stored but is never
// composited, and nothing can index past the mode tables.
constexpr uint8_t NormalizeLayerMode(uint8_t Mode) {
  return Mode > lmNone ? uint8_t{lmNone} : Mode;
}
// White for multiply, black for every other mode: the identity of the blend,
// so blank areas need no tiles. The alpha byte is 0.
constexpr TPixel BlankColorOfMode(uint8_t Mode) {
  return Mode == lmMultiply ? TPixel{0x00FFFFFF} : TPixel{0x00000000};
}

// Where an undo snapshot belongs: the image rectangle it restores (X, Y,
// W, H) and the image position of its block's pixel (0, 0) (BlockX,
// BlockY): the rectangle's corner for a copy, the corner rounded down to
// whole tiles for a snapshot that shares the layer's tiles.
struct TUndoOrigin {
  int X = 0;
  int Y = 0;
  int W = 0;
  int H = 0;
  int BlockX = 0;
  int BlockY = 0;
};

class TLayer {
 public:
  explicit TLayer(uint8_t Mode = lmMultiply);
  TLayer(const TLayer&) = delete;
  TLayer& operator=(const TLayer&) = delete;

  TBlockImage& LayerImage() { return LayerImage_; }
  const TBlockImage& LayerImage() const { return LayerImage_; }
  const TPX& Thumbnail() const { return Thumbnail_; }
  uint8_t Visible() const { return Visible_; }
  uint8_t Opacity() const { return Opacity_; }
  uint8_t Mode() const { return Mode_; }
  int Width() const { return LayerImage_.Width(); }
  int Height() const { return LayerImage_.Height(); }

  TPixel GetBlankColor() const { return BlankColorOfMode(Mode_); }
  void SetVisible(uint8_t Value) { Visible_ = Value ? 1 : 0; }
  void SetOpacity(uint8_t Value) { Opacity_ = Value; }
  // Keeps the picture: missing tiles are first written out in the old blank
  // colour, then the blank colour changes and the image is compacted.
  void SetMode(uint8_t Mode);
  // Image resized and cleared, thumbnail resized, undo cleared.
  void SetSize(int W, int H);

  // Undo ring.
  int UndoTop() const { return UndoTop_; }
  int UndoCount() const { return UndoCount_; }
  // A slot that holds no step reads as a 4 x 4 block without tiles.
  const TBlockImage& UndoSnapshot(int Slot) const;
  TUndoOrigin UndoOrigin(int Slot) const { return UndoOrigins_[Wrap(Slot)]; }
  void SetUndoOrigin(int Slot, TUndoOrigin Origin) { UndoOrigins_[Wrap(Slot)] = Origin; }
  void SetUndoTop(int Value) { UndoTop_ = Wrap(Value); }
  void SetUndoCount(int Value) {
    UndoCount_ = Value < 0 ? 0 : (Value > UndoLevels ? UndoLevels : Value);
  }
  void ClearUndo();
  void PushUndoFull() { PushUndoRect(0, 0, Width(), Height()); }
  // The rectangle is clipped to the image (it may come from a stroke that
  // ran into the view margin, or from a replayed event); an empty result
  // still takes a ring step, so undo stays in step with the record.
  void PushUndoRect(int X, int Y, int W, int H);
  // Restores the newest snapshot into the image and, when given, into the
  // working copy; the restored rectangle comes back in X, Y, W, H. Nothing
  // (and an empty rectangle) when there is nothing to undo.
  void PopUndo(TBlockImage* FlowImage, int& X, int& Y, int& W, int& H);
  // The bytes the snapshots hold beyond the image: a tile a snapshot shares
  // with the image, or with another snapshot, is counted once.
  int64_t UndoMemorySize() const;
  // The same beside the tiles Counted holds already (which then holds the
  // snapshots' too).
  int64_t UndoMemorySize(TTileTally& Counted) const;
  // The bytes a copy of this layer takes (Assign gives the copy tiles of its
  // own, each snapshot whole).
  int64_t CopyMemorySize() const;

  // Thumbnail: 46 pixels on the longer side.
  void ResizeThumbnail();
  void UpdateThumbnail() { UpdateThumbnailRect(0, 0, Width(), Height()); }
  // Redraws the thumbnail pixels that show the image rectangle.
  void UpdateThumbnailRect(int X, int Y, int W, int H);
  // The whole thumbnail from sums gathered over the whole image (the same
  // pixels as UpdateThumbnail).
  void SetThumbnail(const TShrinkSums& Sums) {
    if (Width() >= 1 && Height() >= 1) Sums.Finish(Thumbnail_);
  }

  // Makes Dst a copy of this layer, undo ring included.
  void Assign(TLayer& Dst) const;

  // Edits. The transforms compact; the plain fills leave that to the caller.
  void Clear();
  // Color gets alpha 255 and is painted through Mask over the whole image;
  // a null Mask (an empty selection) fills the whole image.
  void FillSelection(const TBlockChannel* Mask, TPixel Color);
  void FillSelection(const TSelectionSlot& Selection, TPixel Color) {
    FillSelection(Selection.Empty ? nullptr : Selection.Mask.get(), Color);
  }
  void FillRect(int X, int Y, int W, int H, TPixel Color);
  void ClearRect(int X, int Y, int W, int H);
  // Only the image area is carried: what moves out of it is gone.
  void Offset(int DX, int DY);
  void Mirror();
  void UpsideDown();
  void Rotate180();
  // Also redraws the thumbnail.
  void NegaPosi();

  int64_t MemorySize() const;

 private:
  static int Wrap(int Slot) { return ((Slot % UndoLevels) + UndoLevels) % UndoLevels; }

  TBlockImage LayerImage_;
  uint8_t Visible_ = 1;
  uint8_t Opacity_ = 255;
  uint8_t Mode_ = lmMultiply;
  TPX Thumbnail_;
  int UndoTop_ = 0;
  int UndoCount_ = 0;
  // A slot that holds no step owns no block at all: even an empty block
  // carries its whole tile grid, and most layers never use most slots.
  std::array<std::unique_ptr<TBlockImage>, UndoLevels> UndoSnapshots_{};
  std::array<TUndoOrigin, UndoLevels> UndoOrigins_{};
};

// Thumbnail size of a W x H image (46 pixels on the longer side); 1 x 1
// for an image without pixels.
void LayerThumbnailSize(int W, int H, int& TW, int& TH);
