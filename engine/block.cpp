#include "engine/block.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "engine/blend_rows.h"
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
