#include "platform/qt/qt_screen_metrics.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace {
// Without a screen (no GUI application yet, or every screen unplugged) the
// defaults stand in, so the view never gets a zero margin.
const QScreen* PrimaryScreen() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
             ? QGuiApplication::primaryScreen()
             : nullptr;
}
}  // namespace

int32_t QtScreenMetrics::FullScreenClientWidth() const {
  const QScreen* screen = PrimaryScreen();
  if (!screen) return kDefaultFullScreenClientWidth;
  return screen->availableGeometry().width();
}

double QtScreenMetrics::DevicePixelRatio() const {
  const QScreen* screen = PrimaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

int32_t QtScreenMetrics::FullScreenClientHeight() const {
  const QScreen* screen = PrimaryScreen();
  if (!screen) return kDefaultFullScreenClientHeight;
  int32_t titleBar = 0;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    titleBar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
  const int32_t height = screen->availableGeometry().height() - titleBar;
  return height > 0 ? height : screen->availableGeometry().height();
}
