/*
 * Tests the brush settings: setters that clamp and mark the brush as changed, steppers that clamp
 * without marking, the per-kind predicates, the pressure-to-size blend, the slider mapping, and
 * presets read from and written to a settings store. PresetTest gives each preset test an empty
 * in-memory store that LoadSettings and SaveSettings use while scope_ lives. A preset lives under
 * one key per kind and slot, with the nine numeric and switch fields as its values.
 */
#include "engine/stroke_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace {

// The nine preset fields in one fixed order, MIN to ifEDGE, which Of, ExpectParams and every table
// row below follow; for example the pen row {75, 1.5f, 1, ...} means MIN 75, WIDTH 1.5 and GAMMA
// 1.
struct Params {
  float MIN, WIDTH, GAMMA, EFFECT, ENV, SPEED;
  bool ifSIZE, ifTRANSPARENCY, ifEDGE;
};

Params Of(const TStrokeSettings& s) {
  return {s.MIN, s.WIDTH, s.GAMMA, s.EFFECT, s.ENV, s.SPEED, s.ifSIZE, s.ifTRANSPARENCY, s.ifEDGE};
}

// Exact equality even for floats, since loading must give back exactly the stored single; each
// field reports its own failure.
void ExpectParams(const TStrokeSettings& s, const Params& p) {
  EXPECT_EQ(s.MIN, p.MIN);
  EXPECT_EQ(s.WIDTH, p.WIDTH);
  EXPECT_EQ(s.GAMMA, p.GAMMA);
  EXPECT_EQ(s.EFFECT, p.EFFECT);
  EXPECT_EQ(s.ENV, p.ENV);
  EXPECT_EQ(s.SPEED, p.SPEED);
  EXPECT_EQ(s.ifSIZE, p.ifSIZE);
  EXPECT_EQ(s.ifTRANSPARENCY, p.ifTRANSPARENCY);
  EXPECT_EQ(s.ifEDGE, p.ifEDGE);
}

std::vector<uint8_t> DoubleBytes(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  std::vector<uint8_t> out(8);
  for (int i = 0; i < 8; ++i) out[size_t(i)] = uint8_t(bits >> (8 * i));
  return out;
}

class PresetTest : public ::testing::Test {
 protected:
  MemorySettingsStore store_;
  // Members are built in declaration order, so store_ exists before scope_ is constructed from it.
  ScopedSettings scope_{store_};
};

}  // namespace

// The cases show that a setter compares before it clamps: SetWidth(0) differs from 0.1, so it
// marks, and the clamp then restores 0.1. Steppers (Add...) never mark. A setter given the current
// value does nothing at all, not even clamp, which is why SetGamma(0) on a fresh GAMMA of 0 leaves
// 0 rather than the floor of 0.01.
TEST(StrokeSettingsTest, SettersAndSteppersClampAndMark) {
  struct Case {
    const char* name;
    std::function<void(TStrokeSettings&)> act;
    std::function<float(const TStrokeSettings&)> field;
    float expected;
    bool changed;
  };
  auto width = [](const TStrokeSettings& s) { return s.WIDTH; };
  auto gamma = [](const TStrokeSettings& s) { return s.GAMMA; };
  auto min = [](const TStrokeSettings& s) { return s.MIN; };
  auto effect = [](const TStrokeSettings& s) { return s.EFFECT; };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"SetWidth 0 marks, then clamps", [](auto& s) { s.SetWidth(0); }, width, 0.1f, true},
      {"SetWidth 500", [](auto& s) { s.SetWidth(500); }, width, 200, true},
      {"SetWidth NaN", [&](auto& s) { s.SetWidth(nan); }, width, 0.1f, true},
      {"AddWidth -1 at 0.5",
       [](auto& s) {
         s.WIDTH = 0.5f;
         s.AddWidth(-1);
       },
       width, 0.1f, false},
      {"AddWidth +300", [](auto& s) { s.AddWidth(300); }, width, 200, false},
      {"SetGamma 0",
       [](auto& s) {
         s.GAMMA = 1;
         s.SetGamma(0);
       },
       gamma, 0.01f, true},
      // A fresh brush has GAMMA 0, and setting it to 0 is no change.
      {"SetGamma 0 at 0", [](auto& s) { s.SetGamma(0); }, gamma, 0, false},
      {"SetGamma -2", [](auto& s) { s.SetGamma(-2); }, gamma, 0.01f, true},
      {"SetGamma 7", [](auto& s) { s.SetGamma(7); }, gamma, 6, true},
      {"SetGamma to current",
       [](auto& s) {
         s.GAMMA = 2.5f;
         s.SetGamma(2.5f);
       },
       gamma, 2.5f, false},
      {"SetMinSize 150 unclamped", [](auto& s) { s.SetMinSize(150); }, min, 150, true},
      {"AddMinSize 0 after 150",
       [](auto& s) {
         s.SetMinSize(150);
         s.SetChanged(false);
         // SetMinSize keeps 150, but the stepper clamps MIN to at most 100.
         s.AddMinSize(0);
       },
       min, 100, false},
      {"AddMinSize below 0", [](auto& s) { s.AddMinSize(-3); }, min, 0, false},
      {"AddEffect 5", [](auto& s) { s.AddEffect(5); }, effect, 5, false},
      {"SetEffect same value", [](auto& s) { s.SetEffect(0); }, effect, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStrokeSettings s;
    s.WIDTH = 0.1f;  // a width the clamp leaves alone, so only the act marks
    c.act(s);
    EXPECT_EQ(c.field(s), c.expected);
    EXPECT_EQ(s.Changed, c.changed);
  }
}

// On a fresh brush these four setters receive values the brush already has, or set the layer
// index, and none of them marks; only the switch change and then a new colour do.
TEST(StrokeSettingsTest, SwitchesAndKindMarkOnlyOnChange) {
  TStrokeSettings s;
  s.SetIfEdge(false);
  s.SetKind(bkPen);
  s.SetColor(0);
  s.SetLayerIndex(5);
  EXPECT_FALSE(s.Changed);
  EXPECT_EQ(s.LayerIndex, 5);
  s.SetIfTransparency(true);
  EXPECT_TRUE(s.Changed);
  s.SetChanged(false);
  s.SetColor(0x123456);
  EXPECT_TRUE(s.Changed);
}

TEST(StrokeSettingsTest, KindAndPredicates) {
  // Bits: MinSize, Width, PressureSize, Transparency, Edge, Effect, Env, Speed, Gamma.
  const struct {
    TBrushKind kind;
    const char* uses;
  } table[] = {
      {bkPen, "111100001"},   {bkWc, "011111111"},    {bkBlur, "010001001"},
      {bkErase, "010110001"}, {bkBlur2, "010000001"},
  };
  for (const auto& row : table) {
    TStrokeSettings s;
    s.SetKind(row.kind);
    EXPECT_EQ(s.GetKind(), int(row.kind));
    const bool got[] = {s.UsesMinSize(),      s.UsesWidth(), s.UsesPressureSize(),
                        s.UsesTransparency(), s.UsesEdge(),  s.UsesEffect(),
                        s.UsesEnv(),          s.UsesSpeed(), s.UsesGamma()};
    std::string bits;
    for (bool b : got) bits += b ? '1' : '0';
    EXPECT_EQ(bits, row.uses) << "kind " << int(row.kind);
  }
  TStrokeSettings s;
  // Seven lies outside the five kinds, so GetKind reports -1.
  s.Kind = TBrushKind(7);
  EXPECT_EQ(s.GetKind(), -1);
}

TEST(StrokeSettingsTest, SizeForPressure) {
  TStrokeSettings s;
  // WIDTH 10 and MIN 75 give the low end Lo = 7.5, and the size is Lo + p * (WIDTH - Lo): at p =
  // 0.5, 7.5 + 0.5 * 2.5 = 8.75. The eraser, and the pen without ifSIZE, ignore pressure and
  // return WIDTH.
  s.SetWidth(10);
  s.SetMinSize(75);
  s.SetIfSize(true);
  EXPECT_EQ(s.SizeForPressure(0), 7.5f);
  EXPECT_EQ(s.SizeForPressure(0.5f), 8.75f);
  EXPECT_EQ(s.SizeForPressure(1), 10);
  s.SetKind(bkWc);
  EXPECT_EQ(s.SizeForPressure(0), 7.5f);
  s.SetKind(bkErase);
  EXPECT_EQ(s.SizeForPressure(0), 10);
  s.SetKind(bkPen);
  s.SetIfSize(false);
  EXPECT_EQ(s.SizeForPressure(0), 10);
  // Rounding points: Lo and WIDTH - Lo are singles before the blend.
  s.SetIfSize(true);
  s.SetWidth(1.3f);
  s.SetMinSize(33.3f);
  // The expected value repeats those rounding points so that it matches bit for bit.
  const float lo = float(double(1.3f) * double(33.3f) / 100.0);
  const float span = float(double(1.3f) - lo);
  EXPECT_EQ(s.SizeForPressure(0.7f), float(lo + double(0.7f) * span));
}

TEST(StrokeSettingsTest, SliderMapping) {
  const struct {
    float slider, width;
  } pairs[] = {{0, 0}, {20, 20}, {40, 40}, {41, 44}, {60, 120}, {80, 200}};
  for (const auto& p : pairs) {
    EXPECT_EQ(TStrokeSettings::SliderToWidth(p.slider), p.width) << p.slider;
    EXPECT_EQ(TStrokeSettings::WidthToSlider(p.width), p.slider) << p.width;
  }
  EXPECT_EQ(TStrokeSettings::SliderToWidth(-1), 0.1f);
  EXPECT_EQ(TStrokeSettings::WidthToSlider(-1), 0.1f);
}

TEST_F(PresetTest, DefaultsOfEveryKindFromAnEmptyStore) {
  const struct {
    TBrushKind kind;
    Params p;
  } table[] = {
      {bkPen, {75, 1.5f, 1, 0, 0, 0, true, true, false}},
      {bkWc, {0, 16, 1, 65, 40, 30, true, true, false}},
      {bkBlur, {0, 12, 1, 5, 0, 0, false, false, false}},
      {bkErase, {0, 12, 1, 0, 0, 0, false, true, true}},
      {bkBlur2, {0, 12, 1, 0, 0, 0, false, false, false}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(int(row.kind));
    // Start from a brush with every setting away from the defaults, so the
    // reset is seen to happen.
    TStrokeSettings s;
    s.SetKind(bkBlur2);
    s.SetColor(0x123456);
    s.SetLayerIndex(3);
    s.MIN = s.EFFECT = s.ENV = s.SPEED = 9;
    s.WIDTH = s.GAMMA = 3;
    s.ifSIZE = s.ifTRANSPARENCY = s.ifEDGE = true;
    // The defaults follow the kind passed in, not the brush's own Kind of bkBlur2.
    s.LoadSettings(row.kind, 3);
    ExpectParams(s, row.p);
    // Loading leaves the kind, colour and layer alone.
    EXPECT_EQ(s.Kind, bkBlur2);
    EXPECT_EQ(s.Color, 0x123456u);
    EXPECT_EQ(s.LayerIndex, 3);
    EXPECT_TRUE(s.Changed);
  }
}

TEST_F(PresetTest, StoredValuesOverrideDefaults) {
  // The key is the base path, the kind's name and the slot: bkWc in slot 3 gives wc3.
  const std::string key = "Software\\Hollowfinch\\Quillorama\\wc3";
  store_.WriteFloat(key, "WIDTH", 33.25);
  store_.WriteInteger(key, "ifEDGE", 7);  // any non-zero value is on
  store_.WriteInteger(key, "ifSIZE", 0);
  TStrokeSettings s;
  s.LoadSettings(bkWc, 3);
  // Only the three stored values differ from the watercolour defaults of the previous test.
  ExpectParams(s, {0, 33.25f, 1, 65, 40, 30, false, true, true});
}

TEST_F(PresetTest, SaveThenLoadIsExactAndKeepsTheLayout) {
  TStrokeSettings s;
  s.MIN = 12.345f;
  s.WIDTH = 1.5f;
  s.GAMMA = 0.3f;
  s.EFFECT = 99.99f;
  s.ENV = 0.1f;
  s.SPEED = 100;
  s.ifSIZE = true;
  s.ifTRANSPARENCY = false;
  s.ifEDGE = true;
  s.SaveSettings(bkBlur2, 5);

  const std::string key = "Software\\Hollowfinch\\Quillorama\\blur25";
  EXPECT_EQ(store_.ReadBinary(key, "WIDTH"),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));  // 1.5 as a double
  // GAMMA is stored as 0.3f widened to a double, not as the decimal 0.3, which is what lets the
  // reload match the single exactly.
  EXPECT_EQ(store_.ReadBinary(key, "GAMMA"), DoubleBytes(double(0.3f)));
  EXPECT_EQ(store_.ReadInteger(key, "ifSIZE"), 1);
  EXPECT_EQ(store_.ReadInteger(key, "ifTRANSPARENCY"), 0);
  // Nine values, one per Params field; kind, colour and layer are not written.
  EXPECT_EQ(store_.ValueNames(key).size(), 9u);

  TStrokeSettings t;
  t.LoadSettings(bkBlur2, 5);
  ExpectParams(t, Of(s));
}

TEST_F(PresetTest, BadStoredValuesCountAsAbsentOrAreBroughtInRange) {
  const std::string key = "Software\\Hollowfinch\\Quillorama\\pen2";
  const double inf = std::numeric_limits<double>::infinity();
  store_.WriteBinary(key, "WIDTH", {0, 0, 0xC0, 0x3F});  // a 4-byte float: wrong size
  store_.WriteFloat(key, "GAMMA", std::nan(""));
  store_.WriteFloat(key, "MIN", 1e300);  // no single can hold it
  store_.WriteFloat(key, "EFFECT", -5);
  store_.WriteFloat(key, "ENV", inf);
  store_.WriteString(key, "SPEED", "fast");
  store_.WriteString(key, "ifSIZE", "yes");     // not a DWORD
  store_.WriteFloat(key, "ifTRANSPARENCY", 0);  // not a DWORD either
  TStrokeSettings s;
  // Wrong sizes and types and a NaN count as absent and give the pen defaults (WIDTH 1.5, GAMMA 1,
  // SPEED 0, both switches on), while finite out-of-range numbers are clamped: MIN to its largest
  // value and EFFECT to 0.
  s.LoadSettings(bkPen, 2);
  // The largest value a stroke header can carry, so replays paint alike.
  ExpectParams(s, {255.99609375f, 1.5f, 1, 0, 0, 0, true, true, false});

  const struct {
    double stored;
    float gamma;
  } gammas[] = {{0, 0}, {9, 6}, {-1, 0}, {2.5, 2.5f}};
  // Loading clamps GAMMA to 0..6, so a stored -1 becomes 0, unlike SetGamma, whose floor is 0.01.
  for (const auto& g : gammas) {
    store_.WriteFloat(key, "GAMMA", g.stored);
    s.LoadSettings(bkPen, 2);
    EXPECT_EQ(s.GAMMA, g.gamma) << g.stored;  // a stored 0 stays 0
  }
  // 1e6 fits a single but is above the range, so it is clamped to 200 rather than dropped.
  store_.WriteFloat(key, "WIDTH", 1e6);
  s.LoadSettings(bkPen, 2);
  EXPECT_EQ(s.WIDTH, 200);
}

TEST_F(PresetTest, KindOrSlotOutOfRangeDoesNothing) {
  TStrokeSettings s;
  s.WIDTH = 3;
  const struct {
    TBrushKind kind;
    int slot;
  } bad[] = {{TBrushKind(7), 1}, {bkPen, 0}, {bkPen, 6}, {bkWc, -1}};
  for (const auto& b : bad) {
    s.LoadSettings(b.kind, b.slot);
    s.SaveSettings(b.kind, b.slot);
  }
  // Neither call touched the brush, and the saves created not even the base key.
  EXPECT_EQ(s.WIDTH, 3);
  EXPECT_FALSE(s.Changed);
  EXPECT_FALSE(store_.KeyExists("Software\\Hollowfinch\\Quillorama"));
  EXPECT_EQ(TStrokeSettings::PresetKey(bkBlur2, 1), "Software\\Hollowfinch\\Quillorama\\blur21");
}
