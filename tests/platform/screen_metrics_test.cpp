/*
 * Checks that the full-screen client size gives the defaults outside any scope, follows a
 * FakeScreenMetrics while a ScopedScreenMetrics installs it, and returns to the defaults when that
 * scope ends; also that QtScreenMetrics reads the primary screen's available area.
 */
#include "platform/screen_metrics.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "platform/qt/qt_screen_metrics.h"

TEST(ScreenMetrics, DefaultsFakeAndRestore) {
  EXPECT_EQ(FullScreenClientWidth(), kDefaultFullScreenClientWidth);
  EXPECT_EQ(FullScreenClientHeight(), kDefaultFullScreenClientHeight);
  {
    FakeScreenMetrics fake(1280, 984);
    ScopedScreenMetrics use(fake);
    EXPECT_EQ(FullScreenClientWidth(), 1280);
    EXPECT_EQ(FullScreenClientHeight(), 984);
    // A Set after installing is seen at once, so each read goes through the installed object.
    fake.Set(1000, 700);
    EXPECT_EQ(FullScreenClientWidth(), 1000);
  }
  EXPECT_EQ(FullScreenClientWidth(), kDefaultFullScreenClientWidth);
}

TEST(ScreenMetrics, QtReadsThePrimaryScreen) {
  QtScreenMetrics qt;
  ScopedScreenMetrics use(qt);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(FullScreenClientWidth(), area.width());
  EXPECT_GT(FullScreenClientHeight(), 0);
  // Only the height is bounded rather than matched to the available area.
  EXPECT_LE(FullScreenClientHeight(), area.height());
}
