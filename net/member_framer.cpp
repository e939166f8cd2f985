/*
 * Implements the framer's filter. Feed appends bytes to pending_, measures each packet with
 * MeasurePacket, and runs every whole one through RefusedForItsLayer and Allowed before copying it
 * into the output packet's buffer. Both tests read a little-endian 16-bit code from the first two
 * bytes and the layer from the third. A broken stream stays broken until Reset, which leaves the
 * counters and owned layers as they are.
 */
#include "net/member_framer.h"

#include "engine/event_codes.h"
#include "engine/event_packet.h"

namespace {

// Settings any member may change on any layer.
bool IsLayerSetting(uint16_t code) {
  return code == evSelectLayer || code == evLayerVisible || code == evLayerOpacity ||
         code == evLayerMode;
}

bool EndsStream(uint16_t code) {
  return code == evEndMark || code == evNewPaper2;
}

}  // namespace

void TMemberFramer::SetOwnedLayers(int32_t first, int32_t count) {
  first_ = first;
  count_ = count;
}

bool TMemberFramer::Allowed(const uint8_t* packet, size_t size, int32_t first, int32_t count) {
  if (size < kEventCodeSize) return false;
  const uint16_t code = static_cast<uint16_t>(packet[0] | (packet[1] << 8));
  if (IsStructureEvent(code) || EndsStream(code)) return false;
  if (IsLayerSetting(code)) return true;
  if (IsStrokeCode(code)) {
    // A stroke of no further points draws nothing and is never written.
    const size_t at = kStrokeLayout.CountOffset;
    // The point count is read as a little-endian 16-bit value at CountOffset; a stroke too short
    // to hold it is refused as well.
    if (size < at + 2 || (packet[at] | (packet[at + 1] << 8)) == 0) return false;
  }
  // Every other event names its layer in the byte after the code (for
  // strokes and lines, the brush header's first byte).
  if (size < kEventCodeSize + 1) return false;
  // The layer is one byte, so it runs from 0 to 255; comparing layer - first with count avoids
  // forming first + count. Example: first 2 and count 1 let through only layer 2.
  const int32_t layer = packet[2];
  return layer >= first && layer - first < count;
}

bool TMemberFramer::RefusedForItsLayer(const uint8_t* packet, size_t size, int32_t first,
                                       int32_t count, int32_t layerCount) {
  if (size < kEventCodeSize + 1) return false;
  const uint16_t code = static_cast<uint16_t>(packet[0] | (packet[1] << 8));
  if (IsStructureEvent(code) || EndsStream(code)) return false;
  const int32_t layer = packet[2];
  // A layer setting is refused for its layer only when it points past layerCount; with layerCount
  // 0 it never is.
  if (IsLayerSetting(code)) return layerCount > 0 && layer >= layerCount;
  if (IsStrokeCode(code)) {
    const size_t at = kStrokeLayout.CountOffset;
    if (size < at + 2 || (packet[at] | (packet[at + 1] << 8)) == 0) return false;
  }
  // Example: with first 0, count 1 and layerCount 4, a setting on layer 7 and a pixel event on
  // layer 3 both count as layer refusals.
  return !(layer >= first && layer - first < count);
}

bool TMemberFramer::Feed(const uint8_t* data, size_t size, TEventPacket& out) {
  if (broken_) return false;
  pending_.insert(pending_.end(), data, data + size);
  size_t pos = 0;
  while (pos < pending_.size()) {
    const uint8_t* p = pending_.data() + pos;
    const size_t available = pending_.size() - pos;
    const PacketExtent extent = MeasurePacket(p, available);
    if (extent.Status == PacketStatus::Incomplete) break;
    const uint16_t code = available >= 2 ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
    // Pending bytes are cleared after a break, so nothing behind the bad code is ever framed.
    if (extent.Status == PacketStatus::Undefined || EndsStream(code)) {
      broken_ = true;
      brokenCode_ = code;
      break;
    }
    const bool layerRefused = RefusedForItsLayer(p, extent.Size, first_, count_, layerCount_);
    if (!layerRefused && Allowed(p, extent.Size, first_, count_)) {
      TMyMemory& buffer = out.Buffer;
      const auto n = static_cast<int32_t>(extent.Size);
      // A failed reserve or write also breaks the stream; events framed earlier in this call stay
      // in out.
      if (!buffer.Reserve(n) || !buffer.WriteBuffer(p, n)) {
        broken_ = true;
        brokenCode_ = code;
        break;
      }
      ++passed_;
    } else {
      ++dropped_;
      if (layerRefused) ++layerRefused_;
    }
    pos += extent.Size;
  }
  // On success only the consumed bytes are erased, and a partial packet stays at the front for the
  // next Feed.
  if (broken_)
    pending_.clear();
  else
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
  return !broken_;
}

void TMemberFramer::Reset() {
  pending_.clear();
  broken_ = false;
  brokenCode_ = 0;
}
