/*
 * Keeps an RGB32 back buffer for a widget and converts between logical coordinates, screen device
 * pixels and buffer pixels. The free functions round with the kSnap tolerance, so that a position
 * a hair below a whole pixel counts as that pixel. QtWindowSurface owns the image. Present turns a
 * buffer rectangle into logical pixels and asks its view to repaint, and the view's paintEvent
 * calls PaintTo to blit. SurfaceView owns a surface that presents into the view itself, brings its
 * size and ratio up to date on each Surface call and on each resize, and maps event and screen
 * positions to buffer pixels with the same rounding used for the blit.
 */
#include "platform/qt/qt_window_surface.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/truncate.h"

namespace {
// Positions Qt gives are the screen's integer pixels divided by the scale
// factor and multiplied back: a hair below the integer they stand for.
constexpr double kSnap = 1e-6;
}  // namespace

// Rounds up to the first whole device pixel: an origin of 1.5 gives 2, and 2.9999999 gives 3.
int DeviceStart(double origin) {
  return TruncI(std::ceil(origin - kSnap));
}

// Example: logical 10 at ratio 1.5 with origin 1.5 gives floor(15 + 1.5) = 16, less DeviceStart 2,
// which is buffer pixel 14.
int DeviceIndex(double logical, double ratio, double origin) {
  return TruncI(std::floor(logical * ratio + origin + kSnap)) - DeviceStart(origin);
}

// Rounds up so the buffer covers the whole widget: 101 logical pixels at 1.5 need 152.
int DeviceExtent(int logical, double ratio) {
  return TruncI(std::ceil(logical * ratio - kSnap));
}

// Rounds to the nearest device pixel: 101 at 1.25 gives 126.
QPoint WindowDeviceCorner(const QPoint& logicalCorner, double ratio) {
  return {TruncI(std::floor(logicalCorner.x() * ratio + 0.5)),
          TruncI(std::floor(logicalCorner.y() * ratio + 0.5))};
}

QPointF ScreenDevicePosition(const QPointF& local, const QPointF& global, const QPoint& corner,
                             double ratio) {
  // Distance, in logical pixels, between the position the window gives and the global one.
  const QPointF apart = local + QPointF(corner) - global;
  if (std::abs(apart.x()) > 1 || std::abs(apart.y()) > 1) return global * ratio;
  return local * ratio + QPointF(WindowDeviceCorner(corner, ratio));
}

// 152 device pixels at 1.5 give 102 logical pixels, and 150 give exactly 100 because kSnap absorbs
// the error.
int LogicalExtent(int device, double ratio) {
  return TruncI(std::ceil(device / ratio - kSnap));
}

QtWindowSurface::QtWindowSurface(QWidget* view) : view_(view) {
  if (view_ != nullptr) Resize(view_->width(), view_->height());
}

void QtWindowSurface::Resize(int width, int height, double ratio) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Also catches NaN, which fails every comparison.
  if (!(ratio > 0)) ratio = 1.0;
  // An unchanged size and ratio keep the picture and skip a reallocation.
  if (width == image_.width() && height == image_.height() && ratio == ratio_) return;
  QImage resized(width, height, QImage::Format_RGB32);
  resized.fill(0xFF000000u);
  // At another ratio the old pixels stand for other places: the owner
  // paints everything anew.
  if (ratio == ratio_) {
    const int w = std::min(width, image_.width()), h = std::min(height, image_.height());
    for (int y = 0; y < h; ++y) {
      // Copies only the rows and columns shared by the old and new size, 4 bytes per RGB32 pixel.
      std::memcpy(resized.scanLine(y), image_.constScanLine(y), static_cast<size_t>(w) * 4);
    }
  }
  resized.setDevicePixelRatio(ratio);
  image_ = std::move(resized);
  ratio_ = ratio;
}

void QtWindowSurface::Present(int x, int y, int w, int h) {
  // painting_ stops a repaint from being started inside PaintTo.
  if (view_ == nullptr || painting_ || w <= 0 || h <= 0) return;
  QRect r(x, y, w, h);
  if (ratio_ != 1.0) {
    // The logical pixels that hold these buffer pixels; one more on each
    // side for a buffer set off by part of a pixel (DeviceStart).
    const int x0 = TruncI(std::floor(x / ratio_)) - 1, y0 = TruncI(std::floor(y / ratio_)) - 1;
    // Example: x 3, w 4 at 1.5 give x0 = 2 - 1 = 1 and x1 = ceil(4.67) + 1 = 6, a rectangle 5
    // logical pixels wide.
    const int x1 = TruncI(std::ceil((x + w) / ratio_)) + 1;
    const int y1 = TruncI(std::ceil((y + h) / ratio_)) + 1;
    r = QRect(x0, y0, x1 - x0, y1 - y0);
  }
  // update queues the rectangle and merges it with others, while repaint paints before returning.
  if (later_)
    view_->update(r);
  else
    view_->repaint(r);
}

void QtWindowSurface::PaintTo(QWidget& target, const QRect& rect) {
  painting_ = true;
  QPainter painter(&target);
  // Source mode copies the buffer's pixels without blending them over the target.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  if (ratio_ == 1.0) {
    const QRect inside = rect & image_.rect();
    if (!inside.isEmpty()) painter.drawImage(inside.topLeft(), image_, inside);
    // Beyond the back buffer (a resize not yet seen): black, like a new buffer.
    const QRegion outside = QRegion(rect) - QRegion(image_.rect());
    for (const QRect& r : outside) painter.fillRect(r, Qt::black);
    painting_ = false;
    return;
  }
  // Buffer pixels go one to one onto the device's pixels, the first one at
  // the first whole device pixel of the widget.
  const QTransform device = painter.deviceTransform();
  // The painter's real device scale, falling back to the surface's ratio when the transform has no
  // positive scale.
  const double s = device.m11() > 0 ? device.m11() : ratio_;
  // Uses the same first whole device pixel as BufferPoint, so drawing and input agree on which
  // pixel is which.
  const int bx = DeviceStart(device.dx()), by = DeviceStart(device.dy());
  // The requested rectangle in device pixels, widened to whole pixels and moved into buffer
  // coordinates.
  const QRect wanted = device.mapRect(QRectF(rect)).toAlignedRect().translated(-bx, -by);
  const QRect inside = wanted & image_.rect();
  // When part of the request lies outside the buffer, all of it is first filled black, and the
  // image is then drawn over the part that fits.
  if (inside != wanted) painter.fillRect(rect, Qt::black);
  if (!inside.isEmpty()) {
    // Turns the buffer pixel back into logical coordinates: with dx 1.5, bx 2 and s 1.5, pixel 0
    // lands at a logical 0.33, which is device pixel 2.
    const QPointF at((bx + inside.x() - device.dx()) / s, (by + inside.y() - device.dy()) / s);
    painter.drawImage(at, image_, QRectF(inside));
  }
  painting_ = false;
}

SurfaceView::SurfaceView(QWidget* parent, bool devicePixels)
    : QWidget(parent), devicePixels_(devicePixels) {
  // Every pixel comes from the back buffer: no background erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  // Sizes the buffer at once, so it exists before the first resize event.
  Surface();
}

double SurfaceView::Ratio() const {
  // Surfaces of logical pixels always work at ratio 1.
  return devicePixels_ ? devicePixelRatioF() : 1.0;
}

QSize SurfaceView::BufferSize() const {
  const double r = Ratio();
  return {DeviceExtent(width(), r), DeviceExtent(height(), r)};
}

QPointF SurfaceView::DeviceOrigin() const {
  const QWidget* top = window();
  // The top-level window is its own origin, at 0.
  const QPoint p = top && top != this ? mapTo(top, QPoint(0, 0)) : QPoint(0, 0);
  return QPointF(p) * Ratio();
}

QtWindowSurface& SurfaceView::Surface() {
  const QSize size = BufferSize();
  surface_.Resize(size.width(), size.height(), Ratio());
  return surface_;
}

bool SurfaceView::SurfaceCurrent() const {
  return surface_.Image().size() == BufferSize() && surface_.Ratio() == Ratio();
}

QPoint SurfaceView::BufferPoint(const QPointF& local) const {
  const double r = Ratio();
  const QPointF origin = DeviceOrigin();
  return {DeviceIndex(local.x(), r, origin.x()), DeviceIndex(local.y(), r, origin.y())};
}

QPoint SurfaceView::BufferPointOfEvent(const QPointF& local, const QPointF& scene) const {
  const QWidget* top = window();
  const QPointF offset = top && top != this ? QPointF(mapTo(top, QPoint(0, 0))) : QPointF();
  const QPointF precise = scene - offset;
  const QPointF apart = precise - local;
  // More than a logical pixel apart means the scene position is unrelated, so the rounded widget
  // position is used instead.
  if (std::abs(apart.x()) > 1 || std::abs(apart.y()) > 1) return BufferPoint(local);
  return BufferPoint(precise);
}

QPoint SurfaceView::ScreenDevicePoint(const QPointF& global) const {
  const double r = Ratio();
  return {TruncI(std::floor(global.x() * r + kSnap)), TruncI(std::floor(global.y() * r + kSnap))};
}

QPoint SurfaceView::BufferPointOfScreen(int x, int y) const {
  const QWidget* top = window();
  if (!top) return {x, y};
  // The screen point less the window's device corner and less the widget's first device pixel
  // within the window gives the buffer pixel.
  const QPoint corner = WindowDeviceCorner(top->geometry().topLeft(), Ratio());
  const QPointF origin = DeviceOrigin();
  return {x - corner.x() - DeviceStart(origin.x()), y - corner.y() - DeviceStart(origin.y())};
}

void SurfaceView::paintEvent(QPaintEvent* event) {
  surface_.PaintTo(*this, event->rect());
}

void SurfaceView::resizeEvent(QResizeEvent* event) {
  // Resizes the buffer before the base handler, so anything that runs after the resize sees a
  // buffer of the new size.
  Surface();
  QWidget::resizeEvent(event);
}
