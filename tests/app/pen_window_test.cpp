// The brush window driven through its paint box as a user would: presses,
// drags and double clicks on the panel, read back from the panel it shows.
#include "app/windows/pen_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>

#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/windows/paint_box.h"
#include "app/windows/pen_window_bitmaps.h"
#include "engine/blend_tables.h"
#include "platform/clock.h"
#include "platform/screen_metrics.h"
#include "support/program_fixture.h"

namespace {

class PenWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Localize(langEnglish);
    pen = std::make_unique<TPenWindow2>(f.program, f.host.Frame());
    Brush().SetKind(bkPen);
    Brush().LoadSettings(bkPen, 1);
    pen->DrawPanel(Brush(), true);
  }
  void TearDown() override { pen.reset(); }

  TStroke& Brush() { return f.program.CurrentStroke; }
  QWidget* Box() { return pen->PaintBox1; }
  void Press(int x, int y) { QTest::mousePress(Box(), Qt::LeftButton, {}, QPoint(x, y)); }
  void Move(int x, int y) { QTest::mouseMove(Box(), QPoint(x, y)); }
  void Release(int x, int y) { QTest::mouseRelease(Box(), Qt::LeftButton, {}, QPoint(x, y)); }
  // A move with no button held (QTest moves the cursor instead, which
  // reaches no widget offscreen).
  void Hover(int x, int y) {
    QMouseEvent e(QEvent::MouseMove, QPointF(x, y), Box()->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                  Qt::NoButton, {});
    QApplication::sendEvent(Box(), &e);
  }
  // Past the cross-fade of the last tab change.
  void FadeOut() {
    clock.Advance(TPenWindow2::kFadeMs + 1);
    pen->AlphaTimerTimer();
  }
  void Click(int x, int y) {
    Press(x, y);
    Release(x, y);
  }
  TPixel Panel(int x, int y) { return pen->PanelBuffer.GetPixel(x, y); }
  // The marker's top row, x..x + 8, is its outline colour where the track
  // [trackStart, trackEnd) shows it (the end buttons are drawn over it), and
  // the track beside it is not.
  bool MarkerStartsAt(int x, int y, int trackStart, int trackEnd) {
    auto onTrack = [&](int c) { return c >= trackStart && c < trackEnd; };
    for (int c = x - 1; c <= x + 9; ++c) {
      if (!onTrack(c)) continue;
      const bool inside = c >= x && c <= x + 8;
      if ((Panel(c, y) == kMarkerColor) != inside) return false;
    }
    return true;
  }

  FakeClock clock{10000};
  ScopedClock scopedClock{clock};
  FakeScreenMetrics metrics;
  ScopedScreenMetrics scopedMetrics{metrics};
  ProgramFixture f;
  ScopedSettings scopedSettings{f.settings};
  std::unique_ptr<TPenWindow2> pen;
};

TEST_F(PenWindowTest, MarkersStandAtTheirValuesAndStayOnTheirTracks) {
  struct Case {
    TBrushKind kind;
    float TStrokeSettings::*field;
    float value;
    int markerX, markerY;
  };
  auto trackStart = [](int y) { return y > 100 ? 44 : 135; };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {bkPen, &TStrokeSettings::WIDTH, 200, 120, 117},
      {bkPen, &TStrokeSettings::WIDTH, 40, 80, 117},
      {bkPen, &TStrokeSettings::MIN, 75, 100, 102},
      {bkWc, &TStrokeSettings::EFFECT, 65, 163, 39},
      {bkWc, &TStrokeSettings::ENV, 40, 151, 52},
      {bkWc, &TStrokeSettings::SPEED, 30, 146, 64},
      // Values from presets or peers are not clamped where they are kept;
      // the marker stays on its track all the same.
      {bkPen, &TStrokeSettings::MIN, 1e9f, 120, 102},
      {bkPen, &TStrokeSettings::MIN, -50, 40, 102},
      {bkPen, &TStrokeSettings::MIN, nan, 40, 102},
      {bkWc, &TStrokeSettings::EFFECT, 255.996f, 181, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " value " << c.value);
    Brush().SetKind(c.kind);
    Brush().LoadSettings(c.kind, 1);
    Brush().*c.field = c.value;
    pen->DrawPanel(Brush(), false);
    const int start = trackStart(c.markerY);
    EXPECT_TRUE(MarkerStartsAt(c.markerX, c.markerY, start, start + (start == 44 ? 80 : 50)));
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(Brush().*c.field));
    else
      EXPECT_EQ(Brush().*c.field, c.value);
  }
  // The paint box shows the panel.
  EXPECT_EQ(static_cast<TPixel>(pen->PaintBox1->ShownPixel(182, 39)), kMarkerColor);
}

TEST_F(PenWindowTest, SizePreviewFollowsWidthMinimumAndZoom) {
  Brush().SetWidth(10);
  Brush().SetMinSize(75);
  pen->DrawPanel(Brush(), false);
  // The grey disc of radius 10 with a black one of three quarters inside.
  EXPECT_EQ(pen->SizeBuffer.GetPixel(40 + 8, 40), 0xFF808080u);
  EXPECT_EQ(pen->SizeBuffer.GetPixel(40 + 6, 40), 0xFF000000u);
  EXPECT_EQ(pen->SizeBuffer.GetPixel(40 + 12, 40), 0xFFE0E0E0u);
  EXPECT_EQ(Panel(36 + 40 + 8, 18 + 40), 0xFF808080u);

  // At zoom 4 the disc has radius 40 and is clipped by the preview.
  TDrawWindow& doc = f.NewDocument(64, 48);
  doc.View().ZoomStep = 4;
  Brush().SetMinSize(0);
  pen->DrawPanel(Brush(), false);
  EXPECT_EQ(pen->SizeBuffer.GetPixel(2, 40), 0xFF808080u);
  EXPECT_EQ(pen->SizeBuffer.GetPixel(77, 40), 0xFF808080u);
  EXPECT_EQ(pen->SizeBuffer.GetPixel(40, 78), 0xFF808080u);
  EXPECT_EQ(pen->SizeBuffer.GetPixel(0, 0), 0xFFE0E0E0u);

  // A width no setter allowed is drawn no larger than the preview.
  Brush().WIDTH = 1e30f;
  pen->DrawPanel(Brush(), false);
  EXPECT_EQ(pen->SizeBuffer.GetPixel(0, 0), 0xFF808080u);
}

TEST_F(PenWindowTest, MouseOnTheTracksSetsTheValues) {
  // MIN: position p on the track is p / 80 * 100; off the track nothing.
  for (int p : {0, 40, 80}) {
    Press(44 + p, 105);
    EXPECT_FLOAT_EQ(Brush().MIN, p / 80.0f * 100) << p;
    Release(44 + p, 105);
  }
  Press(84, 105);
  Move(43, 105);
  Move(125, 105);
  EXPECT_FLOAT_EQ(Brush().MIN, 50);
  Release(125, 105);

  // WIDTH: linear to 40, then four pixels a step.
  Press(84, 120);
  EXPECT_FLOAT_EQ(Brush().WIDTH, 40);
  Move(85, 120);
  EXPECT_FLOAT_EQ(Brush().WIDTH, 44);
  Move(124, 120);
  EXPECT_FLOAT_EQ(Brush().WIDTH, 200);
  Release(124, 120);

  // GAMMA: the left half of the graph 0..1, the right half 1..6.
  const struct {
    int x;
    float gamma;
  } gammas[] = {{137, 0.01f}, {148, 0.5f}, {159, 1}, {170, 3.5f}, {181, 6}, {300, 6}};
  Press(137, 100);
  for (const auto& g : gammas) {
    Move(g.x, 100);
    EXPECT_FLOAT_EQ(Brush().GAMMA, g.gamma) << g.x;
  }
  // Beyond the drag's reach the value stays.
  Move(159, 10);
  Move(400, 10);
  EXPECT_FLOAT_EQ(Brush().GAMMA, 1);
  Release(400, 10);
  Move(181, 100);
  EXPECT_FLOAT_EQ(Brush().GAMMA, 1);

  // EFFECT of the watercolour brush: position times 2.
  Click(10, 40);
  ASSERT_EQ(Brush().Kind, bkWc);
  Press(135 + 32, 40);
  EXPECT_FLOAT_EQ(Brush().EFFECT, 64);
  Release(135 + 32, 40);
}

TEST_F(PenWindowTest, SharedRowStartsBothDragsAndWidgetsOfOtherKindsIgnorePresses) {
  Click(10, 40);  // watercolour
  Press(135 + 20, 62);
  EXPECT_FLOAT_EQ(Brush().ENV, 40);
  EXPECT_FLOAT_EQ(Brush().SPEED, 40);
  Move(135 + 30, 62);
  EXPECT_FLOAT_EQ(Brush().ENV, 60);
  EXPECT_FLOAT_EQ(Brush().SPEED, 60);
  Release(135 + 30, 62);

  // The watercolour brush has no minimum size: its bar is faded and dead.
  const float min = Brush().MIN;
  Click(84, 105);
  EXPECT_EQ(Brush().MIN, min);
  FadeOut();
  const TPixel faded = Panel(34 + 50, 100);
  Click(10, 5);  // the pen
  FadeOut();
  EXPECT_NE(Panel(34 + 50, 100), faded);
}

TEST_F(PenWindowTest, HeldButtonsRepeatAfterAPauseAndStopAtTheLimits) {
  Brush().SetMinSize(75);
  Press(130, 105);  // MIN plus
  EXPECT_NEAR(Brush().MIN, 75.1, 1e-4);
  EXPECT_TRUE(pen->IncTimer.isActive());
  for (uint32_t t : {150u, 300u, 450u}) {
    clock.Set(10000 + t);
    pen->IncTimerTimer();
    EXPECT_NEAR(Brush().MIN, 75.1, 1e-4) << t;
  }
  clock.Set(10600);
  pen->IncTimerTimer();
  EXPECT_NEAR(Brush().MIN, 75.3, 1e-4);
  clock.Set(10750);
  pen->IncTimerTimer();
  EXPECT_NEAR(Brush().MIN, 75.5, 1e-4);
  Release(130, 105);
  EXPECT_FALSE(pen->IncTimer.isActive());
  EXPECT_FALSE(pen->AutoRepeat);

  // Holding the plus button keeps MIN at 100.
  Brush().SetMinSize(99.95f);
  Press(130, 105);
  for (int i = 1; i <= 3; ++i) {
    clock.Advance(600);
    pen->IncTimerTimer();
  }
  EXPECT_FLOAT_EQ(Brush().MIN, 100);
  Release(130, 105);

  // Holding WIDTH minus stops at 0.1; the clock may wrap meanwhile.
  clock.Set(0xFFFFFF00u);
  Brush().SetWidth(0.3f);
  Press(38, 120);
  EXPECT_NEAR(Brush().WIDTH, 0.2, 1e-5);
  clock.Advance(300);  // wrapped, 300 ms after the press: no repeat yet
  pen->IncTimerTimer();
  EXPECT_NEAR(Brush().WIDTH, 0.2, 1e-5);
  for (int i = 0; i < 3; ++i) {
    clock.Advance(300);
    pen->IncTimerTimer();
  }
  EXPECT_FLOAT_EQ(Brush().WIDTH, 0.1f);
  Release(38, 120);
}

TEST_F(PenWindowTest, BlurTabDoubleClickSwitchesBetweenTheTwoBlurs) {
  Click(10, 70);
  EXPECT_EQ(Brush().Kind, bkBlur2);
  EXPECT_EQ(pen->windowTitle(), "BrushInfo : \"Blur (new)\"");
  QTest::mouseDClick(Box(), Qt::LeftButton, {}, QPoint(10, 70));
  Release(10, 70);
  EXPECT_EQ(Brush().Kind, bkBlur);
  EXPECT_TRUE(pen->OldBlur);
  EXPECT_EQ(pen->windowTitle(), "BrushInfo : \"Blur (former)\"");
  QTest::mouseDClick(Box(), Qt::LeftButton, {}, QPoint(10, 70));
  Release(10, 70);
  EXPECT_EQ(Brush().Kind, bkBlur2);
  // A double click elsewhere on the strip changes no blur.
  QTest::mouseDClick(Box(), Qt::LeftButton, {}, QPoint(10, 40));
  Release(10, 40);
  EXPECT_FALSE(pen->OldBlur);
  EXPECT_EQ(Brush().Kind, bkWc);
}

TEST_F(PenWindowTest, NothingHappensWhileTheActiveDocumentReplays) {
  TDrawWindow& doc = f.NewDocument(32, 32);
  doc.State().Replaying = true;
  const TStrokeSettings before = Brush();
  const QString caption = pen->windowTitle();
  Click(10, 70);              // a tab
  Click(35 + 24 * 3 + 1, 5);  // a slot
  Click(84, 105);             // the MIN track
  Click(190, 5);              // save
  QTest::mouseDClick(Box(), Qt::LeftButton, {}, QPoint(10, 70));
  EXPECT_EQ(Brush().Kind, before.Kind);
  EXPECT_EQ(Brush().MIN, before.MIN);
  EXPECT_EQ(Brush().WIDTH, before.WIDTH);
  EXPECT_EQ(pen->PresetSlot[0], 0);
  EXPECT_FALSE(pen->OldBlur);
  EXPECT_EQ(pen->windowTitle(), caption);
  EXPECT_FALSE(f.settings.KeyExists(TStrokeSettings::PresetKey(bkPen, 1)));
}

TEST_F(PenWindowTest, SlotsLoadTheirPresetsAndTheSaveIconStoresTheBrush) {
  TStroke stored;
  stored.LoadSettings(bkPen, 3);
  stored.SetWidth(7);
  stored.SetMinSize(20);
  stored.SaveSettings(bkPen, 3);

  Click(35 + 24 * 2 + 1, 5);
  EXPECT_EQ(pen->PresetSlot[0], 2);
  EXPECT_FLOAT_EQ(Brush().WIDTH, 7);
  EXPECT_FLOAT_EQ(Brush().MIN, 20);
  EXPECT_EQ(pen->GetPresetSlot(), 2);
  FadeOut();

  // Save the edited brush into slot 3 of the pen; it comes back from there.
  Click(84, 120);  // WIDTH 40
  Press(190, 5);
  EXPECT_TRUE(pen->SaveFlash);
  EXPECT_EQ(pen->windowTitle(), "BrushInfo : \"Saved Setting\"");
  const TPixel flashed = Panel(185, 9);
  Release(190, 5);
  EXPECT_FALSE(pen->SaveFlash);
  EXPECT_NE(Panel(185, 9), flashed);
  TStroke reread;
  reread.LoadSettings(bkPen, 3);
  EXPECT_FLOAT_EQ(reread.WIDTH, 40);

  // The other tabs keep their own slots.
  Click(10, 40);
  EXPECT_EQ(pen->GetPresetSlot(), 0);
  EXPECT_EQ(pen->NextPresetSlot(), 1);
  EXPECT_EQ(pen->PrevPresetSlot(), 0);
  EXPECT_EQ(pen->PrevPresetSlot(), 4);
  EXPECT_EQ(pen->PresetSlot[0], 2);
}

TEST_F(PenWindowTest, CurveIsComputedOnlyWhenGammaChangesAndSurvivesAnyGamma) {
  Brush().SetGamma(1);
  pen->DrawPanel(Brush(), false);
  EXPECT_EQ(pen->CurveBuffer.GetPixel(1, 78), 0xFF000000u);
  EXPECT_EQ(pen->CurveBuffer.GetPixel(40, 10), 0xFF6666FFu);
  EXPECT_EQ(pen->CurveBuffer.GetPixel(70, 10), 0xFFFFFFFFu);
  const int computed = pen->CurveComputations;
  pen->DrawPanel(Brush(), false);
  pen->DrawPanel(Brush(), true);
  EXPECT_EQ(pen->CurveComputations, computed);
  Brush().SetGamma(2);
  pen->DrawPanel(Brush(), false);
  EXPECT_EQ(pen->CurveComputations, computed + 1);
  // GAMMA 2 bends the curve down: j = 40 lies at row 79 - trunc(20.5).
  EXPECT_EQ(pen->CurveBuffer.GetPixel(40, 59), 0xFF000000u);

  // Stored values a setter never saw: no row outside the graph is written.
  for (float g : {0.0f, -3.0f, 1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity()}) {
    Brush().GAMMA = g;
    pen->DrawPanel(Brush(), false);
  }
  EXPECT_EQ(pen->CurveBuffer.GetPixel(40, 10), 0xFF6666FFu);
}

TEST_F(PenWindowTest, OldPanelFadesOutOverTwoHundredMilliseconds) {
  pen->DrawPanel(Brush(), false);
  Click(10, 40);  // to the watercolour tab at t = 10000
  ASSERT_TRUE(pen->Fading);
  const TPX old = pen->FadeBuffer;
  clock.Set(10100);
  pen->AlphaTimerTimer();
  const TPX half = pen->PanelBuffer;
  clock.Set(10201);
  pen->AlphaTimerTimer();
  EXPECT_FALSE(pen->Fading);
  EXPECT_FALSE(pen->AlphaTimer.isActive());
  const TPX fresh = pen->PanelBuffer;

  // Halfway the old panel lies over the new one at alpha 128.
  int differing = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 32; x < 200; ++x) {
      const TPixel n = fresh.GetPixel(x, y), o = old.GetPixel(x - 32, y);
      if (n == o) continue;
      ++differing;
      for (int shift : {0, 8, 16}) {
        const uint8_t want = LerpStep(uint8_t(n >> shift), uint8_t(o >> shift), 128);
        ASSERT_EQ(uint8_t(half.GetPixel(x, y) >> shift), want) << x << "," << y;
      }
    }
  EXPECT_GT(differing, 100);

  // A fade across the clock's wrap runs its 200 ms as well.
  clock.Set(0xFFFFFFA0u);
  Click(10, 5);
  clock.Advance(150);
  pen->AlphaTimerTimer();
  EXPECT_TRUE(pen->Fading);
  clock.Advance(51);
  pen->AlphaTimerTimer();
  EXPECT_FALSE(pen->Fading);
}

TEST_F(PenWindowTest, CaptionsShowTheValueJustSet) {
  auto title = [&] { return pen->windowTitle().toStdString(); };
  Brush().SetWidth(1.4f);
  Click(130, 120);  // WIDTH plus
  EXPECT_EQ(title(), "BrushInfo : BrushWidth 1.5[pixel]");
  Brush().SetWidth(11.9f);
  Click(130, 120);
  EXPECT_EQ(title(), "BrushInfo : BrushWidth 12[pixel]");
  Press(104, 105);
  EXPECT_EQ(title(), "BrushInfo : MinimumSize 75[%]");
  Release(104, 105);
  Press(137, 100);
  EXPECT_EQ(title(), "BrushInfo : PressCorrect 0.01");
  Release(137, 100);
  Click(120, 25);  // ifSIZE of the pen, on from its preset
  EXPECT_FALSE(Brush().ifSIZE);
  EXPECT_EQ(title(), "BrushInfo : DisableSize");

  Click(10, 40);
  EXPECT_EQ(title(), "BrushInfo : \"Watercolor\"");
  Brush().EFFECT = 65;
  Click(190, 40);  // EFFECT plus: a button step keeps its decimals
  EXPECT_EQ(title(), "BrushInfo : Effect 65.5[%]");
  Press(135 + 32, 40);
  EXPECT_EQ(title(), "BrushInfo : Effect 64[%]");
  Release(135 + 32, 40);

  // The watercolour bars carry their hints.
  QSignalSpy hints(&f.program, &ProgramState::HintChanged);
  Hover(150, 55);
  EXPECT_EQ(pen->Hint, "How much the colours around the brush count");
  Hover(151, 56);
  Hover(20, 20);
  EXPECT_EQ(pen->Hint, "");
  ASSERT_EQ(hints.count(), 2);
  EXPECT_EQ(pen->PaintBox1->toolTip(), "");
}

TEST_F(PenWindowTest, PlaceIsBottomRightThenWhatIsStored) {
  metrics.Set(1000, 700);
  pen.reset();
  f.settings.DeleteValue(kQuilloramaKey, "PenX");
  f.settings.DeleteValue(kQuilloramaKey, "PenY");
  pen = std::make_unique<TPenWindow2>(f.program, f.host.Frame());
  EXPECT_EQ(pen->pos(), QPoint(1000 - 200, 700 - 128));
  pen->move(33, 44);
  pen.reset();
  ASSERT_TRUE(f.settings.ValueExists(kQuilloramaKey, "PenX"));
  EXPECT_EQ(f.settings.ReadInteger(kQuilloramaKey, "PenX"), 33);
  EXPECT_EQ(f.settings.ReadInteger(kQuilloramaKey, "PenY"), 44);
  pen = std::make_unique<TPenWindow2>(f.program, f.host.Frame());
  EXPECT_EQ(pen->pos(), QPoint(33, 44));
  EXPECT_EQ(pen->size(), QSize(200, 128));
}

}  // namespace
