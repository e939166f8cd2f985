/*
 * Converts between screen (client) and paper coordinates for a view with a zoom step and an
 * optional rotation, and lays out the unrotated view. Unrotated conversions use OffsetX/OffsetY
 * and ScrollX/ScrollY, which Layout stores, so Layout must run for the current client and paper
 * sizes before those conversions are trusted. Rotated conversions ignore those fields and work
 * around CenterX/CenterY and Angle instead, which Pan and Rotate change.
 */
#include "engine/display.h"

#include <algorithm>
#include <cmath>

#include "engine/numeric.h"

// Steps -2 to 6 give scales 0.25 to 8, and any other step falls back to 1.
float ScaleOfZoomStep(int32_t step) {
  switch (step) {
    case -2:
      return 0.25f;
    case -1:
      return 0.5f;
    case 0:
      return 1.0f;
    case 1:
      return 1.5f;
    case 2:
      return 2.0f;
    case 3:
      return 3.0f;
    case 4:
      return 4.0f;
    case 5:
      return 6.0f;
    case 6:
      return 8.0f;
    default:
      return 1.0f;
  }
}

bool TDisplay::ZoomIn() {
  if (!CanZoomIn()) return false;
  ++ZoomStep;
  return true;
}

bool TDisplay::ZoomOut() {
  if (!CanZoomOut()) return false;
  --ZoomStep;
  return true;
}

// Angle only accumulates here and is never wrapped into a range.
void TDisplay::Rotate(float delta) {
  Angle = ToSingle(double{Angle} + delta);
}

// The screen drag is rotated by Angle into paper axes and subtracted from the centre. At angle 0,
// dx=10 moves CenterX by -10.
void TDisplay::Pan(float dx, float dy) {
  const double c = std::cos(double{Angle});
  const double s = std::sin(double{Angle});
  CenterX = ToSingle(CenterX - double{ToSingle(c * dx - s * dy)});
  CenterY = ToSingle(CenterY - double{ToSingle(s * dx + c * dy)});
}

int32_t TDisplay::OriginX() const {
  return OffsetX - TruncI(double{GetScale()} * ScrollX);
}
int32_t TDisplay::OriginY() const {
  return OffsetY - TruncI(double{GetScale()} * ScrollY);
}

// Unrotated, the offset is removed, the result is divided by the scale and the scroll is added.
// With scale 2, OffsetX 40, ScrollX 5 and x=140: (140-40)/2+5 gives 55. Rotated, the point is
// taken relative to the client centre, scaled, and rotated by Angle about CenterX/CenterY.
void TDisplay::ScreenToPaper(int32_t clientW, int32_t clientH, int32_t& x, int32_t& y) const {
  const double s = GetScale();
  if (!IsRotated()) {
    x = TruncI((static_cast<double>(x) - OffsetX) / s) + ScrollX;
    y = TruncI((static_cast<double>(y) - OffsetY) / s) + ScrollY;
    return;
  }
  const double u = ToSingle((static_cast<double>(x) - clientW / 2) / s);
  const double v = ToSingle((static_cast<double>(y) - clientH / 2) / s);
  const double c = std::cos(double{Angle});
  const double n = std::sin(double{Angle});
  x = TruncI(c * u - n * v + CenterX);
  y = TruncI(n * u + c * v + CenterY);
}

// Inverse of ScreenToPaper. The rotated branch rotates by -Angle so that it undoes the forward
// rotation.
void TDisplay::PaperToScreen(int32_t clientW, int32_t clientH, int32_t& x, int32_t& y) const {
  const double s = GetScale();
  if (!IsRotated()) {
    x = OriginX() + TruncI(s * x);
    y = OriginY() + TruncI(s * y);
    return;
  }
  const double u = ToSingle((x - double{CenterX}) * s);
  const double v = ToSingle((y - double{CenterY}) * s);
  const double b = -double{Angle};
  const double c = std::cos(b);
  const double n = std::sin(b);
  x = clientW / 2 + TruncI(c * u - n * v);
  y = TruncI(n * u + c * v) + clientH / 2;
}

namespace {
// Half the client extent is converted to paper units, then shifted back by a positive offset
// (paper inset in the window) or forward by a positive scroll.
int32_t CenterOnAxis(int32_t client, int32_t offset, int32_t scroll, double s) {
  const double h = (client / 2) / s;
  if (offset > 0) return TruncI(h - offset / s);
  if (scroll > 0) return TruncI(h + scroll);
  return TruncI(h);
}
}  // namespace

void TDisplay::GetViewCenter(int32_t clientW, int32_t clientH, int32_t& x, int32_t& y) const {
  if (IsRotated()) {
    x = TruncI(CenterX);
    y = TruncI(CenterY);
    return;
  }
  const double s = GetScale();
  x = CenterOnAxis(clientW, OffsetX, ScrollX, s);
  y = CenterOnAxis(clientH, OffsetY, ScrollY, s);
}

// While rotated, the stored offsets and scroll stay as they are and the bars are hidden. Otherwise
// the new layout is stored for later unrotated conversions.
ViewLayout TDisplay::Layout(int32_t clientW, int32_t clientH, int32_t paperW, int32_t paperH,
                            int32_t hPos, int32_t vPos, int32_t margin) {
  if (IsRotated()) {
    ViewLayout hidden;
    hidden.BarsVisible = false;
    hidden.HBar.Position = hPos;
    hidden.VBar.Position = vPos;
    hidden.OffsetX = OffsetX;
    hidden.OffsetY = OffsetY;
    hidden.ScrollX = ScrollX;
    hidden.ScrollY = ScrollY;
    return hidden;
  }
  ViewLayout out =
      ComputeViewLayout({clientW, clientH, paperW, paperH, GetScale(), margin, hPos, vPos});
  OffsetX = out.OffsetX;
  OffsetY = out.OffsetY;
  ScrollX = out.ScrollX;
  ScrollY = out.ScrollY;
  return out;
}

void TDisplay::FillBackground(TPX& surface, int32_t x, int32_t y, int32_t w, int32_t h) {
  surface.FillRect(x, y, w, h, kViewBackground);
}

void TDisplay::PaintGreyStrips(TPX& surface, const ViewLayout& layout) {
  for (const ViewRect& r : layout.GreyStrips) FillBackground(surface, r.X, r.Y, r.W, r.H);
}

// With x=100, scale 2, margin 10 and clientW 400: 10+200-200 gives a position of 10.
ScrollPositions TDisplay::ScrollPositionsToCenter(double x, double y, int32_t clientW,
                                                  int32_t clientH, int32_t margin) const {
  const double s = GetScale();
  return {margin + TruncI(x * s) - clientW / 2, margin + TruncI(y * s) - clientH / 2};
}

// The 64-bit products avoid overflow before clamping, and 80 grey pixels are added to each side
// length. Paper width 1000 at step 1 gives 1000*3/2+80 = 1580. An unknown step yields no size.
std::optional<ClientSize> TDisplay::FitWindowToPaper(int32_t paperW, int32_t paperH) const {
  constexpr int32_t kGrey = 80;
  auto scaled = [](int32_t v, int64_t mul, int64_t div) {
    const int64_t r = v * mul / div + kGrey;
    return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
  };
  auto fit = [&](int64_t mul, int64_t div) {
    return ClientSize{scaled(paperW, mul, div), scaled(paperH, mul, div)};
  };
  switch (ZoomStep) {
    case -2:
      return fit(1, 4);
    case -1:
      return fit(1, 2);
    case 0:
      return fit(1, 1);
    case 1:
      return fit(3, 2);
    case 2:
      return fit(2, 1);
    case 3:
      return fit(3, 1);
    case 4:
      return fit(4, 1);
    case 5:
      return fit(6, 1);
    case 6:
      return fit(8, 1);
    default:
      return std::nullopt;
  }
}
