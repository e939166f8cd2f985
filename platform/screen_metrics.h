// The size of a full-screen window's client area on the primary display: the
// scroll margin of every view is half its width, and tool windows take their
// default places from it. The Qt implementation reads the primary screen;
// tests install a FakeScreenMetrics so scroll values do not depend on the
// machine.
#pragma once
#include <cstdint>

class ScreenMetrics {
 public:
  virtual ~ScreenMetrics() = default;
  virtual int32_t FullScreenClientWidth() const = 0;
  virtual int32_t FullScreenClientHeight() const = 0;
  // Device pixels per logical pixel of the primary screen: the drawing
  // windows count their views in device pixels.
  virtual double DevicePixelRatio() const { return 1.0; }
};

// Until the program installs the Qt metrics these hold for a 1920 x 1080
// screen with a task bar, so headless code gets stable numbers.
inline constexpr int32_t kDefaultFullScreenClientWidth = 1920;
inline constexpr int32_t kDefaultFullScreenClientHeight = 1017;

// Width and height of a full-screen client area from the installed metrics.
int32_t FullScreenClientWidth();
int32_t FullScreenClientHeight();
// The full-screen client width in device pixels.
int32_t FullScreenClientDeviceWidth();

// Installs metrics; nullptr restores the defaults. The caller keeps ownership
// and uninstalls them before destroying them.
void SetScreenMetrics(const ScreenMetrics* metrics);

// Fixed numbers, set by hand (tests).
class FakeScreenMetrics : public ScreenMetrics {
 public:
  FakeScreenMetrics(int32_t width = kDefaultFullScreenClientWidth,
                    int32_t height = kDefaultFullScreenClientHeight, double ratio = 1.0)
      : width_(width), height_(height), ratio_(ratio) {}
  int32_t FullScreenClientWidth() const override { return width_; }
  int32_t FullScreenClientHeight() const override { return height_; }
  double DevicePixelRatio() const override { return ratio_; }
  void Set(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
  }

 private:
  int32_t width_ = kDefaultFullScreenClientWidth;
  int32_t height_ = kDefaultFullScreenClientHeight;
  double ratio_ = 1.0;
};

// Installs metrics for the lifetime of a scope (tests).
class ScopedScreenMetrics {
 public:
  explicit ScopedScreenMetrics(const ScreenMetrics& metrics) { SetScreenMetrics(&metrics); }
  ~ScopedScreenMetrics() { SetScreenMetrics(nullptr); }
  ScopedScreenMetrics(const ScopedScreenMetrics&) = delete;
  ScopedScreenMetrics& operator=(const ScopedScreenMetrics&) = delete;
};
