// The room's join handshake as the program runs it (TNetRoom on its 250 ms
// timer and the tick's room steps), on the fake network. The first byte is
// the set-up (fuzz/support/room_support.h): on the serving side the input is
// what a joining member sends (its login, then whatever it likes) while an
// honest member is in; on the joining side it is what the server sends (the
// welcome, the member list, the join reply, the room's events). Nothing may
// crash; the copy's room stays the shape every copy builds, its socket
// within its caps, and a served room goes on whatever the newcomer does.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/room_support.h"
#include "net/my_socket.h"
#include "platform/clock.h"

namespace {

using fuzz::RawEnd;
using fuzz::RoomCopy;

struct Run {
  FakeClock& clock;
  FakeNetwork& net;
  RoomCopy& copy;
  std::function<void()> drain;

  void Turns(int n, uint32_t stepMs) {
    for (int i = 0; i < n; ++i) {
      net.Pump();
      copy.Turn();
      drain();
      clock.Advance(stepMs);
      copy.Check();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::UseFuzzBudget();
  const fuzz::JoinSetup setup = fuzz::DecodeJoinSetup(data[0]);
  ++data, --size;

  FakeClock clock(5000);
  ScopedClock scoped(clock);
  FakeNetwork net;
  FakeTransport transport(net, setup.Joining ? "10.0.0.2" : "10.0.0.1");
  RoomCopy copy(transport);
  const TRoomSettings settings = fuzz::JoinSettings(setup);
  RawEnd other(net, setup.Joining ? "10.0.0.1" : "10.0.0.2");
  RawEnd honest(net, "10.0.0.3");
  Run run{clock, net, copy, [&] {
            other.Drain();
            honest.Drain();
          }};

  if (!setup.Joining) {
    if (!copy.room.StartServer(settings)) std::abort();
    honest.Connect();
    run.Turns(2, TNetRoom::kTimerMs);
    honest.Login("B", fuzz::kRoomPassword);
    run.Turns(6, TNetRoom::kTimerMs);
    const int32_t slot = honest.Slot();
    if (slot != 1 || copy.room.RoomSocket->MemberAdmission(slot) != TAdmission::Admitted)
      std::abort();  // the target's own set-up failed
    other.Connect();
    net.Pump();
  } else {
    other.Listen();
    copy.room.StartClient(settings);
    net.Pump();
  }
  for (size_t at = 0; at < size; at += setup.Piece) {
    other.Send(data + at, std::min(setup.Piece, size - at));
    run.Turns(2, setup.StepMs);
  }
  // The handshake's later steps and deadlines.
  run.Turns(12, setup.StepMs);
  if (!setup.Joining) {
    // Whatever the newcomer did, the room and its honest member are still in.
    if (copy.room.RoomPhase == rpNone || !copy.room.Doc()) std::abort();
    const TMySocket& s = *copy.room.RoomSocket;
    if (!s.MemberInUse(1) || s.MemberAdmission(1) != TAdmission::Admitted) std::abort();
  }
  return 0;
}
