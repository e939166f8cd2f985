// The brush and colour windows inside the program: made at start-up,
// hidden and shown by TAB, reached by the shortcut keys, following the
// eyedropper and a replay, and what a stroke painted with their choices
// records.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>

#include "app/windows/color_window.h"
#include "app/windows/draw_window.h"
#include "app/core/localization.h"
#include "app/main_window.h"
#include "app/windows/paint_box.h"
#include "app/windows/pen_window.h"
#include "app/core/prompts.h"
#include "app/windows/select_window.h"
#include "app/core/shortcuts.h"
#include "engine/event_codes.h"
#include "engine/layer_stack.h"
#include "engine/numeric.h"
#include "platform/clock.h"
#include "platform/key_state.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"

namespace {

// The first stroke header of a stream.
bool FirstStroke(TEventPacket& stream, TStrokeSettings& brush) {
  stream.Buffer.Rewind();
  uint16_t code = 0;
  for (;;) {
    const PacketExtent extent = stream.PeekPacket();
    if (stream.ReadCode(code) != PacketStatus::Complete) return false;
    if (code < 5) {
      brush.Kind = static_cast<TBrushKind>(code);
      float x = 0, y = 0, p = 0;
      return stream.ReadStrokeBegin(brush, x, y, p);
    }
    stream.Buffer.Skip(static_cast<int32_t>(extent.Size) - 2);
  }
}

class ToolWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.WriteBool(kQuilloramaKey, "Japanese", false);
    MainWindowOptions o;
    o.prompts = &prompts;
    o.settings = &store;
    o.recoveryFile = dir.filePath("$$$tmp.wpb");
    o.cursorFolders = {dir.path()};
    main = std::make_unique<TQVMain>(o);
    main->ForegroundQuery = [] { return true; };
    SetShortcutTarget(main.get());
    main->resize(800, 600);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    main->AppActivate();
    pen = main->PenWindow();
    colors = main->ColorWindow();
    ASSERT_NE(pen, nullptr);
    ASSERT_NE(colors, nullptr);
  }
  void TearDown() override {
    SetShortcutTarget(nullptr);
    prompts.Answers = {true};
    if (main) main->close();
    main.reset();
  }
  TStroke& Brush() { return main->Program().CurrentStroke; }
  TDrawWindow& NewDocument() {
    main->AddDrawWindow(TDrawWindow::NewCanvas(main->Program(), 64, 48));
    return *main->ActiveDrawWindow();
  }
  void Click(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mousePress(w, b, {}, p);
    QTest::mouseRelease(w, b, {}, p);
  }
  ShortcutEffect Key(int virtualKey) { return HandleShortcutKey(virtualKey, *main); }

  FakeClock clock{500000};
  ScopedClock scopedClock{clock};
  QTemporaryDir dir;
  MemorySettingsStore store;
  ScopedSettings scopedSettings{store};
  ScriptedPrompts prompts;
  FakeScreenMetrics metrics{1280, 1000};
  ScopedScreenMetrics scopedMetrics{metrics};
  KeyTable keys;
  ScopedKeyState scopedKeys{keys};
  std::unique_ptr<TQVMain> main;
  TPenWindow2* pen = nullptr;
  TColorWindow* colors = nullptr;
};

TEST_F(ToolWindowsTest, WindowsAreMadeInOrderShownAtStartAndToggledByTab) {
  EXPECT_EQ(main->Program().ToolWindow(ToolWindowId::Brush), pen);
  EXPECT_EQ(main->Program().ToolWindow(ToolWindowId::Color), colors);
  EXPECT_EQ(pen->parentWidget(), main.get());
  EXPECT_TRUE(pen->isVisible());
  EXPECT_TRUE(colors->isVisible());
  // The first activation loaded pen preset 1 and selected its tab.
  EXPECT_EQ(Brush().Kind, bkPen);
  EXPECT_FLOAT_EQ(Brush().WIDTH, 1.5f);
  EXPECT_EQ(pen->windowTitle(), "BrushInfo : \"Pencil/Pen\"");
  EXPECT_EQ(colors->windowTitle(), "Color Palette");
  // Default places: the brush window bottom right, the colour window above.
  EXPECT_EQ(pen->x() + pen->OuterSize().width(), 1280);
  EXPECT_EQ(colors->x() + colors->OuterSize().width(), 1280);
  EXPECT_LT(colors->y(), pen->y());

  // TAB on a tool window hides all of them; its auto-repeat does not bring
  // them back, the held key polled 300 ms after the press does.
  clock.Advance(400);
  QTest::keyClick(pen, Qt::Key_Tab);
  EXPECT_FALSE(pen->isVisible());
  EXPECT_FALSE(colors->isVisible());
  EXPECT_FALSE(main->Program().ToolsVisible);
  clock.Advance(100);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(main.get(), &repeat);
  EXPECT_FALSE(pen->isVisible());
  keys.Press(vk::Tab);
  clock.Advance(250);
  main->Loop.Tick();
  EXPECT_TRUE(pen->isVisible());
  EXPECT_TRUE(colors->isVisible());
  clock.Advance(20);
  main->Loop.Tick();
  EXPECT_TRUE(pen->isVisible());
  keys.Release(vk::Tab);
}

TEST_F(ToolWindowsTest, BrushTabAndPresetKeysWork) {
  EXPECT_EQ(Key('S'), ShortcutEffect::BrushTab);
  EXPECT_EQ(Brush().Kind, bkWc);
  EXPECT_EQ(pen->windowTitle(), "BrushInfo : \"Watercolor\"");
  Key('D');
  EXPECT_EQ(Brush().Kind, bkBlur2);
  pen->OldBlur = true;
  Key('D');
  EXPECT_EQ(Brush().Kind, bkBlur);
  Key('F');
  EXPECT_EQ(Brush().Kind, bkErase);
  Key('A');
  EXPECT_EQ(Brush().Kind, bkPen);

  // E and R step the pen's slot without wrapping and load its preset.
  TStroke stored;
  stored.LoadSettings(bkPen, 2);
  stored.SetWidth(9);
  stored.SaveSettings(bkPen, 2);
  EXPECT_EQ(Key('E'), ShortcutEffect::None);
  EXPECT_EQ(Key('R'), ShortcutEffect::PresetNext);
  EXPECT_EQ(pen->PresetSlot[0], 1);
  EXPECT_FLOAT_EQ(Brush().WIDTH, 9);
  for (int i = 0; i < 5; ++i) Key('R');
  EXPECT_EQ(pen->PresetSlot[0], 4);
  EXPECT_EQ(Key('E'), ShortcutEffect::PresetPrev);
  EXPECT_EQ(pen->PresetSlot[0], 3);
  // The panel highlights the slot the keys chose, and a blur's keys step
  // the blur tab's own slot.
  Key('D');
  Key('R');
  EXPECT_EQ(pen->PresetSlot[2], 1);
  EXPECT_EQ(pen->PresetSlot[0], 3);
}

TEST_F(ToolWindowsTest, StrokeCarriesTheKindWidthAndColourChosenInTheWindows) {
  TDrawWindow& doc = NewDocument();
  Click(pen->PaintBox1, QPoint(10, 40));   // watercolour
  Click(pen->PaintBox1, QPoint(64, 120));  // WIDTH 20
  Click(colors->PaintBox2, QPoint(10, 60));
  Click(colors->PaintBox1, QPoint(100, 30));
  const TPixel colour = Brush().Color & 0xFFFFFFu;
  ASSERT_EQ(Brush().Kind, bkWc);
  ASSERT_FLOAT_EQ(Brush().WIDTH, 20);
  ASSERT_NE(colour, 0u);

  QWidget* canvas = doc.Canvas();
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(20, 20));
  for (int x : {22, 26, 30, 34}) QTest::mouseMove(canvas, QPoint(x, 22));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(34, 22));

  TStrokeSettings recorded;
  ASSERT_TRUE(FirstStroke(doc.State().Packets[0], recorded));
  EXPECT_EQ(recorded.Kind, bkWc);
  EXPECT_FLOAT_EQ(recorded.WIDTH, 20);
  EXPECT_EQ(recorded.Color & 0xFFFFFFu, colour);
  EXPECT_FLOAT_EQ(recorded.EFFECT, Brush().EFFECT);
}

TEST_F(ToolWindowsTest, EyedropperAndZoomAreFollowed) {
  TDrawWindow& doc = NewDocument();
  Brush().SetColor(0x00FF0000u);
  main->FillCurrentLayer();
  Brush().SetColor(0);
  colors->Redraw(false, 0);
  // The right button with the pen tool picks the colour under the cursor.
  Click(doc.Canvas(), QPoint(10, 10), Qt::RightButton);
  EXPECT_EQ(Brush().Color & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(colors->PaintBox4->ShownPixel(20, 12) & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(colors->HueRow, 0);

  // The size preview follows the zoom.
  Brush().SetWidth(10);
  Brush().SetMinSize(0);
  pen->DrawPanel(Brush(), false);
  EXPECT_EQ(pen->SizeBuffer.GetPixel(40 + 15, 40), 0xFFE0E0E0u);
  main->Zoom(true, false);
  main->Zoom(true, false);
  EXPECT_EQ(pen->SizeBuffer.GetPixel(40 + 15, 40), 0xFF808080u);
}

TEST_F(ToolWindowsTest, ReplayedBrushIsShownWhileAReplayRuns) {
  TDrawWindow& doc = NewDocument();
  Document& d = doc.State();
  TStroke& replayed = d.Strokes[0];
  replayed.SetKind(bkErase);
  replayed.SetWidth(33);
  replayed.SetColor(0x000000FFu);
  ASSERT_TRUE(replayed.Changed);
  main->FollowReplayBrush(d, 0);
  EXPECT_FALSE(replayed.Changed);
  EXPECT_EQ(pen->windowTitle(), "BrushInfo : \"Eraser\"");
  EXPECT_EQ(main->Program().LastReplayColor, 0x000000FFu);
  EXPECT_EQ(colors->HueRow, 42);
  EXPECT_EQ(colors->PaintBox4->ShownPixel(20, 12) & 0xFFFFFFu, 0x0000FFu);
  // The user's own brush is left alone.
  EXPECT_EQ(Brush().Kind, bkPen);

  // The same colour again: the colour window is not searched again.
  colors->HueRow = 7;
  main->FollowReplayBrush(d, 0);
  EXPECT_EQ(colors->HueRow, 7);
}

TEST_F(ToolWindowsTest, LanguageSwitchRenewsTheBrushCaption) {
  main->findChild<QAction*>("JapaneseItem")->trigger();
  EXPECT_EQ(pen->windowTitle(), QString::fromUtf8("브러시 : 『연필/펜』"));
  EXPECT_EQ(colors->windowTitle(), QString::fromUtf8("컬러 팔레트"));
  main->findChild<QAction*>("EnglishItem")->trigger();
  EXPECT_EQ(pen->windowTitle(), "BrushInfo : \"Pencil/Pen\"");
}

TEST_F(ToolWindowsTest, TurnedOverPenSelectsTheEraserTabAndBack) {
  NewDocument();
  main->Program().PenUp(5, 5, -1.0f, false);
  EXPECT_EQ(Brush().Kind, bkErase);
  EXPECT_EQ(pen->windowTitle(), "BrushInfo : \"Eraser\"");
  // The eraser's preset was loaded with its tab.
  EXPECT_FLOAT_EQ(Brush().WIDTH, 12);
}

}  // namespace

// The slot viewer's drawing at a device ratio of 2 and 1.5: the same cells at
// the device's pixels, the current slot's frame one device pixel wide.
TEST(SelectWindowTest, SlotsAtDeviceRatios) {
  TPX thumb(48, 36);
  thumb.Fill(0xFF336699u);
  const std::vector<SelectionSlotView> views = {{&thumb, false}, {&thumb, false}};
  for (double ratio : {2.0, 1.5}) {
    SCOPED_TRACE(ratio);
    auto at = [ratio](int v) { return TruncI(std::floor(v * ratio + 0.5)); };
    TPX image(DeviceExtent(TSelectWindow::kCell, ratio),
              DeviceExtent(6 * TSelectWindow::kCell, ratio));
    DrawSelectionSlots(image, views, 1, ratio);
    const int top = at(TSelectWindow::kCell), mid = at(TSelectWindow::kCell + 25);
    // The frame's left edge, and its top edge, one pixel each.
    EXPECT_EQ(image.GetPixel(0, mid), 0xFFFF0000u);
    EXPECT_NE(image.GetPixel(1, mid), 0xFFFF0000u);
    EXPECT_EQ(image.GetPixel(at(10), top), 0xFFFF0000u);
    EXPECT_NE(image.GetPixel(at(10), top + 1), 0xFFFF0000u);
    EXPECT_NE(image.GetPixel(at(10), top - 1), 0xFFFF0000u);
    // The thumbnail fills the device pixels of its logical place.
    EXPECT_EQ(image.GetPixel(at(25), mid), 0xFF336699u);
    EXPECT_EQ(image.GetPixel(at(1), at(7)), 0xFF336699u);
    EXPECT_EQ(image.GetPixel(at(1) - 1, at(7)), TSelectWindow::kBackground);
  }
}
