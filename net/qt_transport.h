// The room's transport over Qt's TCP classes, in the program's one event
// loop. Qt buffers every write, so a send is refused (-1) once the bytes Qt
// still holds for a connection reach a high-water mark: that stands in for a
// socket that cannot take more now and lets the room socket keep its own
// order and pace. Reads are capped so a flooding peer is held back by TCP.
#pragma once
#include <QHostAddress>

#include "net/transport.h"

class QtTransport final : public ITransport {
 public:
  static constexpr int64_t kHighWaterMark = 64 * 1024;
  static constexpr int64_t kReadBufferSize = 64 * 1024;
  static constexpr int64_t kKernelSendBuffer = 64 * 1024;
  // How long a connection closed after sending may take to pass its last
  // bytes on.
  static constexpr int kCloseGraceMs = 5000;

  // The program listens on every IPv4 address; tests pass the loopback one.
  explicit QtTransport(QHostAddress listenAddress = QHostAddress(QHostAddress::AnyIPv4))
      : listenAddress_(listenAddress) {}
  std::unique_ptr<IListener> Listen(uint16_t port, std::string& error) override;
  std::unique_ptr<IConnection> Connect(const std::string& address, uint16_t port,
                                       IConnectionHandler* handler, std::string& error) override;

 private:
  QHostAddress listenAddress_;
};
