/*
 * Answers the full-screen size queries from the one installed ScreenMetrics pointer, or from the
 * default constants while none is installed.
 */
#include "platform/screen_metrics.h"

#include "platform/truncate.h"

namespace {
const ScreenMetrics* g_metrics = nullptr;
}

int32_t FullScreenClientWidth() {
  return g_metrics ? g_metrics->FullScreenClientWidth() : kDefaultFullScreenClientWidth;
}

int32_t FullScreenClientHeight() {
  return g_metrics ? g_metrics->FullScreenClientHeight() : kDefaultFullScreenClientHeight;
}

int32_t FullScreenClientDeviceWidth() {
  const double ratio = g_metrics ? g_metrics->DevicePixelRatio() : 1.0;
  // A ratio of zero or below counts as 1, so 1920 at 1.5 gives 2880, and 1920 at 0 gives 1920.
  return TruncI(FullScreenClientWidth() * (ratio > 0 ? ratio : 1.0));
}

void SetScreenMetrics(const ScreenMetrics* metrics) {
  g_metrics = metrics;
}
