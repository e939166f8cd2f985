// Synthetic Qt tablet events reach the tablet object through the application
// filter, with the values the pen handling reads; and what the filter hands
// the tablet seam itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <vector>

#include "engine/tablet.h"
#include "platform/clock.h"
#include "platform/qt/qt_tablet.h"
#include "platform/tablet.h"

namespace {
// Made once per test: a device must not outlive the application.
struct Devices {
  QPointingDevice pen{"test pen",
                      1001,
                      QInputDevice::DeviceType::Stylus,
                      QPointingDevice::PointerType::Pen,
                      QInputDevice::Capability::Position | QInputDevice::Capability::Pressure,
                      1,
                      2};
  QPointingDevice eraser{"test pen eraser",
                         1002,
                         QInputDevice::DeviceType::Stylus,
                         QPointingDevice::PointerType::Eraser,
                         QInputDevice::Capability::Position | QInputDevice::Capability::Pressure,
                         1,
                         2};
};
Devices* g_devices = nullptr;

QPointingDevice& Stylus(QPointingDevice::PointerType type) {
  return type == QPointingDevice::PointerType::Eraser ? g_devices->eraser : g_devices->pen;
}

std::unique_ptr<QTabletEvent> Tablet(
    QEvent::Type type, QPointF global, double pressure,
    QPointingDevice::PointerType pointer = QPointingDevice::PointerType::Pen) {
  const Qt::MouseButton button = type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton;
  return std::make_unique<QTabletEvent>(type, &Stylus(pointer), QPointF(5, 5), global, pressure,
                                        0.0f, 0.0f, 0.0f, 0.0, 0.0f, Qt::NoModifier, button,
                                        type == QEvent::TabletRelease ? Qt::NoButton : button);
}

struct Fixture : ::testing::Test {
  Devices devices;
  TWinTab32 tablet;
  QtTablet feed{tablet};
  QWindow window;
  int packets = 0;
  void SetUp() override {
    g_devices = &devices;
    QObject::connect(&feed, &QtTablet::Packet, [this] { ++packets; });
    feed.Open();
  }
  void TearDown() override { g_devices = nullptr; }
};
}  // namespace

TEST_F(Fixture, PenEventsReachTheTabletOnceAndStayUnaccepted) {
  struct Case {
    QEvent::Type type;
    double pressure;
    QPointingDevice::PointerType pointer;
    bool eraser;
  } cases[] = {
      {QEvent::TabletPress, 0.25, QPointingDevice::PointerType::Pen, false},
      {QEvent::TabletMove, 0.5, QPointingDevice::PointerType::Pen, false},
      {QEvent::TabletMove, 0.75, QPointingDevice::PointerType::Eraser, true},
      {QEvent::TabletRelease, 0.0, QPointingDevice::PointerType::Eraser, true},
  };
  int expected = 0;
  for (const Case& c : cases) {
    auto ev = Tablet(c.type, QPointF(300.5, 40.25), c.pressure, c.pointer);
    ev->setAccepted(false);
    QCoreApplication::sendEvent(&window, ev.get());
    ++expected;
    EXPECT_EQ(packets, expected);
    EXPECT_FALSE(ev->isAccepted()) << "Qt must still make the mouse press";
    EXPECT_NEAR(tablet.GetPressure(), c.pressure, 1e-4);
    EXPECT_EQ(tablet.GetAltitude() < 0, c.eraser);
    EXPECT_FLOAT_EQ(tablet.TabletX, 300.5f);
    EXPECT_FLOAT_EQ(tablet.TabletY, 40.25f);
  }

  // The copy Qt hands on to a widget is the same packet again: not counted.
  QWidget widget;
  auto dup = Tablet(QEvent::TabletMove, QPointF(1, 1), 0.9);
  QCoreApplication::sendEvent(&widget, dup.get());
  EXPECT_EQ(packets, expected);
  EXPECT_NEAR(tablet.GetPressure(), 0.0, 1e-4);

  // Other events are no packets.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  EXPECT_FALSE(feed.HandleEvent(&window, &key));
  EXPECT_FALSE(feed.HandleEvent(&window, nullptr));
}

TEST_F(Fixture, ProximityEnterLeaveAndTheMouse) {
  FakeClock clock(100);
  ScopedClock use(clock);
  std::vector<bool> changes;
  QObject::connect(&feed, &QtTablet::ProximityChanged, [&](bool near) { changes.push_back(near); });
  QTabletEvent enter(QEvent::TabletEnterProximity, &Stylus(QPointingDevice::PointerType::Pen),
                     QPointF(), QPointF(), 0, 0, 0, 0, 0, 0, Qt::NoModifier, Qt::NoButton,
                     Qt::NoButton);
  QTabletEvent leave(QEvent::TabletLeaveProximity, &Stylus(QPointingDevice::PointerType::Pen),
                     QPointF(), QPointF(), 0, 0, 0, 0, 0, 0, Qt::NoModifier, Qt::NoButton,
                     Qt::NoButton);
  // Qt sends proximity to the application object.
  EXPECT_FALSE(feed.HandleEvent(qApp, &enter));
  QCoreApplication::sendEvent(qApp, &enter);
  EXPECT_TRUE(tablet.InProximity);
  EXPECT_TRUE(tablet.MouseMovesIgnored());

  // A real mouse right after the pen came near stays ignored ...
  QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &move);
  EXPECT_TRUE(tablet.MouseMovesIgnored());

  QCoreApplication::sendEvent(qApp, &leave);
  EXPECT_FALSE(tablet.MouseMovesIgnored());
  EXPECT_EQ(packets, 0);
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));

  // Enter again; the leave is lost (the program was switched away and back).
  QCoreApplication::sendEvent(qApp, &enter);
  feed.Close();
  feed.Open();
  EXPECT_FALSE(tablet.MouseMovesIgnored());

  // A lost leave without a deactivation: the real mouse wins once the pen is
  // silent, and a mouse event made up from the pen never clears it.
  QCoreApplication::sendEvent(qApp, &enter);
  clock.Advance(TWinTab32::kStaleProximityMs + 1);
  QMouseEvent fromPen(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier, &Stylus(QPointingDevice::PointerType::Pen));
  QCoreApplication::sendEvent(&window, &fromPen);
  EXPECT_TRUE(tablet.MouseMovesIgnored());
  QCoreApplication::sendEvent(&window, &move);
  EXPECT_FALSE(tablet.MouseMovesIgnored());
}

TEST_F(Fixture, ClosedContextTakesNothing) {
  feed.Close();
  auto ev = Tablet(QEvent::TabletMove, QPointF(7, 8), 0.5);
  QCoreApplication::sendEvent(&window, ev.get());
  EXPECT_EQ(packets, 0);
  EXPECT_EQ(tablet.RawPressure, 0);
  EXPECT_TRUE(tablet.Present);
}

namespace {
// Takes what the filter hands the tablet seam as it comes, and answers as
// told.
struct RecordingSink : TabletSink {
  bool present = false, open = false, near = false, takes = true;
  std::vector<TTabletPacket> packets;
  int mouseMoves = 0;
  void SetPresent(bool p) override { present = p; }
  void Open() override { open = true; }
  void Close() override { open = false; }
  bool HandlePacket(const TTabletPacket& p) override {
    if (!takes) return false;
    packets.push_back(p);
    near = true;
    return true;
  }
  void HandleProximity(bool n) override { near = n; }
  void NoteMouseMove() override {
    ++mouseMoves;
    near = false;
  }
  bool Near() const override { return near; }
};
}  // namespace

// Through the seam alone: the packet carries Qt's values as they came (the
// clamping is the tablet object's), the tilt is taken from Qt's two angles,
// a packet the sink refuses is no packet, and the sink is closed when the
// filter goes.
TEST(QtTabletSeam, HandsTheSinkWhatQtGave) {
  Devices devices;
  g_devices = &devices;
  RecordingSink sink;
  {
    QtTablet feed{sink};
    EXPECT_TRUE(sink.present);
    feed.Open();
    EXPECT_TRUE(sink.open);
    int packets = 0;
    std::vector<bool> changes;
    QObject::connect(&feed, &QtTablet::Packet, [&] { ++packets; });
    QObject::connect(&feed, &QtTablet::ProximityChanged, [&](bool n) { changes.push_back(n); });
    QWindow window;
    QTabletEvent tilted(QEvent::TabletMove, &devices.eraser, QPointF(5, 5), QPointF(300.5, 40.25),
                        1.5, 45.0f, 45.0f, 0.0f, 0.0, 0.0f, Qt::NoModifier, Qt::NoButton,
                        Qt::NoButton);
    QCoreApplication::sendEvent(&window, &tilted);
    ASSERT_EQ(sink.packets.size(), 1u);
    const TTabletPacket& p = sink.packets[0];
    EXPECT_DOUBLE_EQ(p.ScreenX, 300.5);
    EXPECT_DOUBLE_EQ(p.ScreenY, 40.25);
    EXPECT_DOUBLE_EQ(p.Pressure, 1.5);
    EXPECT_NEAR(p.Tilt, 54.735610317245346, 1e-9);  // atan(sqrt(2)) in degrees
    EXPECT_TRUE(p.Eraser);
    EXPECT_EQ(packets, 1);
    EXPECT_EQ(changes, std::vector<bool>{true});

    sink.takes = false;
    QCoreApplication::sendEvent(&window, &tilted);
    EXPECT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(packets, 1);

    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
    EXPECT_EQ(sink.mouseMoves, 1);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  }
  EXPECT_FALSE(sink.open);
  g_devices = nullptr;
}
