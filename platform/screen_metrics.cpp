#include "platform/screen_metrics.h"

namespace {
const ScreenMetrics* g_metrics = nullptr;
}

int32_t FullScreenClientWidth() {
  return g_metrics ? g_metrics->FullScreenClientWidth() : kDefaultFullScreenClientWidth;
}

int32_t FullScreenClientHeight() {
  return g_metrics ? g_metrics->FullScreenClientHeight() : kDefaultFullScreenClientHeight;
}

void SetScreenMetrics(const ScreenMetrics* metrics) {
  g_metrics = metrics;
}
