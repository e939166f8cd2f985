#include "engine/plane.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
// Blocks larger than this always get a mapping of their own from the C
// allocator, so the advice touches no other block's pages; smaller planes
// are left as they come.
constexpr size_t kHugePlane = size_t{32} << 20;
}  // namespace

void* AllocatePlaneMemory(size_t bytes) {
  void* p = ::operator new(bytes);
  if (bytes > kHugePlane) {
    // Only whole, aligned huge pages inside the block can be advised; the
    // advice is a hint (it may be refused, or the pages come small).
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (begin + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    const uintptr_t end = (begin + bytes) & ~(uintptr_t{kHugePage} - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
  return p;
}

void FreePlaneMemory(void* p) noexcept {
  ::operator delete(p);
}

const ptrdiff_t* TileRowOffsets() {
  static const auto rows = [] {
    std::array<ptrdiff_t, PlaneTileSide> r{};
    for (int32_t y = 0; y < PlaneTileSide; ++y)
      r[static_cast<size_t>(y)] = static_cast<ptrdiff_t>(PlaneTileSide - 1 - y) * PlaneTileSide;
    return r;
  }();
  return rows.data();
}

// The six clipping steps, in 64-bit intermediates so that extreme positions
// cannot overflow; every result that fits is the same as in 32 bits.
bool ClipCopyRect(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, TCopyRect& rect) {
  int64_t w = rect.W, h = rect.H;
  int64_t sx = rect.SrcX, sy = rect.SrcY, dx = rect.DstX, dy = rect.DstY;
  if (w + dx <= 0 || h + dy <= 0 || dx >= dstW || dy >= dstH || sx >= srcW || sy >= srcH ||
      sx + w < 0 || sy + h < 0)
    return false;
  if (sx + w >= srcW) w = srcW - sx;
  if (sy + h >= srcH) h = srcH - sy;
  if (sx < 0) {
    dx -= sx;
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    dy -= sy;
    h += sy;
    sy = 0;
  }
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  if (dx + w > dstW) w = dstW - dx;
  if (dy + h > dstH) h = dstH - dy;
  if (w < 1 || h < 1) return false;
  rect = {static_cast<int32_t>(w),  static_cast<int32_t>(h),  static_cast<int32_t>(sx),
          static_cast<int32_t>(sy), static_cast<int32_t>(dx), static_cast<int32_t>(dy)};
  return true;
}

bool ClipFillRect(int32_t width, int32_t height, int32_t& X, int32_t& Y, int32_t& W, int32_t& H) {
  int64_t x = X, y = Y, w = W, h = H;
  if (x >= width || y >= height || x + w < 0 || y + h < 0) return false;
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  if (x + w > width) w = width - x;
  if (y + h > height) h = height - y;
  if (w <= 0 || h <= 0) return false;
  X = static_cast<int32_t>(x);
  Y = static_cast<int32_t>(y);
  W = static_cast<int32_t>(w);
  H = static_cast<int32_t>(h);
  return true;
}
