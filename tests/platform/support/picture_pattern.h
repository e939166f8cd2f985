// A small picture whose corners and orientation a test can check wherever it
// is shown or converted.
#pragma once
#include <cstdint>

#include "engine/px.h"

inline constexpr TPixel kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

// Red top-left, blue bottom-right, everything else a translucent gradient
// (alpha 0), as the blank parts of a composite hold.
inline TPX TestPattern(int w, int h) {
  TPX image;
  image.SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.SetPixel(x, y, uint32_t(x * 8) << 8 | uint32_t(y * 8));
  }
  image.SetPixel(0, 0, kRed);
  image.SetPixel(w - 1, h - 1, kBlue);
  return image;
}

// The pixel a window or a picture file shows for it: opaque.
inline TPixel Expected(const TPX& image, int x, int y) {
  return image.GetPixel(x, y) | 0xFF000000u;
}
