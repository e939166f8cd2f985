// TPenWindow2: the brush window. One paint box covers its face, and the
// window draws everything on it itself into PanelBuffer: four brush tabs,
// five preset slot boxes, a save icon, a size preview, the pressure curve,
// five bar sliders and three on/off switches. Every edit goes straight into
// the program's current brush through its setters and steppers.
//
// Two timers serve it: IncTimer repeats an end button that is held (after a
// pause), AlphaTimer fades the old panel out after a tab change. Both read
// the program's clock and compare differences, so a clock that wraps cannot
// make them fire at once or never.
#pragma once
#include <QTimer>
#include <cstdint>
#include <functional>

#include "app/windows/tool_window.h"
#include "engine/px.h"
#include "engine/stroke_settings.h"

class TPaintBox;
struct PaintBoxMouse;

// A two-state bitmap switch.
class TOnOffClickImage {
 public:
  TOnOffClickImage(const TPX& onImage, const TPX& offImage, int32_t x, int32_t y);

  void Draw(TPX& dest, bool isOn) const;
  void DrawDisabled(TPX& dest) const;
  bool HitTest(int32_t px, int32_t py) const;

  TPX OnImage, OffImage;
  int32_t X = 0, Y = 0;
};

// A bitmap slider: a minus and a plus end button and a track between them,
// with a position marker. Positions count pixels from the track's start.
class TMyBarImage {
 public:
  TMyBarImage(const TPX& bar, const TPX& mark, int32_t x, int32_t y, int32_t buttonWidth,
              int32_t markOffsetY);

  // The fill left of the marker, the marker, then the bar over both (its
  // blue track lets them show through). Pos is clamped to the track.
  void Draw(TPX& dest, int32_t pos, TPixel color, uint8_t alpha) const;
  void DrawDisabled(TPX& dest) const;
  bool HitTest(int32_t px, int32_t py) const;
  // True on the track (both ends included), whatever the row.
  bool TrackPos(int32_t px, int32_t& pos) const;
  bool HitMinusButton(int32_t px, int32_t py) const;
  bool HitPlusButton(int32_t px, int32_t py) const;
  int32_t TrackLength() const { return BarImage.Width() - 2 * ButtonWidth; }

  TPX BarImage, MarkImage;
  int32_t X = 0, Y = 0;
  int32_t ButtonWidth = 10;
  int32_t MarkOffsetY = 2;
};

class TPenWindow2 : public TToolWindow {
  Q_OBJECT

 public:
  static constexpr int kWidth = 200;
  static constexpr int kHeight = 128;
  static constexpr uint32_t kRepeatDelayMs = 500;
  static constexpr uint32_t kFadeMs = 200;

  // What an end button steps while it is held.
  enum TRepeatAction : uint8_t {
    raMinPlus,
    raMinMinus,
    raWidthPlus,
    raWidthMinus,
    raEnvPlus,
    raEnvMinus,
    raSpeedPlus,
    raSpeedMinus,
    raEffectPlus,
    raEffectMinus,
  };

  TPenWindow2(ProgramState& program, QWidget* frame);
  ~TPenWindow2() override;

  // Redraws the whole panel for the brush (the current brush, or the brush a
  // replay just changed) and shows it; WithCaption also renews the caption.
  void DrawPanel(const TStrokeSettings& stroke, bool withCaption);
  // The selected tab's frame on p, each logical coordinate placed by at.
  static void TabFrame(TPX& p, int32_t tab, const std::function<float(int32_t)>& at);
  // Selects a tab: its kind (the blur tab by OldBlur), its selected preset
  // loaded into the current brush, and a cross-fade from the panel as it
  // looks now. Callers redraw.
  void SelectBrushTab(int tab);
  int GetPresetSlot() const;
  int NextPresetSlot();
  int PrevPresetSlot();
  void SetDefaultPosition() override;
  void UpdateCaption(const TStrokeSettings& stroke);

  // The handlers, public so tests can drive the timers with a fake clock.
  void PaintBox1MouseDown(int32_t x, int32_t y);
  void PaintBox1MouseMove(int32_t x, int32_t y);
  void PaintBox1MouseUp();
  void PaintBox1DblClick();
  void IncTimerTimer();
  void AlphaTimerTimer();

  TPaintBox* PaintBox1 = nullptr;
  QTimer IncTimer, AlphaTimer;

  TPX PanelBuffer{kWidth, kHeight};
  // The tab column before the tab frame (drawing at another device ratio).
  TPX tabColumn_;
  TPX FadeBuffer{168, kHeight};
  TPX SizeBuffer{78, 80};
  TPX CurveBuffer{80, 80};
  TPX CurveSmallBuffer{45, 45};
  TPX SaveIcon, SlotOnIcon, SlotOffIcon;
  TOnOffClickImage SizeSwitch, TransSwitch, EdgeSwitch;
  TMyBarImage MinBar, WidthBar, EffectBar, EnvBar, SpeedBar;

  int32_t PresetSlot[4] = {0, 0, 0, 0};
  bool OldBlur = false;
  float CachedGamma = -1.0f;
  // How often the curve was computed (tests and benchmarks).
  int CurveComputations = 0;
  bool Fading = false;
  uint32_t FadeStart = 0;
  bool AutoRepeat = false;
  uint32_t AutoRepeatStart = 0;
  TRepeatAction RepeatAction = raMinPlus;
  bool SaveFlash = false;
  bool DragMin = false, DragWidth = false, DragGamma = false, DragEffect = false, DragEnv = false,
       DragSpeed = false;
  int32_t LastMouseX = 0, LastMouseY = 0;
  // The hint the panel shows now.
  QString Hint;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TStrokeSettings& Current() const;
  bool Replaying() const;
  void SetCaption(const QString& text);
  void ShowValue(const QString& label, float value, const char* unit);
  void StepRepeat(bool first);
  void StartAutoRepeat(TRepeatAction action);
  void DrawCurve(float gamma);
  void BrushEdited();

  bool editing_ = false;
};
