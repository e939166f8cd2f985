// Helpers for the room socket tests: hand-made packets, a splitter for what a
// peer received, and hand-driven peers on the fake network.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/fake_transport.h"
#include "net/my_socket.h"
#include "net/wire.h"
#include "platform/clock.h"

using Bytes = std::vector<uint8_t>;

Bytes Int32Bytes(int32_t v);
Bytes Packet(int32_t kind, int32_t sender, int32_t target, const Bytes& payload);
// A header whose Length says `length`, whatever follows.
Bytes Header(int32_t kind, int32_t sender, int32_t target, int32_t length);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes FromHex(const std::string& hex);  // spaces and '|' ignored
std::string ToHex(const Bytes& bytes);

struct ParsedPacket {
  PacketHeader h;
  Bytes payload;
};
// Whole packets of a byte run (a partial tail is ignored).
std::vector<ParsedPacket> SplitPackets(const Bytes& bytes);

// A client written by hand: it sends whatever bytes the test gives it and
// keeps everything it received.
class RawClient : public IConnectionHandler {
 public:
  RawClient(FakeNetwork& net, const std::string& localAddress, uint16_t port);
  ~RawClient() override;
  void Send(const Bytes& bytes);
  // Everything received so far.
  const Bytes& Received();
  std::vector<ParsedPacket> Packets() { return SplitPackets(Received()); }
  // Packets of one kind received so far.
  std::vector<ParsedPacket> PacketsOf(int32_t kind);
  // The slot named by the first welcome, or -1.
  int32_t Slot();
  void Login(const std::string& name, const std::string& password = "");
  void Close();
  bool connected = false;
  bool disconnected = false;
  bool failed = false;
  FakeConnection& Fake() { return static_cast<FakeConnection&>(*connection_); }
  // The server's end of this connection (to script how it takes bytes).
  FakeEnd& ServerEnd() { return *Fake().PeerEnd(); }

  void OnConnected(IConnection&) override { connected = true; }
  void OnReadable(IConnection&) override {}
  void OnDisconnected(IConnection&) override { disconnected = true; }
  void OnConnectFailed(IConnection&, const std::string&) override { failed = true; }

 private:
  FakeTransport transport_;
  std::unique_ptr<IConnection> connection_;
  Bytes received_;
};

// A server written by hand, to feed a client socket chosen bytes.
class RawServer : public IListenerHandler {
 public:
  RawServer(FakeNetwork& net, uint16_t port);
  void OnNewConnection(std::unique_ptr<IConnection> connection) override {
    accepted.push_back(std::move(connection));
  }
  void Send(size_t i, const Bytes& bytes);
  Bytes Received(size_t i);
  std::vector<std::unique_ptr<IConnection>> accepted;

 private:
  FakeTransport transport_;
  std::unique_ptr<IListener> listener_;
  std::vector<Bytes> received_;
};

// A server socket on the fake network with a fake clock, and helpers to bring
// hand-driven members in.
class ServerFixture : public ::testing::Test {
 protected:
  static constexpr uint16_t kPort = 9001;
  ServerFixture();
  ~ServerFixture() override;

  // Connects a raw client and lets the server accept it.
  RawClient& Connect(const std::string& address = "10.0.0.2");
  // Connects, logs in and admits (as the join handshake would), then clears
  // the accept lock.
  RawClient& Join(const std::string& name, const std::string& address = "10.0.0.2");
  // Flushes and delivers `rounds` times.
  void Run(int rounds = 1);

  FakeClock clock{1000};
  ScopedClock scopedClock{clock};
  FakeNetwork net;
  FakeTransport host{net, "10.0.0.1"};
  std::unique_ptr<TMySocket> server;
  std::vector<std::unique_ptr<RawClient>> clients;
  int membersChanged = 0;
  int chats = 0;
};
