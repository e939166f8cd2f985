// The room's frame parser at the server: a member's connection delivers the
// input in pieces (sizes from the first byte), before or after the member was
// admitted, while an honest member takes the relays. Nothing may crash, and
// what the server holds stays within its caps.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "net/fake_transport.h"
#include "net/my_socket.h"
#include "net/wire.h"
#include "platform/clock.h"

namespace {

constexpr uint16_t kPort = 9001;

// A member written by hand on the fake network.
class Peer : public IConnectionHandler {
 public:
  Peer(FakeNetwork& net, const char* address) : transport_(net, address) {
    std::string error;
    connection_ = transport_.Connect("10.0.0.1", kPort, this, error);
  }
  void Send(const uint8_t* data, size_t size) {
    if (connection_) connection_->Send(data, static_cast<int64_t>(size));
  }
  void Login(const char* name) {
    uint8_t packet[wire::kHeaderSize + wire::kLoginLength] = {};
    wire::PutHeader(packet, {pkLogin, 0, 0, wire::kLoginLength});
    for (int i = 0; name[i] && i < wire::kTextField; ++i)
      packet[wire::kHeaderSize + i] = static_cast<uint8_t>(name[i]);
    Send(packet, sizeof packet);
  }
  void Drain() {
    uint8_t buf[4096];
    while (connection_ && connection_->BytesAvailable() > 0) connection_->Read(buf, sizeof buf);
  }
  void OnConnected(IConnection&) override {}
  void OnReadable(IConnection&) override {}
  void OnDisconnected(IConnection&) override {}
  void OnConnectFailed(IConnection&, const std::string&) override {}

 private:
  FakeTransport transport_;
  std::unique_ptr<IConnection> connection_;
};

void Run(TMySocket& server, FakeNetwork& net, Peer& honest) {
  for (int i = 0; i < 4; ++i) {
    server.Flush();
    net.Pump();
    honest.Drain();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr size_t kPieces[4] = {1, 13, 512, 1 << 20};
  const uint8_t setup = data[0];
  const bool admitFirst = (setup & 1) != 0;
  const size_t piece = kPieces[(setup >> 1) & 3];
  ++data, --size;

  FakeClock clock(1000);
  ScopedClock scoped(clock);
  FakeNetwork net;
  FakeTransport host(net, "10.0.0.1");
  TMySocket server(host, WireText("CP949"));
  if (!server.StartServer(kPort, "HOST", "")) std::abort();
  Peer honest(net, "10.0.0.3");
  net.Pump();
  honest.Login("B");
  net.Pump();
  server.AdmitMember(1);
  server.SetAcceptLock(false);
  Peer fuzzed(net, "10.0.0.2");
  net.Pump();
  if (admitFirst) {
    fuzzed.Login("A");
    net.Pump();
    server.AdmitMember(2);
  }
  Run(server, net, honest);

  std::vector<uint8_t> taken(4096);
  for (size_t at = 0; at < size; at += piece) {
    fuzzed.Send(data + at, std::min(piece, size - at));
    net.Pump();
    // The verdict comes a little later than the login, as the handshake's
    // timer gives it.
    if (!admitFirst && server.MemberLoggedIn(2) &&
        server.MemberAdmission(2) == TAdmission::LoginSeen)
      server.AdmitMember(2);
    for (int slot = 0; slot < wire::kSlotCount; ++slot) {
      const int32_t n = std::min<int32_t>(server.MemberDataAvailable(slot), 4096);
      if (n > 0 && !server.ReadMemberData(slot, taken.data(), n)) std::abort();
      server.TakeMemberChat(slot);
    }
    while (server.NextDeparture()) server.AckLeave();
    server.AckJoin();
    clock.Advance(700);
    Run(server, net, honest);
  }
  if (server.HeldBytes() > 8 * TMySocket::kBacklogCap) std::abort();
  return 0;
}
