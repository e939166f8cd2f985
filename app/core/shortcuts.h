// The program's one table of single-key shortcuts. Every window's key-press
// handler hands its keys here (ForwardShortcutKey), and the main loop's tick
// hands TAB while it is held. Keys that a menu item binds (Ctrl+S, Ctrl+A...)
// never arrive: Qt matches menu shortcuts before a window sees the key.
// Only a plain TAB shows or hides the tool windows: Ctrl+Tab and
// Ctrl+Shift+Tab step through the drawing windows (TabKeyRouter), and Shift
// or Alt with TAB does nothing here.
#pragma once
#include <span>

#include "engine/tool_mode.h"

class QKeyEvent;

namespace vk {
constexpr int Add = 107;       // keypad +
constexpr int Subtract = 109;  // keypad -
constexpr int OemPlus = 187;   // the main keyboard's "=+" key
constexpr int OemMinus = 189;  // the main keyboard's "-_" key
constexpr int F5 = 116;
constexpr int F6 = 117;
}  // namespace vk

enum class ShortcutEffect {
  None,
  ToggleToolWindows,
  SelectTool,
  PresetPrev,
  PresetNext,
  BrushTab,
  ZoomIn,
  ZoomOut,
  ClearLayer,
  FillLayer,
  PickColor,
};

// What the handler needs to know at the moment of the key.
struct ShortcutContext {
  // The system's active window is the main window or one of the five tool
  // windows (a focused drawing window counts as the main window).
  bool ourWindowActive = false;
  bool hasDrawWindow = false;
  // The active drawing window's own stream has an open stroke.
  bool strokeOpen = false;
  bool replaying = false;
  bool canZoomIn = false;
  bool canZoomOut = false;
  int presetSlot = 0;  // 0..4
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
};

struct ShortcutDecision {
  ShortcutEffect effect = ShortcutEffect::None;
  TToolType tool = TToolType::ttPen;
  bool eraseVariant = false;  // X: the rectangle tool in erase mode
  int brushTab = 0;
  bool refit = false;       // zoom with Alt: fit the window to the document
  bool layerPixel = false;  // Shift with Ctrl: the current layer's pixel
  bool operator==(const ShortcutDecision&) const = default;
};

ShortcutDecision DecideShortcut(int virtualKey, const ShortcutContext& context);

// The letters and what they select (tools and brush tabs).
struct LetterShortcut {
  char letter;
  ShortcutEffect effect;
  TToolType tool;
  int brushTab;
};
std::span<const LetterShortcut> LetterShortcuts();

// What the shortcuts act on; the main window implements it.
class ShortcutTarget {
 public:
  virtual ~ShortcutTarget() = default;
  // Everything but the modifiers, which the handler reads from the key state.
  virtual ShortcutContext CurrentContext() const = 0;
  virtual void ToggleToolWindows() = 0;
  virtual void SelectTool(TToolType tool, bool eraseVariant) = 0;
  // Steps the brush window's preset slot (-1 or +1) and loads that preset.
  virtual void StepPreset(int delta) = 0;
  virtual void SelectBrushTab(int tab) = 0;
  // About the centre of the active drawing window's view.
  virtual void Zoom(bool in, bool refit) = 0;
  virtual void ClearCurrentLayer() = 0;
  virtual void FillCurrentLayer() = 0;
  virtual void PickColorAtCursor(bool layerPixel) = 0;
};

// The modifiers as a key's own event carries them.
struct KeyModifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
};

// Decides with the target's context and the modifiers, then acts. Returns
// what was done. Without modifiers given, they are read from the key state.
ShortcutEffect HandleShortcutKey(int virtualKey, ShortcutTarget& target);
ShortcutEffect HandleShortcutKey(int virtualKey, ShortcutTarget& target, KeyModifiers modifiers);

// The target every window's keys go to (the main window installs itself);
// nullptr removes it. The caller keeps ownership.
void SetShortcutTarget(ShortcutTarget* target);
ShortcutTarget* CurrentShortcutTarget();
// For a window's keyPressEvent: maps the key and hands it to the target with
// the event's own modifiers (a chord typed quickly may be over, Ctrl already
// up, before anyone could ask the key state). Auto-repeated keys are handed
// on too, as the key-down message would be.
ShortcutEffect ForwardShortcutKey(const QKeyEvent& event);
KeyModifiers ModifiersOf(const QKeyEvent& event);
