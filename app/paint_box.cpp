/*
 * Ties a fixed-size surface widget to the program's drawing and mouse input. Show paints an image
 * into the window surface at the origin, and ShownPixel reads back what is on it. Each Qt mouse
 * event is turned into a PaintBoxMouse and passed to the matching handler when one is set.
 */
#include "app/paint_box.h"

#include <QMouseEvent>

#include "engine/window_surface.h"

namespace {

PaintBoxMouse MouseOf(const QMouseEvent* e) {
  return {e->position().toPoint(), e->button(), e->buttons(), e->modifiers()};
}

}  // namespace

TPaintBox::TPaintBox(QWidget* parent, const char* name, int width, int height)
    : SurfaceView(parent) {
  setObjectName(QString::fromLatin1(name));
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setMouseTracking(true);
  setFixedSize(width, height);
  Surface();
}

void TPaintBox::Show(const TPX& image) {
  PaintToPaintBox(image, Surface(), 0, 0, false);
}

uint32_t TPaintBox::ShownPixel(int x, int y) {
  const QImage& image = Surface().Image();
  // A point outside the image reads as 0 instead of reaching QImage::pixel out of range.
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

void TPaintBox::mouseDoubleClickEvent(QMouseEvent* event) {
  const PaintBoxMouse m = MouseOf(event);
  if (OnDoubleClick) OnDoubleClick(m);
  if (OnMouseDown) OnMouseDown(m);
}
