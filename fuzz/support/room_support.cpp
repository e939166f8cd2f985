/*
 * Builds the pieces the room join target drives. RoomCopy wraps a TNetRoom together with its host,
 * log and lobby. Turn() runs one timer tick and the room steps, and Check() aborts when the room
 * or its socket leaves the expected shape. RawEnd is a hand-written peer on the fake network. It
 * records what it sent, and it frames what it receives only far enough to learn its slot from a
 * welcome. DecodeJoinSetup() and JoinSettings() turn the input's first byte into room settings.
 */
#include "fuzz/support/room_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <cstdlib>

#include "engine/layer_stack.h"
#include "net/my_socket.h"

namespace fuzz {

Document* RoomHost::NewRoomDocument() {
  // Any earlier document is released, and the host keeps ownership of the one returned.
  doc = std::make_unique<Document>();
  return doc.get();
}

RoomCopy::RoomCopy(ITransport& t) : room(t, host, log, lobby, WireText("CP949")) {}

void RoomCopy::Turn() {
  // The timer step runs first on every turn. The later steps are skipped when no document exists
  // or the host was asked to close.
  room.TimerStep();
  Document* d = room.Doc();
  if (!d || host.closeAsked) return;
  const int own = room.InRoom(*d) ? d->OwnIndex() : 0;
  if (!room.Receive(*d, own)) return;
  // While the own member's packet is mid-stroke, the merge and the send wait for a later turn.
  if (d->Packets[static_cast<size_t>(own)].InStroke) return;
  room.Merge(*d);
  room.Send(*d, own);
}

void RoomCopy::Check() const {
  // The socket may hold at most eight times its backlog cap, the same limit the socket fuzz
  // targets enforce.
  if (room.RoomSocket && room.RoomSocket->HeldBytes() > 8 * TMySocket::kBacklogCap) std::abort();
  const Document* d = room.Doc();
  if (!d || !d->Paper.IsInitialized()) return;
  if (d->Paper.Width() != room.RoomWidth || d->Paper.Height() != room.RoomHeight) std::abort();
  // Every copy builds one layer set per possible member. For example, 3 members with 2 layers each
  // must give exactly 6 layers.
  if (d->Paper.Layers->LayerCount() != room.MaxMembers * room.LayersPerMember) std::abort();
  if (d->OwnIndex() >= room.MaxMembers) std::abort();
}

void RawEnd::Connect(uint16_t port) {
  std::string error;
  connection_ = transport_.Connect("10.0.0.1", port, this, error);
}

void RawEnd::Listen(uint16_t port) {
  std::string error;
  listener_ = transport_.Listen(port, error);
  if (!listener_) std::abort();
  listener_->SetHandler(this);
}

void RawEnd::OnNewConnection(std::unique_ptr<IConnection> connection) {
  // Only the first accepted connection is kept. A later one is released when its unique_ptr goes
  // out of scope here.
  if (connection_) return;
  connection_ = std::move(connection);
  connection_->SetHandler(this);
}

void RawEnd::Send(const uint8_t* data, size_t size) {
  if (!connection_) return;
  const int64_t taken = connection_->Send(data, static_cast<int64_t>(size));
  // Only the bytes the connection actually took are appended to sent_.
  if (taken > 0) sent_.insert(sent_.end(), data, data + taken);
}

void RawEnd::SendPacket(int32_t kind, int32_t sender, int32_t target, const uint8_t* payload,
                        int32_t length) {
  std::vector<uint8_t> packet(static_cast<size_t>(wire::kHeaderSize + length));
  wire::PutHeader(packet.data(), {kind, sender, target, length});
  std::copy(payload, payload + length, packet.begin() + wire::kHeaderSize);
  Send(packet.data(), packet.size());
}

void RawEnd::Login(const char* name, const char* password) {
  uint8_t login[wire::kLoginLength] = {};
  for (int i = 0; name[i] && i < wire::kTextField; ++i) login[i] = static_cast<uint8_t>(name[i]);
  for (int i = 0; password[i] && i < wire::kTextField; ++i)
    login[wire::kTextField + i] = static_cast<uint8_t>(password[i]);
  SendPacket(pkLogin, slot_, wire::kTargetServer, login, wire::kLoginLength);
}

void RawEnd::Drain() {
  while (connection_ && connection_->BytesAvailable() > 0) {
    uint8_t buf[4096];
    const int64_t n = connection_->Read(buf, sizeof buf);
    if (n <= 0) break;
    received_.insert(received_.end(), buf, buf + n);
  }
  // Each pass consumes one whole frame. A partial frame stops the loop, and parsed_ keeps its
  // start for the next Drain.
  while (received_.size() - parsed_ >= size_t{wire::kHeaderSize}) {
    const uint8_t* p = received_.data() + parsed_;
    const PacketHeader h = wire::GetHeader(p);
    if (!wire::LengthFrameable(h.Length)) {
      // An unframeable length makes every byte held so far skipped. Parsing resumes at whatever
      // arrives next.
      parsed_ = received_.size();  // not ours to frame any more
      break;
    }
    const size_t size = size_t{wire::kHeaderSize} + static_cast<size_t>(h.Length);
    if (received_.size() - parsed_ < size) break;
    // A welcome with a 4-byte payload carries this end's slot, which later logins send as the
    // sender.
    if (h.Kind == pkWelcome && h.Length == 4) slot_ = wire::GetInt32(p + wire::kHeaderSize);
    parsed_ += size;
  }
}

JoinSetup DecodeJoinSetup(uint8_t byte) {
  static constexpr size_t kPieces[4] = {1, 16, 512, 1 << 20};
  JoinSetup s;
  s.Joining = (byte & 1) != 0;
  // For example, 0x3B (59) gives Joining true, Piece 16, shape 3, so MaxMembers 2 and
  // LayersPerMember 4, and StepMs 3000.
  s.Piece = kPieces[(byte >> 1) & 3];
  const int shape = (byte >> 3) & 3;
  // Shapes 0 to 3 give 2, 3, 4 and 2 members, with 1 to 4 layers each.
  s.MaxMembers = 2 + shape % 3;
  s.LayersPerMember = 1 + shape;
  s.StepMs = (byte & 0x20) ? 3000 : TNetRoom::kTimerMs;
  return s;
}

uint8_t EncodeJoinSetup(bool joining, int pieceIndex, int shape, bool slowClock) {
  return static_cast<uint8_t>((joining ? 1 : 0) | ((pieceIndex & 3) << 1) | ((shape & 3) << 3) |
                              (slowClock ? 0x20 : 0));
}

TRoomSettings JoinSettings(const JoinSetup& setup) {
  TRoomSettings s;
  s.Port = kRoomPort;
  s.ServerUser = "HOST";
  // Both ends use the same password, so an honest login is admitted.
  s.ServerPassword = kRoomPassword;
  s.Address = "10.0.0.1";
  s.ClientUser = "ME";
  s.ClientPassword = kRoomPassword;
  s.Width = 40;
  s.Height = 30;
  s.MaxMembers = setup.MaxMembers;
  s.LayersPerMember = setup.LayersPerMember;
  return s;
}

QByteArray LobbyLaunchLine(const TLobbyLaunch& l) {
  const QJsonObject o{{"msg", "LM_OPENROOM"},
                      {"IsServer", l.IsServer},
                      {"User", QString::fromStdString(l.User)},
                      {"Password", QString::fromStdString(l.Password)},
                      {"X", l.X},
                      {"Y", l.Y},
                      {"Port", l.Port},
                      {"MaxConnections", l.MaxConnections},
                      {"Layer", l.Layer},
                      {"IPAddress", QString::fromStdString(l.IPAddress)}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace fuzz
