// The window surface over Qt (platform/window_surface.h): a client-sized,
// top-down QImage back buffer that the engine's copies write, and the small
// widget that shows it. Present repaints the touched rectangle at once, so a
// change is on screen before the event that caused it returns; paintEvent
// only blits the back buffer.
//
// A surface of device pixels (a drawing window's canvas) has one buffer pixel
// per pixel of the screen at any scale factor: the buffer is the widget's
// size times its device pixel ratio, and its pixels are blitted one to one
// onto the screen's pixel grid. Other surfaces have the widget's logical size
// and Qt scales them up.
#pragma once
#include <QImage>
#include <QPoint>
#include <QWidget>

#include "platform/window_surface.h"

class QtWindowSurface : public WindowSurface {
 public:
  // Presents into view when given; without one, Present does nothing.
  explicit QtWindowSurface(QWidget* view = nullptr);

  // A new buffer size in buffer pixels, each 1 / ratio of a logical pixel.
  // What fits of the old picture stays, new parts are black until painted.
  void Resize(int width, int height, double ratio = 1.0);
  const QImage& Image() const { return image_; }
  double Ratio() const { return ratio_; }

  int ClientWidth() const override { return image_.width(); }
  int ClientHeight() const override { return image_.height(); }
  uint32_t* ScanLine(int y) override { return reinterpret_cast<uint32_t*>(image_.scanLine(y)); }
  // (x, y, w, h) in buffer pixels.
  void Present(int x, int y, int w, int h) override;
  // Present only asks for a repaint, which the event loop does later and
  // merges with others (tool windows following a fast replay).
  void SetPresentLater(bool later) { later_ = later; }

  // Blits the part of the back buffer inside rect, in the target's logical
  // coordinates (the view's paintEvent). A Present from inside it only
  // updates the back buffer: the blit running already shows it or the next
  // one will.
  void PaintTo(QWidget& target, const QRect& rect);

 private:
  QImage image_;
  QWidget* view_ = nullptr;
  double ratio_ = 1.0;
  bool painting_ = false;
  bool later_ = false;
};

// Device pixels of a widget whose device pixel ratio is ratio and whose
// top-left corner lies at device position origin (within its window): where
// the first buffer pixel goes (the first whole device pixel, when a
// fractional scale factor puts the corner between two), and the buffer pixel
// under a point given in the widget's logical coordinates.
int DeviceStart(double origin);
int DeviceIndex(double logical, double ratio, double origin);
// The buffer size that covers a logical extent, and the logical extent whose
// buffer holds a given number of device pixels.
int DeviceExtent(int logical, double ratio);
int LogicalExtent(int device, double ratio);
// A window's corner on the screen in device pixels, from its logical place.
// The tablet's screen positions count from it, so a pen sample maps back to
// the very device pixel of the window it was taken on.
QPoint WindowDeviceCorner(const QPoint& logicalCorner, double ratio);
// A pointer's place on the screen in those device pixels, from an event on
// a window whose logical place is corner: its window position (precise)
// counted from the window's device corner, unless it lies elsewhere than
// its global position (an event made up with unrelated positions), which
// is then taken as it is.
QPointF ScreenDevicePosition(const QPointF& local, const QPointF& global, const QPoint& corner,
                             double ratio);

// A widget that shows a window surface of its own client size.
class SurfaceView : public QWidget {
  Q_OBJECT

 public:
  // With devicePixels the surface has the widget's device pixels, else its
  // logical pixels.
  explicit SurfaceView(QWidget* parent = nullptr, bool devicePixels = false);
  // The surface, at the widget's current size: a widget resized before it
  // is shown gets its resize event only later.
  QtWindowSurface& Surface();
  // The surface's size and ratio are the widget's now (false after a resize
  // not yet seen, or a move to a screen of another scale factor).
  bool SurfaceCurrent() const;
  // The buffer pixel under a point in the widget's logical coordinates
  // (an event's position), and under a point of the screen given in device
  // pixels counted from the window's device corner (WindowDeviceCorner).
  QPoint BufferPoint(const QPointF& local) const;
  // The same for an event's position and scene position (in the window's
  // coordinates). Qt rounds a mouse event's widget position to whole
  // logical pixels, half a device pixel off at a scale factor of 2, while
  // the scene position keeps the screen's precision: that one is taken
  // unless it lies elsewhere than the widget position (an event made up
  // with the widget position for both).
  QPoint BufferPointOfEvent(const QPointF& local, const QPointF& scene) const;
  QPoint BufferPointOfScreen(int x, int y) const;
  // A point of the screen (an event's global position) in device pixels.
  QPoint ScreenDevicePoint(const QPointF& global) const;
  double Ratio() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QSize BufferSize() const;
  // Device position of the widget's top-left corner within its window.
  QPointF DeviceOrigin() const;

  bool devicePixels_ = false;
  QtWindowSurface surface_{this};
};
