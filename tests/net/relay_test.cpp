// Relaying at the server: who receives what, in which order and at what pace;
// accepting, refusing and losing members; keep-alives and bounded memory.
#include <gtest/gtest.h>

#include "engine/event_packet.h"
#include "support/net_test_util.h"

namespace {

Bytes Data(int32_t sender, int32_t target, uint8_t tag, size_t size = 3) {
  return Packet(pkData, sender, target, Bytes(size, tag));
}

// Payload tags of the data packets a client received.
std::vector<int> DataTags(RawClient& c) {
  std::vector<int> tags;
  for (auto& p : c.PacketsOf(pkData)) tags.push_back(p.payload.empty() ? -1 : p.payload[0]);
  return tags;
}

class Relay : public ServerFixture {
 protected:
  void SetUp() override {
    a = &Join("A", "10.0.0.2");
    b = &Join("B", "10.0.0.3");
    c = &Join("C", "10.0.0.4");
    Run(10);
  }
  RawClient* a = nullptr;
  RawClient* b = nullptr;
  RawClient* c = nullptr;
};

// Data to everybody reaches everybody but its sender. Data addressed to
// fewer would reach some copies' documents and not others': it is neither
// relayed nor taken. Chat may be addressed.
TEST_F(Relay, DataGoesToAllButTheSenderAndAddressedDataNowhere) {
  b->Send(Data(2, -1, 0x21));
  b->Send(Data(2, 3, 0x23));
  b->Send(Data(2, 0, 0x20));
  b->Send(Packet(pkChat, 2, 3, Bytes(2, 'h')));
  net.Pump();
  Run(6);
  EXPECT_EQ(DataTags(*a), std::vector<int>{0x21});
  EXPECT_TRUE(DataTags(*b).empty());
  EXPECT_EQ(DataTags(*c), std::vector<int>{0x21});
  // Relayed headers keep their author.
  EXPECT_EQ(c->PacketsOf(pkData)[0].h.Sender, 2);
  EXPECT_EQ(server->MemberDataAvailable(2), 3);
  EXPECT_EQ(c->PacketsOf(pkChat).size(), 1u);
  EXPECT_TRUE(a->PacketsOf(pkChat).empty());
}

TEST_F(Relay, AFlushMovesAsMuchAsTheConnectionTakesInQueueOrder) {
  for (uint8_t t = 1; t <= 3; ++t) server->SendData(-1, Bytes(3, t).data(), 3);
  server->SendData(1, Bytes(3, 9).data(), 3);
  server->SendData(-1, Bytes(3, 4).data(), 3);
  Run(1);
  EXPECT_EQ(DataTags(*a), (std::vector<int>{1, 2, 3, 9, 4}));
  EXPECT_EQ(DataTags(*b), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(Relay, ARefusedOrPartialSendResumesInOrder) {
  // A takes nothing once, then 5 bytes, then 7, then all it is offered.
  a->ServerEnd().sendScript = {-1, 5, 7};
  const uint64_t sentBefore = server->BytesSent();
  const size_t before = a->Received().size();
  server->SendData(-1, Bytes(30, 1).data(), 30);
  server->SendData(-1, Bytes(30, 2).data(), 30);
  server->Flush();  // refused: nothing, and no event to resume on
  net.Pump();
  EXPECT_EQ(a->Received().size(), before);
  // The next flush takes 5; each take reports bytes written, which sends on.
  Run(1);
  EXPECT_EQ(DataTags(*a), (std::vector<int>{1, 2}));
  EXPECT_EQ(a->Received().size(), before + 2 * 46);
  // Every byte handed over is counted once.
  EXPECT_EQ(server->BytesSent() - sentBefore, 6u * 46u);
}

TEST_F(Relay, ANewcomerGetsItsWelcomeFirstAndNothingQueuedBeforeIt) {
  for (uint8_t t = 1; t <= 10; ++t) server->SendData(-1, Bytes(3, t).data(), 3);
  RawClient& d = Connect("10.0.0.5");
  Run(20);
  auto got = d.Packets();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].h.Kind, pkWelcome);
  // Before admission: only what is addressed to it, not even the member list.
  EXPECT_EQ(got.size(), 1u);
  b->Send(Data(2, 4, 0x66));  // a member cannot reach it before admission either
  net.Pump();
  server->SendData(4, Int32Bytes(10007).data(), 4);
  server->SendData(-1, Bytes(3, 0x77).data(), 3);
  Run(4);
  EXPECT_EQ(DataTags(d), std::vector<int>{0x17});
  d.Login("D");
  net.Pump();
  ASSERT_TRUE(server->AdmitMember(4));
  server->SendData(-1, Bytes(3, 0x88).data(), 3);
  Run(10);
  EXPECT_EQ(DataTags(d), (std::vector<int>{0x17, 0x88}));
  // Admission brings a fresh member list naming everybody.
  auto lists = d.PacketsOf(pkMemberList);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].payload[4 * 32], 'D');
}

// A member's stream is cut into packets anywhere; a newcomer's copy of it
// starts at the first event that begins after its admission: a packet that
// begins inside an event reaches it without that event's tail.
TEST_F(Relay, ANewcomersCopyOfAStreamStartsAtAnEventBoundary) {
  TEventPacket events;
  TStrokeSettings brush;
  events.AddStrokeBegin(brush, 1, 1, 1);
  for (int i = 0; i < 900; ++i) events.AddStrokePoint(2, 2, 1);  // 27 + 6 * 900 bytes
  events.AddStrokeEnd();
  events.AddSelectLayer(0);
  const uint8_t* bytes = events.Buffer.Memory();
  const int32_t size = events.Buffer.DataSize();  // 5430
  const Bytes first(bytes, bytes + 4080);
  const Bytes rest(bytes + 4080, bytes + size);
  a->Send(Packet(pkData, 1, -1, first));
  net.Pump();
  RawClient& d = Connect("10.0.0.5");
  d.Login("D", "secret");
  net.Pump();
  ASSERT_TRUE(server->AdmitMember(4));
  a->Send(Packet(pkData, 1, -1, rest));    // begins inside the stroke
  const Bytes whole = {0x11, 0x01, 0x02};  // evSelectLayer 2, at a boundary
  a->Send(Packet(pkData, 1, -1, whole));
  net.Pump();
  Run(6);
  auto got = d.PacketsOf(pkData);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].h.Sender, 1);
  EXPECT_EQ(got[0].h.Length, 3);
  EXPECT_EQ(got[0].payload, (Bytes{0x11, 0x01, 0x00}));  // the select behind the stroke
  EXPECT_EQ(got[1].payload, whole);
  // The members that were there get the stream whole.
  Bytes atB;
  for (auto& p : b->PacketsOf(pkData)) atB.insert(atB.end(), p.payload.begin(), p.payload.end());
  ASSERT_GE(atB.size(), static_cast<size_t>(size) + 3);
  EXPECT_TRUE(std::equal(bytes, bytes + size, atB.end() - size - 3));
}

TEST_F(Relay, SlotReuseGivesTheLowestFreeSlotAndAFreshLogin) {
  EXPECT_EQ(server->ConnIndex(2), 1);
  EXPECT_EQ(server->ConnIndex(3), 2);
  a->Send(Data(1, -1, 5));
  net.Pump();
  a->Close();
  net.Pump();
  EXPECT_FALSE(server->MemberInUse(1));
  EXPECT_EQ(server->MemberCount(), 3);
  EXPECT_EQ(server->PendingLeaves(), 1);
  EXPECT_EQ(server->LastLeftSlot(), 1);
  EXPECT_EQ(server->LastLeftAddress(), "10.0.0.2");
  EXPECT_EQ(server->ConnIndex(2), 0);
  EXPECT_EQ(server->ConnIndex(3), 1);
  // Where the old holder's bytes end in the stream of slot 1 is kept.
  EXPECT_EQ(server->MemberFreedMarks(1), std::vector<uint64_t>{3});

  RawClient& d = Connect("10.0.0.6");
  EXPECT_EQ(d.Slot(), 1);
  EXPECT_EQ(server->ConnIndex(1), 2);
  EXPECT_FALSE(server->MemberLoggedIn(1));
  EXPECT_EQ(server->GetMemberName(1), "");
  EXPECT_EQ(server->MemberAdmission(1), TAdmission::Pending);
  EXPECT_FALSE(server->MemberPasswordMatches(1, "secret"));
  // The new holder's data before its admission adds nothing to the stream,
  // which still holds the old holder's unread bytes.
  d.Send(Data(1, -1, 6));
  net.Pump();
  EXPECT_EQ(server->MemberDataAvailable(1), 3);
}

TEST_F(Relay, TwoMembersFromOneAddressLeaveSeparately) {
  RawClient& d = Join("D", "10.0.0.3");  // same address as B
  ASSERT_EQ(d.Slot(), 4);
  d.Close();
  net.Pump();
  EXPECT_TRUE(server->MemberInUse(2));
  EXPECT_FALSE(server->MemberInUse(4));
  ASSERT_NE(server->NextDeparture(), nullptr);
  EXPECT_EQ(server->NextDeparture()->Slot, 4);
  EXPECT_EQ(server->NextDeparture()->Name, "D");
}

TEST_F(Relay, DeparturesAreKeptInOrderUntilAcknowledged) {
  a->Close();
  c->Close();
  net.Pump();
  EXPECT_EQ(server->PendingLeaves(), 2);
  EXPECT_EQ(server->LastLeftSlot(), 3);
  ASSERT_NE(server->NextDeparture(), nullptr);
  EXPECT_EQ(server->NextDeparture()->Name, "A");
  server->AckLeave();
  EXPECT_EQ(server->NextDeparture()->Name, "C");
  server->AckLeave();
  EXPECT_EQ(server->NextDeparture(), nullptr);
  EXPECT_EQ(server->PendingLeaves(), 0);
}

TEST_F(ServerFixture, TheEighthClientIsRefusedAndItsCloseIsNoDeparture) {
  for (const char* name : {"M1", "M2", "M3", "M4", "M5", "M6", "M7"}) Join(name, name);
  EXPECT_EQ(server->MemberCount(), 8);
  const int changes = membersChanged;
  RawClient& late = Connect("10.0.2.1");
  net.Pump();
  EXPECT_TRUE(late.connected);
  EXPECT_TRUE(late.disconnected);
  EXPECT_TRUE(late.Received().empty());  // closed without any packet
  EXPECT_EQ(server->MemberCount(), 8);
  EXPECT_EQ(server->PendingLeaves(), 0);
  EXPECT_EQ(membersChanged, changes);
}

// A join being handled refuses no connection: a newcomer's login waits for
// it to end. A join never ended gives way 30 s after it began.
TEST_F(ServerFixture, AJoinInProgressRefusesNobodyAndGivesWayAfterThirtySeconds) {
  RawClient& a = Connect();
  a.Login("A", "secret");
  net.Pump();
  ASSERT_TRUE(server->AdmitMember(1));  // admitted, but the lock is never cleared
  EXPECT_TRUE(server->AcceptLock());
  clock.Advance(29999);
  RawClient& early = Connect("10.0.0.3");
  EXPECT_FALSE(early.disconnected);
  EXPECT_EQ(early.Slot(), 2);
  early.Login("E", "secret");
  net.Pump();
  EXPECT_EQ(server->PendingJoins(), 1);  // waits for the join being handled
  EXPECT_EQ(server->MemberAdmission(2), TAdmission::LoginSeen);
  clock.Advance(2);  // 30001 ms after the join began
  Run(1);
  EXPECT_EQ(server->PendingJoins(), 2);
  EXPECT_EQ(server->LastJoinSlot(), 2);
  server->AckJoin();
  EXPECT_EQ(server->PendingJoins(), 1);
}

TEST_F(ServerFixture, KeepAliveOnlyAfterALoginAndAtMostOnceIn30Seconds) {
  clock.Advance(40000);
  RawClient& a = Connect();
  Run(3);
  EXPECT_TRUE(a.PacketsOf(pkKeepAlive).empty());
  a.Login("A", "secret");
  net.Pump();
  ASSERT_TRUE(server->AdmitMember(1));
  Run(3);  // 40000 ms after creation: one keep-alive now
  clock.Advance(30000);
  Run(3);  // exactly 30000 later: not yet
  EXPECT_EQ(a.PacketsOf(pkKeepAlive).size(), 1u);
  clock.Advance(1);
  Run(3);
  EXPECT_EQ(a.PacketsOf(pkKeepAlive).size(), 2u);
}

TEST_F(ServerFixture, AMemberThatNeverLogsInIsCutOffAfterTheDeadline) {
  RawClient& a = Connect();
  clock.Advance(TMySocket::kHandshakeDeadlineMs);
  Run(2);
  EXPECT_FALSE(a.disconnected);
  clock.Advance(1);
  Run(2);
  EXPECT_TRUE(a.disconnected);
  ASSERT_NE(server->NextDeparture(), nullptr);
  EXPECT_EQ(server->NextDeparture()->Reason, TLeaveReason::HandshakeTimeout);
}

TEST_F(ServerFixture, ARefusedMemberIsClosedOnceItsReplyHasGoneOut) {
  RawClient& a = Connect();
  a.Login("A", "nope");
  net.Pump();
  EXPECT_FALSE(server->MemberPasswordMatches(1, "secret"));
  server->SendData(1, Int32Bytes(10007).data(), 4);
  server->SendData(1, Int32Bytes(-2).data(), 4);
  ASSERT_TRUE(server->RefuseMember(1));
  EXPECT_FALSE(server->AdmitMember(1));
  Run(6);
  EXPECT_EQ(DataTags(a).size(), 2u);
  EXPECT_TRUE(a.disconnected);
  EXPECT_EQ(server->NextDeparture()->Reason, TLeaveReason::Refused);

  // One that does not read is closed after the grace period all the same.
  server->SetAcceptLock(false);
  RawClient& b = Connect("10.0.0.3");
  b.Login("B", "nope");
  net.Pump();
  b.ServerEnd().stalled = true;
  server->SendData(1, Int32Bytes(10007).data(), 4);
  ASSERT_TRUE(server->RefuseMember(1));
  Run(3);
  EXPECT_FALSE(b.disconnected);
  clock.Advance(TMySocket::kRefusalGraceMs + 1);
  Run(1);
  EXPECT_TRUE(b.disconnected);
}

// A member that stops reading is cut off at its backlog cap; the others keep
// receiving and the server's memory stays bounded.
TEST_F(ServerFixture, ASlowReaderIsCutOffAndMemoryStaysBounded) {
  RawClient& slow = Join("S");
  RawClient& fast = Join("F", "10.0.0.3");
  slow.ServerEnd().stalled = true;
  const Bytes chunk(4080, 0x5A);
  size_t fastGot = 0;
  int64_t mostHeld = 0;
  for (int i = 0; i < 9000 && !slow.disconnected; ++i) {
    server->SendData(-1, chunk.data(), 4080);
    Run(1);
    mostHeld = std::max(mostHeld, server->HeldBytes());
    fastGot = fast.Received().size();
  }
  EXPECT_TRUE(slow.disconnected);
  EXPECT_EQ(server->NextDeparture()->Reason, TLeaveReason::Backlog);
  EXPECT_LE(mostHeld, TMySocket::kBacklogCap + 2 * 65536 + 8192);
  // Once the slow reader is gone the queue behind the fast one is dropped.
  Run(3);
  EXPECT_LT(server->SendQueueHeld(), 2 * 65536);
  EXPECT_GT(fastGot, static_cast<size_t>(TMySocket::kBacklogCap - 65536));
  EXPECT_TRUE(server->MemberInUse(2));
}

TEST(ServerSocket, AListenFailureIsReportedToTheCaller) {
  FakeNetwork net;
  FakeTransport host(net, "10.0.0.1");
  TMySocket first(host, WireText("CP949"));
  TMySocket second(host, WireText("CP949"));
  ASSERT_TRUE(first.StartServer(9001, "A", ""));
  EXPECT_FALSE(second.StartServer(9001, "B", ""));
  EXPECT_FALSE(second.LastErrorReport().empty());
  EXPECT_FALSE(second.IsServer());
}

// A member stream nobody reads yet (its room document is not active) loses
// nothing: past a large bound the client stops reading, so TCP holds the
// server back, and reading goes on once the stream has been read.
TEST(ClientSocket, AnUnreadMemberStreamHoldsTheConnectionBackAndLosesNothing) {
  FakeNetwork net;
  RawServer raw(net, 9001);
  FakeTransport host(net, "10.0.0.9");
  TMySocket c(host, WireText("CP949"));
  c.Connect("10.0.0.1", 9001, "G", "");
  net.Pump();
  raw.Send(0, Packet(pkWelcome, 0, 1, Int32Bytes(1)));
  Bytes burst;
  for (int i = 0; i < 256; ++i) {
    const Bytes one = Packet(pkData, 2, -1, Bytes(4080, static_cast<uint8_t>(i)));
    burst.insert(burst.end(), one.begin(), one.end());
  }
  const int bursts = static_cast<int>(TMySocket::kStreamHold / (256 * 4080)) + 3;
  for (int i = 0; i < bursts; ++i) {
    raw.Send(0, burst);
    net.Pump();
  }
  const int64_t total = int64_t{bursts} * 256 * 4080;
  EXPECT_FALSE(c.MemberStreamOverflow(2));
  EXPECT_LT(c.MemberDataAvailable(2), total);
  EXPECT_LE(c.MemberDataAvailable(2), TMySocket::kStreamHold + 2 * 65536);
  EXPECT_EQ(c.LinkState(), lsActive);
  // Reading the stream lets the rest in, in order and whole.
  int64_t got = 0;
  Bytes chunk(4080);
  bool inOrder = true;
  for (int guard = 0; guard < 100000 && got < total; ++guard) {
    while (c.MemberDataAvailable(2) >= 4080) {
      c.ReadMemberData(2, chunk.data(), 4080);
      inOrder = inOrder && chunk[0] == static_cast<uint8_t>((got / 4080) % 256) &&
                chunk[4079] == chunk[0];
      got += 4080;
    }
    c.Flush();
    net.Pump();
  }
  EXPECT_EQ(got, total);
  EXPECT_TRUE(inOrder);
}

TEST(ClientSocket, FailsAtOnceOnABadAddressOrPortAndLaterWithoutAServer) {
  FakeNetwork net;
  FakeTransport host(net, "10.0.0.9");
  TMySocket c(host, WireText("CP949"));
  c.Connect("", 9001, "G", "");
  EXPECT_EQ(c.LinkState(), lsFailed);
  c.Connect("10.0.0.1", 0, "G", "");
  EXPECT_EQ(c.LinkState(), lsFailed);
  c.Connect("10.0.0.1", 9001, "G", "");
  EXPECT_EQ(c.LinkState(), lsConnecting);
  net.Pump();
  EXPECT_EQ(c.LinkState(), lsFailed);
  EXPECT_FALSE(c.LastErrorReport().empty());
}

TEST(ClientSocket, TheServerClosingEndsInClosed) {
  FakeNetwork net;
  RawServer raw(net, 9001);
  FakeTransport host(net, "10.0.0.9");
  TMySocket c(host, WireText("CP949"));
  c.Connect("10.0.0.1", 9001, "G", "");
  net.Pump();
  raw.Send(0, Packet(pkWelcome, 0, 1, Int32Bytes(1)));
  net.Pump();
  raw.accepted[0]->Close();
  net.Pump();
  EXPECT_EQ(c.LinkState(), lsClosed);
}

// Leaving sends what was queued first: a member's last strokes are not lost
// to the close.
TEST(ClientSocket, ClosingSendsWhatIsQueuedFirst) {
  FakeNetwork net;
  RawServer raw(net, 9001);
  FakeTransport host(net, "10.0.0.9");
  TMySocket c(host, WireText("CP949"));
  c.Connect("10.0.0.1", 9001, "G", "");
  net.Pump();
  raw.Send(0, Packet(pkWelcome, 0, 1, Int32Bytes(1)));
  net.Pump();
  c.SendData(-1, Bytes(3, 7).data(), 3);
  c.Close();
  net.Pump();
  auto got = SplitPackets(raw.Received(0));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].h.Kind, pkLogin);
  EXPECT_EQ(got[1].h.Kind, pkData);
}

TEST(ClientSocket, PartialSendsResumeInOrder) {
  FakeNetwork net;
  RawServer raw(net, 9001);
  FakeTransport host(net, "10.0.0.9");
  TMySocket c(host, WireText("CP949"));
  c.Connect("10.0.0.1", 9001, "G", "");
  net.Pump();
  auto peer = static_cast<FakeConnection&>(*raw.accepted[0]).PeerEnd();
  peer->sendScript = {10, -1};
  raw.Send(0, Packet(pkWelcome, 0, 1, Int32Bytes(1)));
  net.Pump();  // the login goes at once: 10 bytes; the bytes-written event is refused
  EXPECT_EQ(raw.Received(0).size(), 10u);
  c.SendData(-1, Bytes(3, 7).data(), 3);
  c.Flush();  // the rest of the login and the data packet
  net.Pump();
  EXPECT_EQ(raw.Received(0).size(), 48u + 19u);
  auto got = SplitPackets(raw.Received(0));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].h.Kind, pkLogin);
  EXPECT_EQ(got[1].h.Kind, pkData);
  EXPECT_EQ(got[1].h.Sender, 1);
}

// A slow reader holds nobody back for long: a member flooding valid data
// reaches the others at their pace while the slow one falls behind (and is
// cut off only at its backlog cap). Readers that take the flood quickly,
// but not as quickly as it comes, hold the flooder back by not reading its
// connection, so the queue stays small; nobody is cut off, and everything
// arrives in order.
TEST_F(ServerFixture, OneSlowReaderHoldsNobodyBackButAFloodNobodyTakesIsHeld) {
  RawClient& flooder = Join("F");
  RawClient& slow = Join("S", "10.0.0.3");
  RawClient& fast = Join("Q", "10.0.0.4");
  Run(4);
  // A slow reader takes 4 KiB per flush and nothing in between.
  std::deque<int64_t> script;
  for (int i = 0; i < 200000; ++i) {
    script.push_back(4096);
    script.push_back(-1);
  }
  constexpr int kPackets = 1200;  // about 4.9 MB
  const size_t want = size_t{kPackets} * (16 + 4080);
  for (bool bothSlow : {false, true}) {
    slow.ServerEnd().sendScript = script;
    if (bothSlow) fast.ServerEnd().sendScript = script;
    const size_t slowBefore = slow.Received().size();
    const size_t fastBefore = fast.Received().size();
    Bytes flood;
    for (int i = 0; i < kPackets; ++i) {
      const Bytes p = Data(1, -1, static_cast<uint8_t>(i), 4080);
      flood.insert(flood.end(), p.begin(), p.end());
    }
    flooder.Send(flood);
    bool held = false;
    int64_t mostHeld = 0;
    int fastDone = -1;
    Bytes taken(65536);
    for (int round = 0; round < 40000 && slow.Received().size() - slowBefore < want; ++round) {
      // The server's own replay keeps up.
      for (int32_t n; (n = std::min<int32_t>(server->MemberDataAvailable(1), 65536)) > 0;)
        server->ReadMemberData(1, taken.data(), n);
      Run(1);
      // Alone, the slow one takes 40 KB/s; together, 4 MB/s each.
      clock.Advance(bothSlow ? 1 : 100);
      held = held || server->MemberReadHeld(1);
      mostHeld = std::max(mostHeld, server->SendQueueHeld());
      if (fastDone < 0 && fast.Received().size() - fastBefore == want) fastDone = round;
    }
    if (bothSlow) {
      EXPECT_TRUE(held);
      EXPECT_LE(mostHeld, TMySocket::kPauseLag + 16 * 65536);
    } else {
      // The fast reader had it all long before the slow one.
      EXPECT_GE(fastDone, 0);
      EXPECT_LT(fastDone, 200);
    }
    EXPECT_FALSE(slow.disconnected);
    EXPECT_FALSE(fast.disconnected);
    EXPECT_EQ(server->NextDeparture(), nullptr);
    EXPECT_EQ(slow.Received().size() - slowBefore, want);
    EXPECT_EQ(fast.Received().size() - fastBefore, want);
    auto tags = DataTags(slow);
    ASSERT_GE(tags.size(), static_cast<size_t>(kPackets));
    for (int i = 0; i < kPackets; ++i) ASSERT_EQ(tags[tags.size() - kPackets + i], i % 256) << i;
  }
}

// LoggedIn at the server: a login has come. A stranger's connection does not
// take it away (the server's chat would stop for it).
TEST_F(ServerFixture, LoggedInStaysOnAfterDeparturesAndAcceptsAlike) {
  EXPECT_FALSE(server->LoggedIn());
  RawClient& a = Join("A");
  RawClient& b = Join("B", "10.0.0.3");
  EXPECT_TRUE(server->LoggedIn());
  b.Close();
  net.Pump();
  EXPECT_TRUE(server->LoggedIn());
  RawClient& c = Connect("10.0.0.4");
  EXPECT_TRUE(server->LoggedIn());
  c.Login("C");
  net.Pump();
  EXPECT_TRUE(server->LoggedIn());
  a.Close();
  net.Pump();
  EXPECT_TRUE(server->LoggedIn());
}

// A join, and the accept lock, begin with a login: a connection that stays
// silent holds neither, also not past its deadline. A newcomer that goes
// while its join is handled frees the lock, also once admitted or refused;
// a wrong password keeps its own address out for a while, nobody else.
TEST_F(ServerFixture, TheAcceptLockFollowsLoginsAndGoesWithTheNewcomer) {
  RawClient& silent = Connect();
  EXPECT_FALSE(server->AcceptLock());
  EXPECT_EQ(server->PendingJoins(), 0);
  RawClient& a = Connect("10.0.0.3");
  RawClient& w = Connect("10.0.0.5");
  a.Login("A", "secret");
  net.Pump();
  EXPECT_TRUE(server->AcceptLock());
  EXPECT_EQ(server->LastJoinSlot(), a.Slot());
  // A second login waits for the first join to end.
  ASSERT_FALSE(w.disconnected);
  w.Login("W", "secret");
  net.Pump();
  EXPECT_EQ(server->PendingJoins(), 1);
  a.Close();
  net.Pump();
  EXPECT_FALSE(server->AcceptLock());
  Run(1);
  EXPECT_TRUE(server->AcceptLock());
  EXPECT_EQ(server->LastJoinSlot(), w.Slot());
  ASSERT_TRUE(server->AdmitMember(w.Slot()));
  w.Close();  // admitted, but gone before the join's end
  net.Pump();
  EXPECT_FALSE(server->AcceptLock());
  clock.Advance(TMySocket::kHandshakeDeadlineMs + 1);
  Run(2);
  EXPECT_TRUE(silent.disconnected);
  EXPECT_FALSE(server->AcceptLock());
  RawClient& c = Connect("10.0.0.4");
  c.Login("C", "nope");
  net.Pump();
  ASSERT_TRUE(server->RefuseMember(c.Slot(), true));
  Run(4);
  EXPECT_TRUE(c.disconnected);
  EXPECT_FALSE(server->AcceptLock());
  EXPECT_TRUE(server->AddressLockedOut("10.0.0.4"));
  // Its next login holds no join; another address's does, at once.
  RawClient& again = Connect("10.0.0.4");
  again.Login("C", "secret");
  net.Pump();
  EXPECT_TRUE(server->MemberLockedOut(again.Slot()));
  EXPECT_FALSE(server->AcceptLock());
  RawClient& d = Connect("10.0.0.6");
  d.Login("D", "secret");
  net.Pump();
  EXPECT_FALSE(server->MemberLockedOut(d.Slot()));
  EXPECT_TRUE(server->AcceptLock());
  EXPECT_EQ(server->LastJoinSlot(), d.Slot());
  clock.Advance(TMySocket::kLockoutMs + 1);
  EXPECT_FALSE(server->AddressLockedOut("10.0.0.4"));
}

// The table of refused addresses is bounded: the oldest entry goes first.
TEST_F(ServerFixture, TheLockoutTableKeepsOnlyTheNewestAddresses) {
  const size_t n = TMySocket::kLockoutEntries + 3;
  for (size_t i = 0; i < n; ++i) {
    const std::string address = "10.1.0." + std::to_string(i + 1);
    RawClient& c = Connect(address);
    c.Login("X", "nope");
    net.Pump();
    ASSERT_TRUE(server->RefuseMember(c.Slot(), true));
    Run(4);
    ASSERT_TRUE(c.disconnected) << i;
  }
  for (size_t i = 0; i < n; ++i)
    EXPECT_EQ(server->AddressLockedOut("10.1.0." + std::to_string(i + 1)), i >= 3) << i;
}

}  // namespace
