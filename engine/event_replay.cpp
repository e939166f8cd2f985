#include "engine/event_replay.h"

#include <vector>

#include "engine/channel.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/selection.h"
#include "engine/stroke.h"

namespace {

// A packet's colour: red, green, blue; alpha 0.
TPixel PacketColor(uint8_t c1, uint8_t c2, uint8_t c3) {
  return (TPixel{c1} << 16) | (TPixel{c2} << 8) | TPixel{c3};
}

bool IsLocalOnly(uint16_t code) {
  switch (code) {
    case evNewLayer:
    case evDeleteLayer:
    case evCombine:
    case evCopyLayer:
    case evMoveLayer:
    case evCombLower:
    case evNewPaper:
    case evPaperColor:
    case evPaperResize:
    case evPaperResolution:
    case evRotateRight:
    case evRotateLeft:
    case evClearUndo:
    case evVFlip:
    case evHFlip:
    case evRotate180:
    case evNegaPosi:
      return true;
    default:
      return false;
  }
}

// One step that has read a whole packet's code. Returns what PlayEvent
// returns; Refuse() rewinds to the packet's start.
class Step {
 public:
  Step(TPaper& paper, TEventPacket& events, TStroke& stroke, WindowSurface* wnd,
       const TLayerRange* permitted, int32_t start, int32_t size)
      : paper_(paper),
        events_(events),
        stroke_(stroke),
        wnd_(wnd),
        permitted_(permitted),
        start_(start),
        size_(size) {}

  bool Apply(uint16_t code, bool& needRefresh);

 private:
  TLayerMng& Layers() { return *paper_.Layers; }
  bool Allowed(int32_t layer) const { return !permitted_ || permitted_->Contains(layer); }
  bool Refuse() {
    events_.Buffer.SetReadPos(start_);
    return false;
  }
  // Recompose and paint a rectangle of the document.
  void Show(int32_t x, int32_t y, int32_t w, int32_t h) {
    paper_.RecompositeRect(x, y, w, h);
    paper_.PaintRect(wnd_, x, y, w, h);
  }
  bool Stroke(uint16_t code);
  bool Polygon(uint16_t code);
  // A transform of one whole layer: full undo snapshot, then the edit.
  template <class Edit>
  void WholeLayer(uint8_t layer, Edit&& edit) {
    if (!Allowed(layer) || !Layers().IsIndex(layer)) return;
    Layers().PushUndoFull(layer);
    edit(layer);
  }

  TPaper& paper_;
  TEventPacket& events_;
  TStroke& stroke_;
  WindowSurface* wnd_ = nullptr;
  const TLayerRange* permitted_ = nullptr;
  int32_t start_ = 0;
  int32_t size_ = 0;
};

bool Step::Stroke(uint16_t code) {
  stroke_.SetKind(static_cast<TBrushKind>(code));
  float x = 0, y = 0, p = 0;
  events_.ReadStrokeBegin(stroke_, x, y, p);
  // A stroke without points (never written) draws nothing: beginning and at
  // once ending it would commit a stale stroke rectangle. One that may not
  // or cannot be drawn is read to its end in this step.
  if (events_.InStroke && Allowed(stroke_.LayerIndex) && paper_.BeginStroke(stroke_, x, y, p))
    return true;
  while (events_.InStroke) events_.ReadStrokePoint(x, y, p);
  return true;
}

bool Step::Polygon(uint16_t code) {
  uint8_t layer = 0, c1 = 0, c2 = 0, c3 = 0;
  std::vector<EventPoint> points;
  if (code == evErasePolygon)
    events_.ReadErasePolygon(layer, points);
  else
    events_.ReadFillPolygon(layer, points, c1, c2, c3);
  if (!Allowed(layer) || !Layers().IsIndex(layer)) return true;
  std::vector<TPoint> pts(points.size());
  for (size_t i = 0; i < points.size(); ++i) pts[i] = {points[i].X, points[i].Y};
  int32_t bx = 0, by = 0, bw = 0, bh = 0;
  PointsBounds(pts, bx, by, bw, bh);
  Layers().PushUndoRect(layer, bx, by, bw, bh);
  if (code == evErasePolygon)
    Layers().ErasePolygon(layer, *paper_.Selection, pts);
  else
    Layers().FillPolygon(layer, *paper_.Selection, pts, PacketColor(c1, c2, c3));
  Show(bx, by, bw, bh);
  return true;
}

bool Step::Apply(uint16_t code, bool& needRefresh) {
  const bool room = paper_.Network == 1;
  if (room && IsLocalOnly(code)) {
    // Read and passed over: every member's copy built the room's stack in
    // the set-up, and the commands that record these are disabled there.
    events_.Buffer.SetReadPos(start_ + size_);
    return true;
  }
  if (IsStrokeCode(code)) {
    needRefresh = false;
    return Stroke(code);
  }
  uint8_t l = 0, v = 0, c1 = 0, c2 = 0, c3 = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;
  switch (code) {
    case evNewLayer: {
      uint8_t mode = lmMultiply;
      events_.ReadNewLayer(mode);
      Layers().AddLayer(mode);
      return true;
    }
    case evDeleteLayer:
      events_.ReadDeleteLayer(l);
      Layers().DeleteLayer(l);
      return true;
    case evCombine:
      Layers().MergeVisible();
      return true;
    case evCopyLayer:
      events_.ReadCopyLayer(l);
      Layers().DuplicateLayer(l);
      return true;
    case evMoveLayer:
      events_.ReadMoveLayer(l, v);
      Layers().MoveLayer(l, v);
      return true;
    case evCombLower:
      events_.ReadCombLower(l);
      Layers().MergeDown(l);
      return true;
    case evUndo:
      needRefresh = false;
      events_.ReadUndo(l);
      if (Allowed(l) && Layers().Undo(l, x, y, w, h)) Show(x, y, w, h);
      return true;
    case evSelectLayer:
      needRefresh = false;
      events_.ReadSelectLayer(l);
      if (!Allowed(l)) return true;
      if (!room)
        Layers().SelectLayer(l);
      else if (Layers().IsIndex(l))
        Layers().FlowCache().Store(l, *Layers().GetLayerImage(l));
      return true;
    case evLayerVisible: {
      bool visible = false;
      events_.ReadLayerVisible(l, visible);
      if (Allowed(l)) Layers().SetVisible(l, visible ? 1 : 0);
      return true;
    }
    case evLayerOpacity:
      events_.ReadLayerOpacity(l, v);
      if (Allowed(l)) Layers().SetOpacity(l, v);
      return true;
    case evLayerMode: {
      // A mode byte outside 0..3 leaves the layer's mode as it is.
      uint8_t mode = 0xFF;
      events_.ReadLayerMode(l, mode);
      if (Allowed(l) && mode != 0xFF) Layers().SetMode(l, mode);
      return true;
    }
    case evLayerSolo:
      events_.ReadLayerSolo(l);
      if (Allowed(l)) Layers().ToggleSolo(l);
      return true;
    case evLayerUpsideDown:
      events_.ReadLayerUpsideDown(l);
      WholeLayer(l, [&](int i) { Layers().UpsideDown(i); });
      return true;
    case evLayerMirror:
      events_.ReadLayerMirror(l);
      WholeLayer(l, [&](int i) { Layers().Mirror(i); });
      return true;
    case evLayerRot180:
      events_.ReadLayerRot180(l);
      WholeLayer(l, [&](int i) { Layers().Rotate180(i); });
      return true;
    case evLayerNegaposi:
      events_.ReadLayerNegaposi(l);
      WholeLayer(l, [&](int i) { Layers().NegaPosi(i); });
      return true;
    case evClearLayer:
      events_.ReadClearLayer(l);
      WholeLayer(l, [&](int i) { Layers().ClearLayer(i); });
      return true;
    case evFillLayer: {
      events_.ReadFillLayer(l, c1, c2, c3);
      // Through the current selection; wholly when it is empty.
      const TSelectionSlot& slot = paper_.Selection->GetSelection();
      const TBlockChannel* mask = slot.Empty ? nullptr : slot.Mask.get();
      WholeLayer(l, [&](int i) { Layers().FillSelection(mask, i, PacketColor(c1, c2, c3)); });
      return true;
    }
    case evOffsetLayer:
      events_.ReadOffsetLayer(l, x, y);
      WholeLayer(l, [&](int i) { Layers().Offset(i, x, y); });
      return true;
    case evEraseRect:
    case evFillRect:
      needRefresh = false;
      if (code == evEraseRect)
        events_.ReadEraseRect(l, x, y, w, h);
      else
        events_.ReadFillRect(l, x, y, w, h, c1, c2, c3);
      if (!Allowed(l) || !Layers().IsIndex(l)) return true;
      // A rectangle of any size takes its undo step, one of no area (the
      // sizes are signed in the packet) included, as the recording did.
      Layers().PushUndoRect(l, x, y, w, h);
      if (w > 0 && h > 0) {
        if (code == evEraseRect)
          Layers().ClearRect(l, x, y, w, h);
        else
          Layers().FillRect(l, x, y, w, h, PacketColor(c1, c2, c3));
        Show(x, y, w, h);
      }
      return true;
    case evErasePolygon:
    case evFillPolygon:
      needRefresh = false;
      return Polygon(code);
    case evLine: {
      needRefresh = false;
      int32_t x2 = 0, y2 = 0;
      events_.ReadLine(stroke_, x, y, x2, y2);
      if (Allowed(stroke_.LayerIndex)) paper_.DrawLine(stroke_, wnd_, x, y, x2, y2);
      return true;
    }
    case evNewPaper:
      events_.ReadNewPaper(w, h);
      // Sizes come from files and peers, and scaling can push them past the
      // tile grid; such a document is never made.
      if (!IsPaperSizeValid(w, h) || !paper_.Init("NONAME", w, h)) return Refuse();
      return true;
    case evPaperColor:
      events_.ReadPaperColor(c1, c2, c3);
      Layers().SetPaperColor(PacketColor(c1, c2, c3));
      return true;
    case evPaperResize:
      events_.ReadPaperResize(w, h, v);
      if (!IsPaperSizeValid(w, h) || !paper_.ResizeCanvas(w, h, v)) return Refuse();
      return true;
    case evPaperResolution:
      events_.ReadPaperResolution(w, h);
      if (!IsPaperSizeValid(w, h) || !paper_.Resample(w, h)) return Refuse();
      return true;
    case evRotateRight:
    case evRotateLeft:
      if (!paper_.Rotate90(code == evRotateRight)) return Refuse();
      return true;
    case evClearUndo:
      Layers().ClearAllUndo();
      return true;
    case evClearLayerUndo:
      events_.ReadClearLayerUndo(l);
      if (Allowed(l)) Layers().ClearUndo(l);
      return true;
    case evVFlip:
      Layers().UpsideDownVisible();
      return true;
    case evHFlip:
      Layers().MirrorVisible();
      return true;
    case evRotate180:
      Layers().Rotate180Visible();
      return true;
    case evNegaPosi:
      Layers().NegaPosiVisible();
      return true;
    default:
      // The end mark and the reserved evNewPaper2: nothing is applied and the
      // replay ends here.
      return Refuse();
  }
}

}  // namespace

bool PlayEvent(TPaper& Paper, TEventPacket& Events, TStroke& Stroke, WindowSurface* Wnd,
               bool& NeedRefresh, uint16_t& Code, const TLayerRange* Permitted) {
  NeedRefresh = false;
  if (Events.InStroke) {
    // The whole packet was there when the stroke began; should the stream
    // have been cut under it since, the stroke ends without a stray point.
    float x = 0, y = 0, p = 0;
    const bool whole = Events.Buffer.Remaining() >= 6;
    const bool last = Events.ReadStrokePoint(x, y, p);
    if (whole) Paper.StrokeTo(Stroke, Wnd, x, y, p);
    if (last) {
      TPaperRect rect;
      Paper.EndStroke(Stroke, Wnd, rect);
    }
    return true;
  }
  const PacketExtent extent = Events.PeekPacket();
  if (extent.Status == PacketStatus::Incomplete) return true;
  const TMyMemory& buffer = Events.Buffer;
  const int32_t start = buffer.ReadPos();
  Code = static_cast<uint16_t>(buffer.Memory()[start] | (buffer.Memory()[start + 1] << 8));
  // Undefined bytes are never stepped into: what follows them cannot be
  // framed, so the stream stops at them.
  if (extent.Status == PacketStatus::Undefined) {
    NeedRefresh = true;
    return false;
  }
  // Without layers only a document of a sound size can be made; everything
  // else would run on a document that does not exist.
  if (!Paper.IsInitialized() && Code != evNewPaper) return false;
  NeedRefresh = true;
  uint16_t code = 0;
  Events.ReadCode(code);
  Step step(Paper, Events, Stroke, Wnd, Permitted, start, int32_t(extent.Size));
  return step.Apply(code, NeedRefresh);
}

bool EndReplay(TEventPacket& Events) {
  if (Events.InStroke) return false;
  Events.Buffer.SetDataSize(Events.Buffer.ReadPos());
  return true;
}
