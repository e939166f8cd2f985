// File dialogs and message boxes behind one small interface, so commands can
// be driven by a script in tests and by real dialogs in the program.
#pragma once
#include <QString>
#include <deque>
#include <optional>
#include <vector>

class QWidget;

enum class MessageKind { Error, Information, Question };

struct FileDialogSpec {
  QString title;
  // The filter as the program writes it: "description|patterns|description|patterns".
  QString filter;
  QString defaultSuffix;  // without the dot
  QString folder;         // start folder; empty for the current one
  QString fileName;       // proposed name
  bool confirmOverwrite = false;
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  // The chosen file's path, or nullopt when the user cancelled.
  virtual std::optional<QString> OpenFileName(const FileDialogSpec& spec) = 0;
  virtual std::optional<QString> SaveFileName(const FileDialogSpec& spec) = 0;
  // A modal message with one OK button.
  virtual void Message(MessageKind kind, const QString& text) = 0;
  // A modal Yes/No question; true for Yes.
  virtual bool AskYesNo(const QString& text) = 0;
};

// "desc|*.a;*.b|desc2|*.c" -> "desc (*.a *.b);;desc2 (*.c)", the form Qt's
// file dialogs parse.
QString QtFileFilter(const QString& pipeFilter);
// The proposed name with the default suffix added when it has none.
QString WithDefaultSuffix(const QString& name, const QString& suffix);

// Real dialogs: QFileDialog and QMessageBox, parented to a window.
class QtPrompts : public Prompts {
 public:
  explicit QtPrompts(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  std::optional<QString> OpenFileName(const FileDialogSpec& spec) override;
  std::optional<QString> SaveFileName(const FileDialogSpec& spec) override;
  void Message(MessageKind kind, const QString& text) override;
  bool AskYesNo(const QString& text) override;

 private:
  QWidget* parent_ = nullptr;
};

// Answers from a script, and a record of what was asked and shown. An empty
// script cancels every file dialog and answers No.
class ScriptedPrompts : public Prompts {
 public:
  struct Shown {
    MessageKind kind = MessageKind::Information;
    QString text;
  };
  std::deque<std::optional<QString>> fileAnswers;
  std::deque<bool> yesNoAnswers;
  std::vector<FileDialogSpec> dialogs;
  std::vector<Shown> messages;
  std::vector<QString> questions;

  std::optional<QString> OpenFileName(const FileDialogSpec& spec) override;
  std::optional<QString> SaveFileName(const FileDialogSpec& spec) override;
  void Message(MessageKind kind, const QString& text) override;
  bool AskYesNo(const QString& text) override;
  QString LastMessage() const { return messages.empty() ? QString() : messages.back().text; }

 private:
  std::optional<QString> NextFile(const FileDialogSpec& spec);
};

// The process's prompts. Until one is installed these are real Qt dialogs
// without a parent.
Prompts& AppPrompts();
// Installs prompts; nullptr restores the default. The caller keeps ownership.
void SetAppPrompts(Prompts* prompts);

class ScopedPrompts {
 public:
  explicit ScopedPrompts(Prompts& prompts) { SetAppPrompts(&prompts); }
  ~ScopedPrompts() { SetAppPrompts(nullptr); }
  ScopedPrompts(const ScopedPrompts&) = delete;
  ScopedPrompts& operator=(const ScopedPrompts&) = delete;
};
