/*
 * Opens many nonblocking Unix stream connections to one socket path, sends the given bytes on each
 * and leaves them open, running the event loop along the way so the in-process server can accept
 * them; the rest closes those descriptors, reads resident memory and runs the loop for a while.
 */
#include "app/support/local_flood.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

std::vector<int> FloodLocalSocket(const QString& path, int count, const QByteArray& bytes) {
  std::vector<int> fds;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  // The copy stops one byte short of sun_path, so the zeroed address always keeps a terminating
  // null.
  std::memcpy(addr.sun_path, name.constData(),
              std::min<size_t>(size_t(name.size()), sizeof addr.sun_path - 1));
  for (int i = 0; i < count;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      // The server's backlog is full: let it accept (or refuse) first.
      if (errno != EAGAIN) break;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      // The counter is not advanced, so the same connection is tried again once the server has
      // run.
      continue;
    }
    [[maybe_unused]] const ssize_t sent = send(fd, bytes.constData(), size_t(bytes.size()),
                                               MSG_NOSIGNAL);
    fds.push_back(fd);
    ++i;
    // Every sixteenth connection lets the server accept before its backlog fills.
    if (i % 16 == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // A final 200 ms of events gives the server time to read the unfinished messages.
  SpinEvents(200);
  return fds;
}

void CloseAll(std::vector<int>& descriptors) {
  for (int fd : descriptors) close(fd);
  descriptors.clear();
}

int64_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long size = 0, resident = 0;
  const int n = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  // The second statm field counts pages, so 1000 resident pages at 4096 bytes give 4096000; -1
  // when unreadable or unparsed.
  return n == 2 ? int64_t{resident} * sysconf(_SC_PAGESIZE) : -1;
}

void SpinEvents(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The pause keeps the loop from spinning busily between rounds.
    QThread::msleep(2);
  }
}
