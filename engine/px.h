// TPX: the 32-bit image in plain memory (tiles, thumbnails, previews,
// palette pictures) with every blend, copy, line and disc operation.
//
// A TPixel is blue, green, red, alpha in memory: the little-endian word
// 0xAARRGGBB. Blends work on blue, green and red; each operation says what
// happens to alpha. Rows are stored bottom-up (see engine/plane.h).
#pragma once
#include <bit>
#include <cstdint>

#include "engine/blend_tables.h"
#include "engine/channel.h"
#include "engine/plane.h"
#include "platform/key_state.h"  // IsKeyDown, the key query the image users poll

using TPixel = uint32_t;
static_assert(std::endian::native == std::endian::little, "pixels are stored as BGRA bytes");

// Asks for an image whose pixels are not set: its maker writes every one
// before anything reads it (a tile being decoded or copied into).
struct TPixelsUnset {};

class TPX : public TPlane<TPixel> {
 public:
  // A 4 x 4 opaque black image.
  TPX() { SetSize(4, 4); }
  TPX(int32_t w, int32_t h) { SetSize(w, h); }
  // A w x h image (a size of 0 or less becomes 2) with unspecified pixels.
  TPX(int32_t w, int32_t h, TPixelsUnset) { Allocate(w <= 0 ? 2 : w, h <= 0 ? 2 : h, false); }

  // Nothing when the size is unchanged. Otherwise a size of 0 or less becomes
  // 2, the memory is replaced and every pixel becomes opaque black.
  void SetSize(int32_t w, int32_t h);

  void Fill(TPixel color);
  void OrAll(TPixel mask);
  // Every pixel equals color in its low 24 bits (alpha ignored).
  bool IsFilledWith(TPixel color) const;

  // Outside the image: ignored.
  void SetPixel(int32_t x, int32_t y, TPixel color);
  // Clamped read.
  TPixel GetPixel(int32_t x, int32_t y) const;
  // The clamped pixel split into its bytes; with accumulate each byte is
  // added to its variable (box filters sum with it).
  void GetPixelARGB(int32_t x, int32_t y, int32_t& a, int32_t& r, int32_t& g, int32_t& b,
                    bool accumulate) const;
  // Outside: ignored. Alpha 255 stores color whole; any other alpha takes
  // the lerp step of blue, green, red toward color and keeps the alpha byte.
  // Inline: brush dabs put their pixels one at a time.
  void BlendPixel(int32_t x, int32_t y, TPixel color, uint8_t alpha) {
    if (!Contains(x, y)) return;
    TPixel& d = Row(y)[x];
    if (alpha == 255) {
      d = color;
      return;
    }
    auto* b = reinterpret_cast<uint8_t*>(&d);
    const auto* c = reinterpret_cast<const uint8_t*>(&color);
    b[0] = LerpStep(b[0], c[0], alpha);
    b[1] = LerpStep(b[1], c[1], alpha);
    b[2] = LerpStep(b[2], c[2], alpha);
  }

  // Rectangles clipped to this image.
  void FillRect(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color);
  // Alpha 0: nothing; 255: pixel := color; else the lerp step, alpha kept.
  void FillRectBlend(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color, uint8_t alpha);

  // Copies and blends from this image into dest, clipped by ClipCopyRect.
  // dest must be another image.
  void CopyRectTo(TPX& dest, int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX,
                  int32_t dstY) const;
  void CopyTo(TPX& dest, int32_t x, int32_t y) const;
  // Alpha 0: nothing; 255: a copy; else the lerp step of the destination's
  // blue, green, red toward the source's, destination alpha kept.
  void BlendRectTo(TPX& dest, int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX,
                   int32_t dstY, uint8_t alpha) const;
  void DrawTo(TPX& dest, int32_t x, int32_t y, uint8_t alpha) const;

  // The layer modes. The destination alpha byte never changes; alpha 0
  // touches nothing. Multiply: d * s' div 255 with s' the source lightened
  // toward white by the opacity; add and subtract: saturating, with the
  // source scaled by the opacity.
  void MultiplyRectTo(TPX& dest, int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX,
                      int32_t dstY, uint8_t alpha) const;
  void AddRectTo(TPX& dest, int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX,
                 int32_t dstY, uint8_t alpha) const;
  void SubtractRectTo(TPX& dest, int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX,
                      int32_t dstY, uint8_t alpha) const;

  // Paints color into this image through the mask: the pixel at
  // (dstX + i, dstY + j) takes the lerp step toward color with the opacity of
  // the mask byte at (srcX + i, srcY + j), through the table also at 255;
  // mask 0 leaves it alone, alpha is kept. Clipped to both the mask and
  // this image.
  void PaintThroughMask(const TChannel& mask, int32_t srcX, int32_t srcY, int32_t w, int32_t h,
                        int32_t dstX, int32_t dstY, TPixel color);

  // "Over" composition of the whole image at (x, y): source pixels equal to
  // keyColor made opaque are skipped (all 32 bits compared).
  void DrawImageTo(TPX& dest, int32_t x, int32_t y, TPixel keyColor, uint8_t alpha) const;

  // Lines between single-precision points in 16.16 fixed point.
  void DrawLine(TPixel color, bool antiAlias, float x1, float y1, float x2, float y2);
  // The same line with an opacity going linearly from opacity1 to opacity2.
  void DrawFadeLine(TPixel color, bool antiAlias, float x1, float y1, float opacity1, float x2,
                    float y2, float opacity2);
  // Four hard lines: top, bottom, left, right.
  void DrawFrame(int32_t x, int32_t y, int32_t w, int32_t h, TPixel color);
  // The anti-aliased disc of engine/disc.h in color made opaque.
  void DrawDisc(TPixel color, bool soft, float cx, float cy, float radius, float opacity);
};

// Src over an opaque Dst at opacity alpha: each colour byte moves by
// floor((s - d) * alpha * sa / 65536); Dst becomes opaque.
void BlendPixelOpaque(TPixel src, TPixel& dst, uint8_t alpha);
// Src over a Dst with an alpha of its own, in unsigned 32-bit arithmetic.
void CompositePixelOver(TPixel src, TPixel& dst, uint8_t alpha);
