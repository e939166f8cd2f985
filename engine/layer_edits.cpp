/*
 * Each edit takes its undo step on the layer manager first and only then changes pixels, so the
 * step's snapshot holds the layer as it was before the change, and a live command and its replay
 * produce the same undo ring.
 */
#include "engine/layer_edits.h"

#include "engine/channel.h"
#include "engine/layer_stack.h"
#include "engine/selection.h"

void ApplyLayerEdit(TLayerMng& Layers, const TSelectMng& Selection, int Layer, TLayerEdit Edit,
                    TPixel Color, int32_t DX, int32_t DY) {
  // The full snapshot comes before the switch, so an Edit value no case matches still takes a ring
  // step but changes no pixel.
  Layers.PushUndoFull(Layer);
  switch (Edit) {
    case TLayerEdit::UpsideDown:
      Layers.UpsideDown(Layer);
      break;
    case TLayerEdit::Mirror:
      Layers.Mirror(Layer);
      break;
    case TLayerEdit::Rotate180:
      Layers.Rotate180(Layer);
      break;
    case TLayerEdit::NegaPosi:
      Layers.NegaPosi(Layer);
      break;
    case TLayerEdit::Clear:
      Layers.ClearLayer(Layer);
      break;
    case TLayerEdit::Fill:
      Layers.FillSelection(Selection.GetSelection(), Layer, Color);
      break;
    case TLayerEdit::Offset:
      Layers.Offset(Layer, DX, DY);
      break;
  }
}

bool ApplyShapeRect(TLayerMng& Layers, int Layer, bool Fill, int32_t X, int32_t Y, int32_t W,
                    int32_t H, TPixel Color) {
  Layers.PushUndoRect(Layer, X, Y, W, H);
  // The undo step above is taken even for no area (say W = 0, or W = -5 from the signed packet);
  // only then does the size check stop the fill.
  if (W <= 0 || H <= 0) return false;
  if (Fill)
    Layers.FillRect(Layer, X, Y, W, H, Color);
  else
    Layers.ClearRect(Layer, X, Y, W, H);
  return true;
}

void ApplyShapePolygon(TLayerMng& Layers, TSelectMng& Selection, int Layer, bool Fill,
                       std::span<const TPoint> Points, TPixel Color, int32_t& X, int32_t& Y,
                       int32_t& W, int32_t& H) {
  // The bounding box is written to the out parameters first, so the undo rectangle and the
  // caller's rectangle are the same.
  PointsBounds(Points, X, Y, W, H);
  Layers.PushUndoRect(Layer, X, Y, W, H);
  if (Fill)
    Layers.FillPolygon(Layer, Selection, Points, Color);
  else
    Layers.ErasePolygon(Layer, Selection, Points);
}
