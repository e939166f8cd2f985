// The chat window: its layout as it is resized, Enter sending through the
// room with the own line in the log, a peer's markup shown as text, and the
// member list following joins and leaves. Rooms run on the fake network.
#include "app/windows/chat_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <functional>

#include "app/core/document.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/core/shortcuts.h"
#include "net/fake_transport.h"
#include "platform/clock.h"
#include "platform/screen_metrics.h"
#include "support/program_fixture.h"

namespace {

// Gives the room a fresh Document each time it asks; assigning a new one to doc destroys the
// previous one, so a pointer handed out stays valid only until the next call or until the Host
// goes.
struct Host : IRoomHost {
  std::unique_ptr<Document> doc;
  Document* NewRoomDocument() override {
    doc = std::make_unique<Document>();
    return doc.get();
  }
};

// One copy of the program with its chat window as the room's log.
struct ChatCopy {
  // The initializer list follows declaration order: chat, host and lobby are built before room,
  // which is given references to them.
  ChatCopy(ProgramState& program, ITransport& transport)
      : chat(program, nullptr), room(transport, host, chat, lobby, WireText("CP949")) {
    // Enter in the window reaches the room through this hook; it captures this, so a ChatCopy must
    // never move once built.
    chat.OnSend = [this](const std::string& text) { room.SendChat(text); };
  }
  TChatWindow chat;
  Host host;
  ILobbyNotifier lobby;
  // Declared last, the room is built after, and destroyed before, the window, host and notifier it
  // refers to.
  TNetRoom room;

  // Splitting an empty log gives one empty string, so last() is then empty rather than out of
  // range.
  QStringList Log() const { return chat.MemoMsg()->toPlainText().split('\n'); }
  QString Members() const { return chat.MemoList()->toPlainText(); }
  // Sets the line and presses Return, the same path a user's Enter takes; the window decides
  // whether OnSend fires and whether the line is emptied.
  void Type(const QString& text) {
    chat.EditText()->setText(text);
    QTest::keyClick(chat.EditText(), Qt::Key_Return);
  }
};

class ChatWindowTest : public ::testing::Test {
 protected:
  // The room's notices are checked in the program's own language.
  ChatWindowTest() : scoped_(clock_), transport_(net_, "10.0.0.1") { Localize(langNative); }
  // The destructor body runs before any member is destroyed, so objects queued with deleteLater
  // are deleted while the copies, transport and network still exist.
  ~ChatWindowTest() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Every copy shares the one program and the one transport; unique_ptr keeps each ChatCopy at a
  // fixed address as the vector grows, as the OnSend lambda needs.
  ChatCopy& Copy() {
    copies_.push_back(std::make_unique<ChatCopy>(fx_.program, transport_));
    return *copies_.back();
  }
  // Starts a 64 x 64 room for at most 4 members on port 9001; EXPECT rather than ASSERT because
  // the function must return a reference.
  ChatCopy& Server(const std::string& name = "HOST") {
    ChatCopy& s = Copy();
    TRoomSettings t;
    t.Port = 9001;
    t.ServerUser = name;
    t.Width = 64;
    t.Height = 64;
    t.MaxMembers = 4;
    EXPECT_TRUE(s.room.StartServer(t));
    return s;
  }
  // Same port as Server, so the client reaches the room started there; waiting for rpInRoom alone
  // would leave the server's next handshake step pending.
  ChatCopy& Join(const std::string& name) {
    ChatCopy& c = Copy();
    TRoomSettings t;
    t.Port = 9001;
    t.ClientUser = name;
    c.room.StartClient(t);
    EXPECT_TRUE(Until([&] { return c.room.RoomPhase == rpInRoom; }));
    // The server's handshake step 2 (the accept lock) follows one timer step on.
    for (int i = 0; i < 4; ++i) Turn();
    return c;
  }
  // Pumping both before and after the timer steps lets a packet sent during a step arrive within
  // the same turn.
  void Turn() {
    net_.Pump();
    clock_.Advance(TNetRoom::kTimerMs);
    for (auto& c : copies_) c->room.TimerStep();
    net_.Pump();
  }
  // At most 200 turns, stopping as soon as done holds; the last check is returned so the caller
  // can assert on it, e.g. done first true after 3 turns stops at i = 3.
  bool Until(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) Turn();
    return done();
  }

  ProgramFixture fx_;
  // The fake clock starts at 1000 and moves only when Turn advances it.
  FakeClock clock_{1000};
  ScopedClock scoped_;
  FakeNetwork net_;
  FakeTransport transport_;
  // Declared last, the copies are destroyed first, before the transport and network their rooms
  // use.
  std::vector<std::unique_ptr<ChatCopy>> copies_;
};

// Records the tool keys that reach the shortcut handler.
class ToolKeys : public ShortcutTarget {
 public:
  // Installs itself as the shortcut target and restores the earlier one on destruction, so
  // instances must be destroyed in reverse order of creation.
  ToolKeys() : before_(CurrentShortcutTarget()) { SetShortcutTarget(this); }
  ~ToolKeys() override { SetShortcutTarget(before_); }
  std::vector<std::string> calls;
  // Reports our window active with a drawing window present, so any tool key that did reach the
  // handler would be acted on and recorded.
  ShortcutContext CurrentContext() const override {
    ShortcutContext c;
    c.ourWindowActive = true;
    c.hasDrawWindow = true;
    return c;
  }
  void ToggleToolWindows() override { calls.push_back("tab"); }
  void SelectTool(TToolType, bool) override { calls.push_back("tool"); }
  void StepPreset(int) override { calls.push_back("preset"); }
  void SelectBrushTab(int) override { calls.push_back("brush"); }
  void Zoom(bool, bool) override { calls.push_back("zoom"); }
  void ClearCurrentLayer() override { calls.push_back("clear"); }
  void FillCurrentLayer() override { calls.push_back("fill"); }
  void PickColorAtCursor(bool) override { calls.push_back("pick"); }

 private:
  ShortcutTarget* before_;
};

// Keys typed into the input line stay there: a capital letter's Shift, a
// Delete or a letter never reach the tool keys (the eyedropper, a layer
// clear, a tool).
TEST_F(ChatWindowTest, KeysTypedIntoTheInputLineStayThere) {
  TChatWindow chat(fx_.program, nullptr);
  chat.show();
  // Waits until the window is shown so the key events go to a visible, focusable line.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chat));
  ToolKeys keys;
  QLineEdit* edit = chat.EditText();
  edit->setFocus();
  QTest::keyPress(edit, Qt::Key_Shift);
  QTest::keyClicks(edit, "H");
  QTest::keyRelease(edit, Qt::Key_Shift);
  QTest::keyClicks(edit, "i");
  QTest::keyClick(edit, Qt::Key_Delete);
  // Delete at the end of the text and Insert change nothing, so the text stays "Hi".
  QTest::keyClick(edit, Qt::Key_Insert);
  EXPECT_EQ(edit->text(), "Hi");
  // The streamed front() is evaluated only when the expectation fails, that is when calls is not
  // empty.
  EXPECT_TRUE(keys.calls.empty()) << keys.calls.front();
}

TEST_F(ChatWindowTest, LaysItsControlsOutAsItIsResized) {
  TChatWindow chat(fx_.program, nullptr);
  chat.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chat));
  const struct {
    QSize asked, client;
  } cases[] = {
      {{302, 107}, {302, 107}},
      {{400, 200}, {400, 200}},
      {{100, 40}, {150, 50}},  // snaps back to the smallest size
      {{149, 300}, {150, 300}},
  };
  // For 400 x 200: the log is 300 x 170 at the origin, the member list 100 x 170 at (300, 2), the
  // label at y 178, and the line at (64, 175), 335 wide.
  for (const auto& c : cases) {
    chat.resize(c.asked);
    // Lets the resize and the layout it triggers take effect before the geometry is read.
    QCoreApplication::processEvents();
    const int w = c.client.width(), h = c.client.height();
    ASSERT_EQ(chat.size(), c.client) << c.asked.width() << "x" << c.asked.height();
    EXPECT_EQ(chat.MemoMsg()->geometry(), QRect(0, 0, w - 100, h - 30));
    EXPECT_EQ(chat.MemoList()->geometry(), QRect(w - 100, 2, 100, h - 30));
    EXPECT_EQ(chat.LabelMessage()->y(), h - 22);
    EXPECT_EQ(chat.EditText()->geometry().topLeft(), QPoint(64, h - 25));
    EXPECT_EQ(chat.EditText()->width(), w - 65);
  }
  chat.resize(400, 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(chat.MemoMsg()->size(), QSize(300, 170));
  EXPECT_EQ(chat.EditText()->width(), 335);
  EXPECT_EQ(chat.EditText()->y(), 175);
  EXPECT_EQ(chat.LabelMessage()->y(), 178);
}

TEST_F(ChatWindowTest, StartsOverTheScreensMiddleWithItsTextsInBothLanguages) {
  FakeScreenMetrics metrics(1920, 1017);
  SetScreenMetrics(&metrics);
  TChatWindow chat(fx_.program, nullptr);
  // The middle of 1920 x 1017 is (960, 508) with integer halving; the window starts 151 left of it
  // and 107 above it.
  EXPECT_EQ(chat.pos(), QPoint(960 - 151, 508 - 107));
  EXPECT_EQ(chat.EditText()->maxLength(), 200);
  EXPECT_TRUE(chat.MemoMsg()->isReadOnly());
  EXPECT_EQ(chat.MemoList()->lineWrapMode(), QPlainTextEdit::NoWrap);
  Localize(langEnglish);
  EXPECT_EQ(chat.windowTitle(), "ChatWindow");
  EXPECT_EQ(chat.LabelMessage()->text(), "Message");
  Localize(langNative);
  EXPECT_EQ(chat.windowTitle(), "채팅 윈도우");
  EXPECT_EQ(chat.LabelMessage()->text(), "메시지");
  // Screen metrics are global, so they are reset here for later tests.
  SetScreenMetrics(nullptr);
}

TEST_F(ChatWindowTest, EnterSendsOnceLoggedInAndAlwaysEmptiesTheLine) {
  ChatCopy& server = Server();
  // Alone in the room nobody has logged in: the line goes nowhere.
  server.Type("too early");
  // The line is emptied even though nothing was sent.
  EXPECT_TRUE(server.chat.EditText()->text().isEmpty());
  EXPECT_FALSE(server.Log().contains("[HOST] too early"));

  ChatCopy& guest = Join("GUEST");
  server.Type("hello");
  EXPECT_TRUE(server.chat.EditText()->text().isEmpty());
  // The sender's own line is in its log at once; the guest sees it only after turns deliver it.
  EXPECT_EQ(server.Log().last(), "[HOST] hello");
  ASSERT_TRUE(Until([&] { return guest.Log().last() == "[HOST] hello"; }));

  guest.Type("hi there");
  EXPECT_EQ(guest.Log().last(), "[GUEST] hi there");
  ASSERT_TRUE(Until([&] { return server.Log().last() == "[GUEST] hi there"; }));
  // An empty line sends nothing.
  const int lines = guest.chat.MemoMsg()->blockCount();
  guest.Type("");
  EXPECT_EQ(guest.chat.MemoMsg()->blockCount(), lines);
}

TEST_F(ChatWindowTest, APeersMarkupAndControlCharactersShowAsPlainText) {
  ChatCopy& server = Server();
  ChatCopy& guest = Join("<i>G</i>");
  // Sent straight through the room, bypassing the window; the newline shows as a space at 227.
  guest.room.SendChat("<b>bold</b> &amp; <img src=x>\n[HOST] forged");
  ASSERT_TRUE(Until([&] { return server.Log().last().startsWith("[<i>G</i>]"); }));
  EXPECT_EQ(server.Log().last(), "[<i>G</i>] <b>bold</b> &amp; <img src=x> [HOST] forged");
  // One line, no formatting, no image.
  const QTextBlock block = server.chat.MemoMsg()->document()->lastBlock();
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    EXPECT_FALSE(it.fragment().charFormat().isImageFormat());
    EXPECT_NE(it.fragment().charFormat().fontWeight(), QFont::Bold);
  }
  EXPECT_TRUE(server.Members().contains("<i>G</i>"));
}

TEST_F(ChatWindowTest, TheMemberListFollowsJoinsAndLeaves) {
  ChatCopy& server = Server();
  // The server's own name carries a leading @.
  EXPECT_EQ(server.Members(), "@HOST");
  ChatCopy& one = Join("ONE");
  ChatCopy& two = Join("TWO");
  // Newest member first, the server last.
  ASSERT_TRUE(Until([&] { return one.Members() == "TWO\nONE\n@HOST"; }));
  EXPECT_EQ(server.Members(), "TWO\nONE\n@HOST");
  EXPECT_EQ(two.Members(), "TWO\nONE\n@HOST");

  one.room.StopNetwork();
  // The leaver's own list empties at once; the others follow only after turns.
  EXPECT_EQ(one.Members(), "");
  ASSERT_TRUE(Until([&] { return two.Members() == "TWO\n@HOST"; }));
  EXPECT_EQ(server.Members(), "TWO\n@HOST");
  // The notice is in the native language and counts the two who remain.
  EXPECT_TRUE(server.Log().contains("<ONE 가 퇴실:현재 2명>"));
}

TEST_F(ChatWindowTest, ALongLobbyNameShowsWholeInOwnLinesAndCutOnTheOthers) {
  ChatCopy& server = Server("ABCDEFGHIJKLMNOPQRST");
  ChatCopy& guest = Join("GUEST");
  server.Type("hi");
  EXPECT_EQ(server.Log().last(), "[ABCDEFGHIJKLMNOPQRST] hi");
  // The 20-letter name reaches the guest cut to its first 16 letters.
  ASSERT_TRUE(Until([&] { return guest.Log().last() == "[ABCDEFGHIJKLMNOP] hi"; }));
}

TEST_F(ChatWindowTest, TheLogKeepsABoundedNumberOfLines) {
  TChatWindow chat(fx_.program, nullptr);
  for (int i = 0; i < TChatWindow::kMaxLogLines + 20; ++i) chat.AddLine(std::to_string(i));
  EXPECT_EQ(chat.MemoMsg()->blockCount(), TChatWindow::kMaxLogLines);
  EXPECT_EQ(chat.MemoMsg()->document()->lastBlock().text(),
            QString::number(TChatWindow::kMaxLogLines + 19));
  chat.ClearLog();
  EXPECT_EQ(chat.MemoMsg()->toPlainText(), "");
}

}  // namespace
