/*
 * Implements the in-memory transport. Connect makes two FakeEnd objects joined by weak peer
 * pointers, and posts the server's accept and then the client's completion as events on the
 * FakeNetwork queue. FakeConnection wraps one end: Send copies bytes into the peer's inbox and
 * posts the readable and written notifications, and Close marks the peer and posts its disconnect.
 * Listeners are found by port in the network's map through weak pointers, so a destroyed listener
 * frees its port. No handler runs until Pump works through the queue in posting order.
 */
#include "net/fake_transport.h"

#include <algorithm>
#include <cstring>

struct FakeListenerState {
  IListenerHandler* handler = nullptr;
  uint16_t port = 0;
};

namespace {

class FakeListener final : public IListener {
 public:
  FakeListener(FakeNetwork& net, std::shared_ptr<FakeListenerState> state)
      : net_(net), state_(std::move(state)) {}
  // Erasing the port lets a later Listen take it again; a pending accept holds only a weak pointer
  // to the state, so it finds the listener gone.
  ~FakeListener() override { net_.Listeners().erase(state_->port); }
  void SetHandler(IListenerHandler* handler) override { state_->handler = handler; }
  uint16_t Port() const override { return state_->port; }

 private:
  FakeNetwork& net_;
  std::shared_ptr<FakeListenerState> state_;
};

// Runs `fn` on the end when it still exists, is open and has a handler.
template <typename Fn>
std::function<void()> ForEnd(const std::shared_ptr<FakeEnd>& end, Fn fn) {
  // Holding only a weak pointer means an end freed before Pump reaches the event just drops it.
  std::weak_ptr<FakeEnd> weak = end;
  return [weak, fn]() {
    auto e = weak.lock();
    if (!e || e->closed || !e->connected || !e->handler || !e->owner) return;
    fn(*e);
  };
}

}  // namespace

// Events posted by a running event join the same deque and still run in this call while the cap
// allows; with maxEvents 2 and three queued, the third waits for the next Pump.
int FakeNetwork::Pump(int maxEvents) {
  int ran = 0;
  while (!events_.empty() && ran < maxEvents) {
    auto event = std::move(events_.front());
    events_.pop_front();
    event();
    ++ran;
  }
  return ran;
}

FakeConnection::FakeConnection(FakeNetwork& net, std::shared_ptr<FakeEnd> end)
    : net_(net), end_(std::move(end)) {
  // The owner pointer lets posted events give handlers the IConnection they expect; the destructor
  // clears it, so later events skip this end.
  end_->owner = this;
}

FakeConnection::~FakeConnection() {
  Close();
  end_->owner = nullptr;
}

void FakeConnection::SetHandler(IConnectionHandler* handler) {
  end_->handler = handler;
}

int64_t FakeConnection::BytesAvailable() const {
  // Once closed, unread bytes are hidden from the caller but not discarded.
  return end_->closed ? 0 : end_->Unread();
}

int64_t FakeConnection::Read(uint8_t* dst, int64_t max) {
  if (end_->closed || max <= 0) return 0;
  // Example: with 10 bytes unread, Read(dst, 4) moves inboxRead to 4, and a following Read(dst,
  // 100) returns 6 and empties the inbox, so it does not grow across reads.
  const int64_t n = std::min(max, end_->Unread());
  std::memcpy(dst, end_->inbox.data() + end_->inboxRead, static_cast<size_t>(n));
  end_->inboxRead += static_cast<size_t>(n);
  if (end_->inboxRead == end_->inbox.size()) {
    end_->inbox.clear();
    end_->inboxRead = 0;
  }
  return n;
}

int64_t FakeConnection::Send(const uint8_t* src, int64_t len) {
  // Counted even for refused calls, so tests can see retries.
  ++end_->sendCalls;
  if (end_->closed || end_->peerClosed || !end_->connected || len <= 0) return -1;
  int64_t take = len;
  // Example: an entry of 5 against a 12-byte send takes 5 bytes and returns 5; an entry of 0 or -1
  // takes nothing and returns -1.
  if (!end_->sendScript.empty()) {
    const int64_t step = end_->sendScript.front();
    end_->sendScript.pop_front();
    if (step < 0) return -1;
    take = std::min(len, step);
  } else if (end_->stalled) {
    return -1;
  }
  if (take == 0) return -1;
  // Recorded even when the peer has closed; only the peer's copy is lost then.
  end_->taken.insert(end_->taken.end(), src, src + take);
  if (auto peer = end_->peer.lock(); peer && !peer->closed) {
    peer->inbox.insert(peer->inbox.end(), src, src + take);
    net_.Post(ForEnd(peer, [](FakeEnd& e) { e.handler->OnReadable(*e.owner); }));
  }
  net_.Post(ForEnd(end_, [](FakeEnd& e) { e.handler->OnBytesWritten(*e.owner); }));
  return take;
}

void FakeConnection::Close() {
  // A second Close does nothing, so the destructor after an explicit Close posts no second
  // disconnect.
  if (end_->closed) return;
  end_->closed = true;
  if (auto peer = end_->peer.lock(); peer && !peer->closed) {
    peer->peerClosed = true;
    // A connection that never completed closes without a disconnect.
    if (peer->connected)
      net_.Post(ForEnd(peer, [](FakeEnd& e) { e.handler->OnDisconnected(*e.owner); }));
  }
}

std::unique_ptr<IListener> FakeTransport::Listen(uint16_t port, std::string& error) {
  // Port 0 draws the next ephemeral port, counting up from 40000.
  if (port == 0) port = net_.NextEphemeralPort();
  auto& listeners = net_.Listeners();
  // An entry whose listener died has expired and may be overwritten.
  if (auto it = listeners.find(port); it != listeners.end() && !it->second.expired()) {
    error = "The bound address is already in use";
    return nullptr;
  }
  auto state = std::make_shared<FakeListenerState>();
  state->port = port;
  listeners[port] = state;
  return std::make_unique<FakeListener>(net_, state);
}

std::unique_ptr<IConnection> FakeTransport::Connect(const std::string& address, uint16_t port,
                                                    IConnectionHandler* handler,
                                                    std::string& error) {
  // Only an empty address fails at once; listeners are keyed by port alone, so any other address
  // reaches whatever listens on that port.
  if (address.empty()) {
    error = "Invalid address";
    return nullptr;
  }
  auto client = std::make_shared<FakeEnd>();
  client->localAddress = localAddress_;
  client->remoteAddress = address;
  client->handler = handler;
  auto connection = std::make_unique<FakeConnection>(net_, client);

  std::shared_ptr<FakeListenerState> listener;
  if (auto it = net_.Listeners().find(port); it != net_.Listeners().end())
    listener = it->second.lock();
  // With no live listener the caller still gets a connection and no error text; the refusal
  // arrives later as OnConnectFailed.
  if (!listener) {
    std::weak_ptr<FakeEnd> weak = client;
    net_.Post([weak]() {
      auto e = weak.lock();
      if (!e || e->closed || !e->handler || !e->owner) return;
      e->closed = true;
      e->handler->OnConnectFailed(*e->owner, "Connection refused");
    });
    return connection;
  }

  auto server = std::make_shared<FakeEnd>();
  server->localAddress = address;
  server->remoteAddress = localAddress_;
  server->peer = client;
  client->peer = server;
  FakeNetwork* net = &net_;
  std::weak_ptr<FakeListenerState> weakListener = listener;
  // The server hears of the connection first, then the client learns it is
  // made; bytes the server sends at accept therefore wait for the client.
  net_.Post([net, weakListener, server]() {
    auto l = weakListener.lock();
    // Marked connected even when the listener is gone; peerClosed then makes the client report a
    // disconnect right after it completes.
    server->connected = true;
    if (!l || !l->handler) {
      server->closed = true;
      if (auto c = server->peer.lock()) c->peerClosed = true;
      return;
    }
    l->handler->OnNewConnection(std::make_unique<FakeConnection>(*net, server));
  });
  net_.Post([client]() {
    // Checked by hand rather than through ForEnd, because connected is still false here and ForEnd
    // would skip this end.
    if (client->closed || !client->handler || !client->owner) return;
    // As with TCP, a connection the server drops at once still completes
    // here first and then closes.
    client->connected = true;
    client->handler->OnConnected(*client->owner);
    // Each handler call may close or drop the connection, so the end is checked again before the
    // next call.
    if (client->closed || !client->handler || !client->owner) return;
    // Bytes the server sent during its accept are already waiting here, and are announced right
    // after OnConnected.
    if (client->Unread() > 0) client->handler->OnReadable(*client->owner);
    if (client->closed || !client->handler || !client->owner) return;
    if (client->peerClosed) client->handler->OnDisconnected(*client->owner);
  });
  return connection;
}
