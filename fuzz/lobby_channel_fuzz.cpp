// The lobby channel: the input is what a lobby program writes to the
// program's local channel, taken in pieces by the channel's own line buffer
// and checked line by line as the channel checks them. The first byte is the
// set-up: bits 0-1 the piece sizes; bits 2-3 pad the first line with spaces
// in front (inside a JSON line they are whitespace) to exactly the size cap
// (1), to one byte past it (2: the connection must be dropped before any line
// is taken), or by the cap (3), since inputs are shorter than that. A checked launch must hold only
// values in the network window's ranges and clean, capped strings; the first one starts its room
// (on the fake network, as the program would), later ones are refused as they are while a room is
// open. Nothing may crash, and no more than one line is held.
#include <QByteArray>
#include <QString>
#include <cstdlib>
#include <memory>

#include "app/room/lobby_channel.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/room_support.h"
#include "net/fake_transport.h"
#include "platform/clock.h"

namespace {

bool InRange(int32_t v, int32_t lo, int32_t hi) {
  return v >= lo && v <= hi;
}

// What the channel promises of a string: at most the cap, whole UTF-8
// characters, no control characters.
void CheckText(const std::string& s) {
  if (s.size() > size_t{kLobbyMaxText}) std::abort();
  const QString text = QString::fromStdString(s);
  if (text.toUtf8().toStdString() != s) std::abort();
  for (QChar c : text)
    if (c.category() == QChar::Other_Control) std::abort();
}

void CheckLaunch(const TLobbyLaunch& l) {
  CheckText(l.User);
  CheckText(l.Password);
  CheckText(l.IPAddress);
  if (!InRange(l.Port, 0, 65535)) std::abort();
  if (l.IsServer && (!InRange(l.X, 1, TNetRoom::kMaxSide) || !InRange(l.Y, 1, TNetRoom::kMaxSide) ||
                     !InRange(l.MaxConnections, 2, 4) || !InRange(l.Layer, 1, 4)))
    std::abort();
}

bool SameLaunch(const TLobbyLaunch& a, const TLobbyLaunch& b) {
  if (a.IsServer != b.IsServer || a.User != b.User || a.Password != b.Password ||
      a.IPAddress != b.IPAddress || a.Port != b.Port)
    return false;
  return !a.IsServer ||
         (a.X == b.X && a.Y == b.Y && a.MaxConnections == b.MaxConnections && a.Layer == b.Layer);
}

// The room the launch starts, on the fake network, through its first
// handshake steps; then closed as the program closes it.
void StartRoom(const TLobbyLaunch& launch) {
  FakeClock clock(1000);
  ScopedClock scoped(clock);
  FakeNetwork net;
  FakeTransport transport(net, "10.0.0.1");
  fuzz::RoomCopy copy(transport);
  TNetRoom& room = copy.room;
  TRoomSettings base;
  base.Width = 40;  // the network window's values, for a client launch
  base.Height = 30;
  const TRoomSettings settings = LaunchSettings(launch, base);
  if (launch.IsServer) {
    if (room.StartServer(settings)) {
      const Document* d = room.Doc();
      if (!d || d->Paper.Width() != launch.X || d->Paper.Height() != launch.Y) std::abort();
      if (room.MaxMembers != launch.MaxConnections || room.LayersPerMember != launch.Layer)
        std::abort();
    }
  } else {
    room.StartClient(settings);
  }
  for (int i = 0; i < 3 && room.RoomSocket; ++i) {
    net.Pump();
    room.TimerStep();
    clock.Advance(TNetRoom::kTimerMs);
  }
  room.StopNetwork();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::EnsureQtApplication();
  fuzz::UseFuzzBudget();
  static constexpr qint64 kPieces[4] = {1, 7, 4096, 1 << 20};
  const qint64 piece = kPieces[data[0] & 3];
  const int pad = (data[0] >> 2) & 3;
  ++data, --size;
  QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (pad != 0) {
    const qsizetype nl = input.indexOf('\n');
    const qsizetype first = nl >= 0 ? nl : input.size();
    const qsizetype to = pad == 1   ? kLobbyMaxLine
                         : pad == 2 ? kLobbyMaxLine + 1
                                    : first + kLobbyMaxLine;
    if (to > first) input.prepend(QByteArray(to - first, ' '));
  }
  data = reinterpret_cast<const uint8_t*>(input.constData());
  size = static_cast<size_t>(input.size());

  bool roomOpen = false;
  int taken = 0;
  const auto take = [&](QByteArray& line) {
    ++taken;
    if (line.size() > kLobbyMaxLine) std::abort();
    if (line.endsWith('\r')) line.chop(1);
    if (line.trimmed().isEmpty()) return;
    TLobbyMessage m = ParseLobbyLine(line);
    if (m.Verdict == TLobbyVerdict::BadValue && m.BadName.empty()) std::abort();
    if (m.Verdict != TLobbyVerdict::Launch) return;
    CheckLaunch(m.Launch);
    // What the channel let through reads back the same: cleaning and
    // clamping are done once and for all.
    TLobbyMessage again = ParseLobbyLine(fuzz::LobbyLaunchLine(m.Launch));
    if (again.Verdict != TLobbyVerdict::Launch || !SameLaunch(again.Launch, m.Launch)) std::abort();
    again.Launch.Wipe();
    if (!roomOpen) {
      roomOpen = true;
      StartRoom(m.Launch);
    }
    m.Launch.Wipe();
    if (!m.Launch.Password.empty()) std::abort();
  };

  // The connection's bytes as its socket hands them over: no more than the
  // buffer's budget and what has arrived of the current piece.
  TLobbyLineBuffer buffer;
  size_t at = 0;
  bool open = true;
  while (at < size && open) {
    size_t arrived = std::min<size_t>(static_cast<size_t>(piece), size - at);
    while (arrived > 0) {
      const auto n = std::min<size_t>(arrived, static_cast<size_t>(buffer.ReadBudget()));
      const QByteArray bytes(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(n));
      at += n;
      arrived -= n;
      if (!buffer.Append(bytes, take)) {
        open = false;  // past the cap: the connection is dropped
        break;
      }
    }
  }
  if (open) {
    QByteArray rest = buffer.TakeRest();
    if (rest.size() > kLobbyMaxLine) std::abort();
    take(rest);
  }
  // One byte past the cap: nothing of the connection is taken. At the cap:
  // the first line is.
  if (pad == 2 && (open || taken != 0)) std::abort();
  if (pad == 1 && taken == 0) std::abort();
  return 0;
}
