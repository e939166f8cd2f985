#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/numeric.h"
#include "engine/worker_pool.h"

namespace {

// Positions and steps of the rotated rendering are kept in 64-bit 16.16 fixed
// point: a 32-bit position overflows once the source position passes 32768
// (a wide client at 25 %, or a view centre far off the paper). Saturates far
// beyond any image, NaN gives 0, like TruncI.
int64_t TruncFixed(double v) {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  if (!(v == v)) return 0;
  const double f = v * 65536.0;
  if (f >= kLimit) return int64_t{1} << 62;
  if (f <= -kLimit) return -(int64_t{1} << 62);
  return TruncTo<int64_t>(f);
}

// Floor and ceiling of a quotient with a positive divisor.
__int128 FloorDiv(__int128 a, __int128 d) {
  __int128 q = a / d;
  if ((a % d) != 0 && a < 0) --q;
  return q;
}
__int128 CeilDiv(__int128 a, __int128 d) {
  return -FloorDiv(-a, d);
}

// Narrows the half-open column range [lo, hi) to the columns j (counted from
// the row's start) for which 0 <= p0 + j * d < limit.
void LimitColumns(int64_t p0, int64_t d, int64_t limit, __int128& lo, __int128& hi) {
  if (d == 0) {
    if (p0 < 0 || p0 >= limit) hi = lo;
    return;
  }
  __int128 first, last;  // inclusive
  if (d > 0) {
    first = CeilDiv(-static_cast<__int128>(p0), d);
    last = FloorDiv(static_cast<__int128>(limit) - 1 - p0, d);
  } else {
    first = FloorDiv(static_cast<__int128>(p0) - limit, -static_cast<__int128>(d)) + 1;
    last = FloorDiv(p0, -static_cast<__int128>(d));
  }
  lo = std::max(lo, first);
  hi = std::min(hi, last + 1);
}

// Sums of the bytes of pixels (blue, green, red, alpha), added a run at a
// time. With SSE2 four pixels go in per step, their bytes into 16-bit lanes
// that each take two pixels' byte, over every run of a box; a lane takes at
// most 128 steps (2 * 255 * 128 < 2^16) before it is added to the sums.
class ByteSums {
 public:
  void Add(const TPixel* p, int64_t n) {
    int64_t j = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; n - j >= 4; j += 4) {
      if (steps_ == 128) Flush();
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
      acc_ = _mm_add_epi16(acc_,
                           _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)));
      ++steps_;
    }
#endif
    for (; j < n; ++j)
      for (int c = 0; c < 4; ++c) sum_[c] += (p[j] >> (8 * c)) & 255;
  }
  // N more of pixel p.
  void AddRepeated(TPixel p, uint64_t n) {
    for (int c = 0; c < 4; ++c) sum_[c] += n * ((p >> (8 * c)) & 255);
  }
  // The sums so far, of byte c (0: blue).
  const uint64_t* Get() {
    Flush();
    return sum_;
  }

 private:
  void Flush() {
#if defined(__SSE2__)
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc_);
    for (int c = 0; c < 4; ++c) sum_[c] += uint64_t{lanes[c]} + lanes[c + 4];
    acc_ = _mm_setzero_si128();
    steps_ = 0;
#endif
  }
  uint64_t sum_[4] = {};
#if defined(__SSE2__)
  __m128i acc_ = _mm_setzero_si128();
  int steps_ = 0;
#endif
};

// Box reduction of destination columns x0..x1 and rows y0..y1 (inclusive,
// already clipped to dest).
void ShrinkRows(const TPX& src, TPX& dest, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t sw = src.Width(), sh = src.Height();
  const double rx = static_cast<double>(sw) / dest.Width();
  const double ry = static_cast<double>(sh) / dest.Height();
  const uint32_t fx = static_cast<uint32_t>(TruncI(rx * 1024));
  const uint32_t fy = static_cast<uint32_t>(TruncI(ry * 1024));
  const int32_t kx = TruncI(rx), ky = TruncI(ry);
  const uint64_t count = static_cast<uint64_t>(kx + 1) * static_cast<uint64_t>(ky + 1);
  // Each source row is walked once along the destination row's boxes, in
  // memory order; the boxes' sums are kept beside (a box's rows lie a whole
  // picture width apart, and walking a box at a time would fetch each of its
  // rows anew). Sums in 64 bits: a box of a 6399-pixel source reduced to a
  // few pixels holds millions of bytes.
  thread_local std::vector<ByteSums> boxes;
  boxes.resize(static_cast<size_t>(x1 - x0 + 1));
  for (int32_t y = y0; y <= y1; ++y) {
    const int64_t sy = (fy * static_cast<uint32_t>(y)) >> 10;
    TPixel* out = dest.Row(y);
    std::fill(boxes.begin(), boxes.end(), ByteSums{});
    for (int64_t i = 0; i <= ky; ++i) {
      const TPixel* row = src.Row(static_cast<int32_t>(std::min<int64_t>(sy + i, sh - 1)));
      for (int32_t x = x0; x <= x1; ++x) {
        const int64_t sx = (fx * static_cast<uint32_t>(x)) >> 10;
        ByteSums& sums = boxes[static_cast<size_t>(x - x0)];
        const int64_t lastInRow = std::min<int64_t>(sx + kx, sw - 1);
        if (sx <= lastInRow) sums.Add(row + sx, lastInRow - sx + 1);
        // Columns past the right edge repeat the edge pixel.
        const int64_t j = std::max<int64_t>(sx, lastInRow + 1);
        if (j <= sx + kx) sums.AddRepeated(row[sw - 1], static_cast<uint64_t>(sx + kx - j + 1));
      }
    }
    for (int32_t x = x0; x <= x1; ++x) {
      ByteSums& sums = boxes[static_cast<size_t>(x - x0)];
      const uint64_t* sum = sums.Get();
      out[x] = static_cast<TPixel>((sum[3] / count) << 24 | (sum[2] / count) << 16 |
                                   (sum[1] / count) << 8 | (sum[0] / count));
    }
  }
}

// Walks that move at least half a source row per pixel prefetch this many
// pixels ahead.
constexpr int64_t kRowHop = 1 << 15;
constexpr uint64_t kLookAhead = 96;

bool Usable(const TPX& image) {
  return image.Width() > 0 && image.Height() > 0;
}

}  // namespace

void ShrinkTo(const TPX& src, TPX& dest) {
  if (!Usable(src) || !Usable(dest)) return;
  ShrinkRows(src, dest, 0, 0, dest.Width() - 1, dest.Height() - 1);
}

void ShrinkRectTo(const TPX& src, TPX& dest, int32_t x0, int32_t y0, int32_t nx, int32_t ny) {
  if (!Usable(src) || !Usable(dest)) return;
  const int64_t first_x = std::max<int64_t>(x0, 0);
  const int64_t first_y = std::max<int64_t>(y0, 0);
  const int64_t last_x = std::min<int64_t>(int64_t{x0} + nx, dest.Width() - 1);
  const int64_t last_y = std::min<int64_t>(int64_t{y0} + ny, dest.Height() - 1);
  if (first_x > last_x || first_y > last_y) return;
  // Each destination pixel is the mean of its own box, so bands of rows on
  // the workers give the bytes of one pass; a stroke's few rows stay here.
  constexpr int64_t kBand = 8;
  const int64_t bands = (last_y - first_y) / kBand + 1;
  if (bands < 2) {
    ShrinkRows(src, dest, static_cast<int32_t>(first_x), static_cast<int32_t>(first_y),
               static_cast<int32_t>(last_x), static_cast<int32_t>(last_y));
    return;
  }
  ParallelFor(static_cast<size_t>(bands), [&](size_t band) {
    const int64_t y = first_y + static_cast<int64_t>(band) * kBand;
    ShrinkRows(src, dest, static_cast<int32_t>(first_x), static_cast<int32_t>(y),
               static_cast<int32_t>(last_x), static_cast<int32_t>(std::min(last_y, y + kBand - 1)));
  });
}

namespace {

// Alpha and green (ag) or red and blue (rb) of a pixel in two 16-bit lanes,
// so that one addition sums two channels: 16 samples of 255 stay below 2^12.
inline uint32_t LanesAG(TPixel p) {
  return (p >> 8) & 0x00FF00FFu;
}
inline uint32_t LanesRB(TPixel p) {
  return p & 0x00FF00FFu;
}
// The pixel of the lane sums of 16 samples, each channel its sum div 16.
inline TPixel MeanOf16(uint32_t ag, uint32_t rb) {
  return ((ag >> 4) & 0x00FF00FFu) << 8 | ((rb >> 4) & 0x00FF00FFu);
}

}  // namespace

namespace {

// What a 4 x 4 supersampled resize from sw x sh to dw x dh needs beyond the
// pixels: the steps, and the four sample columns of every destination
// column, clamped, found once for the whole image (they never decrease
// along the row).
struct StretchPlan {
  int32_t sw = 0, sh = 0, dw = 0, dh = 0;
  uint32_t fy = 0, qy = 0;
  std::vector<uint32_t> cols;
  uint32_t colFirst = 0, colLast = 0;
  // Where the samples cover the source row densely, each source column's
  // four-row sum is formed once per row (a walk along memory) and every
  // destination pixel adds four of them; a strong reduction reads only its
  // samples. Integer sums either way, so the bytes are the same.
  bool byColumns = false;

  StretchPlan(int32_t w, int32_t h, int32_t w2, int32_t h2) : sw(w), sh(h), dw(w2), dh(h2) {
    const double rx = static_cast<double>(sw) / dw;
    const double ry = static_cast<double>(sh) / dh;
    const uint32_t fx = static_cast<uint32_t>(TruncI(rx * 1024));
    fy = static_cast<uint32_t>(TruncI(ry * 1024));
    const uint32_t qx = static_cast<uint32_t>(TruncI(rx / 4 * 1024));
    qy = static_cast<uint32_t>(TruncI(ry / 4 * 1024));
    cols.resize(static_cast<size_t>(dw) * 4);
    for (int32_t x = 0; x < dw; ++x)
      for (uint32_t j = 0; j < 4; ++j)
        cols[static_cast<size_t>(x) * 4 + j] =
            std::min<uint32_t>((fx * static_cast<uint32_t>(x) + qx * j) >> 10, sw - 1);
    colFirst = cols.front();
    colLast = cols.back();
    byColumns = colLast - colFirst < 8u * static_cast<uint32_t>(dw);
  }
  // The source row of sample row i of destination row y.
  uint32_t SourceRow(int32_t y, uint32_t i) const {
    return std::min<uint32_t>((fy * static_cast<uint32_t>(y) + qy * i) >> 10, sh - 1);
  }
};

// Destination rows yFrom..yTo - 1. rowsOf(sy, rows) points rows[0..3] at the
// source rows sy[0..3] (all valid at once); outRow(y) gives destination row
// y to write dw pixels into.
template <class RowsOf, class OutRow>
void StretchRows(const StretchPlan& p, int32_t yFrom, int32_t yTo, RowsOf&& rowsOf,
                 OutRow&& outRow) {
  std::vector<uint32_t> sumAG, sumRB;
  if (p.byColumns) {
    sumAG.resize(static_cast<size_t>(p.sw));
    sumRB.resize(static_cast<size_t>(p.sw));
  }
  uint32_t last[4] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
  for (int32_t y = yFrom; y < yTo; ++y) {
    uint32_t sy[4];
    for (uint32_t i = 0; i < 4; ++i) sy[i] = p.SourceRow(y, i);
    const TPixel* rows[4];
    rowsOf(sy, rows);
    TPixel* out = outRow(y);
    if (!p.byColumns) {
      for (int32_t x = 0; x < p.dw; ++x) {
        const uint32_t* c = &p.cols[static_cast<size_t>(x) * 4];
        uint32_t ag = 0, rb = 0;
        for (uint32_t j = 0; j < 4; ++j)
          for (const TPixel* row : rows) {
            ag += LanesAG(row[c[j]]);
            rb += LanesRB(row[c[j]]);
          }
        out[x] = MeanOf16(ag, rb);
      }
      continue;
    }
    // An enlargement meets the same four rows again: their sums stand.
    if (!std::equal(sy, sy + 4, last)) {
      std::copy(sy, sy + 4, last);
      const TPixel *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
      for (uint32_t s = p.colFirst; s <= p.colLast; ++s) {
        sumAG[s] = LanesAG(r0[s]) + LanesAG(r1[s]) + LanesAG(r2[s]) + LanesAG(r3[s]);
        sumRB[s] = LanesRB(r0[s]) + LanesRB(r1[s]) + LanesRB(r2[s]) + LanesRB(r3[s]);
      }
    }
    const uint32_t* ag = sumAG.data();
    const uint32_t* rb = sumRB.data();
    for (int32_t x = 0; x < p.dw; ++x) {
      const uint32_t* c = &p.cols[static_cast<size_t>(x) * 4];
      out[x] = MeanOf16(ag[c[0]] + ag[c[1]] + ag[c[2]] + ag[c[3]],
                        rb[c[0]] + rb[c[1]] + rb[c[2]] + rb[c[3]]);
    }
  }
}

}  // namespace

void StretchTo(const TPX& src, TPX& dest) {
  if (!Usable(src) || !Usable(dest)) return;
  const StretchPlan plan(src.Width(), src.Height(), dest.Width(), dest.Height());
  const int32_t dh = dest.Height();
  // Every destination row is its own: bands of rows run on any thread.
  const int32_t bands = std::min<int32_t>(dh, 64);
  ParallelFor(static_cast<size_t>(bands), [&](size_t band) {
    const int32_t yFrom = static_cast<int32_t>(int64_t{dh} * int64_t(band) / bands);
    const int32_t yTo = static_cast<int32_t>(int64_t{dh} * int64_t(band + 1) / bands);
    StretchRows(
        plan, yFrom, yTo,
        [&](const uint32_t* sy, const TPixel** rows) {
          for (int i = 0; i < 4; ++i) rows[i] = src.Row(static_cast<int32_t>(sy[i]));
        },
        [&](int32_t y) { return dest.Row(y); });
  });
}

namespace {

// A quarter turn with dest exactly src turned: dest pixel (i, j) takes the
// source pixel at pick(i, j), no clamping needed. Blocks of 64 x 64 keep
// both sides' lines in the cache; bands of destination rows run on any
// thread.
template <class Pick>
void TurnBlocks(const TPX& src, TPX& dest, Pick&& pick) {
  constexpr int32_t kBlock = 64;
  const int32_t dw = dest.Width(), dh = dest.Height();
  const int32_t bands = (dh + kBlock - 1) / kBlock;
  ParallelFor(static_cast<size_t>(bands), [&](size_t band) {
    const int32_t j0 = static_cast<int32_t>(band) * kBlock;
    const int32_t j1 = std::min(dh, j0 + kBlock);
    TPixel* outRows[kBlock];
    for (int32_t j = j0; j < j1; ++j) outRows[j - j0] = dest.Row(j);
    for (int32_t i0 = 0; i0 < dw; i0 += kBlock) {
      const int32_t i1 = std::min(dw, i0 + kBlock);
      for (int32_t i = i0; i < i1; ++i) pick(src, i, j0, j1, outRows);
    }
  });
}

bool IsTurnOf(const TPX& src, const TPX& dest) {
  return dest.Width() == src.Height() && dest.Height() == src.Width();
}

}  // namespace

void RotateRightTo(const TPX& src, TPX& dest) {
  const int32_t dw = dest.Width();
  if (Usable(src) && IsTurnOf(src, dest)) {
    // Dest column i is source row dw - 1 - i, read along its length.
    TurnBlocks(src, dest,
               [dw](const TPX& s, int32_t i, int32_t j0, int32_t j1, TPixel* const* outRows) {
                 const TPixel* in = s.Row(dw - 1 - i);
                 for (int32_t j = j0; j < j1; ++j) outRows[j - j0][i] = in[j];
               });
    return;
  }
  for (int32_t i = 0; i < src.Height(); ++i)
    for (int32_t j = 0; j < src.Width(); ++j) dest.SetPixel(i, j, src.GetPixel(j, dw - 1 - i));
}

void RotateLeftTo(const TPX& src, TPX& dest) {
  const int32_t dh = dest.Height();
  if (Usable(src) && IsTurnOf(src, dest)) {
    // Dest column i is source row i, read from its end.
    TurnBlocks(src, dest,
               [dh](const TPX& s, int32_t i, int32_t j0, int32_t j1, TPixel* const* outRows) {
                 const TPixel* in = s.Row(i);
                 for (int32_t j = j0; j < j1; ++j) outRows[j - j0][i] = in[dh - 1 - j];
               });
    return;
  }
  for (int32_t i = 0; i < src.Height(); ++i)
    for (int32_t j = 0; j < src.Width(); ++j) dest.SetPixel(i, j, src.GetPixel(dh - 1 - j, i));
}

void TransformTo(const TPX& src, TPX& dest, int32_t cx, int32_t cy, float angle, float scale) {
  TransformRectTo(src, dest, cx, cy, 0, 0, dest.Width(), dest.Height(), angle, scale);
}

void TransformRectTo(const TPX& src, TPX& dest, int32_t cx, int32_t cy, int32_t x0, int32_t y0,
                     int32_t w, int32_t h, float angle, float scale) {
  if (!Usable(dest)) return;
  const int64_t colFirst = std::max<int64_t>(x0, 0);
  const int64_t colEnd = std::min<int64_t>(int64_t{x0} + w, dest.Width());
  const int64_t rowFirst = std::max<int64_t>(y0, 0);
  const int64_t rowEnd = std::min<int64_t>(int64_t{y0} + h, dest.Height());
  if (colFirst >= colEnd || rowFirst >= rowEnd) return;

  const float hw = static_cast<float>(dest.Width() / 2);
  const float hh = static_cast<float>(dest.Height() / 2);
  const double c = std::cos(double{angle});
  const double s = std::sin(double{angle});
  const int64_t dx = TruncFixed(ToSingle(c * scale));
  const int64_t dy = TruncFixed(ToSingle(s * scale));
  const int64_t limitX = int64_t{src.Width()} << 16;
  const int64_t limitY = int64_t{src.Height()} << 16;
  // Row y of a bottom-up image lies `stride` pixels from row y - 1.
  const TPixel* top = Usable(src) ? src.Row(0) : nullptr;
  const ptrdiff_t stride = src.Height() > 1 ? src.GetRowOffsets()[1] - src.GetRowOffsets()[0] : 0;

  // A zoomed-out turned view reaches a new source row, and so a new cache
  // line and page, at almost every pixel; the loads do not depend on each
  // other, so the walk asks for the line it will need some pixels ahead.
  // That only costs time where the walk stays on a row for a while.
  const bool rowHopping = dy >= kRowHop || dy <= -kRowHop;
  const uintptr_t topAddress = reinterpret_cast<uintptr_t>(top);

  for (int64_t y = rowFirst; y < rowEnd; ++y) {
    const double a = ToSingle(-double{hw} * scale);
    const double b = ToSingle((static_cast<double>(y) - hh) * scale);
    const int64_t px0 = TruncFixed(ToSingle(c * a - s * b + cx));
    const int64_t py0 = TruncFixed(ToSingle(s * a + c * b + cy));
    TPixel* out = dest.Row(static_cast<int32_t>(y));

    // The columns whose position lies inside the source on both axes form
    // one run; it is found exactly in integers, so the walk over it needs no
    // test and everything else is grey.
    __int128 lo = colFirst, hi = colEnd;
    if (top) {
      LimitColumns(px0, dx, limitX, lo, hi);
      LimitColumns(py0, dy, limitY, lo, hi);
    }
    if (!top || hi <= lo) {
      std::fill(out + colFirst, out + colEnd, kTransformOutside);
      continue;
    }
    const int64_t first = static_cast<int64_t>(lo), end = static_cast<int64_t>(hi);
    std::fill(out + colFirst, out + first, kTransformOutside);
    // Inside the run both positions stay within the source, so the 64-bit
    // sums cannot overflow.
    int64_t px = static_cast<int64_t>(px0 + lo * dx);
    int64_t py = static_cast<int64_t>(py0 + lo * dy);
    if (rowHopping) {
      // The look-ahead position may leave the source, or even the 64-bit
      // range at an absurd scale: it is only a hint, kept in wrapping
      // unsigned arithmetic and never dereferenced.
      const uint64_t udx = static_cast<uint64_t>(dx), udy = static_cast<uint64_t>(dy);
      const uint64_t ustride = static_cast<uint64_t>(stride);
      uint64_t qx = static_cast<uint64_t>(px) + kLookAhead * udx;
      uint64_t qy = static_cast<uint64_t>(py) + kLookAhead * udy;
      for (int64_t j = first; j < end; ++j) {
        const uint64_t ahead = static_cast<uint64_t>(static_cast<int64_t>(qx) >> 16) +
                               static_cast<uint64_t>(static_cast<int64_t>(qy) >> 16) * ustride;
        __builtin_prefetch(reinterpret_cast<const void*>(topAddress + ahead * sizeof(TPixel)));
        out[j] = top[(px >> 16) + (py >> 16) * stride];
        px += dx;
        py += dy;
        qx += udx;
        qy += udy;
      }
    } else {
      for (int64_t j = first; j < end; ++j) {
        out[j] = top[(px >> 16) + (py >> 16) * stride];
        px += dx;
        py += dy;
      }
    }
    std::fill(out + end, out + colEnd, kTransformOutside);
  }
}

// ---------------------------------------------------------------- blocks

namespace {

// Whether the rows of 64 pixels from p, `stride` apart, all have the blank
// colour (alpha aside): such a tile is never made.
bool AllBlank(const TPixel* p, ptrdiff_t stride, int rows, TPixel blank) {
  const TPixel want = blank & 0x00FFFFFFu;
  for (int j = 0; j < rows; ++j, p += stride)
    for (int i = 0; i < TileSize; ++i)
      if ((p[i] & 0x00FFFFFFu) != want) return false;
  return true;
}

// Writes one 64 x 64 tile of pixels (rows `stride` apart) into dest tile
// (TX, TY) unless all of it is blank.
void PutTile(TBlockImage& dest, int TX, int TY, const TPixel* p, ptrdiff_t stride) {
  if (AllBlank(p, stride, TileSize, dest.BlankColor())) return;
  // Every pixel of the tile is written below, slack included, so a new tile
  // is not filled with the blank colour first.
  TPX* t = dest.NeedImageTileToWrite(TX, TY);
  if (!t) return;
  for (int j = 0; j < TileSize; ++j) std::copy_n(p + j * stride, TileSize, t->Row(j));
}

// Source rows read out of a block's tiles into whole rows, the last few
// kept: a resize meets each source row for a run of destination rows.
class BlockRows {
 public:
  explicit BlockRows(const TBlockImage& src) : src_(src) {
    for (auto& b : bufs_) b.resize(static_cast<size_t>(std::max(src.Width(), 1)));
  }
  void Get(const uint32_t* sy, const TPixel** rows) {
    ++clock_;
    for (int i = 0; i < 4; ++i) {
      int found = -1;
      for (int b = 0; b < kBufs; ++b)
        if (tag_[b] == static_cast<int64_t>(sy[i])) found = b;
      if (found < 0) {
        // The least recently used buffer that holds none of the four rows.
        for (int b = 0; b < kBufs; ++b) {
          if (tag_[b] >= 0 && std::find(sy, sy + 4, static_cast<uint32_t>(tag_[b])) != sy + 4)
            continue;
          if (found < 0 || used_[b] < used_[found]) found = b;
        }
        Load(static_cast<int>(sy[i]), bufs_[found].data());
        tag_[found] = sy[i];
      }
      used_[found] = clock_;
      rows[i] = bufs_[found].data();
    }
  }

 private:
  static constexpr int kBufs = 8;
  void Load(int y, TPixel* out) const {
    const int w = src_.Width();
    for (int c = 0; c * TileSize < w; ++c) {
      const int n = std::min(TileSize, w - c * TileSize);
      const TPX* t = src_.GetTile(c, y >> 6);
      if (t)
        std::copy_n(t->Row(y & 63), n, out + c * TileSize);
      else
        std::fill_n(out + c * TileSize, n, src_.BlankColor());
    }
  }
  const TBlockImage& src_;
  std::vector<TPixel> bufs_[kBufs];
  int64_t tag_[kBufs] = {-1, -1, -1, -1, -1, -1, -1, -1};
  uint64_t used_[kBufs] = {};
  uint64_t clock_ = 0;
};

bool UsableBlock(const TBlockImage& b) {
  return b.Width() > 0 && b.Height() > 0;
}

// Whether src has a tile in any of the tile rows r0..r1.
bool AnyTileInRows(const TBlockImage& src, int r0, int r1) {
  for (int r = r0; r <= r1; ++r)
    for (int c = 0; c <= (src.Width() >> 6); ++c)
      if (src.GetTile(c, r)) return true;
  return false;
}

// Band(i) for i in [0, bands) on any thread, with Alongside, when given, as
// one more piece among them.
template <class Band>
void RunBands(size_t bands, const std::function<void()>& alongside, Band&& band) {
  if (!alongside) {
    ParallelFor(bands, band);
    return;
  }
  ParallelFor(bands + 1, [&](size_t i) {
    if (i == 0)
      alongside();
    else
      band(i - 1);
  });
}

}  // namespace

void StretchBlockTo(const TBlockImage& src, TBlockImage& dest,
                    const std::function<void()>& alongside) {
  if (!UsableBlock(src) || !UsableBlock(dest)) {
    if (alongside) alongside();
    return;
  }
  const StretchPlan plan(src.Width(), src.Height(), dest.Width(), dest.Height());
  const int32_t dw = dest.Width(), dh = dest.Height();
  const int stripW = dest.StoreWidth();
  // A row of destination tiles is its own: the rows run on any thread, each
  // through a strip of 64 rows that its tiles are taken from.
  RunBands(static_cast<size_t>(((dh - 1) >> 6) + 1), alongside, [&](size_t band) {
    const int ty = static_cast<int>(band);
    const int32_t yFrom = ty * TileSize, yTo = std::min(dh, yFrom + TileSize);
    // Rows whose samples all fall where src has no tile come out blank (the
    // mean of 16 equal pixels is that pixel), so are not worked out.
    if (!AnyTileInRows(src, static_cast<int>(plan.SourceRow(yFrom, 0) >> 6),
                       static_cast<int>(plan.SourceRow(yTo - 1, 3) >> 6)))
      return;
    thread_local std::vector<TPixel> strip;
    strip.assign(static_cast<size_t>(stripW) * TileSize, dest.BlankColor());
    BlockRows rows(src);
    StretchRows(
        plan, yFrom, yTo, [&](const uint32_t* sy, const TPixel** r) { rows.Get(sy, r); },
        [&](int32_t y) { return strip.data() + static_cast<ptrdiff_t>(y - yFrom) * stripW; });
    for (int c = 0; c * TileSize < dw; ++c)
      PutTile(dest, c, ty, strip.data() + c * TileSize, stripW);
  });
}

namespace {

// A quarter turn between blocks, dest exactly src turned (nothing
// otherwise): dest tile (TX, TY) is made of the source pixels pick(buf, TX,
// TY) writes into a 64 x 64 buffer that starts blank; sources(TX, TY) tells
// whether any source tile it reads exists.
template <class Pick, class Sources>
void TurnBlock(const TBlockImage& src, TBlockImage& dest, const std::function<void()>& alongside,
               Pick&& pick, Sources&& sources) {
  if (!UsableBlock(src) || dest.Width() != src.Height() || dest.Height() != src.Width()) {
    if (alongside) alongside();
    return;
  }
  const int dw = dest.Width(), dh = dest.Height();
  RunBands(static_cast<size_t>(((dh - 1) >> 6) + 1), alongside, [&](size_t band) {
    const int ty = static_cast<int>(band);
    TPixel buf[TileSize * TileSize];
    for (int tx = 0; tx * TileSize < dw; ++tx) {
      if (!sources(tx, ty)) continue;  // all blank: no tile
      std::fill_n(buf, TileSize * TileSize, dest.BlankColor());
      pick(buf, tx, ty);
      PutTile(dest, tx, ty, buf, TileSize);
    }
  });
}

}  // namespace

void RotateBlockRightTo(const TBlockImage& src, TBlockImage& dest,
                        const std::function<void()>& alongside) {
  const int dw = dest.Width(), dh = dest.Height();
  // Dest pixel (x, y) is source pixel (y, dw - 1 - x): dest column x is
  // source row dw - 1 - x, whose columns 64 TY on lie in source tile
  // column TY.
  TurnBlock(
      src, dest, alongside,
      [&](TPixel* buf, int tx, int ty) {
        const int rows = std::min(TileSize, dh - ty * TileSize);
        for (int i = 0; i < TileSize && tx * TileSize + i < dw; ++i) {
          const int sy = dw - 1 - (tx * TileSize + i);
          const TPX* t = src.GetTile(ty, sy >> 6);
          if (!t) {
            for (int j = 0; j < rows; ++j) buf[j * TileSize + i] = src.BlankColor();
            continue;
          }
          const TPixel* in = t->Row(sy & 63);
          for (int j = 0; j < rows; ++j) buf[j * TileSize + i] = in[j];
        }
      },
      [&](int tx, int ty) {
        const int hi = dw - 1 - tx * TileSize;
        const int lo = std::max(0, hi - (TileSize - 1));
        return src.GetTile(ty, hi >> 6) || src.GetTile(ty, lo >> 6);
      });
}

void RotateBlockLeftTo(const TBlockImage& src, TBlockImage& dest,
                       const std::function<void()>& alongside) {
  const int dw = dest.Width(), dh = dest.Height();
  // Dest pixel (x, y) is source pixel (dh - 1 - y, x): dest column x is
  // source row x, in source tile row TX, read from its end.
  TurnBlock(
      src, dest, alongside,
      [&](TPixel* buf, int tx, int ty) {
        const int rows = std::min(TileSize, dh - ty * TileSize);
        const int top = dh - 1 - ty * TileSize;  // source column of row 0
        for (int i = 0; i < TileSize && tx * TileSize + i < dw; ++i) {
          const int sy = tx * TileSize + i;
          for (int j = 0; j < rows;) {
            const int sx = top - j;
            // The run of rows whose source columns share sx's tile.
            const int n = std::min(rows - j, (sx & 63) + 1);
            const TPX* t = src.GetTile(sx >> 6, sy >> 6);
            if (t) {
              const TPixel* in = t->Row(sy & 63);
              for (int k = 0; k < n; ++k) buf[(j + k) * TileSize + i] = in[(sx & 63) - k];
            } else {
              for (int k = 0; k < n; ++k) buf[(j + k) * TileSize + i] = src.BlankColor();
            }
            j += n;
          }
        }
      },
      [&](int tx, int ty) {
        const int hi = dh - 1 - ty * TileSize;
        const int lo = std::max(0, hi - (TileSize - 1));
        return src.GetTile(hi >> 6, tx) || src.GetTile(lo >> 6, tx);
      });
}
