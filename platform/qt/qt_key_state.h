// The key table behind IsKeyDown, kept by an application event filter: key
// presses and releases (auto-repeats ignored) under their Windows virtual-key
// codes, cleared when the application is deactivated, since releases made in
// another program are never seen. Shift, Ctrl and Alt are read from the
// platform's modifier state instead, which also knows a modifier that was
// pressed before the program became active.
#pragma once
#include <QObject>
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

class QtKeyState : public QObject, public KeyTable {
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

  // Handles one event seen by the filter (never consumes it).
  void HandleEvent(QEvent* event);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Clear();

  ModifierQuery query_;
  // The key code each held physical key was pressed under, so that its
  // release clears it even when the layout or Shift changed the key meanwhile.
  std::map<quint32, int> pressedByScanCode_;
};
