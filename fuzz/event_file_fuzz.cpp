// The event file check and load: a stream is taken whole or not at all, and
// the bytes taken are the input's up to its first end mark.
#include <cstdlib>
#include <cstring>

#include "engine/event_file.h"
#include "engine/event_packet.h"
#include "engine/my_memory.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t sound = SoundStreamSize(data, size);
  if (sound > size) std::abort();

  TMyMemory source(static_cast<int32_t>(size + 1));
  source.WriteBuffer(data, static_cast<int32_t>(size));
  TEventPacket events;
  events.AddClearUndo();  // what a refusal must leave alone
  const bool taken = ValidateAndLoad(events, source);
  if (taken != (sound != 0)) std::abort();
  if (taken) {
    if (size_t(events.Buffer.DataSize()) != sound || events.Buffer.ReadPos() != 0 ||
        std::memcmp(events.Buffer.Memory(), data, sound) != 0)
      std::abort();
  } else if (events.Buffer.DataSize() != 2) {
    std::abort();
  }

  // Through the file, as the import reads it.
  const auto path = fuzz::WriteScratch("in.wpe", data, size);
  TEventPacket loaded;
  if (LoadFromFile(loaded, path) != taken) std::abort();
  return 0;
}
