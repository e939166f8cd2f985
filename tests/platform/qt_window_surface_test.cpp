// The window surface over Qt: what the engine's copies write is what the
// widget shows, upright and opaque, at once.
#include "platform/qt/qt_window_surface.h"

#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QTest>

#include "engine/px.h"
#include "engine/window_surface.h"
#include "platform/support/picture_pattern.h"

namespace {

class CountingView : public SurfaceView {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++paints;
    SurfaceView::paintEvent(event);
  }
};

}  // namespace

TEST(QtWindowSurface, ShowsAnUprightOpaquePicture) {
  SurfaceView view;
  view.resize(12, 9);
  const TPX image = TestPattern(12, 9);
  PaintToWindow(image, view.Surface(), 0, 0, true);
  const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(shown.size(), QSize(12, 9));
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(shown.pixel(x, y), Expected(image, x, y)) << x << "," << y;
    }
  }
}

// The change is on screen before the call returns: the widget has painted.
TEST(QtWindowSurface, PresentRepaintsAtOnce) {
  CountingView view;
  view.resize(16, 16);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const int before = view.paints;
  const TPX image = TestPattern(4, 4);
  PaintRectToWindow(image, view.Surface(), 0, 0, 4, 4, 3, 5);
  EXPECT_EQ(view.paints, before + 1);
  EXPECT_EQ(view.Surface().Image().pixel(3, 5), kRed);
  EXPECT_EQ(view.Surface().Image().pixel(6, 8), kBlue);
}

// A window that grows keeps what it showed and is black in the new part.
TEST(QtWindowSurface, FollowsTheClientSize) {
  SurfaceView view;
  view.resize(4, 4);
  PaintToWindow(TestPattern(4, 4), view.Surface(), 0, 0, false);
  view.resize(6, 5);
  QtWindowSurface& surface = view.Surface();
  ASSERT_EQ(surface.ClientWidth(), 6);
  ASSERT_EQ(surface.ClientHeight(), 5);
  EXPECT_EQ(surface.Image().pixel(0, 0), kRed);
  EXPECT_EQ(surface.Image().pixel(3, 3), kBlue);
  EXPECT_EQ(surface.Image().pixel(5, 4), 0xFF000000u);
}
