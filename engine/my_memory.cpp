#include "engine/my_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/my_file.h"
#include "engine/numeric.h"

namespace {

constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();

int32_t ClampToInt32(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(std::clamp(v, lo, hi));
}

// First touches of fresh pages dominate the cost of loading a big file;
// asking for huge pages cuts their number by 512. Not for blocks that grow:
// remapping huge pages on every growth step costs far more than it saves.
void AdviseLarge(uint8_t* p, int64_t size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (size < int64_t{4} << 20) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end =
      (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size)) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void CopyBytes(const void* Src, void* Dst, int32_t Count) {
  // Nothing passes overlapping ranges; memmove keeps even that defined.
  if (Count > 0) std::memmove(Dst, Src, static_cast<size_t>(Count));
}

TMyMemory::TMyMemory(int32_t InitialSize) {
  const int32_t size = std::max<int32_t>(InitialSize, 0);
  // Should the first block not be had, the buffer starts empty and the first
  // write tries again.
  if (size > 0) Memory_.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1)));
  Capacity_ = Memory_ ? size : 0;
  GrowBy_ = size;
}

TMyMemory::~TMyMemory() = default;

TMyMemory::TMyMemory(TMyMemory&& other) noexcept
    : Memory_(std::move(other.Memory_)),
      ReadPos_(std::exchange(other.ReadPos_, 0)),
      Capacity_(std::exchange(other.Capacity_, 0)),
      DataSize_(std::exchange(other.DataSize_, 0)),
      GrowBy_(other.GrowBy_),
      Writes_(other.Writes_) {}

TMyMemory& TMyMemory::operator=(TMyMemory&& other) noexcept {
  if (this != &other) {
    Memory_ = std::move(other.Memory_);
    ReadPos_ = std::exchange(other.ReadPos_, 0);
    Capacity_ = std::exchange(other.Capacity_, 0);
    DataSize_ = std::exchange(other.DataSize_, 0);
    GrowBy_ = other.GrowBy_;
    Writes_ = std::max(Writes_, other.Writes_) + 1;
  }
  return *this;
}

bool TMyMemory::Reserve(int32_t N) {
  if (N <= 0) return true;
  const int64_t need = int64_t{DataSize_} + N;
  if (need <= Capacity_) return true;
  if (need > kMaxSize) return false;
  // The growth step may carry the block past INT32_MAX even though the bytes
  // asked for fit; then it grows only to the limit.
  const int64_t grown = std::min<int64_t>(int64_t{Capacity_} + std::max(N, GrowBy_), kMaxSize);
  void* block = std::realloc(Memory_.get(), static_cast<size_t>(grown));
  if (!block) return false;
  Memory_.release();
  Memory_.reset(static_cast<uint8_t*>(block));
  std::memset(Memory_.get() + Capacity_, 0, static_cast<size_t>(grown - Capacity_));
  Capacity_ = static_cast<int32_t>(grown);
  return true;
}

bool TMyMemory::PrepareWrite(int32_t Size, int32_t Offset, int64_t& Index) {
  if (Offset > 0) return false;
  if (Offset < 0 && (Offset > -Size || int64_t{Offset} < -int64_t{DataSize_})) return false;
  if (!Reserve(Size)) return false;
  Index = int64_t{DataSize_} + Offset;
  ++Writes_;
  return true;
}

bool TMyMemory::WriteByte(uint8_t Value, int32_t Offset) {
  int64_t at = 0;
  if (!PrepareWrite(1, Offset, at)) return false;
  Memory_.get()[at] = Value;
  if (Offset == 0) DataSize_ += 1;
  return true;
}

bool TMyMemory::WriteWord(uint16_t Value, int32_t Offset) {
  int64_t at = 0;
  if (!PrepareWrite(2, Offset, at)) return false;
  uint8_t* p = Memory_.get() + at;
  p[0] = static_cast<uint8_t>(Value);
  p[1] = static_cast<uint8_t>(Value >> 8);
  if (Offset == 0) DataSize_ += 2;
  return true;
}

bool TMyMemory::WriteSmallInt(int16_t Value, int32_t Offset) {
  return WriteWord(static_cast<uint16_t>(Value), Offset);
}

bool TMyMemory::WriteInteger(int32_t Value, int32_t Offset) {
  int64_t at = 0;
  if (!PrepareWrite(4, Offset, at)) return false;
  const uint32_t v = static_cast<uint32_t>(Value);
  uint8_t* p = Memory_.get() + at;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
  if (Offset == 0) DataSize_ += 4;
  return true;
}

bool TMyMemory::WriteBuffer(const void* Data, int32_t Len) {
  if (Len == 0) return true;
  if (Len < 0 || Data == nullptr) return false;
  if (!Reserve(Len)) return false;
  CopyBytes(Data, Memory_.get() + DataSize_, Len);
  DataSize_ += Len;
  ++Writes_;
  return true;
}

void TMyMemory::AddSize(int32_t N) {
  if (N > 0) ++Writes_;
  DataSize_ = ClampToInt32(int64_t{DataSize_} + N, 0, Capacity_);
}

void TMyMemory::SetDataSize(int32_t N) {
  DataSize_ = ClampToInt32(N, 0, Capacity_);
}

uint8_t TMyMemory::ByteAt(int64_t Index) const {
  return (Index >= 0 && Index < DataSize_) ? Memory_.get()[Index] : 0;
}

void TMyMemory::Advance(int32_t N) {
  ReadPos_ = ClampToInt32(int64_t{ReadPos_} + N, 0, kMaxSize);
}

uint8_t TMyMemory::ReadByte(int32_t Offset) {
  const uint8_t v = ByteAt(int64_t{ReadPos_} + Offset);
  if (Offset == 0) Advance(1);
  return v;
}

uint16_t TMyMemory::ReadWord(int32_t Offset) {
  const int64_t at = int64_t{ReadPos_} + Offset;
  const uint16_t v = static_cast<uint16_t>(ByteAt(at) | (ByteAt(at + 1) << 8));
  if (Offset == 0) Advance(2);
  return v;
}

int16_t TMyMemory::ReadSmallInt(int32_t Offset) {
  return static_cast<int16_t>(ReadWord(Offset));
}

bool TMyMemory::ReadBuffer(void* Data, int32_t Len) {
  if (Len < 0 || Remaining() < Len) return false;
  if (Len == 0) return true;
  if (Data == nullptr) return false;
  CopyBytes(Memory_.get() + ReadPos_, Data, Len);
  ReadPos_ += Len;
  return true;
}

void TMyMemory::Skip(int32_t N) {
  if (N > 0) Reserve(N);
  Advance(N);
}

uint8_t* TMyMemory::ReadPointer() {
  // ReadPos may lie past the block after a skip; the address never does.
  return Memory_.get() + std::min(ReadPos_, Capacity_);
}

float TMyMemory::ReadPercent() const {
  if (Capacity_ == 0 || DataSize_ == 0) return 100.0f;
  return ToSingle(double(ReadPos_) / double(DataSize_) * 100.0);
}

bool TMyMemory::LoadFromFile(const std::filesystem::path& FileName) {
  ReadPos_ = 0;
  DataSize_ = 0;
  ++Writes_;
  TMyFile file;
  if (!file.OpenRead(FileName)) return false;
  // The size of the file as opened, not of whatever the name pointed at a
  // moment earlier.
  const int64_t size = file.Size();
  if (size < 0 || size > kMaxSize) return false;
  const int32_t n = static_cast<int32_t>(size);
  std::unique_ptr<uint8_t, FreeDeleter> block;
  if (n > 0) {
    block.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(n), 1)));
    if (!block) return false;
    AdviseLarge(block.get(), n);
  }
  const int32_t got = n > 0 ? file.Read(block.get(), n) : 0;
  if (got < 0) return false;
  Memory_ = std::move(block);
  Capacity_ = n;
  // A file that shrank while it was read holds only what was really read.
  DataSize_ = got;
  return true;
}
