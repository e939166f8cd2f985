#include "engine/display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/screen_metrics.h"

TEST(Display, ScaleTableAndZoomBounds) {
  const float scales[] = {0.25f, 0.5f, 1, 1.5f, 2, 3, 4, 6, 8};
  for (int32_t step = -2; step <= 6; ++step) EXPECT_EQ(ScaleOfZoomStep(step), scales[step + 2]);
  EXPECT_EQ(ScaleOfZoomStep(-3), 1.0f);
  EXPECT_EQ(ScaleOfZoomStep(7), 1.0f);

  TDisplay d;
  EXPECT_EQ(d.GetScale(), 1.0f);
  int ins = 0;
  while (d.ZoomIn()) ++ins;
  EXPECT_EQ(ins, 6);
  EXPECT_EQ(d.ZoomStep, 6);
  EXPECT_FALSE(d.CanZoomIn());
  EXPECT_FALSE(d.ZoomIn());
  EXPECT_EQ(d.ZoomStep, 6);
  int outs = 0;
  while (d.ZoomOut()) ++outs;
  EXPECT_EQ(outs, 8);
  EXPECT_EQ(d.ZoomStep, -2);
  EXPECT_FALSE(d.ZoomOut());
  d.ResetZoom();
  EXPECT_EQ(d.ZoomStep, 0);
}

TEST(Display, UnrotatedMappingTruncatesTowardZero) {
  TDisplay d;
  d.ZoomStep = 2;  // scale 2
  d.ScrollX = 10;
  struct Case {
    int32_t client, paper;
  } cases[] = {{5, 12}, {-1, 10}, {0, 10}, {-2, 9}, {3, 11}};
  for (const Case& c : cases) {
    int32_t x = c.client, y = 0;
    d.ScreenToPaper(800, 600, x, y);
    EXPECT_EQ(x, c.paper) << "client " << c.client;
  }

  TDisplay e;
  e.ZoomStep = 1;  // 150 %
  e.OffsetX = 7;
  e.OffsetY = 3;
  int32_t x = 3, y = 3;
  e.PaperToScreen(800, 600, x, y);
  EXPECT_EQ(x, e.OriginX() + 4);
  TPoint pt{2, 2};
  e.PaperToScreen(800, 600, pt);
  EXPECT_EQ(pt.X, 10);
  e.ScreenToPaper(800, 600, pt);
  EXPECT_EQ(pt.X, 2);
  EXPECT_EQ(e.OriginX(), 7);
  EXPECT_EQ(y, 3 + 4);
  e.OffsetX = 0;
  e.ScrollX = 5;
  EXPECT_EQ(e.OriginX(), -7);  // trunc(1.5 * 5)
}

TEST(Display, RotatedMapsClientCentreToViewCentre) {
  TDisplay d;
  d.SetAngle(0.7f);
  d.SetCenter(123.9f, -4.6f);
  for (int32_t step = -2; step <= 6; ++step) {
    d.ZoomStep = step;
    int32_t x = 801 / 2, y = 599 / 2;
    d.ScreenToPaper(801, 599, x, y);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, -4);
    int32_t cx = 0, cy = 0;
    d.GetViewCenter(801, 599, cx, cy);
    EXPECT_EQ(cx, 123);
    EXPECT_EQ(cy, -4);
  }
  // A quarter turn: one client pixel to the right is one document pixel down.
  d.ZoomStep = 0;
  d.SetAngle(static_cast<float>(M_PI / 2));
  d.SetCenter(100.5f, 50.5f);
  int32_t x = 400 + 10, y = 300;
  d.ScreenToPaper(800, 600, x, y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 60);
}

// Screen to document and back lands within one scaled pixel, at every zoom
// step, with and without rotation.
TEST(Display, RoundTripsStayWithinAScaledPixel) {
  for (float angle : {0.0f, 0.3f, -2.0f}) {
    for (int32_t step = -2; step <= 6; ++step) {
      TDisplay d;
      d.ZoomStep = step;
      d.SetAngle(angle);
      d.SetCenter(321.25f, 200.75f);
      d.OffsetX = 13;
      d.ScrollY = 7;
      const double s = d.GetScale();
      for (int32_t px = -20; px < 900; px += 37) {
        for (int32_t py = -20; py < 700; py += 41) {
          int32_t x = px, y = py;
          d.ScreenToPaper(800, 600, x, y);
          d.PaperToScreen(800, 600, x, y);
          // A turned view truncates both document axes, which can add up
          // along the diagonal of one scaled pixel.
          const double tolerance = angle != 0 ? s * std::sqrt(2.0) + 1 : std::ceil(s);
          EXPECT_LE(std::abs(x - px), tolerance) << "step " << step << " angle " << angle;
          EXPECT_LE(std::abs(y - py), tolerance) << "step " << step << " angle " << angle;
        }
      }
    }
  }
}

TEST(Display, PanTurnsTheDeltaByTheAngle) {
  TDisplay d;
  d.SetCenter(100, 100);
  d.Pan(3, 4);
  EXPECT_FLOAT_EQ(d.CenterX, 97);
  EXPECT_FLOAT_EQ(d.CenterY, 96);
  d.SetAngle(static_cast<float>(M_PI / 2));
  d.Pan(10, 0);  // a drag to the right moves along the document's y axis
  EXPECT_NEAR(d.CenterX, 97, 1e-4);
  EXPECT_NEAR(d.CenterY, 86, 1e-4);
  d.Rotate(-static_cast<float>(M_PI / 2));
  EXPECT_NEAR(d.Angle, 0, 1e-6);
}

TEST(Display, ViewCenterUnrotated) {
  TDisplay d;
  d.ZoomStep = 2;
  int32_t x = 0, y = 0;
  d.GetViewCenter(801, 600, x, y);  // no gap, no scroll: (400 / 2, 300 / 2)
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 150);
  d.OffsetX = 101;  // a gap moves the centre left of the paper's edge
  d.ScrollY = 30;
  d.GetViewCenter(801, 600, x, y);
  EXPECT_EQ(x, 149);  // trunc(200 - 50.5)
  EXPECT_EQ(y, 180);
}

TEST(Display, FitWindowToPaperTable) {
  struct Case {
    int32_t step, w, h;
  } cases[] = {{-2, 105, 92}, {-1, 130, 105}, {0, 181, 130}, {1, 231, 155}, {2, 282, 180},
               {3, 383, 230}, {4, 484, 280},  {5, 686, 380}, {6, 888, 480}};
  for (const Case& c : cases) {
    TDisplay d;
    d.ZoomStep = c.step;
    EXPECT_EQ(d.FitWindowToPaper(101, 50), (ClientSize{c.w, c.h})) << "step " << c.step;
  }
  TDisplay odd;
  odd.ZoomStep = 9;
  EXPECT_FALSE(odd.FitWindowToPaper(101, 50).has_value());
}

// Zoom about a point: the bar positions that centre a document point, laid
// out, put that point at the view centre at every zoom step.
TEST(Display, CentringAPointThenLayingOutShowsItAtTheCentre) {
  for (int32_t step = -2; step <= 6; ++step) {
    TDisplay d;
    d.ZoomStep = step;
    const int32_t cw = 700, ch = 500, pw = 1600, ph = 1200;
    const ScrollPositions pos = d.ScrollPositionsToCenter(900, 333, cw, ch, 960);
    const ViewLayout layout = d.Layout(cw, ch, pw, ph, pos.H, pos.V, 960);
    EXPECT_EQ(layout.HBar.Position, pos.H);
    EXPECT_EQ(layout.VBar.Position, pos.V);
    int32_t x = 0, y = 0;
    d.GetViewCenter(cw, ch, x, y);
    EXPECT_NEAR(x, 900, 1) << "step " << step;
    EXPECT_NEAR(y, 333, 1) << "step " << step;
  }
}

TEST(Display, RotatedLayoutHidesTheBarsAndKeepsTheFields) {
  TDisplay d;
  d.OffsetX = 5;
  d.ScrollY = 9;
  d.SetAngle(0.1f);
  const ViewLayout layout = d.Layout(800, 600, 1000, 1000, 0, 0, 960);
  EXPECT_FALSE(layout.BarsVisible);
  EXPECT_TRUE(layout.GreyStrips.empty());
  EXPECT_EQ(d.OffsetX, 5);
  EXPECT_EQ(d.ScrollY, 9);
  d.SetAngle(0);  // back to the bars: the next layout recomputes the fields
  d.Layout(800, 600, 1000, 1000, 960, 960, 960);
  EXPECT_EQ(d.OffsetX, 0);
  EXPECT_EQ(d.ScrollY, 0);
}

TEST(Display, ViewMarginIsHalfTheFullScreenWidth) {
  FakeScreenMetrics fake(1367, 700);
  ScopedScreenMetrics use(fake);
  EXPECT_EQ(ViewMargin(), 683);
}

TEST(Display, GreyStripsPaintOnlyTheBareParts) {
  TDisplay d;
  TPX client(300, 200);
  client.Fill(0xFF123456u);
  // A 100 x 50 paper at 100 %, margin 120, bars at 0: grey left of x 120 and
  // above y 120, and right of x 220 (the paper's right edge).
  const ViewLayout layout = d.Layout(300, 200, 100, 50, 0, 0, 120);
  TDisplay::PaintGreyStrips(client, layout);
  EXPECT_EQ(client.GetPixel(119, 150), kViewBackground);
  EXPECT_EQ(client.GetPixel(150, 119), kViewBackground);
  EXPECT_EQ(client.GetPixel(220, 150), kViewBackground);
  EXPECT_EQ(client.GetPixel(150, 150), 0xFF123456u);
  EXPECT_EQ(client.GetPixel(219, 169), 0xFF123456u);
}
