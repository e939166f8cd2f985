#include "engine/watercolor.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr uint32_t kBrush = 0x00C08040;

TBlockImage Layer(int w, int h, TPixel fill) {
  TBlockImage b;
  b.SetSize(w, h);
  b.FillRect(0, 0, w, h, fill);
  return b;
}

// The expected blend of two colours by one alpha, through the image's own
// blend so the test states the mixing order, not the blend tables.
TPixel Blend(TPixel from, TPixel to, uint8_t alpha) {
  TPX px(1, 1);
  px.BlendPixel(0, 0, from | 0xFF000000u, 255);
  px.BlendPixel(0, 0, to | 0xFF000000u, alpha);
  return px.GetPixel(0, 0);
}

// Parameters above 100 come only from replayed headers (up to 65535 / 256)
// and keep the low byte of the weight, as every peer computes it.
TEST(WatercolorTest, WeightsOfEffectAndEnv) {
  struct Case {
    float value;
    int effectAlpha, envAlpha;
  };
  const Case cases[] = {
      {0, 255, 0}, {40, 153, 102}, {65, 90, 165}, {100, 0, 255}, {255.99609375f, 115, 140},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TWatercolorModel::EffectAlpha(c.value), c.effectAlpha) << c.value;
    EXPECT_EQ(TWatercolorModel::EnvAlpha(c.value), c.envAlpha) << c.value;
  }
}

TEST(WatercolorTest, PickUpAveragesClampedPixelsOfTheLayer) {
  // A blank multiply layer reads white with alpha 0.
  TWatercolorModel blank;
  TBlockImage empty;
  empty.SetSize(64, 64);
  blank.PickUp(empty, 0, 30, 30, kBrush, 100);
  EXPECT_EQ(blank.PickedColor, 0x00FFFFFFu);
  EXPECT_EQ(blank.LoadColor(), 0xFFFFFFFFu);
  EXPECT_EQ(blank.EnvColor[0], 255);

  // At the corner, the clamped window reads column 0 six times in eleven.
  TBlockImage edge = Layer(32, 32, 0xFFFFFFFF);
  edge.FillRect(0, 0, 1, 32, 0xFF000000);
  TWatercolorModel corner;
  corner.PickUp(edge, 0, 0.9f, 0, kBrush, 100);
  EXPECT_EQ(corner.PickedColor, 0xFF737373u);  // 5 * 255 / 11 = 115
  EXPECT_EQ(corner.EnvColor[1], 115);

  // A mode 3 layer is lightened toward white where it is transparent.
  TBlockImage half = Layer(32, 32, 0x80204060);
  TWatercolorModel lightened;
  lightened.PickUp(half, 3, 16, 16, kBrush, 100);
  EXPECT_EQ(lightened.PickedColor, 0x808E9EAEu);
  TWatercolorModel plain;
  plain.PickUp(half, 0, 16, 16, kBrush, 100);
  EXPECT_EQ(plain.PickedColor, 0x80204060u);
}

TEST(WatercolorTest, EffectSetsTheShareOfThePickedColour) {
  const TBlockImage layer = Layer(32, 32, 0xFF102030);
  for (float effect : {0.0f, 65.0f, 100.0f, 255.99609375f}) {
    TWatercolorModel m;
    m.PickUp(layer, 0, 10, 10, kBrush, effect);
    EXPECT_EQ(m.LoadColor(), Blend(0x102030, kBrush, TWatercolorModel::EffectAlpha(effect)))
        << effect;
  }
  TWatercolorModel none, all;
  none.PickUp(layer, 0, 10, 10, kBrush, 0);
  all.PickUp(layer, 0, 10, 10, kBrush, 100);
  EXPECT_EQ(none.LoadColor(), kBrush | 0xFF000000u);
  EXPECT_EQ(all.LoadColor(), 0xFF102030u);
}

TEST(WatercolorTest, SpeedTurnsTheLoadedColourIntoTheBrushColour) {
  const TBlockImage layer = Layer(32, 32, 0xFF102030);
  struct Case {
    float speed, width, distance;
    uint8_t alpha;
  };
  const Case cases[] = {
      {0, 16, 0, 255},      // no path length: the brush colour from the first dab
      {30, 0.1f, 0, 0},     // divisor 6 (single): t = 0
      {30, 16, 0, 0},       // divisor 960
      {30, 16, 480, 127},   // halfway
      {30, 16, 959, 254},   // just short
      {30, 16, 960, 255},   // complete
      {30, 16, 5000, 255},  // clamped
  };
  for (const Case& c : cases) {
    TWatercolorModel m;
    m.PickUp(layer, 0, 10, 10, kBrush, 100);
    const TPixel mix = m.Mix(layer, 10, 10, 3, c.distance, c.width, c.speed, 0, kBrush);
    EXPECT_EQ(mix, Blend(0x102030, kBrush, c.alpha)) << c.speed << " " << c.distance;
    EXPECT_EQ(m.LoadColor(), 0xFF102030u);  // the mix never touches the loaded colour
  }
}

// The surroundings: four samples just outside the dab, drifting EnvColor by
// ENV / 10 per dab and pulling the mix by ENV.
TEST(WatercolorTest, EnvDriftsTowardTheSamplesAndPullsTheMix) {
  TBlockImage flow = Layer(64, 64, 0xFF000000);
  // Dab at (20.5, 30.5) with radius 4: samples at (20, 35), (20, 25),
  // (25, 30) and (15, 30); their mean red is 100, green 20, blue 0.
  flow.SetPixel(20, 35, 0xFF280000);
  flow.SetPixel(20, 25, 0xFF500000);
  flow.SetPixel(25, 30, 0xFF780000);
  flow.SetPixel(15, 30, 0xFFA05000);

  TWatercolorModel still;
  still.PickUp(flow, 0, 40, 40, kBrush, 100);  // black around (40, 40)
  EXPECT_EQ(still.Mix(flow, 20.5f, 30.5f, 4, 0, 16, 0, 0, kBrush), kBrush | 0xFF000000u);
  EXPECT_EQ(still.EnvColor[0], 0);  // ENV 0: fixed, and no pull

  TWatercolorModel drift;
  drift.PickUp(flow, 0, 40, 40, kBrush, 100);
  drift.Mix(flow, 20.5f, 30.5f, 4, 0, 16, 0, 40, kBrush);
  EXPECT_EQ(drift.EnvColor[0], 4);
  EXPECT_EQ(drift.EnvColor[1], 4);
  EXPECT_EQ(drift.EnvColor[2], 0);
  EXPECT_EQ(drift.CurrentMix(), Blend(kBrush, 0x040400, 102));

  // ENV 100: steps of 10 until within a step, then the sample itself; the
  // mix is the surroundings colour at every dab.
  TWatercolorModel full;
  full.PickUp(flow, 0, 40, 40, kBrush, 100);
  const float expectRed[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100};
  const float expectGreen[] = {10, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20};
  for (int i = 0; i < 11; ++i) {
    const TPixel mix = full.Mix(flow, 20.5f, 30.5f, 4, 0, 16, 0, 100, kBrush);
    EXPECT_EQ(full.EnvColor[0], expectRed[i]) << i;
    EXPECT_EQ(full.EnvColor[1], expectGreen[i]) << i;
    EXPECT_EQ(mix, 0xFF000000u | (uint32_t(expectRed[i]) << 16) | (uint32_t(expectGreen[i]) << 8));
  }

  // Off the canvas the reads clamp to the edge and the state still moves.
  TWatercolorModel off;
  off.PickUp(flow, 0, 40, 40, kBrush, 100);
  TBlockImage white = Layer(64, 64, 0xFFFFFFFF);
  off.Mix(white, -5000, -5000, 200, 0, 16, 0, 100, kBrush);
  EXPECT_EQ(off.EnvColor[0], 10);
}

}  // namespace
