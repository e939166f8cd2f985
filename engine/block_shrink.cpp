// Thumbnails of image and mask blocks: box means over the source, summed a
// tile's rows at a time (ShrinkRectToTPX, ShrinkChannelToTPX), and the sums
// gathered piecewise while a layer is decoded or inverted (TShrinkSums).
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "engine/blend_rows.h"
#include "engine/block.h"
#include "engine/numeric.h"
#include "engine/worker_pool.h"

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
