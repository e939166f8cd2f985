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

enum class MessageIcon { Information, Warning, Error, Question };
enum class MessageButtons { Ok, Yes, YesNo };

// One modal message box as the user sees it.
struct MessageBoxSpec {
  QString caption;
  QString text;
  MessageIcon icon = MessageIcon::Information;
  MessageButtons buttons = MessageButtons::Ok;
};

// The caption of the program's own boxes: the application's title.
inline constexpr const char* kMessageCaption = "Quillorama1.1";

// The answer to "save the changes first?".
enum class SaveAnswer { Save, Discard, Cancel };

class Prompts {
 public:
  virtual ~Prompts() = default;
  // Shows the box; true when it was answered Yes (or OK).
  virtual bool Show(QWidget* parent, const MessageBoxSpec& box) = 0;
  // A confirmation with Yes and No; true only for Yes.
  bool AskYesNo(QWidget* parent, const QString& text) {
    return Show(parent, {kMessageCaption, text, MessageIcon::Question, MessageButtons::YesNo});
  }
  // A notice with an OK button.
  void Inform(QWidget* parent, const QString& text) {
    Show(parent, {kMessageCaption, text, MessageIcon::Information, MessageButtons::Ok});
  }
  // An error notice with an OK button.
  void Warn(QWidget* parent, const QString& text) {
    Show(parent, {kMessageCaption, text, MessageIcon::Error, MessageButtons::Ok});
  }
  // A warning (warning icon) with an OK button and its own caption.
  void Caution(QWidget* parent, const QString& caption, const QString& text) {
    Show(parent, {caption, text, MessageIcon::Warning, MessageButtons::Ok});
  }
  // Unsaved work about to be closed: Save, Discard or Cancel (also when the
  // box is closed).
  virtual SaveAnswer AskSaveChanges(QWidget* parent, const QString& text) = 0;
  // The chosen file's path, or nullopt when the user cancelled.
  virtual std::optional<QString> OpenFileName(QWidget* parent, const FileDialogSetup& setup) = 0;
  virtual std::optional<QString> SaveFileName(QWidget* parent, const FileDialogSetup& setup) = 0;
  // The file type chosen in the last save dialog: the index of its pair in
  // the filter; -1 when not known.
  virtual int ChosenFilter() const { return -1; }
};

// "desc|*.a;*.b|desc2|*.c" -> "desc (*.a *.b);;desc2 (*.c)", the form Qt's
// file dialogs parse.
QString QtFileFilter(const QString& pipeFilter);
// The name with the default suffix added when it has none.
QString WithDefaultSuffix(const QString& name, const QString& suffix);

// The extension (without the dot) of the pair'th file type of a filter
// ("desc|*.a;*.b|..."): its first pattern's; empty when there is none.
QString FilterExtension(const QString& pipeFilter, int pair);

// Answers from a script (tests): each question takes the next answer, No when
// the script ran out; each file dialog the next file answer, cancelled when
// it ran out; every text shown is kept, errors and warnings also in Warnings.
class ScriptedPrompts : public Prompts {
 public:
  std::deque<bool> Answers;
  std::vector<QString> Questions;
  std::vector<QString> Notices;
  std::vector<QString> Warnings;
  std::deque<std::optional<QString>> FileAnswers;
  std::vector<FileDialogSetup> Dialogs;
  // The answers to "save the changes?"; once they ran out, the next of
  // Answers stands for the plain close question (Yes: close, dropping the
  // changes, as that question did), and Cancel when both ran out.
  std::deque<SaveAnswer> SaveAnswers;
  std::vector<QString> SaveQuestions;
  // The file type each save dialog reports as chosen.
  int ChosenFilterAnswer = -1;
  // Every box shown, as shown.
  std::vector<MessageBoxSpec> Boxes;
  // Runs inside every notice, as a modal loop would let other events run.
  std::function<void()> DuringInform;

  bool Show(QWidget*, const MessageBoxSpec& box) override {
    Boxes.push_back(box);
    if (box.buttons == MessageButtons::YesNo) {
      Questions.push_back(box.text);
      if (Answers.empty()) return false;
      const bool answer = Answers.front();
      Answers.pop_front();
      return answer;
    }
    Notices.push_back(box.text);
    if (box.icon == MessageIcon::Error || box.icon == MessageIcon::Warning)
      Warnings.push_back(box.text);
    if (DuringInform) DuringInform();
    return true;
  }
  SaveAnswer AskSaveChanges(QWidget*, const QString& text) override {
    Boxes.push_back({kMessageCaption, text, MessageIcon::Question, MessageButtons::YesNo});
    SaveQuestions.push_back(text);
    if (!SaveAnswers.empty()) {
      const SaveAnswer answer = SaveAnswers.front();
      SaveAnswers.pop_front();
      return answer;
    }
    if (Answers.empty()) return SaveAnswer::Cancel;
    const bool yes = Answers.front();
    Answers.pop_front();
    return yes ? SaveAnswer::Discard : SaveAnswer::Cancel;
  }
  int ChosenFilter() const override { return ChosenFilterAnswer; }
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
