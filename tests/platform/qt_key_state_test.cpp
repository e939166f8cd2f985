#include "platform/qt/qt_key_state.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <array>

#include "engine/tool_mode.h"
#include "platform/cursors.h"

namespace {
// xkb key codes of a US keyboard.
constexpr quint32 kScanF = 41, kScanX = 53, kScanM = 58, kScanSpace = 65;

void Send(QObject* to, QEvent::Type type, int key, quint32 scan, bool repeat = false,
          Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent ev(type, key, mods, scan, 0, 0, QString(), repeat);
  QCoreApplication::sendEvent(to, &ev);
}
}  // namespace

TEST(QtKeyState, VirtualKeyCodes) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    quint32 scan;
    int vk;
  } cases[] = {
      {Qt::Key_A, Qt::NoModifier, 0, 'A'},
      {Qt::Key_M, Qt::ShiftModifier, 0, 'M'},
      {Qt::Key_Space, Qt::NoModifier, 0, 0x20},
      {Qt::Key_Tab, Qt::NoModifier, 0, 0x09},
      {Qt::Key_Backtab, Qt::ShiftModifier, 0, 0x09},
      {Qt::Key_Shift, Qt::NoModifier, 0, 0x10},
      {Qt::Key_Control, Qt::NoModifier, 0, 0x11},
      {Qt::Key_Alt, Qt::NoModifier, 0, 0x12},
      {Qt::Key_Delete, Qt::NoModifier, 0, 0x2E},
      {Qt::Key_Insert, Qt::NoModifier, 0, 0x2D},
      {Qt::Key_F5, Qt::NoModifier, 0, 116},
      {Qt::Key_F6, Qt::NoModifier, 0, 117},
      {Qt::Key_Plus, Qt::KeypadModifier, 0, 107},
      {Qt::Key_Minus, Qt::KeypadModifier, 0, 109},
      {Qt::Key_Plus, Qt::NoModifier, 0, 187},
      {Qt::Key_Equal, Qt::NoModifier, 0, 187},
      {Qt::Key_Minus, Qt::NoModifier, 0, 189},
      {Qt::Key_7, Qt::KeypadModifier, 0, 0x67},
      // Non-Latin layouts: the key's position decides.
      {0x0444, Qt::NoModifier, kScanF, 'F'},  // Cyrillic ef
      {0x3142, Qt::NoModifier, kScanX, 'X'},  // Hangul letter on the X key
      {0x3142, Qt::NoModifier, 0, 0},
  };
  for (const Case& c : cases) {
    QKeyEvent ev(QEvent::KeyPress, c.key, c.mods, c.scan, 0, 0);
    EXPECT_EQ(VirtualKeyOf(ev), c.vk) << std::hex << c.key;
  }
}

TEST(QtKeyState, TracksPressesIgnoresRepeatsAndClearsOnDeactivation) {
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  QtKeyState keys([&] { return mods; });
  QWindow window;

  Send(&window, QEvent::KeyPress, Qt::Key_Space, kScanSpace);
  EXPECT_TRUE(IsKeyDown(vk::Space));
  // Auto-repeat comes as release + press pairs; the key stays held.
  Send(&window, QEvent::KeyRelease, Qt::Key_Space, kScanSpace, true);
  EXPECT_TRUE(IsKeyDown(vk::Space));
  Send(&window, QEvent::KeyRelease, Qt::Key_Space, kScanSpace);
  EXPECT_FALSE(IsKeyDown(vk::Space));

  // Pressed under a Cyrillic layout, released after switching to Latin.
  Send(&window, QEvent::KeyPress, 0x044C, kScanM);
  EXPECT_TRUE(IsKeyDown('M'));
  Send(&window, QEvent::KeyRelease, Qt::Key_M, kScanM);
  EXPECT_FALSE(IsKeyDown('M'));
  // Pressed as a letter, released while Shift turned it into something else.
  Send(&window, QEvent::KeyPress, Qt::Key_X, kScanX);
  Send(&window, QEvent::KeyRelease, 0x3142, kScanX);
  EXPECT_FALSE(IsKeyDown('X'));

  // A key taken by a shortcut is seen through the override query only.
  Send(&window, QEvent::ShortcutOverride, Qt::Key_X, kScanX);
  EXPECT_TRUE(IsKeyDown('X'));

  // Switching to another program: its releases are never seen.
  QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
  QCoreApplication::sendEvent(qApp, &inactive);
  EXPECT_FALSE(IsKeyDown('X'));
  Send(&window, QEvent::KeyPress, Qt::Key_Space, kScanSpace);
  QEvent deactivate(QEvent::ApplicationDeactivate);
  QCoreApplication::sendEvent(qApp, &deactivate);
  EXPECT_FALSE(IsKeyDown(vk::Space));
}

TEST(QtKeyState, ModifiersFollowThePlatformState) {
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  {
    QtKeyState keys([&] { return mods; });
    QWindow window;
    // Held before the program became active: no press was seen.
    mods = Qt::ControlModifier | Qt::AltModifier;
    EXPECT_TRUE(IsKeyDown(vk::Control));
    EXPECT_TRUE(IsKeyDown(vk::Menu));
    EXPECT_FALSE(IsKeyDown(vk::Shift));
    // A press whose release was lost: the platform says it is up.
    Send(&window, QEvent::KeyPress, Qt::Key_Shift, 50);
    mods = Qt::NoModifier;
    EXPECT_FALSE(IsKeyDown(vk::Shift));
    EXPECT_FALSE(IsKeyDown(vk::Control));
  }
  mods = Qt::ShiftModifier;
  EXPECT_FALSE(IsKeyDown(vk::Shift)) << "uninstalled with the filter";
}

// From key events to the tool mode's temporary tools and cursor.
TEST(QtKeyState, HeldKeysDriveTheTemporaryTools) {
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  QtKeyState keys([&] { return mods; });
  QWindow window;
  TToolMode tm;
  Send(&window, QEvent::KeyPress, Qt::Key_Space, kScanSpace);
  tm.UpdateTempTool();
  EXPECT_EQ(tm.CursorSlot(), cursor::Hand);
  mods = Qt::ControlModifier;
  Send(&window, QEvent::KeyPress, Qt::Key_Control, 37, false, mods);
  tm.UpdateTempTool();
  EXPECT_EQ(tm.CursorSlot(), cursor::ZoomIn);
  mods = Qt::NoModifier;
  Send(&window, QEvent::KeyRelease, Qt::Key_Control, 37);
  Send(&window, QEvent::KeyRelease, Qt::Key_Space, kScanSpace);
  tm.UpdateTempTool();
  EXPECT_EQ(tm.CursorSlot(), cursor::Pen);
}

// A release can miss every filter: Qt drops it when a modal box blocks the
// window the key went to. The table is checked against the keyboard when a
// window is blocked or unblocked, a popup opens or closes, the focus moves.
TEST(QtKeyState, LostReleasesAreLetGoWhenTheKeysMayHaveGoneElsewhere) {
  QtKeyState keys([] { return Qt::KeyboardModifiers(); });
  QWidget window;
  QWidget popup(nullptr, Qt::Popup);
  std::array<bool, 256> held{};
  keys.SetHeldQuery([&](std::array<bool, 256>& now) {
    now = held;
    return true;
  });
  struct Case {
    const char* what;
    QObject* to;
    QEvent::Type type;
  } cases[] = {
      {"blocked", &window, QEvent::WindowBlocked},
      {"unblocked", &window, QEvent::WindowUnblocked},
      {"popup shown", &popup, QEvent::Show},
      {"popup hidden", &popup, QEvent::Hide},
      {"focus moved", &window, QEvent::FocusIn},
      {"window activated", &window, QEvent::WindowActivate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Send(&window, QEvent::KeyPress, Qt::Key_S, 39);
    Send(&window, QEvent::KeyPress, Qt::Key_Space, kScanSpace);
    // S let go where no filter saw it; Space still held.
    held = {};
    held[kScanSpace] = true;
    QEvent event(c.type);
    QCoreApplication::sendEvent(c.to, &event);
    EXPECT_FALSE(IsKeyDown('S'));
    EXPECT_TRUE(IsKeyDown(vk::Space));
    Send(&window, QEvent::KeyRelease, Qt::Key_Space, kScanSpace);
  }
  // A key the program never saw pressed stays up, held or not.
  held[kScanX] = true;
  QEvent unblocked(QEvent::WindowUnblocked);
  QCoreApplication::sendEvent(&window, &unblocked);
  EXPECT_FALSE(IsKeyDown('X'));
  // Without a way to ask the keyboard, every key is let go.
  keys.SetHeldQuery({});
  Send(&window, QEvent::KeyPress, Qt::Key_Space, kScanSpace);
  QCoreApplication::sendEvent(&window, &unblocked);
  EXPECT_FALSE(IsKeyDown(vk::Space));
}

// The window system's own key events count wherever Qt sends them after.
TEST(QtKeyState, AReleaseOnTheServersStreamCountsAndAutoRepeatStaysHeld) {
  QtKeyState keys([] { return Qt::KeyboardModifiers(); });
  QWindow window;
  Send(&window, QEvent::KeyPress, Qt::Key_F, kScanF);
  // X auto-repeat: a release and a press on the server's stream, then
  // Qt's repeated press.
  keys.HandleNativeKey(kScanF, false);
  keys.HandleNativeKey(kScanF, true);
  Send(&window, QEvent::KeyRelease, Qt::Key_F, kScanF, true);
  Send(&window, QEvent::KeyPress, Qt::Key_F, kScanF, true);
  EXPECT_TRUE(IsKeyDown('F'));
  // Let go while a blocked window keeps Qt's release from every filter.
  keys.HandleNativeKey(kScanF, false);
  EXPECT_FALSE(IsKeyDown('F'));
  // A key never pressed in the program does not go down from the stream.
  keys.HandleNativeKey(kScanX, true);
  EXPECT_FALSE(IsKeyDown('X'));
}
