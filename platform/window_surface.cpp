/*
 * Builds the memory surface, turning negative sizes into zero and filling every pixel with 0.
 */
#include "platform/window_surface.h"

#include <algorithm>

MemoryWindowSurface::MemoryWindowSurface(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<size_t>(width_) * height_, 0) {}
