// The millisecond clock every timed decision reads (tick pacing, idle time,
// keep-alives, replay pace). A uint32_t that wraps after 49 days: compare two
// times as (now - then) > d, never now > then + d.
#pragma once
#include <cstdint>

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual uint32_t Now() const = 0;
};

// Milliseconds from the installed clock (the system's monotonic clock unless a
// test installed another).
uint32_t timeGetTime();

// Installs a clock; nullptr restores the system clock. The caller keeps
// ownership and uninstalls it before destroying it.
void SetClockSource(const ClockSource* clock);

// A clock that moves only when told to.
class FakeClock : public ClockSource {
 public:
  explicit FakeClock(uint32_t start = 0) : now_(start) {}
  uint32_t Now() const override { return now_; }
  void Set(uint32_t ms) { now_ = ms; }
  void Advance(uint32_t ms) { now_ += ms; }

 private:
  uint32_t now_ = 0;
};

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(const ClockSource& clock) { SetClockSource(&clock); }
  ~ScopedClock() { SetClockSource(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};
