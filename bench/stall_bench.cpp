// How long the window's event loop stops answering while a large document
// (24 layers of 4096 x 4096 noise, 1.5 GB of tiles) opens, saves, takes a
// crash-recovery write and changes its canvas size.
//
// A 5 ms timer records its own lateness; "stall_ms" is the longest. Each
// operation runs twice: "Inline" as the program ran it before, on the
// window's thread, and "Beside" as the program runs it now (LongWork, the
// snapshot writer). The benchmark's own time is the operation's time, so
// the two can be compared too. QUILL_STALL_SIDE=1024 makes a quick check.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/canvas_dialogs.h"
#include "app/draw_window.h"
#include "app/long_work.h"
#include "engine/block.h"
#include "engine/document_file.h"
#include "engine/event_packet.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/worker_pool.h"

namespace {

constexpr int kLayers = 24;
constexpr int kTickMs = 5;

int Side() {
  const char* s = std::getenv("QUILL_STALL_SIDE");
  const int side = s ? std::atoi(s) : 4096;
  return std::clamp(side, 64, 4096);
}

std::filesystem::path Folder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / "quill-stall-bench";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Noise in every pixel of every layer: the worst case for the run-length
// coder and a tile everywhere.
void Noisy(TPaper& doc, TEventPacket& events) {
  const int side = Side();
  doc.Init("stall", side, side);
  events.AddNewPaper(side, side);
  TLayerMng& m = *doc.Layers;
  for (int i = 1; i < kLayers; ++i) m.AddLayer(static_cast<uint8_t>(i % 3 == 1 ? 1 : 0));
  for (int i = 0; i < kLayers; ++i) {
    TBlockImage& img = m.GetLayer(i)->LayerImage();
    img.NeedAllImageTiles();
    const int tiles = (side >> 6) + 1;
    ParallelFor(static_cast<size_t>(tiles), [&](size_t row) {
      uint32_t x = 0x9E3779B9u * (static_cast<uint32_t>(row) + 1) + static_cast<uint32_t>(i) * 7919;
      for (int c = 0; c < tiles; ++c) {
        TPX* t = img.GetTile(c, static_cast<int>(row));
        for (int k = 0; k < TileSize * TileSize; ++k) {
          x ^= x << 13, x ^= x >> 17, x ^= x << 5;
          t->GetBits()[k] = x & 0x00FFFFFFu;
        }
      }
    });
  }
  events.AddClearUndo();
  doc.RecompositeAll();
}

struct Document {
  TPaper paper;
  TEventPacket events;
};

Document& Shared() {
  static Document* doc = [] {
    auto* d = new Document;
    Noisy(d->paper, d->events);
    return d;
  }();
  return *doc;
}

std::filesystem::path SavedFile() {
  static const std::filesystem::path file = [] {
    const auto f = Folder() / "noisy.wpb";
    SaveToFile(Shared().paper, f, Shared().events);
    return f;
  }();
  return file;
}

// Runs op from inside the event loop while the timer measures, and returns
// the longest lateness in ms. op calls done() once the operation has ended
// (at once when it ran inline).
double Measure(const std::function<void(std::function<void()> done)>& op) {
  QEventLoop loop;
  QElapsedTimer clock;
  double worst = 0;
  qint64 last = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(kTickMs);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, (now - last) / 1e6 - kTickMs);
    last = now;
  });
  bool ended = false;
  auto done = [&] {
    ended = true;
    loop.quit();
  };
  QTimer::singleShot(20, [&] { op(done); });
  clock.start();
  tick.start();
  if (!ended) loop.exec();
  // One more tick, so that a stall right at the end is counted.
  QEventLoop after;
  QTimer::singleShot(2 * kTickMs, &after, &QEventLoop::quit);
  after.exec();
  return std::max(0.0, worst);
}

void Report(benchmark::State& state, double worst) {
  state.counters["stall_ms"] = benchmark::Counter(worst, benchmark::Counter::kAvgIterations);
}

// Runs work through LongWork from the loop, as the program's commands do.
void Beside(const std::function<bool()>& work, bool hold, std::function<void()> done) {
  static LongWork longWork;
  TFileProgress progress;
  longWork.Run({QStringLiteral("bench"), false, hold, nullptr}, progress, work);
  done();
}

void BM_Open(benchmark::State& state) {
  const bool beside = state.range(0) != 0;
  const auto file = SavedFile();
  double worst = 0;
  for (auto _ : state) {
    auto paper = std::make_unique<TPaper>();
    TEventPacket events;
    worst += Measure([&](std::function<void()> done) {
      auto open = [&] {
        const bool ok = LoadFromFile(*paper, file, events).Loaded;
        paper->RecompositeAll();
        SizePreviewImage(*paper);
        return ok;
      };
      if (beside)
        Beside(open, false, done);
      else
        open(), done();
    });
    state.PauseTiming();
    paper.reset();
    state.ResumeTiming();
  }
  Report(state, worst);
}

void BM_Save(benchmark::State& state) {
  const bool beside = state.range(0) != 0;
  Document& doc = Shared();
  const auto file = Folder() / "saved.wpb";
  double worst = 0;
  for (auto _ : state) {
    worst += Measure([&](std::function<void()> done) {
      if (!beside) {
        SaveToFile(doc.paper, file, doc.events);
        return done();
      }
      std::shared_ptr<const TDocumentSnapshot> snap = TakeDocumentSnapshot(doc.paper, doc.events);
      Beside([&] { return SaveSnapshotToFile(*snap, file); }, false, done);
    });
  }
  Report(state, worst);
}

// The recovery write while the pen goes on: every tick paints a block into
// one of the layers (beside, those tiles are copied off the snapshot).
void BM_RecoveryWhilePainting(benchmark::State& state) {
  const bool beside = state.range(0) != 0;
  Document& doc = Shared();
  const auto file = Folder() / "$$$tmp.wpb";
  double worst = 0;
  int stroke = 0;
  for (auto _ : state) {
    QTimer pen;
    pen.setInterval(kTickMs);
    QObject::connect(&pen, &QTimer::timeout, [&] {
      ++stroke;
      TBlockImage& layer = *doc.paper.Layers->GetLayerImage(stroke % kLayers);
      layer.FillRect((stroke * 97) % (Side() - 64), (stroke * 57) % (Side() - 64), 48, 48,
                     0xFF000000u | static_cast<uint32_t>(stroke));
    });
    pen.start();
    std::thread writer;
    worst += Measure([&](std::function<void()> done) {
      if (!beside) {
        SaveToFile(doc.paper, file, doc.events);
        return done();
      }
      // As the program's recovery writer: a snapshot, a thread of its own,
      // and the end told back through the event loop.
      std::shared_ptr<const TDocumentSnapshot> snap = TakeDocumentSnapshot(doc.paper, doc.events);
      writer = std::thread([snap = std::move(snap), file, done] {
        SaveSnapshotToFile(*snap, file);
        QMetaObject::invokeMethod(qApp, done, Qt::QueuedConnection);
      });
    });
    if (writer.joinable()) writer.join();
    pen.stop();
  }
  Report(state, worst);
}

void BM_Resize(benchmark::State& state) {
  const bool beside = state.range(0) != 0;
  Document& doc = Shared();
  double worst = 0;
  bool grow = true;
  for (auto _ : state) {
    const int side = doc.paper.Width() + (grow ? 64 : -64);
    grow = !grow;
    worst += Measure([&](std::function<void()> done) {
      auto resize = [&] {
        const bool ok = ApplyCanvasResize(doc.paper, doc.events, false, side, side, 4);
        doc.paper.RecompositeAll();
        SizePreviewImage(doc.paper);
        return ok;
      };
      if (beside)
        Beside(resize, true, done);
      else
        resize(), done();
    });
  }
  Report(state, worst);
}

#define STALL_BENCH(fn)                                                                 \
  BENCHMARK(fn)->ArgName("beside")->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit( \
      benchmark::kMillisecond)
STALL_BENCH(BM_Open);
STALL_BENCH(BM_Save);
STALL_BENCH(BM_RecoveryWhilePainting);
STALL_BENCH(BM_Resize);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
