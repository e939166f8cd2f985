// The worker pool and the work spread over it: every result must be the same
// bytes whatever the number of threads.
#include "engine/worker_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/block.h"
#include "engine/document_file.h"
#include "engine/event_packet.h"
#include "engine/layer_stack.h"
#include "engine/memory_budget.h"
#include "engine/paper.h"
#include "engine/selection.h"
#include "engine/tile_store.h"
#include "tests/engine/support/temp_dir.h"

namespace {

// Restores the machine's default count when a test ends.
struct ThreadCount {
  explicit ThreadCount(int n) { SetWorkerThreadCount(n); }
  ~ThreadCount() { SetWorkerThreadCount(0); }
};

TEST(WorkerPool, EveryPieceRunsOnceAndErrorsComeBack) {
  for (int threads : {1, 2, 4}) {
    ThreadCount count(threads);
    std::vector<std::atomic<int>> runs(1000);
    ParallelFor(runs.size(), [&](size_t i) {
      runs[i].fetch_add(1);
      // A pool inside a piece runs serially instead of waiting on itself.
      ParallelFor(3, [&](size_t) { runs[i].fetch_add(1); });
    });
    for (const auto& r : runs) ASSERT_EQ(r.load(), 4) << threads;
    EXPECT_THROW(ParallelFor(50,
                             [](size_t i) {
                               if (i == 17) throw std::runtime_error("piece");
                             }),
                 std::runtime_error);
    ParallelFor(0, [](size_t) { FAIL(); });
  }
  SetWorkerThreadCount(0);
  EXPECT_GE(WorkerThreadCount(), 1);
}

// The default is one thread per core the process may run on (taskset and
// container limits narrow it), not the machine's count nor a fixed cap; a
// setting above the cores is kept as asked.
TEST(WorkerPool, DefaultCountIsTheProcessAffinity) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  SetWorkerThreadCount(0);
  EXPECT_EQ(WorkerThreadCount(), std::clamp(CPU_COUNT(&set), 1, 256));
  {
    ThreadCount count(12);
    EXPECT_EQ(WorkerThreadCount(), 12);
    std::vector<std::atomic<int>> runs(500);
    ParallelFor(runs.size(), [&](size_t i) { runs[i].fetch_add(1); });
    for (const auto& r : runs) ASSERT_EQ(r.load(), 1);
  }
  SetWorkerThreadCount(100000);
  EXPECT_EQ(WorkerThreadCount(), 256);
  SetWorkerThreadCount(-3);  // as 0
  EXPECT_EQ(WorkerThreadCount(), std::clamp(CPU_COUNT(&set), 1, 256));
}

// A textured document of several layers in every mode, some at part
// opacity, with a size that is not a multiple of the tile.
void Paint(TPaper& doc) {
  ASSERT_TRUE(doc.Init("threads", 1000, 777));
  TLayerMng& m = *doc.Layers;
  std::mt19937 rng(8);
  const uint8_t modes[] = {lmMultiply, lmAdd, lmSubtract, lmMultiply, lmNone, lmMultiply};
  for (int i = 0; i < 6; ++i) {
    if (i > 0) m.AddLayer(modes[i]);
    TBlockImage& img = m.GetLayer(i)->LayerImage();
    for (int k = 0; k < 6; ++k)
      img.FillRect(int(rng() % 1000), int(rng() % 777), 30 + int(rng() % 400),
                   30 + int(rng() % 300), TPixel(rng()) | 0xFF000000u);
    const int nx = int(rng() % 800), ny = int(rng() % 600);
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 190; ++x) img.SetPixel(nx + x, ny + y, TPixel(rng() & 0xFFFFFF));
    m.SetOpacity(i, uint8_t(i % 2 ? 170 : 255));
  }
}

std::vector<uint8_t> CompositeBytes(const TPaper& doc) {
  std::vector<uint8_t> out;
  for (int y = 0; y < doc.Height(); ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(doc.Composite.Row(y));
    out.insert(out.end(), row, row + 4 * doc.Width());
  }
  return out;
}

std::vector<TPixel> LayerPixels(const TBlockImage& img) {
  std::vector<TPixel> out;
  for (int y = 0; y < img.StoreHeight(); ++y)
    for (int x = 0; x < img.StoreWidth(); ++x) out.push_back(img.GetPixel(x, y));
  out.push_back(static_cast<TPixel>(img.TileCount()));
  return out;
}

struct Outcome {
  std::vector<uint8_t> composite, file, reopened;
  std::vector<std::vector<TPixel>> layers;
  std::vector<uint8_t> inverted, resampled, turned, flipped, polygon;
};

Outcome RunWith(int threads, const TempDir& dir) {
  ThreadCount count(threads);
  Outcome o;
  TPaper doc;
  Paint(doc);
  doc.RecompositeAll();
  o.composite = CompositeBytes(doc);
  TEventPacket events;
  events.AddNewPaper(1000, 777);
  std::string name = "t";
  name += std::to_string(threads);
  name += ".wpb";
  const auto file = dir / name;
  EXPECT_TRUE(SaveToFile(doc, file, events));
  o.file = ReadBytes(file);
  TPaper opened;
  TEventPacket read;
  EXPECT_TRUE(LoadFromFile(opened, file, read).Loaded);
  opened.RecompositeAll();
  o.reopened = CompositeBytes(opened);
  for (int i = 0; i <= opened.Layers->LastIndex(); ++i) {
    o.layers.push_back(LayerPixels(opened.Layers->GetLayer(i)->LayerImage()));
    o.layers.back().push_back(opened.Layers->GetLayer(i)->Thumbnail().GetPixel(3, 3));
  }
  opened.Layers->GetLayer(0)->NegaPosi();
  opened.RecompositeAll();
  o.inverted = CompositeBytes(opened);
  EXPECT_TRUE(opened.Resample(1300, 555));
  opened.RecompositeAll();
  o.resampled = CompositeBytes(opened);
  EXPECT_TRUE(opened.Rotate90(true));
  EXPECT_TRUE(opened.Rotate90(true));
  EXPECT_TRUE(opened.Rotate90(false));
  opened.RecompositeAll();
  o.turned = CompositeBytes(opened);
  opened.Layers->UpsideDownVisible();
  opened.Layers->MirrorVisible();
  opened.Layers->Rotate180(2);
  opened.RecompositeAll();
  o.flipped = CompositeBytes(opened);
  std::mt19937 rng(3);
  std::vector<TPoint> pts(300);
  for (TPoint& p : pts) p = {int(rng() % 600) - 20, int(rng() % 1400) - 20};
  opened.Layers->FillPolygon(0, *opened.Selection, pts, 0x336699);
  opened.Layers->ErasePolygon(1, *opened.Selection, std::span(pts).subspan(0, 40));
  opened.RecompositeAll();
  o.polygon = CompositeBytes(opened);
  return o;
}

TEST(WorkerPool, ComposeSaveOpenAndCanvasStepsAreTheSameBytesForAnyThreadCount) {
  TempDir dir;
  const Outcome one = RunWith(1, dir);
  // More threads than pieces of some passes, and more than the cores.
  for (int threads : {2, 3, 4, 7, 16}) {
    const Outcome many = RunWith(threads, dir);
    EXPECT_EQ(one.composite, many.composite) << threads;
    EXPECT_EQ(one.file, many.file) << threads;
    EXPECT_EQ(one.reopened, many.reopened) << threads;
    EXPECT_EQ(one.layers, many.layers) << threads;
    EXPECT_EQ(one.inverted, many.inverted) << threads;
    EXPECT_EQ(one.resampled, many.resampled) << threads;
    EXPECT_EQ(one.turned, many.turned) << threads;
    EXPECT_EQ(one.flipped, many.flipped) << threads;
    EXPECT_EQ(one.polygon, many.polygon) << threads;
  }
  // What was saved is what was shown.
  EXPECT_EQ(one.composite, one.reopened);
}

// Layers of noise whose runs take many chunks of the save and several blocks
// of the open: the coders of later layers keep their bytes while an earlier
// layer is written, and wait once they keep too many; the file and what it
// opens to are the same for any thread count.
TEST(WorkerPool, NoisyLayersSaveAndOpenTheSameBytesForAnyThreadCount) {
  TempDir dir;
  TPaper doc;
  ASSERT_TRUE(doc.Init("noise", 1000, 1000));
  TLayerMng& m = *doc.Layers;
  std::mt19937 rng(12);
  TPX noise(1000, 1000);
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      ASSERT_TRUE(m.AddLayer(uint8_t(i % 3)));
    }
    for (int y = 0; y < 1000; ++y)
      for (int x = 0; x < 1000; ++x) noise.Row(y)[x] = TPixel(rng()) | 0xFF000000u;
    // A blank band, so some tiles are not made when the file is opened.
    for (int y = 300 + 40 * i; y < 420 + 40 * i; ++y)
      for (int x = 0; x < 1000; ++x) noise.Row(y)[x] = m.GetLayer(i)->GetBlankColor();
    m.GetLayer(i)->LayerImage().LoadFromTPX(noise);
  }
  using Bytes = std::vector<uint8_t>;
  std::vector<Bytes> coded;
  for (int i = 0; i < 6; ++i) coded.push_back(EncodeLayerImage(m.GetLayer(i)->LayerImage()));
  TEventPacket events;
  events.AddNewPaper(1000, 1000);
  Bytes first;
  for (int threads : {1, 2, 4, 9}) {
    SCOPED_TRACE(threads);
    ThreadCount count(threads);
    const auto file = dir / std::string("n").append(std::to_string(threads)).append(".wpb");
    ASSERT_TRUE(SaveToFile(doc, file, events));
    const Bytes bytes = ReadBytes(file);
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first);
    TPaper opened;
    TEventPacket read;
    const TWpbLoadResult r = LoadFromFile(opened, file, read);
    ASSERT_TRUE(r.Loaded);
    EXPECT_EQ(r.Warning, TWpbWarning::None);
    ASSERT_EQ(opened.Layers->LastIndex(), 5);
    for (int i = 0; i < 6; ++i) {
      const TBlockImage& img = opened.Layers->GetLayer(i)->LayerImage();
      EXPECT_EQ(EncodeLayerImage(img), coded[size_t(i)]) << i;
      EXPECT_LT(img.TileCount(), 16 * 16) << i;  // the blank band made no tiles
    }
  }
}

// Tiles of one colour throughout, as fills leave them, open as one tile per
// colour shared by all of them, as the fills had made them: the open holds
// the memory of the edges, not of the areas. The layers, what later writes
// do to them and the file saved again are the same as the painted
// document's, for any thread count.
TEST(WorkerPool, OneColourTilesOpenSharedAndTheSameForAnyThreadCount) {
  using Bytes = std::vector<uint8_t>;
  TempDir dir;
  TPaper doc;
  ASSERT_TRUE(doc.Init("fills", 1000, 700));  // edge tiles with slack
  TLayerMng& m = *doc.Layers;
  ASSERT_TRUE(m.AddLayer(lmMultiply));
  ASSERT_TRUE(m.AddLayer(lmAdd));
  m.FillRect(0, 0, 0, 1000, 700, 0x336699);
  m.FillRect(0, 100, 90, 330, 250, 0x00AA00);
  m.FillRect(1, 0, 0, 640, 640, 0x102030);
  std::mt19937 rng(5);
  for (int k = 0; k < 40; ++k)
    m.GetLayer(0)->LayerImage().SetPixel(int(rng() % 1000), int(rng() % 700), TPixel(rng()));
  // White whole tiles, blank in layer 0 but not in layer 2.
  m.FillRect(2, 64, 64, 256, 128, 0xFFFFFF);
  int painted = 0;
  for (int i = 0; i < 3; ++i) painted += m.GetLayer(i)->LayerImage().TileCount();
  TEventPacket none;
  const auto file = dir / "fills.wpb";
  ASSERT_TRUE(SaveToFile(doc, file, none));
  const Bytes saved = ReadBytes(file);
  auto writeSome = [](TLayerMng& l) {
    // Into tiles that share one: the others keep their colour.
    l.FillRect(0, 500, 500, 70, 9, 0xFEDCBA);
    l.GetLayer(1)->LayerImage().SetPixel(130, 130, 0x010203);
    l.FillRect(1, 0, 0, 64, 64, 0x445566);
  };
  writeSome(m);
  std::vector<Bytes> written;
  for (int i = 0; i < 3; ++i) written.push_back(EncodeLayerImage(m.GetLayer(i)->LayerImage()));
  for (int threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    ThreadCount count(threads);
    const int64_t held = TileMemoryStats().TilesInUse;
    TPaper opened;
    TEventPacket read;
    ASSERT_TRUE(LoadFromFile(opened, file, read).Loaded);
    TLayerMng& o = *opened.Layers;
    int slots = 0;
    for (int i = 0; i < 3; ++i) slots += o.GetLayer(i)->LayerImage().TileCount();
    EXPECT_EQ(slots, painted);
    // Layer 1's hundred tiles are one; of layer 0's, the edges of the green
    // rectangle and of the picture, and the tiles with a dot of their own.
    EXPECT_LT(TileMemoryStats().TilesInUse - held, slots / 2);
    const auto again = dir / std::string("again").append(std::to_string(threads)).append(".wpb");
    ASSERT_TRUE(SaveToFile(opened, again, none));
    EXPECT_EQ(ReadBytes(again), saved);
    writeSome(o);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(EncodeLayerImage(o.GetLayer(i)->LayerImage()), written[size_t(i)]) << i;
  }
}

// The memory budget decides an open layer by layer as one thread would,
// whatever the number of threads: layers decoded together on the workers
// count as full until they are decoded, and are decoded before a layer that
// would not fit that way is judged.
TEST(WorkerPool, TheMemoryBudgetRefusesTheSameFileForAnyThreadCount) {
  TempDir dir;
  TPaper doc;
  ASSERT_TRUE(doc.Init("x", 2000, 2000));
  for (int i = 1; i < 4; ++i) ASSERT_TRUE(doc.Layers->AddLayer(lmMultiply));
  // Squares of a colour each, across the tiles: an open can share no tile.
  for (int i = 0; i < 4; ++i)
    for (int y = 0; y < 2000; y += 50)
      for (int x = 0; x < 2000; x += 50)
        doc.Layers->FillRect(i, x, y, 50, 50, TPixel(i + 1) | TPixel(x / 50) << 8 | TPixel(y / 50) << 16);
  TEventPacket none;
  ASSERT_TRUE(SaveToFile(doc, dir / "full.wpb", none));
  // The pictures and about two full layers: the third layer does not fit.
  SetMemoryBudget(int64_t{60} << 20);
  for (int threads : {1, 4}) {
    ThreadCount count(threads);
    TPaper p;
    TEventPacket ev;
    const TWpbLoadResult r = LoadFromFile(p, dir / "full.wpb", ev);
    EXPECT_FALSE(r.Loaded) << threads;
    EXPECT_EQ(r.Warning, TWpbWarning::Unreadable) << threads;
    EXPECT_FALSE(p.IsInitialized()) << threads;
  }
  SetMemoryBudget(0);
  // Blank layers take no tiles: the same file with room for them opens.
  TPaper blank;
  ASSERT_TRUE(blank.Init("x", 2000, 2000));
  for (int i = 1; i < 4; ++i) ASSERT_TRUE(blank.Layers->AddLayer(lmMultiply));
  blank.Layers->FillRect(0, 0, 0, 2000, 2000, TPixel(1));
  ASSERT_TRUE(SaveToFile(blank, dir / "one.wpb", none));
  SetMemoryBudget(int64_t{60} << 20);
  for (int threads : {1, 4}) {
    ThreadCount count(threads);
    TPaper p;
    TEventPacket ev;
    EXPECT_TRUE(LoadFromFile(p, dir / "one.wpb", ev).Loaded) << threads;
  }
  SetMemoryBudget(0);
}

}  // namespace

// While a file written beside the window holds workers for a long piece,
// the window's own work still runs on more than one thread (it used to run
// every piece on its own thread until the file was written).
TEST(WorkerPool, WorkBesideALongJobStillGetsWorkers) {
  ThreadCount count(4);
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};
  std::thread writer([&] {
    ParallelFor(4, [&](size_t) {
      holding.fetch_add(1);
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (holding.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Each piece waits until a second thread has taken one, 30 s at most in all.
  std::mutex m;
  std::vector<std::thread::id> seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto twoThreads = [&] {
    for (;;) {
      {
        std::lock_guard<std::mutex> l(m);
        if (std::find(seen.begin(), seen.end(), std::this_thread::get_id()) == seen.end())
          seen.push_back(std::this_thread::get_id());
        if (seen.size() >= 2) return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::atomic<int> failed{0};
  ParallelFor(8, [&](size_t) {
    if (!twoThreads()) failed.fetch_add(1);
  });
  EXPECT_EQ(failed.load(), 0);
  release.store(true);
  writer.join();
}

TEST(WorkerPool, TwoThreadsAtOnceEachGetEveryPieceOnce) {
  // A file written beside the window holds the workers; the window's own
  // work meanwhile runs its pieces itself instead of waiting.
  ThreadCount count(4);
  std::vector<std::atomic<int>> a(20000), b(20000);
  std::thread other([&] {
    for (int k = 0; k < 20; ++k) ParallelFor(a.size(), [&](size_t i) { a[i].fetch_add(1); });
  });
  for (int k = 0; k < 20; ++k) ParallelFor(b.size(), [&](size_t i) { b[i].fetch_add(1); });
  other.join();
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].load(), 20);
    ASSERT_EQ(b[i].load(), 20);
  }
}
