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
#include <new>
#include <utility>
#include <vector>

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

template <typename T>
struct TPlaneAllocator {
  using value_type = T;
  TPlaneAllocator() = default;
  template <typename U>
  TPlaneAllocator(const TPlaneAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocatePlaneMemory(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) noexcept { FreePlaneMemory(p); }
  template <typename U>
  bool operator==(const TPlaneAllocator<U>&) const noexcept {
    return true;
  }
};

// Width x Height elements of T, zero-filled when allocated, with the row
// table. Copies are deep; a moved-from plane is 0 x 0.
template <typename T>
class TPlane {
 public:
  using Element = T;

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return bits_.empty(); }

  T* GetBits() { return bits_.data(); }
  const T* GetBits() const { return bits_.data(); }
  const ptrdiff_t* GetRowOffsets() const { return rowOffsets_.data(); }

  // Row y counted from the top; y must lie in 0..Height - 1.
  T* Row(int32_t y) { return bits_.data() + rowOffsets_[static_cast<size_t>(y)]; }
  const T* Row(int32_t y) const { return bits_.data() + rowOffsets_[static_cast<size_t>(y)]; }

  bool Contains(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_;
  }

  TPlane(const TPlane&) = default;
  TPlane& operator=(const TPlane&) = default;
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
  ~TPlane() = default;

  // New zero-filled memory of w x h elements (both >= 0) and a rebuilt row
  // table; sizes and offsets in 64 bits.
  void Allocate(int32_t w, int32_t h) {
    std::vector<T, TPlaneAllocator<T>> bits(static_cast<size_t>(static_cast<int64_t>(w) * h));
    std::vector<ptrdiff_t> rows(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
      rows[static_cast<size_t>(y)] = static_cast<ptrdiff_t>(h - 1 - y) * w;
    bits_.swap(bits);
    rowOffsets_.swap(rows);
    width_ = w;
    height_ = h;
  }

 private:
  void swap(TPlane& other) noexcept {
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    bits_.swap(other.bits_);
    rowOffsets_.swap(other.rowOffsets_);
  }

  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<T, TPlaneAllocator<T>> bits_;
  std::vector<ptrdiff_t> rowOffsets_;
};

// ClipCopyRect between two planes or images (only their sizes are read).
template <typename A, typename B>
bool ClipCopyRect(const TPlane<A>& src, const TPlane<B>& dst, TCopyRect& rect) {
  return ClipCopyRect(src.Width(), src.Height(), dst.Width(), dst.Height(), rect);
}
