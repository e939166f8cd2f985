// What a drawing window holds apart from its widgets: the document, the event
// streams of the room's member slots with one replay brush each, the room's
// merged record, and the input and replay state the tick and the pen handling
// read. Plain data, so the tick and the pen routing are tested without a
// window, and several copies can live in one process.
#pragma once
#include <array>
#include <cstdint>

#include "engine/event_packet.h"
#include "engine/paper.h"
#include "engine/stroke.h"

class DrawWindowState {
 public:
  static constexpr int kStreams = 4;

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

 private:
  // Every change of a document is recorded in its own stream, so the
  // stream's writes tell whether anything happened since the last save.
  uint64_t OwnWrites() const {
    return Packets[static_cast<size_t>(OwnIndex())].Buffer.WriteCount();
  }
  uint64_t savedWrites_ = 0;
  uint32_t savedUnrecorded_ = 0;
};
