// The bytes of every packet kind, as running copies exchange them, and the
// texts inside them.
#include <gtest/gtest.h>

#include "net/wire_text.h"
#include "platform/settings.h"
#include "support/net_test_util.h"

namespace {

Bytes QueuedBytes(const TMySocket& s) {
  return Bytes(s.SendQueueBytes(), s.SendQueueBytes() + s.SendQueueHeld());
}

class WireGolden : public ServerFixture {};

TEST_F(WireGolden, WelcomeForSlotTwoIsTheFirstPacketItReceives) {
  Join("A");
  RawClient& second = Connect("10.0.0.3");
  const Bytes& got = second.Received();
  ASSERT_GE(got.size(), 20u);
  EXPECT_EQ(ToHex(Bytes(got.begin(), got.begin() + 20)),
            "01 00 00 00 00 00 00 00 02 00 00 00 04 00 00 00 02 00 00 00");
}

TEST_F(WireGolden, KeepAliveAfterTheFirstLogin) {
  RawClient& a = Join("A");
  Run(5);
  clock.Advance(30001);
  Run(3);
  auto keepAlives = a.PacketsOf(pkKeepAlive);
  ASSERT_EQ(keepAlives.size(), 1u);
  const Bytes wireForm = Concat({Header(pkKeepAlive, 0, -1, 4), keepAlives[0].payload});
  EXPECT_EQ(ToHex(wireForm), "03 00 00 00 00 00 00 00 ff ff ff ff 04 00 00 00 00 00 00 00");
}

TEST(WireGoldenQueue, MemberListOfAFreshServer) {
  FakeNetwork net;
  FakeTransport host(net, "10.0.0.1");
  TMySocket s(host, WireText("CP949"));
  ASSERT_TRUE(s.StartServer(9001, "HOST", ""));
  s.SendMemberList();
  Bytes expected = FromHex("04000000 00000000 ffffffff 00010000 484f5354");
  expected.resize(16 + 256, 0);
  EXPECT_EQ(QueuedBytes(s), expected);
}

TEST(WireGoldenQueue, DataIsCutAt4080AndNeverEmptyOrNegative) {
  FakeNetwork net;
  FakeTransport host(net, "10.0.0.1");
  TMySocket s(host, WireText("CP949"));
  ASSERT_TRUE(s.StartServer(9001, "HOST", ""));
  Bytes big(5000, 0xAB);
  EXPECT_EQ(s.SendData(-1, big.data(), 5000), 4080);
  Bytes q = QueuedBytes(s);
  ASSERT_EQ(q.size(), 16u + 4080u);
  EXPECT_EQ(ToHex(Bytes(q.begin(), q.begin() + 16)),
            "00 00 00 00 00 00 00 00 ff ff ff ff f0 0f 00 00");
  // A caller that computed a negative or empty rest queues nothing.
  EXPECT_EQ(s.SendData(-1, big.data(), 0), 0);
  EXPECT_EQ(s.SendData(-1, big.data(), -5), 0);
  // Targets outside the table never enter the queue.
  EXPECT_EQ(s.SendData(8, big.data(), 10), 0);
  EXPECT_EQ(s.SendData(-2, big.data(), 10), 0);
  EXPECT_EQ(s.SendQueueHeld(), 16 + 4080);
  // Other kinds clamp; a join-reply value is a 20-byte packet to its slot.
  const Bytes v = Int32Bytes(10007);
  EXPECT_EQ(s.SendData(2, v.data(), 4), 4);
  q = QueuedBytes(s);
  EXPECT_EQ(ToHex(Bytes(q.end() - 20, q.end())),
            "00 00 00 00 00 00 00 00 02 00 00 00 04 00 00 00 17 27 00 00");
}

// A client socket behind a hand-driven server: what it writes on its own.
class ClientWire : public ::testing::Test {
 protected:
  ClientWire() {
    client = std::make_unique<TMySocket>(clientHost, WireText("CP949"));
    client->Connect("10.0.0.1", 9001, "GUEST", "");
    net.Pump();
  }
  ~ClientWire() override { client.reset(); }
  FakeNetwork net;
  RawServer rawServer{net, 9001};
  FakeTransport clientHost{net, "10.0.0.9"};
  std::unique_ptr<TMySocket> client;
};

TEST_F(ClientWire, LoginAndChatFromSlotOne) {
  ASSERT_EQ(rawServer.accepted.size(), 1u);
  rawServer.Send(0, Packet(pkWelcome, 0, 1, Int32Bytes(1)));
  net.Pump();
  EXPECT_EQ(client->MyId(), 1);
  EXPECT_EQ(client->LinkState(), lsActive);
  client->SendChat("hi");
  for (int i = 0; i < 3; ++i) {
    client->Flush();
    net.Pump();
  }
  Bytes login = FromHex("02000000 01000000 00000000 20000000 4755455354");
  login.resize(48, 0);
  const Bytes chat = FromHex("05000000 01000000 ffffffff 02000000 6869");
  EXPECT_EQ(rawServer.Received(0), Concat({login, chat}));
}

TEST(WireText, Cp949NamesAreCutAtACharacterBoundary) {
  WireText text("CP949");
  // "한글" is c7d1 b1db in CP949.
  const std::string hangul = "\xED\x95\x9C\xEA\xB8\x80";
  const std::string encoded = text.Encode(hangul, 16);
  EXPECT_EQ(ToHex(Bytes(encoded.begin(), encoded.end())), "c7 d1 b1 db");
  EXPECT_EQ(text.Decode(encoded), hangul);
  // Nine Hangul syllables (18 bytes) keep eight; "a" + eight keeps seven.
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "\xED\x95\x9C";
  EXPECT_EQ(text.Encode(nine, 16).size(), 16u);
  EXPECT_EQ(text.Encode("a" + nine, 16).size(), 15u);
  // A cut lead byte decodes as a replacement, not as garbage.
  EXPECT_EQ(text.Decode("\xC7"), "\xEF\xBF\xBD");
  // An unknown code page falls back to the default.
  EXPECT_EQ(WireText("NO-SUCH-CODEPAGE").CodePage(), "CP949");
}

TEST(WireText, TheCodePageIsASetting) {
  MemorySettingsStore store;
  ScopedSettings scoped(store);
  EXPECT_EQ(WireText::FromSettings().CodePage(), "CP949");
  store.WriteString(kQuilloramaKey, WireText::kSettingName, "UTF-8");
  const WireText utf8 = WireText::FromSettings();
  EXPECT_EQ(utf8.CodePage(), "UTF-8");
  EXPECT_EQ(utf8.Encode("\xED\x95\x9C", 16), "\xED\x95\x9C");
}

// Names of 16 characters travel without a terminator and are read back
// whole; longer ones arrive cut to 16 bytes.
class NameLengths : public ServerFixture {};

TEST_F(NameLengths, SixteenTravelWholeTwentyArriveCut) {
  const std::string sixteen = "ABCDEFGHIJKLMNOP";
  RawClient& a = Connect();
  a.Login(sixteen);
  net.Pump();
  EXPECT_EQ(server->GetMemberName(1), sixteen);
  ASSERT_TRUE(server->AdmitMember(1));
  server->SetAcceptLock(false);

  FakeTransport guestHost(net, "10.0.0.7");
  TMySocket guest(guestHost, WireText("CP949"));
  guest.Connect("10.0.0.1", kPort, "ABCDEFGHIJKLMNOPQRST", "");
  net.Pump();
  for (int i = 0; i < 4; ++i) {
    guest.Flush();
    Run();
  }
  EXPECT_EQ(server->GetMemberName(2), sixteen);
  ASSERT_TRUE(server->AdmitMember(2));
  Run(6);
  // The member list names both in full 16-byte fields with no terminator.
  auto lists = a.PacketsOf(pkMemberList);
  ASSERT_FALSE(lists.empty());
  const Bytes& last = lists.back().payload;
  EXPECT_EQ(std::string(last.begin() + 32, last.begin() + 48), sixteen);
  EXPECT_EQ(std::string(last.begin() + 48, last.begin() + 56), "10.0.0.2");
  EXPECT_EQ(std::string(last.begin() + 64, last.begin() + 80), sixteen);
  EXPECT_EQ(guest.GetMemberName(2), sixteen);
  EXPECT_EQ(guest.GetMemberName(0), "HOST");
  EXPECT_EQ(guest.MemberCount(), 3);
}

// Names and passwords are cut at 16 bytes exactly, as every peer cuts them:
// "a" and eight Hangul syllables (17 bytes) keep the first byte of the last
// syllable, which decodes as a replacement character.
TEST_F(NameLengths, AKoreanPasswordOfSeventeenBytesIsCutAtSixteenAndMatches) {
  WireText text("CP949");
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "\xED\x95\x9C";
  const std::string password = "a" + eight;
  const std::string field = text.EncodeField(password);
  ASSERT_EQ(field.size(), 16u);
  EXPECT_EQ(static_cast<uint8_t>(field[15]), 0xC7);
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += "\xED\x95\x9C";
  EXPECT_EQ(text.Decode(field), "a" + seven + "\xEF\xBF\xBD");

  // A peer's login carrying the 16 cut bytes matches the room password.
  server->Close();
  ASSERT_TRUE(server->StartServer(kPort, "HOST", password));
  RawClient& a = Connect();
  a.Login("A", field);
  net.Pump();
  EXPECT_TRUE(server->MemberPasswordMatches(1, password));
  // And our own client sends exactly those bytes.
  RawServer raw(net, 9002);
  FakeTransport guestHost(net, "10.0.0.7");
  TMySocket guest(guestHost, text);
  guest.Connect("10.0.0.1", 9002, "\xED\x95\x9C" + eight, password);
  net.Pump();
  raw.Send(0, Packet(pkWelcome, 0, 1, Int32Bytes(1)));
  net.Pump();
  guest.Flush();
  net.Pump();
  const Bytes got = raw.Received(0);
  ASSERT_GE(got.size(), 48u);
  EXPECT_EQ(std::string(got.begin() + 32, got.begin() + 48), field);
  // The 18-byte name is cut inside nothing: eight whole syllables.
  EXPECT_EQ(std::string(got.begin() + 16, got.begin() + 32), text.EncodeField(eight));
}

}  // namespace
