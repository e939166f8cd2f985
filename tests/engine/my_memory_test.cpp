/*
 * Tests TMyMemory, a growable byte buffer with a committed write end (DataSize), a read position,
 * and a capacity that grows by GrowBy or by the request, whichever is larger. The tests pin down
 * the growth arithmetic, the little-endian writers, and back-patching at negative offsets counted
 * from the write end. They also cover peeks at offsets counted from ReadPos that yield zero
 * outside the data, the clamping of AddSize, SetDataSize and Skip, LoadFromFile replacing the
 * contents, and CopyBytes. Each test builds its own buffers, using two helpers: one that copies
 * the committed bytes and one that appends counting bytes.
 */
#include "engine/my_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Copies only [0, DataSize), so bytes that are reserved but not committed never show up in
// comparisons.
std::vector<uint8_t> Bytes(const TMyMemory& m) {
  return std::vector<uint8_t>(m.Memory(), m.Memory() + m.DataSize());
}

// Appends n bytes counting up from first; for example n=4 gives 1,2,3,4. A failing ASSERT here
// ends only this helper, not the calling test.
void Append(TMyMemory& m, int n, uint8_t first = 1) {
  for (int i = 0; i < n; ++i) ASSERT_TRUE(m.WriteByte(static_cast<uint8_t>(first + i)));
}

void WriteFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

}  // namespace

TEST(TMyMemory, StartsEmptyWithGrowByTheInitialSize) {
  TMyMemory m(100);
  EXPECT_EQ(m.Capacity(), 100);
  EXPECT_EQ(m.GrowBy(), 100);
  EXPECT_EQ(m.DataSize(), 0);
  EXPECT_EQ(m.ReadPos(), 0);
  // The initial allocation is zero-filled across its whole capacity, not just up to DataSize.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(m.Memory()[i], 0) << i;
  // A negative initial size is clamped to zero for both capacity and GrowBy.
  TMyMemory neg(-5);
  EXPECT_EQ(neg.Capacity(), 0);
  EXPECT_EQ(neg.GrowBy(), 0);
}

TEST(TMyMemory, GrowthRule) {
  struct Case {
    const char* what;
    int32_t initial;
    int prefill;      // bytes appended first
    bool clearFirst;  // Clear after prefilling
    int32_t write;    // then one WriteBuffer of this size
    int32_t capacity;
  } cases[] = {
      {"full, one byte more grows by GrowBy", 16, 16, false, 1, 32},
      {"full, a block larger than GrowBy grows by the block", 16, 16, false, 40, 56},
      {"room left: no growth", 16, 10, false, 6, 16},
      {"one byte short: growth by GrowBy", 16, 10, false, 7, 32},
      {"GrowBy 0 grows by exactly the write", 0, 0, false, 3, 3},
      {"GrowBy 0, second write", 0, 3, false, 5, 8},
      {"Clear reuses the allocation", 16, 16, true, 16, 16},
  };
  // Each case is traced against the rule. With 10 of 16 bytes held, writing 7 needs 17, so the
  // buffer grows by GrowBy to 32. With 16 held, writing 40 needs 56, which exceeds 16+16, so it
  // grows by the block to 56. With GrowBy 0, writes of 3 and then 5 give capacities 3 and 8.
  for (const Case& c : cases) {
    TMyMemory m(c.initial);
    Append(m, c.prefill);
    if (c.clearFirst) m.Clear();
    std::vector<uint8_t> block(static_cast<size_t>(c.write), 0xAB);
    ASSERT_TRUE(m.WriteBuffer(block.data(), c.write)) << c.what;
    EXPECT_EQ(m.Capacity(), c.capacity) << c.what;
    EXPECT_EQ(m.DataSize(), (c.clearFirst ? 0 : c.prefill) + c.write) << c.what;
    EXPECT_EQ(m.GrowBy(), c.initial < 0 ? 0 : c.initial) << c.what;
  }
}

// The socket path reserves, receives straight into WritePointer and commits
// later; a growth in between must not lose those bytes.
TEST(TMyMemory, BytesPastTheWriteEndSurviveGrowth) {
  TMyMemory m(8);
  Append(m, 4);
  // Four data bytes plus four reserved fill the 8-byte block exactly, so there is no growth yet.
  ASSERT_TRUE(m.Reserve(4));
  std::memcpy(m.WritePointer(), "\x11\x22\x33\x44", 4);
  ASSERT_TRUE(m.Reserve(100));  // needs more than the 8 bytes held: grows
  // Needing 4+100 bytes with GrowBy 8, the block grows by the request to 108. The uncommitted
  // bytes at indices 4..7 must be carried over.
  EXPECT_EQ(m.Capacity(), 8 + 100);
  m.AddSize(4);
  EXPECT_EQ(Bytes(m), (std::vector<uint8_t>{1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44}));
  // New memory is zero-filled.
  for (int i = 8; i < m.Capacity(); ++i) ASSERT_EQ(m.Memory()[i], 0) << i;
}

TEST(TMyMemory, WritersAreLittleEndian) {
  TMyMemory m(4);
  m.WriteByte(0x7F);
  m.WriteWord(0xBEEF);
  m.WriteSmallInt(-2);
  m.WriteInteger(-0x789ABCDF);
  m.WriteInteger(0x01020304);
  // -2 as a 16-bit value is FE FF. -0x789ABCDF as a 32-bit value is 0x87654321, which is stored as
  // 21 43 65 87.
  EXPECT_EQ(Bytes(m), (std::vector<uint8_t>{0x7F, 0xEF, 0xBE, 0xFE, 0xFF, 0x21, 0x43, 0x65, 0x87,
                                            0x04, 0x03, 0x02, 0x01}));
}

TEST(TMyMemory, BackPatchRewritesOnlyItsBytes) {
  TMyMemory m(10);
  Append(m, 10);  // bytes 1..10, buffer full
  ASSERT_TRUE(m.WriteWord(0xA1B2, -6));
  // Offset -6 from a write end of 10 lands on index 4, so only bytes 5 and 6 are replaced.
  EXPECT_EQ(Bytes(m), (std::vector<uint8_t>{1, 2, 3, 4, 0xB2, 0xA1, 7, 8, 9, 10}));
  // The full buffer had to grow for the patch; the write end stays.
  EXPECT_EQ(m.DataSize(), 10);
  EXPECT_EQ(m.Capacity(), 20);

  ASSERT_TRUE(m.WriteInteger(0x0D0C0B0A, -4));
  ASSERT_TRUE(m.WriteByte(0xEE, -10));
  ASSERT_TRUE(m.WriteSmallInt(-1, -2));
  // -4 patches indices 6..9 with 0A 0B 0C 0D. -10 patches index 0. SmallInt -1 at -2 then
  // overwrites indices 8 and 9 with FF FF.
  EXPECT_EQ(Bytes(m), (std::vector<uint8_t>{0xEE, 2, 3, 4, 0xB2, 0xA1, 0x0A, 0x0B, 0xFF, 0xFF}));
}

// Offsets that would write outside the data already written (past the write
// end, before the start, or straddling the end) are ignored.
TEST(TMyMemory, WritesOutsideTheDataAreIgnored) {
  struct Case {
    int size;
    int32_t offset;
  } cases[] = {
      {1, 1},
      {2, 5},
      {4, 1000},
      {1, -11},
      {2, -11},
      {4, -12},
      {2, -1},
      {4, -3},
      {4, -1},
      {1, std::numeric_limits<int32_t>::min()},
      {4, std::numeric_limits<int32_t>::max()},
  };
  // With DataSize 10, {2,-1} and {4,-3} straddle the end and {4,-12} starts at index -2. The int32
  // extremes check that the offset arithmetic does not wrap into range.
  for (const Case& c : cases) {
    TMyMemory m(16);
    Append(m, 10);
    // The snapshot covers the whole capacity, so even a stray write past the write end would be
    // caught.
    const std::vector<uint8_t> before(m.Memory(), m.Memory() + m.Capacity());
    bool ok = true;
    if (c.size == 1) ok = m.WriteByte(0x55, c.offset);
    if (c.size == 2) ok = m.WriteWord(0x5555, c.offset);
    if (c.size == 4) ok = m.WriteInteger(0x55555555, c.offset);
    EXPECT_FALSE(ok) << c.size << " at " << c.offset;
    EXPECT_EQ(m.DataSize(), 10);
    EXPECT_EQ(std::vector<uint8_t>(m.Memory(), m.Memory() + m.Capacity()), before)
        << c.size << " at " << c.offset;
  }
}

TEST(TMyMemory, PeeksAndReads) {
  TMyMemory m(16);
  const uint8_t data[] = {0x01, 0x02, 0xFF, 0xFF, 0x34, 0x12};
  m.WriteBuffer(data, 6);

  EXPECT_EQ(m.ReadWord(2), 65535);  // peek
  EXPECT_EQ(m.ReadSmallInt(2), -1);
  EXPECT_EQ(m.ReadByte(5), 0x12);
  EXPECT_EQ(m.ReadPos(), 0);

  EXPECT_EQ(m.ReadWord(), 0x0201);
  EXPECT_EQ(m.ReadPos(), 2);
  // Read offsets count from ReadPos: -2 from position 2 peeks at index 0 without moving.
  EXPECT_EQ(m.ReadWord(-2), 0x0201);  // peek backwards
  EXPECT_EQ(m.ReadSmallInt(), -1);
  EXPECT_EQ(m.ReadByte(), 0x34);
  EXPECT_EQ(m.ReadByte(), 0x12);
  EXPECT_EQ(m.ReadPos(), 6);
  EXPECT_EQ(m.Remaining(), 0);
}

// Reads that reach outside [0, DataSize) give 0 for those bytes and never
// touch memory outside the block (ASan watches); ReadPos moves as usual.
TEST(TMyMemory, ReadsOutsideTheDataGiveZero) {
  TMyMemory m(4);
  m.WriteWord(0xA1B2);
  m.WriteByte(0xC3);
  m.Reserve(1);
  // DataSize is 3 (B2 A1 C3). The byte at index 3 lies inside the capacity but is not data.
  m.WritePointer()[0] = 0x99;  // reserved, not committed: not data

  EXPECT_EQ(m.ReadWord(2), 0x00C3);  // half inside
  EXPECT_EQ(m.ReadByte(3), 0);
  // Index -1 reads as 0 in the low byte and index 0 (B2) in the high byte, giving 0xB200.
  EXPECT_EQ(m.ReadWord(-1), 0xB200);  // half before the start
  EXPECT_EQ(m.ReadWord(1000000), 0);
  EXPECT_EQ(m.ReadByte(std::numeric_limits<int32_t>::min()), 0);
  EXPECT_EQ(m.ReadByte(std::numeric_limits<int32_t>::max()), 0);

  m.SetReadPos(2);
  EXPECT_EQ(m.ReadWord(), 0x00C3);
  EXPECT_EQ(m.ReadPos(), 4);
  EXPECT_EQ(m.ReadByte(), 0);
  EXPECT_EQ(m.ReadPos(), 5);
  // ReadPos 5 against DataSize 3 leaves Remaining at -2; it is not clamped.
  EXPECT_EQ(m.Remaining(), -2);

  TMyMemory empty(0);
  EXPECT_EQ(empty.ReadWord(), 0);
  EXPECT_EQ(empty.ReadByte(-1), 0);
}

TEST(TMyMemory, ReadBufferIsAllOrNothing) {
  TMyMemory m(16);
  const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  m.WriteBuffer(data, 10);
  m.ReadByte();  // 9 remain

  uint8_t out[10];
  std::memset(out, 0xCC, sizeof out);
  // Only 9 bytes remain after ReadPos 1, so nothing is copied and ReadPos stays put.
  EXPECT_FALSE(m.ReadBuffer(out, 10));
  EXPECT_FALSE(m.ReadBuffer(out, -1));
  for (uint8_t b : out) ASSERT_EQ(b, 0xCC);
  EXPECT_EQ(m.ReadPos(), 1);

  EXPECT_TRUE(m.ReadBuffer(out, 9));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 9), std::vector<uint8_t>(data + 1, data + 10));
  EXPECT_EQ(m.ReadPos(), 10);
  EXPECT_TRUE(m.ReadBuffer(out, 0));
  EXPECT_FALSE(m.ReadBuffer(out, 1));
}

TEST(TMyMemory, BadLengthsChangeNothing) {
  TMyMemory m(8);
  Append(m, 3);
  const uint8_t data[4] = {9, 9, 9, 9};
  EXPECT_FALSE(m.WriteBuffer(data, -4));
  EXPECT_FALSE(m.WriteBuffer(nullptr, 4));
  // A null source is accepted only with a zero length.
  EXPECT_TRUE(m.WriteBuffer(nullptr, 0));
  EXPECT_EQ(m.DataSize(), 3);
  EXPECT_EQ(m.Capacity(), 8);
  // A negative reserve succeeds as a no-op and never shrinks the block.
  EXPECT_TRUE(m.Reserve(-100));
  EXPECT_EQ(m.Capacity(), 8);
}

// The write end never leaves [0, Capacity], so later reads cannot run past
// the block.
TEST(TMyMemory, AddSizeAndSetDataSizeStayInsideTheBlock) {
  TMyMemory m(8);
  Append(m, 4);
  m.AddSize(3);
  EXPECT_EQ(m.DataSize(), 7);
  // 7+100 is clamped to the capacity of 8.
  m.AddSize(100);
  EXPECT_EQ(m.DataSize(), 8);
  m.AddSize(-3);
  EXPECT_EQ(m.DataSize(), 5);
  m.AddSize(-100);
  EXPECT_EQ(m.DataSize(), 0);
  m.SetDataSize(6);
  EXPECT_EQ(m.DataSize(), 6);
  m.SetDataSize(9);
  EXPECT_EQ(m.DataSize(), 8);
  m.SetDataSize(-1);
  EXPECT_EQ(m.DataSize(), 0);
  // The int32 extremes must clamp without overflowing the sum.
  m.AddSize(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(m.DataSize(), 8);
  m.AddSize(std::numeric_limits<int32_t>::min());
  EXPECT_EQ(m.DataSize(), 0);
}

TEST(TMyMemory, SkipReservesAndNeverStepsBeforeTheStart) {
  TMyMemory m(4);
  Append(m, 4);
  // Reserving 10 beyond the write end at 4 needs 14, more than 4+GrowBy, so capacity becomes
  // exactly 14.
  m.Skip(10);  // reserves 10 after the write end first
  EXPECT_EQ(m.ReadPos(), 10);
  EXPECT_EQ(m.Capacity(), 14);
  EXPECT_EQ(m.DataSize(), 4);
  m.Skip(-7);
  EXPECT_EQ(m.ReadPos(), 3);
  EXPECT_EQ(m.ReadByte(), 4);
  m.Skip(-100);
  EXPECT_EQ(m.ReadPos(), 0);
  EXPECT_EQ(m.ReadPointer(), m.Memory());
  m.SetReadPos(-5);
  EXPECT_EQ(m.ReadPos(), 0);
  // ReadPos moves to the full value even though the reserve fails; ReadPointer is clamped to the
  // end of the block.
  m.Skip(std::numeric_limits<int32_t>::max());  // cannot reserve that much
  EXPECT_EQ(m.ReadPos(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(m.Capacity(), 14);
  EXPECT_EQ(m.ReadPointer(), m.Memory() + m.Capacity());
  m.Rewind();
  EXPECT_EQ(m.ReadPos(), 0);
}

TEST(TMyMemory, ReserveRefusesSizesPastInt32) {
  TMyMemory m(8);
  Append(m, 4);
  // 4 held plus max-3 would be max+1, one past int32, so the request is refused and the block is
  // untouched.
  EXPECT_FALSE(m.Reserve(std::numeric_limits<int32_t>::max() - 3));
  EXPECT_FALSE(m.WriteBuffer(m.Memory(), std::numeric_limits<int32_t>::max()));
  EXPECT_EQ(m.Capacity(), 8);
  EXPECT_EQ(Bytes(m), (std::vector<uint8_t>{1, 2, 3, 4}));
}

// An empty buffer reports 100 percent read. Otherwise the result is ReadPos over DataSize; for
// example 50 of 200 gives 25.
TEST(TMyMemory, ReadPercent) {
  TMyMemory empty(0);
  EXPECT_EQ(empty.ReadPercent(), 100.0f);
  TMyMemory cleared(16);
  EXPECT_EQ(cleared.ReadPercent(), 100.0f);

  TMyMemory m(200);
  std::vector<uint8_t> data(200, 1);
  m.WriteBuffer(data.data(), 200);
  EXPECT_EQ(m.ReadPercent(), 0.0f);
  m.Skip(50);
  EXPECT_EQ(m.ReadPercent(), 25.0f);
  m.Skip(150);
  EXPECT_EQ(m.ReadPercent(), 100.0f);
}

TEST(TMyMemory, MoveLeavesTheSourceEmpty) {
  TMyMemory a(8);
  Append(a, 3);
  TMyMemory b(std::move(a));
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{1, 2, 3}));
  // The moved-from buffer drops both its data and its allocation, but it still accepts writes;
  // ReadByte then reads from position 0.
  EXPECT_EQ(a.DataSize(), 0);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_TRUE(a.WriteByte(7));  // still usable
  EXPECT_EQ(a.ReadByte(), 7);
}

TEST(TMyMemoryLoad, ReadsTheWholeFile) {
  TempDir dir;
  const std::string content("\x01\x00\xFF\x7Fhello", 9);
  WriteFile(dir / "a.bin", content);

  TMyMemory m(64);
  Append(m, 20);
  m.ReadByte();
  ASSERT_TRUE(m.LoadFromFile(dir / "a.bin"));
  EXPECT_EQ(m.DataSize(), 9);
  // The capacity is sized exactly to the file, while GrowBy keeps the constructor's 64 and ReadPos
  // returns to 0.
  EXPECT_EQ(m.Capacity(), 9);
  EXPECT_EQ(m.GrowBy(), 64);
  EXPECT_EQ(m.ReadPos(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 9), content);
  // Still a working buffer: the next append grows by GrowBy.
  m.WriteByte(1);
  // The next append needs 10 bytes against a capacity of 9, so it grows by GrowBy to 73.
  EXPECT_EQ(m.Capacity(), 9 + 64);

  WriteFile(dir / "empty.bin", "");
  ASSERT_TRUE(m.LoadFromFile(dir / "empty.bin"));
  EXPECT_EQ(m.DataSize(), 0);
  EXPECT_EQ(m.Capacity(), 0);
  EXPECT_EQ(m.ReadPercent(), 100.0f);
}

// A name that is missing, a folder, a FIFO (which must not block) or an
// unreadable file fails and leaves the buffer empty, not holding its old data.
TEST(TMyMemoryLoad, FailuresLeaveAnEmptyBuffer) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  WriteFile(dir / "locked", "secret");
  ::chmod((dir / "locked").c_str(), 0);
  // A user that can read even a mode-0 file would make that case succeed, so it is only tested
  // when access is really denied.
  const bool rootCanReadAnything = ::access((dir / "locked").c_str(), R_OK) == 0;

  std::vector<fs::path> bad = {dir / "missing", dir / "folder", dir / "fifo"};
  if (!rootCanReadAnything) bad.push_back(dir / "locked");
  for (const fs::path& p : bad) {
    TMyMemory m(16);
    Append(m, 10);
    m.ReadByte();
    EXPECT_FALSE(m.LoadFromFile(p)) << p;
    EXPECT_EQ(m.DataSize(), 0) << p;
    EXPECT_EQ(m.ReadPos(), 0) << p;
    // After a failure the buffer holds no data, so a read gives 0 rather than old bytes.
    EXPECT_EQ(m.ReadByte(), 0) << p;
  }
}

TEST(CopyBytes, CopiesForwardAndIgnoresEmptyCounts) {
  const uint8_t src[5] = {1, 2, 3, 4, 5};
  uint8_t dst[5] = {};
  // Only the first 4 bytes are copied; dst[4] keeps its zero.
  CopyBytes(src, dst, 4);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 5), (std::vector<uint8_t>{1, 2, 3, 4, 0}));
  CopyBytes(nullptr, nullptr, 0);
  // A negative count copies nothing, as the unchanged dst[4] shows.
  CopyBytes(src, dst, -3);
  EXPECT_EQ(dst[4], 0);
}
