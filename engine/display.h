// TDisplay: the view of one document in its drawing window: zoom step, scroll
// position with the grey gap beside the paper, and an optional rotation about
// a view centre. It maps client points to document points and back, lays out
// the scroll bars (through the pure ComputeViewLayout) and sizes a window to
// the paper.
//
// Two regimes: with Angle exactly 0 the paper is scrolled by the bars and
// drawn at the zoom scale; with any other Angle the bars are hidden and the
// view is CenterX, CenterY, Angle and the scale alone.
#pragma once
#include <cstdint>
#include <optional>

#include "engine/px.h"
#include "engine/view_layout.h"

inline constexpr int32_t kMinZoomStep = -2;
inline constexpr int32_t kMaxZoomStep = 6;

// The scale of a zoom step: 0.25, 0.5, 1, 1.5, 2, 3, 4, 6, 8 for -2..6, and 1
// for anything else.
float ScaleOfZoomStep(int32_t step);

struct ClientSize {
  int32_t W = 0;
  int32_t H = 0;
  bool operator==(const ClientSize&) const = default;
};

struct ScrollPositions {
  int32_t H = 0;
  int32_t V = 0;
  bool operator==(const ScrollPositions&) const = default;
};

class TDisplay {
 public:
  int32_t OffsetX = 0;   // client gap left of the paper, else 0
  int32_t OffsetY = 0;   // client gap above the paper, else 0
  int32_t ScrollX = 0;   // document column at the left client edge
  int32_t ScrollY = 0;   // document row at the top client edge
  float Angle = 0.0f;    // radians; 0 is the unrotated regime
  float CenterX = 0.0f;  // document point at the client centre of a rotated view
  float CenterY = 0.0f;
  int32_t ZoomStep = 0;  // kMinZoomStep..kMaxZoomStep

  float GetScale() const { return ScaleOfZoomStep(ZoomStep); }
  bool IsRotated() const { return Angle != 0.0f; }

  bool CanZoomIn() const { return ZoomStep <= kMaxZoomStep - 1; }
  bool CanZoomOut() const { return ZoomStep >= kMinZoomStep + 1; }
  bool ZoomIn();
  bool ZoomOut();
  void ResetZoom() { ZoomStep = 0; }

  void SetAngle(float angle) { Angle = angle; }
  void Rotate(float delta);
  void SetCenter(float x, float y) {
    CenterX = x;
    CenterY = y;
  }
  // Moves a rotated view's centre against a client-space drag, the delta
  // turned by the angle.
  void Pan(float dx, float dy);

  // Client position of the paper's left and top edges.
  int32_t OriginX() const;
  int32_t OriginY() const;

  // In-place mappings between client and document points of a client area of
  // clientW x clientH.
  void ScreenToPaper(int32_t clientW, int32_t clientH, int32_t& x, int32_t& y) const;
  void PaperToScreen(int32_t clientW, int32_t clientH, int32_t& x, int32_t& y) const;
  void ScreenToPaper(int32_t clientW, int32_t clientH, TPoint& pt) const {
    ScreenToPaper(clientW, clientH, pt.X, pt.Y);
  }
  void PaperToScreen(int32_t clientW, int32_t clientH, TPoint& pt) const {
    PaperToScreen(clientW, clientH, pt.X, pt.Y);
  }
  // The document point at the client centre; zooming, the rotate tool and the
  // zoomed-out rendering work about it.
  void GetViewCenter(int32_t clientW, int32_t clientH, int32_t& x, int32_t& y) const;

  // Lays out the bars for the given client size, paper size and current bar
  // positions, and takes the scroll and gap fields from the result. A rotated
  // view hides the bars and changes nothing: the result's BarsVisible is false.
  ViewLayout Layout(int32_t clientW, int32_t clientH, int32_t paperW, int32_t paperH, int32_t hPos,
                    int32_t vPos, int32_t margin = ViewMargin());

  // Fills the client rectangle from (x, y) to (x + w, y + h) of a window
  // surface with the view's grey; PaintGreyStrips fills every bare strip of a
  // layout.
  static void FillBackground(TPX& surface, int32_t x, int32_t y, int32_t w, int32_t h);
  static void PaintGreyStrips(TPX& surface, const ViewLayout& layout);

  // Bar positions that bring document point (x, y) to the client centre at the
  // current zoom (zoom at a point, the rotation reset, the preview's pick).
  ScrollPositions ScrollPositionsToCenter(double x, double y, int32_t clientW, int32_t clientH,
                                          int32_t margin = ViewMargin()) const;

  // The client size that shows a paper of paperW x paperH at the current zoom
  // with 40 pixels of grey on each side; nothing for a zoom step outside the
  // table. The window clamps it to what its parent can hold.
  std::optional<ClientSize> FitWindowToPaper(int32_t paperW, int32_t paperH) const;
};
