#include "engine/paper.h"

#include <algorithm>
#include <new>
#include <vector>

#include "engine/blend_rows.h"
#include "engine/block.h"
#include "engine/layer_stack.h"
#include "engine/paper_paint.h"
#include "engine/resample.h"
#include "engine/selection.h"
#include "engine/stroke.h"
#include "engine/worker_pool.h"

namespace {

constexpr TPixel kOpaque = 0xFF000000u;
// Compositions of at least this many pixels (32 MB of composite, more than
// a processor's last-level cache holds for one core) stream their output.
constexpr int64_t kStreamPixels = int64_t{8} << 20;
// A whole tile is blended in pieces of this many pixels (16 cache lines),
// each while the piece kAheadPieces further on is fetched.
constexpr int kPiecePixels = 256;
constexpr int kPieceBytes = kPiecePixels * 4;
constexpr int kTilePieces = TileSize * TileSize / kPiecePixels;
constexpr int kAheadPieces = kTilePieces / 2;

// One layer as the composition sees it.
using RowBlend = void (*)(const uint32_t* Src, uint32_t* Dst, size_t N, uint8_t Alpha);

struct ComposeLayer {
  const TBlockImage* Image = nullptr;
  uint8_t Mode = lmMultiply;
  RowBlend Blend = nullptr;
  uint8_t Alpha = 0;
  bool Moved = false;
};

// The coverage of a finished stroke set to 0 over its rectangle. A missing
// mask tile reads 0 like a tile of zeros, so only the tiles the dabs made
// are cleared and none is made: made tiles of zeros would have the next
// strokes' colour passes build blank tiles into the copy, the layer and
// their undo snapshots.
void ClearCoverage(TBlockChannel& Mask, int32_t X, int32_t Y, int32_t W, int32_t H) {
  const int64_t x0 = std::max<int64_t>(X, 0), y0 = std::max<int64_t>(Y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{X} + std::max(W, 0), Mask.StoreWidth());
  const int64_t y1 = std::min<int64_t>(int64_t{Y} + std::max(H, 0), Mask.StoreHeight());
  if (x0 >= x1 || y0 >= y1) return;
  for (int64_t ty = y0 >> 6; ty <= (y1 - 1) >> 6; ++ty)
    for (int64_t tx = x0 >> 6; tx <= (x1 - 1) >> 6; ++tx) {
      TChannel* t = Mask.GetTile(int(tx), int(ty));
      if (!t) continue;
      const int64_t l = std::max(x0, tx * TileSize), r = std::min(x1, (tx + 1) * TileSize);
      const int64_t b = std::max(y0, ty * TileSize), e = std::min(y1, (ty + 1) * TileSize);
      for (int64_t y = b; y < e; ++y)
        std::fill_n(t->Row(int(y - ty * TileSize)) + (l - tx * TileSize), r - l, uint8_t{0});
    }
}

// A box of pixels (Right and Bottom exclusive) grown rectangle by rectangle.
struct TPixelBox {
  int32_t Left = INT32_MAX, Top = INT32_MAX, Right = INT32_MIN, Bottom = INT32_MIN;
  bool Empty() const { return Left >= Right || Top >= Bottom; }
  void Add(int32_t L, int32_t T, int32_t R, int32_t B) {
    if (L >= R || T >= B) return;
    Left = std::min(Left, L), Top = std::min(Top, T);
    Right = std::max(Right, R), Bottom = std::max(Bottom, B);
  }
  void Clip(int32_t L, int32_t T, int32_t R, int32_t B) {
    Left = std::max(Left, L), Top = std::max(Top, T);
    Right = std::min(Right, R), Bottom = std::min(Bottom, B);
  }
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
  const int32_t x1 = X + W, y1 = Y + H;
  const int32_t tx0 = TileIndexOf(X), tx1 = TileIndexOf(x1 - 1);
  const int32_t ty0 = TileIndexOf(Y), ty1 = TileIndexOf(y1 - 1);
  // A composite far larger than the caches is written with streaming
  // stores: it is not read again before most of it has left the caches, so
  // fetching its old bytes only to overwrite them would double the traffic.
  const bool stream = int64_t{W} * H >= kStreamPixels;
  // One row of cells: each cell finished through every layer in a small
  // contiguous image that stays in the first-level cache (the composite's
  // own rows lie a whole picture width apart, which for common widths maps
  // a cell's rows onto a few cache sets), then copied out. A row of cells
  // writes only its own composite rows, so rows can run on any thread.
  auto composeRow = [&](int32_t ty) {
    thread_local TPX cell(TileSize, TileSize);
    const int32_t cy0 = std::max(Y, ty * TileSize), cy1 = std::min(y1, (ty + 1) * TileSize);
    const int32_t ch = cy1 - cy0;
    // The tiles of a cell, bottom layer first (null: a moved layer, composed
    // through its rectangle).
    struct Cell {
      const TPX* Tiles[MaxLayers]{};
      int Which[MaxLayers]{};
      int Count = 0;
      const TPX* FirstTile() const {
        for (int e = 0; e < Count; ++e)
          if (Tiles[e]) return Tiles[e];
        return nullptr;
      }
    };
    auto gather = [&](int32_t tx, Cell& g) {
      g.Count = 0;
      for (int k = 0; k < count; ++k) {
        if (layers[k].Moved) {
          g.Which[g.Count] = k, g.Tiles[g.Count] = nullptr, ++g.Count;
        } else if (const TPX* t = layers[k].Image->GetTile(tx, ty)) {
          g.Which[g.Count] = k, g.Tiles[g.Count] = t, ++g.Count;
        }
      }
    };
    Cell cells[2];
    gather(tx0, cells[0]);
    for (int32_t tx = tx0; tx <= tx1; ++tx) {
      const Cell& g = cells[(tx - tx0) & 1];
      Cell& following = cells[(tx - tx0 + 1) & 1];
      following.Count = 0;
      if (tx < tx1) gather(tx + 1, following);
      const int32_t cx0 = std::max(X, tx * TileSize), cx1 = std::min(x1, (tx + 1) * TileSize);
      const int32_t cw = cx1 - cx0;
      const bool whole = cw == TileSize && ch == TileSize;
      if (whole) {
        std::fill_n(cell.GetBits(), TileSize * TileSize, paper);
      } else {
        for (int32_t j = 0; j < ch; ++j) std::fill_n(cell.Row(j), cw, paper);
      }
      for (int e = 0; e < g.Count; ++e) {
        const ComposeLayer& c = layers[g.Which[e]];
        const TPX* tile = g.Tiles[e];
        if (!tile) {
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
        if (whole) {
          // A whole cell and a tile share one layout (64 x 64, the same row
          // order), so the tile goes through the kernel as one run, in
          // pieces: with each piece, the piece half a tile further on is
          // fetched, in this tile or the next one (in this cell or the next
          // cell). That keeps the memory busy the whole time the blend works,
          // while the cell, the tile and what is fetched ahead all stay
          // within the first-level cache.
          const TPX* next = nullptr;
          for (int f = e + 1; f < g.Count && !next; ++f) next = g.Tiles[f];
          if (!next) next = following.FirstTile();
          const char* here = reinterpret_cast<const char*>(tile->GetBits());
          const char* there = next ? reinterpret_cast<const char*>(next->GetBits()) : nullptr;
          const uint32_t* from = tile->GetBits();
          uint32_t* to = cell.GetBits();
          for (int k = 0; k < kTilePieces; ++k) {
            const int a = k + kAheadPieces;
            const char* ahead = a < kTilePieces ? here + a * kPieceBytes
                                : there         ? there + (a - kTilePieces) * kPieceBytes
                                                : nullptr;
            if (ahead)
              for (int b = 0; b < kPieceBytes; b += 64) __builtin_prefetch(ahead + b);
            c.Blend(from + k * kPiecePixels, to + k * kPiecePixels, kPiecePixels, c.Alpha);
          }
          continue;
        }
        // Bottom row first: tiles store rows bottom-up, so this walks each
        // tile's memory forward, the order the prefetcher follows best.
        const int32_t ix = TileOffsetOf(cx0), iy = TileOffsetOf(cy0);
        for (int32_t j = ch - 1; j >= 0; --j)
          c.Blend(tile->Row(iy + j) + ix, cell.Row(j), static_cast<size_t>(cw), c.Alpha);
      }
      if (stream) {
        for (int32_t j = 0; j < ch; ++j)
          blend_rows::StreamRow(cell.Row(j), Composite.Row(cy0 + j) + cx0, static_cast<size_t>(cw));
      } else {
        for (int32_t j = 0; j < ch; ++j) std::copy_n(cell.Row(j), cw, Composite.Row(cy0 + j) + cx0);
      }
    }
    if (stream) blend_rows::StreamFence();
  };
  // Small rectangles (a pen segment) stay on the calling thread; a large one
  // is spread over the workers by rows of cells.
  const int64_t cells = int64_t{tx1 - tx0 + 1} * (ty1 - ty0 + 1);
  if (cells < 64 || ty1 == ty0) {
    for (int32_t ty = ty0; ty <= ty1; ++ty) composeRow(ty);
  } else {
    ParallelFor(static_cast<size_t>(ty1 - ty0 + 1),
                [&](size_t i) { composeRow(ty0 + static_cast<int32_t>(i)); });
  }
}

void TPaper::RecompositeAll() {
  ComposeRect(0, 0, Composite.Width(), Composite.Height(), -1, nullptr, -1, 0, 0);
}

void TPaper::RecompositeRect(int32_t X, int32_t Y, int32_t W, int32_t H) {
  if (Deferred_) return MarkDeferred(X, Y, W, H);
  ComposeRect(X, Y, W, H, -1, nullptr, -1, 0, 0);
}

void TPaper::DeferComposition(bool On) {
  if (Deferred_ == On) return;
  Deferred_ = On;
  FrameTiles_.clear();
  if (On) return;
  RecompositeAll();
  UpdatePreviewAll();
}

void TPaper::MarkDeferred(int32_t X, int32_t Y, int32_t W, int32_t H) {
  if (FrameTiles_.empty() || W <= 0 || H <= 0) return;
  const int64_t cw = Composite.Width(), ch = Composite.Height();
  // A step changed the canvas size: the frame ends with a whole recompose.
  if ((cw + TileSize - 1) / TileSize != FrameTilesX_ ||
      (ch + TileSize - 1) / TileSize != FrameTilesY_) {
    FrameWhole_ = true;
    return;
  }
  const int64_t x0 = std::max<int64_t>(X, 0), y0 = std::max<int64_t>(Y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{X} + W, cw),
                y1 = std::min<int64_t>(int64_t{Y} + H, ch);
  if (x0 >= x1 || y0 >= y1) return;
  for (int64_t ty = y0 / TileSize; ty <= (y1 - 1) / TileSize; ++ty)
    std::fill(FrameTiles_.begin() + ty * FrameTilesX_ + x0 / TileSize,
              FrameTiles_.begin() + ty * FrameTilesX_ + (x1 - 1) / TileSize + 1, uint8_t{1});
}

void TPaper::BeginDeferredFrame() {
  if (Deferred_ || !IsInitialized()) return;
  Deferred_ = true;
  FrameTilesX_ = (Composite.Width() + TileSize - 1) / TileSize;
  FrameTilesY_ = (Composite.Height() + TileSize - 1) / TileSize;
  FrameWhole_ = false;
  FrameTiles_.assign(static_cast<size_t>(FrameTilesX_) * static_cast<size_t>(FrameTilesY_), 0);
}

void TPaper::EndDeferredFrame(WindowSurface* Wnd) {
  if (!Deferred_ || FrameTiles_.empty()) return;
  Deferred_ = false;
  std::vector<uint8_t> tiles;
  tiles.swap(FrameTiles_);
  // A step may have changed the canvas size: a whole recompose then.
  const int32_t tilesX = (Composite.Width() + TileSize - 1) / TileSize;
  const int32_t rows = (Composite.Height() + TileSize - 1) / TileSize;
  if (FrameWhole_ || tilesX != FrameTilesX_ || rows != FrameTilesY_) {
    RecompositeAll();
    UpdatePreviewAll();
    PaintAll(Wnd);
    return;
  }
  // Runs of marked tiles along each row of tiles, composed as they stand.
  for (int32_t ty = 0; ty < rows; ++ty) {
    const uint8_t* row = tiles.data() + size_t(ty) * size_t(tilesX);
    for (int32_t tx = 0; tx < tilesX; ++tx) {
      if (!row[tx]) continue;
      int32_t end = tx;
      while (end + 1 < tilesX && row[end + 1]) ++end;
      const int32_t x = tx * TileSize, y = ty * TileSize;
      const int32_t w = (end + 1) * TileSize - x, h = TileSize;
      ComposeRect(x, y, w, h, -1, nullptr, -1, 0, 0);
      UpdatePreviewRect(x, y, w, h);
      PaintRect(Wnd, x, y, w, h);
      tx = end;
    }
  }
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

void TPaper::ShowRect(WindowSurface* Wnd, int32_t Layer, const TBlockImage* Flow, int32_t X,
                      int32_t Y, int32_t W, int32_t H) {
  ComposeRect(X, Y, W, H, Flow ? Layer : -1, Flow, -1, 0, 0);
  UpdatePreviewRect(X, Y, W, H);
  PaintRect(Wnd, X, Y, W, H);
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
  // What is shown again: the whole rectangle, or only where the copy can
  // differ from what the composite already shows.
  TPixelBox shown;
  // Where the copy is built from the layer and the coverage, it differs from
  // the layer only in tiles the coverage holds.
  bool maskTilesOnly = false;
  if (!flow) shown.Add(Left, Top, Right, Bottom);
  TBlockChannel* mask = flow ? &Layers->FlowCache().MaskOf(l) : nullptr;
  if (flow) {
    const TBlockImage& image = *Layers->GetLayerImage(l);
    // After a stroke that was never ended the copy may hold anything, so
    // whatever the passes rebuild is shown.
    const bool anything = mask->AllChanged();
    if (Stroke.Kind == bkPen) {
      // Rebuilt from the untouched layer and the accumulated coverage, so a
      // stroke never builds up over itself; only the pixels whose coverage
      // rose since the last pass are redone.
      int box[4];
      if (flow->RebuildThroughMask(image, *mask, Left, Top, Right, Bottom, Stroke.Color, box))
        shown.Add(box[0], box[1], box[2], box[3]);
      maskTilesOnly = !anything;
    } else if (Stroke.Kind == bkBlur2) {
      if (anything) {
        image.MaskedBlurTo(*flow, *mask, Left, Top, rw, rh);
        shown.Add(Left, Top, Right, Bottom);
      } else {
        // Each pixel of the blur depends on the layer and its own coverage
        // only, so the pixels whose coverage rose are redone; a tile the
        // whole pass would make is made and filled here as it would be.
        for (int32_t ty = TileIndexOf(Top); ty <= TileIndexOf(Bottom - 1); ++ty)
          for (int32_t tx = TileIndexOf(Left); tx <= TileIndexOf(Right - 1); ++tx) {
            if (flow->GetTile(tx, ty)) continue;
            const int32_t x0 = std::max(Left, tx * TileSize), y0 = std::max(Top, ty * TileSize);
            const int32_t x1 = std::min(Right, (tx + 1) * TileSize);
            const int32_t y1 = std::min(Bottom, (ty + 1) * TileSize);
            image.MaskedBlurTo(*flow, *mask, x0, y0, x1 - x0, y1 - y0);
            shown.Add(x0, y0, x1, y1);
          }
        mask->TakeChanges(Left, Top, Right, Bottom, [&](int y, int lo, int hi) {
          image.MaskedBlurTo(*flow, *mask, lo, y, hi - lo + 1, 1);
          shown.Add(lo, y, hi + 1, y + 1);
        });
        maskTilesOnly = true;
      }
    } else if (anything) {
      shown.Add(Left, Top, Right, Bottom);
    } else {
      // The other kinds paint the copy itself, only where their dabs reach.
      int32_t tl = 0, tt = 0, tr = 0, tb = 0;
      if (Stroke.GetTouchedRect(tl, tt, tr, tb)) shown.Add(tl, tt, tr, tb);
    }
  }
  shown.Clip(Left, Top, Right, Bottom);
  if (Deferred_) {
    if (!shown.Empty())
      MarkDeferred(shown.Left, shown.Top, shown.Right - shown.Left, shown.Bottom - shown.Top);
    return;
  }
  if (shown.Empty()) return;
  if (!maskTilesOnly) {
    ShowRect(Wnd, l, flow, shown.Left, shown.Top, shown.Right - shown.Left,
             shown.Bottom - shown.Top);
    return;
  }
  // A run of coverage tiles at a time along each row of tiles: a long
  // diagonal line composes its own tiles, not its bounding box. A preview
  // pixel averages a whole box of the picture, which many runs can share,
  // so the preview pixels are gathered row by row and each renewed once.
  const int32_t ph = PreviewImage.Height();
  std::vector<std::pair<int32_t, int32_t>> preview(static_cast<size_t>(std::max(ph, 0)),
                                                   {INT32_MAX, INT32_MIN});
  for (int32_t ty = TileIndexOf(shown.Top); ty <= TileIndexOf(shown.Bottom - 1); ++ty) {
    const int32_t y0 = std::max(shown.Top, ty * TileSize);
    const int32_t y1 = std::min(shown.Bottom, (ty + 1) * TileSize);
    const int32_t last = TileIndexOf(shown.Right - 1);
    for (int32_t tx = TileIndexOf(shown.Left); tx <= last; ++tx) {
      if (!mask->GetTile(tx, ty)) continue;
      int32_t end = tx;
      while (end < last && mask->GetTile(end + 1, ty)) ++end;
      const int32_t x0 = std::max(shown.Left, tx * TileSize);
      const int32_t x1 = std::min(shown.Right, (end + 1) * TileSize);
      ComposeRect(x0, y0, x1 - x0, y1 - y0, l, flow, -1, 0, 0);
      PaintRect(Wnd, x0, y0, x1 - x0, y1 - y0);
      int32_t px0 = 0, py0 = 0, px1 = 0, py1 = 0;
      if (PreviewRectOf(Composite, PreviewImage, x0, y0, x1 - x0, y1 - y0, px0, py0, px1, py1))
        for (int32_t y = py0; y <= py1; ++y) {
          auto& span = preview[static_cast<size_t>(y)];
          span.first = std::min(span.first, px0), span.second = std::max(span.second, px1);
        }
      tx = end;
    }
  }
  for (int32_t y = 0; y < ph; ++y) {
    const auto [lo, hi] = preview[static_cast<size_t>(y)];
    if (lo <= hi) ShrinkRectTo(Composite, PreviewImage, lo, y, hi - lo, 0);
  }
}

// ---------------------------------------------------------------- strokes

void TPaper::CommitStroke(const TStroke& Stroke, const TBlockImage& Flow, const TBlockChannel& Mask,
                          TBlockImage& Layer, int32_t X, int32_t Y, int32_t W, int32_t H) {
  // A copy that the layer and the coverage build equals the layer, tile for
  // tile, wherever the coverage holds no tile; only the other tiles are
  // copied (and those where one of the two holds a tile and the other not,
  // as the whole copy would make or blank them).
  const bool built = (Stroke.Kind == bkPen || Stroke.Kind == bkBlur2) && !Mask.AllChanged() &&
                     Flow.BlankColor() == Layer.BlankColor();
  const int64_t x0 = std::max<int64_t>(X, 0), y0 = std::max<int64_t>(Y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{X} + std::max(W, 0), Flow.StoreWidth());
  const int64_t y1 = std::min<int64_t>(int64_t{Y} + std::max(H, 0), Flow.StoreHeight());
  if (!built || x0 >= x1 || y0 >= y1) {
    Flow.CopyRectToBlock(Layer, X, Y, W, H, X, Y);
    return;
  }
  for (int64_t ty = y0 >> 6; ty <= (y1 - 1) >> 6; ++ty) {
    const int32_t b = static_cast<int32_t>(std::max(y0, ty * TileSize));
    const int32_t e = static_cast<int32_t>(std::min(y1, (ty + 1) * TileSize));
    for (int64_t tx = x0 >> 6; tx <= (x1 - 1) >> 6; ++tx) {
      const int cx = static_cast<int>(tx), cy = static_cast<int>(ty);
      if (!Mask.GetTile(cx, cy) &&
          (Flow.GetTile(cx, cy) != nullptr) == (Layer.GetTile(cx, cy) != nullptr))
        continue;
      const int32_t l = static_cast<int32_t>(std::max(x0, tx * TileSize));
      const int32_t r = static_cast<int32_t>(std::min(x1, (tx + 1) * TileSize));
      Flow.CopyRectToBlock(Layer, l, b, r - l, e - b, l, b);
    }
  }
}

bool TPaper::BeginStroke(TStroke& Stroke, float X, float Y, float Pressure) {
  const int32_t l = Stroke.LayerIndex;
  if (!IsInitialized() || !Layers->IsIndex(l)) return false;
  TBlockImage& image = *Layers->GetLayerImage(l);
  TFlowImage& cache = Layers->FlowCache();
  // With every slot busy no copy can be made; painting on would land in
  // another layer's copy, so the stroke is skipped.
  if (!cache.Store(l, image)) return false;
  // The colour pass redoes only what the coverage changed, which holds while
  // the copy is what the layer and the mask build. After a stroke that was
  // never ended (its copy and coverage may be anything) every pass redoes
  // its whole rectangle until a stroke ends.
  const bool unfinished = cache.SlotBusy(cache.FindSlot(l));
  cache.SetBusy(l, true);
  TBlockChannel& mask = cache.MaskOf(l);
  if (!mask.TracksChanges()) mask.TrackChanges(true);
  if (unfinished || mask.AnyChange()) mask.MarkAllChanged();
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
  TBlockChannel& mask = Layers->FlowCache().MaskOf(l);
  CommitStroke(Stroke, *flow, mask, layer.LayerImage(), left, top, w, h);
  ClearCoverage(mask, left, top, w, h);
  // The copy equals the layer over the stroke and the mask is clear: they
  // agree again.
  mask.ClearChanges();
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
  if (Deferred_) return MarkDeferred(X, Y, W, H);
  PaintViewRect(Composite, ViewBuffer, ViewTransform, Wnd, X, Y, W, H);
}

void TPaper::UpdatePreviewRect(int32_t X, int32_t Y, int32_t W, int32_t H) {
  if (Deferred_) return MarkDeferred(X, Y, W, H);
  UpdatePreviewOf(Composite, PreviewImage, X, Y, W, H);
}

void TPaper::UpdatePreviewAll() {
  UpdatePreviewRect(0, 0, Composite.Width(), Composite.Height());
}
