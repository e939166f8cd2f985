#include "engine/paper.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/blend_rows.h"
#include "engine/block.h"
#include "engine/layer_stack.h"
#include "engine/paper_paint.h"
#include "engine/selection.h"
#include "engine/stroke.h"

namespace {

constexpr TPixel kOpaque = 0xFF000000u;

// One layer as the composition sees it.
using RowBlend = void (*)(const uint32_t* Src, uint32_t* Dst, size_t N, uint8_t Alpha);

struct ComposeLayer {
  const TBlockImage* Image = nullptr;
  uint8_t Mode = lmMultiply;
  RowBlend Blend = nullptr;
  uint8_t Alpha = 0;
  bool Moved = false;
};

const char* ZoomText(int32_t Step) {
  switch (Step) {
    case -2:
      return " 25%";
    case -1:
      return " 50%";
    case 0:
      return "100%";
    case 1:
      return "150%";
    case 2:
      return "200%";
    case 3:
      return "300%";
    case 4:
      return "400%";
    case 5:
      return "600%";
    case 6:
      return "800%";
    default:
      return "";
  }
}

}  // namespace

bool IsPaperSizeValid(int64_t Width, int64_t Height) {
  return Width >= 1 && Height >= 1 && Width <= MaxBlockSize && Height <= MaxBlockSize;
}

TPaper::TPaper() = default;
TPaper::~TPaper() = default;

bool TPaper::Init(const std::string& Name, int32_t Width, int32_t Height) {
  if (!IsPaperSizeValid(Width, Height)) return false;
  // Everything new is made before anything old is let go, so a failure
  // leaves the document as it was.
  try {
    TPX composite(Width, Height);
    composite.Fill(0xFFFFFFFF);
    auto layers = std::make_unique<TLayerMng>(Width, Height);
    auto selection = std::make_unique<TSelectMng>(Width, Height);
    FileName = Name;
    Composite = std::move(composite);
    Layers = std::move(layers);
    Selection = std::move(selection);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void TPaper::ResizeBuffers(int32_t Width, int32_t Height) {
  if (!IsInitialized()) return;
  Composite.SetSize(Width, Height);
  Composite.Fill(0x00FFFFFF);
  Selection->SetSize(Width, Height);
}

int64_t TPaper::MemoryBytes() const {
  int64_t bytes = 4 * int64_t{Composite.Width()} * Composite.Height() +
                  4 * int64_t{ViewBuffer.Width()} * ViewBuffer.Height();
  if (Layers) bytes += Layers->MemorySize() + Layers->UndoMemorySize();
  if (Selection) bytes += Selection->MemorySize();
  return bytes;
}

std::string TPaper::GetCaption() const {
  std::string text;
  if (Network == 0)
    text = "<OFFLINE> ";
  else if (Network == 1)
    text = "<NETWORKING> ";
  text += " \"";
  text += FileName;
  text += "\" ";
  text += std::to_string(Composite.Width());
  text += '*';
  text += std::to_string(Composite.Height());
  text += " : ";
  text += ZoomText(ViewTransform.ZoomStep);
  return text;
}

// ---------------------------------------------------------------- composition

void TPaper::ComposeRect(int32_t X, int32_t Y, int32_t W, int32_t H, int32_t StrokeLayer,
                         const TBlockImage* StrokeImage, int32_t MovedLayer, int32_t DX,
                         int32_t DY) {
  if (!IsInitialized()) return;
  if (!ClipFillRect(Composite.Width(), Composite.Height(), X, Y, W, H)) return;

  ComposeLayer layers[MaxLayers];
  int count = 0;
  for (int i = 0; i <= Layers->LastIndex(); ++i) {
    const TLayer* layer = Layers->GetLayer(i);
    if (!layer || !layer->Visible() || layer->Opacity() == 0) continue;
    ComposeLayer& c = layers[count];
    c.Mode = layer->Mode();
    switch (c.Mode) {
      case lmMultiply:
        c.Blend = blend_rows::MultiplyRow;
        break;
      case lmAdd:
        c.Blend = blend_rows::AddRow;
        break;
      case lmSubtract:
        c.Blend = blend_rows::SubtractRow;
        break;
      default:
        continue;  // stored and replayed, never composed
    }
    c.Image = (i == StrokeLayer && StrokeImage) ? StrokeImage : &layer->LayerImage();
    c.Alpha = layer->Opacity();
    c.Moved = i == MovedLayer && (DX != 0 || DY != 0);
    ++count;
  }

  const TPixel paper = Layers->PaperColor() | kOpaque;
  // Cell by cell over the tile grid, each cell finished through every layer
  // in a small contiguous image that stays in the first-level cache: the
  // composite's own rows lie a whole picture width apart, which for common
  // widths maps a cell's rows onto a few cache sets.
  TPX& cell = CellBuffer_;
  const int32_t x1 = X + W, y1 = Y + H;
  for (int32_t ty = TileIndexOf(Y); ty <= TileIndexOf(y1 - 1); ++ty) {
    const int32_t cy0 = std::max(Y, ty * TileSize), cy1 = std::min(y1, (ty + 1) * TileSize);
    for (int32_t tx = TileIndexOf(X); tx <= TileIndexOf(x1 - 1); ++tx) {
      const int32_t cx0 = std::max(X, tx * TileSize), cx1 = std::min(x1, (tx + 1) * TileSize);
      const int32_t cw = cx1 - cx0, ch = cy1 - cy0;
      for (int32_t j = 0; j < ch; ++j) std::fill_n(cell.Row(j), cw, paper);
      for (int k = 0; k < count; ++k) {
        const ComposeLayer& c = layers[k];
        if (c.Moved) {
          // Only the layer's own picture area moves, as the move will.
          TCopyRect r{cw, ch, cx0 - DX, cy0 - DY, 0, 0};
          if (!ClipCopyRect(c.Image->Width(), c.Image->Height(), cw, ch, r)) continue;
          switch (c.Mode) {
            case lmMultiply:
              c.Image->MultiplyRectToTPX(cell, r.SrcX, r.SrcY, r.W, r.H, r.DstX, r.DstY, c.Alpha);
              break;
            case lmAdd:
              c.Image->AddRectToTPX(cell, r.SrcX, r.SrcY, r.W, r.H, r.DstX, r.DstY, c.Alpha);
              break;
            case lmSubtract:
              c.Image->SubtractRectToTPX(cell, r.SrcX, r.SrcY, r.W, r.H, r.DstX, r.DstY, c.Alpha);
              break;
          }
          continue;
        }
        // A missing tile is the blank colour, the identity of the mode.
        const TPX* tile = c.Image->GetTile(tx, ty);
        if (!tile) continue;
        // While this tile is blended, the next tile is fetched: the next
        // layer's in this cell, or after the last the first of the next
        // cell. One tile's blend takes about as long as one tile's load.
        const TPX* next = nullptr;
        for (int n = k + 1; n < count && !next; ++n)
          if (!layers[n].Moved) next = layers[n].Image->GetTile(tx, ty);
        for (int n = 0; n < count && !next && tx < TileIndexOf(x1 - 1); ++n)
          if (!layers[n].Moved) next = layers[n].Image->GetTile(tx + 1, ty);
        if (next) {
          const char* bytes = reinterpret_cast<const char*>(next->GetBits());
          for (int b = 0; b < TileSize * TileSize * 4; b += 64) __builtin_prefetch(bytes + b);
        }
        // A whole cell and a tile share one layout (64 x 64, the same row
        // order), so the tile goes through the kernel as one run.
        if (cw == TileSize && ch == TileSize && tile->Width() == TileSize &&
            tile->Height() == TileSize) {
          c.Blend(tile->GetBits(), cell.GetBits(), TileSize * TileSize, c.Alpha);
          continue;
        }
        // Bottom row first: tiles store rows bottom-up, so this walks each
        // tile's memory forward, the order the prefetcher follows best.
        const int32_t ix = TileOffsetOf(cx0), iy = TileOffsetOf(cy0);
        for (int32_t j = ch - 1; j >= 0; --j)
          c.Blend(tile->Row(iy + j) + ix, cell.Row(j), static_cast<size_t>(cw), c.Alpha);
      }
      for (int32_t j = 0; j < ch; ++j) std::copy_n(cell.Row(j), cw, Composite.Row(cy0 + j) + cx0);
    }
  }
}

void TPaper::RecompositeAll() {
  ComposeRect(0, 0, Composite.Width(), Composite.Height(), -1, nullptr, -1, 0, 0);
}

void TPaper::RecompositeRect(int32_t X, int32_t Y, int32_t W, int32_t H) {
  ComposeRect(X, Y, W, H, -1, nullptr, -1, 0, 0);
}

void TPaper::RecompositeWithOffset(int32_t Layer, int32_t DX, int32_t DY) {
  ComposeRect(0, 0, Composite.Width(), Composite.Height(), -1, nullptr, Layer, DX, DY);
}

TBlockImage* TPaper::OpenStrokeCopy(int32_t Layer) {
  if (!IsInitialized() || !Layers->IsIndex(Layer)) return nullptr;
  TFlowImage& cache = Layers->FlowCache();
  const int slot = cache.FindSlot(Layer);
  if (slot < 0 || !cache.SlotBusy(slot)) return nullptr;
  return &cache.ImageOf(Layer);
}

void TPaper::CompositeStrokeRect(WindowSurface* Wnd, const TStroke& Stroke, int32_t Left,
                                 int32_t Top, int32_t Right, int32_t Bottom) {
  if (!IsInitialized()) return;
  const int32_t w = Composite.Width(), h = Composite.Height();
  if (Right < 0 || Bottom < 0 || Left > w || Top > h) return;
  Left = std::max(Left, 0);
  Top = std::max(Top, 0);
  Right = std::min(Right, w);
  Bottom = std::min(Bottom, h);
  if (Right <= Left || Bottom <= Top) return;
  const int32_t rw = Right - Left, rh = Bottom - Top;

  const int32_t l = Stroke.LayerIndex;
  // Only a copy that this layer's stroke holds is rebuilt or shown: the
  // cache's fallback slot may belong to another layer.
  TBlockImage* flow = OpenStrokeCopy(l);
  if (flow) {
    const TBlockImage& image = *Layers->GetLayerImage(l);
    const TBlockChannel& mask = Layers->FlowCache().MaskOf(l);
    if (Stroke.Kind == bkPen) {
      // Rebuilt from the untouched layer and the accumulated coverage, so a
      // stroke never builds up over itself.
      image.CopyRectToBlock(*flow, Left, Top, rw, rh, Left, Top);
      flow->PaintThroughMask(mask, Left, Top, rw, rh, Stroke.Color);
    } else if (Stroke.Kind == bkBlur2) {
      image.MaskedBlurTo(*flow, mask, Left, Top, rw, rh);
    }
  }
  ComposeRect(Left, Top, rw, rh, flow ? l : -1, flow, -1, 0, 0);
  UpdatePreviewRect(Left, Top, rw, rh);
  PaintRect(Wnd, Left, Top, rw, rh);
}

// ---------------------------------------------------------------- strokes

bool TPaper::BeginStroke(TStroke& Stroke, float X, float Y, float Pressure) {
  const int32_t l = Stroke.LayerIndex;
  if (!IsInitialized() || !Layers->IsIndex(l)) return false;
  TBlockImage& image = *Layers->GetLayerImage(l);
  TFlowImage& cache = Layers->FlowCache();
  // With every slot busy no copy can be made; painting on would land in
  // another layer's copy, so the stroke is skipped.
  if (!cache.Store(l, image)) return false;
  cache.SetBusy(l, true);
  Stroke.BeginStroke(image, Layers->GetMode(l), X, Y, Pressure);
  return true;
}

void TPaper::StrokeTo(TStroke& Stroke, WindowSurface* Wnd, float X, float Y, float Pressure) {
  const int32_t l = Stroke.LayerIndex;
  TBlockImage* flow = OpenStrokeCopy(l);
  if (!flow) return;
  Stroke.AddPoint(X, Y, Pressure);
  Stroke.DrawLastSegment(*flow, Layers->FlowCache().MaskOf(l), *Layers->GetLayerImage(l));
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  Stroke.GetSegmentRect(left, top, right, bottom);
  CompositeStrokeRect(Wnd, Stroke, left, top, right, bottom);
}

void TPaper::EndStroke(TStroke& Stroke, WindowSurface* Wnd, TPaperRect& Rect) {
  Rect = {};
  const int32_t l = Stroke.LayerIndex;
  TBlockImage* flow = OpenStrokeCopy(l);
  if (!flow) return;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  Stroke.GetStrokeRect(left, top, right, bottom);
  const int32_t w = right - left, h = bottom - top;
  TLayer& layer = *Layers->GetLayer(l);
  // The snapshot comes from the layer, which the stroke has not touched.
  Layers->PushUndoRect(l, left, top, w, h);
  flow->CopyRectToBlock(layer.LayerImage(), left, top, w, h, left, top);
  Layers->FlowCache().MaskOf(l).FillChannelRect(left, top, w, h, 0);
  Layers->FlowCache().SetBusy(l, false);
  layer.UpdateThumbnailRect(left, top, w, h);
  Rect = {left, top, w, h};
  if (Network == 1) CompositeStrokeRect(Wnd, Stroke, left, top, right, bottom);
}

// ---------------------------------------------------------------- painting

void TPaper::PaintAll(WindowSurface* Wnd) {
  PaintViewAll(Composite, ViewBuffer, ViewTransform, Wnd);
}

void TPaper::PaintRect(WindowSurface* Wnd, int32_t X, int32_t Y, int32_t W, int32_t H) {
  PaintViewRect(Composite, ViewBuffer, ViewTransform, Wnd, X, Y, W, H);
}

void TPaper::UpdatePreviewRect(int32_t X, int32_t Y, int32_t W, int32_t H) {
  UpdatePreviewOf(Composite, PreviewImage, X, Y, W, H);
}

void TPaper::UpdatePreviewAll() {
  UpdatePreviewRect(0, 0, Composite.Width(), Composite.Height());
}
