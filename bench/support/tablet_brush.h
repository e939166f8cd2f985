// What the stroke and document benchmarks share: a tablet's pressure along a
// line of samples, and each brush kind set as a painter uses it with a
// tablet.
#pragma once
#include <algorithm>
#include <cmath>

#include "engine/stroke.h"
#include "engine/event_packet.h"

// The pressure a tablet reports at sample i of a line of Samples: it swells
// in over the first sixth, wavers around 0.8 as a hand does, and tapers out
// over the last fifth; stored as a recorded stroke carries it (1/1024
// steps). Steady: 1 throughout (every dab has one size).
inline float TabletPressure(int i, int samples, bool steady = false) {
  if (steady) return 1.0f;
  const double t = static_cast<double>(i) / (samples - 1);
  double p = 0.8 + 0.12 * std::sin(2 * M_PI * 7 * t) + 0.05 * std::sin(2 * M_PI * 19 * t);
  if (t < 1.0 / 6) p *= 0.15 + 0.85 * std::sin(t * 6 * M_PI / 2);
  if (t > 0.8) p *= (1 - t) / 0.2;
  p = std::clamp(p, 0.02, 1.0);
  return static_cast<float>(std::trunc(p * 1024) / 1024);
}

// The pen's size follows the pressure from 44 % of WIDTH (MIN 44), the
// watercolour's from a third; the eraser's opacity follows it; the blurs
// have one size.
inline TStroke TabletBrush(TBrushKind kind, float radius) {
  TStroke s;
  s.SetKind(kind);
  s.SetWidth(radius);
  s.SetColor(0x204080);
  s.SetIfSize(kind == bkPen || kind == bkWc);
  s.SetIfTransparency(kind == bkErase || kind == bkWc);
  s.SetIfEdge(true);
  s.SetMinSize(44);
  s.SetEffect(kind == bkBlur ? 25 : 65);
  s.SetEnv(40);
  s.SetSpeed(30);
  ApplyRecordedSettings(s);
  return s;
}
