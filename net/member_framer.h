// TMemberFramer: the gate between a member's received bytes and the event
// stream a room copy replays for that member. It cuts the bytes into whole
// events by the packet size table (a member's stream reaches us cut into
// packets anywhere), and passes on only what that member may do in a room:
// pixel events on its own layers, the layer settings (visibility, opacity,
// mode, current layer) on any layer, as honest copies send them. Structure
// and canvas events are dropped, as every copy built the room's shape
// itself. An undefined code, an end mark or the reserved code ends the
// stream: nothing after it can be framed.
//
// What is dropped never reaches the replayed stream, so the room's merged
// record, built from what was replayed, stays replayable on its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class TEventPacket;

class TMemberFramer {
 public:
  // The layers the member owns: First .. First + Count - 1.
  void SetOwnedLayers(int32_t first, int32_t count);
  // The room's layers: a setting aimed past them is dropped (0: not checked).
  void SetLayerCount(int32_t count) { layerCount_ = count; }
  // Frames `size` more bytes. Whole allowed events are appended to `out`;
  // a partial event waits for the rest. False once the stream is broken
  // (then nothing more is taken until Reset).
  bool Feed(const uint8_t* data, size_t size, TEventPacket& out);
  // The slot changed hands: a partial event of the old holder is dropped
  // and the new holder's stream starts afresh.
  void Reset();

  bool Broken() const { return broken_; }
  // The code that broke the stream.
  uint16_t BrokenCode() const { return brokenCode_; }
  size_t PendingBytes() const { return pending_.size(); }
  uint64_t DroppedEvents() const { return dropped_; }
  uint64_t PassedEvents() const { return passed_; }
  // Of the dropped ones: events aimed at another member's layer or at one the
  // room does not have.
  uint64_t LayerRefusedEvents() const { return layerRefused_; }

  // Whether a whole event (its bytes from the code on) may pass from a
  // member owning the given layers.
  static bool Allowed(const uint8_t* packet, size_t size, int32_t first, int32_t count);
  // Whether a whole event that Allowed refuses names a layer the member may
  // not touch (rather than being of a kind no member sends).
  static bool RefusedForItsLayer(const uint8_t* packet, size_t size, int32_t first, int32_t count,
                                 int32_t layerCount);

 private:
  std::vector<uint8_t> pending_;
  int32_t first_ = 0;
  int32_t count_ = 0;
  int32_t layerCount_ = 0;
  bool broken_ = false;
  uint16_t brokenCode_ = 0;
  uint64_t dropped_ = 0;
  uint64_t passed_ = 0;
  uint64_t layerRefused_ = 0;
};
