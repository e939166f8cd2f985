#include "app/prompts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

QString QtFileFilter(const QString& pipeFilter) {
  const QStringList parts = pipeFilter.split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
      patterns << p.trimmed();
    filters << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                   QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

QString WithDefaultSuffix(const QString& name, const QString& suffix) {
  if (name.isEmpty() || suffix.isEmpty() || !QFileInfo(name).suffix().isEmpty()) return name;
  return name + QLatin1Char('.') + suffix;
}

namespace {

std::optional<QString> RunFileDialog(QWidget* parent, const FileDialogSpec& spec, bool save) {
  QFileDialog dialog(parent, spec.title, spec.folder, QtFileFilter(spec.filter));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(spec.defaultSuffix);
  if (!spec.confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (!spec.fileName.isEmpty() && !spec.fileName.contains(QLatin1Char('*')))
    dialog.selectFile(spec.fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

}  // namespace

std::optional<QString> QtPrompts::OpenFileName(const FileDialogSpec& spec) {
  return RunFileDialog(parent_, spec, false);
}

std::optional<QString> QtPrompts::SaveFileName(const FileDialogSpec& spec) {
  return RunFileDialog(parent_, spec, true);
}

void QtPrompts::Message(MessageKind kind, const QString& text) {
  const QString title = QStringLiteral("Quillorama");
  switch (kind) {
    case MessageKind::Error:
      QMessageBox::critical(parent_, title, text);
      break;
    case MessageKind::Question:
    case MessageKind::Information:
      QMessageBox::information(parent_, title, text);
      break;
  }
}

bool QtPrompts::AskYesNo(const QString& text) {
  return QMessageBox::question(parent_, QStringLiteral("Quillorama"), text,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> ScriptedPrompts::NextFile(const FileDialogSpec& spec) {
  dialogs.push_back(spec);
  if (fileAnswers.empty()) return std::nullopt;
  std::optional<QString> answer = fileAnswers.front();
  fileAnswers.pop_front();
  return answer;
}

std::optional<QString> ScriptedPrompts::OpenFileName(const FileDialogSpec& spec) {
  return NextFile(spec);
}

std::optional<QString> ScriptedPrompts::SaveFileName(const FileDialogSpec& spec) {
  return NextFile(spec);
}

void ScriptedPrompts::Message(MessageKind kind, const QString& text) {
  messages.push_back({kind, text});
}

bool ScriptedPrompts::AskYesNo(const QString& text) {
  questions.push_back(text);
  if (yesNoAnswers.empty()) return false;
  const bool answer = yesNoAnswers.front();
  yesNoAnswers.pop_front();
  return answer;
}

namespace {
Prompts* gPrompts = nullptr;
}  // namespace

Prompts& AppPrompts() {
  static QtPrompts fallback;
  return gPrompts ? *gPrompts : fallback;
}

void SetAppPrompts(Prompts* prompts) {
  gPrompts = prompts;
}
