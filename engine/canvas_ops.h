// The anchor table of a canvas size change. The operations themselves are
// members of TPaper (engine/paper.h): ResizeCanvas, Resample, Rotate90 and
// DrawLine.
#pragma once
#include <cstdint>

// Where the old W x H picture lands in a new W2 x H2 canvas for anchor
// 0..8 (top left, top centre, top right, middle left, centre, ... bottom
// right); any other anchor is top left. Offsets may be negative: the canvas
// then crops.
void CanvasAnchorOffset(int32_t Anchor, int32_t W, int32_t H, int32_t W2, int32_t H2, int32_t& DX,
                        int32_t& DY);
