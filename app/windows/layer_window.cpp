#include "app/windows/layer_window.h"

#include <QHideEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>
#include <algorithm>

#include "app/core/document.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/windows/long_work.h"
#include "app/windows/paint_box.h"
#include "app/core/program_state.h"
#include "app/core/prompts.h"
#include "engine/layer_stack.h"
#include "engine/numeric.h"
#include "platform/cursors.h"
#include "platform/key_state.h"
#include "platform/screen_metrics.h"

namespace {

constexpr TPixel kRowGrey = 0xFFD8D8D8;
constexpr TPixel kBlack = 0xFF000000;
constexpr TPixel kRed = 0xFFFF0000;
constexpr TPixel kBlue = 0xFF0000FF;
constexpr TPixel kThumbFrame = 0xFF606060;
constexpr int kMinHeight = 120;
constexpr int kDefaultHeight = 169;
// A click in the scroll bar's trough.
constexpr int kPageStep = 25;
constexpr int kScrollStep = 10;

// The combine question, its refusal and the refusal's title are the same in
// both languages.

// The icons are drawn at the list's device ratio (logical coordinates, see
// TDeviceCanvas), so their frames and signs have the screen's detail.
//
// An icon field: light, with a grey border.
TPX IconField(double ratio) {
  TPX icon(DeviceExtent(25, ratio), DeviceExtent(TLayerWindow::kRowHeight, ratio));
  TDeviceCanvas c(icon, ratio);
  c.Fill(0xFFF4F4F4);
  c.DrawFrame(0, 0, 25, TLayerWindow::kRowHeight, 0xFF909090);
  return icon;
}

// A face in profile with its eye open (shown) or closed and pale (hidden).
TPX EyeIcon(bool shown, double ratio) {
  TPX icon = IconField(ratio);
  TDeviceCanvas c(icon, ratio);
  const TPixel skin = shown ? 0xFFE8B890 : 0xFFEEDDD0;
  const TPixel ink = shown ? 0xFF202020 : 0xFFA0A0A0;
  c.DrawDisc(skin, false, 12, 25, 8, 1.0f);
  c.FillRect(19, 24, 3, 3, skin);  // the nose
  if (shown) {
    c.DrawDisc(0xFFFFFFFF, false, 15, 22, 2.5f, 1.0f);
    c.FillRect(15, 21, 2, 2, ink);
  } else {
    c.DrawLine(ink, 13, 22, 18, 22);
  }
  c.DrawLine(ink, 14, 30, 18, 30);  // the mouth
  return icon;
}

// A disc of the mode's colour with a white sign.
TPX ModeIcon(TPixel color, char sign, double ratio) {
  TPX icon = IconField(ratio);
  TDeviceCanvas c(icon, ratio);
  c.DrawDisc(color, false, 12, 25, 9, 1.0f);
  const TPixel white = 0xFFFFFFFF;
  switch (sign) {
    case '+':
      c.FillRect(8, 24, 9, 2, white);
      c.FillRect(11, 21, 2, 9, white);
      break;
    case 'x':
      c.DrawLine(white, 8, 21, 16, 29, true);
      c.DrawLine(white, 16, 21, 8, 29, true);
      break;
    case '-':
      c.FillRect(8, 24, 9, 2, white);
      break;
    default:  // '='
      c.FillRect(8, 22, 9, 2, white);
      c.FillRect(8, 27, 9, 2, white);
      break;
  }
  return icon;
}

}  // namespace

int RoomLayersPerMember(const TPaper& paper) {
  if (!paper.IsInitialized() || paper.Members < 1) return 1;
  // A division by a member count of 0 would end the program; the room set-up
  // checks it, and this keeps it so.
  return std::max(1, paper.Layers->LayerCount() / paper.Members);
}

bool IsOtherMembersLayer(const TPaper& paper, int layer) {
  if (paper.Network != 1) return false;
  return layer / RoomLayersPerMember(paper) != paper.OwnIndex;
}

namespace {

// A document the list may act on: active, with layers, not replaying, and
// with no stroke open in a stream that a packet from here would go to (a
// packet would close the stroke under the pen).
bool Ready(Document* d) {
  return d && d->Paper.IsInitialized() && !d->Replaying && !d->OwnStream().InStroke &&
         !d->Packets[0].InStroke;
}

}  // namespace

LayerMenuEnabling LayerMenuEnablingFor(Document* d) {
  LayerMenuEnabling e;
  if (!Ready(d)) return e;
  e.Filters = true;
  if (d->Networked()) return e;
  const TLayerMng& layers = *d->Paper.Layers;
  e.NewLayer = layers.CanAddLayer();
  e.Delete = layers.CanDeleteLayer();
  e.Copy = layers.CanAddLayer();
  uint8_t mode = 0;
  int first = 0, count = 0;
  e.Combine = layers.AnalyseVisible(mode, first, count);
  e.CombineLower = layers.CanMergeDown(layers.CurrentLayer());
  return e;
}

uint8_t KnobOpacityAt(int x) {
  float v = static_cast<float>((x - 116) / 50.0);
  if (v < 0) v = 0;
  if (v >= 0.98f) v = 1;
  return static_cast<uint8_t>(TruncI(double{v} * 255));
}

TLayerWindow::TLayerWindow(ProgramState& program, QWidget* frame)
    : TToolWindow(program, frame, "TLayerWindow") {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Dark));
  setPalette(pal);
  setMinimumSize(kWindowWidth, kMinHeight);
  setMaximumWidth(kWindowWidth);

  BuildImages();
  BuildMenus();
  list_ = new TPaintBox(this, "ListBox", kWindowWidth, 100);
  list_->OnMouseDown = [this](const PaintBoxMouse& m) { MouseDown(m); };
  list_->OnMouseMove = [this](const PaintBoxMouse& m) { MouseMove(m); };
  list_->OnMouseUp = [this](const PaintBoxMouse& m) { MouseUp(m); };
  scrollBar_ = new QScrollBar(Qt::Vertical, this);
  scrollBar_->setObjectName("ScrollBar1");
  scrollBar_->setSingleStep(25);
  scrollBar_->setEnabled(false);
  // The page step sizes the thumb (the visible part of the list); a click
  // in the trough still moves by half a row, as the arrows do.
  connect(scrollBar_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    if (action != QAbstractSlider::SliderPageStepAdd &&
        action != QAbstractSlider::SliderPageStepSub)
      return;
    const int step = action == QAbstractSlider::SliderPageStepAdd ? kPageStep : -kPageStep;
    scrollBar_->setSliderPosition(
        std::clamp(scrollBar_->value() + step, scrollBar_->minimum(), scrollBar_->maximum()));
  });
  connect(scrollBar_, &QScrollBar::valueChanged, this, [this] {
    if (!redrawing_) RedrawList();
  });
  status_ = new QStatusBar(this);
  status_->setObjectName("StatusBar1");
  status_->setSizeGripEnabled(false);

  Timer1.setInterval(100);
  Timer1.setTimerType(Qt::PreciseTimer);
  connect(&Timer1, &QTimer::timeout, this, &TLayerWindow::AutoScroll);

  connect(&program, &ProgramState::ActiveDocumentChanged, this, [this](Document* d) {
    if (dragWindow_ && dragWindow_ != d) EndDrags();
    if (d) connect(d, &QObject::destroyed, this, &TLayerWindow::DocumentGone, Qt::UniqueConnection);
    // A document held by long work is not read until the work ends (its
    // end tells DocumentChanged).
    RedrawList(d && !d->Busy ? d : nullptr);
  });
  connect(&program, &ProgramState::DocumentChanged, this, [this](Document* d) {
    if (d == Active()) RedrawList();
  });

  RestorePlace("LayerX", "LayerY", "LayerWidth", "LayerHeight",
               QSize(kWindowWidth, kDefaultHeight));
  Layout();
  ClearList();
  LocalizeWindow(this);
}

TLayerWindow::~TLayerWindow() {
  StorePlace("LayerX", "LayerY", "LayerWidth", "LayerHeight");
}

void TLayerWindow::BuildImages() {
  const double ratio = list_ ? list_->Ratio() : 1.0;
  if (ratio == imagesRatio_) return;
  imagesRatio_ = ratio;
  rowTemplate_.SetSize(DeviceExtent(125, ratio), DeviceExtent(kRowHeight, ratio));
  dragRowImage_.SetSize(DeviceExtent(kRowWidth, ratio), DeviceExtent(kRowHeight, ratio));
  TDeviceCanvas row(rowTemplate_, ratio);
  row.Fill(kRowGrey);
  row.DrawFrame(0, 0, 125, kRowHeight, kBlack);
  // The opacity ramp: one fading column per device column.
  for (int x = row.At(65); x < row.At(116); ++x) {
    const double lx = x / ratio;
    const float o = static_cast<float>((lx - 65) / 50.0);
    const int bottom = 40 - TruncI((lx - 65) * 10 / 50.0);
    rowTemplate_.DrawFadeLine(kBlack, false, static_cast<float>(x), static_cast<float>(row.At(15)),
                              o, static_cast<float>(x), static_cast<float>(row.At(bottom + 1) - 1),
                              o);
  }
  icons_[0] = EyeIcon(true, ratio);
  icons_[1] = EyeIcon(false, ratio);
  icons_[2] = ModeIcon(0xFF3060D0, 'x', ratio);  // multiply
  icons_[3] = ModeIcon(0xFFF080B0, '+', ratio);  // add
  icons_[4] = ModeIcon(0xFF505050, '-', ratio);  // subtract
  icons_[5] = ModeIcon(0xFF30A040, '=', ratio);  // stored, not composed
}

void TLayerWindow::BuildMenus() {
  menuBar_ = new QMenuBar(this);
  menuBar_->setObjectName("MainMenu1");
  menuBar_->setNativeMenuBar(false);
  auto menu = [this](const char* name) {
    QMenu* m = menuBar_->addMenu(QString::fromLatin1(name));
    m->setObjectName(QString::fromLatin1(name));
    connect(m, &QMenu::aboutToShow, this, &TLayerWindow::UpdateMenus);
    return m;
  };
  auto item = [this](QMenu* m, const char* name, auto handler) {
    QAction* a = m->addAction(QString::fromLatin1(name));
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  QMenu* layer = menu("LayerItem");
  item(layer, "MultiItem", [this] { NewLayer(0); });
  item(layer, "AddItem", [this] { NewLayer(1); });
  item(layer, "SubItem", [this] { NewLayer(2); });
  layer->addSeparator();
  item(layer, "DeleteItem", [this] { DeleteLayer(); });
  QMenu* edit = menu("EditItem");
  item(edit, "CombineItem", [this] { CombineVisible(); });
  item(edit, "CopyItem", [this] { CopyLayer(); });
  item(edit, "CombLowerItem", [this] { CombineLower(); });
  QMenu* filter = menu("FilterItem");
  item(filter, "UpsideDownItem", [this] { ApplyFilter(Filter::UpsideDown); });
  item(filter, "MirrorItem", [this] { ApplyFilter(Filter::Mirror); });
  item(filter, "NegaposiItem", [this] { ApplyFilter(Filter::NegaPosi); });
  item(filter, "Rot180Item", [this] { ApplyFilter(Filter::Rotate180); });
  UpdateMenus();
}

QMenu* TLayerWindow::Menu(const char* name) const {
  return menuBar_->findChild<QMenu*>(QString::fromLatin1(name));
}

QAction* TLayerWindow::Item(const char* name) const {
  return findChild<QAction*>(QString::fromLatin1(name));
}

void TLayerWindow::UpdateMenus() {
  const LayerMenuEnabling e = LayerMenuEnablingFor(Program().ActiveDoc());
  for (const char* n : {"MultiItem", "AddItem", "SubItem"}) Item(n)->setEnabled(e.NewLayer);
  Item("DeleteItem")->setEnabled(e.Delete);
  Item("CombineItem")->setEnabled(e.Combine);
  Item("CopyItem")->setEnabled(e.Copy);
  Item("CombLowerItem")->setEnabled(e.CombineLower);
  for (const char* n : {"UpsideDownItem", "MirrorItem", "NegaposiItem", "Rot180Item"})
    Item(n)->setEnabled(e.Filters);
}

Document* TLayerWindow::Active() const {
  return Program().ActiveDocument();
}

int TLayerWindow::ListHeight() const {
  return std::max(1, height() - menuBar_->sizeHint().height() - kStatusHeight);
}

void TLayerWindow::Layout() {
  const int top = menuBar_->sizeHint().height();
  const int w = width(), v = ListHeight();
  const double r = list_->Ratio();
  const int dw = DeviceExtent(w, r), dv = DeviceExtent(v, r);
  BuildImages();
  if (list_->size() == QSize(w, v) && listBuffer_.Width() == dw && listBuffer_.Height() == dv &&
      list_->y() == top)
    return;
  menuBar_->setGeometry(0, 0, w, top);
  list_->setFixedSize(w, v);
  list_->move(0, top);
  list_->Surface();
  listBuffer_.SetSize(dw, dv);
  scrollBar_->setGeometry(w - kScrollWidth, top, kScrollWidth, v);
  scrollBar_->raise();
  status_->setGeometry(0, top + v, w, kStatusHeight);
}

void TLayerWindow::resizeEvent(QResizeEvent* event) {
  TToolWindow::resizeEvent(event);
  Layout();
  if (Active())
    RedrawList();
  else
    ClearList();
}

void TLayerWindow::hideEvent(QHideEvent* event) {
  // A drag whose release will never come (TAB hid the window).
  EndDrags();
  TToolWindow::hideEvent(event);
}

void TLayerWindow::SetDefaultPosition() {
  MoveOuterTo(0, FullScreenClientHeight() - OuterSize().height());
}

void TLayerWindow::ShowMemory(const QString& caption, const QString& status) {
  setWindowTitle(caption);
  status_->showMessage(status);
}

// ---------------------------------------------------------------- drawing

void TLayerWindow::ClearList() {
  Layout();
  Timer1.stop();
  EndDrags();
  redrawing_ = true;
  scrollBar_->setValue(0);
  scrollBar_->setEnabled(false);
  redrawing_ = false;
  listBuffer_.Fill(kListColor);
  BlitList();
}

int TLayerWindow::HitTestRow(int y, int count, int scroll, int& rowY) {
  rowY = 0;
  if (y < 0) return -1;
  const int yy = y + scroll;
  if (yy >= count * kRowHeight) return -1;
  rowY = yy % kRowHeight;
  return (count * kRowHeight - yy - 1) / kRowHeight;
}

int TLayerWindow::HitTestRow(int y, int& rowY) const {
  Document* d = Program().ActiveDoc();
  const int count = d && d->Paper.IsInitialized() ? d->Paper.Layers->LayerCount() : 0;
  return HitTestRow(y, count, scrollBar_->value(), rowY);
}

void TLayerWindow::DrawLayerRow(const TPaper& paper, TPX& dest, int layer, int top) const {
  const TLayerMng& layers = *paper.Layers;
  TDeviceCanvas c(dest, imagesRatio_);
  // The icons first: at a fractional ratio an icon may reach a device
  // pixel into what follows it, which the next part then covers.
  icons_[layers.GetVisible(layer) ? 0 : 1].CopyTo(dest, 0, c.At(top));
  const uint8_t mode = layers.GetMode(layer);
  if (mode <= 3) icons_[2 + mode].CopyTo(dest, c.At(25), c.At(top));
  rowTemplate_.CopyTo(dest, c.At(50), c.At(top));
  if (layer == layers.CurrentLayer())
    c.FillRectBlend(50, top, kRowWidth - 50, kRowHeight, kBlue, 64);
  c.FillRect(114 + TruncI(layers.GetOpacity(layer) / 255.0 * 50), top + 11, 3, 3, kRed);
  if (const TPX* thumb = layers.GetThumbnail(layer)) {
    const int x = 81 - thumb->Width() / 2, y = top + 25 - thumb->Height() / 2;
    // The thumbnail has the layer's reduction at logical size: scaled
    // smoothly to the device pixels it covers (its frame stays sharp).
    if (imagesRatio_ == 1.0) {
      thumb->CopyTo(dest, x, y);
    } else {
      const TPX scaled = ScaledPicture(*thumb, c.At(x + thumb->Width()) - c.At(x),
                                       c.At(y + thumb->Height()) - c.At(y));
      scaled.CopyTo(dest, c.At(x), c.At(y));
    }
    c.DrawFrame(x, y, thumb->Width(), thumb->Height(), kThumbFrame);
  }
  if (IsOtherMembersLayer(paper, layer)) c.FillRectBlend(0, top, kRowWidth, kRowHeight, kBlack, 96);
}

void TLayerWindow::RedrawList() {
  RedrawList(Program().ActiveDoc());
}

void TLayerWindow::RedrawList(Document* d) {
  if (!d || !d->Paper.IsInitialized()) {
    ClearList();
    return;
  }
  // A hidden window gets its resize events only when shown.
  Layout();
  const TPaper& paper = d->Paper;
  const TLayerMng& layers = *paper.Layers;
  const int n = layers.LayerCount();
  const int v = ListHeight();
  redrawing_ = true;
  if (v < n * kRowHeight) {
    scrollBar_->setRange(0, n * kRowHeight - v);
    scrollBar_->setPageStep(v);
    scrollBar_->setEnabled(true);
  } else {
    scrollBar_->setValue(0);
    scrollBar_->setRange(0, 0);
    scrollBar_->setEnabled(false);
  }
  redrawing_ = false;
  const int scroll = scrollBar_->value();

  int target = -1, rowY = 0;
  bool dropView = false;
  if (ReorderDrag) {
    target = HitTestRow(DragY, n, scroll, rowY);
    dropView = target >= 0 && target <= layers.LastIndex() && target != DragLayer;
  }
  listBuffer_.Fill(kListColor);
  for (int i = 0; i < n; ++i) {
    int top = (n - 1 - i) * kRowHeight - scroll;
    if (dropView && DragLayer > target && i >= target) top -= kGap;
    if (dropView && DragLayer < target && i <= target) top += kGap;
    DrawLayerRow(paper, listBuffer_, i, top);
  }
  if (dropView) {
    dragRowImage_.Fill(kListColor);
    DrawLayerRow(paper, dragRowImage_, DragLayer, 0);
    const int x = DragX - 87, y = DragY - 25;
    TDeviceCanvas list(listBuffer_, imagesRatio_);
    dragRowImage_.BlendRectTo(listBuffer_, 0, 0, dragRowImage_.Width(), dragRowImage_.Height(),
                              list.At(x), list.At(y), 200);
    list.FillRectBlend(x, y, kRowWidth, kRowHeight, kRed, 64);
  }
  BlitList();
}

void TLayerWindow::BlitList() {
  list_->Show(listBuffer_);
}

// ---------------------------------------------------------------- mouse

// A click that changes nothing: the document and the list are shown again,
// as after an edit.
void TLayerWindow::Unchanged(Document& d) {
  d.Refresh(false);
  d.NotifyChanged();
}

void TLayerWindow::MouseDown(const PaintBoxMouse& m) {
  // A press while a drag runs: its release was lost.
  if (OpacityDrag || ReorderDrag) EndDrags();
  Document* w = Active();
  if (!w || !Ready(w)) return;
  Document& d = *w;
  TLayerMng& layers = *d.Paper.Layers;
  int rowY = 0;
  const int layer = HitTestRow(m.pos.y(), rowY);
  if (layer < 0) return;
  const int x = m.pos.x();
  const bool room = d.Networked();
  if (x >= 0 && x <= 24) {
    const bool ctrl = (m.modifiers & Qt::ControlModifier) || IsKeyDown(vk::Control);
    if (ctrl) {
      // No solo in a room: the list is only shown again.
      if (room)
        Unchanged(d);
      else
        d.ToggleLayerSolo(layer);
    } else {
      d.SetLayerVisible(layer, layers.GetVisible(layer) == 0);
    }
    return;
  }
  if (x >= 25 && x <= 49) {
    const uint8_t mode = layers.GetMode(layer);
    if (mode <= 2)
      d.SetLayerMode(layer, static_cast<uint8_t>((mode + 1) % 3));
    else
      Unchanged(d);
    return;
  }
  if (layer == layers.CurrentLayer() && x >= 108 && x < 173) {
    OpacityDrag = true;
    DragLayer = layer;
    dragWindow_ = w;
    return;
  }
  if (x < 50 || x > 174) return;
  if (layer != layers.CurrentLayer()) {
    if (!room || !IsOtherMembersLayer(d.Paper, layer)) d.SelectLayer(layer);
  } else if (!room) {
    Timer1.start();
    ReorderDrag = true;
    DragX = x;
    DragY = m.pos.y();
    DragLayer = layer;
    dragWindow_ = w;
  }
  RedrawList();
}

void TLayerWindow::MouseMove(const PaintBoxMouse& m) {
  Document* w = Active();
  if (!w || w->Replaying || !w->Paper.IsInitialized()) return;
  if ((OpacityDrag || ReorderDrag) && m.buttons == Qt::NoButton) {
    // The button came up where no release reached us.
    EndDrags();
    RedrawList();
    return;
  }
  if (OpacityDrag && w == dragWindow_)
    w->DragLayerOpacity(DragLayer, KnobOpacityAt(m.pos.x()));
  if (ReorderDrag) {
    DragX = m.pos.x();
    DragY = m.pos.y();
  }
  RedrawList();
}

void TLayerWindow::MouseUp(const PaintBoxMouse& m) {
  Document* w = Active();
  if (!w || w->Replaying || !w->Paper.IsInitialized()) return;
  if (w != dragWindow_) {
    // The drag belonged to a document that is no longer in front.
    EndDrags();
    RedrawList();
    return;
  }
  if (ReorderDrag) {
    Timer1.stop();
    ReorderDrag = false;
    dragWindow_ = nullptr;
    int rowY = 0;
    const int target = HitTestRow(m.pos.y(), rowY);
    if (target >= 0 && target != DragLayer) w->MoveLayer(DragLayer, target);
    // A release outside the rows still takes the floating row and the gap
    // off the list.
    RedrawList();
    return;
  }
  if (OpacityDrag) {
    // The dragged layer's own opacity: the current layer may have changed
    // under the drag.
    OpacityDrag = false;
    dragWindow_ = nullptr;
    w->EndOpacityDrag(DragLayer);
  }
  RedrawList();
}

void TLayerWindow::EndDrags() {
  if (ReorderDrag) {
    Timer1.stop();
    ReorderDrag = false;
  }
  if (OpacityDrag) {
    OpacityDrag = false;
    if (Document* w = dragWindow_.data(); w && w->Paper.IsInitialized()) w->EndOpacityDrag(DragLayer);
  }
  dragWindow_ = nullptr;
}

void TLayerWindow::AutoScroll() {
  if (!ReorderDrag) return;
  if (DragY < 0)
    scrollBar_->setValue(scrollBar_->value() - kScrollStep);
  else if (DragY > scrollBar_->height())
    scrollBar_->setValue(scrollBar_->value() + kScrollStep);
}

// ---------------------------------------------------------------- commands

void TLayerWindow::DocumentGone() {
  QTimer::singleShot(0, this, [this] {
    RedrawList();
    // The figures of a document that is gone.
    if (!Program().ActiveDoc()) ClearMemory();
  });
}

void TLayerWindow::ClearMemory() {
  status_->clearMessage();
  LocalizeWindow(this);
}

void TLayerWindow::GiveFocusBack() {
  if (QWidget* frame = Program().Host().Frame()) frame->activateWindow();
}

void TLayerWindow::NewLayer(uint8_t mode) {
  Document* w = Active();
  if (!w || !LayerMenuEnablingFor(w).NewLayer) return;
  w->NewLayer(mode);
  GiveFocusBack();
}

void TLayerWindow::DeleteLayer() {
  Document* w = Active();
  if (!w || !LayerMenuEnablingFor(w).Delete) return;
  ScopedBusyCursor busy;
  if (!Program().Ask().AskYesNo(this, LocalizedTexts().TxtNoUndoAfter)) return;
  // The question let other events run: the document may have changed.
  if (w != Active() || !LayerMenuEnablingFor(w).Delete) return;
  w->DeleteLayer(w->Paper.Layers->CurrentLayer());
  GiveFocusBack();
}

void TLayerWindow::CombineVisible() {
  Merge(false);
}

void TLayerWindow::CopyLayer() {
  Document* w = Active();
  if (!w || !LayerMenuEnablingFor(w).Copy) return;
  ScopedBusyCursor busy;
  w->CopyLayer(w->Paper.Layers->CurrentLayer());
  GiveFocusBack();
}

void TLayerWindow::CombineLower() {
  Merge(true);
}

void TLayerWindow::Merge(bool lower) {
  auto allowed = [lower](Document* w) {
    const LayerMenuEnabling e = LayerMenuEnablingFor(w);
    return lower ? e.CombineLower : e.Combine;
  };
  Document* w = Active();
  if (!w || !allowed(w)) return;
  if (!Program().Ask().AskYesNo(this, LocalizedTexts().TxtCombineQuestion)) return;
  // The question let other events run: the document may have changed.
  if (w != Active() || !allowed(w)) return;
  bool refused = false;
  if (!w->MergeLayers(lower, refused)) return;
  // Told on this thread, once the document is free again.
  if (refused)
    Program().Ask().Caution(this, LocalizedTexts().TxtWarningCaption,
                            LocalizedTexts().TxtCombineRefused);
  GiveFocusBack();
}

void TLayerWindow::ApplyFilter(Filter filter) {
  Document* w = Active();
  if (!w || !LayerMenuEnablingFor(w).Filters) return;
  // Pixel edits stay on one's own layers in a room.
  if (IsOtherMembersLayer(w->Paper, w->Paper.Layers->CurrentLayer())) return;
  ScopedBusyCursor busy;
  w->FilterLayer(filter);
  if (filter != Filter::UpsideDown) GiveFocusBack();
}
