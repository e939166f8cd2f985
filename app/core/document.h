// Document: one open picture apart from the widgets that show it. It holds
// the layers (TPaper), the event streams of the room's member slots with one
// replay brush each, the room's merged record, and the input and replay state
// the tick and the pen handling read.
//
// Every edit a user makes goes through one call here, which records the
// event in the document's own stream and applies it, so that what is
// recorded is what is applied; the windows never write to a stream or call
// the layer stack themselves. The pixel edits of a layer (rectangles,
// polygons, whole-layer filters, clear, fill, offset) apply through the same
// functions as their replay (engine/layer_edits.h); the others are one
// layer-stack call each, the one the replay makes. The live edits do not
// replay their own bytes: a replay step weighs every event against the
// memory budget and, in a room, takes the own layer choice as a peer's,
// which the live commands decide beforehand.
//
// After an edit the document shows it on its view's surface and tells the
// program (ProgramState::DocumentChanged), which every window observes. The
// view is the drawing window; without one (tests, tools) edits apply and
// nothing is shown.
#pragma once
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/event_packet.h"
#include "engine/paper.h"
#include "engine/stroke.h"

class ProgramState;
class WindowSurface;

// What a document needs of the window that shows it.
class DocumentView {
 public:
  virtual ~DocumentView() = default;
  virtual WindowSurface& Surface() = 0;
  // The client area in the view's pixels.
  virtual int32_t ClientWidth() const = 0;
  virtual int32_t ClientHeight() const = 0;
  // A point of the screen (device pixels) to one of the client area, and
  // one of the client area to a point of the document.
  virtual void ScreenToClient(int32_t& x, int32_t& y) const = 0;
  virtual void ClientToPaper(int32_t& x, int32_t& y) const = 0;
  // Refits (with refit), recomposes unless the caller already did, redraws.
  virtual void Refresh(bool refit, bool recompose) = 0;
  // Repaints the whole client area from the composite.
  virtual void Redraw() = 0;
  // View steps about document point (x, y); resize fits the window to the
  // new size.
  virtual void ZoomInAt(bool resize, int32_t x, int32_t y) = 0;
  virtual void ZoomOutAt(bool resize, int32_t x, int32_t y) = 0;
  virtual void ZoomResetAt(bool resize, int32_t x, int32_t y) = 0;
  virtual void ScrollToCanvasPoint(bool resize, int32_t x, int32_t y) = 0;
  virtual void ResetRotation() = 0;
  // The scroll position, in the view's pixels, each way.
  virtual void SetScroll(int horizontal, int vertical) = 0;
  // The caption follows the document's name and its change mark.
  virtual void ShowCaption() = 0;
  virtual void ShowChangedMark() = 0;
  // Runs work, which changes this document, beside the window while it keeps
  // painting, the document held (Busy) meanwhile; the program is told it
  // changed when it ends, unless notify is false.
  virtual bool RunHeld(const QString& label, const std::function<bool()>& work, bool notify,
                       bool keepInput) = 0;
};

// The whole-picture commands of the Edit menu.
enum class PictureStep { VFlip, HFlip, NegaPosi, Rotate180, RotateRight, RotateLeft };
// The filters of the layer menu, on the current layer.
enum class LayerFilter { UpsideDown, Mirror, NegaPosi, Rotate180 };

class Document : public QObject {
  Q_OBJECT

 public:
  static constexpr int kStreams = 4;

  Document() = default;
  // The program told of every change, and the window that shows it; either
  // may be left out.
  void Attach(ProgramState* program, DocumentView* view) {
    program_ = program;
    view_ = view;
  }
  DocumentView* Window() const { return view_; }
  // The view's surface, or nullptr without a view.
  WindowSurface* Surface() const;

  int32_t DownX = 0;  // client position of the last mouse-down
  int32_t DownY = 0;
  bool SkipNextDown = false;  // a double click closed a polygon
  uint32_t AltDownTime = 0;
  uint32_t AltPressCount = 0;  // Alt key-downs since Alt was last released
  uint32_t StrokeCount = 0;
  uint32_t StrokeCountSaved = 0;  // StrokeCount at the last recovery write
  uint32_t LastInput = 0;         // last pen or mouse input on the canvas
  TPaper Paper;
  std::array<TEventPacket, kStreams> Packets;
  std::array<TStroke, kStreams> Strokes;  // the replay brush of each stream
  TEventPacket MergedRecord;
  std::array<uint32_t, kStreams> SyncPos{};
  bool Replaying = false;  // an imported event file is being replayed
  bool StopReq = false;
  uint32_t LastStepTime = 0;
  bool ButtonDown = false;  // left button or pen tip down on the canvas
  // Long work changes the document on another thread (a canvas resize, a
  // resample): the tick, the pen and the window's drawing leave it alone
  // until the work is done.
  bool Busy = false;

  // The document's own member slot: 0 for a local document.
  int OwnIndex() const {
    return Paper.OwnIndex >= 0 && Paper.OwnIndex < kStreams ? Paper.OwnIndex : 0;
  }
  // The document belongs to a network room.
  bool Networked() const { return Paper.Network == 1; }
  void SetNetworked(bool value) { Paper.SetNetwork(value ? 1 : 0); }

  TEventPacket& OwnStream() { return Packets[static_cast<size_t>(OwnIndex())]; }

  // Edits the own stream does not record (a pasted picture): they count as
  // changes all the same.
  uint32_t UnrecordedEdits = 0;
  // The document holds work its file does not: something was recorded or
  // edited since it was last opened or saved, or it was opened from
  // something other than its own file (the crash-recovery file, a damaged
  // file). A room document is never counted: leaving the room offers to
  // save its record.
  bool Changed() const {
    if (Networked()) return false;
    return ForcedChanged || OwnWrites() != savedWrites_ || UnrecordedEdits != savedUnrecorded_;
  }
  void MarkSaved() {
    ForcedChanged = false;
    savedWrites_ = OwnWrites();
    savedUnrecorded_ = UnrecordedEdits;
  }
  bool ForcedChanged = false;

  // A new blank document of that size, its evNewPaper first in stream 0;
  // false when the size is refused. And one made from a picture, whose
  // history starts with a picture no event can make again.
  bool StartNew(int32_t width, int32_t height);
  bool StartFromPicture(const std::string& name, const TPX& picture);

  // ---- edits: each records its event and applies it, then shows it and
  // tells the program. Callers check first that the document may change
  // (initialized, no replay, no open stroke); the calls do not ask again.

  // Layer settings, on layer.
  void ToggleLayerSolo(int layer);
  void SetLayerVisible(int layer, bool visible);
  void SetLayerMode(int layer, uint8_t mode);
  // The current layer. A local document records it in stream 0, a room's in
  // the own stream.
  void SelectLayer(int layer);
  // An opacity drag changes the layer at once, unrecorded, as the knob
  // moves; its end records the opacity reached.
  void DragLayerOpacity(int layer, uint8_t opacity);
  void EndOpacityDrag(int layer);
  // Layer structure (stream 0; never in a room).
  void NewLayer(uint8_t mode);
  void DeleteLayer(int layer);
  void CopyLayer(int layer);
  void MoveLayer(int from, int to);
  // Merges the current layer into the one below (lower) or every visible
  // layer, on a worker beside the window; every undo history ends. False
  // when it did not run; refused: the visible layers could not be merged.
  bool MergeLayers(bool lower, bool& refused);
  void FilterLayer(LayerFilter filter);
  // Pixel edits on the current layer.
  void ClearLayer();
  void FillLayer(uint32_t color);
  void OffsetLayer(int dx, int dy);
  // A rectangle (x, y, w, h), filled with color or erased; one of no area
  // is recorded and takes its undo step all the same, as its replay does.
  void ShapeRect(bool fill, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color);
  void ShapePolygon(bool fill, const std::vector<TPoint>& shape, uint32_t color);
  // A straight stroke of brush from a to b, drawn on the view's surface.
  void DrawLine(TStroke& brush, TPoint a, TPoint b);
  // Undoes the current layer's last step.
  void UndoLayer();
  // The whole picture turned, flipped or inverted, on a worker beside the
  // window. False when it did not happen (a turn the memory cannot hold).
  bool ApplyPictureStep(PictureStep step);
  void SetPaperColor(uint32_t color);
  // A picture of the document's size replaces the current layer. No event
  // records it (the history is marked broken), but it is unsaved work all
  // the same. False, the layer as it was, when the layer refuses it.
  bool PastePicture(const TPX& picture);

  // A room member's layers First .. First + Count - 1 cleared, their undo
  // histories ended and their settings reset, recorded in that member's
  // stream slot: every copy of the room does this for a newcomer's layers.
  void ResetMemberLayers(int slot, int first, int count);

  // The pen. Its samples are drawn as they come, segment by segment, onto
  // the view's surface: the stroke is recorded point by point beside the
  // drawing rather than replayed from its record, because a stroke's replay
  // draws it whole and the pen must show each segment within milliseconds.
  // Both take the same points (ApplyRecordedPoint), so they agree.
  bool BeginStroke(TStroke& brush, float x, float y, float pressure);
  void StrokeTo(TStroke& brush, float x, float y, float pressure);
  // The stroke reached its point cap and ends by itself.
  void EndStroke(TStroke& brush);
  // The pen lifted at (x, y): the stroke's last point, then its end.
  void LiftPen(TStroke& brush, float x, float y);

  // Shows what changed and tells the program: every edit ends here, and so
  // does anything else that changes the document (a paste, a read).
  void NotifyChanged();
  // The layers recomposed and shown, whole or in a rectangle.
  void RecompositeAndRedraw();
  void RecompositeAndRedrawRect(int32_t x, int32_t y, int32_t w, int32_t h);
  void Refresh(bool refit, bool recompose = true);
  void Redraw();
  // Runs work beside the window (inline, the document held, without one).
  bool RunHeld(const QString& label, const std::function<bool()>& work, bool notify = true,
               bool keepInput = false);

 private:
  ProgramState* program_ = nullptr;
  DocumentView* view_ = nullptr;

  // Every change of a document is recorded in its own stream, so the
  // stream's writes tell whether anything happened since the last save.
  uint64_t OwnWrites() const {
    return Packets[static_cast<size_t>(OwnIndex())].Buffer.WriteCount();
  }
  uint64_t savedWrites_ = 0;
  uint32_t savedUnrecorded_ = 0;
};

// The preview picture: the document fitted into 200 x 200 (at least one pixel
// each way), then drawn from the composite. Called whenever a document gets
// its size; left at its tiny default, every stroke would box-filter the whole
// composite into it.
inline constexpr int32_t kPreviewSide = 200;
void SizePreviewImage(TPaper& paper);

// The largest side the size fields take.
inline constexpr int kMaxPixelField = 5000;

// The canvas steps on a document's paper and its stream 0, the calls of the
// New, Canvas Size and Resolution commands.
//
// What the canvas commands may act on: only a local document that does not
// replay and has no stroke open in its own stream. The menus disable the
// items otherwise, but a room client's stream 0 is another member's, so the
// handlers check again before recording anything.
bool MayChangeCanvas(const TPaper& paper, const TEventPacket& stream0, bool replaying);
// A fresh document "NONAME" of that size (cut to the size field's limit)
// with its evNewPaper as the first packet of stream 0. False, nothing
// recorded, when the size cannot be had.
bool StartNewCanvas(TPaper& paper, TEventPacket& stream0, int width, int height);
// The canvas-size and resolution changes: applied, then recorded with the
// clearing of every undo history that follows them. False, with nothing
// recorded or changed, when MayChangeCanvas refuses or the size is refused.
bool ApplyCanvasResize(TPaper& paper, TEventPacket& stream0, bool replaying, int width, int height,
                       int anchor);
bool ApplyResample(TPaper& paper, TEventPacket& stream0, bool replaying, int width, int height);
