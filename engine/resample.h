// Whole-image transforms of TPX: box reduction for previews, 4 x 4
// supersampled resize for a change of resolution, quarter turns, and the
// point-sampled rotated and scaled rendering of a turned or zoomed-out view.
// Each reads src and writes into dest, which the caller has created and sized;
// none changes src.
#pragma once
#include <cstdint>
#include <functional>

#include "engine/block.h"
#include "engine/px.h"

// The grey, with alpha 0, that the rotated rendering shows outside the source.
inline constexpr TPixel kTransformOutside = 0x00606060u;

// Box-filter reduction of the whole image to dest's size. Each destination
// pixel is the mean of trunc(ratio) + 1 source pixels on each axis, starting
// at its 10-bit fixed-point position; reads clamp at the edges. A destination
// larger than the source gets the nearest-lower source pixel.
void ShrinkTo(const TPX& src, TPX& dest);
// The same for destination columns x0..x0 + nx and rows y0..y0 + ny, both
// inclusive (the preview's update of a changed rectangle).
void ShrinkRectTo(const TPX& src, TPX& dest, int32_t x0, int32_t y0, int32_t nx, int32_t ny);

// Resize to dest's size: the mean of 4 x 4 point samples at quarter steps.
void StretchTo(const TPX& src, TPX& dest);

// Quarter turns; dest should be src.Height() x src.Width().
void RotateRightTo(const TPX& src, TPX& dest);  // clockwise
void RotateLeftTo(const TPX& src, TPX& dest);   // counter-clockwise

// The same resize and quarter turns from one block's tiles straight into
// another's, without a full-size picture on either side. dest is sized by
// the caller, with its blank colour and no tiles; src's missing tiles read as
// src's blank colour. dest then holds exactly what loading the plain result
// into it and compacting would leave: every tile that is not wholly dest's
// blank colour (alpha aside), its slack blank. A turn needs dest to be src
// turned. Alongside, when given, runs once on one of the workers while the
// tiles are made (the caller's own work, such as the next picture's memory);
// what it throws comes back once everything has ended.
void StretchBlockTo(const TBlockImage& src, TBlockImage& dest,
                    const std::function<void()>& alongside = {});
void RotateBlockRightTo(const TBlockImage& src, TBlockImage& dest,
                        const std::function<void()>& alongside = {});
void RotateBlockLeftTo(const TBlockImage& src, TBlockImage& dest,
                       const std::function<void()>& alongside = {});

// Renders src rotated by angle (radians) and scaled about document point
// (cx, cy) into the whole of dest: dest pixel (x, y) shows the source at
// (cx, cy) + R(angle) * ((x - W div 2) * scale, (y - H div 2) * scale),
// point-sampled in 16.16 fixed point, kTransformOutside outside the source.
void TransformTo(const TPX& src, TPX& dest, int32_t cx, int32_t cy, float angle, float scale);
// The same rendering restricted to dest columns x0..x0 + w - 1 and rows
// y0..y0 + h - 1; it gives exactly the pixels of TransformTo there.
void TransformRectTo(const TPX& src, TPX& dest, int32_t cx, int32_t cy, int32_t x0, int32_t y0,
                     int32_t w, int32_t h, float angle, float scale);
