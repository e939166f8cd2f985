#include "engine/canvas_ops.h"

#include <algorithm>
#include <functional>
#include <new>
#include <optional>

#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/resample.h"
#include "engine/selection.h"
#include "engine/stroke.h"
#include "engine/worker_pool.h"

void CanvasAnchorOffset(int32_t Anchor, int32_t W, int32_t H, int32_t W2, int32_t H2, int32_t& DX,
                        int32_t& DY) {
  if (Anchor < 0 || Anchor > 8) Anchor = 0;
  const int32_t column = Anchor % 3, row = Anchor / 3;
  const int32_t cx = W2 / 2 - W / 2, cy = H2 / 2 - H / 2;
  DX = column == 0 ? 0 : column == 1 ? cx : W2 - W;
  DY = row == 0 ? 0 : row == 1 ? cy : H2 - H;
}

bool TPaper::ResizeCanvas(int32_t Width, int32_t Height, int32_t Anchor) {
  return TransformCanvas(TCanvasOp::Resize, Width, Height, Anchor);
}

bool TPaper::Resample(int32_t Width, int32_t Height) {
  return TransformCanvas(TCanvasOp::Resample, Width, Height, 0);
}

bool TPaper::Rotate90(bool Clockwise) {
  return TransformCanvas(Clockwise ? TCanvasOp::RotateRight : TCanvasOp::RotateLeft,
                         Composite.Height(), Composite.Width(), 0);
}

bool TPaper::TransformCanvas(TCanvasOp Op, int32_t Width, int32_t Height, int32_t Anchor) {
  if (!IsInitialized() || !IsPaperSizeValid(Width, Height)) return false;
  const int32_t w = Composite.Width(), h = Composite.Height();
  int32_t dx = 0, dy = 0;
  CanvasAnchorOffset(Anchor, w, h, Width, Height, dx, dy);
  // Each layer's new image is built from the old one's tiles beside it and
  // then takes its place: no full-size picture on the way, and a layer's
  // old tiles go as soon as its new ones stand. Areas without tiles come out
  // in the layer's blank colour.
  auto rebuild = [&](const TBlockImage& image, const std::function<void()>& alongside) {
    TBlockImage next;
    next.SetSize(Width, Height);
    next.SetBlankColor(image.BlankColor());
    switch (Op) {
      case TCanvasOp::Resize: {
        // Clipped to the new size, not to the tile slack beyond it.
        TCopyRect r{w, h, 0, 0, dx, dy};
        const bool any = ClipCopyRect(w, h, Width, Height, r);
        ParallelFor(alongside ? 2 : 1, [&](size_t i) {
          if (i == 1)
            alongside();
          else if (any)
            image.CopyRectToBlock(next, r.SrcX, r.SrcY, r.W, r.H, r.DstX, r.DstY);
        });
        next.Compact();
        break;
      }
      case TCanvasOp::Resample:
        StretchBlockTo(image, next, alongside);
        break;
      case TCanvasOp::RotateRight:
        RotateBlockRightTo(image, next, alongside);
        break;
      case TCanvasOp::RotateLeft:
        RotateBlockLeftTo(image, next, alongside);
        break;
    }
    return next;
  };
  // The new composite and the first layer are made before anything changes
  // (side by side: fresh memory costs a page fault per page on first
  // touch): running out of memory there leaves the document as it was.
  std::optional<TPX> composite;
  TBlockImage first;
  try {
    first = rebuild(Layers->GetLayer(0)->LayerImage(),
                    [&] { composite.emplace(Width, Height).Fill(0x00FFFFFF); });
  } catch (const std::bad_alloc&) {
    return false;
  }

  Composite = std::move(*composite);
  Selection->SetSize(Width, Height);
  Layers->SetSize(Width, Height);
  for (int i = 0; i <= Layers->LastIndex(); ++i) {
    TLayer& layer = *Layers->GetLayer(i);
    // The undo snapshots keep the old size for the caller to clear.
    layer.LayerImage() = i == 0 ? std::move(first) : rebuild(layer.LayerImage(), {});
    layer.ResizeThumbnail();
    layer.UpdateThumbnail();
  }
  // The working copies no longer fit; the next stroke or edit takes a new
  // one of the layer it needs, so none is copied here for nothing.
  Layers->FlowCache().Clear();
  return true;
}

void TPaper::DrawLine(TStroke& Stroke, WindowSurface* Wnd, int32_t X1, int32_t Y1, int32_t X2,
                      int32_t Y2) {
  if (!BeginStroke(Stroke, static_cast<float>(X1), static_cast<float>(Y1), 1.0f)) return;
  const int32_t l = Stroke.LayerIndex;
  Stroke.DrawSegment(*Layers->GetFlowImage(l), *Layers->GetFlowMask(l), static_cast<float>(X1),
                     static_cast<float>(Y1), 1.0f, static_cast<float>(X2), static_cast<float>(Y2),
                     1.0f, *Layers->GetLayerImage(l));
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  Stroke.GetStrokeRect(left, top, right, bottom);
  CompositeStrokeRect(Wnd, Stroke, left, top, right, bottom);
  TPaperRect rect;
  EndStroke(Stroke, Wnd, rect);
}
