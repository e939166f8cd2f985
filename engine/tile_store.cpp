#include "engine/tile_store.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "engine/memory_budget.h"
#include "engine/worker_pool.h"

namespace {

constexpr size_t kChunkBytes = size_t{2} << 20;
#if defined(__SANITIZE_ADDRESS__)
// Poisoned bytes before every tile (and after the last); larger than a
// tile's row, so that a row written one row too far lands in them.
constexpr size_t kRedZone = 1024;
#else
constexpr size_t kRedZone = 0;
#endif
// Wholly free chunks kept for reuse, per tile size, before further ones go
// back to the system; beyond these, free chunks are kept while they hold no
// more than the tiles in use. A whole-layer step drops a layer's worth of
// snapshot or working tiles and takes as many again at the next step: memory
// fresh from the system costs a fault and the kernel's zeroing per page,
// several times what copying the layer costs, so that much stays ready (and
// never more than half the memory budget, which counts only tiles in use).
constexpr uint32_t kSpareChunks = 16;

struct Chunk {
  uint8_t* Base = nullptr;
  uint32_t Slots = 0;
  uint32_t FreeCount = 0;
  // The free slots, a stack: the tile dropped last is taken first, while its
  // memory is still warm.
  std::vector<uint16_t> Free;
  // Place in its size's list of chunks with a free slot; npos when full.
  size_t PartialAt = SIZE_MAX;
};

struct SizeClass {
  size_t Bytes = 0;
  size_t Stride = 0;
  uint32_t SlotsPerChunk = 0;
  std::vector<Chunk*> Partial;
  uint32_t Spare = 0;
  // Free slots over all chunks of this size.
  int64_t FreeSlots = 0;

  explicit SizeClass(size_t bytes)
      : Bytes(bytes),
        Stride(bytes + kRedZone),
        SlotsPerChunk(static_cast<uint32_t>((kChunkBytes - kRedZone) / (bytes + kRedZone))) {}

  uint8_t* Slot(const Chunk& c, uint32_t k) const { return c.Base + kRedZone + k * Stride; }
  uint32_t IndexOf(const Chunk& c, const void* p) const {
    return static_cast<uint32_t>((static_cast<const uint8_t*>(p) - c.Base - kRedZone) / Stride);
  }
  void AddPartial(Chunk* c) {
    c->PartialAt = Partial.size();
    Partial.push_back(c);
  }
  void RemovePartial(Chunk* c) {
    Chunk* last = Partial.back();
    Partial[c->PartialAt] = last;
    last->PartialAt = c->PartialAt;
    Partial.pop_back();
    c->PartialAt = SIZE_MAX;
  }
};

// Count chunks in one chunk-aligned mapping (so a tile's chunk is found
// from its address), asked to come as huge pages; not yet faulted in.
uint8_t* MapChunks(size_t Count) {
  const size_t bytes = Count * kChunkBytes;
  void* p = mmap(nullptr, bytes + kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (begin + kChunkBytes - 1) & ~(uintptr_t{kChunkBytes} - 1);
  if (aligned > begin) munmap(p, aligned - begin);
  const uintptr_t end = begin + bytes + kChunkBytes, alignedEnd = aligned + bytes;
  if (end > alignedEnd) munmap(reinterpret_cast<void*>(alignedEnd), end - alignedEnd);
  uint8_t* base = reinterpret_cast<uint8_t*>(aligned);
  madvise(base, bytes, MADV_HUGEPAGE);  // a hint: it may be refused
  return base;
}

// The chunk is faulted in at once rather than a page at a time as its tiles
// are first written (older kernels refuse, and fault as before).
void FaultInChunk(uint8_t* Base) {
#if defined(MADV_POPULATE_WRITE)
  madvise(Base, kChunkBytes, MADV_POPULATE_WRITE);
#else
  (void)Base;
#endif
}

uint8_t* MapChunk() {
  uint8_t* base = MapChunks(1);
  if (!base) return nullptr;
  FaultInChunk(base);
  ASAN_POISON_MEMORY_REGION(base, kChunkBytes);
  return base;
}

// The chunk's record, every slot free; nullptr when it cannot be had.
Chunk* NewChunk(uint8_t* Base, uint32_t Slots) {
  auto* c = new (std::nothrow) Chunk;
  if (!c) return nullptr;
  try {
    c->Base = Base;
    c->Slots = Slots;
    c->Free.resize(Slots);
  } catch (...) {
    delete c;
    return nullptr;
  }
  for (uint32_t k = 0; k < Slots; ++k) c->Free[k] = static_cast<uint16_t>(Slots - 1 - k);
  c->FreeCount = Slots;
  return c;
}

void UnmapChunk(uint8_t* base) {
  // The addresses may be mapped again by anyone: they must not stay poisoned.
  ASAN_UNPOISON_MEMORY_REGION(base, kChunkBytes);
  munmap(base, kChunkBytes);
}

class Store {
 public:
  void* Take(size_t bytes) {
    SizeClass& s = ClassOf(bytes);
    std::unique_lock<std::mutex> lock(mutex_);
    if (s.Partial.empty()) {
      // Mapping takes a moment; other threads keep taking meanwhile.
      lock.unlock();
      uint8_t* base = MapChunk();
      if (!base) throw std::bad_alloc();
      Chunk* c = NewChunk(base, s.SlotsPerChunk);
      lock.lock();
      if (!c || !Adopt(s, c)) {
        lock.unlock();
        delete c;
        UnmapChunk(base);
        throw std::bad_alloc();
      }
    }
    Chunk* c = s.Partial.back();
    if (c->FreeCount == c->Slots) --s.Spare;
    const uint16_t k = c->Free[--c->FreeCount];
    if (c->FreeCount == 0) s.RemovePartial(c);
    --s.FreeSlots;
    ++inUse_;
    inUseBytes_ += static_cast<int64_t>(s.Bytes);
    lock.unlock();
    uint8_t* p = s.Slot(*c, k);
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    return p;
  }

  void Give(void* p, size_t bytes) noexcept {
    SizeClass& s = ClassOf(bytes);
    const uintptr_t base = reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{kChunkBytes} - 1);
    uint8_t* drop = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = chunks_.find(base);
      if (it == chunks_.end()) std::abort();  // not tile memory: a fault of the caller
      Chunk* c = it->second;
      // Poisoned before another thread can take it again.
      ASAN_POISON_MEMORY_REGION(p, bytes);
      if (c->FreeCount == 0) s.AddPartial(c);
      c->Free[c->FreeCount++] = static_cast<uint16_t>(s.IndexOf(*c, p));
      ++s.FreeSlots;
      --inUse_;
      inUseBytes_ -= static_cast<int64_t>(s.Bytes);
      if (c->FreeCount == c->Slots) {
        const int64_t spareBytes = static_cast<int64_t>(small_.Spare + large_.Spare + 1) *
                                   static_cast<int64_t>(kChunkBytes);
        if (s.Spare < kSpareChunks || spareBytes <= std::min(inUseBytes_, MemoryBudget() / 2)) {
          ++s.Spare;
        } else {
          s.RemovePartial(c);
          s.FreeSlots -= c->Slots;
          chunks_.erase(it);
          drop = c->Base;
          delete c;
          chunkBytes_ -= static_cast<int64_t>(kChunkBytes);
        }
      }
    }
    if (drop) UnmapChunk(drop);
  }

  void Trim() {
    std::vector<uint8_t*> drop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (SizeClass* s : {&small_, &large_}) {
        for (size_t i = s->Partial.size(); i-- > 0;) {
          Chunk* c = s->Partial[i];
          if (c->FreeCount != c->Slots) continue;
          s->RemovePartial(c);
          s->FreeSlots -= c->Slots;
          chunks_.erase(reinterpret_cast<uintptr_t>(c->Base));
          drop.push_back(c->Base);
          delete c;
          chunkBytes_ -= static_cast<int64_t>(kChunkBytes);
        }
        s->Spare = 0;
      }
    }
    for (uint8_t* base : drop) UnmapChunk(base);
  }

  void Reserve(size_t bytes, int64_t count) noexcept {
    SizeClass& s = ClassOf(bytes);
    size_t missing = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count <= s.FreeSlots) return;
      missing = static_cast<size_t>((count - s.FreeSlots + s.SlotsPerChunk - 1) / s.SlotsPerChunk);
    }
    // Never more than the budget holds; a single chunk comes as well from
    // the first tile taken.
    if (missing < 2 ||
        static_cast<int64_t>(missing) > MemoryBudget() / static_cast<int64_t>(kChunkBytes))
      return;
    uint8_t* base = MapChunks(missing);
    if (!base) return;
    // Mapped as one and faulted in side by side: each piece only reads the
    // mapping, so the workers do not wait on each other in the kernel.
    try {
      ParallelFor(missing, [&](size_t i) { FaultInChunk(base + i * kChunkBytes); });
    } catch (...) {
      // Not faulted in: the pages come as the tiles are first written.
    }
    ASAN_POISON_MEMORY_REGION(base, missing * kChunkBytes);
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < missing; ++i) {
      uint8_t* chunk = base + i * kChunkBytes;
      Chunk* c = NewChunk(chunk, s.SlotsPerChunk);
      if (!c || !Adopt(s, c)) {
        delete c;
        UnmapChunk(chunk);
      }
    }
  }

  TTileMemoryStats Stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {inUse_, chunkBytes_, small_.FreeSlots, large_.FreeSlots};
  }

 private:
  // Enters a new chunk, every slot free; False when it cannot be recorded.
  // Under the lock.
  bool Adopt(SizeClass& s, Chunk* c) {
    const auto key = reinterpret_cast<uintptr_t>(c->Base);
    try {
      chunks_.emplace(key, c);
      s.AddPartial(c);
    } catch (...) {
      chunks_.erase(key);
      return false;
    }
    ++s.Spare;
    s.FreeSlots += c->Slots;
    chunkBytes_ += static_cast<int64_t>(kChunkBytes);
    return true;
  }

  SizeClass& ClassOf(size_t bytes) {
    if (bytes == SmallTileBytes) return small_;
    if (bytes == LargeTileBytes) return large_;
    std::abort();  // no other tile size exists
  }

  std::mutex mutex_;
  SizeClass small_{SmallTileBytes};
  SizeClass large_{LargeTileBytes};
  std::unordered_map<uintptr_t, Chunk*> chunks_;
  int64_t inUse_ = 0;
  int64_t inUseBytes_ = 0;
  int64_t chunkBytes_ = 0;
};

// Never destroyed: tiles held by objects that outlive every other static
// still give their memory back to it at exit.
Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

}  // namespace

void* TakeTileMemory(size_t Bytes) {
  return TheStore().Take(Bytes);
}

void GiveTileMemory(void* P, size_t Bytes) noexcept {
  TheStore().Give(P, Bytes);
}

void ReserveTileMemory(size_t Bytes, int64_t Count) noexcept {
  TheStore().Reserve(Bytes, Count);
}

void TrimTileMemory() {
  TheStore().Trim();
}

TTileMemoryStats TileMemoryStats() {
  return TheStore().Stats();
}
