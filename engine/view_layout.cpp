#include "engine/view_layout.h"

#include <algorithm>

#include "engine/numeric.h"
#include "platform/screen_metrics.h"

int32_t ViewMargin() {
  return FullScreenClientDeviceWidth() / 2;
}

namespace {

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The part of the client rectangle from (x0, y0) to (x1, y1), or nothing.
void AddStrip(std::vector<ViewRect>& strips, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
              int32_t cw, int32_t ch) {
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, cw);
  y1 = std::min<int64_t>(y1, ch);
  if (x1 <= x0 || y1 <= y0) return;
  strips.push_back({static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                    static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)});
}

struct Axis {
  ScrollBarLayout bar;
  int32_t offset = 0;
  int32_t scroll = 0;
  bool before = false;  // a bare strip before the paper
  int64_t afterStart = 0;
  bool after = false;  // a bare strip after the paper, from afterStart on
};

// One axis: client extent `client`, paper extent `paper`, bar position `pos`.
Axis LayoutAxis(int32_t client, int32_t paper, float scale, int32_t margin, int32_t pos) {
  const double s = scale;
  Axis a;
  const int64_t scaled = TruncI(paper * s);
  const int64_t maximum = scaled + 2 * int64_t{margin};
  a.bar.Maximum = Clamp32(maximum);
  a.bar.PageSize = client;
  // A trough click moves one client extent less the bar, in the bar's own
  // units (client pixels) at every zoom.
  a.bar.LargeStep = std::max(client - kScrollBarThickness, 0);
  a.bar.SmallStep = TruncI(10 * s);

  // The last page ends at the maximum; a bar never goes below 0.
  int64_t p = pos;
  if (p > maximum - client) p = maximum - client;
  if (p < 0) p = 0;
  a.bar.Position = Clamp32(p);

  a.offset = 0;
  a.scroll = TruncI((p - margin) / s);
  if (p < margin) {
    a.offset = Clamp32(margin - p);
    a.scroll = 0;
    a.before = true;
  }
  // The paper's far edge lies at client maximum - p - margin; beyond it the
  // client is bare up to its edge.
  if (client + p + margin >= maximum) {
    a.after = true;
    a.afterStart = maximum - p - margin;
  }
  return a;
}

}  // namespace

ViewLayout ComputeViewLayout(const ViewLayoutInput& in) {
  ViewLayout out;
  const int32_t cw = in.ClientW;
  const int32_t ch = in.ClientH;
  Axis h = LayoutAxis(cw, in.PaperW, in.Scale, in.Margin, in.HPos);
  Axis v = LayoutAxis(ch, in.PaperH, in.Scale, in.Margin, in.VPos);
  h.bar.Bounds = {0, ch - kScrollBarThickness, std::max(cw - kScrollBarThickness, 0),
                  kScrollBarThickness};
  v.bar.Bounds = {cw - kScrollBarThickness, 0, kScrollBarThickness,
                  std::max(ch - kScrollBarThickness, 0)};
  out.HBar = h.bar;
  out.VBar = v.bar;
  out.OffsetX = h.offset;
  out.ScrollX = h.scroll;
  out.OffsetY = v.offset;
  out.ScrollY = v.scroll;
  if (h.before) AddStrip(out.GreyStrips, 0, 0, h.offset, ch, cw, ch);
  if (h.after) AddStrip(out.GreyStrips, h.afterStart, 0, cw, ch, cw, ch);
  if (v.before) AddStrip(out.GreyStrips, 0, 0, cw, v.offset, cw, ch);
  if (v.after) AddStrip(out.GreyStrips, 0, v.afterStart, cw, ch, cw, ch);
  return out;
}
