#include "platform/qt/qt_tablet.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QWindow>
#include <cmath>

#include "platform/qt/qt_window_surface.h"

QtTablet::QtTablet(TabletSink& tablet, QObject* parent) : QObject(parent), tablet_(tablet) {
#if QT_CONFIG(tabletevent)
  tablet_.SetPresent(true);
#else
  tablet_.SetPresent(false);
#endif
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

QtTablet::~QtTablet() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  tablet_.Close();
}

void QtTablet::FollowApplicationState() {
  auto apply = [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive)
      Open();
    else
      Close();
  };
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, apply);
  apply(QGuiApplication::applicationState());
}

namespace {
// The angle between the pen and the tablet's normal, from Qt's two tilt
// angles (each measured in its own vertical plane).
double TiltFromNormal(double xTiltDeg, double yTiltDeg) {
  constexpr double kDeg = 3.14159265358979323846 / 180.0;
  const double tx = std::tan(xTiltDeg * kDeg);
  const double ty = std::tan(yTiltDeg * kDeg);
  return std::atan(std::sqrt(tx * tx + ty * ty)) / kDeg;
}
}  // namespace

bool QtTablet::HandleEvent(QObject* receiver, QEvent* event) {
  if (!event) return false;
  switch (event->type()) {
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: {
      if (!receiver || !receiver->isWindowType()) return false;
      const auto* te = static_cast<const QTabletEvent*>(event);
      TTabletPacket packet;
      // In the screen's device pixels, as the drawing window counts its
      // own: the pen's place keeps its precision on a HiDPI screen.
      // Counted from the window's device corner: Qt's global positions
      // are rounded to logical pixels, the window's own are not.
      const auto* window = static_cast<const QWindow*>(receiver);
      const QPointF at =
          ScreenDevicePosition(te->position(), te->globalPosition(), window->geometry().topLeft(),
                               window->devicePixelRatio());
      packet.ScreenX = at.x();
      packet.ScreenY = at.y();
      packet.Pressure = te->pressure();
      packet.Tilt = TiltFromNormal(te->xTilt(), te->yTilt());
      packet.Eraser = te->pointerType() == QPointingDevice::PointerType::Eraser;
      const bool wasNear = tablet_.Near();
      if (!tablet_.HandlePacket(packet)) return false;
      if (!wasNear) emit ProximityChanged(true);
      emit Packet();
      return true;
    }
    case QEvent::TabletEnterProximity:
    case QEvent::TabletLeaveProximity: {
      const bool near = event->type() == QEvent::TabletEnterProximity;
      const bool was = tablet_.Near();
      tablet_.HandleProximity(near);
      if (tablet_.Near() != was) emit ProximityChanged(tablet_.Near());
      return false;
    }
    case QEvent::MouseMove: {
      const auto* me = static_cast<const QMouseEvent*>(event);
      const QPointingDevice* device = me->pointingDevice();
      const bool realMouse = me->source() == Qt::MouseEventNotSynthesized &&
                             (!device || device->type() == QInputDevice::DeviceType::Mouse);
      if (realMouse && tablet_.Near()) {
        tablet_.NoteMouseMove();
        if (!tablet_.Near()) emit ProximityChanged(false);
      }
      return false;
    }
    default:
      return false;
  }
}

bool QtTablet::eventFilter(QObject* watched, QEvent* event) {
  HandleEvent(watched, event);
  return false;  // never consumed: the mouse presses Qt makes from it start the strokes
}
