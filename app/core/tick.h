// The program's periodic step and the switch between its two drivers: a
// 20 ms timer normally, a 0 ms timer (the idle drive) while a document
// replays an event file or belongs to a network room. One tick polls TAB,
// writes the crash-recovery document once the user pauses, follows the
// active window and the drag gestures, advances a replay (one step when
// paced, a display frame's worth at full speed) and refreshes the status
// twice a second.
//
// Either driver runs only while work is pending: input, arriving socket
// data and replay start wake it; after each tick the loop says when it is
// next due (at once, at a deadline such as the recovery write's idle point,
// or never), and the driver sleeps until then. Idle, the program costs
// nothing.
//
// The steps act on the active drawing window's state only; what they need of
// the windows (preview, layer list, captions, the room, event replay) goes
// through TickHost, so the order and the timing are tested without a window.
#pragma once
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <vector>

class Document;
class TEventPacket;

class TickHost {
 public:
  virtual ~TickHost() = default;
  // The active drawing window's state, or nullptr.
  virtual Document* ActiveDoc() = 0;
  // Every drawing window's state.
  virtual std::vector<Document*> AllDocs() = 0;
  // TAB through the shortcut handler (shows or hides the tool windows).
  virtual void HandleTab() {}
  // Writes the document with its stream 0 as the recovery file; failures are
  // not reported.
  virtual void SaveRecovery(Document&) {}
  // Room steps. False from RoomReceive: the server is lost and the window
  // was scheduled for closing; the tick stops.
  virtual bool InRoom(Document&) { return false; }
  virtual bool RoomReceive(Document&, int /*own*/) { return true; }
  virtual void RoomMerge(Document&) {}
  virtual void RoomSend(Document&, int /*own*/) {}
  // Preview, layer list, brush panel and colour window follow a new active
  // window.
  virtual void FollowActive(Document&) {}
  // Polls the hand, rotate, move-layer and size drags, then the preview drag.
  virtual void PollGestures(Document&) {}
  virtual void PreviewDrag() {}
  // A layer move is being dragged (no refreshes meanwhile).
  virtual bool MoveLayerDragging() { return false; }
  // One replay step on the given stream: False at the end of the events.
  // The default has nothing to replay.
  virtual bool PlayEvent(Document&, int /*own*/, bool& needRefresh, uint16_t& code) {
    needRefresh = false;
    code = 0;
    return false;
  }
  // Refits (with refit), recomposes the whole picture (with recompose: a
  // step changed the layers without composing what it changed) and redraws
  // the window; the tool windows follow.
  virtual void RefreshDrawWindow(bool /*refit*/, bool /*recompose*/) {}
  virtual void RedrawLayerList() {}
  // The replay brush of a stream may have changed settings or colour.
  virtual void FollowReplayBrush(Document&, int /*own*/) {}
  virtual void UpdatePreviewAndLayers(Document&) {}
  // The document's own caption (name and zoom) and the window's caption.
  virtual QString DocCaption(Document&) { return {}; }
  virtual void SetCaption(Document&, const QString&) {}
  // Memory in use by the document, its layers and their undo snapshots.
  virtual uint64_t MemoryBytes(Document&) { return 0; }
  virtual uint64_t LayerBytes(Document&) { return 0; }
  virtual uint64_t UndoBytes(Document&) { return 0; }
  virtual void ShowMemory(const QString& /*caption*/, const QString& /*status*/) {}
  // The driver choice changed (a replay ended); the host calls SetTickMode.
  virtual void RestartTick() {}
  // Around the replay steps of one tick: what they paint is shown once,
  // after the last of them, not after every step.
  virtual void BeginReplayFrame(Document&) {}
  virtual void EndReplayFrame(Document&) {}
  // Input kept while a heavy step held the document waits to be handled.
  virtual bool InputWaiting() { return false; }
  // The room has work for the tick: member bytes not yet collected or
  // replayed, or own events not yet handed to the socket.
  virtual bool RoomBusy(Document&) { return false; }
};

// Shift, Space, Ctrl, Alt, M, X, A, S, D, F, E or R is held: they drive
// temporary tools, so pen samples and the recovery write wait.
bool AnyShortcutKeyDown();

// TAB is held without Ctrl, Alt or Shift: only such a TAB toggles the tool
// windows (Ctrl+Tab steps through the drawing windows).
bool PlainTabHeld();

// "Layer/ used memory 12KB" and "Layer: 3[KB] / Undo: 0[KB]".
QString MemoryCaption(uint64_t bytes);
QString MemoryStatus(uint64_t layerBytes, uint64_t undoBytes);

// Ends a replay's recording where the replay ended: the events not replayed
// are dropped, and an end mark just read is dropped too, so the user's own
// events follow the replayed ones.
void CutStreamAfterReplay(TEventPacket& stream, uint16_t lastCode);

class TMainLoop {
 public:
  static constexpr uint32_t kTimerMs = 20;
  static constexpr uint32_t kTabPollMs = 300;
  static constexpr uint32_t kAutosaveIdleMs = 5000;
  static constexpr uint32_t kAutosaveStrokes = 50;
  static constexpr uint32_t kSlowReplayMs = 8;
  static constexpr uint32_t kStatusMs = 500;
  static constexpr uint32_t kLocalIdleMs = 500;
  static constexpr uint32_t kRoomIdleMs = 3000;
  // A full-speed replay applies events for this long, then lets the window
  // paint and answer: one display frame.
  static constexpr uint32_t kFrameMs = 16;
  // After input or data the tick keeps its period for this long, so that the
  // status step's quiet-time refreshes happen as they would with a tick that
  // never stops.
  static constexpr uint32_t kLocalSettleMs = kLocalIdleMs + kStatusMs + 2 * kTimerMs;
  static constexpr uint32_t kRoomSettleMs = kRoomIdleMs + kStatusMs + 2 * kTimerMs;
  // Pending replay or room work that has not advanced for this long waits
  // for data (an incomplete packet) instead of being polled.
  static constexpr uint32_t kStuckMs = 100;

  uint32_t LastTab = 0;
  uint32_t LastStatus = 0;
  uint32_t ReplayStart = 0;
  bool EventWait = false;  // slow replay

  explicit TMainLoop(TickHost& host);

  // One tick. A tick started while one runs (a modal box inside a step lets
  // the timers fire) returns at once.
  void Tick();

  // False when no drawing window is active; else whether any replays (resp.
  // belongs to a room).
  bool AnyDocReplaying();
  bool AnyDocNetworked();

  // Input, arriving data or a request from a window: the tick keeps its
  // period for the settle time from now.
  void NoteActivity();
  // When the next tick is due, from the clock's now: 0 while work is pending
  // (the driver keeps its period), a positive number of milliseconds until a
  // deadline, or -1 when nothing is due until input or data wakes the tick.
  int64_t MsUntilDue();

 private:
  void ReplayStep(Document& d, int own);
  void Status(Document& d, int own);
  void FollowBrush(Document& d, int own);

  TickHost& host_;
  bool inTick_ = false;
  uint32_t lastActivity_ = 0;
  uint32_t lastProgress_ = 0;
  uint64_t lastMark_ = 0;
  bool brushDue_ = false;  // a full-speed replay changed its brush since shown
};

// The two drivers. Choosing the driver that already runs leaves it alone:
// the windows ask for the tick on every repaint, and restarting the 20 ms
// timer that often would keep it from ever firing. A driver that sleeps is
// woken by that request instead.
class TTickDriver : public QObject {
  Q_OBJECT

 public:
  enum class Mode { Off, Timer, Idle };

  explicit TTickDriver(QObject* parent = nullptr);

  void SetMode(Mode mode);
  Mode CurrentMode() const { return mode_; }
  // After a tick: the loop's MsUntilDue. 0 keeps the mode's timer running;
  // a deadline sleeps until then (the 20 ms timer keeps running for one
  // within its period); -1 sleeps until Wake.
  void Plan(int64_t dueMs);
  // Input or data: a tick at once, unless the mode's timer runs anyway.
  void Wake();
  // No timer runs: the tick waits for input, data or a deadline.
  bool Sleeping() const { return !timer_.isActive() && !idle_.isActive(); }
  // Watches the application's events: input emits Activity (the owner notes
  // it in the loop and wakes the driver), socket activity DataReady (the
  // owner wakes the driver).
  void WatchApplication(QObject* app);
  // The timer that is running (tests).
  const QTimer& Timer() const { return timer_; }
  const QTimer& IdleTimer() const { return idle_; }
  const QTimer& WakeTimer() const { return wake_; }

 signals:
  void Fire();
  void Activity();
  void DataReady();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Mode mode_ = Mode::Off;
  QTimer timer_;
  QTimer idle_;
  QTimer wake_;  // single shot: the next deadline, or a wake
};
