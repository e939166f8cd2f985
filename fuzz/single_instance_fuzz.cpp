// The single-instance message: a later copy (or anything else of this user)
// writes the input to the first copy's local socket. It must be acknowledged
// with a path or dropped, never crash or hang the first copy.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <cstdlib>

#include "app/core/single_instance.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnsureQtApplication();
  static SingleInstance* first = [] {
    const QString folder = QString::fromStdString((fuzz::Scratch() / "instance").string());
    auto* instance = new SingleInstance(folder);
    if (!instance->BecomeFirst()) std::abort();
    return instance;
  }();
  int handed = 0;
  const auto c1 =
      QObject::connect(first, &SingleInstance::FileHandedOver, [&](const QString& path) {
        if (path.isEmpty()) std::abort();
        ++handed;
      });
  const auto c2 = QObject::connect(first, &SingleInstance::FrontRequested, [&] { ++handed; });

  QLocalSocket socket;
  socket.connectToServer(first->SocketPath());
  if (!socket.waitForConnected(2000)) std::abort();
  socket.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  socket.flush();
  // A whole message within the size limit must be answered; anything else
  // is dropped or waits for bytes that will not come.
  uint32_t length = 0;
  for (int i = 0; i < 4 && size_t(i) < size; ++i) length |= uint32_t{data[i]} << (8 * i);
  const bool whole =
      size >= 4 && length <= SingleInstance::kMaxMessage && size >= 4 + size_t{length};
  QElapsedTimer timer;
  timer.start();
  int rounds = 0;
  while (socket.state() == QLocalSocket::ConnectedState && handed == 0 &&
         (whole ? timer.elapsed() < 5000 : rounds++ < 3)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    socket.waitForReadyRead(1);
  }
  if (whole && handed == 0) std::abort();  // a sound message went unanswered
  socket.abort();
  QCoreApplication::processEvents();
  QObject::disconnect(c1);
  QObject::disconnect(c2);
  if (handed > 1) std::abort();
  return 0;
}
