/*
 * Builds packets byte by byte in the wire header layout, splits received byte runs back into whole
 * packets, and drives hand-made peers on the fake network. RawClient and RawServer read lazily:
 * each call to Received drains whatever the connection holds into a kept buffer, so later parsing
 * sees everything received so far. ServerFixture pumps the network after each connect or login, so
 * the server has handled those events before a test inspects it.
 */
#include "net_test_util.h"

#include <cctype>
#include <cstdio>

Bytes Int32Bytes(int32_t v) {
  Bytes b(4);
  wire::PutInt32(b.data(), v);
  return b;
}

Bytes Header(int32_t kind, int32_t sender, int32_t target, int32_t length) {
  Bytes b(wire::kHeaderSize);
  wire::PutHeader(b.data(), PacketHeader{kind, sender, target, length});
  return b;
}

Bytes Packet(int32_t kind, int32_t sender, int32_t target, const Bytes& payload) {
  Bytes b = Header(kind, sender, target, static_cast<int32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Only hex digits are kept, so spaces and '|' drop out; an odd trailing digit is ignored, e.g.
// "abc" gives the single byte 0xab.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    if (i) s += ' ';
    s += buf;
  }
  return s;
}

std::vector<ParsedPacket> SplitPackets(const Bytes& bytes) {
  std::vector<ParsedPacket> out;
  size_t pos = 0;
  // The loop stops at a partial header, at a length the wire layer will not frame (everything
  // after it is dropped), or at a partial body.
  while (bytes.size() - pos >= static_cast<size_t>(wire::kHeaderSize)) {
    const PacketHeader h = wire::GetHeader(bytes.data() + pos);
    if (!wire::LengthFrameable(h.Length)) break;
    const size_t size = wire::kHeaderSize + static_cast<size_t>(h.Length);
    if (bytes.size() - pos < size) break;
    out.push_back(ParsedPacket{h, Bytes(bytes.begin() + static_cast<long>(pos) + wire::kHeaderSize,
                                        bytes.begin() + static_cast<long>(pos + size))});
    pos += size;
  }
  return out;
}

RawClient::RawClient(FakeNetwork& net, const std::string& localAddress, uint16_t port)
    : transport_(net, localAddress) {
  std::string error;
  connection_ = transport_.Connect("10.0.0.1", port, this, error);
}

RawClient::~RawClient() = default;

void RawClient::Send(const Bytes& bytes) {
  ASSERT_EQ(connection_->Send(bytes.data(), static_cast<int64_t>(bytes.size())),
            static_cast<int64_t>(bytes.size()));
}

// New bytes are appended, not swapped in, so repeated calls keep what earlier calls read and
// packets split from the result start at the first byte ever received.
const Bytes& RawClient::Received() {
  const int64_t n = connection_->BytesAvailable();
  if (n > 0) {
    const size_t old = received_.size();
    received_.resize(old + static_cast<size_t>(n));
    connection_->Read(received_.data() + old, n);
  }
  return received_;
}

std::vector<ParsedPacket> RawClient::PacketsOf(int32_t kind) {
  std::vector<ParsedPacket> out;
  for (auto& p : Packets())
    if (p.h.Kind == kind) out.push_back(p);
  return out;
}

// Re-parses everything received on each call; before any welcome this is -1, and a Login sent then
// carries -1 as its sender.
int32_t RawClient::Slot() {
  auto welcomes = PacketsOf(pkWelcome);
  return welcomes.empty() ? -1 : wire::GetInt32(welcomes.front().payload.data());
}

// The payload is zero-filled, so a name or password shorter than its field is padded with zeros;
// the password starts at kTextField.
void RawClient::Login(const std::string& name, const std::string& password) {
  Bytes payload(wire::kLoginLength, 0);
  std::copy(name.begin(), name.end(), payload.begin());
  std::copy(password.begin(), password.end(), payload.begin() + wire::kTextField);
  Send(Packet(pkLogin, Slot(), 0, payload));
}

void RawClient::Close() {
  connection_->Close();
}

RawServer::RawServer(FakeNetwork& net, uint16_t port) : transport_(net, "10.0.0.1") {
  std::string error;
  listener_ = transport_.Listen(port, error);
  listener_->SetHandler(this);
}

// at() throws for an index no connection has been accepted for yet.
void RawServer::Send(size_t i, const Bytes& bytes) {
  accepted.at(i)->Send(bytes.data(), static_cast<int64_t>(bytes.size()));
}

Bytes RawServer::Received(size_t i) {
  // One buffer per accepted connection, created on first use of its index.
  if (received_.size() <= i) received_.resize(i + 1);
  const int64_t n = accepted.at(i)->BytesAvailable();
  if (n > 0) {
    const size_t old = received_[i].size();
    received_[i].resize(old + static_cast<size_t>(n));
    accepted[i]->Read(received_[i].data() + old, n);
  }
  return received_[i];
}

ServerFixture::ServerFixture() {
  server = std::make_unique<TMySocket>(host, WireText("CP949"));
  EXPECT_TRUE(server->StartServer(kPort, "HOST", "secret"));
  server->SetOnMembersChanged([this] { ++membersChanged; });
  server->SetOnChatReceived([this] { ++chats; });
}

ServerFixture::~ServerFixture() {
  server.reset();
  clients.clear();
}

RawClient& ServerFixture::Connect(const std::string& address) {
  clients.push_back(std::make_unique<RawClient>(net, address, kPort));
  net.Pump();
  return *clients.back();
}

// The accept lock is cleared so that a later login is handled at once instead of waiting behind
// this join.
RawClient& ServerFixture::Join(const std::string& name, const std::string& address) {
  RawClient& c = Connect(address);
  c.Login(name, "secret");
  net.Pump();
  EXPECT_TRUE(server->AdmitMember(c.Slot()));
  server->SetAcceptLock(false);
  return c;
}

void ServerFixture::Run(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    // Each round flushes the server's queues, then delivers, so bytes offered in round n arrive
    // before round n+1 flushes.
    server->Flush();
    net.Pump();
  }
}
