#include "app/windows/qt_prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <utility>

#include "app/core/localization.h"
#include "app/windows/window_texts.h"

namespace {

// Our own words on the buttons, whether or not Qt's translation is there.
void SetButtonTexts(QMessageBox& message) {
  const TLocalizedTexts& t = LocalizedTexts();
  const std::pair<QMessageBox::StandardButton, const QString*> texts[] = {
      {QMessageBox::Ok, &t.TxtOkButton},
      {QMessageBox::Yes, &t.TxtYesButton},
      {QMessageBox::No, &t.TxtNoButton},
  };
  for (const auto& [which, text] : texts)
    if (QAbstractButton* b = message.button(which); b && !text->isEmpty()) b->setText(*text);
}

}  // namespace

QWidget* PromptOwner(QWidget* asking) {
  QWidget* owner = asking ? asking->window() : QApplication::activeWindow();
  // A box owned by a tool window would stand above that one only; owned by
  // the main window it comes up above all of them (they are the main
  // window's too, and the box is the newest).
  // Nothing of ours active (the question came from a timer or the room):
  // the main window, never no owner, which would leave the box under
  // every window of the program.
  if (!owner)
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("QMainWindow") && w->isVisible()) owner = w;
  while (owner && owner->windowType() == Qt::Tool && !owner->inherits("QDialog") &&
         owner->parentWidget())
    owner = owner->parentWidget()->window();
  return owner;
}

void BringToFront(QWidget& box) {
  // Once the box is on screen: raised over every other window of the
  // program and holding the keyboard focus.
  QTimer::singleShot(0, &box, [&box] {
    box.raise();
    box.activateWindow();
  });
}

bool QtPrompts::Show(QWidget* parent, const MessageBoxSpec& box) {
  QMessageBox::Icon icon = QMessageBox::Information;
  switch (box.icon) {
    case MessageIcon::Information:
      break;
    case MessageIcon::Warning:
      icon = QMessageBox::Warning;
      break;
    case MessageIcon::Error:
      icon = QMessageBox::Critical;
      break;
    case MessageIcon::Question:
      icon = QMessageBox::Question;
      break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::StandardButton preset = QMessageBox::Ok;
  switch (box.buttons) {
    case MessageButtons::Ok:
      break;
    case MessageButtons::Yes:
      buttons = preset = QMessageBox::Yes;
      break;
    case MessageButtons::YesNo:
      buttons = QMessageBox::Yes | QMessageBox::No;
      preset = QMessageBox::No;
      break;
  }
  QMessageBox message(icon, box.caption, box.text, buttons, PromptOwner(parent));
  message.setWindowModality(Qt::ApplicationModal);
  message.setDefaultButton(preset);
  SetButtonTexts(message);
  BringToFront(message);
  const int answer = message.exec();
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

SaveAnswer QtPrompts::AskSaveChanges(QWidget* parent, const QString& text) {
  const TLocalizedTexts& t = LocalizedTexts();
  QMessageBox message(QMessageBox::Warning, QString::fromUtf8(kMessageCaption), text,
                      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
  message.setDefaultButton(QMessageBox::Save);
  message.setEscapeButton(QMessageBox::Cancel);
  message.button(QMessageBox::Save)->setText(t.TxtSaveButton);
  message.button(QMessageBox::Discard)->setText(t.TxtDiscardButton);
  message.button(QMessageBox::Cancel)->setText(t.TxtCancelButton);
  switch (message.exec()) {
    case QMessageBox::Save:
      return SaveAnswer::Save;
    case QMessageBox::Discard:
      return SaveAnswer::Discard;
    default:
      return SaveAnswer::Cancel;
  }
}

namespace {

std::optional<QString> RunFileDialog(QWidget* parent, const FileDialogSetup& setup, bool save,
                                     int* chosenFilter = nullptr) {
  const QStringList filters = QtFileFilter(setup.filter).split(QStringLiteral(";;"));
  QFileDialog dialog(PromptOwner(parent), setup.title, setup.folder,
                     filters.join(QStringLiteral(";;")));
  dialog.setProxyModel(NewInterfaceLocaleFileModel(&dialog));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(setup.defaultSuffix);
  // A name typed without an extension takes the type chosen in the list.
  if (save)
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, &setup, &filters](const QString& filter) {
                       const QString ext =
                           FilterExtension(setup.filter, int(filters.indexOf(filter)));
                       dialog.setDefaultSuffix(ext.isEmpty() ? setup.defaultSuffix : ext);
                     });
  if (!setup.confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (!setup.fileName.isEmpty() && !setup.fileName.contains(QLatin1Char('*')))
    dialog.selectFile(setup.fileName);
  dialog.setWindowModality(Qt::ApplicationModal);
  BringToFront(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  if (chosenFilter) *chosenFilter = int(filters.indexOf(dialog.selectedNameFilter()));
  return dialog.selectedFiles().front();
}

}  // namespace

std::optional<QString> QtPrompts::OpenFileName(QWidget* parent, const FileDialogSetup& setup) {
  return RunFileDialog(parent, setup, false);
}

std::optional<QString> QtPrompts::SaveFileName(QWidget* parent, const FileDialogSetup& setup) {
  chosenFilter_ = -1;
  return RunFileDialog(parent, setup, true, &chosenFilter_);
}
