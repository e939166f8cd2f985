// The live exchange of a room: the tick's receive, merge and send steps, the
// server-loss check and the leave path.
#include <algorithm>
#include <filesystem>

#include "app/draw_window_state.h"
#include "app/localization.h"
#include "app/net_room.h"
#include "engine/event_codes.h"
#include "engine/event_file.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/selection.h"
#include "engine/stroke.h"
#include "platform/clock.h"

namespace {

// The selection is the author's own: a peer's fills and polygons replay as
// if none were set, so that every receiving copy agrees.
class NoSelection {
 public:
  explicit NoSelection(TPaper& paper) {
    if (!paper.Selection) return;
    // The slot is the document's own (GetSelection is a live view of it);
    // only its Empty flag is lifted for the step and put back.
    slot_ = &const_cast<TSelectionSlot&>(paper.Selection->GetSelection());
    was_ = slot_->Empty;
    slot_->Empty = true;
  }
  ~NoSelection() {
    if (slot_) slot_->Empty = was_;
  }
  NoSelection(const NoSelection&) = delete;
  NoSelection& operator=(const NoSelection&) = delete;

 private:
  TSelectionSlot* slot_ = nullptr;
  bool was_ = true;
};

// The replay steps whole events take: one each, and a stroke one more for
// each of its points.
int64_t StepsIn(const uint8_t* data, size_t size) {
  int64_t steps = 0;
  size_t pos = 0;
  while (pos < size) {
    const PacketExtent e = MeasurePacket(data + pos, size - pos);
    if (e.Status != PacketStatus::Complete) break;
    const uint16_t code = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
    steps += 1;
    if (IsStrokeCode(code)) {
      const size_t at = pos + kStrokeLayout.CountOffset;
      steps += data[at] | (data[at + 1] << 8);
    }
    pos += e.Size;
  }
  return steps;
}

}  // namespace

bool TNetRoom::InRoom(const DrawWindowState& d) const {
  return doc_ == &d && RoomPhase == rpInRoom;
}

bool TNetRoom::Draining(const DrawWindowState& d, int slot) const {
  const TEventPacket& stream = d.Packets[static_cast<size_t>(slot)];
  return stream.Buffer.Remaining() > 0 || stream.InStroke ||
         (RoomSocket && RoomSocket->MemberDataAvailable(slot) > 0);
}

void TNetRoom::Collect(DrawWindowState& d, int slot) {
  TMySocket& s = *RoomSocket;
  const auto k = static_cast<size_t>(slot);
  TMemberFramer& framer = framers_[k];
  TEventPacket& stream = d.Packets[k];
  // Only so much is taken ahead of the replay: the rest waits in the
  // socket, which then stops reading, so that TCP slows the sender down
  // instead of this copy's memory growing with everything it sends.
  auto move = [&](int64_t count) {
    count = std::min(count, kReplayAhead - int64_t{stream.Buffer.Remaining()});
    if (count <= 0) return;
    collectBuffer_.resize(static_cast<size_t>(count));
    s.ReadMemberData(slot, collectBuffer_.data(), static_cast<int32_t>(count));
    const int32_t was = stream.Buffer.DataSize();
    if (!framer.Feed(collectBuffer_.data(), collectBuffer_.size(), stream)) StreamBrokeNotice(slot);
    if (stream.Buffer.DataSize() > was) {
      catchUp_[k].Backlog += StepsIn(stream.Buffer.Memory() + was,
                                     static_cast<size_t>(stream.Buffer.DataSize() - was));
      catchUp_[k].Arrived = true;
    }
  };
  // Where the slot changed hands, the old holder's stream ends: what it
  // left unfinished is dropped, and the new holder starts afresh.
  for (uint64_t mark : s.MemberFreedMarks(slot)) {
    if (mark > s.MemberDataReadTotal(slot))
      move(static_cast<int64_t>(mark - s.MemberDataReadTotal(slot)));
    if (mark > s.MemberDataReadTotal(slot)) return;  // the old holder's rest first
    framer.Reset();
    brokenNoticed_[k] = false;
    overflowNoticed_[k] = false;
    layerNoticed_[k] = false;
    layerRefusedBefore_[k] = framer.LayerRefusedEvents();
    s.AckMemberFreedMark(slot);
  }
  const int32_t before = stream.Buffer.DataSize();
  move(s.MemberDataAvailable(slot));
  if (framer.LayerRefusedEvents() > layerRefusedBefore_[k]) LayerRefusedNotice(slot);
  // A newcomer's first events have come: it is in the room now and hears
  // whatever this copy sends from here on.
  if (newcomer_[k] && stream.Buffer.DataSize() > before) {
    newcomer_[k] = false;
    resyncOwnLayers_ = true;
  }
  if (s.MemberStreamOverflow(slot) && !overflowNoticed_[k]) {
    overflowNoticed_[k] = true;
    // Piece by piece: "literal" + string trips a false -Wrestrict in GCC 12.
    std::string line = "<";
    line += names_[k];
    line += LocalizedTexts().TxtRoomDataLost.toStdString();
    line += ">";
    log_->AddLine(line);
  }
}

void TNetRoom::StreamBrokeNotice(int slot) {
  auto& noticed = brokenNoticed_[static_cast<size_t>(slot)];
  if (noticed) return;
  noticed = true;
  const std::string& name = names_[static_cast<size_t>(slot)];
  std::string line = "<";
  line += name;
  line += LocalizedTexts().TxtRoomBadEvent.toStdString();
  line += ">";
  log_->AddLine(line);
  // The member is dropped; every copy has stopped its stream at the same
  // event, so the copies stay equal.
  if (IsServer && RoomSocket) RoomSocket->DropForProtocolError(slot);
}

void TNetRoom::LayerRefusedNotice(int slot) {
  auto& noticed = layerNoticed_[static_cast<size_t>(slot)];
  if (noticed) return;
  noticed = true;
  std::string line = "<";
  line += names_[static_cast<size_t>(slot)];
  line += LocalizedTexts().TxtRoomForeignLayers.toStdString();
  line += ">";
  log_->AddLine(line);
}

bool TNetRoom::Receive(DrawWindowState& d, int own) {
  // A document held by long work (a member's heavy event) is left alone.
  if (doc_ != &d || leaving_ || !RoomSocket || d.Busy) return true;
  TMySocket& s = *RoomSocket;
  if (!IsServer && s.LinkState() != lsActive) {
    RoomPhase = rpServerLost;
    d.SetNetworked(false);
    host_.LockControls(false);
    host_.CloseRoomDocument(d);
    return false;
  }
  const int members = std::clamp(d.Paper.Members, 1, DrawWindowState::kStreams);
  // A member that left is replayed until its whole events are drained: the
  // strokes it sent just before leaving are not lost.
  auto wanted = [&](int k) { return k != own && (s.MemberInUse(k) || Draining(d, k)); };
  bool any = false;
  for (int k = 0; k < members && !any; ++k) any = wanted(k);
  if (!any) return true;
  int k = static_cast<int>(NetRR);
  bool found = false;
  for (int tries = 0; tries < members; ++tries) {
    k = (k + 1) % members;
    if (wanted(k)) {
      found = true;
      break;
    }
  }
  if (!found) return true;
  NetRR = static_cast<uint32_t>(k);
  Collect(d, k);
  const uint32_t now = timeGetTime();
  if (now - d.LastStepTime >= StepInterval(MaxMembers)) {
    // The step goes to the first member from here on that has something to
    // replay: a member with nothing waiting must not use up the others' turn.
    for (int tries = 0; tries < members; ++tries) {
      const int m = (k + tries) % members;
      if (!wanted(m)) continue;
      if (m != k) Collect(d, m);
      const TEventPacket& stream = d.Packets[static_cast<size_t>(m)];
      if (stream.Buffer.Remaining() == 0 && !stream.InStroke) continue;
      NetRR = static_cast<uint32_t>(m);
      d.LastStepTime = now;
      PlayOneStep(d, m);
      break;
    }
  }
  if (doc_ != &d || leaving_ || d.Busy) return true;
  for (int m = 0; m < members; ++m)
    if (m != k && wanted(m)) Collect(d, m);
  CatchUp(d, own, members);
  return true;
}

void TNetRoom::CatchUp(DrawWindowState& d, int own, int members) {
  // A tick that catches up stays short all the same; what is left is due at
  // the next one.
  constexpr uint32_t kTickBudgetMs = 25;
  const uint32_t start = timeGetTime();
  const int64_t pace = PacedStepsPerSecond(MaxMembers);
  bool refresh = false;
  for (int k = 0; k < members; ++k) {
    if (k == own) continue;
    TCatchUp& c = catchUp_[static_cast<size_t>(k)];
    const TEventPacket& stream = d.Packets[static_cast<size_t>(k)];
    if (stream.Buffer.Remaining() == 0 && !stream.InStroke) {
      c = TCatchUp();
      continue;
    }
    if (!c.Active) {
      if (c.Backlog * 1000 <= pace * kCatchUpFromMs) continue;
      c.Active = true;
      c.Arrived = true;
    }
    if (c.Arrived) {
      // Everything waiting now is cleared within the time allowed, at an
      // even rate, so strokes still unfold as they were drawn.
      c.Arrived = false;
      c.Rate = std::max<int64_t>(pace, c.Backlog * 1000 / kCatchUpWithinMs);
      c.Since = start;
      c.Taken = 0;
    }
    int64_t due = c.Rate * int64_t{start - c.Since} / 1000 - c.Taken;
    while (due > 0 && c.Active) {
      if (timeGetTime() - start > kTickBudgetMs) break;
      const bool heavy = IsHeavyStep(d.Paper, stream);
      if (!PlayOneStep(d, k, &refresh)) break;
      if (doc_ != &d || leaving_) return;
      --due;
      ++c.Taken;
      if (stream.Buffer.Remaining() == 0 && !stream.InStroke) c = TCatchUp();
      if (heavy) break;  // it took its time already
    }
  }
  if (refresh) host_.RefreshRoomDocument(d);
}

bool TNetRoom::PlayOneStep(DrawWindowState& d, int slot, bool* refreshLater) {
  TEventPacket& stream = d.Packets[static_cast<size_t>(slot)];
  if (stream.Buffer.Remaining() == 0 && !stream.InStroke) return false;
  bool needRefresh = false;
  uint16_t code = 0;
  bool ok = true;
  TStroke& brush = d.Strokes[static_cast<size_t>(slot)];
  if (IsHeavyStep(d.Paper, stream)) {
    // Beside the window, which keeps answering; the document is held, so
    // the own pen must not be down: its lift would never arrive. The event
    // waits for the stroke's end (the member's layers are its own, so the
    // picture does not depend on when).
    if (d.ButtonDown || d.OwnStream().InStroke) return false;
    NoSelection none(d.Paper);
    host_.RunHeld(d, [&] {
      ok = PlayEvent(d.Paper, stream, brush, nullptr, needRefresh, code);
      d.Paper.RecompositeAll();
      d.Paper.UpdatePreviewAll();
      return true;
    });
    host_.ShowComposed(d);
  } else {
    NoSelection none(d.Paper);
    ok = PlayEvent(d.Paper, stream, brush, host_.SurfaceOf(d), needRefresh, code);
    if (needRefresh) {
      if (refreshLater)
        *refreshLater = true;
      else
        host_.RefreshRoomDocument(d);
    }
  }
  TCatchUp& c = catchUp_[static_cast<size_t>(slot)];
  c.Backlog = std::max<int64_t>(0, c.Backlog - 1);
  if (!ok) {
    // A refused event (the framer lets no undefined code through): the
    // stream is cut there and ends for this member.
    EndReplay(stream);
    framers_[static_cast<size_t>(slot)].Reset();
    StreamBrokeNotice(slot);
    c = TCatchUp();
    return false;
  }
  if (stream.Buffer.Remaining() == 0 && !stream.InStroke) c.Backlog = 0;
  return true;
}

void TNetRoom::Merge(DrawWindowState& d) {
  if (doc_ != &d || leaving_) return;
  // Between the host's strokes: a waiting join is taken now, not at the
  // network window's next timer step.
  if (IsServer && RoomSocket) ServerJoinStep();
  const int own = InRoom(d) ? d.OwnIndex() : 0;
  for (int i = 0; i < DrawWindowState::kStreams; ++i) {
    TEventPacket& stream = d.Packets[static_cast<size_t>(i)];
    if (stream.InStroke) continue;
    const int32_t end = i == own ? stream.Buffer.DataSize() : stream.Buffer.ReadPos();
    uint32_t& sync = d.SyncPos[static_cast<size_t>(i)];
    if (static_cast<int64_t>(end) <= static_cast<int64_t>(sync)) continue;
    const int32_t count = end - static_cast<int32_t>(sync);
    TMyMemory& record = d.MergedRecord.Buffer;
    if (!record.Reserve(count)) continue;
    record.WriteBuffer(stream.Buffer.Memory() + sync, count);
    sync += static_cast<uint32_t>(count);
  }
  host_.SetNetCaption(Caption(d));
  if (RoomSocket) RoomSocket->Flush();
}

std::string TNetRoom::CaptionText(bool server, uint64_t sent, uint64_t received, int sync) {
  return std::string(server ? "<Server> " : "<Client> ") + "SEND:" + std::to_string(sent) + " " +
         "RECV:" + std::to_string(received) + " SYNC:" + std::to_string(sync) + "[%]";
}

std::string TNetRoom::Caption(const DrawWindowState& d) const {
  const int own = InRoom(d) ? d.OwnIndex() : 0;
  const int members = std::clamp(d.Paper.Members, 1, DrawWindowState::kStreams);
  double sum = 0;
  int count = 0;
  for (int i = 0; i < members; ++i) {
    if (i == own) continue;
    sum += d.Packets[static_cast<size_t>(i)].GetProgress();
    ++count;
  }
  const int sync = count > 0 ? static_cast<int>(sum / count) : 100;
  return CaptionText(IsServer, RoomSocket ? RoomSocket->BytesSent() : 0,
                     RoomSocket ? RoomSocket->BytesReceived() : 0, sync);
}

void TNetRoom::Send(DrawWindowState& d, int own) {
  // The server goes on sending while it handles a join: the socket keeps
  // the newcomer's reply first, so nothing a newcomer does (or fails to
  // do) holds the room's traffic.
  const bool sending =
      doc_ == &d && (RoomPhase == rpInRoom || (IsServer && RoomPhase == rpJoining));
  if (!sending || leaving_ || !RoomSocket) return;
  TEventPacket& stream = d.Packets[static_cast<size_t>(own)];
  if (stream.InStroke) return;
  if (resyncOwnLayers_) {
    // A newcomer came in: it learns this copy's own layer settings from
    // this copy's own stream, in order with every change made to them, so
    // no copy can end with a stale value.
    resyncOwnLayers_ = false;
    if (!IsServer) SyncOwnLayers(d, own);
  }
  // What the room cannot carry yet waits in the own stream.
  if (RoomSocket->OwnSendHeld()) return;
  const int64_t size = stream.Buffer.DataSize();
  // Only when the stream holds more than was sent: a stream cut back (a
  // stopped replay) never gives a negative length.
  if (size <= SentUpTo) return;
  const uint8_t* data = stream.Buffer.Memory();
  // The rest of an event larger than a packet first, then whole events as
  // many as fit: every packet a newcomer may start with then begins at an
  // event boundary (only an event's own continuations do not).
  int64_t n = std::min<int64_t>(bigEventLeft_, wire::kMaxPayload);
  int64_t bigLeft = bigEventLeft_ - n;
  while (bigLeft == 0 && SentUpTo + n < size) {
    const int64_t pos = SentUpTo + n;
    const PacketExtent e = MeasurePacket(data + pos, static_cast<size_t>(size - pos));
    if (e.Status != PacketStatus::Complete) break;
    const auto esize = static_cast<int64_t>(e.Size);
    if (n + esize > wire::kMaxPayload) {
      if (n == 0) {
        // An event larger than a packet goes in several.
        n = wire::kMaxPayload;
        bigLeft = esize - n;
      }
      break;
    }
    n += esize;
  }
  n = std::min(n, size - SentUpTo);
  if (n <= 0) return;
  const int32_t taken =
      RoomSocket->SendData(wire::kTargetAll, data + SentUpTo, static_cast<int32_t>(n));
  if (taken != n) return;  // the queue could not grow: the same bytes next time
  SentUpTo += taken;
  bigEventLeft_ = bigLeft;
}

void TNetRoom::SyncOwnLayers(DrawWindowState& d, int own) {
  TLayerMng& layers = *d.Paper.Layers;
  TEventPacket& stream = d.Packets[static_cast<size_t>(own)];
  for (int32_t j = 0; j < LayersPerMember; ++j) {
    const int32_t i = own * LayersPerMember + j;
    if (i >= layers.LayerCount()) break;
    const auto l = static_cast<uint8_t>(i);
    stream.AddLayerVisible(l, layers.GetVisible(i) != 0);
    stream.AddLayerOpacity(l, layers.GetOpacity(i));
    stream.AddLayerMode(l, layers.GetMode(i));
  }
}

bool TNetRoom::NeedsLeavePath(const DrawWindowState& d) const {
  return doc_ == &d || RoomPhase == rpServerLost;
}

void TNetRoom::LeaveRoom(DrawWindowState& d) {
  if (!NeedsLeavePath(d) || leaving_) return;
  // From here on neither the tick nor the handshake touches the closing
  // document, also while the dialogs below run their own event loops.
  leaving_ = true;
  doc_ = nullptr;
  if (RoomPhase == rpServerLost) host_.ShowInfo(LocalizedTexts().TxtRoomServerDown.toStdString());
  if (IsServer) {
    log_->AddLine(LocalizedTexts().TxtRoomConnectionEnded.toStdString());
    lobby_->ServerClosed();
  }
  const std::string path = host_.AskEventFileName();
  if (!path.empty()) {
    TEventPacket record;
    record.Buffer.Reserve(d.MergedRecord.Buffer.DataSize());
    record.Buffer.WriteBuffer(d.MergedRecord.Buffer.Memory(), d.MergedRecord.Buffer.DataSize());
    record.AddEndMark();
    if (SaveToFile(record, std::filesystem::path(path)))
      host_.ShowInfo(LocalizedTexts().TxtRoomExportedEvents.toStdString());
    else
      host_.ShowInfo(LocalizedTexts().TxtSaveFailed.toStdString());
  }
  StopNetwork();
  leaving_ = false;
}
