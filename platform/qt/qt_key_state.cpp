/*
 * Keeps a table of held keys, indexed by virtual-key code and filled from Qt key events that an
 * application-wide event filter sees, and on X11 also from raw key events caught by a native
 * filter. A Qt key maps through the tables, then the scan code, then the native keysym. Shift,
 * Control and Alt are never read from the table: they are asked of the modifier query on each
 * read. Presses are remembered by scan code so a raw release can find the code it set. Focus and
 * window events resync the table with the X server's keymap, or clear it when that keymap is
 * unavailable.
 */
#include "platform/qt/qt_key_state.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#ifdef QUILL_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {
struct KeyPair {
  int qt;
  int vk;
};

// Shifted and unshifted symbols of one key share a code (Key_Equal and Key_Plus both give 0xBB),
// so holding Shift does not change which code a key sets.
constexpr KeyPair kNamedKeys[] = {
    {Qt::Key_Backspace, 0x08},    {Qt::Key_Tab, 0x09},        {Qt::Key_Backtab, 0x09},
    {Qt::Key_Return, 0x0D},       {Qt::Key_Enter, 0x0D},      {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11},      {Qt::Key_Alt, 0x12},        {Qt::Key_AltGr, 0x12},
    {Qt::Key_Pause, 0x13},        {Qt::Key_CapsLock, 0x14},   {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20},        {Qt::Key_PageUp, 0x21},     {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},          {Qt::Key_Home, 0x24},       {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},           {Qt::Key_Right, 0x27},      {Qt::Key_Down, 0x28},
    {Qt::Key_Print, 0x2C},        {Qt::Key_Insert, 0x2D},     {Qt::Key_Delete, 0x2E},
    {Qt::Key_Meta, 0x5B},         {Qt::Key_Super_L, 0x5B},    {Qt::Key_Super_R, 0x5C},
    {Qt::Key_Menu, 0x5D},         {Qt::Key_NumLock, 0x90},    {Qt::Key_ScrollLock, 0x91},
    {Qt::Key_Semicolon, 0xBA},    {Qt::Key_Colon, 0xBA},      {Qt::Key_Equal, 0xBB},
    {Qt::Key_Plus, 0xBB},         {Qt::Key_Comma, 0xBC},      {Qt::Key_Less, 0xBC},
    {Qt::Key_Minus, 0xBD},        {Qt::Key_Underscore, 0xBD}, {Qt::Key_Period, 0xBE},
    {Qt::Key_Greater, 0xBE},      {Qt::Key_Slash, 0xBF},      {Qt::Key_Question, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0},    {Qt::Key_AsciiTilde, 0xC0}, {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB},    {Qt::Key_Backslash, 0xDC},  {Qt::Key_Bar, 0xDC},
    {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE},
    {Qt::Key_QuoteDbl, 0xDE},
};

// Consulted only for keypad events, and before the named keys, so keypad Plus gives 0x6B, not
// 0xBB.
constexpr KeyPair kKeypadKeys[] = {
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B},  {Qt::Key_Minus, 0x6D}, {Qt::Key_Period, 0x6E},
    {Qt::Key_Comma, 0x6E},    {Qt::Key_Slash, 0x6F}, {Qt::Key_Enter, 0x0D}, {Qt::Key_Return, 0x0D},
};

// xkb key code = Linux input key code + 8, on X11 and Wayland alike.
constexpr KeyPair kScanCodes[] = {
    {9, 0x1B},   {10, '1'},   {11, '2'},  {12, '3'},  {13, '4'},  {14, '5'},  {15, '6'},
    {16, '7'},   {17, '8'},   {18, '9'},  {19, '0'},  {20, 0xBD}, {21, 0xBB}, {22, 0x08},
    {23, 0x09},  {24, 'Q'},   {25, 'W'},  {26, 'E'},  {27, 'R'},  {28, 'T'},  {29, 'Y'},
    {30, 'U'},   {31, 'I'},   {32, 'O'},  {33, 'P'},  {34, 0xDB}, {35, 0xDD}, {36, 0x0D},
    {37, 0x11},  {38, 'A'},   {39, 'S'},  {40, 'D'},  {41, 'F'},  {42, 'G'},  {43, 'H'},
    {44, 'J'},   {45, 'K'},   {46, 'L'},  {47, 0xBA}, {48, 0xDE}, {49, 0xC0}, {50, 0x10},
    {51, 0xDC},  {52, 'Z'},   {53, 'X'},  {54, 'C'},  {55, 'V'},  {56, 'B'},  {57, 'N'},
    {58, 'M'},   {59, 0xBC},  {60, 0xBE}, {61, 0xBF}, {62, 0x10}, {64, 0x12}, {65, 0x20},
    {105, 0x11}, {108, 0x12},
};

#ifdef QUILL_HAVE_XCB
xcb_connection_t* XConnection() {
  // Null on any platform other than xcb, which makes Resync clear the table instead.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The keys the X server holds down, by key code.
bool XHeldKeys(std::array<bool, 256>& held) {
  xcb_connection_t* c = XConnection();
  if (!c) return false;
  xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
  if (!reply) return false;
  for (size_t code = 0; code < held.size(); ++code)
    held[code] = (reply->keys[code / 8] >> (code % 8)) & 1;
  // The reply is allocated by xcb and freed by the caller.
  std::free(reply);
  return true;
}
#endif

// Events after which the keys may have gone to another window, or the
// program missed releases.
bool KeysMayHaveMoved(const QObject* watched, const QEvent& event) {
  const auto* widget = qobject_cast<const QWidget*>(watched);
  switch (event.type()) {
    case QEvent::WindowBlocked:
    case QEvent::WindowUnblocked:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
      // Sent to every widget of the window: once for the window is enough.
      return widget && widget->isWindow();
    case QEvent::Show:
    case QEvent::Hide:
      // Only popups count: other widgets being shown or hidden do not trigger a resync.
      return widget && widget->windowType() == Qt::Popup;
    case QEvent::FocusIn:
    case QEvent::DragEnter:
    case QEvent::DragLeave:
    case QEvent::Drop:
      // These arrive per widget, and each one triggers a resync.
      return true;
    default:
      return false;
  }
}

template <size_t N>
int Find(const KeyPair (&table)[N], int key) {
  // A linear scan where the first match wins. 0 means unmapped, and callers test for it.
  for (const KeyPair& p : table)
    if (p.qt == key) return p.vk;
  return 0;
}
}  // namespace

int VirtualKeyFromQtKey(int qtKey, bool keypad) {
  if (keypad) {
    // Keypad digits become 0x60 to 0x69, so keypad 7 gives 0x67.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 0x60 + (qtKey - Qt::Key_0);
    if (const int vk = Find(kKeypadKeys, qtKey)) return vk;
  }
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return '0' + (qtKey - Qt::Key_0);
  // F1 to F24 become 0x70 to 0x87, so F5 gives 0x74.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70 + (qtKey - Qt::Key_F1);
  return Find(kNamedKeys, qtKey);
}

int VirtualKeyFromScanCode(quint32 scanCode) {
  // Codes above 0xFFFF are rejected before the cast to int; none of them is in the table anyway.
  return scanCode > 0xFFFF ? 0 : Find(kScanCodes, static_cast<int>(scanCode));
}

int VirtualKeyOf(const QKeyEvent& event) {
  const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
  if (const int vk = VirtualKeyFromQtKey(event.key(), keypad)) return vk;
  // The scan code is consulted only when the Qt key maps to nothing.
  if (const int vk = VirtualKeyFromScanCode(event.nativeScanCode())) return vk;
  // Some platforms give no scan code but a Latin keysym.
  const quint32 sym = event.nativeVirtualKey();
  // A lowercase keysym folds to its uppercase letter code, so 'q' gives 'Q'.
  if (sym >= 'a' && sym <= 'z') return static_cast<int>(sym - 'a' + 'A');
  if (sym >= 'A' && sym <= 'Z') return static_cast<int>(sym);
  return 0;
}

QtKeyState::QtKeyState(ModifierQuery query, QObject* parent)
    : QObject(parent), query_(std::move(query)) {
  // The default reads Qt's live modifier state at each call rather than tracked events.
  if (!query_) query_ = [] { return QGuiApplication::queryKeyboardModifiers(); };
#ifdef QUILL_HAVE_XCB
  // Only the X build can read the server's keymap. Without it, held_ stays empty and Resync falls
  // back to Clear.
  held_ = XHeldKeys;
#endif
  // Without an application nothing feeds the table, but it is still installed as the source below.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->installEventFilter(this);
    app->installNativeEventFilter(this);
  }
  SetKeyStateSource(this);
}

QtKeyState::~QtKeyState() {
  SetKeyStateSource(nullptr);
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->removeNativeEventFilter(this);
    app->removeEventFilter(this);
  }
}

// The modifiers bypass the table and come from the query each time.
bool QtKeyState::IsDown(int virtualKey) const {
  switch (virtualKey) {
    case vk::Shift:
      return query_().testFlag(Qt::ShiftModifier);
    case vk::Control:
      return query_().testFlag(Qt::ControlModifier);
    case vk::Menu:
      return query_().testFlag(Qt::AltModifier);
    default:
      return KeyTable::IsDown(virtualKey);
  }
}

void QtKeyState::Clear() {
  ReleaseAll();
  // Also forgets which scan codes are down, so a later raw release releases nothing. The last code
  // for each scan code is kept, so a raw press can still be recognised.
  pressedByScanCode_.clear();
}

void QtKeyState::HandleEvent(QObject* watched, QEvent* event) {
  if (!event) return;
  switch (event->type()) {
    // A key bound to a shortcut never arrives as a press; the override query
    // that precedes every press does.
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const auto* ke = static_cast<const QKeyEvent*>(event);
      const bool release = event->type() == QEvent::KeyRelease;
      // Auto-repeat comes as release and press pairs: the key stays held.
      if (release && ke->isAutoRepeat()) return;
      const int code = VirtualKeyOf(*ke);
      const quint32 scan = ke->nativeScanCode();
      if (!release) {
        if (code) Press(code);
        // The code is recorded both as pressed and as the latest code for this scan code. A
        // ShortcutOverride followed by a KeyPress writes the same entries twice and leaves the
        // same state.
        if (code && scan) pressedByScanCode_[scan] = lastCodeByScanCode_[scan] = code;
      } else {
        if (code) Release(code);
        // Also releases whatever this scan code pressed, in case the release's Qt key maps to a
        // different code than the press did.
        if (scan) HandleNativeKey(scan, false);
      }
      return;
    }
    case QEvent::ApplicationDeactivate:
      Clear();
      return;
    case QEvent::ApplicationStateChange:
      if (static_cast<const QApplicationStateChangeEvent*>(event)->applicationState() !=
          Qt::ApplicationActive)
        Clear();
      return;
    default:
      if (KeysMayHaveMoved(watched, *event)) Resync();
      // A window shown may have brought filters of its own (the workspace
      // takes Ctrl+Tab in one): this one goes before them again.
      if (event->type() == QEvent::Show && watched && watched->isWidgetType() &&
          static_cast<const QWidget*>(watched)->isWindow())
        StayFirst();
      return;
  }
}

void QtKeyState::HandleNativeKey(quint32 scanCode, bool press) {
  if (press) {
    // A key the program knows going down again: held, whether or not Qt
    // hands the press on.
    const auto known = lastCodeByScanCode_.find(scanCode);
    // A raw press of a key that Qt never mapped is ignored.
    if (known == lastCodeByScanCode_.end()) return;
    Press(known->second);
    pressedByScanCode_[scanCode] = known->second;
    return;
  }
  const auto it = pressedByScanCode_.find(scanCode);
  // Only keys recorded as pressed through their scan code are released here.
  if (it == pressedByScanCode_.end()) return;
  Release(it->second);
  pressedByScanCode_.erase(it);
}

void QtKeyState::Resync() {
  std::array<bool, 256> held{};
  if (!held_ || !held_(held)) {
    // When the X keymap cannot be read, nothing can be confirmed, so every key is released.
    Clear();
    return;
  }
  // Only keys the table saw go down stay: one the program never saw pressed
  // (held in another program when this one came to the front) is no key of
  // ours.
  std::array<bool, 256> keep{};
  for (auto it = pressedByScanCode_.begin(); it != pressedByScanCode_.end();) {
    // Treats the recorded scan code as an X key code. For example, Ctrl pressed with scan 37 keeps
    // 0x11 only while the server still reports key 37 held.
    if (it->first < held.size() && held[it->first]) {
      if (it->second >= 0 && it->second < 256) keep[static_cast<size_t>(it->second)] = true;
      ++it;
    } else {
      it = pressedByScanCode_.erase(it);
    }
  }
  // Releases every code not confirmed, including codes pressed without a scan code.
  for (int vk = 0; vk < 256; ++vk)
    if (!keep[static_cast<size_t>(vk)]) Release(vk);
}

void QtKeyState::StayFirst() {
  // Several windows shown in one pass of the event loop schedule a single reinstall.
  if (firstPending_) return;
  firstPending_ = true;
  // Not from inside the filter chain that is running.
  QTimer::singleShot(0, this, [this] {
    firstPending_ = false;
    // Installing the filter again moves it back in front of filters added since.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  });
}

bool QtKeyState::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef QUILL_HAVE_XCB
  if (!message || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // Masking the top bit also admits key events that another client sent.
  const uint8_t type = event->response_type & 0x7F;
  // detail holds the X key code. Key press and key release events share this layout in xcb.
  if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
    HandleNativeKey(static_cast<const xcb_key_press_event_t*>(message)->detail,
                    type == XCB_KEY_PRESS);
#else
  (void)eventType;
  (void)message;
#endif
  // Never consumes the event, so Qt still handles it.
  return false;
}

bool QtKeyState::eventFilter(QObject* watched, QEvent* event) {
  HandleEvent(watched, event);
  // The base implementation returns false, so no event is ever filtered out.
  return QObject::eventFilter(watched, event);
}
