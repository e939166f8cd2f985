#include "app/prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <algorithm>

namespace {

// A word of a pattern list: "*.wpb", "*.bmp;" and the like.
bool IsPatternWord(const QString& word) {
  static const QRegularExpression pattern(QStringLiteral("^\\*\\.[A-Za-z0-9]+;?$"));
  return pattern.match(word).hasMatch();
}

// The description without the patterns it already names at its end, in
// parentheses or bare ("Name (*.wpb)", "Name *.wpb", "Name(*.bmp)"): Qt
// shows the patterns itself, so they would stand there twice.
QString WithoutTrailingPatterns(QString text) {
  text = text.trimmed();
  if (text.endsWith(QLatin1Char(')'))) {
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    if (open >= 0) {
      const QString inside = text.mid(open + 1, text.size() - open - 2);
      const QStringList words = inside.split(QLatin1Char(' '), Qt::SkipEmptyParts);
      if (!words.isEmpty() && std::all_of(words.begin(), words.end(), IsPatternWord))
        return text.left(open).trimmed();
    }
  }
  QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  while (words.size() > 1 && IsPatternWord(words.back())) words.pop_back();
  return words.join(QLatin1Char(' '));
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

QString QtFileFilter(const QString& pipeFilter) {
  const QStringList parts = pipeFilter.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
      patterns << p.trimmed();
    filters << WithoutTrailingPatterns(parts[i]) + QStringLiteral(" (") +
                   patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

QString WithDefaultSuffix(const QString& name, const QString& suffix) {
  if (name.isEmpty() || suffix.isEmpty() || !QFileInfo(name).suffix().isEmpty()) return name;
  return name + QLatin1Char('.') + suffix;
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
  BringToFront(message);
  const int answer = message.exec();
  return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
}

namespace {

std::optional<QString> RunFileDialog(QWidget* parent, const FileDialogSetup& setup, bool save) {
  QFileDialog dialog(PromptOwner(parent), setup.title, setup.folder, QtFileFilter(setup.filter));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(setup.defaultSuffix);
  if (!setup.confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (!setup.fileName.isEmpty() && !setup.fileName.contains(QLatin1Char('*')))
    dialog.selectFile(setup.fileName);
  dialog.setWindowModality(Qt::ApplicationModal);
  BringToFront(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

}  // namespace

std::optional<QString> QtPrompts::OpenFileName(QWidget* parent, const FileDialogSetup& setup) {
  return RunFileDialog(parent, setup, false);
}

std::optional<QString> QtPrompts::SaveFileName(QWidget* parent, const FileDialogSetup& setup) {
  return RunFileDialog(parent, setup, true);
}
