// The room's frame parser at a client: the server's side of the connection
// sends the input in pieces (sizes from the first byte). Nothing may crash,
// and what the client holds stays within its caps.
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

// A server written by hand: it keeps the connection it accepted.
class RawServer : public IListenerHandler {
 public:
  explicit RawServer(FakeNetwork& net) : transport_(net, "10.0.0.1") {
    std::string error;
    listener_ = transport_.Listen(kPort, error);
    if (!listener_) std::abort();
    listener_->SetHandler(this);
  }
  void OnNewConnection(std::unique_ptr<IConnection> connection) override {
    if (!accepted_) accepted_ = std::move(connection);
  }
  void Send(const uint8_t* data, size_t size) {
    if (accepted_) accepted_->Send(data, static_cast<int64_t>(size));
  }
  void Drain() {
    uint8_t buf[4096];
    while (accepted_ && accepted_->BytesAvailable() > 0) accepted_->Read(buf, sizeof buf);
  }

 private:
  FakeTransport transport_;
  std::unique_ptr<IListener> listener_;
  std::unique_ptr<IConnection> accepted_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr size_t kPieces[4] = {1, 13, 512, 1 << 20};
  const size_t piece = kPieces[data[0] & 3];
  ++data, --size;

  FakeClock clock(1000);
  ScopedClock scoped(clock);
  FakeNetwork net;
  RawServer server(net);
  FakeTransport host(net, "10.0.0.2");
  TMySocket client(host, WireText("CP949"));
  client.Connect("10.0.0.1", kPort, "A", "");
  net.Pump();

  std::vector<uint8_t> taken(4096);
  for (size_t at = 0; at < size; at += piece) {
    server.Send(data + at, std::min(piece, size - at));
    net.Pump();
    for (int slot = 0; slot < wire::kSlotCount; ++slot) {
      const int32_t n = std::min<int32_t>(client.MemberDataAvailable(slot), 4096);
      if (n > 0 && !client.ReadMemberData(slot, taken.data(), n)) std::abort();
      client.TakeMemberChat(slot);
      client.GetMemberName(slot);
    }
    while (client.NextDeparture()) client.AckLeave();
    client.AckJoin();
    client.Flush();
    net.Pump();
    server.Drain();
    clock.Advance(700);
  }
  if (client.HeldBytes() > 8 * TMySocket::kBacklogCap) std::abort();
  return 0;
}
