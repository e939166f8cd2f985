// How long the window's event loop stops answering while a large document
// (24 layers of 4096 x 4096 noise, 1.5 GB of tiles) opens, saves, takes a
// crash-recovery write, changes its canvas size and its resolution, while a
// room's copy replays a member's heavy events, and while a recorded session
// is imported for replay in the window.
//
// A 5 ms timer records its own lateness; "stall_ms" is the longest. Each
// operation runs twice: "Inline" as the program ran it before, on the
// window's thread, and "Beside" as the program runs it now (LongWork, the
// snapshot writer). The benchmark's own time is the operation's time, so
// the two can be compared too. QUILL_STALL_SIDE=1024 makes a quick check.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/windows/canvas_dialogs.h"
#include "app/windows/draw_window.h"
#include "app/core/document.h"
#include "app/windows/edit_commands.h"
#include "app/windows/long_work.h"
#include "app/room/net_room.h"
#include "bench/support/cpu_clock.h"
#include "bench/support/program_window.h"
#include "bench/support/session_recorder.h"
#include "engine/block.h"
#include "engine/document_file.h"
#include "engine/event_file.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/worker_pool.h"
#include "net/fake_transport.h"

namespace {

constexpr int kLayers = 24;
constexpr int kTickMs = 5;

int Side() {
  const char* s = std::getenv("QUILL_STALL_SIDE");
  const int side = s ? std::atoi(s) : 4096;
  return std::clamp(side, 64, 4096);
}

// QUILL_STALL_DIR names the folder the files go to (a RAM disk such as
// /dev/shm leaves the disk's own pace out of the figures).
std::filesystem::path Folder() {
  static const std::filesystem::path dir = [] {
    const char* base = std::getenv("QUILL_STALL_DIR");
    auto d = (base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
             "quill-stall-bench";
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

struct StallDocument {
  TPaper paper;
  TEventPacket events;
};

StallDocument& Shared() {
  static StallDocument* doc = [] {
    auto* d = new StallDocument;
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
  StallDocument& doc = Shared();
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

// The pen going on meanwhile: every tick paints a block into one of the
// layers (stroke counts the blocks).
void StartPen(QTimer& pen, StallDocument& doc, int& stroke) {
  pen.setInterval(kTickMs);
  QObject::connect(&pen, &QTimer::timeout, [&doc, &stroke] {
    ++stroke;
    TBlockImage& layer = *doc.paper.Layers->GetLayerImage(stroke % kLayers);
    layer.FillRect((stroke * 97) % (Side() - 64), (stroke * 57) % (Side() - 64), 48, 48,
                   0xFF000000u | static_cast<uint32_t>(stroke));
  });
  pen.start();
}

// The recovery write while the pen goes on: every tick paints a block into
// one of the layers (beside, those tiles are copied off the snapshot). For
// the write's own time, inline against beside, see the next benchmark.
void BM_RecoveryWhilePainting(benchmark::State& state) {
  const bool beside = state.range(0) != 0;
  StallDocument& doc = Shared();
  const auto file = Folder() / "$$$tmp.wpb";
  double worst = 0;
  int stroke = 0;
  for (auto _ : state) {
    QTimer pen;
    StartPen(pen, doc, stroke);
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

// The recovery write's own time, inline against beside, measured alike: the
// pen paints every 5 ms in both (inline it cannot while the write holds the
// loop, which is the stall the writer removes), the two run in pairs, in
// turn first and second, so that they see the same load, the same disk and
// the same document (the pen's blocks change what is written), and each is
// timed from its start to its end as the event loop learns it. The
// benchmark above runs all its inline writes first and all its beside ones
// after them, on a disk whose pace drifts between the two by more than the
// difference sought (its figures put beside anywhere from 6 % faster to
// 12 % slower): its times are for its stalls, not for this comparison.
// QUILL_STALL_DIR=/dev/shm leaves the disk out and compares the CPU's part.
//
// inline_ms, beside_ms: medians of the writes' times; snapshot_ms: median of
// the snapshot's part of beside_ms (taken on the window's thread); ratio:
// median of beside over inline within each pair; cpu_ratio: the same for
// the CPU of all threads.
void BM_RecoveryInlineVsBeside(benchmark::State& state) {
  StallDocument& doc = Shared();
  const auto file = Folder() / "$$$tmp.wpb";
  std::vector<double> inlines, besides, snapshots, ratios, cpuRatios;
  int stroke = 0, pair = 0;
  for (auto _ : state) {
    QTimer pen;
    StartPen(pen, doc, stroke);
    double ms[2] = {}, cpu[2] = {};
    for (int k = 0; k < 2; ++k) {
      const bool beside = (k + pair) % 2 != 0;
      QElapsedTimer clock;
      double cpu0 = 0;
      std::thread writer;
      Measure([&](std::function<void()> done) {
        auto end = [&, done] {
          ms[beside] = double(clock.nsecsElapsed()) / 1e6;
          cpu[beside] = ProcessCpuSeconds() - cpu0;
          done();
        };
        clock.start();
        cpu0 = ProcessCpuSeconds();
        if (!beside) {
          SaveToFile(doc.paper, file, doc.events);
          return end();
        }
        std::shared_ptr<const TDocumentSnapshot> snap = TakeDocumentSnapshot(doc.paper, doc.events);
        snapshots.push_back(double(clock.nsecsElapsed()) / 1e6);
        writer = std::thread([snap = std::move(snap), file, end] {
          SaveSnapshotToFile(*snap, file);
          QMetaObject::invokeMethod(qApp, end, Qt::QueuedConnection);
        });
      });
      if (writer.joinable()) writer.join();
    }
    pen.stop();
    ++pair;
    inlines.push_back(ms[0]);
    besides.push_back(ms[1]);
    ratios.push_back(ms[1] / ms[0]);
    cpuRatios.push_back(cpu[1] / cpu[0]);
  }
  state.counters["inline_ms"] = MedianOf(inlines);
  state.counters["beside_ms"] = MedianOf(besides);
  state.counters["snapshot_ms"] = MedianOf(snapshots);
  state.counters["ratio"] = MedianOf(ratios);
  state.counters["cpu_ratio"] = MedianOf(cpuRatios);
}

// The canvas changed to a side 64 pixels more or less each time, by
// change(paper, events, side), then composed and previewed as the window
// shows it.
template <class Change>
void MeasureCanvasChanges(benchmark::State& state, Change&& change) {
  const bool beside = state.range(0) != 0;
  StallDocument& doc = Shared();
  double worst = 0;
  bool grow = true;
  for (auto _ : state) {
    const int side = doc.paper.Width() + (grow ? 64 : -64);
    grow = !grow;
    worst += Measure([&](std::function<void()> done) {
      auto work = [&] {
        const bool ok = change(doc.paper, doc.events, side);
        doc.paper.RecompositeAll();
        SizePreviewImage(doc.paper);
        return ok;
      };
      if (beside)
        Beside(work, true, done);
      else
        work(), done();
    });
  }
  Report(state, worst);
}

void BM_Resize(benchmark::State& state) {
  MeasureCanvasChanges(state, [](TPaper& paper, TEventPacket& events, int side) {
    return ApplyCanvasResize(paper, events, false, side, side, 4);
  });
}

// Resampled.
void BM_Resolution(benchmark::State& state) {
  MeasureCanvasChanges(state, [](TPaper& paper, TEventPacket& events, int side) {
    return ApplyResample(paper, events, false, side, side);
  });
}

// A room of 3000 x 3000 (the largest) with eight layers: a member sends a
// whole-layer fill, a polygon of 65535 points that every row crosses and a
// layer offset, and the server's copy replays them through its tick.
// "Inline" applies each on the window's thread as the room did before;
// "Beside" as the program does now, on a worker with the document held.
struct RoomBenchHost : IRoomHost {
  bool beside = false;
  LongWork work;
  std::unique_ptr<Document> doc;
  Document* NewRoomDocument() override {
    doc = std::make_unique<Document>();
    return doc.get();
  }
  bool RunHeld(Document& d, const std::function<bool()>& job) override {
    if (!beside) return job();
    d.Busy = true;
    TFileProgress progress;
    const bool result = work.Run({QStringLiteral("bench"), false, true, nullptr}, progress, job);
    d.Busy = false;
    return result;
  }
};

struct RoomBenchLog : IRoomLog {
  void ClearLog() override {}
  void AddLine(const std::string&) override {}
  void SetMembers(const std::vector<std::string>&) override {}
};

struct RoomBenchCopy {
  explicit RoomBenchCopy(ITransport& t) : room(t, host, log, lobby, WireText("CP949")) {}
  RoomBenchHost host;
  RoomBenchLog log;
  ILobbyNotifier lobby;
  TNetRoom room;
  void Tick() {
    Document* d = room.Doc();
    // As the program's tick: a held document is not the tick's.
    if (!d || d->Busy) return;
    const int own = room.InRoom(*d) ? d->OwnIndex() : 0;
    if (!room.Receive(*d, own)) return;
    room.Merge(*d);
    room.Send(*d, own);
  }
};

void BM_RoomHeavyEvents(benchmark::State& state) {
  FakeNetwork net;
  FakeTransport transport(net, "10.0.0.1");
  TRoomSettings settings;
  settings.Port = 0;
  settings.ServerPassword = settings.ClientPassword = "pw";
  settings.Width = settings.Height = TNetRoom::kMaxSide;
  settings.MaxMembers = 4;
  settings.LayersPerMember = 2;
  RoomBenchCopy server(transport), member(transport);
  // Both copies run on this one thread here (each has its own in a room),
  // so both apply heavy events the same way.
  server.host.beside = member.host.beside = state.range(0) != 0;
  if (!server.room.StartServer(settings)) return state.SkipWithError("no room");
  settings.Port = server.room.RoomSocket->ListenPort();
  member.room.StartClient(settings);
  bool inTurn = false;
  auto turn = [&] {
    // A tick that fires while a held job waits returns at once, as the
    // program's does.
    if (inTurn) return;
    inTurn = true;
    net.Pump();
    for (RoomBenchCopy* c : {&server, &member}) {
      c->room.TimerStep();
      c->Tick();
    }
    inTurn = false;
  };
  for (int i = 0; i < 100000 && !(member.room.RoomPhase == rpInRoom && member.room.Doc() &&
                                  server.room.RoomPhase == rpInRoom);
       ++i)
    turn();
  if (!member.room.Doc()) return state.SkipWithError("the member did not join");
  const int side = TNetRoom::kMaxSide;
  const auto layer = static_cast<uint8_t>(member.room.Doc()->OwnIndex() * 2);
  std::vector<EventPoint> zigzag;
  for (int i = 0; i < 65535; ++i)
    zigzag.push_back({i % 2 ? side - 1 : 0, static_cast<int32_t>(int64_t{i} * side / 65535)});
  double worst = 0;
  for (auto _ : state) {
    TEventPacket& own = member.room.Doc()->OwnStream();
    own.AddFillRect(layer, 0, 0, side, side, 0x40, 0x80, 0xC0);
    own.AddFillPolygon(layer, zigzag, 0xC0, 0x20, 0x40);
    own.AddOffsetLayer(layer, 100, 50);
    Document& d = *server.room.Doc();
    TEventPacket& stream = d.Packets[static_cast<size_t>(member.room.Doc()->OwnIndex())];
    const int32_t goal = stream.Buffer.DataSize() + own.Buffer.DataSize() -
                         static_cast<int32_t>(member.room.SentUpTo);
    worst += Measure([&](std::function<void()> done) {
      // The tick as the program's driver runs it while room work is pending.
      auto* tick = new QTimer;
      tick->setInterval(0);
      QObject::connect(tick, &QTimer::timeout, [&, tick, done] {
        turn();
        if (stream.Buffer.ReadPos() >= goal && !d.Busy) {
          tick->stop();
          tick->deleteLater();
          done();
        }
      });
      tick->start();
    });
  }
  Report(state, worst);
}

// The recorded ten-minute session on the largest canvas, imported for
// replay in the window: until the window shows it and its replay begins.
// "Inline" reads the file, makes the canvas and composes it on the
// window's thread as the import once did; "Beside" is the program's own
// import through its menu.
const QString& SessionFile() {
  static const QString file = [] {
    const QString f = QString::fromStdString((Folder() / "session.wpe").string());
    session::Recorder r(Side(), Side());
    r.Record();
    r.Events.AddEndMark();
    SaveToFile(r.Events, f.toStdString());
    return f;
  }();
  return file;
}

void BM_ReplayImport(benchmark::State& state) {
  const bool beside = state.range(0) != 0;
  const QString file = SessionFile();
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto program = std::make_unique<ProgramWindow>(
        QString::fromStdString((Folder() / "recovery.wpb").string()));
    program->main->Loop.EventWait = true;  // one step at a time: the import is measured
    program->prompts.FileAnswers = {file};
    QCoreApplication::processEvents();
    state.ResumeTiming();
    auto paper = std::make_unique<TPaper>();
    worst += Measure([&](std::function<void()> done) {
      if (beside) {
        program->main->findChild<QAction*>("EventImportItem")->trigger();
        return done();
      }
      TEventPacket events;
      LoadFromFile(events, file.toStdString());
      TStroke brush;
      bool needRefresh = false;
      uint16_t code = 0;
      PlayEvent(*paper, events, brush, nullptr, needRefresh, code);
      paper->RecompositeAll();
      SizePreviewImage(*paper);
      done();
    });
    state.PauseTiming();
    if (beside && !program->main->ActiveDrawWindow()) state.SkipWithError("nothing imported");
    program.reset();
    paper.reset();
    state.ResumeTiming();
  }
  Report(state, worst);
}

// Inline and beside, Runs times each.
#define STALL_BENCH_RUNS(fn, Runs)                                                         \
  BENCHMARK(fn)->ArgName("beside")->Arg(0)->Arg(1)->Iterations(Runs)->UseRealTime()->Unit( \
      benchmark::kMillisecond)
#define STALL_BENCH(fn) STALL_BENCH_RUNS(fn, 2)
STALL_BENCH(BM_Open);
STALL_BENCH(BM_Save);
STALL_BENCH(BM_RecoveryWhilePainting);
BENCHMARK(BM_RecoveryInlineVsBeside)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
STALL_BENCH(BM_Resize);
STALL_BENCH_RUNS(BM_Resolution, 1);
STALL_BENCH_RUNS(BM_RoomHeavyEvents, 1);
STALL_BENCH(BM_ReplayImport);

// The whole picture copied to the clipboard through the Edit menu, from the
// noisy document opened in the program's window. "Inline" composes it,
// previews it and converts it on the window's thread as the copy once did;
// "Beside" is the program's own copy. The coding of PNG and BMP runs on
// threads of its own in both and is not waited for.
void BM_Copy(benchmark::State& state) {
  const bool beside = state.range(0) != 0;
  const QString file = QString::fromStdString(SavedFile().string());
  auto program = std::make_unique<ProgramWindow>(
      QString::fromStdString((Folder() / "recovery.wpb").string()));
  program->prompts.FileAnswers = {file};
  program->main->findChild<QAction*>("FileOpenItem")->trigger();
  for (int i = 0; i < 6000 && !program->main->ActiveDrawWindow(); ++i) RunEventLoopFor(10);
  TDrawWindow* w = program->main->ActiveDrawWindow();
  if (!w || !w->Paper().IsInitialized()) return state.SkipWithError("nothing opened");
  QAction* copy = program->main->findChild<QAction*>("CopyItem");
  double worst = 0;
  for (auto _ : state) {
    worst += Measure([&](std::function<void()> done) {
      if (beside) {
        copy->trigger();
        return done();
      }
      TPaper& paper = w->Paper();
      paper.RecompositeAll();
      paper.UpdatePreviewAll();
      w->Redraw();
      QGuiApplication::clipboard()->setMimeData(
          new PictureMimeData(ClipboardPicture(paper.Composite)));
      done();
    });
  }
  QGuiApplication::clipboard()->clear();
  program.reset();
  Report(state, worst);
}
STALL_BENCH(BM_Copy);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The program has its windows by the time any long work starts: their
  // fonts and style are loaded, and no progress dialog pays for that.
  QLabel window(QStringLiteral("Quillorama"));
  window.show();
  QCoreApplication::processEvents();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
