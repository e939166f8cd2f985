// The room's set-up: starting and stopping, the join handshake on both sides
// and the building of the room document. The live exchange is in
// room_exchange.cpp.
#include "app/net_room.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <algorithm>

#include "app/draw_window_state.h"
#include "app/localization.h"
#include "engine/layer_stack.h"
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
  const int members = std::clamp(doc_->Paper.Members, 1, DrawWindowState::kStreams);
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
void TNetRoom::SyncLayersFor(DrawWindowState& d, int32_t newcomer) {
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
  DrawWindowState* d = host_.NewRoomDocument();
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
  for (int k = 0; k < DrawWindowState::kStreams; ++k) {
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
void TNetRoom::ResetOwnLayers(DrawWindowState& d, int32_t ownSlot) {
  TLayerMng& layers = *d.Paper.Layers;
  TEventPacket& own = d.Packets[static_cast<size_t>(ownSlot)];
  for (int32_t j = 0; j < LayersPerMember; ++j) {
    const int32_t i = ownSlot * LayersPerMember + j;
    const auto l = static_cast<uint8_t>(i);
    own.AddClearLayer(l);
    layers.PushUndoFull(i);
    layers.ClearLayer(i);
    own.AddClearLayerUndo(l);
    layers.ClearUndo(i);
    own.AddLayerVisible(l, true);
    layers.SetVisible(i, 1);
    own.AddLayerMode(l, 0);
    layers.SetMode(i, 0);
    own.AddLayerOpacity(l, 255);
    layers.SetOpacity(i, 255);
  }
  d.Paper.RecompositeAll();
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
    if (n < DrawWindowState::kStreams) names_[static_cast<size_t>(n)] = name;
  }
  log_->SetMembers(lines);
  // A client notes who came in since it is in the room (see Collect).
  const bool inRoom = doc_ && RoomPhase == rpInRoom && !IsServer;
  for (int32_t n = 0; n < wire::kSlotCount; ++n) {
    const bool inUse = RoomSocket->MemberInUse(n);
    if (n < DrawWindowState::kStreams) {
      auto& flag = newcomer_[static_cast<size_t>(n)];
      if (!inUse)
        flag = false;
      else if (inRoom && !wasInUse_[static_cast<size_t>(n)] && n != RoomSocket->MyId())
        flag = true;
    }
    wasInUse_[static_cast<size_t>(n)] = inUse;
  }
}
