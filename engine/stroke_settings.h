// The settings side of a brush: its kind, colour, target layer, six numeric
// parameters and three pressure switches, with the setters, steppers and
// predicates the brush window, the shortcut keys and the replay use, and the
// five preset slots per kind kept in the settings store.
//
// TStroke (the brush with its point history and rasteriser) derives from this
// class, so everything here is reached through a TStroke as well; code that
// only needs the settings (the event stream's stroke header, the brush window)
// takes a TStrokeSettings.
#pragma once
#include <cstdint>
#include <string>

// One byte, also the code of stroke packets in the event stream. A byte read
// from outside may hold any value; GetKind() tells whether it is a real kind.
enum TBrushKind : uint8_t {
  bkPen = 0,
  bkWc = 1,
  bkBlur = 2,
  bkErase = 3,
  bkBlur2 = 4,
};

inline constexpr int kBrushKindCount = 5;
inline constexpr int kPresetSlotCount = 5;

// The largest value a stroke header can carry for MIN, EFFECT, ENV and SPEED
// (an unsigned 16-bit count of 1/256).
inline constexpr double kMaxRecordedParameter = 65535.0 / 256.0;

class TStrokeSettings {
 public:
  // A setting changed since the brush window last showed this brush.
  bool Changed = false;
  // 0x00RRGGBB; the alpha byte is ignored.
  uint32_t Color = 0;
  int32_t LayerIndex = 0;
  TBrushKind Kind = bkPen;
  bool ifSIZE = false;
  bool ifTRANSPARENCY = false;
  bool ifEDGE = false;
  // Size at zero pressure, in percent of WIDTH (pen).
  float MIN = 0;
  // Brush radius in pixels, 0.1..200 once set through SetWidth or AddWidth.
  float WIDTH = 0;
  // Pressure exponent.
  float GAMMA = 0;
  float EFFECT = 0;
  float ENV = 0;
  float SPEED = 0;

  // Setters mark Changed when the stored value changes.
  void SetKind(TBrushKind kind);
  void SetColor(uint32_t color);
  void SetIfSize(bool value);
  void SetIfTransparency(bool value);
  void SetIfEdge(bool value);
  void SetMinSize(float value);
  void SetEffect(float value);
  void SetEnv(float value);
  void SetSpeed(float value);
  // Stores and marks when it differs, then clamps to 0.1..200 in any case.
  void SetWidth(float value);
  // Nothing when value equals GAMMA; otherwise clamps (<= 0 gives 0.01,
  // > 6 gives 6), stores and marks.
  void SetGamma(float value);
  void SetLayerIndex(int32_t index) { LayerIndex = index; }
  void SetChanged(bool value) { Changed = value; }

  // Steppers for the brush window's buttons: clamp, never mark.
  void AddMinSize(float delta);
  void AddEffect(float delta);
  void AddEnv(float delta);
  void AddSpeed(float delta);
  void AddWidth(float delta);

  // Kind when it is 0..4, otherwise -1.
  int GetKind() const;

  // Which parameters the kind uses (the brush window shows only those).
  bool UsesMinSize() const;
  bool UsesWidth() const;
  bool UsesPressureSize() const;
  bool UsesTransparency() const;
  bool UsesEdge() const;
  bool UsesEffect() const;
  bool UsesEnv() const;
  bool UsesSpeed() const;
  bool UsesGamma() const;

  // Dab radius for a pen pressure 0..1: follows the pressure between
  // WIDTH * MIN / 100 and WIDTH for the pen and the watercolour with ifSIZE.
  float SizeForPressure(float pressure) const;

  // The brush window's size slider runs 0..80: linear up to 40, then four
  // pixels per step, so 80 gives 200.
  static float SliderToWidth(float position);
  static float WidthToSlider(float width);

  // Presets: slot 1..5 of a kind, under "<program key>\<prefix><slot>".
  // Loading resets the parameters, applies the kind's defaults and then the
  // stored values; it leaves Kind, colour and layer alone. A stored value that
  // is absent, malformed or not finite leaves the default. A kind or slot out
  // of range does nothing.
  void LoadSettings(TBrushKind kind, int slot);
  void SaveSettings(TBrushKind kind, int slot) const;

  // The settings key of a kind and slot, or "" when either is out of range.
  static std::string PresetKey(TBrushKind kind, int slot);
};
