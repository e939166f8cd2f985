/*
 * Works out the byte limit a document may hold and the tile-byte estimates that callers weigh
 * against it. A limit installed by SetMemoryBudget wins; otherwise the limit is half of physical
 * memory.
 */
#include "engine/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "engine/tile_size.h"

namespace {
// 0: the default.
std::atomic<int64_t> g_limit{0};
}  // namespace

int64_t DefaultMemoryBudget() {
  // Worked out once per process and reused by every later call.
  static const int64_t bytes = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return int64_t{1} << 30;
    return int64_t{pages} * pageSize / 2;
  }();
  return bytes;
}

int64_t MemoryBudget() {
  const int64_t limit = g_limit.load(std::memory_order_relaxed);
  return limit > 0 ? limit : DefaultMemoryBudget();
}

void SetMemoryBudget(int64_t Bytes) {
  g_limit.store(Bytes > 0 ? Bytes : 0);
}

int64_t FullLayerBytes(int64_t W, int64_t H) {
  if (W <= 0 || H <= 0) return 0;
  // The valid tiles: columns 0..W div 64, rows 0..H div 64.
  return ((W >> 6) + 1) * ((H >> 6) + 1) * TileMemoryBytes;
}

int64_t RectTileBytes(int64_t W, int64_t H, int64_t X, int64_t Y, int64_t RW, int64_t RH) {
  const int64_t x0 = std::max<int64_t>(X, 0), y0 = std::max<int64_t>(Y, 0);
  const int64_t x1 = std::min(X + std::max<int64_t>(RW, 0), W);
  const int64_t y1 = std::min(Y + std::max<int64_t>(RH, 0), H);
  if (x1 <= x0 || y1 <= y0) return 0;
  // Counts the 64-pixel tile columns and rows the clipped rectangle touches. For example, X=60 and
  // RW=10 clip to [60,70), which spans columns 0 and 1, so two columns.
  return ((x1 - 1) / 64 - x0 / 64 + 1) * ((y1 - 1) / 64 - y0 / 64 + 1) * TileMemoryBytes;
}
