#include "platform/qt/qt_window_surface.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cstring>

QtWindowSurface::QtWindowSurface(QWidget* view) : view_(view) {
  if (view_ != nullptr) Resize(view_->width(), view_->height());
}

void QtWindowSurface::Resize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == image_.width() && height == image_.height()) return;
  QImage resized(width, height, QImage::Format_RGB32);
  resized.fill(0xFF000000u);
  const int w = std::min(width, image_.width()), h = std::min(height, image_.height());
  for (int y = 0; y < h; ++y) {
    std::memcpy(resized.scanLine(y), image_.constScanLine(y), static_cast<size_t>(w) * 4);
  }
  image_ = std::move(resized);
}

void QtWindowSurface::Present(int x, int y, int w, int h) {
  if (view_ == nullptr || painting_ || w <= 0 || h <= 0) return;
  if (later_)
    view_->update(QRect(x, y, w, h));
  else
    view_->repaint(QRect(x, y, w, h));
}

void QtWindowSurface::PaintTo(QWidget& target, const QRect& rect) {
  painting_ = true;
  QPainter painter(&target);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  const QRect inside = rect & image_.rect();
  if (!inside.isEmpty()) painter.drawImage(inside.topLeft(), image_, inside);
  // Beyond the back buffer (a resize not yet seen): black, like a new buffer.
  const QRegion outside = QRegion(rect) - QRegion(image_.rect());
  for (const QRect& r : outside) painter.fillRect(r, Qt::black);
  painting_ = false;
}

SurfaceView::SurfaceView(QWidget* parent) : QWidget(parent) {
  // Every pixel comes from the back buffer: no background erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  surface_.Resize(width(), height());
}

QtWindowSurface& SurfaceView::Surface() {
  surface_.Resize(width(), height());
  return surface_;
}

void SurfaceView::paintEvent(QPaintEvent* event) {
  surface_.PaintTo(*this, event->rect());
}

void SurfaceView::resizeEvent(QResizeEvent* event) {
  surface_.Resize(event->size().width(), event->size().height());
  QWidget::resizeEvent(event);
}
