#include "net/my_socket.h"

#include <algorithm>
#include <cstring>

#include "engine/event_codes.h"
#include "platform/clock.h"

namespace {

constexpr size_t kMaxMarks = 64;
constexpr size_t kMaxDepartures = 64;

bool ValidSlot(int32_t slot) {
  return slot >= 0 && slot < wire::kSlotCount;
}

// A 16-byte text field: up to its first zero byte, or all 16 bytes.
std::string FieldText(const uint8_t* p) {
  size_t n = 0;
  while (n < static_cast<size_t>(wire::kTextField) && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void PutField(uint8_t* p, const std::string& bytes) {
  std::memset(p, 0, wire::kTextField);
  std::memcpy(p, bytes.data(), std::min<size_t>(bytes.size(), wire::kTextField));
}

std::array<uint8_t, wire::kTextField> PasswordForm(const std::string& bytes) {
  std::array<uint8_t, wire::kTextField> form{};
  uint8_t field[wire::kTextField];
  PutField(field, bytes);
  const std::string text = FieldText(field);
  std::memcpy(form.data(), text.data(), text.size());
  return form;
}

void Wipe(std::array<uint8_t, wire::kTextField>& form) {
  volatile uint8_t* p = form.data();
  for (size_t i = 0; i < form.size(); ++i) p[i] = 0;
}

void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Drops the first `count` bytes of a buffer, keeping the rest at its start.
void DropFront(TMyMemory& buffer, int64_t count) {
  const int64_t size = buffer.DataSize();
  if (count <= 0) return;
  if (count >= size) {
    buffer.Clear();
    return;
  }
  uint8_t* data = buffer.Memory();
  std::memmove(data, data + count, static_cast<size_t>(size - count));
  buffer.SetDataSize(static_cast<int32_t>(size - count));
}

// Appends with geometric growth: the buffer's own step is fixed, which would
// make a long backlog cost a copy of the whole queue every 64 KiB.
bool ReserveGeometric(TMyMemory& buffer, int32_t length) {
  if (length <= buffer.Capacity() - buffer.DataSize()) return true;
  const int32_t headroom = INT32_MAX - buffer.Capacity();
  return buffer.Reserve(std::max(length, std::min(buffer.Capacity(), headroom)));
}

bool Append(TMyMemory& buffer, const void* data, int32_t length) {
  return ReserveGeometric(buffer, length) && buffer.WriteBuffer(data, length);
}

template <typename Fn>
void Call(const Fn& fn) {
  if (fn) {
    auto copy = fn;  // the callback may replace itself
    copy();
  }
}

}  // namespace

size_t TEventBoundary::Feed(const uint8_t* data, size_t size) {
  size_t pos = 0;
  size_t first = size;
  auto note = [&]() {
    if (first == size && pos < size && AtBoundary()) first = pos;
  };
  while (pos < size && !broken_) {
    if (toSkip_ > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(toSkip_, size - pos));
      toSkip_ -= n;
      pos += n;
      note();
      continue;
    }
    // Gather just enough of the packet's start to measure it.
    head_[headLength_++] = data[pos++];
    const PacketExtent extent = MeasurePacket(head_, headLength_);
    if (extent.Status == PacketStatus::Undefined) {
      broken_ = true;
    } else if (extent.Status == PacketStatus::Complete) {
      headLength_ = 0;
    } else if (headLength_ >= kStrokeLayout.CountOffset + 2) {
      // Long enough to know the size: the rest is skipped.
      size_t total = kStrokeLayout.Fixed;
      const uint16_t code = static_cast<uint16_t>(head_[0] | (head_[1] << 8));
      if (const PacketLayout* layout = FindPacketLayout(code)) {
        total = layout->Fixed;
        if (layout->IsVariable())
          total =
              layout->SizeFor(head_[layout->CountOffset] | (head_[layout->CountOffset + 1] << 8));
      }
      toSkip_ = total > headLength_ ? total - headLength_ : 0;
      headLength_ = 0;
    }
    note();
  }
  return first;
}

TMySocket::TMySocket(ITransport& transport, WireText text)
    : transport_(transport), text_(std::move(text)), lastKeepAlive_(timeGetTime()) {}

TMySocket::~TMySocket() {
  Close();
  linkState_ = lsIdle;
  Wipe(ownPassword_);
  for (auto& slot : slots_) Wipe(slot.MemberPassword);
}

void TMySocket::ResetState() {
  myId_ = 0;
  bytesSent_ = 0;
  bytesReceived_ = 0;
  welcomed_ = false;
  keepAliveArmed_ = false;
  connected_ = false;
  loggedIn_ = false;
  clientReadHeld_ = false;
  acceptLock_ = false;
  memberCount_ = 0;
  pendingJoins_ = 0;
  pendingLeaves_ = 0;
  lastJoinSlot_ = 0;
  lastLeftSlot_ = 0;
  lastLeftAddress_.clear();
  departures_.clear();
  lockouts_.clear();
  sendQueue_.Clear();
  midEvent_.clear();
  replyLeft_ = 0;
  queueBase_ = 0;
  clientCursor_ = 0;
  clientPartSent_ = 0;
  recvBuffer_.Clear();
  for (auto& slot : slots_) {
    slot.SendCursor = 0;
    slot.RecvStream.Clear();
    slot.InUse = false;
    slot.ConnIndex = -1;
    slot.MemberAddress.clear();
    slot.MemberName.clear();
    Wipe(slot.MemberPassword);
    slot.ChatText.clear();
    slot.RecvBuffer.Clear();
    slot.Admission = TAdmission::Free;
    slot.LoggedIn = false;
    slot.PartSent = 0;
    slot.AdmittedFrom = INT64_MAX;
    slot.RefusalEnd = 0;
    slot.StreamWritten = 0;
    slot.StreamRead = 0;
    slot.StreamOverflow = false;
    slot.ReadHeld = false;
    slot.LastProgress = 0;
    slot.Boundary.Reset();
    slot.JoinStarted = false;
    slot.LockedOut = false;
    slot.TrimSkip = 0;
    slot.Synced.fill(false);
    slot.Relayed.clear();
    slot.RelayedTime.clear();
    slot.RelayedTotal = 0;
    slot.FreedMarks.clear();
    ++slot.Generation;
  }
  Wipe(ownPassword_);
  ownName_.clear();
  onChatReceived_ = nullptr;
  onMembersChanged_ = nullptr;
}

bool TMySocket::StartServer(uint16_t port, const std::string& userName,
                            const std::string& password) {
  Close();
  lastError_.clear();
  auto listener = transport_.Listen(port, lastError_);
  if (!listener) return false;
  ResetState();
  listener_ = std::move(listener);
  listener_->SetHandler(this);
  linkState_ = lsActive;
  isServer_ = true;
  memberCount_ = 1;
  ownName_ = userName;
  ownPassword_ = password;
  TMemberSlot& own = slots_[0];
  own.InUse = true;
  own.ConnIndex = -1;
  own.MemberName = text_.EncodeField(userName);
  own.Admission = TAdmission::Admitted;
  own.LoggedIn = true;
  return true;
}

void TMySocket::Connect(const std::string& address, uint16_t port, const std::string& userName,
                        const std::string& password) {
  Close();
  ResetState();
  lastError_.clear();
  linkState_ = lsConnecting;
  isServer_ = false;
  ownName_ = userName;
  ownPassword_ = password;
  if (port == 0) {
    // Listening on port 0 picks a free port; connecting to it cannot work.
    lastError_ = "Invalid port: 0";
    linkState_ = lsFailed;
    return;
  }
  client_ = transport_.Connect(address, port, this, lastError_);
  if (!client_) linkState_ = lsFailed;
}

void TMySocket::Close() {
  // Nobody is told about what closing does.
  onChatReceived_ = nullptr;
  onMembersChanged_ = nullptr;
  // What is queued still goes out as far as the connections take it now,
  // and what they took is sent before they close: a member's last strokes
  // and the server's last packets are not lost to an abort.
  if (isServer_) {
    FlushMembers();
  } else {
    FlushClient();
  }
  auto closeAfterSending = [&](std::unique_ptr<IConnection> connection) {
    if (!connection) return;
    connection->SetHandler(nullptr);
    connection->CloseAfterSending();
    graveyard_.push_back(std::move(connection));
  };
  for (auto& slot : slots_) {
    if (slot.Connection) ++slot.Generation;
    closeAfterSending(std::move(slot.Connection));
  }
  closeAfterSending(std::move(client_));
  connected_ = false;
  listener_.reset();
}

void TMySocket::Bury(std::unique_ptr<IConnection> connection) {
  if (!connection) return;
  connection->SetHandler(nullptr);
  connection->Close();
  graveyard_.push_back(std::move(connection));
}

// ---------------------------------------------------------------------------
// Queueing

int32_t TMySocket::SendPacket(TPacketKind kind, int32_t target, const void* buffer,
                              int32_t length) {
  if (!wire::RuleOf(kind)) return 0;
  if (target < wire::kTargetAll || target >= wire::kSlotCount) return 0;
  // A data packet without payload would only be dropped by its reader; a
  // negative length must never reach the wire.
  if (kind == pkData && length <= 0) return 0;
  length = std::clamp(length, 0, wire::kMaxPayload);
  if (length > 0 && !buffer) return 0;
  uint8_t header[wire::kHeaderSize];
  wire::PutHeader(header, PacketHeader{kind, myId_, target, length});
  if (!ReserveGeometric(sendQueue_, wire::kHeaderSize + length)) return 0;
  if (isServer_ && kind == pkData && target == wire::kTargetAll) {
    NoteBroadcast(0, buffer, length);
    NoteRelayed(0, length);
  }
  Append(sendQueue_, header, wire::kHeaderSize);
  if (length > 0) Append(sendQueue_, buffer, length);
  return length;
}

int32_t TMySocket::SendData(int32_t target, const void* buffer, int32_t length) {
  return SendPacket(pkData, target, buffer, length);
}

void TMySocket::SendMemberList() {
  uint8_t list[wire::kMemberListLength] = {};
  for (int32_t n = 0; n < wire::kSlotCount; ++n) {
    const TMemberSlot& slot = slots_[n];
    // A connection that has not logged in is nobody yet: strangers do not
    // show in the room's member lists.
    if (!slot.InUse || (n > 0 && !slot.LoggedIn)) continue;
    uint8_t* entry = list + n * wire::kMemberEntry;
    PutField(entry, slot.MemberName);
    PutField(entry + wire::kTextField, slot.MemberAddress);
  }
  SendPacket(pkMemberList, wire::kTargetAll, list, wire::kMemberListLength);
}

void TMySocket::SendChat(const std::string& text) {
  const std::string bytes = text_.Encode(text, wire::kMaxChat);
  SendPacket(pkChat, wire::kTargetAll, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TMySocket::NoteBroadcast(int32_t sender, const void* payload, int32_t length) {
  TEventBoundary& boundary = slots_[sender].Boundary;
  const bool atBoundary = boundary.AtBoundary();
  const size_t first =
      boundary.Feed(static_cast<const uint8_t*>(payload), static_cast<size_t>(length));
  if (!atBoundary) midEvent_.emplace(SendQueueEnd(), static_cast<int32_t>(first));
}

void TMySocket::AppendRaw(const uint8_t* packet, int32_t size) {
  Append(sendQueue_, packet, size);
}

PacketHeader TMySocket::HeaderAt(int64_t offset) const {
  return wire::GetHeader(sendQueue_.Memory() + (offset - queueBase_));
}

// ---------------------------------------------------------------------------
// Flushing

bool TMySocket::PacketIsFor(int32_t slot, const PacketHeader& h, int64_t offset) const {
  if (h.Sender == slot) return false;  // nobody gets its own packets back
  // Before its admission a member hears only from the server, and only what
  // is addressed to it (its welcome and its join reply).
  if (h.Target == slot)
    return slots_[slot].Admission == TAdmission::Admitted || h.Sender == wire::kTargetServer;
  // Broadcasts reach a member only from its admission on, so a newcomer sees
  // nothing of the room before its password has been checked.
  return h.Target == wire::kTargetAll && slots_[slot].Admission == TAdmission::Admitted &&
         offset >= slots_[slot].AdmittedFrom;
}

bool TMySocket::SendTrimmed(IConnection& connection, int64_t& cursor, int64_t& partSent,
                            int32_t skip) {
  const PacketHeader h = HeaderAt(cursor);
  PacketHeader out = h;
  out.Length = h.Length - skip;
  uint8_t header[wire::kHeaderSize];
  wire::PutHeader(header, out);
  const uint8_t* payload = sendQueue_.Memory() + (cursor - queueBase_) + wire::kHeaderSize + skip;
  const int64_t size = wire::kHeaderSize + out.Length;
  while (partSent < size) {
    const int64_t taken =
        partSent < wire::kHeaderSize
            ? connection.Send(header + partSent, wire::kHeaderSize - partSent)
            : connection.Send(payload + (partSent - wire::kHeaderSize), size - partSent);
    if (taken <= 0) return false;
    bytesSent_ += static_cast<uint64_t>(taken);
    partSent += taken;
  }
  cursor += wire::kHeaderSize + h.Length;
  partSent = 0;
  return true;
}

bool TMySocket::SendFrom(IConnection& connection, int64_t& cursor, int64_t& partSent) {
  const PacketHeader h = HeaderAt(cursor);
  const int64_t size = wire::kHeaderSize + h.Length;
  const uint8_t* from = sendQueue_.Memory() + (cursor - queueBase_) + partSent;
  const int64_t taken = connection.Send(from, size - partSent);
  if (taken <= 0) return false;  // cannot take any now: the same bytes next time
  bytesSent_ += static_cast<uint64_t>(taken);
  partSent += taken;
  if (partSent < size) return false;
  cursor += size;
  partSent = 0;
  return true;
}

void TMySocket::Flush() {
  // Connections buried inside one of their own events are freed here, from
  // the timer or the tick, never from inside those events.
  if (eventDepth_ == 0) graveyard_.clear();
  if (isServer_) {
    ServiceDeadlines();
    const uint32_t now = timeGetTime();
    if (keepAliveArmed_ && now - lastKeepAlive_ > wire::kKeepAliveMs) {
      uint8_t zero[4] = {};
      SendPacket(pkKeepAlive, wire::kTargetAll, zero, 4);
      lastKeepAlive_ = now;
    }
    FlushMembers();
  } else {
    FlushClient();
  }
  ResumeHeldReads();
  CompactSendQueue();
}

void TMySocket::FlushMembers() {
  for (int32_t m = 1; m < wire::kSlotCount; ++m) FlushMember(m);
}

// A member moves on as far as its connection takes bytes now, up to a budget
// so that one flush stays short; packets not for it are stepped over freely.
// The packet order on every connection is the queue's order, so moving
// several packets at once changes nothing a member can see.
void TMySocket::FlushMember(int32_t m) {
  TMemberSlot& slot = slots_[m];
  if (!slot.InUse || !slot.Connection) return;
  const uint32_t now = timeGetTime();
  if (SendQueueEnd() - slot.SendCursor > kBacklogCap) {
    DropMember(m, TLeaveReason::Backlog);
    return;
  }
  int64_t sent = 0;
  while (slot.SendCursor < SendQueueEnd() && sent < kFlushBudget && slot.Connection) {
    const PacketHeader h = HeaderAt(slot.SendCursor);
    const int64_t size = wire::kHeaderSize + h.Length;
    bool isFor = slot.PartSent > 0 || PacketIsFor(m, h, slot.SendCursor);
    if (isFor && slot.PartSent == 0 && h.Kind == pkData && h.Target == wire::kTargetAll &&
        ValidSlot(h.Sender) && !slot.Synced[h.Sender]) {
      // A newcomer's copy of a stream starts at the first event that begins
      // after its admission: a packet that begins inside an event goes to
      // it without the event's tail, and one that holds no event start is
      // stepped over. Packets are cut anywhere, so the events packed behind
      // a long event's last piece are not lost to it.
      slot.TrimSkip = 0;
      if (const auto it = midEvent_.find(slot.SendCursor); it != midEvent_.end()) {
        isFor = it->second < h.Length;
        slot.TrimSkip = isFor ? it->second : 0;
      }
      slot.Synced[h.Sender] = isFor;
    }
    if (isFor) {
      const int64_t before = slot.PartSent;
      const bool whole =
          slot.TrimSkip > 0
              ? SendTrimmed(*slot.Connection, slot.SendCursor, slot.PartSent, slot.TrimSkip)
              : SendFrom(*slot.Connection, slot.SendCursor, slot.PartSent);
      if (whole || slot.PartSent != before) slot.LastProgress = now;
      if (!whole) break;
      slot.TrimSkip = 0;
      sent += size - before;
    } else {
      slot.SendCursor += size;
    }
  }
  if (slot.SendCursor >= SendQueueEnd()) slot.LastProgress = now;
}

void TMySocket::FlushClient() {
  if (!client_ || !connected_) return;
  const int64_t end = SendQueueEnd();
  if (end - clientCursor_ > kBacklogCap) {
    CloseClient(lsClosed);
    return;
  }
  int64_t sent = 0;
  while (client_ && clientCursor_ < end && sent < kFlushBudget) {
    const int64_t before = clientPartSent_;
    const int64_t size = wire::kHeaderSize + HeaderAt(clientCursor_).Length;
    if (!SendFrom(*client_, clientCursor_, clientPartSent_)) break;
    sent += size - before;
  }
}

void TMySocket::OnBytesWritten(IConnection& connection) {
  ++eventDepth_;
  if (isServer_) {
    const int32_t slot = SlotOf(connection);
    if (slot > 0) FlushMember(slot);
  } else if (client_.get() == &connection) {
    FlushClient();
  }
  --eventDepth_;
}

bool TMySocket::HoldReading(int32_t slot) const {
  if (slot < 0) {
    for (const auto& member : slots_)
      if (member.RecvStream.Remaining() > kStreamHold) return true;
    return false;
  }
  const TMemberSlot& producer = slots_[slot];
  // Only what a member in the room sends is relayed or kept.
  if (producer.Admission != TAdmission::Admitted) return false;
  // The server's own copy replays no faster than the others: when it lags,
  // so do they.
  if (producer.RecvStream.Remaining() > kStreamHold) return true;
  // A reader that has been behind for a while slows only itself (and is
  // cut off at its backlog cap); one that is still taking a burst is waited
  // for.
  return ReaderLagsBehindBurst(slot);
}

void TMySocket::NoteRelayed(int32_t producer, int32_t length) {
  TMemberSlot& p = slots_[producer];
  p.Relayed.emplace_back(SendQueueEnd(), p.RelayedTotal);
  p.RelayedTime.push_back(timeGetTime());
  p.RelayedTotal += wire::kHeaderSize + length;
}

bool TMySocket::ReaderLagsBehindBurst(int32_t producer) const {
  const int64_t end = SendQueueEnd();
  const uint32_t now = timeGetTime();
  const TMemberSlot& p = slots_[producer];
  for (int32_t m = 1; m < wire::kSlotCount; ++m) {
    const TMemberSlot& reader = slots_[m];
    if (m == producer || !reader.InUse || !reader.Connection) continue;
    if (reader.Admission != TAdmission::Admitted) continue;
    if (end - reader.SendCursor <= kPauseLag) continue;
    // The producer's oldest packet this reader still waits for.
    const auto it = std::lower_bound(p.Relayed.begin(), p.Relayed.end(),
                                     std::make_pair(reader.SendCursor, int64_t{-1}));
    if (it == p.Relayed.end()) continue;
    const uint32_t queued = p.RelayedTime[static_cast<size_t>(it - p.Relayed.begin())];
    if (p.RelayedTotal - it->second > kPauseLag / 2 && now - queued < kFreshMs) return true;
  }
  return false;
}

bool TMySocket::OwnSendHeld() const {
  if (!isServer_) return SendQueueEnd() - clientCursor_ > kPauseLag;
  return ReaderLagsBehindBurst(0);
}

uint32_t TMySocket::MemberGeneration(int32_t slot) const {
  return ValidSlot(slot) ? slots_[slot].Generation : 0;
}

int32_t TMySocket::AdmittedCount() const {
  int32_t n = 0;
  for (const auto& slot : slots_) n += slot.InUse && slot.Admission == TAdmission::Admitted;
  return n;
}

int64_t TMySocket::RelayedSince(int32_t producer, int64_t from) const {
  const auto& relayed = slots_[producer].Relayed;
  auto it = std::lower_bound(relayed.begin(), relayed.end(), std::make_pair(from, int64_t{-1}));
  if (it == relayed.end()) return 0;
  return slots_[producer].RelayedTotal - it->second;
}

void TMySocket::ResumeHeldReads() {
  if (isServer_) {
    for (int32_t m = 1; m < wire::kSlotCount; ++m) {
      TMemberSlot& slot = slots_[m];
      if (!slot.ReadHeld || !slot.InUse || !slot.Connection || HoldReading(m)) continue;
      slot.ReadHeld = false;
      ++eventDepth_;
      Receive(*slot.Connection, slot.RecvBuffer, m);
      --eventDepth_;
    }
  } else if (clientReadHeld_ && client_ && !HoldReading(-1)) {
    clientReadHeld_ = false;
    ++eventDepth_;
    Receive(*client_, recvBuffer_, -1);
    --eventDepth_;
  }
}

void TMySocket::ServiceDeadlines() {
  const uint32_t now = timeGetTime();
  for (int32_t m = 1; m < wire::kSlotCount; ++m) {
    TMemberSlot& slot = slots_[m];
    if (!slot.InUse) continue;
    switch (slot.Admission) {
      case TAdmission::Pending:
        // Only a connection that never logs in runs out of time: once its
        // login has come, the wait is the room's (the host's open stroke,
        // another join), and the server never times a member out for that.
        if (now - slot.AcceptTime > kHandshakeDeadlineMs)
          DropMember(m, TLeaveReason::HandshakeTimeout);
        break;
      case TAdmission::Refused:
        if ((slot.SendCursor >= slot.RefusalEnd && slot.PartSent == 0) ||
            now - slot.VerdictTime > kRefusalGraceMs)
          DropMember(m, TLeaveReason::Refused);
        break;
      default:
        break;
    }
  }
  StartNextJoin();
}

void TMySocket::StartNextJoin() {
  const uint32_t now = timeGetTime();
  if (acceptLock_ && now - lastAccept_ > wire::kAcceptLockMs) acceptLock_ = false;
  if (acceptLock_) return;
  // The login that came first is handled first.
  int32_t next = -1;
  for (int32_t m = 1; m < wire::kSlotCount; ++m) {
    const TMemberSlot& slot = slots_[m];
    if (!slot.InUse || slot.Admission != TAdmission::LoginSeen || slot.JoinStarted ||
        slot.LockedOut)
      continue;
    if (next < 0 || static_cast<int32_t>(slot.AcceptTime - slots_[next].AcceptTime) < 0) next = m;
  }
  if (next < 0) return;
  TMemberSlot& slot = slots_[next];
  slot.JoinStarted = true;
  lastAccept_ = now;
  acceptLock_ = true;
  ++pendingJoins_;
  lastJoinSlot_ = next;
}

// Packets behind every cursor are never sent again: drop them once they make
// up most of the queue, so a long room does not hold its whole history.
void TMySocket::CompactSendQueue() {
  int64_t lowest = SendQueueEnd();
  if (isServer_) {
    for (int32_t m = 1; m < wire::kSlotCount; ++m)
      if (slots_[m].InUse && slots_[m].Connection) lowest = std::min(lowest, slots_[m].SendCursor);
  } else if (client_) {
    lowest = clientCursor_;
  }
  const int64_t drop = lowest - queueBase_;
  if (drop < kBufferSize || drop * 2 < sendQueue_.DataSize()) return;
  DropFront(sendQueue_, drop);
  queueBase_ += drop;
  midEvent_.erase(midEvent_.begin(), midEvent_.lower_bound(queueBase_));
  for (auto& slot : slots_)
    while (!slot.Relayed.empty() && slot.Relayed.front().first < queueBase_) {
      slot.Relayed.pop_front();
      slot.RelayedTime.pop_front();
    }
}

// ---------------------------------------------------------------------------
// Receiving

int32_t TMySocket::SlotOf(const IConnection& connection) const {
  for (int32_t m = 1; m < wire::kSlotCount; ++m)
    if (slots_[m].Connection.get() == &connection) return m;
  return -1;
}

void TMySocket::OnReadable(IConnection& connection) {
  ++eventDepth_;
  if (isServer_) {
    const int32_t slot = SlotOf(connection);
    if (slot > 0) Receive(connection, slots_[slot].RecvBuffer, slot);
    // What arrived is relayed now rather than at the next timer, which a
    // busy event loop would keep waiting.
    FlushMembers();
  } else if (client_.get() == &connection) {
    Receive(connection, recvBuffer_, -1);
  }
  --eventDepth_;
}

void TMySocket::Receive(IConnection& connection, TMyMemory& buffer, int32_t slot) {
  const uint32_t generation = slot > 0 ? slots_[slot].Generation : 0;
  auto attached = [&]() {
    if (slot > 0)
      return slots_[slot].Generation == generation && slots_[slot].Connection.get() == &connection;
    return client_.get() == &connection;
  };
  // Everything available now: the transport does not report it again. The
  // transport's own read buffer is bounded, so this ends.
  for (int guard = 0; guard < 4096 && attached(); ++guard) {
    const int64_t available = connection.BytesAvailable();
    if (available <= 0) break;
    if (HoldReading(slot)) {
      // Left in the transport, whose bounded buffer then holds the peer
      // back through TCP; Flush reads on once the readers caught up.
      if (slot > 0)
        slots_[slot].ReadHeld = true;
      else
        clientReadHeld_ = true;
      break;
    }
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(available, kBufferSize));
    if (!buffer.Reserve(chunk)) break;
    const int64_t got = connection.Read(buffer.WritePointer(), chunk);
    if (got <= 0) break;
    buffer.AddSize(static_cast<int32_t>(got));
    bytesReceived_ += static_cast<uint64_t>(got);
    if (!ParseReceived(buffer, slot)) return;
  }
}

bool TMySocket::ParseReceived(TMyMemory& buffer, int32_t slot) {
  const uint32_t generation = slot > 0 ? slots_[slot].Generation : 0;
  const IConnection* client = client_.get();
  auto attached = [&]() {
    if (slot > 0) return slots_[slot].Generation == generation && slots_[slot].Connection;
    return client_ && client_.get() == client;
  };
  int64_t pos = 0;
  while (buffer.DataSize() - pos >= wire::kHeaderSize) {
    const uint8_t* packet = buffer.Memory() + pos;
    const PacketHeader h = wire::GetHeader(packet);
    // Checked before 16 + Length is formed: a Length near the int32 limit
    // would overflow, and the stream cannot be framed past a bad one.
    if (!wire::LengthFrameable(h.Length)) {
      if (slot > 0)
        DropMember(slot, TLeaveReason::ProtocolError);
      else
        CloseClient(lsClosed);
      return false;
    }
    const int64_t size = wire::kHeaderSize + h.Length;
    if (buffer.DataSize() - pos < size) break;  // wait for the rest
    if (slot > 0)
      TakeAtServer(slot, h, packet);
    else
      TakeAtClient(h, packet);
    if (!attached()) return false;
    pos += size;
  }
  DropFront(buffer, pos);
  return true;
}

void TMySocket::TakeAtServer(int32_t slot, const PacketHeader& h, const uint8_t* packet) {
  const wire::KindRule* rule = wire::RuleOf(h.Kind);
  if (!rule || !rule->serverTakes) return;
  // An honest copy writes only under its own slot, and logs in once: a
  // connection that claims another member's (or the server's) packets, or a
  // second identity, is cut off, and the room is told.
  if (h.Sender != slot) {
    DropForged(slot);
    return;
  }
  if (!wire::PassesKindTest(h)) return;
  if (h.Kind == pkLogin && slots_[slot].LoggedIn) {
    DropForged(slot);
    return;
  }
  TMemberSlot& member = slots_[slot];
  const uint8_t* payload = packet + wire::kHeaderSize;
  if (h.Kind == pkLogin) {
    member.MemberName = FieldText(payload);
    member.MemberPassword = PasswordForm(FieldText(payload + wire::kTextField));
    member.LoggedIn = true;
    member.LockedOut = AddressLockedOut(member.MemberAddress);
    if (member.Admission == TAdmission::Pending) member.Admission = TAdmission::LoginSeen;
    keepAliveArmed_ = true;
    loggedIn_ = true;
    // The join begins with the login, not the connection: a connection
    // that stays silent holds no join and no lock.
    StartNextJoin();
    SendMemberList();
    MembersChanged();
    return;
  }
  // Data and chat count only from members in the room.
  if (member.Admission != TAdmission::Admitted) return;
  if (h.Target < wire::kTargetAll || h.Target >= wire::kSlotCount) return;
  // Honest copies send data only to everybody. Data meant for fewer would
  // reach some copies' documents and not others': it is dropped, neither
  // relayed nor kept (the server cannot make it reach everybody without
  // changing what its author wrote).
  if (h.Kind == pkData && h.Target != wire::kTargetAll) return;
  if (h.Kind == pkData && h.Target == wire::kTargetAll) NoteBroadcast(slot, payload, h.Length);
  if (h.Target != wire::kTargetServer) {
    NoteRelayed(slot, h.Length);
    AppendRaw(packet, wire::kHeaderSize + h.Length);
  }
  if (h.Kind == pkData) {
    AppendToStream(slot, payload, h.Length);
  } else {
    member.ChatText.assign(reinterpret_cast<const char*>(payload),
                           std::min(h.Length, wire::kMaxChat));
    Call(onChatReceived_);
  }
}

void TMySocket::TakeAtClient(const PacketHeader& h, const uint8_t* packet) {
  const wire::KindRule* rule = wire::RuleOf(h.Kind);
  if (!rule || !rule->clientTakes || !ValidSlot(h.Sender) || !wire::PassesKindTest(h)) return;
  const uint8_t* payload = packet + wire::kHeaderSize;
  switch (h.Kind) {
    case pkData:
      // Only data to everybody counts, so that every copy takes the same;
      // the one exception is the join reply, which the server addresses to
      // the newcomer before anything else.
      if (h.Target != wire::kTargetAll) {
        if (h.Sender != 0 || h.Target != myId_ || !welcomed_ || h.Length > replyLeft_) return;
        replyLeft_ -= h.Length;
      }
      AppendToStream(h.Sender, payload, h.Length);
      break;
    case pkWelcome: {
      // One welcome per connection, naming a client slot: a second one
      // would move this end to another member's identity.
      const int32_t id = wire::GetInt32(payload);
      if (welcomed_ || id < 1 || id >= wire::kSlotCount) return;
      myId_ = id;
      welcomed_ = true;
      replyLeft_ = kJoinReplyBytes;
      uint8_t login[wire::kLoginLength];
      PutField(login, text_.EncodeField(ownName_));
      PutField(login + wire::kTextField, text_.EncodeField(ownPassword_));
      SendPacket(pkLogin, wire::kTargetServer, login, wire::kLoginLength);
      std::memset(login, 0, sizeof login);
      linkState_ = lsActive;
      // Out at once, not at the next timer: the join waits for nothing else.
      FlushClient();
      break;
    }
    case pkKeepAlive:
      break;
    case pkMemberList: {
      int32_t count = 0;
      for (int32_t n = 0; n < wire::kSlotCount; ++n) {
        TMemberSlot& slot = slots_[n];
        const uint8_t* entry = payload + n * wire::kMemberEntry;
        const bool wasInUse = slot.InUse;
        slot.MemberName = FieldText(entry);
        slot.MemberAddress = FieldText(entry + wire::kTextField);
        // A free slot's entry is all zeros: a member without a user name is
        // a member all the same, and its slot's stream must end when it
        // leaves. The server is always there.
        bool any = n == 0;
        for (int32_t i = 0; i < wire::kMemberEntry && !any; ++i) any = entry[i] != 0;
        slot.InUse = any;
        if (wasInUse && !slot.InUse) {
          if (slot.FreedMarks.size() >= kMaxMarks) slot.FreedMarks.pop_front();
          slot.FreedMarks.push_back(slot.StreamWritten);
          slot.StreamOverflow = false;
          ++slot.Generation;
        }
        if (slot.InUse) ++count;
      }
      memberCount_ = count;
      MembersChanged();
      break;
    }
    case pkChat:
      slots_[h.Sender].ChatText.assign(reinterpret_cast<const char*>(payload),
                                       std::min(h.Length, wire::kMaxChat));
      Call(onChatReceived_);
      break;
    default:
      break;
  }
}

void TMySocket::AppendToStream(int32_t slot, const uint8_t* data, int32_t length) {
  TMemberSlot& member = slots_[slot];
  if (member.StreamOverflow) return;
  TMyMemory& stream = member.RecvStream;
  // Bytes already read are never needed again.
  const int32_t read = stream.ReadPos();
  if (read >= kBufferSize && int64_t{read} * 2 >= stream.DataSize()) {
    DropFront(stream, read);
    stream.Rewind();
  }
  if (!Append(stream, data, length)) {
    member.StreamOverflow = true;
    return;
  }
  member.StreamWritten += static_cast<uint64_t>(length);
}

// ---------------------------------------------------------------------------
// Connections coming and going

void TMySocket::OnNewConnection(std::unique_ptr<IConnection> connection) {
  if (!isServer_ || !connection) return;
  const uint32_t now = timeGetTime();
  // Refused: dropped before anything is attached, so its close reaches nobody.
  // A join being handled refuses nobody: the newcomer's login waits its turn
  // and is answered then.
  if (memberCount_ >= wire::kSlotCount) return;
  int32_t n = 1;
  while (n < wire::kSlotCount && slots_[n].InUse) ++n;
  if (n >= wire::kSlotCount) return;

  // Accepting takes no lock and starts no join: that waits for the login.
  TMemberSlot& slot = slots_[n];
  ++slot.Generation;
  slot.InUse = true;
  slot.MemberAddress = connection->RemoteAddress();
  slot.MemberName.clear();
  Wipe(slot.MemberPassword);
  slot.ChatText.clear();
  slot.RecvBuffer.Clear();
  slot.LoggedIn = false;
  slot.Admission = TAdmission::Pending;
  slot.AcceptTime = now;
  slot.LastProgress = now;
  slot.ReadHeld = false;
  slot.JoinStarted = false;
  slot.LockedOut = false;
  slot.TrimSkip = 0;
  slot.ConnIndex = memberCount_ - 1;
  slot.SendCursor = SendQueueEnd();
  slot.PartSent = 0;
  slot.AdmittedFrom = INT64_MAX;
  slot.RefusalEnd = 0;
  slot.StreamOverflow = false;
  connection->SetHandler(this);
  slot.Connection = std::move(connection);
  const uint32_t generation = slot.Generation;

  uint8_t id[4];
  wire::PutInt32(id, n);
  SendPacket(pkWelcome, n, id, 4);
  ++eventDepth_;
  FlushMember(n);
  --eventDepth_;
  ++memberCount_;
  SendMemberList();
  MembersChanged();
  // Bytes that came before the connection was attached raise no event.
  if (slot.Generation == generation && slot.Connection && slot.Connection->BytesAvailable() > 0) {
    ++eventDepth_;
    Receive(*slot.Connection, slot.RecvBuffer, n);
    --eventDepth_;
  }
}

void TMySocket::OnDisconnected(IConnection& connection) {
  ++eventDepth_;
  if (isServer_) {
    const int32_t slot = SlotOf(connection);
    if (slot > 0) DropMember(slot, TLeaveReason::Closed);
  } else if (client_.get() == &connection) {
    // The last bytes (a refusal's reply) may still wait unread.
    clientReadHeld_ = false;
    Receive(connection, recvBuffer_, -1);
    if (client_.get() == &connection) CloseClient(lsClosed);
  }
  --eventDepth_;
}

void TMySocket::OnConnected(IConnection& connection) {
  if (isServer_ || client_.get() != &connection) return;
  connected_ = true;
  linkState_ = lsConnecting;
}

void TMySocket::OnConnectFailed(IConnection& connection, const std::string& report) {
  if (isServer_ || client_.get() != &connection) return;
  lastError_ = report;
  CloseClient(lsFailed);
}

void TMySocket::CloseClient(TLinkState state) {
  Bury(std::move(client_));
  connected_ = false;
  linkState_ = state;
}

void TMySocket::DropMember(int32_t slot, TLeaveReason reason) {
  TMemberSlot& member = slots_[slot];
  if (!member.InUse) return;
  // A newcomer that goes while its join is handled (before its verdict, or
  // admitted before the join's last step) ends the join it held up. Guessing
  // passwords is braked by address (see RefuseMember), not by this lock.
  if (member.JoinStarted && slot == lastJoinSlot_) acceptLock_ = false;
  member.JoinStarted = false;
  member.LockedOut = false;
  member.TrimSkip = 0;
  if (reason == TLeaveReason::Refused && member.Connection) {
    member.Connection->SetHandler(nullptr);
    member.Connection->CloseAfterSending();
    graveyard_.push_back(std::move(member.Connection));
  }
  Bury(std::move(member.Connection));
  member.ReadHeld = false;
  member.Boundary.Reset();
  member.InUse = false;
  member.Admission = TAdmission::Free;
  member.LoggedIn = false;
  Wipe(member.MemberPassword);
  for (auto& other : slots_)
    if (other.InUse && other.ConnIndex > member.ConnIndex) --other.ConnIndex;
  member.ConnIndex = -1;
  if (member.FreedMarks.size() >= kMaxMarks) member.FreedMarks.pop_front();
  member.FreedMarks.push_back(member.StreamWritten);
  ++member.Generation;
  --memberCount_;
  ++pendingLeaves_;
  lastLeftAddress_ = member.MemberAddress;
  lastLeftSlot_ = slot;
  if (departures_.size() >= kMaxDepartures) departures_.pop_front();
  departures_.push_back(
      TDeparture{slot, text_.Decode(member.MemberName), member.MemberAddress, reason});
  SendMemberList();
  MembersChanged();
}

void TMySocket::MembersChanged() {
  Call(onMembersChanged_);
}

// ---------------------------------------------------------------------------
// Member streams and accessors

bool TMySocket::ReadMemberData(int32_t slot, void* dst, int32_t length) {
  if (!ValidSlot(slot) || length < 0) return false;
  TMyMemory& stream = slots_[slot].RecvStream;
  if (stream.Remaining() < length) return false;
  stream.ReadBuffer(dst, length);
  slots_[slot].StreamRead += static_cast<uint64_t>(length);
  return true;
}

int32_t TMySocket::MemberDataAvailable(int32_t slot) const {
  return ValidSlot(slot) ? slots_[slot].RecvStream.Remaining() : 0;
}

uint64_t TMySocket::MemberDataReadTotal(int32_t slot) const {
  return ValidSlot(slot) ? slots_[slot].StreamRead : 0;
}

std::vector<uint64_t> TMySocket::MemberFreedMarks(int32_t slot) const {
  if (!ValidSlot(slot)) return {};
  return {slots_[slot].FreedMarks.begin(), slots_[slot].FreedMarks.end()};
}

void TMySocket::AckMemberFreedMark(int32_t slot) {
  if (ValidSlot(slot) && !slots_[slot].FreedMarks.empty()) slots_[slot].FreedMarks.pop_front();
}

bool TMySocket::MemberStreamOverflow(int32_t slot) const {
  return ValidSlot(slot) && slots_[slot].StreamOverflow;
}

bool TMySocket::MemberReadHeld(int32_t slot) const {
  return ValidSlot(slot) && slots_[slot].ReadHeld;
}

bool TMySocket::MemberInUse(int32_t slot) const {
  return ValidSlot(slot) && slots_[slot].InUse;
}

std::string TMySocket::GetMemberAddress(int32_t slot) const {
  return ValidSlot(slot) ? slots_[slot].MemberAddress : std::string();
}

std::string TMySocket::GetMemberName(int32_t slot) const {
  return ValidSlot(slot) ? text_.Decode(slots_[slot].MemberName) : std::string();
}

std::string TMySocket::TakeMemberChat(int32_t slot) {
  if (!ValidSlot(slot)) return {};
  std::string text = text_.Decode(slots_[slot].ChatText);
  slots_[slot].ChatText.clear();
  return text;
}

bool TMySocket::LoggedIn() const {
  return isServer_ ? loggedIn_ : welcomed_;
}

const TDeparture* TMySocket::NextDeparture() const {
  return departures_.empty() ? nullptr : &departures_.front();
}

int32_t TMySocket::ConnIndex(int32_t slot) const {
  return ValidSlot(slot) ? slots_[slot].ConnIndex : -1;
}

int64_t TMySocket::HeldBytes() const {
  int64_t held = int64_t{sendQueue_.DataSize()} + recvBuffer_.DataSize();
  for (const auto& slot : slots_)
    held += int64_t{slot.RecvStream.DataSize()} + slot.RecvBuffer.DataSize();
  return held;
}

uint16_t TMySocket::ListenPort() const {
  return listener_ ? listener_->Port() : 0;
}

void TMySocket::AckJoin() {
  if (pendingJoins_ > 0) --pendingJoins_;
}

void TMySocket::AckLeave() {
  if (pendingLeaves_ > 0) --pendingLeaves_;
  if (!departures_.empty()) departures_.pop_front();
}

void TMySocket::SetAcceptLock(bool on) {
  acceptLock_ = on;
}

TAdmission TMySocket::MemberAdmission(int32_t slot) const {
  return ValidSlot(slot) ? slots_[slot].Admission : TAdmission::Free;
}

bool TMySocket::MemberLoggedIn(int32_t slot) const {
  return ValidSlot(slot) && slots_[slot].InUse && slots_[slot].LoggedIn;
}

bool TMySocket::MemberPasswordMatches(int32_t slot, const std::string& password) const {
  if (!ValidSlot(slot) || !slots_[slot].LoggedIn) return false;
  const auto wanted = PasswordForm(text_.EncodeField(password));
  const auto& given = slots_[slot].MemberPassword;
  uint8_t diff = 0;
  for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<uint8_t>(given[i] ^ wanted[i]);
  return diff == 0;
}

bool TMySocket::AdmitMember(int32_t slot) {
  if (!isServer_ || slot < 1 || !ValidSlot(slot)) return false;
  TMemberSlot& member = slots_[slot];
  if (!member.InUse || member.Admission != TAdmission::LoginSeen) return false;
  member.Admission = TAdmission::Admitted;
  member.AdmittedFrom = SendQueueEnd();
  member.Synced.fill(false);
  member.Boundary.Reset();
  Wipe(member.MemberPassword);
  SendMemberList();
  return true;
}

void TMySocket::DropForProtocolError(int32_t slot) {
  if (isServer_ && slot >= 1 && ValidSlot(slot)) DropMember(slot, TLeaveReason::ProtocolError);
}

void TMySocket::DropForged(int32_t slot) {
  DropMember(slot, TLeaveReason::Forged);
}

bool TMySocket::AddressLockedOut(const std::string& address) const {
  const uint32_t now = timeGetTime();
  for (const auto& [locked, since] : lockouts_)
    if (locked == address && now - since <= kLockoutMs) return true;
  return false;
}

bool TMySocket::MemberLockedOut(int32_t slot) const {
  return ValidSlot(slot) && slots_[slot].InUse && slots_[slot].LockedOut;
}

bool TMySocket::RefuseMember(int32_t slot, bool lockOut) {
  if (!isServer_ || slot < 1 || !ValidSlot(slot)) return false;
  TMemberSlot& member = slots_[slot];
  if (!member.InUse ||
      (member.Admission != TAdmission::Pending && member.Admission != TAdmission::LoginSeen))
    return false;
  if (lockOut) {
    const uint32_t now = timeGetTime();
    // Expired entries and an older one of the same address go first.
    std::erase_if(lockouts_, [&](const auto& e) {
      return e.first == member.MemberAddress || now - e.second > kLockoutMs;
    });
    if (lockouts_.size() >= kLockoutEntries) lockouts_.pop_front();
    lockouts_.emplace_back(member.MemberAddress, now);
  }
  member.Admission = TAdmission::Refused;
  member.RefusalEnd = SendQueueEnd();
  member.VerdictTime = timeGetTime();
  Wipe(member.MemberPassword);
  return true;
}
