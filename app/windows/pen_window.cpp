/*
 * Composes the brush window's whole panel in PanelBuffer on every redraw and turns presses, drags
 * and double clicks on it into edits of the program's current stroke settings. When the paint
 * box's buffer is not 200 x 128 the panel is scaled to it and the tab frame is drawn again at
 * device pixels. After each edit the panel is redrawn and BrushEdited notifies the program, with
 * editing_ set so this window's own BrushChanged handler skips a second redraw. IncTimer steps a
 * held end button once kRepeatDelayMs has passed, and AlphaTimer redraws while FadeBuffer fades
 * over kFadeMs. Drag flags set by a press stay set until the release clears them.
 */
#include "app/windows/pen_window.h"

#include <QShowEvent>
#include <algorithm>
#include <cmath>

#include "app/core/document.h"
#include "app/core/localization.h"
#include "app/windows/paint_box.h"
#include "app/windows/pen_window_bitmaps.h"
#include "app/core/program_state.h"
#include "engine/numeric.h"
#include "engine/resample.h"
#include "platform/clock.h"
#include "platform/screen_metrics.h"

namespace {

// The pressure curve's square on the panel: a press inside these 45 x 45 pixels starts a gamma
// drag.
constexpr int32_t kCurveX = 137, kCurveY = 80, kCurveSide = 45;
// The gamma drag's pixel scale: dx below 22 maps linearly to 0..1, and from X 159 (kCurveX + 22)
// gamma is (X - 159) / 22 * 5 + 1, so X 181 gives 6.
constexpr int32_t kGammaHalf = 22;
// A gamma drag keeps tracking up to X 336, far right of the graph; there gamma is (336 - 159) / 22
// * 5 + 1, about 41.2.
constexpr int32_t kGammaDragEnd = 337;
// Slot hits use 24-pixel cells from x 35, so X 84 selects slot (84 - 35) / 24 = 2; drawing
// advances by each icon's own width instead.
constexpr int32_t kSlotX = 35, kSlotHitWidth = 24, kSlotCount = 5;
constexpr int32_t kSaveX = 180, kSaveSide = 18;
// Alpha for disabled controls and darkened tabs; kFillAlpha tints slider fills and the save flash.
constexpr uint8_t kDisabledAlpha = 96;
constexpr uint8_t kFillAlpha = 128;
// The preview is 78 x 80; a disc beyond its diagonal looks the same and only
// costs time.
constexpr double kMaxPreviewRadius = 112;

// The bars' hints, by their names in the localisation table.
const char* const kHintWcEffect = "HintWcEffect";
const char* const kHintBlurEffect = "HintBlurEffect";
const char* const kHintWcEnv = "HintWcEnv";
const char* const kHintWcSpeed = "HintWcSpeed";

// Three significant digits, trailing zeros dropped, never an exponent.
QString FormatValue(double value) {
  // Three significant digits give 12.3 or 1.5, but 1234 would print as 1.23e+03, so such values
  // fall back to fixed notation with no decimals, 1234.
  QString text = QString::number(value, 'g', 3);
  if (text.contains('e')) text = QString::number(value, 'f', 0);
  return text;
}

// A slider position from a stored value: values read from presets or peers
// may lie anywhere (or be NaN), but the marker stays on its track.
int32_t TrackPosition(double value, int32_t length) {
  return std::clamp(TruncI(value), 0, length);
}

float PreviewRadius(double radius) {
  // The negated test also catches NaN, so zero, negative and NaN radii all give no disc.
  if (!(radius > 0)) return 0;
  return ToSingle(std::min(radius, kMaxPreviewRadius));
}

// Unknown kinds give an empty name, leaving the caption as the prefix alone.
QString KindName(int kind) {
  const TLocalizedTexts& t = LocalizedTexts();
  switch (kind) {
    case bkPen:
      return t.TxtPenName;
    case bkWc:
      return t.TxtWcName;
    case bkBlur:
      return t.TxtBlurName;
    case bkErase:
      return t.TxtEraserName;
    case bkBlur2:
      return t.TxtBlur2Name;
    default:
      return {};
  }
}

// The prefix is empty until the first localisation set the texts.
QString CaptionPrefix() {
  if (LocalizedTexts().TxtPenName.isEmpty()) return {};
  return WindowText("TPenWindow2", "CaptionPrefix");
}

}  // namespace

// TOnOffClickImage ------------------------------------------------------------

TOnOffClickImage::TOnOffClickImage(const TPX& onImage, const TPX& offImage, int32_t x, int32_t y)
    : OnImage(onImage), OffImage(offImage), X(x), Y(y) {
  // Setting the top byte of every pixel makes both images fully opaque, so drawing one at 255
  // fully covers what lies beneath it.
  OnImage.OrAll(0xFF000000u);
  OffImage.OrAll(0xFF000000u);
}

void TOnOffClickImage::Draw(TPX& dest, bool isOn) const {
  (isOn ? OnImage : OffImage).DrawTo(dest, X, Y, 255);
}

// A disabled switch shows the off image at alpha 96 whatever its state.
void TOnOffClickImage::DrawDisabled(TPX& dest) const {
  OffImage.DrawTo(dest, X, Y, kDisabledAlpha);
}

// Both states are hit-tested by OnImage's size.
bool TOnOffClickImage::HitTest(int32_t px, int32_t py) const {
  return px >= X && px < X + OnImage.Width() && py >= Y && py < Y + OnImage.Height();
}

// TMyBarImage -----------------------------------------------------------------

TMyBarImage::TMyBarImage(const TPX& bar, const TPX& mark, int32_t x, int32_t y, int32_t buttonWidth,
                         int32_t markOffsetY)
    : BarImage(bar),
      MarkImage(mark),
      X(x),
      Y(y),
      ButtonWidth(buttonWidth),
      MarkOffsetY(markOffsetY) {}

// The fill is pos pixels wide from the track's start, and the marker is centred on pos: MinBar at
// X 34 with pos 40 centres it at x 84.
void TMyBarImage::Draw(TPX& dest, int32_t pos, TPixel color, uint8_t alpha) const {
  pos = std::clamp(pos, 0, TrackLength());
  dest.FillRectBlend(X + ButtonWidth, Y, pos, BarImage.Height(), color, alpha);
  MarkImage.DrawImageTo(dest, X + ButtonWidth + pos - MarkImage.Width() / 2, Y + MarkOffsetY,
                        kKeyBlue, 255);
  // Drawn last with kKeyBlue as its key, the bar frames the fill and marker beneath it.
  BarImage.DrawImageTo(dest, X, Y, kKeyBlue, 255);
}

// Only the faded bar: no fill and no marker.
void TMyBarImage::DrawDisabled(TPX& dest) const {
  BarImage.DrawImageTo(dest, X, Y, kKeyBlue, kDisabledAlpha);
}

bool TMyBarImage::HitTest(int32_t px, int32_t py) const {
  return px >= X && px < X + BarImage.Width() && py >= Y && py < Y + BarImage.Height();
}

bool TMyBarImage::TrackPos(int32_t px, int32_t& pos) const {
  // Both ends are accepted, so pos runs 0..TrackLength(); on MinBar x 44 gives 0.
  if (px < X + ButtonWidth || px > X + BarImage.Width() - ButtonWidth) return false;
  pos = px - X - ButtonWidth;
  return true;
}

bool TMyBarImage::HitMinusButton(int32_t px, int32_t py) const {
  return px >= X && px < X + ButtonWidth && py >= Y && py < Y + BarImage.Height();
}

bool TMyBarImage::HitPlusButton(int32_t px, int32_t py) const {
  const int32_t right = X + BarImage.Width();
  return px >= right - ButtonWidth && px < right && py >= Y && py < Y + BarImage.Height();
}

// TPenWindow2 -----------------------------------------------------------------

TPenWindow2::TPenWindow2(ProgramState& program, QWidget* frame)
    : TToolWindow(program, frame, "TPenWindow2"),
      SaveIcon(PenBitmaps().SaveImage),
      SlotOnIcon(PenBitmaps().CheckedImage),
      SlotOffIcon(PenBitmaps().Checked2Image),
      SizeSwitch(PenBitmaps().IfSizeImage, PenBitmaps().IfSize2Image, 118, 20),
      TransSwitch(PenBitmaps().IfTransImage, PenBitmaps().IfTrans2Image, 145, 20),
      EdgeSwitch(PenBitmaps().IfEdgeImage, PenBitmaps().IfEdge2Image, 172, 20),
      MinBar(PenBitmaps().SizeBarImage, PenBitmaps().BarPosImage, 34, 100, 10, 2),
      WidthBar(PenBitmaps().SizeBarImage, PenBitmaps().BarPosImage, 34, 115, 10, 2),
      EffectBar(PenBitmaps().SizeBar2Image, PenBitmaps().BarPosImage, 125, 37, 10, 2),
      EnvBar(PenBitmaps().SizeBar2Image, PenBitmaps().BarPosImage, 125, 50, 10, 2),
      SpeedBar(PenBitmaps().SizeBar2Image, PenBitmaps().BarPosImage, 125, 62, 10, 2) {
  // The window's client area is fixed to the panel's 200 x 128.
  UseCloseBoxOnly();
  SetFixedClientSize(kWidth, kHeight);
  QFont face = font();
  face.setFamilies({QString::fromUtf8("굴림"), "NanumGothic", "Noto Sans CJK KR", "DejaVu Sans"});
  face.setPixelSize(12);
  setFont(face);

  // The box covers the whole client area, so panel and mouse coordinates coincide.
  PaintBox1 = new TPaintBox(this, "PaintBox1", kWidth, kHeight);
  PaintBox1->move(0, 0);
  PaintBox1->OnMouseDown = [this](const PaintBoxMouse& m) {
    PaintBox1MouseDown(m.pos.x(), m.pos.y());
  };
  PaintBox1->OnMouseMove = [this](const PaintBoxMouse& m) {
    PaintBox1MouseMove(m.pos.x(), m.pos.y());
  };
  // A release ends every drag wherever it happens, so its position is not needed.
  PaintBox1->OnMouseUp = [this](const PaintBoxMouse&) { PaintBox1MouseUp(); };
  // Qt sends no move before the second press of a double click; the click's
  // own place is where the mouse was last.
  PaintBox1->OnDoubleClick = [this](const PaintBoxMouse& m) {
    LastMouseX = m.pos.x();
    LastMouseY = m.pos.y();
    PaintBox1DblClick();
  };

  // A held button steps every 150 ms once its 500 ms delay has passed; the fade redraws every 50
  // ms over its 200 ms.
  IncTimer.setInterval(150);
  AlphaTimer.setInterval(50);
  connect(&IncTimer, &QTimer::timeout, this, &TPenWindow2::IncTimerTimer);
  connect(&AlphaTimer, &QTimer::timeout, this, &TPenWindow2::AlphaTimerTimer);

  // The place is stored under the same keys in the destructor.
  RestorePlace("PenX", "PenY");

  connect(&program, &ProgramState::BrushChanged, this, [this] {
    // Edits from this window set editing_, and their own redraw has already been done.
    if (!editing_) DrawPanel(Current(), false);
  });
  connect(&program, &ProgramState::ActiveDocumentChanged, this,
          [this] { DrawPanel(Current(), true); });
  connect(&program, &ProgramState::ViewChanged, this, [this](Document* document) {
    // Only the active document's view matters: its zoom scales the size preview.
    if (document == Program().ActiveDocument()) DrawPanel(Current(), true);
  });
  connect(&program, &ProgramState::BrushTabRequested, this, [this](int tab) {
    // SelectBrushTab leaves the redraw to its callers.
    SelectBrushTab(tab);
    DrawPanel(Current(), true);
  });
  // The fade's first snapshot is of a drawn panel.
  DrawPanel(Current(), false);
}

TPenWindow2::~TPenWindow2() {
  StorePlace("PenX", "PenY");
}

TStrokeSettings& TPenWindow2::Current() const {
  return Program().CurrentStroke;
}

// No active document counts as no replay.
bool TPenWindow2::Replaying() const {
  const Document* d = Program().ActiveDoc();
  return d && d->Replaying;
}

void TPenWindow2::SetDefaultPosition() {
  const QSize outer = OuterSize();
  // Default place: the window's outer frame flush with the bottom-right corner of the full-screen
  // client area.
  MoveOuterTo(FullScreenClientWidth() - outer.width(), FullScreenClientHeight() - outer.height());
}

void TPenWindow2::showEvent(QShowEvent* event) {
  TToolWindow::showEvent(event);
  // Redraws with the caption, since the panel may be stale after being hidden.
  DrawPanel(Current(), true);
}

void TPenWindow2::BrushEdited() {
  // editing_ stays set only while the notification runs.
  editing_ = true;
  Program().NotifyBrushChanged();
  editing_ = false;
}

// Tabs and presets ------------------------------------------------------------

void TPenWindow2::SelectBrushTab(int tab) {
  // Tabs outside 0..3 are ignored.
  if (tab < 0 || tab > 3) return;
  static constexpr TBrushKind kKinds[4] = {bkPen, bkWc, bkBlur2, bkErase};
  // The third tab is bkBlur2 unless a double click on it set OldBlur, which gives bkBlur.
  const TBrushKind kind = tab == 2 && OldBlur ? bkBlur : kKinds[tab];
  TStrokeSettings& s = Current();
  s.SetKind(kind);
  // Presets are numbered from 1: slot 0..4 loads preset 1..5.
  s.LoadSettings(kind, PresetSlot[tab] + 1);
  FadeStart = timeGetTime();
  Fading = true;
  AlphaTimer.start();
  // PanelBuffer still holds the previous tab's panel, since callers redraw afterwards; columns
  // 32..199 (FadeBuffer's 168) are kept, leaving out the tab column.
  PanelBuffer.CopyRectTo(FadeBuffer, 32, 0, FadeBuffer.Width(), FadeBuffer.Height(), 0, 0);
  BrushEdited();
}

int TPenWindow2::GetPresetSlot() const {
  return PresetSlot[TabOfKind(Current().Kind)];
}

int TPenWindow2::NextPresetSlot() {
  int32_t& slot = PresetSlot[TabOfKind(Current().Kind)];
  // Wraps forward: slot 4 becomes 0.
  slot = (slot + 1) % kSlotCount;
  return slot;
}

int TPenWindow2::PrevPresetSlot() {
  int32_t& slot = PresetSlot[TabOfKind(Current().Kind)];
  // Adding kSlotCount before subtracting keeps the operand non-negative: slot 0 becomes 4.
  slot = (slot + kSlotCount - 1) % kSlotCount;
  return slot;
}

// Captions --------------------------------------------------------------------

void TPenWindow2::SetCaption(const QString& text) {
  setWindowTitle(text);
}

void TPenWindow2::UpdateCaption(const TStrokeSettings& stroke) {
  SetCaption(CaptionPrefix() + KindName(stroke.Kind));
}

void TPenWindow2::ShowValue(const QString& label, float value, const char* unit) {
  SetCaption(CaptionPrefix() + label + FormatValue(value) + QString::fromLatin1(unit));
}

// Drawing ---------------------------------------------------------------------

void TPenWindow2::DrawCurve(float gamma) {
  // A white 80 x 80 graph with blue axes through its centre at 40.
  CurveBuffer.Fill(0xFFFFFFFFu);
  CurveBuffer.DrawLine(0xFF6666FFu, false, 0, 40, 80, 40);
  CurveBuffer.DrawLine(0xFF6666FFu, false, 40, 0, 40, 80);
  // Each column j gets one black pixel at row 79 - v, with v = 80 * (j / 79)^gamma; at gamma 1, j
  // 40 gives v of about 40.5, so row 39.
  for (int32_t j = 1; j <= 79; ++j) {
    // A stored GAMMA may be anything; a row that would fall outside the
    // graph (or is no number at all) is skipped before it becomes an index.
    const double v = 80.0 * std::pow(j / 79.0, double{gamma});
    if (!(v >= 0 && v < 80)) continue;
    CurveBuffer.SetPixel(j, 79 - TruncI(v), 0xFF000000u);
  }
  // The 80-pixel graph is shrunk into the 45-pixel square the panel shows.
  StretchTo(CurveBuffer, CurveSmallBuffer);
  // DrawPanel recomputes the curve only when GAMMA differs from this; the initial -1 forces the
  // first computation.
  CachedGamma = gamma;
  ++CurveComputations;
}

void TPenWindow2::DrawPanel(const TStrokeSettings& stroke, bool withCaption) {
  const PenWindowBitmaps& b = PenBitmaps();
  TPX& p = PanelBuffer;
  const int32_t tab = TabOfKind(stroke.Kind);

  // Background first, then each tab's icon one pixel into its 32-pixel cell.
  b.BGImage.DrawTo(p, 0, 0, 255);
  for (int t = 0; t < 4; ++t) b.TabIcon(t).DrawTo(p, 0, 32 * t + 1, 255);
  p.OrAll(0xFF000000u);
  // Tabs other than the selected one are darkened.
  for (int t = 0; t < 4; ++t)
    if (t != tab) p.FillRectBlend(0, 32 * t, 32, 32, 0xFF000000u, kDisabledAlpha);

  // The selected tab's frame; the separator stays open beside it. At
  // another device ratio the tab column without it is kept, and the frame
  // is drawn again at the device's pixels (TabFrame).
  const QSize device = PaintBox1->DeviceSize();
  // The box draws at another ratio whenever its buffer is not the panel's 200 x 128.
  const bool atDevice = device != QSize(kWidth, kHeight);
  if (atDevice) {
    // Columns 0..32 are kept before the frame is drawn, so the scaled copy shows no logical-pixel
    // frame.
    tabColumn_.SetSize(33, kHeight);
    p.CopyRectTo(tabColumn_, 0, 0, 33, kHeight, 0, 0);
  }
  // The logical frame, with each coordinate placed as it stands.
  TabFrame(p, tab, [](int32_t v) { return static_cast<float>(v); });

  const Document* doc = Program().ActiveDoc();
  // The preview follows the active document's zoom, and 1 when there is no document.
  const double scale = doc ? double{doc->Paper.ViewTransform.GetScale()} : 1.0;

  b.SizeBGImage.DrawTo(p, 34, 16, 255);
  // The preview is cleared on every redraw, and no disc is drawn while the brush has no width.
  SizeBuffer.Fill(0xFFE0E0E0u);
  SaveIcon.DrawTo(p, kSaveX, 0, 255);

  int32_t x = kSlotX;
  // The selected tab's slot shows the checked icon.
  for (int32_t i = 0; i < kSlotCount; ++i) {
    const TPX& box = i == PresetSlot[tab] ? SlotOnIcon : SlotOffIcon;
    box.DrawImageTo(p, x, 1, kKeyBlue, 255);
    x += box.Width();
  }

  // With WIDTH 10, MIN 50 and zoom 2, the grey disc gets radius 20 and the black minimum disc 10.
  if (stroke.UsesWidth()) {
    SizeBuffer.DrawDisc(0xFF808080u, stroke.UsesEdge() && stroke.ifEDGE, 40, 40,
                        PreviewRadius(double{stroke.WIDTH} * scale), 1.0f);
    if (stroke.UsesMinSize())
      SizeBuffer.DrawDisc(0xFF000000u, false, 40, 40,
                          PreviewRadius(double{stroke.MIN} / 100 * stroke.WIDTH * scale), 1.0f);
  }
  SizeBuffer.DrawTo(p, 36, 18, 255);

  // The curve is computed again only when GAMMA has changed.
  if (stroke.UsesGamma()) {
    if (stroke.GAMMA != CachedGamma) DrawCurve(stroke.GAMMA);
    CurveSmallBuffer.DrawTo(p, kCurveX, kCurveY, 255);
  }

  auto slider = [&](const TMyBarImage& bar, bool uses, double pos, TPixel color) {
    if (uses)
      bar.Draw(p, TrackPosition(pos, bar.TrackLength()), color, kFillAlpha);
    else
      bar.DrawDisabled(p);
  };
  // MIN 0..100 maps to track pixels 0..80; EFFECT, ENV and SPEED are halved, undoing the drag's
  // doubling.
  slider(MinBar, stroke.UsesMinSize(), double{stroke.MIN} / 100 * 80, 0xFF888800u);
  slider(WidthBar, stroke.UsesWidth(), TStrokeSettings::WidthToSlider(stroke.WIDTH), 0xFF888800u);
  slider(EffectBar, stroke.UsesEffect(), double{stroke.EFFECT} / 2, 0xFF880000u);
  slider(EnvBar, stroke.UsesEnv(), double{stroke.ENV} / 2, 0xFF008800u);
  slider(SpeedBar, stroke.UsesSpeed(), double{stroke.SPEED} / 2, 0xFF000088u);

  auto onOff = [&](const TOnOffClickImage& s, bool uses, bool on) {
    if (uses)
      s.Draw(p, on);
    else
      s.DrawDisabled(p);
  };
  onOff(SizeSwitch, stroke.UsesPressureSize(), stroke.ifSIZE);
  onOff(TransSwitch, stroke.UsesTransparency(), stroke.ifTRANSPARENCY);
  onOff(EdgeSwitch, stroke.UsesEdge(), stroke.ifEDGE);

  // The save icon is tinted red from the press until the release.
  if (SaveFlash) p.FillRectBlend(kSaveX, 0, kSaveSide, kSaveSide, 0xFFFF0000u, kFillAlpha);

  if (Fading) {
    // An unsigned difference, so a wrapping clock still gives the true elapsed time.
    const uint32_t elapsed = timeGetTime() - FadeStart;
    if (elapsed > kFadeMs) {
      // Past kFadeMs the fade ends, and the last frame shows the new panel alone.
      AlphaTimer.stop();
      Fading = false;
    } else {
      // At 100 ms fade is 127, so the old panel is drawn over the new one at alpha 128.
      const int32_t fade = TruncI(elapsed / double{kFadeMs} * 255);
      FadeBuffer.DrawTo(p, 32, 0, static_cast<uint8_t>(255 - fade));
    }
  }

  if (!atDevice) {
    PaintBox1->Show(p);
  } else {
    // The bitmaps (the tabs' pictures, the sliders and switches) are scaled
    // from the panel: by whole pixels at a whole ratio, smoothly at a
    // fractional one; the tab frame's lines are drawn one device pixel wide.
    TPX shown = ScaledPicture(p, device.width(), device.height());
    TDeviceCanvas c(shown, PaintBox1->Ratio());
    // The kept tab column is scaled to c.At(33) device pixels and laid over the scaled panel
    // before the frame goes on at device coordinates.
    const TPX column = ScaledPicture(tabColumn_, c.At(33), device.height());
    column.CopyRectTo(shown, 0, 0, c.At(33), device.height(), 0, 0);
    TabFrame(shown, tab, [&c](int32_t v) { return static_cast<float>(c.At(v)); });
    PaintBox1->Show(shown);
  }
  if (withCaption) UpdateCaption(stroke);
}

void TPenWindow2::TabFrame(TPX& p, int32_t tab, const std::function<float(int32_t)>& at) {
  // Top, bottom and left edges of the selected tab, then the separator at x 32 above and below it,
  // with a darker line beside each separator part.
  const int32_t t0 = 32 * tab;
  auto line = [&](TPixel color, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    p.DrawLine(color, false, at(x1), at(y1), at(x2), at(y2));
  };
  line(0xFF444444u, 0, t0, 32, t0);
  line(0xFF444444u, 0, t0 + 31, 32, t0 + 31);
  line(0xFF444444u, 0, t0, 0, t0 + 31);
  line(0xFF444444u, 32, 0, 32, t0 - 1);
  line(0xFF444444u, 32, t0 + 32, 32, 128);
  line(0xFF333333u, 31, 0, 32, t0 - 1);
  line(0xFF333333u, 31, t0 + 32, 32, 128);
}

// Mouse -----------------------------------------------------------------------

void TPenWindow2::PaintBox1MouseDown(int32_t X, int32_t Y) {
  // Presses do nothing while a replay runs.
  if (Replaying()) return;
  TStrokeSettings& s = Current();
  const TLocalizedTexts& t = LocalizedTexts();
  const QString prefix = CaptionPrefix();

  if (X >= 0 && X <= 31) {
    // Y is clamped to 0..127 so the tab is 0..3; the rest of the handler then sees the new kind.
    SelectBrushTab(std::clamp(Y, 0, 127) / 32);
    DrawPanel(s, true);
  }

  // The tab is read again because a tab press may have just changed the kind.
  const int tab = TabOfKind(s.Kind);
  if (Y >= 1 && Y <= 13 && X >= kSlotX && X < kSlotX + kSlotCount * kSlotHitWidth) {
    PresetSlot[tab] = (X - kSlotX) / kSlotHitWidth;
    // Selecting the tab again loads the chosen slot's preset and starts a fade.
    SelectBrushTab(tab);
  }

  if (s.UsesPressureSize() && SizeSwitch.HitTest(X, Y)) {
    s.SetIfSize(!s.ifSIZE);
    SetCaption(prefix + (s.ifSIZE ? t.TxtSizeOn : t.TxtSizeOff));
  }
  if (s.UsesTransparency() && TransSwitch.HitTest(X, Y)) {
    s.SetIfTransparency(!s.ifTRANSPARENCY);
    SetCaption(prefix + (s.ifTRANSPARENCY ? t.TxtTransOn : t.TxtTransOff));
  }
  if (s.UsesEdge() && EdgeSwitch.HitTest(X, Y)) {
    s.SetIfEdge(!s.ifEDGE);
    SetCaption(prefix + (s.ifEDGE ? t.TxtEdgeOn : t.TxtEdgeOff));
  }

  if (s.UsesGamma() && X >= kCurveX && X < kCurveX + kCurveSide && Y >= kCurveY &&
      Y < kCurveY + kCurveSide) {
    DragGamma = true;
    // An immediate move applies the gamma at the press point.
    PaintBox1MouseMove(X, Y);
  }

  // A press on a bar starts its drag, buttons included; a press on a button
  // also steps the value and starts the auto-repeat.
  auto slider = [&](const TMyBarImage& bar, bool uses, bool& drag, TRepeatAction minus,
                    TRepeatAction plus) {
    if (!uses) return;
    if (bar.HitTest(X, Y)) {
      drag = true;
      // The immediate move sets the value under the pointer, so a click on the track jumps there.
      PaintBox1MouseMove(X, Y);
    }
    if (bar.HitMinusButton(X, Y)) {
      StartAutoRepeat(minus);
    } else if (bar.HitPlusButton(X, Y)) {
      StartAutoRepeat(plus);
    }
  };
  slider(MinBar, s.UsesMinSize(), DragMin, raMinMinus, raMinPlus);
  slider(WidthBar, s.UsesWidth(), DragWidth, raWidthMinus, raWidthPlus);
  slider(EffectBar, s.UsesEffect(), DragEffect, raEffectMinus, raEffectPlus);
  slider(EnvBar, s.UsesEnv(), DragEnv, raEnvMinus, raEnvPlus);
  slider(SpeedBar, s.UsesSpeed(), DragSpeed, raSpeedMinus, raSpeedPlus);

  // Both ends of the save icon's box are included.
  if (X >= kSaveX && X <= kSaveX + kSaveSide && Y >= 0 && Y <= kSaveSide) {
    SaveFlash = true;
    // Saved to the selected slot's preset, numbered from 1.
    s.SaveSettings(s.Kind, PresetSlot[TabOfKind(s.Kind)] + 1);
    SetCaption(prefix + t.TxtSavedSetting);
  }

  // Redraws first, then notifies; the BrushChanged handler skips its redraw while editing_ is set.
  DrawPanel(s, false);
  BrushEdited();
}

void TPenWindow2::StartAutoRepeat(TRepeatAction action) {
  AutoRepeat = true;
  IncTimer.start();
  AutoRepeatStart = timeGetTime();
  RepeatAction = action;
  // The first step runs at once with first set; IncTimer's steps follow after kRepeatDelayMs.
  StepRepeat(true);
}

void TPenWindow2::StepRepeat(bool first) {
  TStrokeSettings& s = Current();
  const TLocalizedTexts& t = LocalizedTexts();
  // Even actions step up, odd ones down.
  const float sign = RepeatAction % 2 == 0 ? 1.0f : -1.0f;
  // The first step is half size: a held ENV button adds 0.5, then 1 per tick; MIN takes 0.1 then
  // 0.2; WIDTH always 0.1.
  const float percentStep = first ? 0.5f : 1.0f;
  switch (RepeatAction) {
    case raMinPlus:
    case raMinMinus:
      s.AddMinSize(sign * (first ? 0.1f : 0.2f));
      ShowValue(t.TxtMinLabel, s.MIN, "[%]");
      break;
    case raWidthPlus:
    case raWidthMinus:
      s.AddWidth(sign * 0.1f);
      ShowValue(t.TxtWidthLabel, s.WIDTH, "[pixel]");
      break;
    case raEnvPlus:
    case raEnvMinus:
      s.AddEnv(sign * percentStep);
      ShowValue(t.TxtEnvLabel, s.ENV, "[%]");
      break;
    case raSpeedPlus:
    case raSpeedMinus:
      s.AddSpeed(sign * percentStep);
      ShowValue(t.TxtSpeedLabel, s.SPEED, "[%]");
      break;
    case raEffectPlus:
    case raEffectMinus:
      s.AddEffect(sign * percentStep);
      ShowValue(t.TxtEffectLabel, s.EFFECT, "[%]");
      break;
  }
}

void TPenWindow2::PaintBox1MouseMove(int32_t X, int32_t Y) {
  TStrokeSettings& s = Current();
  const TLocalizedTexts& t = LocalizedTexts();
  const QString prefix = CaptionPrefix();
  QString hint;
  // Kept for the double click, which gets no move of its own.
  LastMouseX = X;
  LastMouseY = Y;
  bool set = false;
  int32_t pos = 0;
  // Dragged percentages are shown as whole numbers.
  auto showWhole = [&](const QString& label, float value) {
    SetCaption(prefix + label + QString::number(TruncI(value)) + "[%]");
  };

  if (s.UsesMinSize() && DragMin && MinBar.TrackPos(X, pos)) {
    // Track pixels to percent: pos 40 of 80 gives 50.
    s.SetMinSize(ToSingle(pos / 80.0 * 100));
    ShowValue(t.TxtMinLabel, s.MIN, "[%]");
    set = true;
  }
  if (DragWidth && WidthBar.TrackPos(X, pos)) {
    s.SetWidth(TStrokeSettings::SliderToWidth(static_cast<float>(pos)));
    ShowValue(t.TxtWidthLabel, s.WIDTH, "[pixel]");
    set = true;
  }
  if (DragGamma && X >= kCurveX && X < kGammaDragEnd) {
    // The left half of the graph spans 0..1, the right half 1..6.
    const int32_t dx = X - kCurveX;
    // Left of X 159 gamma runs 0..1; X 148 gives 11 / 22 = 0.5.
    const double gamma =
        dx < kGammaHalf ? double(dx) / kGammaHalf : double(X - 159) / kGammaHalf * 5 + 1;
    s.SetGamma(ToSingle(gamma));
    ShowValue(t.TxtGammaLabel, s.GAMMA, "");
    set = true;
  }
  // EFFECT, ENV and SPEED: a hint while the point is on the bar, and the
  // dragged value at twice the position.
  auto percent = [&](const TMyBarImage& bar, bool uses, bool drag, const char* barHint,
                     void (TStrokeSettings::*setter)(float), const float& value,
                     const QString& label) {
    if (!uses) return;
    if (barHint && bar.HitTest(X, Y)) hint = WindowText("TPenWindow2", barHint);
    if (drag && bar.TrackPos(X, pos)) {
      (s.*setter)(static_cast<float>(pos * 2));
      showWhole(label, value);
      set = true;
    }
  };
  // Hints exist only for watercolour bars and, for bkBlur alone, the effect bar; other kinds pass
  // nullptr and show none.
  const bool wc = s.Kind == bkWc;
  const char* effectHint = wc ? kHintWcEffect : nullptr;
  if (s.Kind == bkBlur) effectHint = kHintBlurEffect;
  percent(EffectBar, s.UsesEffect(), DragEffect, effectHint, &TStrokeSettings::SetEffect, s.EFFECT,
          t.TxtEffectLabel);
  percent(EnvBar, s.UsesEnv(), DragEnv, wc ? kHintWcEnv : nullptr, &TStrokeSettings::SetEnv, s.ENV,
          t.TxtEnvLabel);
  percent(SpeedBar, s.UsesSpeed(), DragSpeed, wc ? kHintWcSpeed : nullptr,
          &TStrokeSettings::SetSpeed, s.SPEED, t.TxtSpeedLabel);

  // Tooltip and program hint change only when the hint does; leaving a bar gives an empty hint,
  // which replaces the old one.
  if (hint != Hint) {
    Hint = hint;
    PaintBox1->setToolTip(hint);
    Program().ShowHint(hint);
  }
  // Moves without an edit neither redraw nor notify.
  if (set) {
    DrawPanel(s, false);
    BrushEdited();
  }
}

void TPenWindow2::PaintBox1MouseUp() {
  // A release ends every drag and the auto-repeat, and the redraw removes the save flash.
  DragMin = DragWidth = DragGamma = DragEffect = DragEnv = DragSpeed = false;
  AutoRepeat = false;
  IncTimer.stop();
  SaveFlash = false;
  DrawPanel(Current(), false);
}

void TPenWindow2::PaintBox1DblClick() {
  // A double click is a press too: nothing while a replay runs.
  if (Replaying()) return;
  // Only the tab column counts; rows 64..95 are the blur tab.
  if (LastMouseX < 0 || LastMouseX > 31) return;
  const int32_t y = std::clamp(LastMouseY, 0, 127);
  // The box runs OnDoubleClick before OnMouseDown, so the following press on the blur tab already
  // selects the toggled kind.
  if (y >= 64 && y <= 95) OldBlur = !OldBlur;
}

// Timers ----------------------------------------------------------------------

void TPenWindow2::IncTimerTimer() {
  // An unsigned difference, so a wrapping clock cannot skip or hasten the 500 ms delay.
  if (AutoRepeat && timeGetTime() - AutoRepeatStart > kRepeatDelayMs) {
    StepRepeat(false);
    BrushEdited();
  }
  // Every tick redraws, even before the delay has passed.
  DrawPanel(Current(), false);
}

void TPenWindow2::AlphaTimerTimer() {
  // DrawPanel stops this timer once the fade has run its course.
  DrawPanel(Current(), false);
}
