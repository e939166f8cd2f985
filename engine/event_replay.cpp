#include "engine/event_replay.h"

#include <algorithm>
#include <vector>

#include "engine/channel.h"
#include "engine/layer_edits.h"
#include "engine/layer_stack.h"
#include "engine/memory_budget.h"
#include "engine/paper.h"
#include "engine/selection.h"
#include "engine/stroke.h"

namespace {

// What a layer's structure costs beside its tiles (tile tables, thumbnail).
constexpr int64_t kStructureBytes = 256 * 1024;

// A packet's colour: red, green, blue; alpha 0.
TPixel PacketColor(uint8_t c1, uint8_t c2, uint8_t c3) {
  return (TPixel{c1} << 16) | (TPixel{c2} << 8) | TPixel{c3};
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
  // The memory budget: True when a step that may add up to `more` bytes to
  // the document can be taken. The caller refuses the event otherwise, so
  // the replay stops before it with the document as it was.
  bool Afford(int64_t more) {
    if (!paper_.IsInitialized()) return more <= MemoryBudget();
    return Layers().Meter().Allow(more, [&] { return paper_.MemoryBytes(); });
  }
  // A whole layer of this document, every tile present.
  int64_t Full() const { return FullLayerBytes(paper_.Width(), paper_.Height()); }
  // The tiles of a rectangle of this document.
  int64_t Tiles(int64_t x, int64_t y, int64_t w, int64_t h) const {
    return RectTileBytes(paper_.Width(), paper_.Height(), x, y, w, h);
  }
  // A canvas operation builds every layer anew beside the old ones, and
  // full-size pictures on the way.
  int64_t Canvas(int64_t w, int64_t h) {
    return (Layers().LayerCount() + 2) * FullLayerBytes(w, h) + 8 * w * h;
  }
  // A transform of every visible layer: each may become whole, and a
  // full-size picture on the way.
  int64_t Visible() {
    int64_t n = 1;
    for (int i = 0; i < Layers().LayerCount(); ++i) n += Layers().GetVisible(i) != 0;
    return n * Full();
  }
  bool Stroke(uint16_t code);
  bool Polygon(uint16_t code);
  // An edit of one whole layer (full undo snapshot, then the edit). False
  // when the budget refuses it (undo snapshot, the edited layer and its
  // working copy may each become whole).
  bool WholeLayer(uint8_t layer, TLayerEdit edit, TPixel color = 0, int32_t dx = 0,
                  int32_t dy = 0) {
    if (!Allowed(layer) || !Layers().IsIndex(layer)) return true;
    if (!Afford(3 * Full())) return Refuse();
    ApplyLayerEdit(Layers(), *paper_.Selection, layer, edit, color, dx, dy);
    return true;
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
  // The working copy, the stroke's snapshot and what it commits: each at
  // most a whole layer. Asked before the brush is touched.
  if (!Afford(3 * Full())) return Refuse();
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
  // Snapshot, edit and working copy of the box, and the selection mask.
  if (!Afford(4 * Tiles(bx, by, bw, bh))) return Refuse();
  ApplyShapePolygon(Layers(), *paper_.Selection, layer, code == evFillPolygon, pts,
                    PacketColor(c1, c2, c3), bx, by, bw, bh);
  Show(bx, by, bw, bh);
  return true;
}

bool Step::Apply(uint16_t code, bool& needRefresh) {
  const bool room = paper_.Network == 1;
  if (room && IsStructureEvent(code)) {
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
      if (!Afford(kStructureBytes)) return Refuse();
      Layers().AddLayer(mode);
      return true;
    }
    case evDeleteLayer:
      events_.ReadDeleteLayer(l);
      Layers().DeleteLayer(l);
      return true;
    case evCombine:
      // A full-size picture, and the merged layer.
      if (!Afford(2 * Full() + 4 * int64_t{paper_.Width()} * paper_.Height())) return Refuse();
      Layers().MergeVisible();
      return true;
    case evCopyLayer:
      events_.ReadCopyLayer(l);
      // The copy takes the layer with its undo ring.
      if (const TLayer* layer = Layers().GetLayer(l);
          layer && !Afford(layer->CopyMemorySize() + kStructureBytes))
        return Refuse();
      Layers().DuplicateLayer(l);
      return true;
    case evMoveLayer:
      events_.ReadMoveLayer(l, v);
      Layers().MoveLayer(l, v);
      return true;
    case evCombLower:
      events_.ReadCombLower(l);
      if (!Afford(2 * Full() + 4 * int64_t{paper_.Width()} * paper_.Height())) return Refuse();
      Layers().MergeDown(l);
      return true;
    case evUndo:
      needRefresh = false;
      events_.ReadUndo(l);
      // The restored tiles in the layer and in its working copy.
      if (Allowed(l) && Layers().CanUndo(l) && !Afford(2 * Full())) return Refuse();
      if (Allowed(l) && Layers().Undo(l, x, y, w, h)) Show(x, y, w, h);
      return true;
    case evSelectLayer:
      needRefresh = false;
      events_.ReadSelectLayer(l);
      if (!Allowed(l)) return true;
      // Both ways may take a working copy of the layer.
      if (Layers().IsIndex(l) && !Afford(Full())) return Refuse();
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
      // A new blank colour writes the old one out into every missing tile,
      // in the layer and in its working copy.
      if (Allowed(l) && mode != 0xFF && Layers().IsIndex(l) && !Afford(2 * Full())) return Refuse();
      if (Allowed(l) && mode != 0xFF) Layers().SetMode(l, mode);
      return true;
    }
    case evLayerSolo:
      events_.ReadLayerSolo(l);
      if (Allowed(l)) Layers().ToggleSolo(l);
      return true;
    case evLayerUpsideDown:
      events_.ReadLayerUpsideDown(l);
      return WholeLayer(l, TLayerEdit::UpsideDown);
    case evLayerMirror:
      events_.ReadLayerMirror(l);
      return WholeLayer(l, TLayerEdit::Mirror);
    case evLayerRot180:
      events_.ReadLayerRot180(l);
      return WholeLayer(l, TLayerEdit::Rotate180);
    case evLayerNegaposi:
      events_.ReadLayerNegaposi(l);
      return WholeLayer(l, TLayerEdit::NegaPosi);
    case evClearLayer:
      events_.ReadClearLayer(l);
      return WholeLayer(l, TLayerEdit::Clear);
    case evFillLayer:
      events_.ReadFillLayer(l, c1, c2, c3);
      // Through the current selection; wholly when it is empty.
      return WholeLayer(l, TLayerEdit::Fill, PacketColor(c1, c2, c3));
    case evOffsetLayer:
      events_.ReadOffsetLayer(l, x, y);
      return WholeLayer(l, TLayerEdit::Offset, 0, x, y);
    case evEraseRect:
    case evFillRect:
      needRefresh = false;
      if (code == evEraseRect)
        events_.ReadEraseRect(l, x, y, w, h);
      else
        events_.ReadFillRect(l, x, y, w, h, c1, c2, c3);
      if (!Allowed(l) || !Layers().IsIndex(l)) return true;
      if (!Afford(3 * Tiles(x, y, w, h))) return Refuse();
      if (ApplyShapeRect(Layers(), l, code == evFillRect, x, y, w, h, PacketColor(c1, c2, c3)))
        Show(x, y, w, h);
      return true;
    case evErasePolygon:
    case evFillPolygon:
      needRefresh = false;
      return Polygon(code);
    case evLine: {
      needRefresh = false;
      int32_t x2 = 0, y2 = 0;
      // As a stroke; asked before the brush is read.
      if (!Afford(3 * Full())) return Refuse();
      events_.ReadLine(stroke_, x, y, x2, y2);
      if (Allowed(stroke_.LayerIndex)) paper_.DrawLine(stroke_, wnd_, x, y, x2, y2);
      return true;
    }
    case evNewPaper:
      events_.ReadNewPaper(w, h);
      // Sizes come from files and peers, and scaling can push them past the
      // tile grid; such a document is never made.
      // The new document is made before the old one goes.
      if (!IsPaperSizeValid(w, h) || !Afford(4 * int64_t{w} * h + kStructureBytes) ||
          !paper_.Init("NONAME", w, h))
        return Refuse();
      return true;
    case evPaperColor:
      events_.ReadPaperColor(c1, c2, c3);
      Layers().SetPaperColor(PacketColor(c1, c2, c3));
      return true;
    case evPaperResize:
      events_.ReadPaperResize(w, h, v);
      if (!IsPaperSizeValid(w, h) || !Afford(Canvas(w, h)) || !paper_.ResizeCanvas(w, h, v))
        return Refuse();
      return true;
    case evPaperResolution:
      events_.ReadPaperResolution(w, h);
      if (!IsPaperSizeValid(w, h) || !Afford(Canvas(w, h)) || !paper_.Resample(w, h))
        return Refuse();
      return true;
    case evRotateRight:
    case evRotateLeft:
      if (!Afford(Canvas(paper_.Height(), paper_.Width())) ||
          !paper_.Rotate90(code == evRotateRight))
        return Refuse();
      return true;
    case evClearUndo:
      Layers().ClearAllUndo();
      return true;
    case evClearLayerUndo:
      events_.ReadClearLayerUndo(l);
      if (Allowed(l)) Layers().ClearUndo(l);
      return true;
    case evVFlip:
      if (!Afford(Visible())) return Refuse();
      Layers().UpsideDownVisible();
      return true;
    case evHFlip:
      if (!Afford(Visible())) return Refuse();
      Layers().MirrorVisible();
      return true;
    case evRotate180:
      if (!Afford(Visible())) return Refuse();
      Layers().Rotate180Visible();
      return true;
    case evNegaPosi:
      if (!Afford(Visible())) return Refuse();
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

int64_t StepWork(const TPaper& Paper, const TEventPacket& Events) {
  if (Events.InStroke || !Paper.IsInitialized()) return 0;
  const PacketExtent extent = Events.PeekPacket();
  if (extent.Status != PacketStatus::Complete) return 0;
  const uint8_t* at = Events.Buffer.Memory() + Events.Buffer.ReadPos();
  // A stroke replays point by point, each shown as it is drawn.
  if (IsStrokeCode(static_cast<uint16_t>(at[0] | (at[1] << 8)))) return 0;
  // The packet on its own, so that its fields are read as the step reads
  // them (scaled as it scales them) without moving the stream.
  TEventPacket one;
  one.ReplayScale = Events.ReplayScale;
  if (!one.Buffer.Reserve(int32_t(extent.Size))) return 0;
  one.Buffer.WriteBuffer(at, int32_t(extent.Size));
  uint16_t code = 0;
  one.ReadCode(code);
  const int64_t area = int64_t{Paper.Width()} * Paper.Height();
  const int64_t layers = Paper.Layers->LayerCount();
  // The whole picture composed from every layer, and previewed.
  const int64_t compose = area * (layers + 1);
  // A rectangle clipped to the canvas: its edit, undo snapshot and
  // composition through every layer.
  auto rect = [&](int64_t x, int64_t y, int64_t w, int64_t h) {
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + w, Paper.Width());
    const int64_t y1 = std::min<int64_t>(y + h, Paper.Height());
    if (x1 <= x0 || y1 <= y0) return int64_t{0};
    return (x1 - x0) * (y1 - y0) * (layers + 3);
  };
  uint8_t l = 0, c1 = 0, c2 = 0, c3 = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;
  switch (code) {
    case evSelectLayer: {
      // The layer's tiles are copied into fresh memory for a working copy,
      // unless one is held, and the copy it replaces is let go.
      one.ReadSelectLayer(l);
      const TLayerMng& m = *Paper.Layers;
      if (!m.IsIndex(l) || m.FlowCache().FindSlot(l) >= 0) return 0;
      return 2 * int64_t{m.GetLayer(l)->LayerImage().TileCount()} * TileSize * TileSize;
    }
    case evUndo:
    case evLine:
    case evEndMark:
    case evNewPaper2:
      return 0;
    case evEraseRect:
    case evFillRect:
      if (code == evEraseRect)
        one.ReadEraseRect(l, x, y, w, h);
      else
        one.ReadFillRect(l, x, y, w, h, c1, c2, c3);
      return rect(x, y, w, h);
    case evErasePolygon:
    case evFillPolygon: {
      std::vector<EventPoint> points;
      if (code == evErasePolygon)
        one.ReadErasePolygon(l, points);
      else
        one.ReadFillPolygon(l, points, c1, c2, c3);
      std::vector<TPoint> pts(points.size());
      for (size_t i = 0; i < points.size(); ++i) pts[i] = {points[i].X, points[i].Y};
      int32_t bx = 0, by = 0, bw = 0, bh = 0;
      PointsBounds(pts, bx, by, bw, bh);
      // Every row of the box walks the edges that cross it.
      const int64_t rows = std::clamp<int64_t>(bh, 0, Paper.Height());
      return rect(bx, by, bw, bh) + int64_t(points.size()) * rows;
    }
    case evLayerUpsideDown:
    case evLayerMirror:
    case evLayerRot180:
    case evLayerNegaposi:
    case evClearLayer:
    case evFillLayer:
    case evOffsetLayer:
      return compose + 2 * area;
    case evCombine:
    case evCombLower:
      return compose + area * layers;
    case evCopyLayer:
      return compose + area;
    case evNewPaper:
      one.ReadNewPaper(w, h);
      return IsPaperSizeValid(w, h) ? 2 * int64_t{w} * h : 0;
    case evPaperResize:
    case evPaperResolution:
      if (code == evPaperResize) {
        uint8_t anchor = 0;
        one.ReadPaperResize(w, h, anchor);
      } else {
        one.ReadPaperResolution(w, h);
      }
      if (!IsPaperSizeValid(w, h)) return 0;
      return (area + int64_t{w} * h) * (layers + 1);
    case evRotateRight:
    case evRotateLeft:
    case evVFlip:
    case evHFlip:
    case evRotate180:
    case evNegaPosi:
      return compose + 2 * area * layers;
    default:
      // Layer settings, structure and undo clearing: the step itself is
      // small, the whole picture is composed after it.
      return compose;
  }
}

THeadlessReplay ReplayHeadless(TPaper& Paper, TEventPacket& Events, TStroke& Stroke) {
  THeadlessReplay run;
  const bool deferred = Paper.CompositionDeferred();
  Paper.DeferComposition(true);
  bool refresh = false;
  while (true) {
    const bool stroke = Events.InStroke;
    const int32_t at = Events.Buffer.ReadPos();
    const bool more = PlayEvent(Paper, Events, Stroke, nullptr, refresh, run.Code);
    if (!more) break;
    if (!stroke && Events.Buffer.ReadPos() == at) {
      run.Waiting = true;
      break;
    }
    if (!stroke) ++run.Packets;
  }
  // Composes and previews the whole picture, unless the caller defers too.
  Paper.DeferComposition(deferred);
  return run;
}

bool EndReplay(TEventPacket& Events) {
  if (Events.InStroke) return false;
  Events.Buffer.SetDataSize(Events.Buffer.ReadPos());
  return true;
}

void LiftRecordedPen(TPaper& Paper, TEventPacket& Own, TStroke& Stroke, WindowSurface* Wnd, float X,
                     float Y) {
  float fp = 0;
  ApplyRecordedPoint(X, Y, fp);
  Own.AddStrokePoint(X, Y, 0);
  Paper.StrokeTo(Stroke, Wnd, X, Y, 0);
  Own.AddStrokeEnd();
  TPaperRect rect;
  Paper.EndStroke(Stroke, Wnd, rect);
}
