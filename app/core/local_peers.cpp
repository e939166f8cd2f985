/*
 * Limits a local server's connections. Admit counts live sockets in open_ and refuses any past
 * kMaxOpen. Unfinished hangs one single-shot QTimer, found by its object name, under a socket
 * whose message has begun, and the timer aborts that socket unless Finished deletes it first.
 */
#include "app/core/local_peers.h"

#include <QLocalSocket>
#include <QTimer>
#include <utility>

namespace {
constexpr const char* kClockName = "unfinished-message";
}  // namespace

bool TLocalPeers::Admit(QLocalSocket* socket) {
  if (OpenCount() >= kMaxOpen) {
    socket->abort();
    socket->deleteLater();
    return false;
  }
  open_.insert(socket);
  // A closed connection no longer counts, even before its socket is gone.
  connect(socket, &QLocalSocket::disconnected, this, [this, socket] { open_.erase(socket); });
  // By the time destroyed fires the object is no longer a QLocalSocket, so the entry is erased by
  // its QObject pointer; an entry already erased on disconnect makes this a no-op.
  connect(socket, &QObject::destroyed, this, [this](QObject* gone) { open_.erase(gone); });
  return true;
}

void TLocalPeers::Unfinished(QLocalSocket* socket, std::function<void()> drop) {
  // Only one clock per socket: a second call while one runs returns at once, and its drop is
  // discarded.
  if (socket->findChild<QTimer*>(kClockName, Qt::FindDirectChildrenOnly)) return;
  auto* clock = new QTimer(socket);
  clock->setObjectName(kClockName);
  clock->setSingleShot(true);
  connect(clock, &QTimer::timeout, socket, [socket, drop = std::move(drop)] {
    if (drop) drop();
    socket->abort();
    socket->deleteLater();
  });
  clock->start(UnfinishedMs);
}

void TLocalPeers::Finished(QLocalSocket* socket) {
  // Deleting the timer stops it for good; with no clock, findChild gives nullptr and the delete
  // does nothing.
  delete socket->findChild<QTimer*>(kClockName, Qt::FindDirectChildrenOnly);
}
