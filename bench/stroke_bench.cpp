// Stroke speed as a tablet draws: pen dabs per second by radius on a tiled
// layer; the pen, eraser, watercolour and blur drawing one line with a
// tablet's pressure curve at radius 2 to 128: the engine's path (one core)
// timed in the same iteration as libmypaint's bare brush drawing the same
// line with the same pressures (compared per line length), and the whole
// document stroke on a 24-layer 4096 x 4096 picture timed in the same
// iteration as a libmypaint + pixman program doing the same work (each
// yardstick left out with a label when its library is absent); a 1000-sample stroke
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
#include <string>
#include <vector>

#ifdef QUILL_HAVE_LIBMYPAINT
#include <libmypaint/mypaint-brush.h>
#include <libmypaint/mypaint-fixed-tiled-surface.h>
#endif
#ifdef QUILL_HAVE_PIXMAN
#include <pixman.h>
#endif
#if defined(QUILL_HAVE_LIBMYPAINT) && defined(QUILL_HAVE_PIXMAN)
#define QUILL_HAVE_DOCUMENT_YARDSTICK 1
#endif

#include "bench/support/cpu_clock.h"
#include "bench/support/tablet_brush.h"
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

float TabletPressure(int i, bool steady) {
  return ::TabletPressure(i, kLineSamples, steady);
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
                const std::vector<double>& theirs, const std::vector<double>& oursCpu,
                const std::vector<double>& theirsCpu) {
  std::vector<double> ratio;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    if (ours[i] > 0) ratio.push_back(theirs[i] / ours[i]);
  const double len = LineLength();
  state.counters["engine_ms"] = MedianOf(ours);
  state.counters["engine_line_px_per_s"] = len / (MedianOf(ours) / 1e3);
  if (!ratio.empty()) {
    state.counters["mypaint_ms"] = MedianOf(theirs);
    state.counters["mypaint_line_px_per_s"] = len / (MedianOf(theirs) / 1e3);
    state.counters["speedup"] = MedianOf(ratio);
    state.counters["speedup_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["speedup_max"] = *std::max_element(ratio.begin(), ratio.end());
  }
  // The same from the CPU each side used: on a machine with more runnable
  // threads than cores, wall time also counts the waits of whichever side
  // the scheduler happened to preempt, while each side's own work is its
  // CPU time (both run on the calling thread alone).
  std::vector<double> cpuRatio;
  for (size_t i = 0; i < oursCpu.size() && i < theirsCpu.size(); ++i)
    if (oursCpu[i] > 0) cpuRatio.push_back(theirsCpu[i] / oursCpu[i]);
  state.counters["engine_cpu_ms"] = MedianOf(oursCpu);
  if (!cpuRatio.empty()) {
    state.counters["mypaint_cpu_ms"] = MedianOf(theirsCpu);
    state.counters["cpu_speedup"] = MedianOf(cpuRatio);
    state.counters["cpu_speedup_min"] = *std::min_element(cpuRatio.begin(), cpuRatio.end());
    state.counters["cpu_speedup_max"] = *std::max_element(cpuRatio.begin(), cpuRatio.end());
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
  std::vector<double> ours, theirs, oursCpu, theirsCpu;
  int iteration = 0;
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
    // The two sides take turns going first.
    const bool engineFirst = iteration++ % 2 == 0;
#ifdef QUILL_HAVE_LIBMYPAINT
    auto bare = [&] {
      const double c1 = ProcessCpuSeconds();
      const auto t1 = Clock::now();
      yardstick.Draw(steady);
      theirs.push_back(MsSince(t1));
      theirsCpu.push_back((ProcessCpuSeconds() - c1) * 1e3);
    };
    if (!engineFirst) bare();
#endif
    const double c0 = ProcessCpuSeconds();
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
    oursCpu.push_back((ProcessCpuSeconds() - c0) * 1e3);
#ifdef QUILL_HAVE_LIBMYPAINT
    if (engineFirst) bare();
#endif
  }
  SetWorkerThreadCount(0);
  // The first iteration meets caches neither side has warmed: left out.
  for (auto* v : {&ours, &theirs, &oursCpu, &theirsCpu})
    if (v->size() > 1) v->erase(v->begin());
  ReportPair(state, ours, theirs, oursCpu, theirsCpu);
#ifdef QUILL_HAVE_LIBMYPAINT
  // The engine's own path against the bare brush: what the document adds
  // (composition, window, preview, the end) is compared in
  // BM_TabletDocumentStroke.
  state.SetLabel("engine path vs libmypaint's bare brush, one core");
#else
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
// commit; timed in the same iteration as a libmypaint + pixman program doing
// the same work (MyPaintPixmanDocument below), the two taking turns to go
// first. Wall time and the CPU of all threads of each (the engine's
// composite uses the workers; the yardstick runs on one thread).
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

#ifdef QUILL_HAVE_DOCUMENT_YARDSTICK
// The document stroke's yardstick: a program built from libmypaint and
// pixman doing per pen sample the work the document stroke does. libmypaint's
// brush (the same settings as MyPaintLine) draws the segment on a 4096 x 4096
// tiled surface that starts as the stroke layer's pixels; the rectangle it
// reports is converted to 8 bits (flattened over the layer's white blank
// colour, which is what the engine's eraser paints) into the stroke layer's
// working image, composed with pixman through the painted layers of the same
// 24-layer document (paper white, then every painted layer bottom to top,
// the stroke layer from its working image: PIXMAN_OP_ADD for an add layer;
// for a multiply layer the fastest form pixman has of it, white through the
// layer as a component-alpha mask with PIXMAN_OP_IN_REVERSE, which equals
// PIXMAN_OP_MULTIPLY on opaque pixels bit for bit and runs about 15 times as
// fast; the blank layers, which change nothing, are skipped as a tile-aware
// program would skip them) and copied into a
// 1920 x 1080 window buffer at the same scroll. At the end: an undo snapshot
// of the stroke's rectangle from the layer, the commit of the working image
// into the layer, and the layer's 46 x 46 thumbnail and the 200 x 200
// preview renewed over the rectangle with pixman's box filter. Each layer has
// memory of its own of the document's full size; only the band of rows the
// stroke can reach is filled (the rest is never read). The yardstick does not
// keep the picture under the stroke layer between samples, as the engine
// does: that saving is part of what is compared.
class MyPaintPixmanDocument {
 public:
  static constexpr int kSide = 4096;
  static constexpr int kBandTop = 512, kBandBottom = 1536;
  static constexpr int kScrollX = 100, kScrollY = 500;
  static constexpr int kWindowW = 1920, kWindowH = 1080;

  MyPaintPixmanDocument(TBrushKind kind, float radius, int layers, int strokeLayer)
      : Line_(kind, radius), StrokeLayer_(strokeLayer) {
    const Noise& noise = NoiseBands();
    for (int i = 0; i < layers; ++i) {
      Layer l;
      l.Painted = i % 2 == 0;
      l.Add = i % 4 == 2;
      if (l.Painted) {
        l.Bits = NewBand(l.Add ? noise.Add : noise.Multiply);
        l.Image = Wrap(l.Bits);
        l.Mask = MaskOf(l.Bits);
      }
      Layers_.push_back(std::move(l));
    }
    Working_ = NewBand(noise.Multiply);
    WorkingImage_ = Wrap(Working_);
    WorkingMask_ = MaskOf(Working_);
    static const pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    White_ = pixman_image_create_solid_fill(&white);
    CompositeBits_ = NewBand({});
    Composite_ = Wrap(CompositeBits_);
    Window_.assign(size_t{kWindowW} * kWindowH, 0);
    WindowImage_ = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWindowW, kWindowH, Window_.data(),
                                            kWindowW * 4);
    Thumb_ = pixman_image_create_bits(PIXMAN_a8r8g8b8, 46, 46, nullptr, 46 * 4);
    Preview_ = pixman_image_create_bits(PIXMAN_a8r8g8b8, 200, 200, nullptr, 200 * 4);
    LayerScaled_ = Scaled(Layers_[size_t(StrokeLayer_)].Bits, 46);
    CompositeScaled_ = Scaled(CompositeBits_, 200);
    Fixed_ = mypaint_fixed_tiled_surface_new(kSide, kSide);
    Restore(0, kBandTop, kSide, kBandBottom - kBandTop);
  }
  ~MyPaintPixmanDocument() {
    for (Layer& l : Layers_)
      for (pixman_image_t* i : {l.Image, l.Mask})
        if (i) pixman_image_unref(i);
    for (pixman_image_t* i : {WorkingImage_, WorkingMask_, White_, Composite_, WindowImage_, Thumb_, Preview_, LayerScaled_, CompositeScaled_})
      pixman_image_unref(i);
    if (Snapshot_) pixman_image_unref(Snapshot_);
    mypaint_surface_unref(mypaint_fixed_tiled_surface_interface(Fixed_));
    for (Layer& l : Layers_) std::free(l.Bits);
    std::free(Working_);
    std::free(CompositeBits_);
  }

  // Untimed: what the last stroke changed is put back (the surface, the
  // working image and the layer), and the brush begins a new stroke.
  void Ready() {
    if (StrokeW_ > 0) Restore(StrokeX_, StrokeY_, StrokeW_, StrokeH_);
    StrokeW_ = StrokeH_ = 0;
    mypaint_brush_reset(Line_.Brush);
    mypaint_brush_new_stroke(Line_.Brush);
  }

  // The whole stroke: every sample, then the end. Returns the end's share in
  // milliseconds.
  double Draw(bool steady) {
    MyPaintSurface* surface = mypaint_fixed_tiled_surface_interface(Fixed_);
    for (int i = 0; i < kLineSamples; ++i) {
      mypaint_surface_begin_atomic(surface);
      mypaint_brush_stroke_to(Line_.Brush, surface, LineX(i), LineY(i),
                              i == 0 ? 0.0f : TabletPressure(i, steady), 0, 0, 0.008);
      MyPaintRectangle roi{};
      mypaint_surface_end_atomic(surface, &roi);
      int x0 = std::max(roi.x, 0), y0 = std::max(roi.y, kBandTop);
      int x1 = std::min(roi.x + roi.width, kSide), y1 = std::min(roi.y + roi.height, kBandBottom);
      if (x1 <= x0 || y1 <= y0) continue;
      Include(x0, y0, x1, y1);
      Convert(x0, y0, x1, y1);
      Compose(x0, y0, x1 - x0, y1 - y0);
      pixman_image_composite32(PIXMAN_OP_SRC, Composite_, nullptr, WindowImage_, x0, y0, 0, 0,
                               x0 - kScrollX, y0 - kScrollY, x1 - x0, y1 - y0);
    }
    const auto t0 = std::chrono::steady_clock::now();
    End();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }

  // The libmypaint settings, for the label.
  static const char* Settings(TBrushKind kind) {
    switch (kind) {
      case bkPen: return "libmypaint hard opaque, radius by pressure from 44%; pixman";
      case bkErase: return "libmypaint eraser, opacity by pressure; pixman";
      case bkWc: return "libmypaint opaque 0.35 smudge 0.5, radius by pressure from 1/3; pixman";
      default: return "libmypaint opaque 1 smudge 1 (closest to a blur); pixman";
    }
  }

 private:
  struct Layer {
    bool Painted = false, Add = false;
    uint32_t* Bits = nullptr;
    pixman_image_t* Image = nullptr;
    pixman_image_t* Mask = nullptr;  // the same bits as a component-alpha mask
  };
  // The document's noise (the same generator as BigDocument), the band only.
  struct Noise {
    std::vector<uint32_t> Multiply, Add;
  };
  static const Noise& NoiseBands() {
    static const Noise noise = [] {
      Noise n;
      const size_t band = size_t{kSide} * (kBandBottom - kBandTop);
      n.Multiply.resize(band);
      n.Add.resize(band);
      uint32_t r = 2463534242u;
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          r ^= r << 13, r ^= r >> 17, r ^= r << 5;
          if (y < kBandTop || y >= kBandBottom) continue;
          const size_t at = size_t(y - kBandTop) * kSide + size_t(x);
          n.Multiply[at] = 0xFF000000u | (r & 0x1F1F1F) | 0xE0E0E0;
          n.Add[at] = 0xFF000000u | (r >> 8 & 0x0F0F0F);
        }
      return n;
    }();
    return noise;
  }
  // A full-size image whose band holds Band (or white).
  static uint32_t* NewBand(const std::vector<uint32_t>& band) {
    auto* bits = static_cast<uint32_t*>(std::calloc(size_t{kSide} * kSide, 4));
    uint32_t* at = bits + size_t{kSide} * kBandTop;
    if (band.empty())
      std::fill_n(at, size_t{kSide} * (kBandBottom - kBandTop), 0xFFFFFFFFu);
    else
      std::copy(band.begin(), band.end(), at);
    return bits;
  }
  static pixman_image_t* Wrap(uint32_t* bits) {
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, bits, kSide * 4);
  }
  static pixman_image_t* MaskOf(uint32_t* bits) {
    pixman_image_t* img = Wrap(bits);
    pixman_image_set_component_alpha(img, 1);
    return img;
  }
  // The same bits read through a box filter down to Side x Side.
  static pixman_image_t* Scaled(uint32_t* bits, int side) {
    pixman_image_t* img = Wrap(bits);
    const double f = double(kSide) / side;
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(f), pixman_double_to_fixed(f));
    pixman_image_set_transform(img, &t);
    int n = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(f), pixman_double_to_fixed(f), PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
    pixman_image_set_filter(img, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    std::free(params);
    return img;
  }
  void Include(int x0, int y0, int x1, int y1) {
    if (StrokeW_ == 0) {
      StrokeX_ = x0, StrokeY_ = y0, StrokeW_ = x1 - x0, StrokeH_ = y1 - y0;
      return;
    }
    const int l = std::min(StrokeX_, x0), t = std::min(StrokeY_, y0);
    const int r = std::max(StrokeX_ + StrokeW_, x1), b = std::max(StrokeY_ + StrokeH_, y1);
    StrokeX_ = l, StrokeY_ = t, StrokeW_ = r - l, StrokeH_ = b - t;
  }
  MyPaintTiledSurface* Tiled() {
    return reinterpret_cast<MyPaintTiledSurface*>(mypaint_fixed_tiled_surface_interface(Fixed_));
  }
  // The surface's 15-bit premultiplied pixels of the rectangle, flattened
  // over white into the working image.
  void Convert(int x0, int y0, int x1, int y1) {
    for (int ty = y0 / 64; ty <= (y1 - 1) / 64; ++ty)
      for (int tx = x0 / 64; tx <= (x1 - 1) / 64; ++tx) {
        MyPaintTileRequest req;
        mypaint_tile_request_init(&req, 0, tx, ty, TRUE);
        mypaint_tiled_surface_tile_request_start(Tiled(), &req);
        if (req.buffer) {
          const int ya = std::max(y0, ty * 64), yb = std::min(y1, ty * 64 + 64);
          const int xa = std::max(x0, tx * 64), xb = std::min(x1, tx * 64 + 64);
          for (int y = ya; y < yb; ++y) {
            const uint16_t* src = req.buffer + (size_t(y - ty * 64) * 64 + size_t(xa - tx * 64)) * 4;
            uint32_t* dst = Working_ + size_t(y) * kSide;
            for (int x = xa; x < xb; ++x, src += 4) {
              const uint32_t white = (1u << 15) - src[3];
              const uint32_t r = ((uint32_t(src[0]) + white) * 255 + (1u << 14)) >> 15;
              const uint32_t g = ((uint32_t(src[1]) + white) * 255 + (1u << 14)) >> 15;
              const uint32_t b = ((uint32_t(src[2]) + white) * 255 + (1u << 14)) >> 15;
              dst[x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
          }
        }
        mypaint_tiled_surface_tile_request_end(Tiled(), &req);
      }
  }
  void Compose(int x, int y, int w, int h) {
    static const pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    const pixman_rectangle16_t rect{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
    pixman_image_fill_rectangles(PIXMAN_OP_SRC, Composite_, &white, 1, &rect);
    for (size_t i = 0; i < Layers_.size(); ++i) {
      const Layer& l = Layers_[i];
      if (!l.Painted) continue;
      const bool stroke = int(i) == StrokeLayer_;
      if (l.Add)
        pixman_image_composite32(PIXMAN_OP_ADD, stroke ? WorkingImage_ : l.Image, nullptr,
                                 Composite_, x, y, 0, 0, x, y, w, h);
      else
        pixman_image_composite32(PIXMAN_OP_IN_REVERSE, White_, stroke ? WorkingMask_ : l.Mask,
                                 Composite_, 0, 0, x, y, x, y, w, h);
    }
  }
  // The preview pixels (or thumbnail pixels) of Side x Side that show the
  // stroke's rectangle, renewed from Source through the box filter.
  void Shrink(pixman_image_t* source, pixman_image_t* dest, int side) {
    const int x0 = StrokeX_ * side / kSide, y0 = StrokeY_ * side / kSide;
    const int x1 = std::min(side, ((StrokeX_ + StrokeW_) * side + kSide - 1) / kSide);
    const int y1 = std::min(side, ((StrokeY_ + StrokeH_) * side + kSide - 1) / kSide);
    pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, dest, x0, y0, 0, 0, x0, y0, x1 - x0,
                             y1 - y0);
  }
  void End() {
    if (StrokeW_ == 0) return;
    pixman_image_t* layer = Layers_[size_t(StrokeLayer_)].Image;
    if (Snapshot_) pixman_image_unref(Snapshot_);
    Snapshot_ = pixman_image_create_bits(PIXMAN_a8r8g8b8, StrokeW_, StrokeH_, nullptr, StrokeW_ * 4);
    pixman_image_composite32(PIXMAN_OP_SRC, layer, nullptr, Snapshot_, StrokeX_, StrokeY_, 0, 0, 0,
                             0, StrokeW_, StrokeH_);
    pixman_image_composite32(PIXMAN_OP_SRC, WorkingImage_, nullptr, layer, StrokeX_, StrokeY_, 0, 0,
                             StrokeX_, StrokeY_, StrokeW_, StrokeH_);
    Shrink(LayerScaled_, Thumb_, 46);
    Shrink(CompositeScaled_, Preview_, 200);
  }
  // The stroke layer's pixels back over a rectangle: in the surface (as
  // 15-bit premultiplied), the working image and the layer.
  void Restore(int x, int y, int w, int h) {
    const Noise& noise = NoiseBands();
    uint32_t* layer = Layers_[size_t(StrokeLayer_)].Bits;
    for (int yy = y; yy < y + h; ++yy) {
      const uint32_t* src = noise.Multiply.data() + size_t(yy - kBandTop) * kSide;
      std::copy(src + x, src + x + w, Working_ + size_t(yy) * kSide + x);
      std::copy(src + x, src + x + w, layer + size_t(yy) * kSide + x);
    }
    for (int ty = y / 64; ty <= (y + h - 1) / 64; ++ty)
      for (int tx = x / 64; tx <= (x + w - 1) / 64; ++tx) {
        MyPaintTileRequest req;
        mypaint_tile_request_init(&req, 0, tx, ty, FALSE);
        mypaint_tiled_surface_tile_request_start(Tiled(), &req);
        if (req.buffer)
          for (int py = 0; py < 64; ++py) {
            const int yy = ty * 64 + py;
            for (int px = 0; px < 64; ++px) {
              uint16_t* d = req.buffer + (size_t(py) * 64 + size_t(px)) * 4;
              if (yy < kBandTop || yy >= kBandBottom) {
                d[0] = d[1] = d[2] = d[3] = 0;
                continue;
              }
              const uint32_t c = noise.Multiply[size_t(yy - kBandTop) * kSide + size_t(tx * 64 + px)];
              d[0] = uint16_t(((c >> 16 & 0xFF) * (1u << 15) + 127) / 255);
              d[1] = uint16_t(((c >> 8 & 0xFF) * (1u << 15) + 127) / 255);
              d[2] = uint16_t(((c & 0xFF) * (1u << 15) + 127) / 255);
              d[3] = uint16_t(1u << 15);
            }
          }
        mypaint_tiled_surface_tile_request_end(Tiled(), &req);
      }
  }

  MyPaintLine Line_;
  int StrokeLayer_ = 0;
  std::vector<Layer> Layers_;
  uint32_t* Working_ = nullptr;
  uint32_t* CompositeBits_ = nullptr;
  std::vector<uint32_t> Window_;
  // The stroke layer's working image, alone and as a mask; solid white; the
  // composite; the window buffer; thumbnail and preview, and the layer and
  // the composite read through the box filter; the undo snapshot.
  pixman_image_t *WorkingImage_ = nullptr, *WorkingMask_ = nullptr, *White_ = nullptr;
  pixman_image_t *Composite_ = nullptr, *WindowImage_ = nullptr;
  pixman_image_t *Thumb_ = nullptr, *Preview_ = nullptr;
  pixman_image_t *LayerScaled_ = nullptr, *CompositeScaled_ = nullptr, *Snapshot_ = nullptr;
  MyPaintFixedTiledSurface* Fixed_ = nullptr;
  int StrokeX_ = 0, StrokeY_ = 0, StrokeW_ = 0, StrokeH_ = 0;
};
#endif

// Medians and the spread of per-iteration ratios: yardstick over engine, above
// 1 when the engine is faster.
void ReportRatio(benchmark::State& state, const char* name, const std::vector<double>& ours,
                 const std::vector<double>& theirs) {
  std::vector<double> ratio;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    if (ours[i] > 0) ratio.push_back(theirs[i] / ours[i]);
  if (ratio.empty()) return;
  const std::string n = name;
  state.counters[n] = MedianOf(ratio);
  state.counters[n + "_min"] = *std::min_element(ratio.begin(), ratio.end());
  state.counters[n + "_max"] = *std::max_element(ratio.begin(), ratio.end());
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
#ifdef QUILL_HAVE_DOCUMENT_YARDSTICK
  static_assert(MyPaintPixmanDocument::kScrollX == 100 && MyPaintPixmanDocument::kScrollY == 500);
  MyPaintPixmanDocument yardstick(kind, radius, kDocLayers, kStrokeLayer);
#endif
  std::vector<double> ours, cpu, ends, theirs, theirCpu, theirEnds;
  auto engine = [&](bool timed) {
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
    if (timed) state.PauseTiming();
    int ux = 0, uy = 0, uw = 0, uh = 0;
    p.Layers->Undo(kStrokeLayer, ux, uy, uw, uh);
    p.RecompositeRect(ux, uy, uw, uh);
    if (timed) state.ResumeTiming();
  };
  // One stroke of each first, untimed, so that no iteration meets memory
  // that neither side has touched yet.
  engine(false);
#ifdef QUILL_HAVE_DOCUMENT_YARDSTICK
  yardstick.Ready();
  yardstick.Draw(steady);
#endif
  ours.clear(), cpu.clear(), ends.clear();
  int iteration = 0;
  for (auto _ : state) {
    // The two sides take turns going first, so that neither always meets
    // the caches (and the machine's load) the other left.
    const bool engineFirst = iteration++ % 2 == 0;
    if (engineFirst) engine(true);
#ifdef QUILL_HAVE_DOCUMENT_YARDSTICK
    state.PauseTiming();
    yardstick.Ready();
    state.ResumeTiming();
    const double c0 = ProcessCpuSeconds();
    const auto t1 = Clock::now();
    theirEnds.push_back(yardstick.Draw(steady));
    theirs.push_back(MsSince(t1));
    theirCpu.push_back((ProcessCpuSeconds() - c0) * 1e3);
#endif
    if (!engineFirst) engine(true);
  }
  state.counters["engine_ms"] = MedianOf(ours);
  state.counters["engine_cpu_all_threads_ms"] = MedianOf(cpu);
  // Of the engine's time, the end: undo snapshot, commit, thumbnail, preview.
  state.counters["engine_end_ms"] = MedianOf(ends);
  state.counters["threads"] = WorkerThreadCount();
  if (!theirs.empty()) {
    state.counters["yardstick_ms"] = MedianOf(theirs);
    state.counters["yardstick_cpu_ms"] = MedianOf(theirCpu);
    state.counters["yardstick_end_ms"] = MedianOf(theirEnds);
    ReportRatio(state, "speedup", ours, theirs);
    ReportRatio(state, "cpu_speedup", cpu, theirCpu);
  }
#ifdef QUILL_HAVE_DOCUMENT_YARDSTICK
  state.SetLabel(MyPaintPixmanDocument::Settings(kind));
#else
  state.SetLabel("libmypaint or pixman not found at build time: no yardstick");
#endif
}
// The time shown is the iteration's: the engine's stroke and the yardstick's.
BENCHMARK(BM_TabletDocumentStroke)
    ->Apply(TabletArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(12);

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
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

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
BENCHMARK(BM_OffCanvasLargestBrush)->ArgName("blur")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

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
