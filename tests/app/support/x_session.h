// Tests that only a real X server with a window manager can show (frames,
// stacking, the focus of a new box, key delivery): XSession starts Xvfb and
// openbox on a free display; RunUnderX runs chosen tests of this same test
// program again on that display, where InsideXSession() holds. The tests
// meant for the display skip everywhere else.
#pragma once
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class XSession {
 public:
  XSession() = default;
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Xvfb and openbox both installed.
  static bool Available();
  // Starts the server (width x height, 24 bits) and the window manager and
  // waits until the manager runs; false with the reason otherwise.
  bool Start(int width, int height, QString* why);
  // ":N".
  QString Display() const { return display_; }

  // Runs this test program with --gtest_filter=filter on the display;
  // returns its exit code (-1 when it did not finish within the deadline)
  // and its output in *log.
  int RunTests(const QString& filter, QString* log, int deadlineMs = 240000) const;

 private:
  std::unique_ptr<QProcess> server_;
  std::unique_ptr<QProcess> manager_;
  QString display_;
};

// This process runs on a display that XSession started.
bool InsideXSession();

// xprop's answer for one property of a window ("" when it failed).
QString XProp(const QString& display, unsigned long long window, const QString& property);
// The client windows from bottom to top, as the window manager stacks them.
QStringList XStacking(const QString& display);
// The window the window manager holds active (0 when none).
unsigned long long XActiveWindow(const QString& display);

// A press and release of the left button at a point of the screen, sent
// through the server (XTest) as a user's would be: the window manager sees
// it too. False when the extension's library is missing.
bool XClickAt(QPoint global);

// Asks the server to move a client window's corner to `client` (root
// coordinates) as a program's own request would, past Qt: the window
// manager answers it as it answers the program's. False without the
// library.
bool XMoveClient(unsigned long long window, QPoint client);
// A press and release of one key, named as X names it ("Insert",
// "Escape"), sent through the server (XTest) to the window with the focus.
bool XTapKey(const char* keysymName);
// A drag with the left button from one point of the screen to another, in
// steps, as a user's hand would make it (XTest).
bool XDragFromTo(QPoint from, QPoint to);

// X keysyms of the keys the scenes type.
namespace xk {
constexpr unsigned long Tab = 0xff09, Return = 0xff0d, Escape = 0xff1b, ShiftL = 0xffe1,
                        ControlL = 0xffe3, AltL = 0xffe9;
}  // namespace xk
// Presses or releases one key, named by its X keysym (a letter is its lower
// case: 's'), through the server (XTest) as the user's keyboard would.
bool XKey(unsigned long keysym, bool press);
// A chord as typed: the keys pressed in order, then released in reverse.
bool XKeys(const std::vector<unsigned long>& keysyms);
// The pointer to a point of the screen, and the left button pressed or
// released, one at a time, so the program sees each before the next.
bool XPointerTo(QPoint global);
bool XLeftButton(bool down);
