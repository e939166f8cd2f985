#include "engine/paper_paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "engine/resample.h"

namespace {

using Rect = MemoryWindowSurface::Rect;

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kUntouched = 0x00ABCDEFu;

// Every pixel different: x in the low 12 bits, y above, alpha 0 as blank
// parts of a composite have.
uint32_t Code(int x, int y) {
  return uint32_t(x) | uint32_t(y) << 12;
}
TPX Numbered(int w, int h) {
  TPX image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.SetPixel(x, y, Code(x, y));
  return image;
}

struct Surface : MemoryWindowSurface {
  Surface(int w, int h) : MemoryWindowSurface(w, h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ScanLine(y)[x] = kUntouched;
  }
};

// What an unrotated view at zoom num / den shows at every client pixel,
// built forward from the placement rule: document pixel x covers client
// columns origin + (num x) div den up to origin + (num (x + 1)) div den - 1.
// Only the client block (bx, by, bw, bh) is painted; the rest stays as it was.
std::vector<uint32_t> Expected(const TPX& doc, int cw, int ch, int ox, int oy, int num, int den,
                               int bx, int by, int bw, int bh) {
  std::vector<uint32_t> out(size_t(cw) * ch, kUntouched);
  for (int y = 0; y < doc.Height(); ++y)
    for (int x = 0; x < doc.Width(); ++x)
      for (int cy = oy + num * y / den; cy < oy + num * (y + 1) / den; ++cy)
        for (int cx = ox + num * x / den; cx < ox + num * (x + 1) / den; ++cx)
          if (cx >= bx && cy >= by && cx < bx + bw && cy < by + bh && cx >= 0 && cy >= 0 &&
              cx < cw && cy < ch)
            out[size_t(cy) * cw + cx] = doc.GetPixel(x, y) | kOpaque;
  return out;
}

void ExpectSurface(const Surface& s, const std::vector<uint32_t>& want, const char* what) {
  int bad = 0;
  for (int y = 0; y < s.ClientHeight(); ++y)
    for (int x = 0; x < s.ClientWidth(); ++x)
      if (s.Pixel(x, y) != want[size_t(y) * s.ClientWidth() + x] && ++bad <= 3)
        ADD_FAILURE() << what << " at " << x << "," << y << ": " << std::hex << s.Pixel(x, y)
                      << " want " << want[size_t(y) * s.ClientWidth() + x];
  EXPECT_EQ(bad, 0) << what;
}

}  // namespace

// The whole unrotated view at each zoom step, with a gap beside the paper
// or scrolled into it, against the forward placement rule.
TEST(PaperPaint, WholeViewPlacementAtEveryZoomIn) {
  const TPX doc = Numbered(37, 29);
  struct Case {
    int step, offX, offY, scrollX, scrollY;
  };
  const Case cases[] = {
      {0, 40, 7, 0, 0}, {0, 0, 0, 5, 3},  {1, 3, 2, 0, 0}, {1, 0, 0, 7, 5},
      {2, 0, 0, 4, 9},  {2, 11, 0, 0, 6}, {3, 0, 0, 2, 2}, {6, 0, 0, 33, 25},
  };
  for (const Case& c : cases) {
    TDisplay view;
    view.ZoomStep = c.step;
    view.OffsetX = c.offX, view.OffsetY = c.offY, view.ScrollX = c.scrollX,
    view.ScrollY = c.scrollY;
    Surface s(61, 43);
    TPX buffer;
    PaintViewAll(doc, buffer, view, &s);
    int num = 0, den = 0;
    ASSERT_TRUE(ZoomFraction(c.step, num, den));
    // The painted block starts at the offset and holds the whole document
    // columns and rows that fit, cut at the paper's edge.
    const float scale = view.GetScale();
    const int sw = std::min(int(61 / scale), 37 - c.scrollX);
    const int sh = std::min(int(43 / scale), 29 - c.scrollY);
    ExpectSurface(s,
                  Expected(doc, 61, 43, view.OriginX(), view.OriginY(), num, den, c.offX, c.offY,
                           int(scale * sw), int(scale * sh)),
                  ("step " + std::to_string(c.step)).c_str());
  }
}

// Scrolled past the paper, or with no window, nothing is painted.
TEST(PaperPaint, NothingToPaint) {
  const TPX doc = Numbered(20, 20);
  TPX buffer;
  TDisplay view;
  view.ScrollX = 25;  // beyond the right edge
  Surface s(30, 30);
  PaintViewAll(doc, buffer, view, &s);
  PaintViewRect(doc, buffer, view, &s, 0, 0, 20, 20);
  EXPECT_TRUE(s.Presented().empty());
  PaintViewAll(doc, buffer, view, nullptr);
  PaintViewRect(doc, buffer, view, nullptr, 0, 0, 5, 5);
  view.Angle = 1.0f;
  PaintViewAll(doc, buffer, view, nullptr);
  PaintViewRect(doc, buffer, view, nullptr, 0, 0, 5, 5);
}

// The placement table of partial repaints, on the pixels and the presented
// rectangle, including rectangles that reach past the paper and the window.
TEST(PaperPaint, RectPlacementAtEveryZoomIn) {
  const TPX doc = Numbered(40, 30);
  struct Case {
    int step, x, y, w, h;
    Rect presented;
  };
  const Case cases[] = {
      {0, 3, 4, 5, 6, {43, 9, 5, 6}},       // 100 %: document (0, 0) at (40, 5)
      {0, -3, -2, 6, 5, {40, 5, 3, 3}},     // 100 %, partly left of and above the paper
      {0, 36, 27, 9, 9, {76, 32, 4, 3}},    // 100 %, cut at the paper's edge
      {1, 3, 3, 3, 3, {44, 9, 4, 4}},       // 150 %: X 3, W 3 -> OX + 4, width 4
      {1, 4, 2, 6, 8, {46, 8, 9, 12}},      //
      {2, 5, 1, 2, 3, {50, 7, 4, 6}},       // 200 %
      {2, -3, -2, 6, 5, {40, 5, 6, 6}},     // partly left of and above the paper
      {4, 38, 28, 9, 9, {192, 117, 8, 8}},  // cut at the paper's edge
  };
  for (const Case& c : cases) {
    TDisplay view;
    view.ZoomStep = c.step;
    view.OffsetX = 40, view.OffsetY = 5;
    Surface s(300, 200);
    TPX buffer;
    PaintViewRect(doc, buffer, view, &s, c.x, c.y, c.w, c.h);
    ASSERT_EQ(s.Presented().size(), 1u) << c.step;
    EXPECT_EQ(s.Presented()[0], c.presented) << "step " << c.step << " x " << c.x;
    int num = 0, den = 0;
    ZoomFraction(c.step, num, den);
    const Rect& p = c.presented;
    ExpectSurface(s, Expected(doc, 300, 200, 40, 5, num, den, p.x, p.y, p.w, p.h), "rect");
  }
}

// A repaint of an even rectangle (stroke rectangles are even, with two
// pixels to spare around what changed) gives the same window as a full
// repaint, at every step, turned or not: no seams between partial and whole
// paints.
TEST(PaperPaint, RectRepaintMatchesWholeRepaint) {
  const float angles[] = {0.0f, 0.7f, std::numbers::pi_v<float> / 2, -2.5f};
  for (int step = kMinZoomStep; step <= kMaxZoomStep; ++step)
    for (float angle : angles) {
      TPX doc = Numbered(90, 70);
      TDisplay view;
      view.ZoomStep = step;
      view.Angle = angle;
      view.CenterX = 41.5f, view.CenterY = 30.0f;
      view.ScrollX = step > 0 ? 10 : 0, view.ScrollY = step > 0 ? 6 : 0;
      view.OffsetX = step <= 0 ? 8 : 0, view.OffsetY = step <= 0 ? 4 : 0;
      Surface partial(120, 96), whole(120, 96);
      TPX bufA, bufB;
      PaintViewAll(doc, bufA, view, &partial);
      doc.FillRect(32, 26, 10, 6, 0x00FF0000);
      PaintViewRect(doc, bufA, view, &partial, 30, 24, 14, 10);
      PaintViewAll(doc, bufB, view, &whole);
      int bad = 0;
      for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 120; ++x) bad += partial.Pixel(x, y) != whole.Pixel(x, y);
      EXPECT_EQ(bad, 0) << "step " << step << " angle " << angle;
    }
}

// Zoomed out at 25 % and 50 %: each client pixel shows the document pixel
// that lies scale-times as far from the view centre.
TEST(PaperPaint, ZoomedOutPlacement) {
  const TPX doc = Numbered(400, 300);
  for (int step : {-2, -1}) {
    TDisplay view;
    view.ZoomStep = step;
    const int inv = step == -2 ? 4 : 2;
    Surface s(64, 48);
    TPX buffer;
    PaintViewAll(doc, buffer, view, &s);
    int cx = 0, cy = 0;
    view.GetViewCenter(64, 48, cx, cy);
    EXPECT_EQ(cx, 32 * inv);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        ASSERT_EQ(s.Pixel(x, y), Code(cx + (x - 32) * inv, cy + (y - 24) * inv) | kOpaque)
            << step << " " << x << "," << y;
  }
}

// Turned by a quarter: a rectangle right of the view centre is repainted as
// a square above the client centre, and the repainted pixels show what a
// full rendering shows there.
TEST(PaperPaint, QuarterTurnRepaintsAboveTheCentre) {
  TPX doc = Numbered(200, 200);
  TDisplay view;
  view.Angle = std::numbers::pi_v<float> / 2;
  view.CenterX = 100, view.CenterY = 100;
  Surface s(160, 120);
  TPX buffer;
  PaintViewAll(doc, buffer, view, &s);
  PaintViewRect(doc, buffer, view, &s, 140, 96, 8, 8);
  ASSERT_EQ(s.Presented().size(), 2u);
  const Rect r = s.Presented()[1];
  // R = trunc(sqrt 2 * 8 / 2) + 1 = 6, around the turned centre (80, 16).
  EXPECT_EQ(r, (Rect{74, 10, 12, 12}));
  TPX full(160, 120);
  TransformTo(doc, full, 100, 100, view.Angle, 1.0f);
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x) EXPECT_EQ(s.Pixel(x, y), full.GetPixel(x, y) | kOpaque);
}

// A view buffer that no longer matches the window (resized without a full
// paint) gets the whole view rather than a square in the wrong place.
TEST(PaperPaint, StaleViewBufferRepaintsAll) {
  const TPX doc = Numbered(100, 100);
  TDisplay view;
  view.ZoomStep = -1;
  TPX buffer(10, 10);
  Surface s(50, 40);
  PaintViewRect(doc, buffer, view, &s, 10, 10, 4, 4);
  EXPECT_EQ(buffer.Width(), 50);
  EXPECT_EQ(s.Presented(), (std::vector<Rect>{{0, 0, 50, 40}}));
}

TEST(PaperPaint, PreviewRenewsEveryPixel) {
  TPX doc(1000, 500);
  doc.Fill(0xFF336699);
  TPX preview(100, 50);
  preview.Fill(0xFF000000);
  UpdatePreviewOf(doc, preview, 0, 0, 1000, 500);
  EXPECT_TRUE(preview.IsFilledWith(0xFF336699));
  // A small rectangle renews the pixels whose boxes read it, nothing else:
  // each box here is 11 pixels wide, so pixel 49 reads column 500 too.
  preview.Fill(0xFF000000);
  UpdatePreviewOf(doc, preview, 500, 250, 20, 10);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      const bool inside = x >= 49 && x <= 51 && y >= 24 && y <= 25;
      EXPECT_EQ(preview.GetPixel(x, y) & 0xFFFFFF, inside ? 0x336699u : 0u) << x << "," << y;
    }
}

// After a change inside any rectangle, renewing the preview for that
// rectangle gives the preview of the whole changed picture, also where the
// picture is a whole multiple of the preview and boxes share their edge
// pixels.
TEST(PaperPaint, PreviewOfAChangedRectangleEqualsTheWholePreview) {
  struct Size {
    int dw, dh, pw, ph;
  };
  for (const Size z : {Size{400, 300, 200, 150}, Size{1000, 500, 100, 50}, Size{333, 250, 57, 41},
                       Size{60, 40, 90, 70}}) {
    SCOPED_TRACE(testing::Message() << z.dw << "x" << z.dh << " onto " << z.pw << "x" << z.ph);
    TPX doc = Numbered(z.dw, z.dh);
    TPX preview(z.pw, z.ph);
    ShrinkTo(doc, preview);
    int bad = 0;
    for (const auto [x, y, w, h] :
         {std::array{0, 0, 1, 1}, std::array{2, 4, 1, 1}, std::array{20, 10, 3, 7},
          std::array{z.dw - 1, z.dh - 1, 1, 1}, std::array{z.dw / 2, z.dh / 3, 5, 1}}) {
      doc.FillRect(x, y, w, h, 0xFF000000u | uint32_t(x * 7919 + y * 104729));
      UpdatePreviewOf(doc, preview, x, y, w, h);
      TPX whole(z.pw, z.ph);
      ShrinkTo(doc, whole);
      for (int py = 0; py < z.ph; ++py)
        for (int px = 0; px < z.pw; ++px)
          if (preview.GetPixel(px, py) != whole.GetPixel(px, py) && ++bad <= 3)
            ADD_FAILURE() << "after " << x << "," << y << ": preview " << px << "," << py;
    }
    EXPECT_EQ(bad, 0);
  }
}
