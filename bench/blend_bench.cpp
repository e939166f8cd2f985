// The three layer-mode rectangle blends, the hottest loops of composition:
// Mpx/s at full and half opacity on a tile and on a large picture.
#include <benchmark/benchmark.h>

#include <random>

#include "engine/px.h"

namespace {

// The enumerators' values are passed as the first benchmark argument and also index kNames, so
// their order must match both the ArgsProduct list and the label table.
enum Mode { kMultiply, kAdd, kSubtract };

void BM_LayerBlend(benchmark::State& state) {
  // range(0) picks the blend, range(1) is the opacity given to it (255 or 128 here), range(2) is
  // the square side in pixels.
  const auto mode = static_cast<Mode>(state.range(0));
  const auto alpha = static_cast<uint8_t>(state.range(1));
  const auto size = static_cast<int32_t>(state.range(2));
  TPX src(size, size), dst(size, size);
  // A fixed seed gives both pictures the same pixels on every run, so timings compare across runs.
  std::mt19937 rng(1);
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x) {
      src.SetPixel(x, y, static_cast<TPixel>(rng()));
      dst.SetPixel(x, y, static_cast<TPixel>(rng()));
    }
  for (auto _ : state) {
    switch (mode) {
      case kMultiply:
        src.MultiplyRectTo(dst, 0, 0, size, size, 0, 0, alpha);
        break;
      case kAdd:
        src.AddRectTo(dst, 0, 0, size, size, 0, 0, alpha);
        break;
      case kSubtract:
        src.SubtractRectTo(dst, 0, 0, size, size, 0, 0, alpha);
        break;
    }
    // Marking the destination bits as used, then clobbering memory, stops the compiler from
    // dropping a blend whose result is never read.
    benchmark::DoNotOptimize(dst.GetBits());
    benchmark::ClobberMemory();
  }
  // Items are pixels: at size 1024 each iteration counts 1024 * 1024 = 1048576, so the reported
  // rate is pixels per second.
  state.SetItemsProcessed(state.iterations() * int64_t{size} * size);
  static const char* const kNames[] = {"multiply", "add", "subtract"};
  state.SetLabel(kNames[mode]);
}

// The lerp blends of opacity and of a stroke's coverage, for comparison.
void BM_BlendRectTo(benchmark::State& state) {
  const auto size = static_cast<int32_t>(state.range(0));
  TPX src(size, size), dst(size, size);
  src.Fill(0xFF8040C0u);
  for (auto _ : state) {
    src.BlendRectTo(dst, 0, 0, size, size, 0, 0, 128);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{size} * size);
}

void BM_PaintThroughMask(benchmark::State& state) {
  const auto size = static_cast<int32_t>(state.range(0));
  TPX img(size, size);
  TChannel mask(size, size);
  std::mt19937 rng(2);
  // Each mask byte is random, so the paint loop meets mixed coverage values rather than a single
  // uniform one.
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x) mask.Row(y)[x] = static_cast<uint8_t>(rng());
  for (auto _ : state) {
    img.PaintThroughMask(mask, 0, 0, size, size, 0, 0, 0xFF2080F0u);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{size} * size);
}

// Not hot (brush previews only): a sanity figure for the largest soft disc.
void BM_SoftDisc(benchmark::State& state) {
  TPX img(420, 420);
  for (auto _ : state) {
    img.DrawDisc(0xFF000000u, true, 210.3f, 209.7f, 200.0f, 0.8f);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_BlendRectTo)->Arg(64)->Arg(1024);
BENCHMARK(BM_PaintThroughMask)->Arg(64)->Arg(1024);
BENCHMARK(BM_SoftDisc);
// Every combination runs: 3 modes × 2 opacities × 2 sizes gives 12 benchmarks.
BENCHMARK(BM_LayerBlend)
    ->ArgNames({"mode", "alpha", "size"})
    ->ArgsProduct({{kMultiply, kAdd, kSubtract}, {255, 128}, {64, 1024}});

BENCHMARK_MAIN();
