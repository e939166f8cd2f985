// Whole-canvas steps on the largest canvas (6399 x 6399): a resample, a
// quarter turn, the inversion, flips and half turn of a filled layer, a
// polygon fill of many random points (the edit, its coverage alone and its
// whole recorded event), a whole-layer fill and its undo as events, a
// layer's worth of fresh tile memory, and a wide straight line, each beside
// a memcpy of the layer's bytes in the same run (the memory pass they
// should approach).
// range(0): worker threads (1: one core, 0: the machine's default).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/block.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/selection.h"
#include "engine/stroke.h"
#include "engine/tile_store.h"
#include "engine/window_surface.h"
#include "engine/worker_pool.h"

namespace {

constexpr int kSide = MaxBlockSize;

// One layer filled over the whole canvas (Side x Side) with a light texture.
std::unique_ptr<TPaper> FilledDocument(int Side = kSide) {
  auto p = std::make_unique<TPaper>();
  p->Init("NONAME", Side, Side);
  TPX noise(Side, Side);
  uint32_t s = 2463534242u;
  for (int y = 0; y < Side; ++y) {
    TPixel* row = noise.Row(y);
    for (int x = 0; x < Side; ++x) {
      s ^= s << 13, s ^= s >> 17, s ^= s << 5;
      row[x] = 0xFF000000u | (s & 0x1F1F1F) | 0xC0C0C0;
    }
  }
  p->Layers->GetLayer(0)->LayerImage().LoadFromTPX(noise);
  // The working copy takes the loaded layer, as a document opened from a
  // file has it.
  p->Layers->ResetFlowAndSelect(0);
  return p;
}

void BM_MemcpyLayerBytes(benchmark::State& state) {
  const size_t bytes = size_t{kSide} * kSide * 4;
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_MemcpyLayerBytes)->Unit(benchmark::kMillisecond);

void BM_InvertFilledLayer(benchmark::State& state) {
  auto p = FilledDocument();
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    p->Layers->NegaPosi(0);
    benchmark::DoNotOptimize(p->Layers->GetLayerImage(0)->GetPixel(100, 100));
  }
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
}
BENCHMARK(BM_InvertFilledLayer)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(1.0);

// A whole-layer fill event and its undo event, in turn, as a stream of
// "fill, undo" repeated plays them: each takes or restores a full-layer
// snapshot. range(1): 0 times the fill, 1 the undo.
void BM_FillAndUndoEvents(benchmark::State& state) {
  auto p = FilledDocument();
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  const bool timeUndo = state.range(1) != 0;
  TStroke brush;
  auto play = [&](bool undo) {
    TEventPacket events;
    if (undo)
      events.AddUndo(0);
    else
      events.AddFillLayer(0, 0x40, 0x60, 0x80);
    bool refresh = false;
    uint16_t code = 0;
    if (!PlayEvent(*p, events, brush, nullptr, refresh, code)) state.SkipWithError("refused");
  };
  for (auto _ : state) {
    if (timeUndo) {
      state.PauseTiming();
      play(false);
      state.ResumeTiming();
      play(true);
    } else {
      play(false);
      state.PauseTiming();
      play(true);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(p->Layers->GetLayerImage(0)->GetPixel(100, 100));
  }
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
}
BENCHMARK(BM_FillAndUndoEvents)
    ->ArgNames({"threads", "undo"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The fastest memcpy of a layer's bytes here and now, in milliseconds: the
// yardstick a whole-layer step is held to, taken in the same run.
double MemcpyLayerMs(int Side = kSide) {
  const size_t bytes = size_t(Side) * size_t(Side) * 4;
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t = std::chrono::steady_clock::now();
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
    best = std::min(
        best,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  return best;
}

// One whole-layer step as its event plays it, undo snapshot included, one
// after another on the same layer: the undo ring fills over the first eight
// steps and then reuses its oldest slot. range(1): 0 fill (colours in turn),
// 1 inversion, 2 erase (of a layer filled again, untimed, before each);
// range(2): 1 when the ring is full before the timed steps; range(3): the
// canvas side. memcpy_ms is the fastest memcpy of the layer's bytes in the
// same run; step_cpu_ms the CPU of all threads per step, and ratio the one
// over the other; wall_ratio the wall time per step (what the painter waits
// for) over memcpy_ms; first_, filling_ and full_ give CPU and wall per step
// of the first step, the steps that fill the ring and those of a full ring.
void BM_WholeLayerStep(benchmark::State& state) {
  const int side = static_cast<int>(state.range(3));
  auto p = FilledDocument(side);
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  const int kind = static_cast<int>(state.range(1));
  TStroke brush;
  int n = 0;
  auto play = [&](int what) {
    TEventPacket events;
    if (what == 0)
      events.AddFillLayer(0, static_cast<uint8_t>(0x40 + n % 64), 0x60, 0x80);
    else if (what == 1)
      events.AddLayerNegaposi(0);
    else
      events.AddClearLayer(0);
    ++n;
    bool refresh = false;
    uint16_t code = 0;
    if (!PlayEvent(*p, events, brush, nullptr, refresh, code)) state.SkipWithError("refused");
  };
  const double memcpyMs = MemcpyLayerMs(side);
  auto processMs = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  };
  // With range(2) 1 the ring is filled first, untimed: every timed step then
  // reuses memory the ring lets go of.
  if (state.range(2) != 0)
    for (int i = 0; i < UndoLevels; ++i) {
      if (kind == 2) play(0);
      play(kind);
    }
  // CPU and wall time per step, for the ring's three states apart: the
  // first step, the steps that fill the ring, the steps of a full ring.
  double stepMs = 0, stepWallMs = 0;
  double cpu[3] = {0, 0, 0}, wall[3] = {0, 0, 0};
  int steps[3] = {0, 0, 0};
  int done = state.range(2) != 0 ? UndoLevels : 0;
  for (auto _ : state) {
    if (kind == 2) {
      state.PauseTiming();
      play(0);
      state.ResumeTiming();
    }
    const double before = processMs();
    const auto start = std::chrono::steady_clock::now();
    play(kind);
    const double took = processMs() - before;
    const double tookWall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    stepMs += took, stepWallMs += tookWall;
    const int phase = done == 0 ? 0 : done < UndoLevels ? 1 : 2;
    cpu[phase] += took, wall[phase] += tookWall, ++steps[phase], ++done;
    benchmark::DoNotOptimize(p->Layers->GetLayerImage(0)->GetPixel(100, 100));
  }
  static const char* const kPhases[] = {"first", "filling", "full"};
  for (int i = 0; i < 3; ++i)
    if (steps[i] > 0) {
      state.counters[std::string(kPhases[i]) + "_cpu_ms"] = cpu[i] / steps[i];
      state.counters[std::string(kPhases[i]) + "_wall_ms"] = wall[i] / steps[i];
    }
  const double perStep = stepMs / static_cast<double>(state.iterations());
  state.counters["threads"] = WorkerThreadCount();
  state.counters["memcpy_ms"] = memcpyMs;
  state.counters["step_cpu_ms"] = perStep;
  state.counters["ratio"] = perStep / memcpyMs;
  state.counters["wall_ratio"] = stepWallMs / static_cast<double>(state.iterations()) / memcpyMs;
  state.counters["tile_chunks_MB"] = static_cast<double>(TileMemoryStats().ChunkBytes) / (1 << 20);
  SetWorkerThreadCount(0);
}
BENCHMARK(BM_WholeLayerStep)
    ->ArgNames({"threads", "kind", "ring_full", "side"})
    ->ArgsProduct({{1, 0}, {0, 1, 2}, {0, 1}, {kSide, 4096}})
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// A layer's worth of tile memory got from the system in one pass, as a
// whole-layer step that must grow the undo ring gets it (the ring holds a
// whole layer more after each of its first eight such steps): the part of
// such a step no reuse can save, beside the memcpy. range(0): worker
// threads (the faults are taken on them).
void BM_FreshLayerMemory(benchmark::State& state) {
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  const int64_t tiles = int64_t{(kSide >> 6) + 1} * ((kSide >> 6) + 1);
  const double memcpyMs = MemcpyLayerMs();
  for (auto _ : state) {
    state.PauseTiming();
    TrimTileMemory();
    state.ResumeTiming();
    ReserveTileMemory(LargeTileBytes, tiles);
  }
  TrimTileMemory();
  state.counters["threads"] = WorkerThreadCount();
  state.counters["memcpy_ms"] = memcpyMs;
  SetWorkerThreadCount(0);
}
BENCHMARK(BM_FreshLayerMemory)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_ResampleLargest(benchmark::State& state) {
  auto p = FilledDocument();
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  bool big = false;
  for (auto _ : state) {
    // Alternately down to 6000 and back up to 6399, every layer resampled.
    const int side = big ? kSide : 6000;
    big = !big;
    if (!p->Resample(side, side)) state.SkipWithError("resample failed");
    benchmark::DoNotOptimize(p->Layers->GetLayerImage(0)->GetPixel(100, 100));
  }
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
}
BENCHMARK(BM_ResampleLargest)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// A quarter turn of the whole document, right and left in turn.
void BM_Rotate90Largest(benchmark::State& state) {
  auto p = FilledDocument();
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  bool right = true;
  for (auto _ : state) {
    if (!p->Rotate90(right)) state.SkipWithError("turn failed");
    right = !right;
    benchmark::DoNotOptimize(p->Layers->GetLayerImage(0)->GetPixel(100, 100));
  }
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
}
BENCHMARK(BM_Rotate90Largest)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// A layer turned upside down, mirrored or turned by 180 degrees as its
// event does it (undo snapshot included, like the inversion above), and the
// image operation alone. range(1): 0 upside down, 1 mirror, 2 half turn;
// range(2): 1 for the image operation alone.
void BM_FlipFilledLayer(benchmark::State& state) {
  auto p = FilledDocument();
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  const int kind = static_cast<int>(state.range(1));
  const bool alone = state.range(2) != 0;
  TBlockImage turned;
  for (auto _ : state) {
    TBlockImage& image = *p->Layers->GetLayerImage(0);
    if (alone) {
      if (kind == 0) image.FlipVertical();
      if (kind == 1) image.FlipHorizontal();
      if (kind == 2) {
        turned.SetSize(kSide, kSide);
        image.Rotate180To(turned);
      }
    } else {
      if (kind == 0) p->Layers->UpsideDown(0);
      if (kind == 1) p->Layers->Mirror(0);
      if (kind == 2) p->Layers->Rotate180(0);
    }
    benchmark::DoNotOptimize(p->Layers->GetLayerImage(0)->GetPixel(100, 100));
  }
  static const char* const kNames[] = {"upside down", "mirror", "half turn"};
  state.SetLabel(std::string(kNames[kind]) + (alone ? ", image alone" : ""));
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
}
BENCHMARK(BM_FlipFilledLayer)
    ->ArgNames({"threads", "kind", "alone"})
    ->ArgsProduct({{1, 0}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// A polygon of 10001 random points filled into (range(1) = 0) or erased
// from (1) the filled layer, as its event does it: coverage drawn into the
// selection, painted through it, the selection emptied.
void BM_PolygonFilledLayer(benchmark::State& state) {
  auto p = FilledDocument();
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  const bool erase = state.range(1) != 0;
  std::mt19937 rng(5);
  std::vector<TPoint> pts;
  for (int i = 0; i < 10001; ++i)
    pts.push_back({static_cast<int>(rng() % kSide), static_cast<int>(rng() % kSide)});
  for (auto _ : state) {
    if (erase)
      p->Layers->ErasePolygon(0, *p->Selection, pts);
    else
      p->Layers->FillPolygon(0, *p->Selection, pts, 0x406080);
    benchmark::DoNotOptimize(p->Layers->GetLayerImage(0)->GetPixel(100, 100));
  }
  state.SetLabel(erase ? "erase" : "fill");
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
}
BENCHMARK(BM_PolygonFilledLayer)
    ->ArgNames({"threads", "erase"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The coverage of that polygon alone, into an empty full-size mask.
void BM_PolygonCoverage(benchmark::State& state) {
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  std::mt19937 rng(5);
  std::vector<TPoint> pts;
  for (int i = 0; i < 10001; ++i)
    pts.push_back({static_cast<int>(rng() % kSide), static_cast<int>(rng() % kSide)});
  TBlockChannel mask;
  mask.SetSize(kSide, kSide);
  for (auto _ : state) {
    state.PauseTiming();
    mask.FreeTiles();
    state.ResumeTiming();
    mask.FillPolygonChannel(pts);
    benchmark::DoNotOptimize(mask.GetChannelPixel(100, 100));
  }
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
}
BENCHMARK(BM_PolygonCoverage)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The same polygon as its recorded event replays it: undo snapshot of its
// box, coverage, paint, working copy and the composite of the box.
void BM_PolygonEvent(benchmark::State& state) {
  auto p = FilledDocument();
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  std::mt19937 rng(5);
  std::vector<EventPoint> pts;
  for (int i = 0; i < 10001; ++i)
    pts.push_back({static_cast<int>(rng() % kSide), static_cast<int>(rng() % kSide)});
  TEventPacket events;
  TStroke brush;
  for (auto _ : state) {
    state.PauseTiming();
    events.Clear();
    events.AddFillPolygon(0, pts, 0x40, 0x60, 0x80);
    events.Buffer.SetReadPos(0);
    state.ResumeTiming();
    bool refresh = false;
    uint16_t code = 0;
    if (!PlayEvent(*p, events, brush, nullptr, refresh, code)) state.SkipWithError("refused");
  }
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
}
BENCHMARK(BM_PolygonEvent)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The most a polygon event can ask of every row: 65535 points zig-zagging
// from the top edge to the bottom one and back, so that every row crosses
// every edge, replayed as its event on a room's 3000 x 3000 canvas and on the
// largest one. range(0): worker threads, range(1): the canvas side.
void BM_ZigZagPolygonEvent(benchmark::State& state) {
  const int side = static_cast<int>(state.range(1));
  TPaper p;
  p.Init("NONAME", side, side);
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  std::vector<EventPoint> pts;
  for (int i = 0; i < 65535; ++i)
    pts.push_back({static_cast<int>(int64_t{i} * (side - 1) / 65534), i % 2 ? side - 1 : 0});
  TEventPacket events;
  TStroke brush;
  for (auto _ : state) {
    state.PauseTiming();
    events.Clear();
    events.AddFillPolygon(0, pts, 0x40, 0x60, 0x80);
    events.Buffer.SetReadPos(0);
    state.ResumeTiming();
    bool refresh = false;
    uint16_t code = 0;
    if (!PlayEvent(p, events, brush, nullptr, refresh, code)) state.SkipWithError("refused");
  }
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
}
BENCHMARK(BM_ZigZagPolygonEvent)
    ->ArgNames({"threads", "side"})
    ->ArgsProduct({{1, 4}, {3000, kSide}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The widest pen, straight across the canvas from corner to corner, drawn,
// composed and committed as the line tool does it, into `window` when there
// is one. The line is drawn once outside the timing: the layer was filled
// behind the document's back, so the first line would also rebuild the
// stroke's whole working copy.
void TimeWideLine(benchmark::State& state, TPaper& p, WindowSurface* window) {
  TStroke pen;
  pen.SetKind(bkPen);
  pen.SetWidth(200);
  pen.SetColor(0x203040);
  int x, y, w, h;
  p.DrawLine(pen, window, 0, 0, kSide - 1, kSide - 1);
  p.Layers->Undo(0, x, y, w, h);
  for (auto _ : state) {
    p.DrawLine(pen, window, 0, 0, kSide - 1, kSide - 1);
    state.PauseTiming();
    p.Layers->Undo(0, x, y, w, h);
    state.ResumeTiming();
  }
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
}

void BM_WideLine(benchmark::State& state) {
  auto p = FilledDocument();
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  TimeWideLine(state, *p, nullptr);
}
BENCHMARK(BM_WideLine)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The same line as the program shows it: the draw window's 200-pixel
// preview and a 1280 x 960 window at 25 %, each renewed after the line.
void BM_WideLineShown(benchmark::State& state) {
  auto p = FilledDocument();
  SetWorkerThreadCount(static_cast<int>(state.range(0)));
  p->PreviewImage.SetSize(200, 200);
  p->ViewTransform.ZoomStep = -2;
  MemoryWindowSurface window(1280, 960);
  p->RecompositeAll();
  p->UpdatePreviewAll();
  p->PaintAll(&window);
  TimeWideLine(state, *p, &window);
}
BENCHMARK(BM_WideLineShown)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
