// Replay of an event stream onto a document, one small step per call: one
// whole packet, or the next point of a stroke being replayed. Every event is
// applied through the same document and layer-stack operations as the
// command that recorded it, undo snapshots included, so a replayed document
// matches the recording one bit for bit.
//
// Three callers drive it: the tick replaying an imported event file, the
// import's first step (which creates the document from evNewPaper), and a
// network room replaying each member's stream on the bytes received so far.
// The stream is outside input in all three.
#pragma once
#include <cstdint>

#include "engine/event_packet.h"

class TPaper;
class TStroke;
class WindowSurface;

// The layers a stream may change: First .. First + Count - 1. A room passes
// each member's own layers; events aimed at other layers are read and
// ignored, so a faulty or hostile peer can touch only its own.
struct TLayerRange {
  int32_t First = 0;
  int32_t Count = 0;
  constexpr bool Contains(int32_t Layer) const { return Layer >= First && Layer - First < Count; }
};

// One step of Events onto Paper, with Stroke as the stream's replay brush.
// Result False when the step met the end mark, an undefined code, the
// reserved evNewPaper2 or an event it refused (a canvas size outside
// 1..6399, any event but a sound evNewPaper on a document without layers);
// the read position is then left at the start of that packet, so that
// EndReplay keeps exactly the events that were applied. True otherwise,
// also for the steps that wait (an incomplete packet: nothing is read).
//
// NeedRefresh: True when the step changed the document without painting
// it, so the caller recomposes and repaints the whole window; False when it
// painted what it changed, changed nothing visible, or waited.
// Code: the code at the read position, written by every step that looked at
// one (not by stroke-point steps and waits).
//
// Permitted, when given, names the layers the stream may change (see
// TLayerRange); the layer-structure and whole-canvas events are the
// document's Network flag's business (a room reads and ignores them).
bool PlayEvent(TPaper& Paper, TEventPacket& Events, TStroke& Stroke, WindowSurface* Wnd,
               bool& NeedRefresh, uint16_t& Code, const TLayerRange* Permitted = nullptr);

// The pixel work that one step may take on a window's thread: about one
// pass over a 4096 x 4096 picture, some tens of milliseconds.
inline constexpr int64_t kHeavyStepWork = int64_t{16} << 20;

// An estimate of the pixel work of the next step of Events on Paper, in
// pixels touched once: the edit, its undo snapshot and, for the steps that
// want the whole window recomposed (NeedRefresh), the composition of every
// layer over the whole picture. 0 for a stroke point, a stroke's begin, an
// undo, an incomplete packet and anything that ends a replay: those are
// either small or shown piece by piece.
int64_t StepWork(const TPaper& Paper, const TEventPacket& Events);
// A step to apply beside the window (the document held), not on its thread.
inline bool IsHeavyStep(const TPaper& Paper, const TEventPacket& Events) {
  return StepWork(Paper, Events) >= kHeavyStepWork;
}

// What a whole replay with nothing shown did.
struct THeadlessReplay {
  int64_t Packets = 0;   // packets applied; a stroke counts once
  uint16_t Code = 0;     // the code the replay stopped at (evEndMark for a whole stream)
  bool Waiting = false;  // it stopped at an incomplete packet, not at a code
};

// Replays Events from the read position onto Paper until a step returns
// False or waits for bytes that will not come, with nothing shown (a tool, a
// benchmark): every step as PlayEvent takes it, while the composite and the
// preview are made once at the end (TPaper::DeferComposition), so that they
// equal what a window shows after the same events. Does not cut the stream.
THeadlessReplay ReplayHeadless(TPaper& Paper, TEventPacket& Events, TStroke& Stroke);

// Ends a replay where it stands (after PlayEvent returned False, or when the
// user stops it between strokes): the stream is cut at its read position, so
// it holds exactly the events applied and recording goes on behind them.
// False, with nothing changed, while a replayed stroke is open.
bool EndReplay(TEventPacket& Events);

// The pen lifts while Own records an open stroke: the stroke's last point,
// at zero pressure, goes both into the record and onto Paper, then the
// stroke ends in both. Recording and drawing take the same point, so the
// record replays to what was drawn.
void LiftRecordedPen(TPaper& Paper, TEventPacket& Own, TStroke& Stroke, WindowSurface* Wnd, float X,
                     float Y);
