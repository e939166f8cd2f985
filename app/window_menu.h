// The Window and Network menus' commands: arranging the document windows of
// the frame's workspace (our own cascade that keeps each window's size, a
// horizontal tiling, the icons of minimised windows, minimise all), the list
// of open document windows, showing, hiding and placing the tool windows
// through the program state's registry, and the web pages.
#pragma once
#include <QObject>
#include <QUrl>
#include <functional>

#include "app/program_state.h"

class QAction;
class QMdiArea;
class QMenu;

// Opens an address in the user's browser; nothing is reported back.
using UrlOpener = std::function<void(const QUrl&)>;

// The maker's pages: fixed addresses, nothing from outside goes into them.
QUrl HomepageUrl();
QUrl UploadUrl();
QUrl LatestVersionUrl();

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

  void NetHomepageItemClick() { Open(HomepageUrl()); }
  void NetUploadItemClick() { Open(UploadUrl()); }
  void NetLatestItemClick() { Open(LatestVersionUrl()); }
  // QDesktopServices unless a test installs its own.
  void SetUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

 private:
  void Open(const QUrl& url);

  QMdiArea& area_;
  ProgramState& program_;
  UrlOpener opener_;
};
