// The network window: its pages and texts in both languages, its stored
// settings, the address edit, and rooms started from it over loopback with
// real drawing windows: the join, the controls locked and unlocked, a
// refusal's notice, and the leave path through the drawing window.
#include "app/windows/net_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/windows/draw_window.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "engine/layer_stack.h"
#include "net/qt_transport.h"
#include "support/program_fixture.h"

namespace {

// A program with its network window, as the frame wires them.
struct Program : ProgramFixture {
  // The window gets a factory that makes framed drawing windows and a transport on the loopback
  // address, so every room in these tests stays on this machine. The program's Room is then
  // pointed at this window's room.
  Program() {
    // The room's notices are checked in the program's own language.
    Localize(langNative);
    window = std::make_unique<TNetWindow>(
        program, &host.frame, [this] { return MakeFramedWindow(); },
        std::make_unique<QtTransport>(QHostAddress(QHostAddress::LocalHost)));
    program.Room = &window->Room();
  }
  // Room is cleared before the window is reset, so the program never points into a room that has
  // been destroyed.
  ~Program() {
    program.Room = nullptr;
    window.reset();
  }
  // Null until a room has a document, and again after a refusal or a leave.
  TDrawWindow* Doc() {
    Document* d = window->Room().Doc();
    return d ? WindowOf(*d) : nullptr;
  }
  // The tick's room steps on the room document.
  void Tick() {
    Document* d = window->Room().Doc();
    if (!d) return;
    TNetRoom& room = window->Room();
    // Before the room counts the document in, own index 0 is passed in place of the document's own
    // index.
    const int own = room.InRoom(*d) ? d->OwnIndex() : 0;
    // A false Receive ends this tick's step with no merge and no send.
    if (!room.Receive(*d, own)) return;
    room.Merge(*d);
    room.Send(*d, own);
  }
  std::unique_ptr<TNetWindow> window;
};

// Pumps Qt events in slices of up to 5 ms and ticks every given program until done() holds. It
// returns false after 60 seconds, so a stalled room fails its assertion instead of hanging the
// run.
bool Until(std::vector<Program*> programs, const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Each program ticks in turn, so both ends of a loopback room move forward within one loop.
    for (Program* p : programs) p->Tick();
  }
  return true;
}

TEST(NetWindow, PagesAndTextsInBothLanguages) {
  Program p;
  TNetWindow& w = *p.window;
  // The texts are switched on a window that already exists, so the checks show the texts follow
  // Localize after construction and not only at creation.
  Localize(langEnglish);
  ASSERT_EQ(w.Pages()->count(), 3);
  EXPECT_EQ(w.Pages()->tabText(0), "Server");
  EXPECT_EQ(w.Pages()->tabText(1), "Client");
  EXPECT_EQ(w.Pages()->tabText(2), "Network Preference");
  EXPECT_EQ(w.ButtonStandby()->text(), "Stand by");
  EXPECT_EQ(w.windowTitle(), "NetworkWindow");
  EXPECT_EQ(w.findChild<QLabel*>("LabelMan")->text(), "MaxMember");
  Localize(langNative);
  EXPECT_EQ(w.Pages()->tabText(0), QString::fromUtf8("서버대기"));
  EXPECT_EQ(w.Pages()->tabText(2), QString::fromUtf8("네트웍 설정"));
  EXPECT_EQ(w.ButtonStandby()->text(), QString::fromUtf8("대기"));
  EXPECT_EQ(w.ButtonConnect()->text(), QString::fromUtf8("접속"));
  EXPECT_EQ(w.findChild<QLabel*>("LabelLayer")->text(), QString::fromUtf8("레이어수"));
  // Fifteen characters is the length of the longest dotted IPv4 address, 255.255.255.255.
  EXPECT_EQ(w.EditIP()->maxLength(), 15);
  EXPECT_EQ(w.findChild<QLineEdit*>("EditServerPassword")->echoMode(), QLineEdit::Password);
}

TEST(NetWindow, TheAddressEditTakesDigitsAndDotsOnly) {
  Program p;
  QLineEdit* ip = p.window->EditIP();
  ip->clear();
  QTest::keyClicks(ip, "10a.0x.0.-7");
  EXPECT_EQ(ip->text(), "10.0.0.7");
  QTest::keyClick(ip, Qt::Key_Backspace);
  EXPECT_EQ(ip->text(), "10.0.0.");
}

TEST(NetWindow, AddressNamesAndSizeAreKeptButNotThePort) {
  // A separate store that carries the kept values from the first program's settings into the
  // second program's settings.
  MemorySettingsStore kept;
  {
    Program p;
    TRoomSettings s = p.window->Settings();
    EXPECT_EQ(s.Port, 9001);
    EXPECT_EQ(s.Address, "127.0.0.1");
    EXPECT_EQ(s.ClientUser, "GUEST");
    EXPECT_EQ(s.ServerUser, "HOST");
    EXPECT_EQ(s.Width, 600);
    EXPECT_EQ(s.MaxMembers, 3);
    EXPECT_EQ(s.LayersPerMember, 2);
    s.Address = "192.168.0.20";
    s.ClientUser = "김";
    s.ServerUser = "SRV";
    s.Width = 800;
    s.Height = 300;
    s.Port = 9100;
    s.ClientPassword = "secret";
    p.window->ApplySettings(s);
    // The values are read only after the window is gone, which is when they are expected in
    // p.settings.
    p.window.reset();
    for (const char* name : {"NetIP", "NetClientUser", "NetServerUser"})
      kept.WriteString(kQuilloramaKey, name, *p.settings.ReadString(kQuilloramaKey, name));
    for (const char* name : {"NetWidth", "NetHeight"})
      kept.WriteInteger(kQuilloramaKey, name, *p.settings.ReadInteger(kQuilloramaKey, name));
    // Passwords are never stored.
    EXPECT_FALSE(p.settings.ReadString(kQuilloramaKey, "NetClientPassword").has_value());
  }
  Program q;
  // The fixture's window is dropped first, so the window built below reads the values written into
  // q.settings.
  q.window.reset();
  for (const char* name : {"NetIP", "NetClientUser", "NetServerUser"})
    q.settings.WriteString(kQuilloramaKey, name, *kept.ReadString(kQuilloramaKey, name));
  for (const char* name : {"NetWidth", "NetHeight"})
    q.settings.WriteInteger(kQuilloramaKey, name, *kept.ReadInteger(kQuilloramaKey, name));
  // Built with a null factory and no transport; only its settings are read here.
  q.window = std::make_unique<TNetWindow>(q.program, &q.host.frame, nullptr);
  const TRoomSettings s = q.window->Settings();
  EXPECT_EQ(s.Address, "192.168.0.20");
  EXPECT_EQ(s.ClientUser, "김");
  EXPECT_EQ(s.ServerUser, "SRV");
  EXPECT_EQ(s.Width, 800);
  EXPECT_EQ(s.Height, 300);
  // The applied port 9100 does not come back; the default 9001 does, and the password is empty.
  EXPECT_EQ(s.Port, 9001);
  EXPECT_EQ(s.ClientPassword, "");
}

TEST(NetWindow, ARoomFromTwoWindowsJoinsAndTheServerLeaving) {
  Program server, client;
  TRoomSettings s = server.window->Settings();
  // Port 0 lets the listening socket take a free port, which is read back from ListenPort for the
  // client.
  s.Port = 0;
  s.Width = 120;
  s.Height = 90;
  s.MaxMembers = 2;
  s.ServerPassword = "pw";
  server.window->ApplySettings(s);
  server.window->StartServer();
  ASSERT_NE(server.Doc(), nullptr);
  EXPECT_FALSE(server.window->ButtonStandby()->isEnabled());
  EXPECT_TRUE(server.window->Timer1().isActive());
  // Two members with two layers each give the four layers.
  EXPECT_EQ(server.Doc()->Paper().Layers->LayerCount(), 4);
  EXPECT_TRUE(server.Doc()->State().Networked());
  const uint16_t port = server.window->Room().RoomSocket->ListenPort();

  TRoomSettings c = client.window->Settings();
  c.Port = port;
  c.ClientPassword = "pw";
  client.window->ApplySettings(c);
  client.window->StartClient();
  EXPECT_FALSE(client.window->ButtonConnect()->isEnabled());
  // Waits for the client's document, both rooms in rpInRoom, and the server's accept lock
  // released.
  ASSERT_TRUE(Until({&server, &client}, [&] {
    return client.Doc() && client.window->Room().RoomPhase == rpInRoom &&
           server.window->Room().RoomPhase == rpInRoom &&
           !server.window->Room().RoomSocket->AcceptLock();
  }));
  EXPECT_FALSE(client.window->isVisible());
  EXPECT_EQ(client.Doc()->State().OwnIndex(), 1);
  // Member 1 starts on layer 2, the first of its own pair when each member has two layers.
  EXPECT_EQ(client.Doc()->Paper().Layers->CurrentLayer(), 2);
  EXPECT_EQ(client.window->Log().Lines.back(), "");
  // The server's name carries a leading "@" in the client's member list.
  EXPECT_EQ(client.window->Log().Members, (std::vector<std::string>{"GUEST", "@HOST"}));
  // Waits until traffic has flowed both ways, shown as SEND in both window titles.
  ASSERT_TRUE(Until({&server, &client}, [&] {
    return server.window->windowTitle().startsWith("<Server> SEND:") &&
           client.window->windowTitle().startsWith("<Client> SEND:");
  }));

  // The server's drawing window closes: its leave path offers the save
  // (cancelled here) and ends the room; the client finds its server lost.
  server.prompts.FileAnswers.push_back(std::nullopt);
  // The save dialog's title and the client's notices are compared in the native language.
  Localize(langNative);
  // Runs the server window's leave path. The single file dialog it opens takes the nullopt queued
  // above and is cancelled.
  server.Doc()->DestroyDocument();
  ASSERT_EQ(server.prompts.Dialogs.size(), 1u);
  EXPECT_EQ(server.prompts.Dialogs[0].title, QString::fromUtf8("이벤트 파일 저장"));
  EXPECT_EQ(server.prompts.Dialogs[0].defaultSuffix, "wpe");
  EXPECT_TRUE(server.window->ButtonStandby()->isEnabled());
  EXPECT_FALSE(server.window->Timer1().isActive());
  QTemporaryDir dir;
  const QString saved = dir.path() + "/room";
  // The client's save dialog gets a path with no suffix; ".wpe" is appended, as the check on the
  // saved file shows.
  client.prompts.FileAnswers.push_back(saved);
  // Only the client is ticked, since the server's room has already ended.
  ASSERT_TRUE(Until({&client}, [&] { return client.host.windows.empty(); }));
  EXPECT_EQ(client.prompts.Notices.front(), QString::fromUtf8("서버다운되어 접속을 끊습니다."));
  EXPECT_EQ(client.prompts.LastNotice(), QString::fromUtf8("이벤트파일을 저장했습니다."));
  EXPECT_TRUE(QFile::exists(saved + ".wpe"));
  EXPECT_EQ(client.window->Room().RoomPhase, rpNone);
  EXPECT_TRUE(client.window->ButtonConnect()->isEnabled());
}

TEST(NetWindow, ARefusedClientSeesWhyAndGetsItsControlsBack) {
  Program server, client;
  TRoomSettings s = server.window->Settings();
  s.Port = 0;
  s.Width = 64;
  s.Height = 64;
  s.ServerPassword = "right";
  server.window->ApplySettings(s);
  server.window->StartServer();
  TRoomSettings c = client.window->Settings();
  c.Port = server.window->Room().RoomSocket->ListenPort();
  c.ClientPassword = "wrong";
  client.window->ApplySettings(c);
  client.window->StartClient();
  // A refused attempt ends with the client's phase back at rpNone.
  ASSERT_TRUE(Until({&server, &client}, [&] { return client.window->Room().RoomPhase == rpNone; }));
  const auto& lines = client.window->Log().Lines;
  // The refusal reason is searched across the whole log, since it need not be the last line.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "<   암호가 맞지않음     >"), lines.end());
  EXPECT_TRUE(client.window->ButtonConnect()->isEnabled());
  EXPECT_FALSE(client.window->Timer1().isActive());
  EXPECT_EQ(client.Doc(), nullptr);
  EXPECT_TRUE(client.host.windows.empty());

  // Nothing listens: the attempt fails with its notice.
  Program lone;
  TRoomSettings l = lone.window->Settings();
  l.Port = c.Port;
  // Once the server's document is destroyed, nothing listens on the port the lone client dials.
  server.Doc()->DestroyDocument();
  lone.window->ApplySettings(l);
  lone.window->StartClient();
  ASSERT_TRUE(Until({&lone}, [&] { return lone.window->Room().RoomPhase == rpNone; }));
  EXPECT_EQ(lone.window->Log().Lines.back(), "< 접속할수없음 >");
}

}  // namespace
