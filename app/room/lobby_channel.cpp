/*
 * Checks lobby lines and sends this program's notices back. Each accepted connection gets a line
 * buffer that is fed in budgeted reads. Whole lines go to TakeLine, which parses them with
 * ParseLobbyLine, wipes the raw bytes and posts the resulting signal through the event queue.
 * Peers that do not run as this user are refused, and a connection is dropped once a line grows
 * past the cap. Outgoing notices gather in pending_ and are written over one kept connection once
 * it is up.
 */
#include "app/room/lobby_channel.h"

#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocalServer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/core/single_instance.h"
#include "engine/numeric.h"

namespace {

// The ranges of the network window's spin edits.
struct IntRule {
  const char* name;
  // Points at the launch member the rule fills, so one loop in ParseLobbyLine serves every
  // integer.
  int32_t TLobbyLaunch::*field;
  int32_t lo, hi;
  bool server, client;  // read by a server launch, by a client launch
};
// Only Port is read by a client launch; X, Y, MaxConnections and Layer are read only by a server
// launch.
constexpr IntRule kIntRules[] = {
    {"X", &TLobbyLaunch::X, 1, TNetRoom::kMaxSide, true, false},
    {"Y", &TLobbyLaunch::Y, 1, TNetRoom::kMaxSide, true, false},
    {"Port", &TLobbyLaunch::Port, 0, 65535, true, true},
    {"MaxConnections", &TLobbyLaunch::MaxConnections, 2, 4, true, false},
    {"Layer", &TLobbyLaunch::Layer, 1, 4, true, false},
};

struct TextRule {
  const char* name;
  std::string TLobbyLaunch::*field;
};
// A missing or null string is allowed for either kind of launch and keeps the launch's empty
// default.
constexpr TextRule kTextRules[] = {
    {"User", &TLobbyLaunch::User},
    {"Password", &TLobbyLaunch::Password},
    {"IPAddress", &TLobbyLaunch::IPAddress},
};

// Control characters out, then cut to the cap without splitting a character.
std::string CleanText(const QString& text) {
  QString kept;
  kept.reserve(text.size());
  for (QChar c : text)
    if (c.category() != QChar::Other_Control) kept.append(c);
  QByteArray bytes = kept.toUtf8();
  // A cut that lands on a UTF-8 continuation byte steps back to the lead byte, so the partial
  // character is dropped: a 3-byte character at bytes 255 to 257 leaves 255 bytes.
  if (bytes.size() > kLobbyMaxText) {
    qsizetype cut = kLobbyMaxText;
    while (cut > 0 && (static_cast<uint8_t>(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes.truncate(cut);
  }
  return bytes.toStdString();
}

void WipeBytes(QByteArray& bytes) {
  // Zeroed before clearing, so a password held here is overwritten before the bytes are let go.
  bytes.fill('\0');
  bytes.clear();
}

}  // namespace

void TLobbyLaunch::Wipe() {
  std::fill(Password.begin(), Password.end(), '\0');
  Password.clear();
}

TLobbyMessage ParseLobbyLine(const QByteArray& line) {
  TLobbyMessage out;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
  // For input that is not valid JSON or not an object, the default verdict BadLine stands.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return out;
  const QJsonObject o = doc.object();
  if (o.value("msg").toString() != "LM_OPENROOM") {
    out.Verdict = TLobbyVerdict::Ignored;
    return out;
  }
  // From here every early return reports BadValue with the failing name in BadName.
  out.Verdict = TLobbyVerdict::BadValue;
  TLobbyLaunch& l = out.Launch;
  const QJsonValue isServer = o.value("IsServer");
  if (!isServer.isBool()) {
    out.BadName = "IsServer";
    return out;
  }
  l.IsServer = isServer.toBool();
  for (const IntRule& r : kIntRules) {
    if (!(l.IsServer ? r.server : r.client)) continue;
    const QJsonValue v = o.value(r.name);
    // A missing or non-number value becomes NaN, so a single check refuses it along with
    // fractions: 3.0 passes and 3.5 does not.
    const double d = v.isDouble() ? v.toDouble() : NAN;
    if (!std::isfinite(d) || std::trunc(d) != d) {
      out.BadName = r.name;
      return out;
    }
    // Clamped while still a double: a huge value is no undefined cast.
    l.*r.field = TruncI(std::clamp(d, double(r.lo), double(r.hi)));
  }
  for (const TextRule& r : kTextRules) {
    const QJsonValue v = o.value(r.name);
    if (v.isUndefined() || v.isNull()) continue;
    if (!v.isString()) {
      out.BadName = r.name;
      // A password already taken by an earlier text rule is wiped before the refused launch
      // returns.
      l.Wipe();
      return out;
    }
    l.*r.field = CleanText(v.toString());
  }
  out.Verdict = TLobbyVerdict::Launch;
  return out;
}

TRoomSettings LaunchSettings(const TLobbyLaunch& launch, TRoomSettings base) {
  // For a launch from ParseLobbyLine, Port is already within 0 to 65535, so the narrowing keeps
  // its value.
  base.Port = static_cast<uint16_t>(launch.Port);
  // A server launch fills the hosting and server-login settings, while a client launch fills only
  // the client login and address.
  if (launch.IsServer) {
    base.ServerUser = launch.User;
    base.ServerPassword = launch.Password;
    base.Width = launch.X;
    base.Height = launch.Y;
    base.MaxMembers = launch.MaxConnections;
    base.LayersPerMember = launch.Layer;
  } else {
    base.ClientUser = launch.User;
    base.ClientPassword = launch.Password;
    base.Address = launch.IPAddress;
  }
  return base;
}

qint64 TLobbyLineBuffer::ReadBudget() const {
  // Allows at most one byte past the cap and never less than 1. An empty buffer may read 65537
  // bytes, and a buffer holding 65536 reads 1, which trips the cap unless it is a line feed.
  return std::max<qint64>(1, kLobbyMaxLine + 1 - bytes_.size());
}

bool TLobbyLineBuffer::Append(const QByteArray& bytes,
                              const std::function<void(QByteArray&)>& take) {
  bytes_.append(bytes);
  qsizetype nl;
  // Several lines in one chunk are all handed out; only the tail after the last line feed stays.
  while ((nl = bytes_.indexOf('\n')) >= 0) {
    QByteArray line = bytes_.left(nl);
    bytes_.remove(0, nl + 1);
    take(line);
  }
  // A tail of exactly 65536 bytes still passes.
  return bytes_.size() <= kLobbyMaxLine;
}

TLobbyLineBuffer::~TLobbyLineBuffer() {
  WipeBytes(bytes_);
}

bool TLobbyLineBuffer::Pending() const {
  return !bytes_.isEmpty();
}

QByteArray TLobbyLineBuffer::TakeRest() {
  // This leaves the buffer empty, so the destructor has nothing to wipe and the caller holds the
  // bytes.
  return std::exchange(bytes_, QByteArray());
}

TLobbyChannel::TLobbyChannel(QString folder, QObject* parent)
    : QObject(parent), PeerUid(SingleInstance::PeerUid), folder_(std::move(folder)) {}

TLobbyChannel::~TLobbyChannel() {
  // The connections go with the server; their last events must not reach a
  // channel half destroyed.
  for (auto& entry : buffers_) entry.first->disconnect(this);
  server_.reset();
}

bool TLobbyChannel::Listen() {
  // Calling Listen again while listening does nothing, and an earlier failure is retried.
  if (server_ && server_->isListening()) return true;
  if (!SingleInstance::PrepareFolder(folder_)) return false;
  server_ = SingleInstance::ListenPrivate(ProgramPath());
  if (!server_) return false;
  connect(server_.get(), &QLocalServer::newConnection, this, &TLobbyChannel::OnNewConnection);
  return true;
}

void TLobbyChannel::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Whatever Admit turns down is passed over with no buffer or handlers.
    if (!peers_.Admit(socket)) continue;
    const std::optional<uid_t> uid = PeerUid(socket->socketDescriptor());
    // A peer whose uid cannot be read is refused like a foreign one.
    if (!uid || *uid != getuid()) {
      socket->abort();
      socket->deleteLater();
      emit Refused(TLobbyRefusal::OtherUser, QString());
      continue;
    }
    // The empty buffer marks the socket as accepted; OnReadyRead discards the bytes of any socket
    // missing from the map.
    buffers_[socket];
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
    // What came before the peer closed is still taken, a last line without
    // its line feed too.
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      OnReadyRead(socket);
      // The buffer may already be gone after a too-long line or an unfinished one that was
      // dropped, and then no rest is taken.
      if (auto it = buffers_.find(socket); it != buffers_.end()) {
        QByteArray rest = it->second.TakeRest();
        buffers_.erase(it);
        TakeLine(rest);
      }
      socket->deleteLater();
    });
    // Bytes already waiting are read at once rather than left for a later readyRead.
    if (socket->bytesAvailable() > 0) OnReadyRead(socket);
  }
}

void TLobbyChannel::OnReadyRead(QLocalSocket* socket) {
  auto it = buffers_.find(socket);
  if (it == buffers_.end()) {
    if (socket->isOpen()) socket->readAll();  // refused for a line past the cap
    return;
  }
  TLobbyLineBuffer& buffer = it->second;
  const auto take = [this](QByteArray& line) { TakeLine(line); };
  while (socket->bytesAvailable() > 0) {
    // Budgeted reads mean an oversized burst is caught after at most 65537 held bytes instead of
    // being read whole.
    if (!buffer.Append(socket->read(buffer.ReadBudget()), take)) {
      // A line past the cap: nothing more of this connection is taken.
      buffers_.erase(it);
      emit Refused(TLobbyRefusal::TooLong, QString());
      socket->abort();
      return;
    }
  }
  // A line begun and not ended within the time is dropped with its
  // connection; a connection between lines may wait.
  if (buffer.Pending())
    peers_.Unfinished(socket, [this, socket] { buffers_.erase(socket); });
  else
    peers_.Finished(socket);
}

void TLobbyChannel::TakeLine(QByteArray& line) {
  // CRLF line ends are accepted, and blank lines are skipped without any verdict or signal.
  if (line.endsWith('\r')) line.chop(1);
  if (line.trimmed().isEmpty()) return;
  TLobbyMessage m = ParseLobbyLine(line);
  WipeBytes(line);
  // Whoever acts on a message may run a modal box, whose event loop must
  // not find this connection half read: the answer goes out afterwards.
  auto later = [this](auto fn) { QMetaObject::invokeMethod(this, fn, Qt::QueuedConnection); };
  switch (m.Verdict) {
    case TLobbyVerdict::Launch:
      // The launch is copied into the posted lambda; that copy is wiped after the signal, and m's
      // copy is wiped at the end of TakeLine.
      later([this, launch = m.Launch]() mutable {
        emit LaunchRequested(launch);
        launch.Wipe();
      });
      break;
    case TLobbyVerdict::Ignored:
      break;
    case TLobbyVerdict::BadValue:
      later([this, name = QString::fromStdString(m.BadName)] {
        emit Refused(TLobbyRefusal::BadValue, name);
      });
      break;
    case TLobbyVerdict::BadLine:
      later([this] { emit Refused(TLobbyRefusal::BadLine, QString()); });
      break;
  }
  m.Launch.Wipe();
}

void TLobbyChannel::MemberJoined() {
  Tell("LM_MEMBERJOINED");
}
void TLobbyChannel::MemberLeft() {
  Tell("LM_MEMBERLEFT");
}
void TLobbyChannel::ServerClosed() {
  Tell("LM_SERVERCLOSED");
}

void TLobbyChannel::Tell(const char* msg) {
  pending_ +=
      QJsonDocument(QJsonObject{{"msg", QString::fromLatin1(msg)}}).toJson(QJsonDocument::Compact) +
      '\n';
  if (lobby_ && lobby_->state() == QLocalSocket::ConnectedState) {
    SendPending();
    return;
  }
  // While a connection attempt is under way, the notice waits in pending_ until connected triggers
  // SendPending.
  if (lobby_ && lobby_->state() == QLocalSocket::ConnectingState) return;
  // One connection kept open, so the notices arrive in the order they were
  // given; a lobby that is not running drops them.
  lobby_ = std::make_unique<QLocalSocket>();
  connect(lobby_.get(), &QLocalSocket::connected, this, &TLobbyChannel::SendPending);
  connect(lobby_.get(), &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
    // A failure before connecting drops all waiting notices, so they do not pile up while no lobby
    // is running.
    if (lobby_ && lobby_->state() != QLocalSocket::ConnectedState) pending_.clear();
  });
  lobby_->connectToServer(LobbyPath());
}

void TLobbyChannel::SendPending() {
  if (!lobby_ || pending_.isEmpty()) return;
  lobby_->write(pending_);
  lobby_->flush();
  // Cleared only after the write, so notices given while connecting go out together and in order.
  pending_.clear();
}
