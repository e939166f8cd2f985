// The lobby channel: launch lines checked value by value before anything
// starts, over a real local socket in a private folder; peers of another
// user and lines over the cap turned away; notices to a fake lobby in the
// order they were given.
#include "app/room/lobby_channel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <vector>

#include "support/local_flood.h"

namespace {

constexpr const char* kServerLaunch =
    R"({"msg":"LM_OPENROOM","IsServer":true,"User":"HOST","Password":"secret","X":640,)"
    R"("Y":480,"Port":9002,"MaxConnections":4,"Layer":3,"IPAddress":"127.0.0.1"})";

TEST(LobbyLine, AServerLaunchCarriesEveryValue) {
  const TLobbyMessage m = ParseLobbyLine(kServerLaunch);
  ASSERT_EQ(m.Verdict, TLobbyVerdict::Launch);
  const TLobbyLaunch& l = m.Launch;
  EXPECT_TRUE(l.IsServer);
  EXPECT_EQ(l.User, "HOST");
  EXPECT_EQ(l.Password, "secret");
  EXPECT_EQ(l.X, 640);
  EXPECT_EQ(l.Y, 480);
  EXPECT_EQ(l.Port, 9002);
  EXPECT_EQ(l.MaxConnections, 4);
  EXPECT_EQ(l.Layer, 3);
  EXPECT_EQ(l.IPAddress, "127.0.0.1");

  const TRoomSettings s = LaunchSettings(l, TRoomSettings{});
  EXPECT_EQ(s.ServerUser, "HOST");
  EXPECT_EQ(s.ServerPassword, "secret");
  EXPECT_EQ(s.Width, 640);
  EXPECT_EQ(s.Height, 480);
  EXPECT_EQ(s.Port, 9002);
  EXPECT_EQ(s.MaxMembers, 4);
  EXPECT_EQ(s.LayersPerMember, 3);
  EXPECT_EQ(s.ClientUser, "GUEST");  // the client side is left as it was
}

TEST(LobbyLine, AClientLaunchNeedsOnlyItsOwnValues) {
  const TLobbyMessage m = ParseLobbyLine(
      R"({"msg":"LM_OPENROOM","code":1537,"IsServer":false,"User":"ME","Port":9001,"IPAddress":"10.0.0.5","Extra":[1]})");
  ASSERT_EQ(m.Verdict, TLobbyVerdict::Launch);
  EXPECT_FALSE(m.Launch.IsServer);
  EXPECT_EQ(m.Launch.Password, "");  // a missing string reads as empty
  const TRoomSettings s = LaunchSettings(m.Launch, TRoomSettings{});
  EXPECT_EQ(s.ClientUser, "ME");
  EXPECT_EQ(s.Address, "10.0.0.5");
  EXPECT_EQ(s.Port, 9001);
  EXPECT_EQ(s.ServerUser, "HOST");
  EXPECT_EQ(s.Width, 600);
}

TEST(LobbyLine, AMissingOrMistypedValueRefusesTheWholeLaunch) {
  const struct {
    const char* line;
    const char* bad;
  } cases[] = {
      {R"({"msg":"LM_OPENROOM","User":"A","X":1,"Y":1,"Port":1,"MaxConnections":2,"Layer":1})",
       "IsServer"},
      {R"({"msg":"LM_OPENROOM","IsServer":"true","X":1,"Y":1,"Port":1,"MaxConnections":2,"Layer":1})",
       "IsServer"},
      {R"({"msg":"LM_OPENROOM","IsServer":true,"Y":1,"Port":1,"MaxConnections":2,"Layer":1})", "X"},
      {R"({"msg":"LM_OPENROOM","IsServer":true,"X":600.5,"Y":1,"Port":1,"MaxConnections":2,"Layer":1})",
       "X"},
      {R"({"msg":"LM_OPENROOM","IsServer":true,"X":"600","Y":1,"Port":1,"MaxConnections":2,"Layer":1})",
       "X"},
      {R"({"msg":"LM_OPENROOM","IsServer":true,"X":1,"Y":1,"Port":1,"MaxConnections":2})", "Layer"},
      {R"({"msg":"LM_OPENROOM","IsServer":false,"IPAddress":"127.0.0.1"})", "Port"},
      {R"({"msg":"LM_OPENROOM","IsServer":false,"Port":1,"User":5})", "User"},
      {R"({"msg":"LM_OPENROOM","IsServer":false,"Port":1,"Password":["x"]})", "Password"},
  };
  for (const auto& c : cases) {
    TLobbyMessage m = ParseLobbyLine(c.line);
    EXPECT_EQ(m.Verdict, TLobbyVerdict::BadValue) << c.line;
    EXPECT_EQ(m.BadName, c.bad) << c.line;
  }
}

TEST(LobbyLine, IntegersAreClampedAsTheNetworkWindowsFieldsAre) {
  const TLobbyMessage big = ParseLobbyLine(
      R"({"msg":"LM_OPENROOM","IsServer":true,"X":1e300,"Y":99999,"Port":70000,"MaxConnections":9,"Layer":5})");
  ASSERT_EQ(big.Verdict, TLobbyVerdict::Launch);
  EXPECT_EQ(big.Launch.X, 3000);
  EXPECT_EQ(big.Launch.Y, 3000);
  EXPECT_EQ(big.Launch.Port, 65535);
  EXPECT_EQ(big.Launch.MaxConnections, 4);
  EXPECT_EQ(big.Launch.Layer, 4);
  const TLobbyMessage small = ParseLobbyLine(
      R"({"msg":"LM_OPENROOM","IsServer":true,"X":-5,"Y":0,"Port":-1,"MaxConnections":1,"Layer":0})");
  ASSERT_EQ(small.Verdict, TLobbyVerdict::Launch);
  EXPECT_EQ(small.Launch.X, 1);
  EXPECT_EQ(small.Launch.Y, 1);
  EXPECT_EQ(small.Launch.Port, 0);
  EXPECT_EQ(small.Launch.MaxConnections, 2);
  EXPECT_EQ(small.Launch.Layer, 1);
}

TEST(LobbyLine, StringsLoseControlCharactersAndAreCappedWhole) {
  QByteArray longName;
  for (int i = 0; i < 300; ++i) longName += "가";  // three bytes each
  const TLobbyMessage m = ParseLobbyLine(
      R"({"msg":"LM_OPENROOM","IsServer":false,"Port":1,"User":"A\u0001B\nC\u007fD\u0085E",)"
      R"("IPAddress":"1.2.3.4\r\n","Password":")" +
      longName + R"("})");
  ASSERT_EQ(m.Verdict, TLobbyVerdict::Launch);
  EXPECT_EQ(m.Launch.User, "ABCDE");
  EXPECT_EQ(m.Launch.IPAddress, "1.2.3.4");
  // 85 whole characters: a cut never splits one.
  EXPECT_EQ(m.Launch.Password.size(), 255u);
  EXPECT_EQ(QString::fromStdString(m.Launch.Password), QString(85, QChar(0xAC00)));
}

TEST(LobbyLine, OtherMessagesAreIgnoredAndNonObjectsRefused) {
  EXPECT_EQ(ParseLobbyLine(R"({"msg":"LM_SOMETHING","IsServer":true})").Verdict,
            TLobbyVerdict::Ignored);
  EXPECT_EQ(ParseLobbyLine(R"({"IsServer":true})").Verdict, TLobbyVerdict::Ignored);
  for (const QByteArray& bad : {QByteArray("not json"), QByteArray(R"(["LM_OPENROOM"])"),
                                QByteArray("{\"msg\":\"LM_OPENROOM\",\"User\":\"\xff\xfe\"}"),
                                QByteArray(R"({"msg":"LM_OPENROOM")")})
    EXPECT_EQ(ParseLobbyLine(bad).Verdict, TLobbyVerdict::BadLine) << bad.constData();
}

TEST(LobbyLineBuffer, CutsLinesAcrossPiecesAndRefusesOnePastTheCap) {
  TLobbyLineBuffer buffer;
  std::vector<QByteArray> lines;
  const auto take = [&](QByteArray& line) { lines.push_back(line); };
  EXPECT_TRUE(buffer.Append("{\"a\"", take));
  EXPECT_TRUE(buffer.Append(":1}\n{}\r\n{\"b", take));
  EXPECT_EQ(lines, (std::vector<QByteArray>{"{\"a\":1}", "{}\r"}));
  EXPECT_EQ(buffer.TakeRest(), "{\"b");

  // A line of exactly the cap passes; one byte more refuses the connection,
  // and never more than the cap and its line feed is read in.
  EXPECT_EQ(buffer.ReadBudget(), kLobbyMaxLine + 1);
  lines.clear();
  EXPECT_TRUE(buffer.Append(QByteArray(kLobbyMaxLine, ' ') + "\n", take));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), kLobbyMaxLine);
  EXPECT_TRUE(buffer.Append(QByteArray(kLobbyMaxLine, ' '), take));
  EXPECT_EQ(buffer.ReadBudget(), 1);
  EXPECT_FALSE(buffer.Append(" ", take));
  EXPECT_EQ(lines.size(), 1u);
}

// The channel over a real local socket.
class LobbyChannelTest : public ::testing::Test {
 protected:
  LobbyChannelTest() : channel_(tmp_.filePath("run")) {}

  void SetUp() override { ASSERT_TRUE(channel_.Listen()); }

  // Sends bytes as a lobby would and waits until the channel has taken them.
  void Send(const QByteArray& bytes, int settleMs = 300) {
    QLocalSocket s;
    s.connectToServer(channel_.ProgramPath());
    ASSERT_TRUE(s.waitForConnected(2000));
    s.write(bytes);
    s.waitForBytesWritten(2000);
    Spin(settleMs);
    s.disconnectFromServer();
    Spin(100);
  }
  static void Spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(2);
    }
  }

  QTemporaryDir tmp_;
  TLobbyChannel channel_;
};

TEST_F(LobbyChannelTest, ListensInAPrivateFolderAndTakesEachLine) {
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(tmp_.filePath("run")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(channel_.ProgramPath(), tmp_.filePath("run") + "/lobby");

  QSignalSpy launches(&channel_, &TLobbyChannel::LaunchRequested);
  QSignalSpy refused(&channel_, &TLobbyChannel::Refused);
  // Two lines in one write, the second without its line feed before the
  // lobby closes.
  Send(QByteArray(kServerLaunch) + "\r\n" +
       R"({"msg":"LM_OPENROOM","IsServer":false,"Port":9001,"User":"B"})");
  ASSERT_EQ(launches.size(), 2);
  EXPECT_EQ(refused.size(), 0);
  const auto first = launches[0][0].value<TLobbyLaunch>();
  EXPECT_TRUE(first.IsServer);
  EXPECT_EQ(first.X, 640);
  EXPECT_EQ(launches[1][0].value<TLobbyLaunch>().User, "B");
}

TEST_F(LobbyChannelTest, ABadValueIsReportedByNameAndLaunchesNothing) {
  QSignalSpy launches(&channel_, &TLobbyChannel::LaunchRequested);
  QSignalSpy refused(&channel_, &TLobbyChannel::Refused);
  Send(R"({"msg":"LM_OPENROOM","IsServer":true,"Y":1,"Port":1,"MaxConnections":2,"Layer":1})"
       "\n");
  EXPECT_EQ(launches.size(), 0);
  ASSERT_EQ(refused.size(), 1);
  EXPECT_EQ(refused[0][0].value<TLobbyRefusal>(), TLobbyRefusal::BadValue);
  EXPECT_EQ(refused[0][1].toString(), "X");
}

TEST_F(LobbyChannelTest, ALineOverTheCapIsRefusedAndTheConnectionDropped) {
  QSignalSpy launches(&channel_, &TLobbyChannel::LaunchRequested);
  QSignalSpy refused(&channel_, &TLobbyChannel::Refused);
  // A valid launch padded past 64 KiB with spaces inside the object, then a
  // good line on the same connection: nothing of it is taken.
  QByteArray huge = kServerLaunch;
  huge.insert(1, QByteArray(TLobbyChannel::kMaxLine, ' '));
  Send(huge + "\n" + kServerLaunch + "\n", 800);
  EXPECT_EQ(launches.size(), 0);
  ASSERT_GE(refused.size(), 1);
  EXPECT_EQ(refused[0][0].value<TLobbyRefusal>(), TLobbyRefusal::TooLong);

  // A line of exactly the cap is still taken.
  QByteArray atCap = kServerLaunch;
  atCap.insert(1, QByteArray(TLobbyChannel::kMaxLine - atCap.size(), ' '));
  ASSERT_EQ(atCap.size(), TLobbyChannel::kMaxLine);
  Send(atCap + "\n", 800);
  EXPECT_EQ(launches.size(), 1);
}

// 5000 connections of this user, each with a line of the full 64 KiB and no
// line feed, all left open: only a few are served at once, the rest are
// closed unread, so they hold almost nothing; an unfinished line is dropped
// with its connection after the time limit, never taken as a last line, and
// a launch still comes through afterwards.
TEST_F(LobbyChannelTest, UnfinishedLinesAreBoundedInNumberAndTime) {
  channel_.Peers().UnfinishedMs = 1000;
  QSignalSpy launches(&channel_, &TLobbyChannel::LaunchRequested);
  QSignalSpy refused(&channel_, &TLobbyChannel::Refused);
  QByteArray unfinished = kServerLaunch;
  unfinished.insert(1, QByteArray(TLobbyChannel::kMaxLine - unfinished.size(), ' '));
  const int64_t before = ResidentBytes();
  std::vector<int> peers = FloodLocalSocket(channel_.ProgramPath(), 5000, unfinished);
  EXPECT_EQ(peers.size(), 5000u);
  const int64_t grown = ResidentBytes() - before;
  EXPECT_LE(channel_.Peers().OpenCount(), TLocalPeers::kMaxOpen);
  // 5000 lines of 64 KiB held would be 320 MB (some 650 MB measured under
  // the sanitizers); the refused sockets themselves cost far less.
  EXPECT_LT(grown, 128 << 20) << grown;
  EXPECT_TRUE(QTest::qWaitFor([&] { return channel_.Peers().OpenCount() == 0; }, 60000));
  CloseAll(peers);
  Spin(100);
  EXPECT_EQ(launches.size(), 0);
  EXPECT_EQ(refused.size(), 0);
  Send(QByteArray(kServerLaunch) + "\n");
  EXPECT_EQ(launches.size(), 1);
}

TEST_F(LobbyChannelTest, APeerOfAnotherUserIsRefusedBeforeItIsRead) {
  channel_.PeerUid = [](qintptr) -> std::optional<uid_t> { return getuid() + 1; };
  QSignalSpy launches(&channel_, &TLobbyChannel::LaunchRequested);
  QSignalSpy refused(&channel_, &TLobbyChannel::Refused);
  Send(QByteArray(kServerLaunch) + "\n");
  EXPECT_EQ(launches.size(), 0);
  ASSERT_EQ(refused.size(), 1);
  EXPECT_EQ(refused[0][0].value<TLobbyRefusal>(), TLobbyRefusal::OtherUser);

  // One whose user cannot be told is no better.
  channel_.PeerUid = [](qintptr) -> std::optional<uid_t> { return std::nullopt; };
  Send(QByteArray(kServerLaunch) + "\n");
  EXPECT_EQ(launches.size(), 0);
}

TEST_F(LobbyChannelTest, NoticesReachTheLobbyInOrderAndAreDroppedWithoutOne) {
  // No lobby: nothing happens, nothing waits.
  channel_.MemberJoined();
  Spin(100);

  QLocalServer lobby;
  ASSERT_TRUE(lobby.listen(channel_.LobbyPath()));
  std::vector<QByteArray> lines;
  QObject::connect(&lobby, &QLocalServer::newConnection, [&] {
    while (QLocalSocket* s = lobby.nextPendingConnection())
      QObject::connect(s, &QLocalSocket::readyRead, [&lines, s] {
        while (s->canReadLine()) lines.push_back(s->readLine());
      });
  });
  channel_.MemberJoined();
  channel_.MemberJoined();
  channel_.MemberLeft();
  channel_.ServerClosed();
  Spin(300);
  EXPECT_EQ(lines, (std::vector<QByteArray>{
                       "{\"msg\":\"LM_MEMBERJOINED\"}\n", "{\"msg\":\"LM_MEMBERJOINED\"}\n",
                       "{\"msg\":\"LM_MEMBERLEFT\"}\n", "{\"msg\":\"LM_SERVERCLOSED\"}\n"}));
}

}  // namespace
