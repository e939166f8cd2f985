#include "app/windows/tool_window.h"

#include <QChildEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/core/program_state.h"
#include "app/core/shortcuts.h"
#include "platform/qt/qt_window_kind.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"

namespace {
constexpr const char* kHintProperty = "quilloramaHint";
// Stored places beyond this are damaged values; clamping them first keeps
// the rectangle arithmetic from overflowing.
constexpr int kFarAway = 1 << 20;

// A control's hint: the one SetHint gave it, else the status tip the
// localisation set.
QString HintOf(const QObject* control) {
  if (const QVariant hint = control->property(kHintProperty); hint.isValid())
    return hint.toString();
  if (const auto* widget = qobject_cast<const QWidget*>(control)) return widget->statusTip();
  return {};
}

// Every tool window, in the order they were made.
std::vector<TToolWindow*>& Instances() {
  static std::vector<TToolWindow*> list;
  return list;
}

// The frame of the first tool window the window manager framed: windows not
// shown yet are placed as if they had the same (they have the same kind).
QMargins& LearnedMargins() {
  static QMargins margins;
  return margins;
}

// One re-placing at a time per program, after the events that asked for it.
constexpr const char* kReplacePending = "quilloramaReplacePending";

// How many of a window's latest requested places are remembered, and how
// often in a row it takes its place again after a late answer.
constexpr size_t kAskedKept = 16;
constexpr int kReplacingsAllowed = 4;

constexpr Qt::WindowFlags kToolFlags =
    Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

}  // namespace

namespace {
std::optional<bool>& PlacesOverride() {
  static std::optional<bool> places;
  return places;
}
}  // namespace

bool PlatformPlacesWindows() {
  if (const std::optional<bool> places = PlacesOverride()) return *places;
  // "wayland", "wayland-egl" and the like: Qt 6 offers no public question
  // for the window-management capability.
  return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void SetPlatformPlacesWindowsForTest(std::optional<bool> places) {
  PlacesOverride() = places;
}

QRect ScreenAreaAt(QPoint point) {
  QRect area(0, 0, FullScreenClientWidth(), FullScreenClientHeight());
  const QScreen* primary = QGuiApplication::primaryScreen();
  const QScreen* at = QGuiApplication::screenAt(point);
  if (at && at != primary) return at->availableGeometry();
  // The metrics leave a caption's height off the bottom; a window may still
  // stand there.
  if (primary) {
    const QRect real = primary->availableGeometry();
    if (real.width() >= area.width() && real.height() >= area.height()) area = real;
  }
  return area;
}

QRect KeptInside(QRect outer, const QRect& area) {
  outer.setWidth(std::clamp(outer.width(), 1, std::max(1, area.width())));
  outer.setHeight(std::clamp(outer.height(), 1, std::max(1, area.height())));
  const int left =
      std::clamp(outer.left(), area.left(), area.left() + area.width() - outer.width());
  const int top = std::clamp(outer.top(), area.top(), area.top() + area.height() - outer.height());
  outer.moveTo(left, top);
  return outer;
}

TToolWindow::TToolWindow(ProgramState& program, QWidget* frame, const char* formName)
    : QWidget(frame, kToolFlags), program_(program) {
  setObjectName(QString::fromLatin1(formName));
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setFocusPolicy(Qt::StrongFocus);
  Instances().push_back(this);
}

TToolWindow::~TToolWindow() {
  auto& list = Instances();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

QMargins TToolWindow::FrameMargins() const {
  if (const QWindow* handle = windowHandle(); handle && isVisible()) {
    const QMargins own = handle->frameMargins();
    if (!own.isNull()) return own;
  }
  return LearnedMargins();
}

QSize TToolWindow::OuterSize() const {
  return size().grownBy(FrameMargins());
}

void TToolWindow::MoveOuterTo(int left, int top) {
  // QWidget::move places the frame's corner for a top-level window.
  placing_ = true;
  move(left, top);
  placing_ = false;
  lastPlaced_ = pos();
  // The window manager answers each request in its own time: an answer to
  // an earlier one may come after a later one was met.
  if (asked_.size() >= kAskedKept) asked_.erase(asked_.begin());
  asked_.push_back({pos(), geometry().topLeft()});
}

void TToolWindow::UseCloseBoxOnly() {
  setWindowFlags(kToolFlags);
}

void TToolWindow::UseNoCaptionButtons() {
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

void TToolWindow::SetFixedClientSize(int width, int height) {
  setFixedSize(width, height);
}

void TToolWindow::KeepOnScreen() {
  const QMargins m = FrameMargins();
  const QRect outer(pos(), OuterSize());
  const QRect kept = KeptInside(outer, ScreenAreaAt(outer.center()));
  if (kept.size() != outer.size()) {
    const QSize client = kept.size().shrunkBy(m).expandedTo(minimumSize()).boundedTo(maximumSize());
    resize(client);
  }
  // A window larger than the screen even at its smallest keeps its corner
  // on the screen.
  const QRect again = KeptInside(QRect(kept.topLeft(), OuterSize()), ScreenAreaAt(kept.center()));
  MoveOuterTo(again.left(), again.top());
}

void TToolWindow::PlaceAtDefault() {
  SetDefaultPosition();
  KeepOnScreen();
  atDefault_ = true;
}

void TToolWindow::PlaceDefaultsAgain(ProgramState& program) {
  std::vector<TToolWindow*> done;
  for (ToolWindowId id : {ToolWindowId::Brush, ToolWindowId::Color, ToolWindowId::Layer,
                          ToolWindowId::Preview, ToolWindowId::Tools, ToolWindowId::Select}) {
    TToolWindow* w = program.ToolWindow(id);
    if (!w) continue;
    done.push_back(w);
    w->PlaceAgain();
  }
  // The others (the chat and network windows) in the order they were made.
  const std::vector<TToolWindow*> all = Instances();
  for (TToolWindow* w : all)
    if (&w->program_ == &program && std::find(done.begin(), done.end(), w) == done.end())
      w->PlaceAgain();
}

void TToolWindow::PlaceAgain() {
  if (atDefault_)
    PlaceAtDefault();
  else if (isVisible())
    // A stored place was brought onto the screen by the client size alone.
    KeepOnScreen();
}

void TToolWindow::RestorePlace(const char* leftName, const char* topName, const char* widthName,
                               const char* heightName, QSize defaultSize) {
  SettingsStore& s = program_.Settings();
  const auto left = s.ReadInteger(kQuilloramaKey, leftName);
  const auto top = s.ReadInteger(kQuilloramaKey, topName);
  const QPoint stored(std::clamp(left.value_or(0), -kFarAway, kFarAway),
                      std::clamp(top.value_or(0), -kFarAway, kFarAway));
  if (widthName && heightName) {
    int w = s.ReadInteger(kQuilloramaKey, widthName).value_or(defaultSize.width());
    int h = s.ReadInteger(kQuilloramaKey, heightName).value_or(defaultSize.height());
    // A side the screen cannot show is a damaged value, not a wish: it
    // takes the default, as the main window's bounds do, rather than a
    // window stretched over the whole screen.
    const QSize screen = ScreenAreaAt(stored).size().shrunkBy(FrameMargins());
    if (w <= 0 || w > screen.width()) w = defaultSize.width();
    if (h <= 0 || h > screen.height()) h = defaultSize.height();
    // Within the window's own limits and the screen before anything is
    // sized from it: the buffers of the list and the preview follow the
    // window's size.
    resize(QSize(w, h)
               .boundedTo(screen)
               .expandedTo(minimumSize())
               .boundedTo(maximumSize())
               .expandedTo(QSize(1, 1)));
  }
  PlaceAtDefault();
  if ((!left && !top) || !PlatformPlacesWindows()) return;
  QPoint p = pos();
  if (left) p.setX(stored.x());
  if (top) p.setY(stored.y());
  MoveOuterTo(p.x(), p.y());
  KeepOnScreen();
  atDefault_ = false;
}

void TToolWindow::StorePlace(const char* leftName, const char* topName, const char* widthName,
                             const char* heightName) const {
  SettingsStore& s = program_.Settings();
  if (PlatformPlacesWindows()) {
    s.WriteInteger(kQuilloramaKey, leftName, pos().x());
    s.WriteInteger(kQuilloramaKey, topName, pos().y());
  }
  if (widthName && heightName) {
    s.WriteInteger(kQuilloramaKey, widthName, width());
    s.WriteInteger(kQuilloramaKey, heightName, height());
  }
}

namespace {

bool TakesText(const QObject& o) {
  return o.inherits("QLineEdit") || o.inherits("QAbstractSpinBox") ||
         o.inherits("QPlainTextEdit") || o.inherits("QTextEdit");
}

}  // namespace

void TToolWindow::SetHint(QWidget* control, const QString& text) {
  control->setToolTip(text);
  control->setProperty(kHintProperty, text);
  control->installEventFilter(this);
}

void TToolWindow::showEvent(QShowEvent* event) {
  if (atDefault_) PlaceAtDefault();
  // Before the window is mapped: the window manager reads its kind then.
  if (QWindow* handle = windowHandle()) MarkAsToolPalette(*handle);
  QWidget::showEvent(event);
}

bool TToolWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::Move:
      FrameMayHaveChanged(true);
      break;
    case QEvent::Resize:
    case QEvent::Show:
      FrameMayHaveChanged(false);
      break;
    default:
      break;
  }
  return handled;
}

void TToolWindow::FrameMayHaveChanged(bool moved) {
  const QWindow* handle = windowHandle();
  if (!handle || !isVisible()) return;
  const QMargins m = handle->frameMargins();
  if (m != knownMargins_) {
    // The window manager has framed the window (or changed its frame): the
    // default places computed without it overlap and leave the screen.
    knownMargins_ = m;
    if (!m.isNull()) LearnedMargins() = m;
    ProgramState* program = &program_;
    if (!program->property(kReplacePending).toBool()) {
      program->setProperty(kReplacePending, true);
      QTimer::singleShot(0, program, [program] {
        program->setProperty(kReplacePending, false);
        PlaceDefaultsAgain(*program);
      });
    }
    return;
  }
  if (!moved || placing_ || !atDefault_) return;
  if (pos() == lastPlaced_) {
    replacings_ = 0;
    return;
  }
  // A place this window asked for before (by its frame's corner, or by its
  // client's when the frame was not known yet): the window manager answered
  // an earlier request late, after the window had reached its latest place.
  // That is no move of the user's; the window takes its place again (a few
  // times at most, should the manager keep it from there).
  const QPoint client = geometry().topLeft();
  const bool answer = std::any_of(asked_.begin(), asked_.end(), [&](const auto& place) {
    return place.first == pos() || place.second == client;
  });
  if (answer) {
    if (replacings_ < kReplacingsAllowed) {
      ++replacings_;
      QTimer::singleShot(0, this, [this] {
        if (atDefault_ && isVisible() && pos() != lastPlaced_) PlaceAtDefault();
      });
    }
    return;
  }
  // The user moved the window: it keeps its place from now on.
  atDefault_ = false;
  asked_.clear();
}

void TToolWindow::keyPressEvent(QKeyEvent* event) {
  // A key a text field passed on (a bare Shift for a capital letter, say)
  // is still that field's: it never reaches the tool keys.
  const QWidget* focus = focusWidget();
  if (!focus || !TakesText(*focus)) ForwardShortcutKey(*event);
  event->accept();
}

void TToolWindow::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // Keys pressed on a control reach the shortcut handler too.
  if (event->added() && event->child()->isWidgetType()) event->child()->installEventFilter(this);
}

bool TToolWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      if (auto* key = static_cast<QKeyEvent*>(event);
          key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        ForwardShortcutKey(*key);
        return true;
      }
      // Controls that take text keep their keys; every other key is a
      // shortcut.
      if (!TakesText(*watched)) {
        ForwardShortcutKey(*static_cast<QKeyEvent*>(event));
        return true;
      }
      break;
    case QEvent::Enter:
      if (const QString hint = HintOf(watched); !hint.isEmpty()) program_.ShowHint(hint);
      break;
    case QEvent::Leave:
      if (!HintOf(watched).isEmpty()) program_.ShowHint(QString());
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}
