#include "engine/window_surface.h"

#include <gtest/gtest.h>

#include "engine/px.h"

namespace {

using Rect = MemoryWindowSurface::Rect;

// Pixel (x, y) holds x + 16 y in its blue byte and alpha 0, as the blank
// parts of a composite do.
TPX Numbered(int w, int h) {
  TPX image;
  image.SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.SetPixel(x, y, uint32_t(x + 16 * y));
  }
  return image;
}

constexpr uint32_t Shown(int x, int y) {
  return 0xFF000000u | uint32_t(x + 16 * y);
}

}  // namespace

// The top row of the image lands on the top row of the window, opaque,
// clipped to the client area, and only the touched part is presented.
TEST(WindowSurface, PlainCopyIsUprightOpaqueAndClipped) {
  const TPX image = Numbered(4, 3);
  MemoryWindowSurface surface(5, 4);
  PaintToWindow(image, surface, 2, 1, false);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      const bool inside = x >= 2 && y >= 1;
      EXPECT_EQ(surface.Pixel(x, y), inside ? Shown(x - 2, y - 1) : 0u) << x << "," << y;
    }
  }
  EXPECT_EQ(surface.Presented(), (std::vector<Rect>{{2, 1, 3, 3}}));
}

TEST(WindowSurface, RectangleCopiesClipToBothSides) {
  const TPX image = Numbered(6, 6);
  struct Case {
    int srcX, srcY, w, h, dstX, dstY;
    Rect shown;  // on the 4 x 4 surface; w = 0: nothing presented
    int firstSrcX, firstSrcY;
  };
  const Case cases[] = {
      {1, 2, 2, 2, 0, 0, {0, 0, 2, 2}, 1, 2},
      {-2, 0, 4, 1, 0, 0, {2, 0, 2, 1}, 0, 0},   // source starts left of the image
      {0, 0, 3, 3, -1, -2, {0, 0, 2, 1}, 1, 2},  // destination starts above the window
      {4, 4, 5, 5, 1, 1, {1, 1, 2, 2}, 4, 4},    // too large for both
      {0, 0, 2, 2, 4, 0, {}, 0, 0},              // right of the window
      {6, 0, 2, 2, 0, 0, {}, 0, 0},              // right of the image
      {0, 0, 0, 3, 0, 0, {}, 0, 0},
      {0, 0, 2, 2, -2147483647, 0, {}, 0, 0},
  };
  for (const Case& c : cases) {
    MemoryWindowSurface surface(4, 4);
    PaintRectToWindow(image, surface, c.srcX, c.srcY, c.w, c.h, c.dstX, c.dstY);
    if (c.shown.w == 0) {
      EXPECT_TRUE(surface.Presented().empty()) << c.srcX << "," << c.dstX;
      continue;
    }
    EXPECT_EQ(surface.Presented(), (std::vector<Rect>{c.shown})) << c.srcX << "," << c.dstX;
    int changed = 0;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) changed += surface.Pixel(x, y) != 0;
    }
    EXPECT_EQ(changed, c.shown.w * c.shown.h);
    EXPECT_EQ(surface.Pixel(c.shown.x, c.shown.y), Shown(c.firstSrcX, c.firstSrcY));
    EXPECT_EQ(surface.Pixel(c.shown.x + c.shown.w - 1, c.shown.y + c.shown.h - 1),
              Shown(c.firstSrcX + c.shown.w - 1, c.firstSrcY + c.shown.h - 1));
  }
}

// Stretch onto a client of the image's own size is a plain copy; any other
// size fills the client by nearest neighbour.
TEST(WindowSurface, StretchFillsTheClient) {
  struct Case {
    int imageW, imageH, clientW, clientH;
  };
  for (const Case c : {Case{4, 3, 4, 3}, Case{2, 2, 4, 4}, Case{6, 4, 3, 2}, Case{5, 3, 7, 2}}) {
    const TPX image = Numbered(c.imageW, c.imageH);
    MemoryWindowSurface surface(c.clientW, c.clientH);
    PaintToWindow(image, surface, 9, 9, true);  // the offset has no say
    EXPECT_EQ(surface.Presented(), (std::vector<Rect>{{0, 0, c.clientW, c.clientH}}));
    for (int y = 0; y < c.clientH; ++y) {
      for (int x = 0; x < c.clientW; ++x) {
        EXPECT_EQ(surface.Pixel(x, y), Shown(x * c.imageW / c.clientW, y * c.imageH / c.clientH))
            << c.imageW << "x" << c.imageH << " onto " << c.clientW << "x" << c.clientH << " at "
            << x << "," << y;
      }
    }
  }
}
