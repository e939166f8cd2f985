// Pieces of the room fuzz programs (the join target and the seed writer):
// a copy of the program reduced to its room, run on the fake network as the
// room tests run it, a connection written by hand, and the room set-up the
// join target's first byte chooses; and the lobby's launch line.
#pragma once
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/document.h"
#include "app/room/lobby_channel.h"
#include "app/room/net_room.h"
#include "net/fake_transport.h"
#include "net/wire.h"

namespace fuzz {

inline constexpr uint16_t kRoomPort = 9001;
inline constexpr const char* kRoomPassword = "pw";

struct NoRoomLog : IRoomLog {
  void ClearLog() override {}
  void AddLine(const std::string&) override {}
  void SetMembers(const std::vector<std::string>&) override {}
};

// A room host without windows: the room document is a plain state.
struct RoomHost : IRoomHost {
  std::unique_ptr<Document> doc;
  bool closeAsked = false;
  Document* NewRoomDocument() override;
  void CloseRoomDocument(Document&) override { closeAsked = true; }
};

struct RoomCopy {
  explicit RoomCopy(ITransport& t);
  RoomHost host;
  NoRoomLog log;
  ILobbyNotifier lobby;
  TNetRoom room;

  // The timer step, then the tick's room steps in their order.
  void Turn();
  // Aborts unless the room document is the shape the handshake agreed on
  // and the socket holds no more than its caps.
  void Check() const;
};

// A connection written by hand: a member (Connect) or a server (Listen; it
// keeps the first connection it accepts). Everything read is kept.
class RawEnd : public IConnectionHandler, public IListenerHandler {
 public:
  RawEnd(FakeNetwork& net, const char* address) : transport_(net, address) {}
  void Connect(uint16_t port = kRoomPort);
  void Listen(uint16_t port = kRoomPort);
  bool Connected() const { return connection_ != nullptr; }
  void Send(const uint8_t* data, size_t size);
  void SendPacket(int32_t kind, int32_t sender, int32_t target, const uint8_t* payload,
                  int32_t length);
  // A login as a member's socket sends it.
  void Login(const char* name, const char* password);
  // Reads what came; the welcome names this member's slot.
  void Drain();
  int32_t Slot() const { return slot_; }
  // Every byte read, and every byte sent, so far.
  const std::vector<uint8_t>& Received() const { return received_; }
  const std::vector<uint8_t>& Sent() const { return sent_; }

  void OnConnected(IConnection&) override {}
  void OnReadable(IConnection&) override {}
  void OnDisconnected(IConnection&) override {}
  void OnConnectFailed(IConnection&, const std::string&) override {}
  void OnNewConnection(std::unique_ptr<IConnection> connection) override;

 private:
  FakeTransport transport_;
  std::unique_ptr<IListener> listener_;
  std::unique_ptr<IConnection> connection_;
  std::vector<uint8_t> received_;
  size_t parsed_ = 0;
  std::vector<uint8_t> sent_;
  int32_t slot_ = 0;
};

// The join target's first byte. Bit 0: this copy joins (1) or serves (0);
// bits 1-2: the piece sizes; bits 3-4: the served room's shape; bit 5: a
// slow clock (3 s a turn), so that the handshake's deadlines pass.
struct JoinSetup {
  bool Joining = false;
  size_t Piece = 1;
  int32_t MaxMembers = 2;
  int32_t LayersPerMember = 1;
  uint32_t StepMs = TNetRoom::kTimerMs;
};
JoinSetup DecodeJoinSetup(uint8_t byte);
uint8_t EncodeJoinSetup(bool joining, int pieceIndex, int shape, bool slowClock);
// The room settings of a copy in the join target: a 40 x 30 room with the
// password kRoomPassword.
TRoomSettings JoinSettings(const JoinSetup& setup);

// The launch line a lobby writes for these values (compact JSON, no line
// feed): the lobby target's seeds, and its round trip.
QByteArray LobbyLaunchLine(const TLobbyLaunch& launch);

}  // namespace fuzz
