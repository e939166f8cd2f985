#include "app/core/program_state.h"

#include <QPoint>
#include <QWidget>
#include <cmath>

#include "app/windows/draw_window.h"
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

DrawWindowState* ProgramState::ActiveDoc() const {
  TDrawWindow* w = ActiveDrawWindow();
  // Held by long work: no pen input or tool window reaches it meanwhile.
  return w && !w->State().Busy ? &w->State() : nullptr;
}

TDrawWindow* ProgramState::LastActive() const {
  return qobject_cast<TDrawWindow*>(lastActive_.data());
}

void ProgramState::FollowActive(TDrawWindow* window) {
  if (window == LastActive() && (window != nullptr || lastActive_.isNull())) return;
  lastActive_ = window;
  emit ActiveDocumentChanged(window);
}

void ProgramState::SetToolsVisible(bool visible) {
  ToolsVisible = visible;
  emit ToolsVisibilityToggled(visible);
}

namespace {

// (x, y) in screen or client coordinates of the window to a document point.
void ToPaper(TDrawWindow& d, int32_t& x, int32_t& y, bool isScreen) {
  if (isScreen) d.ScreenToClient(x, y);
  d.ClientToPaper(x, y);
}

}  // namespace

void ProgramState::PenMove(int32_t x, int32_t y, float pressure, float, bool isScreen) {
  TDrawWindow* d = ActiveDrawWindow();
  if (!d || !host_.IsForeground() || AnyShortcutKeyDown() || d->State().Replaying ||
      ToolMode.ToolType != TToolType::ttPen)
    return;
  DrawWindowState& s = d->State();
  TPaper& paper = s.Paper;
  if (!paper.IsInitialized()) return;
  ToPaper(*d, x, y, isScreen);
  s.LastInput = timeGetTime();
  if (!s.ButtonDown) return;
  TEventPacket& own = s.OwnStream();
  // The stroke is drawn from exactly what its record carries, so that its
  // replay and every peer's copy give the same pixels.
  float fx = static_cast<float>(x), fy = static_cast<float>(y), fp = pressure;
  ApplyRecordedPoint(fx, fy, fp);
  if (!own.InStroke) {
    CurrentStroke.SetLayerIndex(paper.Layers->CurrentLayer());
    ApplyRecordedSettings(CurrentStroke);
    if (!paper.BeginStroke(CurrentStroke, fx, fy, fp)) return;
    own.AddStrokeBegin(CurrentStroke, fx, fy, fp);
    return;
  }
  if (own.PointCount > kStrokePointCap) {
    own.AddStrokeEnd();
    TPaperRect rect;
    paper.EndStroke(CurrentStroke, &d->Surface(), rect);
    return;
  }
  const double spacing = PointSpacing(paper.ViewTransform.ZoomStep, CurrentStroke);
  const double dist = std::hypot(double{fx} - CurrentStroke.GetHistoryX(0),
                                 double{fy} - CurrentStroke.GetHistoryY(0));
  if (!TakeSample(own.PointCount, dist, spacing)) return;
  paper.StrokeTo(CurrentStroke, &d->Surface(), fx, fy, fp);
  own.AddStrokePoint(fx, fy, fp);
}

void ProgramState::PenUp(int32_t x, int32_t y, float altitude, bool isScreen) {
  TDrawWindow* d = ActiveDrawWindow();
  if (!d || d->State().Replaying) return;
  DrawWindowState& s = d->State();
  TPaper& paper = s.Paper;
  ToPaper(*d, x, y, isScreen);
  TEventPacket& own = s.OwnStream();
  if (own.InStroke && paper.IsInitialized()) {
    LiftRecordedPen(paper, own, CurrentStroke, &d->Surface(), static_cast<float>(x),
                    static_cast<float>(y));
    s.LastInput = timeGetTime();
    ++s.StrokeCount;
    NotifyDocumentChanged(d);
  }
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
