// Replay throughput of a generated ten-minute drawing session (the save and
// open of a large document are in the document benchmarks).
//
// The session: pen samples at 125 per second for ten minutes (75000 samples)
// cut into a few thousand strokes of every brush kind, with layer edits,
// rectangles, polygons, lines and undo between them. "x_realtime" is ten
// minutes divided by the replay time.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "engine/block.h"
#include "engine/document_file.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/stroke.h"
#include "engine/worker_pool.h"

namespace {

constexpr int kSessionSeconds = 600;
constexpr int kSamplesPerSecond = 125;

TEventPacket GenerateSession(int width, int height) {
  TEventPacket e;
  e.AddNewPaper(width, height);
  std::mt19937 rng(2026);
  auto uni = [&](float a, float b) { return a + (b - a) * float(rng() % 10000) / 10000.0f; };
  TStroke brush;
  brush.SetGamma(1.2f);
  brush.SetMinSize(20);
  brush.SetIfSize(true);
  brush.SetIfTransparency(true);
  int layers = 1;
  int samples = 0;
  int strokes = 0;
  const int total = kSessionSeconds * kSamplesPerSecond;
  while (samples < total) {
    // Some edit between strokes now and then.
    if (strokes % 40 == 39) {
      switch ((strokes / 40) % 8) {
        case 0:
          if (layers < 8) {
            e.AddNewLayer(uint8_t(rng() % 3));
            ++layers;
          }
          break;
        case 1:
          e.AddLayerOpacity(uint8_t(rng() % layers), uint8_t(100 + rng() % 156));
          break;
        case 2:
          e.AddFillRect(uint8_t(rng() % layers), int(rng() % width), int(rng() % height),
                        50 + int(rng() % 300), 50 + int(rng() % 300), uint8_t(rng()),
                        uint8_t(rng()), uint8_t(rng()));
          break;
        case 3: {
          std::vector<EventPoint> pts;
          for (int k = 0; k < 6; ++k) pts.push_back({int(rng() % width), int(rng() % height)});
          e.AddFillPolygon(uint8_t(rng() % layers), pts, uint8_t(rng()), uint8_t(rng()),
                           uint8_t(rng()));
          break;
        }
        case 4:
          e.AddUndo(uint8_t(brush.LayerIndex));
          break;
        case 5:
          e.AddSelectLayer(uint8_t(rng() % layers));
          break;
        case 6:
          e.AddLayerVisible(uint8_t(rng() % layers), true);
          e.AddEraseRect(uint8_t(rng() % layers), int(rng() % width), int(rng() % height), 80, 60);
          break;
        default:
          ApplyRecordedSettings(brush);
          e.AddLine(brush, int(rng() % width), int(rng() % height), int(rng() % width),
                    int(rng() % height));
          break;
      }
    }
    const unsigned kindRoll = rng() % 20;
    const TBrushKind kind = kindRoll < 12   ? bkPen
                            : kindRoll < 14 ? bkWc
                            : kindRoll < 16 ? bkBlur
                            : kindRoll < 18 ? bkErase
                                            : bkBlur2;
    brush.SetKind(kind);
    brush.SetLayerIndex(int(rng() % layers));
    brush.SetColor(rng() & 0xFFFFFF);
    brush.SetWidth(kind == bkPen ? uni(1, 12) : uni(4, 30));
    brush.SetEffect(uni(10, 90));
    brush.SetEnv(uni(0, 60));
    brush.SetSpeed(uni(10, 80));
    ApplyRecordedSettings(brush);
    const int n = 8 + int(rng() % 40);  // samples of this stroke
    float x = uni(0, float(width)), y = uni(0, float(height));
    float dx = uni(-6, 6), dy = uni(-6, 6);
    e.AddStrokeBegin(brush, x, y, 0.3f);
    for (int i = 1; i < n; ++i) {
      dx += uni(-1, 1);
      dy += uni(-1, 1);
      x += dx;
      y += dy;
      e.AddStrokePoint(x, y, i + 1 == n ? 0.0f : uni(0.2f, 1.0f));
    }
    e.AddStrokeEnd();
    samples += n;
    ++strokes;
  }
  return e;
}

// range(0): canvas side (1600 x 1200, or a square of that side).
void BM_ReplayTenMinuteSession(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const TEventPacket session =
      side == 1600 ? GenerateSession(1600, 1200) : GenerateSession(side, side);
  const int32_t size = session.Buffer.DataSize();
  for (auto _ : state) {
    state.PauseTiming();
    TEventPacket events;
    events.Buffer.WriteBuffer(session.Buffer.Memory(), size);
    TPaper doc;
    TStroke brush;
    state.ResumeTiming();
    bool sized = false;
    bool refresh = false;
    uint16_t code = 0;
    while (events.Buffer.Remaining() > 0 || events.InStroke) {
      if (!PlayEvent(doc, events, brush, nullptr, refresh, code)) break;
      if (!sized && doc.IsInitialized()) {
        // The preview the drawing window keeps (about an eighth of the
        // picture); left at its 4 x 4 default, every segment would average
        // a huge block of the picture into one preview pixel.
        doc.PreviewImage.SetSize(doc.Width() / 8, doc.Height() / 8);
        sized = true;
      }
      if (refresh) doc.RecompositeAll();
    }
    benchmark::DoNotOptimize(doc.Composite.GetBits());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      double(kSessionSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["stream_KB"] = double(size) / 1024.0;
}
BENCHMARK(BM_ReplayTenMinuteSession)
    ->ArgName("side")
    ->Arg(1600)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
