// How a document's composed picture reaches its window and its preview: the
// whole view or one changed rectangle at any zoom step and rotation, and the
// box-filtered preview. TPaper's PaintAll, PaintRect and UpdatePreview*
// forward here; the functions take the pieces they use so the placement can
// be pinned without a whole document.
//
// Unrotated views at 100 % and above copy or stretch straight from the
// composite into the window surface; rotated and zoomed-out views render
// through the view buffer. Every write lands in the surface (the window's
// back buffer) and is presented before the call returns.
#pragma once
#include <cstdint>

#include "engine/display.h"
#include "engine/px.h"
#include "engine/window_surface.h"

// The zoom of an unrotated step 0..6 as a fraction Num / Den (3 / 2 at
// 150 %); False for every other step.
bool ZoomFraction(int32_t ZoomStep, int32_t& Num, int32_t& Den);

// Nearest-neighbour stretch of Image by Num / Den into the client rectangle
// (DstX, DstY, DstW, DstH) of Surface, where the image's top-left corner
// lies at client (OriginX, OriginY). Image pixel X covers client columns
// OriginX + (Num X) div Den up to OriginX + (Num (X + 1)) div Den - 1, so
// whole steps repeat pixels exactly and 150 % agrees with the placement of
// every partial repaint. Only client pixels that show a pixel of the image
// inside (SrcX, SrcY, SrcW, SrcH) are written; the written part is presented.
void StretchRectToWindow(const TPX& Image, WindowSurface& Surface, int32_t OriginX, int32_t OriginY,
                         int32_t Num, int32_t Den, int32_t SrcX, int32_t SrcY, int32_t SrcW,
                         int32_t SrcH, int32_t DstX, int32_t DstY, int32_t DstW, int32_t DstH);

// Whether View shows composite pixel (x, y) in Wnd at client pixel
// (x + OX, y + OY), one for one (100 %, unrotated), as PaintViewRect
// places it; False for other views and without a usable window.
bool ShowsOneForOne(const TDisplay& View, const WindowSurface* Wnd, int32_t& OX, int32_t& OY);

// The whole view of Composite in Wnd; nothing without a window. Rotated and
// zoomed-out views resize ViewBuffer to the client size and render into it.
void PaintViewAll(const TPX& Composite, TPX& ViewBuffer, const TDisplay& View, WindowSurface* Wnd);

// The part of the view that shows document rectangle (X, Y, W, H); nothing
// without a window. A rotated or zoomed-out view renders a square around the
// turned rectangle; a view buffer that does not match the client (no full
// paint since the window changed size) gets the whole view instead.
void PaintViewRect(const TPX& Composite, TPX& ViewBuffer, const TDisplay& View, WindowSurface* Wnd,
                   int32_t X, int32_t Y, int32_t W, int32_t H);

// Renews the preview pixels that show document rectangle (X, Y, W, H): every
// pixel whose averaged box reads a pixel of it.
// The preview pixels UpdatePreviewOf renews for document rectangle
// (X, Y, W, H): columns X0..X1 and rows Y0..Y1 inclusive, within the
// preview; False when there are none.
bool PreviewRectOf(const TPX& Composite, const TPX& PreviewImage, int32_t X, int32_t Y, int32_t W,
                   int32_t H, int32_t& X0, int32_t& Y0, int32_t& X1, int32_t& Y1);
void UpdatePreviewOf(const TPX& Composite, TPX& PreviewImage, int32_t X, int32_t Y, int32_t W,
                     int32_t H);
