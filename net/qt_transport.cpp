#include "net/qt_transport.h"

#include <QAbstractSocket>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <vector>

namespace {

std::string DottedAddress(const QTcpSocket& socket) {
  bool ok = false;
  const quint32 v4 = socket.peerAddress().toIPv4Address(&ok);
  if (!ok) return socket.peerAddress().toString().toStdString();
  return QHostAddress(v4).toString().toStdString();
}

class QtConnection final : public IConnection {
 public:
  // Takes over `socket`; it is released with deleteLater, because this
  // object may go away inside one of the socket's own signals.
  QtConnection(QTcpSocket* socket, bool connected) : socket_(socket), connected_(connected) {
    socket_->setParent(nullptr);
    socket_->setReadBufferSize(QtTransport::kReadBufferSize);
    Tune();
    links_.push_back(QObject::connect(socket_, &QTcpSocket::connected, [this]() {
      connected_ = true;
      Tune();
      if (handler_) handler_->OnConnected(*this);
    }));
    links_.push_back(QObject::connect(socket_, &QTcpSocket::readyRead, [this]() {
      if (handler_) handler_->OnReadable(*this);
    }));
    links_.push_back(QObject::connect(socket_, &QTcpSocket::bytesWritten, [this](qint64) {
      if (handler_) handler_->OnBytesWritten(*this);
    }));
    links_.push_back(QObject::connect(socket_, &QTcpSocket::disconnected, [this]() {
      if (!connected_) return;
      connected_ = false;
      if (handler_) handler_->OnDisconnected(*this);
    }));
    links_.push_back(
        QObject::connect(socket_, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
          // Errors on an open connection end in `disconnected`; only a failed
          // attempt is reported here.
          if (connected_ || failed_) return;
          failed_ = true;
          if (handler_) handler_->OnConnectFailed(*this, socket_->errorString().toStdString());
        }));
  }
  ~QtConnection() override { Close(); }

  void SetHandler(IConnectionHandler* handler) override { handler_ = handler; }
  int64_t BytesAvailable() const override { return socket_ ? socket_->bytesAvailable() : 0; }
  int64_t Read(uint8_t* dst, int64_t max) override {
    if (!socket_ || max <= 0) return 0;
    const qint64 n = socket_->read(reinterpret_cast<char*>(dst), max);
    return n < 0 ? 0 : n;
  }
  int64_t Send(const uint8_t* src, int64_t len) override {
    if (!socket_ || !connected_ || len <= 0) return -1;
    if (socket_->state() != QAbstractSocket::ConnectedState) return -1;
    if (socket_->bytesToWrite() >= QtTransport::kHighWaterMark) return -1;
    const qint64 n = socket_->write(reinterpret_cast<const char*>(src), len);
    return n <= 0 ? -1 : n;
  }
  std::string RemoteAddress() const override {
    return socket_ ? DottedAddress(*socket_) : std::string();
  }
  void Close() override {
    Detach();
    if (socket_) {
      socket_->abort();
      socket_->deleteLater();
    }
    socket_ = nullptr;
  }
  // Qt still holds bytes that were taken: let them go out, then close; a
  // peer that does not read is cut after the grace time all the same.
  void CloseAfterSending() override {
    Detach();
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    if (!socket) return;
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() == 0) {
      socket->abort();
      socket->deleteLater();
      return;
    }
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(QtTransport::kCloseGraceMs, socket, [socket]() {
      socket->abort();
      socket->deleteLater();
    });
    socket->disconnectFromHost();
  }

 private:
  QPointer<QTcpSocket> socket_;
  // No Nagle delay for small packets, and a small kernel send buffer: what
  // waits to be sent waits in the room's own queue, where back-pressure and
  // order are decided, not in the kernel behind bulk data.
  void Tune() {
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                             static_cast<int>(QtTransport::kKernelSendBuffer));
  }

  void Detach() {
    for (auto& link : links_) QObject::disconnect(link);
    links_.clear();
    handler_ = nullptr;
  }

  std::vector<QMetaObject::Connection> links_;
  IConnectionHandler* handler_ = nullptr;
  bool connected_ = false;
  bool failed_ = false;
};

class QtListener final : public IListener {
 public:
  explicit QtListener(QTcpServer* server) : server_(server) {
    link_ = QObject::connect(server_, &QTcpServer::newConnection, [this]() {
      while (server_) {
        QTcpSocket* socket = server_->nextPendingConnection();
        if (!socket) break;
        auto connection = std::make_unique<QtConnection>(socket, true);
        if (handler_) handler_->OnNewConnection(std::move(connection));
        // Without a handler the connection is dropped here: refused.
      }
    });
  }
  ~QtListener() override {
    QObject::disconnect(link_);
    if (server_) {
      server_->close();
      server_->deleteLater();
    }
  }
  void SetHandler(IListenerHandler* handler) override { handler_ = handler; }
  uint16_t Port() const override { return server_ ? server_->serverPort() : 0; }

 private:
  QPointer<QTcpServer> server_;
  QMetaObject::Connection link_;
  IListenerHandler* handler_ = nullptr;
};

}  // namespace

std::unique_ptr<IListener> QtTransport::Listen(uint16_t port, std::string& error) {
  auto server = std::make_unique<QTcpServer>();
  if (!server->listen(listenAddress_, port)) {
    error = server->errorString().toStdString();
    return nullptr;
  }
  return std::make_unique<QtListener>(server.release());
}

std::unique_ptr<IConnection> QtTransport::Connect(const std::string& address, uint16_t port,
                                                  IConnectionHandler* handler, std::string& error) {
  QHostAddress host;
  if (!host.setAddress(QString::fromStdString(address)) ||
      host.protocol() != QAbstractSocket::IPv4Protocol) {
    error = "Invalid address: " + address;
    return nullptr;
  }
  if (port == 0) {
    error = "Invalid port: 0";
    return nullptr;
  }
  auto socket = std::make_unique<QTcpSocket>();
  QTcpSocket* raw = socket.get();
  // The connection owns the socket from here on (and frees it with deleteLater).
  auto connection = std::make_unique<QtConnection>(socket.release(), false);
  connection->SetHandler(handler);
  raw->connectToHost(host, port);
  return connection;
}
