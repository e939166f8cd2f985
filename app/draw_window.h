// TDrawWindow: an MDI child that shows and edits one document. Its state
// (document, event streams, replay brushes, room record, input and replay
// flags) lives in DrawWindowState; the widget turns mouse and keys on the
// canvas into tool actions and pen input, keeps the scroll bars, zooms about
// a point and asks before it closes.
#pragma once
#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "app/draw_window_state.h"
#include "engine/display.h"
#include "platform/qt/qt_window_surface.h"

class QScrollBar;
class TQVMain;
class TToolMode;

class DrawCanvas;

class TDrawWindow : public QWidget {
  Q_OBJECT

 public:
  explicit TDrawWindow(TQVMain& main, QWidget* parent = nullptr);
  ~TDrawWindow() override;

  // The window whose state this is, or nullptr.
  static TDrawWindow* Of(DrawWindowState& state);

  DrawWindowState& State() { return state_; }
  TDisplay& View() { return view_; }
  TToolMode& Tools();
  QWidget* Canvas() const;
  QtWindowSurface& Surface();
  QScrollBar* HorizontalBar() const { return bar1_; }
  QScrollBar* VerticalBar() const { return bar2_; }
  int32_t ClientWidth() const;
  int32_t ClientHeight() const;

  // The room's leave path and the document's end, before the widget goes.
  // Runs once; later calls do nothing.
  void DestroyDocument();

  void UndoActiveLayer();
  void RenameDocument(const QString& name);
  void SaveRecoveryTo(const QString& path);
  QString DocumentCaption() const;
  void PollGestures();
  void Refresh(bool refit);
  uint64_t MemoryBytes() const;
  uint64_t LayerBytes() const;
  uint64_t UndoBytes() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class DrawCanvas;

  TQVMain& main_;
  DrawWindowState state_;
  TDisplay view_;
  DrawCanvas* canvas_ = nullptr;
  QScrollBar* bar1_ = nullptr;
  QScrollBar* bar2_ = nullptr;
  bool destroyed_ = false;
};
