// What the program costs while nothing happens: the share of one core the
// whole process uses over a few seconds of its own event loop, with a
// document open and untouched, and with a room open (this copy its server)
// with 0, 1 or 3 other members who do nothing.
//
// The members are room copies in the same process, each with its own
// loopback connection; they take part in the join and then only answer their
// sockets, so the figure is this copy's tick and room. "cpu_pct" is the CPU
// time of every thread of the process over the wall time, in per cent of one
// core; "ticks_per_s" counts the main window's ticks.
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <memory>
#include <vector>

#include "app/windows/draw_window.h"
#include "app/core/document.h"
#include "app/room/net_room.h"
#include "app/windows/net_window.h"
#include "bench/support/bench_support.h"
#include "bench/support/program_window.h"
#include "net/qt_transport.h"

namespace {

constexpr int kSettleMs = 4000;   // the last refreshes after the set-up
constexpr int kMeasureMs = 5000;  // then nothing at all happens

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Measures the idle share after the settle time; counts the ticks.
void MeasureIdle(benchmark::State& state, TQVMain& main) {
  int ticks = 0;
  QObject::connect(&main.Driver(), &TTickDriver::Fire, [&] { ++ticks; });
  RunEventLoopFor(kSettleMs);
  for (auto _ : state) {
    ticks = 0;
    const double cpu0 = ProcessCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    RunEventLoopFor(kMeasureMs);
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    state.SetIterationTime(seconds);
    state.counters["cpu_pct"] = 100.0 * cpu / seconds;
    state.counters["ticks_per_s"] = double(ticks) / seconds;
  }
}

void BM_IdleWithDocument(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  ProgramWindow program("/tmp/quill_idle_bench_recovery.wpb");
  if (!program.main->NewCanvas(side, side)) {
    state.SkipWithError("no canvas");
    return;
  }
  MeasureIdle(state, *program.main);
}
BENCHMARK(BM_IdleWithDocument)
    ->ArgName("side")
    ->Arg(2000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

struct NoLog : IRoomLog {
  void ClearLog() override {}
  void AddLine(const std::string&) override {}
  void SetMembers(const std::vector<std::string>&) override {}
};

struct MemberHost : IRoomHost {
  std::unique_ptr<Document> doc;
  Document* NewRoomDocument() override {
    doc = std::make_unique<Document>();
    return doc.get();
  }
};

// A member that joins and then does nothing but answer its socket.
struct Member {
  explicit Member(ITransport& t) : room(t, host, log, lobby, WireText("CP949")) {}
  MemberHost host;
  NoLog log;
  ILobbyNotifier lobby;
  TNetRoom room;
  void Step() {
    room.TimerStep();
    Document* d = room.Doc();
    if (!d) return;
    const int own = room.InRoom(*d) ? d->OwnIndex() : 0;
    if (!room.Receive(*d, own)) return;
    room.Merge(*d);
    room.Send(*d, own);
  }
};

void BM_IdleInRoom(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  ProgramWindow program("/tmp/quill_idle_bench_recovery.wpb");
  TNetRoom& server = program.main->NetWindow()->Room();
  TRoomSettings s;
  s.Port = 0;
  s.Width = 1200;
  s.Height = 900;
  s.MaxMembers = 4;
  if (!server.StartServer(s)) {
    state.SkipWithError("the room does not open");
    return;
  }
  s.Port = server.RoomSocket->ListenPort();
  QtTransport transport(QHostAddress(QHostAddress::LocalHost));
  std::vector<std::unique_ptr<Member>> others;
  // The members' own steps, at the network window's pace.
  QTimer pace;
  pace.setInterval(250);
  QObject::connect(&pace, &QTimer::timeout, [&] {
    for (auto& m : others) m->Step();
  });
  pace.start();
  for (int i = 0; i < members; ++i) {
    others.push_back(std::make_unique<Member>(transport));
    Member& m = *others.back();
    m.room.StartClient(s);
    QElapsedTimer t;
    t.start();
    while (
        !(m.room.RoomPhase == rpInRoom && m.room.Doc() && !server.RoomSocket->AcceptLock()) &&
        t.elapsed() < 20000)
      RunEventLoopFor(20);
    if (m.room.RoomPhase != rpInRoom) {
      state.SkipWithError("a member did not get in");
      return;
    }
  }
  MeasureIdle(state, *program.main);
  pace.stop();
  others.clear();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_IdleInRoom)
    ->ArgName("members")
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithQt(argc, argv);
}
