// TChannel: an 8-bit plane, the tile of every mask. Also the small free
// helpers of the pixel layer (points bounds, swaps).
#pragma once
#include <cstdint>
#include <span>
#include <utility>

#include "engine/plane.h"

class TChannel : public TPlane<uint8_t> {
 public:
  // A 4 x 4 plane of zeros.
  TChannel() { SetSize(4, 4); }
  TChannel(int32_t w, int32_t h) { SetSize(w, h); }

  // Always replaces the memory, also for an unchanged size: the content is
  // zero afterwards. A negative size counts as 0.
  void SetSize(int32_t w, int32_t h);

  // Outside the plane: ignored. Alpha 255 stores Value, any other Alpha
  // takes the lerp step toward Value.
  void BlendPixel(int32_t x, int32_t y, uint8_t value, uint8_t alpha);
  // Clamped read; 0 from an empty plane.
  uint8_t GetPixel(int32_t x, int32_t y) const;
  void Fill(uint8_t value);
  void FillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value);
  void CopyRectTo(TChannel& dest, int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX,
                  int32_t dstY) const;
};

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

// Bounding box of the points grown by 2 on every side (the rectangle to
// redraw after a polygon). No points give the zero rectangle.
void PointsBounds(std::span<const TPoint> points, int32_t& X, int32_t& Y, int32_t& W, int32_t& H);

inline void SwapInt(int32_t& a, int32_t& b) {
  std::swap(a, b);
}
inline void SwapSingle(float& a, float& b) {
  std::swap(a, b);
}
inline void SwapByte(uint8_t& a, uint8_t& b) {
  std::swap(a, b);
}
