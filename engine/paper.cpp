#include "engine/paper.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "engine/blend_rows.h"
#include "engine/block.h"
#include "engine/layer_stack.h"
#include "engine/numeric.h"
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
  int Index = 0;
  bool operator==(const ComposeLayer&) const = default;
};

// The layers a composition blends, bottom first, into Out; their count.
// Hidden and fully transparent layers take no part, nor layers of a mode
// without a blend (stored and replayed, never composed). Layer StrokeLayer
// is read from StrokeImage when that is given; layer MovedLayer is marked
// moved when (DX, DY) moves it.
int GatherLayers(const TLayerMng& Layers, int32_t StrokeLayer, const TBlockImage* StrokeImage,
                 int32_t MovedLayer, int32_t DX, int32_t DY, ComposeLayer (&Out)[MaxLayers]) {
  int count = 0;
  for (int i = 0; i <= Layers.LastIndex(); ++i) {
    const TLayer* layer = Layers.GetLayer(i);
    if (!layer || !layer->Visible() || layer->Opacity() == 0) continue;
    ComposeLayer& c = Out[count];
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
        continue;
    }
    c.Image = (i == StrokeLayer && StrokeImage) ? StrokeImage : &layer->LayerImage();
    c.Alpha = layer->Opacity();
    c.Moved = i == MovedLayer && (DX != 0 || DY != 0);
    c.Index = i;
    ++count;
  }
  return count;
}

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

// During a stroke only the stroke's own layer changes, so what the layers
// under it compose to (the paper colour through every composed layer below)
// is the same for every segment. It is made once per row of a tile, the
// first time a segment shows pixels there, together with the working copy's
// pixels as the composite then shows them. Each segment then composes again
// only the pixels whose copy differs from what is shown, blending the
// stroke's layer and those above it onto what lies under: the same steps in
// the same order, so the same pixels as a whole composition.
struct TPaper::TUnderStroke {
  // At most this many tiles are kept (32 KB each); a stroke reaching
  // further composes the rest from the paper up.
  static constexpr size_t kMaxTiles = 2048;

  // What the rows were made from; once anything of it differs they are
  // stale.
  const TStroke* Stroke = nullptr;
  const TLayerMng* Stack = nullptr;
  int32_t Layer = -1;
  int32_t Width = 0, Height = 0;
  TPixel Paper = 0;
  int Count = -1;  // -1: nothing made yet
  ComposeLayer Under[MaxLayers];
  int32_t TilesX = 0, TilesY = 0;
  struct Tile {
    std::unique_ptr<TPX> Under;  // the composed layers under the stroke's
    std::unique_ptr<TPX> Shown;  // the copy's pixels the composite shows
    uint64_t Rows = 0;           // bit iy: row iy of both is made
  };
  std::vector<Tile> Tiles;
  size_t Made = 0;  // tiles with pixels
  // The pixels of tiles let go, for the next strokes to take again instead
  // of fresh memory (which the system hands out page by page, zeroed);
  // every row is written before it is read, so what they hold is never
  // seen. At most kMaxSpare pairs (16 MB) are kept between strokes.
  static constexpr size_t kMaxSpare = 512;
  std::vector<std::unique_ptr<TPX>> Spare;

  bool Fits(const TLayerMng& Stack_, int32_t Layer_, int32_t W, int32_t H, TPixel Paper_,
            const ComposeLayer* Layers, int N) const {
    if (Count != N || Stack != &Stack_ || Layer != Layer_ || Width != W || Height != H ||
        Paper != Paper_)
      return false;
    return std::equal(Layers, Layers + N, Under);
  }
  void Reset(const TLayerMng& Stack_, int32_t Layer_, int32_t W, int32_t H, TPixel Paper_,
             const ComposeLayer* Layers, int N) {
    Stack = &Stack_, Layer = Layer_, Width = W, Height = H, Paper = Paper_, Count = N;
    std::copy_n(Layers, N, Under);
    TilesX = (W + TileSize - 1) / TileSize;
    TilesY = (H + TileSize - 1) / TileSize;
    LetGo();
    Tiles.resize(static_cast<size_t>(TilesX) * static_cast<size_t>(TilesY));
  }
  void Clear() {
    Count = -1;
    LetGo();
  }
  // Every tile's pixels to the spares (as many as are kept), no tiles made.
  void LetGo() {
    for (Tile& t : Tiles)
      for (std::unique_ptr<TPX>* px : {&t.Under, &t.Shown})
        if (*px && Spare.size() < 2 * kMaxSpare) Spare.push_back(std::move(*px));
    Tiles.clear();
    Made = 0;
  }
  std::unique_ptr<TPX> TakePixels() {
    if (Spare.empty()) return std::make_unique<TPX>(TileSize, TileSize);
    std::unique_ptr<TPX> px = std::move(Spare.back());
    Spare.pop_back();
    return px;
  }
  void Forget(int32_t X, int32_t Y, int32_t W, int32_t H) {
    if (Tiles.empty() || W <= 0 || H <= 0) return;
    const int64_t tx0 = std::max<int64_t>(X, 0) / TileSize;
    const int64_t ty0 = std::max<int64_t>(Y, 0) / TileSize;
    const int64_t tx1 = std::min<int64_t>((int64_t{X} + W - 1) / TileSize, TilesX - 1);
    const int64_t ty1 = std::min<int64_t>((int64_t{Y} + H - 1) / TileSize, TilesY - 1);
    for (int64_t ty = ty0; ty <= ty1; ++ty)
      for (int64_t tx = tx0; tx <= tx1; ++tx) Tiles[size_t(ty * TilesX + tx)].Rows = 0;
  }
  // Makes sure tile (TX, TY) has its pixels; False when no memory is left
  // for them (the caller composes those pixels from the paper up).
  bool Hold(int32_t TX, int32_t TY) {
    Tile& t = Tiles[size_t(TY) * size_t(TilesX) + size_t(TX)];
    if (t.Under) return true;
    if (Made >= kMaxTiles) return false;
    try {
      auto under = TakePixels();
      auto shown = TakePixels();
      t.Under = std::move(under);
      t.Shown = std::move(shown);
    } catch (const std::bad_alloc&) {
      return false;
    }
    t.Rows = 0;
    ++Made;
    return true;
  }
  // Whether rows First..Last of a held tile (TX, TY) are all made.
  bool RowsMade(int32_t TX, int32_t TY, int32_t First, int32_t Last) const {
    const Tile& t = Tiles[size_t(TY) * size_t(TilesX) + size_t(TX)];
    const uint64_t want = (Last >= 63 ? ~uint64_t{0} : (uint64_t{1} << (Last + 1)) - 1) &
                          ~((uint64_t{1} << First) - 1);
    return (t.Rows & want) == want;
  }
  // Row IY of a held tile (TX, TY), all 64 pixels: UnderRow and ShownRow
  // point at it. True when it was made just now: the caller then composes
  // the whole row and keeps in ShownRow what it shows.
  bool Row(int32_t TX, int32_t TY, int32_t IY, uint32_t*& UnderRow, uint32_t*& ShownRow) {
    Tile& t = Tiles[size_t(TY) * size_t(TilesX) + size_t(TX)];
    UnderRow = t.Under->Row(IY);
    ShownRow = t.Shown->Row(IY);
    if (t.Rows >> IY & 1) return false;
    blend_rows::ChainLayer chain[MaxLayers];
    int n = 0;
    ptrdiff_t at = 0;
    for (int k = 0; k < Count; ++k)
      if (const TPX* tile = Under[k].Image->GetTile(TX, TY)) {
        chain[n++] = {tile->GetBits(), Under[k].Mode, Under[k].Alpha};
        at = tile->Row(IY) - tile->GetBits();
      }
    blend_rows::ComposeChainRow(chain, n, at, nullptr, Paper, UnderRow, nullptr, nullptr, TileSize);
    t.Rows |= uint64_t{1} << IY;
    return true;
  }
};

void TPaper::ForgetUnder(int32_t X, int32_t Y, int32_t W, int32_t H) {
  if (Under_) Under_->Forget(X, Y, W, H);
}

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
    // Written once, a band of rows on each worker: a large canvas's first
    // touch of its memory is most of what making the document costs, and
    // the system clears each page on the thread that first touches it.
    TPX composite(Width, Height, TPixelsUnset{});
    ParallelFor(static_cast<size_t>((Height + 63) / 64), [&](size_t band) {
      const int y0 = static_cast<int>(band) * 64;
      composite.FillRect(0, y0, Width, std::min(64, Height - y0), 0xFFFFFFFF);
    });
    auto layers = std::make_unique<TLayerMng>(Width, Height);
    auto selection = std::make_unique<TSelectMng>(Width, Height);
    FileName = Name;
    Under_.reset();
    PreviewDue_.clear();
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
  Under_.reset();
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

  // Whatever is composed here may show layers changed since a stroke began.
  ForgetUnder(X, Y, W, H);
  ComposeLayer layers[MaxLayers];
  const int count = GatherLayers(*Layers, StrokeLayer, StrokeImage, MovedLayer, DX, DY, layers);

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
          // The tile's own object (where its pixels are) is read a cell
          // later, to fetch the pixels ahead: asked for now, it is in the
          // cache by then instead of holding up that fetch.
          __builtin_prefetch(t);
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
  // Nothing is left out of date.
  Stale_.clear();
  StaleCount_ = 0;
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
  if (FrameCarry_.size() == FrameTiles_.size()) FrameTiles_.swap(FrameCarry_);
  FrameCarry_.clear();
}

void TPaper::EndDeferredFrame(WindowSurface* Wnd) {
  if (!Deferred_ || FrameTiles_.empty()) return;
  Deferred_ = false;
  std::vector<uint8_t> tiles;
  tiles.swap(FrameTiles_);
  int32_t vx = 0, vy = 0, vw = 0, vh = 0;
  ViewRect(Wnd, vx, vy, vw, vh);
  // A stroke still open shows once it is committed, over all it drew: what
  // it changed is composed again by the frames that follow, up to that one.
  const TFlowImage& flows = Layers->FlowCache();
  bool strokeOpen = false;
  for (int i = 0; i < flows.SlotCount(); ++i) strokeOpen = strokeOpen || flows.SlotBusy(i);
  FrameCarry_.clear();
  // A step may have changed the canvas size: all of it is out of date then,
  // and what is in view is composed now.
  const int32_t tilesX = (Composite.Width() + TileSize - 1) / TileSize;
  const int32_t rows = (Composite.Height() + TileSize - 1) / TileSize;
  if (FrameWhole_ || tilesX != FrameTilesX_ || rows != FrameTilesY_) {
    if (strokeOpen) FrameCarry_.assign(size_t(tilesX) * size_t(rows), 1);
    LeaveStaleExcept(vx, vy, vw, vh);
    LeavePreviewDue();
    PaintAll(Wnd);
    return;
  }
  if (strokeOpen) FrameCarry_ = tiles;
  if (Stale_.size() != tiles.size() || StaleTilesX_ != tilesX) {
    Stale_.assign(tiles.size(), 0);
    StaleTilesX_ = tilesX;
    StaleTilesY_ = rows;
    StaleCount_ = 0;
  }
  // What the kept picture under an open stroke holds is let go wherever the
  // frame changed the layers, in view or not, as composing there would.
  for (int32_t ty = 0; ty < rows; ++ty) {
    const uint8_t* row = tiles.data() + size_t(ty) * size_t(tilesX);
    for (int32_t tx = 0; tx < tilesX; ++tx) {
      if (!row[tx]) continue;
      int32_t end = tx;
      while (end + 1 < tilesX && row[end + 1]) ++end;
      ForgetUnder(tx * TileSize, ty * TileSize, (end + 1 - tx) * TileSize, TileSize);
      tx = end;
    }
  }
  // Changed tiles out of view go stale; in view they are composed, with any
  // left stale there before.
  const int32_t vtx0 = vw > 0 ? vx / TileSize : 0, vtx1 = vw > 0 ? (vx + vw - 1) / TileSize : -1;
  const int32_t vty0 = vh > 0 ? vy / TileSize : 0, vty1 = vh > 0 ? (vy + vh - 1) / TileSize : -1;
  for (int32_t ty = 0; ty < rows; ++ty) {
    const bool rowInView = ty >= vty0 && ty <= vty1;
    for (int32_t tx = 0; tx < tilesX; ++tx) {
      const size_t at = size_t(ty) * size_t(tilesX) + size_t(tx);
      if (rowInView && tx >= vtx0 && tx <= vtx1) {
        tiles[at] = tiles[at] | Stale_[at];
      } else if (tiles[at]) {
        tiles[at] = 0;
        if (!Stale_[at]) ++StaleCount_;
        Stale_[at] = 1;
      }
    }
  }
  ComposeTiles(tiles, Wnd);
}

void TPaper::ComposeTiles(const std::vector<uint8_t>& Tiles, WindowSurface* Wnd) {
  const int32_t tilesX = (Composite.Width() + TileSize - 1) / TileSize;
  const int32_t rows = (Composite.Height() + TileSize - 1) / TileSize;
  if (Tiles.size() != size_t(tilesX) * size_t(rows)) return;
  // Runs of marked tiles along each row of tiles: first tile and last.
  struct Run {
    int32_t First, Last, Row;
  };
  std::vector<Run> runs;
  for (int32_t ty = 0; ty < rows; ++ty) {
    const uint8_t* row = Tiles.data() + size_t(ty) * size_t(tilesX);
    for (int32_t tx = 0; tx < tilesX; ++tx) {
      if (!row[tx]) continue;
      int32_t end = tx;
      while (end + 1 < tilesX && row[end + 1]) ++end;
      runs.push_back({tx, end, ty});
      tx = end;
    }
  }
  if (runs.empty()) return;
  // The runs are composed together on the workers, as they stand: each
  // writes only its own tiles of the composite, and one by one they were
  // mostly too small to be shared out. What an open stroke keeps of the
  // picture under its layer is this thread's: it is let go for every run
  // first, as composing each would, and held away meanwhile.
  for (const Run& r : runs)
    ForgetUnder(r.First * TileSize, r.Row * TileSize, (r.Last + 1 - r.First) * TileSize, TileSize);
  {
    struct Hold {
      std::unique_ptr<TUnderStroke>& slot;
      std::unique_ptr<TUnderStroke> held;
      ~Hold() { slot = std::move(held); }
    } hold{Under_, std::move(Under_)};
    ParallelFor(runs.size(), [&](size_t i) {
      const Run& r = runs[i];
      ComposeRect(r.First * TileSize, r.Row * TileSize, (r.Last + 1 - r.First) * TileSize, TileSize,
                  -1, nullptr, -1, 0, 0);
    });
  }
  const bool staleGrid = Stale_.size() == Tiles.size() && StaleTilesX_ == tilesX;
  for (const Run& r : runs) {
    const int32_t x = r.First * TileSize, y = r.Row * TileSize;
    const int32_t w = (r.Last + 1) * TileSize - x, h = TileSize;
    // The preview is renewed when it is next shown, each of its pixels once
    // for all the frames since: renewing it at every frame cost a full-speed
    // replay more than composing did.
    const int32_t bottom = std::min(y + h, Composite.Height()) - 1;
    for (int32_t k = r.First; k <= r.Last; ++k) {
      const int32_t x0 = k * TileSize, x1 = std::min(x0 + TileSize, Composite.Width());
      MarkPreviewDue(y, x0, x1);
      MarkPreviewDue(bottom, x0, x1);
      if (!staleGrid) continue;
      uint8_t& stale = Stale_[size_t(r.Row) * size_t(tilesX) + size_t(k)];
      StaleCount_ -= stale;
      stale = 0;
    }
    if (Wnd) PaintRect(Wnd, x, y, w, h);
  }
}

void TPaper::ViewRect(const WindowSurface* Wnd, int32_t& X, int32_t& Y, int32_t& W,
                      int32_t& H) const {
  const int32_t pw = Composite.Width(), ph = Composite.Height();
  X = 0, Y = 0, W = pw, H = ph;
  if (!Wnd || Wnd->ClientWidth() <= 0 || Wnd->ClientHeight() <= 0) return;
  const TDisplay& view = ViewTransform;
  const double scale = view.GetScale();
  if (!(scale > 0)) return;
  const double cw = Wnd->ClientWidth(), ch = Wnd->ClientHeight();
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (view.IsRotated() || view.ZoomStep < 0) {
    // Drawn about the view's centre: a square that holds the client however
    // it is turned.
    int32_t cx = 0, cy = 0;
    view.GetViewCenter(Wnd->ClientWidth(), Wnd->ClientHeight(), cx, cy);
    const double r = (cw + ch) / 2 / scale;
    x0 = cx - r, x1 = cx + r, y0 = cy - r, y1 = cy + r;
  } else {
    x0 = view.ScrollX, x1 = view.ScrollX + cw / scale;
    y0 = view.ScrollY, y1 = view.ScrollY + ch / scale;
  }
  // A few pixels more each way than the mapping can round to.
  const int64_t l = std::max<int64_t>(int64_t{TruncI(x0)} - 4, 0);
  const int64_t t = std::max<int64_t>(int64_t{TruncI(y0)} - 4, 0);
  const int64_t r = std::min<int64_t>(int64_t{TruncI(x1)} + 4, pw);
  const int64_t b = std::min<int64_t>(int64_t{TruncI(y1)} + 4, ph);
  X = static_cast<int32_t>(std::min<int64_t>(l, pw));
  Y = static_cast<int32_t>(std::min<int64_t>(t, ph));
  W = static_cast<int32_t>(std::max<int64_t>(r - X, 0));
  H = static_cast<int32_t>(std::max<int64_t>(b - Y, 0));
}

void TPaper::LeaveStaleExcept(int32_t X, int32_t Y, int32_t W, int32_t H) {
  if (!IsInitialized()) return;
  const int32_t tilesX = (Composite.Width() + TileSize - 1) / TileSize;
  const int32_t rows = (Composite.Height() + TileSize - 1) / TileSize;
  const size_t n = size_t(tilesX) * size_t(rows);
  Stale_.assign(n, 1);
  StaleTilesX_ = tilesX;
  StaleTilesY_ = rows;
  StaleCount_ = static_cast<int64_t>(n);
  ComposeStale(X, Y, W, H);
}

void TPaper::ComposeStale(int32_t X, int32_t Y, int32_t W, int32_t H) {
  if (StaleCount_ <= 0 || !IsInitialized()) return;
  const int32_t tilesX = (Composite.Width() + TileSize - 1) / TileSize;
  const int32_t rows = (Composite.Height() + TileSize - 1) / TileSize;
  // The canvas changed size since the tiles were left: all of it is made.
  if (Stale_.size() != size_t(tilesX) * size_t(rows) || StaleTilesX_ != tilesX ||
      StaleTilesY_ != rows) {
    RecompositeAll();
    LeavePreviewDue();
    return;
  }
  if (!ClipFillRect(Composite.Width(), Composite.Height(), X, Y, W, H)) return;
  std::vector<uint8_t> tiles(Stale_.size(), 0);
  bool any = false;
  for (int32_t ty = Y / TileSize; ty <= (Y + H - 1) / TileSize; ++ty)
    for (int32_t tx = X / TileSize; tx <= (X + W - 1) / TileSize; ++tx) {
      const size_t at = size_t(ty) * size_t(tilesX) + size_t(tx);
      tiles[at] = Stale_[at];
      any = any || Stale_[at];
    }
  if (any) ComposeTiles(tiles, nullptr);
}

void TPaper::ComposeStale() {
  ComposeStale(0, 0, Composite.Width(), Composite.Height());
}

void TPaper::LeavePreviewDue() {
  if (!IsInitialized() || Composite.Width() <= 0 || Composite.Height() <= 0) return;
  MarkPreviewDue(0, 0, 1);
  // Sizes that match no picture: FlushPreview renews all of it.
  PreviewDueSize_.fill(-1);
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

void TPaper::ShowRuns(WindowSurface* Wnd, const TStroke& Stroke, const TBlockImage& Flow,
                      std::vector<TRowRun>& Runs) {
  const int32_t w = Composite.Width(), h = Composite.Height();
  const int32_t tilesX = (w + TileSize - 1) / TileSize;
  // The runs cut at tile borders and gathered tile by tile: Lo..Hi of row
  // IY within tile number Tile.
  struct Piece {
    int32_t Tile;
    int16_t IY, Lo, Hi;
  };
  struct Group {
    size_t From = 0, To = 0;
    bool Kept = false;  // composed onto the kept picture under the stroke
    TPixelBox Shown;    // what it composed, within its tile
  };
  // The lists are kept from one segment to the next, so that a segment
  // allocates nothing; those a long replayed segment grew are let go after.
  thread_local std::vector<Piece> cut, pieces;
  thread_local std::vector<uint32_t> start;
  thread_local std::vector<Group> groups;
  thread_local std::vector<TPixelBox> bands;
  struct Trim {
    ~Trim() {
      constexpr size_t kKeep = size_t{1} << 15;
      if (cut.capacity() > kKeep) std::vector<Piece>().swap(cut);
      if (pieces.capacity() > kKeep) std::vector<Piece>().swap(pieces);
      if (start.capacity() > kKeep) std::vector<uint32_t>().swap(start);
      if (groups.capacity() > kKeep) std::vector<Group>().swap(groups);
      if (bands.capacity() > kKeep) std::vector<TPixelBox>().swap(bands);
    }
  } trim;
  cut.clear();
  int32_t top = INT32_MAX, bottom = INT32_MIN, left = INT32_MAX, right = INT32_MIN;
  for (const TRowRun& r : Runs) {
    if (r.Y < 0 || r.Y >= h) continue;
    const int32_t lo = std::max(r.Lo, 0), hi = std::min(r.Hi, w - 1);
    if (lo > hi) continue;
    top = std::min(top, r.Y), bottom = std::max(bottom, r.Y);
    left = std::min(left, lo), right = std::max(right, hi);
    const int32_t row = TileIndexOf(r.Y) * tilesX;
    const auto iy = static_cast<int16_t>(TileOffsetOf(r.Y));
    for (int32_t x = lo; x <= hi;) {
      const int32_t end = std::min(hi, (TileIndexOf(x) + 1) * TileSize - 1);
      cut.push_back({row + TileIndexOf(x), iy, static_cast<int16_t>(TileOffsetOf(x)),
                     static_cast<int16_t>(TileOffsetOf(end))});
      x = end + 1;
    }
  }
  if (cut.empty()) return;
  // Counted into place by tile, in the order they came.
  const int32_t tx0 = TileIndexOf(left), ty0 = TileIndexOf(top);
  const int32_t across = TileIndexOf(right) - tx0 + 1;
  auto key = [&](const Piece& p) {
    return size_t((p.Tile / tilesX - ty0) * across + (p.Tile % tilesX - tx0));
  };
  start.assign(size_t(across) * size_t(TileIndexOf(bottom) - ty0 + 1) + 1, 0);
  for (const Piece& p : cut) ++start[key(p) + 1];
  for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  pieces.resize(cut.size());
  for (const Piece& p : cut) pieces[start[key(p)]++] = p;
  const int32_t l = Stroke.LayerIndex;
  ComposeLayer layers[MaxLayers];
  const int count = GatherLayers(*Layers, l, &Flow, -1, 0, 0, layers);
  int under = 0;
  while (under < count && layers[under].Index < l) ++under;
  // A layer that takes no part in the composition shows nothing of its copy.
  if (under == count || layers[under].Index != l) return;
  const TPixel paper = Layers->PaperColor() | kOpaque;
  TUnderStroke* kept = Under_ && Under_->Stroke == &Stroke ? Under_.get() : nullptr;
  if (kept && !kept->Fits(*Layers, l, w, h, paper, layers, under))
    kept->Reset(*Layers, l, w, h, paper, layers, under);

  // Tile by tile; each writes only its own pixels of the composite and of
  // what is kept for it, and the box of what it showed is gathered after.
  groups.clear();
  for (size_t g0 = 0, g1 = 0; g0 < pieces.size(); g0 = g1) {
    const int32_t at = pieces[g0].Tile;
    for (g1 = g0; g1 < pieces.size() && pieces[g1].Tile == at;) ++g1;
    Group g;
    g.From = g0, g.To = g1;
    // Memory for the kept tiles is had here, one tile after another.
    const int32_t tx = at % tilesX, ty = at / tilesX;
    g.Kept = kept && Flow.GetTile(tx, ty) && kept->Hold(tx, ty);
    groups.push_back(g);
  }
  // Where the window shows the composite one for one, the composed pixels
  // are written into it as they are composed rather than copied there after.
  int32_t ox = 0, oy = 0;
  const bool direct = ShowsOneForOne(ViewTransform, Wnd, ox, oy);
  const int64_t cw = direct ? Wnd->ClientWidth() : 0, ch = direct ? Wnd->ClientHeight() : 0;
  auto composeTile = [&](Group& g) {
    const int32_t at = pieces[g.From].Tile;
    const int32_t tx = at % tilesX, ty = at / tilesX, x0 = tx * TileSize, y0 = ty * TileSize;
    const int32_t m = std::min(TileSize, w - x0);
    // The tiles that hold pixels here, bottom layer first, as one chain;
    // Over: the first from the stroke's layer up.
    int n = 0, over = -1;
    blend_rows::ChainLayer chain[MaxLayers];
    const TPX* any = nullptr;
    for (int k = 0; k < count; ++k) {
      if (k == under) over = n;
      if (const TPX* tile = layers[k].Image->GetTile(tx, ty)) {
        chain[n] = {tile->GetBits(), layers[k].Mode, layers[k].Alpha}, ++n;
        any = tile;
      }
    }
    // Pixels [A, B) of row IY of the tile (cut at the picture's edge)
    // composed onto Base, the kept row under the stroke's layer from its
    // pixel A, or without it from the paper up; into the composite and,
    // where it shows them one for one, the window. With Seen (the kept row
    // of what is shown, from pixel A), the copy's pixels go there too.
    auto compose = [&](int32_t iy, int32_t a, int32_t b, const uint32_t* base,
                       uint32_t* seen = nullptr) {
      b = std::min(b, m);
      if (a >= b) return;
      const int32_t y = y0 + iy, x = x0 + a;
      const size_t len = static_cast<size_t>(b - a);
      // Every tile of a block image has one layout, so one offset finds
      // the pixel in all of them.
      const ptrdiff_t off = any ? any->Row(iy) + a - any->GetBits() : 0;
      uint32_t* out = Composite.Row(y) + x;
      uint32_t* win = nullptr;
      int64_t wx0 = 0, wx1 = 0;
      const int64_t wy = int64_t{y} + oy;
      if (direct && wy >= 0 && wy < ch) {
        wx0 = std::max<int64_t>(int64_t{x} + ox, 0);
        wx1 = std::min<int64_t>(int64_t{x} + ox + int64_t(len), cw);
        if (wx1 - wx0 == int64_t(len)) win = Wnd->ScanLine(static_cast<int>(wy)) + wx0;
      }
      const int from = base ? over : 0;
      blend_rows::ComposeChainRow(chain + from, n - from, off, base, paper, out, win, seen, len);
      if (!win && wx0 < wx1) {
        uint32_t* row = Wnd->ScanLine(static_cast<int>(wy));
        for (int64_t c = wx0; c < wx1; ++c) row[c] = out[c - x - ox] | kOpaque;
      }
      g.Shown.Add(x, y, x0 + b, y + 1);
    };
    // Blocks of eight pixels along a tile row: the chain's vector steps
    // then need no ends done one pixel at a time.
    auto blockLo = [](int32_t a) { return a & ~7; };
    auto blockHi = [](int32_t b) { return std::min((b + 7) & ~7, TileSize); };
    if (!g.Kept) {
      for (size_t i = g.From; i < g.To; ++i) {
        const Piece& p = pieces[i];
        compose(p.IY, blockLo(p.Lo), blockHi(p.Hi + 1), nullptr);
      }
      return;
    }
    const TPX* copy = Flow.GetTile(tx, ty);
    // Only the blocks whose copy differs from what is shown, each piece's
    // row within the blocks it reaches; gaps of a block or two are composed
    // along rather than cut out, which costs less than starting the chain
    // again. A row made just now is composed whole: nothing is known yet of
    // what the composite shows there. The pieces are taken from the last
    // row up, the order in which the rows lie in memory.
    for (size_t i = g.To; i-- > g.From;) {
      const Piece& p = pieces[i];
      uint32_t *base = nullptr, *seen = nullptr;
      const bool fresh = kept->Row(tx, ty, p.IY, base, seen);
      const uint32_t* now = copy->Row(p.IY);
      if (fresh) {
        if (m < TileSize) std::copy(now + m, now + TileSize, seen + m);
        compose(p.IY, 0, TileSize, base, seen);
        continue;
      }
      const int32_t b0 = blockLo(p.Lo) / 8;
      uint32_t bits =
          blend_rows::DifferingBlocks(now + 8 * b0, seen + 8 * b0, blockHi(p.Hi + 1) / 8 - b0);
      while (bits) {
        const int a = __builtin_ctz(bits);
        int b = a + 1;
        for (uint32_t rest = bits >> b; rest;) {
          const int gap = __builtin_ctz(rest);
          if (gap > 2) break;
          b += gap + 1;
          rest >>= gap + 1;
        }
        const int32_t x = 8 * (b0 + a), e = 8 * (b0 + b);
        if (e > m) std::copy(now + std::max(x, m), now + e, seen + std::max(x, m));
        compose(p.IY, x, e, base + x, seen + x);
        bits = bits >> b << b;
      }
    }
  };
  for (Group& g : groups) composeTile(g);

  // What is composed in each row of tiles is painted as one rectangle (or,
  // written into the window already, shown as one); the preview is renewed
  // when it is next asked for (a tile's box of changed pixels is the same
  // whether it is marked row by row or at its first and last row).
  const int32_t band0 = TileIndexOf(top);
  bands.assign(static_cast<size_t>(TileIndexOf(bottom) - band0 + 1), TPixelBox{});
  for (const Group& g : groups) {
    const TPixelBox& b = g.Shown;
    if (b.Empty()) continue;
    bands[static_cast<size_t>(TileIndexOf(b.Top) - band0)].Add(b.Left, b.Top, b.Right, b.Bottom);
    MarkPreviewDue(b.Top, b.Left, b.Right);
    MarkPreviewDue(b.Bottom - 1, b.Left, b.Right);
  }
  for (const TPixelBox& b : bands) {
    if (b.Empty()) continue;
    // Another stroke's kept picture no longer matches what is shown here.
    if (!kept) ForgetUnder(b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top);
    if (!direct) {
      PaintRect(Wnd, b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top);
      continue;
    }
    const int64_t l = std::max<int64_t>(int64_t{b.Left} + ox, 0);
    const int64_t t = std::max<int64_t>(int64_t{b.Top} + oy, 0);
    const int64_t r = std::min<int64_t>(int64_t{b.Right} + ox, cw);
    const int64_t e = std::min<int64_t>(int64_t{b.Bottom} + oy, ch);
    if (l < r && t < e)
      Wnd->Present(static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l),
                   static_cast<int>(e - t));
  }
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
  // Once the passes have told which pixels of each row they redid, only
  // those are composed again.
  bool byRuns = false, dabRuns = false;
  // Kept from one segment to the next, as ShowRuns keeps its lists.
  thread_local std::vector<TRowRun> runs;
  struct Trim {
    ~Trim() {
      if (runs.capacity() > size_t{1} << 15) std::vector<TRowRun>().swap(runs);
    }
  } trim;
  runs.clear();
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
      if (flow->RebuildThroughMask(image, *mask, Left, Top, Right, Bottom, Stroke.Color, box,
                                   anything ? nullptr : &runs))
        shown.Add(box[0], box[1], box[2], box[3]);
      byRuns = !anything;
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
            for (int32_t y = y0; y < y1; ++y) runs.push_back({y, x0, x1 - 1});
          }
        mask->TakeChanges(Left, Top, Right, Bottom, [&](int y, int lo, int hi) {
          image.MaskedBlurTo(*flow, *mask, lo, y, hi - lo + 1, 1);
          shown.Add(lo, y, hi + 1, y + 1);
          runs.push_back({y, lo, hi});
        });
        byRuns = true;
      }
    } else if (anything) {
      shown.Add(Left, Top, Right, Bottom);
    } else {
      // The other kinds paint the copy itself, only where their dabs reach.
      int32_t tl = 0, tt = 0, tr = 0, tb = 0;
      if (Stroke.GetTouchedRect(tl, tt, tr, tb)) shown.Add(tl, tt, tr, tb);
      byRuns = true;
      dabRuns = true;
    }
  }
  shown.Clip(Left, Top, Right, Bottom);
  // Of the touched rectangle, only the rows' pixels within reach of a dab:
  // a round dab leaves the rectangle's corners as they were. The few pixels
  // of a small brush's rectangle cost less to compose than to sort out.
  constexpr int64_t kDabRunsPixels = 256;
  if (dabRuns && !shown.Empty() && !Deferred_ &&
      int64_t{shown.Right - shown.Left} * (shown.Bottom - shown.Top) >= kDabRunsPixels &&
      Stroke.GetTouchedRuns(shown.Left, shown.Top, shown.Right, shown.Bottom, runs) && runs.empty())
    return;
  if (Deferred_) {
    if (!shown.Empty())
      MarkDeferred(shown.Left, shown.Top, shown.Right - shown.Left, shown.Bottom - shown.Top);
    return;
  }
  if (shown.Empty()) return;
  if (!byRuns) {
    ShowRect(Wnd, l, flow, shown.Left, shown.Top, shown.Right - shown.Left,
             shown.Bottom - shown.Top);
    return;
  }
  // The kinds that paint the copy itself changed their touched rectangle.
  if (runs.empty())
    for (int32_t y = shown.Top; y < shown.Bottom; ++y)
      runs.push_back({y, shown.Left, shown.Right - 1});
  ShowRuns(Wnd, Stroke, *flow, runs);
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
  // The picture under the layer is kept for this stroke alone, from nothing.
  if (!Under_) Under_ = std::make_unique<TUnderStroke>();
  Under_->Clear();
  Under_->Stroke = &Stroke;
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
  // The preview is renewed where the stroke changed the picture; what was
  // kept for this stroke is let go. Another stroke's picture under its layer
  // may hold this layer, which changes here. In a deferred frame the
  // preview waits for whoever shows it.
  if (!Deferred_) FlushPreview();
  const bool owner = Under_ && Under_->Stroke == &Stroke;
  if (owner) {
    Under_->Clear();
    Under_->Stroke = nullptr;
  }
  TBlockImage* flow = OpenStrokeCopy(l);
  if (!flow) return;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  Stroke.GetStrokeRect(left, top, right, bottom);
  const int32_t w = right - left, h = bottom - top;
  if (!owner) ForgetUnder(left, top, w, h);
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

void TPaper::MarkPreviewDue(int32_t Y, int32_t X0, int32_t X1) {
  const int32_t tilesX = (Composite.Width() + TileSize - 1) / TileSize;
  const int32_t tilesY = (Composite.Height() + TileSize - 1) / TileSize;
  if (PreviewDue_.empty()) {
    PreviewDue_.assign(static_cast<size_t>(tilesX) * static_cast<size_t>(tilesY), kNoDue);
    PreviewDueTiles_.clear();
    PreviewDueSize_ = {Composite.Width(), Composite.Height(), PreviewImage.Width(),
                       PreviewImage.Height()};
  }
  const size_t at = size_t(TileIndexOf(Y)) * size_t(tilesX) + size_t(TileIndexOf(X0));
  if (at >= PreviewDue_.size()) return;
  uint32_t& due = PreviewDue_[at];
  if (due == kNoDue) PreviewDueTiles_.push_back(static_cast<uint32_t>(at));
  // Left, top, right and bottom within the tile, inclusive, a byte each.
  const uint32_t l = std::min<uint32_t>(due & 255, uint32_t(TileOffsetOf(X0)));
  const uint32_t t = std::min<uint32_t>(due >> 8 & 255, uint32_t(TileOffsetOf(Y)));
  const uint32_t r = std::max<uint32_t>(due >> 16 & 255, uint32_t(TileOffsetOf(X1 - 1)));
  const uint32_t b = std::max<uint32_t>(due >> 24, uint32_t(TileOffsetOf(Y)));
  due = l | t << 8 | r << 16 | b << 24;
}

void TPaper::FlushPreview() {
  if (PreviewDue_.empty()) return;
  std::vector<uint32_t> due, tiles;
  due.swap(PreviewDue_);
  tiles.swap(PreviewDueTiles_);
  const std::array<int32_t, 4> size{Composite.Width(), Composite.Height(), PreviewImage.Width(),
                                    PreviewImage.Height()};
  // The picture or the preview changed size since: all of it is renewed.
  if (size != PreviewDueSize_) {
    UpdatePreviewOf(Composite, PreviewImage, 0, 0, Composite.Width(), Composite.Height());
    return;
  }
  const int32_t tilesX = (Composite.Width() + TileSize - 1) / TileSize;
  // The preview pixels each changed box reaches, row by row: a row is
  // renewed where they lie, not from the first to the last of them (a
  // wavy stroke reaches one row at places far apart).
  struct Span {
    int32_t Y, Lo, Hi;
  };
  std::vector<Span> spans;
  for (const uint32_t at : tiles) {
    const uint32_t box = due[at];
    const int32_t x0 = int32_t(at % uint32_t(tilesX)) * TileSize + int32_t(box & 255);
    const int32_t y0 = int32_t(at / uint32_t(tilesX)) * TileSize + int32_t(box >> 8 & 255);
    const int32_t w = int32_t(box >> 16 & 255) - int32_t(box & 255) + 1;
    const int32_t h = int32_t(box >> 24) - int32_t(box >> 8 & 255) + 1;
    int32_t px0 = 0, py0 = 0, px1 = 0, py1 = 0;
    if (!PreviewRectOf(Composite, PreviewImage, x0, y0, w, h, px0, py0, px1, py1)) continue;
    for (int32_t y = py0; y <= py1; ++y) spans.push_back({y, px0, px1});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.Y != b.Y ? a.Y < b.Y : a.Lo < b.Lo; });
  // Spans of one row that overlap or meet are renewed as one.
  for (size_t i = 0; i < spans.size();) {
    const int32_t y = spans[i].Y, lo = spans[i].Lo;
    int32_t hi = spans[i].Hi;
    for (++i; i < spans.size() && spans[i].Y == y && spans[i].Lo <= hi + 1; ++i)
      hi = std::max(hi, spans[i].Hi);
    ShrinkRectTo(Composite, PreviewImage, lo, y, hi - lo, 0);
  }
}
