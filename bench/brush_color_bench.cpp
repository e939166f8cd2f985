// The brush and colour windows' drawing, and what following a replay costs.
//
// DrawPanel with and without a change of the pressure curve; LocateColor and
// Redraw of the colour window for colours all over the cube; and the replay
// of 1000 short strokes with alternating colours through the program's own
// idle drive, with the colour window shown, hidden, and not there at all.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMdiSubWindow>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "app/windows/color_window.h"
#include "app/windows/draw_window.h"
#include "app/main_window.h"
#include "app/windows/pen_window.h"
#include "app/core/prompts.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "platform/settings.h"

namespace {

struct Program {
  MemorySettingsStore store;
  ScopedSettings scoped{store};
  ScriptedPrompts prompts;
  std::unique_ptr<TQVMain> main;

  Program() {
    store.WriteBool(kQuilloramaKey, "Japanese", false);
    store.WriteBool(kQuilloramaKey, "Maximized", false);
    MainWindowOptions o;
    o.prompts = &prompts;
    o.settings = &store;
    o.recoveryFile = "/nonexistent/$$$tmp.wpb";
    main = std::make_unique<TQVMain>(o);
    main->ForegroundQuery = [] { return true; };
    main->resize(1000, 700);
    main->show();
    main->AppActivate();
    QApplication::processEvents();
  }
  ~Program() {
    prompts.Answers = {true};
    main->close();
  }
};

// Made on first use and destroyed by main before its QApplication: windows
// outliving the application crash the program at exit.
std::unique_ptr<Program> gProgram;

Program& Shared() {
  if (!gProgram) gProgram = std::make_unique<Program>();
  return *gProgram;
}

void BM_DrawPanel(benchmark::State& state) {
  const bool curveChanges = state.range(0) != 0;
  TPenWindow2& pen = *Shared().main->PenWindow();
  TStroke& brush = Shared().main->Program().CurrentStroke;
  brush.SetGamma(1);
  pen.DrawPanel(brush, false);
  const int before = pen.CurveComputations;
  float gamma = 1;
  for (auto _ : state) {
    if (curveChanges) {
      gamma = gamma == 1 ? 1.7f : 1;
      brush.SetGamma(gamma);
    }
    pen.DrawPanel(brush, false);
  }
  state.counters["curves_per_draw"] =
      double(pen.CurveComputations - before) / double(state.iterations());
}
BENCHMARK(BM_DrawPanel)->Arg(0)->Arg(1)->ArgName("curve_changes")->Unit(benchmark::kMicrosecond);

void BM_LocateAndRedraw(benchmark::State& state) {
  TColorWindow& colors = *Shared().main->ColorWindow();
  std::mt19937 rng(7);
  std::vector<TPixel> palette(256);
  for (TPixel& c : palette) c = rng() & 0xFFFFFFu;
  size_t i = 0;
  for (auto _ : state) {
    const TPixel c = palette[i++ % palette.size()];
    colors.LocateColor(c);
    benchmark::DoNotOptimize(colors.Redraw(false, c));
  }
}
BENCHMARK(BM_LocateAndRedraw)->Unit(benchmark::kMicrosecond);

void BM_Redraw(benchmark::State& state) {
  TColorWindow& colors = *Shared().main->ColorWindow();
  int row = 0;
  for (auto _ : state) {
    colors.HueRow = row++ % 128;  // a new hue each time: the square is rebuilt
    benchmark::DoNotOptimize(colors.Redraw(true, 0));
  }
}
BENCHMARK(BM_Redraw)->Unit(benchmark::kMicrosecond);

// What a replayed stroke of another colour costs the colour window: two
// colours by turns, as in the replay below.
void BM_FollowReplayAlternating(benchmark::State& state) {
  TColorWindow& colors = *Shared().main->ColorWindow();
  colors.show();
  bool red = false;
  for (auto _ : state) {
    red = !red;
    colors.FollowReplay(red ? 0xFF0000u : 0x0000FFu);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_FollowReplayAlternating)->Unit(benchmark::kMicrosecond);

void BM_ProcessEventsIdle(benchmark::State& state) {
  for (auto _ : state) QApplication::processEvents();
}
BENCHMARK(BM_ProcessEventsIdle)->Unit(benchmark::kMicrosecond);

// 1000 strokes of eight points, red and blue by turns.
const std::vector<uint8_t>& AlternatingStrokes() {
  static const std::vector<uint8_t> bytes = [] {
    TEventPacket e;
    e.AddNewPaper(600, 400);
    TStroke brush;
    brush.LoadSettings(bkPen, 1);
    brush.SetWidth(4);
    std::mt19937 rng(11);
    for (int s = 0; s < 1000; ++s) {
      brush.SetColor(s % 2 ? 0x0000FFu : 0xFF0000u);
      const float x = float(20 + rng() % 560), y = float(20 + rng() % 360);
      e.AddStrokeBegin(brush, x, y, 0.5f);
      for (int p = 1; p < 8; ++p) e.AddStrokePoint(x + 3 * p, y + p, 0.5f + 0.05f * p);
      e.AddStrokeEnd();
    }
    e.AddEndMark();
    const uint8_t* data = e.Buffer.Memory();
    return std::vector<uint8_t>(data, data + e.Buffer.DataSize());
  }();
  return bytes;
}

enum ColourWindow { kShown, kHidden, kAbsent };

void BM_ReplayAlternatingColours(benchmark::State& state) {
  const auto mode = static_cast<ColourWindow>(state.range(0));
  // A program of its own: the absent case deletes its colour window.
  std::optional<Program> own;
  if (mode != kShown) own.emplace();
  Program& p = mode == kShown ? Shared() : *own;
  TQVMain& main = *p.main;
  if (mode == kHidden) main.ColorWindow()->hide();
  if (mode == kAbsent) {
    main.Program().SetToolWindow(ToolWindowId::Color, nullptr);
    delete main.ColorWindow();
  }
  if (mode == kShown) main.ColorWindow()->show();
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<TDrawWindow>(main.Program());
    Document& d = w->State();
    const std::vector<uint8_t>& bytes = AlternatingStrokes();
    d.Packets[0].Buffer.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    d.Packets[0].Buffer.Rewind();
    bool refresh = false;
    uint16_t code = 0;
    d.Replaying = ::PlayEvent(d.Paper, d.Packets[0], d.Strokes[0], nullptr, refresh, code);
    w->resize(600, 400);
    QMdiSubWindow* sub = main.AddDrawWindow(std::move(w));
    TDrawWindow* shown = qobject_cast<TDrawWindow*>(sub->widget());
    main.Program().LastReplayColor = 0x123456u;
    QApplication::processEvents();
    state.ResumeTiming();
    // The program's own drive: the idle timer ticks, and repaints asked for
    // on the way are done as the event loop turns.
    main.SetTickMode(true);
    while (shown->State().Replaying) {
      QApplication::processEvents();
      ++steps;
    }
    state.PauseTiming();
    shown->DestroyDocument();
    delete sub;
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["loop_passes"] = double(steps) / double(state.iterations());
}
BENCHMARK(BM_ReplayAlternatingColours)
    ->Arg(kShown)
    ->Arg(kHidden)
    ->Arg(kAbsent)
    ->ArgName("colour_window_shown_hidden_absent")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gProgram.reset();
  return 0;
}
