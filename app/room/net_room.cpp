// The room: its set-up (starting and stopping, the join handshake on both
// sides, the building of the room document), then the live exchange.
#include "app/room/net_room.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <algorithm>
#include <filesystem>

#include "app/core/document.h"
#include "app/core/localization.h"
#include "engine/event_codes.h"
#include "engine/event_file.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/selection.h"
#include "engine/stroke.h"
#include "platform/clock.h"

namespace {

// A room notice in the current language, as the log takes it.
std::string Notice(const QString& text) {
  return text.toStdString();
}

bool InRange(int32_t v, int32_t lo, int32_t hi) {
  return v >= lo && v <= hi;
}

// This computer's name and its first address that others can reach
// (loopback addresses, which Debian gives the host name, are no use to show).
void LocalHostLines(IRoomLog& log) {
  const QString host = QHostInfo::localHostName();
  QString address;
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
      address = a.toString();
      break;
    }
  }
  if (host.isEmpty() || address.isEmpty()) return;
  log.AddLine("HOST: " + host.left(128).toStdString());
  log.AddLine("IP: " + address.toStdString());
}

}  // namespace

TNetRoom::TNetRoom(ITransport& transport, IRoomHost& host, IRoomLog& log, ILobbyNotifier& lobby,
                   WireText text)
    : transport_(transport), host_(host), log_(&log), lobby_(&lobby), text_(std::move(text)) {}

TNetRoom::~TNetRoom() {
  RoomSocket.reset();
}

uint32_t TNetRoom::StepInterval(int32_t maxMembers) {
  const int32_t others = std::max(1, maxMembers - 1);
  return static_cast<uint32_t>(1000 / (others * 120));
}

int64_t TNetRoom::PacedStepsPerSecond(int32_t maxMembers) {
  const int64_t others = std::max(1, maxMembers - 1);
  return 1000 / (int64_t{StepInterval(maxMembers)} * others);
}

std::string TNetRoom::PlainLine(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

bool TNetRoom::StartServer(const TRoomSettings& settings) {
  log_->ClearLog();
  log_->AddLine(Notice(LocalizedTexts().TxtRoomStandby));
  LocalHostLines(*log_);
  SentUpTo = 0;
  JoinStep = 0;
  bigEventLeft_ = 0;
  RoomSocket.reset();
  auto socket = std::make_unique<TMySocket>(transport_, text_);
  if (!socket->StartServer(settings.Port, settings.ServerUser, settings.ServerPassword)) {
    // No room: no phase, no socket, and the controls stay usable.
    log_->AddLine(socket->LastErrorReport());
    host_.ShowInfo(socket->LastErrorReport());
    RoomPhase = rpNone;
    host_.LockControls(false);
    return false;
  }
  RoomSocket = std::move(socket);
  RoomPhase = rpInRoom;
  IsServer = true;
  ownName_ = settings.ServerUser;
  roomPassword_ = settings.ServerPassword;
  RoomSocket->SetOnChatReceived([this] { ChatReceived(); });
  RoomSocket->SetOnMembersChanged([this] { MembersChanged(); });
  RoomWidth = std::clamp(settings.Width, 1, kMaxSide);
  RoomHeight = std::clamp(settings.Height, 1, kMaxSide);
  MaxMembers = std::clamp(settings.MaxMembers, 2, 4);
  LayersPerMember = std::clamp(settings.LayersPerMember, 1, 4);
  if (!BuildRoomDocument(0)) {
    StopNetwork();
    return false;
  }
  host_.SetTickMode(true);
  host_.LockControls(true);
  MembersChanged();
  return true;
}

void TNetRoom::StartClient(const TRoomSettings& settings) {
  SentUpTo = 0;
  JoinStep = 0;
  bigEventLeft_ = 0;
  RoomPhase = rpJoining;
  IsServer = false;
  ownName_ = settings.ClientUser;
  RoomSocket.reset();
  RoomSocket = std::make_unique<TMySocket>(transport_, text_);
  RoomSocket->Connect(settings.Address, settings.Port, settings.ClientUser,
                      settings.ClientPassword);
  RoomSocket->SetOnChatReceived([this] { ChatReceived(); });
  RoomSocket->SetOnMembersChanged([this] { MembersChanged(); });
  host_.LockControls(true);
  log_->ClearLog();
  log_->AddLine(
      Notice(LocalizedTexts().TxtRoomConnecting.arg(QString::fromStdString(settings.Address))));
}

void TNetRoom::StopNetwork() {
  log_->SetMembers({});
  RoomSocket.reset();
  RoomPhase = rpNone;
  JoinStep = 0;
  std::fill(roomPassword_.begin(), roomPassword_.end(), '\0');
  roomPassword_.clear();
  host_.LockControls(false);
}

void TNetRoom::TimerStep() {
  if (!RoomSocket) return;
  if (IsServer)
    ServerTimer();
  else
    ClientTimer();
}

// ---------------------------------------------------------------------------
// The server's side of the handshake

void TNetRoom::ServerTimer() {
  ServerJoinStep();
  // In every phase: relaying must not wait for the room document's window.
  RoomSocket->Flush();
}

void TNetRoom::ServerJoinStep() {
  TMySocket& s = *RoomSocket;
  AnswerLockedOut();
  if (s.PendingJoins() != 0) {
    RoomPhase = rpJoining;
    JoinStep = 0;
    // Joins whose newcomer already left are over: the last one is the join.
    joinSlot_ = s.LastJoinSlot();
    joinGeneration_ = s.MemberGeneration(joinSlot_);
    while (s.PendingJoins() != 0) s.AckJoin();
    if (s.MemberCount() >= MaxMembers - 1) lobby_->MemberJoined();
  }
  AnnounceDepartures();
  if (RoomPhase != rpJoining) return;
  const int32_t n = joinSlot_;
  // A newcomer that left ends its join, also when its slot has a new
  // holder already: the room goes on (the socket has cleared the accept
  // lock).
  if (!s.MemberInUse(n) || s.MemberAdmission(n) == TAdmission::Free ||
      s.MemberGeneration(n) != joinGeneration_) {
    JoinStep = 0;
    RoomPhase = rpInRoom;
    return;
  }
  if (JoinStep == 2) {
    log_->AddLine(PlainLine(s.GetMemberName(n)) + "(" + s.GetMemberAddress(n) + ")" +
                  Notice(LocalizedTexts().TxtRoomJoined.arg(s.MemberCount())));
    log_->AddLine("");
    s.SetAcceptLock(false);
    JoinStep = 0;
    RoomPhase = rpInRoom;
    return;
  }
  // The login has come (the join begins with it): the reply goes out at the
  // first moment the room allows, not a timer step later.
  if (JoinStep == 0 && s.MemberLoggedIn(n)) JoinStep = 1;
  // (A member's heavy event being applied beside the window holds the
  // document: the sync waits for it.)
  if (JoinStep != 1 || !doc_ || doc_->Busy) return;
  // The layer sync goes into the own stream: never inside an open stroke,
  // whose count is patched in at its end; so the reply waits for the host's
  // pen-up (the tick takes it then). The layers of a member that left are
  // synced once its last events have been replayed here.
  const int members = std::clamp(doc_->Paper.Members, 1, Document::kStreams);
  for (int k = 1; k < members; ++k)
    if (k != n && s.MemberAdmission(k) != TAdmission::Admitted && Draining(*doc_, k)) return;
  if (doc_->Packets[0].InStroke) return;
  int32_t status = jsOk;
  // Members in the room and the newcomer; a connection that has not
  // logged in takes nobody's place.
  // A slot past the room's members (strangers hold the lower ones) has
  // no layers: that newcomer cannot be placed either.
  if (s.AdmittedCount() + 1 > MaxMembers || n >= MaxMembers) status = jsRoomFull;
  if (!s.MemberPasswordMatches(n, roomPassword_)) status = jsBadPassword;
  SendReply(n, status);
  // Admitted in the same step as its reply: it sends its layer events
  // as soon as it has read the reply.
  if (status == jsOk)
    s.AdmitMember(n);
  else
    s.SendMemberList();
  if (status == jsOk) {
    // Only for a member let in: a refused one never reads them, and a
    // stranger refused again and again would grow every copy's record.
    SyncLayersFor(*doc_, n);
    JoinStep = 2;
    return;
  }
  // Refused: the join is over and the next newcomer is taken at once; a
  // wrong password keeps only its own address out for a while.
  s.RefuseMember(n, status == jsBadPassword);
  s.SetAcceptLock(false);
  JoinStep = 0;
  RoomPhase = rpInRoom;
}

void TNetRoom::SendReply(int32_t slot, int32_t status) {
  const int32_t reply[6] = {NetProtocolVersion, status,     RoomWidth,
                            RoomHeight,         MaxMembers, LayersPerMember};
  for (int32_t v : reply) {
    uint8_t b[4];
    wire::PutInt32(b, v);
    RoomSocket->SendData(slot, b, 4);
  }
}

// A login from an address refused for a wrong password a moment ago is told
// the room is busy, without a look at its password and without holding up
// anybody else's join.
void TNetRoom::AnswerLockedOut() {
  TMySocket& s = *RoomSocket;
  for (int32_t m = 1; m < wire::kSlotCount; ++m) {
    if (s.MemberAdmission(m) != TAdmission::LoginSeen || !s.MemberLockedOut(m)) continue;
    SendReply(m, jsBusy);
    s.RefuseMember(m);
  }
}

void TNetRoom::AnnounceDepartures() {
  TMySocket& s = *RoomSocket;
  while (s.PendingLeaves() != 0) {
    const TDeparture* d = s.NextDeparture();
    const std::string name = d ? d->Name : s.GetMemberName(s.LastLeftSlot());
    // Appended piece by piece: "literal" + string trips a false -Wrestrict
    // in GCC 12's release builds.
    std::string line = "<";
    line += PlainLine(name);
    line += Notice(LocalizedTexts().TxtRoomLeft.arg(s.MemberCount()));
    if (d && (d->Reason == TLeaveReason::Backlog || d->Reason == TLeaveReason::Forged)) {
      std::string cut = "<";
      cut += PlainLine(name);
      cut += (d->Reason == TLeaveReason::Backlog ? LocalizedTexts().TxtRoomMemberCut
                                                   : LocalizedTexts().TxtRoomForged)
                 .toStdString();
      cut += ">";
      log_->AddLine(cut);
    }
    log_->AddLine(line);
    s.AckLeave();
    lobby_->MemberLeft();
  }
}

// The server's own layers and those of free slots. A member in the room
// sends its own layers' settings itself once the newcomer is in (see
// Collect): from here they would race with its changes still on the way.
void TNetRoom::SyncLayersFor(Document& d, int32_t newcomer) {
  TLayerMng& layers = *d.Paper.Layers;
  TEventPacket& own = d.Packets[0];
  const int32_t total = MaxMembers * LayersPerMember;
  for (int32_t i = 0; i < total && i < layers.LayerCount(); ++i) {
    const int32_t owner = i / LayersPerMember;
    if (owner == newcomer ||
        (owner != 0 && RoomSocket->MemberAdmission(owner) == TAdmission::Admitted))
      continue;
    const auto l = static_cast<uint8_t>(i);
    own.AddLayerVisible(l, layers.GetVisible(i) != 0);
    own.AddLayerOpacity(l, layers.GetOpacity(i));
    own.AddLayerMode(l, layers.GetMode(i));
  }
}

// ---------------------------------------------------------------------------
// The client's side

void TNetRoom::ClientTimer() {
  TMySocket& s = *RoomSocket;
  if (s.LinkState() == lsFailed) {
    log_->AddLine(Notice(LocalizedTexts().TxtRoomCannotConnect));
    StopNetwork();
    return;
  }
  if (RoomPhase == rpJoining) {
    s.Flush();
    // Whatever reply has come is read even after the server closed: a
    // refused client must see why.
    // Each step that can be taken now is: the reply is read as soon as it is
    // here, and the room built from it at once.
    if (JoinStep == 0 && s.LoggedIn()) {
      log_->AddLine(Notice(LocalizedTexts().TxtRoomServerFound));
      JoinStep = 1;
    }
    if (JoinStep == 1 && s.MemberDataAvailable(0) >= 24) {
      if (!ReadReply()) {
        StopNetwork();
        return;
      }
      JoinStep = 2;
    }
    if (JoinStep == 2 && s.LinkState() != lsClosed) {
      if (!BuildRoomDocument(s.MyId())) {
        StopNetwork();
        return;
      }
      JoinStep = 0;
      SentUpTo = 0;
      bigEventLeft_ = 0;
      RoomPhase = rpInRoom;
      ResetOwnLayers(*doc_, s.MyId());
      host_.ShowNetWindow(false);
      log_->AddLine(Notice(LocalizedTexts().TxtRoomConnected));
      log_->AddLine("");
      host_.SetTickMode(true);
      return;
    }
    if (s.LinkState() == lsClosed) {
      log_->AddLine(Notice(LocalizedTexts().TxtRoomCannotConnect));
      StopNetwork();
    }
    return;
  }
  if (s.LinkState() == lsActive) s.Flush();
}

bool TNetRoom::ReadReply() {
  TMySocket& s = *RoomSocket;
  uint8_t b[4];
  auto next = [&]() {
    s.ReadMemberData(0, b, 4);
    return wire::GetInt32(b);
  };
  const int32_t version = next();
  const int32_t status = next();
  if (version != NetProtocolVersion) log_->AddLine(Notice(LocalizedTexts().TxtRoomOtherVersion));
  if (status == jsRoomFull) log_->AddLine(Notice(LocalizedTexts().TxtRoomFull));
  if (status == jsBadPassword) log_->AddLine(Notice(LocalizedTexts().TxtRoomBadPassword));
  if (version == NetProtocolVersion && status == jsBusy)
    log_->AddLine(Notice(LocalizedTexts().TxtRoomBusy));
  if (version != NetProtocolVersion || status == jsRoomFull || status == jsBadPassword ||
      status == jsBusy)
    return false;
  const int32_t w = next(), h = next(), m = next(), l = next();
  // Only an admission with a shape every copy can build is taken; anything
  // else reads as a peer this copy cannot talk to.
  if (status != jsOk || !InRange(w, 1, kMaxSide) || !InRange(h, 1, kMaxSide) || !InRange(m, 2, 4) ||
      !InRange(l, 1, 4) || s.MyId() >= m) {
    log_->AddLine(Notice(LocalizedTexts().TxtRoomOtherVersion));
    return false;
  }
  RoomWidth = w;
  RoomHeight = h;
  MaxMembers = m;
  LayersPerMember = l;
  log_->AddLine(Notice(LocalizedTexts().TxtRoomCanvasReceived));
  log_->AddLine(Notice(LocalizedTexts().TxtRoomLayers.arg(l)));
  return true;
}

// ---------------------------------------------------------------------------
// The room document, the same on every copy

bool TNetRoom::BuildRoomDocument(int32_t ownSlot) {
  Document* d = host_.NewRoomDocument();
  if (!d) return false;
  if (!d->Paper.Init("NONAME", RoomWidth, RoomHeight)) return false;
  TLayerMng& layers = *d->Paper.Layers;
  layers.FlowCache().SetSlotCount(4);
  d->MergedRecord.Clear();
  d->MergedRecord.AddNewPaper(RoomWidth, RoomHeight);
  const int32_t extra = LayersPerMember - 1 + LayersPerMember * (MaxMembers - 1);
  for (int32_t i = 0; i < extra; ++i) {
    layers.AddLayer(0);
    d->MergedRecord.AddNewLayer(0);
  }
  d->Paper.SetOwnIndex(ownSlot);
  d->Paper.SetMembers(MaxMembers);
  layers.SelectLayer(ownSlot * LayersPerMember);
  // Networked before the window is laid out, so its caption says so.
  d->SetNetworked(true);
  host_.RoomDocumentBuilt(*d);
  for (auto& stream : d->Packets) stream.Clear();
  d->SyncPos.fill(0);
  for (int k = 0; k < Document::kStreams; ++k) {
    framers_[static_cast<size_t>(k)] = TMemberFramer();
    framers_[static_cast<size_t>(k)].SetOwnedLayers(k * LayersPerMember, LayersPerMember);
    framers_[static_cast<size_t>(k)].SetLayerCount(MaxMembers * LayersPerMember);
  }
  brokenNoticed_.fill(false);
  overflowNoticed_.fill(false);
  layerNoticed_.fill(false);
  layerRefusedBefore_.fill(0);
  catchUp_.fill(TCatchUp());
  newcomer_.fill(false);
  resyncOwnLayers_ = false;
  for (int32_t n = 0; n < wire::kSlotCount; ++n)
    wasInUse_[static_cast<size_t>(n)] = RoomSocket && RoomSocket->MemberInUse(n);
  d->LastStepTime = timeGetTime();
  NetRR = 0;
  doc_ = d;
  leaving_ = false;
  return true;
}

// The newcomer's layers may hold what an earlier member of its slot drew:
// every copy resets them from these events.
void TNetRoom::ResetOwnLayers(Document& d, int32_t ownSlot) {
  d.ResetMemberLayers(ownSlot, ownSlot * LayersPerMember, LayersPerMember);
}

// ---------------------------------------------------------------------------
// Chat and members

bool TNetRoom::SendChat(const std::string& text) {
  if (text.empty() || !RoomSocket || !RoomSocket->LoggedIn()) return false;
  RoomSocket->SendChat(text);
  log_->AddLine("[" + ownName_ + "] " + PlainLine(text));
  return true;
}

void TNetRoom::ChatReceived() {
  if (!RoomSocket) return;
  for (int32_t n = 0; n < wire::kSlotCount; ++n) {
    if (!RoomSocket->MemberInUse(n)) continue;
    const std::string text = RoomSocket->TakeMemberChat(n);
    if (text.empty()) continue;
    std::string line = "[";
    line += PlainLine(RoomSocket->GetMemberName(n));
    line += "] ";
    line += PlainLine(text);
    log_->AddLine(line);
  }
}

void TNetRoom::MembersChanged() {
  if (!RoomSocket) return;
  std::vector<std::string> lines;
  for (int32_t n = wire::kSlotCount - 1; n >= 0; --n) {
    if (!RoomSocket->MemberInUse(n)) continue;
    const std::string name = PlainLine(RoomSocket->GetMemberName(n));
    lines.push_back(n == 0 ? "@" + name : name);
    // Kept past a departure, for notices about what the member sent.
    if (n < Document::kStreams) names_[static_cast<size_t>(n)] = name;
  }
  log_->SetMembers(lines);
  // A client notes who came in since it is in the room (see Collect).
  const bool inRoom = doc_ && RoomPhase == rpInRoom && !IsServer;
  for (int32_t n = 0; n < wire::kSlotCount; ++n) {
    const bool inUse = RoomSocket->MemberInUse(n);
    if (n < Document::kStreams) {
      auto& flag = newcomer_[static_cast<size_t>(n)];
      if (!inUse)
        flag = false;
      else if (inRoom && !wasInUse_[static_cast<size_t>(n)] && n != RoomSocket->MyId())
        flag = true;
    }
    wasInUse_[static_cast<size_t>(n)] = inUse;
  }
}

// The live exchange: the tick's receive, merge and send steps, the
// server-loss check and the leave path.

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

bool TNetRoom::InRoom(const Document& d) const {
  return doc_ == &d && RoomPhase == rpInRoom;
}

bool TNetRoom::Draining(const Document& d, int slot) const {
  const TEventPacket& stream = d.Packets[static_cast<size_t>(slot)];
  return stream.Buffer.Remaining() > 0 || stream.InStroke ||
         (RoomSocket && RoomSocket->MemberDataAvailable(slot) > 0);
}

void TNetRoom::Collect(Document& d, int slot) {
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

bool TNetRoom::Receive(Document& d, int own) {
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
  const int members = std::clamp(d.Paper.Members, 1, Document::kStreams);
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

void TNetRoom::CatchUp(Document& d, int own, int members) {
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
  if (refresh) d.Refresh(false);
}

bool TNetRoom::PlayOneStep(Document& d, int slot, bool* refreshLater) {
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
    d.Refresh(false, false);
  } else {
    NoSelection none(d.Paper);
    ok = PlayEvent(d.Paper, stream, brush, d.Surface(), needRefresh, code);
    if (needRefresh) {
      if (refreshLater)
        *refreshLater = true;
      else
        d.Refresh(false);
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

void TNetRoom::Merge(Document& d) {
  if (doc_ != &d || leaving_) return;
  // Between the host's strokes: a waiting join is taken now, not at the
  // network window's next timer step.
  if (IsServer && RoomSocket) ServerJoinStep();
  const int own = InRoom(d) ? d.OwnIndex() : 0;
  for (int i = 0; i < Document::kStreams; ++i) {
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

std::string TNetRoom::Caption(const Document& d) const {
  const int own = InRoom(d) ? d.OwnIndex() : 0;
  const int members = std::clamp(d.Paper.Members, 1, Document::kStreams);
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

void TNetRoom::Send(Document& d, int own) {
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

void TNetRoom::SyncOwnLayers(Document& d, int own) {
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

bool TNetRoom::NeedsLeavePath(const Document& d) const {
  return doc_ == &d || RoomPhase == rpServerLost;
}

void TNetRoom::LeaveRoom(Document& d) {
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
