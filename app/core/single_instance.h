// One running copy per user. The first copy holds a lock file and listens on
// a local socket, both in a private per-user folder; a later copy hands the
// absolute path of its file (or nothing, "come to the front") to the first
// one and ends. The lock is a QLockFile, so a copy that crashed leaves a lock
// the next start recognises as stale and takes over.
#pragma once
#include <sys/types.h>

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "app/core/local_peers.h"

class QLocalSocket;

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // A hand-over larger than this is refused: a path is never that long.
  static constexpr qint64 kMaxMessage = 64 * 1024;

  // $XDG_RUNTIME_DIR/quillorama, else a folder of ours in the temporary
  // folder named after the user id.
  static QString DefaultFolder();

  explicit SingleInstance(QString folder = DefaultFolder(), QObject* parent = nullptr);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Why a folder cannot hold the lock and the socket: the failed call's
  // errno, the owner of a folder that is another user's, the mode that
  // could not be tightened to 0700.
  struct FolderFault {
    enum Kind { None, NotCreatable, NotFolder, OtherOwner, WrongMode };
    Kind kind = None;
    int error = 0;
    uid_t owner = 0;
    unsigned mode = 0;
  };
  // Why the last BecomeFirst said no. Only OtherCopy means a copy runs that
  // may take a hand-over; the others are start-up failures to report.
  enum class Refusal { None, OtherCopy, Folder, Lock, Listen };

  // Creates the folder (mode 0700, ours alone), takes the lock and starts
  // listening. False when another copy holds the lock or the folder cannot
  // be trusted (LastRefusal tells which).
  bool BecomeFirst();
  bool IsFirst() const { return listening_; }
  Refusal LastRefusal() const { return refusal_; }
  const FolderFault& LastFolderFault() const { return folderFault_; }
  const QString& Folder() const { return folder_; }

  // The second copy's side: sends the path (empty = only come to the front)
  // and waits for the first copy's acknowledgement, retrying the connection
  // for up to retryMs in case the first copy is still starting. False when
  // nobody answered.
  static bool HandOver(const QString& folder, const QString& absolutePath, int retryMs = 2000);

  // The folder exists, is owned by this user and has mode 0700 (created if
  // missing).
  static bool PrepareFolder(const QString& folder);
  // The same, saying why it failed.
  static FolderFault CheckFolder(const QString& folder);

  QString SocketPath() const;
  // The bounds of the hand-over connections (tests shorten the time).
  TLocalPeers& Peers() { return peers_; }

  // What the program's local channels share: the user id of a local
  // socket's peer (nullopt when it cannot be told), and a server listening
  // at `path` for this user alone, a socket file left there removed first
  // (call it holding the lock). nullptr when it cannot listen.
  static std::optional<uid_t> PeerUid(qintptr descriptor);
  static std::unique_ptr<QLocalServer> ListenPrivate(const QString& path);

 signals:
  // A later copy asked to open this file (an absolute path).
  void FileHandedOver(const QString& path);
  // A later copy was started without a file.
  void FrontRequested();

 private:
  void OnNewConnection();
  void OnReadyRead(QLocalSocket* socket);

  QString folder_;
  std::unique_ptr<QLockFile> lock_;
  // Outlives the server, whose connections it counts.
  TLocalPeers peers_;
  std::unique_ptr<QLocalServer> server_;
  bool listening_ = false;
  Refusal refusal_ = Refusal::None;
  FolderFault folderFault_;
};
