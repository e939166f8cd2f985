// Where a drawing window's scroll bars go, what they range over, and which
// parts of the client area are bare grey, for an unrotated view. A pure
// function of its inputs so it can be checked without a window; the drawing
// window applies the result to its widgets (under signal blockers, outside
// painting, so setting a bar does not re-enter the layout).
#pragma once
#include <cstdint>
#include <vector>

// The scrollable margin on each side of a document, on both axes: half the
// width of a full-screen client area, in device pixels like the view. Every scroll-position formula
// uses this one function, so the layout, the rotation reset and the preview agree.
int32_t ViewMargin();

// Scroll bars are 16 pixels thick whatever the widget style says, so the
// paper's placement does not change with the theme.
inline constexpr int32_t kScrollBarThickness = 16;

// The grey of every bare area of a view (red, green and blue 96), opaque as
// a solid brush paints it.
inline constexpr uint32_t kViewBackground = 0xFF606060u;

struct ViewRect {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t W = 0;
  int32_t H = 0;
  bool operator==(const ViewRect&) const = default;
};

struct ScrollBarLayout {
  ViewRect Bounds;       // in client coordinates
  int32_t Maximum = 0;   // scaled paper plus a margin on each side
  int32_t PageSize = 0;  // the client extent along the bar
  int32_t LargeStep = 0;
  int32_t SmallStep = 0;
  int32_t Position = 0;  // after the clamp to PositionMax
  // Highest position the bar can take: the last page ends at Maximum. A Qt
  // bar's range is 0..PositionMax with PageSize as its page step.
  int32_t PositionMax() const { return Maximum - PageSize > 0 ? Maximum - PageSize : 0; }
};

struct ViewLayoutInput {
  int32_t ClientW = 0;
  int32_t ClientH = 0;
  int32_t PaperW = 0;
  int32_t PaperH = 0;
  float Scale = 1.0f;
  int32_t Margin = 0;
  int32_t HPos = 0;  // the bars' current positions
  int32_t VPos = 0;
};

struct ViewLayout {
  bool BarsVisible = true;  // false for a rotated view, which has no bars
  ScrollBarLayout HBar;
  ScrollBarLayout VBar;
  int32_t OffsetX = 0;
  int32_t OffsetY = 0;
  int32_t ScrollX = 0;
  int32_t ScrollY = 0;
  // Bare areas to fill with kViewBackground, clipped to the client area, in
  // the order left, right, top, bottom (those that exist).
  std::vector<ViewRect> GreyStrips;
};

ViewLayout ComputeViewLayout(const ViewLayoutInput& in);
