/*
 * Reads and writes of the 8-bit plane, each checking its coordinates first: single-pixel writes
 * outside are ignored, reads are pinned to the nearest edge, and fills and copies are clipped to
 * the plane. A polygon's redraw box is also computed here, widened around its points in 64-bit
 * arithmetic.
 */
#include "engine/channel.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/blend_tables.h"

void TChannel::SetSize(int32_t w, int32_t h) {
  Allocate(std::max(w, 0), std::max(h, 0));
}

void TChannel::BlendPixel(int32_t x, int32_t y, uint8_t value, uint8_t alpha) {
  if (!Contains(x, y)) return;
  uint8_t& d = Row(y)[x];
  // Alpha 255 stores the value directly instead of taking the lerp step.
  d = alpha == 255 ? value : LerpStep(d, value, alpha);
}

uint8_t TChannel::GetPixel(int32_t x, int32_t y) const {
  if (Empty()) return 0;
  // Both coordinates are pinned to the edge, so (-5, 10) on the default 4 x 4 plane reads row 3,
  // column 0.
  return Row(std::clamp(y, 0, Height() - 1))[std::clamp(x, 0, Width() - 1)];
}

void TChannel::Fill(uint8_t value) {
  if (!Empty()) std::memset(GetBits(), value, static_cast<size_t>(Width()) * Height());
}

void TChannel::FillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value) {
  if (!ClipFillRect(Width(), Height(), x, y, w, h)) return;
  for (int32_t row = y; row < y + h; ++row)
    std::memset(Row(row) + x, value, static_cast<size_t>(w));
}

void TChannel::CopyRectTo(TChannel& dest, int32_t srcX, int32_t srcY, int32_t w, int32_t h,
                          int32_t dstX, int32_t dstY) const {
  TCopyRect r{w, h, srcX, srcY, dstX, dstY};
  if (!ClipCopyRect(*this, dest, r)) return;
  for (int32_t j = 0; j < r.H; ++j)
    std::memmove(dest.Row(r.DstY + j) + r.DstX, Row(r.SrcY + j) + r.SrcX, static_cast<size_t>(r.W));
}

void PointsBounds(std::span<const TPoint> points, int32_t& X, int32_t& Y, int32_t& W, int32_t& H) {
  if (points.empty()) {
    X = Y = W = H = 0;
    return;
  }
  int32_t minX = points[0].X, maxX = minX, minY = points[0].Y, maxY = minY;
  for (const TPoint& p : points) {
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
  }
  // 64-bit, saturated: corrupt coordinates must not wrap the box inside out.
  auto sat = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  };
  // For points (0, 0) and (10, 5): X = -2, Y = -2, W = 14, H = 9.
  X = sat(int64_t{minX} - 2);
  Y = sat(int64_t{minY} - 2);
  W = sat(int64_t{maxX} - minX + 4);
  H = sat(int64_t{maxY} - minY + 4);
}
