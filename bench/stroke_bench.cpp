// Stroke rasteriser speed: pen dabs per second by radius on a tiled layer,
// and a 1000-sample stroke of every brush kind through the document's
// calling order (AddPoint, DrawLastSegment, GetSegmentRect).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "engine/block.h"
#include "engine/flow_image.h"
#include "engine/layer.h"
#include "engine/stroke.h"

namespace {

constexpr int kCanvas = 2048;

// A painted layer (every tile exists, as on a layer in use) and its working
// copy and mask from the layer stack's cache, as the document hands them
// to a stroke.
struct Canvas {
  TLayer owner;
  TFlowImage cache;
  const TBlockImage& layer;
  TBlockImage& flow;
  TBlockChannel& mask;
  Canvas() : layer(owner.LayerImage()), flow(cache.ImageOf(0)), mask(cache.MaskOf(0)) {
    owner.SetSize(kCanvas, kCanvas);
    for (int y = 0; y < kCanvas; y += 16) owner.LayerImage().FillRect(0, y, kCanvas, 8, 0xFF4080C0);
    cache.Store(0, owner.LayerImage());
    cache.SetBusy(0, true);
  }
};

// Horizontal pen segments at a fixed radius, row after row; items are dabs.
void BM_PenDabs(benchmark::State& state) {
  const float radius = static_cast<float>(state.range(0));
  Canvas c;
  TStroke s;
  s.SetKind(bkPen);
  s.SetWidth(radius);
  s.BeginStroke(c.layer, 0, 0, 0, 0);
  const int32_t interval = s.DabInterval(1, 1);
  const float length = 1024;
  int64_t dabs = 0;
  float y = 200;
  for (auto _ : state) {
    const int32_t before = s.StepCount;
    s.DrawSegment(c.flow, c.mask, 300, y, 1, 300 + length, y, 1, c.layer);
    for (int32_t k = before; k < s.StepCount; ++k) dabs += k % interval == 0;
    y += 7;
    if (y > kCanvas - 200) y = 200;
  }
  benchmark::DoNotOptimize(c.mask.GetChannelPixel(400, 400));
  state.SetItemsProcessed(dabs);
  state.counters["dab_interval"] = interval;
}
BENCHMARK(BM_PenDabs)->Arg(2)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

// 1000 samples along a wavy path with a swelling pressure, at WIDTH 16.
void BM_Stroke1000(benchmark::State& state) {
  const auto kind = static_cast<TBrushKind>(state.range(0));
  Canvas c;
  TStroke s;
  s.SetKind(kind);
  s.SetWidth(16);
  s.SetIfSize(true);
  s.SetIfTransparency(true);
  s.SetIfEdge(true);
  s.SetMinSize(30);
  s.SetGamma(1.2f);
  s.SetEffect(50);
  s.SetEnv(30);
  s.SetSpeed(20);
  float xs[1000], ys[1000], ps[1000];
  for (int i = 0; i < 1000; ++i) {
    // Samples about 3 pixels apart, as the pen input spaces them.
    xs[i] = ToSingle(200 + i * 1.5);
    ys[i] = ToSingle(1000 + 300 * std::sin(i * 0.01) + 2.5 * (i % 2));
    ps[i] = ToSingle(0.5 + 0.5 * std::sin(i * 0.05));
  }
  for (auto _ : state) {
    s.BeginStroke(c.layer, 0, xs[0], ys[0], 0);
    int32_t l = 0, t = 0, r = 0, b = 0;
    for (int i = 1; i < 1000; ++i) {
      s.AddPoint(xs[i], ys[i], ps[i]);
      s.DrawLastSegment(c.flow, c.mask, c.layer);
      s.GetSegmentRect(l, t, r, b);
    }
    s.AddPoint(xs[999], ys[999], 0);
    s.DrawLastSegment(c.flow, c.mask, c.layer);
    benchmark::DoNotOptimize(l + t + r + b);
  }
  state.SetItemsProcessed(state.iterations() * 1000);  // samples
}
BENCHMARK(BM_Stroke1000)
    ->ArgName("kind")
    ->DenseRange(bkPen, bkBlur2)
    ->Unit(benchmark::kMillisecond);

// The worst a replayed segment can ask: 327 681 steps from far off the left
// edge to far off the right, crossing the canvas, with the largest brushes
// (a pen of radius 512, a blur with a box radius of 511).
void BM_OffCanvasLargestBrush(benchmark::State& state) {
  const bool blur = state.range(0) != 0;
  Canvas c;
  TStroke s;
  s.SetKind(blur ? bkBlur : bkPen);
  s.SetWidth(200);
  s.SetIfSize(true);
  s.SetMinSize(65535.0f / 256);
  s.SetEffect(65535.0f / 256);
  for (auto _ : state) {
    s.BeginStroke(c.layer, 0, -163840, 0, 0);
    s.DrawSegment(c.flow, c.mask, -163840, 0, 1, 163840, 5, 1, c.layer);
  }
  state.counters["mask_tiles"] = c.mask.TileCount();
  state.counters["flow_tiles"] = c.flow.TileCount();
}
BENCHMARK(BM_OffCanvasLargestBrush)->ArgName("blur")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
