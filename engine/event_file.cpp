#include "engine/event_file.h"

#include <cstring>

#include "engine/my_file.h"

namespace {

uint16_t CodeAt(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Bytes from the start through the first end mark when every packet up to it
// is whole and of a defined code; 0 otherwise. `first_ok` decides whether the
// first code may open a stream.
template <class FirstOk>
size_t WholePacketsThroughEndMark(const uint8_t* bytes, size_t size, FirstOk first_ok) {
  size_t pos = 0;
  bool first = true;
  while (true) {
    // Every test is made on the bytes actually left, so a count that claims
    // more elements than the data holds is refused instead of skipped over.
    const PacketExtent extent = MeasurePacket(bytes + pos, size - pos);
    if (extent.Status != PacketStatus::Complete) return 0;
    const uint16_t code = CodeAt(bytes + pos);
    if (first && !first_ok(code)) return 0;
    first = false;
    pos += extent.Size;
    if (code == evEndMark) return pos;
  }
}

}  // namespace

size_t SoundStreamSize(const uint8_t* bytes, size_t size) {
  if (!bytes) return 0;
  return WholePacketsThroughEndMark(
      bytes, size, [](uint16_t code) { return code == evNewPaper || code == evNewPaper2; });
}

bool ValidateAndLoad(TEventPacket& Events, const TMyMemory& Source) {
  const int32_t start = Source.ReadPos();
  if (start < 0 || start > Source.DataSize() || !Source.Memory()) return false;
  const uint8_t* from = Source.Memory() + start;
  const size_t size = SoundStreamSize(from, size_t(Source.DataSize() - start));
  if (size == 0) return false;
  // Room first, so that a stream that cannot be held is refused untouched
  // (growing keeps the old bytes).
  const int32_t need = static_cast<int32_t>(size);
  TMyMemory& buffer = Events.Buffer;
  if (need > buffer.DataSize() && !buffer.Reserve(need - buffer.DataSize())) return false;
  if (&Source == &buffer) {
    // Loading a stream onto itself: the sound part moves to the front.
    std::memmove(buffer.Memory(), from, size);
    Events.Clear();
    buffer.SetDataSize(need);
  } else {
    Events.Clear();
    buffer.WriteBuffer(from, need);
  }
  buffer.SetReadPos(0);
  return true;
}

bool LoadFromFile(TEventPacket& Events, const std::filesystem::path& FileName) {
  TMyMemory source(65536);
  if (!source.LoadFromFile(FileName)) return false;
  source.SetReadPos(0);
  return ValidateAndLoad(Events, source);
}

bool SaveToFile(TEventPacket& Events, const std::filesystem::path& FileName) {
  const uint8_t* bytes = Events.Buffer.Memory();
  const size_t data = size_t(Events.Buffer.DataSize());
  // Any first packet will do here: the stream is our own record, and a room's
  // merged record is exported the same way.
  const size_t size =
      bytes ? WholePacketsThroughEndMark(bytes, data, [](uint16_t) { return true; }) : 0;
  if (size == 0) return false;
  TMyFile file;
  if (!file.CreateAtomic(FileName)) return false;
  const int32_t len = static_cast<int32_t>(size);
  if (file.Write(bytes, len) != len) return false;
  if (!file.Commit()) return false;
  Events.Buffer.SetReadPos(len);
  return true;
}
