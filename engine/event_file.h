// The event file (.wpe): a bare event stream, from its first byte through its
// first end mark, with no header. A drawing is watched being made again by
// loading one and replaying it; a document's history and a room's merged
// record are exported as one.
//
// These are operations of TEventPacket kept beside it. A loaded file is
// outside input, so it is checked packet by packet (the sizes from the one
// shared table) before a single byte of it reaches a stream.
#pragma once
#include <filesystem>

#include "engine/event_packet.h"
#include "engine/my_memory.h"

// True when Source, from its read position, is a sound stream: whole packets
// of defined codes, the first evNewPaper (or the reserved evNewPaper2), and an
// end mark that is not the first packet. Then Events is emptied and takes the
// bytes from that read position through the first end mark (what follows is
// neither examined nor taken), its read position 0. Otherwise Events is left
// exactly as it was. Source is not changed.
bool ValidateAndLoad(TEventPacket& Events, const TMyMemory& Source);

// Reads the whole file and hands it to ValidateAndLoad. A file that cannot be
// read, is 2 GiB or larger, or cannot be held in memory is refused like a
// damaged one; Events then keeps its content.
bool LoadFromFile(TEventPacket& Events, const std::filesystem::path& FileName);

// Writes the stream from its first byte through its first end mark (the
// caller appends it just before, between strokes). The file is replaced
// atomically: on any failure (a bad or unterminated stream, a failed write)
// the result is False, an older file of that name is left as it was and the
// read position is where it was. On success the read position lies just
// after the end mark.
bool SaveToFile(TEventPacket& Events, const std::filesystem::path& FileName);

// The size of the sound stream at the start of `bytes` through its first end
// mark, or 0 when it is not one (the check ValidateAndLoad makes).
size_t SoundStreamSize(const uint8_t* bytes, size_t size);
