// TLayerMng: a document's stack of up to 24 layers over a paper colour, the
// current layer, and the cache of working copies through which strokes and
// the composition see a layer while it is edited. Every pixel edit outside a
// stroke goes through here, so a layer's working copy stays equal to it.
//
// Layers are addressed by index 0..LastIndex; any other index (they come
// from replayed event bytes as well as from the interface) changes nothing.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/flow_image.h"
#include "engine/layer.h"
#include "engine/memory_budget.h"

constexpr int MaxLayers = 24;

// Why a merge changed nothing.
enum class TMergeResult {
  Merged,
  Refused,      // the Can... test, the index rule, or a mode without a blend
  OutOfMemory,  // the full-size temporary could not be had
};

class TLayerMng {
 public:
  // One blank multiply layer, current.
  TLayerMng(int W, int H);
  TLayerMng(const TLayerMng&) = delete;
  TLayerMng& operator=(const TLayerMng&) = delete;

  int Width() const { return Width_; }
  int Height() const { return Height_; }
  // Stores the size only; the canvas operations resize the layers.
  void SetSize(int W, int H);
  TPixel PaperColor() const { return PaperColor_; }
  void SetPaperColor(TPixel Color) { PaperColor_ = Color; }
  int LastIndex() const { return LastIndex_; }
  int LayerCount() const { return LastIndex_ + 1; }
  int CurrentLayer() const { return CurrentLayer_; }
  bool IsIndex(int Index) const { return Index >= 0 && Index <= LastIndex_; }

  // Null (or 0) for an index out of range.
  TLayer* GetLayer(int Index);
  const TLayer* GetLayer(int Index) const;
  TBlockImage* GetLayerImage(int Index);
  uint8_t GetMode(int Index) const;
  uint8_t GetOpacity(int Index) const;
  uint8_t GetVisible(int Index) const;
  const TPX* GetThumbnail(int Index) const;
  TBlockImage* GetFlowImage(int Index);
  TBlockChannel* GetFlowMask(int Index);
  TFlowImage& FlowCache() { return FlowCache_; }
  const TFlowImage& FlowCache() const { return FlowCache_; }

  // Working copies and layers, and the undo snapshots beyond them: a tile
  // that several of them share is counted once, so the two add up to what
  // the stack holds.
  int64_t MemorySize() const;
  int64_t UndoMemorySize() const;
  // Keeps what outside input adds to this stack within the memory budget.
  TMemoryMeter& Meter() { return Meter_; }
  bool CanAddLayer() const { return LastIndex_ <= MaxLayers - 2; }
  bool CanDeleteLayer() const { return LastIndex_ != 0; }
  bool CanMergeDown(int Index) const { return Index >= 1 && IsIndex(Index); }
  bool CanUndo(int Index) const;
  // Count := visible layers, First := the lowest visible, Mode := its mode
  // (0 and 0 when none is visible); True when Count > 1 and every visible
  // layer has that mode.
  bool AnalyseVisible(uint8_t& Mode, int& First, int& Count) const;

  // Structure. Each operation ends with a layer selected.
  void SelectLayer(int Index);
  void CreateLayerAt(int Index, uint8_t Mode);
  void FreeLayerAt(int Index);
  void CopyLayer(int Src, int Dst);
  bool AddLayer(uint8_t Mode);
  bool DuplicateLayer(int Index);
  bool DeleteLayer(int Index);
  bool MoveLayer(int From, int To);
  // Merging keeps the composed picture: exactly for add and subtract layers,
  // within the tables' rounding for multiply. A merge that would take part
  // in no blend (mode 3) is refused. Running out of memory for the
  // full-size temporary is reported; the picture is kept either way.
  TMergeResult MergeVisible();
  TMergeResult MergeDown(int Index);

  // Wrapped layer edits: the working copy is stored, the layer edited, the
  // copy refreshed, both compacted and the thumbnail redrawn. Callers push
  // undo snapshots first. A null Mask (an empty selection) means the whole
  // layer.
  void FillSelection(const TBlockChannel* Mask, int Index, TPixel Color);
  void FillSelection(const TSelectionSlot& Selection, int Index, TPixel Color) {
    FillSelection(Selection.Empty ? nullptr : Selection.Mask.get(), Index, Color);
  }
  void ClearLayer(int Index);
  void ClearRect(int Index, int X, int Y, int W, int H);
  void FillRect(int Index, int X, int Y, int W, int H, TPixel Color);
  void Offset(int Index, int DX, int DY);
  void UpsideDown(int Index);
  void Mirror(int Index);
  void Rotate180(int Index);
  void NegaPosi(int Index);
  // The polygon is drawn into the current selection slot, the layer's blank
  // colour (erase) or Color (fill) painted through its anti-aliased
  // coverage, and selection slot 0 emptied again.
  void ErasePolygon(int Index, TSelectMng& Selection, std::span<const TPoint> Points);
  void FillPolygon(int Index, TSelectMng& Selection, std::span<const TPoint> Points, TPixel Color);
  // The picture (alpha forced to 255), cropped to the document, the rest of
  // the layer blank. False when the index is out of range or the full-size
  // temporary could not be had (the layer is then unchanged).
  bool LoadLayerFromBitmap(int Index, const TPX& Bitmap);

  // Whole-picture edits over the visible layers, bottom to top.
  void UpsideDownVisible();
  void MirrorVisible();
  void Rotate180Visible();
  void NegaPosiVisible();

  // Properties (no undo).
  void SetVisible(int Index, uint8_t Value);
  void SetOpacity(int Index, uint8_t Value);
  void DragOpacity(int Index, uint8_t Value) { SetOpacity(Index, Value); }
  void SetMode(int Index, uint8_t Mode);
  void ToggleSolo(int Index);

  // Undo.
  void PushUndoFull(int Index);
  void PushUndoRect(int Index, int X, int Y, int W, int H);
  // Restores the layer's newest snapshot into it and its working copy; the
  // restored rectangle comes back (0, 0, 0, 0 when nothing was undone).
  bool Undo(int Index, int& X, int& Y, int& W, int& H);
  void ClearUndo(int Index);
  void ClearAllUndo();

  // Parts of the wrap.
  void CompactLayer(int Index);
  void ResetFlowAndSelect(int Index);

 private:
  // The working copies' and the layers' bytes not in Counted yet.
  int64_t CountImages(TTileTally& Counted) const;
  template <class Edit>
  void WrapEdit(int Index, Edit&& edit);
  // WrapEdit for an edit that writes only inside the rectangle: the working
  // copy is refreshed there alone.
  template <class Edit>
  void WrapEditRect(int Index, int X, int Y, int W, int H, Edit&& edit);
  // Thumbnail: False when the transform redraws the thumbnail itself.
  template <class Transform>
  void ForVisible(Transform&& transform, bool Thumbnail = true);
  // Takes layer Index out of the stack, shifting the layers above down.
  void RemoveAt(int Index);
  void Shift(int From, int To);
  TMergeResult MergeVisibleSteps();
  void PolygonEdit(int Index, TSelectMng& Selection, std::span<const TPoint> Points, bool Erase,
                   TPixel Color);

  TPixel PaperColor_ = 0x00FFFFFF;
  int Width_ = 0;
  int Height_ = 0;
  int LastIndex_ = 0;
  int CurrentLayer_ = 0;
  TFlowImage FlowCache_;
  TMemoryMeter Meter_;
  std::array<std::unique_ptr<TLayer>, MaxLayers> LayerSlots_{};
};
