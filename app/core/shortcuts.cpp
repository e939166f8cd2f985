/*
 * Decides and carries out the single-key shortcuts. DecideShortcut depends only on the key and a
 * ShortcutContext and returns a ShortcutDecision without acting. HandleShortcutKey takes the
 * context from the target, overwrites its modifiers, decides, and calls the one ShortcutTarget
 * method that matches the effect. ForwardShortcutKey is the entry for key events: it hands keys to
 * the target stored by SetShortcutTarget in a file-level pointer, so no key acts until one is set,
 * and it must be cleared before that target is destroyed.
 */
#include "app/core/shortcuts.h"

#include <QKeyEvent>

#include "platform/key_state.h"
#include "platform/qt/qt_key_state.h"

namespace {

// The tool field matters only for SelectTool and brushTab only for BrushTab; each letter appears
// once, so the first match decides.
constexpr LetterShortcut kLetters[] = {
    {'B', ShortcutEffect::SelectTool, TToolType::ttPen, 0},
    {'N', ShortcutEffect::SelectTool, TToolType::ttLine, 0},
    {'I', ShortcutEffect::SelectTool, TToolType::ttSpoit, 0},
    {'V', ShortcutEffect::SelectTool, TToolType::ttMove, 0},
    {'H', ShortcutEffect::SelectTool, TToolType::ttHand, 0},
    {'X', ShortcutEffect::SelectTool, TToolType::ttRect, 0},
    {'A', ShortcutEffect::BrushTab, TToolType::ttPen, 0},
    {'S', ShortcutEffect::BrushTab, TToolType::ttPen, 1},
    {'D', ShortcutEffect::BrushTab, TToolType::ttPen, 2},
    {'F', ShortcutEffect::BrushTab, TToolType::ttPen, 3},
};

ShortcutTarget* gTarget = nullptr;

}  // namespace

std::span<const LetterShortcut> LetterShortcuts() {
  return kLetters;
}

ShortcutDecision DecideShortcut(int key, const ShortcutContext& c) {
  ShortcutDecision d;
  // TAB is checked before the open-stroke guard, so it toggles the tool windows even while
  // drawing; with Ctrl, Alt or Shift held it does nothing.
  if (key == vk::Tab) {
    if (c.ourWindowActive && !c.ctrl && !c.alt && !c.shift)
      d.effect = ShortcutEffect::ToggleToolWindows;
    return d;
  }
  // While the user draws, nothing else acts.
  if (c.hasDrawWindow && c.strokeOpen) return d;

  for (const LetterShortcut& l : kLetters) {
    if (key != l.letter) continue;
    d.effect = l.effect;
    if (l.effect == ShortcutEffect::SelectTool) {
      d.tool = l.tool;
      // Only X selects its tool in the erase variant.
      d.eraseVariant = l.letter == 'X';
    } else {
      d.brushTab = l.brushTab;
    }
    return d;
  }
  // E and R step the preset within slots 0 to 4; at either end the key is used up and does
  // nothing.
  if (key == 'E') {
    if (c.presetSlot != 0) d.effect = ShortcutEffect::PresetPrev;
    return d;
  }
  if (key == 'R') {
    if (c.presetSlot != 4) d.effect = ShortcutEffect::PresetNext;
    return d;
  }

  // Zoom, layer and colour keys need a drawing window.
  if (!c.hasDrawWindow) return d;
  // F5 and F6 zoom on their own; the keypad and main-keyboard plus and minus keys need Ctrl. For
  // example, Ctrl+Alt+"=" with canZoomIn gives ZoomIn with refit.
  const bool zoomIn = (c.ctrl && (key == vk::Add || key == vk::OemPlus)) || key == vk::F5;
  const bool zoomOut = (c.ctrl && (key == vk::Subtract || key == vk::OemMinus)) || key == vk::F6;
  if (zoomIn || zoomOut) {
    if (zoomIn ? c.canZoomIn : c.canZoomOut) {
      d.effect = zoomIn ? ShortcutEffect::ZoomIn : ShortcutEffect::ZoomOut;
      d.refit = c.alt;
    }
    // A zoom key at its limit ends here with None rather than reaching the keys below.
    return d;
  }

  // Clearing, filling and picking wait while the document replays.
  if (c.replaying || c.strokeOpen) return d;
  if (key == vk::Delete) {
    d.effect = ShortcutEffect::ClearLayer;
  } else if (key == vk::Insert) {
    d.effect = ShortcutEffect::FillLayer;
  } else if (key == vk::Shift) {
    d.effect = ShortcutEffect::PickColor;
    d.layerPixel = c.ctrl;
  }
  return d;
}

ShortcutEffect HandleShortcutKey(int key, ShortcutTarget& target) {
  return HandleShortcutKey(
      key, target, KeyModifiers{IsKeyDown(vk::Control), IsKeyDown(vk::Menu), IsKeyDown(vk::Shift)});
}

ShortcutEffect HandleShortcutKey(int key, ShortcutTarget& target, KeyModifiers modifiers) {
  // Whatever modifiers the target's context carries are replaced by the ones given.
  ShortcutContext c = target.CurrentContext();
  c.ctrl = modifiers.ctrl;
  c.alt = modifiers.alt;
  c.shift = modifiers.shift;
  const ShortcutDecision d = DecideShortcut(key, c);
  switch (d.effect) {
    case ShortcutEffect::None:
      break;
    case ShortcutEffect::ToggleToolWindows:
      target.ToggleToolWindows();
      break;
    case ShortcutEffect::SelectTool:
      target.SelectTool(d.tool, d.eraseVariant);
      break;
    case ShortcutEffect::PresetPrev:
      target.StepPreset(-1);
      break;
    case ShortcutEffect::PresetNext:
      target.StepPreset(+1);
      break;
    case ShortcutEffect::BrushTab:
      target.SelectBrushTab(d.brushTab);
      break;
    case ShortcutEffect::ZoomIn:
    case ShortcutEffect::ZoomOut:
      target.Zoom(d.effect == ShortcutEffect::ZoomIn, d.refit);
      break;
    case ShortcutEffect::ClearLayer:
      target.ClearCurrentLayer();
      break;
    case ShortcutEffect::FillLayer:
      target.FillCurrentLayer();
      break;
    case ShortcutEffect::PickColor:
      target.PickColorAtCursor(d.layerPixel);
      break;
  }
  // None is returned when nothing acted, so callers can tell a handled key from an ignored one.
  return d.effect;
}

void SetShortcutTarget(ShortcutTarget* target) {
  gTarget = target;
}
ShortcutTarget* CurrentShortcutTarget() {
  return gTarget;
}

ShortcutEffect ForwardShortcutKey(const QKeyEvent& event) {
  if (!gTarget) return ShortcutEffect::None;
  const int key = VirtualKeyOf(event);
  // Keys with no virtual-key mapping are ignored.
  if (key == 0) return ShortcutEffect::None;
  // Auto-repeats of TAB are the tick's: it toggles a held TAB at its own
  // pace.
  if (key == vk::Tab && event.isAutoRepeat()) return ShortcutEffect::None;
  return HandleShortcutKey(key, *gTarget, ModifiersOf(event));
}

KeyModifiers ModifiersOf(const QKeyEvent& event) {
  // QKeyEvent::modifiers already counts a modifier key's own press.
  const Qt::KeyboardModifiers m = event.modifiers();
  return KeyModifiers{m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier),
                      m.testFlag(Qt::ShiftModifier)};
}
