#include "engine/layer_stack.h"

#include <algorithm>
#include <new>
#include <utility>

#include "engine/worker_pool.h"

namespace {

// Composites a layer image onto a plain image by a layer mode; a mode
// without a blend leaves it alone.
void ComposeByMode(const TBlockImage& image, uint8_t mode, TPX& dest, uint8_t alpha) {
  switch (mode) {
    case lmMultiply:
      image.MultiplyToTPX(dest, 0, 0, alpha);
      break;
    case lmAdd:
      image.AddToTPX(dest, 0, 0, alpha);
      break;
    case lmSubtract:
      image.SubtractToTPX(dest, 0, 0, alpha);
      break;
    default:
      break;
  }
}

// The layer's fill: Color made opaque and painted through Mask over the
// whole image, or the whole image filled with it when Mask is null (an
// empty selection). A row of tiles is its own, so rows run on any thread.
void PaintLayer(TBlockImage& image, const TBlockChannel* mask, TPixel color) {
  color |= 0xFF000000;
  const int w = image.Width(), h = image.Height();
  ParallelFor(static_cast<size_t>((h + TileSize - 1) / TileSize), [&](size_t row) {
    const int y = static_cast<int>(row) * TileSize, n = std::min(TileSize, h - y);
    if (mask)
      image.PaintThroughMask(*mask, 0, y, w, n, color);
    else
      image.FillRect(0, y, w, n, color);
  });
}

// A compacted image block of the plain image's pixels. Built apart from the
// layer so that running out of memory half-way leaves the layer whole.
TBlockImage BlockFromTPX(const TPX& src, TPixel blank) {
  TBlockImage block;
  block.SetSize(src.Width(), src.Height());
  block.SetBlankColor(blank);
  block.LoadFromTPX(src);
  block.Compact();
  return block;
}

}  // namespace

TLayerMng::TLayerMng(int W, int H) {
  SetSize(W, H);
  CreateLayerAt(0, lmMultiply);
  LayerSlots_[0]->Clear();
  LastIndex_ = 0;
  SelectLayer(0);
}

// Kept to the sizes a layer image can have, so the merges' plain temporary
// never exceeds the layers it is built from.
void TLayerMng::SetSize(int W, int H) {
  Width_ = std::clamp(W, 0, MaxBlockSize);
  Height_ = std::clamp(H, 0, MaxBlockSize);
}

TLayer* TLayerMng::GetLayer(int Index) {
  return IsIndex(Index) ? LayerSlots_[Index].get() : nullptr;
}
const TLayer* TLayerMng::GetLayer(int Index) const {
  return IsIndex(Index) ? LayerSlots_[Index].get() : nullptr;
}
TBlockImage* TLayerMng::GetLayerImage(int Index) {
  TLayer* layer = GetLayer(Index);
  return layer ? &layer->LayerImage() : nullptr;
}
uint8_t TLayerMng::GetMode(int Index) const {
  const TLayer* layer = GetLayer(Index);
  return layer ? layer->Mode() : uint8_t{0};
}
uint8_t TLayerMng::GetOpacity(int Index) const {
  const TLayer* layer = GetLayer(Index);
  return layer ? layer->Opacity() : uint8_t{0};
}
uint8_t TLayerMng::GetVisible(int Index) const {
  const TLayer* layer = GetLayer(Index);
  return layer ? layer->Visible() : uint8_t{0};
}
const TPX* TLayerMng::GetThumbnail(int Index) const {
  const TLayer* layer = GetLayer(Index);
  return layer ? &layer->Thumbnail() : nullptr;
}
TBlockImage* TLayerMng::GetFlowImage(int Index) {
  return IsIndex(Index) ? &FlowCache_.ImageOf(Index) : nullptr;
}
TBlockChannel* TLayerMng::GetFlowMask(int Index) {
  return IsIndex(Index) ? &FlowCache_.MaskOf(Index) : nullptr;
}

int64_t TLayerMng::CountImages(TTileTally& Counted) const {
  // A working copy shares the layer's tiles after an undo of the whole
  // layer: each tile once.
  int64_t sum = 0;
  for (int slot = 0; slot < FlowCache_.SlotCount(); ++slot)
    sum += Counted.Add(FlowCache_.SlotImage(slot));
  for (int i = 0; i <= LastIndex_; ++i) {
    const TLayer& layer = *LayerSlots_[i];
    sum += Counted.Add(layer.LayerImage()) +
           int64_t{4} * layer.Thumbnail().Width() * layer.Thumbnail().Height();
  }
  return sum;
}

int64_t TLayerMng::MemorySize() const {
  TTileTally counted;
  return CountImages(counted);
}

int64_t TLayerMng::UndoMemorySize() const {
  TTileTally counted;
  CountImages(counted);
  int64_t sum = 0;
  for (int i = 0; i <= LastIndex_; ++i) sum += LayerSlots_[i]->UndoMemorySize(counted);
  return sum;
}

bool TLayerMng::CanUndo(int Index) const {
  const TLayer* layer = GetLayer(Index);
  return layer && layer->UndoCount() >= 1;
}

bool TLayerMng::AnalyseVisible(uint8_t& Mode, int& First, int& Count) const {
  Mode = 0;
  First = 0;
  Count = 0;
  bool same = true;
  for (int i = 0; i <= LastIndex_; ++i) {
    const TLayer& layer = *LayerSlots_[i];
    if (!layer.Visible()) continue;
    if (Count == 0) {
      First = i;
      Mode = layer.Mode();
    } else if (layer.Mode() != Mode) {
      same = false;
    }
    ++Count;
  }
  return Count > 1 && same;
}

// ---------------------------------------------------------------- structure

void TLayerMng::SelectLayer(int Index) {
  if (!IsIndex(Index)) return;
  FlowCache_.Store(Index, LayerSlots_[Index]->LayerImage());
  CurrentLayer_ = Index;
}

void TLayerMng::CreateLayerAt(int Index, uint8_t Mode) {
  if (Index < 0 || Index >= MaxLayers) return;
  auto layer = std::make_unique<TLayer>(NormalizeLayerMode(Mode));
  layer->SetSize(Width_, Height_);
  LayerSlots_[Index] = std::move(layer);
}

void TLayerMng::FreeLayerAt(int Index) {
  if (Index < 0 || Index >= MaxLayers) return;
  LayerSlots_[Index].reset();
}

void TLayerMng::CopyLayer(int Src, int Dst) {
  if (!IsIndex(Src) || !IsIndex(Dst) || Src == Dst) return;
  LayerSlots_[Src]->Assign(*LayerSlots_[Dst]);
  LayerSlots_[Dst]->LayerImage().Compact();
}

bool TLayerMng::AddLayer(uint8_t Mode) {
  if (!CanAddLayer()) return false;
  const int index = LastIndex_ + 1;
  CreateLayerAt(index, Mode);
  LastIndex_ = index;
  LayerSlots_[index]->Clear();
  FlowCache_.Clear();
  SelectLayer(index);
  return true;
}

bool TLayerMng::DuplicateLayer(int Index) {
  if (!CanAddLayer()) return false;
  const int index = LastIndex_ + 1;
  CreateLayerAt(index, LayerSlots_[CurrentLayer_]->Mode());
  LastIndex_ = index;
  CopyLayer(CurrentLayer_, index);
  if (IsIndex(Index)) LayerSlots_[Index]->UpdateThumbnail();
  FlowCache_.Clear();
  SelectLayer(index);
  return true;
}

// Moving a layer object to another slot carries everything a copy through
// Assign would (image, thumbnail, properties, the whole undo ring) without
// copying a tile; the moved images are compacted as such a copy leaves them.
void TLayerMng::Shift(int From, int To) {
  std::unique_ptr<TLayer> moving = std::move(LayerSlots_[From]);
  if (To < From) {
    for (int i = From; i > To; --i) {
      LayerSlots_[i] = std::move(LayerSlots_[i - 1]);
      LayerSlots_[i]->LayerImage().Compact();
    }
  } else {
    for (int i = From; i < To; ++i) {
      LayerSlots_[i] = std::move(LayerSlots_[i + 1]);
      LayerSlots_[i]->LayerImage().Compact();
    }
  }
  LayerSlots_[To] = std::move(moving);
  LayerSlots_[To]->LayerImage().Compact();
}

void TLayerMng::RemoveAt(int Index) {
  Shift(Index, LastIndex_);
  FreeLayerAt(LastIndex_);
  --LastIndex_;
}

bool TLayerMng::DeleteLayer(int Index) {
  if (!CanDeleteLayer() || !IsIndex(Index)) return false;
  const bool top = Index == LastIndex_;
  RemoveAt(Index);
  FlowCache_.Clear();
  SelectLayer(top ? LastIndex_ : Index);
  return true;
}

bool TLayerMng::MoveLayer(int From, int To) {
  if (!IsIndex(From) || !IsIndex(To) || From == To) return false;
  Shift(From, To);
  FlowCache_.Clear();
  SelectLayer(To);
  return true;
}

TMergeResult TLayerMng::MergeVisible() {
  uint8_t mode = 0;
  int first = 0;
  int count = 0;
  if (!AnalyseVisible(mode, first, count) || mode == lmNone) return TMergeResult::Refused;
  const int before = LastIndex_;
  const TMergeResult result = MergeVisibleSteps();
  // Steps already done each kept the picture, so a stack that ran out of
  // memory half-way is still whole; it is tidied like a finished one.
  if (LastIndex_ != before) {
    for (int i = 0; i <= LastIndex_; ++i) LayerSlots_[i]->LayerImage().Compact();
    LayerSlots_[first]->UpdateThumbnail();
    FlowCache_.Clear();
    SelectLayer(0);
  }
  return result;
}

TMergeResult TLayerMng::MergeVisibleSteps() {
  uint8_t mode = 0;
  int first = 0;
  int count = 0;
  AnalyseVisible(mode, first, count);
  try {
    TPX t(Width_, Height_);
    while (count > 1) {
      int next = first + 1;
      while (!LayerSlots_[next]->Visible()) ++next;
      TLayer& low = *LayerSlots_[first];
      const TLayer& high = *LayerSlots_[next];
      t.Fill(mode == lmMultiply ? 0xFFFFFFFF : 0xFF000000);
      if (mode == lmSubtract) {
        // Two subtract layers take away the sum of what each takes away, so
        // their merge accumulates them: p - min(255, A + B) = (p - A) - B.
        low.LayerImage().AddToTPX(t, 0, 0, low.Opacity());
        high.LayerImage().AddToTPX(t, 0, 0, high.Opacity());
      } else {
        ComposeByMode(low.LayerImage(), mode, t, low.Opacity());
        ComposeByMode(high.LayerImage(), mode, t, high.Opacity());
      }
      low.LayerImage() = BlockFromTPX(t, low.GetBlankColor());
      low.SetOpacity(255);
      RemoveAt(next);
      AnalyseVisible(mode, first, count);
    }
  } catch (const std::bad_alloc&) {
    return TMergeResult::OutOfMemory;
  }
  return TMergeResult::Merged;
}

TMergeResult TLayerMng::MergeDown(int Index) {
  if (!CanMergeDown(Index)) return TMergeResult::Refused;
  TLayer& low = *LayerSlots_[Index - 1];
  const TLayer& high = *LayerSlots_[Index];
  // Stored merges replay as recorded with layers of mode 3 too: such an
  // upper layer is not blended in (ComposeByMode skips it), and such a lower
  // one takes the upper one by the upper one's own mode.
  uint8_t mode = high.Mode();
  if (low.Mode() == lmSubtract) {
    // The lower layer is taken away from the picture, so what the upper one
    // takes away must be added to it and what it adds taken from it.
    if (mode == lmSubtract)
      mode = lmAdd;
    else if (mode == lmAdd)
      mode = lmSubtract;
  }
  try {
    TPX t(high.Width(), high.Height());
    t.Fill(low.GetBlankColor());
    low.LayerImage().CopyToTPX(t, 0, 0);
    ComposeByMode(high.LayerImage(), mode, t, high.Opacity());
    low.LayerImage() = BlockFromTPX(t, low.GetBlankColor());
  } catch (const std::bad_alloc&) {
    return TMergeResult::OutOfMemory;
  }
  RemoveAt(Index);
  low.UpdateThumbnail();
  FlowCache_.Clear();
  SelectLayer(Index - 1);
  return TMergeResult::Merged;
}

// ---------------------------------------------------------------- edits

template <class Edit>
void TLayerMng::WrapEdit(int Index, Edit&& edit) {
  if (!IsIndex(Index)) return;
  TLayer& layer = *LayerSlots_[Index];
  FlowCache_.Store(Index, layer.LayerImage());
  edit(layer);
  FlowCache_.Refresh(Index, layer.LayerImage());
  CompactLayer(Index);
}

template <class Edit>
void TLayerMng::WrapEditRect(int Index, int X, int Y, int W, int H, Edit&& edit) {
  if (!IsIndex(Index)) return;
  TLayer& layer = *LayerSlots_[Index];
  // A copy stored here is a whole clone; one already held equals the layer.
  FlowCache_.Store(Index, layer.LayerImage());
  edit(layer);
  FlowCache_.RefreshRect(Index, layer.LayerImage(), X, Y, W, H);
  CompactLayer(Index);
}

void TLayerMng::CompactLayer(int Index) {
  if (!IsIndex(Index)) return;
  const int slot = FlowCache_.FindSlot(Index);
  if (slot >= 0) FlowCache_.ImageOf(Index).Compact();
  LayerSlots_[Index]->LayerImage().Compact();
  LayerSlots_[Index]->UpdateThumbnail();
}

void TLayerMng::ResetFlowAndSelect(int Index) {
  FlowCache_.Clear();
  if (!IsIndex(Index)) return;
  LayerSlots_[Index]->LayerImage().Compact();
  SelectLayer(Index);
}

void TLayerMng::FillSelection(const TBlockChannel* Mask, int Index, TPixel Color) {
  if (!Mask) {
    WrapEdit(Index, [&](TLayer& layer) { PaintLayer(layer.LayerImage(), nullptr, Color); });
    return;
  }
  // Only tiles under the mask's tiles are painted.
  int x = 0, y = 0, w = 0, h = 0;
  Mask->GetUsedBounds(x, y, w, h);
  WrapEditRect(Index, x, y, w, h,
               [&](TLayer& layer) { PaintLayer(layer.LayerImage(), Mask, Color); });
}
void TLayerMng::ClearLayer(int Index) {
  WrapEdit(Index, [](TLayer& layer) { layer.Clear(); });
}
void TLayerMng::ClearRect(int Index, int X, int Y, int W, int H) {
  WrapEditRect(Index, X, Y, W, H, [&](TLayer& layer) { layer.ClearRect(X, Y, W, H); });
}
void TLayerMng::FillRect(int Index, int X, int Y, int W, int H, TPixel Color) {
  WrapEditRect(Index, X, Y, W, H, [&](TLayer& layer) { layer.FillRect(X, Y, W, H, Color); });
}
void TLayerMng::Offset(int Index, int DX, int DY) {
  WrapEdit(Index, [&](TLayer& layer) { layer.Offset(DX, DY); });
}
void TLayerMng::UpsideDown(int Index) {
  WrapEdit(Index, [](TLayer& layer) { layer.UpsideDown(); });
}
void TLayerMng::Mirror(int Index) {
  WrapEdit(Index, [](TLayer& layer) { layer.Mirror(); });
}
void TLayerMng::Rotate180(int Index) {
  WrapEdit(Index, [](TLayer& layer) { layer.Rotate180(); });
}
void TLayerMng::NegaPosi(int Index) {
  if (!IsIndex(Index)) return;
  TLayer& layer = *LayerSlots_[Index];
  FlowCache_.Store(Index, layer.LayerImage());
  // The working copy ends up sharing the inverted layer's tiles either way;
  // sharing the old ones first lets go of the copy's own tiles before the
  // inversion takes as many new ones, which then reuse their memory.
  FlowCache_.Refresh(Index, layer.LayerImage());
  // The layer comes out compacted, its thumbnail redrawn; the copy then
  // takes its very tiles, so nothing is left for CompactLayer to do.
  layer.NegaPosi();
  FlowCache_.Refresh(Index, layer.LayerImage());
}

void TLayerMng::PolygonEdit(int Index, TSelectMng& Selection, std::span<const TPoint> Points,
                            bool Erase, TPixel Color) {
  TLayer* layer = GetLayer(Index);
  if (!layer) return;
  const TPixel color = Erase ? layer->GetBlankColor() : Color;
  const TBlockChannel* slotMask = Selection.GetSelection().Mask.get();
  if (Selection.CurrentSlot() != 0 || !slotMask) {
    Selection.SetFromPolygon(Selection.CurrentSlot(), Points);
    FillSelection(Selection.GetSelection(), Index, color);
    Selection.Deselect(0);
    return;
  }
  // Slot 0 is emptied again at once, so nothing of what it would hold in
  // between is ever seen: the coverage is painted from where it is drawn
  // rather than copied into the slot first. Inside the mask it holds the
  // bytes the slot would; its slack is cleared as the slot's would be.
  TBlockChannel coverage;
  coverage.SetSize(slotMask->Width(), slotMask->Height());
  coverage.FillPolygonChannel(Points);
  const int w = coverage.Width(), h = coverage.Height();
  coverage.FillChannelRect(w, 0, coverage.StoreWidth() - w, coverage.StoreHeight(), 0);
  coverage.FillChannelRect(0, h, w, coverage.StoreHeight() - h, 0);
  FillSelection(&coverage, Index, color);
  Selection.Deselect(0);
}

void TLayerMng::ErasePolygon(int Index, TSelectMng& Selection, std::span<const TPoint> Points) {
  PolygonEdit(Index, Selection, Points, true, 0);
}

void TLayerMng::FillPolygon(int Index, TSelectMng& Selection, std::span<const TPoint> Points,
                            TPixel Color) {
  PolygonEdit(Index, Selection, Points, false, Color);
}

bool TLayerMng::LoadLayerFromBitmap(int Index, const TPX& Bitmap) {
  TLayer* target = GetLayer(Index);
  if (!target) return false;
  TBlockImage loaded;
  try {
    const TPixel blank = target->GetBlankColor();
    TPX full(target->Width(), target->Height());
    full.Fill(blank);
    const int w = std::min(full.Width(), Bitmap.Width());
    const int h = std::min(full.Height(), Bitmap.Height());
    for (int y = 0; y < h; ++y) {
      const TPixel* src = Bitmap.Row(y);
      TPixel* dst = full.Row(y);
      for (int x = 0; x < w; ++x) dst[x] = src[x] | 0xFF000000;
    }
    loaded = BlockFromTPX(full, blank);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The layer may have lost its working copy to other layers' strokes, so it
  // is stored before the copy is refreshed.
  WrapEdit(Index, [&](TLayer& layer) { layer.LayerImage() = std::move(loaded); });
  return true;
}

template <class Transform>
void TLayerMng::ForVisible(Transform&& transform, bool Thumbnail) {
  for (int i = 0; i <= LastIndex_; ++i) {
    TLayer& layer = *LayerSlots_[i];
    if (!layer.Visible()) continue;
    transform(layer);
    if (Thumbnail) layer.UpdateThumbnail();
  }
  ResetFlowAndSelect(CurrentLayer_);
}

void TLayerMng::UpsideDownVisible() {
  ForVisible([](TLayer& layer) { layer.UpsideDown(); });
}
void TLayerMng::MirrorVisible() {
  ForVisible([](TLayer& layer) { layer.Mirror(); });
}
void TLayerMng::Rotate180Visible() {
  ForVisible([](TLayer& layer) { layer.Rotate180(); });
}
void TLayerMng::NegaPosiVisible() {
  ForVisible([](TLayer& layer) { layer.NegaPosi(); }, false);
}

// ---------------------------------------------------------------- properties

void TLayerMng::SetVisible(int Index, uint8_t Value) {
  TLayer* layer = GetLayer(Index);
  if (layer && layer->Visible() != (Value ? 1 : 0)) layer->SetVisible(Value);
}

void TLayerMng::SetOpacity(int Index, uint8_t Value) {
  TLayer* layer = GetLayer(Index);
  if (layer && layer->Opacity() != Value) layer->SetOpacity(Value);
}

void TLayerMng::SetMode(int Index, uint8_t Mode) {
  TLayer* layer = GetLayer(Index);
  Mode = NormalizeLayerMode(Mode);
  if (!layer || layer->Mode() == Mode) return;
  layer->SetMode(Mode);
  if (Index == CurrentLayer_) {
    // Stored first: the copy may have been handed to another layer's stroke.
    FlowCache_.Store(Index, layer->LayerImage());
    FlowCache_.Refresh(Index, layer->LayerImage());
    CompactLayer(Index);
  }
}

void TLayerMng::ToggleSolo(int Index) {
  TLayer* layer = GetLayer(Index);
  if (!layer) return;
  const uint8_t others = layer->Visible() ? 1 : 0;
  for (int i = 0; i <= LastIndex_; ++i) LayerSlots_[i]->SetVisible(others);
  layer->SetVisible(others ? 0 : 1);
}

// ---------------------------------------------------------------- undo

void TLayerMng::PushUndoFull(int Index) {
  if (TLayer* layer = GetLayer(Index)) layer->PushUndoFull();
}

void TLayerMng::PushUndoRect(int Index, int X, int Y, int W, int H) {
  if (TLayer* layer = GetLayer(Index)) layer->PushUndoRect(X, Y, W, H);
}

bool TLayerMng::Undo(int Index, int& X, int& Y, int& W, int& H) {
  X = Y = W = H = 0;
  if (!CanUndo(Index)) return false;
  TLayer& layer = *LayerSlots_[Index];
  FlowCache_.Store(Index, layer.LayerImage());
  // Pasted into the working copy only when the layer holds a slot: with
  // every slot busy the fallback slot belongs to another layer's stroke.
  TBlockImage* flow = FlowCache_.FindSlot(Index) >= 0 ? &FlowCache_.ImageOf(Index) : nullptr;
  layer.PopUndo(flow, X, Y, W, H);
  // Under a stroke the copy no longer holds what the coverage built.
  if (flow && FlowCache_.SlotBusy(FlowCache_.FindSlot(Index)))
    FlowCache_.MaskOf(Index).MarkAllChanged();
  layer.UpdateThumbnailRect(X, Y, W, H);
  return true;
}

void TLayerMng::ClearUndo(int Index) {
  if (TLayer* layer = GetLayer(Index)) layer->ClearUndo();
}

void TLayerMng::ClearAllUndo() {
  for (int i = 0; i <= LastIndex_; ++i) LayerSlots_[i]->ClearUndo();
}
