// The brush dabs that paint into image blocks: the colour disc, the blur disc
// and the masked blur of the second blur brush.
#include <algorithm>
#include <vector>

#include "engine/blend_rows.h"
#include "engine/block.h"
#include "engine/blur_columns.h"
#include "engine/disc.h"
#include "engine/numeric.h"

void TBlockImage::DrawDisc(TPixel Color, bool Soft, float CX, float CY, float Radius,
                           float Opacity) {
  const TDiscClip clip{0, 0, StoreWidth(), StoreHeight()};
  const TPixel c = Color | 0xFF000000u;
  // The disc is walked row by row, left to right: each row's alphas are
  // gathered up to the end of a tile and blended as one run by the row
  // kernel, which is the lerp step of BlendPixel; a full alpha stores the
  // colour whole, as BlendPixel does, and an alpha of 0 changes nothing. The
  // tile is made for every run, as it was for every pixel.
  uint8_t alphas[TileSize];
  int runX = 0, runY = 0, n = 0;
  auto flush = [&] {
    if (n == 0) return;
    if (TPX* tile = NeedImage(TileIndexOf(runX), TileIndexOf(runY))) {
      TPixel* row = tile->Row(TileOffsetOf(runY)) + TileOffsetOf(runX);
      for (int i = 0; i < n; ++i)
        if (alphas[i] == 255) row[i] = c, alphas[i] = 0;
      blend_rows::MaskLerpRow(alphas, c, row, static_cast<size_t>(n));
    }
    n = 0;
  };
  RasterizeDisc(Soft, CX, CY, Radius, Opacity, clip, [&](int32_t x, int32_t y, uint8_t alpha) {
    if (n > 0 && (y != runY || x != runX + n || TileOffsetOf(x) == 0)) flush();
    if (n == 0) runX = x, runY = y;
    alphas[n++] = alpha;
  });
  flush();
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
// the cache holds where it can (see engine/blur_columns.h), into out.
template <class Read>
void CachedColumnSums(TBlurColumns& c, const TBlockImage& Src, Read& read, int64_t k, int64_t y0,
                      int64_t u0, int64_t u1, int64_t sw, int64_t sh, std::vector<Rgb>& out,
                      std::vector<TPixel>& row, std::vector<TPixel>& gone) {
  if (c.Src != &Src || c.K != k || c.Width != sw || c.Height != sh) {
    c.Src = &Src, c.K = k, c.Width = sw, c.Height = sh;
    c.U0 = 0, c.U1 = -1;
    c.Sums.assign(static_cast<size_t>(sw) * 3, 0);
  }
  // Only the columns this dab reads are kept: sliding costs their width.
  c.U0 = std::max(c.U0, u0), c.U1 = std::min(c.U1, u1);
  auto at = [&](int64_t u) { return c.Sums.data() + 3 * u; };
  auto clampRow = [&](int64_t v) { return std::clamp<int64_t>(v, 0, sh - 1); };
  if (c.U0 <= c.U1 && c.Row != y0) {
    const int64_t steps = y0 > c.Row ? y0 - c.Row : c.Row - y0;
    const int64_t boxRows = std::min(2 * k + 1, sh);
    if (2 * steps >= boxRows) {
      c.U0 = 0, c.U1 = -1;  // summing afresh costs less
    } else {
      const size_t n = static_cast<size_t>(c.U1 - c.U0 + 1);
      row.resize(n), gone.resize(n);
      const int64_t dir = y0 > c.Row ? 1 : -1;
      for (int64_t y = c.Row; y != y0; y += dir) {
        // Moving down the row y + k + 1 enters and y - k leaves; moving up
        // y - k - 1 enters and y + k leaves.
        const int64_t in = clampRow(dir > 0 ? y + k + 1 : y - k - 1);
        const int64_t out = clampRow(dir > 0 ? y - k : y + k);
        if (in == out) continue;
        read(static_cast<int>(in), c.U0, static_cast<int>(n), row.data());
        read(static_cast<int>(out), c.U0, static_cast<int>(n), gone.data());
        for (size_t i = 0; i < n; ++i) {
          uint64_t* s = at(c.U0 + static_cast<int64_t>(i));
          const uint64_t p = row[i], q = gone[i];
          s[0] = s[0] + ((p >> 16) & 255) - ((q >> 16) & 255);
          s[1] = s[1] + ((p >> 8) & 255) - ((q >> 8) & 255);
          s[2] = s[2] + (p & 255) - (q & 255);
        }
      }
    }
  }
  c.Row = y0;
  // The columns not held are summed afresh.
  thread_local std::vector<Rgb> fresh;
  auto sumInto = [&](int64_t a, int64_t b) {
    if (a > b) return;
    fresh.assign(static_cast<size_t>(b - a + 1), Rgb{});
    AddColumnSums(read, k, y0, a, b, sh, fresh.data(), row);
    for (int64_t u = a; u <= b; ++u) {
      const Rgb& f = fresh[static_cast<size_t>(u - a)];
      uint64_t* s = at(u);
      s[0] = f.r, s[1] = f.g, s[2] = f.b;
    }
  };
  if (c.U0 > c.U1) {
    sumInto(u0, u1);
  } else {
    sumInto(u0, c.U0 - 1);
    sumInto(c.U1 + 1, u1);
  }
  c.U0 = u0, c.U1 = u1;
  for (int64_t u = u0; u <= u1; ++u) {
    const uint64_t* s = at(u);
    out[static_cast<size_t>(u - u0)] = Rgb{s[0], s[1], s[2]};
  }
}

}  // namespace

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
  prefix.assign(nu + 1, Rgb{});
  row.resize(nu), gone.resize(nu);
  auto clampRow = [&](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, sh - 1)); };
  auto fetch = [&](int64_t v) {
    Src.ReadRowClamped(clampRow(v), u0, static_cast<int>(nu), row.data());
  };
  auto read = [&Src](int v, int64_t a, int n, TPixel* out) { Src.ReadRowClamped(v, a, n, out); };
  // Sums kept from the last dab hold only while Src is not this image.
  if (Columns && &Src != this)
    CachedColumnSums(*Columns, Src, read, k, y0, u0, u1, sw, sh, colSum, row, gone);
  else
    AddColumnSums(read, k, y0, u0, u1, sh, colSum.data(), row);
  row.resize(nu), gone.resize(nu);
  const uint64_t boxCount = static_cast<uint64_t>(2 * k + 1) * static_cast<uint64_t>(2 * k + 1);
  // The falloff d2 * 255 / rr (d2 < rr) and the box means (a sum is at most
  // 255 boxCount) by exact reciprocal multiplication where it is proven exact.
  const bool exactFall = rr <= (uint64_t{1} << 28) && ExactDivFits(rr, rr * 255);
  const bool exactMean = boxCount <= (uint64_t{1} << 28) && ExactDivFits(boxCount, boxCount * 255);
  const TExactDiv byRR(exactFall ? rr : 2), byBox(exactMean ? boxCount : 2);
  // The tile of the last pixel blended, kept as in DrawDisc.
  int tileX = -1, tileY = -1;
  TPX* tile = nullptr;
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
    {
      // Summed in registers: through prefix[i] each step would wait on a store.
      Rgb run;
      for (size_t i = 0; i < nu; ++i) {
        run.Add(colSum[i]);
        prefix[i + 1] = run;
      }
    }
    const int64_t dy = 4 * y - cy4;
    // The pixels with all four corners inside form one run of the row (see
    // engine/disc.h): found by scanning in from both ends.
    auto inside = [&](int64_t a, int64_t b) { return Sq(a) + Sq(b) < rr; };
    auto covered = [&](int64_t x) {
      const int64_t dx = 4 * x - cx4;
      return inside(dx, dy) && inside(dx + 4, dy) && inside(dx, dy + 4) && inside(dx + 4, dy + 4);
    };
    int64_t first = x0, last = x1;
    while (first <= x1 && !covered(first)) ++first;
    if (first > x1) continue;
    while (!covered(last)) --last;
    for (int64_t x = first; x <= last; ++x) {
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
      const TPixel color = 0xFF000000u | mean(s.r) << 16 | mean(s.g) << 8 | mean(s.b);
      const int ix = static_cast<int>(x), iy = static_cast<int>(y);
      if (TileIndexOf(ix) != tileX || TileIndexOf(iy) != tileY) {
        tileX = TileIndexOf(ix), tileY = TileIndexOf(iy);
        tile = NeedImage(tileX, tileY);
      }
      if (tile)
        tile->BlendPixel(TileOffsetOf(ix), TileOffsetOf(iy), color, static_cast<uint8_t>(fall));
    }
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
  // Three clamped rows of Self around the current one, columns xa - 1 .. xb + 1.
  const size_t n = static_cast<size_t>(xb - xa + 3);
  std::vector<TPixel> rows[3];
  for (auto& r : rows) r.resize(n);
  for (int64_t y = ya; y <= yb; ++y) {
    for (int j = 0; j < 3; ++j)
      ReadRowClamped(clampY(y - 1 + j), xa - 1, static_cast<int>(n), rows[j].data());
    for (int64_t x = xa; x <= xb; ++x) {
      const int ix = static_cast<int>(x), iy = static_cast<int>(y);
      const uint8_t m = Mask.GetChannelPixel(ix, iy);
      if (m <= 1) {
        Dest.SetPixel(ix, iy, GetPixel(ix, iy));
        continue;
      }
      const uint32_t c = 32 - std::min<uint32_t>(m, 31);
      const size_t i = static_cast<size_t>(x - xa + 1);
      uint32_t r = 0, g = 0, b = 0;
      for (int j = 0; j < 3; ++j)
        for (size_t u = i - 1; u <= i + 1; ++u) {
          const TPixel p = rows[j][u];
          const uint32_t wgt = (j == 1 && u == i) ? c : 1;
          r += wgt * ((p >> 16) & 255);
          g += wgt * ((p >> 8) & 255);
          b += wgt * (p & 255);
        }
      const uint32_t total = c + 8;
      Dest.SetPixel(ix, iy, 0xFF000000u | (r / total) << 16 | (g / total) << 8 | (b / total));
    }
  }
}
