// Stroke speed as a tablet draws: pen dabs per second by radius on a tiled
// layer; the pen, eraser, watercolour and blur drawing one line with a
// tablet's pressure curve at radius 2 to 128, on the engine's path (one
// core) and as the whole document stroke on a 24-layer 4096 x 4096 picture,
// each timed in the same iteration as libmypaint's brush drawing the same
// line with the same pressures (compared per line length; the yardstick is
// left out with a label when the library is absent); a 1000-sample stroke
// of every brush kind through the document's calling order (AddPoint,
// DrawLastSegment, GetSegmentRect); and the longest segments a replay can
// ask for, off the picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#ifdef QUILL_HAVE_LIBMYPAINT
#include <libmypaint/mypaint-brush.h>
#include <libmypaint/mypaint-fixed-tiled-surface.h>
#endif

#include "bench/support/cpu_clock.h"
#include "engine/block.h"
#include "engine/display.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/flow_image.h"
#include "engine/layer.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/px.h"
#include "engine/stroke.h"
#include "engine/window_surface.h"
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

// The path of the comparisons: samples 6 pixels apart along a gentle wave
// across the canvas, as a tablet reports a steady hand.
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

// The pressure a tablet reports along such a line: it swells in over the
// first sixth, wavers around 0.8 as a hand does, and tapers out over the last
// fifth; stored as a recorded stroke carries it (1/1024 steps). Steady: 1
// throughout (the old benchmarks' stroke, where every dab has one size).
float TabletPressure(int i, bool steady) {
  if (steady) return 1.0f;
  const double t = static_cast<double>(i) / (kLineSamples - 1);
  double p = 0.8 + 0.12 * std::sin(2 * M_PI * 7 * t) + 0.05 * std::sin(2 * M_PI * 19 * t);
  if (t < 1.0 / 6) p *= 0.15 + 0.85 * std::sin(t * 6 * M_PI / 2);
  if (t > 0.8) p *= (1 - t) / 0.2;
  p = std::clamp(p, 0.02, 1.0);
  return static_cast<float>(std::trunc(p * 1024) / 1024);
}

// The kinds compared, each set as a painter would use it with a tablet: the
// pen's size follows the pressure from 44 % of WIDTH (MIN 44), the
// watercolour's from a third; the eraser's opacity follows it; the blur has
// one size.
TStroke TabletBrush(TBrushKind kind, float radius) {
  TStroke s;
  s.SetKind(kind);
  s.SetWidth(radius);
  s.SetColor(0x204080);
  s.SetIfSize(kind == bkPen || kind == bkWc);
  s.SetIfTransparency(kind == bkErase || kind == bkWc);
  s.SetIfEdge(true);
  s.SetMinSize(44);
  s.SetEffect(kind == bkBlur ? 25 : 65);
  s.SetEnv(40);
  s.SetSpeed(30);
  ApplyRecordedSettings(s);
  return s;
}

// The smallest radius of a dab against WIDTH, for the yardstick's mapping.
double SmallestShare(TBrushKind kind) {
  if (kind == bkPen) return 0.44;
  if (kind == bkWc) return 1.0 / 3;
  return 1.0;
}

#ifdef QUILL_HAVE_LIBMYPAINT
// The yardstick: libmypaint's brush of the same radius on its own fixed tiled
// surface, stroking the same samples with the same pressures and flushed to
// its tiles once per sample, as an application does. Its radius follows the
// pressure as the engine's does (the logarithmic radius mapped through eight
// points of log(share + (1 - share) p)); the pen is hard and opaque, the
// eraser erases with the pressure as opacity, the watercolour smudges half
// at opacity 0.35, the blur smudges fully. libmypaint places a dab every half
// radius by default, the engine every WIDTH/8 + 1 pixels (pen), so the two
// are compared per length of line, not per dab.
struct MyPaintLine {
  MyPaintBrush* Brush = mypaint_brush_new();
  MyPaintFixedTiledSurface* Fixed = nullptr;
  MyPaintLine(TBrushKind kind, float radius) {
    mypaint_brush_from_defaults(Brush);
    auto set = [&](MyPaintBrushSetting id, float v) { mypaint_brush_set_base_value(Brush, id, v); };
    set(MYPAINT_BRUSH_SETTING_RADIUS_LOGARITHMIC, std::log(radius));
    set(MYPAINT_BRUSH_SETTING_HARDNESS, 1.0f);
    set(MYPAINT_BRUSH_SETTING_COLOR_V, 0.5f);
    const double share = SmallestShare(kind);
    if (share < 1) {
      mypaint_brush_set_mapping_n(Brush, MYPAINT_BRUSH_SETTING_RADIUS_LOGARITHMIC,
                                  MYPAINT_BRUSH_INPUT_PRESSURE, 8);
      for (int k = 0; k < 8; ++k) {
        const double p = k / 7.0;
        mypaint_brush_set_mapping_point(Brush, MYPAINT_BRUSH_SETTING_RADIUS_LOGARITHMIC,
                                        MYPAINT_BRUSH_INPUT_PRESSURE, k, static_cast<float>(p),
                                        static_cast<float>(std::log(share + (1 - share) * p)));
      }
    }
    switch (kind) {
      case bkPen:
        set(MYPAINT_BRUSH_SETTING_OPAQUE, 1.0f);
        mypaint_brush_set_mapping_n(Brush, MYPAINT_BRUSH_SETTING_OPAQUE_MULTIPLY,
                                    MYPAINT_BRUSH_INPUT_PRESSURE, 0);
        set(MYPAINT_BRUSH_SETTING_OPAQUE_MULTIPLY, 1.0f);
        break;
      case bkErase:
        set(MYPAINT_BRUSH_SETTING_OPAQUE, 1.0f);
        set(MYPAINT_BRUSH_SETTING_ERASER, 1.0f);
        break;
      case bkWc:
        set(MYPAINT_BRUSH_SETTING_OPAQUE, 0.35f);
        set(MYPAINT_BRUSH_SETTING_SMUDGE, 0.5f);
        break;
      default:
        set(MYPAINT_BRUSH_SETTING_OPAQUE, 1.0f);
        set(MYPAINT_BRUSH_SETTING_SMUDGE, 1.0f);
        break;
    }
  }
  ~MyPaintLine() {
    Drop();
    mypaint_brush_unref(Brush);
  }
  // A fresh surface and stroke (untimed by the callers).
  void Ready() {
    Drop();
    Fixed = mypaint_fixed_tiled_surface_new(kCanvas, kCanvas);
    mypaint_brush_reset(Brush);
    mypaint_brush_new_stroke(Brush);
  }
  void Draw(bool steady) {
    MyPaintSurface* surface = mypaint_fixed_tiled_surface_interface(Fixed);
    for (int i = 0; i < kLineSamples; ++i) {
      mypaint_surface_begin_atomic(surface);
      mypaint_brush_stroke_to(Brush, surface, LineX(i), LineY(i),
                              i == 0 ? 0.0f : TabletPressure(i, steady), 0, 0, 0.008);
      MyPaintRectangle roi;
      mypaint_surface_end_atomic(surface, &roi);
      benchmark::DoNotOptimize(roi);
    }
  }
  void Drop() {
    if (Fixed) mypaint_surface_unref(mypaint_fixed_tiled_surface_interface(Fixed));
    Fixed = nullptr;
  }
};
#endif

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Reports both sides' medians and the median of their per-iteration ratio
// ("speedup": libmypaint's time over the engine's, above 1 when the engine
// is faster), each side also as line pixels per second.
void ReportPair(benchmark::State& state, const std::vector<double>& ours,
                const std::vector<double>& theirs) {
  std::vector<double> ratio;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    if (ours[i] > 0) ratio.push_back(theirs[i] / ours[i]);
  const double len = LineLength();
  state.counters["engine_ms"] = MedianOf(ours);
  state.counters["engine_line_px_per_s"] = len / (MedianOf(ours) / 1e3);
  if (!theirs.empty()) {
    state.counters["mypaint_ms"] = MedianOf(theirs);
    state.counters["mypaint_line_px_per_s"] = len / (MedianOf(theirs) / 1e3);
    state.counters["speedup"] = MedianOf(ratio);
  }
  state.counters["line_px"] = len;
}

// range: kind, radius (WIDTH), steady pressure (0: the tablet's curve).
void TabletArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kind", "radius", "steady"});
  for (int kind : {bkPen, bkErase, bkWc, bkBlur})
    for (int radius : {2, 8, 32, 128}) b->Args({kind, radius, 0});
  for (int radius : {2, 8, 32, 128}) b->Args({bkPen, radius, 1});
}

// The engine's path of a stroke as the document draws it, one core: every
// sample's segment (the pen into the coverage mask and then its colour pass
// into the working copy; the other kinds straight into the copy), timed in
// the same iteration as libmypaint drawing the same line.
void BM_TabletStroke(benchmark::State& state) {
  const auto kind = static_cast<TBrushKind>(state.range(0));
  const float radius = static_cast<float>(state.range(1));
  const bool steady = state.range(2) != 0;
  SetWorkerThreadCount(1);
  Canvas c;
  c.mask.TrackChanges(true);
  TStroke s = TabletBrush(kind, radius);
#ifdef QUILL_HAVE_LIBMYPAINT
  MyPaintLine yardstick(kind, radius);
#endif
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    state.PauseTiming();
    // The last stroke changed the copy and the mask only inside its
    // rectangle: putting the layer back there makes the copy equal the layer
    // again, and the mask is cleared there as the document clears it after
    // a stroke (its tiles kept for the next one).
    int32_t sl = 0, st = 0, sr = 0, sb = 0;
    s.GetStrokeRect(sl, st, sr, sb);
    c.layer.CopyRectToBlock(c.flow, sl, st, sr - sl, sb - st, sl, st);
    c.mask.FillChannelRect(sl, st, sr - sl, sb - st, 0);
    c.mask.ClearChanges();
#ifdef QUILL_HAVE_LIBMYPAINT
    yardstick.Ready();
#endif
    state.ResumeTiming();
    const auto t0 = Clock::now();
    s.BeginStroke(c.layer, 0, LineX(0), LineY(0), 0);
    for (int i = 1; i < kLineSamples; ++i) {
      s.AddPoint(LineX(i), LineY(i), TabletPressure(i, steady));
      s.DrawLastSegment(c.flow, c.mask, c.layer);
      if (kind == bkPen) {
        int32_t l = 0, t = 0, r = 0, b = 0;
        s.GetSegmentRect(l, t, r, b);
        int box[4];
        benchmark::DoNotOptimize(
            c.flow.RebuildThroughMask(c.layer, c.mask, l, t, r, b, s.Color, box));
      }
    }
    benchmark::DoNotOptimize(c.flow.GetPixel(600, 1000));
    ours.push_back(MsSince(t0));
#ifdef QUILL_HAVE_LIBMYPAINT
    const auto t1 = Clock::now();
    yardstick.Draw(steady);
    theirs.push_back(MsSince(t1));
#endif
  }
  SetWorkerThreadCount(0);
  ReportPair(state, ours, theirs);
#ifndef QUILL_HAVE_LIBMYPAINT
  state.SetLabel("libmypaint not found at build time (Debian libmypaint-dev): no yardstick");
#endif
}
// A fixed count of iterations: the untimed part (a fresh libmypaint surface
// of the canvas's size) costs more than the strokes, and Google Benchmark
// would run it hundreds of times to fill its minimum time.
BENCHMARK(BM_TabletStroke)->Apply(TabletArgs)->Unit(benchmark::kMillisecond)->Iterations(21);

// The whole stroke a painter waits for, on a 24-layer 4096 x 4096 document
// with every other layer painted (the stroke on a painted layer in the
// middle): begin, every sample's segment with the composite, the window and
// the preview brought up to date, and the end with its undo snapshot and
// commit; timed in the same iteration as libmypaint's bare brush drawing the
// same line (its surface alone, nothing composed or shown). Wall time beside
// the CPU of all threads (the composite uses the workers).
constexpr int kDocSide = 4096;
constexpr int kDocLayers = 24;
constexpr int kStrokeLayer = 12;

TPaper& BigDocument() {
  static std::unique_ptr<TPaper> paper = [] {
    auto p = std::make_unique<TPaper>();
    p->Init("NONAME", kDocSide, kDocSide);
    TLayerMng& m = *p->Layers;
    // Light noise on the multiply layers and faint noise on the add layers,
    // so that the picture composes to a mid-light grain and a stroke shows
    // in it (bright add layers would leave every pixel white whatever lies
    // under them).
    TPX multiply(kDocSide, kDocSide), add(kDocSide, kDocSide);
    uint32_t r = 2463534242u;
    for (int y = 0; y < kDocSide; ++y)
      for (int x = 0; x < kDocSide; ++x) {
        r ^= r << 13, r ^= r >> 17, r ^= r << 5;
        multiply.Row(y)[x] = 0xFF000000u | (r & 0x1F1F1F) | 0xE0E0E0;
        add.Row(y)[x] = 0xFF000000u | (r >> 8 & 0x0F0F0F);
      }
    for (int i = 0; i < kDocLayers; ++i) {
      const bool adds = i % 4 == 2;
      if (i > 0) m.AddLayer(adds ? uint8_t{lmAdd} : uint8_t{lmMultiply});
      if (i % 2 == 0) m.GetLayer(i)->LayerImage().LoadFromTPX(adds ? add : multiply);
    }
    m.SelectLayer(kStrokeLayer);
    p->PreviewImage.SetSize(200, 200);
    p->RecompositeAll();
    return p;
  }();
  return *paper;
}

void BM_TabletDocumentStroke(benchmark::State& state) {
  const auto kind = static_cast<TBrushKind>(state.range(0));
  const float radius = static_cast<float>(state.range(1));
  const bool steady = state.range(2) != 0;
  TPaper& p = BigDocument();
  p.ViewTransform = TDisplay{};
  p.ViewTransform.ScrollX = 100, p.ViewTransform.ScrollY = 500;
  MemoryWindowSurface window{1920, 1080};
  TStroke s = TabletBrush(kind, radius);
  s.SetLayerIndex(kStrokeLayer);
#ifdef QUILL_HAVE_LIBMYPAINT
  MyPaintLine yardstick(kind, radius);
#endif
  std::vector<double> ours, theirs, cpu, ends;
  for (auto _ : state) {
    state.PauseTiming();
#ifdef QUILL_HAVE_LIBMYPAINT
    yardstick.Ready();
#endif
    state.ResumeTiming();
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    p.BeginStroke(s, LineX(0), LineY(0), 0);
    for (int i = 1; i < kLineSamples; ++i)
      p.StrokeTo(s, &window, LineX(i), LineY(i), TabletPressure(i, steady));
    TPaperRect rect;
    const auto t2 = Clock::now();
    p.EndStroke(s, &window, rect);
    ends.push_back(MsSince(t2));
    ours.push_back(MsSince(t0));
    cpu.push_back((ProcessCpuSeconds() - c0) * 1e3);
#ifdef QUILL_HAVE_LIBMYPAINT
    const auto t1 = Clock::now();
    yardstick.Draw(steady);
    theirs.push_back(MsSince(t1));
#endif
    state.PauseTiming();
    int ux = 0, uy = 0, uw = 0, uh = 0;
    p.Layers->Undo(kStrokeLayer, ux, uy, uw, uh);
    p.RecompositeRect(ux, uy, uw, uh);
    state.ResumeTiming();
  }
  ReportPair(state, ours, theirs);
  state.counters["engine_cpu_all_threads_ms"] = MedianOf(cpu);
  // Of the engine's time, the end: undo snapshot, commit, thumbnail, preview.
  state.counters["engine_end_ms"] = MedianOf(ends);
  state.counters["threads"] = WorkerThreadCount();
}
BENCHMARK(BM_TabletDocumentStroke)
    ->Apply(TabletArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(11);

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

// One recorded straight line (a single evLine event) with the largest
// blur (WIDTH 200, EFFECT 255: a box of radius 510) running across the
// largest canvas just off its top edge, so that every dab reaches only its
// first rows; range(0): the line's distance above the picture (199: the dabs
// graze rows 0 to 3; 150: they reach 50 rows in). The event should cost what
// it changes on the picture, not what its dabs' boxes read around it.
void BM_BlurLineGrazingTheLargestCanvas(benchmark::State& state) {
  const int above = static_cast<int>(state.range(0));
  TPaper doc;
  doc.Init("NONAME", 6399, 6399);
  TStroke blur;
  blur.SetKind(bkBlur);
  blur.SetWidth(200);
  blur.SetEffect(255);
  ApplyRecordedSettings(blur);
  TEventPacket line;
  line.AddLine(blur, -32768, -above, 32767, -above);
  state.counters["event_bytes"] = line.Buffer.DataSize();
  for (auto _ : state) {
    TEventPacket events;
    events.Buffer.WriteBuffer(line.Buffer.Memory(), line.Buffer.DataSize());
    TStroke brush;
    bool refresh = false;
    uint16_t code = 0;
    if (!PlayEvent(doc, events, brush, nullptr, refresh, code)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(doc.Composite.GetBits());
  }
}
BENCHMARK(BM_BlurLineGrazingTheLargestCanvas)
    ->ArgName("above")
    ->Arg(199)
    ->Arg(150)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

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
