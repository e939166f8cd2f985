// TLocalPeers: the bounds of a local channel's server (the single-instance
// hand-over, the lobby). A peer of this user can still open connections
// without end or leave a message half sent; each would hold its socket and
// the bytes read so far. So a server takes only a few connections at once
// (later ones are closed at once, unread), and a message still unfinished a
// few seconds after it began is dropped with its connection, its memory
// given back.
#pragma once
#include <QObject>
#include <functional>
#include <set>

class QLocalSocket;

class TLocalPeers : public QObject {
 public:
  static constexpr int kMaxOpen = 8;
  static constexpr int kUnfinishedMs = 5000;

  explicit TLocalPeers(QObject* parent = nullptr) : QObject(parent) {}

  // A new connection: True when it may be served, counted until it closes
  // or its socket is destroyed; False when kMaxOpen are open already (the
  // socket is then aborted and deleted later).
  bool Admit(QLocalSocket* socket);
  // A message has begun on the socket: unless Finished comes first, `drop`
  // runs after UnfinishedMs and the connection is aborted and deleted
  // later. A clock already running keeps running.
  void Unfinished(QLocalSocket* socket, std::function<void()> drop = {});
  // The socket's message is complete: its clock stops.
  void Finished(QLocalSocket* socket);

  int OpenCount() const { return static_cast<int>(open_.size()); }

  // Tests shorten it.
  int UnfinishedMs = kUnfinishedMs;

 private:
  std::set<const QObject*> open_;
};
