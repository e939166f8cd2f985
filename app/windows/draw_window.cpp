#include "app/windows/draw_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "app/core/localization.h"
#include "app/windows/long_work.h"
#include "app/room/net_room.h"
#include "app/core/program_state.h"
#include "app/core/prompts.h"
#include "app/core/shortcuts.h"
#include "engine/event_codes.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/numeric.h"
#include "engine/selection.h"
#include "engine/tool_mode.h"
#include "platform/clock.h"
#include "platform/key_state.h"
#include "platform/qt/qt_cursors.h"
#include "platform/qt/qt_key_state.h"

namespace {

constexpr uint32_t kAltTapMs = 250;

// Moves Qt made up from pen packets: the pen's own packets draw instead.
bool FromPen(const QMouseEvent* event) {
  const QPointingDevice* device = event->pointingDevice();
  return device && device->type() == QInputDevice::DeviceType::Stylus;
}

}  // namespace

// The canvas: the back buffer the document paints into, and the mouse.
class DrawCanvas : public SurfaceView {
 public:
  DrawCanvas(TDrawWindow& owner, QWidget* parent) : SurfaceView(parent, true), owner_(owner) {
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // Moved to a screen of another scale factor (no resize comes): the
    // view is laid out and painted anew at the new device size first.
    if (!SurfaceCurrent() && !owner_.state_.Busy) {
      QtWindowSurface& surface = Surface();
      surface.SetPresentLater(true);
      owner_.Redraw();
      surface.SetPresentLater(false);
    }
    SurfaceView::paintEvent(event);
    owner_.program_.Host().SetTickMode(true);
  }
  void mousePressEvent(QMouseEvent* e) override { owner_.MouseDown(e); }
  void mouseMoveEvent(QMouseEvent* e) override { owner_.MouseMove(e); }
  void mouseReleaseEvent(QMouseEvent* e) override { owner_.MouseUp(e); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { owner_.DoubleClick(e); }
  void wheelEvent(QWheelEvent* e) override { owner_.Wheel(e); }
  void focusOutEvent(QFocusEvent* e) override {
    SurfaceView::focusOutEvent(e);
    // A release made elsewhere never reaches us: end the stroke now, or it
    // would stay open and stop the tick.
    if (owner_.state_.ButtonDown) {
      const QPoint p = owner_.CursorClientPoint();
      owner_.program_.PenUp(p.x(), p.y(), 0, false);
      owner_.state_.ButtonDown = false;
    }
  }
  void focusInEvent(QFocusEvent* e) override {
    SurfaceView::focusInEvent(e);
    owner_.program_.Host().SetTickMode(true);
  }

 private:
  TDrawWindow& owner_;
};

class TDrawWindow::BandHost : public TBandHost {
 public:
  explicit BandHost(TDrawWindow& w) : w_(w) {}
  void RedrawRect(int32_t x, int32_t y, int32_t w, int32_t h) override {
    w_.RedrawRect(x, y, w, h);
  }

 private:
  TDrawWindow& w_;
};

TDrawWindow::TDrawWindow(ProgramState& program, QWidget* parent)
    : QWidget(parent), program_(program) {
  setObjectName("TDrawWindow");
  setAttribute(Qt::WA_InputMethodEnabled, false);
  canvas_ = new DrawCanvas(*this, this);
  canvas_->setFocusPolicy(Qt::StrongFocus);
  canvas_->setAttribute(Qt::WA_InputMethodEnabled, false);
  canvas_->setCursor(program_.Cursors.Get(cursor::Pen));
  bar1_ = new QScrollBar(Qt::Horizontal, this);
  bar1_->setObjectName("ScrollBar1");
  bar2_ = new QScrollBar(Qt::Vertical, this);
  bar2_->setObjectName("ScrollBar2");
  for (QScrollBar* bar : {bar1_, bar2_}) {
    bar->setFocusPolicy(Qt::NoFocus);
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (!settingBars_) Redraw();
    });
  }
  corner_ = new QWidget(this);
  corner_->setObjectName("ScrollCorner");
  corner_->setAutoFillBackground(true);
  corner_->hide();
  resize(330, 268);
  state_.Attach(&program_, this);
  connect(&program_, &ProgramState::DocumentChanged, this, [this](Document* d) {
    if (d == &state_) UpdateChangedMark();
  });
}

TDrawWindow::~TDrawWindow() {
  // The canvas loses its focus while this window is still whole: the base
  // destructor would send its focus-out to an owner already gone.
  if (canvas_ && canvas_->hasFocus()) canvas_->clearFocus();
  DestroyDocument();
  state_.Attach(nullptr, nullptr);
}

std::unique_ptr<TDrawWindow> TDrawWindow::NewCanvas(ProgramState& program, int32_t width,
                                                    int32_t height) {
  auto w = std::make_unique<TDrawWindow>(program);
  if (!w->state_.StartNew(width, height)) return nullptr;
  w->Paper().RecompositeAll();
  SizePreviewImage(w->Paper());
  w->state_.MarkSaved();
  w->setWindowTitle(w->DocumentCaption());
  if (auto size = w->View().FitWindowToPaper(width, height))
    w->resize(w->LogicalSizeOf(size->W, size->H));
  return w;
}

TToolMode& TDrawWindow::Tools() {
  return program_.ToolMode;
}

QWidget* TDrawWindow::Canvas() const {
  return canvas_;
}

QtWindowSurface& TDrawWindow::Surface() {
  return canvas_->Surface();
}

int32_t TDrawWindow::ClientWidth() const {
  return DeviceExtent(canvas_->width(), canvas_->Ratio());
}

int32_t TDrawWindow::ClientHeight() const {
  return DeviceExtent(canvas_->height(), canvas_->Ratio());
}

QPoint TDrawWindow::ClientPoint(const QSinglePointEvent& event) const {
  return canvas_->BufferPointOfEvent(event.position(), event.scenePosition());
}

QPoint TDrawWindow::CursorClientPoint() const {
  return canvas_->BufferPoint(canvas_->mapFromGlobal(QPointF(QCursor::pos())));
}

void TDrawWindow::ScreenToClient(int32_t& x, int32_t& y) const {
  const QPoint p = canvas_->BufferPointOfScreen(x, y);
  x = p.x();
  y = p.y();
}

TPoint TDrawWindow::ScreenPoint(const QPointF& global) const {
  const QPoint p = canvas_->ScreenDevicePoint(global);
  return TPoint{p.x(), p.y()};
}

QSize TDrawWindow::LogicalSizeOf(int32_t clientW, int32_t clientH) const {
  const double r = canvas_->Ratio();
  return {LogicalExtent(clientW, r), LogicalExtent(clientH, r)};
}

void TDrawWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  canvas_->setGeometry(rect());
  canvas_->Surface();  // sizes the back buffer now, before the first paint
  // Long work changing the document redraws it when done.
  if (!state_.Busy) Redraw();
}

void TDrawWindow::ApplyBars(const ViewLayout& layout) {
  settingBars_ = true;
  const std::pair<QScrollBar*, const ScrollBarLayout*> bars[] = {{bar1_, &layout.HBar},
                                                                 {bar2_, &layout.VBar}};
  for (auto [bar, l] : bars) {
    bar->setVisible(layout.BarsVisible);
    if (!layout.BarsVisible) continue;
    // The bars are widgets: they keep their logical thickness on a HiDPI
    // screen, along the bottom and right edges, while their ranges and
    // positions count the view's device pixels.
    const int t = kScrollBarThickness, w = canvas_->width(), h = canvas_->height();
    if (bar == bar1_)
      bar->setGeometry(0, h - t, std::max(w - t, 0), t);
    else
      bar->setGeometry(w - t, 0, t, std::max(h - t, 0));
    bar->setRange(0, l->PositionMax());
    bar->setPageStep(l->PageSize);
    bar->setSingleStep(std::max(1, l->SmallStep));
    bar->setValue(l->Position);
  }
  if (layout.BarsVisible) {
    corner_->setGeometry(bar2_->x(), bar1_->y(), bar2_->width(), bar1_->height());
    corner_->raise();
  }
  corner_->setVisible(layout.BarsVisible);
  settingBars_ = false;
}

void TDrawWindow::Redraw() {
  TPaper& paper = Paper();
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  if (cw <= 0 || ch <= 0) return;
  const ViewLayout layout =
      View().Layout(cw, ch, paper.Width(), paper.Height(), bar1_->value(), bar2_->value());
  ApplyBars(layout);
  QtWindowSurface& surface = Surface();
  // What a replay left out of date comes into view composed. Not while a
  // held job changes the document: it shows what it made itself.
  if (!state_.Busy && paper.HasStale()) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    paper.ViewRect(&surface, x, y, w, h);
    paper.ComposeStale(x, y, w, h);
  }
  for (const ViewRect& r : layout.GreyStrips) {
    for (int32_t y = std::max(0, r.Y); y < std::min(ch, r.Y + r.H); ++y) {
      uint32_t* row = surface.ScanLine(y);
      std::fill(row + std::max(0, r.X), row + std::min(cw, r.X + r.W), kViewBackground);
    }
  }
  paper.PaintAll(&surface);
  surface.Present(0, 0, cw, ch);
}

void TDrawWindow::RedrawRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  Paper().PaintRect(&Surface(), x, y, w, h);
}

void TDrawWindow::RecompositeAndRedraw() {
  state_.RecompositeAndRedraw();
}

void TDrawWindow::ResetRotation() {
  TDisplay& view = View();
  if (!view.IsRotated()) return;
  view.SetAngle(0);
  const double scale = view.GetScale();
  const int32_t m = ViewMargin();
  settingBars_ = true;
  bar1_->setValue(m + TruncI(scale * view.CenterX) - ClientWidth() / 2);
  bar2_->setValue(m + TruncI(scale * view.CenterY) - ClientHeight() / 2);
  bar1_->show();
  bar2_->show();
  settingBars_ = false;
}

void TDrawWindow::SetScroll(int horizontal, int vertical) {
  bar1_->setValue(horizontal);
  bar2_->setValue(vertical);
}

void TDrawWindow::ZoomInAt(bool resize, int32_t x, int32_t y) {
  if (!View().CanZoomIn()) return;
  View().ZoomIn();
  ScrollToCanvasPoint(resize, x, y);
  program_.NotifyViewChanged(&state_);
}

void TDrawWindow::ZoomOutAt(bool resize, int32_t x, int32_t y) {
  if (!View().CanZoomOut()) return;
  View().ZoomOut();
  ScrollToCanvasPoint(resize, x, y);
  program_.NotifyViewChanged(&state_);
}

void TDrawWindow::ZoomResetAt(bool resize, int32_t x, int32_t y) {
  View().ResetZoom();
  ScrollToCanvasPoint(resize, x, y);
  program_.NotifyViewChanged(&state_);
}

void TDrawWindow::ScrollToCanvasPoint(bool resize, int32_t x, int32_t y) {
  if (resize) FitToPaper();
  x = std::clamp(x, 0, Paper().Width());
  y = std::clamp(y, 0, Paper().Height());
  const double scale = View().GetScale();
  // Ranges first: the new zoom's layout may allow positions the old one did
  // not.
  const ViewLayout layout = View().Layout(ClientWidth(), ClientHeight(), Paper().Width(),
                                          Paper().Height(), bar1_->value(), bar2_->value());
  ApplyBars(layout);
  settingBars_ = true;
  bar1_->setValue(ViewMargin() + TruncI(x * scale) - TruncI(ClientWidth() / 2.0));
  bar2_->setValue(ViewMargin() + TruncI(y * scale) - TruncI(ClientHeight() / 2.0));
  settingBars_ = false;
  setWindowTitle(DocumentCaption());
  Redraw();
}

void TDrawWindow::FitToPaper() {
  const auto size = View().FitWindowToPaper(Paper().Width(), Paper().Height());
  if (!size) return;
  QWidget* frame = parentWidget();
  const QSize client = LogicalSizeOf(size->W, size->H);
  if (!frame) {
    resize(client);
    return;
  }
  if (frame->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) return;
  QSize want = frame->size() - this->size() + client;
  if (const QWidget* workspace = frame->parentWidget()) {
    // Room from the window's place to the workspace's far edges; a window
    // placed so far in that little room is left may take the workspace's
    // size.
    constexpr int kLeastRoom = 120;
    const QSize whole = workspace->size();
    QSize room = whole - QSize(std::max(0, frame->x()), std::max(0, frame->y()));
    if (room.width() < kLeastRoom) room.setWidth(whole.width());
    if (room.height() < kLeastRoom) room.setHeight(whole.height());
    want = want.boundedTo(room);
  }
  frame->resize(want);
}

bool TDrawWindow::PickColor(int32_t x, int32_t y, bool layerPixel) {
  TPaper& paper = Paper();
  if (!paper.IsInitialized()) return false;
  ClientToPaper(x, y);
  x = std::clamp(x, 0, paper.Width() - 1);
  y = std::clamp(y, 0, paper.Height() - 1);
  TLayerMng& layers = *paper.Layers;
  uint32_t color = 0;
  if (layerPixel) {
    const TBlockImage* image = layers.GetLayerImage(layers.CurrentLayer());
    if (!image) return false;
    color = image->GetPixel(x, y);
  } else {
    paper.ComposeStale(x, y, 1, 1);
    color = paper.Composite.GetPixel(x, y);
  }
  color &= 0xFFFFFFu;
  if (color != (program_.CurrentStroke.Color & 0xFFFFFFu)) {
    program_.CurrentStroke.SetColor(color);
    program_.NotifyBrushChanged();
  }
  return true;
}

void TDrawWindow::ClientToPaper(int32_t& x, int32_t& y) const {
  state_.Paper.ViewTransform.ScreenToPaper(ClientWidth(), ClientHeight(), x, y);
}

void TDrawWindow::RenameDocument(const QString& name) {
  Paper().FileName = name.toStdString();
  setWindowTitle(DocumentCaption());
}

void TDrawWindow::SaveRecoveryTo(const QString& path) {
  if (program_.RecoveryWriter) program_.RecoveryWriter(state_, path);
}

namespace {
const QString kChangedMark = QStringLiteral("* ");
}  // namespace

QString TDrawWindow::DocumentCaption() const {
  const QString caption = QString::fromStdString(state_.Paper.GetCaption());
  return state_.Changed() ? kChangedMark + caption : caption;
}

void TDrawWindow::ShowCaption() {
  setWindowTitle(DocumentCaption());
}

void TDrawWindow::UpdateChangedMark() {
  // Only the mark changes: a caption composed around the document's (the
  // replay's progress) stays as it is.
  const QString title = windowTitle();
  const bool marked = title.startsWith(kChangedMark);
  if (marked == state_.Changed()) return;
  setWindowTitle(marked ? title.mid(kChangedMark.size()) : kChangedMark + title);
}

void TDrawWindow::MarkSaved() {
  state_.MarkSaved();
  UpdateChangedMark();
}

void TDrawWindow::MarkChanged() {
  state_.ForcedChanged = true;
  UpdateChangedMark();
}

bool TDrawWindow::OfferToSave() {
  if (!state_.Changed()) return true;
  const QString name = QFileInfo(QString::fromStdString(Paper().FileName)).fileName();
  switch (program_.Ask().AskSaveChanges(this, LocalizedTexts().TxtSaveChanges.arg(name))) {
    case SaveAnswer::Discard:
      return true;
    case SaveAnswer::Cancel:
      return false;
    case SaveAnswer::Save:
      break;
  }
  // Saved only when the file was written: a cancelled dialog or a failed
  // write keeps the document open.
  QPointer<TDrawWindow> self = this;
  const bool saved = program_.DocumentSaver && program_.DocumentSaver(state_);
  return self && saved && !state_.Changed();
}

void TDrawWindow::PollGestures() {
  TToolMode& tools = Tools();
  int32_t h = bar1_->value(), v = bar2_->value();
  if (tools.TrackHand(lastScreen_, View(), h, v)) {
    settingBars_ = true;
    bar1_->setValue(h);
    bar2_->setValue(v);
    settingBars_ = false;
    Redraw();
  }
  if (tools.TrackRotate(lastScreen_, View(), ClientWidth(), ClientHeight())) {
    bar1_->hide();
    bar2_->hide();
    Redraw();
  }
  if (tools.TrackMoveLayer(lastScreen_, View()) && Paper().IsInitialized()) {
    Paper().RecompositeWithOffset(Paper().Layers->CurrentLayer(), tools.MoveOffset.X,
                                  tools.MoveOffset.Y);
    Paper().PaintAll(&Surface());
  }
  float size = program_.CurrentStroke.WIDTH;
  if (tools.TrackSizeDrag(lastScreen_, View(), size)) {
    program_.CurrentStroke.SetWidth(size);
    program_.NotifyBrushChanged();
  }
}

bool TDrawWindow::RunHeld(const QString& label, const std::function<bool()>& work, bool notify,
                          bool keepInput) {
  if (state_.Busy) return false;
  state_.Busy = true;
  TFileProgress progress;
  const bool result = program_.Work().Run({label, false, true, window(), keepInput}, progress, work);
  state_.Busy = false;
  // The tool windows left the document alone meanwhile: they catch up now.
  if (notify) program_.NotifyDocumentChanged(&state_);
  return result;
}

bool TDrawWindow::PlayHeldStep(TEventPacket& stream, TStroke& stroke, bool& needRefresh,
                               uint16_t& code) {
  TPaper& paper = Paper();
  // Already held (a step from inside another job's wait): as it always ran.
  if (state_.Busy) return ::PlayEvent(paper, stream, stroke, &Surface(), needRefresh, code);
  const bool frame = paper.CompositionDeferred();
  if (frame) paper.EndDeferredFrame(&Surface());
  const int32_t width = paper.Width(), height = paper.Height();
  // Within a replay's frame only what the window shows is composed; the
  // rest waits, stale, until it is read (twice a second by the preview):
  // composing all of it after every whole-picture step cost a full-speed
  // replay most of what the window did beyond the headless replay.
  int32_t vx = 0, vy = 0, vw = 0, vh = 0;
  if (frame) paper.ViewRect(&Surface(), vx, vy, vw, vh);
  bool more = false, composed = false;
  const bool ran = RunHeld(
      LongWorkLabel(LongWorkText::ChangingCanvas),
      [&] {
        // Nothing is painted from the worker: the window's surface is this
        // thread's. The composite and the preview are, as the refresh after
        // the step would make them.
        more = ::PlayEvent(paper, stream, stroke, nullptr, needRefresh, code);
        const bool resized = paper.Width() != width || paper.Height() != height;
        if (resized) SizePreviewImage(paper);
        // Taking a working copy of a layer changes nothing shown.
        composed = code != evSelectLayer || resized;
        // Within a replay's frame the preview waits until it is shown, twice
        // a second: renewing all of it after every whole-picture step cost a
        // full-speed replay as much as composing did.
        if (composed && frame) {
          paper.LeaveStaleExcept(vx, vy, vw, vh);
        } else if (composed) {
          paper.RecompositeAll();
          paper.UpdatePreviewAll();
        }
        return true;
      },
      // A replay must stay stoppable: what the user asks meanwhile (stop,
      // exit, close) acts between two events.
      false, true);
  if (composed && frame) paper.LeavePreviewDue();
  needRefresh = false;
  Redraw();
  if (frame) paper.BeginDeferredFrame();
  return ran && more;
}

void TDrawWindow::Refresh(bool refit, bool recompose) {
  if (refit) {
    QWidget* frame = parentWidget();
    if (frame && !(frame->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) {
      FitToPaper();
      const double scale = View().GetScale();
      settingBars_ = true;
      bar1_->setValue(bar1_->maximum() / 2 - TruncI(Paper().Width() * scale) / 2 - 32);
      bar2_->setValue(bar2_->maximum() / 2 - TruncI(Paper().Height() * scale) / 2 - 32);
      settingBars_ = false;
    }
  }
  if (recompose) Paper().RecompositeAll();
  Redraw();
}

uint64_t TDrawWindow::MemoryBytes() const {
  return static_cast<uint64_t>(std::max<int64_t>(0, state_.Paper.MemoryBytes()));
}

uint64_t TDrawWindow::LayerBytes() const {
  const TLayerMng* layers = state_.Paper.Layers.get();
  return layers ? static_cast<uint64_t>(std::max<int64_t>(0, layers->MemorySize())) : 0;
}

uint64_t TDrawWindow::UndoBytes() const {
  const TLayerMng* layers = state_.Paper.Layers.get();
  return layers ? static_cast<uint64_t>(std::max<int64_t>(0, layers->UndoMemorySize())) : 0;
}

// Mouse ----------------------------------------------------------------------

void TDrawWindow::MouseDown(QMouseEvent* event) {
  if (state_.SkipNextDown) {
    state_.SkipNextDown = false;
    return;
  }
  const QPoint at = ClientPoint(*event);
  const int32_t x = at.x(), y = at.y();
  state_.DownX = x;
  state_.DownY = y;
  lastScreen_ = ScreenPoint(event->globalPosition());
  TToolMode& tools = Tools();
  const bool paperReady = Paper().IsInitialized();
  if (event->button() == Qt::LeftButton) {
    state_.ButtonDown = true;
    tools.BeginHand(lastScreen_);
    tools.BeginRotate(lastScreen_);
    tools.BeginSizeDrag(lastScreen_, program_.CurrentStroke.WIDTH);
    if (!state_.Replaying) {
      tools.BeginMoveLayer(lastScreen_);
      int32_t px = x, py = y;
      ClientToPaper(px, py);
      tools.AddPolygonPoint(TPoint{px, py});
      tools.SetLineStart(TPoint{px, py});
      tools.SetRectStart(TPoint{px, py});
    }
  } else if (event->button() == Qt::RightButton) {
    tools.RemoveLastPoint();
    Redraw();
    BandHost host(*this);
    tools.DrawRubberBand(Surface(), host, View(), x, y);
  }
  // Eyedropper.
  const bool spoit = (event->button() == Qt::RightButton && tools.ToolType == TToolType::ttPen) ||
                     (event->button() == Qt::LeftButton && tools.ToolType == TToolType::ttSpoit);
  if (spoit && paperReady && !state_.OwnStream().InStroke)
    PickColor(std::clamp(x, 0, ClientWidth()), std::clamp(y, 0, ClientHeight()),
              IsKeyDown(vk::Control));
  // Zoom about the point, through the unrotated view.
  const TDisplay& view = View();
  const double s = view.GetScale();
  const int32_t zx = TruncI(x / s - view.OffsetX / s + view.ScrollX);
  const int32_t zy = TruncI(y / s - view.OffsetY / s + view.ScrollY);
  if (IsKeyDown(vk::Control) && IsKeyDown(vk::Space)) {
    if (IsKeyDown(vk::Menu)) {
      if (view.CanZoomOut()) ZoomOutAt(false, zx, zy);
    } else if (view.CanZoomIn()) {
      ZoomInAt(false, zx, zy);
    }
  }
}

void TDrawWindow::MouseMove(QMouseEvent* event) {
  const QPoint at = ClientPoint(*event);
  const int32_t x = at.x(), y = at.y();
  lastScreen_ = ScreenPoint(event->globalPosition());
  TToolMode& tools = Tools();
  QtWidgetCursor target(*canvas_, program_.Cursors);
  tools.ApplyCursor(target);
  BandHost host(*this);
  tools.DrawRubberBand(Surface(), host, View(), x, y);
  if (FromPen(event)) return;
  program_.Tablet.NoteMouseMove();
  if (program_.Tablet.MouseMovesIgnored()) return;
  if (state_.ButtonDown)
    program_.PenMove(x, y, 1.0f, 1.0f, false);
  else
    program_.PenUp(x, y, 1.0f, false);
}

void TDrawWindow::EndMoveLayer() {
  TToolMode& tools = Tools();
  int32_t dx = 0, dy = 0;
  if (!tools.EndMoveLayer(lastScreen_, View(), dx, dy) || !Paper().IsInitialized()) return;
  ScopedBusyCursor busy;
  state_.OffsetLayer(dx, dy);
}

void TDrawWindow::MouseUp(QMouseEvent* event) {
  const QPoint at = ClientPoint(*event);
  const int32_t x = at.x(), y = at.y();
  lastScreen_ = ScreenPoint(event->globalPosition());
  TToolMode& tools = Tools();
  if (state_.ButtonDown) program_.PenUp(x, y, 0, false);
  const bool shapeTool = tools.ToolType == TToolType::ttRect || tools.ToolType == TToolType::ttLine;
  if (x == state_.DownX && y == state_.DownY && shapeTool && tools.ShapePointCount == 1) {
    if (Paper().Selection) Paper().Selection->Deselect(Paper().Selection->CurrentSlot());
    tools.ResetShape();
    Redraw();
    state_.ButtonDown = false;
    return;
  }
  tools.EndHand();
  tools.EndRotate();
  EndMoveLayer();
  tools.EndSizeDrag();
  if (Paper().IsInitialized() && tools.ShapeReady && tools.ShapePointCount >= 1 &&
      (tools.ToolType == TToolType::ttLine || tools.ToolType == TToolType::ttRect)) {
    ScopedBusyCursor busy;
    int32_t ex = x, ey = y;
    ClientToPaper(ex, ey);
    const TPoint a = tools.ShapePoints[0];
    const bool line = tools.ToolType == TToolType::ttLine;
    tools.ResetShape();
    if (line) {
      state_.DrawLine(program_.CurrentStroke, a, TPoint{ex, ey});
    } else {
      const int32_t x1 = std::min(a.X, ex), x2 = std::max(a.X, ex);
      const int32_t y1 = std::min(a.Y, ey), y2 = std::max(a.Y, ey);
      state_.ShapeRect(tools.Variant == 1, x1, y1, x2 - x1, y2 - y1, program_.CurrentStroke.Color);
    }
  }
  tools.UpdateTempTool();
  QtWidgetCursor target(*canvas_, program_.Cursors);
  tools.ApplyCursor(target);
  state_.ButtonDown = false;
}

void TDrawWindow::DoubleClick(QMouseEvent* event) {
  TToolMode& tools = Tools();
  if (tools.ClosePolygon()) {
    ScopedBusyCursor busy;
    state_.SkipNextDown = true;
    if (tools.ShapeReady && tools.ShapePointCount >= 3 && Paper().IsInitialized()) {
      std::vector<TPoint> shape(tools.ShapePoints.begin(),
                                tools.ShapePoints.begin() + tools.ShapePointCount);
      tools.ResetShape();
      state_.ShapePolygon(tools.Variant == 1, shape, program_.CurrentStroke.Color);
    } else {
      tools.ResetShape();
      Redraw();
    }
  }
  MouseDown(event);
}

void TDrawWindow::Wheel(QWheelEvent* event) {
  // Touchpads send many small steps: one zoom step per notch of 120.
  wheelAccum_ += event->angleDelta().y();
  const QPoint at = ClientPoint(*event);
  int32_t x = at.x(), y = at.y();
  const TDisplay& view = View();
  const double s = view.GetScale();
  x = TruncI(x / s - view.OffsetX / s + view.ScrollX);
  y = TruncI(y / s - view.OffsetY / s + view.ScrollY);
  while (wheelAccum_ <= -120) {
    wheelAccum_ += 120;
    ZoomInAt(false, x, y);
  }
  while (wheelAccum_ >= 120) {
    wheelAccum_ -= 120;
    ZoomOutAt(false, x, y);
  }
  event->accept();
}

// Keys -------------------------------------------------------------------------

void TDrawWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Alt) {
    state_.AltDownTime = timeGetTime();
    ++state_.AltPressCount;
  }
  TToolMode& tools = Tools();
  tools.UpdateTempTool();
  QtWidgetCursor target(*canvas_, program_.Cursors);
  tools.ApplyCursor(target);
  ForwardShortcutKey(*event);
}

void TDrawWindow::keyReleaseEvent(QKeyEvent* event) {
  if (event->isAutoRepeat()) return;
  TToolMode& tools = Tools();
  tools.EndHand();
  if (event->key() == Qt::Key_Alt) {
    if (timeGetTime() - state_.AltDownTime < kAltTapMs && state_.AltPressCount == 1) {
      ResetRotation();
      Redraw();
    }
    state_.AltPressCount = 0;
  }
  EndMoveLayer();
  tools.UpdateTempTool();
  QtWidgetCursor target(*canvas_, program_.Cursors);
  tools.ApplyCursor(target);
}

// Life cycle -----------------------------------------------------------------

void TDrawWindow::DestroyDocument() {
  if (destroyed_) return;
  destroyed_ = true;
  // A room document (or any while the server is lost) leaves the room:
  // notices, the offer to save the room's record, the socket closed.
  if (program_.Room && program_.Room->NeedsLeavePath(state_)) program_.Room->LeaveRoom(state_);
  program_.Host().SetTickMode(false);
}

void TDrawWindow::closeEvent(QCloseEvent* event) {
  // Long work still reads or changes this document.
  if (state_.Busy) {
    event->ignore();
    return;
  }
  // Unsaved work gets its own question; otherwise the plain one.
  if (!program_.Host().Closing() &&
      !(state_.Changed() ? OfferToSave()
                         : program_.Ask().AskYesNo(this, LocalizedTexts().TxtCloseDocument))) {
    event->ignore();
    return;
  }
  DestroyDocument();
  event->accept();
}
