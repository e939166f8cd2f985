// Framing of what arrives, at the server and at a client: whole packets,
// packets in pieces, bad lengths, kinds and senders a receiver does not take.
#include <gtest/gtest.h>

#include "support/net_test_util.h"

namespace {

// Tests how incoming bytes are split into packets, on the server side and on the client side, over
// a fake network. ServerParser joins two raw clients, A and B, to a server fixture. It sends
// member 1's bytes one read at a time, pumping the network after each, then checks what the server
// took into member 1's stream, how many of member 1's data packets B got, and whether the server
// cut member 1 and why. ClientParser welcomes one real client into slot 1 and feeds it packets
// from a raw server. kP is the default three-byte payload.
const Bytes kP = {1, 2, 3};

// Target -1 is the only target the tables show being taken and relayed; a target of 0 or a single
// member is dropped.
Bytes Data(int32_t sender, int32_t target = -1, const Bytes& payload = kP) {
  return Packet(pkData, sender, target, payload);
}

// Reads the slot's whole stream at once. The check fails the test if the read refuses bytes that
// MemberDataAvailable just reported. An empty stream returns an empty vector without reading.
Bytes StreamOf(TMySocket& s, int32_t slot) {
  Bytes b(static_cast<size_t>(s.MemberDataAvailable(slot)));
  if (!b.empty()) {
    EXPECT_TRUE(s.ReadMemberData(slot, b.data(), static_cast<int32_t>(b.size())));
  }
  return b;
}

// Turns one packet into single-byte reads, so the receiver must put a header and payload back
// together across many partial arrivals.
std::vector<Bytes> Bytewise(const Bytes& b) {
  std::vector<Bytes> out;
  for (uint8_t c : b) out.push_back({c});
  return out;
}

// reason is checked only in rows where closed is true.
struct ServerCase {
  const char* name;
  std::vector<Bytes> reads;  // what member 1 sends, one read each
  Bytes taken;               // what the server takes into member 1's stream
  int relayed;               // data packets of member 1 that member 2 receives
  bool closed;               // the server closes member 1's connection
  TLeaveReason reason = TLeaveReason::ProtocolError;
};

class ServerParser : public ServerFixture, public ::testing::WithParamInterface<ServerCase> {};

// Run(4) lets both joins settle before member 1 sends. Run(8) afterwards lets relaying finish.
// Only packets with Sender 1 are counted, so anything else B receives does not change relayed.
TEST_P(ServerParser, Frames) {
  const ServerCase& c = GetParam();
  RawClient& a = Join("A");
  RawClient& b = Join("B", "10.0.0.3");
  Run(4);
  for (const Bytes& read : c.reads) {
    a.Send(read);
    net.Pump();
  }
  Run(8);
  EXPECT_EQ(StreamOf(*server, 1), c.taken);
  int relayed = 0;
  for (auto& p : b.PacketsOf(pkData)) relayed += p.h.Sender == 1;
  EXPECT_EQ(relayed, c.relayed);
  EXPECT_EQ(a.disconnected, c.closed);
  EXPECT_EQ(server->MemberInUse(1), !c.closed);
  if (c.closed) {
    ASSERT_NE(server->NextDeparture(), nullptr);
    EXPECT_EQ(server->NextDeparture()->Reason, c.reason);
    EXPECT_TRUE(server->MemberInUse(2));  // the honest member stays
  }
}

// A bad length stops parsing at its header, so the Data(1) after it is never taken. An unknown
// kind, a wrong length for a kind, or a bad target is skipped, and the next Data(1) still lands.
// In forged_sender, the first Data(1) is taken and relayed, the forged packet cuts the link, and
// the third is never read: taken is kP and relayed is 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerParser,
    ::testing::Values(
        ServerCase{"whole", {Data(1)}, kP, 1, false},
        ServerCase{"header_only", {Header(pkData, 1, -1, 3)}, {}, 0, false},
        ServerCase{"one_byte_at_a_time", Bytewise(Data(1)), kP, 1, false},
        ServerCase{"two_in_one_read", {Concat({Data(1), Data(1)})}, Concat({kP, kP}), 2, false},
        ServerCase{"length_minus_one", {Concat({Header(pkData, 1, -1, -1), Data(1)})}, {}, 0, true},
        ServerCase{
            "length_4081", {Concat({Header(pkData, 1, -1, 4081), Bytes(4081, 7)})}, {}, 0, true},
        ServerCase{
            "length_int_max", {Concat({Header(pkData, 1, -1, 0x7FFFFFFF), Data(1)})}, {}, 0, true},
        ServerCase{
            "unknown_kind", {Concat({Packet(6, 1, -1, Bytes(4, 9)), Data(1)})}, kP, 1, false},
        ServerCase{"wrong_length_for_kind",
                   {Concat({Packet(pkLogin, 1, 0, Bytes(31, 'x')), Data(1)})},
                   kP,
                   1,
                   false},
        // Claiming another member's packets, or the server's, cuts the
        // connection there.
        ServerCase{"forged_sender",
                   {Concat({Data(1), Data(2, -1, {7, 7}), Data(1)})},
                   kP,
                   1,
                   true,
                   TLeaveReason::Forged},
        ServerCase{"chat_as_the_server",
                   {Concat({Packet(pkChat, 0, -1, {'h', 'i'}), Data(1)})},
                   {},
                   0,
                   true,
                   TLeaveReason::Forged},
        ServerCase{"second_login",
                   {Concat({Data(1), Packet(pkLogin, 1, 0, Bytes(32, 'x')), Data(1)})},
                   kP,
                   1,
                   true,
                   TLeaveReason::Forged},
        ServerCase{"kinds_only_a_server_writes",
                   {Concat({Packet(pkWelcome, 1, -1, Int32Bytes(1)),
                            Packet(pkKeepAlive, 1, -1, Int32Bytes(0)),
                            Packet(pkMemberList, 1, -1, Bytes(256, 0)), Data(1)})},
                   kP,
                   1,
                   false},
        ServerCase{"target_outside_the_table",
                   {Concat({Data(1, 8, {5}), Data(1, -2, {5}), Data(1)})},
                   kP,
                   1,
                   false},
        ServerCase{"empty_data", {Concat({Data(1, -1, {}), Data(1)})}, kP, 1, false},
        // Honest copies only send data to everybody: data addressed to fewer
        // is neither taken nor relayed, so no copy's document differs.
        ServerCase{"to_the_server_only", {Data(1, 0)}, {}, 0, false},
        ServerCase{"to_one_member", {Concat({Data(1, 2), Data(1)})}, kP, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A login naming another slot, or a second one, cuts the connection that
// sent it: a member cannot complete a newcomer's join or rename itself.
TEST_F(ServerFixture, OnlyAConnectionsOwnFirstLoginCounts) {
  // A and B take slots 1 and 2, so the newcomer gets 3. A's login names slot 3, which is not its
  // own. B's names its own slot, but B has already logged in.
  RawClient& a = Join("A");
  RawClient& b = Join("B", "10.0.0.4");
  RawClient& newcomer = Connect("10.0.0.3");
  ASSERT_EQ(newcomer.Slot(), 3);
  Bytes forged(32, 0);
  forged[0] = 'X';
  a.Send(Packet(pkLogin, 3, 0, forged));
  b.Send(Packet(pkLogin, 2, 0, forged));
  net.Pump();
  EXPECT_TRUE(a.disconnected);
  EXPECT_TRUE(b.disconnected);
  EXPECT_FALSE(server->MemberLoggedIn(3));
  EXPECT_EQ(server->MemberAdmission(3), TAdmission::Pending);
  // Neither forged login started a join, so the last join slot is still B's.
  EXPECT_EQ(server->LastJoinSlot(), 2);  // no join begun for slot 3
  for (const char* name : {"A", "B"}) {
    ASSERT_NE(server->NextDeparture(), nullptr);
    EXPECT_EQ(server->NextDeparture()->Name, name);
    EXPECT_EQ(server->NextDeparture()->Reason, TLeaveReason::Forged);
    server->AckLeave();
  }
  // The checks below show the password must match exactly: a prefix or a longer string fails.
  newcomer.Login("N", "wrong");
  net.Pump();
  EXPECT_TRUE(server->LoggedIn());
  EXPECT_FALSE(server->MemberPasswordMatches(3, "secret"));
  EXPECT_TRUE(server->MemberPasswordMatches(3, "wrong"));
  EXPECT_FALSE(server->MemberPasswordMatches(3, "wron"));
  EXPECT_FALSE(server->MemberPasswordMatches(3, "wrong2"));
}

// Until admitted, a member's data and chat are neither taken nor relayed.
TEST_F(ServerFixture, DataAndChatOfAPendingMemberCountForNothing) {
  RawClient& a = Join("A");
  RawClient& pending = Connect("10.0.0.3");
  // Data and chat are sent both before the login and after it but before admission. None of them
  // may be counted.
  pending.Send(Data(2));
  pending.Send(Packet(pkChat, 2, -1, {'h', 'i'}));
  pending.Login("P", "secret");
  pending.Send(Data(2));
  net.Pump();
  Run(8);
  EXPECT_EQ(server->MemberDataAvailable(2), 0);
  EXPECT_EQ(chats, 0);
  EXPECT_TRUE(a.PacketsOf(pkData).empty());
  EXPECT_TRUE(a.PacketsOf(pkChat).empty());
  // Once admitted, the same member counts.
  ASSERT_TRUE(server->AdmitMember(2));
  pending.Send(Data(2));
  pending.Send(Packet(pkChat, 2, -1, {'h', 'i'}));
  net.Pump();
  Run(8);
  EXPECT_EQ(StreamOf(*server, 2), kP);
  EXPECT_EQ(server->TakeMemberChat(2), "hi");
  EXPECT_EQ(chats, 1);
  EXPECT_EQ(a.PacketsOf(pkData).size(), 1u);
  EXPECT_EQ(a.PacketsOf(pkChat).size(), 1u);
}

// Both chats fire the callback, but only the latest text is kept, and taking it empties the slot.
// A 2000-byte chat on its own comes back cut to its first 1023 bytes.
TEST_F(ServerFixture, ChatKeepsTheFirst1023BytesAndTheLastText) {
  RawClient& a = Join("A");
  a.Send(Packet(pkChat, 1, -1, Bytes(2000, 'z')));
  a.Send(Packet(pkChat, 1, -1, {'o', 'k'}));
  net.Pump();
  EXPECT_EQ(chats, 2);
  EXPECT_EQ(server->TakeMemberChat(1), "ok");
  EXPECT_EQ(server->TakeMemberChat(1), "");
  a.Send(Packet(pkChat, 1, -1, Bytes(2000, 'z')));
  net.Pump();
  EXPECT_EQ(server->TakeMemberChat(1), std::string(1023, 'z'));
}

// --- client side -----------------------------------------------------------

class ClientParser : public ::testing::Test {
 protected:
  // One Pump brings the connection up while the link is still connecting. The welcome, sent by
  // slot 0 to target 1 with payload 1, then gives the client slot 1 and makes it active, which
  // every later test takes as its start.
  ClientParser() {
    client = std::make_unique<TMySocket>(clientHost, WireText("CP949"));
    client->Connect("10.0.0.1", 9001, "GUEST", "");
    client->SetOnMembersChanged([this] { ++membersChanged; });
    client->SetOnChatReceived([this] { ++chats; });
    net.Pump();
    EXPECT_EQ(client->LinkState(), lsConnecting);
    Feed({Packet(pkWelcome, 0, 1, Int32Bytes(1))});
  }
  ~ClientParser() override { client.reset(); }
  // Pumps after each read, so each entry reaches the client as a separate arrival.
  void Feed(const std::vector<Bytes>& reads) {
    for (const Bytes& r : reads) {
      rawServer.Send(0, r);
      net.Pump();
    }
  }
  FakeNetwork net;
  RawServer rawServer{net, 9001};
  FakeTransport clientHost{net, "10.0.0.9"};
  std::unique_ptr<TMySocket> client;
  int membersChanged = 0;
  int chats = 0;
};

struct ClientCase {
  const char* name;
  std::vector<Bytes> reads;
  // fromSlot3 is what lands in slot 3's stream, a member relayed through the server.
  Bytes fromServer;  // what lands in the server's (slot 0) stream
  Bytes fromSlot3;
  bool closed;
};

class ClientTable : public ClientParser, public ::testing::WithParamInterface<ClientCase> {};

// Each row is fed after the constructor's welcome. A row with closed false expects the link to
// stay active.
TEST_P(ClientTable, Frames) {
  const ClientCase& c = GetParam();
  Feed(c.reads);
  EXPECT_EQ(StreamOf(*client, 0), c.fromServer);
  EXPECT_EQ(StreamOf(*client, 3), c.fromSlot3);
  EXPECT_EQ(client->LinkState(), c.closed ? lsClosed : lsActive);
}

// Senders outside the table, such as 9 and -1, are dropped without closing, and so are kinds the
// client does not take. Only a bad length closes the link: length_4081 closes on its header alone,
// with no payload sent.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientTable,
    ::testing::Values(
        ClientCase{"whole", {Data(0)}, kP, {}, false},
        ClientCase{"relayed_member", {Data(3)}, {}, kP, false},
        ClientCase{"one_byte_at_a_time", Bytewise(Data(3)), {}, kP, false},
        ClientCase{"two_in_one_read", {Concat({Data(0), Data(3)})}, kP, kP, false},
        ClientCase{"sender_9", {Concat({Data(9), Data(-1), Data(3)})}, {}, kP, false},
        ClientCase{"login_is_not_for_clients",
                   {Concat({Packet(pkLogin, 0, 1, Bytes(32, 'x')), Data(0)})},
                   kP,
                   {},
                   false},
        ClientCase{"wrong_length_for_kind",
                   {Concat({Packet(pkKeepAlive, 0, -1, Bytes(5, 0)),
                            Packet(pkMemberList, 0, -1, Bytes(255, 0)), Data(0)})},
                   kP,
                   {},
                   false},
        ClientCase{"unknown_kind", {Concat({Packet(99, 0, -1, {}), Data(0)})}, kP, {}, false},
        ClientCase{
            "length_minus_one", {Concat({Header(pkData, 0, -1, -1), Data(0)})}, {}, {}, true},
        ClientCase{"length_4081", {Header(pkData, 0, -1, 4081)}, {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A server cannot move a client to another identity after its welcome.
TEST_F(ClientParser, WelcomeIsTakenOnceAndOnlyForAClientSlot) {
  EXPECT_EQ(client->MyId(), 1);
  // The first welcome targets another slot and the second carries 0. Neither may change an
  // identity that is already set.
  Feed({Packet(pkWelcome, 0, 3, Int32Bytes(3)), Packet(pkWelcome, 0, 1, Int32Bytes(0))});
  EXPECT_EQ(client->MyId(), 1);
  // Exactly one login went out.
  for (int i = 0; i < 4; ++i) {
    // Extra flushes and pumps make sure a second login, if one were queued, would reach the raw
    // server before the count is taken.
    client->Flush();
    net.Pump();
  }
  EXPECT_EQ(SplitPackets(rawServer.Received(0)).size(), 1u);
}

TEST(ClientWelcome, OutOfRangeOrFromAMemberIsIgnored) {
  // Three bad welcomes are tried: one aimed at slot 0, one at slot 8, outside the table, and one
  // sent by member 2 instead of the server. Each gets a fresh network, so they cannot affect one
  // another.
  for (const Bytes& bad :
       {Packet(pkWelcome, 0, 0, Int32Bytes(0)), Packet(pkWelcome, 0, 8, Int32Bytes(8)),
        Packet(pkWelcome, 2, 1, Int32Bytes(1))}) {
    FakeNetwork net;
    RawServer raw(net, 9001);
    FakeTransport host(net, "10.0.0.9");
    TMySocket c(host, WireText("CP949"));
    c.Connect("10.0.0.1", 9001, "G", "");
    net.Pump();
    raw.Send(0, bad);
    net.Pump();
    // The client stays connecting with no identity, still waiting for a valid welcome.
    EXPECT_FALSE(c.LoggedIn());
    EXPECT_EQ(c.MyId(), 0);
    EXPECT_EQ(c.LinkState(), lsConnecting);
  }
}

TEST_F(ClientParser, MemberListSetsTheTableAndMarksFreedStreams) {
  Bytes list(256, 0);
  std::copy_n("HOST", 4, list.begin());
  std::copy_n("B", 1, list.begin() + 64);
  // These offsets put slot 2's name at 64 and its address at 80. Slot 1's part of the list stays
  // zero, so slot 1 is free.
  std::copy_n("10.0.0.3", 8, list.begin() + 80);
  // The Data(2) sent first leaves 3 bytes in slot 2's stream before the list arrives; those 3
  // bytes are what the freed mark later records.
  Feed({Data(2), Packet(pkMemberList, 0, -1, list)});
  EXPECT_EQ(client->MemberCount(), 2);
  EXPECT_TRUE(client->MemberInUse(0));
  EXPECT_FALSE(client->MemberInUse(1));
  EXPECT_TRUE(client->MemberInUse(2));
  EXPECT_EQ(client->GetMemberAddress(2), "10.0.0.3");
  EXPECT_EQ(membersChanged, 1);
  // Slot 2 goes free after 3 bytes of its stream: the mark says where the
  // old holder's bytes end.
  Bytes alone(256, 0);
  std::copy_n("HOST", 4, alone.begin());
  Feed({Packet(pkMemberList, 0, -1, alone)});
  EXPECT_EQ(client->MemberCount(), 1);
  // The mark equals the 3 bytes received on slot 2 before it was freed. A later holder's bytes
  // start after that point.
  EXPECT_EQ(client->MemberFreedMarks(2), std::vector<uint64_t>{3});
  // Acknowledging removes the mark, so each mark is handled once.
  client->AckMemberFreedMark(2);
  EXPECT_TRUE(client->MemberFreedMarks(2).empty());
}

TEST_F(ClientParser, ChatFromAMember) {
  // Chat arrives as two CP949 bytes and is taken out as the three-byte UTF-8 form of the same
  // text.
  Feed({Packet(pkChat, 2, -1, {0xC7, 0xD1})});
  EXPECT_EQ(chats, 1);
  EXPECT_EQ(client->TakeMemberChat(2), "\xED\x95\x9C");
}

}  // namespace
