// Sparse picture-sized images: a fixed grid of 64 x 64 tiles that exist only
// where something was written. A missing tile reads as the block's blank
// colour (image blocks) or as 0 (mask blocks).
//
// Tiles may be shared with a snapshot (ShareTilesTo): the document's file is
// then written from the snapshot on another thread while the pen goes on.
// Every way to a writable tile (the non-const GetTile, NeedTile) first gives
// the block its own copy of a shared tile, so a snapshot never changes.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/channel.h"
#include "engine/px.h"
#include "engine/tile_size.h"

static_assert(TileSize == PlaneTileSide, "tiles take their memory from the tile store");

// Tile columns (or rows) touched by Len pixels from Start; 0 when Len <= 0.
int TileSpan(int Start, int Len);
int64_t TileCountOfRect(int X, int Y, int W, int H);

// Pixels Lo..Hi (inclusive) of row Y.
struct TRowRun {
  int Y = 0;
  int Lo = 0;
  int Hi = 0;
};

// One piece of a rectangle cut at tile borders.
struct TTilePart {
  int InX = 0, InY = 0, InW = 0, InH = 0;  // pixels inside tile (Col, Row)
  int OffX = 0, OffY = 0;                  // distance from the rectangle's corner
  int Col = 0, Row = 0;
};

// The Index-th piece (row-major) of the rectangle; False when Index is not a
// piece of it (including every index of an empty rectangle).
bool GetTilePart(int Index, int X, int Y, int W, int H, TTilePart& Part);

// The grid shared by image and mask blocks. Tile is TPX or TChannel; the two
// kinds are distinct types so an image operation cannot run on a mask.
template <class Tile>
class TBlock {
 public:
  TBlock() = default;
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;
  // A moved-from block is empty (no tiles) and keeps its size.
  TBlock(TBlock&& Other) noexcept
      : Tiles(std::move(Other.Tiles)),
        BlankColor_(Other.BlankColor_),
        Width_(Other.Width_),
        Height_(Other.Height_) {
    Other.Touch();
  }
  TBlock& operator=(TBlock&& Other) noexcept {
    Tiles = std::move(Other.Tiles);
    BlankColor_ = Other.BlankColor_;
    Width_ = Other.Width_;
    Height_ = Other.Height_;
    Touch();
    Other.Touch();
    return *this;
  }

  // A token for what the block holds now (size, blank colour, tiles and
  // their pixels): the same block gives the same token again only while
  // nothing was written to it in between, through any of the ways to a
  // writable tile below. Tokens are never reused, by this block or any
  // other. For work kept from one call to the next on a block that does
  // not change meanwhile (the blur's box means of the layer under a
  // stroke). Only the thread that owns the block may ask.
  uint64_t ContentToken() const;

  int Width() const { return Width_; }
  int Height() const { return Height_; }
  // The value of every pixel without a tile and the fill of every new image
  // tile; its alpha byte is 0 in layers. Existing tiles are not touched.
  TPixel BlankColor() const { return BlankColor_; }
  void SetBlankColor(TPixel Color) {
    BlankColor_ = Color;
    Touch();
  }

  // Stores the size (negative -> 0, above MaxBlockSize -> MaxBlockSize) and
  // frees every tile.
  void SetSize(int W, int H);
  void FreeTiles();

  bool IsTileIndexValid(int TX, int TY) const {
    return TX >= 0 && TY >= 0 && TX <= (Width_ >> 6) && TY <= (Height_ >> 6) && TX < TileGridSize &&
           TY < TileGridSize;
  }
  // The tile, or nullptr when absent or outside the valid range.
  const Tile* GetTile(int TX, int TY) const {
    return IsTileIndexValid(TX, TY) ? Tiles[TY * TileGridSize + TX].get() : nullptr;
  }
  Tile* GetTile(int TX, int TY) {
    if (!IsTileIndexValid(TX, TY)) return nullptr;
    Touch();
    return Own(Tiles[TY * TileGridSize + TX]);
  }
  bool HasTileAt(int X, int Y) const { return GetTile(TileIndexOf(X), TileIndexOf(Y)) != nullptr; }
  void GetUsedBounds(int& X, int& Y, int& W, int& H) const;
  int TileCount() const;
  int64_t MemoryUsage() const { return TileMemoryBytes * TileCount(); }
  // Visit(tile, shared) for every tile present; shared tells that another
  // block (a snapshot, a working copy) may hold the same tile, so that a sum
  // over blocks would count it more than once. Only the thread that owns
  // the block may ask.
  template <class F>
  void ForEachTile(F&& Visit) const {
    for (const auto& t : Tiles)
      if (t) Visit(static_cast<const void*>(t.get()), t.use_count() > 1);
  }

  // One past the last storable pixel column / row (the valid tiles include up
  // to 64 pixels of slack beyond Width and Height).
  int StoreWidth() const { return ((Width_ >> 6) + 1) * TileSize; }
  int StoreHeight() const { return ((Height_ >> 6) + 1) * TileSize; }

  // Dest := this block's size, blank colour and tiles, the tiles shared, not
  // copied: cheap, and neither side sees the other's later writes. Only the
  // thread that owns both blocks may call it.
  void ShareTilesTo(TBlock& Dest) const {
    if (&Dest == this) return;
    Dest.Touch();
    Dest.Width_ = Width_;
    Dest.Height_ = Height_;
    Dest.BlankColor_ = BlankColor_;
    Dest.Tiles = Tiles;
  }
  // Dest's tiles from (0, 0) := this block's tiles TX0..TX1 x TY0..TY1,
  // shared as ShareTilesTo shares them; Dest keeps its size, blank colour
  // and other tiles. Tiles outside either block's valid range are skipped.
  void ShareTileRectTo(TBlock& Dest, int TX0, int TY0, int TX1, int TY1) const {
    if (&Dest == this) return;
    Dest.Touch();
    for (int ty = std::max(TY0, 0); ty <= TY1; ++ty)
      for (int tx = std::max(TX0, 0); tx <= TX1; ++tx)
        if (IsTileIndexValid(tx, ty) && Dest.IsTileIndexValid(tx - TX0, ty - TY0))
          Dest.Tiles[(ty - TY0) * TileGridSize + (tx - TX0)] = Tiles[ty * TileGridSize + tx];
  }

 protected:
  // Creates the tile when missing (filled by the caller's kind); nullptr
  // outside the valid range.
  Tile* NeedTile(int TX, int TY, bool& Created);
  void FreeTile(int TX, int TY) {
    Touch();
    Tiles[TY * TileGridSize + TX].reset();
  }
  // Marks the content as changed for ContentToken: every write to the
  // block's size, blank colour, tiles or pixels comes through here first.
  // Writers on several threads at once (the rows of a step on the workers)
  // only ever set the flag, which is read mostly.
  void Touch() {
    if (!Touched_.load(std::memory_order_relaxed)) Touched_.store(true, std::memory_order_relaxed);
  }

  // The slot's tile, made the block's own first when a snapshot shares it.
  // Snapshots are made on the block's own thread and only ever let go of
  // tiles elsewhere, so a count of 1 stays 1; the fence orders the other
  // thread's last reads before our writes.
  static Tile* Own(std::shared_ptr<Tile>& Slot) {
    if (Slot && Slot.use_count() > 1) {
      Slot = std::make_shared<Tile>(*Slot);
    } else {
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return Slot.get();
  }

  std::array<std::shared_ptr<Tile>, TileGridSize * TileGridSize> Tiles{};
  TPixel BlankColor_ = 0x00FFFFFF;
  int Width_ = 0;
  int Height_ = 0;

 private:
  mutable std::atomic<bool> Touched_{true};
  mutable uint64_t Token_ = 0;
};

class TBlockChannel;
class TShrinkSums;
struct TBlurColumns;

// A sparse 32-bit image (layer images, working copies, undo snapshots).
class TBlockImage : public TBlock<TPX> {
 public:
  bool NeedImageTileAt(int X, int Y);
  bool NeedImageTile(int TX, int TY);
  // The tile at (TX, TY) for a caller that writes every one of its pixels
  // (the slack beyond the image included) before anything reads them: a
  // missing tile is made with its pixels unset, in one step from the tile
  // store; an existing one is given as it is. nullptr outside the valid
  // range.
  TPX* NeedImageTileToWrite(int TX, int TY);
  // Frees the tile at (TX, TY) if there is one.
  void FreeImageTile(int TX, int TY) {
    if (IsTileIndexValid(TX, TY)) FreeTile(TX, TY);
  }
  // The tile at (TX, TY) := the tile at (FromTX, FromTY), shared as FillRect
  // shares the tiles it covers whole (copied only where one is written
  // later): for tiles known to hold the same pixels. Does nothing when
  // either index is invalid or there is no tile at (FromTX, FromTY).
  void ShareImageTile(int FromTX, int FromTY, int TX, int TY) {
    if (!IsTileIndexValid(TX, TY) || !IsTileIndexValid(FromTX, FromTY)) return;
    const std::shared_ptr<TPX>& from = Tiles[FromTY * TileGridSize + FromTX];
    if (!from) return;
    Touch();
    Tiles[TY * TileGridSize + TX] = from;
  }
  void NeedAllImageTiles();
  void Compact();
  void CompactRect(int X, int Y, int W, int H);

  // Inline, as brush dabs put their pixels one at a time; only a missing
  // tile takes the call that makes it.
  void BlendPixel(int X, int Y, TPixel Color, uint8_t Alpha) {
    TPX* t = GetTile(TileIndexOf(X), TileIndexOf(Y));
    if (!t) t = NeedImage(TileIndexOf(X), TileIndexOf(Y));
    if (t) t->BlendPixel(TileOffsetOf(X), TileOffsetOf(Y), Color, Alpha);
  }
  void SetPixel(int X, int Y, TPixel Color);
  TPixel GetPixel(int X, int Y) const;
  void GetPixelARGB(int X, int Y, int32_t& A, int32_t& R, int32_t& G, int32_t& B,
                    bool Accumulate) const;

  void Fill(TPixel Color) { FillRect(0, 0, Width_, Height_, Color); }
  void FillRect(int X, int Y, int W, int H, TPixel Color);
  void LoadFromTPX(const TPX& Src);
  void PutRectFromTPX(const TPX& Src, int SrcX, int SrcY, int W, int H, int DstX, int DstY);
  void CopyToTPX(TPX& Dest, int DstX, int DstY) const {
    CopyRectToTPX(Dest, 0, 0, Width_, Height_, DstX, DstY);
  }
  void CopyRectToTPX(TPX& Dest, int X, int Y, int W, int H, int DstX, int DstY) const;

  // Layer-mode composition into a plain image; missing tiles are skipped
  // because the blank colour is the mode's identity.
  void MultiplyToTPX(TPX& Dest, int DstX, int DstY, uint8_t Alpha) const {
    MultiplyRectToTPX(Dest, 0, 0, Width_, Height_, DstX, DstY, Alpha);
  }
  void AddToTPX(TPX& Dest, int DstX, int DstY, uint8_t Alpha) const {
    AddRectToTPX(Dest, 0, 0, Width_, Height_, DstX, DstY, Alpha);
  }
  void SubtractToTPX(TPX& Dest, int DstX, int DstY, uint8_t Alpha) const {
    SubtractRectToTPX(Dest, 0, 0, Width_, Height_, DstX, DstY, Alpha);
  }
  void MultiplyRectToTPX(TPX& Dest, int X, int Y, int W, int H, int DstX, int DstY,
                         uint8_t Alpha) const;
  void AddRectToTPX(TPX& Dest, int X, int Y, int W, int H, int DstX, int DstY, uint8_t Alpha) const;
  void SubtractRectToTPX(TPX& Dest, int X, int Y, int W, int H, int DstX, int DstY,
                         uint8_t Alpha) const;

  void CopyToBlock(TBlockImage& Dest, int DstX, int DstY) const {
    CopyRectToBlock(Dest, 0, 0, Width_, Height_, DstX, DstY);
  }
  void CopyRectToBlock(TBlockImage& Dest, int X, int Y, int W, int H, int DstX, int DstY) const;
  void CloneTo(TBlockImage& Dest) const;

  // Whole-image transforms (engine/block_transforms.cpp).
  void FlipVertical();
  void FlipHorizontal();
  // With Sums (made over this image), the pass also gathers the sums of
  // the image as it leaves it and Compact then leaves it: its thumbnail
  // without reading the image again.
  void Invert(TShrinkSums* Sums = nullptr);
  void Rotate180To(TBlockImage& Dest) const;
  // The thumbnail: box means over the image (engine/block_shrink.cpp).
  void ShrinkToTPX(TPX& Dest) const { ShrinkRectToTPX(Dest, 0, 0, Dest.Width(), Dest.Height()); }
  void ShrinkRectToTPX(TPX& Dest, int X0, int Y0, int NX, int NY) const;

  // Paints Color into this image through a mask block at the same positions;
  // a missing mask tile does nothing and creates no image tile.
  void PaintThroughMask(const TBlockChannel& Mask, int X, int Y, int W, int H, TPixel Color);

  // The pen's colour pass over [X0, X1) x [Y0, Y1) of this working copy: it
  // ends as CopyRectToBlock from Layer followed by PaintThroughMask with
  // Color would leave it (the same pixels and the same tiles), but where the
  // copy already holds the pixels the mask's last rise gave, they are not
  // redone. Returns the bounding box of the pixels rebuilt in Box (left, top,
  // right, bottom, exclusive); False when none were. With Runs, each row's
  // rebuilt run is also added there, so that only those pixels need showing.
  bool RebuildThroughMask(const TBlockImage& Layer, TBlockChannel& Mask, int X0, int Y0, int X1,
                          int Y1, TPixel Color, int (&Box)[4],
                          std::vector<TRowRun>* Runs = nullptr);

  // Brush dabs (engine/dabs.cpp).
  void DrawDisc(TPixel Color, bool Soft, float CX, float CY, float Radius, float Opacity);
  // Columns, when given, carries the column sums from one dab to the next
  // of the same unchanged Src (see engine/blur_columns.h); the pixels are
  // the same with or without it.
  void BlurDisc(const TBlockImage& Src, int BoxRadius, float CX, float CY, float Radius,
                TBlurColumns* Columns = nullptr);
  void MaskedBlurTo(TBlockImage& Dest, const TBlockChannel& Mask, int X, int Y, int W, int H) const;

 private:
  enum class Mode { Multiply, Add, Subtract };
  void ComposeRectToTPX(Mode M, TPX& Dest, int X, int Y, int W, int H, int DstX, int DstY,
                        uint8_t Alpha) const;
  TPX* NeedImage(int TX, int TY);
  // Makes every tile that holds a pixel of the image (not the slack-only
  // ones beyond it).
  void NeedImageTilesUnder();
  // Row Y here := row V of Src back to front, over the first Width pixels;
  // Src has this block's width and the tiles of row Y exist.
  void ReverseRowInto(const TBlockImage& Src, int Y, int V, std::vector<TPixel>& Buf);
  // The N pixels (u, V) for u from U0 on, with u clamped into the image the
  // way GetPixelARGB clamps; V must lie in the image (or be 0 when empty).
  void ReadRowClamped(int V, int64_t U0, int N, TPixel* Out) const;
};

// The sums behind ShrinkToTPX of a DW x DH destination, gathered a band of
// source rows at a time: a layer being decoded adds each row of tiles while
// its pixels are still in the cache, instead of reading the whole layer
// again. Once every source row was added once, Finish gives exactly the
// pixels ShrinkToTPX would.
class TShrinkSums {
 public:
  TShrinkSums(const TBlockImage& Src, int DW, int DH);
  // Adds what source rows [Y0, Y1) give; rows may come in any order.
  void AddRows(int Y0, int Y1);
  // Dest must be DW x DH; anything else is left alone.
  void Finish(TPX& Dest) const;
  // Adds what the source's tile (Col, Row) of the image gives once Invert
  // has complemented Old, the tile as it was before (blank for a missing
  // one), and Compact has freed it if that leaves it blank. Tiles may come
  // from several threads at once.
  void AddComplementedTile(int Col, int Row, const TPX& Old);

 private:
  const TBlockImage& Src_;
  int DW_ = 0;
  int DH_ = 0;
  std::vector<uint64_t> Sums_;  // alpha, red, green, blue per pixel
};

// A sparse 8-bit coverage mask (stroke coverage, selections). Coverage
// writes are max-combining: a value is stored only where it is larger than
// what the mask holds.
class TBlockChannel : public TBlock<TChannel> {
 public:
  bool NeedChannelTileAt(int X, int Y);
  bool NeedChannelTile(int TX, int TY);
  void FillChannel(uint8_t Value) { FillChannelRect(0, 0, Width_, Height_, Value); }
  void FillChannelRect(int X, int Y, int W, int H, uint8_t Value);
  void BlendChannelPixel(int X, int Y, uint8_t Value, uint8_t Alpha);
  uint8_t GetChannelPixel(int X, int Y) const;

  void CombineChannelTo(TBlockChannel& Dest, int DstX, int DstY) const {
    CombineChannelRectTo(Dest, 0, 0, Width_, Height_, DstX, DstY);
  }
  void CombineChannelRectTo(TBlockChannel& Dest, int X, int Y, int W, int H, int DstX,
                            int DstY) const;
  void ShrinkChannelToTPX(TPX& Dest, int X0, int Y0, int NX, int NY) const;

  void ChannelDisc(int Value, float CX, float CY, float Radius, float Opacity, bool Soft);
  void ChannelHSpan(int Y, int Value, float X1, float X2, float Opacity);
  void ChannelVSpan(int X, int Value, float Y1, float Y2, float Opacity);
  void FillPolygonChannel(std::span<const TPoint> Points);

  // Change tracking for a stroke's colour pass, which rebuilds only the
  // pixels whose coverage rose since it last ran. While tracking is on,
  // every write that raises a byte widens its row's range of changed
  // columns. Ranges may be wider than the change (a rebuild is idempotent),
  // never narrower.
  void TrackChanges(bool On) {
    Track_ = On;
    ClearChanges();
  }
  bool TracksChanges() const { return Track_; }
  // The mask and what was built from it agree everywhere.
  void ClearChanges() {
    Changes_.clear();
    AllChanged_ = false;
    AnyChange_ = false;
  }
  // Whatever was built from the mask no longer follows it: every pixel
  // counts as changed until ClearChanges.
  void MarkAllChanged() { AllChanged_ = true; }
  bool AllChanged() const { return !Track_ || AllChanged_; }
  // Some byte rose (or everything counts as changed) since ClearChanges.
  bool AnyChange() const { return AllChanged() || AnyChange_; }
  // For every row y in [Y0, Y1) with changes inside columns [X0, X1): calls
  // F(y, lo, hi) with the changed columns lo..hi clipped to them, and forgets
  // what it passed when that leaves a single range. With AllChanged every
  // row passes as a whole and nothing is forgotten.
  template <class F>
  void TakeChanges(int X0, int Y0, int X1, int Y1, F&& Take);

 private:
  struct TRowChange {
    int32_t Lo = INT32_MAX;
    int32_t Hi = INT32_MIN;
  };
  void NoteChange(int Y, int Lo, int Hi) {
    if (!Track_) return;
    if (static_cast<size_t>(Y) >= Changes_.size())
      Changes_.resize(static_cast<size_t>(StoreHeight()));
    if (static_cast<size_t>(Y) >= Changes_.size()) return;
    TRowChange& c = Changes_[static_cast<size_t>(Y)];
    c.Lo = std::min(c.Lo, Lo);
    c.Hi = std::max(c.Hi, Hi);
    AnyChange_ = true;
  }

  bool Track_ = false;
  bool AllChanged_ = false;
  bool AnyChange_ = false;
  std::vector<TRowChange> Changes_;

  TChannel* NeedChannel(int TX, int TY);
  // Stores V at (X, Y) when it is larger than the byte there.
  void MaxPixel(int X, int Y, uint8_t V);
  // MaxPixel without its detours, for the partly covered ends of a pen's
  // spans (a few a dab).
  struct SpanEnds;
  // MaxPixel over N pixels from (X, Y), rightward or downward.
  void MaxRun(int X, int Y, int N, bool Vertical, uint8_t V);
};

template <class F>
void TBlockChannel::TakeChanges(int X0, int Y0, int X1, int Y1, F&& Take) {
  if (X0 >= X1 || Y0 >= Y1) return;
  if (AllChanged()) {
    for (int y = Y0; y < Y1; ++y) Take(y, X0, X1 - 1);
    return;
  }
  const int last = std::min<int>(Y1, static_cast<int>(Changes_.size()));
  for (int y = std::max(Y0, 0); y < last; ++y) {
    TRowChange& c = Changes_[static_cast<size_t>(y)];
    const int lo = std::max(c.Lo, X0), hi = std::min(c.Hi, X1 - 1);
    if (lo > hi) continue;
    Take(y, lo, hi);
    const bool left = c.Lo<lo, right = c.Hi> hi;
    if (!left && !right) {
      c = TRowChange{};
    } else if (!left) {
      c.Lo = hi + 1;
    } else if (!right) {
      c.Hi = lo - 1;
    }
  }
}

// Where a polygon edge crosses the horizontal line y = Line (or the vertical
// line x = Line). Flat: the edge is nearer to horizontal; Slope: the distance
// along the line per unit across it.
bool EdgeCrossRow(float& X, bool& Flat, float& Slope, float XA, float YA, float XB, float YB,
                  float Line);
bool EdgeCrossColumn(float& Y, bool& Flat, float& Slope, float XA, float YA, float XB, float YB,
                     float Line);
