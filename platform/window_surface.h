// The picture a window shows. Each drawing window, paint box and tool window
// owns a surface the size of its client area: 32-bit pixels (0xAARRGGBB),
// rows counted from the top. The engine writes into it (engine/window_surface.h
// holds its copies) and then asks for the touched rectangle to be shown,
// which happens before the call returns (window painting is synchronous). The
// Qt form lives in platform/qt/qt_window_surface.h; MemoryWindowSurface
// serves tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class WindowSurface {
 public:
  virtual ~WindowSurface() = default;
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
  // ClientWidth pixels of row y (0 is the top), 0 <= y < ClientHeight.
  virtual uint32_t* ScanLine(int y) = 0;
  // Shows the rectangle (already clipped to the client area) now.
  virtual void Present(int x, int y, int w, int h) = 0;
};

// A surface in memory: what a window would show, for tests and tools. It
// counts the rectangles presented.
class MemoryWindowSurface : public WindowSurface {
 public:
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
  };

  MemoryWindowSurface(int width, int height);
  int ClientWidth() const override { return width_; }
  int ClientHeight() const override { return height_; }
  uint32_t* ScanLine(int y) override { return pixels_.data() + static_cast<size_t>(y) * width_; }
  void Present(int x, int y, int w, int h) override { presented_.push_back({x, y, w, h}); }

  uint32_t Pixel(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  const std::vector<Rect>& Presented() const { return presented_; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> pixels_;
  std::vector<Rect> presented_;
};
