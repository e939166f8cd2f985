// Picture files of the largest imported size (5000 x 5000) and the window
// blit of a repainted rectangle.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QWindow>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "engine/picture_files.h"
#include "engine/px.h"
#include "engine/window_surface.h"
#include "platform/qt/qt_window_surface.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSide = 5000;

// Smooth gradients with a little texture: compresses like a painting.
const TPX& Picture() {
  static const TPX picture = [] {
    TPX image(kSide, kSide);
    for (int y = 0; y < kSide; ++y) {
      uint32_t* row = image.Row(y);
      for (int x = 0; x < kSide; ++x) {
        const uint32_t noise = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) >> 29;
        row[x] = 0xFF000000u | ((x / 20 + noise) & 255) << 16 | ((y / 20) & 255) << 8 |
                 (((x + y) / 40) & 255);
      }
    }
    return image;
  }();
  return picture;
}

fs::path Folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "quill-bench-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()) ? pattern : fs::temp_directory_path().string());
  }();
  return folder;
}

void SetPixels(benchmark::State& state, int64_t pixelsPerIteration) {
  state.counters["Mpx/s"] = benchmark::Counter(double(pixelsPerIteration) / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BmpSave(benchmark::State& state) {
  const TPX& image = Picture();
  for (auto _ : state) benchmark::DoNotOptimize(SaveToBMPFile(image, Folder() / "b.bmp"));
  SetPixels(state, int64_t{kSide} * kSide);
}

void BM_BmpLoad(benchmark::State& state) {
  if (!SaveToBMPFile(Picture(), Folder() / "l.bmp")) state.SkipWithError("save failed");
  TPX image;
  for (auto _ : state) benchmark::DoNotOptimize(LoadFromBMPFile(image, Folder() / "l.bmp"));
  SetPixels(state, int64_t{kSide} * kSide);
}

// An RLE8 picture of the largest size a reader takes (8192 x 8192) in a few
// bytes: one that ends at once (black, a real picture: its cost is the
// picture's) and one whose data stop short (refused at the cost of its
// codes).
void BM_BmpRleDeclaredLarge(benchmark::State& state) {
  const bool whole = state.range(0) != 0;
  std::vector<uint8_t> b(54 + 8, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put32(10, 62);
  put32(14, 40);
  put32(18, 8192);
  put32(22, 8192);
  b[26] = 1, b[28] = 8;
  put32(30, 1);  // RLE8
  put32(46, 2);
  const std::vector<uint8_t> codes =
      whole ? std::vector<uint8_t>{4, 1, 0, 1} : std::vector<uint8_t>{4, 1, 0, 0};
  b.insert(b.end(), codes.begin(), codes.end());
  TPX image;
  for (auto _ : state) benchmark::DoNotOptimize(DecodeBMP(b.data(), b.size(), image));
  state.SetLabel(whole ? "ends at once" : "truncated");
}

void BM_JpegSave(benchmark::State& state) {
  const TPX& image = Picture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(SaveToJPEGFile(image, Folder() / "b.jpg", int(state.range(0))));
  }
  SetPixels(state, int64_t{kSide} * kSide);
}

void BM_JpegLoad(benchmark::State& state) {
  if (!SaveToJPEGFile(Picture(), Folder() / "l.jpg", 80)) state.SkipWithError("save failed");
  TPX image;
  for (auto _ : state) benchmark::DoNotOptimize(LoadFromJPEGFile(image, Folder() / "l.jpg"));
  SetPixels(state, int64_t{kSide} * kSide);
  state.counters["file MB"] = double(fs::file_size(Folder() / "l.jpg")) / 1e6;
}

// The copy of a 256 x 256 rectangle into a window's back buffer alone.
void BM_SurfaceBlit(benchmark::State& state) {
  TPX image(1024, 768);
  QtWindowSurface surface;
  surface.Resize(1024, 768);
  int i = 0;
  for (auto _ : state) {
    const int off = (i++ % 8) * 32;
    PaintRectToWindow(image, surface, off, off, 256, 256, 300 + off, 200);
  }
  SetPixels(state, 256 * 256);
}

// The same with a shown widget: the copy plus the synchronous repaint.
// range(0) 1: a surface of device pixels, as a drawing window's canvas (run
// with QT_SCALE_FACTOR=2 to see a HiDPI screen: the rectangle is then a
// quarter of the widget's logical area, shown one to one).
void BM_SurfaceBlitShown(benchmark::State& state) {
  TPX image(1024, 768);
  SurfaceView view(nullptr, state.range(0) != 0);
  view.resize(1024, 768);
  view.show();
  for (int tries = 0; tries < 100 && !(view.windowHandle() && view.windowHandle()->isExposed());
       ++tries) {
    QApplication::processEvents();
  }
  int i = 0;
  for (auto _ : state) {
    const int off = (i++ % 8) * 32;
    PaintRectToWindow(image, view.Surface(), off, off, 256, 256, 300 + off, 200);
  }
  SetPixels(state, 256 * 256);
}

BENCHMARK(BM_BmpSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
// Loads reuse one image, as an import into a window image of the same size
// would; the first run alone would time the zero-filling of 100 MB of new
// pixel memory.
BENCHMARK(BM_BmpLoad)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BmpRleDeclaredLarge)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_JpegSave)->Arg(80)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
// A JPEG decodes into new memory every time (a failed decode must leave the
// image as it was), so its figure includes that zero-fill.
BENCHMARK(BM_JpegLoad)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SurfaceBlit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SurfaceBlitShown)->ArgName("device")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  RunBenchmarksWithQt(argc, argv);
  std::error_code ignored;
  fs::remove_all(Folder(), ignored);
  return 0;
}
