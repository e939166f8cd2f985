// The room socket over real TCP on the loopback interface: a server and three
// clients in one process, and a hostile client that sends garbage, bad
// lengths and a flood. Every wait is bounded.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <random>

#include "net/my_socket.h"
#include "net/qt_transport.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kDeadlineMs = 60000;

Bytes Frame(int32_t kind, int32_t sender, int32_t target, int32_t length, uint8_t fill = 0) {
  Bytes b(wire::kHeaderSize + std::max(length, 0), fill);
  wire::PutHeader(b.data(), PacketHeader{kind, sender, target, length});
  return b;
}

Bytes StreamOf(TMySocket& s, int32_t slot) {
  Bytes b(static_cast<size_t>(s.MemberDataAvailable(slot)));
  if (!b.empty()) s.ReadMemberData(slot, b.data(), static_cast<int32_t>(b.size()));
  return b;
}

class Loopback : public ::testing::Test {
 protected:
  Loopback() {
    server = std::make_unique<TMySocket>(transport, WireText("CP949"));
    EXPECT_TRUE(server->StartServer(0, "HOST", "pw"));
    port = server->ListenPort();
  }
  ~Loopback() override {
    clients.clear();
    server.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // One turn of the event loop, the flushes of every end, and the part of the
  // join handshake that admits a member whose password is right.
  void Turn() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (auto& c : clients)
      if (c) c->Flush();
    if (!server) return;
    for (int32_t s = 1; s < wire::kSlotCount; ++s) {
      if (server->MemberAdmission(s) == TAdmission::LoginSeen &&
          server->MemberPasswordMatches(s, "pw")) {
        server->AdmitMember(s);
        server->SetAcceptLock(false);
      }
    }
    server->Flush();
  }

  template <typename Pred>
  bool Until(Pred done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > kDeadlineMs) return false;
      Turn();
    }
    return true;
  }

  TMySocket& AddClient(const std::string& name, const std::string& password = "pw") {
    clients.push_back(std::make_unique<TMySocket>(transport, WireText("CP949")));
    TMySocket& c = *clients.back();
    c.Connect("127.0.0.1", port, name, password);
    return c;
  }

  // Brings a client in and waits until every end knows it.
  void JoinClient(const std::string& name) {
    TMySocket& c = AddClient(name);
    const int32_t expected = static_cast<int32_t>(clients.size()) + 1;
    ASSERT_TRUE(Until([&] {
      if (c.LinkState() != lsActive || server->MemberAdmission(c.MyId()) != TAdmission::Admitted)
        return false;
      for (auto& other : clients)
        if (other && other->MemberCount() != expected) return false;
      return true;
    })) << name;
  }

  QtTransport transport{QHostAddress(QHostAddress::LocalHost)};
  std::unique_ptr<TMySocket> server;
  std::vector<std::unique_ptr<TMySocket>> clients;
  uint16_t port = 0;
};

TEST_F(Loopback, AServerAndThreeClientsExchangeDataAndChat) {
  ASSERT_NE(port, 0);
  for (const char* name : {"ONE", "TWO", "THREE"}) JoinClient(name);
  TMySocket& one = *clients[0];
  TMySocket& two = *clients[1];
  TMySocket& three = *clients[2];
  ASSERT_EQ(one.MyId(), 1);
  ASSERT_EQ(three.MyId(), 3);
  EXPECT_EQ(three.GetMemberName(0), "HOST");
  EXPECT_EQ(three.GetMemberAddress(1), "127.0.0.1");

  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  const Bytes toThree = {'t', 'o', '3'};
  ASSERT_EQ(one.SendData(-1, hello.data(), 5), 5);
  one.SendChat("\xEC\x95\x88\xEB\x85\x95");  // Korean, CP949 on the wire
  ASSERT_EQ(two.SendData(-1, toThree.data(), 3), 3);
  const Bytes fromServer(9000, 0x42);
  int32_t serverSent = 0;
  std::string chatAtTwo;
  std::string chatAtServer;
  ASSERT_TRUE(Until([&] {
    if (serverSent < 9000)
      serverSent += server->SendData(-1, fromServer.data() + serverSent, 9000 - serverSent);
    if (chatAtTwo.empty()) chatAtTwo = two.TakeMemberChat(1);
    if (chatAtServer.empty()) chatAtServer = server->TakeMemberChat(1);
    return server->MemberDataAvailable(1) == 5 && server->MemberDataAvailable(2) == 3 &&
           two.MemberDataAvailable(1) == 5 && three.MemberDataAvailable(1) == 5 &&
           three.MemberDataAvailable(2) == 3 && three.MemberDataAvailable(0) == 9000 &&
           one.MemberDataAvailable(0) == 9000 && !chatAtTwo.empty() && !chatAtServer.empty();
  }));
  EXPECT_EQ(StreamOf(three, 1), hello);
  EXPECT_EQ(StreamOf(three, 2), toThree);
  EXPECT_EQ(StreamOf(three, 0), fromServer);
  EXPECT_EQ(chatAtTwo, "\xEC\x95\x88\xEB\x85\x95");
  EXPECT_EQ(chatAtServer, chatAtTwo);
  for (int i = 0; i < 20; ++i) Turn();
  EXPECT_EQ(one.MemberDataAvailable(1), 0);  // nobody gets its own packets back
  EXPECT_EQ(one.MemberDataAvailable(2), 3);  // data goes to everybody
  EXPECT_GT(server->BytesSent(), 0u);
  EXPECT_GT(three.BytesReceived(), 9000u);

  // A member leaving is seen by the server and by the others' member lists.
  clients[1].reset();
  ASSERT_TRUE(Until([&] { return server->PendingLeaves() == 1 && three.MemberCount() == 3; }));
  EXPECT_EQ(server->NextDeparture()->Name, "TWO");
  // The server going away closes every client.
  server->Close();
  ASSERT_TRUE(Until([&] { return one.LinkState() == lsClosed && three.LinkState() == lsClosed; }));
}

TEST_F(Loopback, AConnectionToNoServerFails) {
  server.reset();  // nothing listens on the port any more
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  TMySocket& c = AddClient("LOST");
  ASSERT_TRUE(Until([&] { return c.LinkState() == lsFailed; }));
  EXPECT_FALSE(c.LastErrorReport().empty());
  TMySocket& bad = AddClient("BAD");
  // A port that is taken cannot be listened on; the report says why.
  TMySocket first(transport, WireText("CP949"));
  ASSERT_TRUE(first.StartServer(0, "A", ""));
  TMySocket second(transport, WireText("CP949"));
  EXPECT_FALSE(second.StartServer(first.ListenPort(), "B", ""));
  EXPECT_FALSE(second.LastErrorReport().empty());
  bad.Connect("not-an-address", 9001, "BAD", "");
  EXPECT_EQ(bad.LinkState(), lsFailed);
}

// A raw socket writes what no honest copy writes. The server stays up, its
// memory stays bounded and the honest members go on exchanging data.
TEST_F(Loopback, AHostileClientDoesNotHurtTheRoom) {
  JoinClient("ONE");
  JoinClient("TWO");
  TMySocket& one = *clients[0];
  TMySocket& two = *clients[1];

  auto hostileSession = [&](auto&& attack) {
    server->SetAcceptLock(false);
    QTcpSocket hostile;
    hostile.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    EXPECT_TRUE(Until([&] { return server->MemberInUse(3); }));
    attack(hostile);
    // The server closes the connection; the hostile end sees it go.
    EXPECT_TRUE(Until([&] {
      return !server->MemberInUse(3) && hostile.state() == QAbstractSocket::UnconnectedState;
    }));
  };

  int64_t mostHeld = 0;
  // 1. A flood of well-formed data from a member that never logged in, then a
  //    length no writer produces.
  hostileSession([&](QTcpSocket& hostile) {
    const Bytes frame = Frame(pkData, 3, -1, 4080, 0xEE);
    Bytes burst;
    for (int i = 0; i < 64; ++i) burst.insert(burst.end(), frame.begin(), frame.end());
    int64_t flooded = 0;
    QElapsedTimer t;
    t.start();
    while (flooded < 24 * 1024 * 1024 && t.elapsed() < 5000) {
      if (hostile.bytesToWrite() < 1024 * 1024)
        flooded += hostile.write(reinterpret_cast<const char*>(burst.data()),
                                 static_cast<qint64>(burst.size()));
      Turn();
      mostHeld = std::max(mostHeld, server->HeldBytes());
    }
    EXPECT_GT(flooded, 1024 * 1024);
    EXPECT_EQ(server->MemberDataAvailable(3), 0);
    const Bytes bad = Frame(pkData, 3, -1, 0, 0);
    Bytes huge = bad;
    wire::PutInt32(huge.data() + 12, 0x7FFFFFFF);
    hostile.write(reinterpret_cast<const char*>(huge.data()), 16);
  });
  EXPECT_EQ(server->NextDeparture()->Reason, TLeaveReason::ProtocolError);
  server->AckLeave();

  // 2. Random garbage.
  hostileSession([&](QTcpSocket& hostile) {
    std::mt19937 rng(14);
    Bytes garbage(65536);
    for (auto& b : garbage) b = static_cast<uint8_t>(rng());
    hostile.write(reinterpret_cast<const char*>(garbage.data()), 65536);
  });

  // 3. Logins twice, a forged sender, then a length of 4081.
  hostileSession([&](QTcpSocket& hostile) {
    for (const Bytes& f : {Frame(pkLogin, 3, 0, 32, 'x'), Frame(pkLogin, 3, 0, 32, 'y'),
                           Frame(pkData, 1, -1, 100, 1), Frame(pkChat, 0, -1, 5, 'c'),
                           Frame(pkData, 3, -1, 4081, 2)})
      hostile.write(reinterpret_cast<const char*>(f.data()), static_cast<qint64>(f.size()));
  });

  EXPECT_LE(mostHeld, 1024 * 1024);
  EXPECT_EQ(server->LinkState(), lsActive);
  EXPECT_EQ(server->MemberCount(), 3);
  EXPECT_EQ(server->MemberDataAvailable(1), 0);
  EXPECT_EQ(two.MemberDataAvailable(1), 0);
  EXPECT_EQ(two.TakeMemberChat(0), "");

  const Bytes after = {'o', 'k'};
  one.SendData(-1, after.data(), 2);
  ASSERT_TRUE(Until([&] { return two.MemberDataAvailable(1) == 2; }));
  EXPECT_EQ(StreamOf(two, 1), after);
  EXPECT_EQ(one.LinkState(), lsActive);
  EXPECT_EQ(two.LinkState(), lsActive);
}

// A refused member gets its whole reply even when the server's transport
// still holds much of it at the moment of closing.
TEST_F(Loopback, ARefusedClientReceivesItsWholeReply) {
  TMySocket& c = AddClient("LATE", "nope");
  ASSERT_TRUE(Until([&] { return server->MemberAdmission(1) == TAdmission::LoginSeen; }));
  // A reply far larger than the transport's high-water mark.
  const Bytes big(4080, 0x61);
  constexpr int kPackets = 100;
  for (int i = 0; i < kPackets; ++i) server->SendData(1, big.data(), 4080);
  ASSERT_TRUE(server->RefuseMember(1));
  const uint64_t whole = uint64_t{kPackets} * (16 + 4080);
  ASSERT_TRUE(Until([&] { return c.LinkState() == lsClosed || c.BytesReceived() >= whole; }));
  ASSERT_TRUE(Until([&] { return c.LinkState() == lsClosed; }));
  EXPECT_GE(c.BytesReceived(), whole);
  // A client takes only a join reply's worth of data addressed to it.
  EXPECT_EQ(c.MemberDataAvailable(0), 0);
  EXPECT_FALSE(server->MemberInUse(1));
}

// One admitted member floods valid data while the others read everything:
// nobody is cut off, and the flood arrives whole and in order.
TEST_F(Loopback, AnAdmittedFlooderDoesNotCutOffHonestMembers) {
  for (const char* name : {"FLOOD", "ONE", "TWO"}) JoinClient(name);
  TMySocket& flooder = *clients[0];
  TMySocket& one = *clients[1];
  TMySocket& two = *clients[2];
  Bytes chunk(4080);
  int64_t queued = 0;
  constexpr int64_t kTotal = 4000 * 4080;
  int64_t gotOne = 0, gotTwo = 0, gotServer = 0;
  bool ordered = true;
  auto drain = [&](TMySocket& s, int64_t& got) {
    Bytes b(4080);
    while (s.MemberDataAvailable(1) >= 4080) {
      s.ReadMemberData(1, b.data(), 4080);
      ordered = ordered && b[0] == static_cast<uint8_t>(got / 4080) && b[4079] == b[0];
      got += 4080;
    }
  };
  QElapsedTimer t;
  t.start();
  while ((gotOne < kTotal || gotTwo < kTotal || gotServer < kTotal) && t.elapsed() < 90000) {
    // The flooder keeps a few megabytes queued at all times.
    while (queued < kTotal && queued - std::min(gotOne, gotTwo) < 4 * 1024 * 1024) {
      std::fill(chunk.begin(), chunk.end(), static_cast<uint8_t>(queued / 4080));
      queued += flooder.SendData(-1, chunk.data(), 4080);
    }
    Turn();
    drain(one, gotOne);
    drain(two, gotTwo);
    drain(*server, gotServer);
  }
  EXPECT_EQ(gotOne, kTotal);
  EXPECT_EQ(gotTwo, kTotal);
  EXPECT_EQ(gotServer, kTotal);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(server->NextDeparture(), nullptr);
  EXPECT_EQ(server->MemberCount(), 4);
  EXPECT_EQ(one.LinkState(), lsActive);
  EXPECT_EQ(two.LinkState(), lsActive);
}

}  // namespace
