/*
 * Sets which main-menu actions are enabled, finding each QAction by object name under the frame,
 * from the active document's state and the count of document windows. The File rule first disables
 * every item it governs and then enables what the state allows, while the Edit rule changes
 * nothing when no document window is active. MenuShortcutRules watches every shortcut-override
 * event in the application and, when the pressed key matches a menu item's shortcut, emits that
 * menu's aboutToShow so its rule runs before the shortcut acts.
 */
#include "app/windows/menu_rules.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace {

// findChild searches the whole tree under the frame; a name with no matching action is skipped
// silently, so a renamed item just stops following its rule.
void Enable(QWidget& frame, const char* name, bool enabled) {
  if (QAction* a = frame.findChild<QAction*>(QLatin1String(name))) a->setEnabled(enabled);
}

constexpr const char* kNeedWindow[] = {
    "UndoItem",          "EventExportItem",    "WindowCascadeItem", "WindowTileItem",
    "WindowArrangeItem", "WindowMinimizeItem", "CaptureSaveItem",   "ZoomInItem",
    "ZoomOutItem",       "CopyItem",           "PasteItem",         "PaperResolutionItem",
    "PaperResizeItem",   "PaperColorItem",     "VFlipItem",         "HFlipItem",
    "NegaPosiItem",      "RotateRightItem",    "RotateLeftItem",    "Rotate180Item",
};

constexpr const char* kCanvasItems[] = {
    "PasteItem", "PaperResolutionItem", "PaperResizeItem", "PaperColorItem", "VFlipItem",
    "HFlipItem", "NegaPosiItem",        "RotateRightItem", "RotateLeftItem", "Rotate180Item",
};

}  // namespace

void ApplyWindowCountRule(QWidget& frame, int documentWindows) {
  for (const char* name : kNeedWindow) Enable(frame, name, documentWindows > 0);
}

// Disabling first means a null active leaves only Open on. A network document gets Close and
// Export but never the Save items, and a replaying one gets only Close.
void ApplyFileMenuRule(QWidget& frame, const MenuDocument* active) {
  for (const char* name :
       {"FileCloseItem", "FileSaveItem", "FileSaveAsItem", "FileSaveCopyItem", "EventExportItem"})
    Enable(frame, name, false);
  Enable(frame, "FileOpenItem", true);
  if (!active) return;
  Enable(frame, "FileCloseItem", true);
  if (active->network) {
    // A room's export writes its merged record.
    Enable(frame, "EventExportItem", true);
  } else if (!active->replaying) {
    for (const char* name : {"FileSaveItem", "FileSaveAsItem", "FileSaveCopyItem"})
      Enable(frame, name, true);
    Enable(frame, "EventExportItem", !active->eventBroken);
  }
}

// With no active document nothing changes here, so these items keep what the window-count rule or
// an earlier call left.
void ApplyEditMenuRule(QWidget& frame, const MenuDocument* active) {
  if (!active) return;
  if (active->replaying) {
    Enable(frame, "UndoItem", false);
    for (const char* name : kCanvasItems) Enable(frame, name, false);
  } else if (active->network) {
    for (const char* name : kCanvasItems) Enable(frame, name, false);
  } else {
    Enable(frame, "UndoItem", active->canUndo);
    for (const char* name : kCanvasItems) Enable(frame, name, true);
  }
}

void ApplyShowMenuRule(QWidget& frame, const MenuDocument* active) {
  Enable(frame, "EventStopItem", active != nullptr && active->replaying);
  Enable(frame, "EventWaitItem", true);
}

MenuShortcutRules::MenuShortcutRules(QWidget& frame) : QObject(&frame), frame_(frame) {
  // The filter sees events of every object in the application, not just the frame's; the
  // destructor removes it, and the frame as parent deletes this object with it.
  qApp->installEventFilter(this);
}

MenuShortcutRules::~MenuShortcutRules() {
  qApp->removeEventFilter(this);
}

bool MenuShortcutRules::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // A one-chord sequence, so an item whose shortcut has several chords never compares equal to it.
  const QKeySequence pressed(key->keyCombination());
  QMenuBar* bar = frame_.findChild<QMenuBar*>();
  if (!bar) return false;
  for (QAction* top : bar->actions()) {
    QMenu* menu = top->menu();
    if (!menu) continue;
    for (QAction* item : menu->actions()) {
      // The first matching item ends the search, and only its menu's rule runs.
      if (item->shortcut().isEmpty() || item->shortcut() != pressed) continue;
      // The menu's own rule, as when it opens; the shortcut map then sees the
      // item's state of this moment.
      emit menu->aboutToShow();
      // Returning false lets shortcut matching go on as usual, now against the state the rule just
      // set.
      return false;
    }
  }
  return false;
}
