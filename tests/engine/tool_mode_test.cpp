/*
 * Tests TToolMode: how held keys arm temporary gestures and pick the cursor; how palette clicks
 * map to tools and variants, and how the palette is painted; the size, rotation, hand and
 * layer-move drags through a TDisplay; shape point collection; and rubber-band drawing into a
 * MemoryWindowSurface. Keys makes a KeyTable the key state that TToolMode's static queries read,
 * and Hold replaces the whole set of held keys. Gesture tests follow the order the code needs: arm
 * (SetTool or UpdateTempTool), then Begin, Track and End. RecordingHost logs the redraw boxes the
 * band asks for.
 */
#include "engine/tool_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/display.h"
#include "engine/window_surface.h"
#include "platform/cursors.h"
#include "platform/key_state.h"

namespace {
using TT = TToolType;
using GS = TGestureState;

struct Keys {
  KeyTable table;
  // Members are built in declaration order, so the table exists before ScopedKeyState is handed
  // it.
  ScopedKeyState use{table};
  void Hold(const std::vector<int>& keys) {
    // Releasing first makes Hold exact: keys from an earlier step do not linger.
    table.ReleaseAll();
    for (int k : keys) table.Press(k);
  }
};

constexpr int Ctrl = vk::Control, Alt = vk::Menu, Space = vk::Space, Shift = vk::Shift;
}  // namespace

// Held keys -> temporary tool -> cursor slot, each step of a sequence on the
// same tool mode, since an armed gesture stays armed while keys are added.
TEST(ToolModeKeys, TemporaryToolsAndCursors) {
  // One row of the expected state after holding the listed keys and calling UpdateTempTool.
  struct Step {
    std::vector<int> held;
    GS hand, rotate, size;
    bool zoomIn, zoomOut;
    int cursor;
  };
  // The steps of a sequence run in order on one TToolMode, because states armed in a step carry
  // into the next.
  struct Sequence {
    TT tool;
    std::vector<Step> steps;
  } sequences[] = {
      {TT::ttPen,
       {{{}, GS::gsOff, GS::gsOff, GS::gsOff, false, false, cursor::Pen},
        {{Space}, GS::gsArmed, GS::gsOff, GS::gsOff, false, false, cursor::Hand},
        // Ctrl added: zoom in, with the hand still armed.
        {{Space, Ctrl}, GS::gsArmed, GS::gsOff, GS::gsOff, true, false, cursor::ZoomIn},
        {{Space, Ctrl, Alt}, GS::gsArmed, GS::gsOff, GS::gsOff, true, true, cursor::ZoomOut},
        // Both released: cleared.
        {{}, GS::gsOff, GS::gsOff, GS::gsOff, false, false, cursor::Pen}}},
      {TT::ttPen,
       {{{Alt}, GS::gsOff, GS::gsArmed, GS::gsOff, false, false, cursor::Hand},
        // Ctrl joins: the brush-size drag, rotation still armed underneath.
        {{Alt, Ctrl}, GS::gsOff, GS::gsArmed, GS::gsArmed, false, false, cursor::Cross},
        {{}, GS::gsOff, GS::gsOff, GS::gsOff, false, false, cursor::Pen}}},
      {TT::ttPen,
       {{{Ctrl}, GS::gsOff, GS::gsOff, GS::gsOff, false, false, cursor::Pen},
        // Alt with Ctrl already down is the size drag, never the rotation.
        {{Ctrl, Alt}, GS::gsOff, GS::gsOff, GS::gsArmed, false, false, cursor::Cross},
        {{Ctrl, Alt, Space}, GS::gsOff, GS::gsOff, GS::gsArmed, true, true, cursor::ZoomOut}}},
      {TT::ttPen,
       {{{Ctrl, Space}, GS::gsOff, GS::gsOff, GS::gsOff, true, false, cursor::ZoomIn},
        // Ctrl let go: Space alone now arms the hand; zoom stays armed until
        // no modifier at all is held (X and Shift count).
        {{Space}, GS::gsArmed, GS::gsOff, GS::gsOff, true, false, cursor::ZoomIn},
        {{'X'}, GS::gsArmed, GS::gsOff, GS::gsOff, true, false, cursor::ZoomIn},
        {{Shift}, GS::gsArmed, GS::gsOff, GS::gsOff, true, false, cursor::ZoomIn},
        {{}, GS::gsOff, GS::gsOff, GS::gsOff, false, false, cursor::Pen}}},
      // The hand tool keeps an armed hand when the keys are released.
      {TT::ttHand,
       {{{Space}, GS::gsArmed, GS::gsOff, GS::gsOff, false, false, cursor::Hand},
        {{Space, Ctrl}, GS::gsArmed, GS::gsOff, GS::gsOff, true, false, cursor::ZoomIn},
        {{}, GS::gsArmed, GS::gsOff, GS::gsOff, false, false, cursor::Hand}}},
      {TT::ttRect, {{{}, GS::gsOff, GS::gsOff, GS::gsOff, false, false, cursor::Cross}}},
      {TT::ttLine, {{{Alt}, GS::gsOff, GS::gsArmed, GS::gsOff, false, false, cursor::Hand}}},
      {TT::ttMove, {{{}, GS::gsOff, GS::gsOff, GS::gsOff, false, false, cursor::Move}}},
      {TT::ttSpoit, {{{}, GS::gsOff, GS::gsOff, GS::gsOff, false, false, cursor::Spoit}}},
      {TT::ttRotate, {{{}, GS::gsOff, GS::gsOff, GS::gsOff, false, false, cursor::Hand}}},
  };
  Keys keys;
  int seq = 0;
  for (const Sequence& s : sequences) {
    // A fresh tool mode for each sequence, so no armed state leaks between sequences.
    TToolMode tm;
    tm.SetTool(s.tool);
    int n = 0;
    for (const Step& step : s.steps) {
      keys.Hold(step.held);
      tm.UpdateTempTool();
      SCOPED_TRACE(testing::Message() << "sequence " << seq << " step " << n++);
      EXPECT_EQ(tm.HandState, step.hand);
      EXPECT_EQ(tm.RotateState, step.rotate);
      EXPECT_EQ(tm.SizeDragState, step.size);
      EXPECT_EQ(tm.ZoomInArmed != 0, step.zoomIn);
      EXPECT_EQ(tm.ZoomOutArmed != 0, step.zoomOut);
      // Both the queried slot and the slot that ApplyCursor sends to a target must match.
      EXPECT_EQ(tm.CursorSlot(), step.cursor);
      RecordingCursorTarget target;
      tm.ApplyCursor(target);
      EXPECT_EQ(target.Slot(), step.cursor);
    }
    ++seq;
  }
}

TEST(ToolModeKeys, ModifierKeyTests) {
  Keys keys;
  keys.Hold({Shift});
  // Shift counts as a modifier for NoModifierKeys but not for NoModifierKeysButShift.
  EXPECT_FALSE(TToolMode::NoModifierKeys());
  EXPECT_TRUE(TToolMode::NoModifierKeysButShift());
  // X and M count as modifiers alongside Space, Ctrl and Alt.
  for (int k : {Space, Ctrl, Alt, int{'X'}, int{'M'}}) {
    keys.Hold({k});
    EXPECT_FALSE(TToolMode::NoModifierKeysButShift()) << k;
  }
  // An unrelated letter such as Q is not a modifier.
  keys.Hold({'Q'});
  EXPECT_TRUE(TToolMode::NoModifierKeys());
}

TEST(ToolModePalette, HitTable) {
  // For misses, the expected tool is never read, because c.hits is false.
  constexpr TT kNone = TT::ttPen;  // unused marker: "the click kept the tool"
  struct Case {
    int x, y;
    bool hits;
    TT tool;
    int variant;
  } cases[] = {
      {1, 0, true, TT::ttPen, -1},       {0, 0, false, kNone, -1},
      {31, 25, true, TT::ttPen, -1},     {32, 0, false, kNone, -1},
      {32, 1, true, TT::ttMove, -1},     {62, 24, true, TT::ttMove, -1},
      {63, 10, false, kNone, -1},        {32, 25, false, kNone, -1},
      {1, 26, true, TT::ttSpoit, -1},    {31, 49, true, TT::ttSpoit, -1},
      {1, 50, false, kNone, -1},         {32, 26, true, TT::ttLine, -1},
      {62, 49, true, TT::ttLine, -1},    {62, 50, false, kNone, -1},
      {1, 51, true, TT::ttRect, 1},      {31, 74, true, TT::ttRect, 1},
      {32, 51, true, TT::ttRect, 0},     {10, 75, false, kNone, -1},
      {1, 76, true, TT::ttPolygon, 1},   {62, 99, true, TT::ttPolygon, 0},
      {1, 100, false, kNone, -1},        {1, 101, true, TT::ttHand, -1},
      {31, 124, true, TT::ttHand, -1},   {32, 101, true, TT::ttRotate, -1},
      {62, 124, true, TT::ttRotate, -1}, {1, 125, false, kNone, -1},
      {1, 126, false, kNone, -1},        {62, 149, false, kNone, -1},
      {10, 150, false, kNone, -1},       {-5, 60, false, kNone, -1},
  };
  for (const Case& c : cases) {
    TToolMode tm;
    // A start state that no hit produces (polygon, variant 9, two points), so a miss shows as
    // nothing changed.
    tm.ToolType = TT::ttPolygon;
    tm.Variant = 9;
    tm.ShapePointCount = 2;
    tm.PaletteClick(c.x, c.y);
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    EXPECT_EQ(tm.ToolType, c.hits ? c.tool : TT::ttPolygon);
    EXPECT_EQ(tm.Variant, c.variant >= 0 ? c.variant : 9);
    EXPECT_EQ(tm.ShapePointCount, 2) << "the toolbox resets the shape itself";
  }

  // The static cell tests on their own. The zoom cells at y 126–149 answer true here, although a
  // click there picks no tool.
  struct Cell {
    int x, y;
    bool line, zoomIn, zoomOut;
  } cells[] = {
      {32, 26, true, false, false},  {62, 49, true, false, false},   {31, 26, false, false, false},
      {32, 50, false, false, false}, {1, 126, false, true, false},   {31, 149, false, true, false},
      {1, 125, false, false, false}, {1, 150, false, false, false},  {32, 126, false, false, true},
      {62, 149, false, false, true}, {63, 140, false, false, false},
  };
  for (const Cell& c : cells) {
    EXPECT_EQ(TToolMode::IsLineCell(c.x, c.y), c.line) << c.x << "," << c.y;
    EXPECT_EQ(TToolMode::IsZoomInCell(c.x, c.y), c.zoomIn) << c.x << "," << c.y;
    EXPECT_EQ(TToolMode::IsZoomOutCell(c.x, c.y), c.zoomOut) << c.x << "," << c.y;
  }
}

TEST(ToolModePalette, ClickArmsGesturesAndClearsTheRest) {
  TToolMode tm;
  // (40, 10) lies in the move cell.
  tm.PaletteClick(40, 10);
  EXPECT_EQ(tm.MoveState, GS::gsArmed);
  // (10, 30) is the colour-picker cell; picking it disarms the move.
  tm.PaletteClick(10, 30);
  EXPECT_EQ(tm.SpoitArmed, 1);
  EXPECT_EQ(tm.MoveState, GS::gsOff);
  // (10, 110) is the hand cell.
  tm.PaletteClick(10, 110);
  EXPECT_EQ(tm.HandState, GS::gsArmed);
  EXPECT_EQ(tm.SpoitArmed, 0);
  // Armed by hand so the zoom click below can be seen clearing them.
  tm.ZoomInArmed = 1;
  tm.SizeDragState = GS::gsArmed;
  // A zoom cell keeps the hand tool but drops every armed state.
  tm.PaletteClick(10, 130);
  EXPECT_EQ(tm.ToolType, TT::ttHand);
  EXPECT_EQ(tm.HandState, GS::gsOff);
  EXPECT_EQ(tm.ZoomInArmed, 0);
  EXPECT_EQ(tm.SizeDragState, GS::gsOff);
  // (40, 110) is the rotate cell, which arms the rotation at once.
  tm.PaletteClick(40, 110);
  EXPECT_EQ(tm.ToolType, TT::ttRotate);
  EXPECT_EQ(tm.RotateState, GS::gsArmed);
}

// The palette as drawn, against a model written from the cell geometry: a
// grey source, every cell but the current one dimmed (rows overlap at y 25,
// which gets dimmed twice), the current cell framed in half-opaque red.
TEST(ToolModePalette, DrawnPixels) {
  constexpr TPixel kGrey = 0xFF808080;
  TPX source(TToolMode::kPaletteWidth, TToolMode::kPaletteHeight);
  source.Fill(kGrey & 0x00FFFFFF);  // alpha 0 in the bitmap: the palette is shown opaque
  struct Case {
    TT tool;
    uint8_t variant;
    int fx, fy;
  } cases[] = {{TT::ttPen, 0, 1, 1},      {TT::ttMove, 0, 32, 1},     {TT::ttSpoit, 0, 1, 26},
               {TT::ttLine, 1, 32, 26},   {TT::ttRect, 1, 1, 51},     {TT::ttRect, 0, 32, 51},
               {TT::ttPolygon, 1, 1, 76}, {TT::ttPolygon, 0, 32, 76}, {TT::ttHand, 0, 1, 101},
               {TT::ttRotate, 0, 32, 101}};
  for (const Case& c : cases) {
    // The palette image is built from this source bitmap.
    TToolMode tm(source);
    tm.SetTool(c.tool);
    tm.SetVariant(c.variant);
    tm.PaintPalette();
    TPX want(TToolMode::kPaletteWidth, TToolMode::kPaletteHeight);
    want.Fill(kGrey);
    const int tops[] = {1, 25, 50, 75, 100, 125};
    // Each of the six rows in both columns is dimmed with black at 96, except the current cell.
    // That cell is matched by its frame top 1 + 25 * row, while the dimmed box starts at
    // tops[row]. For example, line variant 1 (fx 32, fy 26) spares row 1 in the right column. Row
    // 5 is never current.
    for (int row = 0; row < 6; ++row)
      for (int x : {1, 32})
        if (!(x == c.fx && row < 5 && 1 + 25 * row == c.fy))
          want.FillRectBlend(x, tops[row], 30, 25, 0xFF000000, 96);
    // Frame: top, left, bottom, right; corners where two lines meet get both.
    auto frame = [&](int x, int y) { want.BlendPixel(x, y, 0xFFFF0000, 127); };
    // The frame is 30 wide and 24 tall. The left edge starts at fy + 1 and so skips the top-left
    // corner, while the right edge starts at fy and blends the top-right corner twice.
    for (int x = c.fx; x <= c.fx + 29; ++x) frame(x, c.fy);
    for (int y = c.fy + 1; y <= c.fy + 23; ++y) frame(c.fx, y);
    for (int x = c.fx; x <= c.fx + 29; ++x) frame(x, c.fy + 23);
    for (int y = c.fy; y <= c.fy + 23; ++y) frame(c.fx + 29, y);
    // Only the first three mismatches of a case are reported.
    int bad = 0;
    for (int y = 0; y < want.Height(); ++y)
      for (int x = 0; x < want.Width(); ++x)
        if (tm.PaletteImage.GetPixel(x, y) != want.GetPixel(x, y) && bad++ < 3)
          ADD_FAILURE() << "tool " << int(c.tool) << " variant " << int(c.variant) << " at (" << x
                        << ", " << y << "): " << std::hex << tm.PaletteImage.GetPixel(x, y)
                        << " want " << want.GetPixel(x, y);
  }
}

TEST(ToolModeGestures, SizeDragWidthPerDistanceAt200Percent) {
  Keys keys;
  TDisplay view;
  view.ZoomStep = 2;  // 200 %
  TToolMode tm;
  // Nothing armed the size drag yet, so a press starts nothing.
  EXPECT_FALSE(tm.BeginSizeDrag({100, 100}, 10));
  keys.Hold({Ctrl, Alt});
  // Ctrl with Alt arms the size drag.
  tm.UpdateTempTool();
  ASSERT_TRUE(tm.BeginSizeDrag({100, 100}, 10));
  float size = 10;
  EXPECT_FALSE(tm.TrackSizeDrag({100, 100}, view, size)) << "no movement";
  // The new size is 10 plus a quarter of the x distance from the press point at this zoom; the 40
  // px down are ignored.
  EXPECT_TRUE(tm.TrackSizeDrag({200, 140}, view, size));
  EXPECT_EQ(size, 35.0f);  // 100 px right at 200 %: +25
  // Measured from the press point, not from the last track: 10 + (60 − 100) / 4 = 0.
  EXPECT_TRUE(tm.TrackSizeDrag({60, 100}, view, size));
  EXPECT_EQ(size, 0.0f);
  // 10 − 41 / 4 is −0.25, so the track is refused. Likewise 10 + 761 / 4 is 200.25, refused below.
  EXPECT_FALSE(tm.TrackSizeDrag({59, 100}, view, size)) << "below 0 is refused";
  EXPECT_FALSE(tm.TrackSizeDrag({861, 100}, view, size)) << "above 200 is refused";
  EXPECT_TRUE(tm.TrackSizeDrag({860, 100}, view, size));
  EXPECT_EQ(size, 200.0f);
  // Space joining the held keys stops tracking and leaves the size as it was.
  keys.Hold({Ctrl, Alt, Space});
  EXPECT_FALSE(tm.TrackSizeDrag({300, 100}, view, size));
  EXPECT_EQ(size, 200.0f);
  // End succeeds only once, while a drag is running.
  EXPECT_TRUE(tm.EndSizeDrag());
  EXPECT_EQ(tm.SizeDragState, GS::gsOff);
  EXPECT_FALSE(tm.EndSizeDrag());
}

TEST(ToolModeGestures, RotationOneRadianPer150Pixels) {
  Keys keys;
  struct Case {
    TPoint to;
    float angle;
  } cases[] = {
      {{500, 350}, 1.0f},   // straight up
      {{500, 650}, 1.0f},   // down: the sign follows the x direction only
      {{650, 500}, -1.0f},  // right
      {{350, 500}, 1.0f},   // left
      {{590, 620}, -1.0f},  // 90 right, 120 down: 150 px
      {{503, 504}, -5.0f / 150},
  };
  for (const Case& c : cases) {
    TDisplay view;
    // Step 1 is 150 %, which gives the 1.5 in the centre checks below.
    view.ZoomStep = 1;
    TToolMode tm;
    tm.SetTool(TT::ttRotate);
    // With the rotate tool, UpdateTempTool arms the rotation with no key held.
    tm.UpdateTempTool();
    ASSERT_TRUE(tm.BeginRotate({500, 500}));
    EXPECT_FALSE(tm.TrackRotate({500, 500}, view, 400, 300));
    ASSERT_TRUE(tm.TrackRotate(c.to, view, 400, 300));
    EXPECT_FLOAT_EQ(view.Angle, c.angle) << c.to.X << "," << c.to.Y;
    // The first turn centres the rotation on the view's centre point.
    EXPECT_EQ(view.CenterX, std::trunc((200 / 1.5f)));
    EXPECT_EQ(view.CenterY, std::trunc((150 / 1.5f)));
    // The rotate cursor follows the last tracked point.
    EXPECT_EQ(tm.RotateCursor.X, c.to.X);
    EXPECT_TRUE(tm.EndRotate());
    EXPECT_EQ(tm.RotateState, GS::gsArmed) << "the rotate tool stays armed";
  }
  // Alt alone arms it; Ctrl or Space held stops a press from starting it.
  TToolMode tm;
  keys.Hold({Alt});
  tm.UpdateTempTool();
  keys.Hold({Alt, Space});
  EXPECT_FALSE(tm.BeginRotate({0, 0}));
  keys.Hold({Alt});
  EXPECT_TRUE(tm.BeginRotate({0, 0}));
  EXPECT_TRUE(tm.EndRotate());
  // Armed only by Alt, the rotation drops to off when it ends, unlike the rotate tool's.
  EXPECT_EQ(tm.RotateState, GS::gsOff);
}

TEST(ToolModeGestures, HandScrollsOrPans) {
  Keys keys;
  TToolMode tm;
  tm.SetTool(TT::ttHand);
  TDisplay view;
  int32_t h = 100, v = 100;
  EXPECT_FALSE(tm.TrackHand({0, 0}, view, h, v)) << "no drag yet";
  ASSERT_TRUE(tm.BeginHand({10, 10}));
  // Once a drag runs, every track returns true, even with no movement.
  EXPECT_TRUE(tm.TrackHand({10, 10}, view, h, v)) << "a running drag reports every poll";
  EXPECT_TRUE(tm.TrackHand({15, 7}, view, h, v));
  // Moving 5 right and 3 up scrolls opposite to the drag: h 100 → 95 and v 100 → 103.
  EXPECT_EQ(h, 95);
  EXPECT_EQ(v, 103);
  keys.Hold({Ctrl});
  // Ctrl held stops the hand from tracking.
  EXPECT_FALSE(tm.TrackHand({30, 30}, view, h, v));
  keys.Hold({});
  // Rotated by a quarter turn at 200 %: 10 px right pans the centre by 5
  // document pixels along the turned axis.
  view.ZoomStep = 2;
  view.SetAngle(1.5707964f);
  view.SetCenter(50, 50);
  // The last point was (15, 7), so this is the 10 px right move. With the view turned, h stays at
  // 95 and the view centre moves instead.
  EXPECT_TRUE(tm.TrackHand({25, 7}, view, h, v));
  EXPECT_EQ(h, 95);
  EXPECT_NEAR(view.CenterX, 50, 1e-4);
  EXPECT_NEAR(view.CenterY, 45, 1e-4);
  EXPECT_TRUE(tm.EndHand());
  // The hand tool stays armed when its drag ends.
  EXPECT_EQ(tm.HandState, GS::gsArmed);
  // Alt held: the press belongs to the rotation, not the hand.
  keys.Hold({Alt});
  EXPECT_FALSE(tm.BeginHand({0, 0}));
}

TEST(ToolModeGestures, MoveOffsetUnderRotationAndZoom) {
  Keys keys;
  struct Case {
    int zoom;
    float angle;
    TPoint to;
    TPoint offset;
  } cases[] = {
      {0, 0.5f, {100, 0}, {87, 47}},
      {0, 0.5f, {0, 100}, {-47, 87}},
      // The single-precision quarter turn lies a hair past pi / 2, so 10 / 2
      // comes out as 4.99999... and truncates to 4, as it always did.
      {2, 1.5707964f, {10, 0}, {0, 4}},
      {2, 1.5707964f, {0, 10}, {-4, 0}},
      {1, 0.0f, {10, -7}, {6, -4}},  // 150 %, truncated toward zero
      {-2, 0.0f, {3, 1}, {12, 4}},   // 25 %
  };
  for (const Case& c : cases) {
    TDisplay view;
    view.ZoomStep = c.zoom;
    view.SetAngle(c.angle);
    TToolMode tm;
    tm.SetTool(TT::ttMove);
    ASSERT_TRUE(tm.BeginMoveLayer({100, 100}));
    const TPoint s{100 + c.to.X, 100 + c.to.Y};
    EXPECT_TRUE(tm.TrackMoveLayer(s, view));
    EXPECT_EQ(tm.MoveOffset.X, c.offset.X);
    EXPECT_EQ(tm.MoveOffset.Y, c.offset.Y);
    EXPECT_FALSE(tm.TrackMoveLayer(s, view)) << "unchanged offset: nothing to recompose";
    int32_t dx = 0, dy = 0;
    // End hands the final offset back through dx and dy, and re-arms the move tool.
    EXPECT_TRUE(tm.EndMoveLayer(s, view, dx, dy));
    EXPECT_EQ(dx, c.offset.X);
    EXPECT_EQ(dy, c.offset.Y);
    EXPECT_EQ(tm.MoveState, GS::gsArmed);
    // No move runs any more, so a second End reports nothing.
    EXPECT_FALSE(tm.EndMoveLayer(s, view, dx, dy));
  }
  TToolMode tm;
  tm.SetTool(TT::ttMove);
  keys.Hold({Ctrl});
  EXPECT_FALSE(tm.BeginMoveLayer({0, 0})) << "a press with Ctrl held moves no layer";
  keys.Hold({Shift});
  // Shift alone does not block the press.
  EXPECT_TRUE(tm.BeginMoveLayer({0, 0}));
  // A hand drag that began blocks the move.
  TToolMode hand;
  hand.SetTool(TT::ttMove);
  hand.HandState = GS::gsDragging;
  EXPECT_FALSE(hand.BeginMoveLayer({0, 0}));
}

TEST(ToolModeShapes, PolygonCapAndHeldKeys) {
  Keys keys;
  TToolMode tm;
  // A fresh tool mode is not on the polygon tool, so no point is taken.
  EXPECT_FALSE(tm.AddPolygonPoint({1, 1})) << "not the polygon tool";
  tm.SetTool(TT::ttPolygon);
  ASSERT_TRUE(tm.AddPolygonPoint({7, 8}));
  EXPECT_EQ(tm.BandCursor.X, 7);
  // The first point plus kPolygonLimit − 1 more fills the shape to its cap of 10001.
  for (int i = 1; i < TToolMode::kPolygonLimit; ++i) ASSERT_TRUE(tm.AddPolygonPoint({i, i}));
  EXPECT_EQ(tm.ShapePointCount, 10001);
  EXPECT_FALSE(tm.AddPolygonPoint({0, 0})) << "the 10002nd point";
  EXPECT_EQ(tm.ShapePointCount, 10001);
  // A refused point leaves the count and the band cursor as they were; the band cursor stays at
  // the first point.
  EXPECT_EQ(tm.BandCursor.X, 7);
  EXPECT_EQ(tm.GetPoints().size(), 10001u);
  tm.ResetShape();

  // Any modifier other than Shift blocks both adding and closing.
  for (int k : {int{'X'}, int{'M'}, Space, Ctrl, Alt}) {
    keys.Hold({k});
    EXPECT_FALSE(tm.AddPolygonPoint({1, 1})) << k;
    EXPECT_FALSE(tm.ClosePolygon()) << k;
  }
  keys.Hold({Shift});
  EXPECT_TRUE(tm.AddPolygonPoint({1, 1}));
  EXPECT_TRUE(tm.AddPolygonPoint({5, 1}));
  // Two points do not make a polygon: the shape is dropped.
  EXPECT_TRUE(tm.ClosePolygon());
  EXPECT_EQ(tm.ShapePointCount, 0);
  EXPECT_EQ(tm.ShapeReady, 0);
  // Three points are enough, so closing marks the shape ready and keeps its points.
  for (TPoint p : {TPoint{1, 1}, TPoint{5, 1}, TPoint{5, 5}}) tm.AddPolygonPoint(p);
  EXPECT_TRUE(tm.ClosePolygon());
  EXPECT_EQ(tm.ShapeReady, 1);
  EXPECT_EQ(tm.ShapePointCount, 3);
  tm.AddPolygonPoint({9, 9});
  EXPECT_EQ(tm.ShapeReady, 0) << "a new point reopens it";
}

TEST(ToolModeShapes, StartsRemovalAndToolChange) {
  Keys keys;
  TToolMode tm;
  tm.SetTool(TT::ttLine);
  // The line tool refuses a rectangle start.
  EXPECT_FALSE(tm.SetRectStart({1, 1}));
  ASSERT_TRUE(tm.SetLineStart({3, 4}));
  ASSERT_TRUE(tm.SetLineStart({5, 6}));  // a second press replaces the start
  EXPECT_EQ(tm.ShapePointCount, 1);
  EXPECT_EQ(tm.ShapePoints[0].X, 5);
  EXPECT_EQ(tm.BandCursor.X, 3) << "the band cursor is set by the first point only";
  // One start point is all a line needs before its band is drawn.
  EXPECT_EQ(tm.ShapeReady, 1);
  EXPECT_TRUE(tm.IsLineTool());
  keys.Hold({'M'});
  // M held blocks a new start.
  EXPECT_FALSE(tm.SetLineStart({0, 0}));
  keys.Hold({});
  tm.RemoveLastPoint();
  // The second removal runs on an empty shape and leaves the count at 0.
  tm.RemoveLastPoint();
  EXPECT_EQ(tm.ShapePointCount, 0);
  EXPECT_EQ(tm.ShapeReady, 0);

  tm.SetTool(TT::ttRect);
  EXPECT_TRUE(tm.IsRectTool());
  EXPECT_TRUE(tm.SetRectStart({2, 2}));
  tm.HandState = GS::gsDragging;
  tm.ZoomOutArmed = 1;
  tm.SpoitArmed = 1;
  // Changing the tool drops the shape and every armed or running gesture.
  tm.SetTool(TT::ttPen);
  EXPECT_EQ(tm.ShapePointCount, 0);
  EXPECT_EQ(tm.ShapeReady, 0);
  EXPECT_EQ(tm.HandState, GS::gsOff);
  EXPECT_EQ(tm.ZoomOutArmed, 0);
  EXPECT_EQ(tm.SpoitArmed, 0);
}

namespace {
// A band host that logs every redraw box it is asked for, so erase areas can be compared.
struct RecordingHost : TBandHost {
  struct Rect {
    int32_t x, y, w, h;
    // A defaulted == lets EXPECT_EQ compare boxes whole.
    bool operator==(const Rect&) const = default;
  };
  std::vector<Rect> redrawn;
  void RedrawRect(int32_t x, int32_t y, int32_t w, int32_t h) override {
    redrawn.push_back({x, y, w, h});
  }
};
constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;
}  // namespace

TEST(ToolModeBand, RectangleBandAndItsErasure) {
  MemoryWindowSurface surface(40, 30);
  RecordingHost host;
  TDisplay view;
  TToolMode tm;
  tm.SetTool(TT::ttRect);
  EXPECT_FALSE(tm.DrawRubberBand(surface, host, view, 15, 10)) << "no start point yet";
  EXPECT_TRUE(host.redrawn.empty());
  ASSERT_TRUE(tm.SetRectStart({5, 5}));
  ASSERT_TRUE(tm.DrawRubberBand(surface, host, view, 15, 10));
  // The box of cursor, start and last band cursor, grown by 4.
  ASSERT_EQ(host.redrawn.size(), 1u);
  // The points span x 5..15 and y 5..10. Grown by 4, that is x 1..19 and y 1..14, which counted
  // inclusively is 19 × 14.
  EXPECT_EQ(host.redrawn[0], (RecordingHost::Rect{1, 1, 19, 14}));
  EXPECT_EQ(tm.BandCursor.X, 15);
  EXPECT_EQ(tm.BandCursor.Y, 10);
  // Black on the outline, white one pixel inside/below each side.
  struct Px {
    int x, y;
    uint32_t c;
  } pixels[] = {{10, 5, kBlack},  {10, 6, kWhite},  {5, 8, kBlack},  {6, 8, kWhite},
                {10, 10, kBlack}, {10, 11, kWhite}, {15, 8, kBlack}, {16, 8, kWhite},
                {10, 8, 0},       {4, 8, 0},        {10, 4, 0}};
  for (const Px& p : pixels) EXPECT_EQ(surface.Pixel(p.x, p.y), p.c) << p.x << "," << p.y;
  ASSERT_EQ(surface.Presented().size(), 1u);
  // Only the drawn lines are presented: x 5..16 (counting the white column at 16) and y 5..11, or
  // 12 × 7.
  EXPECT_EQ(surface.Presented()[0], (MemoryWindowSurface::Rect{5, 5, 12, 7}));

  // Moving back: the erased box spans the old and the new cursor.
  tm.DrawRubberBand(surface, host, view, 8, 20);
  // Old cursor (15, 10), start (5, 5) and new cursor (8, 20) span y 5..20. Grown by 4, that is y
  // 1..24, which is 24 high.
  EXPECT_EQ(host.redrawn[1], (RecordingHost::Rect{1, 1, 19, 24}));
}

TEST(ToolModeBand, LineAndPolygonThroughTheView) {
  MemoryWindowSurface surface(60, 40);
  RecordingHost host;
  TDisplay view;
  view.ZoomStep = 2;  // document point (5, 5) is client (10, 10)
  TToolMode tm;
  tm.SetTool(TT::ttLine);
  ASSERT_TRUE(tm.SetLineStart({5, 5}));
  ASSERT_TRUE(tm.DrawRubberBand(surface, host, view, 30, 10));
  EXPECT_EQ(surface.Pixel(10, 10), kBlack);
  EXPECT_EQ(surface.Pixel(29, 10), kBlack);
  EXPECT_EQ(surface.Pixel(30, 10), 0u) << "the end pixel is left out";
  EXPECT_EQ(surface.Pixel(20, 11), kWhite);
  EXPECT_EQ(surface.Pixel(9, 10), 0u);
  // Client (30, 10) at 200 % is document (15, 5). With the start at (5, 5), x spans 5..15 and y
  // stays at 5; grown by 4 that is 19 × 9 from (1, 1).
  EXPECT_EQ(host.redrawn[0], (RecordingHost::Rect{1, 1, 19, 9}));  // cursor at document (15, 5)

  MemoryWindowSurface poly(60, 40);
  tm.SetTool(TT::ttPolygon);
  view.ZoomStep = 0;
  for (TPoint p : {TPoint{2, 2}, TPoint{20, 2}, TPoint{20, 30}}) tm.AddPolygonPoint(p);
  // The box spans x 2..20 and y 2..30. Grown by 4 it runs from −2 to 24 and from −2 to 34, which
  // is 27 × 37.
  ASSERT_TRUE(tm.DrawRubberBand(poly, host, view, 2, 30));
  EXPECT_EQ(poly.Pixel(10, 2), kBlack);
  EXPECT_EQ(poly.Pixel(20, 15), kBlack);
  EXPECT_EQ(poly.Pixel(21, 15), kWhite) << "steep lines get their white line on the right";
  EXPECT_EQ(poly.Pixel(10, 30), kBlack);
  EXPECT_EQ(poly.Pixel(2, 15), 0u) << "the polygon stays open until closed";
  // The erase box holds the last point, the cursor and the old band cursor.
  EXPECT_EQ(host.redrawn.back(), (RecordingHost::Rect{-2, -2, 27, 37}));

  tm.SetTool(TT::ttPen);
  // The pen has no band, so nothing is drawn.
  EXPECT_FALSE(tm.DrawRubberBand(poly, host, view, 1, 1));
}

TEST(ToolModeBand, FarPointsAreClippedCheaply) {
  MemoryWindowSurface surface(20, 20);
  RecordingHost host;
  TDisplay view;
  view.ZoomStep = 6;
  TToolMode tm;
  tm.SetTool(TT::ttPolygon);
  for (TPoint p : {TPoint{-2000000, 5}, TPoint{2000000, -3000000}, TPoint{1, 1},
                   TPoint{2000000000, 2000000000}})
    tm.AddPolygonPoint(p);
  // Points millions of pixels off the surface, and one whose client position saturates, still give
  // the clipped diagonal on the 20 × 20 surface.
  EXPECT_TRUE(tm.DrawRubberBand(surface, host, view, 10, 10));
  EXPECT_EQ(surface.Pixel(12, 12), kBlack) << "the diagonal toward the saturated far point";
  // A flat line crossing both edges is clipped to the surface, with its white line one row below.
  DrawBandLine(surface, -5, 3, 25, 3);
  EXPECT_EQ(surface.Pixel(0, 3), kBlack);
  EXPECT_EQ(surface.Pixel(19, 4), kWhite);
}

TEST(ToolModePalette, PaintedToTheToolboxSurface) {
  TPX source(63, 151);
  source.Fill(0xFF336699);
  TToolMode tm(source);
  MemoryWindowSurface surface(63, 151);
  // (40, 60) is the right cell of the rectangle row, so the variant becomes 0.
  tm.PaletteClick(40, 60);  // rectangle, erase
  EXPECT_EQ(tm.Variant, 0);
  tm.PaintPalette(&surface);
  EXPECT_EQ(surface.Pixel(40, 60), 0xFF336699u) << "the current cell is not dimmed";
  // Painting to the surface gives the same pixels as the palette image.
  EXPECT_EQ(surface.Pixel(32, 51), tm.PaletteImage.GetPixel(32, 51));
  EXPECT_NE(surface.Pixel(32, 51), 0xFF336699u) << "framed";
  EXPECT_NE(surface.Pixel(10, 60), 0xFF336699u) << "the fill cell is dimmed";
}
