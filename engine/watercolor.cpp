#include "engine/watercolor.h"

#include <algorithm>
#include <cmath>

#include "engine/numeric.h"

namespace {

constexpr TPixel kOpaque = 0xFF000000u;

// Clamped reads take int positions; keep the 11 x 11 window from wrapping.
int32_t SafeCoordinate(float v) {
  return std::clamp(TruncI(v), -(1 << 30), 1 << 30);
}

}  // namespace

uint8_t TWatercolorModel::EffectAlpha(float effect) {
  return static_cast<uint8_t>((255 - TruncI(double{effect} / 100 * 255)) & 0xFF);
}

uint8_t TWatercolorModel::EnvAlpha(float env) {
  return static_cast<uint8_t>(TruncI(double{env} / 100 * 255) & 0xFF);
}

void TWatercolorModel::PickUp(const TBlockImage& layerImage, uint8_t layerMode, float x, float y,
                              uint32_t brushColor, float effect) {
  const int32_t px = SafeCoordinate(x), py = SafeCoordinate(y);
  int32_t a = 0, r = 0, g = 0, b = 0;
  for (int32_t v = py - 5; v <= py + 5; ++v)
    for (int32_t u = px - 5; u <= px + 5; ++u) layerImage.GetPixelARGB(u, v, a, r, g, b, true);
  a /= 121;
  r /= 121;
  g /= 121;
  b /= 121;
  if (layerMode == 3) {
    auto lighten = [a](int32_t c) { return c + (((255 - c) * (255 - a)) >> 8); };
    r = lighten(r);
    g = lighten(g);
    b = lighten(b);
  }
  PickedColor = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(r) << 16) |
                (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
  EnvColor[0] = static_cast<float>(r);
  EnvColor[1] = static_cast<float>(g);
  EnvColor[2] = static_cast<float>(b);
  MixCanvas.BlendPixel(0, 0, PickedColor | kOpaque, 255);
  MixCanvas.BlendPixel(0, 0, brushColor | kOpaque, EffectAlpha(effect));
}

TPixel TWatercolorModel::Mix(const TBlockImage& flowImage, float cx, float cy, float r,
                             float distance, float width, float speed, float env,
                             uint32_t brushColor) {
  const float divisor = ToSingle(double{speed} * width * 2);
  float t = 1;
  if (divisor != 0) t = ToSingle(distance / double{divisor});
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  MixCanvas.BlendPixel(1, 0, LoadColor() | kOpaque, 255);
  MixCanvas.BlendPixel(1, 0, brushColor | kOpaque, static_cast<uint8_t>(TruncI(255.0 * t) & 0xFF));

  // The four samples just outside the dab, clamped into the working copy.
  int32_t sa = 0, sr = 0, sg = 0, sb = 0;
  const double dr = double{r} + 1;
  const int32_t ix = TruncI(cx), iy = TruncI(cy);
  flowImage.GetPixelARGB(ix, TruncI(cy + dr), sa, sr, sg, sb, true);
  flowImage.GetPixelARGB(ix, TruncI(cy - dr), sa, sr, sg, sb, true);
  flowImage.GetPixelARGB(TruncI(cx + dr), iy, sa, sr, sg, sb, true);
  flowImage.GetPixelARGB(TruncI(cx - dr), iy, sa, sr, sg, sb, true);
  const int32_t samples[3] = {sr >> 2, sg >> 2, sb >> 2};

  const float step = ToSingle(double{env} / 10);
  for (int i = 0; i < 3; ++i) {
    const float s = static_cast<float>(samples[i]);
    float& c = EnvColor[i];
    if (std::fabs(double{s} - c) < step) {
      c = s;
    } else if (s > c) {
      c = ToSingle(double{c} + step);
    } else {
      c = ToSingle(double{c} - step);
    }
  }
  const uint32_t env24 = (static_cast<uint32_t>(TruncI(EnvColor[0]) & 0xFF) << 16) |
                         (static_cast<uint32_t>(TruncI(EnvColor[1]) & 0xFF) << 8) |
                         static_cast<uint32_t>(TruncI(EnvColor[2]) & 0xFF);
  MixCanvas.BlendPixel(1, 0, env24 | kOpaque, EnvAlpha(env));
  return CurrentMix();
}
