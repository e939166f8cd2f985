// Stroke rasteriser speed: pen dabs per second by radius on a tiled layer,
// a pen stroke with its colour pass beside libmypaint drawing the same
// stroke on its own tiled surface (same radius, same samples, one core;
// skipped with a message when the library is absent), and a 1000-sample
// stroke of every brush kind through the document's calling order
// (AddPoint, DrawLastSegment, GetSegmentRect).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#ifdef QUILL_HAVE_LIBMYPAINT
#include <libmypaint/mypaint-brush.h>
#include <libmypaint/mypaint-fixed-tiled-surface.h>
#endif

#include "engine/block.h"
#include "engine/flow_image.h"
#include "engine/layer.h"
#include "engine/stroke.h"
#include "engine/worker_pool.h"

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
    // A real stroke starts on a cleared coverage mask.
    state.PauseTiming();
    c.mask.FreeTiles();
    state.ResumeTiming();
    const int32_t before = s.StepCount;
    s.DrawSegment(c.flow, c.mask, 300, y, 1, 300 + length, y, 1, c.layer);
    for (int32_t k = before; k < s.StepCount; ++k) dabs += k % interval == 0;
    benchmark::DoNotOptimize(c.mask.GetChannelPixel(400, static_cast<int>(y)));
    y += 7;
    if (y > kCanvas - 200) y = 200;
  }
  state.SetItemsProcessed(dabs);
  state.counters["dab_interval"] = interval;
}
BENCHMARK(BM_PenDabs)->Arg(2)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

// The path of the comparison: samples 6 pixels apart along a gentle wave
// across the canvas, at full pressure.
constexpr int kLineSamples = 280;
float LineX(int i) {
  return 150.0f + 6.0f * static_cast<float>(i);
}
float LineY(int i) {
  return 1000.0f + 80.0f * std::sin(0.02f * static_cast<float>(i));
}
double LineLength() {
  double len = 0;
  for (int i = 1; i < kLineSamples; ++i)
    len += std::hypot(double{LineX(i)} - LineX(i - 1), double{LineY(i)} - LineY(i - 1));
  return len;
}

// Items and the line_px_per_s counter: the path's length per iteration.
void CountLinePixels(benchmark::State& state) {
  const double pixels = LineLength() * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(pixels));
  state.counters["line_px_per_s"] = benchmark::Counter(pixels, benchmark::Counter::kIsRate);
}

// A pen stroke as the document draws it: every sample's segment into the
// coverage mask, then its colour pass into the working copy. Items are line
// pixels.
void BM_PenStrokeWithColourPass(benchmark::State& state) {
  const float radius = static_cast<float>(state.range(0));
  SetWorkerThreadCount(1);
  Canvas c;
  c.mask.TrackChanges(true);
  TStroke s;
  s.SetKind(bkPen);
  s.SetWidth(radius);
  s.SetColor(0x204080);
  for (auto _ : state) {
    state.PauseTiming();
    c.mask.FreeTiles();
    // The last stroke changed the copy only inside its rectangle: putting
    // the layer back there makes the copy equal the layer again.
    int32_t sl = 0, st = 0, sr = 0, sb = 0;
    s.GetStrokeRect(sl, st, sr, sb);
    c.layer.CopyRectToBlock(c.flow, sl, st, sr - sl, sb - st, sl, st);
    // The copy equals the layer and the mask is clear: they agree.
    c.mask.ClearChanges();
    state.ResumeTiming();
    s.BeginStroke(c.layer, 0, LineX(0), LineY(0), 0);
    for (int i = 1; i < kLineSamples; ++i) {
      s.AddPoint(LineX(i), LineY(i), 1.0f);
      s.DrawLastSegment(c.flow, c.mask, c.layer);
      int32_t l = 0, t = 0, r = 0, b = 0;
      s.GetSegmentRect(l, t, r, b);
      int box[4];
      benchmark::DoNotOptimize(
          c.flow.RebuildThroughMask(c.layer, c.mask, l, t, r, b, s.Color, box));
    }
    benchmark::DoNotOptimize(c.flow.GetPixel(600, 1000));
  }
  SetWorkerThreadCount(0);
  CountLinePixels(state);
}
BENCHMARK(BM_PenStrokeWithColourPass)
    ->ArgName("radius")
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond);

// The yardstick: libmypaint's default brush at the same radius, hard and
// opaque, stroking the same samples on its fixed tiled surface, each sample
// flushed to the tiles as an application does (one atomic block per sample).
void BM_LibMyPaintStroke(benchmark::State& state) {
#ifdef QUILL_HAVE_LIBMYPAINT
  const float radius = static_cast<float>(state.range(0));
  MyPaintBrush* brush = mypaint_brush_new();
  mypaint_brush_from_defaults(brush);
  mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_RADIUS_LOGARITHMIC, std::log(radius));
  mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_HARDNESS, 1.0f);
  mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_OPAQUE, 1.0f);
  mypaint_brush_set_base_value(brush, MYPAINT_BRUSH_SETTING_COLOR_V, 0.5f);
  for (auto _ : state) {
    state.PauseTiming();
    MyPaintFixedTiledSurface* fixed = mypaint_fixed_tiled_surface_new(kCanvas, kCanvas);
    MyPaintSurface* surface = mypaint_fixed_tiled_surface_interface(fixed);
    mypaint_brush_reset(brush);
    mypaint_brush_new_stroke(brush);
    state.ResumeTiming();
    for (int i = 0; i < kLineSamples; ++i) {
      mypaint_surface_begin_atomic(surface);
      mypaint_brush_stroke_to(brush, surface, LineX(i), LineY(i), i == 0 ? 0.0f : 1.0f, 0, 0,
                              0.008);
      MyPaintRectangle roi;
      mypaint_surface_end_atomic(surface, &roi);
      benchmark::DoNotOptimize(roi);
    }
    state.PauseTiming();
    mypaint_surface_unref(surface);
    state.ResumeTiming();
  }
  mypaint_brush_unref(brush);
  CountLinePixels(state);
#else
  state.SkipWithError(
      "libmypaint not found at build time (Debian libmypaint-dev); yardstick skipped");
  for (auto _ : state) {
  }
#endif
}
BENCHMARK(BM_LibMyPaintStroke)
    ->ArgName("radius")
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond);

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
    state.PauseTiming();
    c.mask.FreeTiles();
    c.cache.Refresh(0, c.layer);
    state.ResumeTiming();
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

int main(int argc, char** argv) {
  // One core for the yardstick too: libmypaint spreads its dabs over OpenMP
  // threads unless told otherwise.
  setenv("OMP_NUM_THREADS", "1", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
