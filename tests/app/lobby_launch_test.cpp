// A lobby starting rooms in the program: launches over the real lobby
// channel reach the network window and the chat window as the frame wires
// them. A server launch opens a room of the given values and the lobby hears
// of the join, the departure and the end in that order; a launch while the
// room is open, or one with a value missing, opens nothing.
#include "app/lobby_launch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "app/windows/chat_window.h"
#include "app/windows/draw_window.h"
#include "app/room/lobby_channel.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/windows/net_window.h"
#include "engine/layer_stack.h"
#include "net/qt_transport.h"
#include "support/program_fixture.h"

namespace {

// A program with its chat window, network window and (for the server) the
// lobby channel, wired as the frame wires them.
struct Program : ProgramFixture {
  explicit Program(TLobbyChannel* lobby = nullptr) : chat(program, &host.frame) {
    window = std::make_unique<TNetWindow>(
        program, &host.frame, [this] { return MakeFramedWindow(); },
        std::make_unique<QtTransport>(QHostAddress(QHostAddress::LocalHost)), &chat, lobby);
    WireChatAndLobby(*window, chat, lobby);
    program.Room = &window->Room();
  }
  ~Program() {
    // Drawing windows go first, through their leave path.
    for (TDrawWindow* w : std::vector<TDrawWindow*>(host.windows)) delete w;
    program.Room = nullptr;
    window.reset();
  }
  TDrawWindow* Doc() {
    Document* d = window->Room().Doc();
    return d ? WindowOf(*d) : nullptr;
  }
  QStringList Log() const { return chat.MemoMsg()->toPlainText().split('\n'); }
  void Tick() {
    Document* d = window->Room().Doc();
    if (!d) return;
    TNetRoom& room = window->Room();
    const int own = room.InRoom(*d) ? d->OwnIndex() : 0;
    if (!room.Receive(*d, own)) return;
    room.Merge(*d);
    room.Send(*d, own);
  }
  TChatWindow chat;
  std::unique_ptr<TNetWindow> window;
};

bool Until(std::vector<Program*> programs, const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (Program* p : programs) p->Tick();
  }
  return true;
}

class LobbyLaunch : public ::testing::Test {
 protected:
  LobbyLaunch() : channel_(tmp_.filePath("run")) { Localize(langNative); }
  void SetUp() override {
    ASSERT_TRUE(channel_.Listen());
    QObject::connect(&lobby_, &QLocalServer::newConnection, [this] {
      while (QLocalSocket* s = lobby_.nextPendingConnection())
        QObject::connect(s, &QLocalSocket::readyRead, [this, s] {
          while (s->canReadLine()) notices_.push_back(s->readLine().trimmed());
        });
    });
    ASSERT_TRUE(lobby_.listen(channel_.LobbyPath()));
  }
  void Launch(const QJsonObject& values) {
    QLocalSocket s;
    s.connectToServer(channel_.ProgramPath());
    ASSERT_TRUE(s.waitForConnected(2000));
    s.write(QJsonDocument(values).toJson(QJsonDocument::Compact) + "\n");
    ASSERT_TRUE(s.waitForBytesWritten(2000));
    s.disconnectFromServer();
  }

  QTemporaryDir tmp_;
  TLobbyChannel channel_;
  QLocalServer lobby_;
  std::vector<QByteArray> notices_;
};

TEST_F(LobbyLaunch, AServerLaunchOpensItsRoomAndTheLobbyHearsWhatHappens) {
  Program server(&channel_);
  const QJsonObject values{{"msg", "LM_OPENROOM"},
                           {"IsServer", true},
                           {"User", "ABCDEFGHIJKLMNOPQRST"},
                           {"Password", "s3cr3t"},
                           {"X", 320},
                           {"Y", 200},
                           {"Port", 0},
                           {"MaxConnections", 2},
                           {"Layer", 3},
                           {"IPAddress", "127.0.0.1"}};
  Launch(values);
  ASSERT_TRUE(Until({&server}, [&] { return server.Doc() != nullptr; }));
  TNetRoom& room = server.window->Room();
  EXPECT_TRUE(room.IsServer);
  EXPECT_EQ(room.RoomWidth, 320);
  EXPECT_EQ(room.RoomHeight, 200);
  EXPECT_EQ(room.MaxMembers, 2);
  EXPECT_EQ(room.LayersPerMember, 3);
  EXPECT_EQ(server.Doc()->Paper().Layers->LayerCount(), 6);
  EXPECT_TRUE(server.chat.isVisible());
  EXPECT_FALSE(server.window->isVisible());
  EXPECT_EQ(server.Log().first(), "< 서버대기 >");
  // The values stay in the network window, the whole name too.
  EXPECT_EQ(server.window->Settings().ServerUser, "ABCDEFGHIJKLMNOPQRST");
  // The member list shows names as the wire carries them, to everybody alike.
  EXPECT_EQ(server.chat.MemoList()->toPlainText(), "@ABCDEFGHIJKLMNOP");

  // A second launch while the room is open changes nothing.
  TMySocket* socket = room.RoomSocket.get();
  QJsonObject other = values;
  other["X"] = 50;
  Launch(other);
  ASSERT_TRUE(
      Until({&server}, [&] { return server.Log().last() == LocalizedTexts().TxtLobbyBusy; }));
  EXPECT_EQ(room.RoomSocket.get(), socket);
  EXPECT_EQ(room.RoomWidth, 320);
  EXPECT_EQ(server.host.windows.size(), 1u);

  // A member joins (the room of two is then full: the lobby is told), and
  // the own line shows the whole name while the member sees 16 bytes.
  Program client;
  TRoomSettings c = client.window->Settings();
  c.Port = room.RoomSocket->ListenPort();
  c.ClientPassword = "s3cr3t";
  client.window->ApplySettings(c);
  client.window->StartClient();
  ASSERT_TRUE(Until({&server, &client}, [&] {
    return client.Doc() && room.RoomPhase == rpInRoom && !room.RoomSocket->AcceptLock() &&
           notices_.size() == 1;
  }));
  server.chat.EditText()->setText("hi");
  emit server.chat.EditText()->returnPressed();
  EXPECT_EQ(server.Log().last(), "[ABCDEFGHIJKLMNOPQRST] hi");
  ASSERT_TRUE(
      Until({&server, &client}, [&] { return client.Log().last() == "[ABCDEFGHIJKLMNOP] hi"; }));

  // The member leaves; then the server's room document closes.
  client.prompts.FileAnswers.push_back(std::nullopt);
  client.Doc()->DestroyDocument();
  ASSERT_TRUE(Until({&server}, [&] { return notices_.size() == 2; }));
  server.prompts.FileAnswers.push_back(std::nullopt);
  server.Doc()->DestroyDocument();
  ASSERT_TRUE(Until({&server}, [&] { return notices_.size() == 3; }));
  EXPECT_EQ(notices_,
            (std::vector<QByteArray>{R"({"msg":"LM_MEMBERJOINED"})", R"({"msg":"LM_MEMBERLEFT"})",
                                     R"({"msg":"LM_SERVERCLOSED"})"}));
  // The password went nowhere but the room: not into the settings the
  // network window writes as it goes, nor into a key of the lobby's.
  server.program.Room = nullptr;
  server.window.reset();
  const std::vector<std::string> names = server.settings.ValueNames(kQuilloramaKey);
  EXPECT_FALSE(names.empty());
  for (const std::string& name : names)
    EXPECT_EQ(server.settings.ReadString(kQuilloramaKey, name).value_or("").find("s3cr3t"),
              std::string::npos)
        << name;
  EXPECT_FALSE(server.settings.KeyExists("Software\\Hollowfinch\\Parlourdesk\\QVConfig"));
}

TEST_F(LobbyLaunch, ALaunchWithAValueMissingOpensNothingAndSaysWhich) {
  Program server(&channel_);
  Launch({{"msg", "LM_OPENROOM"},
          {"IsServer", true},
          {"User", "HOST"},
          {"Y", 200},
          {"Port", 0},
          {"MaxConnections", 2},
          {"Layer", 3}});
  ASSERT_TRUE(Until(
      {&server}, [&] { return !server.prompts.Warnings.empty(); }, 3000));
  EXPECT_EQ(server.prompts.Warnings.back(), LocalizedTexts().TxtLobbyBadValue + "X");
  EXPECT_EQ(server.window->Room().RoomSocket, nullptr);
  EXPECT_TRUE(server.host.windows.empty());
  EXPECT_FALSE(server.window->isVisible());
  EXPECT_FALSE(server.chat.isVisible());
  EXPECT_TRUE(notices_.empty());
}

// A lobby gone wrong sends line after line with a mistyped value. Each box
// runs an event loop where the next lines arrive; a box for each of them
// inside the last would deepen the stack with every line until the program
// fell over with every picture it holds. One box at a time: the program keeps
// answering, the document open meanwhile is untouched, and a good launch
// afterwards still opens its room.
TEST_F(LobbyLaunch, AFloodOfBadLaunchesNeverStacksItsBoxes) {
  Program server(&channel_);
  TDrawWindow& picture = server.NewDocument(64, 48);
  // The fixture's own document: freed by it, not with the room's windows.
  struct Owned {
    Program& p;
    TDrawWindow* w;
    ~Owned() { std::erase(p.host.windows, w); }
  } owned{server, &picture};
  picture.State().Packets[0].AddClearLayer(0);
  picture.Paper().Composite.SetPixel(5, 7, 0xFF123456u);
  const auto stream = [&picture] {
    const TMyMemory& b = picture.State().Packets[0].Buffer;
    return QByteArray(reinterpret_cast<const char*>(b.Memory()), b.DataSize());
  };
  const auto pixels = [&picture] {
    std::vector<TPixel> out;
    const TPX& c = picture.Paper().Composite;
    for (int32_t y = 0; y < c.Height(); ++y)
      for (int32_t x = 0; x < c.Width(); ++x) out.push_back(c.GetPixel(x, y));
    return out;
  };
  const QByteArray streamBefore = stream();
  const std::vector<TPixel> pixelsBefore = pixels();

  int depth = 0, deepest = 0;
  server.prompts.DuringInform = [&] {
    ++depth;
    deepest = std::max(deepest, depth);
    // Past a few levels the fault is shown; going on would only exhaust
    // the stack.
    if (depth < 8) {
      QElapsedTimer open;
      open.start();
      while (open.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    --depth;
  };
  QJsonObject bad{{"msg", "LM_OPENROOM"}, {"IsServer", true}, {"User", "HOST"},
                  {"X", "600"},           {"Y", 200},         {"Port", 0},
                  {"MaxConnections", 2},  {"Layer", 3}};
  const QByteArray line = QJsonDocument(bad).toJson(QJsonDocument::Compact) + "\n";
  constexpr int kLines = 3000;
  QLocalSocket s;
  s.connectToServer(channel_.ProgramPath());
  ASSERT_TRUE(s.waitForConnected(2000));
  for (int i = 0; i < kLines; ++i) s.write(line);
  ASSERT_TRUE(s.waitForBytesWritten(5000));
  s.disconnectFromServer();
  // Every line taken: the last refusals are dropped while a box is up, so
  // the channel is idle once the queue is empty.
  QElapsedTimer quiet;
  quiet.start();
  size_t shown = 0;
  ASSERT_TRUE(Until({&server}, [&] {
    if (server.prompts.Warnings.size() != shown) {
      shown = server.prompts.Warnings.size();
      quiet.restart();
    }
    return deepest > 1 || (shown > 0 && quiet.elapsed() > 300);
  }));
  EXPECT_EQ(deepest, 1);
  EXPECT_LT(server.prompts.Warnings.size(), static_cast<size_t>(kLines));
  EXPECT_EQ(server.prompts.Warnings.front(), LocalizedTexts().TxtLobbyBadValue + "X");
  EXPECT_EQ(server.window->Room().RoomSocket, nullptr);

  bad["X"] = 320;
  Launch(bad);
  ASSERT_TRUE(Until({&server}, [&] { return server.Doc() != nullptr; }));
  EXPECT_EQ(server.window->Room().RoomWidth, 320);
  EXPECT_EQ(stream(), streamBefore);
  EXPECT_EQ(pixels(), pixelsBefore);
}

TEST_F(LobbyLaunch, AClientLaunchJoinsTheRoomAtItsAddress) {
  Program server;
  TRoomSettings s = server.window->Settings();
  s.Port = 0;
  s.ServerPassword = "pw";
  s.MaxMembers = 3;
  server.window->ApplySettings(s);
  server.window->StartServer();
  ASSERT_NE(server.Doc(), nullptr);
  Program client(&channel_);
  Launch({{"msg", "LM_OPENROOM"},
          {"IsServer", false},
          {"User", "LOBBYGUEST"},
          {"Password", "pw"},
          {"Port", server.window->Room().RoomSocket->ListenPort()},
          {"IPAddress", "127.0.0.1"}});
  ASSERT_TRUE(Until({&server, &client},
                    [&] { return client.Doc() && client.window->Room().RoomPhase == rpInRoom; }));
  EXPECT_EQ(client.Doc()->State().OwnIndex(), 1);
  EXPECT_TRUE(client.chat.isVisible());
  EXPECT_TRUE(client.Log().contains("<접속완료>"));
  ASSERT_TRUE(Until({&server, &client},
                    [&] { return server.chat.MemoList()->toPlainText() == "LOBBYGUEST\n@HOST"; }));
  // A client's room is no business of the lobby's.
  EXPECT_TRUE(notices_.empty());
}

}  // namespace
