// The program state without a main window: a drawing window paints with the
// shared brush, windows hear of changes, and the tool-window conventions
// (keys to the shortcut handler, hints, places) hold.
#include "app/core/program_state.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/windows/paint_box.h"
#include "app/core/shortcuts.h"
#include "app/windows/tool_window.h"
#include "engine/layer_stack.h"
#include "engine/px.h"
#include "platform/screen_metrics.h"
#include "support/program_fixture.h"

namespace {

TEST(ProgramStateTest, DrawingWindowPaintsWithTheSharedBrushAndAnnouncesIt) {
  ProgramFixture f;
  TDrawWindow& w = f.NewDocument(40, 30);
  w.resize(200, 150);
  f.program.CurrentStroke.SetKind(bkPen);
  f.program.CurrentStroke.SetWidth(4);
  f.program.CurrentStroke.SetColor(0x00FF0000);
  // The spy is created only after setup, so it counts just the stroke's own change notices.
  QSignalSpy changed(&f.program, &ProgramState::DocumentChanged);

  int32_t x = 0, y = 0;
  // Searches the client area column by column and leaves the first client point that maps to (px,
  // py) in x and y. If no point maps there, the loops end with x at ClientWidth() and y at
  // ClientHeight(), outside the client area.
  auto client = [&](int32_t px, int32_t py) {
    // The client point that shows document point (px, py).
    for (x = 0; x < w.ClientWidth(); ++x)
      for (y = 0; y < w.ClientHeight(); ++y) {
        int32_t cx = x, cy = y;
        // ClientToPaper converts its arguments in place, so it gets copies and x and y stay usable
        // as loop counters.
        w.ClientToPaper(cx, cy);
        if (cx == px && cy == py) return;
      }
  };
  // The pen moves and the pen-up happen while the window's state says the button is down. The
  // state is cleared again afterwards.
  w.State().ButtonDown = true;
  client(10, 15);
  f.program.PenMove(x, y, 1, 1, false);
  client(30, 15);
  f.program.PenMove(x, y, 1, 1, false);
  f.program.PenUp(x, y, 1, false);
  w.State().ButtonDown = false;

  // Two moves and a pen-up make one stroke, and the stroke is announced once, not once per move.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(w.State().StrokeCount, 1);
  // The layer and what the window shows carry the brush's colour.
  const uint32_t shown = w.Paper().Composite.GetPixel(20, 15) & 0xFFFFFFu;
  EXPECT_EQ(shown >> 16, 0xFFu);
  // Green and blue together stay under 0x0808, so the brush colour 0x00FF0000 comes out as nearly
  // pure red.
  EXPECT_LT(shown & 0xFFFFu, 0x0808u);
  client(20, 15);
  // The window's surface must show exactly the composite pixel at the client point that displays
  // document point (20, 15).
  EXPECT_EQ(w.Surface().Image().pixel(x, y) & 0xFFFFFFu, shown);
}

TEST(ProgramStateTest, ActiveDocumentChangeIsAnnouncedOnce) {
  ProgramFixture f;
  TDrawWindow& a = f.NewDocument(16, 16);
  TDrawWindow& b = f.NewDocument(16, 16);
  QSignalSpy spy(&f.program, &ProgramState::ActiveDocumentChanged);
  // A repeat of the current document, or of null, is not announced, so these five calls give three
  // signals: a, b, then null.
  f.program.FollowActive(&a.State());
  f.program.FollowActive(&a.State());
  f.program.FollowActive(&b.State());
  f.program.FollowActive(nullptr);
  f.program.FollowActive(nullptr);
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy[0][0].value<Document*>(), &a.State());
  EXPECT_EQ(spy[2][0].value<Document*>(), nullptr);
}

class CountingTarget : public ShortcutTarget {
 public:
  // Every context says the program's own window is active.
  ShortcutContext CurrentContext() const override {
    ShortcutContext c;
    c.ourWindowActive = true;
    return c;
  }
  void ToggleToolWindows() override { ++toggles; }
  void SelectTool(TToolType tool, bool) override { tools.push_back(tool); }
  void StepPreset(int) override {}
  void SelectBrushTab(int) override {}
  void Zoom(bool, bool) override {}
  void ClearCurrentLayer() override {}
  void FillCurrentLayer() override {}
  void PickColorAtCursor(bool) override {}
  int toggles = 0;
  std::vector<TToolType> tools;
};

class TestToolWindow : public TToolWindow {
 public:
  TestToolWindow(ProgramState& program, QWidget* frame) : TToolWindow(program, frame, "TTest") {
    // The client is 120 wide, and the place test below expects the default x to be 1000 - 120.
    SetFixedClientSize(120, 80);
    box = new TPaintBox(this, "PaintBox1", 100, 60);
    SetHint(box, "a hint");
  }
  void SetDefaultPosition() override {
    // The default place sets the window's right edge at the full screen client width, 7 pixels
    // down.
    MoveOuterTo(FullScreenClientWidth() - OuterSize().width(), 7);
  }
  TPaintBox* box = nullptr;
};

TEST(ToolWindowTest, KeysOnTheWindowAndItsControlsReachTheShortcutHandler) {
  ProgramFixture f;
  CountingTarget target;
  // The target is a local object, so it is unset at the end of the test to leave no pointer to it
  // behind.
  SetShortcutTarget(&target);
  TestToolWindow w(f.program, f.host.Frame());
  EXPECT_TRUE(w.isWindow());
  // Above its own main window only, with no minimise or maximise box.
  EXPECT_EQ(w.windowType(), Qt::Tool);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(w.testAttribute(Qt::WA_InputMethodEnabled));
  // Tab on the window itself and Tab on its paint box each reach the handler, which gives two
  // toggles. H selects the hand tool.
  QTest::keyClick(&w, Qt::Key_Tab);
  QTest::keyClick(w.box, Qt::Key_Tab);
  QTest::keyClick(w.box, Qt::Key_H);
  EXPECT_EQ(target.toggles, 2);
  ASSERT_EQ(target.tools.size(), 1u);
  EXPECT_EQ(target.tools[0], TToolType::ttHand);
  SetShortcutTarget(nullptr);
}

TEST(ToolWindowTest, HintsReachTheHintLine) {
  ProgramFixture f;
  TestToolWindow w(f.program, f.host.Frame());
  QSignalSpy hints(&f.program, &ProgramState::HintChanged);
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QApplication::sendEvent(w.box, &enter);
  QApplication::sendEvent(w.box, &leave);
  // Entering the box sends its hint and leaving sends an empty hint, so the hint line clears.
  ASSERT_EQ(hints.count(), 2);
  EXPECT_EQ(hints[0][0].toString(), "a hint");
  EXPECT_EQ(hints[1][0].toString(), "");
  EXPECT_EQ(w.box->toolTip(), "a hint");
}

TEST(ToolWindowTest, PlaceIsTheDefaultThenWhatIsStored) {
  FakeScreenMetrics metrics(1000, 700);
  // The fake 1000x700 screen is set before the fixture and window exist, and it is unset at the
  // end.
  SetScreenMetrics(&metrics);
  ProgramFixture f;
  {
    TestToolWindow w(f.program, f.host.Frame());
    // Nothing is stored yet, so the window takes its default place.
    w.RestorePlace("TestX", "TestY");
    EXPECT_EQ(w.pos(), QPoint(1000 - 120, 7));
    f.settings.WriteInteger(kQuilloramaKey, "TestY", 300);
    // With only Y stored, x keeps its default and y comes from the settings.
    w.RestorePlace("TestX", "TestY");
    EXPECT_EQ(w.pos(), QPoint(1000 - 120, 300));
    w.move(50, 60);
    w.StorePlace("TestX", "TestY");
  }
  // The window's scope has ended, and the place it stored is still in the settings.
  EXPECT_EQ(f.settings.ReadInteger(kQuilloramaKey, "TestX"), 50);
  EXPECT_EQ(f.settings.ReadInteger(kQuilloramaKey, "TestY"), 60);
  SetScreenMetrics(nullptr);
}

TEST(PaintBoxTest, ShowsTheImageTheRightWayUpAndPassesTheMouse) {
  QWidget parent;
  TPaintBox box(&parent, "PaintBox1", 4, 3);
  TPX image;
  image.SetSize(4, 3);
  image.Fill(0xFF000000u);
  image.SetPixel(1, 0, 0xFF00FF00u);  // the top row, stored last
  box.Show(image);
  // Show must put that pixel in the shown top row, and row 2 stays black.
  EXPECT_EQ(box.ShownPixel(1, 0) & 0xFFFFFFu, 0x00FF00u);
  EXPECT_EQ(box.ShownPixel(1, 2) & 0xFFFFFFu, 0u);

  std::vector<std::string> calls;
  box.OnMouseDown = [&](const PaintBoxMouse& m) {
    calls.push_back("down " + std::to_string(m.pos.x()) + "," + std::to_string(m.pos.y()));
  };
  box.OnDoubleClick = [&](const PaintBoxMouse&) { calls.push_back("double"); };
  box.OnMouseUp = [&](const PaintBoxMouse&) { calls.push_back("up"); };
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(2, 1));
  QTest::mouseDClick(&box, Qt::LeftButton, {}, QPoint(2, 1));
  // A double click may bring extra press and release calls, so only a lower bound on the count is
  // checked.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "down 2,1");
  EXPECT_EQ(calls[1], "up");
  // The double click runs its own handler, then the press's.
  const auto dbl = std::find(calls.begin(), calls.end(), "double");
  ASSERT_NE(dbl, calls.end());
  // The press handler must run right after the double-click handler.
  ASSERT_NE(dbl + 1, calls.end());
  EXPECT_EQ(*(dbl + 1), "down 2,1");
}

}  // namespace
