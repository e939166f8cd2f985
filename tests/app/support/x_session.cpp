/*
 * Runs chosen tests under a private X server. Start launches Xvfb, reads the display number it
 * prints, then launches openbox on that display and polls xprop until the window manager has
 * claimed the screen. RunTests starts this same executable again with DISPLAY, the xcb platform
 * and the marker variable set, so InsideXSession() is true in the child. The xprop helpers read
 * root and window properties through a short-lived xprop process. The input helpers resolve Xlib
 * and XTest functions at run time and send synthetic pointer and key events on the application's
 * own X connection, so they need the application to run on X and return false elsewhere.
 */
#include "x_session.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <iterator>
#include <optional>

namespace {

// Set only in the environment of the child that RunTests starts; InsideXSession checks only that
// it is set, not its value.
constexpr const char* kMarker = "QUILL_X_SESSION";

// Ends a child process with terminate first, then kill if it has not exited within 10 s; a null
// pointer is left as is.
void Stop(std::unique_ptr<QProcess>& p) {
  if (!p) return;
  if (p->state() != QProcess::NotRunning) {
    p->terminate();
    if (!p->waitForFinished(10000)) {
      p->kill();
      p->waitForFinished(10000);
    }
  }
  // Resetting leaves the pointer null, so a second Stop on the same member does nothing.
  p.reset();
}

// Runs xprop against the given display with a copy of this process's environment and DISPLAY
// replaced, and returns only its standard output. An xprop that hangs past 30 s is killed and
// yields an empty string, which the callers read as failure.
QString Run(const QString& display, const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  p.setProcessEnvironment(env);
  p.start("xprop", args);
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

}  // namespace

// The window manager is stopped before the X server it runs on.
XSession::~XSession() {
  Stop(manager_);
  Stop(server_);
}

// Checks only that the three programs are found on PATH, not that they start.
bool XSession::Available() {
  return !QStandardPaths::findExecutable("Xvfb").isEmpty() &&
         !QStandardPaths::findExecutable("openbox").isEmpty() &&
         !QStandardPaths::findExecutable("xprop").isEmpty();
}

bool XSession::Start(int width, int height, QString* why) {
  // The server picks a free display itself and names it on its output.
  server_ = std::make_unique<QProcess>();
  // With -displayfd 1, Xvfb writes the display number it chose and a newline to its standard
  // output, so stdout is kept apart from stderr for reading that number.
  server_->setProcessChannelMode(QProcess::SeparateChannels);
  server_->start("Xvfb", {"-displayfd", "1", "-screen", "0",
                          QStringLiteral("%1x%2x24").arg(width).arg(height), "-nolisten", "tcp"});
  // One 60 s deadline covers both the wait for the display number and the wait for openbox below.
  QDeadlineTimer deadline(60000);
  QByteArray out;
  // Reads in 500 ms slices until a whole line has arrived, the deadline passes or Xvfb exits; a
  // server that dies early ends the wait at once instead of after 60 s.
  while (!out.contains('\n') && !deadline.hasExpired() &&
         server_->state() != QProcess::NotRunning) {
    server_->waitForReadyRead(500);
    out += server_->readAllStandardOutput();
  }
  bool ok = false;
  // Output "1\n" trims to 1 and gives display ":1"; empty or partial output fails toInt, and
  // Xvfb's standard error becomes the reason.
  const int number = out.trimmed().toInt(&ok);
  if (!ok) {
    *why = "Xvfb named no display: " + QString::fromLocal8Bit(server_->readAllStandardError());
    return false;
  }
  display_ = QStringLiteral(":%1").arg(number);

  manager_ = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display_);
  manager_->setProcessEnvironment(env);
  // Forwarded so that openbox's error messages appear in this test program's own output.
  manager_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // --sm-disable keeps openbox from trying to reach a session manager.
  manager_->start("openbox", {"--sm-disable"});
  // Running once it has claimed the screen.
  while (!deadline.hasExpired()) {
    // xprop prints "window id" only once the root window carries _NET_SUPPORTING_WM_CHECK, which a
    // compliant manager sets after taking over the screen; the check is polled every 100 ms.
    if (Run(display_, {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id")) return true;
    // A manager that has exited will never set the property, so the loop stops early instead of
    // waiting out the deadline.
    if (manager_->state() == QProcess::NotRunning) break;
    QThread::msleep(100);
  }
  *why = "openbox did not start on " + display_;
  return false;
}

// Starts the current test executable as a child with the filter and collects its merged stdout and
// stderr in *log. A child that is killed at the deadline or that crashed gives -1; otherwise the
// result is its exit code.
int XSession::RunTests(const QString& filter, QString* log, int deadlineMs) const {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display_);
  // Makes the child's Qt use the X display even where another platform plugin would be chosen by
  // default.
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert(kMarker, "1");
  // libxkbcommon-x11 hands strndup a buffer without a terminating zero,
  // which the strict string checks report (strndup stops at the length).
  if (env.contains("ASAN_OPTIONS"))
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter});
  // A child that timed out is killed, and its partial output is still returned in *log.
  if (!child.waitForFinished(deadlineMs)) {
    child.kill();
    child.waitForFinished();
    *log = QString::fromLocal8Bit(child.readAll());
    return -1;
  }
  *log = QString::fromLocal8Bit(child.readAll());
  return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

bool InsideXSession() {
  return qEnvironmentVariableIsSet(kMarker);
}

// The window id is passed to xprop as a decimal number.
QString XProp(const QString& display, unsigned long long window, const QString& property) {
  return Run(display, {"-id", QString::number(window), property});
}

// Collects each hexadecimal id that xprop prints for _NET_CLIENT_LIST_STACKING, in printed order.
// A failed xprop gives an empty list.
QStringList XStacking(const QString& display) {
  const QString line = Run(display, {"-root", "_NET_CLIENT_LIST_STACKING"});
  QStringList ids;
  // Static, so the pattern is compiled once and shared by all calls.
  static const QRegularExpression hex("0x[0-9a-fA-F]+");
  for (auto it = hex.globalMatch(line); it.hasNext();) ids << it.next().captured();
  return ids;
}

unsigned long long XActiveWindow(const QString& display) {
  static const QRegularExpression hex("0x[0-9a-fA-F]+");
  const QString line = Run(display, {"-root", "_NET_ACTIVE_WINDOW"});
  // Takes the first hex number in the answer; with no match, captured() is empty and converts to
  // 0.
  return hex.match(line).captured().toULongLong(nullptr, 16);
}

namespace {

// The parts of Xlib and XTest the helpers use, found at run time: the
// headers of the extension are not installed; its library is.
struct XCalls {
  using Motion = int (*)(Display*, int, int, int, unsigned long);
  using Button = int (*)(Display*, unsigned, int, unsigned long);
  using Flush = int (*)(Display*);
  using Move = int (*)(Display*, unsigned long, int, int);
  using Key = int (*)(Display*, unsigned, int, unsigned long);
  using KeyCode = unsigned char (*)(Display*, unsigned long);
  // Calls fills every pointer from dlsym and returns nothing unless all six resolved, so an XCalls
  // it returns never holds a null function.
  Motion motion = nullptr;
  Button button = nullptr;
  Flush flush = nullptr;
  Move move = nullptr;
  Key key = nullptr;
  KeyCode keyCode = nullptr;
  // The application's own X connection, taken from Qt; it is neither opened nor closed here.
  Display* display = nullptr;
};

// Looks the functions up again on each call but opens the libraries once. The static handles are
// set on the first call that gets past the display check and are kept, even when they are null.
std::optional<XCalls> Calls() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  // Without an X11 native interface, because of another platform plugin or no display, there is no
  // connection to send events on.
  if (!x11 || !x11->display()) return std::nullopt;
  // RTLD_LOCAL keeps these symbols out of the global namespace, so they are reached only through
  // dlsym; the handles are never closed.
  static void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
  static void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!xtst || !xlib) return std::nullopt;
  XCalls c;
  c.motion = reinterpret_cast<XCalls::Motion>(dlsym(xtst, "XTestFakeMotionEvent"));
  c.button = reinterpret_cast<XCalls::Button>(dlsym(xtst, "XTestFakeButtonEvent"));
  c.flush = reinterpret_cast<XCalls::Flush>(dlsym(xlib, "XFlush"));
  c.move = reinterpret_cast<XCalls::Move>(dlsym(xlib, "XMoveWindow"));
  c.key = reinterpret_cast<XCalls::Key>(dlsym(xtst, "XTestFakeKeyEvent"));
  c.keyCode = reinterpret_cast<XCalls::KeyCode>(dlsym(xlib, "XKeysymToKeycode"));
  if (!c.motion || !c.button || !c.flush || !c.move || !c.key || !c.keyCode) return std::nullopt;
  c.display = x11->display();
  return c;
}

}  // namespace

// Moves the pointer on screen -1, which XTest takes as the pointer's current screen, then presses
// and releases button 1. The trailing 0 is a delay in ms, so each event takes effect at once.
bool XClickAt(QPoint global) {
  const auto c = Calls();
  if (!c) return false;
  c->motion(c->display, -1, global.x(), global.y(), 0);
  c->button(c->display, 1, 1, 0);
  c->button(c->display, 1, 0, 0);
  // Without the flush, the requests could stay in Xlib's buffer, since nothing here waits for a
  // reply from the server.
  c->flush(c->display);
  return true;
}

// Opens its own handle to libX11 to turn a name such as "Escape" into a keysym. An unknown name
// gives keysym 0 and fails before any event is sent; otherwise the press and the release follow
// with no pause.
bool XTapKey(const char* keysymName) {
  static void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!xlib) return false;
  using ToKeysym = unsigned long (*)(const char*);
  auto toKeysym = reinterpret_cast<ToKeysym>(dlsym(xlib, "XStringToKeysym"));
  if (!toKeysym) return false;
  const unsigned long keysym = toKeysym(keysymName);
  return keysym != 0 && XKey(keysym, true) && XKey(keysym, false);
}

bool XMoveClient(unsigned long long window, QPoint client) {
  const auto c = Calls();
  if (!c) return false;
  // The id is narrowed to unsigned long, Xlib's window type.
  c->move(c->display, static_cast<unsigned long>(window), client.x(), client.y());
  c->flush(c->display);
  return true;
}

// Press at the start, ten motion steps, then release. For from (0,0) to (100,50), the pointer
// visits (10,5), (20,10) and so on up to (100,50); QPoint division rounds, and the tenth step
// lands exactly on `to`.
bool XDragFromTo(QPoint from, QPoint to) {
  const auto c = Calls();
  if (!c) return false;
  c->motion(c->display, -1, from.x(), from.y(), 0);
  c->button(c->display, 1, 1, 0);
  c->flush(c->display);
  constexpr int kSteps = 10;
  for (int i = 1; i <= kSteps; ++i) {
    const QPoint at = from + (to - from) * i / kSteps;
    // Each step a while after the last, as a hand moves: the window
    // manager takes the press for the start of a drag.
    QThread::msleep(30);
    c->motion(c->display, -1, at.x(), at.y(), 0);
    c->flush(c->display);
  }
  // The release also comes one step's time after the last motion.
  QThread::msleep(30);
  c->button(c->display, 1, 0, 0);
  c->flush(c->display);
  return true;
}

// Sends one event and flushes it, so a test can check the program's state between a move, a press
// and a release.
bool XPointerTo(QPoint global) {
  const auto c = Calls();
  if (!c) return false;
  c->motion(c->display, -1, global.x(), global.y(), 0);
  c->flush(c->display);
  return true;
}

bool XLeftButton(bool down) {
  const auto c = Calls();
  if (!c) return false;
  c->button(c->display, 1, down ? 1 : 0, 0);
  c->flush(c->display);
  return true;
}

bool XKey(unsigned long keysym, bool press) {
  const auto c = Calls();
  if (!c) return false;
  // Maps the keysym through the server's current keyboard map; a keysym with no key there gives
  // code 0, and the call fails before sending anything.
  const unsigned code = c->keyCode(c->display, keysym);
  if (code == 0) return false;
  c->key(c->display, code, press ? 1 : 0, 0);
  c->flush(c->display);
  return true;
}

// Presses the keys in order, then releases them in reverse, with 30 ms after each event:
// {ControlL, 's'} gives Ctrl down, s down, s up, Ctrl up. The first failure stops the sequence at
// once.
bool XKeys(const std::vector<unsigned long>& keysyms) {
  for (const unsigned long k : keysyms) {
    if (!XKey(k, true)) return false;
    // A hand's pace: each key a moment after the one before.
    QThread::msleep(30);
  }
  for (auto it = std::rbegin(keysyms); it != std::rend(keysyms); ++it) {
    if (!XKey(*it, false)) return false;
    QThread::msleep(30);
  }
  return true;
}
