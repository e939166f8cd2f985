// Coverage written into mask blocks: the coverage disc, the spans and the
// anti-aliased polygon fill. All of it is max-combining.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/block.h"
#include "engine/numeric.h"
#include "engine/worker_pool.h"

// The row steps of a dab are small and taken thousands of times a stroke.
#define QUILL_INLINE __attribute__((always_inline))

namespace {

uint64_t Sq(int64_t v) {
  const uint64_t m = static_cast<uint64_t>(v < 0 ? -v : v);
  return m * m;
}

// The first of the n bytes from p that is below b, or n when none is.
int64_t FirstBelow(const uint8_t* p, int64_t n, uint8_t b) {
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi8(static_cast<char>(b));
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // A byte is below b where max(x, b) differs from x.
    const unsigned below =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, v), x))) & 0xFFFFu;
    if (below) return i + std::countr_zero(below);
  }
#endif
  while (i < n && p[i] >= b) ++i;
  return i;
}

// The last of the n bytes from p that is below b, or -1 when none is.
int64_t LastBelow(const uint8_t* p, int64_t n, uint8_t b) {
  int64_t i = n;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi8(static_cast<char>(b));
  for (; i >= 16; i -= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 16));
    const unsigned below =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, v), x))) & 0xFFFFu;
    if (below) return i - 16 + 31 - std::countl_zero(below);
  }
#endif
  while (i > 0 && p[i - 1] >= b) --i;
  return i - 1;
}

// Raises each of the n bytes from p to at least b.
void RaiseTo(uint8_t* p, int64_t n, uint8_t b) {
  for (int64_t i = 0; i < n; ++i) p[i] = std::max(p[i], b);
}

// Coverage Value x Opacity as a byte. Every caller stays within 0..255; a
// damaged opacity must not wrap into a small value.
int CoverageByte(int Value, float Opacity) {
  return std::clamp(TruncI(static_cast<double>(Value) * Opacity), 0, 255);
}

}  // namespace

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The largest m >= 0 with m * m < k, for k >= 1.
int64_t RootBelow(uint64_t k) {
  // That is the integer root of k - 1. Below 2^52 the correctly rounded
  // double root never reaches the next integer (the gap to it, about
  // 1 / (2 m), exceeds half a unit in the last place), so its truncation is
  // the root itself.
  if (k <= (uint64_t{1} << 52)) return TruncTo<int64_t>(std::sqrt(static_cast<double>(k - 1)));
  uint64_t m = TruncTo<uint64_t>(std::sqrt(static_cast<double>(k)));
  if (k < (uint64_t{1} << 60)) {
    // The estimate is within one of the root; the squares fit in 64 bits.
    while (m > 0 && m * m >= k) --m;
    while ((m + 1) * (m + 1) < k) ++m;
    return static_cast<int64_t>(m);
  }
  auto sq = [](uint64_t v) { return static_cast<unsigned __int128>(v) * v; };
  while (m > 0 && sq(m) >= k) --m;
  while (sq(m + 1) < k) ++m;
  return static_cast<int64_t>(m);
}

}  // namespace

namespace {

// p[i] = max(p[i], v[i]) for the n bytes from p; the first and the last i
// where a byte rose narrow Lo and widen Hi. Maxima are idempotent, so the
// vector form may take the last block overlapping the one before.
[[maybe_unused]] void MaxInto(uint8_t* p, const uint8_t* v, int64_t n, int64_t& Lo, int64_t& Hi) {
#if defined(__SSE2__)
  auto block = [&](int64_t at, bool wide) {
    const __m128i old = wide ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at))
                             : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + at));
    const __m128i add = wide ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + at))
                             : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + at));
    const __m128i top = _mm_max_epu8(old, add);
    const unsigned rose = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(top, old))) &
                          (wide ? 0xFFFFu : 0xFFu);
    if (!rose) return;
    if (wide)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at), top);
    else
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + at), top);
    Lo = std::min(Lo, at + std::countr_zero(rose));
    Hi = std::max(Hi, at + 31 - std::countl_zero(rose));
  };
  if (n >= 16) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) block(i, true);
    if (i < n) block(n - 16, true);
    return;
  }
  if (n >= 8) {
    block(0, false);
    block(n - 8, false);
    return;
  }
#endif
  for (int64_t i = 0; i < n; ++i)
    if (v[i] > p[i]) {
      p[i] = v[i];
      Lo = std::min(Lo, i);
      Hi = std::max(Hi, i);
    }
}

// A coverage disc's bytes, row by row. Pixel u, v (counted from the pixel
// that holds the centre) has its top-left sample at lattice offset
// (5u - Ex, 5v - Ey), Ex and Ey in 0..4, so a disc of one radius and value
// has the same bytes wherever its centre lies in the same fifth of a pixel,
// and a stroke of one width comes in a few such shapes.
struct DiscKey {
  int64_t R5 = 0;
  int64_t Ex = 0, Ey = 0;
  uint64_t W = 0;
  bool EdgeTest = false, Soft = false;
  bool operator==(const DiscKey&) const = default;
};

// One row of a shape: the bytes of pixels From..To (empty when From > To)
// from At on in the shape's pool.
struct DiscRow {
  int64_t From = 0, To = -1;
  size_t At = 0;
};

// Works a shape out row by row.
class DiscShaper {
 public:
  explicit DiscShaper(const DiscKey& K) : K_(K), RR_(Sq(K.R5)) {}

  // Row v over the pixels uLo..uHi, its bytes appended to Bytes.
  void Row(int64_t v, int64_t uLo, int64_t uHi, DiscRow& row, std::vector<uint8_t>& Bytes) {
    row = DiscRow{};
    row.At = Bytes.size();
    const int64_t dy = 5 * v - K_.Ey;
    // Sample (dx + j, dy + i) lies inside when |dx + j| <= Half_[i], the
    // largest m with m^2 + (dy + i)^2 below R5^2 (-1: none on that line).
    // The next row's first line is this row's last one.
    const bool reuse = v == LastV_ + 1;
    if (reuse) Half_[0] = Half_[5];
    for (int i = reuse ? 1 : 0; i < 6; ++i) {
      const uint64_t a = Sq(dy + i);
      Half_[i] = a < RR_ ? RootBelow(RR_ - a) : -1;
    }
    LastV_ = v;
    // Pixels beyond the widest line's half chord get nothing (no corner, and
    // no sample, inside), so the row is walked only between those ends.
    int64_t reach = -1;
    for (int i = 0; i < (K_.EdgeTest ? 6 : 5); i += K_.EdgeTest ? 5 : 1)
      reach = std::max(reach, Half_[i]);
    if (reach < 0) return;
    const int64_t spanFrom = K_.EdgeTest ? 5 : 4;
    const int64_t u0 = std::max(uLo, -FloorDiv(reach + spanFrom - K_.Ex, 5));
    const int64_t u1 = std::min(uHi, FloorDiv(K_.Ex + reach, 5));
    if (u0 > u1) return;
    row.From = u0, row.To = u1;
    // The pixels with all four corners inside form one run: |dx| and
    // |dx + 5| within the half chord of both of the pixel's edge lines, that
    // is -m <= dx <= m - 5 for the smaller of the two. On a hard disc each
    // gets the full value.
    int64_t fullFrom = u1 + 1, fullTo = u1;
    if (K_.EdgeTest && !K_.Soft) {
      const int64_t m = std::min(Half_[0], Half_[5]);
      if (m >= 0) {
        const int64_t lo = std::max(u0, -FloorDiv(m - K_.Ex, 5));
        const int64_t hi = std::min(u1, FloorDiv(K_.Ex + m - 5, 5));
        if (lo <= hi) fullFrom = lo, fullTo = hi;
      }
    }
    for (int64_t u = u0; u < fullFrom; ++u) Bytes.push_back(Edge(5 * u - K_.Ex, dy));
    Bytes.insert(Bytes.end(), static_cast<size_t>(fullTo - fullFrom + 1),
                 static_cast<uint8_t>(K_.W));
    for (int64_t u = fullTo + 1; u <= u1; ++u) Bytes.push_back(Edge(5 * u - K_.Ex, dy));
  }

 private:
  bool In(int64_t u, int i) const { return u >= -Half_[i] && u <= Half_[i]; }
  uint64_t Falloff(int64_t dx, int64_t dy) const {
    const uint64_t d2 = Sq(dx) + Sq(dy);
    return d2 >= RR_ ? 0
                     : 255 - static_cast<uint64_t>(static_cast<unsigned __int128>(d2) * 255 / RR_);
  }
  // A pixel that may not lie wholly inside: its share of the 5 x 5 samples,
  // or 0 when edge testing finds all four corners outside.
  uint8_t Edge(int64_t dx, int64_t dy) const {
    const uint64_t w = K_.W;
    if (K_.EdgeTest) {
      const int corners = In(dx, 0) + In(dx + 5, 0) + In(dx, 5) + In(dx + 5, 5);
      if (corners == 0) return 0;
      if (corners == 4) return static_cast<uint8_t>(K_.Soft ? (w * Falloff(dx, dy)) >> 8 : w);
    }
    uint64_t n = 0;
    for (int i = 0; i <= 4; ++i) {
      // The j in 0..4 with -half <= dx + j <= half.
      const int64_t lo = std::max<int64_t>(0, -Half_[i] - dx);
      const int64_t hi = std::min<int64_t>(4, Half_[i] - dx);
      if (hi >= lo) n += static_cast<uint64_t>(hi - lo + 1);
    }
    return static_cast<uint8_t>(K_.Soft ? ((w * n * Falloff(dx, dy)) >> 8) / 25 : (w * n) / 25);
  }

  DiscKey K_;
  uint64_t RR_ = 0;
  int64_t Half_[6] = {};
  int64_t LastV_ = INT64_MIN;
};

// The coverage bytes of a hard disc's edge pixels on one row, from the half
// chords Half[0..4] of the row's sample lines: pixel u, its top-left sample
// at dx = 5u - Ex, gets (W n) / 25 for the n of its 25 samples inside, the
// samples j in 0..4 of each line i with -Half[i] <= dx + j <= Half[i].
class HardEdges {
 public:
  HardEdges(const int64_t (&Half)[6], uint64_t W) : Half_(Half), W_(W) {
#if defined(__SSE2__)
    w_ = _mm_set1_epi16(static_cast<int16_t>(W));
#endif
  }
  // Takes the chords as they now are.
  void Load() {
#if defined(__SSE2__)
    for (int i = 0; i < 5; ++i) {
      up_[i] = _mm_set1_epi16(static_cast<int16_t>(Half_[i] + 1));
      down_[i] = _mm_set1_epi16(static_cast<int16_t>(-Half_[i]));
    }
#endif
  }

  // The bytes of the n pixels from the one whose top-left sample lies at
  // dx0, into out; it may write up to 7 bytes past them.
  void Put(uint8_t* out, int64_t n, int64_t dx0) const {
    int64_t k = 0;
#if defined(__SSE2__)
    // Eight pixels to an instruction in 16-bit lanes (the caller keeps every
    // offset and chord within +-2^14). Per line the count is
    // max(0, min(5, h + 1 - dx) - max(0, -h - dx)), which a line without
    // samples inside (h = -1) takes to 0 too; (W n) / 25 for W n <= 6375 is
    // (W n * 20972) >> 19, exact there.
    const __m128i zero = _mm_setzero_si128(), five = _mm_set1_epi16(5);
    const __m128i per25 = _mm_set1_epi16(static_cast<int16_t>(20972));
    __m128i dx = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(dx0)),
                               _mm_setr_epi16(0, 5, 10, 15, 20, 25, 30, 35));
    for (; k < n; k += 8) {
      __m128i count = zero;
      for (int i = 0; i < 5; ++i) {
        const __m128i hi = _mm_min_epi16(five, _mm_sub_epi16(up_[i], dx));
        const __m128i lo = _mm_max_epi16(zero, _mm_sub_epi16(down_[i], dx));
        count = _mm_add_epi16(count, _mm_max_epi16(zero, _mm_sub_epi16(hi, lo)));
      }
      const __m128i v = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(count, w_), per25), 3);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(v, zero));
      dx = _mm_add_epi16(dx, _mm_set1_epi16(40));
    }
#endif
    for (; k < n; ++k) {
      const int64_t dx = dx0 + 5 * k;
      uint64_t c = 0;
      for (int i = 0; i < 5; ++i) {
        const int64_t lo = std::max<int64_t>(0, -Half_[i] - dx);
        const int64_t hi = std::min<int64_t>(4, Half_[i] - dx);
        if (hi >= lo) c += static_cast<uint64_t>(hi - lo + 1);
      }
      out[k] = static_cast<uint8_t>((W_ * c) / 25);
    }
  }

 private:
  const int64_t (&Half_)[6];
  uint64_t W_;
#if defined(__SSE2__)
  __m128i up_[5], down_[5], w_;
#endif
};

// (W n * 20972) >> 19 is (W n) / 25 for every W n up to 255 * 25.
constexpr bool PerTwentyFiveHolds() {
  for (uint32_t x = 0; x <= 255 * 25; ++x)
    if (((x * 20972u) >> 19) != x / 25) return false;
  return true;
}
static_assert(PerTwentyFiveHolds());

// floor(n / 5) for |n| < 2^40, by an unsigned division.
int64_t FloorDiv5(int64_t n) {
  constexpr int64_t kBias = int64_t{1} << 40;
  return static_cast<int64_t>(static_cast<uint64_t>(n + 5 * kBias) / 5) - kBias;
}

// Scans and raises within one tile row of 64 bytes, bytes Off .. Off + N - 1,
// a block of 16 at a time with the lanes outside masked off: the blocks never
// reach outside the row, and short pieces take no byte-by-byte loop.
#if defined(__SSE2__)
// The movemask bits of the lanes of block At that lie in [Off, Off + N).
unsigned LaneBits(int64_t At, int64_t Off, int64_t N) {
  const int64_t a = std::max<int64_t>(Off - At, 0), e = std::min<int64_t>(Off + N - At, 16);
  return (0xFFFFu << a) & (0xFFFFu >> (16 - e));
}
// The movemask bits of the bytes of block At below b.
unsigned BelowBits(const uint8_t* Row, int64_t At, uint8_t b) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(b));
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + At));
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, v), x))) & 0xFFFFu;
}
#endif

// The first of the bytes Off .. Off + N - 1 of Row below b, counted from
// Off, or N when none is.
int64_t FirstBelowInRow(const uint8_t* Row, int64_t Off, int64_t N, uint8_t b) {
#if defined(__SSE2__)
  for (int64_t at = Off & ~int64_t{15}; at < Off + N; at += 16)
    if (const unsigned bits = BelowBits(Row, at, b) & LaneBits(at, Off, N))
      return at + std::countr_zero(bits) - Off;
  return N;
#else
  return FirstBelow(Row + Off, N, b);
#endif
}

// The last of them below b, counted from Off, or -1 when none is.
int64_t LastBelowInRow(const uint8_t* Row, int64_t Off, int64_t N, uint8_t b) {
#if defined(__SSE2__)
  for (int64_t at = (Off + N - 1) & ~int64_t{15}; at + 16 > Off; at -= 16)
    if (const unsigned bits = BelowBits(Row, at, b) & LaneBits(at, Off, N))
      return at + 31 - std::countl_zero(bits) - Off;
  return -1;
#else
  return LastBelow(Row + Off, N, b);
#endif
}

// Row[Off + i] = max(Row[Off + i], Src[i]) for i in 0 .. N - 1 within one
// tile row (Off + N <= 64), narrowing Lo and widening Hi to the first and
// last i where a byte rose. Src must be readable, and 0, from 15 bytes before
// to 15 past its N (as far as the row's blocks of 16 reach): the blocks are
// taken whole, and a lane outside leaves its byte as it is.
QUILL_INLINE inline void MaxIntoPadded(uint8_t* Row, int64_t Off, int64_t N, const uint8_t* Src,
                                       int64_t& Lo, int64_t& Hi) {
#if defined(__SSE2__)
  const int64_t first = Off & ~int64_t{15};
  const uint8_t* src = Src - (Off - first);
  for (int64_t at = first; at < Off + N; at += 16, src += 16) {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + at));
    const __m128i top = _mm_max_epu8(old, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    const unsigned rose =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(top, old))) & 0xFFFFu;
    if (!rose) continue;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Row + at), top);
    Lo = std::min(Lo, at + std::countr_zero(rose) - Off);
    Hi = std::max(Hi, at + 31 - std::countl_zero(rose) - Off);
  }
#else
  MaxInto(Row + Off, Src, N, Lo, Hi);
#endif
}

// A hard disc's rows worked out directly, for the clipped columns only: a
// stroke whose radius follows the pressure seldom puts two dabs of one shape,
// so nothing is kept. The bytes are DiscShaper's (the same half chords, runs
// and sample counts). A row's extent needs only the chords of its two edge
// lines; the three between, and the edge pixels' bytes, are worked out only
// where the mask holds a byte that could still rise. Offsets and chords stay
// within the 16-bit lanes of HardEdges (Fits).
class HardDiscRows {
  static constexpr int64_t kMaxR5 = int64_t{1} << 13;

 public:
  static bool Fits(int64_t r5) { return r5 < kMaxR5; }
  // The most pixels a row can have, with the kernel's overrun.
  static constexpr int64_t kRowBytes = 2 * kMaxR5 / 5 + 32;
  explicit HardDiscRows(const DiscKey& K) : K_(K), Chords_(ChordsOf(K.R5)), Lanes_(Half_, K.W) {}
  HardDiscRows(const HardDiscRows&) = delete;
  HardDiscRows& operator=(const HardDiscRows&) = delete;

  // Row v over the pixels uLo..uHi: its pixels From..To (none when From >
  // To), and those of them that take the full value FullFrom..FullTo.
  struct Span {
    int64_t From = 0, To = -1, FullFrom = 0, FullTo = -1;
  };
  Span Row(int64_t v, int64_t uLo, int64_t uHi) {
    Span row;
    dy_ = 5 * v - K_.Ey;
    const bool reuse = v == LastV_ + 1;
    LastV_ = v;
    inner_ = false;
    int64_t reach = -1;
    if (K_.EdgeTest) {
      Half_[0] = reuse ? Half_[5] : Chord(0);
      Half_[5] = Chord(5);
      reach = std::max(Half_[0], Half_[5]);
    } else {
      for (int i = 0; i < 5; ++i) reach = std::max(reach, Half_[i] = Chord(i));
      inner_ = true;
    }
    loaded_ = false;
    reach_ = reach;
    if (reach < 0) return row;
    const int64_t spanFrom = K_.EdgeTest ? 5 : 4;
    const int64_t u0 = std::max(uLo, -FloorDiv5(reach + spanFrom - K_.Ex));
    const int64_t u1 = std::min(uHi, FloorDiv5(K_.Ex + reach));
    if (u0 > u1) return row;
    row.From = u0, row.To = u1;
    row.FullFrom = u1 + 1, row.FullTo = u1;
    if (K_.EdgeTest) {
      const int64_t m = std::min(Half_[0], Half_[5]);
      if (m >= 0) {
        const int64_t lo = std::max(u0, -FloorDiv5(m - K_.Ex));
        const int64_t hi = std::min(u1, FloorDiv5(K_.Ex + m - 5));
        if (lo <= hi) row.FullFrom = lo, row.FullTo = hi;
      }
    }
    return row;
  }

  // The bytes of the edge pixels u0..u1 of the row last asked for, into out
  // (it may write up to 7 bytes past them).
  void Edges(int64_t u0, int64_t u1, uint8_t* out) {
    if (u0 > u1) return;
    if (!inner_) {
      for (int i = 1; i < 5; ++i) Half_[i] = Chord(i);
      inner_ = true;
      loaded_ = false;
    }
    if (!loaded_) Lanes_.Load(), loaded_ = true;
    Lanes_.Put(out, u1 - u0 + 1, 5 * u0 - K_.Ex);
    // A pixel between the corners of a chord shorter than a pixel has
    // samples inside but no corner: edge testing gives it nothing. Only a
    // row whose longer chord is that short has such pixels (at most two).
    if (K_.EdgeTest && reach_ <= 2)
      for (int64_t u = u0; u <= u1; ++u) {
        const int64_t dx = 5 * u - K_.Ex;
        if (!In(dx, 0) && !In(dx + 5, 0) && !In(dx, 5) && !In(dx + 5, 5)) out[u - u0] = 0;
      }
  }

 private:
  // The half chord of line dy + i: the largest m with m^2 + (dy + i)^2 below
  // R5^2 (-1: none), from the radius's table (ChordsOf).
  int64_t Chord(int i) const {
    const int64_t e = std::abs(dy_ + i);
    return e < K_.R5 ? Chords_[e] : -1;
  }
  bool In(int64_t u, int i) const { return u >= -Half_[i] && u <= Half_[i]; }
  // The half chords of the lines 0 <= e < R5 of a radius, worked out once
  // and kept for the dabs after (a pen's size comes back to a radius over
  // and over): the largest m with m^2 + e^2 < R5^2, the root below 2^26
  // exact in doubles (RootBelow).
  static const int16_t* ChordsOf(int64_t R5) {
    struct Table {
      int64_t R5 = 0;
      std::vector<int16_t> Half;
    };
    thread_local std::array<Table, 64> kept;
    Table& t = kept[static_cast<size_t>(R5) % kept.size()];
    if (t.R5 != R5) {
      t.R5 = R5;
      t.Half.resize(static_cast<size_t>(R5));
      const uint64_t rr = Sq(R5);
      for (int64_t e = 0; e < R5; ++e)
        t.Half[static_cast<size_t>(e)] = TruncTo<int16_t>(
            std::sqrt(static_cast<double>(rr - static_cast<uint64_t>(e * e) - 1)));
    }
    return t.Half.data();
  }

  DiscKey K_;
  const int16_t* Chords_;
  int64_t Half_[6] = {};
  int64_t LastV_ = INT64_MIN;
  int64_t dy_ = 0, reach_ = -1;
  bool inner_ = false;  // Half_[1..4] hold this row's chords
  HardEdges Lanes_;
  bool loaded_ = false;  // Lanes_ holds this row's chords
};

// The zeros before and after each row of a shape's bytes.
constexpr size_t kPoolPad = 16;

// A whole shape, rows V0 on.
struct DiscShape {
  DiscKey Key;
  int64_t V0 = 0;
  std::vector<DiscRow> Rows;
  std::vector<uint8_t> Bytes;
};

// Shapes up to this radius are kept for the dabs after (a few hundred
// kilobytes each at most), the most recently used of them, as many as fit
// both counts: a pen whose size follows the pressure comes back to a few
// dozen radii, each at up to 25 fifth-pixel offsets of its centre, and a
// stroke that finds them all kept builds none.
constexpr int64_t kKeptR5 = 5 * 256;
constexpr size_t kKeptShapes = 512;
constexpr size_t kKeptBytes = size_t{8} << 20;

// With Lazy, a shape is built only for a key missed once already among the
// last few misses (nullptr until then: the caller draws the disc directly).
// A stroke whose radius follows the pressure changes its shape from dab to
// dab, and building one costs more than drawing its dab once.
constexpr size_t kRecentMisses = 32;
// Up to this radius (in fifths of a pixel) shapes are built at once: a pen
// this narrow puts a dab every pixel or two, and the shapes come back.
constexpr int64_t kEagerR5 = 5 * 12;

// The key of a shape up to kKeptR5 in one word (never 0: R5 >= 1), for the
// search among the kept ones.
uint64_t PackedKey(const DiscKey& K) {
  return static_cast<uint64_t>(K.R5) << 16 | static_cast<uint64_t>(K.Ex) << 13 |
         static_cast<uint64_t>(K.Ey) << 10 | K.W << 2 | uint64_t{K.EdgeTest} << 1 |
         uint64_t{K.Soft};
}

const DiscShape* KeptShape(const DiscKey& K, bool Lazy) {
  if (K.R5 > kKeptR5) return nullptr;
  // Each thread keeps its own: the shapes, their keys and when each was
  // last used, and an open hash of the keys to the shapes (twice as many
  // slots as shapes, -1 free).
  constexpr size_t kSlots = 2 * kKeptShapes;
  struct Kept {
    std::vector<std::unique_ptr<DiscShape>> Shapes;
    std::vector<uint64_t> Keys, Used;
    std::array<int16_t, kSlots> Index;
    uint64_t Clock = 0;
    size_t Bytes = 0;
    std::array<uint64_t, kRecentMisses> Missed{};
    size_t Next = 0;
    Kept() { Index.fill(-1); }
    static size_t Home(uint64_t key) {
      return static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> 54) % kSlots;
    }
    // The slot that holds key, or the free one where it would go.
    size_t Slot(uint64_t key) const {
      size_t i = Home(key);
      while (Index[i] >= 0 && Keys[static_cast<size_t>(Index[i])] != key) i = (i + 1) % kSlots;
      return i;
    }
    void Reindex() {
      Index.fill(-1);
      for (size_t i = 0; i < Keys.size(); ++i) Index[Slot(Keys[i])] = static_cast<int16_t>(i);
    }
  };
  static_assert(kKeptShapes < kSlots && kSlots <= 1024);
  thread_local Kept kept;
  const uint64_t key = PackedKey(K);
  ++kept.Clock;
  if (const int16_t at = kept.Index[kept.Slot(key)]; at >= 0) {
    kept.Used[static_cast<size_t>(at)] = kept.Clock;
    return kept.Shapes[static_cast<size_t>(at)].get();
  }
  if (Lazy) {
    if (std::find(kept.Missed.begin(), kept.Missed.end(), key) == kept.Missed.end()) {
      kept.Missed[kept.Next] = key;
      kept.Next = (kept.Next + 1) % kRecentMisses;
      return nullptr;
    }
  }
  auto bytesOf = [](const DiscShape& d) {
    return d.Bytes.capacity() + d.Rows.capacity() * sizeof(DiscRow);
  };
  // The least recently used ones go while either count is reached; the
  // memory of the last to go is taken over.
  std::unique_ptr<DiscShape> s;
  const size_t before = kept.Shapes.size();
  while (!kept.Shapes.empty() && (kept.Shapes.size() >= kKeptShapes || kept.Bytes > kKeptBytes)) {
    const size_t i = static_cast<size_t>(std::min_element(kept.Used.begin(), kept.Used.end()) -
                                         kept.Used.begin());
    const size_t last = kept.Shapes.size() - 1;
    s = std::move(kept.Shapes[i]);
    kept.Bytes -= bytesOf(*s);
    if (i != last) {
      kept.Shapes[i] = std::move(kept.Shapes[last]);
      kept.Keys[i] = kept.Keys[last];
      kept.Used[i] = kept.Used[last];
    }
    kept.Shapes.pop_back();
    kept.Keys.pop_back();
    kept.Used.pop_back();
  }
  if (kept.Shapes.size() != before) kept.Reindex();
  if (!s) s = std::make_unique<DiscShape>();
  s->Key = K;
  // Every row that can reach a sample: |5v - Ey + i| < R5 for some i in 0..5.
  const int64_t reach = K.R5 / 5 + 2;
  s->V0 = -reach;
  s->Rows.assign(static_cast<size_t>(2 * reach + 1), DiscRow{});
  // The rows are raised a block of 16 at a time (MaxIntoPadded): each has a
  // margin of zeros on both sides.
  s->Bytes.assign(kPoolPad, 0);
  DiscShaper shaper(K);
  for (int64_t v = -reach; v <= reach; ++v) {
    shaper.Row(v, INT64_MIN / 4, INT64_MAX / 4, s->Rows[static_cast<size_t>(v + reach)], s->Bytes);
    s->Bytes.insert(s->Bytes.end(), kPoolPad, 0);
  }
  kept.Bytes += bytesOf(*s);
  kept.Shapes.push_back(std::move(s));
  kept.Keys.push_back(key);
  kept.Used.push_back(kept.Clock);
  kept.Index[kept.Slot(key)] = static_cast<int16_t>(kept.Shapes.size() - 1);
  return kept.Shapes.back().get();
}

}  // namespace

void TBlockChannel::ChannelDisc(int Value, float CX, float CY, float Radius, float Opacity,
                                bool Soft) {
  if (!(Radius > 0)) return;
  const bool edgeTest = Radius > 3.0f;
  const int64_t r5 = TruncI(5.0 * Radius);
  if (r5 == 0) return;
  const int64_t cx5 = TruncI(5.0 * CX), cy5 = TruncI(5.0 * CY);
  const uint64_t w = static_cast<uint64_t>(CoverageByte(Value, Opacity));
  // Writes outside the valid tiles are ignored, so the walk starts clipped.
  const int64_t x0 = std::max<int64_t>(TruncI(double{CX} - Radius), 0);
  const int64_t x1 = std::min<int64_t>(TruncI(double{CX} + Radius), StoreWidth() - 1);
  const int64_t y0 = std::max<int64_t>(TruncI(double{CY} - Radius), 0);
  const int64_t y1 = std::min<int64_t>(TruncI(double{CY} + Radius), StoreHeight() - 1);
  if (x0 > x1 || y0 > y1 || w == 0) return;  // nothing can exceed what the mask holds
  const int64_t qx = FloorDiv(cx5, 5), qy = FloorDiv(cy5, 5);
  const DiscKey key{r5, cx5 - 5 * qx, cy5 - 5 * qy, w, edgeTest, Soft};

  // The dab's tiles, looked up once each (a few across and down; a larger
  // dab looks every piece up).
  const int tx0 = static_cast<int>(x0 >> 6), ty0 = static_cast<int>(y0 >> 6);
  const int across = static_cast<int>(x1 >> 6) - tx0 + 1;
  const int down = static_cast<int>(y1 >> 6) - ty0 + 1;
  constexpr int kNear = 64;
  const bool cached = across * down <= kNear;
  TChannel* near[kNear];
  bool looked[kNear];
  if (cached) std::fill_n(looked, across * down, false);
  auto tileAt = [&](int tx, int ty, bool make) QUILL_INLINE -> TChannel* {
    if (!cached) return make ? NeedChannel(tx, ty) : GetTile(tx, ty);
    const int k = (ty - ty0) * across + (tx - tx0);
    if (!looked[k]) near[k] = GetTile(tx, ty), looked[k] = true;
    if (!near[k] && make) near[k] = NeedChannel(tx, ty);
    return near[k];
  };
  // Raises pixels a..b of row y to the bytes from src (in a zero margin of
  // 16 bytes on both sides, as MaxIntoPadded takes them), piece by piece
  // within the tiles; a missing tile is made only when a byte would rise
  // above its 0. The row is clipped to the valid tiles only at tile borders,
  // so a piece's blocks reach no byte of the row outside it but the margin.
  auto raiseRow = [&](int64_t y, int64_t a, int64_t b, const uint8_t* src) QUILL_INLINE {
    const int ty = TileIndexOf(static_cast<int>(y)), iy = TileOffsetOf(static_cast<int>(y));
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int64_t x = a; x <= b;) {
      const int tx = static_cast<int>(x >> 6);
      const int64_t end = std::min(b, (int64_t{tx} << 6) + 63);
      const int64_t n = end - x + 1;
      TChannel* t = tileAt(tx, ty, false);
      if (!t && std::any_of(src, src + n, [](uint8_t c) { return c != 0; }))
        t = tileAt(tx, ty, true);
      if (t) {
        int64_t l = INT64_MAX, h = INT64_MIN;
        MaxIntoPadded(t->Row(iy), x & 63, n, src, l, h);
        if (l <= h) lo = std::min(lo, x + l), hi = std::max(hi, x + h);
      }
      src += n;
      x = end + 1;
    }
    if (lo <= hi) NoteChange(static_cast<int>(y), static_cast<int>(lo), static_cast<int>(hi));
  };
  // Raises pixel row y to one row of a shape, clipped to x0..x1.
  auto putRow = [&](int64_t y, const DiscRow& row, const uint8_t* bytes) QUILL_INLINE {
    const int64_t a = std::max(row.From + qx, x0), b = std::min(row.To + qx, x1);
    if (a <= b) raiseRow(y, a, b, bytes + row.At + static_cast<size_t>(a - qx - row.From));
  };

  const bool direct = !Soft && HardDiscRows::Fits(r5);
  if (const DiscShape* s = KeptShape(key, direct && r5 > kEagerR5)) {
    const int64_t last = s->V0 + static_cast<int64_t>(s->Rows.size()) - 1;
    const int64_t ya = std::max(y0, qy + s->V0), yb = std::min(y1, qy + last);
    // A narrow pen's dab mostly lies within one column of tiles that it has
    // reached before: its rows are raised straight into the tile, without
    // the walk from piece to piece (the same bytes, rows and changes noted).
    if ((x0 >> 6) == (x1 >> 6)) {
      const int tx = static_cast<int>(x0 >> 6);
      int seenTy = INT_MIN;
      TChannel* t = nullptr;
      for (int64_t y = ya; y <= yb; ++y) {
        const DiscRow& row = s->Rows[static_cast<size_t>(y - qy - s->V0)];
        const int64_t a = std::max(row.From + qx, x0), b = std::min(row.To + qx, x1);
        if (a > b) continue;
        const int ty = TileIndexOf(static_cast<int>(y));
        if (ty != seenTy) t = tileAt(tx, ty, false), seenTy = ty;
        if (!t) {
          // A missing tile is made only where a byte rises.
          putRow(y, row, s->Bytes.data());
          seenTy = INT_MIN;
          continue;
        }
        int64_t l = INT64_MAX, h = INT64_MIN;
        MaxIntoPadded(t->Row(TileOffsetOf(static_cast<int>(y))), a & 63, b - a + 1,
                      s->Bytes.data() + row.At + static_cast<size_t>(a - qx - row.From), l, h);
        if (l <= h)
          NoteChange(static_cast<int>(y), static_cast<int>(a + l), static_cast<int>(a + h));
      }
      return;
    }
    for (int64_t y = ya; y <= yb; ++y)
      putRow(y, s->Rows[static_cast<size_t>(y - qy - s->V0)], s->Bytes.data());
    return;
  }
  // A hard disc that fits the row kernel. Each row first finds, in the
  // mask, the first and last of its pixels that hold less than the disc's
  // value (in a stroke most of a dab lies on the one before); only those and
  // the pixels between are worked out (the edge pixels from their samples,
  // the full run the value) and raised.
  if (direct) {
    HardDiscRows rows(key);
    // The row's bytes, in a zero margin on both sides for the block reads.
    uint8_t storage[HardDiscRows::kRowBytes + 32];
    uint8_t* bytes = storage + 16;
    std::memset(storage, 0, 16);
    const auto full = static_cast<uint8_t>(key.W);
    for (int64_t y = y0; y <= y1; ++y) {
      const HardDiscRows::Span row = rows.Row(y - qy, x0 - qx, x1 - qx);
      if (row.From > row.To) continue;
      const int ty = TileIndexOf(static_cast<int>(y)), iy = TileOffsetOf(static_cast<int>(y));
      // The first and last pixel of From..To (as pixels a..b) below the
      // value; a missing tile holds 0.
      const int64_t a = row.From + qx, b = row.To + qx;
      int64_t pa = b + 1, pb = a - 1;
      for (int64_t x = a; x <= b;) {
        const int tx = static_cast<int>(x >> 6);
        const int64_t end = std::min(b, (int64_t{tx} << 6) + 63);
        const TChannel* t = tileAt(tx, ty, false);
        const int64_t k = t ? FirstBelowInRow(t->Row(iy), x & 63, end - x + 1, full) : 0;
        if (x + k <= end) {
          pa = x + k;
          break;
        }
        x = end + 1;
      }
      if (pa > b) continue;
      for (int64_t x = b; x >= pa;) {
        const int tx = static_cast<int>(x >> 6);
        const int64_t start = std::max(pa, int64_t{tx} << 6);
        const TChannel* t = tileAt(tx, ty, false);
        const int64_t k =
            t ? LastBelowInRow(t->Row(iy), start & 63, x - start + 1, full) : x - start;
        if (k >= 0) {
          pb = start + k;
          break;
        }
        x = start - 1;
      }
      // The bytes of pa..pb into bytes[x - pa]: the edge pixels before the
      // full run (la..lb), the run, the edge pixels after it (ra..rb).
      const int64_t fa = row.FullFrom + qx, fb = row.FullTo + qx;  // fa > fb: none
      const int64_t la = pa, lb = fa <= fb ? std::min(pb, fa - 1) : pb;
      const int64_t ra = fa <= fb ? std::max(pa, fb + 1) : pb + 1, rb = pb;
      rows.Edges(la - qx, lb - qx, bytes);
      const int64_t f0 = std::max(pa, fa), f1 = std::min(pb, fb);
      if (f0 <= f1) std::memset(bytes + (f0 - pa), full, static_cast<size_t>(f1 - f0 + 1));
      rows.Edges(ra - qx, rb - qx, bytes + (ra - pa));
      std::memset(bytes + (pb - pa + 1), 0, 16);
      raiseRow(y, pa, pb, bytes);
    }
    return;
  }
  // Too large to keep: each row is worked out for the clipped columns only.
  DiscShaper shaper(key);
  DiscRow row;
  std::vector<uint8_t> bytes;
  for (int64_t y = y0; y <= y1; ++y) {
    bytes.assign(kPoolPad, 0);
    shaper.Row(y - qy, x0 - qx, x1 - qx, row, bytes);
    bytes.insert(bytes.end(), kPoolPad, 0);
    putRow(y, row, bytes.data());
  }
}

namespace {

// The covered 64ths of each pixel of a span from A to B, for p from
// trunc(A - 1) to trunc(B + 1) within [0, limit): put(p, v) for the partly
// covered pixels, run(first, last, v) for the fully covered ones between.
template <class Put, class Run>
void SpanCoverage(int Value, float A, float B, float Opacity, int limit, Put&& put, Run&& run) {
  const int64_t h = TruncI((double{B} - A) / 2 * 64);
  const int64_t c = TruncI((double{A} + B) / 2 * 64);
  const int64_t w = TruncI(static_cast<double>(Value) * Opacity) & 255;
  const int64_t p0 = std::max<int64_t>(TruncI(double{A} - 1), 0);
  const int64_t p1 = std::min<int64_t>(TruncI(double{B} + 1), int64_t{limit} - 1);
  if (w == 0 || h <= 0) return;  // nothing can exceed what the mask holds
  // Fully covered: |c - 64p| + 64 < h, that is c - h + 64 < 64p < c + h - 64.
  const int64_t fullLo = std::max(((c - h + 64) >> 6) + 1, p0);
  const int64_t fullHi = std::min(-((-(c + h - 64)) >> 6) - 1, p1);
  auto partial = [&](int64_t p) {
    const int64_t d = c - 64 * p;
    // Samples i in 0..63 with |64p + i - c| < h: c - h < 64p + i < c + h.
    const int64_t lo = std::max<int64_t>(0, d - h + 1);
    const int64_t hi = std::min<int64_t>(63, d + h - 1);
    const int64_t v = hi >= lo ? (w * (hi - lo + 1)) / 64 : 0;
    put(static_cast<int>(p), static_cast<uint8_t>(v));
  };
  if (fullLo > fullHi) {
    for (int64_t p = p0; p <= p1; ++p) partial(p);
    return;
  }
  for (int64_t p = p0; p < fullLo; ++p) partial(p);
  run(static_cast<int>(fullLo), static_cast<int>(fullHi), static_cast<uint8_t>(w));
  for (int64_t p = fullHi + 1; p <= p1; ++p) partial(p);
}

}  // namespace

QUILL_INLINE inline void TBlockChannel::MaxRun(int X, int Y, int N, bool Vertical, uint8_t V) {
  // Walks the run tile by tile; inside one tile it is a plain byte loop.
  int i = 0;
  while (i < N) {
    const int x = Vertical ? X : X + i, y = Vertical ? Y + i : Y;
    const int left = TileSize - TileOffsetOf(Vertical ? y : x);
    const int n = std::min(left, N - i);
    // A thin brush's span mostly runs inside the disc just drawn around it:
    // the tile is read first and made the block's own only where a byte
    // would rise (a missing tile holds 0, below any V).
    if (const TChannel* seen = std::as_const(*this).GetTile(TileIndexOf(x), TileIndexOf(y))) {
      bool rises = false;
      if (Vertical) {
        for (int j = 0; j < n && !rises; ++j)
          rises = seen->Row(TileOffsetOf(y) + j)[TileOffsetOf(x)] < V;
      } else {
        rises = FirstBelow(seen->Row(TileOffsetOf(y)) + TileOffsetOf(x), n, V) < n;
      }
      if (!rises) {
        i += n;
        continue;
      }
    }
    TChannel* t = NeedChannel(TileIndexOf(x), TileIndexOf(y));
    if (t) {
      if (Vertical) {
        for (int j = 0; j < n; ++j) {
          uint8_t& b = t->Row(TileOffsetOf(y) + j)[TileOffsetOf(x)];
          if (b < V) {
            b = V;
            NoteChange(y + j, x, x);
          }
        }
      } else {
        uint8_t* row = t->Row(TileOffsetOf(y)) + TileOffsetOf(x);
        const int first = static_cast<int>(FirstBelow(row, n, V));
        if (first < n) {
          const int last = static_cast<int>(LastBelow(row, n, V));
          RaiseTo(row + first, last - first + 1, V);
          NoteChange(y, x + first, x + last);
        }
      }
    }
    i += n;
  }
}

// The span's partly covered end pixels, each raised where it exceeds the
// byte there. The tile is read without being made the block's own, and made
// only to be raised; the one last read serves the next end pixel in it (a
// span has a few at each end).
struct TBlockChannel::SpanEnds {
  TBlockChannel& Block;
  int TX = INT_MIN, TY = INT_MIN;
  const TChannel* Seen = nullptr;
  QUILL_INLINE void Raise(int X, int Y, uint8_t V) {
    const int tx = TileIndexOf(X), ty = TileIndexOf(Y);
    if (tx != TX || ty != TY) Seen = std::as_const(Block).GetTile(tx, ty), TX = tx, TY = ty;
    if (V <= (Seen ? Seen->Row(TileOffsetOf(Y))[TileOffsetOf(X)] : 0)) return;
    if (TChannel* t = Block.NeedChannel(tx, ty)) {
      t->Row(TileOffsetOf(Y))[TileOffsetOf(X)] = V;
      Block.NoteChange(Y, X, X);
      Seen = t;
    }
  }
};

void TBlockChannel::ChannelHSpan(int Y, int Value, float X1, float X2, float Opacity) {
  if (Y < 0 || Y >= StoreHeight()) return;
  SpanEnds ends{*this};
  SpanCoverage(
      Value, X1, X2, Opacity, StoreWidth(),
      [&](int x, uint8_t v) QUILL_INLINE { ends.Raise(x, Y, v); },
      [&](int x0, int x1, uint8_t v) QUILL_INLINE {
        MaxRun(x0, Y, x1 - x0 + 1, false, v);
        ends.TX = INT_MIN;  // the run may have made or copied a tile
      });
}

void TBlockChannel::ChannelVSpan(int X, int Value, float Y1, float Y2, float Opacity) {
  if (X < 0 || X >= StoreWidth()) return;
  SpanEnds ends{*this};
  SpanCoverage(
      Value, Y1, Y2, Opacity, StoreHeight(),
      [&](int y, uint8_t v) QUILL_INLINE { ends.Raise(X, y, v); },
      [&](int y0, int y1, uint8_t v) QUILL_INLINE {
        MaxRun(X, y0, y1 - y0 + 1, true, v);
        ends.TX = INT_MIN;
      });
}

bool EdgeCrossRow(float& X, bool& Flat, float& Slope, float XA, float YA, float XB, float YB,
                  float Line) {
  if (YA == YB) return false;
  if (!(Line >= std::min(YA, YB) && Line <= std::max(YA, YB))) return false;
  Flat = std::fabs(double{XB} - XA) >= std::fabs(double{YB} - YA);
  if (YB < YA) {
    std::swap(XA, XB);
    std::swap(YA, YB);
  }
  X = ToSingle((double{Line} - YA) * (double{XB} - XA) / (double{YB} - YA) + XA);
  Slope = ToSingle(std::fabs((double{XB} - XA) / (double{YB} - YA)));
  return true;
}

bool EdgeCrossColumn(float& Y, bool& Flat, float& Slope, float XA, float YA, float XB, float YB,
                     float Line) {
  if (XA == XB) return false;
  if (!(Line >= std::min(XA, XB) && Line <= std::max(XA, XB))) return false;
  Flat = std::fabs(double{XB} - XA) >= std::fabs(double{YB} - YA);
  if (XB < XA) {
    std::swap(XA, XB);
    std::swap(YA, YB);
  }
  Y = ToSingle((double{Line} - XA) * (double{YB} - YA) / (double{XB} - XA) + YA);
  Slope = ToSingle(std::fabs((double{YB} - YA) / (double{XB} - XA)));
  return true;
}

namespace {

// An edge in the coordinates of one pass (rows: u = x, v = y; columns:
// u = y, v = x), its far end already biased, prepared once for the crossing
// rule of EdgeCrossRow / EdgeCrossColumn: ends ordered by v, and the
// differences, Flat and Slope that do not depend on the line.
struct PassEdge {
  float lo = 0, hi = 0;  // v of the two ends, lo < hi
  float u0 = 0;          // u at the lo end
  double du = 0, dv = 0;
  bool flat = false;
  float slope = 0;
  // The mean of four crossings of an edge straight across the lines (du 0),
  // summed as the scan sums them: the same on every line it wholly spans.
  float across = 0;
  bool crosses = false;  // false for an edge along the scan lines

  PassEdge() = default;
  PassEdge(float ua, float va, float ub, float vb, bool rows) {
    if (va == vb) return;
    crosses = true;
    // |XB - XA| >= |YB - YA| in either pass.
    flat = rows ? std::fabs(double{ub} - ua) >= std::fabs(double{vb} - va)
                : std::fabs(double{vb} - va) >= std::fabs(double{ub} - ua);
    if (vb < va) {
      std::swap(ua, ub);
      std::swap(va, vb);
    }
    lo = va, hi = vb, u0 = ua;
    du = double{ub} - ua;
    dv = double{vb} - va;
    slope = ToSingle(std::fabs(du / dv));
    float sum = 0;
    for (int i = 0; i < 4; ++i) sum = ToSingle(double{sum} + u0);
    across = ToSingle(double{sum} / 4);
  }
  // The same arithmetic as the edge-crossing functions.
  bool Cross(float line, float& at) const {
    if (!(line >= lo && line <= hi)) return false;
    // An edge straight across the lines crosses at its own u (0 / dv + u0 is
    // exactly u0), without the division.
    at = du == 0 ? u0 : ToSingle((double{line} - lo) * du / dv + u0);
    return true;
  }
  // Cross for four lines that all lie within [lo, hi], du not 0.
  void CrossAll(const float (&lines)[4], float (&at)[4]) const {
#if defined(__SSE2__)
    // Each lane takes the same correctly rounded steps in the same order as
    // the scalar form (no contraction), so the bits are the same.
    const __m128d l = _mm_set1_pd(lo), d = _mm_set1_pd(du), v = _mm_set1_pd(dv);
    const __m128d u = _mm_set1_pd(u0);
    const __m128d a = _mm_set_pd(lines[1], lines[0]), b = _mm_set_pd(lines[3], lines[2]);
    const __m128d xa = _mm_add_pd(_mm_div_pd(_mm_mul_pd(_mm_sub_pd(a, l), d), v), u);
    const __m128d xb = _mm_add_pd(_mm_div_pd(_mm_mul_pd(_mm_sub_pd(b, l), d), v), u);
    _mm_storeu_ps(at, _mm_movelh_ps(_mm_cvtpd_ps(xa), _mm_cvtpd_ps(xb)));
#else
    for (int i = 0; i < 4; ++i) at[i] = ToSingle((double{lines[i]} - lo) * du / dv + u0);
#endif
  }
};

// The active edges of a pass in crossing order. Each edge's key is its
// crossing on the last line it hit (or its low end's u before it first
// hits), so the order carries over from one line to the next. The keys are
// written by edge index (the crossings are computed in edge order, the
// edges read in memory order) and copied into the list before it is
// sorted, so that the sort and the walk along it read their keys in place.
class ActiveOrder {
 public:
  struct Entry {
    float key;
    uint32_t edge;
  };
  explicit ActiveOrder(size_t edges) : key_(edges, 0.0f) {}
  float& Key(uint32_t k) { return key_[k]; }
  const std::vector<Entry>& List() const { return list_; }
  // Edges entering at this line, in edge order; Sort merges them in.
  std::vector<uint32_t>& Incoming() { return incoming_; }
  // Drops the entries of the edges Gone(edge) names.
  template <class Gone>
  void Remove(Gone&& gone) {
    std::erase_if(list_, [&](const Entry& e) { return gone(e.edge); });
  }

  // Ascending keys, equal ones in ascending edge order: the order an
  // adjacent-pair sort of the crossings gathered in edge order gives. From
  // one line to the next the list is nearly in order, and an insertion sort
  // costs what the edges' changes of order cost; a list far from it (many
  // edges crossing each other between two lines) is sorted outright, and the
  // lines after one that was go straight to that, for longer each time it
  // happens again. The order is a total one (keys are never NaN), so every
  // way gives the same list.
  void Sort() {
    for (Entry& e : list_) e.key = key_[e.edge];
    auto before = [](const Entry& a, const Entry& b) {
      return a.key < b.key || (!(b.key < a.key) && a.edge < b.edge);
    };
    SortList(before);
    if (incoming_.empty()) return;
    const auto middle = static_cast<std::ptrdiff_t>(list_.size());
    for (uint32_t k : incoming_) list_.push_back({key_[k], k});
    std::sort(list_.begin() + middle, list_.end(), before);
    std::inplace_merge(list_.begin(), list_.begin() + middle, list_.end(), before);
    incoming_.clear();
  }

 private:
  template <class Before>
  void SortList(Before&& before) {
    if (skip_ > 0) {
      --skip_;
      std::sort(list_.begin(), list_.end(), before);
      return;
    }
    if (Insertion(before)) {
      misses_ = 0;
      return;
    }
    std::sort(list_.begin(), list_.end(), before);
    misses_ = std::min(misses_ + 1, 10);
    skip_ = (1 << misses_) - 1;
  }

  // False, with the list still a permutation of itself, once the moves pass
  // a few per edge.
  template <class Before>
  bool Insertion(Before&& before) {
    const size_t n = list_.size();
    size_t budget = 4 * n + 64;
    for (size_t i = 1; i < n; ++i) {
      if (!before(list_[i], list_[i - 1])) continue;
      const Entry moving = list_[i];
      size_t j = i;
      while (j > 0 && budget > 0 && before(moving, list_[j - 1])) {
        list_[j] = list_[j - 1];
        --j;
        --budget;
      }
      list_[j] = moving;
      if (budget == 0) return false;
    }
    return true;
  }

  std::vector<float> key_;
  std::vector<Entry> list_;
  std::vector<uint32_t> incoming_;
  int misses_ = 0;
  int skip_ = 0;
};

// One pass of the polygon fill over the lines first..last. Each edge enters
// the active set at the first line it can cross and leaves it after the
// last, and the active edges are kept in crossing order from line to line,
// so a polygon of many points costs what its crossings cost rather than
// lines x edges, and no line sorts from scratch.
template <class Span>
void ScanPass(const std::vector<PassEdge>& edges, int first, int last, float limit, bool pullFlat,
              Span&& span) {
  if (first > last) return;
  const size_t nLines = static_cast<size_t>(last - first + 1);
  std::vector<std::vector<uint32_t>> starts(nLines), ends(nLines);
  for (uint32_t k = 0; k < edges.size(); ++k) {
    const PassEdge& e = edges[k];
    if (!e.crosses) continue;
    // Line g tests g, g + 0.25, g + 0.5 and g + 0.75: a superset of the lines
    // that can hit lies between floor(low) - 1 and floor(high).
    const double lo = std::floor(e.lo) - 1, hi = std::floor(e.hi);
    if (hi < first || lo > last) continue;
    const int s = TruncI(std::max<double>(lo, first));
    const int t = TruncI(std::min<double>(hi, last));
    starts[static_cast<size_t>(s - first)].push_back(k);
    ends[static_cast<size_t>(t - first)].push_back(k);
  }
  // Active edges as bits by edge index (for the crossings), whether each hit
  // this line, and their order.
  std::vector<uint64_t> active((edges.size() + 63) / 64, 0);
  std::vector<uint64_t> hit(active.size(), 0);
  ActiveOrder order(edges.size());
  // What the pairing reads of an edge, apart and small: the pairs meet the
  // edges in crossing order, all over memory.
  struct Pull {
    bool pull = false;
    float slope = 0;
  };
  std::vector<Pull> pulls(edges.size());
  for (size_t k = 0; k < edges.size(); ++k) pulls[k] = {edges[k].flat == pullFlat, edges[k].slope};
  for (int g = first; g <= last; ++g) {
    const size_t li = static_cast<size_t>(g - first);
    for (uint32_t k : starts[li]) {
      active[k >> 6] |= uint64_t{1} << (k & 63);
      order.Key(k) = edges[k].u0;  // near where it will cross
      order.Incoming().push_back(k);
    }
    const float lines[4] = {ToSingle(g + 0.0), ToSingle(g + 0.25), ToSingle(g + 0.5),
                            ToSingle(g + 0.75)};
    for (size_t wi = 0; wi < active.size(); ++wi) {
      uint64_t hits = 0;
      for (uint64_t bits = active[wi]; bits; bits &= bits - 1) {
        const int bit = std::countr_zero(bits);
        const uint32_t k = static_cast<uint32_t>(wi * 64 + static_cast<size_t>(bit));
        const PassEdge& e = edges[k];
        float sum = 0;
        int n = 0;
        if (lines[0] >= e.lo && lines[3] <= e.hi) {
          // All four lines cross (they ascend): the same arithmetic as
          // Cross, two lines to an instruction, and the mean of four is a
          // product by 0.25, exact like the quotient by 4. An edge straight
          // across the lines crosses each at its own u: its mean is kept.
          if (e.du != 0) {
            float at[4];
            e.CrossAll(lines, at);
            for (float a : at) sum = ToSingle(double{sum} + a);
            order.Key(k) = ToSingle(double{sum} * 0.25);
          } else {
            order.Key(k) = e.across;
          }
          hits |= uint64_t{1} << bit;
          continue;
        }
        for (float line : lines) {
          float at = 0;
          if (e.Cross(line, at)) {
            sum = ToSingle(double{sum} + at);
            ++n;
          }
        }
        if (n == 0) continue;
        order.Key(k) = ToSingle(double{sum} / n);
        hits |= uint64_t{1} << bit;
      }
      hit[wi] = hits;
    }
    order.Sort();
    // The crossings in order are the active edges that hit, in list order;
    // they are taken in pairs, an odd last one ignored.
    bool pending = false;
    ActiveOrder::Entry left{};
    for (const ActiveOrder::Entry& entry : order.List()) {
      const uint32_t k = entry.edge;
      if (!(hit[k >> 6] >> (k & 63) & 1)) continue;
      if (!pending) {
        pending = true;
        left = entry;
        continue;
      }
      pending = false;
      ActiveOrder::Entry a = left, b = entry;
      if (a.key > b.key) std::swap(a, b);
      const Pull& ea = pulls[a.edge];
      const Pull& eb = pulls[b.edge];
      float lo = a.key < 0 ? 0.0f : a.key;
      float hi = b.key > limit ? limit : b.key;
      // Ends on edges running along the scan line are pulled in by half the
      // edge's run per line, so the span does not overshoot the outline.
      if (ea.pull) lo = ToSingle(lo + double{ea.slope} / 2);
      if (eb.pull) hi = ToSingle(hi - double{eb.slope} / 2);
      if (hi > lo) span(g, lo, hi);
    }
    if (!ends[li].empty()) {
      for (uint32_t k : ends[li]) active[k >> 6] &= ~(uint64_t{1} << (k & 63));
      order.Remove([&](uint32_t k) { return !(active[k >> 6] >> (k & 63) & 1); });
    }
  }
}

}  // namespace

void TBlockChannel::FillPolygonChannel(std::span<const TPoint> Points) {
  if (Points.empty()) return;
  std::vector<TPoint> pts(Points.begin(), Points.end());
  pts.push_back(Points.front());
  pts.erase(std::unique(pts.begin(), pts.end(),
                        [](const TPoint& a, const TPoint& b) { return a.X == b.X && a.Y == b.Y; }),
            pts.end());
  if (pts.size() < 4) return;

  int minX = 10000, minY = 10000, maxX = 0, maxY = 0;
  for (const TPoint& p : pts) {
    minX = std::min(minX, p.X);
    minY = std::min(minY, p.Y);
    maxX = std::max(maxX, p.X);
    maxY = std::max(maxY, p.Y);
  }
  minX = std::max(minX, 0);
  minY = std::max(minY, 0);
  maxX = std::min(maxX, Width_);
  maxY = std::min(maxY, Height_);

  const size_t n = pts.size() - 1;
  std::vector<PassEdge> rowEdges(n), colEdges(n);
  for (size_t k = 0; k < n; ++k) {
    const float xa = static_cast<float>(pts[k].X), ya = static_cast<float>(pts[k].Y);
    const float xb = static_cast<float>(pts[k + 1].X), yb = static_cast<float>(pts[k + 1].Y);
    // The far end of each edge is pulled back by 0.01, so a vertex shared by
    // an edge before it and one after it is crossed once.
    float rya = ya, ryb = yb;
    if (ya > yb) rya = ToSingle(ya - 0.01);
    if (yb > ya) ryb = ToSingle(yb - 0.01);
    rowEdges[k] = PassEdge(xa, rya, xb, ryb, true);
    float cxa = xa, cxb = xb;
    if (xa > xb) cxa = ToSingle(xa - 0.01);
    if (xb > xa) cxb = ToSingle(xb - 0.01);
    colEdges[k] = PassEdge(ya, cxa, yb, cxb, false);
  }
  // The lines of a pass go in bands of one row (or column) of tiles. A band
  // writes only its own tiles and sweeps its lines alone: each line's
  // crossings, and so its spans, are the same whichever line the sweep began
  // at, and max-combining writes give the same bytes in any order. So the
  // bands run on any thread; while changes are tracked (their record is
  // shared) they run in turn.
  const int storeW = StoreWidth(), storeH = StoreHeight();
  auto pass = [&](const std::vector<PassEdge>& edges, int first, int last, bool rows) {
    if (first > last) return;
    const int b0 = first >> 6, b1 = last >> 6;
    auto band = [&](size_t i) {
      const int b = b0 + static_cast<int>(i);
      const int from = std::max(first, b * TileSize);
      const int to = std::min(last, b * TileSize + TileSize - 1);
      // The tiles of the band's row (or column) of tiles, made as the
      // spans reach them.
      std::array<TChannel*, TileGridSize> tiles{};
      auto tile = [&](int k) {
        TChannel*& t = tiles[static_cast<size_t>(k)];
        if (!t) t = rows ? NeedChannel(k, b) : NeedChannel(b, k);
        return t;
      };
      // ChannelHSpan / ChannelVSpan(g, 255, a, b, 1.0), written through the
      // band's tiles; a partly covered end of coverage 0 makes no tile.
      auto span = [&](int g, float a, float e) {
        if (Track_) {
          if (rows)
            ChannelHSpan(g, 255, a, e, 1.0f);
          else
            ChannelVSpan(g, 255, a, e, 1.0f);
          return;
        }
        if (g < 0 || g >= (rows ? storeH : storeW)) return;
        const int across = g & 63;
        auto at = [&](TChannel& t, int along) -> uint8_t& {
          return rows ? t.Row(across)[along & 63] : t.Row(along & 63)[across];
        };
        SpanCoverage(
            255, a, e, 1.0f, rows ? storeW : storeH,
            [&](int p, uint8_t v) {
              if (v == 0) return;
              TChannel* t = tile(p >> 6);
              if (t && at(*t, p) < v) at(*t, p) = v;
            },
            [&](int p0, int p1, uint8_t v) {
              for (int p = p0; p <= p1;) {
                const int n = std::min(TileSize - (p & 63), p1 - p + 1);
                if (TChannel* t = tile(p >> 6)) {
                  if (rows) {
                    uint8_t* d = t->Row(across) + (p & 63);
                    for (int j = 0; j < n; ++j) d[j] = std::max(d[j], v);
                  } else {
                    for (int j = 0; j < n; ++j) {
                      uint8_t& d = t->Row((p & 63) + j)[across];
                      d = std::max(d, v);
                    }
                  }
                }
                p += n;
              }
            });
      };
      ScanPass(edges, from, to, rows ? static_cast<float>(Width_) : static_cast<float>(Height_),
               rows, span);
    };
    const size_t bands = static_cast<size_t>(b1 - b0 + 1);
    if (Track_) {
      for (size_t i = 0; i < bands; ++i) band(i);
    } else {
      ParallelFor(bands, band);
    }
  };
  pass(rowEdges, minY, maxY, true);
  pass(colEdges, minX, maxX, false);
}
