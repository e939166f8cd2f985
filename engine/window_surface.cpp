/*
 * Copies a TPX image into a window surface's client area, forces every pixel opaque, and presents
 * only the area written. PaintRectToWindow clips a source rectangle against both image and client
 * before copying rows. PaintToWindow either places the whole image at an offset or scales it by
 * nearest neighbour to fill the client.
 */
#include "engine/window_surface.h"

#include <algorithm>

#include "engine/px.h"

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// Image rows counted from the top, whatever the image's own row order.
const uint32_t* ImageRow(const TPX& image, int y) {
  return image.Row(y);
}

void CopyRow(const uint32_t* src, uint32_t* dst, int count) {
  // ORing in full alpha makes the surface pixels opaque whatever the image's alpha.
  for (int i = 0; i < count; ++i) dst[i] = src[i] | kOpaque;
}

// Nearest neighbour: destination pixel d of n takes source pixel d * m / n.
void StretchToClient(const TPX& image, WindowSurface& surface) {
  const int cw = surface.ClientWidth(), ch = surface.ClientHeight();
  const int iw = image.Width(), ih = image.Height();
  std::vector<int> columns(static_cast<size_t>(cw));
  for (int x = 0; x < cw; ++x) {
    // An image 100 wide on a 250-pixel client maps x = 3 to column 300 / 250 = 1.
    columns[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * iw / cw);
  }
  for (int y = 0; y < ch; ++y) {
    const uint32_t* src = ImageRow(image, static_cast<int>(int64_t{y} * ih / ch));
    uint32_t* dst = surface.ScanLine(y);
    for (int x = 0; x < cw; ++x) dst[x] = src[columns[static_cast<size_t>(x)]] | kOpaque;
  }
}

}  // namespace

void PaintRectToWindow(const TPX& image, WindowSurface& surface, int SrcX, int SrcY, int W, int H,
                       int DstX, int DstY) {
  // Clip in 64 bits: callers pass offsets from scrolling and zooming.
  int64_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY, w = W, h = H;
  auto clipStart = [&](int64_t& s, int64_t& d, int64_t& n) {
    // Both origins advance by the larger overshoot: SrcX −3 with DstX −5 cuts 5, which gives
    // source 2 and destination 0.
    const int64_t cut = std::max<int64_t>({0, -s, -d});
    s += cut, d += cut, n -= cut;
  };
  clipStart(sx, dx, w);
  clipStart(sy, dy, h);
  // The width then stops at whichever edge comes first, image or client.
  w = std::min({w, int64_t{image.Width()} - sx, int64_t{surface.ClientWidth()} - dx});
  h = std::min({h, int64_t{image.Height()} - sy, int64_t{surface.ClientHeight()} - dy});
  if (w <= 0 || h <= 0) return;
  for (int64_t j = 0; j < h; ++j) {
    CopyRow(ImageRow(image, static_cast<int>(sy + j)) + sx,
            surface.ScanLine(static_cast<int>(dy + j)) + dx, static_cast<int>(w));
  }
  surface.Present(static_cast<int>(dx), static_cast<int>(dy), static_cast<int>(w),
                  static_cast<int>(h));
}

void PaintToWindow(const TPX& image, WindowSurface& surface, int X, int Y, bool Stretch) {
  const int cw = surface.ClientWidth(), ch = surface.ClientHeight();
  if (cw <= 0 || ch <= 0) return;
  if (!Stretch) {
    PaintRectToWindow(image, surface, 0, 0, image.Width(), image.Height(), X, Y);
  } else if (image.Width() == cw && image.Height() == ch) {
    PaintRectToWindow(image, surface, 0, 0, cw, ch, 0, 0);
  } else {
    StretchToClient(image, surface);
    surface.Present(0, 0, cw, ch);
  }
}
