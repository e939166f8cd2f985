// The anti-aliased disc rule shared by the plain image and the tiled image
// dabs, so both paint the same pixels.
//
// The disc is measured on a quarter-pixel lattice: pixel (x, y) has its
// top-left sample at (4x - trunc(4 CX), 4y - trunc(4 CY)) relative to the
// centre and the lattice radius is r4 = trunc(4 Radius). A pixel whose four
// corners all lie inside gets the full alpha, one whose corners all lie
// outside is skipped, and an edge pixel gets the share of its 4 x 4 samples
// that lie inside. Soft discs (only from Radius 3 on) fade with the squared
// distance of the top-left sample. All lattice arithmetic is 64-bit (and
// 128-bit for the falloff product), so huge or corrupt values cannot wrap.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/numeric.h"

struct TDiscClip {
  // Half-open pixel range the caller can write: x in [X0, X1), y in [Y0, Y1).
  // Pixels outside would be ignored anyway; clipping only saves the walk.
  int32_t X0 = 0;
  int32_t Y0 = 0;
  int32_t X1 = 0;
  int32_t Y1 = 0;
};

// floor(n / d) by one multiplication, for a divisor d >= 2 fixed over many
// dividends. With m = floor((2^64 - 1) / d) + 1 we have m d = 2^64 + e for
// some 0 <= e < d, so n m / 2^64 = n / d + n e / (d 2^64). Writing n = q d + r
// (0 <= r < d), the floor is q exactly when r + n e / 2^64 < d, which holds
// whenever n e < 2^64, so whenever n d <= 2^64. Callers check that bound
// for their largest dividend (ExactDivFits) before using it.
struct TExactDiv {
  uint64_t M = 0;
  explicit TExactDiv(uint64_t d) : M(~uint64_t{0} / d + 1) {}
  uint64_t operator()(uint64_t n) const {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(n) * M) >> 64);
  }
};

// True when every dividend n <= maxN is divided exactly by TExactDiv(d).
inline bool ExactDivFits(uint64_t d, uint64_t maxN) {
  return d >= 2 &&
         static_cast<unsigned __int128>(maxN) * d <= (static_cast<unsigned __int128>(1) << 64);
}

namespace disc_detail {

// The walk over the clipped pixel range, with squares held in Wide. Wide is
// uint64_t when every square, sum and falloff product fits, else 128 bits.
//
// Along one row the pixels with a corner inside form one run, and those with
// all four corners inside one run within it: |4x - c| < s holds on a run of
// x, a corner test of the next column is the same run shifted by one, and
// runs shifted by one overlap or touch. So each row finds its two runs by
// scanning in from both ends and then tests only the pixels between them.
template <typename Wide, typename Blend>
void Walk(bool soft, int64_t xFrom, int64_t xTo, int64_t yFrom, int64_t yTo, int64_t cx4,
          int64_t cy4, Wide rr, uint64_t a, Blend& blend) {
  auto sq = [](int64_t v) {
    const Wide m = static_cast<Wide>(v < 0 ? -v : v);
    return m * m;
  };
  auto inside = [&](int64_t u, int64_t v) { return sq(u) + sq(v) < rr; };
  // Falloff of a sample inside the disc (d2 < rr).
  const bool exact = rr <= (Wide{1} << 28) &&
                     ExactDivFits(static_cast<uint64_t>(rr), static_cast<uint64_t>(rr) * 255);
  const TExactDiv byRR(exact ? static_cast<uint64_t>(rr) : 2);
  auto fallOf = [&](Wide d2) -> uint64_t {
    if (exact) return 255 - byRR(static_cast<uint64_t>(d2) * 255);
    return 255 - static_cast<uint64_t>(d2 * 255 / rr);
  };
  for (int64_t y = yFrom; y <= yTo; ++y) {
    const int64_t dy = 4 * y - cy4;
    auto corners = [&](int64_t x) {
      const int64_t dx = 4 * x - cx4;
      return inside(dx, dy) + inside(dx + 4, dy) + inside(dx, dy + 4) + inside(dx + 4, dy + 4);
    };
    int64_t first = xFrom, last = xTo;
    while (first <= xTo && corners(first) == 0) ++first;
    if (first > xTo) continue;
    while (corners(last) == 0) --last;
    int64_t fullFrom = first, fullTo = last;
    while (fullFrom <= last && corners(fullFrom) < 4) ++fullFrom;
    if (fullFrom > last)
      fullFrom = last + 1, fullTo = last;  // no full run: all are edge pixels
    else
      while (corners(fullTo) < 4) --fullTo;
    // An edge pixel: 1 to 3 corners inside, the share of its 16 samples.
    auto edge = [&](int64_t x) {
      const int64_t dx = 4 * x - cx4;
      uint64_t fall = 255;
      if (soft) {
        const Wide d2 = sq(dx) + sq(dy);
        fall = d2 >= rr ? 0 : fallOf(d2);
      }
      uint64_t n = 0;
      for (int64_t j = 0; j < 4; ++j)
        for (int64_t i = 0; i < 4; ++i) n += inside(dx + i, dy + j);
      const uint64_t alpha = soft ? ((a * n * fall) >> 8) / 16 : (a * n) / 16;
      blend(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<uint8_t>(alpha));
    };
    for (int64_t x = first; x < fullFrom; ++x) edge(x);
    for (int64_t x = fullFrom; x <= fullTo; ++x) {
      uint64_t alpha = a;
      if (soft) {
        const int64_t dx = 4 * x - cx4;
        alpha = (a * fallOf(sq(dx) + sq(dy))) >> 8;
      }
      blend(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<uint8_t>(alpha));
    }
    for (int64_t x = fullTo + 1; x <= last; ++x) edge(x);
  }
}

}  // namespace disc_detail

// Calls blend(x, y, alpha) with alpha a uint8_t for every pixel of the disc
// that is not skipped, rows top to bottom, each row left to right. alpha may
// be 0 (an edge pixel with no sample inside), which callers blend as a no-op.
// The opacity byte is trunc(255 Opacity) clamped to 0..255.
template <typename Blend>
void RasterizeDisc(bool soft, float cx, float cy, float radius, float opacity,
                   const TDiscClip& clip, Blend&& blend) {
  if (radius < 3.0f) soft = false;
  const int64_t xFrom = std::max<int64_t>(TruncI(double{cx} - radius), clip.X0);
  const int64_t xTo = std::min<int64_t>(TruncI(double{cx} + radius), int64_t{clip.X1} - 1);
  const int64_t yFrom = std::max<int64_t>(TruncI(double{cy} - radius), clip.Y0);
  const int64_t yTo = std::min<int64_t>(TruncI(double{cy} + radius), int64_t{clip.Y1} - 1);
  if (xFrom > xTo || yFrom > yTo) return;

  const int64_t r4 = TruncI(4.0 * radius);
  const int64_t cx4 = TruncI(4.0 * cx);
  const int64_t cy4 = TruncI(4.0 * cy);
  const uint64_t a = static_cast<uint64_t>(std::clamp(TruncI(255.0 * opacity), 0, 255));

  // Largest lattice offset the walk can reach (corners and samples included).
  auto reach = [](int64_t from, int64_t to, int64_t c4) {
    return std::max(std::abs(4 * from - c4), std::abs(4 * to + 4 - c4));
  };
  const int64_t m = std::max(reach(xFrom, xTo, cx4), reach(yFrom, yTo, cy4));
  const int64_t r = std::abs(r4);
  if (m < (int64_t{1} << 31) && r < (int64_t{1} << 28)) {
    disc_detail::Walk<uint64_t>(soft, xFrom, xTo, yFrom, yTo, cx4, cy4,
                                static_cast<uint64_t>(r * r), a, blend);
  } else {
    using U128 = unsigned __int128;
    disc_detail::Walk<U128>(soft, xFrom, xTo, yFrom, yTo, cx4, cy4,
                            static_cast<U128>(r) * static_cast<U128>(r), a, blend);
  }
}

namespace disc_detail {

// The soft falloff alphas of n fully covered pixels whose top-left samples
// lie at (t0 + 4 i, dy) with dy2 = dy^2, for rr <= 2^34: out[i] =
// (a (255 - floor((t^2 + dy2) 255 / rr))) >> 8, the quotient by a rounded
// reciprocal plus a nudge of 2^-36 (exact there: see engine/dabs.cpp). It
// writes on to a multiple of 16 bytes.
void SoftRunAlphas(uint8_t* out, int32_t n, int32_t t0, double dy2, double perRR, int32_t a);

// The largest t >= 0 with t * t < k, for 1 <= k <= 2^52: the root of k - 1,
// which the correctly rounded double root gives exactly below 2^52 (the gap
// to the next integer, about 1 / (2 t), exceeds half a unit in the last
// place).
inline int64_t RootBelow(uint64_t k) {
  return TruncTo<int64_t>(std::sqrt(static_cast<double>(k - 1)));
}

}  // namespace disc_detail

// The disc of RasterizeDisc a row at a time: row(y, x0, n, alphas) for each
// row that has a pixel not skipped, top to bottom, with the alphas of its
// pixels x0 .. x0 + n - 1 (the same pixels, alphas and order as the calls
// RasterizeDisc makes). The callee may change the bytes it is given.
//
// Where the lattice is small enough (every radius a brush gives), each row
// is worked out from the half chords of its five sample lines instead of
// per-pixel corner tests: sample (t, e) lies inside when |t| <= m(e), the
// largest m with m^2 + e^2 < rr, so the pixels with any and with all four
// corners inside are two runs found by division, an edge pixel counts its
// samples line by line, and the falloff of a soft disc's inner run is taken
// in doubles, where every product is exact and the quotient's floor is the
// integer one (for d2 * 255 / rr < 256 with rr below 2^45 the rounding error
// is below the quotient's distance to the next integer, at least 1 / rr).
// Larger lattices fall back to the per-pixel walk.
template <typename Row>
void RasterizeDiscRows(bool soft, float cx, float cy, float radius, float opacity,
                       const TDiscClip& clip, std::vector<uint8_t>& buf, Row&& row) {
  if (radius < 3.0f) soft = false;
  const int64_t xFrom = std::max<int64_t>(TruncI(double{cx} - radius), clip.X0);
  const int64_t xTo = std::min<int64_t>(TruncI(double{cx} + radius), int64_t{clip.X1} - 1);
  const int64_t yFrom = std::max<int64_t>(TruncI(double{cy} - radius), clip.Y0);
  const int64_t yTo = std::min<int64_t>(TruncI(double{cy} + radius), int64_t{clip.Y1} - 1);
  if (xFrom > xTo || yFrom > yTo) return;
  const int64_t r4 = std::abs(static_cast<int64_t>(TruncI(4.0 * radius)));
  const int64_t cx4 = TruncI(4.0 * cx);
  const int64_t cy4 = TruncI(4.0 * cy);
  const int64_t a = std::clamp(TruncI(255.0 * opacity), 0, 255);
  // With room for the soft run's overrun (the edge pixels after it are
  // written later).
  buf.resize(static_cast<size_t>(xTo - xFrom + 1) + 16);
  auto reach = [](int64_t from, int64_t to, int64_t c4) {
    return std::max(std::abs(4 * from - c4), std::abs(4 * to + 4 - c4));
  };
  const int64_t m = std::max(reach(xFrom, xTo, cx4), reach(yFrom, yTo, cy4));
  if (m >= (int64_t{1} << 24) || r4 >= (int64_t{1} << 22)) {
    // The per-pixel walk, gathered into rows: it calls a row's pixels left
    // to right without gaps.
    int64_t rowY = 0, x0 = 0;
    size_t n = 0;
    RasterizeDisc(soft, cx, cy, radius, opacity, clip, [&](int32_t x, int32_t y, uint8_t alpha) {
      if (n > 0 && y != rowY) row(rowY, x0, n, buf.data()), n = 0;
      if (n == 0) rowY = y, x0 = x;
      buf[n++] = alpha;
    });
    if (n > 0) row(rowY, x0, n, buf.data());
    return;
  }
  // From here every square fits in 48 bits and every offset in 25.
  const uint64_t rr = static_cast<uint64_t>(r4 * r4);
  const double rrd = static_cast<double>(rr);
  auto sq = [](int64_t v) { return static_cast<uint64_t>(v * v); };
  auto floorDiv4 = [](int64_t v) { return v >> 2; };
  auto ceilDiv4 = [](int64_t v) { return -((-v) >> 2); };
  // The falloff of a sample inside (d2 < rr); below rr = 2^34 by the
  // reciprocal and nudge of SoftRunAlphas instead of a division.
  const bool nudged = rr <= (uint64_t{1} << 34);
  const double perRR = 1.0 / rrd;
  auto fallOf = [&](uint64_t d2) -> int64_t {
    if (nudged)
      return 255 - TruncTo<int64_t>(static_cast<double>(d2 * 255) * perRR +
                                    1.0 / (uint64_t{1} << 36));
    return 255 - static_cast<int64_t>(d2 * 255 / rr);
  };
  // Half chords of lines dy .. dy + 4 (-1: no sample of the line inside).
  int64_t half[5];
  int64_t lastY = INT64_MIN;
  for (int64_t y = yFrom; y <= yTo; ++y) {
    const int64_t dy = 4 * y - cy4;
    const bool reuse = y == lastY + 1;
    if (reuse) half[0] = half[4];
    for (int j = reuse ? 1 : 0; j < 5; ++j) {
      const uint64_t e2 = sq(dy + j);
      half[j] = e2 < rr ? disc_detail::RootBelow(rr - e2) : -1;
    }
    lastY = y;
    // Pixel x has corners at t = 4x - cx4 and t + 4 on lines dy and dy + 4.
    // Its left corner on a line of half chord h is inside for x in [L, R] =
    // [ceil((cx4 - h) / 4), floor((cx4 + h) / 4)], its right one for x in
    // [L - 1, R - 1]: a corner of the line for x in [L - 1, R] unless L > R.
    // The ranges of the shorter chord lie in those of the longer, so the
    // longer one gives the pixels with any corner inside, and the shorter
    // one, [L, R - 1], those with all four.
    const int64_t hTop = half[0], hBottom = half[4];
    const int64_t hAny = std::max(hTop, hBottom);
    if (hAny < 0) continue;
    const int64_t anyL = ceilDiv4(cx4 - hAny), anyR = floorDiv4(cx4 + hAny);
    if (anyL > anyR) continue;
    const int64_t first = std::max(xFrom, anyL - 1);
    const int64_t last = std::min(xTo, anyR);
    if (first > last) continue;
    int64_t fullFrom = last + 1, fullTo = last;
    const int64_t hAll = std::min(hTop, hBottom);
    if (hAll >= 0) {
      const int64_t lo = std::max(first, ceilDiv4(cx4 - hAll));
      const int64_t hi = std::min(last, floorDiv4(cx4 + hAll - 4));
      if (lo <= hi) fullFrom = lo, fullTo = hi;
    }
    uint8_t* out = buf.data();
    const uint64_t dy2 = sq(dy);
    // An edge pixel: the share of its 16 samples (columns t .. t + 3 of
    // lines dy .. dy + 3) that lie inside.
    auto edge = [&](int64_t x) {
      const int64_t t = 4 * x - cx4;
      int64_t n = 0;
      for (int j = 0; j < 4; ++j) {
        const int64_t h = half[j];
        if (h < 0) continue;
        const int64_t lo = std::max<int64_t>(0, -h - t), hi = std::min<int64_t>(3, h - t);
        if (hi >= lo) n += hi - lo + 1;
      }
      int64_t alpha = (a * n) / 16;
      if (soft) {
        const uint64_t d2 = sq(t) + dy2;
        const int64_t fall = d2 >= rr ? 0 : fallOf(d2);
        alpha = ((a * n * fall) >> 8) / 16;
      }
      out[x - first] = static_cast<uint8_t>(alpha);
    };
    for (int64_t x = first; x < fullFrom; ++x) edge(x);
    if (fullFrom <= fullTo) {
      uint8_t* run = out + (fullFrom - first);
      const int32_t n = static_cast<int32_t>(fullTo - fullFrom + 1);
      if (!soft) {
        std::fill_n(run, n, static_cast<uint8_t>(a));
      } else {
        // All corners are inside, so is the top-left sample: d2 < rr.
        const int32_t t0 = static_cast<int32_t>(4 * fullFrom - cx4);
        const double e = static_cast<double>(dy2);
        const int32_t a32 = static_cast<int32_t>(a);
        if (nudged)
          disc_detail::SoftRunAlphas(run, n, t0, e, perRR, a32);
        else
          for (int32_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(t0 + 4 * i);
            const int32_t q = TruncI((t * t + e) * 255.0 / rrd);
            run[i] = static_cast<uint8_t>((a32 * (255 - q)) >> 8);
          }
      }
    }
    for (int64_t x = fullTo + 1; x <= last; ++x) edge(x);
    row(y, first, static_cast<size_t>(last - first + 1), out);
  }
}
