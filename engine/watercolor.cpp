/*
 * Computes the watercolour brush's colour on a 2 x 1 mix canvas. PickUp runs once per stroke: it
 * fills pixel (0, 0) with the load colour and seeds EnvColor. Mix then rebuilds pixel (1, 0)
 * before each dab from that load, the brush colour and EnvColor, so it relies on the values PickUp
 * left.
 */
#include "engine/watercolor.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/float_walk.h"
#include "engine/numeric.h"

namespace {

constexpr TPixel kOpaque = 0xFF000000u;

// Clamped reads take int positions; keep the 11 x 11 window from wrapping.
int32_t SafeCoordinate(float v) {
  // The clamp at 2^30 keeps px ± 5 and py ± 5 inside int32_t.
  return std::clamp(TruncI(v), -(1 << 30), 1 << 30);
}

}  // namespace

uint8_t TWatercolorModel::EffectAlpha(float effect) {
  // Effect 40 gives 255 − 102 = 153. Effect 100 gives 0, which leaves the picked colour unblended,
  // and effect 0 gives 255, all brush colour.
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
  // 121 is the pixel count of the 11 x 11 window.
  a /= 121;
  r /= 121;
  g /= 121;
  b /= 121;
  if (layerMode == 3) {
    // A transparent pixel (a = 0) with c = 0 becomes 0 + (255 × 255 >> 8) = 254, while an opaque
    // one keeps c.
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
  // The load is rebuilt from scratch: the picked colour at full weight, then the brush colour over
  // it at EffectAlpha.
  MixCanvas.BlendPixel(0, 0, PickedColor | kOpaque, 255);
  MixCanvas.BlendPixel(0, 0, brushColor | kOpaque, EffectAlpha(effect));
}

float TWatercolorModel::TurnFraction(float distance, float width, float speed) {
  const float divisor = ToSingle(double{speed} * width * 2);
  // With a zero divisor the fraction stays 1, the brush colour alone.
  float t = 1;
  if (divisor != 0) t = ToSingle(distance / double{divisor});
  // A NaN quotient fails t > 0 and becomes 0. Distance 30, width 10 and speed 3 give 30 / 60 =
  // 0.5.
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  return t;
}

void TWatercolorModel::Surroundings(const TBlockImage& flowImage, float cx, float cy, float r,
                                    float out[3]) {
  // The four samples just outside the dab, clamped into the working copy.
  int32_t sa = 0, sr = 0, sg = 0, sb = 0;
  const double dr = double{r} + 1;
  const int32_t ix = TruncI(cx), iy = TruncI(cy);
  flowImage.GetPixelARGB(ix, TruncI(cy + dr), sa, sr, sg, sb, true);
  flowImage.GetPixelARGB(ix, TruncI(cy - dr), sa, sr, sg, sb, true);
  flowImage.GetPixelARGB(TruncI(cx + dr), iy, sa, sr, sg, sb, true);
  flowImage.GetPixelARGB(TruncI(cx - dr), iy, sa, sr, sg, sb, true);
  out[0] = static_cast<float>(sr >> 2);
  out[1] = static_cast<float>(sg >> 2);
  out[2] = static_cast<float>(sb >> 2);
}

float TWatercolorModel::EnvStep(float env) {
  return ToSingle(double{env} / 10);
}

float TWatercolorModel::Toward(float c, float s, float step) {
  // With c = 10, s = 13 and step 2, one dab gives 12, and the next lands on 13 because 1 < 2.
  if (std::fabs(double{s} - c) < step) return s;
  if (s > c) return ToSingle(double{c} + step);
  return ToSingle(double{c} - step);
}

float TWatercolorModel::TowardRepeatedly(float c, float s, float step, int64_t k) {
  while (k > 0) {
    const float next = Toward(c, s, step);
    --k;
    // Compared by bits: once a step leaves c unchanged, no later dab with the same s and step can
    // change it.
    if (std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(c)) return c;  // it stays
    c = next;
    if (k == 0) break;
    if (!(step > 0)) {
      // A step of 0 or less never lands on s: c moves away from it, or
      // stands, for good.
      return AddRepeatedly(c, s > c ? double{step} : -double{step}, k);
    }
    // Whole steps toward s while at least a step remains, then one landing.
    if (double{s} - c >= step) {
      // The bound is the least double above s − step, so the whole steps stop before less than a
      // step remains; k drops by the count AddWhileBefore returns.
      k -= AddWhileBefore(c, step, k, std::nextafter(double{s} - step, HUGE_VAL));
    } else if (double{c} - s >= step) {
      k -= AddWhileBefore(c, -double{step}, k, std::nextafter(double{s} + step, -HUGE_VAL));
    }
  }
  return c;
}

TPixel TWatercolorModel::Mix(const TBlockImage& flowImage, float cx, float cy, float r,
                             float distance, float width, float speed, float env,
                             uint32_t brushColor) {
  const float t = TurnFraction(distance, width, speed);
  // Each dab starts again from the load colour, so brush shares do not compound; t = 0.5 blends
  // the brush at weight 127.
  MixCanvas.BlendPixel(1, 0, LoadColor() | kOpaque, 255);
  MixCanvas.BlendPixel(1, 0, brushColor | kOpaque, static_cast<uint8_t>(TruncI(255.0 * t) & 0xFF));

  float samples[3] = {};
  Surroundings(flowImage, cx, cy, r, samples);
  const float step = EnvStep(env);
  // EnvColor persists across dabs, so each channel moves at most EnvStep toward its sample per
  // call; env 20 gives 2 per dab.
  for (int i = 0; i < 3; ++i) EnvColor[i] = Toward(EnvColor[i], samples[i], step);
  const uint32_t env24 = (static_cast<uint32_t>(TruncI(EnvColor[0]) & 0xFF) << 16) |
                         (static_cast<uint32_t>(TruncI(EnvColor[1]) & 0xFF) << 8) |
                         static_cast<uint32_t>(TruncI(EnvColor[2]) & 0xFF);
  MixCanvas.BlendPixel(1, 0, env24 | kOpaque, EnvAlpha(env));
  return CurrentMix();
}
