#include "engine/block.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "engine/blend_rows.h"
#include "engine/numeric.h"
#include "engine/tile_store.h"
#include "engine/worker_pool.h"

int TileSpan(int Start, int Len) {
  if (Len <= 0) return 0;
  const int64_t last = static_cast<int64_t>(Start) + Len - 1;
  return static_cast<int>((last >> 6) - (Start >> 6) + 1);
}

int64_t TileCountOfRect(int X, int Y, int W, int H) {
  return static_cast<int64_t>(TileSpan(X, W)) * TileSpan(Y, H);
}

namespace {

// One axis of a piece: c-th of C tiles spanned by Len pixels from Start.
struct AxisPiece {
  int In = 0, Len = 0, Off = 0, Index = 0;
};

AxisPiece PieceOnAxis(int c, int C, int64_t Start, int64_t Len) {
  AxisPiece p;
  const int startOffset = static_cast<int>(Start & 63);
  p.Index = static_cast<int>((Start >> 6) + c);
  p.In = c == 0 ? startOffset : 0;
  p.Len = TileSize - p.In;
  if (c == C - 1) {
    int e = static_cast<int>((Start + Len) & 63);
    if (e == 0) e = TileSize;
    p.Len -= TileSize - e;
  }
  p.Off = c > 0 ? TileSize * c - startOffset : 0;
  return p;
}

// A rectangle in 64-bit coordinates, so that huge sizes from a stream cannot
// overflow while it is clipped.
struct Rect64 {
  int64_t x = 0, y = 0, w = 0, h = 0;
  int64_t dx = 0, dy = 0;  // where (x, y) lands in a destination
};

// Clips to [x0, x1) x [y0, y1), moving the destination with the corner.
bool ClipRect(Rect64& r, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (r.w <= 0 || r.h <= 0) return false;
  if (r.x < x0) {
    r.w -= x0 - r.x;
    r.dx += x0 - r.x;
    r.x = x0;
  }
  if (r.y < y0) {
    r.h -= y0 - r.y;
    r.dy += y0 - r.y;
    r.y = y0;
  }
  if (r.x + r.w > x1) r.w = x1 - r.x;
  if (r.y + r.h > y1) r.h = y1 - r.y;
  return r.w > 0 && r.h > 0;
}

// Clips the destination side to [0, dw) x [0, dh), moving the source corner.
bool ClipDest(Rect64& r, int64_t dw, int64_t dh) {
  Rect64 t{r.dx, r.dy, r.w, r.h, r.x, r.y};
  if (!ClipRect(t, 0, 0, dw, dh)) return false;
  r = {t.dx, t.dy, t.w, t.h, t.x, t.y};
  return true;
}

// Walks the pieces of a rectangle that fits in int32, row-major (the order
// of GetTilePart's indices).
template <class F>
void WalkPieces(const Rect64& r, F&& f) {
  const int C = TileSpan(static_cast<int>(r.x), static_cast<int>(r.w));
  const int R = TileSpan(static_cast<int>(r.y), static_cast<int>(r.h));
  for (int row = 0; row < R; ++row) {
    const AxisPiece py = PieceOnAxis(row, R, r.y, r.h);
    for (int col = 0; col < C; ++col) {
      const AxisPiece px = PieceOnAxis(col, C, r.x, r.w);
      TTilePart part;
      part.InX = px.In;
      part.InW = px.Len;
      part.OffX = px.Off;
      part.Col = px.Index;
      part.InY = py.In;
      part.InH = py.Len;
      part.OffY = py.Off;
      part.Row = py.Index;
      f(part);
    }
  }
}

uint32_t* PixelAt(TPX& t, int x, int y) {
  return t.Row(y) + x;
}
const uint32_t* PixelAt(const TPX& t, int x, int y) {
  return t.Row(y) + x;
}

void FillTileRect(TPX& t, int x, int y, int w, int h, TPixel c) {
  for (int j = y; j < y + h; ++j) std::fill_n(PixelAt(t, x, j), w, c);
}

int ClampInt(int64_t v, int lo, int hi) {
  return static_cast<int>(v < lo ? lo : (v > hi ? hi : v));
}

}  // namespace

bool GetTilePart(int Index, int X, int Y, int W, int H, TTilePart& Part) {
  const int C = TileSpan(X, W), R = TileSpan(Y, H);
  if (Index < 0 || static_cast<int64_t>(Index) >= static_cast<int64_t>(C) * R) return false;
  const AxisPiece px = PieceOnAxis(Index % C, C, X, W);
  const AxisPiece py = PieceOnAxis(Index / C, R, Y, H);
  Part = {px.In, py.In, px.Len, py.Len, px.Off, py.Off, px.Index, py.Index};
  return true;
}

// ---------------------------------------------------------------- grid

template <class Tile>
void TBlock<Tile>::SetSize(int W, int H) {
  Width_ = std::clamp(W, 0, MaxBlockSize);
  Height_ = std::clamp(H, 0, MaxBlockSize);
  FreeTiles();  // marks the change too
}

template <class Tile>
void TBlock<Tile>::FreeTiles() {
  Touch();
  for (auto& t : Tiles) t.reset();
}

namespace {
std::atomic<uint64_t> contentTokens{0};
}  // namespace

template <class Tile>
uint64_t TBlock<Tile>::ContentToken() const {
  if (Touched_.exchange(false, std::memory_order_relaxed) || Token_ == 0)
    Token_ = contentTokens.fetch_add(1, std::memory_order_relaxed) + 1;
  return Token_;
}

template <class Tile>
void TBlock<Tile>::GetUsedBounds(int& X, int& Y, int& W, int& H) const {
  int c0 = TileGridSize, r0 = TileGridSize, c1 = -1, r1 = -1;
  for (int r = 0; r < TileGridSize; ++r)
    for (int c = 0; c < TileGridSize; ++c)
      if (Tiles[r * TileGridSize + c]) {
        c0 = std::min(c0, c);
        c1 = std::max(c1, c);
        r0 = std::min(r0, r);
        r1 = std::max(r1, r);
      }
  if (c1 < 0) {
    X = 0, Y = 0, W = TileSize, H = TileSize;
    return;
  }
  X = c0 * TileSize;
  Y = r0 * TileSize;
  W = (c1 - c0 + 1) * TileSize;
  H = (r1 - r0 + 1) * TileSize;
}

template <class Tile>
int TBlock<Tile>::TileCount() const {
  int n = 0;
  for (const auto& t : Tiles) n += t != nullptr;
  return n;
}

template <class Tile>
Tile* TBlock<Tile>::NeedTile(int TX, int TY, bool& Created) {
  Created = false;
  if (!IsTileIndexValid(TX, TY)) return nullptr;
  Touch();
  auto& slot = Tiles[TY * TileGridSize + TX];
  if (!slot) {
    // Image tiles come with their pixels unset, for the caller to fill in
    // one pass; mask tiles come zeroed.
    if constexpr (std::is_same_v<Tile, TPX>)
      slot = std::make_shared<TPX>(TileSize, TileSize, TPixelsUnset{});
    else
      slot = std::make_shared<Tile>(TileSize, TileSize);
    Created = true;
  }
  return Own(slot);
}

template class TBlock<TPX>;
template class TBlock<TChannel>;

// ---------------------------------------------------------------- image tiles

TPX* TBlockImage::NeedImage(int TX, int TY) {
  bool created = false;
  TPX* t = NeedTile(TX, TY, created);
  if (created) std::fill_n(t->GetBits(), TileSize * TileSize, BlankColor_);
  return t;
}

bool TBlockImage::NeedImageTileAt(int X, int Y) {
  return NeedImage(TileIndexOf(X), TileIndexOf(Y)) != nullptr;
}

bool TBlockImage::NeedImageTile(int TX, int TY) {
  return NeedImage(TX, TY) != nullptr;
}

TPX* TBlockImage::NeedImageTileToWrite(int TX, int TY) {
  if (!IsTileIndexValid(TX, TY)) return nullptr;
  Touch();
  auto& slot = Tiles[TY * TileGridSize + TX];
  // A tile shared with a snapshot is let go, not copied: every pixel of it
  // is about to be written anyway.
  if (!slot || slot.use_count() > 1) {
    slot = std::make_shared<TPX>(TileSize, TileSize, TPixelsUnset{});
  } else {
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return slot.get();
}

void TBlockImage::NeedAllImageTiles() {
  for (int r = 0; r <= (Height_ >> 6); ++r)
    for (int c = 0; c <= (Width_ >> 6); ++c) NeedImage(c, r);
}

namespace {
bool TileIsBlank(const TPX& t, TPixel blank) {
  const uint32_t want = blank & 0x00FFFFFFu;
  const uint32_t* p = t.GetBits();
  for (int i = 0; i < TileSize * TileSize; ++i)
    if ((p[i] & 0x00FFFFFFu) != want) return false;
  return true;
}
}  // namespace

void TBlockImage::Compact() {
  CompactRect(-TileSize, -TileSize, 1 << 30, 1 << 30);
}

void TBlockImage::CompactRect(int X, int Y, int W, int H) {
  // The column range follows the rectangle's left tile and its width in
  // whole tiles, as the program always has; layers compact again later.
  const int64_t c0 = std::max<int64_t>(0, static_cast<int64_t>(TileIndexOf(X)) - 1);
  const int64_t c1 = std::min<int64_t>(Width_ >> 6, static_cast<int64_t>(TileIndexOf(X)) + W / 64);
  const int64_t r0 = std::max<int64_t>(0, static_cast<int64_t>(TileIndexOf(Y)) - 1);
  const int64_t r1 = std::min<int64_t>(Height_ >> 6, static_cast<int64_t>(TileIndexOf(Y)) + H / 64);
  auto row = [&](int64_t r) {
    for (int64_t c = c0; c <= c1; ++c) {
      // Looked at, not written: a tile shared with a snapshot stays shared.
      const TPX* t = std::as_const(*this).GetTile(static_cast<int>(c), static_cast<int>(r));
      if (t && TileIsBlank(*t, BlankColor_)) FreeTile(static_cast<int>(c), static_cast<int>(r));
    }
  };
  // A large range (a whole layer) is examined a row of tiles per worker.
  if (r1 - r0 >= 4 && c1 - c0 >= 4)
    ParallelFor(static_cast<size_t>(r1 - r0 + 1), [&](size_t i) { row(r0 + int64_t(i)); });
  else
    for (int64_t r = r0; r <= r1; ++r) row(r);
}

// ---------------------------------------------------------------- pixels

void TBlockImage::SetPixel(int X, int Y, TPixel Color) {
  TPX* t = NeedImage(TileIndexOf(X), TileIndexOf(Y));
  if (t) *PixelAt(*t, TileOffsetOf(X), TileOffsetOf(Y)) = Color;
}

TPixel TBlockImage::GetPixel(int X, int Y) const {
  const TPX* t = GetTile(TileIndexOf(X), TileIndexOf(Y));
  return t ? *PixelAt(*t, TileOffsetOf(X), TileOffsetOf(Y)) : BlankColor_;
}

void TBlockImage::GetPixelARGB(int X, int Y, int32_t& A, int32_t& R, int32_t& G, int32_t& B,
                               bool Accumulate) const {
  const TPixel p =
      GetPixel(std::max(0, std::min(X, Width_ - 1)), std::max(0, std::min(Y, Height_ - 1)));
  if (!Accumulate) A = R = G = B = 0;
  A += static_cast<int32_t>(p >> 24);
  R += static_cast<int32_t>((p >> 16) & 255);
  G += static_cast<int32_t>((p >> 8) & 255);
  B += static_cast<int32_t>(p & 255);
}

void TBlockImage::ReadRowClamped(int V, int64_t U0, int N, TPixel* Out) const {
  if (N <= 0) return;
  const int64_t last = std::max(Width_, 1) - 1;
  const int64_t a = std::clamp<int64_t>(U0, 0, last), b = std::clamp<int64_t>(U0 + N - 1, 0, last);
  // Positions left of the image read its first column, right of it its last.
  const int64_t before = std::min<int64_t>(N, std::max<int64_t>(0, -U0));
  const int64_t after = std::min<int64_t>(N - before, std::max<int64_t>(0, U0 + N - 1 - last));
  const int64_t mid = N - before - after;
  if (mid > 0) {
    TPixel* out = Out + before;
    int64_t u = std::max<int64_t>(U0, 0);
    const int64_t end = u + mid;
    const TPX* t = nullptr;
    while (u < end) {
      const int n = static_cast<int>(std::min<int64_t>(end - u, TileSize - (u & 63)));
      t = GetTile(static_cast<int>(u >> 6), TileIndexOf(V));
      if (t)
        std::copy_n(PixelAt(*t, static_cast<int>(u & 63), TileOffsetOf(V)), n, out);
      else
        std::fill_n(out, n, BlankColor_);
      out += n;
      u += n;
    }
  }
  if (before > 0) std::fill_n(Out, before, GetPixel(static_cast<int>(a), V));
  if (after > 0) std::fill_n(Out + before + mid, after, GetPixel(static_cast<int>(b), V));
}

// ---------------------------------------------------------------- rectangles

void TBlockImage::FillRect(int X, int Y, int W, int H, TPixel Color) {
  Rect64 r{X, Y, W, H, 0, 0};
  if (!ClipRect(r, 0, 0, StoreWidth(), StoreHeight())) return;
  // Every tile the rectangle covers whole ends the same: they share one
  // tile, copied only where it is written later, so that filling a whole
  // layer takes neither a layer's worth of memory nor a pass over it.
  std::shared_ptr<TPX> whole;
  WalkPieces(r, [&](const TTilePart& p) {
    if (p.InW == TileSize && p.InH == TileSize && IsTileIndexValid(p.Col, p.Row)) {
      if (!whole) {
        whole = std::make_shared<TPX>(TileSize, TileSize, TPixelsUnset{});
        std::fill_n(whole->GetBits(), TileSize * TileSize, Color);
      }
      Touch();
      Tiles[p.Row * TileGridSize + p.Col] = whole;
      return;
    }
    TPX* t = NeedImage(p.Col, p.Row);
    if (t) FillTileRect(*t, p.InX, p.InY, p.InW, p.InH, Color);
  });
}

void TBlockImage::LoadFromTPX(const TPX& Src) {
  FreeTiles();
  // Each row of tiles is its own: the rows can be filled on any thread.
  ParallelFor(static_cast<size_t>((Height_ >> 6) + 1), [&](size_t row) {
    const int r = static_cast<int>(row);
    for (int c = 0; c <= (Width_ >> 6); ++c) {
      const int w = std::min(TileSize, Src.Width() - c * TileSize);
      const int h = std::min(TileSize, Src.Height() - r * TileSize);
      // A tile the source covers whole is only written once.
      TPX* t = w == TileSize && h == TileSize ? NeedImageTileToWrite(c, r) : NeedImage(c, r);
      for (int j = 0; j < h; ++j)
        if (w > 0) std::copy_n(Src.Row(r * TileSize + j) + c * TileSize, w, t->Row(j));
    }
  });
}

void TBlockImage::PutRectFromTPX(const TPX& Src, int SrcX, int SrcY, int W, int H, int DstX,
                                 int DstY) {
  if (Src.Width() <= 0 || Src.Height() <= 0) return;
  // Writes outside the valid tiles are ignored, so only the part of the
  // rectangle that lands there is walked.
  Rect64 r{DstX, DstY, W, H, SrcX, SrcY};
  if (!ClipRect(r, 0, 0, StoreWidth(), StoreHeight())) return;
  for (int64_t j = 0; j < r.h; ++j) {
    const int sy = ClampInt(r.dy + j, 0, Src.Height() - 1);
    const uint32_t* row = Src.Row(sy);
    for (int64_t i = 0; i < r.w; ++i)
      SetPixel(static_cast<int>(r.x + i), static_cast<int>(r.y + j),
               row[ClampInt(r.dx + i, 0, Src.Width() - 1)]);
  }
}

void TBlockImage::CopyRectToTPX(TPX& Dest, int X, int Y, int W, int H, int DstX, int DstY) const {
  Rect64 r{X, Y, W, H, DstX, DstY};
  if (!ClipRect(r, 0, 0, StoreWidth(), StoreHeight())) return;
  if (!ClipDest(r, Dest.Width(), Dest.Height())) return;
  WalkPieces(r, [&](const TTilePart& p) {
    const int dx = static_cast<int>(r.dx) + p.OffX, dy = static_cast<int>(r.dy) + p.OffY;
    const TPX* t = GetTile(p.Col, p.Row);
    for (int j = 0; j < p.InH; ++j) {
      uint32_t* out = Dest.Row(dy + j) + dx;
      if (t)
        std::copy_n(PixelAt(*t, p.InX, p.InY + j), p.InW, out);
      else
        std::fill_n(out, p.InW, BlankColor_);
    }
  });
}

void TBlockImage::ComposeRectToTPX(Mode M, TPX& Dest, int X, int Y, int W, int H, int DstX,
                                   int DstY, uint8_t Alpha) const {
  if (Alpha == 0) return;
  Rect64 r{X, Y, W, H, DstX, DstY};
  if (!ClipRect(r, 0, 0, StoreWidth(), StoreHeight())) return;
  if (!ClipDest(r, Dest.Width(), Dest.Height())) return;
  auto* const row = M == Mode::Multiply ? &blend_rows::MultiplyRow
                    : M == Mode::Add    ? &blend_rows::AddRow
                                        : &blend_rows::SubtractRow;
  WalkPieces(r, [&](const TTilePart& p) {
    const TPX* t = GetTile(p.Col, p.Row);
    if (!t) return;  // the blank colour is the mode's identity
    const int dx = static_cast<int>(r.dx) + p.OffX, dy = static_cast<int>(r.dy) + p.OffY;
    for (int j = 0; j < p.InH; ++j)
      row(PixelAt(*t, p.InX, p.InY + j), Dest.Row(dy + j) + dx, static_cast<size_t>(p.InW), Alpha);
  });
}

void TBlockImage::MultiplyRectToTPX(TPX& Dest, int X, int Y, int W, int H, int DstX, int DstY,
                                    uint8_t Alpha) const {
  ComposeRectToTPX(Mode::Multiply, Dest, X, Y, W, H, DstX, DstY, Alpha);
}
void TBlockImage::AddRectToTPX(TPX& Dest, int X, int Y, int W, int H, int DstX, int DstY,
                               uint8_t Alpha) const {
  ComposeRectToTPX(Mode::Add, Dest, X, Y, W, H, DstX, DstY, Alpha);
}
void TBlockImage::SubtractRectToTPX(TPX& Dest, int X, int Y, int W, int H, int DstX, int DstY,
                                    uint8_t Alpha) const {
  ComposeRectToTPX(Mode::Subtract, Dest, X, Y, W, H, DstX, DstY, Alpha);
}

namespace {

// The part of a destination piece (at px, py, pw x ph) that falls into the
// candidate tiles of a block-to-block copy: the tile under the piece's corner
// and, when the copy moves, its right, lower and lower-right neighbours.
template <class DestBlock, class F>
void ForEachCandidate(const DestBlock& Dest, int64_t px, int64_t py, int pw, int ph, bool moved,
                      F&& f) {
  const int64_t tx0 = px >> 6, ty0 = py >> 6;
  const int n = moved ? 2 : 1;
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) {
      const int64_t tx = tx0 + a, ty = ty0 + b;
      if (tx < 0 || ty < 0 || tx >= TileGridSize || ty >= TileGridSize) continue;
      if (!Dest.IsTileIndexValid(static_cast<int>(tx), static_cast<int>(ty))) continue;
      // Intersection of the piece with the tile, in tile coordinates, and the
      // matching offset inside the piece.
      const int64_t x0 = std::max(px, tx * TileSize), x1 = std::min(px + pw, tx * TileSize + 64);
      const int64_t y0 = std::max(py, ty * TileSize), y1 = std::min(py + ph, ty * TileSize + 64);
      // A neighbour the piece does not reach gets nothing, not even a tile.
      if (x1 <= x0 || y1 <= y0) continue;
      const int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
      f(static_cast<int>(tx), static_cast<int>(ty), static_cast<int>(x0 - tx * TileSize),
        static_cast<int>(y0 - ty * TileSize), w, h, static_cast<int>(x0 - px),
        static_cast<int>(y0 - py));
    }
}

}  // namespace

void TBlockImage::CopyRectToBlock(TBlockImage& Dest, int X, int Y, int W, int H, int DstX,
                                  int DstY) const {
  const bool moved = DstX != X || DstY != Y;
  Rect64 r{X, Y, W, H, DstX, DstY};
  if (!ClipRect(r, 0, 0, StoreWidth(), StoreHeight())) return;
  // Dest's missing tiles that the copy fills whole from tiles this block
  // holds are made without the blank fill the pieces would write over at
  // once (an undo snapshot at any offset: half of its time). Not within one
  // block: a tile made so could be read as a source before it is written.
  const int64_t firstTX = (std::max<int64_t>(r.dx, 0) + 63) >> 6;
  const int64_t firstTY = (std::max<int64_t>(r.dy, 0) + 63) >> 6;
  for (int64_t ty = firstTY; &Dest != this && (ty + 1) * TileSize <= r.dy + r.h; ++ty)
    for (int64_t tx = firstTX; (tx + 1) * TileSize <= r.dx + r.w; ++tx) {
      const int itx = static_cast<int>(tx), ity = static_cast<int>(ty);
      if (!Dest.IsTileIndexValid(itx, ity) || std::as_const(Dest).GetTile(itx, ity)) continue;
      // The source pixels of the tile's corners, and so of all of it.
      const int64_t sx = r.x + tx * TileSize - r.dx, sy = r.y + ty * TileSize - r.dy;
      const int sx0 = static_cast<int>(sx >> 6), sx1 = static_cast<int>((sx + 63) >> 6);
      const int sy0 = static_cast<int>(sy >> 6), sy1 = static_cast<int>((sy + 63) >> 6);
      if (GetTile(sx0, sy0) && GetTile(sx1, sy0) && GetTile(sx0, sy1) && GetTile(sx1, sy1))
        Dest.NeedImageTileToWrite(itx, ity);
    }
  WalkPieces(r, [&](const TTilePart& p) {
    const TPX* src = GetTile(p.Col, p.Row);
    ForEachCandidate(Dest, r.dx + p.OffX, r.dy + p.OffY, p.InW, p.InH, moved,
                     [&](int tx, int ty, int ix, int iy, int w, int h, int ox, int oy) {
                       if (!src) {
                         if (!Dest.GetTile(tx, ty) && Dest.BlankColor_ == BlankColor_) return;
                         FillTileRect(*Dest.NeedImage(tx, ty), ix, iy, w, h, BlankColor_);
                         return;
                       }
                       // A tile shared with the source, at the same place in
                       // it, already holds these pixels (undo giving back a
                       // rectangle of which the step wrote a few tiles): no
                       // copy of the tile, no write.
                       if (std::as_const(Dest).GetTile(tx, ty) == src && ix == p.InX + ox &&
                           iy == p.InY + oy)
                         return;
                       // A tile made to be written over whole (an undo
                       // snapshot's) skips the blank fill.
                       TPX& dt = w == TileSize && h == TileSize ? *Dest.NeedImageTileToWrite(tx, ty)
                                                                : *Dest.NeedImage(tx, ty);
                       for (int j = 0; j < h; ++j)
                         std::copy_n(PixelAt(*src, p.InX + ox, p.InY + oy + j), w,
                                     PixelAt(dt, ix, iy + j));
                     });
  });
}

void TBlockImage::CloneTo(TBlockImage& Dest) const {
  if (&Dest == this) return;  // freeing Dest first would lose the content
  Dest.SetBlankColor(BlankColor_);
  // Dest ends with exactly the tiles of Self's range that are valid in it,
  // each a whole copy. Tiles Dest already has are written over rather than
  // freed and made again (a working copy is cloned after every layer edit),
  // and each grid row is its own, so rows run on any thread.
  ParallelFor(TileGridSize, [&](size_t row) {
    const int r = static_cast<int>(row);
    for (int c = 0; c < TileGridSize; ++c) {
      // Dest holds tiles only in its valid range.
      if (!Dest.IsTileIndexValid(c, r)) continue;
      const TPX* t = r <= (Height_ >> 6) && c <= (Width_ >> 6) ? GetTile(c, r) : nullptr;
      if (!t) {
        Dest.FreeTile(c, r);
        continue;
      }
      TPX* d = Dest.NeedImageTileToWrite(c, r);
      std::copy_n(t->GetBits(), TileSize * TileSize, d->GetBits());
    }
  });
}

// ---------------------------------------------------------------- transforms

void TBlockImage::NeedImageTilesUnder() {
  if (Width_ <= 0 || Height_ <= 0) return;
  // Each tile's slot is its own: rows of tiles are made on any thread (a
  // whole layer of new tiles is mostly the cost of fresh memory).
  ParallelFor(static_cast<size_t>(((Height_ - 1) >> 6) + 1), [&](size_t row) {
    for (int c = 0; c <= (Width_ - 1) >> 6; ++c) NeedImage(c, static_cast<int>(row));
  });
}

void TBlockImage::FlipVertical() {
  if (Width_ <= 0 || Height_ <= 0) return;
  // Every tile under the image is made, as pixel writes would make it (a
  // missing tile reads as the blank colour it is made with); then rows y and
  // H - 1 - y trade places tile by tile, the slack untouched. The pairs are
  // apart, so bands of them run on any thread.
  NeedImageTilesUnder();
  const int pairs = Height_ / 2, cols = ((Width_ - 1) >> 6) + 1;
  const int bands = std::min(pairs, 64);
  ParallelFor(static_cast<size_t>(bands), [&](size_t band) {
    const int from = static_cast<int>(int64_t{pairs} * int64_t(band) / bands);
    const int to = static_cast<int>(int64_t{pairs} * int64_t(band + 1) / bands);
    for (int y = from; y < to; ++y) {
      const int z = Height_ - 1 - y;
      for (int c = 0; c < cols; ++c) {
        const int w = std::min(TileSize, Width_ - c * TileSize);
        uint32_t* a = GetTile(c, y >> 6)->Row(y & 63);
        uint32_t* b = GetTile(c, z >> 6)->Row(z & 63);
        std::swap_ranges(a, a + w, b);
      }
    }
  });
}

void TBlockImage::ReverseRowInto(const TBlockImage& Src, int Y, int V, std::vector<TPixel>& Buf) {
  // Row V of Src read whole (missing tiles as Src's blank colour), then
  // written back to front into row Y of the tiles already made here.
  Buf.resize(static_cast<size_t>(Width_));
  const int cols = ((Width_ - 1) >> 6) + 1;
  for (int c = 0; c < cols; ++c) {
    const int w = std::min(TileSize, Width_ - c * TileSize);
    const TPX* t = Src.GetTile(c, V >> 6);
    if (t)
      std::copy_n(t->Row(V & 63), w, Buf.data() + c * TileSize);
    else
      std::fill_n(Buf.data() + c * TileSize, w, Src.BlankColor_);
  }
  const TPixel* back = Buf.data() + Width_ - 1;
  for (int c = 0; c < cols; ++c) {
    const int w = std::min(TileSize, Width_ - c * TileSize);
    uint32_t* out = GetTile(c, Y >> 6)->Row(Y & 63);
    const TPixel* in = back - c * TileSize;
    for (int i = 0; i < w; ++i) out[i] = in[-i];
  }
}

void TBlockImage::FlipHorizontal() {
  if (Width_ <= 0 || Height_ <= 0) return;
  // As the vertical flip: tiles made, then each row reversed in place; rows
  // are their own, so rows of tiles run on any thread.
  NeedImageTilesUnder();
  ParallelFor(static_cast<size_t>(((Height_ - 1) >> 6) + 1), [&](size_t row) {
    std::vector<TPixel> buf;
    const int y0 = static_cast<int>(row) * TileSize, y1 = std::min(Height_, y0 + TileSize);
    for (int y = y0; y < y1; ++y) ReverseRowInto(*this, y, y, buf);
  });
}

namespace {

// Dst := the complement of Src, a whole tile. Dst is a tile taken to be
// written (a dropped snapshot's, long out of the cache, or fresh memory):
// its lines are written past the cache, as a large memcpy writes, instead of
// being read in first only to be overwritten.
void ComplementTile(const TPixel* Src, TPixel* Dst) {
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi32(-1);
  const auto* s = reinterpret_cast<const __m128i*>(Src);
  auto* d = reinterpret_cast<__m128i*>(Dst);
  for (int i = 0; i < TileSize * TileSize / 4; i += 4) {
    const __m128i a = _mm_xor_si128(_mm_load_si128(s + i), ones);
    const __m128i b = _mm_xor_si128(_mm_load_si128(s + i + 1), ones);
    const __m128i c = _mm_xor_si128(_mm_load_si128(s + i + 2), ones);
    const __m128i e = _mm_xor_si128(_mm_load_si128(s + i + 3), ones);
    _mm_stream_si128(d + i, a);
    _mm_stream_si128(d + i + 1, b);
    _mm_stream_si128(d + i + 2, c);
    _mm_stream_si128(d + i + 3, e);
  }
#else
  for (int i = 0; i < TileSize * TileSize; ++i) Dst[i] = ~Src[i];
#endif
}

// Streamed stores are ordered after everything else only by a fence: each
// thread that made them fences before its work is handed over.
void FinishStreamedStores() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace

void TBlockImage::Invert(TShrinkSums* Sums) {
  if (Width_ <= 0 || Height_ <= 0) return;
  // Tile by tile: every tile under the image is made (as pixel writes would
  // make it) and its part of the image complemented; the slack keeps what
  // it holds. A row of tiles is its own, so rows run on any thread.
  const int cols = ((Width_ - 1) >> 6) + 1, rows = ((Height_ - 1) >> 6) + 1;
  // Each missing or shared tile becomes a new one: a layer's worth after an
  // undo snapshot, got from the system in one pass if it must be.
  int64_t fresh = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const auto& slot = Tiles[r * TileGridSize + c];
      fresh += !slot || slot.use_count() > 1;
    }
  ReserveTileMemory(TileMemoryBytes, fresh);
  ParallelFor(static_cast<size_t>(rows), [&](size_t row) {
    const int r = static_cast<int>(row);
    const int h = std::min(TileSize, Height_ - r * TileSize);
    for (int c = 0; c < cols; ++c) {
      const int w = std::min(TileSize, Width_ - c * TileSize);
      auto& slot = Tiles[r * TileGridSize + c];
      if (slot && slot.use_count() > 1) {
        // Shared with a snapshot: the complement is written into a tile of
        // our own straight from the shared one, which a copy first would
        // read and write once more.
        const std::shared_ptr<TPX> src = slot;
        TPX* t = NeedImageTileToWrite(c, r);
        if (w == TileSize && h == TileSize) {
          ComplementTile(src->GetBits(), t->GetBits());
        } else {
          for (int j = 0; j < TileSize; ++j) {
            const uint32_t* s = src->Row(j);
            uint32_t* p = t->Row(j);
            const int n = j < h ? w : 0;
            for (int i = 0; i < n; ++i) p[i] = ~s[i];
            std::copy(s + n, s + TileSize, p + n);
          }
        }
        // Summed from the old tile just read, still in the cache.
        if (Sums) Sums->AddComplementedTile(c, r, *src);
        continue;
      }
      TPX* t = NeedImage(c, r);
      // Summed before the tile changes; the complement then finds it in the
      // cache.
      if (Sums) Sums->AddComplementedTile(c, r, *t);
      for (int j = 0; j < h; ++j) {
        uint32_t* p = t->Row(j);
        for (int i = 0; i < w; ++i) p[i] = ~p[i];
      }
    }
    FinishStreamedStores();
  });
}

void TBlockImage::Rotate180To(TBlockImage& Dest) const {
  if (&Dest == this) {
    // Reading and writing one block would read pixels already turned.
    TBlockImage copy;
    copy.SetSize(Width_, Height_);
    CloneTo(copy);
    copy.Rotate180To(Dest);
    return;
  }
  if (Dest.Width_ == Width_ && Dest.Height_ == Height_) {
    if (Width_ <= 0 || Height_ <= 0) return;
    // Dest row y is row H - 1 - y reversed; Dest's tiles under the image
    // are made first (pixel writes would make them all), its slack kept.
    Dest.NeedImageTilesUnder();
    ParallelFor(static_cast<size_t>(((Height_ - 1) >> 6) + 1), [&](size_t row) {
      std::vector<TPixel> buf;
      const int y0 = static_cast<int>(row) * TileSize, y1 = std::min(Height_, y0 + TileSize);
      for (int y = y0; y < y1; ++y) Dest.ReverseRowInto(*this, y, Height_ - 1 - y, buf);
    });
    return;
  }
  for (int y = 0; y < Height_; ++y)
    for (int x = 0; x < Width_; ++x)
      Dest.SetPixel(x, y, GetPixel(Dest.Width_ - 1 - x, Dest.Height_ - 1 - y));
}

namespace {

// The box-mean reduction shared by the image and mask thumbnails: steps in
// unsigned 22.10 fixed point, boxes one sample wider than the step, and the
// destination range X0..X0+NX, Y0..Y0+NY with both ends included.
// boxSum(bx, by, fx, fy, sum) adds the samples of the box whose top-left
// sample is (bx, by).
struct ShrinkGeometry {
  uint32_t sx = 0, sy = 0;
  int fx = 0, fy = 0;
  uint64_t count = 1;

  ShrinkGeometry(int SrcW, int SrcH, int DW, int DH)
      : sx(static_cast<uint32_t>(TruncI(static_cast<double>(SrcW) / DW * 1024))),
        sy(static_cast<uint32_t>(TruncI(static_cast<double>(SrcH) / DH * 1024))),
        fx(TruncI(static_cast<double>(SrcW) / DW)),
        fy(TruncI(static_cast<double>(SrcH) / DH)),
        count(static_cast<uint64_t>(fx + 1) * static_cast<uint64_t>(fy + 1)) {}
  int BoxX(int64_t x) const { return static_cast<int>((sx * static_cast<uint32_t>(x)) >> 10); }
  int BoxY(int64_t y) const { return static_cast<int>((sy * static_cast<uint32_t>(y)) >> 10); }
};

template <class BoxSum, class Pack>
void ShrinkBoxes(int SrcW, int SrcH, TPX& Dest, int X0, int Y0, int NX, int NY, BoxSum&& boxSum,
                 Pack&& pack) {
  const int DW = Dest.Width(), DH = Dest.Height();
  if (DW <= 0 || DH <= 0) return;
  const ShrinkGeometry g(SrcW, SrcH, DW, DH);
  // Pixels outside Dest are ignored by SetPixel, so they are not computed.
  const int64_t xa = std::max<int64_t>(X0, 0), xb = std::min<int64_t>(int64_t{X0} + NX, DW - 1);
  const int64_t ya = std::max<int64_t>(Y0, 0), yb = std::min<int64_t>(int64_t{Y0} + NY, DH - 1);
  if (ya > yb || xa > xb) return;
  // Each destination row is its own; a thumbnail of a large picture reads
  // the whole picture, so its rows are spread over the workers.
  ParallelFor(static_cast<size_t>(yb - ya + 1), [&](size_t i) {
    const int64_t y = ya + static_cast<int64_t>(i);
    for (int64_t x = xa; x <= xb; ++x) {
      uint64_t sum[4] = {0, 0, 0, 0};
      boxSum(g.BoxX(x), g.BoxY(y), g.fx, g.fy, sum);
      Dest.Row(static_cast<int>(y))[x] = pack(sum, g.count);
    }
  });
}

// Walks the pixels of [x0, x1] x [y0, y1] tile by tile: rect(pointer, n,
// rows) for each existing tile's part, rows of n pixels 64 pixels apart in
// memory from the pointer on (the part's bottom row; rows are stored
// bottom-up, so the part is read in memory order), missing(pixels) for the
// rest (also outside the valid tiles).
template <class Block, class Rect, class Missing>
void ForTileRects(const Block& b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Rect&& rect,
                  Missing&& missing) {
  if (x0 > x1 || y0 > y1) return;
  for (int64_t ty = y0 >> 6; ty <= (y1 >> 6); ++ty)
    for (int64_t tx = x0 >> 6; tx <= (x1 >> 6); ++tx) {
      const int64_t ix0 = std::max(x0, tx * 64) - tx * 64,
                    ix1 = std::min(x1, tx * 64 + 63) - tx * 64;
      const int64_t iy0 = std::max(y0, ty * 64) - ty * 64,
                    iy1 = std::min(y1, ty * 64 + 63) - ty * 64;
      const bool inGrid = tx >= 0 && ty >= 0 && tx < TileGridSize && ty < TileGridSize;
      const auto* t = inGrid ? b.GetTile(static_cast<int>(tx), static_cast<int>(ty)) : nullptr;
      if (!t) {
        missing(static_cast<uint64_t>((ix1 - ix0 + 1) * (iy1 - iy0 + 1)));
        continue;
      }
      rect(t->Row(static_cast<int>(iy1)) + ix0, static_cast<int>(ix1 - ix0 + 1),
           static_cast<int>(iy1 - iy0 + 1));
    }
}

// ForTileRects a row at a time: row(pointer, n) for each row piece of an
// existing tile, bottom row first.
template <class Block, class Row, class Missing>
void ForTileRows(const Block& b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Row&& row,
                 Missing&& missing) {
  ForTileRects(
      b, x0, y0, x1, y1,
      [&](const auto* p, int n, int rows) {
        for (int i = 0; i < rows; ++i) row(p + 64 * i, n);
      },
      missing);
}

// Adds the alpha, red, green and blue bytes of n pixels to Sum[0..3].
void SumChannels(const TPixel* P, int N, uint64_t* Sum) {
  int i = 0;
#if defined(__SSE2__)
  // The bytes widened to 16 bits and added lane by lane: lanes 0..3 and
  // 4..7 sum blue, green, red, alpha of alternate pixels. A block of 256
  // pixels adds at most 128 bytes into a lane, which cannot pass 65535.
  const __m128i zero = _mm_setzero_si128();
  while (i + 4 <= N) {
    const int end = std::min(N, i + 256);
    __m128i acc = zero;
    for (; i + 4 <= end; i += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + i));
      acc = _mm_add_epi16(acc, _mm_unpacklo_epi8(x, zero));
      acc = _mm_add_epi16(acc, _mm_unpackhi_epi8(x, zero));
    }
    const __m128i bgra =
        _mm_add_epi32(_mm_unpacklo_epi16(acc, zero), _mm_unpackhi_epi16(acc, zero));
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), bgra);
    Sum[0] += lanes[3], Sum[1] += lanes[2], Sum[2] += lanes[1], Sum[3] += lanes[0];
  }
#endif
  for (; i < N; ++i) {
    Sum[0] += P[i] >> 24, Sum[1] += (P[i] >> 16) & 255;
    Sum[2] += (P[i] >> 8) & 255, Sum[3] += P[i] & 255;
  }
}

// The same over Rows rows of N pixels that lie 64 pixels apart from P on
// (one tile's rows, in memory order). The 16-bit lanes are emptied only
// when they could overflow, not after every row: a box of a large picture's
// thumbnail is made of short rows, and emptying the lanes after each cost
// more than adding the pixels.
#if QUILL_BLEND_AVX2
void SumChannelsRect(const TPixel* P, int N, int Rows, uint64_t* Sum);

// Adds what the lanes of SumChannelsRectAvx2 hold to Sum and empties them.
__attribute__((target("avx2"))) void FlushLanesAvx2(__m256i& Whole, __m256i& GA, uint64_t* Sum) {
  const __m256i br = _mm256_sub_epi16(Whole, _mm256_slli_epi16(GA, 8));
  const __m256i half = _mm256_set1_epi32(0xFFFF);
  uint32_t lanes[4][8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes[0]), _mm256_srli_epi32(GA, 16));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes[1]), _mm256_srli_epi32(br, 16));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes[2]), _mm256_and_si256(GA, half));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes[3]), _mm256_and_si256(br, half));
  for (int c = 0; c < 4; ++c) {
    uint64_t t = 0;
    for (int k = 0; k < 8; ++k) t += lanes[c][k];
    Sum[c] += t;
  }
  Whole = GA = _mm256_setzero_si256();
}

// SumChannelsRect eight pixels a load; what is left of each row (fewer than
// eight pixels) goes to the plain form.
__attribute__((target("avx2"))) void SumChannelsRectAvx2(const TPixel* P, int N, int Rows,
                                                         uint64_t* Sum) {
  const int steps = N / 8;
  __m256i whole = _mm256_setzero_si256(), ga = _mm256_setzero_si256();
  int taken = 0;
  for (int j = 0; j < Rows; ++j) {
    // As in the plain form: one byte a step into every lane.
    if (taken + steps > 256) {
      FlushLanesAvx2(whole, ga, Sum);
      taken = 0;
    }
    const TPixel* row = P + j * TileSize;
    for (int k = 0; k < steps; ++k) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 8 * k));
      whole = _mm256_add_epi16(whole, x);
      ga = _mm256_add_epi16(ga, _mm256_srli_epi16(x, 8));
    }
    taken += steps;
  }
  FlushLanesAvx2(whole, ga, Sum);
  if (N % 8) SumChannelsRect(P + steps * 8, N % 8, Rows, Sum);
}
#endif

void SumChannelsRect(const TPixel* P, int N, int Rows, uint64_t* Sum) {
#if QUILL_BLEND_AVX2
  static const bool avx2 = blend_rows::HasAvx2();
  if (avx2 && N >= 8) {
    SumChannelsRectAvx2(P, N, Rows, Sum);
    return;
  }
#endif
#if defined(__SSE2__)
  const int steps = N / 4;
  if (steps > 0) {
    // In 16-bit lanes, the high bytes (green and alpha of each pixel) are
    // summed shifted down, and the lanes whole; the low bytes (blue and red)
    // are what the whole sums hold beyond 256 times the high ones, exact
    // while their sum stays below 65536. No shuffles and one operation a
    // load fewer than unpacking the bytes: on a busy core the sums, not the
    // memory, set the pace of a large picture's thumbnail.
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(0xFFFF);
    __m128i whole = zero, ga = zero;
    int taken = 0;
    auto flush = [&] {
      const __m128i br = _mm_sub_epi16(whole, _mm_slli_epi16(ga, 8));
      uint32_t lanes[4][4];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[0]), _mm_srli_epi32(ga, 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[1]), _mm_srli_epi32(br, 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[2]), _mm_and_si128(ga, half));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[3]), _mm_and_si128(br, half));
      for (int c = 0; c < 4; ++c)
        Sum[c] += uint64_t{lanes[c][0]} + lanes[c][1] + lanes[c][2] + lanes[c][3];
      whole = ga = zero;
      taken = 0;
    };
    for (int j = 0; j < Rows; ++j) {
      // Each step adds one byte into every lane: 257 steps stay below 65536.
      if (taken + steps > 256) flush();
      const TPixel* row = P + j * TileSize;
      for (int k = 0; k < steps; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * k));
        whole = _mm_add_epi16(whole, x);
        ga = _mm_add_epi16(ga, _mm_srli_epi16(x, 8));
      }
      taken += steps;
    }
    flush();
  }
  if (N % 4 == 0) return;
  for (int j = 0; j < Rows; ++j) SumChannels(P + j * TileSize + steps * 4, N % 4, Sum);
#else
  for (int j = 0; j < Rows; ++j) SumChannels(P + j * TileSize, N, Sum);
#endif
}

}  // namespace

namespace {

// Adds the samples of the box whose top-left sample is (bx, by) to Sum
// (alpha, red, green, blue), as the image thumbnail takes them, but only
// those read from source rows RA..RB. Samples are clamped into the image:
// those past the last column or row read that column or row again.
void AddImageBox(const TBlockImage& Image, int bx, int by, int fx, int fy, int64_t RA, int64_t RB,
                 uint64_t* Sum) {
  const TPixel blank = Image.BlankColor();
  // The sum of a rectangle of stored pixels, each counted `times` times.
  auto rect = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint64_t times) {
    y0 = std::max(y0, RA), y1 = std::min(y1, RB);
    if (y0 > y1) return;
    uint64_t s[4] = {0, 0, 0, 0};
    ForTileRects(
        Image, x0, y0, x1, y1,
        [&](const TPixel* p, int n, int rows) { SumChannelsRect(p, n, rows, s); },
        [&](uint64_t n) {
          s[0] += (blank >> 24) * n, s[1] += ((blank >> 16) & 255) * n;
          s[2] += ((blank >> 8) & 255) * n, s[3] += (blank & 255) * n;
        });
    for (int c = 0; c < 4; ++c) Sum[c] += s[c] * times;
  };
  const int64_t w = std::max(Image.Width(), 1), h = std::max(Image.Height(), 1);
  const int64_t x1 = std::min<int64_t>(int64_t{bx} + fx, w - 1);
  const int64_t y1 = std::min<int64_t>(int64_t{by} + fy, h - 1);
  const uint64_t nx = static_cast<uint64_t>(std::max<int64_t>(0, x1 - bx + 1));
  const uint64_t ny = static_cast<uint64_t>(std::max<int64_t>(0, y1 - by + 1));
  const uint64_t ex = static_cast<uint64_t>(fx + 1) - nx, ey = static_cast<uint64_t>(fy + 1) - ny;
  if (nx && ny) rect(bx, by, x1, y1, 1);
  if (ex && ny) rect(w - 1, by, w - 1, y1, ex);
  if (ey && nx) rect(bx, h - 1, x1, h - 1, ey);
  if (ex && ey) rect(w - 1, h - 1, w - 1, h - 1, ex * ey);
}

uint32_t PackImageBox(const uint64_t* sum, uint64_t count) {
  return static_cast<uint32_t>((sum[0] / count) << 24 | (sum[1] / count) << 16 |
                               (sum[2] / count) << 8 | (sum[3] / count));
}

}  // namespace

void TBlockImage::ShrinkRectToTPX(TPX& Dest, int X0, int Y0, int NX, int NY) const {
  ShrinkBoxes(
      Width_, Height_, Dest, X0, Y0, NX, NY,
      [&](int bx, int by, int fx, int fy, uint64_t* sum) {
        AddImageBox(*this, bx, by, fx, fy, INT64_MIN, INT64_MAX, sum);
      },
      PackImageBox);
}

TShrinkSums::TShrinkSums(const TBlockImage& Src, int DW, int DH)
    : Src_(Src),
      DW_(std::max(DW, 0)),
      DH_(std::max(DH, 0)),
      Sums_(size_t{4} * size_t(DW_) * size_t(DH_), 0) {}

void TShrinkSums::AddRows(int Y0, int Y1) {
  if (DW_ <= 0 || DH_ <= 0 || Y0 >= Y1) return;
  const ShrinkGeometry g(Src_.Width(), Src_.Height(), DW_, DH_);
  const int64_t h = std::max(Src_.Height(), 1);
  for (int y = 0; y < DH_; ++y) {
    // The rows this destination row reads: its box, and the last row again
    // when the box reaches past it.
    const int by = g.BoxY(y);
    const int64_t last = std::min<int64_t>(int64_t{by} + g.fy, h - 1);
    const bool clamped = int64_t{by} + g.fy > h - 1;
    const bool touches = (by <= Y1 - 1 && last >= Y0) || (clamped && h - 1 >= Y0 && h - 1 < Y1);
    if (!touches) continue;
    uint64_t* sums = Sums_.data() + size_t{4} * size_t(y) * size_t(DW_);
    for (int x = 0; x < DW_; ++x)
      AddImageBox(Src_, g.BoxX(x), by, g.fx, g.fy, Y0, Y1 - 1, sums + 4 * x);
  }
}

void TShrinkSums::Finish(TPX& Dest) const {
  if (DW_ <= 0 || DH_ <= 0 || Dest.Width() != DW_ || Dest.Height() != DH_) return;
  const ShrinkGeometry g(Src_.Width(), Src_.Height(), DW_, DH_);
  for (int y = 0; y < DH_; ++y)
    for (int x = 0; x < DW_; ++x)
      Dest.Row(y)[x] =
          PackImageBox(Sums_.data() + size_t{4} * (size_t(y) * size_t(DW_) + size_t(x)), g.count);
}

namespace {

// Whether the tile Invert makes of Old (its W x H part in the image
// complemented, the rest kept) is one Compact frees: every pixel of it in
// the blank colour, alpha aside.
bool ComplementIsBlank(const TPX& Old, int W, int H, TPixel Blank) {
  const uint32_t want = Blank & 0x00FFFFFFu, flipped = ~Blank & 0x00FFFFFFu;
  for (int j = 0; j < TileSize; ++j) {
    const uint32_t* p = Old.Row(j);
    const int n = j < H ? W : 0;
    for (int i = 0; i < n; ++i)
      if ((p[i] & 0x00FFFFFFu) != flipped) return false;
    for (int i = n; i < TileSize; ++i)
      if ((p[i] & 0x00FFFFFFu) != want) return false;
  }
  return true;
}

// The samples of a box along one axis, as AddImageBox takes them: those
// inside the image once each, those past its end as the last column (row)
// read again.
struct BoxSpan {
  int64_t A = 0, B = 0;
  uint64_t Times = 0;
};
int BoxSpans(int64_t Start, int F, int64_t N, BoxSpan* Out) {
  const int64_t last = std::min<int64_t>(Start + F, N - 1);
  const uint64_t inside = static_cast<uint64_t>(std::max<int64_t>(0, last - Start + 1));
  const uint64_t beyond = static_cast<uint64_t>(F + 1) - inside;
  int k = 0;
  if (inside) Out[k++] = {Start, last, 1};
  if (beyond) Out[k++] = {N - 1, N - 1, beyond};
  return k;
}

}  // namespace

void TShrinkSums::AddComplementedTile(int Col, int Row, const TPX& Old) {
  const int64_t w = Src_.Width(), h = Src_.Height();
  if (DW_ <= 0 || DH_ <= 0 || w <= 0 || h <= 0) return;
  const int64_t u0 = int64_t{Col} * TileSize, v0 = int64_t{Row} * TileSize;
  const int64_t u1 = std::min<int64_t>(u0 + TileSize, w) - 1;
  const int64_t v1 = std::min<int64_t>(v0 + TileSize, h) - 1;
  if (u0 > u1 || v0 > v1) return;
  const TPixel blank = Src_.BlankColor();
  const bool freed =
      ComplementIsBlank(Old, static_cast<int>(u1 - u0 + 1), static_cast<int>(v1 - v0 + 1), blank);
  const uint64_t blankSum[4] = {blank >> 24, (blank >> 16) & 255, (blank >> 8) & 255, blank & 255};
  const ShrinkGeometry g(static_cast<int>(w), static_cast<int>(h), DW_, DH_);
  // The boxes the tile's rows reach are few; the rest are passed over.
  auto reaches = [](const BoxSpan* spans, int n, int64_t lo, int64_t hi) {
    for (int k = 0; k < n; ++k)
      if (spans[k].A <= hi && spans[k].B >= lo) return true;
    return false;
  };
  for (int y = 0; y < DH_; ++y) {
    BoxSpan ys[2];
    const int ny = BoxSpans(g.BoxY(y), g.fy, h, ys);
    if (!reaches(ys, ny, v0, v1)) continue;
    for (int x = 0; x < DW_; ++x) {
      BoxSpan xs[2];
      const int nx = BoxSpans(g.BoxX(x), g.fx, w, xs);
      if (!reaches(xs, nx, u0, u1)) continue;
      uint64_t add[4] = {0, 0, 0, 0};
      bool any = false;
      for (int j = 0; j < ny; ++j) {
        const int64_t a = std::max(ys[j].A, v0), b = std::min(ys[j].B, v1);
        if (a > b) continue;
        for (int i = 0; i < nx; ++i) {
          const int64_t l = std::max(xs[i].A, u0), r = std::min(xs[i].B, u1);
          if (l > r) continue;
          any = true;
          const uint64_t n = static_cast<uint64_t>((r - l + 1) * (b - a + 1));
          const uint64_t times = xs[i].Times * ys[j].Times;
          if (freed) {
            for (int c = 0; c < 4; ++c) add[c] += blankSum[c] * n * times;
            continue;
          }
          // The complement's channel sums: 255 a sample less the old ones.
          uint64_t old[4] = {0, 0, 0, 0};
          SumChannelsRect(Old.Row(static_cast<int>(b - v0)) + (l - u0), static_cast<int>(r - l + 1),
                          static_cast<int>(b - a + 1), old);
          for (int c = 0; c < 4; ++c) add[c] += (255 * n - old[c]) * times;
        }
      }
      if (!any) continue;
      uint64_t* sums = Sums_.data() + size_t{4} * (size_t(y) * size_t(DW_) + size_t(x));
      for (int c = 0; c < 4; ++c)
        std::atomic_ref<uint64_t>(sums[c]).fetch_add(add[c], std::memory_order_relaxed);
    }
  }
}

// ---------------------------------------------------------------- masks

TChannel* TBlockChannel::NeedChannel(int TX, int TY) {
  bool created = false;
  TChannel* t = NeedTile(TX, TY, created);
  if (created) t->Fill(0);
  return t;
}

bool TBlockChannel::NeedChannelTileAt(int X, int Y) {
  return NeedChannel(TileIndexOf(X), TileIndexOf(Y)) != nullptr;
}

bool TBlockChannel::NeedChannelTile(int TX, int TY) {
  return NeedChannel(TX, TY) != nullptr;
}

void TBlockChannel::FillChannelRect(int X, int Y, int W, int H, uint8_t Value) {
  Rect64 r{X, Y, W, H, 0, 0};
  if (!ClipRect(r, 0, 0, StoreWidth(), StoreHeight())) return;
  WalkPieces(r, [&](const TTilePart& p) {
    // A missing tile reads 0 already: clearing (a stroke's coverage after
    // it ends) makes none.
    TChannel* t = Value == 0 ? GetTile(p.Col, p.Row) : NeedChannel(p.Col, p.Row);
    if (!t) return;
    for (int j = p.InY; j < p.InY + p.InH; ++j) {
      std::fill_n(t->Row(j) + p.InX, p.InW, Value);
      NoteChange(p.Row * TileSize + j, p.Col * TileSize + p.InX,
                 p.Col * TileSize + p.InX + p.InW - 1);
    }
  });
}

void TBlockChannel::BlendChannelPixel(int X, int Y, uint8_t Value, uint8_t Alpha) {
  TChannel* t = NeedChannel(TileIndexOf(X), TileIndexOf(Y));
  if (!t) return;
  t->BlendPixel(TileOffsetOf(X), TileOffsetOf(Y), Value, Alpha);
  NoteChange(Y, X, X);
}

uint8_t TBlockChannel::GetChannelPixel(int X, int Y) const {
  const TChannel* t = GetTile(TileIndexOf(X), TileIndexOf(Y));
  return t ? t->Row(TileOffsetOf(Y))[TileOffsetOf(X)] : 0;
}

void TBlockChannel::MaxPixel(int X, int Y, uint8_t V) {
  if (V > GetChannelPixel(X, Y)) BlendChannelPixel(X, Y, V, 255);
}

void TBlockChannel::CombineChannelRectTo(TBlockChannel& Dest, int X, int Y, int W, int H, int DstX,
                                         int DstY) const {
  const bool moved = DstX != X || DstY != Y;
  Rect64 r{X, Y, W, H, DstX, DstY};
  if (!ClipRect(r, 0, 0, StoreWidth(), StoreHeight())) return;
  WalkPieces(r, [&](const TTilePart& p) {
    const TChannel* src = GetTile(p.Col, p.Row);
    ForEachCandidate(Dest, r.dx + p.OffX, r.dy + p.OffY, p.InW, p.InH, moved,
                     [&](int tx, int ty, int ix, int iy, int w, int h, int ox, int oy) {
                       if (!src) {
                         TChannel* dt = Dest.GetTile(tx, ty);
                         if (!dt) return;
                         for (int j = 0; j < h; ++j) {
                           std::fill_n(dt->Row(iy + j) + ix, w, 0);
                           if (w > 0)
                             Dest.NoteChange(ty * TileSize + iy + j, tx * TileSize + ix,
                                             tx * TileSize + ix + w - 1);
                         }
                         return;
                       }
                       TChannel& dt = *Dest.NeedChannel(tx, ty);
                       for (int j = 0; j < h; ++j) {
                         std::copy_n(src->Row(p.InY + oy + j) + p.InX + ox, w, dt.Row(iy + j) + ix);
                         if (w > 0)
                           Dest.NoteChange(ty * TileSize + iy + j, tx * TileSize + ix,
                                           tx * TileSize + ix + w - 1);
                       }
                     });
  });
}

void TBlockChannel::ShrinkChannelToTPX(TPX& Dest, int X0, int Y0, int NX, int NY) const {
  ShrinkBoxes(
      Width_, Height_, Dest, X0, Y0, NX, NY,
      // No clamping here: the slack reads what it holds, beyond it 0.
      [&](int bx, int by, int fx, int fy, uint64_t* sum) {
        ForTileRows(
            *this, bx, by, int64_t{bx} + fx, int64_t{by} + fy,
            [&](const uint8_t* p, int n) {
              uint32_t s = 0;
              for (int i = 0; i < n; ++i) s += p[i];
              sum[0] += s;
            },
            [](uint64_t) {});
      },
      [](const uint64_t* sum, uint64_t count) {
        return 0xFF000000u | static_cast<uint32_t>(sum[0] / count) * 0x010101u;
      });
}

void TBlockImage::PaintThroughMask(const TBlockChannel& Mask, int X, int Y, int W, int H,
                                   TPixel Color) {
  Rect64 r{X, Y, W, H, 0, 0};
  if (!ClipRect(r, 0, 0, StoreWidth(), StoreHeight())) return;
  WalkPieces(r, [&](const TTilePart& p) {
    const TChannel* m = Mask.GetTile(p.Col, p.Row);
    if (!m) return;
    TPX* t = NeedImage(p.Col, p.Row);
    if (t) t->PaintThroughMask(*m, p.InX, p.InY, p.InW, p.InH, p.InX, p.InY, Color);
  });
}

bool TBlockImage::RebuildThroughMask(const TBlockImage& Layer, TBlockChannel& Mask, int X0, int Y0,
                                     int X1, int Y1, TPixel Color, int (&Box)[4],
                                     std::vector<TRowRun>* Runs) {
  X0 = std::max(X0, 0);
  Y0 = std::max(Y0, 0);
  X1 = std::min({X1, StoreWidth(), Layer.StoreWidth()});
  Y1 = std::min({Y1, StoreHeight(), Layer.StoreHeight()});
  Box[0] = Box[1] = INT32_MAX;
  Box[2] = Box[3] = INT32_MIN;
  if (X0 >= X1 || Y0 >= Y1) return false;
  auto grow = [&](int l, int t, int r, int b) {
    Box[0] = std::min(Box[0], l), Box[1] = std::min(Box[1], t);
    Box[2] = std::max(Box[2], r), Box[3] = std::max(Box[3], b);
  };
  // Rebuilds the pixels x0..x1 of row y inside one tile column.
  auto rebuild = [&](int y, int x0, int x1) {
    const int tx = TileIndexOf(x0), ty = TileIndexOf(y), iy = TileOffsetOf(y);
    TPX* t = GetTile(tx, ty);
    if (!t) return;  // the copy left it blank and no coverage reaches it
    uint32_t* out = t->Row(iy) + TileOffsetOf(x0);
    const int n = x1 - x0 + 1;
    if (const TPX* src = Layer.GetTile(tx, ty))
      std::copy_n(src->Row(iy) + TileOffsetOf(x0), n, out);
    else
      std::fill_n(out, n, Layer.BlankColor_);
    if (const TChannel* m = Mask.GetTile(tx, ty))
      blend_rows::MaskLerpRow(m->Row(iy) + TileOffsetOf(x0), Color, out, static_cast<size_t>(n));
  };
  auto rebuildRow = [&](int y, int lo, int hi) {
    // Every pixel of the rectangle already holds what a rebuild gives it or
    // is about to get it, so the range is widened to whole blocks of eight
    // within the rectangle: the row kernel then needs no scalar ends.
    lo = std::max(X0, lo & ~7);
    hi = std::min(X1 - 1, hi | 7);
    for (int x = lo; x <= hi;) {
      const int end = std::min(hi, (TileIndexOf(x) << 6) + 63);
      rebuild(y, x, end);
      x = end + 1;
    }
    grow(lo, y, hi + 1, y + 1);
    if (Runs && lo <= hi) Runs->push_back({y, lo, hi});
  };
  // Tiles the plain copy and paint would make: each is made here and
  // rebuilt over its whole piece, since nothing was built in it before.
  for (int ty = TileIndexOf(Y0); ty <= TileIndexOf(Y1 - 1); ++ty)
    for (int tx = TileIndexOf(X0); tx <= TileIndexOf(X1 - 1); ++tx) {
      if (GetTile(tx, ty)) continue;
      if (!Layer.GetTile(tx, ty) && !Mask.GetTile(tx, ty) && BlankColor_ == Layer.BlankColor_)
        continue;
      if (!NeedImage(tx, ty)) continue;
      const int px0 = std::max(X0, tx * TileSize), px1 = std::min(X1, tx * TileSize + TileSize);
      const int py0 = std::max(Y0, ty * TileSize), py1 = std::min(Y1, ty * TileSize + TileSize);
      for (int y = py0; y < py1; ++y) rebuildRow(y, px0, px1 - 1);
    }
  Mask.TakeChanges(X0, Y0, X1, Y1, rebuildRow);
  return Box[0] < Box[2];
}
