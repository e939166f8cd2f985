// The image block's whole-image transforms: the flips, the half turn and the
// complement (with the thumbnail sums it can gather on the way). Each runs
// over rows of tiles on the workers; every tile under the image is made
// first, as pixel writes would make it.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/block.h"
#include "engine/tile_store.h"
#include "engine/worker_pool.h"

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
