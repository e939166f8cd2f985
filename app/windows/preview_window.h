// TPreviewWindow: the whole picture of the active document fitted into a
// small window, with a red frame around the part its drawing window shows.
// A left-button drag in it moves the view so that the picked point comes to
// the view's centre; releasing Alt there turns a rotated view back.
//
// The pictures live in the document (PreviewImage, kept current while
// painting, and PreviewFrame, the same with the frame): the window sizes
// them at each layout and draws the frame.
#pragma once
#include <QPoint>
#include <QPointer>

#include "app/windows/tool_window.h"
#include "engine/px.h"

class Document;
class TPaintBox;
struct PaintBoxMouse;

// The preview's place in a client of cw x ch for a document of pw x ph:
// aspect-fit, centred, each side at least 1.
struct PreviewLayout {
  int Left = 0, Top = 0, Width = 1, Height = 1;
  bool operator==(const PreviewLayout&) const = default;
};
PreviewLayout ComputePreviewLayout(int pw, int ph, int cw, int ch);

class TPreviewWindow : public TToolWindow {
  Q_OBJECT

 public:
  TPreviewWindow(ProgramState& program, QWidget* frame);
  ~TPreviewWindow() override;

  // Lays out when NeedLayout is set (and the client is at least 1 x 1),
  // then draws the frame and shows the preview. Nothing without a document.
  void UpdatePreview();
  // One step of a preview drag (the tick calls it every time).
  void TrackDrag();
  // No document left: the client shows only its background.
  void ClearBackground();
  void SetDefaultPosition() override;

  TPaintBox* Box() const { return box_; }

  bool NeedLayout = true;
  bool Dragging = false;
  QPoint LastCursor;
  QPointer<Document> ShownDocument;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void Layout(Document& d);
  // The view's frame on a picture of the preview at a device ratio.
  void DrawFrame(Document& d, TPX& frame, double ratio);
  void MouseDown(const PaintBoxMouse& m);
  // A drawing window went: the preview follows once it is gone.
  void DocumentGone();

  // The preview at the box's device pixels (unused at ratio 1).
  TPX deviceFrame_;

  TPaintBox* box_ = nullptr;
  bool laidOut_ = false;
};
