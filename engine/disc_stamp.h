// Colour and eraser discs stamped from a shape kept by the thread.
//
// The anti-aliased disc rule (engine/disc.h) gives each pixel an alpha that
// depends only on where the pixel lies relative to the centre's
// quarter-pixel lattice point, the lattice radius, the soft flag and the
// opacity. A stroke puts thousands of dabs of one radius whose centres fall
// on one of 16 quarter-pixel offsets, so the per-pixel corner and sample
// tests are done once per shape and each dab only scales the kept coverage
// by its opacity.
#pragma once
#include "engine/block.h"

struct TBlurColumns;

// Paints into Image exactly what Image.DrawDisc(Color, Soft, CX, CY, Radius,
// Opacity) paints: the same pixels and the same tiles made. Discs too large
// or too far out to keep a shape for are drawn by DrawDisc itself.
void StampDisc(TBlockImage& Image, TPixel Color, bool Soft, float CX, float CY, float Radius,
               float Opacity);

// How many shapes the calling thread has built for its discs and blur dabs
// (each thread keeps its own).
uint64_t DiscShapesBuilt();

// A token no earlier stroke had: the blur dabs of one stroke share the box
// means of the layer they read while the layer does not change.
uint64_t NewBlurStroke();

// Paints into Image exactly what Image.BlurDisc(Src, BoxRadius, CX, CY,
// Radius, Columns) paints. Where every box the dab reads lies in tiles Src
// does not hold, each box mean is Src's blank colour and the dab is stamped
// in that one colour from a kept blur shape. Otherwise, given a Stroke from
// NewBlurStroke (0: none), the box means are computed once per block of
// pixels and kept for the later dabs of that token, for as long as Src
// holds what it held (its ContentToken).
void StampBlurDisc(TBlockImage& Image, const TBlockImage& Src, int BoxRadius, float CX, float CY,
                   float Radius, TBlurColumns* Columns, uint64_t Stroke = 0);
