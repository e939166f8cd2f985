// A room across processes, as people use it: four copies, each its own
// process with its own runtime folder (and so its own single-instance lock
// and lobby channel), started by this test acting as the lobby: one serves
// on a loopback port, three join. All draw at once; afterwards every copy
// saves its document, and the documents agree layer for layer and through
// quillorama-replay. A client killed mid-room leaves the others going and
// still agreeing, and the lobby is told of joins, the departure and the end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "engine/event_packet.h"
#include "net/wire.h"

namespace {

QString Tool(const char* name) {
  return QCoreApplication::applicationDirPath() + "/../tools/" + name;
}

void Pump() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QThread::msleep(5);
}

// One packet as a member's socket puts it on the wire.
QByteArray WirePacket(int32_t kind, int32_t sender, int32_t target, const uint8_t* payload,
                      int32_t length) {
  QByteArray bytes(wire::kHeaderSize + length, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  wire::PutHeader(p, PacketHeader{kind, sender, target, length});
  if (length > 0) std::copy(payload, payload + length, p + wire::kHeaderSize);
  return bytes;
}

// One copy of the program and the lines it printed.
class Copy {
 public:
  Copy(const QString& root, int index,
       const QStringList& script = {"--strokes", "10", "--points", "20"})
      : runtime_(root + "/copy" + QString::number(index)) {
    QDir().mkpath(runtime_);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime_);
    env.insert("XDG_CONFIG_HOME", runtime_ + "/config");
    env.insert("XDG_DATA_HOME", runtime_ + "/data");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
      while (process_.canReadLine()) lines_.push_back(process_.readLine().trimmed());
    });
    process_.start(Tool("quillorama-room-copy"),
                   QStringList{"--loopback"} + script + QStringList{"--timeout-ms", "150000"});
  }
  ~Copy() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  // The first line from `from` on that starts with `prefix`, waiting for it.
  QByteArray WaitFor(const QByteArray& prefix, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
      for (const QByteArray& l : lines_)
        if (l.startsWith(prefix)) return l;
      if (t.elapsed() > ms || process_.state() == QProcess::NotRunning) return {};
      Pump();
    }
  }
  std::string Lines() const {
    std::string all;
    for (const QByteArray& l : lines_) all += l.toStdString() + "\n";
    return all;
  }
  bool Printed(const QByteArray& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  void Command(const QByteArray& line) {
    process_.write(line + "\n");
    process_.waitForBytesWritten(1000);
  }
  // What a lobby does: one line on the copy's lobby channel.
  void Launch(const QJsonObject& values) {
    QLocalSocket s;
    s.connectToServer(Folder() + "/lobby");
    ASSERT_TRUE(s.waitForConnected(5000));
    s.write(QJsonDocument(values).toJson(QJsonDocument::Compact) + "\n");
    ASSERT_TRUE(s.waitForBytesWritten(5000));
    s.disconnectFromServer();
  }
  bool Quit(int ms = 20000) {
    Command("quit");
    QElapsedTimer t;
    t.start();
    while (process_.state() != QProcess::NotRunning && t.elapsed() < ms) Pump();
    return process_.state() == QProcess::NotRunning &&
           process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }
  void Kill() {
    process_.kill();
    process_.waitForFinished(5000);
  }

  QString Folder() const { return runtime_ + "/quillorama"; }
  QString Document() const { return runtime_ + "/room.wpb"; }

 private:
  QString runtime_;
  QProcess process_;
  std::vector<QByteArray> lines_;
};

// The lobby's own end: it records the notices it is told.
class FakeLobby {
 public:
  explicit FakeLobby(const QString& folder) {
    QObject::connect(&server_, &QLocalServer::newConnection, [this] {
      while (QLocalSocket* s = server_.nextPendingConnection())
        QObject::connect(s, &QLocalSocket::readyRead, [this, s] {
          while (s->canReadLine()) notices.push_back(s->readLine().trimmed());
        });
    });
    listening = server_.listen(folder + "/parlourdesk");
  }
  bool listening = false;
  std::vector<QByteArray> notices;

 private:
  QLocalServer server_;
};

QByteArray ReplayHash(const QString& document) {
  QProcess replay;
  replay.start(Tool("quillorama-replay"), {document});
  if (!replay.waitForFinished(60000) || replay.exitCode() != 0) return {};
  for (const QByteArray& l : replay.readAllStandardOutput().split('\n'))
    if (l.startsWith("sha256 ")) return l.mid(7);
  return {};
}

class RoomProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    for (int i = 0; i < 4; ++i) {
      copies_.push_back(std::make_unique<Copy>(tmp_.path(), i));
      ASSERT_EQ(copies_.back()->WaitFor("READY"), "READY") << i;
    }
    lobby_ = std::make_unique<FakeLobby>(copies_[0]->Folder());
    ASSERT_TRUE(lobby_->listening);
  }

  // The server, then the clients one by one: each join must be through
  // before the next knocks (the server handles one join at a time).
  void OpenRoom() {
    Copy& server = *copies_[0];
    server.Launch({{"msg", "LM_OPENROOM"},
                   {"IsServer", true},
                   {"User", "HOST"},
                   {"Password", "pw"},
                   {"X", 240},
                   {"Y", 180},
                   {"Port", 0},
                   {"MaxConnections", 4},
                   {"Layer", 2}});
    const QList<QByteArray> in = server.WaitFor("INROOM").split(' ');
    ASSERT_EQ(in.size(), 3);
    ASSERT_EQ(in[1], "0");
    const int port = in[2].toInt();
    ASSERT_GT(port, 0);
    for (int i = 1; i < 4; ++i) {
      const QString name = "C" + QString::number(i);
      copies_[static_cast<size_t>(i)]->Launch({{"msg", "LM_OPENROOM"},
                                               {"IsServer", false},
                                               {"User", name},
                                               {"Password", "pw"},
                                               {"Port", port},
                                               {"IPAddress", "127.0.0.1"}});
      ASSERT_EQ(copies_[static_cast<size_t>(i)]->WaitFor("INROOM"),
                "INROOM " + QByteArray::number(i) + " 0");
      const QByteArray entered =
          "LOG " + name.toUtf8() + "(127.0.0.1) 가 입장.현재" + QByteArray::number(i + 1) + "명.";
      ASSERT_EQ(server.WaitFor(entered), entered);
    }
  }

  // Every copy in `which` saves once all drawing has reached it; gives
  // their "SAVED" lines.
  std::vector<QByteArray> SaveAll(const std::vector<int>& which) {
    for (int i : which)
      copies_[static_cast<size_t>(i)]->Command(
          "save " + copies_[static_cast<size_t>(i)]->Document().toUtf8());
    std::vector<QByteArray> saved;
    for (int i : which) saved.push_back(copies_[static_cast<size_t>(i)]->WaitFor("SAVED", 60000));
    return saved;
  }

  bool LobbyTold(size_t count) {
    QElapsedTimer t;
    t.start();
    while (lobby_->notices.size() < count && t.elapsed() < 10000) Pump();
    return lobby_->notices.size() >= count;
  }

  QTemporaryDir tmp_;
  std::vector<std::unique_ptr<Copy>> copies_;
  std::unique_ptr<FakeLobby> lobby_;
};

TEST_F(RoomProcesses, FourCopiesDrawAtOnceAndSaveTheSameDocument) {
  OpenRoom();
  if (HasFatalFailure()) return;
  for (auto& c : copies_) c->Command("draw");
  const std::vector<QByteArray> saved = SaveAll({0, 1, 2, 3});
  for (const QByteArray& s : saved) ASSERT_FALSE(s.isEmpty());
  for (const QByteArray& s : saved) EXPECT_EQ(s, saved[0]);
  // Every member drew on its first own layer (layers 0, 2, 4 and 6).
  const uint32_t painted = saved[0].split(' ').value(2).toUInt();
  EXPECT_EQ(painted & 0x55u, 0x55u) << saved[0].constData();

  const QByteArray hash = ReplayHash(copies_[0]->Document());
  ASSERT_FALSE(hash.isEmpty());
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(ReplayHash(copies_[static_cast<size_t>(i)]->Document()), hash);

  // A second launch while the room is open opens nothing.
  copies_[1]->Launch({{"msg", "LM_OPENROOM"},
                      {"IsServer", true},
                      {"X", 10},
                      {"Y", 10},
                      {"Port", 0},
                      {"MaxConnections", 2},
                      {"Layer", 1}});
  EXPECT_EQ(copies_[1]->WaitFor("REFUSED"), "REFUSED busy");

  for (int i = 3; i >= 0; --i) EXPECT_TRUE(copies_[static_cast<size_t>(i)]->Quit()) << i;
}

TEST_F(RoomProcesses, AClientKilledMidRoomLeavesTheOthersAgreeing) {
  OpenRoom();
  if (HasFatalFailure()) return;
  // The lobby hears of the joins that fill the room to MaxConnections - 1
  // and more.
  ASSERT_TRUE(LobbyTold(2));
  for (auto& c : copies_) c->Command("draw");
  // Mid-room: the victim has drawn a few strokes (so some have gone out)
  // and everybody is still drawing.
  ASSERT_EQ(copies_[2]->WaitFor("STROKE 4"), "STROKE 4");
  copies_[2]->Kill();
  ASSERT_EQ(copies_[0]->WaitFor("LOG <C2 가 퇴실:현재 3명>"), "LOG <C2 가 퇴실:현재 3명>");

  const std::vector<QByteArray> saved = SaveAll({0, 1, 3});
  for (const QByteArray& s : saved) ASSERT_FALSE(s.isEmpty());
  EXPECT_EQ(saved[1], saved[0]);
  EXPECT_EQ(saved[2], saved[0]);
  // What the victim drew before it went stays on every copy (layer 4).
  EXPECT_TRUE(saved[0].split(' ').value(2).toUInt() & (1u << 4)) << saved[0].constData();
  const QByteArray hash = ReplayHash(copies_[0]->Document());
  ASSERT_FALSE(hash.isEmpty());
  EXPECT_EQ(ReplayHash(copies_[1]->Document()), hash);
  EXPECT_EQ(ReplayHash(copies_[3]->Document()), hash);

  // The server's end closes the room for everyone.
  EXPECT_TRUE(copies_[0]->Quit());
  EXPECT_FALSE(copies_[1]->WaitFor("SERVERLOST").isEmpty());
  EXPECT_FALSE(copies_[3]->WaitFor("SERVERLOST").isEmpty());
  ASSERT_TRUE(LobbyTold(4));
  EXPECT_EQ(lobby_->notices, (std::vector<QByteArray>{
                                 R"({"msg":"LM_MEMBERJOINED"})", R"({"msg":"LM_MEMBERJOINED"})",
                                 R"({"msg":"LM_MEMBERLEFT"})", R"({"msg":"LM_SERVERCLOSED"})"}));
  EXPECT_TRUE(copies_[1]->Quit());
  EXPECT_TRUE(copies_[3]->Quit());
}

// The room under real conditions: joins that land while the server and a
// member send strokes longer than a packet, a stranger's connection that
// never logs in, a member without a name killed in the middle of a stroke
// and its slot taken by the next newcomer, and a member named like another.
// Once every member has cleared its layers and drawn again, every copy's
// document is the same, layer by layer and through quillorama-replay.
TEST(RoomProcessesTorture, LateJoinsMidStrokeAKilledNamelessMemberAndAStrangerEndIdentical) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // Strokes of about 4.2 KB: each goes out in two packets.
  const QStringList script = {"--strokes", "3", "--points", "700"};
  std::vector<std::unique_ptr<Copy>> copies;
  for (int i = 0; i < 5; ++i) {
    copies.push_back(std::make_unique<Copy>(tmp.path(), i, script));
    ASSERT_EQ(copies.back()->WaitFor("READY"), "READY") << i;
  }
  Copy& server = *copies[0];
  server.Launch({{"msg", "LM_OPENROOM"},
                 {"IsServer", true},
                 {"User", "HOST"},
                 {"Password", "pw"},
                 {"X", 200},
                 {"Y", 150},
                 {"Port", 0},
                 {"MaxConnections", 4},
                 {"Layer", 2}});
  const QList<QByteArray> in = server.WaitFor("INROOM").split(' ');
  ASSERT_EQ(in.size(), 3);
  const int port = in[2].toInt();
  auto join = [&](Copy& c, const QString& name) {
    c.Launch({{"msg", "LM_OPENROOM"},
              {"IsServer", false},
              {"User", name},
              {"Password", "pw"},
              {"Port", port},
              {"IPAddress", "127.0.0.1"}});
    const QByteArray in = c.WaitFor("INROOM", 60000);
    if (in.isEmpty()) ADD_FAILURE() << c.Lines() << "--- server:\n" << server.Lines();
    return in;
  };
  ASSERT_EQ(join(*copies[1], "C1"), "INROOM 1 0");
  server.Command("draw");
  copies[1]->Command("draw");
  ASSERT_FALSE(server.WaitFor("STROKE 1").isEmpty());
  // These joins land while long strokes are on their way.
  EXPECT_FALSE(join(*copies[2], "").isEmpty());
  EXPECT_FALSE(join(*copies[3], "C1").isEmpty());
  copies[2]->Command("draw");
  copies[3]->Command("draw");
  // A stranger that connects and stays silent holds nothing.
  QTcpSocket stranger;
  stranger.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  ASSERT_TRUE(stranger.waitForConnected(5000));
  ASSERT_FALSE(copies[2]->WaitFor("STROKE 1").isEmpty());
  const QByteArray nameless = copies[2]->WaitFor("INROOM");
  copies[2]->Kill();  // in the middle of its second stroke
  ASSERT_FALSE(server.WaitFor("LOG < 가 퇴실:현재").isEmpty());
  stranger.abort();
  // The next newcomer takes the free slot and resets its layers everywhere.
  EXPECT_EQ(join(*copies[4], ""), nameless);
  copies[4]->Command("draw");
  const std::vector<int> members = {0, 1, 3, 4};
  for (int i : members)
    ASSERT_FALSE(copies[static_cast<size_t>(i)]->WaitFor("DRAWN", 60000).isEmpty()) << i;
  for (int i : members) {
    copies[static_cast<size_t>(i)]->Command("clear");
    copies[static_cast<size_t>(i)]->Command("draw");
  }
  // The newcomer drew once before: one more run so every member is at two.
  std::vector<QByteArray> saved;
  for (int i : members)
    copies[static_cast<size_t>(i)]->Command("save " +
                                            copies[static_cast<size_t>(i)]->Document().toUtf8());
  for (int i : members) saved.push_back(copies[static_cast<size_t>(i)]->WaitFor("SAVED", 90000));
  for (const QByteArray& s : saved) ASSERT_FALSE(s.isEmpty());
  for (const QByteArray& s : saved) EXPECT_EQ(s, saved[0]);
  // Every member's first own layer holds paint.
  const uint32_t painted = saved[0].split(' ').value(2).toUInt();
  EXPECT_EQ(painted & 0x55u, 0x55u) << saved[0].constData();
  const QByteArray hash = ReplayHash(server.Document());
  ASSERT_FALSE(hash.isEmpty());
  for (int i : members)
    EXPECT_EQ(ReplayHash(copies[static_cast<size_t>(i)]->Document()), hash) << i;
  for (int i : {4, 3, 1, 0}) EXPECT_TRUE(copies[static_cast<size_t>(i)]->Quit()) << i;
}

// The room with members that are no help: one that logs in and then takes
// nothing it is sent, and that sends data addressed to single members, and a
// member that draws on without a pause while the others draw. The honest
// copies finish their drawing and end with the same document; the addressed
// data is on none of them, the reader's data to everybody is on all of them.
TEST(RoomProcessesTorture, ASlowReaderANonStopSenderAndAddressedDataLeaveTheCopiesIdentical) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QStringList honest = {"--strokes", "2", "--points", "300"};
  // Seven times what the others draw: it is still drawing when they are done.
  const QStringList nonStop = {"--strokes", "6", "--points", "700"};
  std::vector<std::unique_ptr<Copy>> copies;
  for (int i = 0; i < 3; ++i) {
    copies.push_back(std::make_unique<Copy>(tmp.path(), i, i == 2 ? nonStop : honest));
    ASSERT_EQ(copies.back()->WaitFor("READY"), "READY") << i;
  }
  Copy& server = *copies[0];
  server.Launch({{"msg", "LM_OPENROOM"},
                 {"IsServer", true},
                 {"User", "HOST"},
                 {"Password", "pw"},
                 {"X", 200},
                 {"Y", 150},
                 {"Port", 0},
                 {"MaxConnections", 4},
                 {"Layer", 2}});
  const QList<QByteArray> in = server.WaitFor("INROOM").split(' ');
  ASSERT_EQ(in.size(), 3);
  const int port = in[2].toInt();
  for (int i = 1; i < 3; ++i) {
    const QString name = "C" + QString::number(i);
    copies[static_cast<size_t>(i)]->Launch({{"msg", "LM_OPENROOM"},
                                            {"IsServer", false},
                                            {"User", name},
                                            {"Password", "pw"},
                                            {"Port", port},
                                            {"IPAddress", "127.0.0.1"}});
    ASSERT_EQ(copies[static_cast<size_t>(i)]->WaitFor("INROOM", 60000),
              "INROOM " + QByteArray::number(i) + " 0");
    const QByteArray entered =
        "LOG " + name.toUtf8() + "(127.0.0.1) 가 입장.현재" + QByteArray::number(i + 1) + "명.";
    ASSERT_EQ(server.WaitFor(entered, 60000), entered) << server.Lines();
  }

  // The reader: Qt takes no more than a welcome's worth off its connection,
  // so once that is read everything the room sends it stays queued.
  QTcpSocket reader;
  reader.setReadBufferSize(64);
  reader.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  ASSERT_TRUE(reader.waitForConnected(5000));
  QElapsedTimer t;
  t.start();
  while (reader.bytesAvailable() < wire::kHeaderSize + 4 && t.elapsed() < 30000) Pump();
  const QByteArray welcome = reader.read(wire::kHeaderSize + 4);
  ASSERT_EQ(welcome.size(), wire::kHeaderSize + 4);
  const auto* w = reinterpret_cast<const uint8_t*>(welcome.constData());
  ASSERT_EQ(wire::GetHeader(w).Kind, pkWelcome);
  const int32_t slot = wire::GetInt32(w + wire::kHeaderSize);
  ASSERT_EQ(slot, 3);
  uint8_t login[wire::kLoginLength] = {};
  std::copy_n("SLOW", 4, login);
  std::copy_n("pw", 2, login + wire::kTextField);
  reader.write(WirePacket(pkLogin, slot, wire::kTargetServer, login, wire::kLoginLength));
  const QByteArray entered = "LOG SLOW(127.0.0.1) 가 입장.현재4명.";
  ASSERT_EQ(server.WaitFor(entered, 60000), entered) << server.Lines();

  // Its second layer filled for member 1 and for the server only, then its
  // first layer for everybody; TCP keeps them in that order, so by the time
  // the second is on every copy the server has had the first.
  TEventPacket addressed;
  addressed.AddFillRect(7, 0, 0, 50, 50, 0, 0, 255);
  TEventPacket all;
  all.AddFillRect(6, 100, 0, 10, 10, 0, 255, 0);
  for (int32_t target : {1, wire::kTargetServer})
    reader.write(WirePacket(pkData, slot, target, addressed.Buffer.Memory(),
                            addressed.Buffer.DataSize()));
  reader.write(
      WirePacket(pkData, slot, wire::kTargetAll, all.Buffer.Memory(), all.Buffer.DataSize()));
  ASSERT_TRUE(reader.waitForBytesWritten(5000));

  copies[2]->Command("draw");
  ASSERT_FALSE(copies[2]->WaitFor("STROKE 1", 60000).isEmpty()) << copies[2]->Lines();
  server.Command("draw");
  copies[1]->Command("draw");
  for (auto& c : copies) ASSERT_FALSE(c->WaitFor("DRAWN", 90000).isEmpty()) << c->Lines();
  // The reader has taken nothing since its welcome; whether the room has
  // cut it off yet or not, it goes now, and the copies settle without it.
  reader.abort();
  ASSERT_FALSE(server.WaitFor("LOG <SLOW 가 퇴실:현재 3명>", 60000).isEmpty()) << server.Lines();

  std::vector<QByteArray> saved;
  for (auto& c : copies) c->Command("save " + c->Document().toUtf8());
  for (auto& c : copies) saved.push_back(c->WaitFor("SAVED", 90000));
  for (const QByteArray& s : saved) ASSERT_FALSE(s.isEmpty());
  for (const QByteArray& s : saved) EXPECT_EQ(s, saved[0]);
  // Layers 0, 2 and 4 are the drawing members', 6 the reader's data to
  // everybody; 7 would hold only the addressed data.
  const uint32_t painted = saved[0].split(' ').value(2).toUInt();
  EXPECT_EQ(painted & 0xD5u, 0x55u) << saved[0].constData();
  const QByteArray hash = ReplayHash(server.Document());
  ASSERT_FALSE(hash.isEmpty());
  for (size_t i = 1; i < copies.size(); ++i)
    EXPECT_EQ(ReplayHash(copies[i]->Document()), hash) << i;
  for (int i : {2, 1, 0}) EXPECT_TRUE(copies[static_cast<size_t>(i)]->Quit()) << i;
}

}  // namespace
