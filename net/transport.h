// The seam between the room socket and whatever carries its bytes: a stream
// connection with readable/closed notifications and a send that may take less
// than it is given, and a listener that hands over accepted connections. The
// program uses Qt's TCP classes (qt_transport.h); tests use the in-memory
// network of fake_transport.h. Everything runs on the one thread: events are
// delivered from the event loop, never from inside a call into the seam.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class IConnection;

class IConnectionHandler {
 public:
  virtual ~IConnectionHandler() = default;
  // A connection attempt has completed.
  virtual void OnConnected(IConnection& connection) = 0;
  // Bytes can be read now. The transport does not report bytes it has
  // already reported, so the handler reads everything available.
  virtual void OnReadable(IConnection& connection) = 0;
  // The peer closed the connection (or it broke). No events follow.
  virtual void OnDisconnected(IConnection& connection) = 0;
  // A connection attempt failed; `report` is the platform's text for it.
  virtual void OnConnectFailed(IConnection& connection, const std::string& report) = 0;
  // The transport has passed buffered bytes on; a good moment to send more.
  virtual void OnBytesWritten(IConnection&) {}
};

class IConnection {
 public:
  // Closing on destruction: a connection never outlives its owner's interest.
  virtual ~IConnection() = default;
  virtual void SetHandler(IConnectionHandler* handler) = 0;
  virtual int64_t BytesAvailable() const = 0;
  // Reads up to `max` bytes; returns the count read (0 when none).
  virtual int64_t Read(uint8_t* dst, int64_t max) = 0;
  // Offers `len` bytes; returns how many were taken (possibly fewer), or -1
  // when the connection cannot take any now.
  virtual int64_t Send(const uint8_t* src, int64_t len) = 0;
  // The peer's dotted IPv4 address.
  virtual std::string RemoteAddress() const = 0;
  // Drops the connection at once. No events are delivered afterwards, also
  // not a disconnect for this end.
  virtual void Close() = 0;
  // As Close for this end's events, but bytes already taken still go out
  // before the connection closes (within a grace time): a refused peer must
  // read its whole reply.
  virtual void CloseAfterSending() { Close(); }
};

class IListenerHandler {
 public:
  virtual ~IListenerHandler() = default;
  // A new connection. Dropping it unattached refuses it: it is closed
  // without any event reaching anybody at this end.
  virtual void OnNewConnection(std::unique_ptr<IConnection> connection) = 0;
};

class IListener {
 public:
  virtual ~IListener() = default;  // stops listening
  virtual void SetHandler(IListenerHandler* handler) = 0;
  // The port actually listened on (useful after listening on port 0).
  virtual uint16_t Port() const = 0;
};

class ITransport {
 public:
  virtual ~ITransport() = default;
  // Listens on `port`; on failure returns nullptr and sets `error` to the
  // platform's report.
  virtual std::unique_ptr<IListener> Listen(uint16_t port, std::string& error) = 0;
  // Starts connecting to a dotted IPv4 address; the result arrives as
  // OnConnected or OnConnectFailed. An address that cannot be parsed gives
  // nullptr and `error` at once.
  virtual std::unique_ptr<IConnection> Connect(const std::string& address, uint16_t port,
                                               IConnectionHandler* handler, std::string& error) = 0;
};
