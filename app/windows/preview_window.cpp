#include "app/windows/preview_window.h"

#include <QCursor>
#include <QPointer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/core/document.h"
#include "app/windows/long_work.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/windows/paint_box.h"
#include "app/core/program_state.h"
#include "engine/numeric.h"
#include "engine/paper.h"
#include "engine/resample.h"

namespace {

constexpr TPixel kFrameRed = 0xFFFF0000;
constexpr QSize kDefaultSize{200, 160};
// Stale tiles (64 x 64 pixels each) that are composed on a worker: about
// two million pixels, which take the window tens of milliseconds through
// a stack of layers.
constexpr int64_t kHeldStaleTiles = 512;

}  // namespace

PreviewLayout ComputePreviewLayout(int pw, int ph, int cw, int ch) {
  PreviewLayout l;
  if (pw < 1 || ph < 1 || cw < 1 || ch < 1) return l;
  const float a = static_cast<float>(double{1.0} * pw / ph);
  const float c = static_cast<float>(double{1.0} * cw / ch);
  if (c > a) {
    l.Width = TruncI(ch * double{a});
    l.Height = ch;
  } else {
    l.Width = cw;
    l.Height = TruncI(cw / double{a});
  }
  // A very wide or tall document would give a side of 0, which every later
  // step divides by.
  l.Width = std::clamp(l.Width, 1, cw);
  l.Height = std::clamp(l.Height, 1, ch);
  l.Left = cw / 2 - l.Width / 2;
  l.Top = ch / 2 - l.Height / 2;
  return l;
}

TPreviewWindow::TPreviewWindow(ProgramState& program, QWidget* frame)
    : TToolWindow(program, frame, "TPreviewWindow") {
  setAutoFillBackground(true);
  box_ = new TPaintBox(this, "PaintBox1", 1, 1);
  box_->OnMouseDown = [this](const PaintBoxMouse& m) { MouseDown(m); };
  box_->OnMouseUp = [this](const PaintBoxMouse&) { Dragging = false; };
  box_->hide();

  connect(&program, &ProgramState::ActiveDocumentChanged, this, [this](Document* w) {
    Dragging = false;
    NeedLayout = true;
    ShownDocument = w;
    if (w) {
      connect(w, &QObject::destroyed, this, &TPreviewWindow::DocumentGone, Qt::UniqueConnection);
      UpdatePreview();
    } else {
      ClearBackground();
    }
  });
  connect(&program, &ProgramState::DocumentChanged, this, [this](Document* w) {
    if (w == ShownDocument) NeedLayout = true;
  });

  RestorePlace("PreviewX", "PreviewY", "PreviewWidth", "PreviewHeight", kDefaultSize);
  LocalizeWindow(this);
}

TPreviewWindow::~TPreviewWindow() {
  StorePlace("PreviewX", "PreviewY", "PreviewWidth", "PreviewHeight");
}

void TPreviewWindow::SetDefaultPosition() {
  MoveOuterTo(0, 40);
}

void TPreviewWindow::resizeEvent(QResizeEvent* event) {
  TToolWindow::resizeEvent(event);
  NeedLayout = true;
}

void TPreviewWindow::ClearBackground() {
  box_->hide();
  laidOut_ = false;
  update();
}

void TPreviewWindow::Layout(Document& d) {
  TPaper& paper = d.Paper;
  const PreviewLayout l = ComputePreviewLayout(paper.Width(), paper.Height(), width(), height());
  paper.PreviewFrame.SetSize(l.Width, l.Height);
  paper.PreviewImage.SetSize(l.Width, l.Height);
  box_->setFixedSize(l.Width, l.Height);
  box_->move(l.Left, l.Top);
  box_->Surface();
  paper.PreviewFrame.OrAll(0xFF000000);
  paper.PreviewImage.OrAll(0xFF000000);
  // The same bytes as ShrinkTo, in bands of rows on the workers: the whole
  // of a large picture took the window tens of milliseconds on its own.
  ShrinkRectTo(paper.Composite, paper.PreviewImage, 0, 0, l.Width - 1, l.Height - 1);
  paper.PreviewImage.CopyTo(paper.PreviewFrame, 0, 0);
  NeedLayout = false;
  laidOut_ = true;
}

void TPreviewWindow::DrawFrame(Document& d, TPX& frame, double ratio) {
  TPaper& paper = d.Paper;
  const TDisplay& view = paper.ViewTransform;
  const float s = view.GetScale();
  const float f = static_cast<float>(double{1.0} * frame.Width() / paper.Width());
  if (!d.Window()) return;
  const double dw = d.Window()->ClientWidth(), dh = d.Window()->ClientHeight();
  if (!view.IsRotated()) {
    auto edges = [&](int offset, int scroll, double client, float& lo, float& hi) {
      lo = offset != 0 ? static_cast<float>((scroll - offset) / double{s} * f)
                       : static_cast<float>(scroll * double{f});
      hi = static_cast<float>(lo + client / s * f);
    };
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    edges(view.OffsetX, view.ScrollX, dw, x0, x1);
    edges(view.OffsetY, view.ScrollY, dh, y0, y1);
    if (x0 < 0) x0 = 0;
    if (x1 >= frame.Width()) x1 = static_cast<float>(frame.Width() - 1);
    if (y0 < 0) y0 = 0;
    if (y1 >= frame.Height()) y1 = static_cast<float>(frame.Height() - 1);
    frame.DrawLine(kFrameRed, false, x0, y0, x1, y0);
    frame.DrawLine(kFrameRed, false, x0, y0, x0, y1);
    frame.DrawLine(kFrameRed, false, x1, y0, x1, y1);
    frame.DrawLine(kFrameRed, false, x0, y1, x1, y1);
    return;
  }
  const float a = view.Angle;
  const float ca = static_cast<float>(std::cos(double{a}));
  const float sa = static_cast<float>(std::sin(double{a}));
  const double corners[4][2] = {
      {-dw / 2, -dh / 2}, {dw / 2, -dh / 2}, {dw / 2, dh / 2}, {-dw / 2, dh / 2}};
  float px[4], py[4];
  for (int i = 0; i < 4; ++i) {
    const float u = static_cast<float>(corners[i][0]), v = static_cast<float>(corners[i][1]);
    const float ru = static_cast<float>(u * double{ca} - v * double{sa});
    const float rv = static_cast<float>(u * double{sa} + v * double{ca});
    px[i] = static_cast<float>(ru * double{f} / s + view.CenterX * double{f});
    py[i] = static_cast<float>(rv * double{f} / s + view.CenterY * double{f});
  }
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    frame.DrawLine(kFrameRed, true, px[i], py[i], px[j], py[j]);
  }
  frame.DrawDisc(kFrameRed, false, static_cast<float>((px[0] + double{px[1]}) / 2),
                 static_cast<float>((py[0] + double{py[1]}) / 2), static_cast<float>(2 * ratio),
                 1.0f);
}

void TPreviewWindow::UpdatePreview() {
  Document* d = Program().ActiveDocument();
  // Long work may be changing a held document's preview picture.
  if (!d || d->Busy || !d->Paper.IsInitialized()) return;
  // A minimised or squashed window: the layout waits for a usable client.
  if (width() < 1 || height() < 1) {
    NeedLayout = true;
    return;
  }
  TPaper& paper = d->Paper;
  // A replay leaves tiles out of view stale: the preview shows them all.
  // Much of a large picture (after a whole-picture step) is composed beside
  // the window, which keeps answering meanwhile.
  if (paper.StaleTiles() >= kHeldStaleTiles) {
    QPointer<Document> held = d;
    // Input meanwhile is kept, as for the replay's own heavy steps.
    d->RunHeld(LongWorkLabel(LongWorkText::ChangingCanvas), [&paper] {
      paper.ComposeStale();
      return true;
    }, false, true);
    if (!held || held != Program().ActiveDocument()) return;
  }
  paper.ComposeStale();
  // Someone else resized the preview picture (a new canvas size).
  if (paper.PreviewImage.Width() != box_->width() ||
      paper.PreviewImage.Height() != box_->height() ||
      paper.PreviewFrame.Width() != paper.PreviewImage.Width() ||
      paper.PreviewFrame.Height() != paper.PreviewImage.Height())
    NeedLayout = true;
  if (NeedLayout) Layout(*d);
  // A stroke still open leaves its pixels of the preview to renew.
  paper.FlushPreview();
  paper.PreviewImage.CopyTo(paper.PreviewFrame, 0, 0);
  DrawFrame(*d, paper.PreviewFrame, 1.0);
  box_->show();
  const QSize device = box_->DeviceSize();
  if (device == QSize(paper.PreviewFrame.Width(), paper.PreviewFrame.Height())) {
    box_->Show(paper.PreviewFrame);
    return;
  }
  // The picture keeps its reduction (one of the fixed levels), scaled to
  // the box's device pixels; the view's frame is drawn on it at those
  // pixels, its lines one device pixel wide.
  deviceFrame_ = ScaledPicture(paper.PreviewImage, device.width(), device.height());
  DrawFrame(*d, deviceFrame_, box_->Ratio());
  box_->Show(deviceFrame_);
}

void TPreviewWindow::DocumentGone() {
  QTimer::singleShot(0, this, [this] {
    Dragging = false;
    if (Program().ActiveDocument()) {
      NeedLayout = true;
      UpdatePreview();
    } else {
      ClearBackground();
    }
  });
}

void TPreviewWindow::MouseDown(const PaintBoxMouse& m) {
  if (m.button == Qt::LeftButton) {
    LastCursor = QCursor::pos();
    Dragging = true;
  }
  if (Program().ActiveDocument()) UpdatePreview();
}

void TPreviewWindow::TrackDrag() {
  if (!Dragging) return;
  Document* d = Program().ActiveDocument();
  if (!d || !d->Window() || !d->Paper.IsInitialized() || !laidOut_ || NeedLayout) return;
  const QPoint cursor = QCursor::pos();
  if (cursor == LastCursor) return;
  LastCursor = cursor;
  const QPoint p = box_->mapFromGlobal(cursor);
  TPaper& paper = d->Paper;
  TDisplay& view = paper.ViewTransform;
  DocumentView& window = *d->Window();
  const float r = static_cast<float>(double{1.0} * paper.Width() / paper.PreviewFrame.Width());
  const float z = static_cast<float>(double{view.GetScale()} * r);
  if (!view.IsRotated()) {
    const int m = ViewMargin();
    window.SetScroll(m + TruncI(p.x() * double{z}) - TruncI(window.ClientWidth() / 2.0),
                     m + TruncI(p.y() * double{z}) - TruncI(window.ClientHeight() / 2.0));
  } else {
    view.SetCenter(static_cast<float>(TruncI(p.x() * double{r})),
                   static_cast<float>(TruncI(p.y() * double{r})));
  }
  d->Redraw();
}

void TPreviewWindow::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Alt && !event->isAutoRepeat()) {
    if (Document* d = Program().ActiveDocument(); d && d->Window()) {
      d->Window()->ResetRotation();
      d->Redraw();
      UpdatePreview();
    }
    event->accept();
    return;
  }
  TToolWindow::keyReleaseEvent(event);
}
