#include "app/windows/tools_window.h"

#include "app/core/document.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/windows/paint_box.h"
#include "app/core/program_state.h"
#include "engine/tool_mode.h"
#include "platform/qt/qt_window_surface.h"

namespace {

constexpr TPixel kInk = 0xFF000000;
constexpr TPixel kFace = 0xFFD4D0C8;
constexpr TPixel kTile = 0xFFE8E8E8;
constexpr TPixel kBorder = 0xFF909090;

// The cells' tops; each tile is 30 x 24 from column x 1 or 32.
constexpr int kRowTops[] = {1, 26, 51, 76, 101, 126};
constexpr int kColumns[] = {1, 32};

// The palette is drawn in logical coordinates at the box's device ratio:
// shapes land on device pixels (lines, frames, discs), so nothing is a
// doubled bitmap.
void Line(TDeviceCanvas& p, int x1, int y1, int x2, int y2) {
  p.DrawLine(kInk, x1, y1, x2, y2);
}

void Plus(TDeviceCanvas& p, int x, int y) {
  p.FillRect(x - 3, y, 7, 1, kInk);
  p.FillRect(x, y - 3, 1, 7, kInk);
}

void Minus(TDeviceCanvas& p, int x, int y) {
  p.FillRect(x - 3, y, 7, 1, kInk);
}

void Outline(TDeviceCanvas& p, int x, int y, int w, int h) {
  p.DrawFrame(x, y, w, h, kInk);
}

// One icon in the tile whose top-left is (x, y).
void Icon(TDeviceCanvas& p, int row, int col, int x, int y) {
  const int cx = x + 15, cy = y + 12;
  switch (row * 2 + col) {
    case 0:  // pen: a slanted nib
      Line(p, x + 8, y + 19, x + 21, y + 6);
      Line(p, x + 9, y + 20, x + 22, y + 7);
      Line(p, x + 8, y + 19, x + 7, y + 21);
      break;
    case 1:  // move: a cross with arrow heads
      Line(p, cx - 9, cy, cx + 9, cy);
      Line(p, cx, cy - 9, cx, cy + 9);
      Line(p, cx - 9, cy, cx - 6, cy - 3);
      Line(p, cx - 9, cy, cx - 6, cy + 3);
      Line(p, cx + 9, cy, cx + 6, cy - 3);
      Line(p, cx + 9, cy, cx + 6, cy + 3);
      Line(p, cx, cy - 9, cx - 3, cy - 6);
      Line(p, cx, cy - 9, cx + 3, cy - 6);
      Line(p, cx, cy + 9, cx - 3, cy + 6);
      Line(p, cx, cy + 9, cx + 3, cy + 6);
      break;
    case 2:  // eyedropper: a bulb and a tube
      p.DrawDisc(kInk, false, static_cast<float>(x + 20), static_cast<float>(y + 6), 3, 1.0f);
      Line(p, x + 19, y + 8, x + 9, y + 18);
      Line(p, x + 20, y + 9, x + 10, y + 19);
      break;
    case 3:  // straight line
      Line(p, x + 6, y + 19, x + 24, y + 5);
      break;
    case 4:  // filled rectangle with a plus
      p.FillRect(x + 5, y + 6, 14, 12, kInk);
      Plus(p, x + 24, y + 6);
      break;
    case 5:  // rectangle outline with a minus
      Outline(p, x + 5, y + 6, 14, 12);
      Minus(p, x + 24, y + 6);
      break;
    case 6:  // filled polygon with a plus
      for (int i = 0; i < 12; ++i) Line(p, x + 5 + i / 2, y + 18 - i, x + 18 - i / 3, y + 18 - i);
      Plus(p, x + 24, y + 6);
      break;
    case 7:  // polygon outline with a minus
      Line(p, x + 5, y + 18, x + 18, y + 18);
      Line(p, x + 18, y + 18, x + 14, y + 6);
      Line(p, x + 14, y + 6, x + 5, y + 18);
      Minus(p, x + 24, y + 6);
      break;
    case 8:  // hand: a corner with arrows
      Line(p, x + 7, y + 5, x + 7, y + 19);
      Line(p, x + 7, y + 19, x + 22, y + 19);
      Line(p, x + 12, y + 14, x + 20, y + 6);
      Line(p, x + 20, y + 6, x + 16, y + 6);
      Line(p, x + 20, y + 6, x + 20, y + 10);
      break;
    case 9:  // rotation: a corner with a curved arrow
      Line(p, x + 7, y + 5, x + 7, y + 19);
      Line(p, x + 7, y + 19, x + 22, y + 19);
      Line(p, x + 12, y + 8, x + 18, y + 8);
      Line(p, x + 18, y + 8, x + 21, y + 12);
      Line(p, x + 21, y + 12, x + 18, y + 11);
      break;
    default: {  // magnifiers with a plus (zoom in) or a minus
      p.DrawDisc(kInk, false, static_cast<float>(cx - 2), static_cast<float>(cy - 2), 7, 1.0f);
      p.DrawDisc(kTile, false, static_cast<float>(cx - 2), static_cast<float>(cy - 2), 5.5f, 1.0f);
      Line(p, cx + 3, cy + 3, cx + 8, cy + 8);
      Line(p, cx + 4, cy + 3, cx + 9, cy + 8);
      if (col == 0)
        Plus(p, cx - 2, cy - 2);
      else
        Minus(p, cx - 2, cy - 2);
      break;
    }
  }
}

// The dimmed areas and the current cell's frame, as the tool mode draws
// them on its logical palette.
constexpr int kDimTops[] = {1, 25, 50, 75, 100, 125};
constexpr int kDimW = 30, kDimH = 25;

}  // namespace

TPX MakeToolPalette(double ratio) {
  TPX image(DeviceExtent(TToolMode::kPaletteWidth, ratio),
            DeviceExtent(TToolMode::kPaletteHeight, ratio));
  TDeviceCanvas p(image, ratio);
  p.Fill(kFace);
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 2; ++col) {
      const int x = kColumns[col], y = kRowTops[row];
      p.FillRect(x, y, 30, 24, kTile);
      p.DrawFrame(x, y, 30, 24, kBorder);
      Icon(p, row, col, x, y);
    }
  return image;
}

TToolsWindow::TToolsWindow(ProgramState& program, QWidget* frame)
    : TToolWindow(program, frame, "TToolsWindow") {
  // A title and no title-bar buttons.
  UseNoCaptionButtons();
  // It holds nothing that takes keys: a click picks a tool and leaves the
  // main window active (Qt and the window manager would otherwise activate
  // the toolbox on every press, and its caption lit up as if it had just
  // gained one).
  setWindowFlag(Qt::WindowDoesNotAcceptFocus);
  const TPX palette = MakeToolPalette();
  TToolMode& tools = program.ToolMode;
  tools.PaletteSource.SetSize(palette.Width(), palette.Height());
  palette.CopyTo(tools.PaletteSource, 0, 0);
  SetFixedClientSize(TToolMode::kPaletteWidth, TToolMode::kPaletteHeight);
  box_ = new TPaintBox(this, "Image1", TToolMode::kPaletteWidth, TToolMode::kPaletteHeight);
  box_->OnMouseDown = [this](const PaintBoxMouse& m) { MouseDown(m); };
  box_->OnDoubleClick = [this](const PaintBoxMouse& m) { DoubleClick(m); };
  connect(&program, &ProgramState::ToolChanged, this, &TToolsWindow::PaintPalette);
  RestorePlace("ToolX", "ToolY");
  PaintPalette();
  LocalizeWindow(this);
}

TToolsWindow::~TToolsWindow() {
  StorePlace("ToolX", "ToolY");
}

void TToolsWindow::SetDefaultPosition() {
  TToolWindow* preview = Program().ToolWindow(ToolWindowId::Preview);
  if (!preview) return;
  MoveOuterTo(preview->pos().x(), preview->pos().y() + preview->OuterSize().height());
}

void TToolsWindow::PaintPalette() {
  TToolMode& tools = Program().ToolMode;
  tools.PaintPalette();
  const QSize device = box_->DeviceSize();
  if (device == QSize(TToolMode::kPaletteWidth, TToolMode::kPaletteHeight)) {
    box_->Show(tools.PaletteImage);
    return;
  }
  // At another ratio the same picture is drawn at the device's pixels: the
  // cells the tool mode left undimmed in its palette are the current ones.
  const double ratio = box_->Ratio();
  if (deviceSource_.Width() != device.width() || deviceSource_.Height() != device.height()) {
    deviceSource_ = MakeToolPalette(ratio);
    deviceSource_.OrAll(0xFF000000);
  }
  TPX shown(deviceSource_.Width(), deviceSource_.Height());
  deviceSource_.CopyTo(shown, 0, 0);
  TDeviceCanvas p(shown, ratio);
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 2; ++col) {
      const int x = kColumns[col], y = kRowTops[row];
      // Inside the tile, clear of its frame and its icon.
      const bool current = tools.PaletteImage.GetPixel(x + 2, y + 3) ==
                           (tools.PaletteSource.GetPixel(x + 2, y + 3) | 0xFF000000u);
      if (!current) {
        p.FillRectBlend(x, kDimTops[row], kDimW, kDimH, 0xFF000000, TToolMode::kDimAlpha);
      } else {
        p.DrawFrameBlend(x, y, 30, 24, TToolMode::kFrameColor, 128);
      }
    }
  box_->Show(shown);
}

void TToolsWindow::MouseDown(const PaintBoxMouse& m) {
  TToolMode& tools = Program().ToolMode;
  const int x = m.pos.x(), y = m.pos.y();
  tools.ResetShape();
  if (Document* d = Program().ActiveDocument(); d && d->Window()) {
    DocumentView& view = *d->Window();
    if (TToolMode::IsLineCell(x, y)) view.ResetRotation();
    // Repainted without the dropped shape (and unrotated).
    view.Redraw();
    int32_t cx = 0, cy = 0;
    d->Paper.ViewTransform.GetViewCenter(view.ClientWidth(), view.ClientHeight(), cx, cy);
    if (TToolMode::IsZoomInCell(x, y)) view.ZoomInAt(false, cx, cy);
    if (TToolMode::IsZoomOutCell(x, y)) view.ZoomOutAt(false, cx, cy);
  }
  tools.PaletteClick(x, y);
  Program().NotifyToolChanged();
  PaintPalette();
}

void TToolsWindow::DoubleClick(const PaintBoxMouse& m) {
  const int x = m.pos.x(), y = m.pos.y();
  Document* d = Program().ActiveDocument();
  if (!d || !d->Window() || x < 1 || x > 62 || y < 101 || y > 124) return;
  DocumentView& view = *d->Window();
  int32_t cx = 0, cy = 0;
  d->Paper.ViewTransform.GetViewCenter(view.ClientWidth(), view.ClientHeight(), cx, cy);
  view.ZoomResetAt(false, cx, cy);
}
