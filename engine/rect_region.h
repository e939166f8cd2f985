// TRectRegion: an integer bounding box that grows point by point. The brush
// keeps two (the last segment's dabs and the whole stroke) to tell the
// document which pixels to recompose and commit.
#pragma once
#include <cstdint>

class TRectRegion {
 public:
  // No point included since construction or the last Clear. Clear leaves the
  // edges as they are; the next Include replaces them.
  bool Empty = true;
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  void Clear() { Empty = true; }
  void Include(int32_t x, int32_t y) {
    if (Empty) {
      Left = Right = x;
      Top = Bottom = y;
      Empty = false;
      return;
    }
    if (x < Left) Left = x;
    if (x > Right) Right = x;
    if (y < Top) Top = y;
    if (y > Bottom) Bottom = y;
  }
};
