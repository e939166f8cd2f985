// The tool windows' periodic redraws: the layer list (24 layers in a list
// 1000 high, thumbnails kept by the layers, none recomputed) and the preview
// (frame and blit), plus the preview's layout of a large document.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "app/windows/layer_window.h"
#include "app/windows/preview_window.h"
#include "engine/layer_stack.h"
#include "tests/app/support/program_fixture.h"

namespace {

void BM_LayerListRedraw24(benchmark::State& state) {
  ProgramFixture f;
  TLayerWindow win(f.program, f.host.Frame());
  TDrawWindow& d = f.NewDocument(800, 600);
  // Together with the document's first layer, the 23 added here make 24, with i % 3 as AddLayer's
  // argument.
  for (int i = 1; i < 24; ++i) d.Paper().Layers->AddLayer(static_cast<uint8_t>(i % 3));
  // The window's height minus its current list height is the part around the list, so the list
  // itself ends up 1000 pixels high.
  win.resize(TLayerWindow::kWindowWidth, win.height() - win.ListHeight() + 1000);
  // The program follows this document's state, so the window lists its layers.
  f.program.FollowActive(&d.State());
  for (auto _ : state) {
    win.RedrawList();
    // Reading a pixel of the redrawn buffer keeps the redraw from being optimized away.
    benchmark::DoNotOptimize(win.ListBuffer().GetPixel(10, 10));
  }
}
BENCHMARK(BM_LayerListRedraw24)->Unit(benchmark::kMicrosecond);

void BM_PreviewUpdate300(benchmark::State& state) {
  ProgramFixture f;
  TPreviewWindow win(f.program, f.host.Frame());
  win.resize(300, 300);
  TDrawWindow& d = f.NewDocument(1200, 1200);
  d.resize(400, 300);
  f.program.FollowActive(&d.State());
  // The first update runs before timing, so each timed one repeats an update.
  win.UpdatePreview();
  for (auto _ : state) {
    win.UpdatePreview();
    benchmark::DoNotOptimize(d.Paper().PreviewFrame.GetPixel(1, 1));
  }
}
BENCHMARK(BM_PreviewUpdate300)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_PreviewLayout5000(benchmark::State& state) {
  ProgramFixture f;
  TPreviewWindow win(f.program, f.host.Frame());
  win.resize(200, 200);
  TDrawWindow& d = f.NewDocument(5000, 5000);
  d.resize(400, 300);
  f.program.FollowActive(&d.State());
  for (auto _ : state) {
    // Setting NeedLayout before each update makes every pass redo the layout of the 5000 x 5000
    // document.
    win.NeedLayout = true;
    win.UpdatePreview();
    benchmark::DoNotOptimize(d.Paper().PreviewFrame.GetPixel(1, 1));
  }
}
BENCHMARK(BM_PreviewLayout5000)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // This must be set before QApplication is built, so the windows run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
