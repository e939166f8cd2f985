#include "engine/tile_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engine/block.h"
#include "engine/channel.h"
#include "engine/memory_budget.h"
#include "engine/px.h"

// Tiles taken on several threads at once are distinct, aligned, keep what
// they hold, and their memory serves the next tiles once given back.
TEST(TileStore, TakesDistinctTilesOnAnyThreadAndReusesTheirMemory) {
  const int64_t before = TileMemoryStats().TilesInUse;
  constexpr int kThreads = 4, kEach = 600;  // several chunks per thread
  std::vector<std::vector<void*>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&taken, t] {
      for (int i = 0; i < kEach; ++i) {
        const size_t bytes = i % 3 == 0 ? SmallTileBytes : LargeTileBytes;
        auto* p = static_cast<uint8_t*>(TakeTileMemory(bytes));
        std::memset(p, t * 16 + i % 16, bytes);
        taken[size_t(t)].push_back(p);
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(TileMemoryStats().TilesInUse, before + kThreads * kEach);
  std::set<void*> all;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      auto* p = static_cast<uint8_t*>(taken[size_t(t)][size_t(i)]);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
      const size_t bytes = i % 3 == 0 ? SmallTileBytes : LargeTileBytes;
      ASSERT_TRUE(std::all_of(p, p + bytes, [&](uint8_t b) { return b == t * 16 + i % 16; }))
          << "tile " << i << " of thread " << t << " was written by another";
      all.insert(p);
    }
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});

  // Given back, the memory is taken again rather than fresh memory mapped.
  const int64_t held = TileMemoryStats().ChunkBytes;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      GiveTileMemory(taken[size_t(t)][size_t(i)], i % 3 == 0 ? SmallTileBytes : LargeTileBytes);
  EXPECT_EQ(TileMemoryStats().TilesInUse, before);
  std::vector<void*> again;
  for (int i = 0; i < 500; ++i) again.push_back(TakeTileMemory(LargeTileBytes));
  EXPECT_LE(TileMemoryStats().ChunkBytes, held);
  for (void* p : again) EXPECT_EQ(all.count(p), 1u);
  for (void* p : again) GiveTileMemory(p, LargeTileBytes);

  // Chunks without a tile go back to the system on request.
  TrimTileMemory();
  EXPECT_LT(TileMemoryStats().ChunkBytes, held);
}

// Planes of the tile size take their memory from the store and behave as any
// other plane: a mask tile made on reused memory is zero, copies are deep, an
// image tile made for writing holds what is written.
TEST(TileStore, TilePlanesBehaveAsPlanes) {
  const int64_t before = TileMemoryStats().TilesInUse;
  {
    auto dirty = std::make_unique<TChannel>(64, 64);
    dirty->Fill(0x5A);
    dirty.reset();
    TChannel mask(64, 64);  // most likely on the memory just given back
    EXPECT_EQ(TileMemoryStats().TilesInUse, before + 1);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_EQ(mask.GetPixel(x, y), 0);

    TPX tile(64, 64);
    EXPECT_EQ(tile.GetPixel(63, 63), 0xFF000000u);
    tile.SetPixel(3, 60, 0x12345678);
    TPX copy = tile;
    tile.SetPixel(3, 60, 0);
    EXPECT_EQ(copy.GetPixel(3, 60), 0x12345678u);
    EXPECT_EQ(copy.Row(60) - copy.GetBits(), ptrdiff_t{3} * 64);  // bottom-up rows
    TPX moved = std::move(copy);
    EXPECT_EQ(moved.GetPixel(3, 60), 0x12345678u);
    EXPECT_EQ(TileMemoryStats().TilesInUse, before + 3);

    TBlockImage block;
    block.SetSize(100, 100);
    TPX* t = block.NeedImageTileToWrite(1, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(block.NeedImageTileToWrite(1, 1), t);  // an existing tile as it is
    EXPECT_EQ(block.NeedImageTileToWrite(2, 0), nullptr);
    t->Fill(0x00ABCDEF);
    EXPECT_EQ(block.GetPixel(64, 127), 0x00ABCDEFu);
    block.FreeImageTile(1, 1);
    block.FreeImageTile(-1, 500);  // outside: nothing
    EXPECT_EQ(block.TileCount(), 0);
  }
  EXPECT_EQ(TileMemoryStats().TilesInUse, before);
}

#if defined(__SANITIZE_ADDRESS__)
// A write past either end of a tile, or into a tile given back, is caught as
// on the heap.
TEST(TileStoreDeathTest, OverrunsAreCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* p = static_cast<volatile uint8_t*>(TakeTileMemory(LargeTileBytes));
        p[LargeTileBytes] = 1;
      },
      "use-after-poison|buffer-overflow");
  EXPECT_DEATH(
      {
        auto* p = static_cast<volatile uint8_t*>(TakeTileMemory(SmallTileBytes));
        p[-1] = 1;
      },
      "use-after-poison|buffer-overflow");
  EXPECT_DEATH(
      {
        TPX tile(64, 64);
        tile.GetBits()[64 * 64 + 64] = 0;  // a row too far
      },
      "use-after-poison|buffer-overflow");
  EXPECT_DEATH(
      {
        auto* p = static_cast<volatile uint8_t*>(TakeTileMemory(LargeTileBytes));
        GiveTileMemory(const_cast<uint8_t*>(p), LargeTileBytes);
        p[100] = 1;
      },
      "use-after-poison|use-after-free");
}
#endif

// A whole layer's tiles given back while a document still holds as much are
// kept for the next step, which takes the same memory again instead of
// fresh pages from the system.
TEST(TileStore, KeepsALayersWorthOfFreeChunksWhileAsMuchIsInUse) {
  TrimTileMemory();
  const int64_t fresh = TileMemoryStats().ChunkBytes;
  constexpr int kHeld = 3000, kStep = 2500;  // tens of chunks each, more than 16
  auto takeMany = [](int n) {
    std::vector<void*> v;
    for (int i = 0; i < n; ++i) v.push_back(TakeTileMemory(LargeTileBytes));
    return v;
  };
  std::vector<void*> held = takeMany(kHeld), step = takeMany(kStep);
  const int64_t mapped = TileMemoryStats().ChunkBytes;
  const std::set<void*> stepMemory(step.begin(), step.end());
  for (int round = 0; round < 3; ++round) {
    for (void* p : step) GiveTileMemory(p, LargeTileBytes);
    EXPECT_EQ(TileMemoryStats().ChunkBytes, mapped) << "round " << round;
    step = takeMany(kStep);
    for (void* p : step) ASSERT_EQ(stepMemory.count(p), 1u) << "round " << round;
    EXPECT_EQ(TileMemoryStats().ChunkBytes, mapped);
  }
  for (void* p : step) GiveTileMemory(p, LargeTileBytes);
  for (void* p : held) GiveTileMemory(p, LargeTileBytes);
  TrimTileMemory();
  EXPECT_LE(TileMemoryStats().ChunkBytes, fresh);
}

// A reservation makes the asked-for tiles takeable without mapping a chunk
// (the mapping and its faults all happen in it), asks only for what is
// missing, and maps nothing beyond the memory budget; the memory then
// serves the tiles and goes back on request like any other.
TEST(TileStore, ReservesTheMissingTilesInOnePass) {
  TrimTileMemory();
  const int64_t fresh = TileMemoryStats().ChunkBytes;
  const int64_t budget = MemoryBudget();
  SetMemoryBudget(int64_t{8} << 20);
  ReserveTileMemory(LargeTileBytes, 2000);  // 31 MB: more than the budget
  EXPECT_EQ(TileMemoryStats().ChunkBytes, fresh);
  SetMemoryBudget(budget);

  constexpr int kTiles = 2000;
  std::vector<void*> held;
  for (int i = 0; i < 300; ++i) held.push_back(TakeTileMemory(LargeTileBytes));
  ReserveTileMemory(LargeTileBytes, kTiles);
  EXPECT_GE(TileMemoryStats().FreeLargeTiles, kTiles);
  const int64_t reserved = TileMemoryStats().ChunkBytes;
  // No more than a chunk beyond what the tiles need (with the sanitizer's
  // red zones, a sixteenth more).
  EXPECT_LE(reserved - fresh,
            int64_t{kTiles + 300} * int64_t{LargeTileBytes} * 17 / 16 + (int64_t{2} << 20));
  ReserveTileMemory(LargeTileBytes, kTiles);
  EXPECT_EQ(TileMemoryStats().ChunkBytes, reserved) << "nothing is missing now";

  std::vector<void*> step;
  for (int i = 0; i < kTiles; ++i) {
    auto* p = static_cast<uint8_t*>(TakeTileMemory(LargeTileBytes));
    std::memset(p, i & 255, LargeTileBytes);
    step.push_back(p);
  }
  EXPECT_EQ(TileMemoryStats().ChunkBytes, reserved);
  EXPECT_EQ(std::set<void*>(step.begin(), step.end()).size(), size_t{kTiles});
  for (void* p : step) GiveTileMemory(p, LargeTileBytes);
  for (void* p : held) GiveTileMemory(p, LargeTileBytes);
  TrimTileMemory();
  EXPECT_LE(TileMemoryStats().ChunkBytes, fresh);
}
