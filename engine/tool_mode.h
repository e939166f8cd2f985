// TToolMode: the current tool and everything that depends on it while the
// user works on a drawing window: the toolbox palette as drawn, the temporary
// tools chosen by keys held down (Space the hand, Alt rotation, Ctrl+Alt a
// brush-size drag, Ctrl+Space zoom), the drag gestures with their start
// positions, and the points of the shape being drawn with its rubber band.
//
// It keeps no window and no document: the drawing window feeds it presses and
// positions and applies what the gestures report (scroll positions, view
// turns, a brush width, a layer offset, shape points).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "engine/channel.h"
#include "engine/px.h"

class TDisplay;
class WindowSurface;
class CursorTarget;

enum class TToolType : uint8_t {
  ttPen = 2,
  ttRotate = 3,
  ttHand = 4,
  ttRect = 5,
  ttLine = 7,
  ttPolygon = 8,
  ttMove = 11,
  ttSpoit = 12,
};

enum class TGestureState : uint8_t { gsOff = 0, gsArmed = 1, gsDragging = 2 };

// What the rubber band needs of the drawing window besides its surface.
class TBandHost {
 public:
  virtual ~TBandHost() = default;
  // Repaints the part of the window that shows this document rectangle from
  // the composite (no recomposition).
  virtual void RedrawRect(int32_t x, int32_t y, int32_t w, int32_t h) = 0;
};

class TToolMode {
 public:
  static constexpr int32_t kPaletteWidth = 63;
  static constexpr int32_t kPaletteHeight = 151;
  static constexpr int32_t kShapeCapacity = 65536;
  static constexpr int32_t kPolygonLimit = 10001;
  static constexpr double kPixelsPerRadian = 150;
  static constexpr float kMaxBrushWidth = 200;
  static constexpr TPixel kFrameColor = 0xFFFF0000;
  static constexpr uint8_t kDimAlpha = 96;

  TPX PaletteImage{kPaletteWidth, kPaletteHeight};
  TPX PaletteSource;  // the toolbox's palette bitmap, copied at creation
  TToolType ToolType = TToolType::ttPen;
  TPoint BandCursor;    // document point of the cursor when the band was last drawn
  uint8_t Variant = 0;  // rectangle and polygon: 1 fill, 0 erase
  uint8_t SpoitArmed = 0;
  TGestureState MoveState = TGestureState::gsOff;
  TGestureState SizeDragState = TGestureState::gsOff;
  TGestureState HandState = TGestureState::gsOff;
  TGestureState RotateState = TGestureState::gsOff;
  uint8_t ZoomInArmed = 0;
  uint8_t ZoomOutArmed = 0;
  TPoint HandCursor;      // screen position at the last step of a hand drag
  TPoint RotateCursor;    // screen position at the last step of a rotation drag
  TPoint MoveStart;       // screen position where a layer move began
  TPoint MoveOffset;      // current layer-move offset in document pixels
  float StartSize = 0;    // brush width when a size drag began
  TPoint SizeDragCursor;  // screen position where a size drag began
  std::vector<TPoint> ShapePoints = std::vector<TPoint>(kShapeCapacity);
  int32_t ShapePointCount = 0;
  uint8_t ShapeReady = 0;  // a line or rectangle start is set, or a polygon is closed

  // The palette bitmap is copied (any size; the palette image stays 63 x 151).
  explicit TToolMode(const TPX& paletteSource);
  TToolMode() : TToolMode(TPX(kPaletteWidth, kPaletteHeight)) {}

  // Palette.
  // Redraws PaletteImage (the current cell framed, the others dimmed) and,
  // given a surface, shows it at (0, 0).
  void PaintPalette(WindowSurface* target = nullptr);
  void PaletteClick(int32_t x, int32_t y);
  static bool IsLineCell(int32_t x, int32_t y);
  static bool IsZoomInCell(int32_t x, int32_t y);
  static bool IsZoomOutCell(int32_t x, int32_t y);
  void DrawCellFrame(int32_t x, int32_t y);

  void SetTool(TToolType tool);
  void SetVariant(uint8_t value) { Variant = value; }

  // Key state now.
  static bool SpaceDown();
  static bool AltDown();
  static bool CtrlDown();
  static bool ShiftDown();
  static bool XKeyDown();
  static bool MKeyDown();
  static bool NoModifierKeys();
  static bool NoModifierKeysButShift();

  // Temporary tools from the keys held now; called on every key-down, key-up
  // and mouse-up of a drawing window.
  void UpdateTempTool();
  // The cursor slot for the tool and the armed gestures (platform/cursors.h).
  int CursorSlot() const;
  void ApplyCursor(CursorTarget& target) const;

  // Gestures. S is the cursor's screen position: at the press for Begin, the
  // latest one for Track and End (the drawing window passes the last position
  // its mouse events gave). Each returns whether it acted.
  bool BeginHand(TPoint s);
  bool BeginRotate(TPoint s);
  bool BeginSizeDrag(TPoint s, float size);
  bool BeginMoveLayer(TPoint s);
  // Scrolls an unrotated view through the bar positions (the caller sets the
  // bars and redraws) or pans a rotated one. True on every poll of a running
  // drag.
  bool TrackHand(TPoint s, TDisplay& view, int32_t& hPos, int32_t& vPos);
  // Turns the view one radian per 150 pixels of travel, clockwise for travel
  // to the right; a view not yet rotated first takes the document point at
  // the client centre as its centre. True when it turned.
  bool TrackRotate(TPoint s, TDisplay& view, int32_t clientW, int32_t clientH);
  // Half a document pixel of width per screen pixel to the right; a width
  // outside 0..200 is refused (False, size kept).
  bool TrackSizeDrag(TPoint s, const TDisplay& view, float& size);
  // Updates MoveOffset; True when it changed (the caller recomposes with the
  // current layer displaced by it).
  bool TrackMoveLayer(TPoint s, const TDisplay& view);
  bool EndHand();
  bool EndRotate();
  bool EndSizeDrag();
  // Ends a layer move with its final offset. The caller then shows the
  // hourglass, takes the full undo snapshot, offsets the current layer,
  // recomposes, and records the offset event.
  bool EndMoveLayer(TPoint s, const TDisplay& view, int32_t& dx, int32_t& dy);
  // The offset of a move from MoveStart to S, turned by the view's angle and
  // divided by its scale.
  TPoint MoveOffsetTo(TPoint s, const TDisplay& view) const;

  // Shapes, points in document coordinates.
  bool AddPolygonPoint(TPoint p);
  bool SetLineStart(TPoint p);
  bool SetRectStart(TPoint p);
  void RemoveLastPoint();
  void ResetShape();
  bool ClosePolygon();
  bool IsLineTool() const { return ToolType == TToolType::ttLine; }
  bool IsRectTool() const { return ToolType == TToolType::ttRect; }
  std::span<const TPoint> GetPoints() const {
    return {ShapePoints.data(), static_cast<size_t>(ShapePointCount)};
  }

  // Erases the old band (through host.RedrawRect) and draws the band of the
  // shape being made to the cursor at client point (x, y), straight into the
  // window's surface. False when there is no band to draw.
  bool DrawRubberBand(WindowSurface& surface, TBandHost& host, const TDisplay& view, int32_t x,
                      int32_t y);

 private:
  void EraseBand(TBandHost& host, TPoint cursorDoc);
  void ClearGestures();
};

// A 1-pixel band line: black, then white one pixel below (lines flatter than
// 45 degrees) or to the right, each without its end pixel, clipped to the
// surface and shown.
void DrawBandLine(WindowSurface& surface, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
