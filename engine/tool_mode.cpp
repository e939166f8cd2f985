/*
 * Holds the tool state behind the toolbox palette and the canvas. It keeps which tool and variant
 * is chosen, which gestures (hand, rotate, size drag, layer move, spoit, zoom) are armed or
 * dragging, and the points of a shape being drawn. Palette clicks and held modifier keys, through
 * UpdateTempTool, arm gestures. Each gesture then runs Begin, Track and End calls that turn screen
 * movement into view or document changes. CursorSlot reads the same state to pick the pointer. The
 * rubber band draws the pending shape straight into the window surface and presents only the box
 * it touched.
 */
#include "engine/tool_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/display.h"
#include "engine/numeric.h"
#include "engine/window_surface.h"
#include "platform/cursors.h"
#include "platform/key_state.h"

namespace {
using TT = TToolType;
using GS = TGestureState;

// The palette's cells. Their hit areas are uneven (the pen's reaches y 0 and
// 25, the move cell's only 1..24); the toolbox artwork was drawn to them.
struct Cell {
  TToolType tool;
  int variant;             // -1: any
  int32_t x0, y0, x1, y1;  // hit area, inclusive
  // Top-left corner of the frame DrawCellFrame draws around the cell and of the cell PaintPalette
  // leaves undimmed.
  int32_t frameX, frameY;
};

// Rect and polygon have one cell per variant, variant 1 on the left. The hit areas do not overlap,
// so a click matches at most one cell.
constexpr Cell kCells[] = {
    {TT::ttPen, -1, 1, 0, 31, 25, 1, 1},       {TT::ttMove, -1, 32, 1, 62, 24, 32, 1},
    {TT::ttSpoit, -1, 1, 26, 31, 49, 1, 26},   {TT::ttLine, -1, 32, 26, 62, 49, 32, 26},
    {TT::ttRect, 1, 1, 51, 31, 74, 1, 51},     {TT::ttRect, 0, 32, 51, 62, 74, 32, 51},
    {TT::ttPolygon, 1, 1, 76, 31, 99, 1, 76},  {TT::ttPolygon, 0, 32, 76, 62, 99, 32, 76},
    {TT::ttHand, -1, 1, 101, 31, 124, 1, 101}, {TT::ttRotate, -1, 32, 101, 62, 124, 32, 101},
};

// Dimmed rectangles: two columns, six rows (the zoom cells are the last row).
constexpr int32_t kDimColumns[] = {1, 32};
// The bands start 25 apart from 1 on and are 25 high, one more than a cell's hit area.
constexpr int32_t kDimRowTops[] = {1, 25, 50, 75, 100, 125};
constexpr int32_t kDimW = 30, kDimH = 25;

bool In(int32_t v, int32_t lo, int32_t hi) {
  return v >= lo && v <= hi;
}

// Only != is defined here; equality is written as !(a != b).
bool operator!=(TPoint a, TPoint b) {
  return a.X != b.X || a.Y != b.Y;
}

// Any variant but 1 shows as the variant-0 cell, so one rect or polygon cell matches in
// PaintPalette.
int VariantColumn(uint8_t variant) {
  return variant == 1 ? 1 : 0;
}
}  // namespace

// The source is kept apart from PaletteImage so that each PaintPalette can start again from the
// clean artwork.
TToolMode::TToolMode(const TPX& paletteSource) {
  PaletteSource.SetSize(paletteSource.Width(), paletteSource.Height());
  paletteSource.CopyTo(PaletteSource, 0, 0);
  PaletteSource.CopyTo(PaletteImage, 0, 0);
}

// ---------------------------------------------------------------- palette

bool TToolMode::IsLineCell(int32_t x, int32_t y) {
  return In(x, 32, 62) && In(y, 26, 49);
}
bool TToolMode::IsZoomInCell(int32_t x, int32_t y) {
  // The zoom cells lie below every entry of kCells, so PaletteClick never selects them; they are
  // tested only through these functions.
  return In(x, 1, 31) && In(y, 126, 149);
}
bool TToolMode::IsZoomOutCell(int32_t x, int32_t y) {
  return In(x, 32, 62) && In(y, 126, 149);
}

void TToolMode::ClearGestures() {
  HandState = RotateState = MoveState = SizeDragState = GS::gsOff;
  SpoitArmed = ZoomInArmed = ZoomOutArmed = 0;
}

// Gestures are cleared even when the click hits no cell, e.g. at x 0 or in the zoom row; the tool
// then stays as it was. The move, spoit, hand and rotate tools are armed at once, so they work
// with no key held.
void TToolMode::PaletteClick(int32_t x, int32_t y) {
  ClearGestures();
  for (const Cell& c : kCells) {
    if (!In(x, c.x0, c.x1) || !In(y, c.y0, c.y1)) continue;
    ToolType = c.tool;
    if (c.variant >= 0) Variant = static_cast<uint8_t>(c.variant);
    switch (c.tool) {
      case TT::ttMove:
        MoveState = GS::gsArmed;
        break;
      case TT::ttSpoit:
        SpoitArmed = 1;
        break;
      case TT::ttHand:
        HandState = GS::gsArmed;
        break;
      case TT::ttRotate:
        RotateState = GS::gsArmed;
        break;
      default:
        break;
    }
    return;
  }
}

// A 30 x 24 frame from (x, y) to (x + 29, y + 23), drawn as four fade lines of width 0.5.
void TToolMode::DrawCellFrame(int32_t x, int32_t y) {
  const auto line = [this](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    PaletteImage.DrawFadeLine(kFrameColor, false, static_cast<float>(x1), static_cast<float>(y1),
                              0.5f, static_cast<float>(x2), static_cast<float>(y2), 0.5f);
  };
  line(x, y, x + 29, y);
  line(x, y + 1, x, y + 23);
  line(x, y + 23, x + 29, y + 23);
  line(x + 29, y, x + 29, y + 23);
}

void TToolMode::PaintPalette(WindowSurface* target) {
  // Restoring from the source first keeps earlier dimming and frames from piling up. OrAll makes
  // every pixel opaque.
  PaletteSource.CopyTo(PaletteImage, 0, 0);
  PaletteImage.OrAll(0xFF000000);
  const Cell* current = nullptr;
  for (const Cell& c : kCells)
    if (c.tool == ToolType && (c.variant < 0 || c.variant == VariantColumn(Variant))) current = &c;
  for (int32_t row = 0; row < 6; ++row)
    for (int32_t col = 0; col < 2; ++col) {
      const int32_t x = kDimColumns[col], top = kDimRowTops[row];
      // The current cell is the one whose frame corner lies in this column
      // and in this row's band of the palette.
      const bool isCurrent =
          current && row < 5 && current->frameX == x && current->frameY == 1 + 25 * row;
      if (!isCurrent) PaletteImage.FillRectBlend(x, top, kDimW, kDimH, 0xFF000000, kDimAlpha);
    }
  if (current) DrawCellFrame(current->frameX, current->frameY);
  // Without a target only PaletteImage is updated.
  if (target) PaintToWindow(PaletteImage, *target, 0, 0, false);
}

// Changing tool drops any half-drawn shape as well as every gesture.
void TToolMode::SetTool(TToolType tool) {
  ToolType = tool;
  ShapeReady = 0;
  ShapePointCount = 0;
  ClearGestures();
}

// ---------------------------------------------------------------- keys

bool TToolMode::SpaceDown() {
  return IsKeyDown(vk::Space);
}
bool TToolMode::AltDown() {
  return IsKeyDown(vk::Menu);
}
bool TToolMode::CtrlDown() {
  return IsKeyDown(vk::Control);
}
bool TToolMode::ShiftDown() {
  return IsKeyDown(vk::Shift);
}
bool TToolMode::XKeyDown() {
  return IsKeyDown('X');
}
bool TToolMode::MKeyDown() {
  return IsKeyDown('M');
}

bool TToolMode::NoModifierKeys() {
  return NoModifierKeysButShift() && !ShiftDown();
}

bool TToolMode::NoModifierKeysButShift() {
  return !SpaceDown() && !CtrlDown() && !AltDown() && !XKeyDown() && !MKeyDown();
}

void TToolMode::UpdateTempTool() {
  // Once every key is released, temporary gestures end, even mid-drag. The chosen tool's own state
  // is kept, so the hand tool stays armed after Space is let go.
  if (NoModifierKeys()) {
    SizeDragState = GS::gsOff;
    if (ToolType != TT::ttHand) HandState = GS::gsOff;
    if (ToolType != TT::ttRotate) RotateState = GS::gsOff;
    if (ToolType != TT::ttSpoit) SpoitArmed = 0;
    if (ToolType != TT::ttMove) MoveState = GS::gsOff;
    ZoomInArmed = ZoomOutArmed = 0;
  }
  const bool ctrl = CtrlDown(), alt = AltDown(), space = SpaceDown();
  // The first matching branch wins. Ctrl+Space arms zoom in, and with Alt also zoom out. Ctrl+Alt
  // arms the size drag, Alt without Ctrl arms rotate, and Space alone arms the hand. Ctrl alone
  // arms nothing. A branch whose gesture is already active falls through: e.g. Ctrl+Alt during a
  // size drag reaches the Alt branch, where !ctrl keeps rotate off.
  if (ctrl && space) {
    ZoomInArmed = 1;
    if (alt) ZoomOutArmed = 1;
  } else if (ctrl && SizeDragState == GS::gsOff) {
    if (alt) SizeDragState = GS::gsArmed;
  } else if (alt && RotateState == GS::gsOff) {
    if (!ctrl) RotateState = GS::gsArmed;
  } else if (space && HandState == GS::gsOff) {
    HandState = GS::gsArmed;
  }
}

int TToolMode::CursorSlot() const {
  int slot = cursor::Pen;
  switch (ToolType) {
    case TT::ttPen:
      slot = cursor::Pen;
      break;
    case TT::ttRotate:
    case TT::ttHand:
      slot = cursor::Hand;
      break;
    case TT::ttRect:
    case TT::ttLine:
    case TT::ttPolygon:
      slot = cursor::Cross;
      break;
    case TT::ttMove:
      slot = cursor::Move;
      break;
    case TT::ttSpoit:
      slot = cursor::Spoit;
      break;
  }
  // Active gestures override the tool's own cursor. Later lines win, so zoom out outranks zoom in,
  // which outranks size drag, rotate, hand, move and spoit.
  if (SpoitArmed) slot = cursor::Spoit;
  if (MoveState != GS::gsOff) slot = cursor::Move;
  if (HandState != GS::gsOff) slot = cursor::Hand;
  if (RotateState != GS::gsOff) slot = cursor::Hand;
  if (SizeDragState != GS::gsOff) slot = cursor::Cross;
  if (ZoomInArmed) slot = cursor::ZoomIn;
  if (ZoomOutArmed) slot = cursor::ZoomOut;
  return slot;
}

void TToolMode::ApplyCursor(CursorTarget& target) const {
  target.SetCursorSlot(CursorSlot());
}

// ---------------------------------------------------------------- gestures

bool TToolMode::BeginHand(TPoint s) {
  // Refused while Alt is held, since Alt arms rotate. The hand tool itself needs no arming.
  if ((ToolType != TT::ttHand && HandState != GS::gsArmed) || AltDown()) return false;
  HandCursor = s;
  HandState = GS::gsDragging;
  return true;
}

bool TToolMode::BeginRotate(TPoint s) {
  // Ctrl and Space arm the size drag, zoom and hand, so while either is held a rotation cannot
  // begin.
  if ((ToolType != TT::ttRotate && RotateState != GS::gsArmed) || CtrlDown() || SpaceDown())
    return false;
  RotateCursor = s;
  RotateState = GS::gsDragging;
  return true;
}

bool TToolMode::BeginSizeDrag(TPoint s, float size) {
  if (SizeDragState != GS::gsArmed) return false;
  SizeDragCursor = s;
  StartSize = size;
  SizeDragState = GS::gsDragging;
  return true;
}

bool TToolMode::BeginMoveLayer(TPoint s) {
  if (ToolType != TT::ttMove && MoveState != GS::gsArmed) return false;
  // Only Shift may be held, and the move cannot begin during a hand or rotate gesture.
  if (!NoModifierKeysButShift() || HandState != GS::gsOff || RotateState != GS::gsOff) return false;
  MoveStart = s;
  MoveOffset = {};
  MoveState = GS::gsDragging;
  return true;
}

bool TToolMode::TrackHand(TPoint s, TDisplay& view, int32_t& hPos, int32_t& vPos) {
  // Returns true for a repeated point as well, so the caller sees the event as taken by the drag.
  if (HandState != GS::gsDragging || AltDown() || CtrlDown()) return false;
  if (s != HandCursor) {
    const int64_t dx = int64_t{s.X} - HandCursor.X;
    const int64_t dy = int64_t{s.Y} - HandCursor.Y;
    // A rotated view pans by the movement in document units (screen delta / scale). Otherwise the
    // scroll positions move opposite to the pointer. 64-bit deltas keep the subtraction from
    // overflowing.
    if (view.IsRotated()) {
      const double scale = view.GetScale();
      view.Pan(ToSingle(static_cast<double>(dx) / scale),
               ToSingle(static_cast<double>(dy) / scale));
    } else {
      hPos = TruncI(static_cast<double>(hPos) - static_cast<double>(dx));
      vPos = TruncI(static_cast<double>(vPos) - static_cast<double>(dy));
    }
    HandCursor = s;
  }
  return true;
}

bool TToolMode::TrackRotate(TPoint s, TDisplay& view, int32_t clientW, int32_t clientH) {
  if (RotateState != GS::gsDragging || !(s != RotateCursor)) return false;
  // The first turn of an unrotated view pins the view's center to the current view center before
  // rotating.
  if (!view.IsRotated()) {
    int32_t cx = 0, cy = 0;
    view.GetViewCenter(clientW, clientH, cx, cy);
    view.SetCenter(static_cast<float>(cx), static_cast<float>(cy));
  }
  const double dx = static_cast<double>(s.X) - RotateCursor.X;
  const double dy = static_cast<double>(s.Y) - RotateCursor.Y;
  // The angle grows with the distance moved, not with the angle swept, and its sign depends on X
  // alone. Example: from (10, 10) to (13, 14) the distance is 5 and X grew, so the view turns by
  // -5 / kPixelsPerRadian. RotateCursor follows each step, so turns add up.
  int32_t a = TruncI(std::sqrt(dx * dx + dy * dy));
  if (s.X > RotateCursor.X) a = -a;
  RotateCursor = s;
  view.Rotate(ToSingle(a / kPixelsPerRadian));
  return true;
}

bool TToolMode::TrackSizeDrag(TPoint s, const TDisplay& view, float& size) {
  if (SizeDragState != GS::gsDragging || SpaceDown() || !(s != SizeDragCursor)) return false;
  const double dx = static_cast<double>(s.X) - SizeDragCursor.X;
  // Measured from the drag's start, since SizeDragCursor never moves: half the horizontal distance
  // in document units. Example: scale 2 and dx 40 give StartSize + 10.
  const float v = ToSingle(dx / view.GetScale() / 2 + StartSize);
  // Sizes out of range, and NaN, are refused and leave size as it was.
  if (!(v >= 0 && v <= kMaxBrushWidth)) return false;
  size = v;
  return true;
}

TPoint TToolMode::MoveOffsetTo(TPoint s, const TDisplay& view) const {
  const double dx = static_cast<double>(s.X) - MoveStart.X;
  const double dy = static_cast<double>(s.Y) - MoveStart.Y;
  const double theta = view.Angle;
  const double c = std::cos(theta), sn = std::sin(theta);
  const double scale = view.GetScale();
  // Rotates the screen delta by the view angle and divides it by the scale to get a document
  // delta. Example: angle 0, scale 2 and delta (8, -4) give (4, -2).
  return {TruncI((c * dx - sn * dy) / scale), TruncI((sn * dx + c * dy) / scale)};
}

bool TToolMode::TrackMoveLayer(TPoint s, const TDisplay& view) {
  if (MoveState != GS::gsDragging || !(s != MoveStart)) return false;
  const TPoint offset = MoveOffsetTo(s, view);
  // True only when the whole-pixel offset changes, so moves within one document pixel cause no
  // update.
  if (!(offset != MoveOffset)) return false;
  MoveOffset = offset;
  return true;
}

bool TToolMode::EndHand() {
  if (HandState != GS::gsDragging) return false;
  // Unless the hand is the chosen tool the drag ends disarmed; the hand tool re-arms for its next
  // drag.
  HandState = ToolType == TT::ttHand ? GS::gsArmed : GS::gsOff;
  return true;
}

bool TToolMode::EndRotate() {
  if (RotateState != GS::gsDragging) return false;
  RotateState = ToolType == TT::ttRotate ? GS::gsArmed : GS::gsOff;
  return true;
}

bool TToolMode::EndSizeDrag() {
  if (SizeDragState != GS::gsDragging) return false;
  SizeDragState = GS::gsOff;
  return true;
}

bool TToolMode::EndMoveLayer(TPoint s, const TDisplay& view, int32_t& dx, int32_t& dy) {
  if (MoveState != GS::gsDragging) return false;
  MoveState = ToolType == TT::ttMove ? GS::gsArmed : GS::gsOff;
  // The final offset comes from the release point, not from the last tracked MoveOffset.
  const TPoint offset = MoveOffsetTo(s, view);
  dx = offset.X;
  dy = offset.Y;
  return true;
}

// ---------------------------------------------------------------- shapes

bool TToolMode::AddPolygonPoint(TPoint p) {
  if (ToolType != TT::ttPolygon || !NoModifierKeysButShift()) return false;
  // Points beyond kPolygonLimit are refused. ShapeReady stays 0 until ClosePolygon.
  if (ShapePointCount >= kPolygonLimit) return false;
  ShapeReady = 0;
  // The first point seeds BandCursor, so the first EraseBand box starts there.
  if (ShapePointCount == 0) BandCursor = p;
  ShapePoints[static_cast<size_t>(ShapePointCount++)] = p;
  return true;
}

bool TToolMode::SetLineStart(TPoint p) {
  if (ToolType != TT::ttLine || !NoModifierKeysButShift()) return false;
  // Line and rect keep only their start point and are ready at once; a second call restarts the
  // shape.
  ShapeReady = 1;
  if (ShapePointCount == 0) BandCursor = p;
  ShapePoints[0] = p;
  ShapePointCount = 1;
  return true;
}

bool TToolMode::SetRectStart(TPoint p) {
  if (ToolType != TT::ttRect || !NoModifierKeysButShift()) return false;
  ShapeReady = 1;
  if (ShapePointCount == 0) BandCursor = p;
  ShapePoints[0] = p;
  ShapePointCount = 1;
  return true;
}

void TToolMode::RemoveLastPoint() {
  --ShapePointCount;
  if (ShapePointCount <= 0) {
    ShapePointCount = 0;
    ShapeReady = 0;
  }
}

void TToolMode::ResetShape() {
  ShapeReady = 0;
  ShapePointCount = 0;
}

bool TToolMode::ClosePolygon() {
  if (ToolType != TT::ttPolygon || !NoModifierKeysButShift()) return false;
  // Fewer than three points make no polygon, so the shape is dropped; the call still returns true.
  if (ShapePointCount < 3)
    ResetShape();
  else
    ShapeReady = 1;
  return true;
}

// ---------------------------------------------------------------- rubber band

namespace {
constexpr uint32_t kBandBlack = 0xFF000000;
constexpr uint32_t kBandWhite = 0xFFFFFFFF;

// The pixels touched on the surface, for one Present.
struct Box {
  // While empty the bounds mean nothing; the first Add sets all four of them.
  int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty = true;
  void Add(int32_t x, int32_t y) {
    if (empty) {
      x0 = x1 = x;
      y0 = y1 = y;
      empty = false;
      return;
    }
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
};

// n / d rounded to the nearest integer (halves upward), exact
// for any int32 coordinates.
int64_t RoundDiv(__int128 n, __int128 d) {
  // Makes d positive, so only n's sign matters below.
  if (d < 0) {
    n = -n;
    d = -d;
  }
  // floor((2n + d) / 2d) equals floor(n / d + 1/2). C++ division truncates toward zero, so a
  // negative inexact quotient is lowered by one. Example: n -5 and d 4 give -6 / 8, which
  // truncates to 0 with a negative remainder, so -1, the rounding of -1.25. __int128 holds the
  // doubled product of two int64 values.
  __int128 q = (2 * n + d) / (2 * d);
  if ((2 * n + d) % (2 * d) != 0 && (2 * n + d) < 0) --q;  // floor
  return static_cast<int64_t>(q);
}

// A line without its end pixel, one pixel per step along its major axis,
// walked only over the part of the major axis the surface shows: far-off
// points of a zoomed-in polygon cost nothing.
void Line(WindowSurface& s, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t color,
          Box& box) {
  const int64_t w = s.ClientWidth(), h = s.ClientHeight();
  const int64_t dx = x2 - x1, dy = y2 - y1;
  if (dx == 0 && dy == 0) return;
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const int64_t a1 = xMajor ? x1 : y1, a2 = xMajor ? x2 : y2;  // major axis
  const int64_t b1 = xMajor ? y1 : x1;
  const int64_t da = a2 - a1, db = xMajor ? dy : dx;
  const int64_t step = da > 0 ? 1 : -1;
  const int64_t limit = xMajor ? w : h, minorLimit = xMajor ? h : w;
  // The major-axis range runs from a1 to a2 - step, leaving the end pixel out. It works in either
  // direction and is clipped to the surface.
  const int64_t lo = std::max<int64_t>(std::min(a1, a2 - step), 0);
  const int64_t hi = std::min<int64_t>(std::max(a1, a2 - step), limit - 1);
  for (int64_t a = lo; a <= hi; ++a) {
    // Example: (0, 0) to (4, 2) sets (0, 0), (1, 1), (2, 1) and (3, 2); at a 1 the minor value 0.5
    // rounds up.
    const int64_t b = b1 + RoundDiv(static_cast<__int128>(a - a1) * db, da);
    // Pixels outside the surface's minor range are skipped, but the walk goes on.
    if (b < 0 || b >= minorLimit) continue;
    const int64_t x = xMajor ? a : b, y = xMajor ? b : a;
    s.ScanLine(static_cast<int>(y))[x] = color;
    box.Add(static_cast<int32_t>(x), static_cast<int32_t>(y));
  }
}

void BandLine(WindowSurface& s, int32_t x1, int32_t y1, int32_t x2, int32_t y2, Box& box) {
  Line(s, x1, y1, x2, y2, kBandBlack, box);
  // The white copy lies one pixel across the black line: below a flatter line, and to the right of
  // a steeper or diagonal one.
  const bool flat = std::llabs(int64_t{y1} - y2) < std::llabs(int64_t{x1} - x2);
  const int64_t ox = flat ? 0 : 1, oy = flat ? 1 : 0;
  Line(s, x1 + ox, y1 + oy, x2 + ox, y2 + oy, kBandWhite, box);
}

void PresentBox(WindowSurface& s, const Box& box) {
  if (!box.empty) s.Present(box.x0, box.y0, box.x1 - box.x0 + 1, box.y1 - box.y0 + 1);
}
}  // namespace

void DrawBandLine(WindowSurface& surface, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Box box;
  BandLine(surface, x1, y1, x2, y2, box);
  PresentBox(surface, box);
}

void TToolMode::EraseBand(TBandHost& host, TPoint cursorDoc) {
  // Needs at least one shape point. The box spans the last point, the previous cursor and the new
  // one, grown by 4 on each side, hence the width span + 9.
  const TPoint last = ShapePoints[static_cast<size_t>(ShapePointCount - 1)];
  const int32_t x0 = std::min({cursorDoc.X, last.X, BandCursor.X});
  const int32_t x1 = std::max({cursorDoc.X, last.X, BandCursor.X});
  const int32_t y0 = std::min({cursorDoc.Y, last.Y, BandCursor.Y});
  const int32_t y1 = std::max({cursorDoc.Y, last.Y, BandCursor.Y});
  const auto grown = [](int64_t v) { return TruncI(static_cast<double>(v)); };
  host.RedrawRect(grown(int64_t{x0} - 4), grown(int64_t{y0} - 4), grown(int64_t{x1} - x0 + 9),
                  grown(int64_t{y1} - y0 + 9));
  // The new cursor becomes a corner of the next erase.
  BandCursor = cursorDoc;
}

bool TToolMode::DrawRubberBand(WindowSurface& surface, TBandHost& host, const TDisplay& view,
                               int32_t x, int32_t y) {
  const bool rect = ToolType == TT::ttRect, line = ToolType == TT::ttLine,
             polygon = ToolType == TT::ttPolygon;
  // There is nothing to draw before the shape's first point.
  if (!(rect || line || polygon) || ShapePointCount < 1) return false;
  const int32_t cw = surface.ClientWidth(), ch = surface.ClientHeight();
  const auto toClient = [&](TPoint p) {
    view.PaperToScreen(cw, ch, p.X, p.Y);
    return p;
  };
  TPoint c{x, y};
  // The cursor goes to paper coordinates for the erase and the rectangle's corners. The corners
  // return to client space one by one, so a rotated view shows a rotated rectangle.
  view.ScreenToPaper(cw, ch, c.X, c.Y);
  EraseBand(host, c);
  Box box;
  if (rect) {
    const TPoint a = ShapePoints[0];
    const TPoint corners[] = {toClient(c), toClient({c.X, a.Y}), toClient(a), toClient({a.X, c.Y})};
    for (int i = 0; i < 4; ++i) {
      const TPoint p = corners[i], q = corners[(i + 1) % 4];
      BandLine(surface, p.X, p.Y, q.X, q.Y, box);
    }
  } else {
    TPoint prev = toClient(ShapePoints[0]);
    // A line draws only the segment from its start to the cursor; a polygon first draws its fixed
    // edges.
    if (polygon)
      for (int32_t i = 1; i < ShapePointCount; ++i) {
        const TPoint next = toClient(ShapePoints[static_cast<size_t>(i)]);
        BandLine(surface, prev.X, prev.Y, next.X, next.Y, box);
        prev = next;
      }
    // The last segment ends at the client cursor (x, y) as given, not at the converted point.
    BandLine(surface, prev.X, prev.Y, x, y, box);
  }
  PresentBox(surface, box);
  return true;
}
