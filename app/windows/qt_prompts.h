// The program's questions, notices and file dialogs as the user sees them:
// Qt's message boxes and file dialogs behind the Prompts seam.
#pragma once
#include "app/core/prompts.h"

// The window a box asked from `asking` belongs to: that window, or the main
// window when the asking one is a tool window; the active window without one.
QWidget* PromptOwner(QWidget* asking);
// Raises the box over the program's other windows and gives it the keyboard
// focus once it is shown (call before exec).
void BringToFront(QWidget& box);

// Message boxes and Qt's file dialogs.
class QtPrompts : public Prompts {
 public:
  bool Show(QWidget* parent, const MessageBoxSpec& box) override;
  SaveAnswer AskSaveChanges(QWidget* parent, const QString& text) override;
  std::optional<QString> OpenFileName(QWidget* parent, const FileDialogSetup& setup) override;
  std::optional<QString> SaveFileName(QWidget* parent, const FileDialogSetup& setup) override;
  int ChosenFilter() const override { return chosenFilter_; }

 private:
  int chosenFilter_ = -1;
};
