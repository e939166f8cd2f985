// The preview window: its layout, the view frame it draws (read back from
// its paint box), the drag that moves the view, and the Alt release.
#include "app/windows/preview_window.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "app/windows/paint_box.h"
#include "engine/numeric.h"
#include "engine/view_layout.h"
#include "support/program_fixture.h"

namespace {

// Worked case: fitting 400x300 into 200x100 scales by a third to 133x100, centred with 34 columns
// left. Extreme aspects keep at least one row or column, and an empty client gives 1x1 at the
// origin.
TEST(PreviewLayoutTest, AspectFitCentredAndNeverEmpty) {
  struct Case {
    int pw, ph, cw, ch;
    PreviewLayout want;
  } cases[] = {{400, 300, 200, 100, {34, 0, 133, 100}},
               {300, 400, 100, 200, {0, 34, 100, 133}},
               {6399, 1, 200, 100, {0, 50, 200, 1}},
               {1, 6399, 200, 100, {100, 0, 1, 100}},
               {100, 100, 0, 0, {0, 0, 1, 1}}};
  for (const Case& c : cases)
    EXPECT_EQ(ComputePreviewLayout(c.pw, c.ph, c.cw, c.ch), c.want) << c.pw << "x" << c.ph;
}

class PreviewWindowTest : public ::testing::Test {
 protected:
  // The document window gets a fixed client size and is made the active one, so the preview shows
  // it.
  TDrawWindow& Doc(int w, int h) {
    TDrawWindow& d = f.NewDocument(w, h);
    d.resize(220, 140);
    d.Redraw();
    f.program.FollowActive(&d.State());
    return d;
  }
  // The alpha byte is masked off, so pixels compare with plain 0xRRGGBB colours.
  TPixel Shown(int x, int y) { return win.Box()->ShownPixel(x, y) & 0xFFFFFF; }

  ProgramFixture f;
  TPreviewWindow win{f.program, f.host.Frame()};
};

TEST_F(PreviewWindowTest, LaysOutAndKeepsTheLayoutPendingForAnEmptyClient) {
  win.resize(200, 100);
  TDrawWindow& d = Doc(400, 300);
  win.UpdatePreview();
  EXPECT_FALSE(win.NeedLayout);
  EXPECT_EQ(win.Box()->geometry(), QRect(34, 0, 133, 100));
  EXPECT_EQ(d.Paper().PreviewFrame.Width(), 133);
  // With a 0x0 client, NeedLayout stays set and the layout is tried again on a later update.
  win.resize(0, 0);
  win.NeedLayout = true;
  win.UpdatePreview();
  EXPECT_TRUE(win.NeedLayout);
  win.Dragging = true;
  win.TrackDrag();  // no layout: nothing to divide by
  // A 6399 x 1 document still gets a preview of one row.
  win.resize(200, 100);
  TDrawWindow& wide = Doc(6399, 1);
  win.UpdatePreview();
  EXPECT_EQ(wide.Paper().PreviewFrame.Height(), 1);
  EXPECT_EQ(win.Box()->height(), 1);
}

TEST_F(PreviewWindowTest, TheFrameMarksTheVisiblePart) {
  win.resize(200, 150);
  TDrawWindow& d = Doc(400, 300);
  TDisplay& v = d.View();
  v.OffsetX = v.OffsetY = 0;
  v.ScrollX = 100;
  v.ScrollY = 50;
  win.UpdatePreview();
  // At preview scale 0.5 (200 over 400), scroll 100,50 puts the frame's corner at 50,25. The far
  // corner adds half the client size.
  const int x0 = 50, y0 = 25;
  const int x1 = TruncI(50 + d.ClientWidth() * 0.5), y1 = TruncI(25 + d.ClientHeight() * 0.5);
  const TPixel red = 0xFF0000;
  EXPECT_EQ(Shown(x0, (y0 + y1) / 2), red);
  EXPECT_EQ(Shown(x1, (y0 + y1) / 2), red);
  EXPECT_EQ(Shown((x0 + x1) / 2, y0), red);
  EXPECT_EQ(Shown((x0 + x1) / 2, y1), red);
  EXPECT_NE(Shown((x0 + x1) / 2, (y0 + y1) / 2), red);
  EXPECT_NE(Shown(x0 - 2, y0 - 2), red);
  // A view with margins: the frame is clamped to the preview's edges.
  v.OffsetX = 30;
  v.ScrollX = 0;
  v.OffsetY = 20;
  v.ScrollY = 0;
  win.UpdatePreview();
  EXPECT_EQ(Shown(0, 5), red);
  EXPECT_EQ(Shown(5, 0), red);
  // Turned by a quarter: the disc marks the upper edge's middle.
  v.SetAngle(static_cast<float>(M_PI / 2));
  v.SetCenter(200, 150);
  win.UpdatePreview();
  // The upper edge turned to the right side: its middle at centre + DH/2.
  const int dx = TruncI(100 + d.ClientHeight() / 2.0 * 0.5);
  EXPECT_EQ(Shown(dx, 75), red);
  // The point just inside the opposite side shows no mark.
  EXPECT_NE(Shown(TruncI(100 - d.ClientHeight() / 2.0 * 0.5) + 3, 75), red);
}

TEST_F(PreviewWindowTest, DraggingMovesTheViewAndAltReleaseUnrotates) {
  win.resize(200, 150);
  win.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
  TDrawWindow& d = Doc(400, 300);
  d.show();
  win.UpdatePreview();
  // A right press redraws and starts no drag.
  QTest::mousePress(win.Box(), Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_FALSE(win.Dragging);
  QTest::mouseRelease(win.Box(), Qt::RightButton, {}, QPoint(10, 10));
  // The cursor sits at the press point, so the first TrackDrag sees no movement and leaves both
  // bars alone.
  QCursor::setPos(win.Box()->mapToGlobal(QPoint(20, 20)));
  QTest::mousePress(win.Box(), Qt::LeftButton, {}, QPoint(20, 20));
  ASSERT_TRUE(win.Dragging);
  const int h0 = d.HorizontalBar()->value(), v0 = d.VerticalBar()->value();
  win.TrackDrag();  // the cursor has not moved
  EXPECT_EQ(d.HorizontalBar()->value(), h0);
  EXPECT_EQ(d.VerticalBar()->value(), v0);
  const QPoint p(100, 75);
  QCursor::setPos(win.Box()->mapToGlobal(p));
  // The test is skipped on platforms where QCursor::setPos does not place the cursor.
  if (QCursor::pos() != win.Box()->mapToGlobal(p)) GTEST_SKIP() << "no cursor placement here";
  win.TrackDrag();
  // Document pixels per preview pixel, 2 here.
  const double z = 1.0 * 400 / 200;
  auto clamp = [](QScrollBar* b, int v) { return std::clamp(v, b->minimum(), b->maximum()); };
  // Worked case: preview x 100 is document x 200, less half the client width, plus the view
  // margin, then clamped to the bar's range.
  EXPECT_EQ(
      d.HorizontalBar()->value(),
      clamp(d.HorizontalBar(), ViewMargin() + TruncI(p.x() * z) - TruncI(d.ClientWidth() / 2.0)));
  EXPECT_EQ(d.VerticalBar()->value(), clamp(d.VerticalBar(), ViewMargin() + TruncI(p.y() * z) -
                                                                 TruncI(d.ClientHeight() / 2.0)));
  // Rotated: the picked point becomes the centre.
  d.View().SetAngle(0.5f);
  QCursor::setPos(win.Box()->mapToGlobal(QPoint(50, 40)));
  win.TrackDrag();
  EXPECT_EQ(d.View().CenterX, 100.0f);
  EXPECT_EQ(d.View().CenterY, 80.0f);
  QTest::mouseRelease(win.Box(), Qt::LeftButton, {}, QPoint(50, 40));
  EXPECT_FALSE(win.Dragging);
  // Releasing Alt sets the document view's angle back to 0.
  QTest::keyRelease(&win, Qt::Key_Alt);
  EXPECT_EQ(d.View().Angle, 0.0f);
}

TEST_F(PreviewWindowTest, PlaceIsTheDefaultThenWhatIsStored) {
  EXPECT_EQ(win.pos(), QPoint(0, 40));
  // The stored X and width replace the defaults; no PreviewY is stored, so Y stays at 40.
  f.settings.WriteInteger(kQuilloramaKey, "PreviewX", 15);
  f.settings.WriteInteger(kQuilloramaKey, "PreviewWidth", 230);
  {
    TPreviewWindow other(f.program, f.host.Frame());
    EXPECT_EQ(other.pos(), QPoint(15, 40));
    EXPECT_EQ(other.width(), 230);
    other.move(40, 50);
  }
  // Moving the window and then destroying it stores its Y.
  EXPECT_EQ(f.settings.ReadInteger(kQuilloramaKey, "PreviewY"), 50);
}

}  // namespace
