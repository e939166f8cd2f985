#include "app/core/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>
#include <cerrno>

#include "app/core/file_names.h"

namespace {

constexpr char kAck = 1;

// The peer of a local socket runs as this user.
bool PeerIsSameUser(QLocalSocket* socket) {
  const std::optional<uid_t> uid = SingleInstance::PeerUid(socket->socketDescriptor());
  return uid && *uid == getuid();
}

QByteArray Frame(const QString& path) {
  // The name's own bytes, which need not be UTF-8.
  QByteArray text = FileNameBytes(path);
  QByteArray out(4, '\0');
  if (!path.isEmpty()) text.append('\0');
  qToLittleEndian<quint32>(static_cast<quint32>(text.size()), out.data());
  return out + text;
}

}  // namespace

QString SingleInstance::DefaultFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + "/quillorama";
  return QDir::tempPath() + QString("/quillorama-%1").arg(getuid());
}

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  if (lock_) lock_->unlock();
}

QString SingleInstance::SocketPath() const {
  return folder_ + "/instance.sock";
}

bool SingleInstance::PrepareFolder(const QString& folder) {
  return CheckFolder(folder).kind == FolderFault::None;
}

SingleInstance::FolderFault SingleInstance::CheckFolder(const QString& folder) {
  FolderFault fault;
  const QByteArray path = QFile::encodeName(folder);
  if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    fault.kind = FolderFault::NotCreatable;
    fault.error = errno;
    return fault;
  }
  struct stat st {};
  // lstat: a symbolic link planted in a shared folder is not our folder.
  if (lstat(path.constData(), &st) != 0) {
    fault.kind = FolderFault::NotCreatable;
    fault.error = errno;
  } else if (!S_ISDIR(st.st_mode)) {
    fault.kind = FolderFault::NotFolder;
  } else if (st.st_uid != getuid()) {
    fault.kind = FolderFault::OtherOwner;
    fault.owner = st.st_uid;
  } else if ((st.st_mode & 0777) != 0700 && chmod(path.constData(), 0700) != 0) {
    fault.kind = FolderFault::WrongMode;
    fault.error = errno;
    fault.mode = st.st_mode & 07777;
  }
  return fault;
}

bool SingleInstance::BecomeFirst() {
  if (listening_) return true;
  refusal_ = Refusal::None;
  folderFault_ = CheckFolder(folder_);
  if (folderFault_.kind != FolderFault::None) {
    refusal_ = Refusal::Folder;
    return false;
  }
  lock_ = std::make_unique<QLockFile>(folder_ + "/instance.lock");
  // A lock is never stale by age, only when its process is gone.
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    // Only a lock held by a live process is another copy; a lock file that
    // cannot be written at all is a folder we cannot use.
    refusal_ = lock_->error() == QLockFile::LockFailedError ? Refusal::OtherCopy : Refusal::Lock;
    lock_.reset();
    return false;
  }
  // Holding the lock, any socket file left is a crashed copy's.
  server_ = ListenPrivate(SocketPath());
  if (!server_) {
    refusal_ = Refusal::Listen;
    lock_->unlock();
    lock_.reset();
    return false;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
  listening_ = true;
  return true;
}

std::optional<uid_t> SingleInstance::PeerUid(qintptr descriptor) {
  if (descriptor < 0) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::nullopt;
  return cred.uid;
}

std::unique_ptr<QLocalServer> SingleInstance::ListenPrivate(const QString& path) {
  QLocalServer::removeServer(path);
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(path)) return nullptr;
  return server;
}

void SingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!peers_.Admit(socket)) continue;
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!PeerIsSameUser(socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // One message per connection, which must come whole and soon; Qt holds
    // no more of it than a message can be.
    socket->setReadBufferSize(4 + kMaxMessage);
    peers_.Unfinished(socket);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
    if (socket->bytesAvailable() > 0) OnReadyRead(socket);
  }
}

void SingleInstance::OnReadyRead(QLocalSocket* socket) {
  if (socket->bytesAvailable() < 4) return;
  char head[4];
  socket->peek(head, 4);
  const quint32 length = qFromLittleEndian<quint32>(head);
  if (length > kMaxMessage) {
    socket->abort();
    return;
  }
  if (socket->bytesAvailable() < 4 + static_cast<qint64>(length)) return;
  socket->read(4);
  peers_.Finished(socket);
  QByteArray text = socket->read(length);
  const int nul = text.indexOf('\0');
  if (nul >= 0) text.truncate(nul);
  socket->write(&kAck, 1);
  socket->flush();
  socket->disconnectFromServer();
  const QString path = FileNameFromBytes(text);
  if (path.isEmpty())
    emit FrontRequested();
  else
    emit FileHandedOver(path);
}

bool SingleInstance::HandOver(const QString& folder, const QString& absolutePath, int retryMs) {
  const QString socketPath = folder + "/instance.sock";
  QDeadlineTimer deadline(retryMs);
  QLocalSocket socket;
  for (;;) {
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(200)) break;
    socket.abort();
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
  socket.write(Frame(absolutePath));
  if (!socket.waitForBytesWritten(1000)) return false;
  // The first copy acknowledges once it has taken the message.
  QDeadlineTimer ackDeadline(2000);
  while (socket.bytesAvailable() < 1) {
    if (ackDeadline.hasExpired()) return false;
    if (!socket.waitForReadyRead(static_cast<int>(ackDeadline.remainingTime())) &&
        socket.bytesAvailable() < 1)
      return false;
  }
  char ack = 0;
  return socket.read(&ack, 1) == 1 && ack == kAck;
}
