// A room on loopback in one process: a server and three clients.
//
// Stroke latency: all four draw at once, a pen sample every 8 ms, strokes of
// 16 samples with a short pause between; each stroke is sent when the pen
// lifts. "p50_ms" and "p99_ms" are the time from a stroke's last pen sample
// to that stroke composed in every other copy (the replay is paced: 2 ms a
// step shared by the three others).
//
// Relay: one member streams bulk data through the server to two readers
// that read everything, while another member sends a 16-byte packet every
// 2 ms. "MB_per_s" is the bulk rate each reader receives; "small_p50_ms" and
// "small_p99_ms" the small packets' time from queueing to arrival;
// "turn_p99_ms" the time one turn of the loop takes (all five ends share the
// one thread).
//
// Pace: a room of 2 or 4 on loopback where every member draws at 320 pen
// samples a second for 30 s (strokes of 150 samples, 3 ms between them), the
// network window's timer every 250 ms. "max_lag_ms" is the longest time any
// copy's replay of a member trails the arrival of that member's bytes there;
// "settle_ms" the time from the last stroke's end until every copy has
// replayed everything.
//
// Join: a host draws the same way while a newcomer joins, five times (it
// leaves again in between). "join_mean_ms" and "join_max_ms" are the times
// from the newcomer's start until its room document is built.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/document.h"
#include "app/room/net_room.h"
#include "engine/event_packet.h"
#include "engine/paper.h"
#include "engine/stroke.h"
#include "net/qt_transport.h"

namespace {

struct NoLog : IRoomLog {
  void ClearLog() override {}
  void AddLine(const std::string&) override {}
  void SetMembers(const std::vector<std::string>&) override {}
};

struct Host : IRoomHost {
  std::unique_ptr<Document> doc;
  Document* NewRoomDocument() override {
    doc = std::make_unique<Document>();
    return doc.get();
  }
};

struct Copy {
  explicit Copy(ITransport& t) : room(t, host, log, lobby, WireText("CP949")) {}
  Host host;
  NoLog log;
  ILobbyNotifier lobby;
  TNetRoom room;
  TStroke brush;
  Document& Doc() { return *room.Doc(); }
  int Own() { return room.InRoom(Doc()) ? Doc().OwnIndex() : 0; }
  TEventPacket& OwnStream() { return Doc().Packets[static_cast<size_t>(Own())]; }
  void Tick() {
    Document* d = room.Doc();
    if (!d) return;
    const int own = Own();
    if (!room.Receive(*d, own)) return;
    if (d->Packets[static_cast<size_t>(own)].InStroke) return;
    room.Merge(*d);
    room.Send(*d, own);
  }
  void Sample(float x, float y, bool first, bool last) {
    TPaper& p = Doc().Paper;
    float fx = x, fy = y, fp = last ? 0.0f : 0.5f;
    ApplyRecordedPoint(fx, fy, fp);
    if (first) {
      brush.SetLayerIndex(Doc().OwnIndex() * 2);
      ApplyRecordedSettings(brush);
      p.BeginStroke(brush, fx, fy, fp);
      OwnStream().AddStrokeBegin(brush, fx, fy, fp);
      return;
    }
    p.StrokeTo(brush, nullptr, fx, fy, fp);
    OwnStream().AddStrokePoint(fx, fy, fp);
    if (last) {
      OwnStream().AddStrokeEnd();
      TPaperRect rect;
      p.EndStroke(brush, nullptr, rect);
    }
  }
};

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

void Pump() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void BM_RoomStrokeLatency(benchmark::State& state) {
  QtTransport transport(QHostAddress(QHostAddress::LocalHost));
  std::vector<std::unique_ptr<Copy>> copies;
  TRoomSettings s;
  s.Port = 0;
  s.Width = 400;
  s.Height = 300;
  s.MaxMembers = 4;
  s.LayersPerMember = 2;
  copies.push_back(std::make_unique<Copy>(transport));
  copies[0]->room.StartServer(s);
  s.Port = copies[0]->room.RoomSocket->ListenPort();
  auto turn = [&] {
    Pump();
    for (auto& c : copies) {
      c->room.TimerStep();
      c->Tick();
    }
  };
  for (int i = 0; i < 3; ++i) {
    copies.push_back(std::make_unique<Copy>(transport));
    Copy& c = *copies.back();
    c.room.StartClient(s);
    QElapsedTimer t;
    t.start();
    while (!(c.room.RoomPhase == rpInRoom && c.room.Doc() &&
             copies[0]->room.RoomPhase == rpInRoom && !copies[0]->room.RoomSocket->AcceptLock()) &&
           t.elapsed() < 10000)
      turn();
  }
  for (int i = 0; i < 500; ++i) turn();

  std::vector<double> latencies;
  for (auto _ : state) {
    // Offsets in each copy's view of every stream, from here on equal.
    struct Pending {
      int from;
      int64_t end;  // end of the stroke in the sender's own stream
      double t0;    // its last sample
      std::vector<bool> seen;
    };
    std::vector<int64_t> ownBase(4);
    std::vector<std::vector<int64_t>> recvBase(4, std::vector<int64_t>(4));
    for (int i = 0; i < 4; ++i) {
      ownBase[static_cast<size_t>(i)] =
          copies[static_cast<size_t>(i)]->OwnStream().Buffer.DataSize();
      for (int k = 0; k < 4; ++k)
        recvBase[static_cast<size_t>(i)][static_cast<size_t>(k)] =
            copies[static_cast<size_t>(i)]->Doc().Packets[static_cast<size_t>(k)].Buffer.DataSize();
    }
    std::deque<Pending> pending;
    QElapsedTimer clock;
    clock.start();
    constexpr int kStrokes = 20;
    constexpr int kSamples = 16;
    int sample = 0;
    double nextSample = 0;
    while (sample < kStrokes * (kSamples + 4) || !pending.empty()) {
      const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      if (now > 60000) break;
      if (sample < kStrokes * (kSamples + 4) && now >= nextSample) {
        const int inStroke = sample % (kSamples + 4);
        if (inStroke < kSamples) {
          for (int i = 0; i < 4; ++i) {
            Copy& c = *copies[static_cast<size_t>(i)];
            c.Sample(20.0f + 3.0f * static_cast<float>(inStroke),
                     20.0f + 60.0f * i + (sample / 20) % 40, inStroke == 0,
                     inStroke == kSamples - 1);
            if (inStroke == kSamples - 1)
              pending.push_back({i, c.OwnStream().Buffer.DataSize(), now, std::vector<bool>(4)});
          }
        }
        ++sample;
        nextSample += 8;
      }
      turn();
      const double after = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      for (auto it = pending.begin(); it != pending.end();) {
        bool all = true;
        for (int r = 0; r < 4; ++r) {
          if (r == it->from || it->seen[static_cast<size_t>(r)]) continue;
          const TEventPacket& p =
              copies[static_cast<size_t>(r)]->Doc().Packets[static_cast<size_t>(it->from)];
          const int64_t target = recvBase[static_cast<size_t>(r)][static_cast<size_t>(it->from)] +
                                 (it->end - ownBase[static_cast<size_t>(it->from)]);
          if (p.Buffer.ReadPos() >= target && !p.InStroke)
            it->seen[static_cast<size_t>(r)] = true;
          else
            all = false;
        }
        if (all) {
          latencies.push_back(after - it->t0);
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  state.counters["p50_ms"] = Percentile(latencies, 0.5);
  state.counters["p99_ms"] = Percentile(latencies, 0.99);
  state.counters["strokes"] = static_cast<double>(latencies.size());
  copies.clear();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_RoomStrokeLatency)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RoomRelay(benchmark::State& state) {
  QtTransport transport(QHostAddress(QHostAddress::LocalHost));
  TMySocket server(transport, WireText("CP949"));
  server.StartServer(0, "HOST", "");
  std::vector<std::unique_ptr<TMySocket>> clients;
  auto turn = [&] {
    Pump();
    for (auto& c : clients) c->Flush();
    for (int32_t m = 1; m < wire::kSlotCount; ++m)
      if (server.MemberAdmission(m) == TAdmission::LoginSeen) {
        server.AdmitMember(m);
        server.SetAcceptLock(false);
      }
    server.Flush();
  };
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<TMySocket>(transport, WireText("CP949")));
    std::string name = "M";
    name += static_cast<char>('1' + i);
    clients.back()->Connect("127.0.0.1", server.ListenPort(), name, "");
    QElapsedTimer t;
    t.start();
    while (server.MemberAdmission(i + 1) != TAdmission::Admitted && t.elapsed() < 5000) turn();
  }
  for (int i = 0; i < 200; ++i) turn();
  TMySocket& bulk = *clients[0];
  TMySocket& small = *clients[1];
  std::vector<uint8_t> chunk(4080, 0x5A);
  std::vector<double> smallLatency;
  std::vector<double> turnTimes;
  double mbPerSecond = 0;
  for (auto _ : state) {
    constexpr int64_t kTotal = 400LL * 1024 * 1024;
    int64_t queued = 0;
    std::vector<int64_t> got(4);
    std::deque<double> smallSent;
    QElapsedTimer clock;
    clock.start();
    double nextSmall = 0;
    std::vector<uint8_t> sink(1 << 20);
    while (std::min(got[2], got[3]) < kTotal && clock.elapsed() < 60000) {
      const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      while (queued < kTotal && queued - std::min(got[2], got[3]) < 8 * 1024 * 1024)
        queued += bulk.SendData(-1, chunk.data(), 4080);
      if (now >= nextSmall) {
        const uint8_t tiny[16] = {};
        small.SendData(-1, tiny, 16);
        smallSent.push_back(now);
        nextSmall += 2;
      }
      turn();
      const double after = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      turnTimes.push_back(after - now);
      for (int r = 2; r < 4; ++r) {
        TMySocket& c = *clients[static_cast<size_t>(r)];
        int32_t n = c.MemberDataAvailable(1);
        while (n > 0) {
          const int32_t take = std::min<int32_t>(n, static_cast<int32_t>(sink.size()));
          c.ReadMemberData(1, sink.data(), take);
          got[static_cast<size_t>(r)] += take;
          n -= take;
        }
        if (r == 2) {
          int32_t tiny = c.MemberDataAvailable(2);
          while (tiny >= 16 && !smallSent.empty()) {
            c.ReadMemberData(2, sink.data(), 16);
            smallLatency.push_back(after - smallSent.front());
            smallSent.pop_front();
            tiny -= 16;
          }
        } else {
          const int32_t tiny = c.MemberDataAvailable(2);
          if (tiny > 0) c.ReadMemberData(2, sink.data(), tiny);
        }
      }
      // The server takes the streams too; nobody replays them here.
      for (int k : {1, 2}) {
        const int32_t n2 = server.MemberDataAvailable(k);
        if (n2 > 0) {
          std::vector<uint8_t> drop(static_cast<size_t>(n2));
          server.ReadMemberData(k, drop.data(), n2);
        }
      }
    }
    mbPerSecond = static_cast<double>(std::min(got[2], got[3])) / (1024.0 * 1024.0) /
                  (static_cast<double>(clock.nsecsElapsed()) / 1e9);
  }
  state.counters["MB_per_s"] = mbPerSecond;
  state.counters["small_p50_ms"] = Percentile(smallLatency, 0.5);
  state.counters["small_p99_ms"] = Percentile(smallLatency, 0.99);
  // One turn of the loop, every socket of the room on this one thread: a
  // small packet can wait no less than that.
  state.counters["turn_p99_ms"] = Percentile(turnTimes, 0.99);
  clients.clear();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_RoomRelay)->Unit(benchmark::kMillisecond)->Iterations(1);

// A pen giving 320 samples a second: strokes of 150 samples, 3 ms apart.
struct Pen {
  static constexpr double kSampleMs = 1000.0 / 320.0;
  static constexpr int kStrokeSamples = 150;
  double next = 0;
  int at = 0;
  int strokes = 0;
  // Draws what is due by `now`; true while the pen rests between strokes
  // (it rests for good once `stop` is set).
  bool Draw(Copy& c, double now, int row, bool stop) {
    while (now >= next) {
      if (at == kStrokeSamples) {
        if (stop) return true;
        at = 0;
        ++strokes;
        next += 3.0;
        continue;
      }
      c.Sample(20.0f + 2.0f * static_cast<float>(at),
               20.0f + static_cast<float>(row + strokes % 50), at == 0, at == kStrokeSamples - 1);
      ++at;
      next += kSampleMs;
    }
    return at == kStrokeSamples;
  }
};

// Drawing at a pen's rate, and watching how far each copy's replay trails
// what it has received.
struct PacedRoom {
  QtTransport transport{QHostAddress(QHostAddress::LocalHost)};
  std::vector<std::unique_ptr<Copy>> copies;
  std::vector<double> nextTimer;
  QElapsedTimer clock;
  // Per copy and member: arrival times of the stream's sizes not yet replayed.
  std::vector<std::vector<std::deque<std::pair<int32_t, double>>>> arrivals;
  double maxLag = 0;

  double Now() const { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

  bool Start(int members, TRoomSettings s) {
    clock.start();
    s.Port = 0;
    s.Width = 400;
    s.Height = 300;
    s.MaxMembers = members;
    s.LayersPerMember = 2;
    copies.push_back(std::make_unique<Copy>(transport));
    nextTimer.push_back(0);
    if (!copies[0]->room.StartServer(s)) return false;
    port = copies[0]->room.RoomSocket->ListenPort();
    settings = s;
    for (int i = 1; i < members; ++i)
      if (Join() < 0) return false;
    arrivals.assign(copies.size(), std::vector<std::deque<std::pair<int32_t, double>>>(4));
    return true;
  }
  // A newcomer; the time it took to be in the room (ms), or -1.
  double Join(const std::function<void()>& meanwhile = nullptr) {
    TRoomSettings s = settings;
    s.Port = port;
    copies.push_back(std::make_unique<Copy>(transport));
    nextTimer.push_back(Now());
    Copy& c = *copies.back();
    const double start = Now();
    c.room.StartClient(s);
    while (Now() - start < 60000) {
      if (meanwhile) meanwhile();
      Turn();
      if (c.room.RoomPhase == rpInRoom && c.room.Doc() &&
          copies[0]->room.RoomPhase == rpInRoom && !copies[0]->room.RoomSocket->AcceptLock())
        return Now() - start;
    }
    return -1;
  }
  void Leave(size_t i) {
    Copy& c = *copies[i];
    if (c.room.Doc()) c.room.LeaveRoom(c.Doc());
    copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(i));
    nextTimer.erase(nextTimer.begin() + static_cast<std::ptrdiff_t>(i));
  }
  void Turn() {
    Pump();
    const double now = Now();
    for (size_t i = 0; i < copies.size(); ++i) {
      Copy& c = *copies[i];
      if (now >= nextTimer[i]) {
        c.room.TimerStep();
        nextTimer[i] = now + 250;
      }
      c.Tick();
    }
    Watch();
  }
  void Watch() {
    if (arrivals.empty()) return;
    const double now = Now();
    for (size_t r = 0; r < copies.size() && r < arrivals.size(); ++r) {
      Document* d = copies[r]->room.Doc();
      if (!d) continue;
      for (int k = 0; k < 4; ++k) {
        if (k == copies[r]->Own()) continue;
        const TEventPacket& p = d->Packets[static_cast<size_t>(k)];
        auto& a = arrivals[r][static_cast<size_t>(k)];
        if (a.empty() ? p.Buffer.DataSize() > 0 : p.Buffer.DataSize() > a.back().first)
          a.emplace_back(p.Buffer.DataSize(), now);
        while (!a.empty() && p.Buffer.ReadPos() >= a.front().first && !p.InStroke) a.pop_front();
        if (!a.empty()) maxLag = std::max(maxLag, now - a.front().second);
      }
    }
  }
  // Every member of `drawing` draws for `ms`; then the time until all settle.
  double DrawAndSettle(const std::vector<size_t>& drawing, double ms) {
    const double start = Now();
    std::vector<Pen> pens(copies.size(), Pen{start});
    for (;;) {
      const double now = Now();
      bool resting = true;
      for (size_t i : drawing)
        resting = pens[i].Draw(*copies[i], now, static_cast<int>(i) * 60, now - start >= ms) &&
                  resting;
      if (resting && now - start >= ms) break;
      Turn();
    }
    // Settled: nothing left anywhere for 100 ms in a row.
    const double last = Now();
    double settled = last;
    bool quiet = false;
    while (Now() - last < 120000) {
      Turn();
      if (!Settled()) {
        quiet = false;
      } else if (!quiet) {
        quiet = true;
        settled = Now();
      } else if (Now() - settled > 100) {
        break;
      }
    }
    return settled - last;
  }
  bool AnyInStroke() {
    for (auto& c : copies)
      if (c->room.Doc() && c->OwnStream().InStroke) return true;
    return false;
  }
  bool Settled() {
    for (auto& c : copies) {
      Document* d = c->room.Doc();
      if (!d) continue;
      if (c->room.SentUpTo != c->OwnStream().Buffer.DataSize()) return false;
      for (int k = 0; k < 4; ++k) {
        if (k == c->Own()) continue;
        const TEventPacket& p = d->Packets[static_cast<size_t>(k)];
        if (p.InStroke || p.Buffer.Remaining() > 0 || c->room.RoomSocket->MemberDataAvailable(k) > 0)
          return false;
      }
    }
    return true;
  }
  ~PacedRoom() {
    copies.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  TRoomSettings settings;
  uint16_t port = 0;
};

void BM_RoomPace(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  for (auto _ : state) {
    PacedRoom room;
    if (!room.Start(members, TRoomSettings())) {
      state.SkipWithError("the room did not start");
      return;
    }
    for (int i = 0; i < 200; ++i) room.Turn();
    std::vector<size_t> all;
    for (size_t i = 0; i < room.copies.size(); ++i) all.push_back(i);
    room.maxLag = 0;
    const double settle = room.DrawAndSettle(all, 30000);
    state.counters["max_lag_ms"] = room.maxLag;
    state.counters["settle_ms"] = settle;
  }
}
BENCHMARK(BM_RoomPace)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RoomJoinWhileHostDraws(benchmark::State& state) {
  for (auto _ : state) {
    PacedRoom room;
    if (!room.Start(2, TRoomSettings())) {
      state.SkipWithError("the room did not start");
      return;
    }
    room.Leave(1);
    std::vector<double> joins;
    for (int round = 0; round < 5; ++round) {
      // The host draws without pause from before the newcomer starts until
      // it is in.
      Copy& host = *room.copies[0];
      Pen pen{room.Now()};
      auto draw = [&] { pen.Draw(host, room.Now(), round * 10, false); };
      for (int i = 0; i < 300; ++i) {
        draw();
        room.Turn();
      }
      joins.push_back(room.Join(draw));
      while (!pen.Draw(host, room.Now(), round * 10, true)) room.Turn();
      room.Leave(1);
      for (int i = 0; i < 100; ++i) room.Turn();
    }
    double sum = 0, most = 0;
    for (double j : joins) {
      sum += j;
      most = std::max(most, j);
    }
    state.counters["join_mean_ms"] = sum / static_cast<double>(joins.size());
    state.counters["join_max_ms"] = most;
  }
}
BENCHMARK(BM_RoomJoinWhileHostDraws)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
