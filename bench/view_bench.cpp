// Rendering a turned and zoomed view into a 1920 x 1080 client: done on every
// repaint of a rotated or zoomed-out view, so it must stay well inside a
// frame. Scale is source pixels per client pixel: 4 is the 25 % view, 0.5 the
// 200 % view.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/resample.h"

namespace {

// A document with every pixel different, so no cache line is shared by luck.
TPX MakeDocument(int32_t w, int32_t h) {
  TPX img(w, h);
  for (int32_t y = 0; y < img.Height(); ++y) {
    TPixel* row = img.Row(y);
    for (int32_t x = 0; x < img.Width(); ++x)
      row[x] = 0xFF000000u |
               (static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u);
  }
  return img;
}

// A large document (6000 x 4000, 96 MB: the 25 % view shows nearly all of
// it) and a common one (2400 x 1800).
const TPX& Document(int32_t width) {
  static const TPX large = MakeDocument(6000, 4000);
  static const TPX common = MakeDocument(2400, 1800);
  return width == 6000 ? large : common;
}

void BM_TransformView(benchmark::State& state) {
  const float scale = static_cast<float>(state.range(0)) / 100.0f;
  const TPX& doc = Document(static_cast<int32_t>(state.range(1)));
  TPX view(1920, 1080);
  for (auto _ : state) {
    TransformTo(doc, view, doc.Width() / 2, doc.Height() / 2, 0.3f, scale);
    benchmark::DoNotOptimize(view.GetBits());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_TransformView)
    ->ArgNames({"scale%", "docW"})
    ->Args({400, 6000})
    ->Args({50, 6000})
    ->Args({100, 6000})
    ->Args({400, 2400})
    ->Args({50, 2400})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// A partial repaint: a 256 x 256 client square of the same view.
void BM_TransformRect(benchmark::State& state) {
  const TPX& doc = Document(6000);
  TPX view(1920, 1080);
  for (auto _ : state) {
    TransformRectTo(doc, view, doc.Width() / 2, doc.Height() / 2, 800, 400, 256, 256, 0.3f, 4.0f);
    benchmark::DoNotOptimize(view.GetBits());
  }
}
BENCHMARK(BM_TransformRect)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// The preview window's picture: the whole document reduced to 200 x 133.
void BM_ShrinkPreview(benchmark::State& state) {
  const TPX& doc = Document(6000);
  TPX preview(200, 133);
  for (auto _ : state) {
    ShrinkTo(doc, preview);
    benchmark::DoNotOptimize(preview.GetBits());
  }
}
BENCHMARK(BM_ShrinkPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
