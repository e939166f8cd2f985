// Replay throughput of a generated ten-minute drawing session, and the save
// and open of a large document file with the extra memory each needs.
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

// range(0): 1 for the textured document; range(1): worker threads (1: one
// core, 0: the machine's default).
void BM_SaveLargeDocument(benchmark::State& state) {
  TPaper doc;
  doc.Init("bench", 4096, 4096);
  if (state.range(0) != 0)
    FillTexturedDocument(doc);
  else
    FillLargeDocument(doc);
  SetWorkerThreadCount(static_cast<int>(state.range(1)));
  TEventPacket events;
  events.AddNewPaper(4096, 4096);
  const std::filesystem::path file = BenchFile();
  double extra = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const double before = StatusMB("VmRSS:");
    ResetPeak();
    if (!SaveToFile(doc, file, events)) state.SkipWithError("save failed");
    extra = std::max(extra, StatusMB("VmHWM:") - before);
  }
  state.counters["file_MB"] = double(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
  state.counters["doc_MB"] = double(doc.Layers->MemorySize()) / (1024.0 * 1024.0);
  state.counters["extra_peak_MB"] = extra;
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
  std::filesystem::remove(file);
}
BENCHMARK(BM_SaveLargeDocument)
    ->ArgNames({"textured", "threads"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The floor for save and open, in the same run: the textured document's file
// copied to a new file (read, written, fsync'd, renamed over), as an atomic
// save of the same bytes would do with no coding at all.
void BM_CopyFileWithFsync(benchmark::State& state) {
  const std::filesystem::path file = BenchFile();
  {
    TPaper doc;
    doc.Init("bench", 4096, 4096);
    FillTexturedDocument(doc);
    TEventPacket events;
    events.AddNewPaper(4096, 4096);
    SaveToFile(doc, file, events);
  }
  const std::filesystem::path copy = file.string() + ".copy";
  std::vector<char> buffer(size_t{8} << 20);
  for (auto _ : state) {
    FILE* in = std::fopen(file.c_str(), "rb");
    const std::string temp = copy.string() + ".tmp";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!in || !out) state.SkipWithError("copy failed");
    size_t n = 0;
    while (in && out && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
      std::fwrite(buffer.data(), 1, n, out);
    if (out) {
      std::fflush(out);
      fsync(fileno(out));
      std::fclose(out);
    }
    if (in) std::fclose(in);
    std::filesystem::rename(temp, copy);
  }
  state.counters["file_MB"] = double(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
  std::filesystem::remove(copy);
  std::filesystem::remove(file);
}
BENCHMARK(BM_CopyFileWithFsync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OpenLargeDocument(benchmark::State& state) {
  const std::filesystem::path file = BenchFile();
  {
    TPaper doc;
    doc.Init("bench", 4096, 4096);
    if (state.range(0) != 0)
      FillTexturedDocument(doc);
    else
      FillLargeDocument(doc);
    TEventPacket events;
    events.AddNewPaper(4096, 4096);
    SaveToFile(doc, file, events);
  }
  SetWorkerThreadCount(static_cast<int>(state.range(1)));
  double extra = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const double before = StatusMB("VmRSS:");
    ResetPeak();
    TPaper opened;
    TEventPacket events;
    const TWpbLoadResult r = LoadFromFile(opened, file, events);
    if (!r.Loaded) state.SkipWithError("open failed");
    // What reading needed on top of the document it leaves behind.
    const double after = StatusMB("VmRSS:");
    extra = std::max(extra, StatusMB("VmHWM:") - after);
    state.counters["doc_MB"] = after - before;
  }
  state.counters["extra_peak_MB"] = extra;
  state.counters["threads"] = WorkerThreadCount();
  SetWorkerThreadCount(0);
  std::filesystem::remove(file);
}
BENCHMARK(BM_OpenLargeDocument)
    ->ArgNames({"textured", "threads"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
