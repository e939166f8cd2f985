// The clipboard commands on large pictures: copying the largest composite
// (time and the memory it needs on top of the document), and pasting a huge
// foreign picture into a small canvas, whose extra memory must stay near the
// canvas's size however large the clipboard's picture is.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>

#include "app/windows/edit_commands.h"
#include "bench/support/bench_support.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"

namespace {

void BM_CopyLargestComposite(benchmark::State& state) {
  TPaper paper;
  paper.Init("bench", 6399, 6399);
  paper.Layers->FillRect(0, 100, 100, 3000, 2000, 0x336699);
  paper.RecompositeAll();
  double extra = 0;
  for (auto _ : state) {
    QGuiApplication::clipboard()->clear();
    malloc_trim(0);
    const double before = StatusMB("VmRSS:");
    ResetPeak();
    QGuiApplication::clipboard()->setMimeData(
        new PictureMimeData(ClipboardPicture(paper.Composite)));
    extra = std::max(extra, StatusMB("VmHWM:") - before);
  }
  state.counters["composite_MB"] = 6399.0 * 6399.0 * 4 / (1024.0 * 1024.0);
  state.counters["extra_peak_MB"] = extra;
  QGuiApplication::clipboard()->clear();
}
BENCHMARK(BM_CopyLargestComposite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The conversion alone (no clipboard), to tell its share of the copy.
void BM_CompositeToClipboardPicture(benchmark::State& state) {
  TPaper paper;
  paper.Init("bench", 6399, 6399);
  paper.RecompositeAll();
  for (auto _ : state) benchmark::DoNotOptimize(ClipboardPicture(paper.Composite));
}
BENCHMARK(BM_CompositeToClipboardPicture)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_PasteHugePictureIntoSmallCanvas(benchmark::State& state) {
  // 20000 x 20000 in 8 bits (400 MB): converting it whole would take 1.6 GB.
  QImage huge(20000, 20000, QImage::Format_Grayscale8);
  huge.fill(0x80);
  QGuiApplication::clipboard()->setImage(huge);
  TLayerMng layers(2000, 2000);
  double extra = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const double before = StatusMB("VmRSS:");
    ResetPeak();
    TPX picture;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !ClipboardPictureFor(*data, 2000, 2000, picture) ||
        !layers.LoadLayerFromBitmap(0, picture))
      state.SkipWithError("paste failed");
    extra = std::max(extra, StatusMB("VmHWM:") - before);
  }
  state.counters["canvas_MB"] = 2000.0 * 2000.0 * 4 / (1024.0 * 1024.0);
  state.counters["extra_peak_MB"] = extra;
  QGuiApplication::clipboard()->clear();
}
BENCHMARK(BM_PasteHugePictureIntoSmallCanvas)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithQt(argc, argv);
}
