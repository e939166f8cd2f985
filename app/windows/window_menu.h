// The Window and Network menus' commands: arranging the document windows of
// the frame's workspace (our own cascade that keeps each window's size, a
// horizontal tiling, the icons of minimised windows, minimise all), the list
// of open document windows, showing, hiding and placing the tool windows
// through the program state's registry, and the web pages.
#pragma once
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QUrl>
#include <functional>
#include <vector>

#include "app/core/program_state.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

// Opens an address in the user's browser; nothing is reported back.
using UrlOpener = std::function<void(const QUrl&)>;

// The maker's pages: fixed addresses, nothing from outside goes into them.
QUrl HomepageUrl();
QUrl UploadUrl();
QUrl LatestVersionUrl();

// Where a new document window of `size` goes in a workspace of `workspace`
// so that none of `covers` (the tool windows, in the workspace's
// coordinates) lies over it: the free place nearest the top left, moved on
// by `cascade` when that is free as well (the second and later windows);
// where no place is free, the one least covered.
QPoint ClearPlaceFor(QSize size, QSize workspace, const std::vector<QRect>& covers,
                     QPoint cascade = {});

// Also routes TAB in the program's own windows (the frame, its drawing
// windows and tool windows; not dialogs, whose TAB moves the focus): a plain
// TAB goes to the shortcut handler before any focus chain takes it, and
// Ctrl+Tab and Ctrl+Shift+Tab step to the next and the previous drawing
// window.
class WindowMenu : public QObject {
  Q_OBJECT

 public:
  WindowMenu(QMdiArea& area, ProgramState& program, QObject* parent = nullptr);

  // Each window keeps its size (one too large for the pile is made to fit);
  // each one further right and down by a title
  // bar's height, starting again at the top left where one would leave the
  // workspace. The active window ends on top.
  void WindowCascadeItemClick();
  // Full-width rows from top to bottom; with more than three windows a grid
  // of floor(sqrt(n)) columns and the rows that takes, filled row by row, the
  // last row's windows widened to fill it.
  void WindowTileItemClick();
  // The minimised windows in a row along the bottom, from the left.
  void WindowArrangeItemClick();
  // From the last window in the frame's list to the first.
  void WindowMinimizeItemClick();

  // The document windows at the end of the Window menu: "&1 caption" and so
  // on, the active one checked. Replaces the ones added before.
  void FillWindowList(QMenu& menu);

  // The tool windows the frame made; a window not made is left out.
  void ToggleToolWindow(ToolWindowId id);
  // Colour, brush, preview and layer windows, in this order; not the toolbox.
  void ShowAllToolItemClick();
  // The default places of the brush, colour, layer and preview windows and
  // the toolbox, in this order (the later ones build on the earlier); no
  // window is shown or hidden.
  void DefaultToolPosItemClick();

  // A new or opened document's window: placed where the tool windows leave
  // it clear (the windowCount'th window one cascade step on, when that is
  // clear too).
  void PlaceNewWindow(QMdiSubWindow& window, int windowCount);
  // The next (or previous) drawing window in the order they were made.
  void StepDrawWindow(bool forward);

  void NetHomepageItemClick() { Open(HomepageUrl()); }
  void NetUploadItemClick() { Open(UploadUrl()); }
  void NetLatestItemClick() { Open(LatestVersionUrl()); }
  // QDesktopServices unless a test installs its own.
  void SetUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Open(const QUrl& url);

  QMdiArea& area_;
  ProgramState& program_;
  UrlOpener opener_;
};
