#include "engine/tablet.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

TEST(Tablet, PacketValuesAndClamps) {
  TWinTab32 t;
  TTabletPacket p;
  p.ScreenX = 12.75;
  p.ScreenY = 0;
  p.Pressure = 0.5;
  EXPECT_FALSE(t.HandlePacket(p)) << "closed context takes no packets";
  t.Open();
  ASSERT_TRUE(t.HandlePacket(p));
  EXPECT_FLOAT_EQ(t.TabletX, 12.75f);
  EXPECT_EQ(t.TabletY, 0.0f);
  EXPECT_NEAR(t.GetPressure(), 0.5f, 1e-4);
  EXPECT_GT(t.GetAltitude(), 0);

  struct Case {
    double in;
    float out;
  } cases[] = {{0, 0}, {1, 1}, {1.7, 1}, {-0.2, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    p.Pressure = c.in;
    t.HandlePacket(p);
    EXPECT_EQ(t.GetPressure(), c.out) << c.in;
  }
}

TEST(Tablet, RawRatioAndRanges) {
  TWinTab32 t;
  t.RawPressure = 512;
  t.PressureMax = 1023;
  EXPECT_FLOAT_EQ(t.GetPressure(), 0.5004888f);
  // A device reporting raw above its maximum stays at 1; no range means 0xFFFF.
  t.RawPressure = 2000;
  EXPECT_EQ(t.GetPressure(), 1.0f);
  t.Altitude = 65535;
  t.AltitudeMax = 0;
  EXPECT_EQ(t.GetAltitude(), 1.0f);
}

TEST(Tablet, EraserEndGivesNegativeAltitudeAtAnyTilt) {
  TWinTab32 t;
  t.Open();
  TTabletPacket p;
  for (double tilt : {0.0, 45.0, 90.0, 400.0}) {
    p.Tilt = tilt;
    p.Eraser = true;
    t.HandlePacket(p);
    EXPECT_LT(t.GetAltitude(), 0) << tilt;
    p.Eraser = false;
    t.HandlePacket(p);
    EXPECT_GT(t.GetAltitude(), 0) << tilt;
  }
}

TEST(Tablet, ProximityNeverStrandsTheMouse) {
  FakeClock clock(5000);
  ScopedClock use(clock);
  TWinTab32 t;
  t.Open();
  EXPECT_FALSE(t.MouseMovesIgnored());
  t.HandleProximity(true);
  EXPECT_TRUE(t.MouseMovesIgnored());
  t.HandleProximity(false);
  EXPECT_FALSE(t.MouseMovesIgnored());
  // Without tablet support the mouse always works alone.
  TWinTab32 none;
  none.Present = false;
  none.Open();
  none.HandleProximity(true);
  EXPECT_FALSE(none.HandlePacket(TTabletPacket{}));
  EXPECT_FALSE(none.MouseMovesIgnored());

  // The pen leaves while the program is inactive: no leave notice arrives,
  // but closing the context dropped the flag.
  t.HandleProximity(true);
  t.Close();
  EXPECT_FALSE(t.InProximity);
  t.HandleProximity(true);  // while closed: not seen
  EXPECT_FALSE(t.InProximity);
  t.Open();

  // A packet means the pen is near, even without an enter notice.
  EXPECT_TRUE(t.HandlePacket(TTabletPacket{}));
  EXPECT_TRUE(t.MouseMovesIgnored());
  // A real mouse moving soon after a pen packet does not clear it ...
  clock.Advance(TWinTab32::kStaleProximityMs);
  t.NoteMouseMove();
  EXPECT_TRUE(t.InProximity);
  // ... but once the pen has been silent longer, the mouse takes over.
  clock.Advance(1);
  t.NoteMouseMove();
  EXPECT_FALSE(t.MouseMovesIgnored());
}
