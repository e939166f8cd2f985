// Storage shared by the 8-bit plane and the 32-bit image, and the rectangle
// clipping every image class uses.
//
// Rows are stored bottom-up, like a bottom-up bitmap: a linear walk of the
// memory starts at the bottom row, while coordinates count y downward from
// the top. RowOffsets[y] is the offset of row y from the start of the memory,
// in elements (bytes for a plane, pixels for an image), so that
// GetBits() + GetRowOffsets()[y] addresses row y.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "engine/tile_store.h"

// A W x H copy whose top-left is (SrcX, SrcY) in the source and (DstX, DstY)
// in the destination.
struct TCopyRect {
  int32_t W = 0;
  int32_t H = 0;
  int32_t SrcX = 0;
  int32_t SrcY = 0;
  int32_t DstX = 0;
  int32_t DstY = 0;
};

// Clips a copy from a srcW x srcH source to a dstW x dstH destination.
// False when nothing is left; the rectangle is only changed when True.
bool ClipCopyRect(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, TCopyRect& rect);

// Clips the rectangle (X, Y, W, H) to a width x height plane. False when
// nothing is left; the values are only changed when True.
bool ClipFillRect(int32_t width, int32_t height, int32_t& X, int32_t& Y, int32_t& W, int32_t& H);

// Memory for planes. A picture-sized plane is hundreds of megabytes that
// are written whole right after they are allocated; its pages are asked to
// come as huge pages, so that making it costs about one pass over memory
// rather than a page fault every 4 KB. Small planes are ordinary memory.
void* AllocatePlaneMemory(size_t bytes);
void FreePlaneMemory(void* p) noexcept;

// Memory whose content is unspecified: in debug builds it is filled with a
// pattern no picture relies on, so that a pixel read before it was written
// shows in the tests instead of reading what the last tile left there.
#ifdef NDEBUG
inline void MarkUnset(void*, size_t) {}
#else
inline void MarkUnset(void* p, size_t bytes) {
  if (bytes > 0) std::memset(p, 0xA7, bytes);
}
#endif

// The side of a tile: a plane of this size in both directions takes its
// memory from the tile store (engine/tile_store.h) and shares one row table
// with every other tile.
inline constexpr int32_t PlaneTileSide = 64;

// The row offsets of a tile, bottom-up.
const ptrdiff_t* TileRowOffsets();

// Width x Height elements of T with the row table, zero-filled when
// allocated unless the class asks otherwise. Copies are deep; a moved-from
// plane is 0 x 0.
template <typename T>
class TPlane {
 public:
  using Element = T;

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return count_ == 0; }

  T* GetBits() { return bits_; }
  const T* GetBits() const { return bits_; }
  const ptrdiff_t* GetRowOffsets() const { return rows_; }

  // Row y counted from the top; y must lie in 0..Height - 1.
  T* Row(int32_t y) { return bits_ + rows_[static_cast<size_t>(y)]; }
  const T* Row(int32_t y) const { return bits_ + rows_[static_cast<size_t>(y)]; }

  bool Contains(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_;
  }

  TPlane(const TPlane& other) {
    Allocate(other.width_, other.height_, false);
    if (count_ > 0) std::memcpy(bits_, other.bits_, count_ * sizeof(T));
  }
  TPlane& operator=(const TPlane& other) {
    if (this != &other) {
      TPlane copy(other);
      swap(copy);
    }
    return *this;
  }
  TPlane(TPlane&& other) noexcept { swap(other); }
  TPlane& operator=(TPlane&& other) noexcept {
    if (this != &other) {
      TPlane empty;
      empty.swap(other);
      swap(empty);
    }
    return *this;
  }

 protected:
  TPlane() = default;
  ~TPlane() { Release(); }

  // New memory of w x h elements (both >= 0) and a rebuilt row table; sizes
  // and offsets in 64 bits. With zero the elements are 0; without, they are
  // unspecified (the caller sets every one).
  void Allocate(int32_t w, int32_t h, bool zero = true) {
    const size_t n = static_cast<size_t>(static_cast<int64_t>(w) * h);
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    TPlane fresh;
    fresh.width_ = w;
    fresh.height_ = h;
    fresh.count_ = n;
    if (w == PlaneTileSide && h == PlaneTileSide) {
      fresh.bits_ = static_cast<T*>(TakeTileMemory(n * sizeof(T)));
      fresh.tile_ = true;
      fresh.rows_ = TileRowOffsets();
    } else {
      if (n > 0) fresh.bits_ = static_cast<T*>(AllocatePlaneMemory(n * sizeof(T)));
      fresh.ownRows_.resize(static_cast<size_t>(h));
      for (int32_t y = 0; y < h; ++y)
        fresh.ownRows_[static_cast<size_t>(y)] = static_cast<ptrdiff_t>(h - 1 - y) * w;
      fresh.rows_ = fresh.ownRows_.data();
    }
    if (zero) {
      if (n > 0) std::memset(fresh.bits_, 0, n * sizeof(T));
    } else {
      MarkUnset(fresh.bits_, n * sizeof(T));
    }
    swap(fresh);
  }

 private:
  void Release() noexcept {
    if (!bits_) return;
    if (tile_)
      GiveTileMemory(bits_, count_ * sizeof(T));
    else
      FreePlaneMemory(bits_);
    bits_ = nullptr;
  }

  void swap(TPlane& other) noexcept {
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(count_, other.count_);
    std::swap(bits_, other.bits_);
    std::swap(tile_, other.tile_);
    ownRows_.swap(other.ownRows_);
    // A moved row table keeps its buffer, so the pointers stay good.
    std::swap(rows_, other.rows_);
  }

  int32_t width_ = 0;
  int32_t height_ = 0;
  size_t count_ = 0;
  T* bits_ = nullptr;
  // The memory is a tile's, from the tile store.
  bool tile_ = false;
  const ptrdiff_t* rows_ = nullptr;
  // The row table of a plane that is not a tile.
  std::vector<ptrdiff_t> ownRows_;
};

// ClipCopyRect between two planes or images (only their sizes are read).
template <typename A, typename B>
bool ClipCopyRect(const TPlane<A>& src, const TPlane<B>& dst, TCopyRect& rect) {
  return ClipCopyRect(src.Width(), src.Height(), dst.Width(), dst.Height(), rect);
}
