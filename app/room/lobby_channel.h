// TLobbyChannel: the local channel between this program and the lobby
// program ("Parlourdesk") that starts rooms. The program listens at "lobby"
// in its private runtime folder (the single-instance channel's, mode 0700);
// the lobby listens at "parlourdesk" in the same folder and is told there
// when a member joined or left and when a hosted room closed.
//
// One compact UTF-8 JSON object per line, at most 64 KiB:
//   lobby -> program  {"msg":"LM_OPENROOM","IsServer":true,"User":"...",
//                      "Password":"...","X":600,"Y":600,"Port":9001,
//                      "MaxConnections":3,"Layer":2,"IPAddress":"127.0.0.1"}
//   program -> lobby  {"msg":"LM_SERVERCLOSED"} {"msg":"LM_MEMBERJOINED"}
//                     {"msg":"LM_MEMBERLEFT"}
//
// The lobby is outside input: the peer must run as this user, every value is
// checked before anything starts, strings are capped and cleaned, integers
// clamped to the network window's ranges. The password lives only in the
// message and the room; nothing here writes it anywhere.
#pragma once
#include <sys/types.h>

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/core/local_peers.h"
#include "app/room/net_room.h"

class QLocalServer;

// The values of one launch, with the names the lobby gives them.
struct TLobbyLaunch {
  bool IsServer = false;
  std::string User;
  std::string Password;
  int32_t X = 600;
  int32_t Y = 600;
  int32_t Port = 9001;
  int32_t MaxConnections = 3;
  int32_t Layer = 2;
  std::string IPAddress;

  // Overwrites the password before the memory is given back.
  void Wipe();
};

enum class TLobbyVerdict {
  Launch,    // a complete, checked launch
  Ignored,   // a well-formed object of a kind this program does not take
  BadValue,  // a launch with a value missing or of the wrong kind
  BadLine,   // not a JSON object in UTF-8
};

struct TLobbyMessage {
  TLobbyVerdict Verdict = TLobbyVerdict::BadLine;
  TLobbyLaunch Launch;
  // The first value found missing or bad (BadValue).
  std::string BadName;
};

// Why the channel turned something away.
enum class TLobbyRefusal {
  OtherUser,  // the peer runs as another user
  TooLong,    // a line over the size cap
  BadLine,    // not a JSON object in UTF-8
  BadValue,   // a launch with a missing or bad value
};

// Strings of a launch are cut to this many bytes (at a character boundary).
inline constexpr int kLobbyMaxText = 256;
// A line (without its line feed) is at most this many bytes.
inline constexpr qint64 kLobbyMaxLine = 64 * 1024;

// The unfinished line of one lobby connection. Bytes go in as they arrive,
// at most ReadBudget() at a time, so that never more than one line and its
// line feed is held; whole lines come out without their line feed.
class TLobbyLineBuffer {
 public:
  qint64 ReadBudget() const;
  // Appends the bytes and hands each whole line to `take`. False once the
  // unfinished line is past the cap: nothing more of the connection may be
  // taken.
  bool Append(const QByteArray& bytes, const std::function<void(QByteArray&)>& take);
  // What is left when the connection ends: a last line without its line feed.
  QByteArray TakeRest();
  // Part of a line is held.
  bool Pending() const;
  // A line dropped unfinished may hold a password: wiped as it goes.
  ~TLobbyLineBuffer();

 private:
  QByteArray bytes_;
};

// Checks one line (without its line feed). Strings lose their control
// characters and are capped; integers are clamped to the network window's
// ranges; a missing string reads as empty; a missing or mistyped Boolean or
// integer that the launch reads refuses the whole launch.
TLobbyMessage ParseLobbyLine(const QByteArray& line);

// The room settings a launch starts with: the launch's values over the
// network window's others.
TRoomSettings LaunchSettings(const TLobbyLaunch& launch, TRoomSettings base);

class TLobbyChannel : public QObject, public ILobbyNotifier {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxLine = kLobbyMaxLine;
  static constexpr const char* kProgramName = "lobby";
  static constexpr const char* kLobbyName = "parlourdesk";

  // `folder`: the single-instance channel's folder.
  explicit TLobbyChannel(QString folder, QObject* parent = nullptr);
  ~TLobbyChannel() override;

  // Listens at "lobby" (the folder is made private first). Call it only
  // while holding the single-instance lock: a socket file left behind is
  // then a crashed copy's and is removed.
  bool Listen();
  QString ProgramPath() const { return folder_ + "/" + kProgramName; }
  QString LobbyPath() const { return folder_ + "/" + kLobbyName; }

  // The bounds of the lobby's connections (tests shorten the time).
  TLocalPeers& Peers() { return peers_; }

  // The user id of a local socket's peer; tests replace it.
  std::function<std::optional<uid_t>(qintptr descriptor)> PeerUid;

  // ILobbyNotifier: fire and forget; without a lobby nothing happens.
  void MemberJoined() override;
  void MemberLeft() override;
  void ServerClosed() override;

 signals:
  // A checked launch. The receiver wipes nothing: the channel wipes its
  // copy after the signal returns.
  void LaunchRequested(const TLobbyLaunch& launch);
  // A launch refused for a missing or bad value (`name`), or a line or peer
  // turned away.
  void Refused(TLobbyRefusal why, const QString& name);

 private:
  void OnNewConnection();
  void OnReadyRead(QLocalSocket* socket);
  void TakeLine(QByteArray& line);
  void Tell(const char* msg);
  void SendPending();

  QString folder_;
  // Outlives the server, whose connections it counts.
  TLocalPeers peers_;
  std::unique_ptr<QLocalServer> server_;
  // The unfinished line of each lobby connection.
  std::map<QLocalSocket*, TLobbyLineBuffer> buffers_;
  // The connection to the lobby and the notices waiting for it.
  std::unique_ptr<QLocalSocket> lobby_;
  QByteArray pending_;
};
