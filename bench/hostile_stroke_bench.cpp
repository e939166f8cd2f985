// The stroke a hostile peer or file can send: one packet of 65535 points
// alternating between the corners of the coordinate range, replayed at
// scale 1, 5 (the largest the playback options offer) and 16, and the same
// points drawn through the live pen's path (begin, a segment per point,
// end). Each segment runs about 21 800 steps at
// scale 1 and 350 000 at scale 16, almost all of them far off the picture.
// Between the lower left and upper right corners every segment also crosses
// the picture along its diagonal and paints it again ("cross" 1: the time
// then goes to those dabs); between the other two it passes the picture's
// corner ("cross" 0: the time is the walk's).
//
// The walk of every step (the reference the bounded walk is tested against)
// is timed on the first points only ("points" counter) and carried over to
// the whole packet in "s_for_65535": every segment after the first few has
// the same length.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/paper.h"
#include "engine/stroke.h"
#include "engine/window_surface.h"

namespace {

constexpr int kPoints = 65535;

float Corner(int i) {
  return i % 2 ? 32767.0f : -32768.0f;
}
float OtherCorner(int i, bool cross) {
  return cross ? Corner(i) : Corner(i + 1);
}

// Pressure 1 throughout, or rising and falling from segment to segment.
float PressureAt(int i, bool varies) {
  return varies ? (i % 3 ? 1.0f : 0.25f) : 1.0f;
}

TStroke Brush(TBrushKind kind) {
  TStroke s;
  s.SetKind(kind);
  s.SetWidth(kind == bkPen ? 4 : 12);
  s.SetIfSize(true);
  s.SetMinSize(40);
  ApplyRecordedSettings(s);
  return s;
}

// painted: stripes across the picture first, so that every dab lands on
// pixels that differ from place to place (a blur over a blank layer reads
// one colour throughout).
TEventPacket CornerPacket(int side, int points, TBrushKind kind, bool varies, bool cross,
                          bool painted = false) {
  TEventPacket e;
  e.AddNewPaper(side, side * 3 / 4);
  if (painted) {
    for (int x = 0; x < side; x += 6) e.AddFillRect(0, x, 0, 3, side * 3 / 4, 200, 120, uint8_t(x));
    for (int y = 0; y < side * 3 / 4; y += 10) e.AddFillRect(0, 0, y, side, 4, 40, uint8_t(y), 90);
  }
  const TStroke brush = Brush(kind);
  e.AddStrokeBegin(brush, Corner(0), OtherCorner(0, cross), 0);
  for (int i = 1; i <= points; ++i)
    e.AddStrokePoint(Corner(i), OtherCorner(i, cross), PressureAt(i, varies));
  e.AddStrokeEnd();
  return e;
}

// range: canvas width, replay scale, brush kind, pressure varies, crossing
// the picture, plain walk.
void CornerStrokeReplay(benchmark::State& state, bool painted) {
  const int side = static_cast<int>(state.range(0));
  const float scale = static_cast<float>(state.range(1));
  const auto kind = static_cast<TBrushKind>(state.range(2));
  const bool varies = state.range(3) != 0;
  const bool cross = state.range(4) != 0;
  const bool plain = state.range(5) != 0;
  const int points = plain ? (scale > 1 ? 16 : 64) : kPoints;
  const TEventPacket packet = CornerPacket(side, points, kind, varies, cross, painted);
  for (auto _ : state) {
    state.PauseTiming();
    TEventPacket events;
    events.Buffer.WriteBuffer(packet.Buffer.Memory(), packet.Buffer.DataSize());
    events.SetScale(scale);
    TPaper doc;
    TStroke brush;
    brush.WalkEveryStep = plain;
    state.ResumeTiming();
    bool refresh = false;
    uint16_t code = 0;
    bool sized = false;
    while (events.Buffer.Remaining() > 0 || events.InStroke) {
      if (!PlayEvent(doc, events, brush, nullptr, refresh, code)) break;
      if (!sized && doc.IsInitialized()) {
        // The preview a drawing window keeps, about an eighth of the picture.
        doc.PreviewImage.SetSize(std::max(doc.Width() / 8, 1), std::max(doc.Height() / 8, 1));
        sized = true;
      }
    }
    benchmark::DoNotOptimize(doc.Composite.GetBits());
  }
  state.counters["points"] = points;
  state.counters["s_for_65535"] =
      benchmark::Counter(double(state.iterations()) * points / kPoints,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_CornerStrokeReplay(benchmark::State& state) {
  CornerStrokeReplay(state, false);
}
void BM_CornerStrokeReplayPainted(benchmark::State& state) {
  CornerStrokeReplay(state, true);
}
// Scale 16 also scales the picture: 8 x 6 replays as 128 x 96. Scale 5 is
// the largest the playback options offer: 64 x 48 replays as 320 x 240.
BENCHMARK(BM_CornerStrokeReplay)
    ->ArgNames({"side", "scale", "kind", "varies", "cross", "plain"})
    ->ArgsProduct({{64}, {1}, {bkPen, bkWc, bkBlur, bkErase, bkBlur2}, {0, 1}, {0, 1}, {0, 1}})
    ->ArgsProduct({{64}, {5}, {bkPen, bkWc, bkBlur, bkErase, bkBlur2}, {0, 1}, {0, 1}, {0}})
    ->ArgsProduct({{8}, {16}, {bkPen, bkWc, bkBlur, bkErase, bkBlur2}, {0, 1}, {0, 1}, {0, 1}})
    ->ArgsProduct({{800}, {1}, {bkPen}, {0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
// The same strokes over a painted picture: crossing it at scale 1, passing
// its corner at scale 5.
BENCHMARK(BM_CornerStrokeReplayPainted)
    ->ArgNames({"side", "scale", "kind", "varies", "cross", "plain"})
    ->ArgsProduct({{64}, {1}, {bkPen, bkWc, bkBlur, bkErase, bkBlur2}, {1}, {1}, {0}})
    ->ArgsProduct({{64}, {5}, {bkPen, bkWc, bkBlur, bkErase, bkBlur2}, {1}, {0}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The live pen's path for the same points: the document's stroke calls with
// the window painted after every segment. range: canvas width, crossing the
// picture, plain walk.
void BM_CornerStrokeLivePen(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const bool cross = state.range(1) != 0;
  const bool plain = state.range(2) != 0;
  const int points = plain ? 64 : kPoints;
  TPaper doc;
  doc.Init("pen", side, side * 3 / 4);
  doc.PreviewImage.SetSize(std::max(side / 8, 1), std::max(side * 3 / 32, 1));
  MemoryWindowSurface window{side, side * 3 / 4};
  TStroke brush = Brush(bkPen);
  brush.WalkEveryStep = plain;
  for (auto _ : state) {
    doc.BeginStroke(brush, Corner(0), OtherCorner(0, cross), 0);
    for (int i = 1; i <= points; ++i)
      doc.StrokeTo(brush, &window, Corner(i), OtherCorner(i, cross), PressureAt(i, true));
    TPaperRect rect;
    doc.EndStroke(brush, &window, rect);
  }
  state.counters["points"] = points;
  state.counters["s_for_65535"] =
      benchmark::Counter(double(state.iterations()) * points / kPoints,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CornerStrokeLivePen)
    ->ArgNames({"side", "cross", "plain"})
    ->ArgsProduct({{64, 800}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
