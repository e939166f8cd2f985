/*
 * Spaces stroke points. A brush wider than 5 uses a quarter of its pressure size plus 2, so size
 * 20 gives 7; otherwise zoom step -2 gives 4, -1 gives 3 and others give 2.
 */
#include "app/pen_input.h"

#include <cmath>

#include "app/draw_window.h"
#include "app/main_window.h"
#include "app/tick.h"
#include "engine/stroke.h"
#include "platform/clock.h"

float PointSpacing(int32_t zoomStep, const TStroke& brush) {
  if (brush.WIDTH > 5.0f) return brush.SizeForPressure(brush.GetHistoryPressure(0)) / 4 + 2;
  if (zoomStep == -2) return 4.0f;
  if (zoomStep == -1) return 3.0f;
  return 2.0f;
}

void TQVMain::PenMove(int32_t, int32_t, float, float, bool) {}

void TQVMain::PenUp(int32_t, int32_t, float, bool) {}
