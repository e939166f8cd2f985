#include "app/prompts.h"

#include <QApplication>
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

bool QtPrompts::AskYesNo(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, QApplication::applicationName(), text,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void QtPrompts::Inform(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QApplication::applicationName(), text);
}

void QtPrompts::Warn(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QApplication::applicationName(), text);
}

namespace {

std::optional<QString> RunFileDialog(QWidget* parent, const FileDialogSetup& setup, bool save) {
  QFileDialog dialog(parent, setup.title, setup.folder, QtFileFilter(setup.filter));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(setup.defaultSuffix);
  if (!setup.confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (!setup.fileName.isEmpty() && !setup.fileName.contains(QLatin1Char('*')))
    dialog.selectFile(setup.fileName);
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
