/*
 * Builds the chat window's widgets and places them by hand, with no Qt layout. LayOut sets every
 * widget's geometry from the window's current size, and resizeEvent reruns it so the log and the
 * member list follow the window. Enter in the input line goes to EditTextKeyDown, which passes the
 * text to OnSend. The room fills the log and the list through ClearLog, AddLine and SetMembers.
 */
#include "app/windows/chat_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <algorithm>

#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "platform/screen_metrics.h"

TChatWindow::TChatWindow(ProgramState& program, QWidget* frame)
    : TToolWindow(program, frame, "TChatWindow") {
  setMinimumSize(kMinWidth, kMinHeight);

  memoMsg_ = new QPlainTextEdit(this);
  memoMsg_->setObjectName("MemoMsg");
  memoMsg_->setReadOnly(true);
  memoMsg_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memoMsg_->setMaximumBlockCount(kMaxLogLines);

  memoList_ = new QPlainTextEdit(this);
  memoList_->setObjectName("MemoList");
  memoList_->setReadOnly(true);
  memoList_->setLineWrapMode(QPlainTextEdit::NoWrap);

  labelMessage_ = new QLabel("메시지", this);
  labelMessage_->setObjectName("LabelMessage");
  labelMessage_->setTextFormat(Qt::PlainText);

  editText_ = new QLineEdit(this);
  editText_->setObjectName("EditText");
  editText_->setMaxLength(kMaxInput);
  connect(editText_, &QLineEdit::returnPressed, this, &TChatWindow::EditTextKeyDown);

  // LayOut reads width() and height(), so the client size must be set before the first layout.
  resize(kClientWidth, kClientHeight);
  LayOut();
  PlaceAtDefault();
  LocalizeWindow(this);
}

TChatWindow::~TChatWindow() = default;

void TChatWindow::SetDefaultPosition() {
  // The lower edge on the middle of the screen's work area.
  const QSize outer = OuterSize();
  // Example: with a 1920 x 1040 area and an outer size of 310 x 140, the window moves to (805,
  // 380), so its bottom edge sits at 520.
  MoveOuterTo(FullScreenClientWidth() / 2 - outer.width() / 2,
              FullScreenClientHeight() / 2 - outer.height());
}

void TChatWindow::resizeEvent(QResizeEvent* event) {
  TToolWindow::resizeEvent(event);
  LayOut();
}

void TChatWindow::LayOut() {
  // Clamped so no geometry goes negative: a 120-wide window is laid out as 150 wide, which leaves
  // the log 50 pixels wide.
  const int w = std::max(width(), kMinWidth);
  const int h = std::max(height(), kMinHeight);
  // Example at 302 x 107: the log is 202 x 77, the list sits at x 202 with size 100 x 77, the
  // label at (4, 85) and the input at (64, 82), 237 wide.
  memoMsg_->setGeometry(0, 0, w - 100, h - 30);
  memoList_->setGeometry(w - 100, 2, 100, h - 30);
  labelMessage_->move(4, h - 22);
  editText_->setGeometry(64, h - 25, w - 65, editText_->sizeHint().height());
}

void TChatWindow::EditTextKeyDown() {
  const std::string text = editText_->text().toStdString();
  // Sent only from a logged-in socket (the room decides); never kept.
  if (!text.empty() && OnSend) OnSend(text);
  editText_->clear();
}

void TChatWindow::ClearLog() {
  memoMsg_->clear();
}

void TChatWindow::AddLine(const std::string& utf8) {
  // appendPlainText never reads markup: a peer's "<b>" stays text.
  memoMsg_->appendPlainText(QString::fromStdString(utf8));
}

void TChatWindow::SetMembers(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& l : lines) list << QString::fromStdString(l);
  // Replaces the whole list on each call; an empty vector leaves it blank.
  memoList_->setPlainText(list.join('\n'));
}
