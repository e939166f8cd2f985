// The tile grid's measures: the side of a tile, the grid's side in tiles and
// the bytes one image tile holds. Apart from engine/block.h so that what only
// counts tiles (the memory budget) need not see the blocks themselves.
#pragma once
#include <cstdint>

constexpr int TileSize = 64;
constexpr int TileGridSize = 100;
// Width div 64 must stay below the grid size; one more pixel would make tile
// index 100 valid and address past the grid.
constexpr int MaxBlockSize = TileGridSize * TileSize - 1;
constexpr int64_t TileMemoryBytes = 16384;

// Floor division and floor remainder by the tile size, also for negatives
// (-1 lies in tile -1 at offset 63).
constexpr int TileIndexOf(int v) {
  return v >> 6;
}
constexpr int TileOffsetOf(int v) {
  return v & 63;
}
