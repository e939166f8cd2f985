// The window surface over Qt: a client-sized, top-down QImage back buffer
// that our own copies write (engine/window_surface.h), and the small widget
// that shows it. Present repaints the touched rectangle at once, so a change
// is on screen before the event that caused it returns; paintEvent only
// blits the back buffer.
//
// One document pixel is one logical pixel: the back buffer has the widget's
// logical size and Qt scales it on screens with a device pixel ratio above 1.
#pragma once
#include <QImage>
#include <QWidget>

#include "engine/window_surface.h"

class QtWindowSurface : public WindowSurface {
 public:
  // Presents into view when given; without one, Present does nothing.
  explicit QtWindowSurface(QWidget* view = nullptr);

  // A new client size. What fits of the old picture stays, new parts are
  // black until painted.
  void Resize(int width, int height);
  const QImage& Image() const { return image_; }

  int ClientWidth() const override { return image_.width(); }
  int ClientHeight() const override { return image_.height(); }
  uint32_t* ScanLine(int y) override { return reinterpret_cast<uint32_t*>(image_.scanLine(y)); }
  void Present(int x, int y, int w, int h) override;
  // Present only asks for a repaint, which the event loop does later and
  // merges with others (tool windows following a fast replay).
  void SetPresentLater(bool later) { later_ = later; }

  // Blits the part of the back buffer inside rect (the view's paintEvent).
  // A Present from inside it only updates the back buffer: the blit running
  // already shows it or the next one will.
  void PaintTo(QWidget& target, const QRect& rect);

 private:
  QImage image_;
  QWidget* view_ = nullptr;
  bool painting_ = false;
  bool later_ = false;
};

// A widget that shows a window surface of its own client size.
class SurfaceView : public QWidget {
  Q_OBJECT

 public:
  explicit SurfaceView(QWidget* parent = nullptr);
  // The surface, at the widget's current size: a widget resized before it
  // is shown gets its resize event only later.
  QtWindowSurface& Surface();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QtWindowSurface surface_{this};
};
