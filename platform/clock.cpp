/*
 * Serves timeGetTime from the installed ClockSource, or otherwise from the steady clock's
 * milliseconds truncated to 32 bits, which is what makes the value wrap.
 */
#include "platform/clock.h"

#include <chrono>

namespace {
const ClockSource* g_clock = nullptr;

uint32_t SystemMilliseconds() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}
}  // namespace

uint32_t timeGetTime() { return g_clock ? g_clock->Now() : SystemMilliseconds(); }

void SetClockSource(const ClockSource* clock) { g_clock = clock; }
