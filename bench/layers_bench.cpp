// Layer stack costs that users feel: the memory a large layered document
// holds when most layers are blank or sparsely painted (tiles exist only
// where something was drawn), and the time of one undo of a stroke. Memory
// figures count the heap and the tile store's chunks, which come straight
// from the system (mmap) and which mallinfo2 does not see.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>

#include "engine/layer_stack.h"
#include "engine/tile_store.h"

namespace {

constexpr int kSide = 4096;
constexpr int kStroke = 512;

int64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// Bytes the tile store holds from the system, after giving back its empty
// chunks so that only live tiles' chunks count.
int64_t TileChunks() {
  TrimTileMemory();
  return TileMemoryStats().ChunkBytes;
}

// A pen-like stroke: discs of radius 6 every 2 pixels along a diagonal that
// spans a Side x Side box at (X, Y).
void DrawStroke(TBlockImage& image, int X, int Y, int Side, TPixel Color) {
  for (int i = 0; i <= Side; i += 2)
    image.DrawDisc(Color, false, float(X + i), float(Y + i * 3 / 4), 6.0f, 1.0f);
}

// 24 layers of 4096 x 4096: every third layer carries three strokes, the
// others stay blank. Reports the program's own memory figure and what the
// heap really holds, in total and per blank layer.
void BM_SparseDocumentMemory(benchmark::State& state) {
  int64_t figure = 0, heap = 0, tiles = 0, blankLayer = 0, undo = 0;
  for (auto _ : state) {
    const int64_t before = HeapInUse();
    const int64_t tilesBefore = TileChunks();
    auto stack = std::make_unique<TLayerMng>(kSide, kSide);
    while (stack->CanAddLayer()) stack->AddLayer(stack->LayerCount() % 3 == 1 ? lmAdd : lmMultiply);
    for (int i = 0; i < MaxLayers; i += 3) {
      for (int s = 0; s < 3; ++s) {
        const int x = 300 + 1000 * s + 40 * i, y = 200 + 1100 * s;
        stack->PushUndoRect(i, x - 8, y - 8, kStroke + 16, kStroke + 16);
        DrawStroke(*stack->GetLayerImage(i), x, y, kStroke, 0xFF203040 + i);
      }
      stack->CompactLayer(i);
    }
    stack->SelectLayer(0);
    figure = stack->MemorySize();
    undo = stack->UndoMemorySize();
    heap = HeapInUse() - before;
    tiles = TileChunks() - tilesBefore;

    const int64_t beforeBlank = HeapInUse();
    auto single = std::make_unique<TLayerMng>(kSide, kSide);
    const int64_t oneLayer = HeapInUse() - beforeBlank;
    single->AddLayer(lmMultiply);
    blankLayer = HeapInUse() - beforeBlank - oneLayer;
    benchmark::DoNotOptimize(stack.get());
  }
  state.counters["MemorySize_MB"] = double(figure) / (1 << 20);
  state.counters["UndoMemory_MB"] = double(undo) / (1 << 20);
  state.counters["Heap_MB"] = double(heap) / (1 << 20);
  state.counters["TileChunks_MB"] = double(tiles) / (1 << 20);
  state.counters["HeapAndTiles_MB"] = double(heap + tiles) / (1 << 20);
  state.counters["BlankLayer_KB"] = double(blankLayer) / 1024;
}
BENCHMARK(BM_SparseDocumentMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

// One undo of a 512 x 512 stroke on a 4096 x 4096 layer that also holds
// other strokes: the snapshot goes back into the layer and its working copy,
// both are compacted over the rectangle and the thumbnail redrawn over it.
void BM_UndoStroke512(benchmark::State& state) {
  TLayerMng stack(kSide, kSide);
  DrawStroke(*stack.GetLayerImage(0), 100, 100, 3000, 0xFF102030);
  stack.CompactLayer(0);
  stack.FlowCache().Refresh(0, *stack.GetLayerImage(0));
  const int x = 1500, y = 700;
  for (auto _ : state) {
    state.PauseTiming();
    stack.PushUndoRect(0, x, y, kStroke, kStroke);
    // The stroke as its end leaves it: in the working copy and the layer.
    DrawStroke(*stack.GetFlowImage(0), x + 6, y + 6, kStroke - 12, 0xFF804020);
    stack.GetFlowImage(0)->CopyRectToBlock(*stack.GetLayerImage(0), x, y, kStroke, kStroke, x, y);
    state.ResumeTiming();
    int rx, ry, rw, rh;
    stack.Undo(0, rx, ry, rw, rh);
    benchmark::DoNotOptimize(rw);
  }
}
BENCHMARK(BM_UndoStroke512)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// Selecting another layer stores its working copy: the image tiles are
// copied and a full-size coverage mask is prepared.
void BM_SelectLayer(benchmark::State& state) {
  TLayerMng stack(kSide, kSide);
  stack.AddLayer(lmMultiply);
  DrawStroke(*stack.GetLayerImage(0), 100, 100, 3000, 0xFF102030);
  int next = 0;
  for (auto _ : state) {
    stack.SelectLayer(next);
    next ^= 1;
  }
}
BENCHMARK(BM_SelectLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
