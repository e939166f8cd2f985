/*
 * Implements the brush settings: setters that store a value and raise Changed only when it
 * differs, steppers that clamp without marking, the per-kind predicates, the pressure-to-size and
 * slider mappings, and preset loading and saving in the settings store. LoadSettings resets the
 * parameters through the setters, applies the kind's defaults, then lays the stored values over
 * them, each clamped to a range. SaveSettings writes the same nine values under the same key. Both
 * do nothing when PresetKey gives an empty key.
 */
#include "engine/stroke_settings.h"

#include <algorithm>
#include <optional>

#include "engine/numeric.h"
#include "platform/settings.h"

namespace {

// Indexed by the kind's value, so the order must follow the enum; PresetKey checks the kind before
// indexing.
constexpr const char* kKindPrefix[kBrushKindCount] = {"pen", "wc", "blur", "erase", "blur2"};

constexpr float kMinWidth = 0.1f;
constexpr float kMaxWidth = 200.0f;
constexpr float kMinGamma = 0.01f;
constexpr float kMaxGamma = 6.0f;

// Written so that NaN lands on the lower bound: a NaN width would otherwise
// pass both comparisons and reach the rasteriser.
float ClampWidth(float w) {
  if (!(w >= kMinWidth)) return kMinWidth;
  if (w > kMaxWidth) return kMaxWidth;
  return w;
}

// Takes a double so that a stepper's sum is narrowed to single only once; NaN lands on 0.
float ClampPercent(double v) {
  if (!(v >= 0)) return 0;
  if (v > 100) return 100;
  return ToSingle(v);
}

// Storing the value the field already holds leaves Changed as it was.
template <typename T>
void StoreAndMark(T& field, T value, bool& changed) {
  if (field != value) {
    field = value;
    changed = true;
  }
}

}  // namespace

void TStrokeSettings::SetKind(TBrushKind kind) {
  StoreAndMark(Kind, kind, Changed);
}
void TStrokeSettings::SetColor(uint32_t color) {
  StoreAndMark(Color, color, Changed);
}
void TStrokeSettings::SetIfSize(bool value) {
  StoreAndMark(ifSIZE, value, Changed);
}
void TStrokeSettings::SetIfTransparency(bool value) {
  StoreAndMark(ifTRANSPARENCY, value, Changed);
}
void TStrokeSettings::SetIfEdge(bool value) {
  StoreAndMark(ifEDGE, value, Changed);
}
void TStrokeSettings::SetMinSize(float value) {
  StoreAndMark(MIN, value, Changed);
}
void TStrokeSettings::SetEffect(float value) {
  StoreAndMark(EFFECT, value, Changed);
}
void TStrokeSettings::SetEnv(float value) {
  StoreAndMark(ENV, value, Changed);
}
void TStrokeSettings::SetSpeed(float value) {
  StoreAndMark(SPEED, value, Changed);
}

// The comparison sees the raw value, so Changed can be raised with the stored width unchanged:
// with WIDTH 200, SetWidth(500) stores 500, marks Changed, and ClampWidth brings it back to 200.
void TStrokeSettings::SetWidth(float value) {
  StoreAndMark(WIDTH, value, Changed);
  WIDTH = ClampWidth(WIDTH);
}

// The equality test comes before the clamp, so with GAMMA 6, SetGamma(9) clamps to 6 and still
// marks Changed; NaN fails the > 0 test and becomes 0.01.
void TStrokeSettings::SetGamma(float value) {
  if (value == GAMMA) return;
  if (!(value > 0)) {
    value = kMinGamma;
  } else if (value > kMaxGamma) {
    value = kMaxGamma;
  }
  GAMMA = value;
  Changed = true;
}

void TStrokeSettings::AddMinSize(float delta) {
  // The steppers cap at 100, but LoadSettings accepts stored values up to kMaxRecordedParameter.
  MIN = ClampPercent(double(MIN) + delta);
}
void TStrokeSettings::AddEffect(float delta) {
  EFFECT = ClampPercent(double(EFFECT) + delta);
}
void TStrokeSettings::AddEnv(float delta) {
  ENV = ClampPercent(double(ENV) + delta);
}
void TStrokeSettings::AddSpeed(float delta) {
  SPEED = ClampPercent(double(SPEED) + delta);
}
void TStrokeSettings::AddWidth(float delta) {
  WIDTH = ClampWidth(ToSingle(double(WIDTH) + delta));
}

// Kind is an unsigned byte, so only the upper bound needs checking.
int TStrokeSettings::GetKind() const {
  return Kind <= bkBlur2 ? int(Kind) : -1;
}

bool TStrokeSettings::UsesMinSize() const {
  return Kind == bkPen;
}
bool TStrokeSettings::UsesWidth() const {
  return true;
}
bool TStrokeSettings::UsesPressureSize() const {
  return Kind == bkPen || Kind == bkWc;
}
bool TStrokeSettings::UsesTransparency() const {
  return Kind == bkPen || Kind == bkWc || Kind == bkErase;
}
bool TStrokeSettings::UsesEdge() const {
  return Kind == bkWc || Kind == bkErase;
}
bool TStrokeSettings::UsesEffect() const {
  return Kind == bkWc || Kind == bkBlur;
}
bool TStrokeSettings::UsesEnv() const {
  return Kind == bkWc;
}
bool TStrokeSettings::UsesSpeed() const {
  return Kind == bkWc;
}
bool TStrokeSettings::UsesGamma() const {
  return true;
}

// The pressure is not clamped here. Worked example: WIDTH 10 and MIN 75 give lo 7.5 and span 2.5,
// so pressure 0.5 gives 8.75.
float TStrokeSettings::SizeForPressure(float pressure) const {
  if ((Kind != bkPen && Kind != bkWc) || !ifSIZE) return WIDTH;
  const float lo = ToSingle(double(WIDTH) * MIN / 100.0);
  const float span = ToSingle(double(WIDTH) - lo);
  return ToSingle(lo + double(pressure) * span);
}

// Position 60 gives (60 - 40) * 4 + 40 = 120, and 80 gives 200.
float TStrokeSettings::SliderToWidth(float position) {
  if (position < 0) return kMinWidth;
  if (position < 40) return position;
  return ToSingle((double(position) - 40) * 4 + 40);
}

// The inverse of SliderToWidth above 40: width 120 gives (120 - 40) / 160 * 40 + 40 = 60.
float TStrokeSettings::WidthToSlider(float width) {
  if (width < 0) return kMinWidth;
  if (width < 40) return width;
  return ToSingle((double(width) - 40) / 160 * 40 + 40);
}

// For example, bkWc and slot 3 give the program key followed by "\wc3".
std::string TStrokeSettings::PresetKey(TBrushKind kind, int slot) {
  if (kind > bkBlur2 || slot < 1 || slot > kPresetSlotCount) return {};
  return std::string(kQuilloramaKey) + "\\" + kKindPrefix[kind] + std::to_string(slot);
}

void TStrokeSettings::LoadSettings(TBrushKind kind, int slot) {
  const std::string key = PresetKey(kind, slot);
  if (key.empty()) return;

  // Going through the setters marks Changed wherever a value differs. SetWidth(0) leaves WIDTH at
  // 0.1, since it clamps.
  SetMinSize(0);
  SetWidth(0);
  SetEffect(0);
  SetEnv(0);
  SetSpeed(0);
  SetIfSize(false);
  SetIfTransparency(false);
  SetIfEdge(false);
  SetGamma(1);

  // Only kinds 0..4 reach this switch, because PresetKey has already rejected the others.
  switch (kind) {
    case bkPen:
      SetMinSize(75);
      SetWidth(1.5f);
      SetIfSize(true);
      SetIfTransparency(true);
      break;
    case bkWc:
      SetWidth(16);
      SetEffect(65);
      SetEnv(40);
      SetSpeed(30);
      SetIfSize(true);
      SetIfTransparency(true);
      SetIfEdge(false);
      break;
    case bkBlur:
      SetEffect(5);
      SetWidth(12);
      break;
    case bkErase:
      SetWidth(12);
      SetIfTransparency(true);
      SetIfEdge(true);
      break;
    case bkBlur2:
      SetWidth(12);
      break;
  }

  // Stored values are outside input (anyone can edit the settings file).
  // ReadFloat already drops values of the wrong size and non-finite ones. The
  // rest are brought into the range a stroke header can carry, so the
  // author's strokes and their replays paint with the same values, and so a
  // huge double is never narrowed to single.
  const SettingsStore& store = Settings();
  auto recordable = [&](const char* name) -> std::optional<float> {
    const auto v = store.ReadFloat(key, name);
    if (!v) return std::nullopt;
    return ToSingle(std::clamp(*v, 0.0, kMaxRecordedParameter));
  };
  // Unlike the steppers, a stored MIN, EFFECT, ENV or SPEED may exceed 100.
  if (const auto v = recordable("MIN")) SetMinSize(*v);
  if (const auto v = store.ReadFloat(key, "WIDTH"))
    SetWidth(ToSingle(std::clamp(*v, double(kMinWidth), double(kMaxWidth))));
  // GAMMA is taken as stored, without the setter's clamp: a stored 0 means
  // "leave the pressure uncorrected" to the rasteriser.
  if (const auto v = store.ReadFloat(key, "GAMMA"))
    GAMMA = ToSingle(std::clamp(*v, 0.0, double(kMaxGamma)));
  if (const auto v = recordable("EFFECT")) SetEffect(*v);
  if (const auto v = recordable("ENV")) SetEnv(*v);
  if (const auto v = recordable("SPEED")) SetSpeed(*v);
  // A stored switch replaces the kind's default only when ReadBool returns a value.
  if (const auto v = store.ReadBool(key, "ifSIZE")) SetIfSize(*v);
  if (const auto v = store.ReadBool(key, "ifTRANSPARENCY")) SetIfTransparency(*v);
  if (const auto v = store.ReadBool(key, "ifEDGE")) SetIfEdge(*v);
}

// Values are written as held, so a GAMMA of 0 set by LoadSettings is written back as 0.
void TStrokeSettings::SaveSettings(TBrushKind kind, int slot) const {
  const std::string key = PresetKey(kind, slot);
  if (key.empty()) return;
  SettingsStore& store = Settings();
  store.WriteFloat(key, "MIN", MIN);
  store.WriteFloat(key, "WIDTH", WIDTH);
  store.WriteFloat(key, "GAMMA", GAMMA);
  store.WriteFloat(key, "EFFECT", EFFECT);
  store.WriteFloat(key, "ENV", ENV);
  store.WriteFloat(key, "SPEED", SPEED);
  store.WriteBool(key, "ifSIZE", ifSIZE);
  store.WriteBool(key, "ifTRANSPARENCY", ifTRANSPARENCY);
  store.WriteBool(key, "ifEDGE", ifEDGE);
}
