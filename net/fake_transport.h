// An in-memory network for tests: connections are pairs of byte queues, and
// every notification waits in one event queue until the test runs
// FakeNetwork::Pump, as a real event loop would deliver it later. Each end can
// be told to take only part of what it is offered, or nothing (-1), so tests
// can play a slow or stalled reader.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/transport.h"

struct FakeListenerState;

// One end of a fake connection. Tests reach it through FakeConnection::End
// and FakeConnection::PeerEnd.
struct FakeEnd {
  std::string localAddress;
  std::string remoteAddress;
  std::weak_ptr<FakeEnd> peer;
  IConnectionHandler* handler = nullptr;
  IConnection* owner = nullptr;  // the wrapper that reads and sends on this end
  bool closed = false;           // this end was closed (no more events)
  bool peerClosed = false;       // the other end was closed
  bool connected = false;
  std::vector<uint8_t> inbox;  // bytes that arrived and were not read yet
  size_t inboxRead = 0;
  // Each Send consumes one entry when there is one: -1 takes nothing, k takes
  // at most k bytes. With the script empty, `stalled` decides: true takes
  // nothing (-1), false takes everything.
  std::deque<int64_t> sendScript;
  bool stalled = false;
  std::vector<uint8_t> taken;  // every byte this end's Send took, in order
  int64_t sendCalls = 0;

  int64_t Unread() const { return static_cast<int64_t>(inbox.size() - inboxRead); }
};

class FakeNetwork {
 public:
  FakeNetwork() = default;
  FakeNetwork(const FakeNetwork&) = delete;
  FakeNetwork& operator=(const FakeNetwork&) = delete;

  // Delivers queued events in order, including those queued meanwhile, at
  // most `maxEvents`; returns how many ran.
  int Pump(int maxEvents = 100000);
  size_t PendingEvents() const { return events_.size(); }

  // Used by the fake transport and connections.
  void Post(std::function<void()> event) { events_.push_back(std::move(event)); }
  std::map<uint16_t, std::weak_ptr<FakeListenerState>>& Listeners() { return listeners_; }
  uint16_t NextEphemeralPort() { return nextPort_++; }

 private:
  std::deque<std::function<void()>> events_;
  std::map<uint16_t, std::weak_ptr<FakeListenerState>> listeners_;
  uint16_t nextPort_ = 40000;
};

class FakeConnection final : public IConnection {
 public:
  FakeConnection(FakeNetwork& net, std::shared_ptr<FakeEnd> end);
  ~FakeConnection() override;
  void SetHandler(IConnectionHandler* handler) override;
  int64_t BytesAvailable() const override;
  int64_t Read(uint8_t* dst, int64_t max) override;
  int64_t Send(const uint8_t* src, int64_t len) override;
  std::string RemoteAddress() const override { return end_->remoteAddress; }
  void Close() override;

  FakeEnd& End() { return *end_; }
  std::shared_ptr<FakeEnd> PeerEnd() const { return end_->peer.lock(); }

 private:
  FakeNetwork& net_;
  std::shared_ptr<FakeEnd> end_;
};

// A host on the fake network with its own address.
class FakeTransport final : public ITransport {
 public:
  FakeTransport(FakeNetwork& net, std::string localAddress)
      : net_(net), localAddress_(std::move(localAddress)) {}
  std::unique_ptr<IListener> Listen(uint16_t port, std::string& error) override;
  std::unique_ptr<IConnection> Connect(const std::string& address, uint16_t port,
                                       IConnectionHandler* handler, std::string& error) override;

 private:
  FakeNetwork& net_;
  std::string localAddress_;
};
