/*
 * Carries out the TPX operations: whole-image fills and tests, clamped and bounds-checked pixel
 * access, clipped rectangle fills, and copies and layer blends between images. Each rectangle
 * operation clips once through ClipFillRect or ClipCopyRect, then runs row by row, mostly through
 * ForRows and the blend_rows helpers, so the inner loops test no bounds. DrawImageTo composes
 * pixel by pixel with BlendPixelOpaque or CompositePixelOver. Lines share one fixed-point walk:
 * SetUpLine prepares it and WalkLine limits it to the image along the major axis.
 */
#include "engine/px.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/blend_rows.h"
#include "engine/blend_tables.h"
#include "engine/disc.h"
#include "engine/numeric.h"

namespace {

// On a little-endian machine bytes 0, 1 and 2 are blue, green and red, and byte 3 is alpha;
// LerpColour touches only the first three.
uint8_t* BytesOf(TPixel* p) {
  return reinterpret_cast<uint8_t*>(p);
}

// The lerp step of blue, green and red of one pixel toward the colour
// bytes c; the alpha byte stays.
inline void LerpColour(uint8_t* d, const uint8_t* c, uint8_t alpha) {
  d[0] = LerpStep(d[0], c[0], alpha);
  d[1] = LerpStep(d[1], c[1], alpha);
  d[2] = LerpStep(d[2], c[2], alpha);
}

// Runs op(srcRow, dstRow, width) over the rows of a clipped copy.
template <typename Op>
void ForRows(const TPX& src, TPX& dst, const TCopyRect& r, Op op) {
  // Each row pointer comes from Row(), since the rows are stored bottom-up; the clipped rectangle
  // keeps every index in range.
  for (int32_t j = 0; j < r.H; ++j)
    op(src.Row(r.SrcY + j) + r.SrcX, dst.Row(r.DstY + j) + r.DstX, static_cast<size_t>(r.W));
}

}  // namespace

void TPX::SetSize(int32_t w, int32_t h) {
  // A moved-from 0 x 0 image asked for 0 x 0 matches both sizes but is Empty, so it still becomes
  // 2 x 2.
  if (w == Width() && h == Height() && !Empty()) return;
  // Left unzeroed because Fill writes every pixel right after.
  Allocate(w <= 0 ? 2 : w, h <= 0 ? 2 : h, false);
  Fill(0xFF000000u);
}

void TPX::Fill(TPixel color) {
  std::fill_n(GetBits(), static_cast<size_t>(Width()) * Height(), color);
}

void TPX::OrAll(TPixel mask) {
  TPixel* p = GetBits();
  const size_t n = static_cast<size_t>(Width()) * Height();
  for (size_t i = 0; i < n; ++i) p[i] |= mask;
}

bool TPX::IsFilledWith(TPixel color) const {
  const TPixel* p = GetBits();
  const size_t n = static_cast<size_t>(Width()) * Height();
  for (size_t i = 0; i < n; ++i)
    if (((p[i] ^ color) & 0x00FFFFFFu) != 0) return false;
  return true;
}

void TPX::SetPixel(int32_t x, int32_t y, TPixel color) {
  if (Contains(x, y)) Row(y)[x] = color;
}

TPixel TPX::GetPixel(int32_t x, int32_t y) const {
  // Without this test, clamp would get Height() - 1 = -1 as its upper bound.
  if (Empty()) return 0;
  // Out-of-range coordinates take the nearest edge: (-5, 10) on a 4 x 4 image reads row 3, column
  // 0.
  return Row(std::clamp(y, 0, Height() - 1))[std::clamp(x, 0, Width() - 1)];
}

void TPX::GetPixelARGB(int32_t x, int32_t y, int32_t& a, int32_t& r, int32_t& g, int32_t& b,
                       bool accumulate) const {
  const TPixel p = GetPixel(x, y);
  const int32_t pa = static_cast<int32_t>(p >> 24), pr = static_cast<int32_t>((p >> 16) & 255),
                pg = static_cast<int32_t>((p >> 8) & 255), pb = static_cast<int32_t>(p & 255);
  if (accumulate) {
    a += pa;
    r += pr;
    g += pg;
    b += pb;
  } else {
    a = pa;
    r = pr;
    g = pg;
    b = pb;
  }
}

void TPX::FillRect(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color) {
  if (!ClipFillRect(Width(), Height(), x, y, w, h)) return;
  for (int32_t row = y; row < y + h; ++row) std::fill_n(Row(row) + x, w, color);
}

void TPX::FillRectBlend(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color, uint8_t alpha) {
  if (alpha == 0) return;
  // The 255 case stores color whole, alpha included, unlike the lerp path below.
  if (alpha == 255) return FillRect(x, y, w, h, color);
  if (!ClipFillRect(Width(), Height(), x, y, w, h)) return;
  const uint8_t* c = BytesOf(&color);
  for (int32_t row = y; row < y + h; ++row) {
    uint8_t* d = BytesOf(Row(row) + x);
    for (int32_t i = 0; i < w; ++i, d += 4) LerpColour(d, c, alpha);
  }
}

void TPX::CopyRectTo(TPX& dest, int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX,
                     int32_t dstY) const {
  TCopyRect r{w, h, srcX, srcY, dstX, dstY};
  if (!ClipCopyRect(*this, dest, r)) return;
  ForRows(*this, dest, r,
          [](const TPixel* s, TPixel* d, size_t n) { std::memmove(d, s, n * sizeof(TPixel)); });
}

void TPX::CopyTo(TPX& dest, int32_t x, int32_t y) const {
  CopyRectTo(dest, 0, 0, Width(), Height(), x, y);
}

void TPX::BlendRectTo(TPX& dest, int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX,
                      int32_t dstY, uint8_t alpha) const {
  if (alpha == 0) return;
  // The copy moves all 32 bits, so at 255 the destination alpha is replaced rather than kept.
  if (alpha == 255) return CopyRectTo(dest, srcX, srcY, w, h, dstX, dstY);
  TCopyRect r{w, h, srcX, srcY, dstX, dstY};
  if (!ClipCopyRect(*this, dest, r)) return;
  ForRows(*this, dest, r,
          [alpha](const TPixel* s, TPixel* d, size_t n) { blend_rows::LerpRow(s, d, n, alpha); });
}

void TPX::DrawTo(TPX& dest, int32_t x, int32_t y, uint8_t alpha) const {
  BlendRectTo(dest, 0, 0, Width(), Height(), x, y, alpha);
}

void TPX::MultiplyRectTo(TPX& dest, int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX,
                         int32_t dstY, uint8_t alpha) const {
  // There is no 255 shortcut here: every alpha except 0 goes through MultiplyRow.
  if (alpha == 0) return;
  TCopyRect r{w, h, srcX, srcY, dstX, dstY};
  if (!ClipCopyRect(*this, dest, r)) return;
  ForRows(*this, dest, r, [alpha](const TPixel* s, TPixel* d, size_t n) {
    blend_rows::MultiplyRow(s, d, n, alpha);
  });
}

void TPX::AddRectTo(TPX& dest, int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX,
                    int32_t dstY, uint8_t alpha) const {
  if (alpha == 0) return;
  TCopyRect r{w, h, srcX, srcY, dstX, dstY};
  if (!ClipCopyRect(*this, dest, r)) return;
  ForRows(*this, dest, r,
          [alpha](const TPixel* s, TPixel* d, size_t n) { blend_rows::AddRow(s, d, n, alpha); });
}

void TPX::SubtractRectTo(TPX& dest, int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX,
                         int32_t dstY, uint8_t alpha) const {
  if (alpha == 0) return;
  TCopyRect r{w, h, srcX, srcY, dstX, dstY};
  if (!ClipCopyRect(*this, dest, r)) return;
  ForRows(*this, dest, r, [alpha](const TPixel* s, TPixel* d, size_t n) {
    blend_rows::SubtractRow(s, d, n, alpha);
  });
}

void TPX::PaintThroughMask(const TChannel& mask, int32_t srcX, int32_t srcY, int32_t w, int32_t h,
                           int32_t dstX, int32_t dstY, TPixel color) {
  // Clipped as a copy from this image to itself, and also to the mask, so a
  // mask smaller than the image is never read past its end.
  TCopyRect r{w, h, srcX, srcY, dstX, dstY};
  // The source size is the smaller of image and mask. For a 100 x 80 image and a 64 x 64 mask,
  // SrcX + W never passes 64.
  if (!ClipCopyRect(std::min(Width(), mask.Width()), std::min(Height(), mask.Height()), Width(),
                    Height(), r))
    return;
  for (int32_t j = 0; j < r.H; ++j)
    blend_rows::MaskLerpRow(mask.Row(r.SrcY + j) + r.SrcX, color, Row(r.DstY + j) + r.DstX,
                            static_cast<size_t>(r.W));
}

void BlendPixelOpaque(TPixel src, TPixel& dst, uint8_t alpha) {
  const uint32_t sa = src >> 24;
  // A transparent source or zero opacity leaves dst untouched, alpha included.
  if (sa == 0 || alpha == 0) return;
  // The product of two bytes lies in 0..65025, the weight out of 65536 used below.
  const int32_t c = static_cast<int32_t>(alpha * sa);
  // Only alpha 255 with source alpha 255 gets here; the source is stored with its alpha forced
  // opaque.
  if (c == 65025) {
    dst = src | 0xFF000000u;
    return;
  }
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const int32_t s = static_cast<int32_t>((src >> shift) & 255);
    const int32_t d = static_cast<int32_t>((dst >> shift) & 255);
    // An arithmetic shift floors, also for a negative difference.
    const int32_t v = d + (((s - d) * c) >> 16);
    out |= static_cast<uint32_t>(v & 255) << shift;
  }
  dst = out;
}

void CompositePixelOver(TPixel src, TPixel& dst, uint8_t alpha) {
  const uint32_t sa = src >> 24;
  if (sa == 0 || alpha == 0) return;
  if (sa == 255 && alpha == 255) {
    dst = src;
    return;
  }
  // f is the combined opacity scaled by about 65536, at most 65025.
  const uint32_t f = uint32_t{alpha} * sa;
  const uint32_t da = dst >> 24;
  // Over a transparent pixel the result is the source colour with alpha f >> 8: alpha 128 and sa
  // 255 give 32640 >> 8 = 127.
  if (da == 0) {
    dst = (src & 0x00FFFFFFu) | ((f >> 8) << 24);
    return;
  }
  // u is the result alpha times 256. Because da < 256, f * da >> 8 never exceeds f, so u >= 256.
  // For da = 255 and f = 32640, u = 65408 and the alpha is 255.
  const uint32_t u = da * 256 + f - ((f * da) >> 8);
  // This is the destination colour's weight: its own alpha times what the source leaves uncovered.
  const uint32_t t = ((65535 - f) * da) >> 8;
  uint32_t out = (u >> 8) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t s = (src >> shift) & 255;
    const uint32_t d = (dst >> shift) & 255;
    // The weighted mean of the two colours, divided by u, which is never 0.
    out |= (((d * t + s * f) / u) & 255) << shift;
  }
  dst = out;
}

void TPX::DrawImageTo(TPX& dest, int32_t x, int32_t y, TPixel keyColor, uint8_t alpha) const {
  if (alpha == 0) return;
  // Only opaque source pixels of the key colour are skipped; the same RGB with lower alpha is
  // drawn.
  const TPixel key = keyColor | 0xFF000000u;
  TCopyRect r{Width(), Height(), 0, 0, x, y};
  if (!ClipCopyRect(*this, dest, r)) return;
  ForRows(*this, dest, r, [key, alpha](const TPixel* s, TPixel* d, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (s[i] == key) continue;
      if ((d[i] >> 24) == 255) {
        // At full opacity the source pixel is stored whole, so a translucent source pixel leaves
        // the destination translucent.
        if (alpha == 255)
          d[i] = s[i];
        else
          BlendPixelOpaque(s[i], d[i], alpha);
      } else {
        CompositePixelOver(s[i], d[i], alpha);
      }
    }
  });
}

namespace {

// The fixed-point walk shared by the hard and the fading line. For each
// step along the major axis, put(major, p, frac, o) is called with the minor
// coordinate p (the upper 16 bits of t, unsigned), frac (bits 8..15) and the
// opacity o at that step.
struct LineWalk {
  bool xMajor = false;
  int32_t from = 0;
  int32_t to = 0;
  // The minor coordinate in 16.16 fixed point, unsigned, so adding step wraps instead of
  // overflowing.
  uint32_t t = 0;
  uint32_t step = 0;
  float o = 0;
  float oStep = 0;
};

LineWalk SetUpLine(float x1, float y1, float o1, float x2, float y2, float o2) {
  LineWalk w;
  // A tie in length makes y the major axis.
  w.xMajor = std::fabs(double{x1} - x2) > std::fabs(double{y1} - y2);
  // Major and minor coordinates of the two end points.
  const double a1 = w.xMajor ? x1 : y1, b1 = w.xMajor ? y1 : x1;
  const double a2 = w.xMajor ? x2 : y2, b2 = w.xMajor ? y2 : x2;
  // Drawn from the end with the smaller major coordinate (the second one on
  // a tie); the divisor is the distance plus one.
  const bool fromFirst = a1 < a2;
  const double aS = fromFirst ? a1 : a2, aE = fromFirst ? a2 : a1;
  const double bS = fromFirst ? b1 : b2, bE = fromFirst ? b2 : b1;
  const float oS = fromFirst ? o1 : o2, oE = fromFirst ? o2 : o1;
  const double d = aE - aS;
  // Both ends are truncated toward zero, so the walk covers from..to inclusive.
  w.from = TruncI(aS);
  w.to = TruncI(aE);
  // A negative start wraps: bS = -1 gives t = 0xFFFF0000 and p = 65535, which BlendPixel then
  // rejects as outside.
  w.t = static_cast<uint32_t>(TruncI(bS * 65536.0));
  // From (0, 0) to (10, 5): d = 10 and step = 5 / 11 * 65536, truncated to 29789.
  w.step = d == 0 ? 0 : static_cast<uint32_t>(TruncI((bE - bS) / (d + 1) * 65536.0));
  w.o = oS;
  w.oStep = d == 0 ? 0.0f : ToSingle((double{oE} - oS) / (d + 1));
  return w;
}

// Walks the steps whose major coordinate lies in 0..limit - 1; the others
// would only put pixels outside the image. The fixed-point value of a
// skipped step is reached in modular arithmetic (the same bits as stepping);
// the single-precision opacity is stepped through the skipped part so that
// it rounds exactly as it would have.
template <typename Put>
void WalkLine(LineWalk w, int32_t limit, bool fade, Put put) {
  // For example from = -5, to = 100 and limit 64 give first 0, last 63 and skip 5.
  const int64_t first = std::max<int64_t>(w.from, 0);
  const int64_t last = std::min<int64_t>(w.to, int64_t{limit} - 1);
  if (first > last) return;
  const int64_t skip = first - w.from;
  // Multiplying in 32 bits wraps exactly as skip separate additions would.
  w.t += static_cast<uint32_t>(static_cast<uint64_t>(skip)) * w.step;
  if (fade && w.oStep != 0.0f)
    for (int64_t k = 0; k < skip; ++k) w.o = ToSingle(double{w.o} + w.oStep);
  for (int64_t m = first; m <= last; ++m) {
    put(static_cast<int32_t>(m), static_cast<int32_t>(w.t >> 16),
        static_cast<int32_t>((w.t >> 8) & 255), w.o);
    w.t += w.step;
    // The opacity is added in double and rounded to float at each step, the same rounding as the
    // skipped loop.
    w.o = ToSingle(double{w.o} + w.oStep);
  }
}

// The value is truncated toward zero, then clamped to 0..255.
uint8_t AlphaOf(double v) {
  return static_cast<uint8_t>(std::clamp(TruncI(v), 0, 255));
}

}  // namespace

void TPX::DrawLine(TPixel color, bool antiAlias, float x1, float y1, float x2, float y2) {
  const LineWalk w = SetUpLine(x1, y1, 1.0f, x2, y2, 1.0f);
  // Only the major axis is limited to the image; BlendPixel rejects minor coordinates outside it.
  WalkLine(w, w.xMajor ? Width() : Height(), false, [&](int32_t m, int32_t p, int32_t frac, float) {
    auto put = [&](int32_t minor, uint8_t alpha) {
      if (w.xMajor)
        BlendPixel(m, minor, color, alpha);
      else
        BlendPixel(minor, m, color, alpha);
    };
    if (!antiAlias) {
      put(p, 255);
    } else {
      // The alpha is split between the two minor neighbours: frac 64 gives 191 at p and 64 at p +
      // 1.
      put(p, static_cast<uint8_t>(255 - frac));
      put(p + 1, static_cast<uint8_t>(frac));
    }
  });
}

void TPX::DrawFadeLine(TPixel color, bool antiAlias, float x1, float y1, float opacity1, float x2,
                       float y2, float opacity2) {
  const LineWalk w = SetUpLine(x1, y1, opacity1, x2, y2, opacity2);
  WalkLine(w, w.xMajor ? Width() : Height(), true,
           [&](int32_t m, int32_t p, int32_t frac, float o) {
             auto put = [&](int32_t minor, uint8_t alpha) {
               if (w.xMajor)
                 BlendPixel(m, minor, color, alpha);
               else
                 BlendPixel(minor, m, color, alpha);
             };
             // Opacities outside 0..1 give alphas clamped to a byte instead of wrapping.
             if (!antiAlias) {
               put(p, AlphaOf(double{o} * 255));
             } else {
               put(p, AlphaOf(double(255 - frac) * o));
               put(p + 1, AlphaOf(double(frac) * o));
             }
           });
}

void TPX::DrawFrame(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color) {
  const float l = static_cast<float>(x), t = static_cast<float>(y);
  // The sums are formed in 64 bits so that x + w - 1 cannot overflow; x = 10 and w = 5 give a
  // right edge at 14.
  const float r = static_cast<float>(int64_t{x} + w - 1),
              b = static_cast<float>(int64_t{y} + h - 1);
  // Each corner is stored by two lines, both at alpha 255, so overlapping there changes nothing.
  DrawLine(color, false, l, t, r, t);
  DrawLine(color, false, l, b, r, b);
  DrawLine(color, false, l, t, l, b);
  DrawLine(color, false, r, t, r, b);
}

void TPX::DrawDisc(TPixel color, bool soft, float cx, float cy, float radius, float opacity) {
  // The colour is forced opaque; the clip rectangle is the whole image, and BlendPixel checks
  // bounds again.
  const TPixel c = color | 0xFF000000u;
  RasterizeDisc(soft, cx, cy, radius, opacity, TDiscClip{0, 0, Width(), Height()},
                [&](int32_t x, int32_t y, uint8_t alpha) { BlendPixel(x, y, c, alpha); });
}
