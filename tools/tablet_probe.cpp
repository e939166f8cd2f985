// A window that shows what the tablet reports, live: pressure, pen end,
// proximity, position and the number of packets. For checking a real tablet
// by hand (X11 and Wayland); not part of the program.
#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <cstdio>
#include <string_view>

#include "app/core/start_up.h"
#include "engine/numeric.h"
#include "engine/tablet.h"
#include "platform/qt/qt_tablet.h"

namespace {
// Shows the tablet's state as it stands at each repaint; the feed's signals only ask for a
// repaint, and the values are read from `tablet_` in `paintEvent`.
class ProbeWindow : public QWidget {
 public:
  ProbeWindow(QtTablet& feed, const TWinTab32& tablet) : feed_(feed), tablet_(tablet) {
    setWindowTitle("Quillorama tablet probe");
    resize(420, 220);
    // Counts every packet, while `update()` only schedules a repaint, so several packets can share
    // one repaint and the counter can run ahead of what was drawn.
    connect(&feed_, &QtTablet::Packet, this, [this] {
      ++packets_;
      update();
    });
    connect(&feed_, &QtTablet::ProximityChanged, this, [this](bool) { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const TWinTab32& t = tablet_;
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const float pressure = t.GetPressure();
    // A negative altitude is shown as the eraser end and turns the pressure bar red.
    const bool eraser = t.GetAltitude() < 0;
    p.setPen(Qt::black);
    p.drawText(10, 20,
               QString("tablet support: %1   context: %2")
                   .arg(t.Present ? "yes" : "no")
                   .arg(t.IsOpen() ? "open" : "closed (program inactive)"));
    p.drawText(10, 42, QString("in proximity: %1").arg(t.InProximity ? "YES" : "no"));
    p.drawText(10, 64, QString("pen end: %1").arg(eraser ? "ERASER" : "tip"));
    p.drawText(10, 86, QString("pressure: %1").arg(pressure, 0, 'f', 4));
    p.drawText(10, 108,
               QString("altitude: %1 (raw %2)").arg(t.GetAltitude(), 0, 'f', 3).arg(t.Altitude));
    p.drawText(10, 130, QString("screen position: %1, %2").arg(t.TabletX).arg(t.TabletY));
    p.drawText(10, 152, QString("packets: %1").arg(packets_));
    // The bar fills inside its one-pixel outline: in a 420-wide window `w` is 400, and a pressure
    // of 0.5 fills 199 pixels from x = 11.
    const int w = width() - 20;
    p.drawRect(10, 170, w, 30);
    p.fillRect(11, 171, TruncI(static_cast<double>(w - 1) * pressure), 29,
               eraser ? Qt::red : Qt::darkBlue);
  }

 private:
  // Both are references, so the feed and the tablet must outlive the window.
  QtTablet& feed_;
  const TWinTab32& tablet_;
  long long packets_ = 0;
};

constexpr const char* kHelp =
    "Usage: quillorama-tablet-probe [QT-OPTION]...\n"
    "Shows in a window what the pen tablet reports, live: pressure, pen end,\n"
    "proximity, position and the number of packets.\n"
    "\n"
    "  -h, --help     show this help and end\n"
    "  -v, --version  show the version and end\n"
    "\n"
    "Qt's own options (-platform, -display and the like) are accepted too.\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window or display is asked for.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Arguments after "--" are not looked at here and go to Qt unchanged.
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "-v" || arg == "--version") {
      std::printf("quillorama-tablet-probe (Quillorama %s)\n", ProgramVersion().toUtf8().constData());
      return 0;
    }
  }
  // Built only after the help and version checks, so those answers need no display; Qt then takes
  // its own options from the arguments.
  QApplication app(argc, argv);
  QApplication::setWindowIcon(ProgramIcon());
  // Declared in this order so the window is destroyed before the feed and the tablet it refers to.
  TWinTab32 tablet;
  QtTablet feed(tablet);
  feed.FollowApplicationState();
  ProbeWindow window(feed, tablet);
  window.show();
  return app.exec();
}
