// One end of a network room: the server, which listens, accepts up to seven
// clients and relays their packets, or a client connected to one server. It
// frames packets, keeps an append-only queue of what it sends with one cursor
// per member, parses what arrives into per-member byte streams and keeps the
// member table (eight slots, slot 0 being the server). Payloads are opaque.
//
// Peers are outside input. A connection's slot is known from the connection
// itself, never from header fields; a slot's data and chat count only once
// the join handshake has admitted it; a frame the stream cannot be cut past
// closes that connection; every buffer is bounded.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/my_memory.h"
#include "net/transport.h"
#include "net/wire.h"
#include "net/wire_text.h"

enum TLinkState : uint8_t {
  lsIdle = 0,
  lsActive = 1,
  lsConnecting = 2,
  lsClosed = 3,
  lsFailed = 4,
};

// Where a member slot stands in the join handshake (server side).
enum class TAdmission : uint8_t {
  Free,       // no member
  Pending,    // accepted, its login has not come
  LoginSeen,  // its first login has come; awaiting the verdict
  Admitted,   // in the room (slot 0, the server, always)
  Refused,    // refused: closed once its reply has gone out
};

// Why a member's connection ended.
enum class TLeaveReason : uint8_t {
  Closed,            // the member closed it
  ProtocolError,     // it sent a frame that cannot be cut
  Backlog,           // it stopped reading and its backlog passed the cap
  HandshakeTimeout,  // it never completed the join
  Refused,           // its refusal went out
  Forged,            // it claimed another sender, or logged in a second time
};

// Follows where events begin in one member's broadcast stream, by the event
// packet size table, so that a newcomer's copy of that stream can start at an
// event boundary. Payloads stay opaque otherwise.
class TEventBoundary {
 public:
  // A stream that cannot be framed any more is not held back: the
  // receivers' own framing stops it.
  bool AtBoundary() const { return broken_ || (toSkip_ == 0 && headLength_ == 0); }
  // Returns the offset in `data` of the first event that begins inside it
  // (at or after offset 1), or `size` when none does.
  size_t Feed(const uint8_t* data, size_t size);
  void Reset() { *this = TEventBoundary(); }

 private:
  uint64_t toSkip_ = 0;
  uint8_t head_[32] = {};
  size_t headLength_ = 0;
  bool broken_ = false;  // undefined bytes: no boundary can be found again
};

struct TMemberSlot {
  int64_t SendCursor = 0;  // server: queue offset of the next packet for this member
  TMyMemory RecvStream{65536};
  bool InUse = false;
  int32_t ConnIndex = -1;  // kept for the announced positions; the slot holds its connection
  std::string MemberAddress;
  std::string MemberName;                                  // wire bytes, at most 16
  std::array<uint8_t, wire::kTextField> MemberPassword{};  // wire form, zero-padded
  std::string ChatText;                                    // wire bytes, at most 1023
  TMyMemory RecvBuffer{65536};                             // server: unparsed bytes

  std::unique_ptr<IConnection> Connection;
  TAdmission Admission = TAdmission::Free;
  bool LoggedIn = false;
  int64_t PartSent = 0;              // bytes of the packet at SendCursor already taken
  int64_t AdmittedFrom = INT64_MAX;  // broadcasts queued before this are not for it
  int64_t RefusalEnd = 0;            // refused: close once the cursor has passed this
  uint32_t AcceptTime = 0;
  uint32_t VerdictTime = 0;
  uint32_t LastProgress = 0;  // server: when this member last took bytes or caught up
  bool JoinStarted = false;   // server: its login is the join being handled (or was)
  bool LockedOut = false;     // server: its address was locked out when its login came
  int32_t TrimSkip = 0;       // server: payload bytes left out of the packet at SendCursor
  bool ReadHeld = false;      // its connection is not read for now (back-pressure)
  TEventBoundary Boundary;    // server: where this member's broadcast events begin
  // Server: where this member's relayed packets lie in the queue (offset,
  // and the member's relayed bytes before it), to tell whose traffic a
  // lagging reader waits for.
  std::deque<std::pair<int64_t, int64_t>> Relayed;
  std::deque<uint32_t> RelayedTime;  // when each of them was queued
  int64_t RelayedTotal = 0;
  // Server: this member's copy of each sender's stream has started (at an
  // event boundary).
  std::array<bool, wire::kSlotCount> Synced{};
  uint64_t StreamWritten = 0;       // bytes ever appended to RecvStream
  uint64_t StreamRead = 0;          // bytes ever read from RecvStream
  bool StreamOverflow = false;      // unread bytes passed the cap; later data dropped
  std::deque<uint64_t> FreedMarks;  // StreamWritten when the slot went out of use
  uint32_t Generation = 0;          // grows whenever the slot changes hands
};

struct TDeparture {
  int32_t Slot = 0;
  std::string Name;  // UTF-8
  std::string Address;
  TLeaveReason Reason = TLeaveReason::Closed;
};

class TMySocket final : private IConnectionHandler, private IListenerHandler {
 public:
  static constexpr int32_t kBufferSize = 65536;
  // The rule by which a reader that cannot keep up is cut off: once the
  // bytes queued for it and not yet taken by its connection pass
  // kBacklogCap, its connection is closed (TLeaveReason::Backlog). One slow
  // reader never holds the others back, so at pen rate this takes many
  // minutes, and it bounds what the server keeps for it.
  static constexpr int64_t kBacklogCap = 32 * 1024 * 1024;
  // Back-pressure, so that a member sending faster than the room can replay
  // or carry is slowed down instead of growing every copy's memory: the
  // server stops reading a member's connection while its own copy of that
  // member's stream holds more than kStreamHold unread bytes (the server
  // replays at the same pace as every copy), or while a member lags more
  // than kPauseLag behind the queue's end with mostly that member's traffic
  // queued less than kFreshMs ago (a burst it is still taking). A reader
  // whose lag is older than that takes less than kPauseLag a second and is
  // not waited for: it slows only itself and is cut off at kBacklogCap. A
  // client stops reading while a member stream holds more than kStreamHold
  // unread bytes. Nothing is dropped: TCP holds the sender back.
  static constexpr int64_t kPauseLag = 128 * 1024;
  static constexpr uint32_t kFreshMs = 1000;
  static constexpr int64_t kStreamHold = 2 * 1024 * 1024;
  // Bytes one flush hands to one member's connection at most.
  static constexpr int64_t kFlushBudget = 256 * 1024;
  static constexpr uint32_t kHandshakeDeadlineMs = 10000;
  // The join reply: six 32-bit values, the only data addressed to a client.
  static constexpr int32_t kJoinReplyBytes = 24;
  static constexpr uint32_t kRefusalGraceMs = 5000;
  // After a wrong password the refused address is kept out for this long, in
  // a table of at most kLockoutEntries addresses (the oldest goes first).
  // Everybody else is let in at once: a stranger keeps out only itself.
  static constexpr uint32_t kLockoutMs = 30000;
  static constexpr size_t kLockoutEntries = 32;

  explicit TMySocket(ITransport& transport, WireText text = WireText::FromSettings());
  ~TMySocket() override;
  TMySocket(const TMySocket&) = delete;
  TMySocket& operator=(const TMySocket&) = delete;

  // Roles. StartServer gives false with the platform's report in
  // LastErrorReport when it cannot listen. Connect to an address that cannot
  // be used ends in lsFailed at once.
  bool StartServer(uint16_t port, const std::string& userName, const std::string& password);
  void Connect(const std::string& address, uint16_t port, const std::string& userName,
               const std::string& password);
  void Close();

  // Queueing. Each returns the payload bytes queued.
  int32_t SendPacket(TPacketKind kind, int32_t target, const void* buffer, int32_t length);
  int32_t SendData(int32_t target, const void* buffer, int32_t length);
  void SendMemberList();
  void SendChat(const std::string& text);
  // Hands every member (or, at a client, the server) what its connection
  // takes now, in queue order; also services the join deadlines and
  // resumes reading connections held back.
  void Flush();

  // Member data streams.
  bool ReadMemberData(int32_t slot, void* dst, int32_t length);
  int32_t MemberDataAvailable(int32_t slot) const;
  // Offsets in a member stream counted from its start: how far it has been
  // read, and where the slot changed hands (oldest first, until acknowledged).
  uint64_t MemberDataReadTotal(int32_t slot) const;
  std::vector<uint64_t> MemberFreedMarks(int32_t slot) const;
  void AckMemberFreedMark(int32_t slot);
  // The stream could not grow (memory) and lost data since.
  bool MemberStreamOverflow(int32_t slot) const;
  // Server: the member's connection is not read for now (back-pressure).
  bool MemberReadHeld(int32_t slot) const;
  // This end's own data should wait before more is queued: a client whose
  // queue holds more than kPauseLag unsent bytes, or a server whose every
  // member lags that much behind mostly its own traffic. The own events
  // then wait in the own stream, and nothing is cut.
  bool OwnSendHeld() const;
  // Grows whenever the slot changes hands (accept, departure).
  uint32_t MemberGeneration(int32_t slot) const;
  // Server: members admitted to the room, the server included.
  int32_t AdmittedCount() const;

  // Accessors.
  bool MemberInUse(int32_t slot) const;
  std::string GetMemberAddress(int32_t slot) const;
  std::string GetMemberName(int32_t slot) const;
  std::string TakeMemberChat(int32_t slot);
  int32_t MyId() const { return myId_; }
  TLinkState LinkState() const { return linkState_; }
  bool IsServer() const { return isServer_; }
  // Server: a login has come since the last accepted connection (it stays
  // on after departures). Client: its welcome came.
  bool LoggedIn() const;
  int32_t MemberCount() const { return memberCount_; }
  int32_t PendingJoins() const { return pendingJoins_; }
  int32_t PendingLeaves() const { return pendingLeaves_; }
  int32_t LastJoinSlot() const { return lastJoinSlot_; }
  int32_t LastLeftSlot() const { return lastLeftSlot_; }
  const std::string& LastLeftAddress() const { return lastLeftAddress_; }
  // The oldest departure not yet acknowledged (AckLeave drops it), so that
  // two departures between two looks are both announced with their own name.
  const TDeparture* NextDeparture() const;
  int32_t ConnIndex(int32_t slot) const;
  bool AcceptLock() const { return acceptLock_; }
  uint64_t BytesSent() const { return bytesSent_; }
  uint64_t BytesReceived() const { return bytesReceived_; }
  const std::string& LastErrorReport() const { return lastError_; }
  uint16_t ListenPort() const;
  const WireText& Text() const { return text_; }

  void AckJoin();
  void AckLeave();
  void SetAcceptLock(bool on);
  // The callbacks run inside the socket's event handling: they may queue,
  // read and flush, but must not destroy the socket.
  void SetOnChatReceived(std::function<void()> fn) { onChatReceived_ = std::move(fn); }
  void SetOnMembersChanged(std::function<void()> fn) { onMembersChanged_ = std::move(fn); }

  // Server: ends a member's connection because its stream broke the rules.
  void DropForProtocolError(int32_t slot);

  // Join handshake state, per slot (server).
  TAdmission MemberAdmission(int32_t slot) const;
  bool MemberLoggedIn(int32_t slot) const;
  // Compares the slot's login password with `password` in its wire form,
  // in constant time. The password itself is never handed out.
  bool MemberPasswordMatches(int32_t slot, const std::string& password) const;
  // Admits a slot whose login has come: from now on its data and chat count
  // and it receives broadcasts queued from here on, starting with a fresh
  // member list. The password it sent is wiped.
  bool AdmitMember(int32_t slot);
  // Refuses a slot: its connection closes once everything queued for it so
  // far (queue the reply first) has gone out, or after a grace period. The
  // password is wiped. `lockOut`: its address is kept out for kLockoutMs.
  bool RefuseMember(int32_t slot, bool lockOut = false);
  // Whether logins from the address are refused for now, and whether the
  // slot's login came from such an address (it holds no join: the room
  // answers it at once).
  bool AddressLockedOut(const std::string& address) const;
  bool MemberLockedOut(int32_t slot) const;

  // Bytes held for sending (bounded by compaction and the backlog cap), and
  // the queue's end counted from the start of the room.
  int64_t SendQueueHeld() const { return sendQueue_.DataSize(); }
  int64_t SendQueueEnd() const { return queueBase_ + sendQueue_.DataSize(); }
  // The bytes held for sending, oldest first.
  const uint8_t* SendQueueBytes() const { return sendQueue_.Memory(); }
  // Every byte this end holds in its queues, buffers and member streams.
  int64_t HeldBytes() const;

 private:
  // IConnectionHandler / IListenerHandler.
  void OnConnected(IConnection& connection) override;
  void OnReadable(IConnection& connection) override;
  void OnDisconnected(IConnection& connection) override;
  void OnConnectFailed(IConnection& connection, const std::string& report) override;
  void OnBytesWritten(IConnection& connection) override;
  void OnNewConnection(std::unique_ptr<IConnection> connection) override;

  void ResetState();
  int32_t SlotOf(const IConnection& connection) const;
  // Reads everything available on a connection into its buffer and parses.
  void Receive(IConnection& connection, TMyMemory& buffer, int32_t slot);
  // Frames the buffer; false when the connection was closed meanwhile.
  bool ParseReceived(TMyMemory& buffer, int32_t slot);
  void TakeAtServer(int32_t slot, const PacketHeader& h, const uint8_t* payload);
  void TakeAtClient(const PacketHeader& h, const uint8_t* payload);
  void AppendToStream(int32_t slot, const uint8_t* data, int32_t length);
  void AppendRaw(const uint8_t* packet, int32_t size);
  // A broadcast data packet of `sender` is about to be queued.
  void NoteBroadcast(int32_t sender, const void* payload, int32_t length);
  // Sends (the rest of) the packet at `cursor`; true once it is all taken.
  bool SendFrom(IConnection& connection, int64_t& cursor, int64_t& partSent);
  bool PacketIsFor(int32_t slot, const PacketHeader& h, int64_t offset) const;
  // As SendFrom, for the packet at `cursor` sent without the first `skip`
  // payload bytes (a newcomer's copy of a stream starts at an event).
  bool SendTrimmed(IConnection& connection, int64_t& cursor, int64_t& partSent, int32_t skip);
  // Server: the next waiting login becomes the join being handled.
  void StartNextJoin();
  // Server: a connection broke the sender rules (see TLeaveReason::Forged).
  void DropForged(int32_t slot);
  // Whether some other admitted member lags behind a fresh burst of mostly
  // `producer`'s traffic.
  bool ReaderLagsBehindBurst(int32_t producer) const;
  void NoteRelayed(int32_t producer, int32_t length);
  // Sends to one member (server) or to the server (client) up to the budget.
  void FlushMember(int32_t slot);
  void FlushClient();
  void FlushMembers();
  // Whether a connection should not be read now, and reading those held
  // back once they may be read again.
  bool HoldReading(int32_t slot) const;
  void ResumeHeldReads();
  // Bytes of `producer`'s relayed packets at or after queue offset `from`.
  int64_t RelayedSince(int32_t producer, int64_t from) const;
  void ServiceDeadlines();
  void CompactSendQueue();
  void DropMember(int32_t slot, TLeaveReason reason);
  void CloseClient(TLinkState state);
  void Bury(std::unique_ptr<IConnection> connection);
  void MembersChanged();
  PacketHeader HeaderAt(int64_t offset) const;

  ITransport& transport_;
  WireText text_;
  int32_t myId_ = 0;
  TLinkState linkState_ = lsIdle;
  bool isServer_ = false;
  bool welcomed_ = false;        // client: its one welcome has come
  bool keepAliveArmed_ = false;  // server: some member has logged in
  bool connected_ = false;       // client: the transport reports the connection made
  bool loggedIn_ = false;        // server: a login came since the last accept
  bool clientReadHeld_ = false;  // client: the server connection is not read for now
  int eventDepth_ = 0;           // inside a transport event: buried connections stay
  uint32_t lastKeepAlive_ = 0;
  bool acceptLock_ = false;
  uint32_t lastAccept_ = 0;
  std::string ownPassword_;
  std::string ownName_;
  int32_t memberCount_ = 0;
  int32_t pendingJoins_ = 0;
  int32_t pendingLeaves_ = 0;
  std::string lastLeftAddress_;
  int32_t lastJoinSlot_ = 0;
  int32_t lastLeftSlot_ = 0;
  std::deque<TDeparture> departures_;
  std::unique_ptr<IListener> listener_;
  std::unique_ptr<IConnection> client_;
  std::array<TMemberSlot, wire::kSlotCount> slots_{};
  uint64_t bytesSent_ = 0;
  uint64_t bytesReceived_ = 0;
  TMyMemory sendQueue_{kBufferSize};
  int64_t queueBase_ = 0;  // queue offset of sendQueue_'s first byte
  int64_t clientCursor_ = 0;
  int64_t clientPartSent_ = 0;
  TMyMemory recvBuffer_{kBufferSize};  // client: unparsed bytes
  std::function<void()> onChatReceived_;
  std::function<void()> onMembersChanged_;
  std::string lastError_;
  // Queue offsets of broadcast data packets that begin inside an event, with
  // the payload offset of the first event that begins in them (their length
  // when none does).
  std::map<int64_t, int32_t> midEvent_;
  // Server: addresses refused for a wrong password, and when.
  std::deque<std::pair<std::string, uint32_t>> lockouts_;
  int32_t replyLeft_ = 0;  // client: join reply bytes the server may still address to it
  // Connections closed while one of their own events may still be running.
  std::vector<std::unique_ptr<IConnection>> graveyard_;
};
