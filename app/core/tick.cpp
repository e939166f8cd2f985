#include "app/core/tick.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>

#include "app/core/document.h"
#include "app/core/localization.h"
#include "engine/event_codes.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "platform/clock.h"
#include "platform/key_state.h"

bool AnyShortcutKeyDown() {
  static constexpr int kKeys[] = {vk::Shift, vk::Space, vk::Control, vk::Menu, 'M', 'X',
                                  'A',       'S',       'D',         'F',      'E', 'R'};
  for (int key : kKeys)
    if (IsKeyDown(key)) return true;
  return false;
}

bool PlainTabHeld() {
  return IsKeyDown(vk::Tab) && !IsKeyDown(vk::Control) && !IsKeyDown(vk::Menu) &&
         !IsKeyDown(vk::Shift);
}

QString MemoryCaption(uint64_t bytes) {
  return LocalizedTexts().TxtLayerMemory + QString::number(bytes / 1024) + "KB";
}

QString MemoryStatus(uint64_t layerBytes, uint64_t undoBytes) {
  const TLocalizedTexts& t = LocalizedTexts();
  return t.TxtLayerStatus + QString::number(layerBytes / 1024) + t.TxtUndoStatus +
         QString::number(undoBytes / 1024) + "[KB]";
}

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

TMainLoop::TMainLoop(TickHost& host)
    : LastTab(timeGetTime()), host_(host), lastActivity_(LastTab), lastProgress_(LastTab) {}

namespace {

// What the tick's steps and the room's data move in a document: stream
// positions and sizes, the merged record, the replay flag. A tick that finds
// it changed since the last one made progress.
uint64_t ProgressMark(const Document& d) {
  uint64_t mark = d.Replaying ? 1 : 0;
  for (const TEventPacket& p : d.Packets)
    mark = mark * 31 + uint64_t(uint32_t(p.Buffer.ReadPos())) * 7 +
           uint64_t(uint32_t(p.Buffer.DataSize())) * 13 + (p.InStroke ? 1 : 0);
  return mark * 31 + uint64_t(uint32_t(d.MergedRecord.Buffer.DataSize()));
}

}  // namespace

void TMainLoop::NoteActivity() {
  lastActivity_ = timeGetTime();
}

int64_t TMainLoop::MsUntilDue() {
  const uint32_t now = timeGetTime();
  int64_t due = -1;
  auto at = [&](int64_t ms) { due = due < 0 ? ms : std::min(due, ms); };
  // TAB held: polled at its own period, whatever else happens.
  if (PlainTabHeld()) at(std::max<int64_t>(1, int64_t(kTabPollMs) + 1 - (now - LastTab)));
  Document* d = host_.ActiveDoc();
  if (!d) return due;
  const bool stuck = now - lastProgress_ > kStuckMs;
  if (d->Replaying && !stuck) {
    if (!EventWait) return 0;
    at(std::max<int64_t>(1, int64_t(kSlowReplayMs) - (now - d->LastStepTime)));
  }
  if (d->Networked() && !stuck && host_.RoomBusy(*d)) return 0;
  const uint32_t settle = d->Networked() ? kRoomSettleMs : kLocalSettleMs;
  if (now - lastActivity_ <= settle) at(kTimerMs);
  // The recovery write waits for the user's idle point; past it, only input
  // (a key let go, the pen lifted) can let it happen, and input wakes the tick.
  if (!d->Networked() && !d->Replaying && d->StrokeCount - d->StrokeCountSaved > kAutosaveStrokes &&
      now - d->LastInput <= kAutosaveIdleMs)
    at(int64_t(kAutosaveIdleMs) + 1 - (now - d->LastInput));
  return due;
}

bool TMainLoop::AnyDocReplaying() {
  if (!host_.ActiveDoc()) return false;
  for (Document* d : host_.AllDocs())
    if (d && d->Replaying) return true;
  return false;
}

bool TMainLoop::AnyDocNetworked() {
  if (!host_.ActiveDoc()) return false;
  for (Document* d : host_.AllDocs())
    if (d && d->Networked()) return true;
  return false;
}

void TMainLoop::Tick() {
  if (inTick_) return;
  inTick_ = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{inTick_};

  uint32_t now = timeGetTime();
  if (now - LastTab > kTabPollMs && PlainTabHeld()) {
    host_.HandleTab();
    LastTab = now;
  }

  Document* d = host_.ActiveDoc();
  if (!d) return;
  struct Progress {
    TMainLoop& loop;
    Document& d;
    ~Progress() {
      // A step may have let a window go (a modal box runs the event loop).
      const std::vector<Document*> docs = loop.host_.AllDocs();
      if (std::find(docs.begin(), docs.end(), &d) == docs.end()) return;
      const uint64_t mark = ProgressMark(d);
      if (mark == loop.lastMark_) return;
      loop.lastMark_ = mark;
      loop.lastProgress_ = loop.lastActivity_ = timeGetTime();
    }
  } progress{*this, *d};

  now = timeGetTime();
  if (now - d->LastInput > kAutosaveIdleMs && !AnyShortcutKeyDown() && !d->Packets[0].InStroke &&
      !d->Networked() && !d->Replaying && d->StrokeCount - d->StrokeCountSaved > kAutosaveStrokes) {
    host_.SaveRecovery(*d);
    d->StrokeCountSaved = d->StrokeCount;
  }

  const int own = (d->Networked() && host_.InRoom(*d)) ? d->OwnIndex() : 0;
  if (d->Networked() && !host_.RoomReceive(*d, own)) return;

  if (d->Packets[static_cast<size_t>(own)].InStroke && !d->Replaying) return;

  host_.FollowActive(*d);
  host_.PollGestures(*d);
  host_.PreviewDrag();
  if (d->Networked()) host_.RoomMerge(*d);
  if (d->Replaying) ReplayStep(*d, own);
  Status(*d, own);
  if (d->Networked()) host_.RoomSend(*d, own);
}

void TMainLoop::ReplayStep(Document& d, int own) {
  const uint32_t start = timeGetTime();
  if (EventWait) {
    if (start - d.LastStepTime < kSlowReplayMs) return;
    d.LastStepTime = start;
  }
  TEventPacket& stream = d.Packets[static_cast<size_t>(own)];
  // Slow replay takes one step; full speed as many as fit in a display
  // frame, shown once at its end: showing every step made a window replay
  // many times slower than the same events replayed headless.
  bool refresh = false, recompose = false, layerList = false, brush = false;
  uint16_t code = 0;
  host_.BeginReplayFrame(d);
  while (true) {
    const int32_t at = stream.Buffer.ReadPos();
    bool needRefresh = false;
    code = 0;
    // A document that never got its layers (an event file without a usable
    // first event) has nothing to replay into.
    d.Replaying = d.Paper.IsInitialized() && host_.PlayEvent(d, own, needRefresh, code);
    refresh = refresh || needRefresh;
    // A step not applied (the end mark, a refused event) changed nothing:
    // the refresh it asks for at the replay's end shows the picture as the
    // frame left it, without composing all of it once more.
    recompose = recompose || (needRefresh && d.Replaying);
    layerList = layerList || code == 273;
    brush = brush || code < 5;
    if (!d.Replaying || EventWait) break;
    // A stop waits for the end of a replayed stroke; a step that read
    // nothing waits for bytes that are not there yet.
    if ((d.StopReq && !stream.InStroke) || stream.Buffer.ReadPos() == at) break;
    if (timeGetTime() - start >= kFrameMs) break;
    // Input that came during a heavy step is handled before the next one.
    if (host_.InputWaiting()) break;
  }
  host_.EndReplayFrame(d);
  if (refresh) host_.RefreshDrawWindow(false, recompose);
  if (layerList) host_.RedrawLayerList();
  // The brush panels follow a slow replay step by step; a full-speed one
  // with the status, twice a second, and at its end: redrawing them after
  // every frame, for a brush that changes with nearly every stroke, was
  // time the replay's own steps did not get.
  brushDue_ = brushDue_ || brush;
  if (brushDue_ && (EventWait || !d.Replaying || d.StopReq)) FollowBrush(d, own);
  if (!d.Replaying) {
    CutStreamAfterReplay(stream, code);
    host_.SetCaption(d, host_.DocCaption(d) + " : <" + LocalizedTexts().TxtImported + " : " +
                            QString::number(timeGetTime() - ReplayStart) + "[ms]>");
    host_.RestartTick();
    return;
  }
  if (d.StopReq && EndReplay(stream)) {
    host_.SetCaption(d, host_.DocCaption(d) + " <" + LocalizedTexts().TxtStoppedPlaying + ">");
    d.Replaying = false;
    host_.RestartTick();
  }
}

void TMainLoop::FollowBrush(Document& d, int own) {
  brushDue_ = false;
  host_.FollowReplayBrush(d, own);
}

void TMainLoop::Status(Document& d, int own) {
  const uint32_t now = timeGetTime();
  if (now - LastStatus <= kStatusMs) return;
  const bool dragging = host_.MoveLayerDragging();
  if (!d.Networked() && !dragging) {
    if (d.Replaying || now - d.LastInput > kLocalIdleMs) host_.UpdatePreviewAndLayers(d);
  } else if (d.Networked() && !dragging && now - d.LastInput > kRoomIdleMs) {
    host_.UpdatePreviewAndLayers(d);
  }
  if (d.Replaying) {
    if (brushDue_) FollowBrush(d, own);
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
  idle_.setInterval(0);
  wake_.setSingleShot(true);
  wake_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &TTickDriver::Fire);
  connect(&idle_, &QTimer::timeout, this, &TTickDriver::Fire);
  connect(&wake_, &QTimer::timeout, this, &TTickDriver::Fire);
}

void TTickDriver::SetMode(Mode mode) {
  if (mode == mode_ && (mode == Mode::Off || timer_.isActive() || idle_.isActive())) return;
  if (mode == mode_ && wake_.isActive() && wake_.remainingTime() == 0) return;
  mode_ = mode;
  timer_.stop();
  idle_.stop();
  wake_.stop();
  if (mode == Mode::Timer) timer_.start();
  if (mode == Mode::Idle) idle_.start();
}

void TTickDriver::Plan(int64_t dueMs) {
  if (mode_ == Mode::Off) return;
  QTimer& own = mode_ == Mode::Idle ? idle_ : timer_;
  QTimer& other = mode_ == Mode::Idle ? timer_ : idle_;
  other.stop();
  // Within the 20 ms timer's period its own rhythm is kept.
  if (dueMs == 0 || (mode_ == Mode::Timer && dueMs > 0 && dueMs <= TMainLoop::kTimerMs)) {
    wake_.stop();
    if (!own.isActive()) own.start();
    return;
  }
  own.stop();
  if (dueMs < 0) {
    wake_.stop();
    return;
  }
  wake_.start(static_cast<int>(std::min<int64_t>(dueMs, 1 << 30)));
}

void TTickDriver::Wake() {
  if (mode_ == Mode::Off || !Sleeping()) return;
  if (wake_.isActive() && wake_.remainingTime() == 0) return;
  wake_.start(0);
}

void TTickDriver::WatchApplication(QObject* app) {
  if (app) app->installEventFilter(this);
}

bool TTickDriver::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TabletEnterProximity:
    case QEvent::TabletLeaveProximity:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Drop:
    case QEvent::WindowActivate:
    case QEvent::ApplicationStateChange:
      emit Activity();
      break;
    // A socket became readable or writable: room data to collect and relay.
    // Only a tick at once; what the data changes keeps the tick going.
    case QEvent::SockAct:
      emit DataReady();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}
