/*
 * Implements the shared base of the floating tool windows: always-on-top Qt::Tool widgets that
 * send keys to the shortcut handler, show control hints on the program's hint line and keep their
 * place in the settings. Keys reach ForwardShortcutKey through keyPressEvent and through
 * eventFilter. childEvent installs that filter on every child widget, and SetHint installs it on
 * hinted controls. RestorePlace starts from the subclass's SetDefaultPosition, and showEvent
 * repeats that default on the first show when nothing was stored.
 */
#include "app/tool_window.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <utility>

#include "app/program_state.h"
#include "app/shortcuts.h"
#include "platform/settings.h"

namespace {
// Holds the text SetHint gave; HintOf prefers it to the status tip.
constexpr const char* kHintProperty = "quilloramaHint";

// A control's hint: the one SetHint gave it, else the status tip the
// localisation set.
QString HintOf(const QObject* control) {
  if (const QVariant hint = control->property(kHintProperty); hint.isValid())
    return hint.toString();
  if (const auto* widget = qobject_cast<const QWidget*>(control)) return widget->statusTip();
  return {};
}

}  // namespace

TToolWindow::TToolWindow(ProgramState& program, QWidget* frame, const char* formName)
    : QWidget(frame, Qt::Tool | Qt::WindowStaysOnTopHint), program_(program) {
  setObjectName(QString::fromLatin1(formName));
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setFocusPolicy(Qt::StrongFocus);
}

QSize TToolWindow::OuterSize() const {
  const QRect outer = frameGeometry();
  // Before the window is shown the frame is not known, so the client size is used instead.
  return outer.isValid() && isVisible() ? outer.size() : size();
}

void TToolWindow::MoveOuterTo(int left, int top) {
  // QWidget::move places the frame's corner for a top-level window.
  move(left, top);
}

void TToolWindow::UseCloseBoxOnly() {
  // setWindowFlags hides a shown widget, so the window must be shown again afterwards.
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

void TToolWindow::SetFixedClientSize(int width, int height) {
  setFixedSize(width, height);
}

// The size is set first so SetDefaultPosition works from the restored size. Stored left and top
// then override each coordinate on its own, and a missing width or height falls back to
// defaultSize.
void TToolWindow::RestorePlace(const char* leftName, const char* topName, const char* widthName,
                               const char* heightName, QSize defaultSize) {
  SettingsStore& s = program_.Settings();
  if (widthName && heightName) {
    const int w = s.ReadInteger(kQuilloramaKey, widthName).value_or(defaultSize.width());
    const int h = s.ReadInteger(kQuilloramaKey, heightName).value_or(defaultSize.height());
    resize(w, h);
  }
  SetDefaultPosition();
  QPoint p = pos();
  const auto left = s.ReadInteger(kQuilloramaKey, leftName);
  const auto top = s.ReadInteger(kQuilloramaKey, topName);
  if (left) p.setX(*left);
  if (top) p.setY(*top);
  MoveOuterTo(p.x(), p.y());
  // A hidden window with nothing stored gets its default place again on its first show.
  placeIsDefault_ = !left && !top && !isVisible();
}

void TToolWindow::StorePlace(const char* leftName, const char* topName, const char* widthName,
                             const char* heightName) const {
  SettingsStore& s = program_.Settings();
  s.WriteInteger(kQuilloramaKey, leftName, pos().x());
  s.WriteInteger(kQuilloramaKey, topName, pos().y());
  if (widthName && heightName) {
    s.WriteInteger(kQuilloramaKey, widthName, width());
    s.WriteInteger(kQuilloramaKey, heightName, height());
  }
}

namespace {

// inherits also matches subclasses of these editors.
bool TakesText(const QObject& o) {
  return o.inherits("QLineEdit") || o.inherits("QAbstractSpinBox") ||
         o.inherits("QPlainTextEdit") || o.inherits("QTextEdit");
}

}  // namespace

// The filter makes Enter and Leave on the control update the hint line.
void TToolWindow::SetHint(QWidget* control, const QString& text) {
  control->setToolTip(text);
  control->setProperty(kHintProperty, text);
  control->installEventFilter(this);
}

void TToolWindow::showEvent(QShowEvent* event) {
  if (std::exchange(placeIsDefault_, false)) SetDefaultPosition();
  QWidget::showEvent(event);
}

void TToolWindow::keyPressEvent(QKeyEvent* event) {
  // A key a text field passed on (a bare Shift for a capital letter, say)
  // is still that field's: it never reaches the tool keys.
  const QWidget* focus = focusWidget();
  if (!focus || !TakesText(*focus)) ForwardShortcutKey(*event);
  // Accepted, so the key does not propagate to the parent.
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
      // Tab and Backtab are shortcuts from every control, text fields included, because there is
      // no focus chain; returning true consumes them.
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
      // Leave clears the line only for a control with a hint, so leaving a hintless control leaves
      // the line as it is.
      if (!HintOf(watched).isEmpty()) program_.ShowHint(QString());
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}
