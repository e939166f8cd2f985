#include "app/core/program_state.h"

#include <cmath>

#include "app/core/document.h"
#include "app/core/pen_input.h"
#include "app/core/tick.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "platform/clock.h"

ProgramState::ProgramState(ProgramHost& host, SettingsStore& settings, Prompts& prompts)
    : host_(host), settings_(settings), prompts_(prompts) {
  CurrentStroke.SetColor(0);
  CurrentStroke.SetKind(bkPen);
}

ProgramState::~ProgramState() = default;

Document* ProgramState::ActiveDoc() const {
  Document* d = ActiveDocument();
  // Held by long work: no pen input or tool window reaches it meanwhile.
  return d && !d->Busy ? d : nullptr;
}

Document* ProgramState::LastActive() const {
  return lastActive_.data();
}

void ProgramState::FollowActive(Document* document) {
  if (document == LastActive() && (document != nullptr || lastActive_.isNull())) return;
  lastActive_ = document;
  emit ActiveDocumentChanged(document);
}

void ProgramState::SetToolsVisible(bool visible) {
  ToolsVisible = visible;
  emit ToolsVisibilityToggled(visible);
}

namespace {

// (x, y) in screen or client coordinates of the document's window to a
// document point.
void ToPaper(const DocumentView& view, int32_t& x, int32_t& y, bool isScreen) {
  if (isScreen) view.ScreenToClient(x, y);
  view.ClientToPaper(x, y);
}

}  // namespace

void ProgramState::PenMove(int32_t x, int32_t y, float pressure, float, bool isScreen) {
  Document* d = ActiveDocument();
  if (!d || !d->Window() || !host_.IsForeground() || AnyShortcutKeyDown() || d->Replaying ||
      ToolMode.ToolType != TToolType::ttPen)
    return;
  TPaper& paper = d->Paper;
  if (!paper.IsInitialized()) return;
  ToPaper(*d->Window(), x, y, isScreen);
  d->LastInput = timeGetTime();
  if (!d->ButtonDown) return;
  TEventPacket& own = d->OwnStream();
  // The stroke is drawn from exactly what its record carries, so that its
  // replay and every peer's copy give the same pixels.
  float fx = static_cast<float>(x), fy = static_cast<float>(y), fp = pressure;
  ApplyRecordedPoint(fx, fy, fp);
  if (!own.InStroke) {
    d->BeginStroke(CurrentStroke, fx, fy, fp);
    return;
  }
  if (own.PointCount > kStrokePointCap) {
    d->EndStroke(CurrentStroke);
    return;
  }
  const double spacing = PointSpacing(paper.ViewTransform.ZoomStep, CurrentStroke);
  const double dist = std::hypot(double{fx} - CurrentStroke.GetHistoryX(0),
                                 double{fy} - CurrentStroke.GetHistoryY(0));
  if (!TakeSample(own.PointCount, dist, spacing)) return;
  d->StrokeTo(CurrentStroke, fx, fy, fp);
}

void ProgramState::PenUp(int32_t x, int32_t y, float altitude, bool isScreen) {
  Document* d = ActiveDocument();
  if (!d || !d->Window() || d->Replaying) return;
  ToPaper(*d->Window(), x, y, isScreen);
  if (d->OwnStream().InStroke && d->Paper.IsInitialized())
    d->LiftPen(CurrentStroke, static_cast<float>(x), static_cast<float>(y));
  // The pen turned over to its eraser end: the eraser while it stays near.
  // An open stroke was finished first with the brush it began with.
  if (altitude < 0 && CurrentStroke.Kind != bkErase && !EraserAuto) {
    EraserAuto = true;
    SavedKind = CurrentStroke.Kind;
    CurrentStroke.SetKind(bkErase);
    RequestBrushTab(TabOfKind(bkErase));
    NotifyBrushChanged();
  }
}
