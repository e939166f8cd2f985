// The engine's copies into a window's picture (the window surface seam,
// platform/window_surface.h): whole images, stretched or placed, and the
// rectangles every repaint after a stroke or an edit copies.
#pragma once
#include "platform/window_surface.h"

class TPX;

// Copies the whole image into the surface and shows it. With Stretch the
// image fills the client area, resampled by nearest neighbour unless it
// already has the client's size; without, it is placed at (X, Y) and clipped.
// Pixels arrive opaque whatever their alpha: blank parts of a composite hold
// alpha 0 and the window shows no transparency.
void PaintToWindow(const TPX& image, WindowSurface& surface, int X, int Y, bool Stretch);

// A paint box is a surface like any other window.
inline void PaintToPaintBox(const TPX& image, WindowSurface& surface, int X, int Y, bool Stretch) {
  PaintToWindow(image, surface, X, Y, Stretch);
}

// Copies the W x H rectangle at (SrcX, SrcY) of the image to (DstX, DstY) of
// the surface, clipped to both, and shows the part that changed: the path of
// every repaint after a stroke or an edit.
void PaintRectToWindow(const TPX& image, WindowSurface& surface, int SrcX, int SrcY, int W, int H,
                       int DstX, int DstY);
