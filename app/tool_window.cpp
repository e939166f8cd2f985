#include "app/tool_window.h"

#include <QChildEvent>
#include <QKeyEvent>

#include "app/program_state.h"
#include "app/shortcuts.h"
#include "platform/settings.h"

namespace {
constexpr const char* kHintProperty = "quilloramaHint";
}

TToolWindow::TToolWindow(ProgramState& program, QWidget* frame, const char* formName)
    : QWidget(frame, Qt::Tool | Qt::WindowStaysOnTopHint), program_(program) {
  setObjectName(QString::fromLatin1(formName));
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setFocusPolicy(Qt::StrongFocus);
}

QSize TToolWindow::OuterSize() const {
  const QRect outer = frameGeometry();
  return outer.isValid() && isVisible() ? outer.size() : size();
}

void TToolWindow::MoveOuterTo(int left, int top) {
  // QWidget::move places the frame's corner for a top-level window.
  move(left, top);
}

void TToolWindow::SetFixedClientSize(int width, int height) {
  setFixedSize(width, height);
}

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
  if (auto left = s.ReadInteger(kQuilloramaKey, leftName)) p.setX(*left);
  if (auto top = s.ReadInteger(kQuilloramaKey, topName)) p.setY(*top);
  MoveOuterTo(p.x(), p.y());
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

void TToolWindow::SetHint(QWidget* control, const QString& text) {
  control->setToolTip(text);
  control->setProperty(kHintProperty, text);
  control->installEventFilter(this);
}

void TToolWindow::keyPressEvent(QKeyEvent* event) {
  ForwardShortcutKey(*event);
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
      if (!watched->inherits("QLineEdit") && !watched->inherits("QAbstractSpinBox") &&
          !watched->inherits("QPlainTextEdit") && !watched->inherits("QTextEdit")) {
        ForwardShortcutKey(*static_cast<QKeyEvent*>(event));
        return true;
      }
      break;
    case QEvent::Enter:
      if (const QVariant hint = watched->property(kHintProperty); hint.isValid())
        program_.ShowHint(hint.toString());
      break;
    case QEvent::Leave:
      if (watched->property(kHintProperty).isValid()) program_.ShowHint(QString());
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}
