#include "app/windows/window_menu.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/core/shortcuts.h"
#include "app/windows/tool_window.h"
#include "platform/key_state.h"

namespace {

constexpr const char* kListProperty = "quilloramaWindowList";

// A window the workspace resized lays its document out at once, whether it
// is active or not: an inactive one would keep showing the old size until
// clicked.
void FollowNewSize(QMdiSubWindow* sub) {
  if (QLayout* layout = sub->layout()) layout->activate();
  if (QWidget* inside = sub->widget(); inside && inside->geometry() != sub->contentsRect())
    inside->setGeometry(sub->contentsRect());
  // Painted again once the new layout is in place: a paint made during the
  // resize may land at the old size.
  if (QPointer<QWidget> inside = sub->widget())
    QTimer::singleShot(0, inside, [inside] {
      if (!inside) return;
      inside->update();
      for (QWidget* child : inside->findChildren<QWidget*>()) child->update();
    });
}

int TitleHeight(QMdiSubWindow* sub) {
  const int h = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
  return std::max(h, 8);
}

}  // namespace

QUrl HomepageUrl() {
  return QUrl(QStringLiteral("https://www.hollowfinch.net/"));
}

QUrl UploadUrl() {
  return QUrl(QStringLiteral("https://www.hollowfinch.net/cgi/portraitRegister.cgi"));
}

QUrl LatestVersionUrl() {
  return QUrl(QStringLiteral("https://www.hollowfinch.net/quillorama/ko/"));
}

WindowMenu::WindowMenu(QMdiArea& area, ProgramState& program, QObject* parent)
    : QObject(parent), area_(area), program_(program) {
  opener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // Made after the workspace: this filter sees a key before the
  // workspace's own, which would take Ctrl+Tab for its switcher.
  qApp->installEventFilter(this);
}

bool WindowMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) return false;
  // The widget with the focus is the first to get the key (the platform
  // window before it is no widget).
  const auto* widget = qobject_cast<const QWidget*>(watched);
  if (!widget) return false;
  const QWidget* window = widget->window();
  const QWidget* frame = area_.window();
  const bool ours =
      window == frame || (window->parentWidget() && window->parentWidget()->window() == frame);
  if (!ours || window->inherits("QDialog") || window->windowType() == Qt::Popup ||
      QApplication::activeModalWidget())
    return false;
  const KeyModifiers m = ModifiersOf(*key);
  if (m.ctrl) {
    StepDrawWindow(!m.shift && key->key() == Qt::Key_Tab);
  } else if (ShortcutTarget* target = CurrentShortcutTarget(); target && !key->isAutoRepeat()) {
    // A held TAB repeats at the tick's pace, not the keyboard's.
    HandleShortcutKey(vk::Tab, *target, m);
  }
  return true;
}

void WindowMenu::StepDrawWindow(bool forward) {
  if (forward)
    area_.activateNextSubWindow();
  else
    area_.activatePreviousSubWindow();
}

QPoint ClearPlaceFor(QSize size, QSize workspace, const std::vector<QRect>& covers,
                     QPoint cascade) {
  auto covered = [&](QPoint at) {
    const QRect window(at, size);
    int64_t area = 0;
    for (const QRect& r : covers) {
      const QRect both = window.intersected(r);
      if (!both.isEmpty()) area += int64_t(both.width()) * both.height();
    }
    return area;
  };
  // Inside the workspace; one larger than it starts at its top or left.
  auto fits = [&](QPoint at) {
    return at.x() >= 0 && at.y() >= 0 &&
           (at.x() + size.width() <= workspace.width() || at.x() == 0) &&
           (at.y() + size.height() <= workspace.height() || at.y() == 0);
  };
  std::vector<int> xs{0}, ys{0};
  for (const QRect& r : covers) {
    xs.push_back(r.right() + 1);
    xs.push_back(r.left() - size.width());
    ys.push_back(r.bottom() + 1);
    ys.push_back(r.top() - size.height());
  }
  QPoint best(0, 0);
  int64_t bestCover = -1;
  for (int y : ys)
    for (int x : xs) {
      const QPoint at(x, y);
      if (!fits(at)) continue;
      const int64_t cover = covered(at);
      const bool nearer =
          x + y < best.x() + best.y() || (x + y == best.x() + best.y() && y < best.y());
      if (bestCover < 0 || cover < bestCover || (cover == bestCover && nearer)) {
        best = at;
        bestCover = cover;
      }
    }
  const QPoint next = best + cascade;
  if (cascade != QPoint() && fits(next) && covered(next) <= bestCover) return next;
  return best;
}

void WindowMenu::PlaceNewWindow(QMdiSubWindow& window, int windowCount) {
  if (window.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) return;
  const QWidget* workspace = area_.viewport();
  std::vector<QRect> covers;
  for (ToolWindowId id : {ToolWindowId::Preview, ToolWindowId::Tools, ToolWindowId::Layer,
                          ToolWindowId::Brush, ToolWindowId::Color}) {
    const TToolWindow* tool = program_.ToolWindow(id);
    if (!tool) continue;
    // Hidden by TAB or not: TAB brings it back to the same place.
    const QRect outer(tool->pos(),
                      tool->isVisible() ? tool->frameGeometry().size() : tool->OuterSize());
    covers.emplace_back(workspace->mapFromGlobal(outer.topLeft()), outer.size());
  }
  // One caption's step per window already open, as the cascade does.
  constexpr int kStep = 16;
  const int step = kStep * std::max(0, windowCount - 1);
  window.move(ClearPlaceFor(window.size(), workspace->size(), covers, QPoint(step, step)));
}

void WindowMenu::Open(const QUrl& url) {
  if (opener_) opener_(url);
}

void WindowMenu::WindowCascadeItemClick() {
  // Stacking order: the one in front is placed last and stays in front.
  QList<QMdiSubWindow*> subs;
  for (QMdiSubWindow* sub : area_.subWindowList(QMdiArea::StackingOrder)) {
    if (!sub->isVisible() || sub->isMinimized()) continue;
    if (sub->isMaximized()) sub->showNormal();
    subs << sub;
  }
  const QSize space = area_.viewport()->size();
  if (subs.isEmpty()) return;
  // A window too large for the pile (after a tiling every window is as wide
  // as the workspace) is made small enough that the whole pile fits; at
  // least half the workspace, so that many windows still start over at the
  // top left instead of shrinking to nothing.
  const int n = static_cast<int>(subs.size());
  const int pile = (n - 1) * TitleHeight(subs.front());
  const QSize largest(std::max(space.width() - pile, space.width() / 2),
                      std::max(space.height() - pile, space.height() / 2));
  int x = 0, y = 0;
  for (QMdiSubWindow* sub : subs) {
    const int step = TitleHeight(sub);
    if (sub->width() > largest.width() || sub->height() > largest.height()) {
      sub->resize(sub->size().boundedTo(largest).expandedTo(sub->minimumSizeHint()));
      FollowNewSize(sub);
    }
    if ((x > 0 && x + sub->width() > space.width()) ||
        (y > 0 && y + sub->height() > space.height())) {
      x = 0;
      y = 0;
    }
    sub->move(x, y);
    sub->raise();
    x += step;
    y += step;
  }
}

void WindowMenu::WindowTileItemClick() {
  QList<QMdiSubWindow*> subs;
  for (QMdiSubWindow* sub : area_.subWindowList(QMdiArea::CreationOrder)) {
    if (!sub->isVisible() || sub->isMinimized()) continue;
    if (sub->isMaximized()) sub->showNormal();
    subs << sub;
  }
  const int n = static_cast<int>(subs.size());
  if (n == 0) return;
  const QSize space = area_.viewport()->size();
  int rows = n, cols = 1;
  if (n > 3) {
    cols = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n))));
    rows = (n + cols - 1) / cols;
  }
  const int rowHeight = std::max(1, space.height() / rows);
  int i = 0;
  for (int r = 0; r < rows && i < n; ++r) {
    const int inRow = std::min(cols, n - i);
    const int colWidth = std::max(1, space.width() / inRow);
    for (int c = 0; c < inRow; ++c, ++i) {
      const int w = c == inRow - 1 ? space.width() - c * colWidth : colWidth;
      const int h = r == rows - 1 ? space.height() - r * rowHeight : rowHeight;
      subs[i]->setGeometry(c * colWidth, r * rowHeight, w, h);
      FollowNewSize(subs[i]);
    }
  }
}

void WindowMenu::WindowArrangeItemClick() {
  const QSize space = area_.viewport()->size();
  int x = 0, y = space.height();
  int rowHeight = 0;
  for (QMdiSubWindow* sub : area_.subWindowList(QMdiArea::CreationOrder)) {
    if (!sub->isMinimized()) continue;
    const QSize s = sub->size();
    if (x > 0 && x + s.width() > space.width()) {
      x = 0;
      y -= rowHeight;
      rowHeight = 0;
    }
    if (rowHeight == 0) rowHeight = s.height();
    sub->move(x, y - s.height());
    x += s.width();
  }
}

void WindowMenu::WindowMinimizeItemClick() {
  const QList<QMdiSubWindow*> subs = area_.subWindowList(QMdiArea::CreationOrder);
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) (*it)->showMinimized();
  WindowArrangeItemClick();
}

void WindowMenu::FillWindowList(QMenu& menu) {
  for (QAction* a : menu.actions())
    if (a->property(kListProperty).isValid()) {
      menu.removeAction(a);
      a->deleteLater();
    }
  const QList<QMdiSubWindow*> subs = area_.subWindowList(QMdiArea::CreationOrder);
  if (subs.isEmpty()) return;
  QMdiSubWindow* active = area_.activeSubWindow();
  if (!active) active = area_.currentSubWindow();
  if (!active) {
    const auto history = area_.subWindowList(QMdiArea::ActivationHistoryOrder);
    if (!history.isEmpty()) active = history.last();
  }
  QAction* separator = menu.addSeparator();
  separator->setProperty(kListProperty, true);
  int n = 0;
  for (QMdiSubWindow* sub : subs) {
    ++n;
    QAction* a = menu.addAction(QStringLiteral("&%1 %2").arg(n).arg(sub->windowTitle()));
    a->setProperty(kListProperty, true);
    a->setObjectName(QStringLiteral("WindowListItem%1").arg(n));
    a->setCheckable(true);
    a->setChecked(sub == active);
    QMdiArea* area = &area_;
    QPointer<QMdiSubWindow> target = sub;
    connect(a, &QAction::triggered, this, [area, target] {
      if (!target) return;
      if (target->isMinimized()) target->showNormal();
      area->setActiveSubWindow(target);
    });
  }
}

void WindowMenu::ToggleToolWindow(ToolWindowId id) {
  if (TToolWindow* w = program_.ToolWindow(id)) w->setVisible(!w->isVisible());
}

void WindowMenu::ShowAllToolItemClick() {
  for (ToolWindowId id :
       {ToolWindowId::Color, ToolWindowId::Brush, ToolWindowId::Preview, ToolWindowId::Layer})
    if (TToolWindow* w = program_.ToolWindow(id)) w->show();
}

void WindowMenu::DefaultToolPosItemClick() {
  for (ToolWindowId id : {ToolWindowId::Brush, ToolWindowId::Color, ToolWindowId::Layer,
                          ToolWindowId::Preview, ToolWindowId::Tools})
    if (TToolWindow* w = program_.ToolWindow(id)) w->PlaceAtDefault();
}
