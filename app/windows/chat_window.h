// TChatWindow: the room's text channel and notice board. Its log shows the
// room's notices and the members' chat lines, its member list who is in the
// room, and its input line sends a line to everybody on Enter. A sizeable
// tool window; the room writes to it through IRoomLog.
//
// Everything shown comes as plain text: a peer's line is never read as
// markup, and the log keeps a bounded number of lines.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/room/net_room.h"
#include "app/windows/tool_window.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

class TChatWindow : public TToolWindow, public IRoomLog {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 302;
  static constexpr int kClientHeight = 107;
  static constexpr int kMinWidth = 150;
  static constexpr int kMinHeight = 50;
  static constexpr int kMaxInput = 200;
  // Lines the log keeps; older ones scroll away (a chat flood stays bounded).
  static constexpr int kMaxLogLines = 5000;

  TChatWindow(ProgramState& program, QWidget* frame);
  ~TChatWindow() override;

  // What Enter does with a line (the room's SendChat, which logs the own
  // line once the socket is logged in); the line is emptied either way.
  std::function<void(const std::string&)> OnSend;

  // IRoomLog.
  void ClearLog() override;
  void AddLine(const std::string& utf8) override;
  void SetMembers(const std::vector<std::string>& lines) override;

  void SetDefaultPosition() override;

  QPlainTextEdit* MemoMsg() const { return memoMsg_; }
  QPlainTextEdit* MemoList() const { return memoList_; }
  QLabel* LabelMessage() const { return labelMessage_; }
  QLineEdit* EditText() const { return editText_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void EditTextKeyDown();
  void LayOut();

  QPlainTextEdit* memoMsg_ = nullptr;
  QPlainTextEdit* memoList_ = nullptr;
  QLabel* labelMessage_ = nullptr;
  QLineEdit* editText_ = nullptr;
};
