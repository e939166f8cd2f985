// Memory for tiles: the 64 x 64 planes that layers, undo snapshots, working
// copies and masks are made of. Documents make and drop tiles by the
// thousand (opening a file, an undo step, a replay), and memory fresh from
// the system costs a page fault every 4 KB; so tiles are carved from 2 MB
// chunks that ask for huge pages (one fault per chunk), and a dropped tile's
// memory is reused by the next tile made, without going back to the system.
//
// Chunks left with no tile in them are given back to the system beyond a
// few kept for reuse, and beyond as many bytes as the tiles in use hold (a
// whole-layer step drops and takes again a layer's worth at a time). The memory budget counts
// tiles, not chunks: the same tiles whichever thread made them and in whatever order.
//
// In builds with AddressSanitizer every tile has poisoned bytes on both
// sides and a dropped tile's memory is poisoned until it is taken again, so
// a write past a tile's end is caught as it would be on the heap.
#pragma once
#include <cstddef>
#include <cstdint>

// Tile memory comes in these sizes only: 64 x 64 bytes (mask tiles) and
// 64 x 64 pixels (image tiles).
inline constexpr size_t SmallTileBytes = 4096;
inline constexpr size_t LargeTileBytes = 16384;

// The memory of one tile of Bytes (SmallTileBytes or LargeTileBytes), aligned
// to 64 bytes. Its content is unspecified. Thread-safe; throws
// std::bad_alloc when no memory can be had.
void* TakeTileMemory(size_t Bytes);
// Gives back memory from TakeTileMemory with the same Bytes. Thread-safe.
void GiveTileMemory(void* P, size_t Bytes) noexcept;

// Makes sure Count tiles of Bytes can be taken without going to the system
// a chunk at a time: a whole-layer step about to write a layer's worth of
// new tiles asks first, and the chunks missing are mapped as one and
// faulted in on the workers (chunk by chunk from the workers themselves,
// each mapping in turn, costs several times as much). Asks only for what
// is missing; failing quietly leaves the tiles to be mapped as they are
// taken. Not for a piece of a ParallelFor (it would fault in serially).
void ReserveTileMemory(size_t Bytes, int64_t Count) noexcept;

// Gives every chunk that holds no tile back to the system (benchmarks start
// from fresh memory this way; the program never needs to).
void TrimTileMemory();

struct TTileMemoryStats {
  int64_t TilesInUse = 0;
  // Bytes of chunks held from the system, in use or kept for reuse.
  int64_t ChunkBytes = 0;
  // Tiles of each size that can be taken without mapping a chunk.
  int64_t FreeSmallTiles = 0;
  int64_t FreeLargeTiles = 0;
};
TTileMemoryStats TileMemoryStats();
