// Tiled images: composing tiles into plain images by layer mode (the hottest
// path of the program), the dabs and the polygon fill.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "engine/blend_rows.h"
#include "engine/block.h"

#ifdef QUILL_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

void RandomTile(TBlockImage& b, int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, rng() | 0xFF000000u);
}

const char* KernelName() {
  return blend_rows::HasAvx512() ? "avx512" : blend_rows::HasAvx2() ? "avx2" : "sse2";
}

// One 64 x 64 tile composed into a 64 x 64 plain image, through the block.
// mode: 0 multiply, 1 add, 2 subtract.
void BM_TileCompose(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const auto alpha = static_cast<uint8_t>(state.range(1));
  TBlockImage tile;
  RandomTile(tile, 64, 64, 1);
  TPX dest(64, 64);
  dest.Fill(0xFF808080);
  for (auto _ : state) {
    if (mode == 0) tile.MultiplyRectToTPX(dest, 0, 0, 64, 64, 0, 0, alpha);
    if (mode == 1) tile.AddRectToTPX(dest, 0, 0, 64, 64, 0, 0, alpha);
    if (mode == 2) tile.SubtractRectToTPX(dest, 0, 0, 64, 64, 0, 0, alpha);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64 * 64);
  state.SetLabel(KernelName());
}
BENCHMARK(BM_TileCompose)->ArgNames({"mode", "alpha"})->ArgsProduct({{0, 1, 2}, {255, 128, 1}});

// The same through a sparse layer of 24 x 24 tiles, half of them painted,
// into a 1536 x 1536 plain image: the per-layer cost of a full recompose.
void BM_LayerCompose(benchmark::State& state) {
  TBlockImage layer;
  layer.SetSize(1536, 1536);
  std::mt19937 rng(9);
  for (int ty = 0; ty < 24; ++ty)
    for (int tx = ty & 1; tx < 24; tx += 2) layer.FillRect(tx * 64, ty * 64, 64, 64, rng());
  TPX dest(1536, 1536);
  dest.Fill(0xFFFFFFFF);
  for (auto _ : state) {
    layer.MultiplyToTPX(dest, 0, 0, 128);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1536 * 768);
  state.SetLabel(KernelName());
}
BENCHMARK(BM_LayerCompose)->Unit(benchmark::kMicrosecond);

#ifdef QUILL_HAVE_PIXMAN
// Like for like: one operation both do on their fast paths, the saturating
// add of an opaque 64 x 64 a8r8g8b8 tile into another (our add layer at
// opacity 255, PIXMAN_OP_ADD), timed in the same iteration, 256 tiles a
// side, the two taking turns to go first. The multiply is left out: pixman's
// PIXMAN_OP_MULTIPLY is the PDF blend mode on its generic path, a different
// operation (it weighs both alphas) that no fast path serves.
void BM_Pixman(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  std::vector<uint32_t> src(4096), ours(4096, 0xFF101010u), theirs(4096, 0xFF101010u);
  std::mt19937 rng(2);
  for (auto& v : src) v = (rng() & 0x3F3F3F) | 0xFF000000u;
  TBlockImage tile;
  tile.SetSize(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) tile.SetPixel(x, y, src[size_t(y) * 64 + size_t(x)]);
  TPX dest(64, 64);
  dest.Fill(0xFF101010u);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, 64, 64, src.data(), 64 * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, 64, 64, theirs.data(), 64 * 4);
  constexpr int kReps = 256;
  std::vector<double> ourNs, theirNs, ratio;
  int iteration = 0;
  for (auto _ : state) {
    auto engine = [&] {
      const auto t0 = Clock::now();
      for (int k = 0; k < kReps; ++k) {
        tile.AddRectToTPX(dest, 0, 0, 64, 64, 0, 0, 255);
        benchmark::ClobberMemory();
      }
      ourNs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kReps);
    };
    const bool first = iteration++ % 2 == 0;
    if (first) engine();
    const auto t0 = Clock::now();
    for (int k = 0; k < kReps; ++k) {
      pixman_image_composite32(PIXMAN_OP_ADD, s, nullptr, d, 0, 0, 0, 0, 0, 0, 64, 64);
      benchmark::ClobberMemory();
    }
    theirNs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kReps);
    if (!first) engine();
    ratio.push_back(theirNs.back() / ourNs.back());
    state.SetIterationTime((ourNs.back() + theirNs.back()) * kReps * 1e-9);
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["ours_Mpx_per_s"] = 4096 / median(ourNs) * 1e3;
  state.counters["pixman_Mpx_per_s"] = 4096 / median(theirNs) * 1e3;
  state.counters["speedup"] = median(ratio);
  state.SetLabel(std::string("add, opaque: ") + KernelName() + " vs PIXMAN_OP_ADD");
}
BENCHMARK(BM_Pixman)->UseManualTime()->MinTime(1.0);
#endif

// One blur dab of the given radius; the box radius follows the dab radius
// (EFFECT 100) or stays 1.
void BM_BlurDisc(benchmark::State& state) {
  const float radius = static_cast<float>(state.range(0));
  const int box = static_cast<int>(state.range(1));
  TBlockImage src, dest;
  RandomTile(src, 1024, 1024, 3);
  dest.SetSize(1024, 1024);
  dest.NeedAllImageTiles();
  for (auto _ : state) dest.BlurDisc(src, box, 512.3f, 511.7f, radius);
  state.counters["box"] = box;
}
BENCHMARK(BM_BlurDisc)
    ->ArgNames({"radius", "box"})
    ->Args({10, 10})
    ->Args({50, 50})
    ->Args({200, 200})
    ->Args({200, 511})
    ->Args({10, 1})
    ->Args({200, 1})
    ->Unit(benchmark::kMillisecond);

void BM_DrawDisc(benchmark::State& state) {
  const float radius = static_cast<float>(state.range(0));
  TBlockImage dest;
  dest.SetSize(2048, 2048);
  for (auto _ : state) dest.DrawDisc(0xFF123456, true, 1024.3f, 1023.6f, radius, 0.5f);
}
BENCHMARK(BM_DrawDisc)->Arg(8)->Arg(64)->Arg(200)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_ChannelDisc(benchmark::State& state) {
  const float radius = static_cast<float>(state.range(0));
  TBlockChannel mask;
  mask.SetSize(2048, 2048);
  int i = 0;
  for (auto _ : state) mask.ChannelDisc(255, 1024.3f, 1023.6f, radius, (++i & 1) ? 0.5f : 1, false);
}
BENCHMARK(BM_ChannelDisc)->Arg(8)->Arg(64)->Arg(200)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_MaskedBlurTo(benchmark::State& state) {
  TBlockImage layer, dest;
  RandomTile(layer, 512, 512, 4);
  dest.SetSize(512, 512);
  TBlockChannel mask;
  mask.SetSize(512, 512);
  mask.ChannelDisc(20, 256, 256, 200, 1, true);
  for (auto _ : state) layer.MaskedBlurTo(dest, mask, 0, 0, 512, 512);
  state.SetItemsProcessed(state.iterations() * 512 * 512);
}
BENCHMARK(BM_MaskedBlurTo)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A star of many points (every row crosses two edges), a comb of 65535
// points (every row crosses thousands) on a full-size mask, and outlines
// whose points are random or lie across the canvas from each other (every
// row crosses most edges, in an order that changes from row to row), also
// on a room's small canvas.
void BM_FillPolygon(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int kind = static_cast<int>(state.range(1));
  const bool comb = kind == 1;
  std::vector<TPoint> pts;
  const bool room = kind == 4;  // a room's 200 x 150 canvas
  if (kind == 2 || room) {
    std::mt19937 rng(5);
    const uint32_t w = room ? 200 : 6399, h = room ? 150 : 6399;
    for (int i = 0; i < n; ++i)
      pts.push_back({static_cast<int>(rng() % w), static_cast<int>(rng() % h)});
  } else if (kind == 3) {
    for (int i = 0; i < n; ++i) {
      const double a = 6.283185307179586 * (int64_t{i} * (n / 2 - 1) % n) / n;
      pts.push_back({static_cast<int>(3200 + 3100 * std::cos(a)),
                     static_cast<int>(3200 + 3100 * std::sin(a))});
    }
  } else if (comb) {
    for (int t = 0; 4 * t + 4 <= n - 3; ++t) {
      pts.push_back({2 * t, 6000});
      pts.push_back({2 * t, 10});
      pts.push_back({2 * t + 1, 10});
      pts.push_back({2 * t + 1, 6000});
    }
    pts.push_back({pts.back().X, 6100});
    pts.push_back({0, 6100});
    while (static_cast<int>(pts.size()) < n) pts.push_back({0, 6050});
  } else {
    for (int i = 0; i < n; ++i) {
      const double a = 6.283185307179586 * i / n;
      const double r = (i & 1) ? 3000 : 2000;
      pts.push_back(
          {static_cast<int>(3200 + r * std::cos(a)), static_cast<int>(3200 + r * std::sin(a))});
    }
  }
  TBlockChannel mask;
  mask.SetSize(room ? 200 : 6399, room ? 150 : 6399);
  for (auto _ : state) {
    mask.FreeTiles();
    mask.FillPolygonChannel(pts);
  }
  static const char* const kNames[] = {"star", "comb", "random", "across", "room"};
  state.SetLabel(kNames[kind]);
}
BENCHMARK(BM_FillPolygon)
    ->ArgNames({"points", "kind"})
    ->Args({10001, 0})
    ->Args({65535, 0})
    ->Args({65535, 1})
    ->Args({1000, 2})
    ->Args({10001, 2})
    ->Args({1000, 3})
    ->Args({10001, 3})
    ->Args({65535, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_Thumbnail(benchmark::State& state) {
  TBlockImage layer;
  layer.SetSize(6399, 6399);
  layer.Fill(0xFF336699);
  TPX thumb(46, 46);
  for (auto _ : state) layer.ShrinkToTPX(thumb);
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
