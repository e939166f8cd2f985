// TToolWindow: what every floating tool window of the program shares. A tool
// window is a Qt::Tool child of the main window: the window manager keeps it
// above its own main window only (not above other programs) and hides it
// with the main window when that is minimised. It has a small caption with
// a close box at most (on X it is named a toolbar window, since managers
// give Qt's utility windows minimise and maximise buttons), keeps the input
// method off, hands every key (TAB included: there is no focus chain) to the
// one shortcut handler, publishes the hints of its controls to the hint
// line, and takes its place from its default place (computed from the
// screen metrics by the window itself) and then the stored values, always
// brought onto the screen.
#pragma once
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

class ProgramState;

// The work area of the screen a window at `point` is shown on: the program's
// screen metrics for the primary screen (tests fake them), the screen's own
// available area for another screen.
QRect ScreenAreaAt(QPoint point);
// `outer` (frame included) moved, and shrunk where it is larger, so that it
// lies inside `area`.
QRect KeptInside(QRect outer, const QRect& area);

// Whether the window system lets the program know and choose where its
// windows stand. X does; Wayland does not: there every window reports 0,0
// (or a compositor's own offset), and a move is ignored.
bool PlatformPlacesWindows();
// Tests stand in for a platform that cannot (false) or can (true) place
// windows; nullopt asks the platform again.
void SetPlatformPlacesWindowsForTest(std::optional<bool> places);

class TToolWindow : public QWidget {
  Q_OBJECT

 public:
  // formName is the window's class name, which the localisation finds it by.
  TToolWindow(ProgramState& program, QWidget* frame, const char* formName);
  ~TToolWindow() override;

  ProgramState& Program() const { return program_; }

  // The frame the window manager draws around this window: its own once it
  // is known, else the one learned from another tool window, else none.
  QMargins FrameMargins() const;
  // The outer size (frame included) that the default places are computed
  // from.
  QSize OuterSize() const;
  // Moves the window's outer top-left corner to (left, top).
  void MoveOuterTo(int left, int top);

  // The default place (SetDefaultPosition), kept on the screen. The window
  // takes it again whenever a frame becomes known (its own or another's),
  // until the user moves it.
  void PlaceAtDefault();
  bool AtDefaultPlace() const { return atDefault_; }
  // Every tool window still at its default place takes it again, the five
  // main ones first in the order the later build on the earlier.
  static void PlaceDefaultsAgain(ProgramState& program);

  // Places the window at its default place, then at the stored left and top
  // (names under the program's key) where present. Sizeable windows also
  // read their stored width and height (empty names: fixed size). Whatever
  // is stored, the window ends within its size limits and on the screen.
  // Where the platform cannot place windows only the size is read.
  void RestorePlace(const char* leftName, const char* topName, const char* widthName = nullptr,
                    const char* heightName = nullptr, QSize defaultSize = {});
  // Writes the place back (the window's destruction). Where the platform
  // cannot place windows only the size is written: the place stored by a
  // session that could is kept for the next one.
  void StorePlace(const char* leftName, const char* topName, const char* widthName = nullptr,
                  const char* heightName = nullptr) const;

  // A control's hint: its tool tip, and the hint line while the mouse is on
  // it.
  void SetHint(QWidget* control, const QString& text);

  // Each window's own default place.
  virtual void SetDefaultPosition() = 0;

 protected:
  // A small caption with only a close box (every tool window's caption).
  void UseCloseBoxOnly();
  // A caption with no buttons at all.
  void UseNoCaptionButtons();
  // A client size that the user cannot change.
  void SetFixedClientSize(int width, int height);
  void keyPressEvent(QKeyEvent* event) override;
  // A window still at its default place takes it again once it is shown.
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool) override { return false; }
  bool eventFilter(QObject* watched, QEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  void KeepOnScreen();
  void PlaceAgain();
  void FrameMayHaveChanged(bool moved);

  ProgramState& program_;
  bool atDefault_ = false;
  // Inside our own move: what it reports is no move of the user's.
  bool placing_ = false;
  QPoint lastPlaced_;
  // The places asked for most recently (frame corner, client corner), and
  // how often in a row a late answer sent the window back to its place.
  std::vector<std::pair<QPoint, QPoint>> asked_;
  int replacings_ = 0;
  QMargins knownMargins_;
};
