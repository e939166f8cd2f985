#include "engine/disc_stamp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/blend_rows.h"
#include "engine/blend_tables.h"
#include "engine/disc.h"
#include "engine/numeric.h"

namespace {

// Shapes are kept up to this lattice radius (a radius of 512 px: a shape of
// about 1 MB); wider discs are rare enough to be drawn directly.
constexpr int64_t kMaxShapeR4 = 4 * 512;
// Centres this far out are drawn directly (their lattice offsets are far
// from the small ones the shapes are built with).
constexpr double kMaxCentre = 0x1p24;
// What the thread keeps at most; past it the shapes used longest ago are let
// go for the new ones.
constexpr size_t kMaxKeptBytes = size_t{16} << 20;
// Asks of one key before its shape is built, and the keys counted at most.
constexpr int kBuildAfter = 8;
constexpr size_t kMaxAskedKeys = 1 << 16;
// A stroke's blur dabs share box means from this many dabs on: a block of
// means reads a box-wide border around it, which pays only where several
// dabs read the same blocks.
constexpr int kMeansFromDab = 4;

// One disc shape for a lattice radius, a quarter-pixel offset of the centre
// and the soft flag. Pixel (ix + u, iy + v), where (ix, iy) is the pixel of
// the centre's lattice point, has coverage Q[u - First[v] + Start[v]] for u
// in First[v] .. Last[v]: the pixels with a corner inside the disc, the
// ones the disc rule walks (an empty row has First > Last). A pixel's alpha
// at opacity byte a is (a Q) >> 12: Q = 256 n for a hard disc, n times the
// falloff for a soft one, n the pixel's samples inside (16 when all four
// corners are inside), as the rule computes it.
//
// A blur shape keeps the blur dab's pixels instead: those with all four
// corners inside, Q their falloff, which is their alpha.
struct Shape {
  int64_t Top = 0;  // v of the first row
  std::vector<int32_t> First, Last, Start;
  // The pixels of each row with all 16 samples inside (Q = 4096 in a hard
  // disc), one run: only these take a full alpha, and only at opacity 255.
  std::vector<int32_t> WholeFirst, WholeLast;
  std::vector<uint16_t> Q;
  bool Soft = false;
  bool Blur = false;
  // The alphas at opacity byte AlphaOf, kept for blur shapes (whose alphas
  // never change) and for a colour disc once two dabs in a row share an
  // opacity (other dabs scale Q as they are stamped): row v's from
  // AlphaRow(v) on, with kPad bytes of 0 on both
  // sides, so that the row kernel can take whole blocks of 16 pixels around
  // a run. Pixels that take a full alpha hold 0 here; they are stored whole.
  static constexpr int64_t kPad = 16;
  std::vector<uint8_t> Alpha;
  int32_t AlphaOf = -1;
  // The opacity byte of the shape's last dab.
  int32_t LastOpacity = -1;
  const uint8_t* AlphaRow(size_t v) const {
    return Alpha.data() + Start[v] + 2 * kPad * static_cast<int64_t>(v) + kPad;
  }
  // Whether a dab at opacity byte a stores the Whole runs as they are.
  bool StoresWhole(uint32_t a) const { return Blur || (a == 255 && !Soft); }
  void SetOpacity(uint32_t a) {
    if (AlphaOf == static_cast<int32_t>(a)) return;
    Alpha.assign(Q.size() + 2 * kPad * First.size(), 0);
    for (size_t v = 0; v < First.size(); ++v) {
      uint8_t* row = Alpha.data() + Start[v] + 2 * kPad * static_cast<int64_t>(v) + kPad;
      for (int64_t u = First[v]; u <= Last[v]; ++u) {
        const bool whole = StoresWhole(a) && u >= WholeFirst[v] && u <= WholeLast[v];
        const uint16_t q = Q[static_cast<size_t>(Start[v] + u - First[v])];
        row[u - First[v]] = whole ? 0 : static_cast<uint8_t>(Blur ? q : (a * q) >> 12);
      }
    }
    AlphaOf = static_cast<int32_t>(a);
  }
  // The memory held (a shape built in a let-go one's memory holds all of
  // it), the alphas counted before they are first set.
  size_t Bytes() const {
    return (First.capacity() + Last.capacity() + Start.capacity() + WholeFirst.capacity() +
            WholeLast.capacity()) *
               sizeof(int32_t) +
           Q.capacity() * sizeof(uint16_t) +
           std::max(Alpha.capacity(), Q.capacity() + 2 * kPad * First.capacity()) + sizeof(Shape);
  }
};

// n / d for every n below 2^30 by a product and a shift: with s = 30 +
// ceil(log2 d) and m = ceil(2^s / d), n m / 2^s exceeds n / d by less than
// 1 / d, too little to reach the next whole number (n m stays below 2^62).
// A shape's falloff divides by its squared lattice radius once per pixel.
struct ExactDivision {
  uint64_t M = 1;
  int S = 30;
  explicit ExactDivision(uint64_t d) {
    if (d == 0) return;  // a disc of lattice radius 0 covers nothing to divide
    int bits = 0;
    while ((uint64_t{1} << bits) < d) ++bits;
    S = 30 + bits;
    M = ((uint64_t{1} << S) + d - 1) / d;
  }
  uint64_t operator()(uint64_t n) const { return n * M >> S; }
};

// The shape for the key into s, whatever s held before (its memory is
// used again: fresh memory comes page by page from the system, and for a
// wide disc that costs several times the building itself).
void BuildShape(Shape& s, int64_t r4, int64_t fx, int64_t fy, bool soft, bool blur) {
  const uint64_t rr = static_cast<uint64_t>(r4) * static_cast<uint64_t>(r4);
  // The falloff's numerators, 255 d2 with d2 < rr <= kMaxShapeR4^2, stay
  // below 2^30.
  static_assert(uint64_t{kMaxShapeR4} * kMaxShapeR4 * 255 < uint64_t{1} << 30);
  const ExactDivision byRR(rr);
  auto sq = [](int64_t v) { return static_cast<uint64_t>(v * v); };
  auto inside = [&](int64_t u, int64_t v) { return sq(u) + sq(v) < rr; };
  // Every pixel with a corner inside lies within this many pixels of (ix, iy).
  const int64_t span = r4 / 4 + 2;
  for (auto* v : {&s.First, &s.Last, &s.Start, &s.WholeFirst, &s.WholeLast}) v->clear();
  s.Q.clear();
  s.Alpha.clear();
  s.AlphaOf = -1;
  s.LastOpacity = -1;
  s.Top = -span;
  s.Soft = soft;
  s.Blur = blur;
  // Corners of pixel u of the row at dy inside the disc.
  auto corners = [&](int64_t u, int64_t dy) {
    const int64_t dx = 4 * u - fx;
    return inside(dx, dy) + inside(dx + 4, dy) + inside(dx, dy + 4) + inside(dx + 4, dy + 4);
  };
  // Every row's pixels first, so that the coverages are stored in memory had
  // once (a wide shape's would otherwise be moved a dozen times as it grows).
  const int least = blur ? 4 : 1;
  size_t pixels = 0;
  for (int64_t v = -span; v <= span; ++v) {
    const int64_t dy = 4 * v - fy;
    int64_t first = -span, last = span;
    while (first <= span && corners(first, dy) < least) ++first;
    if (first <= span)
      while (corners(last, dy) < least) --last;
    s.First.push_back(static_cast<int32_t>(first));
    s.Last.push_back(static_cast<int32_t>(last));
    s.Start.push_back(static_cast<int32_t>(pixels));
    if (last >= first) pixels += static_cast<size_t>(last - first + 1);
  }
  s.Q.reserve(pixels);
  for (int64_t v = -span; v <= span; ++v) {
    const int64_t dy = 4 * v - fy;
    const size_t row = static_cast<size_t>(v + span);
    const int64_t first = s.First[row], last = s.Last[row];
    int64_t wholeFirst = span + 1, wholeLast = span;
    for (int64_t u = first; u <= last && blur; ++u) {
      // The falloff of the top-left sample (inside: all corners are).
      const int64_t dx = 4 * u - fx;
      const uint64_t fall = 255 - byRR((sq(dx) + sq(dy)) * 255);
      if (fall == 255) {
        wholeFirst = std::min(wholeFirst, u);
        wholeLast = u;
      }
      s.Q.push_back(static_cast<uint16_t>(fall));
    }
    // The pixels with all four corners inside are one run (each corner's
    // condition holds on one interval of u, and so does their meeting):
    // found from both ends, they need no corner tests one by one.
    int64_t allFrom = first, allTo = last;
    if (!blur) {
      while (allFrom <= last && corners(allFrom, dy) < 4) ++allFrom;
      if (allFrom > last) allTo = last - 1;
      while (allTo >= allFrom && corners(allTo, dy) < 4) --allTo;
    }
    for (int64_t u = first; u <= last && !blur; ++u) {
      const int64_t dx = 4 * u - fx;
      uint64_t n = 16;
      if (u < allFrom || u > allTo) {
        n = 0;
        for (int64_t j = 0; j < 4; ++j)
          for (int64_t i = 0; i < 4; ++i) n += inside(dx + i, dy + j);
      }
      if (n == 16) {
        wholeFirst = std::min(wholeFirst, u);
        wholeLast = u;
      }
      uint64_t q = n * 256;
      if (soft) {
        const uint64_t d2 = sq(dx) + sq(dy);
        const uint64_t fall = d2 >= rr ? 0 : 255 - byRR(d2 * 255);
        q = n * fall;
      }
      s.Q.push_back(static_cast<uint16_t>(q));
    }
    s.WholeFirst.push_back(static_cast<int32_t>(wholeFirst));
    s.WholeLast.push_back(static_cast<int32_t>(wholeLast));
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Wider lanes where the processor has them (chosen once, at load time).
#define QUILL_STAMP_LANES __attribute__((target_clones("avx2", "default")))
#else
#define QUILL_STAMP_LANES
#endif

// The alphas (a Q) >> 12 of n coverages at opacity byte a, as the high half
// of (16 a) Q: both factors fit in 16 bits (Q <= 4096, 16 a <= 4080).
QUILL_STAMP_LANES
void ScaleCoverage(const uint16_t* __restrict q, uint32_t a, size_t n, uint8_t* __restrict out) {
  const auto a16 = static_cast<uint16_t>(16 * a);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>((uint32_t{a16} * uint32_t{q[i]}) >> 16);
}

// Shapes the calling thread has built (what the tests watch the cache by).
thread_local uint64_t shapesBuilt = 0;

// What a shape of lattice radius r4 holds, about: its rows' bounds and the
// coverages and alphas of the quarter disc's share (pi / 4) of its square.
size_t ExpectedBytes(int64_t r4) {
  const size_t rows = static_cast<size_t>(2 * (r4 / 4 + 2) + 1);
  const size_t pixels = rows * rows * 201 / 256;
  return rows * (5 * sizeof(int32_t) + 2 * Shape::kPad) + pixels * (sizeof(uint16_t) + 1) +
         sizeof(Shape);
}

// A shape is built once its key has been asked for kBuildAfter times: a
// stroke drawn with a tablet changes its radius from dab to dab, and
// building a shape costs several direct draws of its dab (nullptr: draw it
// directly). Strokes that come back over the same radii and offsets again
// and again, as a long stroke across a small picture does, get their shapes.
// Past kMaxKeptBytes the shape used longest ago is let go: a wide stroke's
// pressure moves its radius slowly, so the shapes it keeps using are the
// recent ones, and letting every shape go at once would drop them too (at a
// radius of 128 a stroke asks for more than is kept).
struct ShapeCache {
  struct Kept {
    Shape S;
    size_t Bytes = 0;                    // as counted when it was kept
    std::list<uint64_t>::iterator Used;  // its place in Order
  };
  std::unordered_map<uint64_t, Kept> Shapes;
  // The kept keys, the one used last first.
  std::list<uint64_t> Order;
  std::unordered_map<uint64_t, int> Asked;
  size_t Bytes = 0;

  // The shape used longest ago, no longer kept; its key is asked for anew.
  Shape LetGoOldest() {
    const uint64_t key = Order.back();
    Order.pop_back();
    auto it = Shapes.find(key);
    Shape s = std::move(it->second.S);
    Bytes -= it->second.Bytes;
    Shapes.erase(it);
    Asked.erase(key);
    return s;
  }

  Shape* Get(int64_t r4, int64_t fx, int64_t fy, bool soft, bool blur) {
    const uint64_t key = static_cast<uint64_t>(r4) << 6 | static_cast<uint64_t>(fx) << 4 |
                         static_cast<uint64_t>(fy) << 2 | (soft ? 2u : 0u) | (blur ? 1u : 0u);
    auto it = Shapes.find(key);
    if (it != Shapes.end()) {
      Order.splice(Order.begin(), Order, it->second.Used);
      return &it->second.S;
    }
    if (++Asked[key] < kBuildAfter) {
      if (Asked.size() > kMaxAskedKeys) Asked.clear();
      return nullptr;
    }
    // Where the new shape will not fit beside the kept ones, it is built in
    // the memory of the one let go (fresh memory comes page by page from the
    // system, which costs a wide shape more than building it).
    Shape s;
    if (!Order.empty() && Bytes + ExpectedBytes(r4) > kMaxKeptBytes) s = LetGoOldest();
    BuildShape(s, r4, fx, fy, soft, blur);
    ++shapesBuilt;
    const size_t bytes = s.Bytes();
    while (!Order.empty() && Bytes + bytes > kMaxKeptBytes) LetGoOldest();
    Bytes += bytes;
    Order.push_front(key);
    return &Shapes.emplace(key, Kept{std::move(s), bytes, Order.begin()}).first->second.S;
  }
};

// Blends shape s at opacity byte a (a blur shape's alphas already set) with colour c into the
// pixels of clip [xFrom, xTo] x [yFrom, yTo], its lattice point in pixel
// (ix, iy).
void StampShape(TBlockImage& Image, Shape& s, TPixel c, uint32_t a, int64_t ix, int64_t iy,
                int64_t xFrom, int64_t xTo, int64_t yFrom, int64_t yTo) {
  const int64_t rows = static_cast<int64_t>(s.First.size());
  // (a Q) >> 12 reaches 255 only for Q = 4096 (a soft disc stays below it)
  // at a = 255.
  const bool whole = s.StoresWhole(a);
  int tileX = INT32_MIN, tileY = INT32_MIN;
  TPX* tile = nullptr;
  for (int64_t y = std::max(yFrom, iy + s.Top); y <= std::min(yTo, iy + s.Top + rows - 1); ++y) {
    const size_t v = static_cast<size_t>(y - iy - s.Top);
    const int64_t x0 = std::max(xFrom, ix + s.First[v]);
    const int64_t x1 = std::min(xTo, ix + s.Last[v]);
    const int ty = TileIndexOf(static_cast<int>(y));
    for (int64_t x = x0; x <= x1;) {
      // One run per tile's piece of the row, as DrawDisc blends them.
      const int tx = TileIndexOf(static_cast<int>(x));
      const int64_t end = std::min<int64_t>(x1 + 1, (int64_t{tx} + 1) * TileSize);
      const size_t n = static_cast<size_t>(end - x);
      // The tiles of one dab are looked up once each (a dab spans few).
      if (tx != tileX || ty != tileY) {
        tileX = tx, tileY = ty;
        tile = Image.NeedImageTile(tx, ty) ? Image.GetTile(tx, ty) : nullptr;
      }
      if (tile) {
        const size_t off = static_cast<size_t>(TileOffsetOf(static_cast<int>(x)));
        TPixel* row = tile->Row(TileOffsetOf(static_cast<int>(y)));
        // The kernel takes the run widened to whole blocks of 16 pixels,
        // which the tile's row always holds, with an alpha of 0 for the
        // added pixels, which leaves them as they are: the short rows of
        // small discs so go through the vector code instead of the
        // pixel-by-pixel tail. Where the run starts at the tile's start or
        // the shape row's, and ends at the tile's end or the shape row's,
        // the kept row's padding gives those zeros.
        const size_t lo = off & ~size_t{15}, hi = (off + n + 15) & ~size_t{15};
        if (!s.Blur && s.AlphaOf != static_cast<int32_t>(a)) {
          // A colour disc's alphas are taken from its coverage as the piece
          // is blended: a tablet gives nearly every dab its own opacity,
          // and scaling the whole shape first would pass over it twice.
          uint8_t window[TileSize];
          std::memset(window, 0, hi - lo);
          ScaleCoverage(s.Q.data() + s.Start[v] + (x - ix - s.First[v]), a, n, window + (off - lo));
          blend_rows::MaskLerpRow(window, c, row + lo, hi - lo);
        } else {
          const uint8_t* alpha = s.AlphaRow(v) + (x - ix - s.First[v]);
          const bool padded =
              (off == lo || x == ix + s.First[v]) && (off + n == hi || end == ix + s.Last[v] + 1);
          if (padded) {
            blend_rows::MaskLerpRow(alpha - (off - lo), c, row + lo, hi - lo);
          } else {
            uint8_t window[TileSize] = {};
            std::copy_n(alpha, n, window + (off - lo));
            blend_rows::MaskLerpRow(window, c, row + lo, hi - lo);
          }
        }
        if (whole) {
          // A full alpha stores the colour whole (the kernel left it alone).
          const int64_t w0 = std::max(x, ix + s.WholeFirst[v]);
          const int64_t w1 = std::min(end - 1, ix + s.WholeLast[v]);
          if (w0 <= w1) std::fill_n(row + off + (w0 - x), static_cast<size_t>(w1 - w0 + 1), c);
        }
      }
      x = end;
    }
  }
}

// The box means of one source for the blur dabs, per square block of
// destination pixels, computed when a dab first needs the block and kept
// while the source holds what it held (a stroke's layer does not change
// until the stroke ends, unless another event writes it).
// mean = floor(sum / boxCount) of each colour byte over the box of the
// source around the pixel, reads clamped into the source: what BlurDisc
// computes for the pixel.
// The side of a block for box radius k: a block's means read a box-wide
// border around it, so wide boxes take wide blocks (the border's share
// falls) and narrow ones narrow blocks (fewer means computed beside a thin
// stroke). Every side is even.
constexpr int64_t MeanBlockFor(int64_t k) {
  return k >= 12 ? 64 : k >= 4 ? 32 : 16;
}
// Boxes wider than this are left to BlurDisc (a block would read far more
// pixels than it keeps).
constexpr int64_t kMaxMeanBox = 64;

struct BlurMeans {
  const TBlockImage* Src = nullptr;
  uint64_t Content = 0;  // Src's ContentToken
  uint64_t Stroke = 0;   // the dabs' token
  int64_t K = -1;
  int64_t BW = 0, BH = 0;  // blocks across and down
  uint64_t Gen = 0;        // blocks stamped with it are valid
  std::vector<uint64_t> Stamp;
  std::vector<uint32_t> Slot;
  std::vector<TPixel> Pool;
  std::vector<TPixel> Window;
  std::vector<uint16_t> Col;

  // Means kept for another stroke are not taken, even of a layer that did
  // not change: a stroke costs what it costs on its own.
  void Prepare(const TBlockImage& src, int64_t k, uint64_t stroke, int64_t w, int64_t h) {
    const int64_t b = MeanBlockFor(k);
    const int64_t bw = (w + b - 1) / b, bh = (h + b - 1) / b;
    const uint64_t content = src.ContentToken();
    if (&src == Src && content == Content && stroke == Stroke && k == K && bw == BW && bh == BH)
      return;
    Src = &src, Content = content, Stroke = stroke, K = k, BW = bw, BH = bh;
    const size_t n = static_cast<size_t>(bw * bh);
    if (Stamp.size() < n) {
      Stamp.assign(n, 0);
      Slot.assign(n, 0);
    }
    Forget();
  }

  // No block is valid any more.
  void Forget() {
    ++Gen;
    // A wide stroke across a large picture may have needed many blocks;
    // that much is not held on for the next.
    if (Pool.capacity() * sizeof(TPixel) > kMaxKeptBytes) Pool = {};
    Pool.clear();
  }

  // The means of block (bx, by), row by row.
  const TPixel* Block(int64_t bx, int64_t by) {
    const size_t i = static_cast<size_t>(by * BW + bx);
    if (Stamp[i] != Gen) {
      // A stroke across a large picture would need many blocks; past what
      // is kept they are made again as they come.
      const int64_t b = MeanBlockFor(K);
      if ((Pool.size() + size_t(b * b)) * sizeof(TPixel) > kMaxKeptBytes) Forget();
      Stamp[i] = Gen;
      Slot[i] = static_cast<uint32_t>(Pool.size());
      Pool.resize(Pool.size() + size_t(b * b));
      Compute(bx * b, by * b, Pool.data() + Slot[i]);
    }
    return Pool.data() + Slot[i];
  }

  void Compute(int64_t x0, int64_t y0, TPixel* out) {
    const TBlockImage& src = *Src;
    const int64_t k = K, block = MeanBlockFor(k), side = block + 2 * k;
    const int64_t sw = std::max(src.Width(), 1), sh = std::max(src.Height(), 1);
    // The source window the block's boxes read, clamped as BlurDisc reads.
    Window.resize(static_cast<size_t>(side * side));
    for (int64_t j = 0; j < side; ++j) {
      const int v = static_cast<int>(std::clamp<int64_t>(y0 - k + j, 0, sh - 1));
      TPixel* row = Window.data() + j * side;
      auto tileRow = [&](int64_t u) -> const TPixel* {
        const TPX* t = src.GetTile(static_cast<int>(u >> 6), TileIndexOf(v));
        return t ? t->Row(TileOffsetOf(v)) : nullptr;
      };
      // Left of the source its first column, right of it its last, between
      // them the tiles' rows (the blank colour where a tile is missing).
      const int64_t from = x0 - k, to = x0 - k + side;  // source columns [from, to)
      const int64_t a = std::clamp<int64_t>(from, 0, sw), b = std::clamp<int64_t>(to, 0, sw);
      auto at = [&](int64_t u) {
        const TPixel* t = tileRow(u);
        return t ? t[u & 63] : src.BlankColor();
      };
      if (from < a) std::fill_n(row, std::min(a, to) - from, at(0));
      for (int64_t u = a; u < b;) {
        const int64_t n = std::min(b - u, TileSize - (u & 63));
        const TPixel* t = tileRow(u);
        if (t)
          std::copy_n(t + (u & 63), n, row + (u - from));
        else
          std::fill_n(row + (u - from), n, src.BlankColor());
        u += n;
      }
      if (to > b) {
        const int64_t c = std::max(b, from);
        std::fill_n(row + (c - from), to - c, at(sw - 1));
      }
    }
    // Column sums over the box's rows, slid down the block; then per row a
    // sliding sum over the box's columns. Each column holds four sums in the
    // order of a pixel's bytes (blue, green, red, and alpha, which is not
    // used), so a pixel is added in one step. A column's sums stay below
    // 2^16 (at most 255 (2 * 64 + 1)), so two pixels go in one step; a
    // row's below 2^32 (at most 255 (2 * 64 + 1)^2).
    Col.assign(static_cast<size_t>(4 * side), 0);
    // Column i += pixel i of row in, -= pixel i of row out (-1: none).
    auto slideRows = [&](int64_t in, int64_t out) {
      const TPixel* add = Window.data() + in * side;
      const TPixel* sub = out >= 0 ? Window.data() + out * side : nullptr;
      uint16_t* col = Col.data();
#if defined(__SSE2__)
      // side is even: the block and the box's border are.
      const __m128i zero = _mm_setzero_si128();
      auto lanes = [&](const TPixel* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
      };
      for (int64_t i = 0; i < side; i += 2) {
        auto* c = reinterpret_cast<__m128i*>(col + 4 * i);
        __m128i v = _mm_add_epi16(_mm_loadu_si128(c), lanes(add + i));
        if (sub) v = _mm_sub_epi16(v, lanes(sub + i));
        _mm_storeu_si128(c, v);
      }
#else
      for (int64_t i = 0; i < side; ++i)
        for (int l = 0; l < 4; ++l) {
          col[4 * i + l] = static_cast<uint16_t>(col[4 * i + l] + ((add[i] >> (8 * l)) & 255));
          if (sub)
            col[4 * i + l] = static_cast<uint16_t>(col[4 * i + l] - ((sub[i] >> (8 * l)) & 255));
        }
#endif
    };
    for (int64_t j = 0; j <= 2 * k; ++j) slideRows(j, -1);
    // The means by one multiplication, exact for every sum up to 255 count
    // (count >= 9 and at most 129^2, well within ExactDivFits).
    const uint64_t count = static_cast<uint64_t>((2 * k + 1) * (2 * k + 1));
    const TExactDiv byCount(count);
    for (int64_t y = 0; y < block; ++y) {
      if (y > 0) slideRows(y + 2 * k, y - 1);
      const uint16_t* col = Col.data();
      alignas(16) uint32_t sum[4] = {};
#if defined(__SSE2__)
      const __m128i zero = _mm_setzero_si128();
      auto column = [&](int64_t i) {
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(col + 4 * i)),
                                  zero);
      };
      __m128i acc = _mm_setzero_si128();
      for (int64_t i = 0; i <= 2 * k; ++i) acc = _mm_add_epi32(acc, column(i));
      for (int64_t x = 0; x < block; ++x) {
        if (x > 0) acc = _mm_sub_epi32(_mm_add_epi32(acc, column(x + 2 * k)), column(x - 1));
        _mm_store_si128(reinterpret_cast<__m128i*>(sum), acc);
#else
      for (int64_t i = 0; i <= 2 * k; ++i)
        for (int l = 0; l < 4; ++l) sum[l] += col[4 * i + l];
      for (int64_t x = 0; x < block; ++x) {
        if (x > 0)
          for (int l = 0; l < 4; ++l) sum[l] += col[4 * (x + 2 * k) + l] - col[4 * (x - 1) + l];
#endif
        out[y * block + x] = 0xFF000000u | static_cast<TPixel>(byCount(sum[2])) << 16 |
                             static_cast<TPixel>(byCount(sum[1])) << 8 |
                             static_cast<TPixel>(byCount(sum[0]));
      }
    }
  }
};

std::atomic<uint64_t> blurStrokes{0};

}  // namespace

uint64_t DiscShapesBuilt() {
  return shapesBuilt;
}

uint64_t NewBlurStroke() {
  return blurStrokes.fetch_add(1, std::memory_order_relaxed) + 1;
}

void StampDisc(TBlockImage& Image, TPixel Color, bool Soft, float CX, float CY, float Radius,
               float Opacity) {
  const int64_t r4 = TruncI(4.0 * Radius);
  if (!(Radius > 0) || r4 > kMaxShapeR4 || !(std::fabs(CX) < kMaxCentre) ||
      !(std::fabs(CY) < kMaxCentre)) {
    Image.DrawDisc(Color, Soft, CX, CY, Radius, Opacity);
    return;
  }
  // The walk's clip and lattice, taken as the disc rule takes them.
  if (Radius < 3.0f) Soft = false;
  const int64_t xFrom = std::max<int64_t>(TruncI(double{CX} - Radius), 0);
  const int64_t xTo = std::min<int64_t>(TruncI(double{CX} + Radius), Image.StoreWidth() - 1);
  const int64_t yFrom = std::max<int64_t>(TruncI(double{CY} - Radius), 0);
  const int64_t yTo = std::min<int64_t>(TruncI(double{CY} + Radius), Image.StoreHeight() - 1);
  if (xFrom > xTo || yFrom > yTo) return;
  const int64_t cx4 = TruncI(4.0 * CX), cy4 = TruncI(4.0 * CY);
  const uint32_t a = static_cast<uint32_t>(std::clamp(TruncI(255.0 * Opacity), 0, 255));

  thread_local ShapeCache cache;
  Shape* s = cache.Get(r4, cx4 & 3, cy4 & 3, Soft, false);
  if (!s) {
    Image.DrawDisc(Color, Soft, CX, CY, Radius, Opacity);
    return;
  }
  // A steady opacity keeps its alphas; a tablet's changing one is taken as
  // each dab is stamped.
  if (s->LastOpacity == static_cast<int32_t>(a)) s->SetOpacity(a);
  s->LastOpacity = static_cast<int32_t>(a);
  StampShape(Image, *s, Color | 0xFF000000u, a, cx4 >> 2, cy4 >> 2, xFrom, xTo, yFrom, yTo);
}

void StampBlurDisc(TBlockImage& Image, const TBlockImage& Src, int BoxRadius, float CX, float CY,
                   float Radius, TBlurColumns* Columns, uint64_t Stroke) {
  const int64_t r4 = TruncI(4.0 * Radius);
  if (&Src == &Image || !(Radius > 0) || r4 > kMaxShapeR4 || !(std::fabs(CX) < kMaxCentre) ||
      !(std::fabs(CY) < kMaxCentre)) {
    Image.BlurDisc(Src, BoxRadius, CX, CY, Radius, Columns);
    return;
  }
  if (r4 == 0) return;
  // The dab's pixel range and the source pixels its boxes read, as BlurDisc
  // takes them (reads clamped into Src).
  const int64_t k = std::clamp(BoxRadius, 1, 1 << 20);
  const int64_t x0 = std::max<int64_t>(TruncI(double{CX} - Radius), 0);
  const int64_t x1 = std::min<int64_t>(TruncI(double{CX} + Radius + 1), Image.StoreWidth() - 1);
  const int64_t y0 = std::max<int64_t>(TruncI(double{CY} - Radius), 0);
  const int64_t y1 = std::min<int64_t>(TruncI(double{CY} + Radius + 1), Image.StoreHeight() - 1);
  if (x0 > x1 || y0 > y1) return;
  const int64_t sw = std::max(Src.Width(), 1), sh = std::max(Src.Height(), 1);
  const int64_t u0 = std::clamp<int64_t>(x0 - k, 0, sw - 1),
                u1 = std::clamp<int64_t>(x1 + k, 0, sw - 1);
  const int64_t v0 = std::clamp<int64_t>(y0 - k, 0, sh - 1),
                v1 = std::clamp<int64_t>(y1 + k, 0, sh - 1);
  bool blank = true;
  for (int64_t ty = v0 >> 6; ty <= v1 >> 6 && blank; ++ty)
    for (int64_t tx = u0 >> 6; tx <= u1 >> 6 && blank; ++tx)
      blank = !Src.GetTile(static_cast<int>(tx), static_cast<int>(ty));
  const int64_t cx4 = TruncI(4.0 * CX), cy4 = TruncI(4.0 * CY);
  thread_local ShapeCache cache;
  if (blank) {
    if (Shape* s = cache.Get(r4, cx4 & 3, cy4 & 3, false, true)) {
      s->SetOpacity(0);  // a blur shape's alphas are its falloff
      StampShape(Image, *s, 0xFF000000u | Src.BlankColor(), 0, cx4 >> 2, cy4 >> 2, x0, x1, y0, y1);
      return;
    }
    Image.BlurDisc(Src, BoxRadius, CX, CY, Radius, Columns);
    return;
  }
  thread_local uint64_t countedStroke = 0;
  thread_local int strokeDabs = 0;
  if (Stroke != countedStroke) countedStroke = Stroke, strokeDabs = 0;
  // Counted only as far as it matters: a replayed stroke may put billions.
  if (strokeDabs < kMeansFromDab) ++strokeDabs;
  Shape* shape = Stroke != 0 && k <= kMaxMeanBox && strokeDabs >= kMeansFromDab
                     ? cache.Get(r4, cx4 & 3, cy4 & 3, false, true)
                     : nullptr;
  if (!shape) {
    Image.BlurDisc(Src, BoxRadius, CX, CY, Radius, Columns);
    return;
  }
  thread_local BlurMeans means;
  means.Prepare(Src, k, Stroke, Image.StoreWidth(), Image.StoreHeight());
  const int64_t block = MeanBlockFor(k);
  const Shape& s = *shape;
  const int64_t ix = cx4 >> 2, iy = cy4 >> 2;
  const int64_t rows = static_cast<int64_t>(s.First.size());
  int tileX = INT32_MIN, tileY = INT32_MIN;
  TPX* tile = nullptr;
  for (int64_t y = std::max(y0, iy + s.Top); y <= std::min(y1, iy + s.Top + rows - 1); ++y) {
    const size_t v = static_cast<size_t>(y - iy - s.Top);
    const int64_t xa = std::max(x0, ix + s.First[v]);
    const int64_t xb = std::min(x1, ix + s.Last[v]);
    const int ty = TileIndexOf(static_cast<int>(y));
    const uint16_t* fall = s.Q.data() + s.Start[v];  // from pixel ix + First[v] on
    for (int64_t x = xa; x <= xb;) {
      // Pieces within one tile, their means gathered from the blocks.
      const int tx = TileIndexOf(static_cast<int>(x));
      const int64_t end = std::min(xb + 1, (int64_t{tx} + 1) * TileSize);
      if (tx != tileX || ty != tileY) {
        tileX = tx, tileY = ty;
        tile = Image.NeedImageTile(tx, ty) ? Image.GetTile(tx, ty) : nullptr;
      }
      if (tile) {
        const int64_t n = end - x;
        TPixel mean[TileSize];
        for (int64_t m = x; m < end;) {
          const int64_t stop = std::min(end, (m / block + 1) * block);
          std::copy_n(means.Block(m / block, y / block) + (y % block) * block + m % block, stop - m,
                      mean + (m - x));
          m = stop;
        }
        TPixel* row =
            tile->Row(TileOffsetOf(static_cast<int>(y))) + TileOffsetOf(static_cast<int>(x));
        const uint16_t* f = fall + (x - ix - s.First[v]);
        // As BlendPixel blends: the lerp step toward the mean below a full
        // alpha (a row kernel's, the same bytes), the mean whole at it.
        // (Two plain passes, which the compiler turns into vector steps.)
        uint8_t alphas[TileSize];
        for (int64_t i = 0; i < n; ++i) alphas[i] = static_cast<uint8_t>(f[i]);
        if (std::memchr(alphas, 255, static_cast<size_t>(n)))
          for (int64_t i = 0; i < n; ++i)
            if (alphas[i] == 255) row[i] = mean[i], alphas[i] = 0;
        blend_rows::SourceMaskLerpRow(mean, alphas, row, static_cast<size_t>(n));
      }
      x = end;
    }
  }
}
