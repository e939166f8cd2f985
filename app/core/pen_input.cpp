/*
 * Chooses the least spacing between stroke points from the brush width, newest pressure and zoom
 * step.
 */
#include "app/core/pen_input.h"

#include <cmath>

#include "engine/stroke.h"

float PointSpacing(int32_t zoomStep, const TStroke& brush) {
  if (brush.WIDTH > 5.0f) return brush.SizeForPressure(brush.GetHistoryPressure(0)) / 4 + 2;
  if (zoomStep == -2) return 4.0f;
  if (zoomStep == -1) return 3.0f;
  return 2.0f;
}
