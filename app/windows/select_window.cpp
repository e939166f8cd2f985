/*
 * Draws the active document's selection slots as a column of 50-pixel cells and makes a clicked
 * cell the current slot. SlotViews collects each slot's thumbnail and emptiness, and
 * DrawSelectionSlots paints them into SlotImage at the paint box's device ratio. A 250 ms timer
 * repaints only while the window is visible. The window registers itself as the program's
 * selection tool window on creation and drops that registration on destruction.
 */
#include "app/windows/select_window.h"

#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/document.h"
#include "app/windows/paint_box.h"
#include "app/core/program_state.h"
#include "engine/paper.h"
#include "engine/selection.h"

namespace {
constexpr uint32_t kFrameColor = 0xFFFF0000;
}

void DrawSelectionSlots(TPX& image, std::span<const SelectionSlotView> views, int current,
                        double ratio) {
  constexpr int cell = TSelectWindow::kCell;
  TDeviceCanvas c(image, ratio);
  c.Fill(TSelectWindow::kBackground);
  if (views.empty()) return;
  // Every thumbnail is centred by slot 0's size: all slots share the
  // document's proportions.
  const TPX* first = views[0].Thumbnail;
  const int halfW = first ? first->Width() / 2 : 0, halfH = first ? first->Height() / 2 : 0;
  for (size_t i = 0; i < views.size(); ++i) {
    const int top = cell * static_cast<int>(i);
    // c.At turns a logical top into device pixels. At ratio 1 in a 300-pixel image, slot 6 starts
    // at 300, so drawing stops after six cells.
    if (c.At(top) >= image.Height()) break;
    if (const TPX* thumb = views[i].Thumbnail) {
      // With a 40 x 30 thumbnail in slot 0, halfW is 20 and halfH is 15, so x = 25 - 20 = 5 and y
      // = top + 10.
      const int x = cell / 2 - halfW, y = top + cell / 2 - halfH;
      // A reduction of the slot at logical size: scaled smoothly to the
      // device pixels it covers.
      if (ratio == 1.0)
        thumb->CopyTo(image, x, y);
      else
        ScaledPicture(*thumb, c.At(x + thumb->Width()) - c.At(x),
                      c.At(y + thumb->Height()) - c.At(y))
            .CopyTo(image, c.At(x), c.At(y));
    }
    // An empty slot's cell is blended toward black at alpha 64 over its thumbnail.
    if (views[i].Empty) c.FillRectBlend(0, top, cell, cell, 0xFF000000u, 64);
    if (static_cast<int>(i) == current) c.DrawFrame(0, top, cell, cell, kFrameColor);
  }
}

std::vector<SelectionSlotView> SlotViews(const TSelectMng& selection) {
  std::vector<SelectionSlotView> out;
  // Slots 0 through LastSlot inclusive, so a LastSlot below 0 yields no views.
  for (int32_t i = 0; i <= selection.LastSlot(); ++i)
    out.push_back({selection.GetThumbnail(i), selection.IsEmpty(i)});
  return out;
}

TSelectWindow::TSelectWindow(ProgramState& program, QWidget* frame)
    : TToolWindow(program, frame, "TSelectWindow") {
  setWindowTitle(QString::fromUtf8("선택 영역 보기"));
  PaintBox1 = new TPaintBox(this, "PaintBox1", kCell, 6 * kCell);
  TrackBar1 = new QSlider(Qt::Vertical, this);
  TrackBar1->setObjectName("TrackBar1");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PaintBox1, 0, Qt::AlignTop);
  layout->addWidget(TrackBar1);
  resize(kCell + 30, 6 * kCell);
  PaintBox1->OnMouseUp = [this](const PaintBoxMouse& m) { PaintBox1MouseUp(m.pos.y()); };
  Timer1.setInterval(250);
  connect(&Timer1, &QTimer::timeout, this, &TSelectWindow::Timer1Timer);
  Timer1.start();
  program.SetToolWindow(ToolWindowId::Select, this);
  RestorePlace("SelectX", "SelectY");
  hide();
}

TSelectWindow::~TSelectWindow() {
  StorePlace("SelectX", "SelectY");
  // Clears the registration only while it still points here, so a window registered later stays
  // registered.
  if (Program().ToolWindow(ToolWindowId::Select) == this)
    Program().SetToolWindow(ToolWindowId::Select, nullptr);
}

void TSelectWindow::SetDefaultPosition() {
  int left = 0, top = 0;
  if (TToolWindow* tools = Program().ToolWindow(ToolWindowId::Tools)) {
    // With the toolbox at x 40 and this window 80 wide outside, left is -40, so the window goes to
    // the toolbox's right instead.
    left = tools->pos().x() - OuterSize().width();
    top = tools->pos().y();
    // No room on the left (the toolbox stands at the screen's edge): on
    // its right, not over it.
    if (left < 0) left = tools->pos().x() + tools->OuterSize().width();
  }
  MoveOuterTo(std::max(0, left), top);
}

void TSelectWindow::Timer1Timer() {
  if (isVisible()) DrawSlots();
}

void TSelectWindow::DrawSlots() {
  Document* d = Program().ActiveDocument();
  // Without an initialised document the box keeps whatever it last showed.
  if (!d || !d->Paper.IsInitialized()) return;
  const TSelectMng& selection = *d->Paper.Selection;
  const std::vector<SelectionSlotView> views = SlotViews(selection);
  TDeviceCanvas::For(SlotImage, *PaintBox1);
  DrawSelectionSlots(SlotImage, views, selection.CurrentSlot(), PaintBox1->Ratio());
  PaintBox1->Show(SlotImage);
}

void TSelectWindow::PaintBox1MouseUp(int y) {
  Document* d = Program().ActiveDocument();
  if (!d || !d->Paper.IsInitialized() || y < 0) return;
  // A release at y 120 picks slot 2 (120 / 50).
  d->Paper.Selection->SetCurrent(y / kCell);
  d->Redraw();
}
