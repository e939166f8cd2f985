// Screen metrics of the primary screen: its available geometry (the desktop
// less task bars and docks), less a title bar in height, as a maximised
// window's client area would be, in logical pixels (with the ratio that
// gives device pixels). Read at each call, so a change of screen or
// resolution is followed.
#pragma once
#include "platform/screen_metrics.h"

class QtScreenMetrics : public ScreenMetrics {
 public:
  int32_t FullScreenClientWidth() const override;
  int32_t FullScreenClientHeight() const override;
  double DevicePixelRatio() const override;
};
