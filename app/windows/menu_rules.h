// When the main menu's items are enabled. Each top menu's rule runs when the
// menu opens and when the shortcut key of one of its items is pressed, before
// the item acts; the document-window count rule runs whenever the active
// window changes. The rules set the items of a window found by their names
// and leave every other item as it stands.
#pragma once
#include <QObject>

class QWidget;

// What the rules read of the active document window.
struct MenuDocument {
  bool replaying = false;
  bool network = false;  // the document of a network room
  bool eventBroken = false;
  bool canUndo = false;  // the current layer's undo ring holds a step
};

// The 20 items that need at least one document window.
void ApplyWindowCountRule(QWidget& frame, int documentWindows);
// The File, Edit and Show menus' rules; nullptr: no active document window.
void ApplyFileMenuRule(QWidget& frame, const MenuDocument* active);
void ApplyEditMenuRule(QWidget& frame, const MenuDocument* active);
void ApplyShowMenuRule(QWidget& frame, const MenuDocument* active);

// Runs a top menu's rule before the shortcut of one of its items is matched:
// an application-wide filter on the shortcut-override event, so a key works
// (or is ignored) by the state of the moment, with the menu never opened.
class MenuShortcutRules : public QObject {
  Q_OBJECT

 public:
  // frame: the window whose menu bar holds the menus.
  explicit MenuShortcutRules(QWidget& frame);
  ~MenuShortcutRules() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& frame_;
};
