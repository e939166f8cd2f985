// A relay soak: one room server and three raw clients on loopback, pushing
// data packets for a while (60 s by default), as a benchmark run once per
// variant rather than a timed test.
//
// The server is the program's own room socket (TMySocket over QtTransport,
// listening on 127.0.0.1) in a process of its own (this program started
// again with --soak-server), so its memory figures are its own. It is driven
// as the program drives a served room: the room's tick runs on an idle timer
// and there reads every member's stream and flushes the socket; a login with
// the room's password is admitted at once (the program answers it on its
// 250 ms timer, which only delays the start).
//
// The clients are raw QTcpSockets, one thread each, that speak the room's
// packets themselves: they take the welcome, log in, then push broadcast data
// packets whose payload starts with the sender's slot, a sequence number and
// the send time (CLOCK_MONOTONIC). Every member receives the other two's
// packets; the latency of a packet is its arrival time at a member minus its
// send time. The server relays payloads without looking into them (the event
// boundary tracking gives up on bytes that are not events, so its cost is not
// in these figures).
//
// Variants:
//   pen    each client sends a 64-byte packet every 5 ms (a 200 Hz pen's
//          events, each sent at once): the latency of a room at rest;
//   flood  each client sends 4080-byte packets as fast as the relay takes
//          them (at most 64 KiB waiting in its own socket): the relay's
//          throughput; latency then includes the queueing at every hop.
//   slow   as pen, with a fourth member that logs in and then reads 2 KB/s
//          through a 4 KiB receive buffer: what one slow link costs the
//          honest members (it may only slow itself);
//   silent as pen, with a connection that comes first and never logs in:
//          the honest members' joins and relays must not wait for it.
//
// Counters: "member_min_MBps" / "member_max_MBps" the payload bytes each member
// received per second (the smallest and largest of the three), "p50_us" /
// "p99_us" relay latency, "gap_ms" the longest time an honest member went
// without a packet from the others, "join_ms" how long the three honest
// joins took, "server_base_MB" the server's resident set once listening
// and "server_peak_MB" its peak (VmHWM), "client_peak_MB" the peak of this
// process (the clients), "sent_MBps" what the three sent in all.
//
//   bench_relay_soak [--soak-seconds=N] [benchmark flags]
//   QUILL_SOAK_SECONDS=N bench_relay_soak
#include <benchmark/benchmark.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "net/my_socket.h"
#include "net/qt_transport.h"
#include "net/wire.h"

namespace {

constexpr const char* kPassword = "soak";
int g_seconds = 60;

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// ---------------------------------------------------------------------------
// The server process

int RunServer(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QtTransport transport(QHostAddress(QHostAddress::LocalHost));
  TMySocket server(transport, WireText("CP949"));
  if (!server.StartServer(0, "HOST", kPassword)) {
    std::fprintf(stderr, "soak server: %s\n", server.LastErrorReport().c_str());
    return 1;
  }
  const double baseMB = StatusMB("VmRSS:");
  std::printf("port %u\n", unsigned(server.ListenPort()));
  std::fflush(stdout);

  std::vector<uint8_t> scratch(64 * 1024);
  QTimer tick;
  tick.setInterval(0);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    for (int32_t slot = 1; slot < wire::kSlotCount; ++slot) {
      if (server.MemberAdmission(slot) == TAdmission::LoginSeen) {
        if (server.MemberPasswordMatches(slot, kPassword)) {
          server.AdmitMember(slot);
          server.SetAcceptLock(false);
        } else {
          server.RefuseMember(slot);
        }
      }
      // The room's receive step takes every member's bytes.
      for (int32_t n;
           (n = std::min<int32_t>(server.MemberDataAvailable(slot), int32_t(scratch.size()))) > 0;)
        server.ReadMemberData(slot, scratch.data(), n);
    }
    server.AckJoin();
    while (server.NextDeparture()) server.AckLeave();
    server.Flush();
  });
  tick.start();
  // The parent writes a line (or closes stdin) to end the soak.
  QTimer watch;
  watch.setInterval(50);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) app.quit();
  });
  watch.start();
  app.exec();
  std::printf("memory %.2f %.2f sent %llu received %llu\n", baseMB, StatusMB("VmHWM:"),
              static_cast<unsigned long long>(server.BytesSent()),
              static_cast<unsigned long long>(server.BytesReceived()));
  std::fflush(stdout);
  return 0;
}

// ---------------------------------------------------------------------------
// The raw clients

struct ClientResult {
  uint64_t sentPayload = 0;
  uint64_t receivedPayload = 0;  // from the others, within the soak
  std::vector<int32_t> latencyUs;
  int64_t longestGapNs = 0;
  std::string error;
};

class RawClient {
 public:
  RawClient(uint16_t port, bool flood, bool slowReader = false)
      : port_(port), flood_(flood), slowReader_(slowReader) {}

  // The slow member: reads 200 bytes every 100 ms, sends nothing.
  void ReadSlowly(QTcpSocket& s, int64_t end) {
    while (NowNs() < end && s.state() == QAbstractSocket::ConnectedState) {
      QThread::msleep(100);
      s.waitForReadyRead(0);
      s.read(200);
    }
    s.abort();
  }

  // Connects and logs in; true once the server has admitted it.
  bool Join(QTcpSocket& s) {
    if (slowReader_) {
      // A small window both in Qt and in the kernel: TCP holds the server
      // back as soon as this member stops reading.
      s.setReadBufferSize(4096);
      s.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    }
    s.connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
    if (!s.waitForConnected(5000)) return Fail("no connection");
    bool loggedIn = false;
    const int64_t until = NowNs() + int64_t{10} * 1000000000;
    while (NowNs() < until) {
      if (!s.waitForReadyRead(100) && s.state() != QAbstractSocket::ConnectedState)
        return Fail("closed while joining");
      in_.append(s.readAll());
      PacketHeader h;
      const char* payload;
      while (NextPacket(h, payload)) {
        if (h.Kind == pkWelcome && !loggedIn) {
          slot_ = wire::GetInt32(reinterpret_cast<const uint8_t*>(payload));
          uint8_t login[wire::kHeaderSize + wire::kLoginLength] = {};
          wire::PutHeader(login, {pkLogin, slot_, wire::kTargetServer, wire::kLoginLength});
          std::snprintf(reinterpret_cast<char*>(login + wire::kHeaderSize), wire::kTextField,
                        "SOAK%d", slot_);
          std::memcpy(login + wire::kHeaderSize + wire::kTextField, kPassword,
                      std::strlen(kPassword));
          s.write(reinterpret_cast<const char*>(login), sizeof login);
          s.flush();
          loggedIn = true;
        } else if (h.Kind == pkMemberList && loggedIn) {
          // Broadcasts reach a member only from its admission on, which
          // starts with a fresh member list.
          Consume(h);
          return true;
        }
        Consume(h);
      }
    }
    return Fail("not admitted");
  }

  // Pushes and reads from `start` to `end` (monotonic ns), then reads what is
  // still on its way for a moment.
  void Soak(QTcpSocket& s, int64_t start, int64_t end) {
    const int32_t payloadSize = flood_ ? wire::kMaxPayload : 64;
    std::vector<char> packet(size_t(wire::kHeaderSize + payloadSize), 'x');
    wire::PutHeader(reinterpret_cast<uint8_t*>(packet.data()),
                    {pkData, slot_, wire::kTargetAll, payloadSize});
    while (NowNs() < start) QThread::usleep(100);
    int64_t next = start;
    uint64_t seq = 0;
    constexpr int64_t kPenStepNs = 5000000;
    for (int64_t now = NowNs(); now < end + 1000000000; now = NowNs()) {
      if (now < end) {
        while (flood_ ? s.bytesToWrite() < 64 * 1024 : now >= next) {
          char* p = packet.data() + wire::kHeaderSize;
          std::memcpy(p, &slot_, 4);
          std::memcpy(p + 4, &seq, 8);
          const int64_t stamp = NowNs();
          std::memcpy(p + 12, &stamp, 8);
          s.write(packet.data(), qint64(packet.size()));
          result_.sentPayload += uint64_t(payloadSize);
          ++seq;
          next += kPenStepNs;
        }
        s.flush();
      }
      const int64_t waitNs = flood_ || now >= end ? 1000000 : std::max<int64_t>(0, next - now);
      s.waitForReadyRead(int(std::min<int64_t>(waitNs / 1000000, 1)));
      in_.append(s.readAll());
      PacketHeader h;
      const char* payload;
      while (NextPacket(h, payload)) {
        if (h.Kind == pkData && h.Sender != slot_ && h.Length >= 20) {
          int64_t stamp;
          std::memcpy(&stamp, payload + 12, 8);
          const int64_t arrived = NowNs();
          if (arrived < end) {
            result_.receivedPayload += uint64_t(h.Length);
            if (lastArrival_ > 0)
              result_.longestGapNs = std::max(result_.longestGapNs, arrived - lastArrival_);
            lastArrival_ = arrived;
          }
          result_.latencyUs.push_back(int32_t((arrived - stamp) / 1000));
        }
        Consume(h);
      }
      if (s.state() != QAbstractSocket::ConnectedState) {
        Fail("dropped by the server");
        break;
      }
    }
    s.disconnectFromHost();
  }

  ClientResult& Result() { return result_; }

 private:
  bool Fail(const char* why) {
    result_.error = why;
    return false;
  }
  // The packet at the front of what came, if it is whole.
  bool NextPacket(PacketHeader& h, const char*& payload) {
    if (in_.size() - read_ < wire::kHeaderSize) return false;
    h = wire::GetHeader(reinterpret_cast<const uint8_t*>(in_.constData() + read_));
    if (!wire::LengthFrameable(h.Length) || in_.size() - read_ < wire::kHeaderSize + h.Length)
      return false;
    payload = in_.constData() + read_ + wire::kHeaderSize;
    return true;
  }
  void Consume(const PacketHeader& h) {
    read_ += wire::kHeaderSize + h.Length;
    if (read_ > 1 << 20) {
      in_.remove(0, read_);
      read_ = 0;
    }
  }

  uint16_t port_;
  bool flood_;
  bool slowReader_;
  int64_t lastArrival_ = 0;
  int32_t slot_ = 0;
  QByteArray in_;
  qsizetype read_ = 0;
  ClientResult result_;
};

double Percentile(std::vector<int32_t>& v, double q) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return v[k];
}

enum Variant { kPen = 0, kFlood = 1, kSlow = 2, kSilent = 3 };

void BM_RelaySoak(benchmark::State& state) {
  const auto variant = static_cast<Variant>(state.range(0));
  const bool flood = variant == kFlood;
  for (auto _ : state) {
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {"--soak-server"});
    if (!server.waitForStarted(5000) || !server.waitForReadyRead(5000)) {
      state.SkipWithError("the soak server did not start");
      return;
    }
    unsigned port = 0;
    if (std::sscanf(server.readLine().constData(), "port %u", &port) != 1) {
      state.SkipWithError("the soak server gave no port");
      return;
    }
    // Members join one after another (the server accepts one join at a
    // time), then all push from the same moment.
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<std::unique_ptr<QThread>> threads;
    std::atomic<int> joined{0};
    std::atomic<int64_t> start{0};
    const int64_t duration = int64_t{g_seconds} * 1000000000;
    // The silent connection comes first and stays for the whole soak.
    std::unique_ptr<QThread> silent;
    std::atomic<bool> silentUp{false};
    if (variant == kSilent) {
      silent.reset(QThread::create([&start, &silentUp, port, duration] {
        QTcpSocket s;
        s.connectToHost(QHostAddress(QHostAddress::LocalHost), uint16_t(port));
        s.waitForConnected(5000);
        silentUp.store(true);
        while (start.load() == 0) QThread::usleep(200);
        while (NowNs() < start.load() + duration) s.waitForReadyRead(50), s.readAll();
      }));
      silent->start();
      while (!silentUp.load()) QThread::usleep(500);
      QThread::msleep(100);  // accepted by the server
    }
    const int64_t joinStart = NowNs();
    for (int i = 0; i < 3; ++i) {
      clients.push_back(std::make_unique<RawClient>(uint16_t(port), flood));
      RawClient* c = clients.back().get();
      threads.emplace_back(QThread::create([c, &joined, &start, duration] {
        QTcpSocket s;
        const bool ok = c->Join(s);
        joined.fetch_add(ok ? 1 : 100);
        while (start.load() == 0) QThread::usleep(200);
        if (ok) c->Soak(s, start.load(), start.load() + duration);
      }));
      threads.back()->start();
      while (joined.load() == i) QThread::usleep(500);
    }
    const double joinMs = double(NowNs() - joinStart) / 1e6;
    std::unique_ptr<RawClient> slowClient;
    if (variant == kSlow) {
      slowClient = std::make_unique<RawClient>(uint16_t(port), false, true);
      RawClient* c = slowClient.get();
      threads.emplace_back(QThread::create([c, &joined, &start, duration] {
        QTcpSocket s;
        const bool ok = c->Join(s);
        joined.fetch_add(ok ? 1 : 100);
        while (start.load() == 0) QThread::usleep(200);
        if (ok) c->ReadSlowly(s, start.load() + duration);
      }));
      threads.back()->start();
      while (joined.load() == 3) QThread::usleep(500);
    }
    const int64_t t0 = NowNs() + 200000000;
    start.store(t0);
    for (auto& t : threads) t->wait();
    if (silent) silent->wait();

    server.write("q\n");
    server.closeWriteChannel();
    double baseMB = 0, peakMB = 0;
    unsigned long long relayed = 0, taken = 0;
    while (server.waitForReadyRead(10000)) {
      const QByteArray line = server.readLine();
      if (std::sscanf(line.constData(), "memory %lf %lf sent %llu received %llu", &baseMB, &peakMB,
                      &relayed, &taken) == 4)
        break;
    }
    server.waitForFinished(10000);

    std::vector<int32_t> latency;
    double minRate = 1e300, maxRate = 0, sent = 0;
    int64_t gapNs = 0;
    for (auto& c : clients) {
      ClientResult& r = c->Result();
      if (!r.error.empty()) {
        state.SkipWithError(("a client failed: " + r.error).c_str());
        return;
      }
      const double rate = double(r.receivedPayload) / double(g_seconds) / 1e6;
      minRate = std::min(minRate, rate);
      maxRate = std::max(maxRate, rate);
      sent += double(r.sentPayload);
      gapNs = std::max(gapNs, r.longestGapNs);
      latency.insert(latency.end(), r.latencyUs.begin(), r.latencyUs.end());
    }
    state.SetIterationTime(double(g_seconds));
    state.counters["member_min_MBps"] = minRate;
    state.counters["member_max_MBps"] = maxRate;
    state.counters["sent_MBps"] = sent / double(g_seconds) / 1e6;
    state.counters["p50_us"] = Percentile(latency, 0.50);
    state.counters["p99_us"] = Percentile(latency, 0.99);
    state.counters["packets"] = double(latency.size());
    state.counters["server_base_MB"] = baseMB;
    state.counters["server_peak_MB"] = peakMB;
    state.counters["server_relayed_MB"] = double(relayed) / 1e6;
    state.counters["gap_ms"] = double(gapNs) / 1e6;
    state.counters["join_ms"] = joinMs;
    state.counters["client_peak_MB"] = StatusMB("VmHWM:");
  }
}
// 0 pen, 1 flood, 2 slow reader, 3 silent connection.
BENCHMARK(BM_RelaySoak)
    ->ArgName("variant")
    ->Arg(kPen)
    ->Arg(kFlood)
    ->Arg(kSlow)
    ->Arg(kSilent)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--soak-server") == 0) return RunServer(argc, argv);
  if (const char* env = std::getenv("QUILL_SOAK_SECONDS")) g_seconds = std::max(1, std::atoi(env));
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--soak-seconds=", 15) == 0)
      g_seconds = std::max(1, std::atoi(argv[i] + 15));
    else
      rest.push_back(argv[i]);
  }
  int n = int(rest.size());
  QCoreApplication app(n, rest.data());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
