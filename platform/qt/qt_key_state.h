// The key table behind IsKeyDown, kept by an application event filter: key
// presses and releases under their Windows virtual-key codes, cleared when
// the application is deactivated, since releases made in another program are
// never seen. Shift, Ctrl and Alt are read from the platform's modifier state
// instead, which also knows a modifier that was pressed before the program
// became active.
//
// A release can miss every filter: Qt drops key events for a window that a
// modal box blocks (the box opened on the key's press), and a filter that
// takes a key (the workspace's Ctrl+Tab) hides it from those after it. So on
// X the server's own key events are read as well, before Qt sorts them, and
// the table is checked against the keyboard whenever the keys may have gone
// elsewhere: a window blocked or unblocked, a popup shown or hidden, the
// focus or the active window changed, a drag entered, left or dropped. The
// check asks the X server which keys are down; without X it lets go of
// every key but the modifiers.
#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <array>
#include <functional>
#include <map>

#include "platform/key_state.h"

class QKeyEvent;

// The Windows virtual-key code of a key event: from Qt's key when it names a
// key of the Latin layout, else from the key's position (the native scan code)
// when a non-Latin layout gives no Latin key; 0 when neither is known.
int VirtualKeyOf(const QKeyEvent& event);
int VirtualKeyFromQtKey(int qtKey, bool keypad);
// X11 and Wayland (xkb) key codes of the main keyboard block.
int VirtualKeyFromScanCode(quint32 scanCode);

class QtKeyState : public QObject, public KeyTable, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  using ModifierQuery = std::function<Qt::KeyboardModifiers()>;

  // Installs the filter on the application and itself as the key-state
  // source. The query defaults to QGuiApplication::queryKeyboardModifiers.
  explicit QtKeyState(ModifierQuery query = {}, QObject* parent = nullptr);
  ~QtKeyState() override;
  QtKeyState(const QtKeyState&) = delete;
  QtKeyState& operator=(const QtKeyState&) = delete;

  bool IsDown(int virtualKey) const override;

  // Handles one event seen by the filter (never consumes it); `watched` is
  // the object it is sent to.
  void HandleEvent(QObject* watched, QEvent* event);
  // A key seen on the window system's own event stream (an X key code).
  void HandleNativeKey(quint32 scanCode, bool press);

  // Makes the table true to the keyboard: keys no longer held are let go,
  // keys held that the table saw go down are kept; a key held that the table
  // never saw pressed is no key of ours and is not added. The query answers
  // which X key codes are down; without one, every key is let go.
  using HeldQuery = std::function<bool(std::array<bool, 256>& held)>;
  void Resync();
  void SetHeldQuery(HeldQuery query) { held_ = std::move(query); }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Clear();
  void StayFirst();

  ModifierQuery query_;
  // The key code each held physical key was pressed under, so that its
  // release clears it even when the layout or Shift changed the key meanwhile.
  std::map<quint32, int> pressedByScanCode_;
  // The key code each physical key was last pressed under, so that a key
  // going down again on the server's stream (auto-repeat) is known.
  std::map<quint32, int> lastCodeByScanCode_;
  HeldQuery held_;
  bool firstPending_ = false;
};
