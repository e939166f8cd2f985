#include "engine/paper_paint.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/numeric.h"
#include "engine/resample.h"

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The client columns [first, end) of a span that show image pixels inside
// [srcFirst, srcEnd), and the image pixel of each. Image pixel x covers
// client offsets (num x) div den .. (num (x + 1)) div den - 1 from the
// origin, so client offset o shows pixel ((o + 1) den - 1) div num.
struct Span {
  int64_t first = 0, end = 0;
  std::vector<int32_t> pixel;
};

Span MapSpan(int64_t origin, int64_t num, int64_t den, int64_t srcFirst, int64_t srcEnd,
             int64_t dstFirst, int64_t dstEnd) {
  Span s;
  if (srcFirst >= srcEnd || dstFirst >= dstEnd) return s;
  // The first client offset of pixel srcFirst and that of pixel srcEnd; the
  // map is monotonic, so the range between is contiguous.
  const int64_t lo = origin + FloorDiv(num * srcFirst, den);
  const int64_t hi = origin + FloorDiv(num * srcEnd, den);
  s.first = std::max(dstFirst, lo);
  s.end = std::min(dstEnd, hi);
  if (s.first >= s.end) {
    s.end = s.first;
    return s;
  }
  s.pixel.resize(static_cast<size_t>(s.end - s.first));
  for (int64_t c = s.first; c < s.end; ++c) {
    const int64_t o = c - origin;
    s.pixel[static_cast<size_t>(c - s.first)] =
        static_cast<int32_t>(FloorDiv((o + 1) * den - 1, num));
  }
  return s;
}

bool ClientUsable(const WindowSurface* Wnd) {
  return Wnd && Wnd->ClientWidth() > 0 && Wnd->ClientHeight() > 0;
}

// Rotated and zoomed-out views render through the view buffer.
bool RendersThroughBuffer(const TDisplay& View) {
  return View.IsRotated() || View.ZoomStep < 0;
}

}  // namespace

bool ZoomFraction(int32_t ZoomStep, int32_t& Num, int32_t& Den) {
  static constexpr int32_t kNum[] = {1, 3, 2, 3, 4, 6, 8};
  if (ZoomStep < 0 || ZoomStep > 6) return false;
  Num = kNum[ZoomStep];
  Den = ZoomStep == 1 ? 2 : 1;
  return true;
}

void StretchRectToWindow(const TPX& Image, WindowSurface& Surface, int32_t OriginX, int32_t OriginY,
                         int32_t Num, int32_t Den, int32_t SrcX, int32_t SrcY, int32_t SrcW,
                         int32_t SrcH, int32_t DstX, int32_t DstY, int32_t DstW, int32_t DstH) {
  if (Num <= 0 || Den <= 0 || SrcW <= 0 || SrcH <= 0 || DstW <= 0 || DstH <= 0) return;
  // Clip the source to the image (the caller's rectangle may reach past the
  // paper) and the destination to the client area.
  const int64_t sx0 = std::max<int64_t>(SrcX, 0);
  const int64_t sx1 = std::min<int64_t>(int64_t{SrcX} + SrcW, Image.Width());
  const int64_t sy0 = std::max<int64_t>(SrcY, 0);
  const int64_t sy1 = std::min<int64_t>(int64_t{SrcY} + SrcH, Image.Height());
  const int64_t dx0 = std::max<int64_t>(DstX, 0);
  const int64_t dx1 = std::min<int64_t>(int64_t{DstX} + DstW, Surface.ClientWidth());
  const int64_t dy0 = std::max<int64_t>(DstY, 0);
  const int64_t dy1 = std::min<int64_t>(int64_t{DstY} + DstH, Surface.ClientHeight());
  if (Num == Den) {
    // At 100 % client offset o shows pixel o: the spans are plain ranges,
    // with no table of pixels to build for every repaint of a stroke.
    const int64_t c0 = std::max(dx0, OriginX + sx0), c1 = std::min(dx1, OriginX + sx1);
    const int64_t r0 = std::max(dy0, OriginY + sy0), r1 = std::min(dy1, OriginY + sy1);
    if (c0 >= c1 || r0 >= r1) return;
    const size_t n = static_cast<size_t>(c1 - c0);
    for (int64_t r = r0; r < r1; ++r) {
      const TPixel* src = Image.Row(static_cast<int32_t>(r - OriginY)) + (c0 - OriginX);
      uint32_t* dst = Surface.ScanLine(static_cast<int>(r)) + c0;
      for (size_t i = 0; i < n; ++i) dst[i] = src[i] | kOpaque;
    }
    Surface.Present(static_cast<int>(c0), static_cast<int>(r0), static_cast<int>(c1 - c0),
                    static_cast<int>(r1 - r0));
    return;
  }
  const Span cols = MapSpan(OriginX, Num, Den, sx0, sx1, dx0, dx1);
  if (cols.first >= cols.end) return;
  const Span rows = MapSpan(OriginY, Num, Den, sy0, sy1, dy0, dy1);
  if (rows.first >= rows.end) return;

  const size_t n = cols.pixel.size();
  const int32_t* col = cols.pixel.data();
  const bool unit = Num == Den;
  for (size_t j = 0; j < rows.pixel.size(); ++j) {
    const TPixel* src = Image.Row(rows.pixel[j]);
    uint32_t* dst =
        Surface.ScanLine(static_cast<int>(rows.first + static_cast<int64_t>(j))) + cols.first;
    if (unit) {
      src += col[0];
      for (size_t i = 0; i < n; ++i) dst[i] = src[i] | kOpaque;
    } else {
      for (size_t i = 0; i < n; ++i) dst[i] = src[col[i]] | kOpaque;
    }
  }
  Surface.Present(static_cast<int>(cols.first), static_cast<int>(rows.first),
                  static_cast<int>(cols.end - cols.first), static_cast<int>(rows.end - rows.first));
}

bool ShowsOneForOne(const TDisplay& View, const WindowSurface* Wnd, int32_t& OX, int32_t& OY) {
  if (!ClientUsable(Wnd) || RendersThroughBuffer(View) || View.ZoomStep != 0) return false;
  OX = View.OriginX(), OY = View.OriginY();
  return true;
}

void PaintViewAll(const TPX& Composite, TPX& ViewBuffer, const TDisplay& View, WindowSurface* Wnd) {
  if (!ClientUsable(Wnd)) return;
  const int32_t cw = Wnd->ClientWidth(), ch = Wnd->ClientHeight();
  const float scale = View.GetScale();
  if (RendersThroughBuffer(View)) {
    if (ViewBuffer.Width() != cw || ViewBuffer.Height() != ch) ViewBuffer.SetSize(cw, ch);
    int32_t cx = 0, cy = 0;
    View.GetViewCenter(cw, ch, cx, cy);
    TransformTo(Composite, ViewBuffer, cx, cy, View.Angle, ToSingle(1.0 / scale));
    PaintRectToWindow(ViewBuffer, *Wnd, 0, 0, cw, ch, 0, 0);
    return;
  }
  int32_t num = 1, den = 1;
  if (!ZoomFraction(View.ZoomStep, num, den)) return;
  int32_t sw = TruncI(cw / double{scale});
  int32_t sh = TruncI(ch / double{scale});
  if (int64_t{View.ScrollX} + sw > Composite.Width()) sw = Composite.Width() - View.ScrollX;
  if (int64_t{View.ScrollY} + sh > Composite.Height()) sh = Composite.Height() - View.ScrollY;
  // Scrolled past the paper: nothing of it is in view.
  if (sw <= 0 || sh <= 0) return;
  const int32_t dw = TruncI(double{scale} * sw);
  const int32_t dh = TruncI(double{scale} * sh);
  StretchRectToWindow(Composite, *Wnd, View.OriginX(), View.OriginY(), num, den, View.ScrollX,
                      View.ScrollY, sw, sh, View.OffsetX, View.OffsetY, dw, dh);
}

void PaintViewRect(const TPX& Composite, TPX& ViewBuffer, const TDisplay& View, WindowSurface* Wnd,
                   int32_t X, int32_t Y, int32_t W, int32_t H) {
  if (!ClientUsable(Wnd)) return;
  const int32_t cw = Wnd->ClientWidth(), ch = Wnd->ClientHeight();
  const float scale = View.GetScale();
  if (RendersThroughBuffer(View)) {
    if (ViewBuffer.Width() != cw || ViewBuffer.Height() != ch) {
      PaintViewAll(Composite, ViewBuffer, View, Wnd);
      return;
    }
    // Half the side of a square that holds the turned rectangle.
    const int64_t m = std::max(W, H);
    const int64_t r = int64_t{TruncI(std::sqrt(2.0) * ToSingle(double{scale} * m) / 2)} + 1;
    int32_t cx = 0, cy = 0;
    View.GetViewCenter(cw, ch, cx, cy);
    const float mx = ToSingle(X + W / 2.0);
    const float my = ToSingle(Y + H / 2.0);
    const float u = ToSingle(double{scale} * (double{mx} - cx));
    const float v = ToSingle(double{scale} * (double{my} - cy));
    const float a = -View.Angle;
    const float sx = ToSingle(std::cos(double{a}) * u - std::sin(double{a}) * v + (cw / 2));
    const float sy = ToSingle(std::sin(double{a}) * u + std::cos(double{a}) * v + (ch / 2));
    const int64_t x0 = std::max<int64_t>(int64_t{TruncI(sx)} - r, 0);
    const int64_t y0 = std::max<int64_t>(int64_t{TruncI(sy)} - r, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{TruncI(sx)} + r, cw);
    const int64_t y1 = std::min<int64_t>(int64_t{TruncI(sy)} + r, ch);
    if (x0 >= x1 || y0 >= y1) return;
    const auto ix = static_cast<int32_t>(x0), iy = static_cast<int32_t>(y0);
    const auto iw = static_cast<int32_t>(x1 - x0), ih = static_cast<int32_t>(y1 - y0);
    TransformRectTo(Composite, ViewBuffer, cx, cy, ix, iy, iw, ih, View.Angle,
                    ToSingle(1.0 / scale));
    PaintRectToWindow(ViewBuffer, *Wnd, ix, iy, iw, ih, ix, iy);
    return;
  }
  int32_t num = 1, den = 1;
  if (!ZoomFraction(View.ZoomStep, num, den)) return;
  // Integer placement, div truncating toward zero, in 64 bits so that a
  // rectangle far outside the paper cannot wrap around into view.
  const int64_t ox = View.OriginX(), oy = View.OriginY();
  const int64_t dx = ox + int64_t{num} * X / den, dy = oy + int64_t{num} * Y / den;
  const int64_t dw = int64_t{num} * W / den, dh = int64_t{num} * H / den;
  const int64_t cdx0 = std::max<int64_t>(dx, 0), cdy0 = std::max<int64_t>(dy, 0);
  const int64_t cdx1 = std::min<int64_t>(dx + dw, cw), cdy1 = std::min<int64_t>(dy + dh, ch);
  if (cdx0 >= cdx1 || cdy0 >= cdy1) return;
  StretchRectToWindow(Composite, *Wnd, static_cast<int32_t>(ox), static_cast<int32_t>(oy), num, den,
                      X, Y, W, H, static_cast<int32_t>(cdx0), static_cast<int32_t>(cdy0),
                      static_cast<int32_t>(cdx1 - cdx0), static_cast<int32_t>(cdy1 - cdy0));
}

namespace {

// The preview pixels along one axis whose box reads a source pixel of
// [First, Last]: pixel p averages source pixels (f p) >> 10 to that plus k
// (the last source pixel repeated past the edge), with f and k as the box
// reduction takes them for Src source pixels onto Dst.
bool PreviewSpan(int64_t Src, int64_t Dst, int64_t First, int64_t Last, int32_t& Lo, int32_t& Hi) {
  First = std::max<int64_t>(First, 0), Last = std::min<int64_t>(Last, Src - 1);
  if (First > Last) return false;
  const double ratio = static_cast<double>(Src) / static_cast<double>(Dst);
  const int64_t f = static_cast<uint32_t>(TruncI(ratio * 1024));
  const int64_t k = TruncI(ratio);
  int64_t lo = 0, hi = Dst - 1;
  if (f > 0) {
    // The first pixel whose box reaches First, the last whose box starts
    // by Last.
    const int64_t v = First - k;
    if (v > 0) lo = (v * 1024 + f - 1) / f;
    hi = std::min(hi, ((Last + 1) * 1024 - 1) / f);
  } else if (First > 0) {
    return false;  // every box is the first source pixel alone
  }
  if (lo > hi) return false;
  Lo = static_cast<int32_t>(lo), Hi = static_cast<int32_t>(hi);
  return true;
}

}  // namespace

bool PreviewRectOf(const TPX& Composite, const TPX& PreviewImage, int32_t X, int32_t Y, int32_t W,
                   int32_t H, int32_t& X0, int32_t& Y0, int32_t& X1, int32_t& Y1) {
  const int32_t pw = PreviewImage.Width(), ph = PreviewImage.Height();
  const int32_t dw = Composite.Width(), dh = Composite.Height();
  if (dw <= 0 || dh <= 0 || pw <= 0 || ph <= 0 || W <= 0 || H <= 0) return false;
  int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  if (!PreviewSpan(dw, pw, X, int64_t{X} + W - 1, x0, x1) ||
      !PreviewSpan(dh, ph, Y, int64_t{Y} + H - 1, y0, y1))
    return false;
  X0 = x0, Y0 = y0, X1 = x1, Y1 = y1;
  return true;
}

void UpdatePreviewOf(const TPX& Composite, TPX& PreviewImage, int32_t X, int32_t Y, int32_t W,
                     int32_t H) {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!PreviewRectOf(Composite, PreviewImage, X, Y, W, H, x0, y0, x1, y1)) return;
  ShrinkRectTo(Composite, PreviewImage, x0, y0, x1 - x0, y1 - y0);
}
