// The program's questions and notices to the user. The windows ask through
// this seam so that tests answer from a script and never block in a modal
// loop.
#pragma once
#include <QString>
#include <deque>
#include <functional>
#include <vector>

class QWidget;

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A question with Yes and No; true only for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;
  // A notice with an OK button.
  virtual void Inform(QWidget* parent, const QString& text) = 0;
};

// Message boxes.
class QtPrompts : public Prompts {
 public:
  bool AskYesNo(QWidget* parent, const QString& text) override;
  void Inform(QWidget* parent, const QString& text) override;
};

// Answers from a script (tests): each question takes the next answer, No when
// the script ran out; every text shown is kept.
class ScriptedPrompts : public Prompts {
 public:
  std::deque<bool> Answers;
  std::vector<QString> Questions;
  std::vector<QString> Notices;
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
};
