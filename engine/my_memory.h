// TMyMemory: the growable little-endian byte buffer that every event stream,
// socket buffer and file load is built on. It has a read position and a
// separate write end (DataSize); the two never move each other.
//
// The buffer holds outside bytes (files, peers), so every reader and writer is
// bounded by the block: a byte outside [0, DataSize) reads as 0, and a write
// that would land outside the data is ignored. Sizes stay 32-bit signed, as the
// stored formats and the callers expect; growth beyond INT32_MAX is refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

// Copies Count bytes from Src to Dst, first byte first. The ranges must not
// overlap. Count <= 0 copies nothing.
void CopyBytes(const void* Src, void* Dst, int32_t Count);

class TMyMemory {
 public:
  // Allocates InitialSize zero-filled bytes; InitialSize is also the smallest
  // growth step. A negative size counts as 0.
  explicit TMyMemory(int32_t InitialSize = 0);
  ~TMyMemory();
  TMyMemory(const TMyMemory&) = delete;
  TMyMemory& operator=(const TMyMemory&) = delete;
  TMyMemory(TMyMemory&& other) noexcept;
  TMyMemory& operator=(TMyMemory&& other) noexcept;

  // Makes room for N more bytes after DataSize. When they do not fit, the
  // block grows by max(N, GrowBy) and keeps all Capacity old bytes, also those
  // past the write end (the socket path places bytes at WritePointer before it
  // commits them with AddSize). False when the size would pass INT32_MAX or
  // the memory cannot be had; the buffer is then unchanged.
  bool Reserve(int32_t N);

  // Offset 0 appends and advances DataSize. A negative Offset back-patches
  // bytes already written, counted back from the write end, and leaves
  // DataSize alone. Any other Offset (positive, or bytes not wholly inside the
  // data) is ignored and gives False.
  bool WriteByte(uint8_t Value, int32_t Offset = 0);
  bool WriteWord(uint16_t Value, int32_t Offset = 0);
  bool WriteSmallInt(int16_t Value, int32_t Offset = 0);
  bool WriteInteger(int32_t Value, int32_t Offset = 0);
  // Appends Len bytes. Len 0 does nothing (True); a negative Len does nothing
  // (False).
  bool WriteBuffer(const void* Data, int32_t Len);

  // Commits N bytes the caller placed at WritePointer after a Reserve; a
  // negative N cuts back. DataSize stays within [0, Capacity].
  void AddSize(int32_t N);
  // Moves the write end without touching the bytes, within [0, Capacity].
  void SetDataSize(int32_t N);

  // The value at ReadPos + Offset. ReadPos advances only when Offset is 0, so
  // a non-zero Offset is a peek. Bytes outside the data read as 0.
  uint8_t ReadByte(int32_t Offset = 0);
  uint16_t ReadWord(int32_t Offset = 0);
  int16_t ReadSmallInt(int32_t Offset = 0);
  // All or nothing: with at least Len bytes remaining, copies them and
  // advances ReadPos (True); otherwise changes nothing (False).
  bool ReadBuffer(void* Data, int32_t Len);

  // A positive N first reserves N bytes. ReadPos then moves by N; a negative N
  // steps back, but never before the start of the buffer.
  void Skip(int32_t N);
  void Rewind() { ReadPos_ = 0; }
  void SetReadPos(int32_t Pos) { ReadPos_ = Pos < 0 ? 0 : Pos; }
  // Empties the data; the allocation and Capacity stay.
  void Clear() {
    ReadPos_ = 0;
    DataSize_ = 0;
    ++Writes_;
  }

  // Replaces the buffer by the whole file: ReadPos 0, DataSize = the bytes
  // actually read, Capacity = the file's size; GrowBy stays. False when the
  // file cannot be opened as a regular file, is too big or cannot be read;
  // the buffer is then left empty (DataSize 0) so no caller takes stale data.
  bool LoadFromFile(const std::filesystem::path& FileName);

  // ReadPos / DataSize x 100 as a single, or 100 for an empty buffer: the
  // replay progress.
  float ReadPercent() const;

  // Borrowed addresses; they become invalid at the next growth. ReadPointer is
  // kept inside the block; callers check Remaining before reading through it.
  uint8_t* Memory() { return Memory_.get(); }
  const uint8_t* Memory() const { return Memory_.get(); }
  uint8_t* ReadPointer();
  uint8_t* WritePointer() { return Memory_.get() + DataSize_; }
  int32_t Remaining() const { return DataSize_ - ReadPos_; }

  int32_t ReadPos() const { return ReadPos_; }
  int32_t Capacity() const { return Capacity_; }
  int32_t DataSize() const { return DataSize_; }
  int32_t GrowBy() const { return GrowBy_; }
  // Counts the writes (appends, patches, Clear, a moved-in buffer) and never
  // goes back, so a caller can tell whether anything was written since it
  // last looked. Cutting the data back (SetDataSize) is no write.
  uint64_t WriteCount() const { return Writes_; }

 private:
  // malloc/realloc rather than new[]: realloc can move a large block by
  // remapping its pages, so growing in fixed steps does not copy the whole
  // buffer each time.
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  // Reserves Size bytes and checks that a write of Size bytes at Offset lies
  // at the write end (Offset 0) or wholly inside the data; gives the index.
  bool PrepareWrite(int32_t Size, int32_t Offset, int64_t& Index);
  uint8_t ByteAt(int64_t Index) const;
  void Advance(int32_t N);

  std::unique_ptr<uint8_t, FreeDeleter> Memory_;
  int32_t ReadPos_ = 0;
  int32_t Capacity_ = 0;
  int32_t DataSize_ = 0;
  int32_t GrowBy_ = 0;
  uint64_t Writes_ = 0;
};
