// TPaintBox: a widget that shows an image the program has drawn. The window
// that owns it draws into one of our bottom-up images and shows it through
// the box's window surface (PaintToPaintBox); paintEvent only blits what is
// already there. Mouse input goes to the owner's handlers.
#pragma once
#include <QPoint>
#include <functional>

#include "platform/qt/qt_window_surface.h"

class TPX;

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

  // Copies the image to the box's top-left corner and shows it.
  void Show(const TPX& image);
  // The pixel shown at (x, y) of the box (0xAARRGGBB), for tests.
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
