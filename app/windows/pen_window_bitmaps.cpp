/*
 * Draws every bitmap of the brush window in code from a few primitives: filled rectangles, bevels,
 * thick anti-aliased lines, discs and 3 x 5 glyphs. Each bitmap is drawn onto a fixed-size image
 * of PenWindowBitmaps. Build fills one struct field by field, then sets full alpha on all eighteen
 * images. PenBitmaps keeps the result in a function-local static, so the drawing runs on the first
 * call and later calls return the same object. Bar tracks and the marker's surroundings are left
 * in kKeyBlue.
 */
#include "app/windows/pen_window_bitmaps.h"

#include <cmath>
#include <cstdint>

namespace {

// A 3 x 5 pixel letter, each row a string of '1' and '0'.
using Glyph = const char* [5];

constexpr Glyph kGlyphS = {"111", "100", "111", "001", "111"};
constexpr Glyph kGlyphT = {"111", "010", "010", "010", "010"};
constexpr Glyph kGlyphE = {"111", "100", "111", "100", "111"};

// Each '1' cell becomes a scale x scale square, so a glyph covers 3*scale by 5*scale pixels from
// (x, y); at scale 2 in DrawSwitch that is 6 x 10 pixels from (13, 2).
void DrawGlyph(TPX& image, int32_t x, int32_t y, const Glyph& glyph, int32_t scale, TPixel color) {
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t c = 0; c < 3; ++c)
      if (glyph[r][c] == '1') image.FillRect(x + c * scale, y + r * scale, scale, scale, color);
}

// A small stable noise, so the texture is the same on every run.
uint32_t Hash(uint32_t x, uint32_t y) {
  // Multiplication binds tighter than ^, so this is (x * A) ^ ((y + B) * C); unsigned arithmetic
  // wraps by definition, so the same (x, y) always gives the same value.
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

TPixel Grey(int32_t level) {
  // Clamping keeps the noise and weave offsets from spilling into another channel: -5 becomes 0
  // and 300 becomes 255.
  const uint32_t v = static_cast<uint32_t>(level < 0 ? 0 : level > 255 ? 255 : level);
  return 0xFF000000u | (v << 16) | (v << 8) | v;
}

// Light goes on the top and left edges, then dark on the bottom and right, so the top-right and
// bottom-left corners end dark; passing the colours swapped gives the reverse shading.
void Bevel(TPX& image, int32_t x, int32_t y, int32_t w, int32_t h, TPixel light, TPixel dark) {
  image.FillRect(x, y, w, 1, light);
  image.FillRect(x, y, 1, h, light);
  image.FillRect(x, y + h - 1, w, 1, dark);
  image.FillRect(x + w - 1, y, 1, h, dark);
}

// A line a few pixels thick, as parallel anti-aliased lines.
void ThickLine(TPX& image, TPixel color, float x1, float y1, float x2, float y2, float width) {
  const float dx = x2 - x1, dy = y2 - y1;
  const float len = std::sqrt(dx * dx + dy * dy);
  // A zero-length segment has no normal, and dividing by len would fail.
  if (len <= 0) return;
  const float nx = -dy / len, ny = dx / len;
  // Offsets step by half a pixel across the width: width 5 gives eleven lines from -2.5 to 2.5,
  // and width 1 gives three (-0.5, 0, 0.5).
  for (float o = -width / 2; o <= width / 2; o += 0.5f)
    image.DrawLine(color, true, x1 + nx * o, y1 + ny * o, x2 + nx * o, y2 + ny * o);
}

void DrawBackground(TPX& bg) {
  for (int32_t y = 0; y < bg.Height(); ++y)
    for (int32_t x = 0; x < bg.Width(); ++x) {
      // With the noise adding -3..+3 and the weave taking 4, levels stay between 199 (206 - 3 - 4)
      // and 217 (214 + 3).
      int32_t level = x < 32 ? 214 : 206;
      level += static_cast<int32_t>(Hash(x, y) % 7) - 3;
      // A faint weave, so the panel reads as paper rather than flat grey.
      if ((x + y) % 5 == 0) level -= 4;
      bg.SetPixel(x, y, Grey(level));
    }
}

void DrawTabFace(TPX& icon) {
  icon.Fill(0xFFE6E2DAu);
  // The bevel is 31 rows high on a 32-row icon, so the last row keeps the fill colour.
  Bevel(icon, 0, 0, 32, 31, 0xFFF8F6F2u, 0xFFA8A49Cu);
}

void DrawPenIcon(TPX& icon) {
  DrawTabFace(icon);
  // Strokes are drawn in order, each over the ones before; the 1-wide line runs along the same
  // segment as the 5-wide one.
  ThickLine(icon, 0xFFE0B020u, 10, 22, 24, 8, 5);
  ThickLine(icon, 0xFF806010u, 10, 22, 24, 8, 1);
  ThickLine(icon, 0xFFE8C898u, 6, 26, 10, 22, 4);
  ThickLine(icon, 0xFF202020u, 5, 27, 7, 25, 2);
  ThickLine(icon, 0xFFD07070u, 24, 8, 26, 6, 5);
}

void DrawWatercolorIcon(TPX& icon) {
  DrawTabFace(icon);
  ThickLine(icon, 0xFF8A5A2Au, 26, 5, 17, 15, 3);
  ThickLine(icon, 0xFFB0B0B8u, 17, 15, 14, 18, 4);
  icon.DrawDisc(0xFF3060C0u, true, 11, 21, 4.5f, 1.0f);
  icon.DrawDisc(0xFF60A0F0u, true, 8, 26, 3.5f, 0.8f);
}

void DrawBlurIcon(TPX& icon) {
  DrawTabFace(icon);
  for (int i = 0; i < 4; ++i)
    icon.DrawDisc(0xFF5070A0u, true, 16, 16, 12.0f - 3.0f * i, 0.25f + 0.15f * i);
}

void DrawEraserIcon(TPX& icon) {
  DrawTabFace(icon);
  icon.FillRect(7, 11, 18, 11, 0xFFF0A8B8u);
  // The left 7 of the 18 body columns are overdrawn before the frame goes round the whole body.
  icon.FillRect(7, 11, 7, 11, 0xFFF4F4F4u);
  icon.DrawFrame(7, 11, 18, 11, 0xFF404040u);
  icon.FillRect(8, 22, 17, 2, 0xFF9A8A8Au);
}

void DrawSaveIcon(TPX& icon) {
  // Grey(206) is the right-hand base level of DrawBackground, so the icon's one-pixel margin round
  // its 16 x 16 body sits on a similar grey.
  icon.Fill(Grey(206));
  icon.FillRect(1, 1, 16, 16, 0xFF203870u);
  icon.FillRect(4, 2, 10, 6, 0xFFF4F4F4u);
  icon.FillRect(5, 4, 8, 1, 0xFF8090B0u);
  icon.FillRect(5, 11, 8, 5, 0xFFB8BCC4u);
  icon.FillRect(10, 12, 2, 3, 0xFF203870u);
  icon.DrawFrame(1, 1, 16, 16, 0xFF101828u);
}

void DrawSizeFrame(TPX& frame) {
  frame.Fill(0xFFB4B4B4u);
  frame.DrawFrame(0, 0, 84, 84, 0xFF505050u);
  Bevel(frame, 1, 1, 82, 82, 0xFF808080u, 0xFFF0F0F0u);
}

// A slider bar: a frame along the top and bottom, a minus and a plus button
// of ten pixels at the ends, and the track between them in pure blue.
void DrawBar(TPX& bar) {
  const int32_t w = bar.Width(), h = bar.Height();
  bar.Fill(kKeyBlue);
  bar.FillRect(0, 0, w, 1, 0xFF404040u);
  bar.FillRect(0, h - 1, w, 1, 0xFF404040u);
  // The buttons overwrite the frame rows at both ends; each gets a 6-pixel stroke on row h/2,
  // which the right one turns into the plus below.
  for (int32_t x0 : {0, w - 10}) {
    bar.FillRect(x0, 0, 10, h, 0xFFC8C8C8u);
    Bevel(bar, x0, 0, 10, h, 0xFFF0F0F0u, 0xFF606060u);
    bar.FillRect(x0 + 2, h / 2, 6, 1, 0xFF202020u);
  }
  // The plus.
  bar.FillRect(w - 10 + 4, h / 2 - 3, 1, 7, 0xFF202020u);
  bar.FillRect(w - 10 + 5, h / 2 - 3, 1, 7, 0xFF202020u);
  // With h = 13 the two columns span rows 3..9, and this extra row at 7 makes the plus's crossbar
  // two rows thick (6 and 7).
  bar.FillRect(w - 10 + 2, h / 2 + 1, 6, 1, 0xFF202020u);
}

// A downward triangle on pure blue; its top row is the whole width.
void DrawMarker(TPX& mark) {
  mark.Fill(kKeyBlue);
  const int32_t w = mark.Width(), h = mark.Height(), mid = w / 2;
  for (int32_t r = 0; r < h; ++r) {
    // Half shrinks from mid to 0 with integer division; for 9 x 8, r = 0 spans x 0..8, r = 2 gives
    // half 3, r = 7 a single pixel at 4. h must be at least 2, since h - 1 divides.
    const int32_t half = mid - r * mid / (h - 1);
    for (int32_t x = mid - half; x <= mid + half; ++x) {
      const bool edge = r == 0 || x == mid - half || x == mid + half;
      mark.SetPixel(x, r, edge ? kMarkerColor : 0xFFF8F8F8u);
    }
  }
}

void DrawSlotBox(TPX& box, bool selected) {
  box.Fill(selected ? 0xFFF4F4F4u : 0xFFB8B8B8u);
  box.DrawFrame(0, 0, box.Width(), box.Height(), selected ? 0xFF404040u : 0xFF707070u);
  // Only the selected box gets the disc, centred across its width at y 6.5.
  if (selected) box.DrawDisc(0xFFE02020u, false, box.Width() / 2.0f, 6.5f, 3.2f, 1.0f);
}

void DrawSwitch(TPX& face, const Glyph& glyph, TPixel lit, bool on) {
  face.Fill(on ? lit : 0xFF9A9A9Au);
  Bevel(face, 1, 1, 23, 11, on ? 0xFFFFFFFFu : 0xFFC0C0C0u, 0xFF606060u);
  face.DrawFrame(0, 0, 25, 13, 0xFF404040u);
  face.DrawDisc(on ? 0xFFFFF060u : 0xFF505050u, false, 6.5f, 6.5f, 3.0f, 1.0f);
  // The glyph at x 13..18 sits to the right of the disc at x 6.5; on and off differ only in
  // colours.
  DrawGlyph(face, 13, 2, glyph, 2, on ? 0xFF101010u : 0xFF606060u);
}

PenWindowBitmaps Build() {
  PenWindowBitmaps b;
  DrawBackground(b.BGImage);
  DrawPenIcon(b.PenImage);
  DrawWatercolorIcon(b.WCImage);
  DrawBlurIcon(b.BlurImage);
  DrawEraserIcon(b.EraseImage);
  DrawSaveIcon(b.SaveImage);
  DrawSizeFrame(b.SizeBGImage);
  DrawBar(b.SizeBarImage);
  DrawBar(b.SizeBar2Image);
  DrawMarker(b.BarPosImage);
  DrawSlotBox(b.CheckedImage, true);
  DrawSlotBox(b.Checked2Image, false);
  // Each pair of switches shares its glyph and lit colour and differs only in on.
  DrawSwitch(b.IfSizeImage, kGlyphS, 0xFF60B0F0u, true);
  DrawSwitch(b.IfSize2Image, kGlyphS, 0xFF60B0F0u, false);
  DrawSwitch(b.IfTransImage, kGlyphT, 0xFF70D070u, true);
  DrawSwitch(b.IfTrans2Image, kGlyphT, 0xFF70D070u, false);
  DrawSwitch(b.IfEdgeImage, kGlyphE, 0xFFF0B050u, true);
  DrawSwitch(b.IfEdge2Image, kGlyphE, 0xFFF0B050u, false);
  // Bitmaps are opaque: the key colour is compared with its alpha.
  for (TPX* image : {&b.BGImage, &b.PenImage, &b.WCImage, &b.BlurImage, &b.EraseImage, &b.SaveImage,
                     &b.SizeBGImage, &b.SizeBarImage, &b.SizeBar2Image, &b.BarPosImage,
                     &b.CheckedImage, &b.Checked2Image, &b.IfSizeImage, &b.IfSize2Image,
                     &b.IfTransImage, &b.IfTrans2Image, &b.IfEdgeImage, &b.IfEdge2Image})
    image->OrAll(0xFF000000u);
  return b;
}

}  // namespace

// Tabs 1..3 pick their own icon; 0 and any other number, negative or above 3, give PenImage.
const TPX& PenWindowBitmaps::TabIcon(int tab) const {
  switch (tab) {
    case 1:
      return WCImage;
    case 2:
      return BlurImage;
    case 3:
      return EraseImage;
    default:
      return PenImage;
  }
}

const PenWindowBitmaps& PenBitmaps() {
  // A function-local static is initialised once, even with concurrent first calls, and lives to
  // program end, so the returned reference stays valid.
  static const PenWindowBitmaps bitmaps = Build();
  return bitmaps;
}
