// TPaintBox: a widget that shows an image the program has drawn. The window
// that owns it draws into one of our bottom-up images and shows it through
// the box's window surface (PaintToPaintBox); paintEvent only blits what is
// already there. Mouse input goes to the owner's handlers, in the box's
// logical coordinates at any scale factor.
//
// The box's buffer has its device pixels. An owner that draws at the device
// ratio (TDeviceCanvas) shows an image of DeviceSize(); a picture of the
// box's logical size is scaled up instead: by whole pixels at a whole ratio,
// smoothly at a fractional one, where repeating pixels would make 1-pixel
// lines one or two pixels wide by turns.
#pragma once
#include <QPoint>
#include <QSize>
#include <functional>

#include "engine/px.h"
#include "platform/qt/qt_window_surface.h"

struct PaintBoxMouse {
  QPoint pos;  // client coordinates
  Qt::MouseButton button = Qt::NoButton;
  Qt::MouseButtons buttons;
  Qt::KeyboardModifiers modifiers;
};

class TPaintBox : public SurfaceView {
  Q_OBJECT

 public:
  TPaintBox(QWidget* parent, const char* name, int width, int height);

  // Copies the image to the box's top-left corner and shows it: an image of
  // DeviceSize() one to one, any other scaled by the ratio.
  void Show(const TPX& image);
  // The buffer's size in device pixels (the logical size at ratio 1).
  QSize DeviceSize();
  // The pixel shown at buffer pixel (x, y) of the box (0xAARRGGBB), for
  // tests; at ratio 1 buffer pixels are the box's pixels.
  uint32_t ShownPixel(int x, int y);

  std::function<void(const PaintBoxMouse&)> OnMouseDown, OnMouseMove, OnMouseUp;
  // Qt sends a double click instead of the second press: OnDoubleClick runs,
  // then OnMouseDown, the order a press-counting toolkit would give.
  std::function<void(const PaintBoxMouse&)> OnDoubleClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// A picture scaled to w x h: by whole pixels when that is a whole multiple
// of its size, smoothly otherwise.
TPX ScaledPicture(const TPX& picture, int w, int h);

// Drawing at a device ratio in logical coordinates: every corner lands on the
// device pixel nearest to it, frames are one device pixel wide and lines as
// wide as one logical pixel, so a drawing keeps its shapes and has the
// screen's detail. At ratio 1 each call is the plain TPX call, pixel for
// pixel.
class TDeviceCanvas {
 public:
  TDeviceCanvas(TPX& image, double ratio) : image_(image), ratio_(ratio) {}
  // A logical coordinate's device pixel.
  int32_t At(int32_t logical) const;
  double Ratio() const { return ratio_; }
  TPX& Image() { return image_; }
  // Sizes the image to the box's device pixels and returns a canvas on it.
  static TDeviceCanvas For(TPX& image, class TPaintBox& box);

  void Fill(TPixel color) { image_.Fill(color); }
  void FillRect(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color);
  void FillRectBlend(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color, uint8_t alpha);
  void DrawFrame(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color);
  // A rule one logical pixel thick (w or h is 1), drawn one device pixel
  // thick, as a frame's edges are.
  void DrawRule(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color);
  // A frame blended over what is there (one device pixel wide).
  void DrawFrameBlend(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color, uint8_t alpha);
  void DrawLine(TPixel color, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                bool antiAlias = false);
  void DrawDisc(TPixel color, bool soft, float cx, float cy, float radius, float opacity);

 private:
  TPX& image_;
  double ratio_;
};
