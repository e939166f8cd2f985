/*
 * Tests that a fake clock and a key table, each installed through a scoped guard, drive
 * timeGetTime, including wraparound past 32 bits, and IsKeyDown.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/key_state.h"

TEST(Clock, FakeClockWrapsAndCompareSurvives) {
  FakeClock clock(0xFFFFFFF0u);
  ScopedClock use(clock);
  const uint32_t then = timeGetTime();
  clock.Advance(0x20);
  EXPECT_EQ(timeGetTime(), 0x10u);
  // 0xFFFFFFF0 plus 0x20 wraps to 0x10, yet unsigned subtraction still yields 0x20 elapsed.
  EXPECT_TRUE((timeGetTime() - then) > 0x1Fu);
}

TEST(KeyState, TableAndDefault) {
  EXPECT_FALSE(IsKeyDown(vk::Shift));
  KeyTable keys;
  ScopedKeyState use(keys);
  keys.Press(vk::Shift);
  keys.Press('M');
  EXPECT_TRUE(IsKeyDown(vk::Shift));
  EXPECT_TRUE(IsKeyDown('M'));
  EXPECT_FALSE(IsKeyDown(-1));
  EXPECT_FALSE(IsKeyDown(999));
  keys.ReleaseAll();
  EXPECT_FALSE(IsKeyDown('M'));
}
