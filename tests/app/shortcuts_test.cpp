/*
 * Checks the shortcut rules in two ways. A table feeds keys and contexts to DecideShortcut and
 * compares each decision. A real Qt window forwards its key presses through ForwardShortcutKey to
 * a RecordingTarget registered with SetShortcutTarget, while a menu action holds Ctrl+A. The
 * target is global state, so the second test clears it before its local target goes away.
 */
#include "app/core/shortcuts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QMainWindow>
#include <QTest>
#include <string>
#include <vector>

#include "platform/key_state.h"

namespace {

using E = ShortcutEffect;
using T = TToolType;

// Baseline context: our window is active, a drawing window exists, and zoom works both ways.
// Preset slot 2 lets both E and R step; the table shows slot 0 blocking E and slot 4 blocking R.
ShortcutContext Drawing() {
  ShortcutContext c;
  c.ourWindowActive = true;
  c.hasDrawWindow = true;
  c.canZoomIn = true;
  c.canZoomOut = true;
  c.presetSlot = 2;
  return c;
}

// Turns each call into one string, so a test compares the order and arguments of all calls with a
// single vector.
class RecordingTarget : public ShortcutTarget {
 public:
  ShortcutContext context = Drawing();
  std::vector<std::string> calls;
  ShortcutContext CurrentContext() const override { return context; }
  void ToggleToolWindows() override { calls.push_back("tab"); }
  void SelectTool(TToolType tool, bool erase) override {
    // The tool is written as its enum's integer, and an erasing selection gets " erase" appended.
    calls.push_back("tool " + std::to_string(static_cast<int>(tool)) + (erase ? " erase" : ""));
  }
  void StepPreset(int delta) override { calls.push_back("preset " + std::to_string(delta)); }
  void SelectBrushTab(int tab) override { calls.push_back("brush " + std::to_string(tab)); }
  void Zoom(bool in, bool refit) override {
    calls.push_back(std::string(in ? "zoom in" : "zoom out") + (refit ? " refit" : ""));
  }
  void ClearCurrentLayer() override { calls.push_back("clear"); }
  void FillCurrentLayer() override { calls.push_back("fill"); }
  void PickColorAtCursor(bool layer) override { calls.push_back(layer ? "pick layer" : "pick"); }
};

// A window that hands its keys to the shortcut handler, as every window does.
class ForwardingWidget : public QWidget {
 protected:
  void keyPressEvent(QKeyEvent* event) override { ForwardShortcutKey(*event); }
};

}  // namespace

TEST(Shortcuts, TheTable) {
  // Builds a variant of Drawing() changed by one lambda, so each named context differs from the
  // baseline in just the fields it sets.
  const auto with = [](auto change) {
    ShortcutContext c = Drawing();
    change(c);
    return c;
  };
  const ShortcutContext drawing = Drawing();
  const ShortcutContext stroke = with([](ShortcutContext& c) { c.strokeOpen = true; });
  const ShortcutContext noWindow = with([](ShortcutContext& c) { c.hasDrawWindow = false; });
  const ShortcutContext replay = with([](ShortcutContext& c) { c.replaying = true; });
  const ShortcutContext ctrl = with([](ShortcutContext& c) { c.ctrl = true; });
  const ShortcutContext ctrlAlt = with([](ShortcutContext& c) { c.ctrl = c.alt = true; });
  const ShortcutContext slot0 = with([](ShortcutContext& c) { c.presetSlot = 0; });
  const ShortcutContext slot4 = with([](ShortcutContext& c) { c.presetSlot = 4; });
  const ShortcutContext atMax = with([](ShortcutContext& c) { c.canZoomIn = false; });
  const ShortcutContext elsewhere = with([](ShortcutContext& c) { c.ourWindowActive = false; });

  // The expected decision is filled by position, so the later fields (as in the F5 with Ctrl+Alt
  // and Shift with Ctrl rows) need the earlier ones written out. An empty brace means the key does
  // nothing.
  struct Case {
    int key;
    ShortcutContext context;
    ShortcutDecision expected;
  } cases[] = {
      {'B', drawing, {E::SelectTool, T::ttPen}},
      {'N', drawing, {E::SelectTool, T::ttLine}},
      {'I', drawing, {E::SelectTool, T::ttSpoit}},
      {'V', drawing, {E::SelectTool, T::ttMove}},
      {'H', drawing, {E::SelectTool, T::ttHand}},
      {'X', drawing, {E::SelectTool, T::ttRect, true}},
      {'B', noWindow, {E::SelectTool, T::ttPen}},
      {'A', drawing, {E::BrushTab, T::ttPen, false, 0}},
      {'S', drawing, {E::BrushTab, T::ttPen, false, 1}},
      {'D', drawing, {E::BrushTab, T::ttPen, false, 2}},
      {'F', noWindow, {E::BrushTab, T::ttPen, false, 3}},
      {'E', drawing, {E::PresetPrev}},
      {'R', drawing, {E::PresetNext}},
      {'E', slot0, {}},
      {'R', slot4, {}},
      {'R', slot0, {E::PresetNext}},
      // Zoom: Ctrl with either plus key, or F5; Alt refits.
      {vk::Add, ctrl, {E::ZoomIn}},
      {vk::OemPlus, ctrl, {E::ZoomIn}},
      {vk::F5, drawing, {E::ZoomIn}},
      {vk::F5, ctrlAlt, {E::ZoomIn, T::ttPen, false, 0, true}},
      {vk::Add, drawing, {}},
      {vk::F5, atMax, {}},
      {vk::F5, noWindow, {}},
      {vk::Subtract, ctrl, {E::ZoomOut}},
      {vk::OemMinus, ctrl, {E::ZoomOut}},
      {vk::F6, drawing, {E::ZoomOut}},
      {vk::F6, replay, {E::ZoomOut}},
      // The layer keys: not while replaying nor without a window.
      {vk::Delete, drawing, {E::ClearLayer}},
      {vk::Insert, drawing, {E::FillLayer}},
      {vk::Delete, replay, {}},
      {vk::Insert, noWindow, {}},
      {vk::Shift, drawing, {E::PickColor}},
      {vk::Shift, ctrl, {E::PickColor, T::ttPen, false, 0, false, true}},
      // TAB only when one of our windows is active, and even mid-stroke;
      // only a plain TAB (Ctrl+Tab steps through the drawing windows).
      {vk::Tab, stroke, {E::ToggleToolWindows}},
      {vk::Tab, elsewhere, {}},
      {vk::Tab, ctrl, {}},
      {vk::Tab, with([](ShortcutContext& c) { c.ctrl = c.shift = true; }), {}},
      {vk::Tab, with([](ShortcutContext& c) { c.shift = true; }), {}},
      {vk::Tab, with([](ShortcutContext& c) { c.alt = true; }), {}},
      // While the pen is down nothing else acts.
      {'B', stroke, {}},
      {'A', stroke, {}},
      {vk::F5, stroke, {}},
      {vk::Delete, stroke, {}},
      {'Q', drawing, {}},
  };
  // The message gives the key and the expected effect, so a failure names the table row.
  for (const Case& c : cases)
    EXPECT_EQ(DecideShortcut(c.key, c.context), c.expected)
        << "key " << c.key << " effect " << static_cast<int>(c.expected.effect);
}

TEST(Shortcuts, KeysFromAWindowReachTheTargetAndMenuShortcutsComeFirst) {
  RecordingTarget target;
  // The target is a local; it is cleared at the end so that no stale pointer outlives this test.
  SetShortcutTarget(&target);
  KeyTable keys;
  ScopedKeyState keyState(keys);

  QMainWindow main;
  auto* canvas = new ForwardingWidget;
  // Without a focus policy the canvas could not take the focus, and the clicks below would not
  // reach its keyPressEvent.
  canvas->setFocusPolicy(Qt::StrongFocus);
  main.setCentralWidget(canvas);
  int saveAs = 0;
  QAction* saveAsItem = main.addAction(QStringLiteral("SaveAs"));
  // Ctrl+A shares its letter with the plain A brush key. saveAs ending at 1, with just one "brush
  // 0" recorded, shows the menu shortcut takes the key first.
  saveAsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  QObject::connect(saveAsItem, &QAction::triggered, [&] { ++saveAs; });
  main.show();
  main.activateWindow();
  // Key clicks before activation could be lost, so the test stops here if the window never becomes
  // active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  canvas->setFocus();

  QTest::keyClick(canvas, Qt::Key_A);
  // The target's context leaves ctrl false, yet the Ctrl+plus clicks are expected to zoom. Control
  // is held in the key table across them and released before the plain keys.
  keys.Press(vk::Control);
  QTest::keyClick(canvas, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(canvas, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  QTest::keyClick(canvas, Qt::Key_Equal, Qt::ControlModifier);
  keys.Release(vk::Control);
  QTest::keyClick(canvas, Qt::Key_X);
  QTest::keyClick(canvas, Qt::Key_Delete);

  EXPECT_EQ(saveAs, 1);
  // Trace: A gives brush 0, Ctrl+A goes to the menu, keypad plus and Ctrl+= each give zoom in, X
  // gives rectangle erase, and Delete gives clear.
  const std::vector<std::string> expected = {
      "brush 0", "zoom in", "zoom in",
      "tool " + std::to_string(static_cast<int>(TToolType::ttRect)) + " erase", "clear"};
  EXPECT_EQ(target.calls, expected);
  SetShortcutTarget(nullptr);
}
