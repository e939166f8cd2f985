/*
 * Each edit a user makes is written as an event to one of the document's streams and then the same
 * change is made to Paper's layer stack. After that the document recomposes, shows the result
 * through the attached view if there is one, and tells the program. Layer-structure edits and a
 * new paper always go to stream 0, settings and pixel edits go to the own stream, and a layer
 * choice goes to one or the other depending on Networked(). Merges and whole-picture steps run
 * through RunHeld, which hands the work to the view or runs it inline with Busy set. The free
 * functions at the end do canvas steps on a paper and its stream 0, and MayChangeCanvas gates each
 * one.
 */
#include "app/core/document.h"

#include <algorithm>

#include "app/core/localization.h"
#include "app/core/long_work_job.h"
#include "app/core/program_state.h"
#include "engine/event_replay.h"
#include "engine/layer_edits.h"
#include "engine/layer_stack.h"
#include "engine/selection.h"
#include "platform/clock.h"

namespace {

// Layer indices travel in events as one byte, so the cast keeps only the low eight bits: 300
// becomes 44.
uint8_t Byte(int layer) {
  return static_cast<uint8_t>(layer);
}

// A colour as its event carries it: red, green, blue; applied without alpha,
// as the replay reads it back.
struct PacketRgb {
  // Takes bits 16–23, 8–15 and 0–7 and ignores the top byte, so 0xFF102030 gives r 0x10, g 0x20, b
  // 0x30.
  explicit PacketRgb(uint32_t c)
      : r(static_cast<uint8_t>(c >> 16)), g(static_cast<uint8_t>(c >> 8)), b(static_cast<uint8_t>(c)) {}
  uint8_t r, g, b;
};

}  // namespace

// Paper's drawing calls below receive this pointer, so they get nullptr when no view is attached.
WindowSurface* Document::Surface() const {
  return view_ ? &view_->Surface() : nullptr;
}

// Fits the longer side to kPreviewSide and scales the other in 64-bit arithmetic, so h * 200
// cannot overflow. A 1000 x 250 paper gives 200 x 50, and a 1 x 5000 paper gives 0 wide, raised to
// 1. A paper of no area is left untouched, and the preview is reallocated only when its size
// differs.
void SizePreviewImage(TPaper& paper) {
  const int32_t w = paper.Width(), h = paper.Height();
  if (w <= 0 || h <= 0) return;
  int32_t pw = kPreviewSide, ph = kPreviewSide;
  if (w >= h)
    ph = std::max<int32_t>(1, static_cast<int32_t>(int64_t{h} * kPreviewSide / w));
  else
    pw = std::max<int32_t>(1, static_cast<int32_t>(int64_t{w} * kPreviewSide / h));
  if (paper.PreviewImage.Width() != pw || paper.PreviewImage.Height() != ph)
    paper.PreviewImage.SetSize(pw, ph);
  paper.UpdatePreviewAll();
}

bool Document::StartNew(int32_t width, int32_t height) {
  // Nothing is recorded unless Init accepts the size, so a refused size leaves stream 0 empty.
  if (!Paper.Init("NONAME", width, height)) return false;
  Packets[0].AddNewPaper(width, height);
  return true;
}

bool Document::StartFromPicture(const std::string& name, const TPX& picture) {
  if (!Paper.Init(name, picture.Width(), picture.Height())) return false;
  Paper.Layers->LoadLayerFromBitmap(0, picture);
  // The loaded pixels come from no event, so the history is flagged broken before evNewPaper is
  // recorded.
  Paper.SetEventBroken(true);
  Packets[0].AddNewPaper(picture.Width(), picture.Height());
  return true;
}

// ---- showing and telling

void Document::NotifyChanged() {
  if (program_) program_->NotifyDocumentChanged(this);
}

void Document::Redraw() {
  if (view_) view_->Redraw();
}

void Document::Refresh(bool refit, bool recompose) {
  // Nothing shows a document without a view: it is composed when read.
  if (view_) view_->Refresh(refit, recompose);
}

// Every edit ends in one of these two: the caption's change mark follows.
void Document::RecompositeAndRedraw() {
  // The composite is rebuilt first because both the redraw and the preview read from it.
  Paper.RecompositeAll();
  Redraw();
  Paper.UpdatePreviewAll();
  if (view_) view_->ShowChangedMark();
}

void Document::RecompositeAndRedrawRect(int32_t x, int32_t y, int32_t w, int32_t h) {
  Paper.RecompositeRect(x, y, w, h);
  Paper.UpdatePreviewRect(x, y, w, h);
  // The rectangle is painted only when a view supplies a surface. The composite and the preview
  // are updated either way.
  if (WindowSurface* surface = Surface()) Paper.PaintRect(surface, x, y, w, h);
  if (view_) view_->ShowChangedMark();
}

bool Document::RunHeld(const QString& label, const std::function<bool()>& work, bool notify,
                       bool keepInput) {
  // Without a view the work runs on this thread. A second call made while Busy is set returns
  // false and does not run its work.
  if (view_) return view_->RunHeld(label, work, notify, keepInput);
  if (Busy) return false;
  Busy = true;
  const bool result = work();
  Busy = false;
  if (notify) NotifyChanged();
  return result;
}

// ---- layer settings

void Document::ToggleLayerSolo(int layer) {
  // The event is written before the layer call, in the order a replay applies it.
  OwnStream().AddLayerSolo(Byte(layer));
  Paper.Layers->ToggleSolo(layer);
  Refresh(false);
  NotifyChanged();
}

void Document::SetLayerVisible(int layer, bool visible) {
  OwnStream().AddLayerVisible(Byte(layer), visible);
  Paper.Layers->SetVisible(layer, visible ? 1 : 0);
  Refresh(false);
  NotifyChanged();
}

void Document::SetLayerMode(int layer, uint8_t mode) {
  OwnStream().AddLayerMode(Byte(layer), mode);
  Paper.Layers->SetMode(layer, mode);
  Refresh(false);
  NotifyChanged();
}

void Document::SelectLayer(int layer) {
  (Networked() ? OwnStream() : Packets[0]).AddSelectLayer(Byte(layer));
  Paper.Layers->SelectLayer(layer);
  NotifyChanged();
}

void Document::DragLayerOpacity(int layer, uint8_t opacity) {
  // Neither recorded nor redrawn here. EndOpacityDrag records and shows the final value.
  Paper.Layers->DragOpacity(layer, opacity);
}

void Document::EndOpacityDrag(int layer) {
  // The value recorded is whatever the layer holds at the end, which is the last value passed to
  // DragLayerOpacity.
  OwnStream().AddLayerOpacity(Byte(layer), Paper.Layers->GetOpacity(layer));
  RecompositeAndRedraw();
  NotifyChanged();
}

// ---- layer structure

void Document::NewLayer(uint8_t mode) {
  // Structure edits always go to stream 0, whatever the own slot is.
  Packets[0].AddNewLayer(mode);
  Paper.Layers->AddLayer(mode);
  Refresh(false);
  NotifyChanged();
}

void Document::DeleteLayer(int layer) {
  Packets[0].AddDeleteLayer(Byte(layer));
  Paper.Layers->DeleteLayer(layer);
  Refresh(false);
  NotifyChanged();
}

void Document::CopyLayer(int layer) {
  Packets[0].AddCopyLayer(Byte(layer));
  Paper.Layers->DuplicateLayer(layer);
  Refresh(false);
  NotifyChanged();
}

void Document::MoveLayer(int from, int to) {
  Packets[0].AddMoveLayer(Byte(from), Byte(to));
  Paper.Layers->MoveLayer(from, to);
  Refresh(false);
  NotifyChanged();
}

bool Document::MergeLayers(bool lower, bool& refused) {
  TEventPacket& stream = Packets[0];
  TLayerMng& layers = *Paper.Layers;
  // The current layer is read before the work runs, and MergeDown acts on that index.
  const int c = layers.CurrentLayer();
  refused = false;
  // Large layers take seconds to combine and recompose: on a worker, with the
  // document held and the window painting. The stream is written there too,
  // in the same order as ever.
  const bool done = RunHeld(LongWorkLabel(LongWorkText::ChangingCanvas), [&] {
    if (lower) {
      stream.AddCombLower(Byte(c));
      layers.MergeDown(c);
    } else {
      stream.AddCombine();
      // Even a refused merge goes on to record and apply the undo clearing below, and the work
      // still reports true.
      refused = layers.MergeVisible() != TMergeResult::Merged;
    }
    // A merge ends every layer's undo history, here and in the replay.
    stream.AddClearUndo();
    layers.ClearAllUndo();
    Paper.RecompositeAll();
    return true;
  });
  // Refresh is told not to recompose because the work already did it.
  if (!done) return false;
  Refresh(false, false);
  NotifyChanged();
  return true;
}

void Document::FilterLayer(LayerFilter filter) {
  TEventPacket& own = OwnStream();
  const int c = Paper.Layers->CurrentLayer();
  const uint8_t l = Byte(c);
  // The first three filters record their packet before the edit. Rotate180 records it after.
  switch (filter) {
    case LayerFilter::UpsideDown:
      own.AddLayerUpsideDown(l);
      ApplyLayerEdit(*Paper.Layers, *Paper.Selection, c, TLayerEdit::UpsideDown);
      break;
    case LayerFilter::Mirror:
      own.AddLayerMirror(l);
      ApplyLayerEdit(*Paper.Layers, *Paper.Selection, c, TLayerEdit::Mirror);
      break;
    case LayerFilter::NegaPosi:
      own.AddLayerNegaposi(l);
      ApplyLayerEdit(*Paper.Layers, *Paper.Selection, c, TLayerEdit::NegaPosi);
      break;
    case LayerFilter::Rotate180:
      // Its packet follows the turn, as stored streams have it.
      ApplyLayerEdit(*Paper.Layers, *Paper.Selection, c, TLayerEdit::Rotate180);
      own.AddLayerRot180(l);
      break;
  }
  Refresh(false);
  NotifyChanged();
}

// ---- pixel edits

void Document::ClearLayer() {
  const int layer = Paper.Layers->CurrentLayer();
  OwnStream().AddClearLayer(Byte(layer));
  ApplyLayerEdit(*Paper.Layers, *Paper.Selection, layer, TLayerEdit::Clear);
  RecompositeAndRedraw();
  NotifyChanged();
}

void Document::FillLayer(uint32_t color) {
  const int layer = Paper.Layers->CurrentLayer();
  // Alpha is dropped, so 0xFF336699 becomes 0x336699 and is recorded as 0x33, 0x66, 0x99.
  const uint32_t c = color & 0xFFFFFFu;
  const PacketRgb rgb(c);
  OwnStream().AddFillLayer(Byte(layer), rgb.r, rgb.g, rgb.b);
  ApplyLayerEdit(*Paper.Layers, *Paper.Selection, layer, TLayerEdit::Fill, c);
  RecompositeAndRedraw();
  NotifyChanged();
}

void Document::OffsetLayer(int dx, int dy) {
  const int layer = Paper.Layers->CurrentLayer();
  OwnStream().AddOffsetLayer(Byte(layer), dx, dy);
  ApplyLayerEdit(*Paper.Layers, *Paper.Selection, layer, TLayerEdit::Offset, 0, dx, dy);
  // An offset moves every pixel of the layer, so the whole paper is recomposed rather than a
  // rectangle.
  Paper.RecompositeAll();
  Paper.UpdatePreviewAll();
  Redraw();
  NotifyChanged();
}

void Document::ShapeRect(bool fill, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
  const int layer = Paper.Layers->CurrentLayer();
  TEventPacket& own = OwnStream();
  const PacketRgb rgb(color);
  if (fill)
    own.AddFillRect(Byte(layer), x, y, w, h, rgb.r, rgb.g, rgb.b);
  else
    own.AddEraseRect(Byte(layer), x, y, w, h);
  ApplyShapeRect(*Paper.Layers, layer, fill, x, y, w, h, color & 0x00FFFFFFu);
  // The repainted area is widened by 2 pixels on each side: x 10, y 10, w 5, h 5 becomes 8, 8, 9,
  // 9.
  RecompositeAndRedrawRect(x - 2, y - 2, w + 4, h + 4);
  NotifyChanged();
}

void Document::ShapePolygon(bool fill, const std::vector<TPoint>& shape, uint32_t color) {
  std::vector<EventPoint> points;
  points.reserve(shape.size());
  // The points are copied into the event's own point type for recording. The original TPoints go
  // to the edit.
  for (const TPoint& p : shape) points.push_back(EventPoint{p.X, p.Y});
  const int layer = Paper.Layers->CurrentLayer();
  const PacketRgb rgb(color);
  if (fill)
    OwnStream().AddFillPolygon(Byte(layer), points, rgb.r, rgb.g, rgb.b);
  else
    OwnStream().AddErasePolygon(Byte(layer), points);
  int32_t x1 = 0, y1 = 0, w = 0, h = 0;
  // ApplyShapePolygon writes the affected rectangle into x1, y1, w and h. If it leaves them
  // untouched, the redraw gets an empty rectangle at 0, 0.
  ApplyShapePolygon(*Paper.Layers, *Paper.Selection, layer, fill, shape, color & 0x00FFFFFFu, x1,
                    y1, w, h);
  RecompositeAndRedrawRect(x1, y1, w, h);
  NotifyChanged();
}

void Document::DrawLine(TStroke& brush, TPoint a, TPoint b) {
  // The layer index and recorded settings are set on the brush before AddLine, so the packet
  // carries the values the drawing uses.
  brush.SetLayerIndex(Paper.Layers->CurrentLayer());
  ApplyRecordedSettings(brush);
  OwnStream().AddLine(brush, a.X, a.Y, b.X, b.Y);
  Paper.DrawLine(brush, Surface(), a.X, a.Y, b.X, b.Y);
  Redraw();
  NotifyChanged();
}

void Document::UndoLayer() {
  TEventPacket& own = OwnStream();
  const int layer = Paper.Layers->CurrentLayer();
  own.AddUndo(Byte(layer));
  int32_t x = 0, y = 0, w = 0, h = 0;
  // The undo event is recorded either way, but the area is redrawn only when the layer had a step
  // to undo.
  if (Paper.Layers->Undo(layer, x, y, w, h)) RecompositeAndRedrawRect(x, y, w, h);
  NotifyChanged();
}

bool Document::ApplyPictureStep(PictureStep step) {
  TLayerMng& layers = *Paper.Layers;
  TEventPacket& stream = OwnStream();
  // The stream size is noted before anything is written, so a failed turn can cut its packet off
  // again.
  const int32_t end = stream.Buffer.DataSize();
  const bool turned = step == PictureStep::RotateRight || step == PictureStep::RotateLeft;
  // The whole picture changes: on a worker, with the document held and the
  // window painting. The stream is written there too, in the same order.
  const bool done = RunHeld(LongWorkLabel(LongWorkText::ChangingCanvas), [&] {
    switch (step) {
      case PictureStep::VFlip:
        stream.AddVFlip();
        layers.UpsideDownVisible();
        break;
      case PictureStep::HFlip:
        stream.AddHFlip();
        layers.MirrorVisible();
        break;
      case PictureStep::NegaPosi:
        stream.AddNegaPosi();
        layers.NegaPosiVisible();
        break;
      case PictureStep::Rotate180:
        stream.AddRotate180();
        layers.Rotate180Visible();
        break;
      case PictureStep::RotateRight:
      case PictureStep::RotateLeft: {
        const bool right = step == PictureStep::RotateRight;
        if (right)
          stream.AddRotateRight();
        else
          stream.AddRotateLeft();
        // A turn the memory cannot hold leaves the document as it was; its
        // event goes again, or every replay would turn a picture we did not.
        if (!Paper.Rotate90(right)) {
          // Truncating to end removes the rotate packet written just above.
          stream.Buffer.SetDataSize(end);
          return false;
        }
        break;
      }
    }
    stream.AddClearUndo();
    layers.ClearAllUndo();
    // The preview is drawn from the new composite.
    Paper.RecompositeAll();
    // A quarter turn swaps width and height, so the preview is resized as well as redrawn.
    if (turned)
      SizePreviewImage(Paper);
    else
      Paper.UpdatePreviewAll();
    return true;
  });
  if (!done) return false;
  // Refit is requested for quarter turns and for Rotate180.
  Refresh(turned || step == PictureStep::Rotate180, false);
  if (turned && view_) view_->ShowCaption();
  NotifyChanged();
  return true;
}

void Document::SetPaperColor(uint32_t color) {
  const uint32_t c = color & 0xFFFFFFu;
  const PacketRgb rgb(c);
  OwnStream().AddPaperColor(rgb.r, rgb.g, rgb.b);
  // As the replay sets it: the colour without alpha.
  Paper.Layers->SetPaperColor(c);
  Refresh(false);
  Paper.UpdatePreviewAll();
  NotifyChanged();
}

bool Document::PastePicture(const TPX& picture) {
  TLayerMng& layers = *Paper.Layers;
  const int layer = layers.CurrentLayer();
  // The paste replaces the whole layer, so undo must bring back all of it.
  layers.PushUndoFull(layer);
  if (!layers.LoadLayerFromBitmap(layer, picture)) {
    int x = 0, y = 0, uw = 0, uh = 0;
    layers.Undo(layer, x, y, uw, uh);
    return false;
  }
  Paper.SetEventBroken(true);
  // Nothing is written to a stream, so this counter is what makes Changed() report the paste.
  ++UnrecordedEdits;
  RecompositeAndRedraw();
  if (view_) view_->ShowCaption();
  NotifyChanged();
  return true;
}

void Document::ResetMemberLayers(int slot, int first, int count) {
  TLayerMng& layers = *Paper.Layers;
  // The layers covered are first to first + count - 1, so first 4 with count 2 gives layers 4 and
  // 5. Each step records its packet and then applies it. A count of zero or less changes nothing
  // but still recomposes.
  TEventPacket& stream = Packets[static_cast<size_t>(slot)];
  for (int i = first; i < first + count; ++i) {
    const uint8_t l = Byte(i);
    stream.AddClearLayer(l);
    ApplyLayerEdit(layers, *Paper.Selection, i, TLayerEdit::Clear);
    stream.AddClearLayerUndo(l);
    layers.ClearUndo(i);
    stream.AddLayerVisible(l, true);
    layers.SetVisible(i, 1);
    stream.AddLayerMode(l, 0);
    layers.SetMode(i, 0);
    stream.AddLayerOpacity(l, 255);
    layers.SetOpacity(i, 255);
  }
  Paper.RecompositeAll();
}

// ---- the pen

bool Document::BeginStroke(TStroke& brush, float x, float y, float pressure) {
  brush.SetLayerIndex(Paper.Layers->CurrentLayer());
  ApplyRecordedSettings(brush);
  // The stroke-begin packet is recorded only if the paper accepts the stroke, so a refused stroke
  // leaves no event.
  if (!Paper.BeginStroke(brush, x, y, pressure)) return false;
  OwnStream().AddStrokeBegin(brush, x, y, pressure);
  return true;
}

void Document::StrokeTo(TStroke& brush, float x, float y, float pressure) {
  // The segment is drawn first and its point recorded afterwards.
  Paper.StrokeTo(brush, Surface(), x, y, pressure);
  OwnStream().AddStrokePoint(x, y, pressure);
}

void Document::EndStroke(TStroke& brush) {
  // The end is recorded before the paper closes the stroke. The rectangle it reports is not used
  // here.
  OwnStream().AddStrokeEnd();
  TPaperRect rect;
  Paper.EndStroke(brush, Surface(), rect);
}

void Document::LiftPen(TStroke& brush, float x, float y) {
  LiftRecordedPen(Paper, OwnStream(), brush, Surface(), x, y);
  // The lift time goes into LastInput and the stroke is counted in StrokeCount.
  LastInput = timeGetTime();
  ++StrokeCount;
  NotifyChanged();
}

// ---- canvas steps

bool MayChangeCanvas(const TPaper& paper, const TEventPacket& stream0, bool replaying) {
  // Refuses a canvas change unless the paper is initialized and local (Network 0), no replay is
  // running, and stream 0 has no open stroke.
  return paper.IsInitialized() && paper.Network == 0 && !replaying && !stream0.InStroke;
}

bool StartNewCanvas(TPaper& paper, TEventPacket& stream0, int width, int height) {
  // Sizes are clamped before the check, so 8000 x 300 becomes 5000 x 300, while zero or negative
  // sides are refused.
  width = std::min(width, kMaxPixelField);
  height = std::min(height, kMaxPixelField);
  if (width <= 0 || height <= 0 || !paper.Init("NONAME", width, height)) return false;
  stream0.AddNewPaper(width, height);
  return true;
}

bool ApplyCanvasResize(TPaper& paper, TEventPacket& stream0, bool replaying, int width, int height,
                       int anchor) {
  // The anchor must be one of nine positions, 0 to 8. Anything else is refused before anything
  // changes.
  if (!MayChangeCanvas(paper, stream0, replaying) || anchor < 0 || anchor > 8) return false;
  // Recorded only once applied: a refused size in the stream would make every
  // replay of it differ from the picture.
  if (!paper.ResizeCanvas(width, height, anchor)) return false;
  // The undo clearing is recorded after the resize packet and then applied, matching the order a
  // replay follows.
  stream0.AddPaperResize(width, height, static_cast<uint8_t>(anchor));
  stream0.AddClearUndo();
  paper.Layers->ClearAllUndo();
  return true;
}

bool ApplyResample(TPaper& paper, TEventPacket& stream0, bool replaying, int width, int height) {
  if (!MayChangeCanvas(paper, stream0, replaying)) return false;
  // The paper must accept the new size before anything is recorded, and the same resize-then-clear
  // order as the resize follows.
  if (!paper.Resample(width, height)) return false;
  stream0.AddPaperResolution(width, height);
  stream0.AddClearUndo();
  paper.Layers->ClearAllUndo();
  return true;
}
