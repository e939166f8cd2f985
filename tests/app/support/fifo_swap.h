// A file swapped for a FIFO between a check and the open, as fast as a
// thread can rename: the path names a regular file one moment and a FIFO the
// next. An open that would wait for the FIFO's writer is released (a writer
// opens it once a call has run for a second, so a test never hangs) and
// counted.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

class FifoSwap {
 public:
  // path is swapped; the regular file holds contents. folder holds the
  // names the swap keeps.
  FifoSwap(const QString& folder, const QString& path, const QByteArray& contents)
      : path_(QFile::encodeName(path)),
        regular_(QFile::encodeName(folder + "/swap-regular")),
        fifo_(QFile::encodeName(folder + "/swap-fifo")),
        spare_(QFile::encodeName(folder + "/swap-spare")) {
    QFile file(folder + "/swap-regular");
    if (file.open(QIODevice::WriteOnly)) file.write(contents);
    ok_ = file.error() == QFile::NoError && ::mkfifo(fifo_.constData(), 0600) == 0;
  }
  ~FifoSwap() { Stop(); }
  bool Ready() const { return ok_; }

  // Calls call() up to `rounds` times while the path is swapped, until an
  // open is held. The calls an open held until the FIFO's writer came.
  int Run(const std::function<void()>& call, int rounds) {
    stop_ = false;
    thread_ = std::thread([this] { Swap(); });
    for (int i = 0; i < rounds && held_.load() == 0; ++i) {
      started_.store(Now());
      call();
      started_.store(0);
    }
    Stop();
    return held_.load();
  }

 private:
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // Puts `from` at the path atomically, keeping `from` itself.
  void PutAtPath(const QByteArray& from) {
    ::unlink(spare_.constData());
    if (::link(from.constData(), spare_.constData()) == 0)
      std::rename(spare_.constData(), path_.constData());
  }
  void Swap() {
    while (!stop_.load()) {
      PutAtPath(fifo_);
      PutAtPath(regular_);
      const int64_t started = started_.load();
      if (started != 0 && Now() - started > 1000) {
        // Only a reader waiting in its open lets a writer open without
        // waiting; closing again gives that reader an empty file.
        const int fd = ::open(fifo_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          ++held_;
          ::close(fd);
          started_.store(0);
        }
      }
    }
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  QByteArray path_, regular_, fifo_, spare_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> started_{0};
  std::atomic<int> held_{0};
  std::thread thread_;
};
