#include "platform/cursors.h"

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
