// Pen input routing: which samples of the pen or the mouse become points of
// the stroke being drawn. The routing itself is ProgramState::PenMove and PenUp;
// these are its rules, kept apart so they are tested alone.
#pragma once
#include <cstdint>

class TStroke;

// A stroke packet holds at most this many points after its first; the stroke
// then ends by itself and the next sample begins a new one.
inline constexpr int32_t kStrokePointCap = 60000;

// The least distance, in document pixels, between two points taken: 4 at
// 25 %, 3 at 50 %, 2 otherwise; a brush wider than 5 uses a quarter of the dab
// radius at the newest point's pressure, plus 2.
float PointSpacing(int32_t zoomStep, const TStroke& brush);

// A sample at distance d from the newest point is taken: the first two after
// the begin always, later ones beyond the spacing.
inline bool TakeSample(int32_t pointCount, double d, double spacing) {
  return pointCount < 2 || d > spacing;
}
