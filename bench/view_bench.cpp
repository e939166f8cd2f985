// Rendering a turned and zoomed view into a 1920 x 1080 client: done on every
// repaint of a rotated or zoomed-out view, so it must stay well inside a
// frame. Scale is source pixels per client pixel: 4 is the 25 % view, 0.5 the
// 200 % view.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/resample.h"

namespace {

const TPX& Document() {
  static const TPX doc = [] {
    TPX img(6000, 4000);
    for (int32_t y = 0; y < img.Height(); ++y) {
      TPixel* row = img.Row(y);
      for (int32_t x = 0; x < img.Width(); ++x)
        row[x] = 0xFF000000u | static_cast<uint32_t>(x * 2654435761u ^ y * 40503u);
    }
    return img;
  }();
  return doc;
}

void BM_TransformView(benchmark::State& state) {
  const float scale = static_cast<float>(state.range(0)) / 100.0f;
  const TPX& doc = Document();
  TPX view(1920, 1080);
  for (auto _ : state) {
    TransformTo(doc, view, doc.Width() / 2, doc.Height() / 2, 0.3f, scale);
    benchmark::DoNotOptimize(view.GetBits());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_TransformView)->Arg(400)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

// A partial repaint: a 256 x 256 client square of the same view.
void BM_TransformRect(benchmark::State& state) {
  const TPX& doc = Document();
  TPX view(1920, 1080);
  for (auto _ : state) {
    TransformRectTo(doc, view, doc.Width() / 2, doc.Height() / 2, 800, 400, 256, 256, 0.3f, 4.0f);
    benchmark::DoNotOptimize(view.GetBits());
  }
}
BENCHMARK(BM_TransformRect)->Unit(benchmark::kMicrosecond);

// The preview window's picture: the whole document reduced to 200 x 133.
void BM_ShrinkPreview(benchmark::State& state) {
  const TPX& doc = Document();
  TPX preview(200, 133);
  for (auto _ : state) {
    ShrinkTo(doc, preview);
    benchmark::DoNotOptimize(preview.GetBits());
  }
}
BENCHMARK(BM_ShrinkPreview)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
