// TDrawWindow: an MDI child that shows one document. The document (layers,
// event streams, replay brushes, room record, input and replay flags) and
// every edit of it live in Document; the widget is the document's view: it
// turns mouse and keys on the canvas into tool actions, pen input and the
// document's edits, keeps the scroll bars, zooms about a point and asks
// before it closes.
#pragma once
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/core/document.h"
#include "engine/channel.h"
#include "engine/display.h"
#include "platform/qt/qt_window_surface.h"

class QKeyEvent;
class QMouseEvent;
class QSinglePointEvent;
class QScrollBar;
class QWheelEvent;
class ProgramState;
class TToolMode;

class DrawCanvas;
class TPaper;

class TDrawWindow : public QWidget, public DocumentView {
  Q_OBJECT

 public:
  explicit TDrawWindow(ProgramState& program, QWidget* parent = nullptr);
  ~TDrawWindow() override;

  Document& State() { return state_; }
  TDisplay& View() { return state_.Paper.ViewTransform; }
  TPaper& Paper() { return state_.Paper; }
  TToolMode& Tools();
  ProgramState& Program() const { return program_; }
  QWidget* Canvas() const;
  QtWindowSurface& Surface() override;
  QScrollBar* HorizontalBar() const { return bar1_; }
  QScrollBar* VerticalBar() const { return bar2_; }
  void SetScroll(int horizontal, int vertical) override;
  // The client area in the view's pixels: the screen's device pixels, so
  // 100 % shows one picture pixel per pixel of the screen at any scale.
  int32_t ClientWidth() const override;
  int32_t ClientHeight() const override;
  // The client pixel under an event's position, under the mouse cursor, and
  // under a point of the screen in device pixels (the tablet's packets).
  QPoint ClientPoint(const QSinglePointEvent& event) const;
  QPoint CursorClientPoint() const;
  void ScreenToClient(int32_t& x, int32_t& y) const override;
  // An event's global position in the screen's device pixels, the unit of
  // every drag gesture.
  TPoint ScreenPoint(const QPointF& global) const;
  // The widget size whose client area holds clientW x clientH of the view's
  // pixels.
  QSize LogicalSizeOf(int32_t clientW, int32_t clientH) const;

  // The room's leave path and the document's end, before the widget goes.
  // Runs once; later calls do nothing.
  void DestroyDocument();

  // A new blank document of the size (the new-canvas dialog's call): the
  // document, its first event in stream 0, the window's caption. nullptr for
  // a size the document refuses.
  static std::unique_ptr<TDrawWindow> NewCanvas(ProgramState& program, int32_t width,
                                                int32_t height);

  // View operations.
  void Redraw() override;
  void RedrawRect(int32_t x, int32_t y, int32_t w, int32_t h);
  void RecompositeAndRedraw();
  void ResetRotation() override;
  void ZoomInAt(bool resize, int32_t x, int32_t y) override;
  void ZoomOutAt(bool resize, int32_t x, int32_t y) override;
  void ZoomResetAt(bool resize, int32_t x, int32_t y) override;
  void ScrollToCanvasPoint(bool resize, int32_t x, int32_t y) override;
  // Fits the client to the document at the current zoom when the window is
  // in the normal state, never larger than the workspace that holds it, so
  // its caption and buttons stay within reach.
  void FitToPaper();
  // The eyedropper at client point (x, y): the current layer's own pixel
  // when layerPixel is set, else the composite's, the point clamped into the
  // picture; the brush takes the colour when it differs. False when there
  // is nothing to pick from.
  bool PickColor(int32_t x, int32_t y, bool layerPixel);
  // The document point under client point (x, y).
  void ClientToPaper(int32_t& x, int32_t& y) const override;
  void RenameDocument(const QString& name);
  void SaveRecoveryTo(const QString& path);
  // The document's caption, led by "* " while it holds unsaved work.
  QString DocumentCaption() const;
  bool HasUnsavedChanges() const { return state_.Changed(); }
  // Nothing in the document is unsaved now (it was opened or saved), or
  // its work is not in any file of its own (recovered, read incomplete).
  void MarkSaved();
  void MarkChanged();
  // Puts the caption's change mark in step with the document.
  void UpdateChangedMark();
  void ShowChangedMark() override { UpdateChangedMark(); }
  void ShowCaption() override;
  // Unsaved work about to be closed: asks whether to save it first. True
  // when the document may go (saved, or the changes dropped), false on
  // Cancel or when the save did not happen. True at once without changes.
  bool OfferToSave();
  void PollGestures();
  // Refits (with refit), recomposes unless the caller already did, redraws.
  void Refresh(bool refit, bool recompose = true) override;
  // Runs work, which changes this document, on a worker while the window
  // keeps painting; the document is held (Busy) meanwhile, and the tool
  // windows are told it changed when it ends, unless notify is false (a
  // replayed step: the replay's own status brings them up to date, as it
  // does after any step). work's result.
  bool RunHeld(const QString& label, const std::function<bool()>& work, bool notify = true,
               bool keepInput = false) override;
  // One replayed step that IsHeavyStep finds heavy (a merge, a whole-layer
  // fill, a huge polygon), so that the window keeps answering: applied on a
  // worker with the document held, and composed and previewed there too;
  // the window then only paints the finished picture. A replay frame open
  // around it is shown first and goes on after it. PlayEvent's result, with
  // needRefresh false: everything is shown already.
  bool PlayHeldStep(TEventPacket& stream, TStroke& stroke, bool& needRefresh, uint16_t& code);
  uint64_t MemoryBytes() const;
  uint64_t LayerBytes() const;
  uint64_t UndoBytes() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  friend class DrawCanvas;
  class BandHost;
  void MouseDown(QMouseEvent* event);
  void MouseMove(QMouseEvent* event);
  void MouseUp(QMouseEvent* event);
  void DoubleClick(QMouseEvent* event);
  void Wheel(QWheelEvent* event);
  void ApplyBars(const struct ViewLayout& layout);
  void EndMoveLayer();
  TPoint LastScreen() const { return lastScreen_; }

  ProgramState& program_;
  Document state_;
  TPoint lastScreen_;
  int wheelAccum_ = 0;
  bool settingBars_ = false;
  DrawCanvas* canvas_ = nullptr;
  QScrollBar* bar1_ = nullptr;
  QScrollBar* bar2_ = nullptr;
  // Covers the square between the two scroll bars.
  QWidget* corner_ = nullptr;
  bool destroyed_ = false;
};

// The drawing window that shows a document, or nullptr (a document without
// a window, or shown by something else).
inline TDrawWindow* WindowOf(Document& document) {
  return dynamic_cast<TDrawWindow*>(document.Window());
}
