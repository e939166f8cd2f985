// The document's two hot paths on a 24-layer 4096 x 4096 picture with half
// the layers fully painted:
// - sample latency: from one new pen sample to the touched rectangle
//   composed and written into the window's back buffer (a Qt back buffer of
//   1920 x 1080), for every brush kind at WIDTH 2 to 128 with a tablet's
//   pressure curve, with the default worker pool and with one worker; p50,
//   p99 and max per sample over several strokes, and the stroke's end; the
//   pen also in a turned 50 % view;
// - a full recomposition, beside memcpy of the same bytes (timed back to
//   back with it, iteration by iteration, for the ratio) and a plain linear
//   pass that reads the same layer tiles and writes the same composite bytes
//   with no blending at all;
// - the save of a large document file beside a copy of the same file with
//   fsync, and its open beside a plain read of the same (cached) file, each
//   timed in the same iteration; wall time beside the CPU of all threads.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "bench/support/cpu_clock.h"
#include "bench/support/tablet_brush.h"
#include "engine/blend_rows.h"
#include "engine/block.h"
#include "engine/document_file.h"
#include "engine/event_packet.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/stroke.h"
#include "engine/tile_store.h"
#include "engine/worker_pool.h"
#include "platform/qt/qt_window_surface.h"

namespace {

constexpr int kSide = 4096;
constexpr int kLayers = 24;

// Even layers hold content over every tile, in every mode, half of them at
// an opacity below 255 (the slower blend path); odd layers are blank.
TPaper& Document() {
  static std::unique_ptr<TPaper> paper = [] {
    auto p = std::make_unique<TPaper>();
    p->Init("NONAME", kSide, kSide);
    TLayerMng& m = *p->Layers;
    TPX noise(kSide, kSide);
    uint32_t s = 2463534242u;
    for (int y = 0; y < kSide; ++y) {
      TPixel* row = noise.Row(y);
      for (int x = 0; x < kSide; ++x) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        row[x] = 0xFF000000u | (s & 0x3F3F3F) | 0xC0C0C0;  // light, so multiply stays visible
      }
    }
    static constexpr uint8_t kModes[] = {lmMultiply, lmMultiply, lmAdd, lmSubtract};
    for (int i = 0; i < kLayers; ++i) {
      if (i > 0) m.AddLayer(i % 2 == 0 ? kModes[(i / 2) % 4] : uint8_t{lmMultiply});
      if (i % 2 != 0) continue;
      m.GetLayer(i)->LayerImage().LoadFromTPX(noise);
      m.SetOpacity(i, (i / 2) % 2 == 0 ? 255 : 180);
    }
    m.SelectLayer(12);
    // The preview window's picture, as the preview window sizes it.
    p->PreviewImage.SetSize(200, 200);
    p->RecompositeAll();
    return p;
  }();
  return *paper;
}

// Every existing layer tile of the document, layer by layer.
std::vector<const TPX*> LayerTiles(TPaper& p) {
  TLayerMng& m = *p.Layers;
  std::vector<const TPX*> tiles;
  for (int i = 0; i <= m.LastIndex(); ++i)
    for (int ty = 0; ty < kSide / 64; ++ty)
      for (int tx = 0; tx < kSide / 64; ++tx)
        if (const TPX* t = m.GetLayer(i)->LayerImage().GetTile(tx, ty)) tiles.push_back(t);
  return tiles;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// range(0): brush kind; range(1): WIDTH (the dab radius at full pressure);
// range(2): worker threads (1: truly one worker, everything on the calling
// thread; 0: the machine's default pool). Each stroke is 300 samples 6
// pixels apart along a wavy line across the 100 % view, with a tablet's
// pressure curve and the brush set as a painter uses it (TabletBrush); the
// sample's time runs from the new point to the touched rectangle composed
// and in the back buffer. The end of each stroke (undo snapshot, commit,
// thumbnail, preview) is timed apart.
void BM_PenSampleToBackBuffer(benchmark::State& state) {
  TPaper& p = Document();
  const auto kind = static_cast<TBrushKind>(state.range(0));
  const float width = static_cast<float>(state.range(1));
  SetWorkerThreadCount(static_cast<int>(state.range(2)));
  TDisplay& view = p.ViewTransform;
  view = TDisplay{};
  view.ScrollX = 1100, view.ScrollY = 1500;
  QtWindowSurface window;
  window.Resize(1920, 1080);
  p.PaintAll(&window);

  TStroke pen = TabletBrush(kind, width);
  pen.SetColor(0x203060);
  pen.SetLayerIndex(12);

  constexpr int kSamples = 300;
  std::vector<double> ms, cpuMs, ends;
  int strokes = 0;
  for (auto _ : state) {
    const float x0 = 1300, y0 = 1800 + 40.0f * static_cast<float>(strokes++ % 7);
    p.BeginStroke(pen, x0, y0, 0);
    for (int i = 1; i <= kSamples; ++i) {
      const float x = x0 + 6.0f * i;
      const float y = y0 + 120.0f * std::sin(0.03f * i);
      const double c0 = ProcessCpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      p.StrokeTo(pen, &window, x, y, TabletPressure(i, kSamples + 1));
      const auto t1 = std::chrono::steady_clock::now();
      cpuMs.push_back((ProcessCpuSeconds() - c0) * 1e3);
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    TPaperRect rect;
    const auto t0 = std::chrono::steady_clock::now();
    p.EndStroke(pen, &window, rect);
    ends.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    int ux = 0, uy = 0, uw = 0, uh = 0;
    p.Layers->Undo(12, ux, uy, uw, uh);
    p.RecompositeRect(ux, uy, uw, uh);
    state.ResumeTiming();
  }
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
  state.counters["p50_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["max_ms"] = Percentile(ms, 1.0);
  // The CPU of all threads per sample: the work a sample took, without the
  // time the scheduler gave other programs meanwhile (on a machine with more
  // runnable threads than cores that waiting, not the work, is most of the
  // wall time's tail).
  state.counters["cpu_p50_ms"] = Percentile(cpuMs, 0.5);
  state.counters["cpu_p99_ms"] = Percentile(cpuMs, 0.99);
  state.counters["end_p50_ms"] = Percentile(ends, 0.5);
  state.counters["end_max_ms"] = Percentile(ends, 1.0);
  state.counters["samples"] = static_cast<double>(ms.size());
  static const char* const kNames[] = {"pen", "watercolour", "blur", "eraser", "second blur"};
  state.SetLabel(kNames[kind]);
}
void LatencyArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kind", "width", "threads"});
  for (int threads : {0, 1})
    for (int kind : {bkPen, bkErase, bkWc, bkBlur, bkBlur2})
      for (int width : {2, 8, 32, 128}) b->Args({kind, width, threads});
}
// The time shown is a whole stroke's, wall time beside the CPU of all
// threads.
BENCHMARK(BM_PenSampleToBackBuffer)
    ->Apply(LatencyArgs)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The same in a turned 50 % view, the pen at WIDTH 32 and 64, default pool.
void BM_PenSampleTurnedView(benchmark::State& state) {
  TPaper& p = Document();
  TDisplay& view = p.ViewTransform;
  view = TDisplay{};
  view.ZoomStep = -1;
  view.Angle = 0.5f;
  view.CenterX = 2000, view.CenterY = 2000;
  QtWindowSurface window;
  window.Resize(1920, 1080);
  p.PaintAll(&window);
  TStroke pen = TabletBrush(bkPen, static_cast<float>(state.range(0)));
  pen.SetLayerIndex(12);
  constexpr int kSamples = 300;
  std::vector<double> ms;
  int strokes = 0;
  for (auto _ : state) {
    const float x0 = 1300, y0 = 1800 + 40.0f * static_cast<float>(strokes++ % 7);
    p.BeginStroke(pen, x0, y0, 0);
    for (int i = 1; i <= kSamples; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      p.StrokeTo(pen, &window, x0 + 6.0f * i, y0 + 120.0f * std::sin(0.03f * i),
                 TabletPressure(i, kSamples + 1));
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             t0)
                       .count());
    }
    state.PauseTiming();
    TPaperRect rect;
    p.EndStroke(pen, &window, rect);
    int ux = 0, uy = 0, uw = 0, uh = 0;
    p.Layers->Undo(12, ux, uy, uw, uh);
    p.RecompositeRect(ux, uy, uw, uh);
    state.ResumeTiming();
  }
  state.counters["p50_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["max_ms"] = Percentile(ms, 1.0);
}
BENCHMARK(BM_PenSampleTurnedView)
    ->ArgName("width")
    ->Arg(32)
    ->Arg(64)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// range(0): 0 as built (half the painted layers at opacity 180), 1 with
// every layer opaque (the default opacity).
// range(1): worker threads (1: one core; 0: the machine's default).
void CompositionArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"opaque", "threads"});
  for (int threads : {1, 0})
    for (int opaque : {0, 1}) b->Args({opaque, threads});
}

TPaper& DocumentWithOpacity(const benchmark::State& state) {
  TPaper& p = Document();
  for (int i = 2; i < kLayers; i += 4) p.Layers->SetOpacity(i, state.range(0) != 0 ? 255 : 180);
  return p;
}

void BM_RecompositeAll(benchmark::State& state) {
  TPaper& p = DocumentWithOpacity(state);
  SetWorkerThreadCount(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    p.RecompositeAll();
    benchmark::DoNotOptimize(p.Composite.GetBits());
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
  state.counters["avx2"] = blend_rows::HasAvx2() ? 1 : 0;
  state.counters["avx512"] = blend_rows::HasAvx512() ? 1 : 0;
}
BENCHMARK(BM_RecompositeAll)
    ->Apply(CompositionArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);

// The memcpy floor: every painted layer tile copied with memcpy (reading the
// bytes composition reads), and as many bytes as the composite holds written
// once by memcpy from a buffer of its size into one of its own (not the
// composite, whose lines may still sit in other cores' caches after a
// composition on the workers). One core.
struct MemcpyPass {
  explicit MemcpyPass(TPaper& p)
      : Tiles(LayerTiles(p)), Source(size_t{kSide} * kSide, 0xFF808080u), Dest(Source.size()) {}
  void Run() {
    for (const TPX* t : Tiles) {
      std::memcpy(Scratch, t->GetBits(), sizeof Scratch);
      benchmark::DoNotOptimize(Scratch);
    }
    std::memcpy(Dest.data(), Source.data(), Source.size() * sizeof(TPixel));
    benchmark::DoNotOptimize(Dest.data());
    benchmark::ClobberMemory();
  }
  std::vector<const TPX*> Tiles;
  std::vector<TPixel> Source, Dest;
  alignas(64) TPixel Scratch[64 * 64];
};

void BM_MemcpySameBytes(benchmark::State& state) {
  TPaper& p = Document();
  auto pass = std::make_unique<MemcpyPass>(p);
  for (auto _ : state) pass->Run();
  state.counters["tiles"] = static_cast<double>(pass->Tiles.size());
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The ratio the target is set in, robust against a machine whose load
// changes while it runs: each iteration times the memcpy pass (one core) and
// then a full recomposition back to back, and the medians of both and of
// their per-iteration ratio are reported. Arguments as BM_RecompositeAll.
void BM_RecompositeOverMemcpy(benchmark::State& state) {
  TPaper& p = DocumentWithOpacity(state);
  auto pass = std::make_unique<MemcpyPass>(p);
  std::vector<double> copyMs, composeMs, ratio, composeCpuMs;
  for (auto _ : state) {
    SetWorkerThreadCount(1);
    const auto t0 = std::chrono::steady_clock::now();
    pass->Run();
    const auto t1 = std::chrono::steady_clock::now();
    SetWorkerThreadCount(static_cast<int>(state.range(1)));
    const double c0 = ProcessCpuSeconds();
    p.RecompositeAll();
    benchmark::DoNotOptimize(p.Composite.GetBits());
    benchmark::ClobberMemory();
    const auto t2 = std::chrono::steady_clock::now();
    composeCpuMs.push_back((ProcessCpuSeconds() - c0) * 1e3);
    copyMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    composeMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    ratio.push_back(composeMs.back() / copyMs.back());
  }
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
  state.counters["memcpy_ms"] = Percentile(copyMs, 0.5);
  state.counters["compose_ms"] = Percentile(composeMs, 0.5);
  state.counters["compose_cpu_all_threads_ms"] = Percentile(composeCpuMs, 0.5);
  state.counters["ratio"] = Percentile(ratio, 0.5);
  // The fastest of each, the least disturbed by other work on the machine.
  state.counters["memcpy_min_ms"] = Percentile(copyMs, 0);
  state.counters["compose_min_ms"] = Percentile(composeMs, 0);
}
BENCHMARK(BM_RecompositeOverMemcpy)
    ->Apply(CompositionArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(3.0);

// The floor: every layer tile read once and every composite byte written
// once, each as one plain linear sweep with no blending at all.
void BM_PlainPassSameBytes(benchmark::State& state) {
  TPaper& p = Document();
  const std::vector<const TPX*> tiles = LayerTiles(p);
  const size_t pixels = size_t{kSide} * kSide;
  for (auto _ : state) {
    uint64_t acc = 0;
    for (const TPX* t : tiles) {
      const uint64_t* w = reinterpret_cast<const uint64_t*>(t->GetBits());
      for (int k = 0; k < 64 * 64 / 2; ++k) acc |= w[k];
    }
    std::fill_n(p.Composite.GetBits(), pixels, static_cast<TPixel>(acc) | 0xFF000000u);
    benchmark::DoNotOptimize(p.Composite.GetBits());
    benchmark::ClobberMemory();
  }
  state.counters["tiles"] = static_cast<double>(tiles.size());
}
BENCHMARK(BM_PlainPassSameBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 24 layers of 4096 x 4096, half of them with content: flat rectangles, a
// patch of noise and soft gradients.
void FillLargeDocument(TPaper& doc) {
  std::mt19937 rng(24);
  for (int i = 1; i < 24; ++i) doc.Layers->AddLayer(uint8_t(i % 3 == 0 ? lmAdd : lmMultiply));
  for (int i = 0; i < 24; i += 2) {
    TBlockImage& img = doc.Layers->GetLayer(i)->LayerImage();
    for (int k = 0; k < 10; ++k)
      img.FillRect(int(rng() % 4096), int(rng() % 4096), 200 + int(rng() % 1200),
                   200 + int(rng() % 1200), TPixel(rng()) | 0xFF000000u);
    const int nx = int(rng() % 3500), ny = int(rng() % 3500);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x) img.SetPixel(nx + x, ny + y, TPixel(rng()) | 0xFF000000u);
    const int gx = int(rng() % 3000), gy = int(rng() % 3000);
    for (int y = 0; y < 800; ++y)
      for (int x = 0; x < 800; ++x)
        img.SetPixel(gx + x, gy + y, 0xFF000000u | TPixel((x / 4) << 16) | TPixel((y / 4) << 8));
  }
}

// The textured document: the same 24 layers, but every painted layer also
// carries noise-filled strokes across the canvas (bands of wide strokes whose
// pixels vary in their low bits), as painted layers do, which no run-length
// coding flattens. About 600 MB as a file.
void FillTexturedDocument(TPaper& doc) {
  FillLargeDocument(doc);
  std::mt19937 rng(25);
  std::vector<TPixel> row(4096);
  for (int i = 0; i < 24; i += 2) {
    TBlockImage& img = doc.Layers->GetLayer(i)->LayerImage();
    for (int band = 0; band < 4096; band += 96) {
      const int thick = 72 + int(rng() % 24);
      const TPixel base = (TPixel(rng()) & 0xC0C0C0) | 0xFF000000u;
      for (int y = band; y < std::min(4096, band + thick); ++y) {
        for (TPixel& p : row) p = base | (TPixel(rng()) & 0x3F3F3F);
        for (int x = 0; x < 4096; ++x) img.SetPixel(x, y, row[size_t(x)]);
      }
    }
  }
}

std::filesystem::path BenchFile() {
  return std::filesystem::temp_directory_path() /
         ("quill_bench_" + std::to_string(getpid()) + ".wpb");
}

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  return v.empty() ? 0.0 : Percentile(std::move(v), 0.5);
}

// The yardstick: File copied to a new file as an atomic save of the same
// bytes with no coding at all would write it (read, written, fsync'd,
// renamed over the last copy). Milliseconds.
double CopyWithFsync(const std::filesystem::path& file) {
  static std::vector<char> buffer(size_t{8} << 20);
  const std::string copy = file.string() + ".copy";
  const std::string temp = copy + ".tmp";
  const auto t0 = Clock::now();
  FILE* in = std::fopen(file.c_str(), "rb");
  FILE* out = std::fopen(temp.c_str(), "wb");
  bool ok = in && out;
  size_t n = 0;
  while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
    ok = std::fwrite(buffer.data(), 1, n, out) == n;
  if (out) {
    ok = std::fflush(out) == 0 && ok;
    ok = fsync(fileno(out)) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
  }
  if (in) std::fclose(in);
  ok = ok && std::rename(temp.c_str(), copy.c_str()) == 0;
  benchmark::DoNotOptimize(ok);
  const double ms = MsSince(t0);
  return ok ? ms : -1.0;
}

// The open's yardstick: the whole file read into memory, as it lies in the
// page cache after the save. Milliseconds, or -1 when it cannot be read.
double ReadCachedFile(const std::filesystem::path& file) {
  static std::vector<char> buffer(size_t{8} << 20);
  const auto t0 = Clock::now();
  FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return -1.0;
  size_t total = 0, n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    total += n;
    benchmark::DoNotOptimize(buffer.data());
  }
  const bool ok = std::ferror(in) == 0 && total > 0;
  std::fclose(in);
  const double ms = MsSince(t0);
  return ok ? ms : -1.0;
}

void RemoveBenchFiles(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  std::filesystem::remove(file.string() + ".copy", ec);
}

// The counters both file benchmarks end with, and the clearing up.
void Finish(benchmark::State& state, const std::filesystem::path& file, double docMB,
            double extraMB) {
  state.counters["doc_MB"] = docMB;
  state.counters["extra_peak_MB"] = extraMB;
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
  RemoveBenchFiles(file);
}

// range(0): 1 for the textured document; range(1): worker threads (1: one
// core, 0: the machine's default).
void LargeDocumentRuns(benchmark::internal::Benchmark* b) {
  b->ArgNames({"textured", "threads"})
      ->Args({0, 0})
      ->Args({1, 1})
      ->Args({1, 0})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseManualTime();
}

void MakeDocument(TPaper& doc, bool textured) {
  doc.Init("bench", 4096, 4096);
  if (textured)
    FillTexturedDocument(doc);
  else
    FillLargeDocument(doc);
}

// Each iteration saves the document and then copies the file it wrote with
// fsync, so both meet the same disk and page cache. "ratio" is the median of
// the iterations' save / copy; the time shown is the save's.
void BM_SaveLargeDocument(benchmark::State& state) {
  TPaper doc;
  MakeDocument(doc, state.range(0) != 0);
  SetWorkerThreadCount(static_cast<int>(state.range(1)));
  TEventPacket events;
  events.AddNewPaper(4096, 4096);
  const std::filesystem::path file = BenchFile();
  std::vector<double> save, copy, ratio, cpu;
  double extra = 0;
  for (auto _ : state) {
    malloc_trim(0);
    TrimTileMemory();
    const double before = StatusMB("VmRSS:");
    ResetPeak();
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    const bool ok = SaveToFile(doc, file, events);
    benchmark::DoNotOptimize(ok);
    const double ms = MsSince(t0);
    cpu.push_back((ProcessCpuSeconds() - c0) * 1e3);
    extra = std::max(extra, StatusMB("VmHWM:") - before);
    const double c = CopyWithFsync(file);
    if (!ok || c < 0) {
      state.SkipWithError("save or copy failed");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
    save.push_back(ms);
    copy.push_back(c);
    ratio.push_back(ms / c);
  }
  state.counters["save_ms"] = Median(save);
  state.counters["save_cpu_all_threads_ms"] = Median(cpu);
  state.counters["copy_ms"] = Median(copy);
  state.counters["ratio"] = Median(ratio);
  state.counters["file_MB"] = double(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
  Finish(state, file, double(doc.Layers->MemorySize()) / (1024.0 * 1024.0), extra);
}
BENCHMARK(BM_SaveLargeDocument)->Apply(LargeDocumentRuns);

// Each iteration opens the file into a new document and then reads the
// whole file again (from the page cache, as the open found it). The memory freed by the last
// iteration is given back to the system first, so the open's tiles are new memory, as in a program
// that has just started. "fresh_tiles_ms" is the floor that leaves: making
// as many new blank tiles as the opened document holds (tiles of one colour
// shared by several places count once, as they take memory once), timed in
// the same iteration after the document is gone; "tiles" is that number and
// "tile_places" the places in the layers' grids that have a tile.
void BM_OpenLargeDocument(benchmark::State& state) {
  const std::filesystem::path file = BenchFile();
  {
    TPaper doc;
    MakeDocument(doc, state.range(0) != 0);
    TEventPacket events;
    events.AddNewPaper(4096, 4096);
    if (!SaveToFile(doc, file, events)) {
      state.SkipWithError("save failed");
      return;
    }
  }
  SetWorkerThreadCount(static_cast<int>(state.range(1)));
  std::vector<double> open, read, ratio, fresh, cpu;
  double extra = 0, docMB = 0;
  int tiles = 0, places = 0;
  for (auto _ : state) {
    {
      malloc_trim(0);
      TrimTileMemory();
      const double before = StatusMB("VmRSS:");
      ResetPeak();
      const int64_t held = TileMemoryStats().TilesInUse;
      const double c0 = ProcessCpuSeconds();
      const auto t0 = Clock::now();
      TPaper opened;
      TEventPacket events;
      const TWpbLoadResult r = LoadFromFile(opened, file, events);
      benchmark::DoNotOptimize(opened.Layers.get());
      const double ms = MsSince(t0);
      cpu.push_back((ProcessCpuSeconds() - c0) * 1e3);
      if (!r.Loaded) {
        state.SkipWithError("open failed");
        break;
      }
      // What reading needed on top of the document it leaves behind.
      const double after = StatusMB("VmRSS:");
      extra = std::max(extra, StatusMB("VmHWM:") - after);
      docMB = after - before;
      tiles = static_cast<int>(TileMemoryStats().TilesInUse - held);
      places = 0;
      for (int i = 0; i <= opened.Layers->LastIndex(); ++i)
        places += opened.Layers->GetLayer(i)->LayerImage().TileCount();
      state.SetIterationTime(ms / 1000.0);
      open.push_back(ms);
    }
    {
      malloc_trim(0);
      TrimTileMemory();
      const auto t0 = Clock::now();
      std::vector<TBlockImage> images(static_cast<size_t>(tiles / 4096 + 1));
      int left = tiles;
      for (TBlockImage& img : images) {
        img.SetSize(4096, 4096);
        for (int k = 0; k < 4096 && left > 0; ++k, --left) img.NeedImageTile(k % 64, k / 64);
      }
      benchmark::DoNotOptimize(images.data());
      fresh.push_back(MsSince(t0));
    }
    const double c = ReadCachedFile(file);
    if (c < 0) {
      state.SkipWithError("read failed");
      break;
    }
    read.push_back(c);
    ratio.push_back(open.back() / c);
  }
  state.counters["open_ms"] = Median(open);
  state.counters["open_cpu_all_threads_ms"] = Median(cpu);
  state.counters["read_ms"] = Median(read);
  state.counters["ratio"] = Median(ratio);
  state.counters["fresh_tiles_ms"] = Median(fresh);
  state.counters["tiles"] = tiles;
  state.counters["tile_places"] = places;
  Finish(state, file, docMB, extra);
}
BENCHMARK(BM_OpenLargeDocument)->Apply(LargeDocumentRuns);

}  // namespace

BENCHMARK_MAIN();
