/*
 * Provides a fixed-size widget that shows TPX pictures on its window surface and hands its mouse
 * events to optional callbacks, plus TDeviceCanvas, which draws in logical coordinates onto an
 * image sized to the widget's device pixels. Show paints a picture as it is when the surface ratio
 * is 1 or the sizes already match, and otherwise scales it with ScaledPicture first. TDeviceCanvas
 * maps every coordinate through At, so shapes drawn next to each other meet on shared device
 * edges.
 */
#include "app/windows/paint_box.h"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/numeric.h"
#include "engine/window_surface.h"
#include "app/windows/image_convert.h"

namespace {

PaintBoxMouse MouseOf(const QMouseEvent* e) {
  return {e->position().toPoint(), e->button(), e->buttons(), e->modifiers()};
}

}  // namespace

TPaintBox::TPaintBox(QWidget* parent, const char* name, int width, int height)
    : SurfaceView(parent, true) {
  setObjectName(QString::fromLatin1(name));
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setMouseTracking(true);
  setFixedSize(width, height);
  Surface();
}

TPX ScaledPicture(const TPX& picture, int w, int h) {
  // Each target side is at least 1 pixel.
  w = std::max(w, 1);
  h = std::max(h, 1);
  // Integer multiples on both axes use nearest-neighbour, keeping pixels sharp: 100×50 to 200×100
  // is whole, while 100×50 to 150×75 is smoothed.
  const bool whole = w % picture.Width() == 0 && h % picture.Height() == 0;
  // Opaque first: a smooth scale weighs colours by their alpha, and the
  // screen shows none.
  TPX opaque(picture.Width(), picture.Height());
  picture.CopyTo(opaque, 0, 0);
  opaque.OrAll(0xFF000000u);
  const QImage scaled = ToQImage(opaque).scaled(
      w, h, Qt::IgnoreAspectRatio, whole ? Qt::FastTransformation : Qt::SmoothTransformation);
  TPX out(w, h);
  CopyFromImage(out, scaled, w, h);
  return out;
}

void TPaintBox::Show(const TPX& image) {
  QtWindowSurface& surface = Surface();
  const QSize device(surface.ClientWidth(), surface.ClientHeight());
  const double r = surface.Ratio();
  if (r == 1.0 || QSize(image.Width(), image.Height()) == device) {
    PaintToPaintBox(image, surface, 0, 0, false);
    return;
  }
  // A logical picture (a document's reduction, say).
  const TPX shown =
      ScaledPicture(image, DeviceExtent(image.Width(), r), DeviceExtent(image.Height(), r));
  PaintToPaintBox(shown, surface, 0, 0, false);
}

QSize TPaintBox::DeviceSize() {
  const QtWindowSurface& surface = Surface();
  return {surface.ClientWidth(), surface.ClientHeight()};
}

uint32_t TPaintBox::ShownPixel(int x, int y) {
  const QImage& image = Surface().Image();
  // Outside the shown image it returns 0.
  if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return 0;
  return image.pixel(x, y);
}

void TPaintBox::mousePressEvent(QMouseEvent* event) {
  if (OnMouseDown) OnMouseDown(MouseOf(event));
}

void TPaintBox::mouseMoveEvent(QMouseEvent* event) {
  if (OnMouseMove) OnMouseMove(MouseOf(event));
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
  if (OnMouseUp) OnMouseUp(MouseOf(event));
}

// Qt delivers a second click as a double-click event instead of a press, so OnMouseDown is called
// here too and handlers still see both presses.
void TPaintBox::mouseDoubleClickEvent(QMouseEvent* event) {
  const PaintBoxMouse m = MouseOf(event);
  if (OnDoubleClick) OnDoubleClick(m);
  if (OnMouseDown) OnMouseDown(m);
}

int32_t TDeviceCanvas::At(int32_t logical) const {
  if (ratio_ == 1.0) return logical;
  // Rounds half up: at ratio 1.5, logical 3 gives floor(5.0) = 5 and logical 1 gives 2.
  return TruncI(std::floor(logical * ratio_ + 0.5));
}

void TDeviceCanvas::FillRect(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color) {
  // Width and height are differences of mapped edges, so neighbours tile with no gap or overlap:
  // at ratio 1.5, x 1 with w 1 covers device 2..2 and x 2 with w 1 covers 3..4.
  image_.FillRect(At(x), At(y), At(x + w) - At(x), At(y + h) - At(y), color);
}

void TDeviceCanvas::FillRectBlend(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color,
                                  uint8_t alpha) {
  image_.FillRectBlend(At(x), At(y), At(x + w) - At(x), At(y + h) - At(y), color, alpha);
}

void TDeviceCanvas::DrawFrame(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color) {
  if (ratio_ == 1.0) return image_.DrawFrame(x, y, w, h, color);
  // The far edges on the device pixel where the logical edge pixel begins.
  const int32_t x0 = At(x), y0 = At(y), x1 = At(x + w - 1), y1 = At(y + h - 1);
  image_.DrawFrame(x0, y0, x1 - x0 + 1, y1 - y0 + 1, color);
}

void TDeviceCanvas::DrawRule(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color) {
  // h of 1 makes a horizontal rule one device pixel thick; any other h makes a vertical rule one
  // device pixel wide, and w is then unused.
  if (h == 1)
    image_.FillRect(At(x), At(y), At(x + w) - At(x), 1, color);
  else
    image_.FillRect(At(x), At(y), 1, At(y + h) - At(y), color);
}

TDeviceCanvas TDeviceCanvas::For(TPX& image, TPaintBox& box) {
  const QSize device = box.DeviceSize();
  // The image is resized only when its size differs from the box's device size.
  if (image.Width() != device.width() || image.Height() != device.height())
    image.SetSize(device.width(), device.height());
  return TDeviceCanvas(image, box.Ratio());
}

void TDeviceCanvas::DrawFrameBlend(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color,
                                   uint8_t alpha) {
  const int32_t x0 = At(x), y0 = At(y), x1 = At(x + w - 1), y1 = At(y + h - 1);
  // Top and bottom rows, then the sides only between them, so no corner is blended twice; a
  // one-row or one-column frame draws each pixel once.
  image_.FillRectBlend(x0, y0, x1 - x0 + 1, 1, color, alpha);
  if (y1 > y0) image_.FillRectBlend(x0, y1, x1 - x0 + 1, 1, color, alpha);
  if (y1 - y0 > 1) {
    image_.FillRectBlend(x0, y0 + 1, 1, y1 - y0 - 1, color, alpha);
    if (x1 > x0) image_.FillRectBlend(x1, y0 + 1, 1, y1 - y0 - 1, color, alpha);
  }
}

void TDeviceCanvas::DrawLine(TPixel color, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             bool antiAlias) {
  // As wide as a logical pixel: the line drawn once from each device pixel
  // of its first logical pixel.
  const int32_t span = std::max(1, At(1) - At(0));
  for (int32_t dy = 0; dy < span; ++dy)
    for (int32_t dx = 0; dx < span; ++dx)
      image_.DrawLine(color, antiAlias, static_cast<float>(At(x1) + dx),
                      static_cast<float>(At(y1) + dy), static_cast<float>(At(x2) + dx),
                      static_cast<float>(At(y2) + dy));
}

void TDeviceCanvas::DrawDisc(TPixel color, bool soft, float cx, float cy, float radius,
                             float opacity) {
  if (ratio_ == 1.0) return image_.DrawDisc(color, soft, cx, cy, radius, opacity);
  const auto r = static_cast<float>(ratio_);
  // A disc centred on a pixel stays centred on the pixels that stand for it.
  const float half = (r - 1) / 2;
  image_.DrawDisc(color, soft, cx * r + half, cy * r + half, radius * r, opacity);
}
