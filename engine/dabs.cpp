// The brush dabs that paint into image blocks: the colour disc, the blur disc
// and the masked blur of the second blur brush.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#endif

#include "engine/blend_rows.h"
#include "engine/block.h"
#include "engine/blur_columns.h"
#include "engine/disc.h"
#include "engine/numeric.h"

void TBlockImage::DrawDisc(TPixel Color, bool Soft, float CX, float CY, float Radius,
                           float Opacity) {
  const TDiscClip clip{0, 0, StoreWidth(), StoreHeight()};
  const TPixel c = Color | 0xFF000000u;
  // The disc comes a row at a time and each tile's piece of a row is
  // blended as one run by the row kernel, which is the lerp step of
  // BlendPixel; a full alpha stores the colour whole, as BlendPixel does,
  // and an alpha of 0 changes nothing. The tile is made for every piece, as
  // it was for every pixel.
  thread_local std::vector<uint8_t> alphas;
  // A soft disc (from radius 3 on) tops out at 254, so it needs no search
  // for full alphas.
  const bool canBeFull = !Soft || !(Radius >= 3.0f);
  RasterizeDiscRows(Soft, CX, CY, Radius, Opacity, clip, alphas,
                    [&](int64_t y, int64_t x0, size_t n, uint8_t* a) {
                      const int iy = static_cast<int>(y);
                      for (int64_t x = x0, end = x0 + static_cast<int64_t>(n); x < end;) {
                        const int ix = static_cast<int>(x);
                        const int64_t piece =
                            std::min<int64_t>(end - x, TileSize - TileOffsetOf(ix));
                        uint8_t* m = a + (x - x0);
                        TPX* tile = GetTile(TileIndexOf(ix), TileIndexOf(iy));
                        if (!tile) tile = NeedImage(TileIndexOf(ix), TileIndexOf(iy));
                        if (tile) {
                          TPixel* row = tile->Row(TileOffsetOf(iy)) + TileOffsetOf(ix);
                          if (canBeFull && std::memchr(m, 255, static_cast<size_t>(piece)))
                            for (int64_t i = 0; i < piece; ++i)
                              if (m[i] == 255) row[i] = c, m[i] = 0;
                          blend_rows::MaskLerpRow(m, c, row, static_cast<size_t>(piece));
                        }
                        x += piece;
                      }
                    });
}

namespace {

uint64_t Sq(int64_t v) {
  const uint64_t m = static_cast<uint64_t>(v < 0 ? -v : v);
  return m * m;
}

struct Rgb {
  uint64_t r = 0, g = 0, b = 0;
  void Add(TPixel p, uint64_t times = 1) {
    r += ((p >> 16) & 255) * times;
    g += ((p >> 8) & 255) * times;
    b += (p & 255) * times;
  }
  void Sub(TPixel p) {
    r -= (p >> 16) & 255;
    g -= (p >> 8) & 255;
    b -= p & 255;
  }
  void Add(const Rgb& o, uint64_t times = 1) {
    r += o.r * times;
    g += o.g * times;
    b += o.b * times;
  }
};

// floor(n / d) as (n M) >> L for every n <= maxN, where that is exact (Ok):
// with M = ceil(2^L / d), M d = 2^L + e for some 0 <= e < d, and as for
// TExactDiv the quotient is exact when maxN d <= 2^L; L is the smallest such
// and the product n M must fit in 64 bits.
struct TShortDiv {
  uint64_t M = 0;
  int L = 0;
  bool Ok = false;
  TShortDiv(uint64_t d, uint64_t maxN) {
    using U = unsigned __int128;
    if (d == 0) return;
    while (L < 64 && static_cast<U>(maxN) * d > (static_cast<U>(1) << L)) ++L;
    if (L >= 64) return;
    const U m = ((static_cast<U>(1) << L) - 1) / d + 1;
    if (m * maxN >= (static_cast<U>(1) << 64)) return;
    M = static_cast<uint64_t>(m);
    Ok = true;
  }
  uint64_t operator()(uint64_t n) const { return (n * M) >> L; }
};

// How the 2k + 1 positions c - k .. c + k fall on a clamped axis 0..n - 1:
// `before` of them read position 0, `after` read n - 1 and the rest read
// lo..hi directly.
struct ClampedRange {
  int64_t before = 0, after = 0, lo = 0, hi = -1;
};

ClampedRange ClampBox(int64_t c, int64_t k, int64_t n) {
  ClampedRange r;
  const int64_t a = c - k, b = c + k;
  r.before = std::clamp<int64_t>(-a, 0, b - a + 1);
  r.after = std::clamp<int64_t>(b - (n - 1), 0, b - a + 1);
  r.lo = std::max<int64_t>(a, 0);
  r.hi = std::min<int64_t>(b, n - 1);
  if (r.before + r.after >= b - a + 1) r.hi = r.lo - 1;  // everything clamped
  return r;
}

// Sums of the source columns a .. b (clamped into the source) over the rows
// of the box around row y, added into out[0 ..]. read(v, a, n, pixels) reads
// n pixels of source row v from column a on, clamped.
template <class Read>
void AddColumnSums(Read& read, int64_t k, int64_t y, int64_t a, int64_t b, int64_t sh, Rgb* out,
                   std::vector<TPixel>& row) {
  const size_t n = static_cast<size_t>(b - a + 1);
  row.resize(n);
  auto add = [&](int64_t v, uint64_t times) {
    read(static_cast<int>(v), a, static_cast<int>(n), row.data());
    for (size_t i = 0; i < n; ++i) out[i].Add(row[i], times);
  };
  const ClampedRange rows = ClampBox(y, k, sh);
  if (rows.before) add(0, static_cast<uint64_t>(rows.before));
  if (rows.after) add(sh - 1, static_cast<uint64_t>(rows.after));
  for (int64_t v = rows.lo; v <= rows.hi; ++v) add(v, 1);
}

// The column sums of columns u0 .. u1 for the box around row y0, from what
// the cache holds where it can (see engine/blur_columns.h), added into out
// (which holds zeros).
template <class Read>
void CachedColumnSums(TBlurColumns& c, const TBlockImage& Src, Read& read, int64_t k, int64_t y0,
                      int64_t u0, int64_t u1, int64_t sw, int64_t sh, std::vector<Rgb>& out,
                      std::vector<TPixel>& row, std::vector<TPixel>& gone) {
  if (c.Src != &Src || c.K != k || c.Width != sw || c.Height != sh) {
    c.Src = &Src, c.K = k, c.Width = sw, c.Height = sh;
    c.U0 = 0, c.U1 = -1;
  }
  // Only the columns this dab reads are kept: sliding costs their width.
  int64_t a = std::max(c.U0, u0), b = std::min(c.U1, u1);
  auto at = [&](int64_t u) { return c.Sums.data() + 3 * (u - c.U0); };
  auto clampRow = [&](int64_t v) { return std::clamp<int64_t>(v, 0, sh - 1); };
  if (a <= b && c.Row != y0) {
    const int64_t steps = y0 > c.Row ? y0 - c.Row : c.Row - y0;
    const int64_t boxRows = std::min(2 * k + 1, sh);
    if (2 * steps >= boxRows) {
      a = 0, b = -1;  // summing afresh costs less
    } else {
      const size_t n = static_cast<size_t>(b - a + 1);
      row.resize(n), gone.resize(n);
      const int64_t dir = y0 > c.Row ? 1 : -1;
      for (int64_t y = c.Row; y != y0; y += dir) {
        // Moving down the row y + k + 1 enters and y - k leaves; moving up
        // y - k - 1 enters and y + k leaves.
        const int64_t in = clampRow(dir > 0 ? y + k + 1 : y - k - 1);
        const int64_t gn = clampRow(dir > 0 ? y - k : y + k);
        if (in == gn) continue;
        read(static_cast<int>(in), a, static_cast<int>(n), row.data());
        read(static_cast<int>(gn), a, static_cast<int>(n), gone.data());
        for (size_t i = 0; i < n; ++i) {
          uint64_t* s = at(a + static_cast<int64_t>(i));
          const uint64_t p = row[i], q = gone[i];
          s[0] = s[0] + ((p >> 16) & 255) - ((q >> 16) & 255);
          s[1] = s[1] + ((p >> 8) & 255) - ((q >> 8) & 255);
          s[2] = s[2] + (p & 255) - (q & 255);
        }
      }
    }
  }
  // The columns held, then those not held summed afresh.
  for (int64_t u = a; u <= b; ++u) {
    const uint64_t* s = at(u);
    out[static_cast<size_t>(u - u0)] = Rgb{s[0], s[1], s[2]};
  }
  auto sumInto = [&](int64_t from, int64_t to) {
    if (from <= to) AddColumnSums(read, k, y0, from, to, sh, out.data() + (from - u0), row);
  };
  if (a > b) {
    sumInto(u0, u1);
  } else {
    sumInto(u0, a - 1);
    sumInto(b + 1, u1);
  }
  // Kept for the next dab: just this dab's columns, so that a dab costs
  // what it reads, not the width of the source.
  c.Sums.resize(static_cast<size_t>(u1 - u0 + 1) * 3);
  for (int64_t u = u0; u <= u1; ++u) {
    const Rgb& o = out[static_cast<size_t>(u - u0)];
    uint64_t* s = c.Sums.data() + 3 * (u - u0);
    s[0] = o.r, s[1] = o.g, s[2] = o.b;
  }
  c.U0 = u0, c.U1 = u1, c.Row = y0;
}

// Whether the sums c keeps serve a dab reading columns u0 .. u1 for the box
// around row y0 (CachedColumnSums would slide them rather than start afresh).
bool KeepsColumns(const TBlurColumns& c, const TBlockImage& Src, int64_t k, int64_t y0, int64_t u0,
                  int64_t u1, int64_t sw, int64_t sh) {
  if (c.Src != &Src || c.K != k || c.Width != sw || c.Height != sh) return false;
  if (std::max(c.U0, u0) > std::min(c.U1, u1)) return false;
  const int64_t steps = y0 > c.Row ? y0 - c.Row : c.Row - y0;
  return 2 * steps < std::min(2 * k + 1, sh);
}

// The colours and alphas of n blur pixels from the lanes' prefix sums:
// pixel i's box sums are p[i + span] - p[i] (modulo 2^32: each is below
// 2^31), its top-left sample is t0 + 4 i across and dy2 is the square of its
// offset down. The divisions are by rounded reciprocals plus a nudge of
// 2^-36: for a quotient below 256 the rounding errors stay below 2^-43, so
// for divisors below 2^34 the truncation is the integer quotient (an exact
// quotient rises by the nudge only, any other lies at least 1 / divisor
// below the next integer). All other values are exact in doubles.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Wider lanes where the processor has them (chosen once, at load time).
#define QUILL_DAB_LANES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define QUILL_DAB_LANES
#endif
QUILL_DAB_LANES
void BlurRunLanes(const uint32_t* __restrict pr, const uint32_t* __restrict pg,
                  const uint32_t* __restrict pb, size_t span, size_t n, int32_t t0, double dy2,
                  double perBox, double perRR, TPixel* __restrict colors,
                  uint8_t* __restrict alphas) {
  constexpr double kNudge = 1.0 / (uint64_t{1} << 36);
  // 32-bit counters and sums, so the loop runs in vector lanes; it runs on
  // to a multiple of 16 pixels (callers leave room: the extra values are
  // not used), so no pixel takes the scalar remainder.
  const int32_t count = static_cast<int32_t>((n + 15) & ~size_t{15});
  const int32_t width = static_cast<int32_t>(span);
  for (int32_t i = 0; i < count; ++i) {
    const auto sr = static_cast<int32_t>(pr[i + width] - pr[i]);
    const auto sg = static_cast<int32_t>(pg[i + width] - pg[i]);
    const auto sb = static_cast<int32_t>(pb[i + width] - pb[i]);
    const auto r = TruncI(static_cast<double>(sr) * perBox + kNudge);
    const auto g = TruncI(static_cast<double>(sg) * perBox + kNudge);
    const auto b = TruncI(static_cast<double>(sb) * perBox + kNudge);
    const double t = static_cast<double>(t0 + 4 * i);
    const auto f = TruncI((t * t + dy2) * 255.0 * perRR + kNudge);
    colors[i] = 0xFF000000u | static_cast<uint32_t>(r << 16 | g << 8 | b);
    alphas[i] = static_cast<uint8_t>(255 - f);
  }
}

// The hottest loops of the blur dab with packed sums (below) are also built
// for full 512-bit registers: the compiler's AVX-512 clones above keep to
// 256 bits. Chosen once, at first use; the same arithmetic at every width.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUILL_DAB_WIDE 1
#define QUILL_DAB_WIDE_TARGET \
  __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,prefer-vector-width=512")))
bool HasWideDabLanes() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return has;
}
#else
#define QUILL_DAB_WIDE 0
#endif

// BlurRunLanes over one prefix p of the three channels packed in 21-bit
// fields (red highest), for boxes whose sums stay below 2^21.
[[gnu::always_inline]] inline void BlurRunPackedBody(const uint64_t* __restrict p, size_t span,
                                                     size_t n, int32_t t0, double dy2,
                                                     double perBox, double perRR,
                                                     TPixel* __restrict colors,
                                                     uint8_t* __restrict alphas) {
  constexpr double kNudge = 1.0 / (uint64_t{1} << 36);
  constexpr uint64_t kField = (uint64_t{1} << 21) - 1;
  const int32_t count = static_cast<int32_t>((n + 15) & ~size_t{15});
  const int32_t width = static_cast<int32_t>(span);
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t d = p[i + width] - p[i];
    const auto sr = static_cast<int32_t>(d >> 42);
    const auto sg = static_cast<int32_t>((d >> 21) & kField);
    const auto sb = static_cast<int32_t>(d & kField);
    const auto r = TruncI(static_cast<double>(sr) * perBox + kNudge);
    const auto g = TruncI(static_cast<double>(sg) * perBox + kNudge);
    const auto b = TruncI(static_cast<double>(sb) * perBox + kNudge);
    const double t = static_cast<double>(t0 + 4 * i);
    const auto f = TruncI((t * t + dy2) * 255.0 * perRR + kNudge);
    colors[i] = 0xFF000000u | static_cast<uint32_t>(r << 16 | g << 8 | b);
    alphas[i] = static_cast<uint8_t>(255 - f);
  }
}

// Source pixel p's colour bytes in the 21-bit fields of BlurRunPacked.
[[gnu::always_inline]] inline uint64_t PackRgb(uint64_t p) {
  return (p & 0xFF) | (p & 0xFF00) << 13 | (p & 0xFF0000) << 26;
}

// Packed column sums as one source row enters the box and one leaves:
// c[i] gains pixel in[i] and loses out[i]. Each field stays in range (it is
// the column's true sum), so sums modulo 2^64 hold all three exactly.
[[gnu::always_inline]] inline void SlidePackedColumnsBody(uint64_t* __restrict c,
                                                          const TPixel* __restrict in,
                                                          const TPixel* __restrict out, size_t n) {
  for (size_t i = 0; i < n; ++i) c[i] += PackRgb(in[i]) - PackRgb(out[i]);
}

// Adds times copies of source row in to the packed column sums c (times
// is at most the box's height, so every field stays in range).
[[gnu::always_inline]] inline void AddPackedRowBody(uint64_t* __restrict c,
                                                    const TPixel* __restrict in, size_t n,
                                                    uint64_t times) {
  for (size_t i = 0; i < n; ++i) c[i] += PackRgb(in[i]) * times;
}

QUILL_DAB_LANES
void AddPackedRowLanes(uint64_t* __restrict c, const TPixel* __restrict in, size_t n,
                       uint64_t times) {
  AddPackedRowBody(c, in, n, times);
}

QUILL_DAB_LANES
void BlurRunPackedLanes(const uint64_t* __restrict p, size_t span, size_t n, int32_t t0, double dy2,
                        double perBox, double perRR, TPixel* __restrict colors,
                        uint8_t* __restrict alphas) {
  BlurRunPackedBody(p, span, n, t0, dy2, perBox, perRR, colors, alphas);
}

QUILL_DAB_LANES
void SlidePackedColumnsLanes(uint64_t* __restrict c, const TPixel* __restrict in,
                             const TPixel* __restrict out, size_t n) {
  SlidePackedColumnsBody(c, in, out, n);
}

#if QUILL_DAB_WIDE
QUILL_DAB_WIDE_TARGET
void BlurRunPackedWide(const uint64_t* __restrict p, size_t span, size_t n, int32_t t0, double dy2,
                       double perBox, double perRR, TPixel* __restrict colors,
                       uint8_t* __restrict alphas) {
  BlurRunPackedBody(p, span, n, t0, dy2, perBox, perRR, colors, alphas);
}

QUILL_DAB_WIDE_TARGET
void SlidePackedColumnsWide(uint64_t* __restrict c, const TPixel* __restrict in,
                            const TPixel* __restrict out, size_t n) {
  SlidePackedColumnsBody(c, in, out, n);
}

QUILL_DAB_WIDE_TARGET
void AddPackedRowWide(uint64_t* __restrict c, const TPixel* __restrict in, size_t n,
                      uint64_t times) {
  AddPackedRowBody(c, in, n, times);
}
#endif

// out[i + 1] = c[0] + .. + c[i] for i < n, out[0] = 0 (modulo 2^64).
[[gnu::always_inline]] inline void PrefixSumsBody(const uint64_t* __restrict c,
                                                  uint64_t* __restrict out, size_t n,
                                                  uint64_t run) {
  for (size_t i = 0; i < n; ++i) out[i + 1] = run += c[i];
}

#if QUILL_DAB_WIDE
// Eight sums at a time: each register's prefix in three shifted adds, plus
// the running total of the registers before it. (The zero-masked shifts:
// GCC 12 warns about the plain intrinsic's undefined pass-through operand.)
QUILL_DAB_WIDE_TARGET
void PrefixSumsWide(const uint64_t* __restrict c, uint64_t* __restrict out, size_t n) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i top = _mm512_set1_epi64(7);
  __m512i carry = zero;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m512i x = _mm512_loadu_si512(c + i);
    x = _mm512_add_epi64(x, _mm512_maskz_alignr_epi64(0xFF, x, zero, 7));
    x = _mm512_add_epi64(x, _mm512_maskz_alignr_epi64(0xFF, x, zero, 6));
    x = _mm512_add_epi64(x, _mm512_maskz_alignr_epi64(0xFF, x, zero, 4));
    x = _mm512_add_epi64(x, carry);
    _mm512_storeu_si512(out + i + 1, x);
    carry = _mm512_maskz_permutexvar_epi64(0xFF, top, x);
  }
  PrefixSumsBody(c + i, out + i, n - i, i > 0 ? out[i] : 0);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUILL_DAB_AVX2 1
#define QUILL_DAB_AVX2_TARGET __attribute__((target("avx2")))
bool HasAvx2DabLanes() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// BlurRunPackedBody by hand for AVX2, which has no 64-bit to 32-bit
// narrowing or 64-bit integer conversion (the compiler's form shuffles every
// field down to 32 bits first). The means are taken as the exact integer
// quotients (sum meanM) >> meanL, which the body's doubles also give; the
// falloff is the body's, its exact products stepped on by sums. Four pixels
// at a time.
QUILL_DAB_AVX2_TARGET
void BlurRunPackedAvx2(const uint64_t* __restrict p, size_t span, size_t n, int32_t t0, double dy2,
                       double perRR, TPixel* __restrict colors, uint8_t* __restrict alphas,
                       uint64_t meanM, int meanL) {
  constexpr double kNudge = 1.0 / (uint64_t{1} << 36);
  const int32_t count = static_cast<int32_t>((n + 15) & ~size_t{15});
  const size_t width = span;
  const __m256i field = _mm256_set1_epi64x((int64_t{1} << 21) - 1);
  const __m256d rrInv = _mm256_set1_pd(perRR);
  const __m256d nudge = _mm256_set1_pd(kNudge), d2 = _mm256_set1_pd(dy2);
  const __m256d full = _mm256_set1_pd(255.0);
  const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m128i all = _mm_set1_epi32(255);
  const __m128i lowBytes =
      _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  // (t t + dy2) 255 as the body has it for the first four pixels, then
  // stepped on by its differences: 255 (32 t + 256) as t steps by 16, which
  // itself grows by 255 512. With rr at most 2^34 every t is below 2^18 and
  // all these values are integers below 2^53, so each sum is exact and equal
  // to the body's products.
  const __m256d t =
      _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(t0), _mm_setr_epi32(0, 4, 8, 12)));
  __m256d fall = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(t, t), d2), full);
  __m256d fallStep =
      _mm256_add_pd(_mm256_mul_pd(t, _mm256_set1_pd(255.0 * 32)), _mm256_set1_pd(255.0 * 256));
  const __m256d fallStep2 = _mm256_set1_pd(255.0 * 512);
  const __m256i m = _mm256_set1_epi64x(static_cast<int64_t>(meanM));
  const __m128i l = _mm_cvtsi32_si128(meanL);
  const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  for (int32_t i = 0; i < count; i += 4) {
    const __m256i d =
        _mm256_sub_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + width)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    // The means as the quotients of the multiplication by meanM (fields
    // below 2^21 and meanM below 2^32: the products fit 64 bits), put
    // together in the 64-bit lanes, their low halves taken at the end.
    const __m256i r = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(d, 42), m), l);
    const __m256i g = _mm256_srl_epi64(
        _mm256_mul_epu32(_mm256_and_si256(_mm256_srli_epi64(d, 21), field), m), l);
    const __m256i b = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_and_si256(d, field), m), l);
    const __m256i rgb =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi64(r, 16), _mm256_slli_epi64(g, 8)), b);
    const __m128i c =
        _mm_or_si128(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(rgb, low)), opaque);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colors + i), c);
    const __m256d q = _mm256_add_pd(_mm256_mul_pd(fall, rrInv), nudge);
    fall = _mm256_add_pd(fall, fallStep);
    fallStep = _mm256_add_pd(fallStep, fallStep2);
    const __m128i a = _mm_sub_epi32(all, _mm256_cvttpd_epi32(q));
    const int32_t four = _mm_cvtsi128_si32(_mm_shuffle_epi8(a, lowBytes));
    std::memcpy(alphas + i, &four, 4);
  }
}

// PackRgb of four pixels: byte shuffles put green 16 bits up in the low half
// of each 64-bit lane and red 8 bits up in the high half, one shift each
// takes them to bits 21 and 42, and blue joins at bit 0.
QUILL_DAB_AVX2_TARGET [[gnu::always_inline]] inline __m256i PackRgb4(const TPixel* in) {
  const __m256i v =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  const __m256i greenRed =
      _mm256_setr_epi8(-1, -1, 1, -1, -1, 2, -1, -1, -1, -1, 5, -1, -1, 6, -1, -1, -1, -1, 9, -1,
                       -1, 10, -1, -1, -1, -1, 13, -1, -1, 14, -1, -1);
  const __m256i blue =
      _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, 4, -1, -1, -1, -1, -1, -1, -1, 8, -1, -1, -1,
                       -1, -1, -1, -1, 12, -1, -1, -1, -1, -1, -1, -1);
  const __m256i shifts = _mm256_setr_epi32(5, 2, 5, 2, 5, 2, 5, 2);
  return _mm256_or_si256(_mm256_sllv_epi32(_mm256_shuffle_epi8(v, greenRed), shifts),
                         _mm256_shuffle_epi8(v, blue));
}

QUILL_DAB_AVX2_TARGET
void SlidePackedColumnsAvx2(uint64_t* __restrict c, const TPixel* __restrict in,
                            const TPixel* __restrict out, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256i* at = reinterpret_cast<__m256i*>(c + i);
    const __m256i d = _mm256_sub_epi64(PackRgb4(in + i), PackRgb4(out + i));
    _mm256_storeu_si256(at, _mm256_add_epi64(_mm256_loadu_si256(at), d));
  }
  SlidePackedColumnsBody(c + i, in + i, out + i, n - i);
}

// AddPackedRowBody in four lanes: the 64-bit product by times from the
// products of its two 32-bit halves (AVX2 multiplies 32 by 32 bits only).
QUILL_DAB_AVX2_TARGET
void AddPackedRowAvx2(uint64_t* __restrict c, const TPixel* __restrict in, size_t n,
                      uint64_t times) {
  const __m256i t = _mm256_set1_epi64x(static_cast<int64_t>(times));
  const __m256i tHigh = _mm256_srli_epi64(t, 32);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256i* at = reinterpret_cast<__m256i*>(c + i);
    const __m256i x = PackRgb4(in + i);
    const __m256i cross =
        _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), t), _mm256_mul_epu32(x, tHigh));
    const __m256i product = _mm256_add_epi64(_mm256_mul_epu32(x, t), _mm256_slli_epi64(cross, 32));
    _mm256_storeu_si256(at, _mm256_add_epi64(_mm256_loadu_si256(at), product));
  }
  AddPackedRowBody(c + i, in + i, n - i, times);
}

// PrefixSumsWide in four lanes: each register's own prefix in two shifted
// adds, off the chain; the running total gains the register's last sum.
QUILL_DAB_AVX2_TARGET
void PrefixSumsAvx2(const uint64_t* __restrict c, uint64_t* __restrict out, size_t n) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i carry = zero;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i));
    // x + (x one lane up) + (that two lanes up).
    x = _mm256_add_epi64(x, _mm256_blend_epi32(_mm256_permute4x64_epi64(x, 0x90), zero, 0x03));
    x = _mm256_add_epi64(x, _mm256_permute2x128_si256(x, x, 0x08));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 1), _mm256_add_epi64(x, carry));
    carry = _mm256_add_epi64(carry, _mm256_permute4x64_epi64(x, 0xFF));
  }
  PrefixSumsBody(c + i, out + i, n - i, i > 0 ? out[i] : 0);
}
#else
#define QUILL_DAB_AVX2 0
#endif

void AddPackedRow(uint64_t* c, const TPixel* in, size_t n, uint64_t times) {
#if QUILL_DAB_WIDE
  if (HasWideDabLanes()) return AddPackedRowWide(c, in, n, times);
#endif
#if QUILL_DAB_AVX2
  if (HasAvx2DabLanes()) return AddPackedRowAvx2(c, in, n, times);
#endif
  AddPackedRowLanes(c, in, n, times);
}

void PrefixSums(const uint64_t* c, uint64_t* out, size_t n) {
  out[0] = 0;
#if QUILL_DAB_WIDE
  if (HasWideDabLanes()) return PrefixSumsWide(c, out, n);
#endif
#if QUILL_DAB_AVX2
  if (HasAvx2DabLanes()) return PrefixSumsAvx2(c, out, n);
#endif
  PrefixSumsBody(c, out, n, 0);
}

// meanM and meanL (when meanM is not 0) give the box means as the integer
// quotients (sum meanM) >> meanL, exact for every box sum (TShortDiv), which
// the double form also gives; without them the AVX2 form is not used.
void BlurRunPacked(const uint64_t* p, size_t span, size_t n, int32_t t0, double dy2, double perBox,
                   double perRR, TPixel* colors, uint8_t* alphas, uint64_t meanM, int meanL) {
#if QUILL_DAB_WIDE
  if (HasWideDabLanes())
    return BlurRunPackedWide(p, span, n, t0, dy2, perBox, perRR, colors, alphas);
#endif
#if QUILL_DAB_AVX2
  if (meanM && HasAvx2DabLanes())
    return BlurRunPackedAvx2(p, span, n, t0, dy2, perRR, colors, alphas, meanM, meanL);
#endif
  (void)meanM, (void)meanL;
  BlurRunPackedLanes(p, span, n, t0, dy2, perBox, perRR, colors, alphas);
}

void SlidePackedColumns(uint64_t* c, const TPixel* in, const TPixel* out, size_t n) {
#if QUILL_DAB_WIDE
  if (HasWideDabLanes()) return SlidePackedColumnsWide(c, in, out, n);
#endif
#if QUILL_DAB_AVX2
  if (HasAvx2DabLanes()) return SlidePackedColumnsAvx2(c, in, out, n);
#endif
  SlidePackedColumnsLanes(c, in, out, n);
}

// The packed sums of columns u0 .. u1 (all within Src) over the box's rows
// around row y0, clamped rows counted, read from the tiles in place (a
// missing tile reads the blank colour).
void PackedColumnSums(const TBlockImage& Src, int64_t k, int64_t y0, int64_t u0, int64_t u1,
                      int64_t sh, std::vector<uint64_t>& cols) {
  cols.assign(static_cast<size_t>(u1 - u0 + 1), 0);
  TPixel blank[TileSize];
  std::fill_n(blank, TileSize, Src.BlankColor());
  auto add = [&](int64_t v, uint64_t times) {
    const int iv = static_cast<int>(v);
    for (int64_t u = u0; u <= u1;) {
      const int ix = static_cast<int>(u & 63);
      const int64_t n = std::min<int64_t>(u1 + 1 - u, TileSize - ix);
      const TPX* t = Src.GetTile(static_cast<int>(u >> 6), TileIndexOf(iv));
      const TPixel* p = t ? t->Row(TileOffsetOf(iv)) + ix : blank;
      AddPackedRow(cols.data() + (u - u0), p, static_cast<size_t>(n), times);
      u += n;
    }
  };
  const ClampedRange rows = ClampBox(y0, k, sh);
  if (rows.before) add(0, static_cast<uint64_t>(rows.before));
  if (rows.after) add(sh - 1, static_cast<uint64_t>(rows.after));
  for (int64_t v = rows.lo; v <= rows.hi; ++v) add(v, 1);
}

// Keeps the packed sums of columns u0 .. u1 in c for the next dab, as
// CachedColumnSums leaves them.
void KeepPackedColumns(TBlurColumns& c, const TBlockImage& Src, int64_t k, int64_t y0, int64_t u0,
                       int64_t u1, int64_t sw, int64_t sh, const std::vector<uint64_t>& cols) {
  constexpr uint64_t kField = (uint64_t{1} << 21) - 1;
  c.Src = &Src, c.K = k, c.Width = sw, c.Height = sh;
  c.Sums.resize(cols.size() * 3);
  for (size_t i = 0; i < cols.size(); ++i) {
    c.Sums[3 * i] = cols[i] >> 42;
    c.Sums[3 * i + 1] = (cols[i] >> 21) & kField;
    c.Sums[3 * i + 2] = cols[i] & kField;
  }
  c.U0 = u0, c.U1 = u1, c.Row = y0;
}

QUILL_DAB_LANES
void SoftRunAlphasLanes(uint8_t* out, int32_t n, int32_t t0, double dy2, double perRR, int32_t a) {
  constexpr double kNudge = 1.0 / (uint64_t{1} << 36);
  // On to a multiple of 16 (the caller leaves room), as BlurRunLanes.
  const int32_t count = (n + 15) & ~15;
  for (int32_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(t0 + 4 * i);
    const auto q = TruncI((t * t + dy2) * 255.0 * perRR + kNudge);
    out[i] = static_cast<uint8_t>((a * (255 - q)) >> 8);
  }
}

#if QUILL_DAB_AVX2
// SoftRunAlphasLanes by hand for AVX2, sixteen pixels at a time: the
// falloff's exact products (t t + dy2) 255 stepped on by sums as in
// BlurRunPackedAvx2 (t advances by 64 a step, each group of four lanes by
// 255 (128 t + 4096), which grows by 255 8192), for t and dy2 small enough
// that every such value is an integer below 2^53.
QUILL_DAB_AVX2_TARGET
void SoftRunAlphasAvx2(uint8_t* out, int32_t n, int32_t t0, double dy2, double perRR, int32_t a) {
  constexpr double kNudge = 1.0 / (uint64_t{1} << 36);
  const int32_t count = (n + 15) & ~15;
  const __m256d rrInv = _mm256_set1_pd(perRR), nudge = _mm256_set1_pd(kNudge);
  const __m256d full = _mm256_set1_pd(255.0), d2 = _mm256_set1_pd(dy2);
  const __m256d step2 = _mm256_set1_pd(255.0 * 8192);
  const __m128i all = _mm_set1_epi32(255), byte = _mm_set1_epi32(255), a4 = _mm_set1_epi32(a);
  __m256d fall[4], step[4];
  for (int g = 0; g < 4; ++g) {
    const __m256d t =
        _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(t0 + 16 * g), _mm_setr_epi32(0, 4, 8, 12)));
    fall[g] = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(t, t), d2), full);
    step[g] =
        _mm256_add_pd(_mm256_mul_pd(t, _mm256_set1_pd(255.0 * 128)), _mm256_set1_pd(255.0 * 4096));
  }
  for (int32_t i = 0; i < count; i += 16) {
    __m128i v[4];
    for (int g = 0; g < 4; ++g) {
      const __m128i q = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(fall[g], rrInv), nudge));
      fall[g] = _mm256_add_pd(fall[g], step[g]);
      step[g] = _mm256_add_pd(step[g], step2);
      // The low byte of (a (255 - q)) >> 8, so the packs below saturate nothing.
      v[g] = _mm_and_si128(_mm_srai_epi32(_mm_mullo_epi32(a4, _mm_sub_epi32(all, q)), 8), byte);
    }
    const __m128i bytes =
        _mm_packus_epi16(_mm_packus_epi32(v[0], v[1]), _mm_packus_epi32(v[2], v[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
  }
}
#endif

}  // namespace

void disc_detail::SoftRunAlphas(uint8_t* out, int32_t n, int32_t t0, double dy2, double perRR,
                                int32_t a) {
#if QUILL_DAB_AVX2
  // The stepped falloff is exact while 255 (t^2 + dy2) stays below 2^53:
  // t below 2^22 and dy2 an integer below 2^44 keep it so (rr <= 2^34 gives
  // far less).
  const int64_t tEnd = int64_t{t0} + 4 * int64_t{(n + 15) & ~15};
  const bool small = std::abs(int64_t{t0}) < (int64_t{1} << 22) &&
                     std::abs(tEnd) < (int64_t{1} << 22) && dy2 >= 0 &&
                     dy2 < static_cast<double>(uint64_t{1} << 44) && dy2 == std::trunc(dy2);
  if (!HasWideDabLanes() && HasAvx2DabLanes() && small)
    return SoftRunAlphasAvx2(out, n, t0, dy2, perRR, a);
#endif
  SoftRunAlphasLanes(out, n, t0, dy2, perRR, a);
}

void TBlockImage::BlurDisc(const TBlockImage& Src, int BoxRadius, float CX, float CY, float Radius,
                           TBlurColumns* Columns) {
  // The box is at least 3 x 3. Its radius is bounded so the sums stay exact
  // in 64 bits; the brushes give at most a few hundred.
  const int64_t k = std::clamp(BoxRadius, 1, 1 << 20);
  const int64_t r4 = TruncI(4.0 * Radius);
  if (r4 == 0) return;
  const uint64_t rr = Sq(r4);
  const int64_t cx4 = TruncI(4.0 * CX), cy4 = TruncI(4.0 * CY);
  const int64_t x0 = std::max<int64_t>(TruncI(double{CX} - Radius), 0);
  const int64_t x1 = std::min<int64_t>(TruncI(double{CX} + Radius + 1), StoreWidth() - 1);
  const int64_t y0 = std::max<int64_t>(TruncI(double{CY} - Radius), 0);
  const int64_t y1 = std::min<int64_t>(TruncI(double{CY} + Radius + 1), StoreHeight() - 1);
  if (x0 > x1 || y0 > y1) return;

  // Src reads are clamped into Src (an empty one reads its pixel (0, 0)).
  const int64_t sw = std::max(Src.Width(), 1), sh = std::max(Src.Height(), 1);
  // Exact box sums at a cost independent of k: per source column, a running
  // sum over the box's rows (clamped rows counted, not read), then per row a
  // prefix sum over the columns.
  const int64_t u0 = std::clamp<int64_t>(x0 - k, 0, sw - 1);
  const int64_t u1 = std::clamp<int64_t>(x1 + k, 0, sw - 1);
  const size_t nu = static_cast<size_t>(u1 - u0 + 1);
  // Working rows kept by the thread: a stroke puts thousands of small dabs.
  thread_local std::vector<Rgb> colSum, prefix;
  thread_local std::vector<TPixel> row, gone;
  colSum.assign(nu, Rgb{});
  row.resize(nu), gone.resize(nu);
  auto clampRow = [&](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, sh - 1)); };
  auto fetch = [&](int64_t v) {
    Src.ReadRowClamped(clampRow(v), u0, static_cast<int>(nu), row.data());
  };
  auto read = [&Src](int v, int64_t a, int n, TPixel* out) { Src.ReadRowClamped(v, a, n, out); };
  const uint64_t boxCount = static_cast<uint64_t>(2 * k + 1) * static_cast<uint64_t>(2 * k + 1);
  // Brush-sized boxes keep their sums packed (below); they are summed afresh
  // straight from the tiles unless the sums kept from the last dab serve.
  const bool packed = rr <= (uint64_t{1} << 34) && boxCount * 255 < (uint64_t{1} << 21);
  // Sums kept from the last dab hold only while Src is not this image.
  TBlurColumns* kept = &Src != this ? Columns : nullptr;
  thread_local std::vector<uint64_t> cols;
  const bool fresh = packed && !(kept && KeepsColumns(*kept, Src, k, y0, u0, u1, sw, sh));
  if (fresh) {
    PackedColumnSums(Src, k, y0, u0, u1, sh, cols);
    if (kept) KeepPackedColumns(*kept, Src, k, y0, u0, u1, sw, sh, cols);
  } else if (kept) {
    CachedColumnSums(*kept, Src, read, k, y0, u0, u1, sw, sh, colSum, row, gone);
  } else {
    AddColumnSums(read, k, y0, u0, u1, sh, colSum.data(), row);
  }
  row.resize(nu), gone.resize(nu);
  // The falloff d2 * 255 / rr (d2 < rr) and the box means (a sum is at most
  // 255 boxCount) by exact reciprocal multiplication where it is proven exact.
  const bool exactFall = rr <= (uint64_t{1} << 28) && ExactDivFits(rr, rr * 255);
  const bool exactMean = boxCount <= (uint64_t{1} << 28) && ExactDivFits(boxCount, boxCount * 255);
  const TExactDiv byRR(exactFall ? rr : 2), byBox(exactMean ? boxCount : 2);
  // And by a 64-bit multiplication where that is exact.
  const TShortDiv fallDiv(rr, rr * 255), boxMean(boxCount, boxCount * 255);
  const bool shortDivs = rr <= (uint64_t{1} << 40) && fallDiv.Ok && boxMean.Ok;
  // Each row's run of colours and alphas, blended a tile's piece at a time.
  thread_local std::vector<TPixel> colors;
  thread_local std::vector<uint8_t> alphas;
  colors.resize(static_cast<size_t>(x1 - x0 + 1) + 16);
  alphas.resize(static_cast<size_t>(x1 - x0 + 1) + 16);
  // Below this radius the run of a row comes from the half chords of its
  // edge lines (as in engine/disc.h), where every square fits in 48 bits.
  const bool chords = r4 < (int64_t{1} << 22);
  // BlendPixel over a row's run: a full alpha stores the colour whole, any
  // other the lerp step of the row kernel.
  auto blendRun = [&](int64_t y, int64_t first, int64_t last) {
    const int iy = static_cast<int>(y);
    for (int64_t x = first; x <= last;) {
      const int ix = static_cast<int>(x);
      const int64_t piece = std::min<int64_t>(last + 1 - x, TileSize - TileOffsetOf(ix));
      const size_t at = static_cast<size_t>(x - first);
      if (TPX* tile = NeedImage(TileIndexOf(ix), TileIndexOf(iy))) {
        TPixel* out = tile->Row(TileOffsetOf(iy)) + TileOffsetOf(ix);
        uint8_t* m = alphas.data() + at;
        const TPixel* c = colors.data() + at;
        if (std::memchr(m, 255, static_cast<size_t>(piece)))
          for (int64_t i = 0; i < piece; ++i)
            if (m[i] == 255) out[i] = c[i], m[i] = 0;
        blend_rows::SourceMaskLerpRow(c, m, out, static_cast<size_t>(piece));
      }
      x += piece;
    }
  };
  // The pixels of row dy with all four corners inside form one run (see
  // engine/disc.h): corner (t, e) is inside when |t| <= h(e), the half chord
  // of line e, so all four for x in [ceil((cx4 - h) / 4),
  // floor((cx4 + h - 4) / 4)] with the shorter chord of lines dy and dy + 4.
  // Cuts [first, last] to it; false when nothing is left.
  auto chordRun = [&](int64_t dy, int64_t& first, int64_t& last) {
    const uint64_t e0 = Sq(dy), e4 = Sq(dy + 4);
    if (e0 >= rr || e4 >= rr) return false;
    const int64_t h = std::min(disc_detail::RootBelow(rr - e0), disc_detail::RootBelow(rr - e4));
    first = std::max(first, -((h - cx4) >> 2));
    last = std::min(last, (cx4 + h - 4) >> 2);
    return first <= last;
  };
  // The rows entering (in) and leaving (out) the boxes, read from the tiles
  // in place (columns u0 .. u1 lie in Src; a missing tile reads blank):
  // piece(at, p, q, n) for each tile's piece, at columns from u0.
  auto forSlidePieces = [&](int in, int out, const TPixel* blank, auto&& piece) {
    for (int64_t u = u0; u <= u1;) {
      const int tx = static_cast<int>(u >> 6), ix = static_cast<int>(u & 63);
      const int64_t n = std::min<int64_t>(u1 + 1 - u, TileSize - ix);
      const TPX* tin = Src.GetTile(tx, TileIndexOf(in));
      const TPX* tout = Src.GetTile(tx, TileIndexOf(out));
      const TPixel* p = tin ? tin->Row(TileOffsetOf(in)) + ix : blank;
      const TPixel* q = tout ? tout->Row(TileOffsetOf(out)) + ix : blank;
      piece(static_cast<size_t>(u - u0), p, q, n);
      u += n;
    }
  };
  // Brush-sized boxes and discs: the sums in vector lanes, the same pixels
  // as the wide form at the end. Boxes up to 8223 samples (k <= 44): every box sum is below 2^21,
  // so a column's three sums are kept in the 21-bit fields of one 64-bit word (red highest), and so
  // are their prefix sums along a row: the difference of two prefixes (modulo 2^64) holds a
  // window's three sums exactly. One add per column and row, in vector lanes.
  if (packed) {
    constexpr uint64_t kField = (uint64_t{1} << 21) - 1;
    thread_local std::vector<uint64_t> pp;
    // With room for the lane loop's overrun past the last prefix.
    pp.resize(nu + 1 + 16);
    std::fill_n(pp.end() - 16, 16, 0u);
    if (!fresh) {
      cols.resize(nu);
      for (size_t i = 0; i < nu; ++i) cols[i] = colSum[i].r << 42 | colSum[i].g << 21 | colSum[i].b;
    }
    TPixel blank[TileSize];
    std::fill_n(blank, TileSize, Src.BlankColor());
    const double perBox = 1.0 / static_cast<double>(boxCount);
    const double perRR = 1.0 / static_cast<double>(rr);
    const uint64_t meanM = boxMean.Ok && boxMean.M < (uint64_t{1} << 32) ? boxMean.M : 0;
    const size_t first0 = static_cast<size_t>(0 - u0), lastCol = static_cast<size_t>(sw - 1 - u0);
    for (int64_t y = y0; y <= y1; ++y) {
      if (y > y0 && clampRow(y + k) != clampRow(y - k - 1)) {
        // Read from the tiles in place (columns u0 .. u1 lie in Src); a
        // missing tile reads the blank colour.
        forSlidePieces(clampRow(y + k), clampRow(y - k - 1), blank,
                       [&](size_t at, const TPixel* p, const TPixel* q, int64_t n) {
                         SlidePackedColumns(cols.data() + at, p, q, static_cast<size_t>(n));
                       });
      }
      const int64_t dy = 4 * y - cy4;
      int64_t first = x0, last = x1;
      if (!chordRun(dy, first, last)) continue;
      // Prefix sums over the columns the run's boxes read.
      const size_t from = static_cast<size_t>(std::clamp(first - k, u0, u1) - u0);
      const size_t to = static_cast<size_t>(std::clamp(last + k, u0, u1) - u0);
      PrefixSums(cols.data() + from, pp.data() + from, to - from + 1);
      // Pixels whose box lies in Src, then those reading clamped columns.
      const int64_t inFrom = std::max(first, k), inTo = std::min(last, sw - 1 - k);
      const uint64_t dy2 = Sq(dy);
      if (inFrom <= inTo) {
        const size_t lo = static_cast<size_t>(inFrom - k - u0);
        const size_t n = static_cast<size_t>(inTo - inFrom + 1);
        const auto t0 = static_cast<int32_t>(4 * inFrom - cx4);
        BlurRunPacked(pp.data() + lo, static_cast<size_t>(2 * k + 1), n, t0,
                      static_cast<double>(dy2), perBox, perRR, colors.data() + (inFrom - first),
                      alphas.data() + (inFrom - first), meanM, boxMean.L);
      }
      for (int64_t x = first; x <= last; ++x) {
        if (x == inFrom && inFrom <= inTo) x = inTo + 1;
        if (x > last) break;
        // Every partial sum lies between 0 and the box's, so in the fields.
        const ClampedRange cbox = ClampBox(x, k, sw);
        uint64_t sum = 0;
        if (cbox.before) sum += cols[first0] * static_cast<uint64_t>(cbox.before);
        if (cbox.after) sum += cols[lastCol] * static_cast<uint64_t>(cbox.after);
        if (cbox.hi >= cbox.lo)
          sum += pp[static_cast<size_t>(cbox.hi - u0 + 1)] - pp[static_cast<size_t>(cbox.lo - u0)];
        const uint64_t d2 = Sq(4 * x - cx4) + dy2;
        const size_t at = static_cast<size_t>(x - first);
        colors[at] = 0xFF000000u | static_cast<TPixel>((sum >> 42) / boxCount) << 16 |
                     static_cast<TPixel>(((sum >> 21) & kField) / boxCount) << 8 |
                     static_cast<TPixel>((sum & kField) / boxCount);
        alphas[at] = static_cast<uint8_t>(255 - d2 * 255 / rr);
      }
      blendRun(y, first, last);
    }
    return;
  }
  // Wider boxes: the column sums in 32-bit lanes, one array per channel (a
  // box sum is below 2^31, so sums modulo 2^32 hold it).
  if (rr <= (uint64_t{1} << 34) && boxCount <= (uint64_t{1} << 23)) {
    thread_local std::vector<uint32_t> lanes;
    // With room for the lane loop's overrun past the last prefix.
    lanes.resize(6 * (nu + 1) + 16);
    std::fill_n(lanes.end() - 16, 16, 0u);
    uint32_t* cr = lanes.data();
    uint32_t* cg = cr + (nu + 1);
    uint32_t* cb = cg + (nu + 1);
    uint32_t* pr = cb + (nu + 1);
    uint32_t* pg = pr + (nu + 1);
    uint32_t* pb = pg + (nu + 1);
    for (size_t i = 0; i < nu; ++i) {
      cr[i] = static_cast<uint32_t>(colSum[i].r);
      cg[i] = static_cast<uint32_t>(colSum[i].g);
      cb[i] = static_cast<uint32_t>(colSum[i].b);
    }
    TPixel blank[TileSize];
    std::fill_n(blank, TileSize, Src.BlankColor());
    const double perBox = 1.0 / static_cast<double>(boxCount);
    const double perRR = 1.0 / static_cast<double>(rr);
    for (int64_t y = y0; y <= y1; ++y) {
      if (y > y0 && clampRow(y + k) != clampRow(y - k - 1)) {
        // Read from the tiles in place (columns u0 .. u1 lie in Src); a
        // missing tile reads the blank colour.
        forSlidePieces(clampRow(y + k), clampRow(y - k - 1), blank,
                       [&](size_t at, const TPixel* p, const TPixel* q, int64_t n) {
                         for (int64_t i = 0; i < n; ++i) {
                           cr[at + i] += ((p[i] >> 16) & 255) - ((q[i] >> 16) & 255);
                           cg[at + i] += ((p[i] >> 8) & 255) - ((q[i] >> 8) & 255);
                           cb[at + i] += (p[i] & 255) - (q[i] & 255);
                         }
                       });
      }
      const int64_t dy = 4 * y - cy4;
      int64_t first = x0, last = x1;
      if (!chordRun(dy, first, last)) continue;
      // Prefix sums over the columns the run's boxes read.
      const size_t from = static_cast<size_t>(std::clamp(first - k, u0, u1) - u0);
      const size_t to = static_cast<size_t>(std::clamp(last + k, u0, u1) - u0);
      // Pixels whose box lies in Src, then those reading clamped columns.
      const int64_t inFrom = std::max(first, k), inTo = std::min(last, sw - 1 - k);
      const bool inner = inFrom <= inTo;
      {
        uint32_t r = 0, g = 0, b = 0;
        pr[from] = pg[from] = pb[from] = 0;
        for (size_t i = from; i <= to; ++i) {
          r += cr[i], g += cg[i], b += cb[i];
          pr[i + 1] = r, pg[i + 1] = g, pb[i + 1] = b;
        }
      }
      const uint64_t dy2 = Sq(dy);
      if (inner) {
        const size_t lo = static_cast<size_t>(inFrom - k - u0);
        const size_t n = static_cast<size_t>(inTo - inFrom + 1);
        const auto t0 = static_cast<int32_t>(4 * inFrom - cx4);
        TPixel* c = colors.data() + (inFrom - first);
        uint8_t* a = alphas.data() + (inFrom - first);
        BlurRunLanes(pr + lo, pg + lo, pb + lo, static_cast<size_t>(2 * k + 1), n, t0,
                     static_cast<double>(dy2), perBox, perRR, c, a);
      }
      for (int64_t x = first; x <= last; ++x) {
        if (x == inFrom && inFrom <= inTo) x = inTo + 1;
        if (x > last) break;
        const ClampedRange cols = ClampBox(x, k, sw);
        uint64_t sr = 0, sg = 0, sb = 0;
        const size_t first0 = static_cast<size_t>(0 - u0),
                     lastCol = static_cast<size_t>(sw - 1 - u0);
        if (cols.before) {
          const uint64_t n = static_cast<uint64_t>(cols.before);
          sr += cr[first0] * n, sg += cg[first0] * n, sb += cb[first0] * n;
        }
        if (cols.after) {
          const uint64_t n = static_cast<uint64_t>(cols.after);
          sr += cr[lastCol] * n, sg += cg[lastCol] * n, sb += cb[lastCol] * n;
        }
        if (cols.hi >= cols.lo) {
          const size_t hi = static_cast<size_t>(cols.hi - u0 + 1),
                       lo = static_cast<size_t>(cols.lo - u0);
          sr += pr[hi] - pr[lo], sg += pg[hi] - pg[lo], sb += pb[hi] - pb[lo];
        }
        const uint64_t d2 = Sq(4 * x - cx4) + dy2;
        const size_t at = static_cast<size_t>(x - first);
        colors[at] = 0xFF000000u | static_cast<TPixel>(sr / boxCount) << 16 |
                     static_cast<TPixel>(sg / boxCount) << 8 | static_cast<TPixel>(sb / boxCount);
        alphas[at] = static_cast<uint8_t>(255 - d2 * 255 / rr);
      }
      blendRun(y, first, last);
    }
    return;
  }
  prefix.assign(nu + 1, Rgb{});
  for (int64_t y = y0; y <= y1; ++y) {
    // The row entering the box and the one leaving it; when both clamp to
    // the same source row the sums stay as they are.
    if (y > y0 && clampRow(y + k) != clampRow(y - k - 1)) {
      fetch(y + k);
      gone.swap(row);
      fetch(y - k - 1);
      gone.swap(row);
      for (size_t i = 0; i < nu; ++i) {
        colSum[i].Add(row[i]);
        colSum[i].Sub(gone[i]);
      }
    }
    const int64_t dy = 4 * y - cy4;
    // The pixels with all four corners inside form one run of the row (see
    // engine/disc.h).
    int64_t first = x0, last = x1;
    if (chords) {
      if (!chordRun(dy, first, last)) continue;
    } else {
      auto inside = [&](int64_t a, int64_t b) { return Sq(a) + Sq(b) < rr; };
      auto covered = [&](int64_t x) {
        const int64_t dx = 4 * x - cx4;
        return inside(dx, dy) && inside(dx + 4, dy) && inside(dx, dy + 4) && inside(dx + 4, dy + 4);
      };
      while (first <= x1 && !covered(first)) ++first;
      if (first > x1) continue;
      while (!covered(last)) --last;
    }
    {
      // The prefix over the columns the run's boxes read (clamped reads come
      // from the end columns), summed in registers: through prefix[i] each
      // step would wait on a store. Only differences of it are used.
      const size_t from = static_cast<size_t>(std::clamp(first - k, u0, u1) - u0);
      const size_t to = static_cast<size_t>(std::clamp(last + k, u0, u1) - u0);
      Rgb run;
      prefix[from] = run;
      for (size_t i = from; i <= to; ++i) {
        run.Add(colSum[i]);
        prefix[i + 1] = run;
      }
    }
    // Pixels whose box lies in Src, by the short divisions where they hold.
    int64_t inFrom = std::max(first, k), inTo = std::min(last, sw - 1 - k);
    if (!shortDivs) inFrom = last + 1, inTo = last;
    const uint64_t dy2 = Sq(dy);
    auto inner = [&](int64_t x) {
      const Rgb& hi = prefix[static_cast<size_t>(x + k - u0 + 1)];
      const Rgb& lo = prefix[static_cast<size_t>(x - k - u0)];
      const uint64_t d2 = Sq(4 * x - cx4) + dy2;
      const size_t at = static_cast<size_t>(x - first);
      colors[at] = 0xFF000000u | static_cast<TPixel>(boxMean(hi.r - lo.r)) << 16 |
                   static_cast<TPixel>(boxMean(hi.g - lo.g)) << 8 |
                   static_cast<TPixel>(boxMean(hi.b - lo.b));
      alphas[at] = static_cast<uint8_t>(255 - fallDiv(d2 * 255));
    };
    for (int64_t x = first; x <= last; ++x) {
      if (x == inFrom) {
        for (; x <= inTo; ++x) inner(x);
        if (x > last) break;
      }
      const int64_t dx = 4 * x - cx4;
      Rgb s;
      if (x - k >= 0 && x + k <= sw - 1) {
        // The whole box lies in Src.
        const Rgb& hi = prefix[static_cast<size_t>(x + k - u0 + 1)];
        const Rgb& lo = prefix[static_cast<size_t>(x - k - u0)];
        s.r = hi.r - lo.r;
        s.g = hi.g - lo.g;
        s.b = hi.b - lo.b;
      } else {
        const ClampedRange cols = ClampBox(x, k, sw);
        if (cols.before)
          s.Add(colSum[static_cast<size_t>(0 - u0)], static_cast<uint64_t>(cols.before));
        if (cols.after)
          s.Add(colSum[static_cast<size_t>(sw - 1 - u0)], static_cast<uint64_t>(cols.after));
        if (cols.hi >= cols.lo) {
          const Rgb& hi = prefix[static_cast<size_t>(cols.hi - u0 + 1)];
          const Rgb& lo = prefix[static_cast<size_t>(cols.lo - u0)];
          s.r += hi.r - lo.r;
          s.g += hi.g - lo.g;
          s.b += hi.b - lo.b;
        }
      }
      // All corners are inside, so the top-left sample is and d2 < rr.
      const uint64_t d2 = Sq(dx) + Sq(dy);
      const uint64_t fall =
          255 - (exactFall ? byRR(d2 * 255)
                           : static_cast<uint64_t>(static_cast<unsigned __int128>(d2) * 255 / rr));
      auto mean = [&](uint64_t v) {
        return static_cast<TPixel>(exactMean ? byBox(v) : v / boxCount);
      };
      const size_t at = static_cast<size_t>(x - first);
      colors[at] = 0xFF000000u | mean(s.r) << 16 | mean(s.g) << 8 | mean(s.b);
      alphas[at] = static_cast<uint8_t>(fall);
    }
    blendRun(y, first, last);
  }
}

void TBlockImage::MaskedBlurTo(TBlockImage& Dest, const TBlockChannel& Mask, int X, int Y, int W,
                               int H) const {
  // Dest ignores writes outside its valid tiles, so only that part is walked.
  const int64_t xa = std::max<int64_t>(X, 0);
  const int64_t xb = std::min<int64_t>(int64_t{X} + W, Dest.StoreWidth()) - 1;
  const int64_t ya = std::max<int64_t>(Y, 0);
  const int64_t yb = std::min<int64_t>(int64_t{Y} + H, Dest.StoreHeight()) - 1;
  if (xa > xb || ya > yb) return;
  const int sh = Height_;
  auto clampY = [&](int64_t y) {
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(y, sh - 1)));
  };
  // Three clamped rows of Self around the current one, columns xa - 1 .. xb + 1,
  // kept from call to call: a stroke asks for one changed run at a time.
  const size_t n = static_cast<size_t>(xb - xa + 3);
  thread_local std::vector<TPixel> rows[3];
  for (auto& r : rows) r.resize(n);
  // Written into another image, Self stays as it is, so a row read for one
  // line serves the next two as well.
  const bool apart = &Dest != this;
  // A pixel's blue, green and red in the 16-bit lanes 0, 1 and 2 of a
  // 64-bit word: sums of up to 38 of them stay within their lanes.
  auto lanes = [](TPixel p) {
    return uint64_t{p & 255} | uint64_t{(p >> 8) & 255} << 16 | uint64_t{(p >> 16) & 255} << 32;
  };
  // The three rows' sums column by column.
  thread_local std::vector<uint64_t> columns;
  columns.resize(n);
  // v / t for every v the blur can sum (at most 38 * 255) and t from 9 to
  // 38, as a product and a shift: ceil(2^32 / t) is exact far beyond that.
  static const auto kInverse = [] {
    std::array<uint64_t, 39> inv{};
    for (uint64_t t = 1; t < inv.size(); ++t) inv[t] = ((uint64_t{1} << 32) + t - 1) / t;
    return inv;
  }();
  for (int64_t y = ya; y <= yb; ++y) {
    if (apart && y > ya) {
      std::swap(rows[0], rows[1]);
      std::swap(rows[1], rows[2]);
      ReadRowClamped(clampY(y + 1), xa - 1, static_cast<int>(n), rows[2].data());
    } else {
      for (int j = 0; j < 3; ++j)
        ReadRowClamped(clampY(y - 1 + j), xa - 1, static_cast<int>(n), rows[j].data());
    }
    for (size_t u = 0; u < n; ++u)
      columns[u] = lanes(rows[0][u]) + lanes(rows[1][u]) + lanes(rows[2][u]);
    const int iy = static_cast<int>(y);
    const int ty = TileIndexOf(iy), oy = TileOffsetOf(iy);
    // Tile by tile along the row: the mask's, Dest's and Self's row of the
    // tile looked up once.
    for (int64_t x0 = xa; x0 <= xb;) {
      const int tx = TileIndexOf(static_cast<int>(x0));
      const int64_t x1 = std::min<int64_t>(xb, int64_t{tx + 1} * TileSize - 1);
      TPX* to = Dest.NeedImage(tx, ty);
      if (!to) {
        x0 = x1 + 1;
        continue;
      }
      TPixel* out = to->Row(oy) + (x0 - int64_t{tx} * TileSize);
      const TChannel* mt = Mask.GetTile(tx, ty);
      const uint8_t* mrow = mt ? mt->Row(oy) + (x0 - int64_t{tx} * TileSize) : nullptr;
      const TPX* st = GetTile(tx, ty);
      const TPixel* srow = st ? st->Row(oy) + (x0 - int64_t{tx} * TileSize) : nullptr;
      for (int64_t x = x0; x <= x1; ++x, ++out) {
        const size_t k = static_cast<size_t>(x - x0);
        const uint8_t m = mrow ? mrow[k] : 0;
        if (m <= 1) {
          *out = srow ? srow[k] : BlankColor_;
          continue;
        }
        // The nine pixels around it once each, its own c times in all.
        const uint32_t c = 32 - std::min<uint32_t>(m, 31);
        const size_t i = static_cast<size_t>(x - xa + 1);
        const uint64_t sum =
            columns[i - 1] + columns[i] + columns[i + 1] + (c - 1) * lanes(rows[1][i]);
        const uint64_t inv = kInverse[c + 8];
        auto mean = [&](int lane) {
          return static_cast<TPixel>(((sum >> (16 * lane)) & 0xFFFF) * inv >> 32);
        };
        *out = 0xFF000000u | mean(2) << 16 | mean(1) << 8 | mean(0);
      }
      x0 = x1 + 1;
    }
  }
}
