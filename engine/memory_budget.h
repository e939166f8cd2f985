// The memory budget: how many bytes one document's layers, undo snapshots and
// working copies may hold. Every reader of outside input (the document file,
// the replay of an event file or a peer's stream, pictures) asks it before an
// allocation whose size the input chooses, so that a few bytes of input can
// never ask for more memory than the machine has: such an input gets its
// reader's refusal instead of an allocation failure that ends the program.
//
// The limit is a setting ("MemoryBudget", in MiB); by default half of the
// machine's memory.
#pragma once
#include <cstdint>
#include <unordered_set>

#include "engine/tile_size.h"

// The limit in force, in bytes.
int64_t MemoryBudget();
// Installs a limit; 0 or less restores the default.
void SetMemoryBudget(int64_t Bytes);
// Half of the machine's physical memory (1 GiB when it cannot be told).
int64_t DefaultMemoryBudget();

// The bytes of a W x H layer image with every tile present: the most one
// image, snapshot or working copy of that size can hold.
int64_t FullLayerBytes(int64_t W, int64_t H);
// The bytes of the tiles a rectangle touches, clipped to a W x H canvas.
int64_t RectTileBytes(int64_t W, int64_t H, int64_t X, int64_t Y, int64_t RW, int64_t RH);

// The tile bytes of blocks that may share tiles (a layer, its undo
// snapshots, its working copy): each tile counted once, whatever holds it,
// so that the count is what the document really holds.
class TTileTally {
 public:
  // The bytes of Block's tiles not counted before (they are counted now).
  // Block is an image block (engine/block.h); a template so that counting
  // needs only the tile measures, not the blocks.
  template <class Block>
  int64_t Add(const Block& B) {
    int64_t tiles = 0;
    B.ForEachTile([&](const void* Tile, bool Shared) {
      if (!Shared || Shared_.insert(Tile).second) ++tiles;
    });
    return tiles * TileMemoryBytes;
  }

 private:
  // Only tiles that more than one block holds can come back.
  std::unordered_set<const void*> Shared_;
};

// Keeps a document within the budget without counting its memory at every
// step: counting walks every tile table of every layer and snapshot, so the
// meter counts exactly only when the estimates granted since the last count
// could reach the limit, or once they add up to a sixteenth of it (so that
// changes made meanwhile by other means are seen in time).
class TMemoryMeter {
 public:
  // True when a step that may add up to More bytes can be taken by a
  // document that holds InUse() bytes now; the estimate is then granted.
  // False (nothing granted) when it would pass the budget.
  template <class Count>
  bool Allow(int64_t More, Count&& InUse) {
    const int64_t limit = MemoryBudget();
    if (More < 0) More = 0;
    if (More > limit) return false;
    if (Counted_ < 0 || Granted_ + More > limit / 16 || Counted_ + Granted_ + More > limit) {
      Counted_ = InUse();
      Granted_ = 0;
    }
    if (Counted_ + More > limit) return false;
    Granted_ += More;
    return true;
  }
  // Forget the last count (the document was replaced or shrank).
  void Reset() {
    Counted_ = -1;
    Granted_ = 0;
  }

 private:
  int64_t Counted_ = -1;
  int64_t Granted_ = 0;
};
