// Replay throughput of a recorded ten-minute drawing session (the save and
// open of a large document are in the document benchmarks).
//
// The session is recorded the way the program records a user: pen reports
// at tablet rate while the pen is down, thinned by the pen routing's spacing
// rule and drawn live into the document as they are taken, commands appended
// to the stream and applied through the same layer-stack calls as the
// windows make them. It is replayed headless as quillorama-replay does, and
// the replayed document is checked against the recorded one.
//
// "x_realtime" is the session's length divided by the wall time of the
// replay, "x_realtime_cpu" divided by the CPU time of every thread. With
// QUILL_SESSION_DIR set, each recorded session is also written there as an
// event file, to be replayed and profiled with quillorama-replay.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/windows/draw_window.h"
#include "app/core/pen_input.h"
#include "bench/support/bench_support.h"
#include "bench/support/session_recorder.h"
#include "engine/block.h"
#include "engine/channel.h"
#include "engine/document_file.h"
#include "engine/event_file.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/layer.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/selection.h"
#include "engine/stroke.h"
#include "engine/tile_store.h"
#include "engine/worker_pool.h"

namespace {

using session::kSessionSeconds;
using session::Recorder;

// FNV-1a over what a replay must reproduce: the composite, every layer's
// pixels and properties, the undo counts.
class Fingerprint {
 public:
  void Add(uint64_t v) {
    for (int i = 0; i < 8; ++i) h_ = (h_ ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
  }
  void Add(const TPixel* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h_ = (h_ ^ p[i]) * 0x100000001B3ull;
  }
  uint64_t Value() const { return h_; }

 private:
  uint64_t h_ = 0xCBF29CE484222325ull;
};

uint64_t DocumentFingerprint(const TPaper& doc) {
  Fingerprint f;
  f.Add(uint64_t(doc.Width()) << 32 | uint32_t(doc.Height()));
  for (int y = 0; y < doc.Height(); ++y) f.Add(doc.Composite.Row(y), size_t(doc.Width()));
  const TLayerMng& layers = *doc.Layers;
  f.Add(uint64_t(layers.LayerCount()) << 8 | uint64_t(layers.CurrentLayer()));
  std::vector<TPixel> blank(TileSize);
  for (int i = 0; i < layers.LayerCount(); ++i) {
    const TLayer& layer = *layers.GetLayer(i);
    f.Add(uint64_t(layer.Mode()) | uint64_t(layer.Opacity()) << 8 |
          uint64_t(layer.Visible()) << 16 | uint64_t(layer.UndoCount()) << 24);
    const TBlockImage& image = layer.LayerImage();
    std::fill(blank.begin(), blank.end(), image.BlankColor());
    // Tile by tile: a missing tile counts as its blank pixels.
    for (int ty = 0; ty * TileSize < image.Height(); ++ty)
      for (int tx = 0; tx * TileSize < image.Width(); ++tx) {
        const TPX* tile = image.GetTile(tx, ty);
        const int w = std::min(TileSize, image.Width() - tx * TileSize);
        const int h = std::min(TileSize, image.Height() - ty * TileSize);
        for (int j = 0; j < h; ++j) f.Add(tile ? tile->Row(j) : blank.data(), size_t(w));
      }
  }
  return f.Value();
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Replays the whole stream as a drawing window does, without painting: every
// step composes what it changed and renews the preview (the window's size),
// and a step that asks for a refresh recomposes everything.
THeadlessReplay ReplayComposing(TPaper& doc, TEventPacket& events, TStroke& brush) {
  THeadlessReplay run;
  bool refresh = false;
  while (true) {
    const bool stroke = events.InStroke;
    if (!PlayEvent(doc, events, brush, nullptr, refresh, run.Code)) break;
    if (!stroke) ++run.Packets;
    if (doc.PreviewImage.Width() == 4 && doc.IsInitialized()) SizePreviewImage(doc);
    if (refresh) doc.RecompositeAll();
  }
  doc.RecompositeAll();
  return run;
}

// range(0): canvas side (1600 x 1200, or a square of that side); range(1): 1
// headless as quillorama-replay, 0 composing every step as a window would.
void BM_ReplayTenMinuteSession(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const bool headless = state.range(1) != 0;
  const int width = side, height = side == 1600 ? 1200 : side;
  TEventPacket session;
  uint64_t recorded = 0;
  {
    Recorder r(width, height);
    r.Record();
    r.Events.AddEndMark();
    recorded = DocumentFingerprint(r.Doc);
    session.Buffer.WriteBuffer(r.Events.Buffer.Memory(), r.Events.Buffer.DataSize());
    if (const char* dir = std::getenv("QUILL_SESSION_DIR"))
      SaveToFile(r.Events, std::filesystem::path(dir) / ("session_" + std::to_string(width) + "x" +
                                                         std::to_string(height) + ".wpe"));
    state.counters["strokes"] = r.Strokes();
    state.counters["points"] = r.Points();
    state.counters["pen_down_s"] = r.PenDownSeconds();
  }
  const int32_t size = session.Buffer.DataSize();
  double cpu = 0;
  int64_t packets = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TEventPacket events;
    events.Buffer.WriteBuffer(session.Buffer.Memory(), size);
    auto doc = std::make_unique<TPaper>();
    TStroke brush;
    // The memory the recording and the last replay freed goes back to the
    // system, so each replay starts as a fresh process would.
    malloc_trim(0);
    TrimTileMemory();
    const double cpu0 = ProcessCpuSeconds();
    state.ResumeTiming();
    const THeadlessReplay run =
        headless ? ReplayHeadless(*doc, events, brush) : ReplayComposing(*doc, events, brush);
    benchmark::DoNotOptimize(doc->Composite.GetBits());
    state.PauseTiming();
    cpu += ProcessCpuSeconds() - cpu0;
    packets = run.Packets;
    if (run.Code != evEndMark || !doc->IsInitialized() || DocumentFingerprint(*doc) != recorded)
      state.SkipWithError("the replay differs from the recording");
    doc.reset();  // freed outside the timing, as the next document is made
    state.ResumeTiming();
  }
  state.counters["x_realtime"] = benchmark::Counter(
      double(kSessionSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_realtime_cpu"] = double(kSessionSeconds) * double(state.iterations()) / cpu;
  state.counters["stream_KB"] = double(size) / 1024.0;
  state.counters["packets"] = double(packets);
}
BENCHMARK(BM_ReplayTenMinuteSession)
    ->ArgNames({"side", "headless"})
    ->Args({1600, 1})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
