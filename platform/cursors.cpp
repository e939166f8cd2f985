#include "platform/cursors.h"

#include <cstdlib>

#include "platform/truncate.h"

int DesktopCursorSize(const char* xcursorSize, double deviceRatio) {
  if (xcursorSize != nullptr && *xcursorSize != '\0') {
    char* end = nullptr;
    const long size = std::strtol(xcursorSize, &end, 10);
    if (*end == '\0' && size >= 8 && size <= 512) return static_cast<int>(size);
  }
  if (!(deviceRatio >= 1.0 && deviceRatio <= 16.0)) deviceRatio = 1.0;
  return TruncI(kStandardCursorSize * deviceRatio + 0.5);
}

namespace {
BusyCursorSink* g_busy = nullptr;
}

void SetBusyCursorSink(BusyCursorSink* sink) {
  g_busy = sink;
}

// The sink is captured at construction so that an uninstall in between still
// pairs every BeginBusy with its EndBusy.
ScopedBusyCursor::ScopedBusyCursor() : sink_(g_busy) {
  if (sink_) sink_->BeginBusy();
}

ScopedBusyCursor::~ScopedBusyCursor() {
  if (sink_) sink_->EndBusy();
}
