// The recorded ten-minute session replayed by the program's own window
// (Show > import of the event file, at full speed, through the tick and the
// window's painting), against the headless replay of the same file as
// quillorama-replay does it.
//
// "window_s" and "headless_s" are the two replays' wall times, "ratio" the
// first over the second and "cpu_ratio" the same for the CPU of all
// threads, each the median of the iterations (each replays
// both, one right after the other, so that both see the same load);
// "stall_max_ms" is the longest time the window's event loop did not answer
// during any window replay (a 5 ms timer that records how late it fires),
// "stall_p99_ms" the median of the runs' 99th percentiles. The two pictures
// are compared byte for byte.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/windows/draw_window.h"
#include "bench/support/bench_support.h"
#include "bench/support/cpu_clock.h"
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
  std::vector<double> windows, headlesses, ratios, cpuRatios, p99s;
  double stallMax = 0;
  for (auto _ : state) {
    // Headless, as the tool: read the file, replay it, compose once.
    TPaper headless;
    double headlessSeconds = 0;
    const double headlessCpu0 = ProcessCpuSeconds();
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
    const double headlessCpu = ProcessCpuSeconds() - headlessCpu0;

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
    const double windowCpu0 = ProcessCpuSeconds();
    program.prompts.FileAnswers = {file};
    probe.start();
    since.start();
    program.main->findChild<QAction*>("EventImportItem")->trigger();
    TDrawWindow* w = program.main->ActiveDrawWindow();
    while (w && w->State().Replaying)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double windowSeconds = double(t.nsecsElapsed()) / 1e9;
    const double windowCpu = ProcessCpuSeconds() - windowCpu0;
    probe.stop();
    state.SetIterationTime(windowSeconds);
    if (!w || !SamePicture(w->Paper().Composite, headless.Composite))
      state.SkipWithError("the window's replay differs from the headless one");
    std::sort(lateness.begin(), lateness.end());
    windows.push_back(windowSeconds);
    headlesses.push_back(headlessSeconds);
    ratios.push_back(windowSeconds / headlessSeconds);
    cpuRatios.push_back(windowCpu / headlessCpu);
    stallMax = std::max(stallMax, lateness.empty() ? 0 : lateness.back());
    p99s.push_back(lateness.empty() ? 0 : lateness[size_t(0.99 * double(lateness.size() - 1))]);
  }
  state.counters["window_s"] = MedianOf(windows);
  state.counters["headless_s"] = MedianOf(headlesses);
  state.counters["ratio"] = MedianOf(ratios);
  state.counters["cpu_ratio"] = MedianOf(cpuRatios);
  state.counters["stall_max_ms"] = stallMax;
  state.counters["stall_p99_ms"] = MedianOf(p99s);
}
BENCHMARK(BM_WindowReplayVsHeadless)
    ->ArgName("side")
    ->Arg(4096)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithQt(argc, argv);
}
