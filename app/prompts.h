// The program's questions, notices and file dialogs. The windows ask through
// this seam so that tests answer from a script and never block in a modal
// loop.
#pragma once
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

struct FileDialogSetup {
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
  // A question with Yes and No; true only for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;
  // A notice with an OK button.
  virtual void Inform(QWidget* parent, const QString& text) = 0;
  // An error notice with an OK button.
  virtual void Warn(QWidget* parent, const QString& text) = 0;
  // The chosen file's path, or nullopt when the user cancelled.
  virtual std::optional<QString> OpenFileName(QWidget* parent, const FileDialogSetup& setup) = 0;
  virtual std::optional<QString> SaveFileName(QWidget* parent, const FileDialogSetup& setup) = 0;
};

// "desc|*.a;*.b|desc2|*.c" -> "desc (*.a *.b);;desc2 (*.c)", the form Qt's
// file dialogs parse.
QString QtFileFilter(const QString& pipeFilter);
// The name with the default suffix added when it has none.
QString WithDefaultSuffix(const QString& name, const QString& suffix);

// Message boxes and Qt's file dialogs.
class QtPrompts : public Prompts {
 public:
  bool AskYesNo(QWidget* parent, const QString& text) override;
  void Inform(QWidget* parent, const QString& text) override;
  void Warn(QWidget* parent, const QString& text) override;
  std::optional<QString> OpenFileName(QWidget* parent, const FileDialogSetup& setup) override;
  std::optional<QString> SaveFileName(QWidget* parent, const FileDialogSetup& setup) override;
};

// Answers from a script (tests): each question takes the next answer, No when
// the script ran out; each file dialog the next file answer, cancelled when
// it ran out; every text shown is kept, errors also in Warnings.
class ScriptedPrompts : public Prompts {
 public:
  std::deque<bool> Answers;
  std::vector<QString> Questions;
  std::vector<QString> Notices;
  std::vector<QString> Warnings;
  std::deque<std::optional<QString>> FileAnswers;
  std::vector<FileDialogSetup> Dialogs;
  // Runs inside Inform, as a modal loop would let other events run.
  std::function<void()> DuringInform;

  bool AskYesNo(QWidget*, const QString& text) override {
    Questions.push_back(text);
    if (Answers.empty()) return false;
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  void Inform(QWidget*, const QString& text) override {
    Notices.push_back(text);
    if (DuringInform) DuringInform();
  }
  void Warn(QWidget*, const QString& text) override {
    Notices.push_back(text);
    Warnings.push_back(text);
  }
  std::optional<QString> OpenFileName(QWidget*, const FileDialogSetup& setup) override {
    return NextFile(setup);
  }
  std::optional<QString> SaveFileName(QWidget*, const FileDialogSetup& setup) override {
    return NextFile(setup);
  }
  QString LastNotice() const { return Notices.empty() ? QString() : Notices.back(); }

 private:
  std::optional<QString> NextFile(const FileDialogSetup& setup) {
    Dialogs.push_back(setup);
    if (FileAnswers.empty()) return std::nullopt;
    // Copied out as a plain string first: GCC 12 misreads a moved-from
    // optional<QString> as uninitialised in release builds.
    const bool chosen = FileAnswers.front().has_value();
    const QString name = chosen ? *FileAnswers.front() : QString();
    FileAnswers.pop_front();
    if (!chosen) return std::nullopt;
    return name;
  }
};
