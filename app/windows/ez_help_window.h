// TEzHelpWindow: the shortcut help, a read-only text of the keyboard
// shortcuts on one tab page. The localisation fills the memo with the lines
// of the language in use; the Help menu shows the window, not modally.
#pragma once
#include <QDialog>

class QPlainTextEdit;
class QTabWidget;

class TEzHelpWindow : public QDialog {
  Q_OBJECT

 public:
  explicit TEzHelpWindow(QWidget* parent);

  // In the middle of the full-screen work area, shown and raised.
  void ShowCentred();

  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
};
