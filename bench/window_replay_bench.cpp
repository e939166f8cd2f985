// The recorded ten-minute session replayed by the program's own window
// (Show > import of the event file, at full speed, through the tick and the
// window's painting), against the headless replay of the same file as
// quillorama-replay does it.
//
// "window_s" and "headless_s" are the two replays' wall times, "ratio" the
// first over the second; "stall_max_ms" is the longest time the window's
// event loop did not answer during the window replay (a 5 ms timer that
// records how late it fires), "stall_p99_ms" its 99th percentile. The two
// pictures are compared byte for byte.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/draw_window.h"
#include "bench/support/bench_support.h"
#include "bench/support/program_window.h"
#include "bench/support/session_recorder.h"
#include "engine/event_file.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/paper.h"
#include "engine/stroke.h"

namespace {

bool SamePicture(const TPX& a, const TPX& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Row(y), b.Row(y), size_t(a.Width()) * sizeof(TPixel)) != 0) return false;
  return true;
}

void BM_WindowReplayVsHeadless(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  QTemporaryDir dir;
  const QString file = dir.filePath("session.wpe");
  {
    session::Recorder r(side, side);
    r.Record();
    r.Events.AddEndMark();
    if (!SaveToFile(r.Events, file.toStdString())) {
      state.SkipWithError("cannot write the session");
      return;
    }
  }
  for (auto _ : state) {
    // Headless, as the tool: read the file, replay it, compose once.
    TPaper headless;
    double headlessSeconds = 0;
    {
      QElapsedTimer t;
      t.start();
      TEventPacket events;
      if (!LoadFromFile(events, file.toStdString())) {
        state.SkipWithError("cannot read the session");
        return;
      }
      TStroke brush;
      ReplayHeadless(headless, events, brush);
      headlessSeconds = double(t.nsecsElapsed()) / 1e9;
    }

    ProgramWindow program(dir.filePath("recovery.wpb"));
    std::vector<double> lateness;
    QElapsedTimer since;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      lateness.push_back(std::max(0.0, double(since.nsecsElapsed()) / 1e6 - 5.0));
      since.restart();
    });
    QElapsedTimer t;
    t.start();
    program.prompts.FileAnswers = {file};
    probe.start();
    since.start();
    program.main->findChild<QAction*>("EventImportItem")->trigger();
    TDrawWindow* w = program.main->ActiveDrawWindow();
    while (w && w->State().Replaying)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double windowSeconds = double(t.nsecsElapsed()) / 1e9;
    probe.stop();
    state.SetIterationTime(windowSeconds);
    if (!w || !SamePicture(w->Paper().Composite, headless.Composite))
      state.SkipWithError("the window's replay differs from the headless one");
    std::sort(lateness.begin(), lateness.end());
    state.counters["window_s"] = windowSeconds;
    state.counters["headless_s"] = headlessSeconds;
    state.counters["ratio"] = windowSeconds / headlessSeconds;
    state.counters["stall_max_ms"] = lateness.empty() ? 0 : lateness.back();
    state.counters["stall_p99_ms"] =
        lateness.empty() ? 0 : lateness[size_t(0.99 * double(lateness.size() - 1))];
  }
}
BENCHMARK(BM_WindowReplayVsHeadless)
    ->ArgName("side")
    ->Arg(4096)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithQt(argc, argv);
}
