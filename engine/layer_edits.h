// The pixel edits of one layer as their events mean them: the undo step,
// then the layer call. The live commands and the replay of their events both
// apply through these, so that what a painter did and what its record
// replays cannot drift apart.
#pragma once
#include <cstdint>
#include <span>

#include "engine/px.h"

class TLayerMng;
class TSelectMng;
struct TPoint;

// The edits of a whole layer.
enum class TLayerEdit : uint8_t { UpsideDown, Mirror, Rotate180, NegaPosi, Clear, Fill, Offset };

// A full undo snapshot of the layer, then the edit: Fill with Color through
// the current selection (wholly when it is empty), Offset by (DX, DY).
void ApplyLayerEdit(TLayerMng& Layers, const TSelectMng& Selection, int Layer, TLayerEdit Edit,
                    TPixel Color = 0, int32_t DX = 0, int32_t DY = 0);

// A rectangle filled with Color (Fill) or erased. It takes its undo step
// whatever its size, one of no area included (the sizes are signed in the
// packet), as the recording did; only one with area changes pixels. True
// when it did.
bool ApplyShapeRect(TLayerMng& Layers, int Layer, bool Fill, int32_t X, int32_t Y, int32_t W,
                    int32_t H, TPixel Color);

// A polygon filled with Color (Fill) or erased through the selection, after
// an undo step of its bounding box, which X, Y, W, H receive.
void ApplyShapePolygon(TLayerMng& Layers, TSelectMng& Selection, int Layer, bool Fill,
                       std::span<const TPoint> Points, TPixel Color, int32_t& X, int32_t& Y,
                       int32_t& W, int32_t& H);
