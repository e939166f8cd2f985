/*
 * Builds the drawing window's widget: a canvas that takes the keyboard focus and two scroll bars
 * that never take it, with the input method off on both window and canvas. A registry keyed by the
 * address of the window's own state lets Of find the window from its state alone. DestroyDocument
 * runs once, from closing or from the destructor, and turns the tick off only when this window's
 * main object is the current instance.
 */
#include "app/draw_window.h"

#include <QCloseEvent>
#include <QScrollBar>
#include <map>

#include "app/localization.h"
#include "app/main_window.h"
#include "app/prompts.h"

class DrawCanvas : public SurfaceView {
 public:
  DrawCanvas(TDrawWindow& owner, QWidget* parent) : SurfaceView(parent), owner_(owner) {}

 private:
  [[maybe_unused]] TDrawWindow& owner_;
};

namespace {

// Function-local static, so the map is built on first use; entries live exactly from construction
// to destruction of each window.
std::map<const DrawWindowState*, TDrawWindow*>& Registry() {
  static std::map<const DrawWindowState*, TDrawWindow*> windows;
  return windows;
}

}  // namespace

TDrawWindow::TDrawWindow(TQVMain& main, QWidget* parent) : QWidget(parent), main_(main) {
  setObjectName("TDrawWindow");
  setAttribute(Qt::WA_InputMethodEnabled, false);
  canvas_ = new DrawCanvas(*this, this);
  canvas_->setFocusPolicy(Qt::StrongFocus);
  canvas_->setAttribute(Qt::WA_InputMethodEnabled, false);
  bar1_ = new QScrollBar(Qt::Horizontal, this);
  bar1_->setObjectName("ScrollBar1");
  bar2_ = new QScrollBar(Qt::Vertical, this);
  bar2_->setObjectName("ScrollBar2");
  // Without focus the bars leave the keys on the canvas; page step 0 is set on both.
  for (QScrollBar* bar : {bar1_, bar2_}) {
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setPageStep(0);
  }
  // The state is a member, so its address stays fixed for the window's life and is a usable key.
  Registry()[&state_] = this;
}

TDrawWindow::~TDrawWindow() {
  DestroyDocument();
  // Erased after DestroyDocument, so Of still finds the window while the document ends.
  Registry().erase(&state_);
}

TDrawWindow* TDrawWindow::Of(DrawWindowState& state) {
  const auto it = Registry().find(&state);
  // Null for any state not held by a live window.
  return it == Registry().end() ? nullptr : it->second;
}

TToolMode& TDrawWindow::Tools() {
  return main_.ToolMode;
}

QWidget* TDrawWindow::Canvas() const {
  return canvas_;
}

QtWindowSurface& TDrawWindow::Surface() {
  return canvas_->Surface();
}

int32_t TDrawWindow::ClientWidth() const {
  return canvas_->width();
}

int32_t TDrawWindow::ClientHeight() const {
  return canvas_->height();
}

void TDrawWindow::DestroyDocument() {
  // The flag makes a second call, from the destructor after closeEvent, do nothing.
  if (destroyed_) return;
  destroyed_ = true;
  if (TQVMain* m = TQVMain::Instance(); m == &main_) main_.SetTickMode(false);
}

void TDrawWindow::UndoActiveLayer() {}
void TDrawWindow::RenameDocument(const QString&) {}
void TDrawWindow::SaveRecoveryTo(const QString&) {}
QString TDrawWindow::DocumentCaption() const {
  return windowTitle();
}
void TDrawWindow::PollGestures() {}
void TDrawWindow::Refresh(bool) {}
uint64_t TDrawWindow::MemoryBytes() const {
  return 0;
}
uint64_t TDrawWindow::LayerBytes() const {
  return 0;
}
uint64_t TDrawWindow::UndoBytes() const {
  return 0;
}

void TDrawWindow::closeEvent(QCloseEvent* event) {
  // While the main window is closing nothing is asked; otherwise a No leaves the window open and
  // its document untouched.
  if (!main_.Closing() && !main_.Ask().AskYesNo(this, LocalizedTexts().TxtCloseDocument)) {
    event->ignore();
    return;
  }
  DestroyDocument();
  event->accept();
}
