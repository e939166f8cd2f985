// TPaper: the document. One picture with its name and flags, its layer
// stack over a paper colour, its selection slots and its view; the composed
// picture of all visible layers, and the buffers in which it is shown and
// previewed. It composes, takes brush strokes, paints into its window and
// changes its canvas as a whole.
//
// Until Init the document has no layers: every operation other than the
// setters, the caption and the painting of the (white) composite does
// nothing then.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/display.h"
#include "engine/px.h"

class TLayerMng;
class TSelectMng;
class TStroke;
class TBlockImage;
class TBlockChannel;
class WindowSurface;
struct TRowRun;

// A document rectangle: left, top, width, height.
struct TPaperRect {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t W = 0;
  int32_t H = 0;
  bool operator==(const TPaperRect&) const = default;
};

// The sizes a document can have: 1..6399 on each side, the largest layer the
// tile grid holds. Sizes arrive from dialogs, files, replayed and scaled
// events and peers, so every entry point checks them.
bool IsPaperSizeValid(int64_t Width, int64_t Height);

class TPaper {
 public:
  TPaper();
  ~TPaper();
  TPaper(const TPaper&) = delete;
  TPaper& operator=(const TPaper&) = delete;

  std::string FileName = "NONAME";
  // The document can no longer be rebuilt from its event stream.
  uint8_t EventBroken = 0;
  // 0 local, 1 the document of a network room.
  uint8_t Network = 0;
  int32_t OwnIndex = 0;
  int32_t Members = 0;
  TPX Composite;
  TPX ViewBuffer;
  TPX PreviewFrame;
  TPX PreviewImage;
  std::unique_ptr<TLayerMng> Layers;
  std::unique_ptr<TSelectMng> Selection;
  TDisplay ViewTransform;

  // Name, a white opaque composite of the size, one blank layer and an
  // empty selection. False, with the document unchanged, for a size outside
  // 1..6399 or when the memory cannot be had.
  bool Init(const std::string& Name, int32_t Width, int32_t Height);
  bool IsInitialized() const { return Layers != nullptr && Selection != nullptr; }
  int32_t Width() const { return Composite.Width(); }
  int32_t Height() const { return Composite.Height(); }

  // Composite sized and filled white with alpha 0, the selection resized
  // (its current slot empty again). The canvas operations use it before they
  // change the layers; the caller recomposes.
  void ResizeBuffers(int32_t Width, int32_t Height);
  // Bytes in use, shown in the status texts. 64 bits: 24 full layers of the
  // largest size pass 4 GB.
  int64_t MemoryBytes() const;

  void SetNetwork(uint8_t Value) { Network = Value; }
  void SetOwnIndex(int32_t Value) { OwnIndex = Value; }
  void SetMembers(int32_t Value) { Members = Value; }
  void SetEventBroken(bool Value) { EventBroken = Value ? 1 : 0; }
  // The window caption: <OFFLINE>  "NONAME" 640*480 : 100%
  std::string GetCaption() const;
  void GetCaption(std::string& Text) const { Text = GetCaption(); }

  // Composition: the paper colour made opaque, then every visible layer from
  // the bottom by its mode and opacity (mode 3 and hidden layers skipped).
  // Runs tile by tile through all layers, so each piece of the composite is
  // finished while it is in cache.
  void RecompositeAll();
  void RecompositeRect(int32_t X, int32_t Y, int32_t W, int32_t H);
  // As RecompositeAll with layer Layer shown moved by (DX, DY): the preview
  // of a move gesture. Only the layer's own picture area moves.
  void RecompositeWithOffset(int32_t Layer, int32_t DX, int32_t DY);
  // One rectangle during a stroke (Right and Bottom exclusive), after the
  // stroke's last segment: the pen's and the second blur's working copy is
  // rebuilt from the layer and the coverage mask over it, and what can have
  // changed since the composite was last made is composed (the stroke's
  // layer from its working copy), previewed and painted into Wnd: the pixels
  // the colour pass redid within tiles the coverage holds, or for the kinds
  // that paint the copy itself the segment's touched rectangle. Without a
  // working copy held for the stroke the whole rectangle is composed.
  void CompositeStrokeRect(WindowSurface* Wnd, const TStroke& Stroke, int32_t Left, int32_t Top,
                           int32_t Right, int32_t Bottom);

  // A replay with nothing shown: while deferred, RecompositeRect,
  // UpdatePreviewRect, PaintRect and the composition of stroke rectangles do
  // nothing (the stroke's working copy is still built). Ending it composes and previews
  // the whole picture once from the layers as they then stand, which is what
  // a window shows after the same events.
  void DeferComposition(bool On);
  bool CompositionDeferred() const { return Deferred_; }
  // One display frame of a window's replay: deferred as above, but the tiles
  // the steps would have composed are remembered, and ending the frame
  // composes and paints each of them that Wnd shows once and leaves their
  // preview pixels to FlushPreview (the preview is shown far less often
  // than frames are); those out of view are left stale (see ComposeStale).
  // Steps that overlap (the dabs of a stroke) are composed once a frame,
  // not once a step. An open stroke's working copy shows once the stroke is
  // committed, over all the frames it spanned.
  void BeginDeferredFrame();
  void EndDeferredFrame(WindowSurface* Wnd);
  // The whole preview is left for FlushPreview to renew, once, however many
  // whole-picture steps come before the preview is next shown.
  void LeavePreviewDue();
  // What a window's replay leaves out of date: the end of a frame composes
  // only the tiles that Wnd shows (ViewRect), and the tiles out of view that
  // changed are left stale, to be composed once, when something reads them
  // (the preview, a file, the eyedropper, a view moved over them) or the
  // replay ends. Whole-picture steps then cost the view, not the picture,
  // however many come between two such reads.
  // The document rectangle Wnd shows through the view, padded and clipped to
  // the picture; all of it without a usable window.
  void ViewRect(const WindowSurface* Wnd, int32_t& X, int32_t& Y, int32_t& W, int32_t& H) const;
  // Every tile is stale except those meeting (X, Y, W, H), which are composed
  // now (no painting: the worker of a held step may call it).
  void LeaveStaleExcept(int32_t X, int32_t Y, int32_t W, int32_t H);
  // Composes the stale tiles meeting (X, Y, W, H), or all of them, and
  // leaves their preview pixels to FlushPreview. Nothing when none is stale.
  void ComposeStale(int32_t X, int32_t Y, int32_t W, int32_t H);
  void ComposeStale();
  bool HasStale() const { return StaleCount_ > 0; }
  int64_t StaleTiles() const { return StaleCount_; }

  // The three steps of a stroke on the brush's layer. Each does nothing for
  // a layer index outside the stack; BeginStroke also refuses (False) when
  // no working-copy slot can hold the layer, and the later steps then skip
  // the stroke's points rather than paint another layer's copy.
  bool BeginStroke(TStroke& Stroke, float X, float Y, float Pressure);
  void StrokeTo(TStroke& Stroke, WindowSurface* Wnd, float X, float Y, float Pressure);
  // Undo snapshot, commit into the layer, mask cleared, copy released,
  // thumbnail renewed; Rect gets the stroke's rectangle, (0, 0, 0, 0) when
  // nothing was committed.
  void EndStroke(TStroke& Stroke, WindowSurface* Wnd, TPaperRect& Rect);

  // Painting into a window (engine/paper_paint.h); no window, no painting.
  void PaintAll(WindowSurface* Wnd);
  void PaintRect(WindowSurface* Wnd, int32_t X, int32_t Y, int32_t W, int32_t H);
  void UpdatePreviewRect(int32_t X, int32_t Y, int32_t W, int32_t H);
  void UpdatePreviewAll();
  // The segments of a stroke leave the preview to be renewed where they
  // changed the picture: the preview is not shown while the pen draws. The
  // end of the stroke renews it, and so does this, for whoever shows the
  // preview sooner.
  void FlushPreview();

  // Canvas operations (engine/canvas_ops.cpp). Every layer changes at once;
  // nothing is composed or painted (the composite is left white with alpha
  // 0 at the new size) and the old undo snapshots stay for the caller to
  // clear. A size outside 1..6399, an uninitialised document or memory that
  // cannot be had give False with the document unchanged.
  bool ResizeCanvas(int32_t Width, int32_t Height, int32_t Anchor);
  bool Resample(int32_t Width, int32_t Height);
  bool Rotate90(bool Clockwise);
  // A straight stroke at full pressure, composed, painted and committed
  // like a pen stroke, also when it has no length.
  void DrawLine(TStroke& Stroke, WindowSurface* Wnd, int32_t X1, int32_t Y1, int32_t X2,
                int32_t Y2);

 private:
  // What the composed layers under an open stroke's layer give, kept while
  // the stroke lasts (engine/paper.cpp).
  struct TUnderStroke;
  std::unique_ptr<TUnderStroke> Under_;
  // Forgets what the kept picture under a stroke holds over a rectangle:
  // the layers there may have changed.
  void ForgetUnder(int32_t X, int32_t Y, int32_t W, int32_t H);
  // Composes the pixels of Runs again, the stroke's layer read from Flow,
  // starting from the kept picture under it when the stroke owns it; then
  // paints and previews what they cover.
  void ShowRuns(WindowSurface* Wnd, const TStroke& Stroke, const TBlockImage& Flow,
                std::vector<TRowRun>& Runs);
  // The preview pixels left to renew: per tile of the composite, the box of
  // pixels changed in it (left, top, right, bottom within the tile, a byte
  // each; kNoDue: none), the tiles so marked, and the sizes of the picture
  // and the preview they were marked for.
  static constexpr uint32_t kNoDue = 0x0000FFFFu;
  std::vector<uint32_t> PreviewDue_;
  std::vector<uint32_t> PreviewDueTiles_;
  std::array<int32_t, 4> PreviewDueSize_{};
  // Pixels [X0, X1) of row Y, inside one tile, changed in the composite.
  void MarkPreviewDue(int32_t Y, int32_t X0, int32_t X1);
  bool Deferred_ = false;
  // The tiles of a deferred frame that want composing, one flag per tile of
  // the composite, row by row; empty outside a frame.
  std::vector<uint8_t> FrameTiles_;
  int32_t FrameTilesX_ = 0, FrameTilesY_ = 0;
  bool FrameWhole_ = false;  // the canvas changed size within the frame
  // The tiles a frame changed while a stroke stayed open past its end: they
  // were composed without the open stroke, and the next frame composes them
  // again, until the frame that commits it. Empty otherwise.
  std::vector<uint8_t> FrameCarry_;
  void MarkDeferred(int32_t X, int32_t Y, int32_t W, int32_t H);
  // The stale tiles (see ComposeStale), one flag per tile, row by row, for
  // a grid of StaleTilesX_ x StaleTilesY_; how many are set.
  std::vector<uint8_t> Stale_;
  int32_t StaleTilesX_ = 0, StaleTilesY_ = 0;
  int64_t StaleCount_ = 0;
  // Composes the marked tiles of a grid the composite's size (flags per tile,
  // row by row) on the workers, clears them from the stale ones, leaves their
  // preview pixels due and, with Wnd, paints them.
  void ComposeTiles(const std::vector<uint8_t>& Tiles, WindowSurface* Wnd);
  // Composes (X, Y, W, H), clipped to the composite. Layer StrokeLayer is
  // read from StrokeImage when that is given; layer MovedLayer is displaced
  // by (DX, DY).
  void ComposeRect(int32_t X, int32_t Y, int32_t W, int32_t H, int32_t StrokeLayer,
                   const TBlockImage* StrokeImage, int32_t MovedLayer, int32_t DX, int32_t DY);
  // The working copy of a stroke on Layer, when a slot holds it and a
  // stroke keeps it busy; nullptr otherwise.
  TBlockImage* OpenStrokeCopy(int32_t Layer);
  // The stroke's working copy into its layer over (X, Y, W, H).
  void CommitStroke(const TStroke& Stroke, const TBlockImage& Flow, const TBlockChannel& Mask,
                    TBlockImage& Layer, int32_t X, int32_t Y, int32_t W, int32_t H);
  // Composes (with Flow for Layer when given), previews and paints a rectangle.
  void ShowRect(WindowSurface* Wnd, int32_t Layer, const TBlockImage* Flow, int32_t X, int32_t Y,
                int32_t W, int32_t H);
  enum class TCanvasOp { Resize, Resample, RotateRight, RotateLeft };

  bool TransformCanvas(TCanvasOp Op, int32_t Width, int32_t Height, int32_t Anchor);
};
