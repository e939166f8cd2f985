/*
 * Runs the program's periodic work. TTickDriver calls Fire from either a fixed precise timer or a
 * zero-interval idle timer. Each TMainLoop::Tick polls Tab, writes a recovery save after idle
 * strokes, exchanges room data, plays one replay event and refreshes the caption and memory
 * read-outs. TMainLoop reaches windows and documents only through its TickHost. Replay state sits
 * partly on the active document (Replaying, StopReq, LastStepTime) and partly on the loop
 * (EventWait, ReplayStart).
 */
#include "app/tick.h"

#include "app/draw_window_state.h"
#include "app/localization.h"
#include "engine/event_codes.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "platform/clock.h"
#include "platform/key_state.h"

// The autosave check uses this, so a recovery save never starts while a modifier or tool key is
// held.
bool AnyShortcutKeyDown() {
  static constexpr int kKeys[] = {vk::Shift, vk::Space, vk::Control, vk::Menu, 'M', 'X',
                                  'A',       'S',       'D',         'F',      'E', 'R'};
  for (int key : kKeys)
    if (IsKeyDown(key)) return true;
  return false;
}

QString MemoryCaption(uint64_t bytes) {
  return LocalizedTexts().TxtLayerMemory + QString::number(bytes / 1024) + "KB";
}

QString MemoryStatus(uint64_t layerBytes, uint64_t undoBytes) {
  const TLocalizedTexts& t = LocalizedTexts();
  return t.TxtLayerStatus + QString::number(layerBytes / 1024) + t.TxtUndoStatus +
         QString::number(undoBytes / 1024) + "[KB]";
}

// Trims the stream at the read position so that later input follows the last played event. After
// an end mark, two 0xFF bytes just before that position are dropped too: ReadPos 100 gives size
// 98. The size only ever shrinks.
void CutStreamAfterReplay(TEventPacket& stream, uint16_t lastCode) {
  TMyMemory& buffer = stream.Buffer;
  int32_t end = buffer.ReadPos();
  if (lastCode == evEndMark && end >= 2) {
    const uint8_t* bytes = buffer.Memory();
    // The reader may or may not have stepped past the mark it stopped at.
    if (bytes[end - 2] == 0xFF && bytes[end - 1] == 0xFF) end -= 2;
  }
  if (end < buffer.DataSize()) buffer.SetDataSize(end);
  stream.InStroke = false;
  stream.PointCount = 0;
}

// LastTab starts at construction, so Tab is not polled during the first kTabPollMs.
TMainLoop::TMainLoop(TickHost& host) : LastTab(timeGetTime()), host_(host) {}

bool TMainLoop::AnyDocReplaying() {
  if (!host_.ActiveDoc()) return false;
  for (DrawWindowState* d : host_.AllDocs())
    if (d && d->Replaying) return true;
  return false;
}

bool TMainLoop::AnyDocNetworked() {
  if (!host_.ActiveDoc()) return false;
  for (DrawWindowState* d : host_.AllDocs())
    if (d && d->Networked()) return true;
  return false;
}

void TMainLoop::Tick() {
  // Makes Tick non-reentrant: a timer firing while a host call is still running returns at once.
  // The Leave guard clears the flag on every return path.
  if (inTick_) return;
  inTick_ = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{inTick_};

  uint32_t now = timeGetTime();
  // Unsigned subtraction stays correct when the millisecond clock wraps.
  if (now - LastTab > kTabPollMs && IsKeyDown(vk::Tab)) {
    host_.HandleTab();
    LastTab = now;
  }

  DrawWindowState* d = host_.ActiveDoc();
  if (!d) return;

  now = timeGetTime();
  // A recovery save needs idle input, no shortcut key held, no stroke on packet 0, a local
  // document that is not replaying, and more than kAutosaveStrokes new strokes. StrokeCountSaved
  // then becomes the new baseline.
  if (now - d->LastInput > kAutosaveIdleMs && !AnyShortcutKeyDown() && !d->Packets[0].InStroke &&
      !d->Networked() && !d->Replaying && d->StrokeCount - d->StrokeCountSaved > kAutosaveStrokes) {
    host_.SaveRecovery(*d);
    d->StrokeCountSaved = d->StrokeCount;
  }

  const int own = (d->Networked() && host_.InRoom(*d)) ? d->OwnIndex() : 0;
  if (d->Networked() && !host_.RoomReceive(*d, own)) return;

  // A stroke in progress on the own stream holds back the rest of the tick, unless a replay runs.
  if (d->Packets[static_cast<size_t>(own)].InStroke && !d->Replaying) return;

  host_.FollowActive(*d);
  host_.PollGestures(*d);
  host_.PreviewDrag();
  if (d->Networked()) host_.RoomMerge(*d);
  if (d->Replaying) ReplayStep(*d, own);
  Status(*d, own);
  if (d->Networked()) host_.RoomSend(*d, own);
}

// With EventWait set, events are spaced at least kSlowReplayMs apart through LastStepTime;
// otherwise each tick plays one.
void TMainLoop::ReplayStep(DrawWindowState& d, int own) {
  const uint32_t now = timeGetTime();
  if (EventWait) {
    if (now - d.LastStepTime < kSlowReplayMs) return;
    d.LastStepTime = now;
  }
  TEventPacket& stream = d.Packets[static_cast<size_t>(own)];
  bool needRefresh = false;
  uint16_t code = 0;
  // A document that never got its layers (an event file without a usable
  // first event) has nothing to replay into.
  d.Replaying = d.Paper.IsInitialized() && host_.PlayEvent(d, own, needRefresh, code);
  if (needRefresh) host_.RefreshDrawWindow(false);
  if (code == 273) host_.RedrawLayerList();
  if (code < 5) host_.FollowReplayBrush(d, own);
  // PlayEvent returning false ends the replay: the stream is cut, the caption shows the time since
  // ReplayStart and the tick restarts.
  if (!d.Replaying) {
    CutStreamAfterReplay(stream, code);
    host_.SetCaption(d, host_.DocCaption(d) + " : <" + LocalizedTexts().TxtImported + " : " +
                            QString::number(timeGetTime() - ReplayStart) + "[ms]>");
    host_.RestartTick();
    return;
  }
  // A stop request takes effect only once EndReplay succeeds; until then, later ticks keep
  // playing.
  if (d.StopReq && EndReplay(stream)) {
    host_.SetCaption(d, host_.DocCaption(d) + " <" + LocalizedTexts().TxtStoppedPlaying + ">");
    d.Replaying = false;
    host_.RestartTick();
  }
}

void TMainLoop::Status(DrawWindowState& d, int own) {
  const uint32_t now = timeGetTime();
  // Runs at most once per kStatusMs. Layer and preview refresh waits for idle input (kLocalIdleMs
  // locally unless replaying, kRoomIdleMs in a room) and skips layer-move drags.
  if (now - LastStatus <= kStatusMs) return;
  const bool dragging = host_.MoveLayerDragging();
  if (!d.Networked() && !dragging) {
    if (d.Replaying || now - d.LastInput > kLocalIdleMs) host_.UpdatePreviewAndLayers(d);
  } else if (d.Networked() && !dragging && now - d.LastInput > kRoomIdleMs) {
    host_.UpdatePreviewAndLayers(d);
  }
  if (d.Replaying) {
    const TEventPacket& stream = d.Packets[static_cast<size_t>(own)];
    host_.SetCaption(d, host_.DocCaption(d) + " : <" + LocalizedTexts().TxtPlayingImported + " : " +
                            QString::number(static_cast<int>(stream.GetProgress())) +
                            "[%] : " + QString::number(now - ReplayStart) + "[ms]>");
  }
  host_.ShowMemory(MemoryCaption(host_.MemoryBytes(d)),
                   MemoryStatus(host_.LayerBytes(d), host_.UndoBytes(d)));
  LastStatus = now;
}

TTickDriver::TTickDriver(QObject* parent) : QObject(parent) {
  timer_.setInterval(static_cast<int>(TMainLoop::kTimerMs));
  timer_.setTimerType(Qt::PreciseTimer);
  // Interval 0 fires whenever the event loop has nothing else to do; both timers lead to Fire.
  idle_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, &TTickDriver::Fire);
  connect(&idle_, &QTimer::timeout, this, &TTickDriver::Fire);
}

void TTickDriver::SetMode(Mode mode) {
  // Asking for the current mode again does nothing unless its timer has stopped, in which case it
  // restarts.
  if (mode == mode_ && (mode == Mode::Off || timer_.isActive() || idle_.isActive())) return;
  mode_ = mode;
  timer_.stop();
  idle_.stop();
  if (mode == Mode::Timer) timer_.start();
  if (mode == Mode::Idle) idle_.start();
}
