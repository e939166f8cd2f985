/*
 * Tests the file layer for event streams. ValidateAndLoad checks a memory block and copies it into
 * a TEventPacket only if the data from the source's read position up to its first end mark is a
 * run of defined, complete packets, and refused input leaves both the packet and the source as
 * they were. SaveToFile writes a stream through its first end mark, and on any failure it keeps
 * the old file and the caller's read position. LoadFromFile reads a file and applies the same
 * check. The cases build on byte constants of the format, a recorded stream of many packet kinds,
 * a mutation fuzz loop and a file-size limit that cuts a write short.
 */
#include "engine/event_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/support/temp_dir.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Copies all the written data, whatever the read position is, so tests compare the whole stream.
Bytes Content(const TEventPacket& e) {
  const uint8_t* m = e.Buffer.Memory();
  return Bytes(m, m + e.Buffer.DataSize());
}

// The capacity starts at 16 and grows as the bytes are written, and the read position is rewound
// so that a check starts at the first byte.
TMyMemory MemoryOf(const Bytes& b) {
  TMyMemory m(16);
  m.WriteBuffer(b.data(), int32_t(b.size()));
  m.SetReadPos(0);
  return m;
}

// Takes the left side by value, so constants compose without changing, as in kPaper + kTap + kEnd.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kPaper = {0x00, 0x02, 0x80, 0x02, 0xE0, 0x01};  // evNewPaper 640 x 480
const Bytes kEnd = {0xFF, 0xFF};
// The mouse tap of the default pen preset at (10, 20): one further point.
const Bytes kTap = {0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x03, 0x00, 0x4B, 0x80, 0x01,
                    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x14,
                    0x00, 0x00, 0x04, 0x01, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x00, 0x00};

// A stream that a session records: every kind of packet.
TEventPacket RecordedStream() {
  // Builds five strokes of kinds 0 to 4, each with four further points, and then packets for
  // layers, fills, polygons, a line, undo, resize and clear-undo. No end mark is added, so callers
  // append one before saving or checking.
  TEventPacket e;
  e.AddNewPaper(300, 200);
  TStrokeSettings brush;
  brush.SetWidth(6);
  brush.SetGamma(1);
  brush.SetColor(0x336699);
  for (int s = 0; s < 5; ++s) {
    brush.SetKind(TBrushKind(s));
    e.AddStrokeBegin(brush, 10.0f + s, 20, 0.5f);
    for (int i = 0; i < 4; ++i) e.AddStrokePoint(15.0f + 10 * i, 30.0f + s, 0.25f * i);
    e.AddStrokeEnd();
  }
  e.AddNewLayer(1);
  e.AddLayerOpacity(1, 128);
  e.AddFillRect(1, 5, 5, 40, 30, 1, 2, 3);
  const EventPoint tri[] = {{0, 0}, {50, 0}, {0, 50}};
  e.AddFillPolygon(0, tri, 9, 8, 7);
  e.AddErasePolygon(1, tri);
  e.AddLine(brush, 1, 2, 100, 150);
  e.AddUndo(1);
  e.AddPaperResize(320, 240, 4);
  e.AddClearUndo();
  return e;
}

}  // namespace

// For an accepted file, loaded is the byte count through the first end mark. Bytes after that mark
// are not copied: the minimal file loads 6 + 2 = 8 bytes, and the stroke case loads 8 + 33 even
// with three bytes trailing.
TEST(EventFileCheck, AcceptsAndRefuses) {
  const Bytes shortStroke(kTap.begin(), kTap.end() - 3);
  struct Case {
    const char* name;
    Bytes file;
    size_t loaded;  // bytes taken; 0: refused
  };
  const Case cases[] = {
      {"minimal file", kPaper + kEnd, 8},
      {"reserved first packet", Bytes{0x08, 0x02, 0x10, 0, 0x10, 0} + kEnd, 8},
      {"stroke and trailing bytes", kPaper + kTap + kEnd + Bytes{0x58, 0x02, 1}, 8 + 33},
      {"end mark only", kEnd, 0},
      {"empty", {}, 0},
      {"stroke first", kTap + kEnd, 0},
      {"resolution first", Bytes{0x03, 0x02, 0x80, 0x02, 0xE0, 0x01} + kEnd, 0},
      {"no end mark", kPaper + kTap, 0},
      {"stroke points cut off", kPaper + shortStroke, 0},
      // The count claims 2 points; the end mark's bytes must not count as one.
      {"polygon count past the data", kPaper + Bytes{0x29, 0x01, 0, 2, 0} + kEnd, 0},
      {"count word itself cut off", kPaper + Bytes{0x30, 0x01, 0, 1, 2, 3, 0}, 0},
      {"code 600", kPaper + Bytes{0x58, 0x02} + kEnd, 0},
      {"half a code", kPaper + Bytes{0xFF}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a non-empty packet with its read position at 3. This shows that a
    // refusal leaves both the contents and the position alone, while success replaces the contents
    // and rewinds to 0.
    TEventPacket e;
    e.AddNewPaper(1, 2);
    e.AddClearUndo();
    e.Buffer.SetReadPos(3);
    const Bytes before = Content(e);
    TMyMemory source = MemoryOf(c.file);
    EXPECT_EQ(ValidateAndLoad(e, source), c.loaded != 0);
    // In both outcomes the check hands the source back at the read position it started from.
    EXPECT_EQ(source.ReadPos(), 0);
    if (c.loaded) {
      EXPECT_EQ(Content(e), Bytes(c.file.begin(), c.file.begin() + long(c.loaded)));
      EXPECT_EQ(e.Buffer.ReadPos(), 0);
    } else {
      EXPECT_EQ(Content(e), before);
      EXPECT_EQ(e.Buffer.ReadPos(), 3);
    }
  }
}

// The check and the copy start at the same byte, so what is checked is what
// is loaded.
TEST(EventFileCheck, CopiesFromTheReadPosition) {
  // The three leading bytes are junk, and the source's read position starts past them. If the copy
  // began at 0, it would load bytes the check never looked at.
  const Bytes junk = {0x58, 0x02, 0xAA};
  TMyMemory source = MemoryOf(junk + kPaper + kEnd);
  source.SetReadPos(3);
  TEventPacket e;
  ASSERT_TRUE(ValidateAndLoad(e, source));
  EXPECT_EQ(Content(e), kPaper + kEnd);
}

// A load replaces the bytes but keeps the packet's replay scale, and it drops the stroke left open
// before. So the 640 in kPaper reads back as 1280 at scale 2.
TEST(EventFileCheck, KeepsTheScaleAndClearsTheReadState) {
  TEventPacket e;
  e.SetScale(2);
  e.AddNewPaper(4, 4);
  TStrokeSettings brush;
  e.AddStrokeBegin(brush, 1, 1, 1);  // left open
  TMyMemory source = MemoryOf(kPaper + kEnd);
  ASSERT_TRUE(ValidateAndLoad(e, source));
  EXPECT_FALSE(e.InStroke);
  EXPECT_EQ(e.ReplayScale, 2.0f);
  int32_t w = 0, h = 0;
  uint16_t code = 0;
  ASSERT_EQ(e.ReadCode(code), PacketStatus::Complete);
  ASSERT_TRUE(e.ReadNewPaper(w, h));
  EXPECT_EQ(w, 1280);
}

// Damaged copies of a real record: nothing may crash or read past the data,
// and whatever is accepted is a stream that saves back byte for byte.
TEST(EventFileCheck, SurvivesMutatedRecords) {
  TEventPacket recorded = RecordedStream();
  recorded.AddEndMark();
  const Bytes good = Content(recorded);
  TempDir dir;
  // A fixed seed makes every run try the same 3000 mutations.
  std::mt19937 rng(20261215);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b = good;
    // There are four mutations: cut to a strictly shorter length (possibly empty), XOR one to four
    // bytes, copy a slice of up to 39 bytes to a random place, or delete one byte.
    switch (rng() % 4) {
      case 0:
        b.resize(rng() % b.size());
        break;
      case 1:
        for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k) b[rng() % b.size()] ^= uint8_t(rng());
        break;
      case 2: {
        const size_t from = rng() % b.size(), len = rng() % 40, at = rng() % b.size();
        Bytes piece(b.begin() + long(from), b.begin() + long(std::min(b.size(), from + len)));
        b.insert(b.begin() + long(at), piece.begin(), piece.end());
        break;
      }
      default:
        b.erase(b.begin() + long(rng() % b.size()));
        break;
    }
    // Exactly sized, so a read past the end is one the sanitizer sees.
    TMyMemory source(int32_t(b.size()));
    source.WriteBuffer(b.data(), int32_t(b.size()));
    TEventPacket e;
    // A refused mutation only needs to have been refused without a crash or an out-of-bounds read.
    if (!ValidateAndLoad(e, source)) continue;
    ++accepted;
    const Bytes loaded = Content(e);
    // An accepted stream stops at an end mark, so its last byte is the mark's 0xFF.
    ASSERT_EQ(loaded.back(), 0xFF);
    // Saving checks the stream again, so an accepted stream must also pass the save side and be
    // written byte for byte.
    ASSERT_TRUE(SaveToFile(e, dir / "m.wpe"));
    ASSERT_EQ(ReadBytes(dir / "m.wpe"), loaded);
  }
  // Enough mutations must pass the check that the save round trip is exercised, not only the
  // refusal path.
  EXPECT_GT(accepted, 10);
}

TEST(EventFileSave, WritesThroughTheFirstEndMark) {
  TempDir dir;
  TEventPacket e;
  e.AddNewPaper(640, 480);
  TStrokeSettings brush;
  brush.SetWidth(1.5f);
  brush.SetGamma(1);
  brush.SetMinSize(75);
  brush.SetColor(0x123456);
  brush.SetIfSize(true);
  brush.SetIfTransparency(true);
  for (int i = 0; i < 2; ++i) {
    e.AddStrokeBegin(brush, 10, 20, 1);
    e.AddStrokePoint(10, 20, 0);
    e.AddStrokeEnd();
  }
  e.AddEndMark();
  const Bytes expected = kPaper + kTap + kTap + kEnd;
  ASSERT_EQ(Content(e), expected);
  // The save starts from the first byte whatever the read position is, and afterwards it leaves
  // the position at the end of what it wrote.
  e.Buffer.SetReadPos(17);
  ASSERT_TRUE(SaveToFile(e, dir / "a.wpe"));
  EXPECT_EQ(ReadBytes(dir / "a.wpe"), expected);
  EXPECT_EQ(e.Buffer.ReadPos(), int32_t(expected.size()));

  // Anything behind the first end mark stays out of the file.
  e.AddNewLayer(0);
  // This makes a second end mark. Only the bytes up to the first one are written, so the file and
  // the read position match the first save.
  e.AddEndMark();
  ASSERT_TRUE(SaveToFile(e, dir / "a.wpe"));
  EXPECT_EQ(ReadBytes(dir / "a.wpe"), expected);
  EXPECT_EQ(e.Buffer.ReadPos(), int32_t(expected.size()));
}

TEST(EventFileSave, FailureKeepsTheOldFile) {
  TempDir dir;
  const Bytes old = kPaper + kEnd;
  WriteBytes(dir / "keep.wpe", old);

  struct Case {
    const char* name;
    Bytes stream;
  };
  const Case cases[] = {
      {"no end mark", kPaper + kTap},
      {"undefined code", kPaper + Bytes{0x58, 0x02} + kEnd},
      {"stroke without its points", kPaper + Bytes(kTap.begin(), kTap.end() - 6)},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEventPacket e;
    e.Buffer.WriteBuffer(c.stream.data(), int32_t(c.stream.size()));
    // A failed save must restore this read position, not leave it wherever the check stopped.
    e.Buffer.SetReadPos(2);
    EXPECT_FALSE(SaveToFile(e, dir / "keep.wpe"));
    EXPECT_EQ(e.Buffer.ReadPos(), 2);
    EXPECT_EQ(ReadBytes(dir / "keep.wpe"), old);
  }

  TEventPacket sound;
  sound.Buffer.WriteBuffer(old.data(), int32_t(old.size()));
  // A missing folder and a directory as the target both fail, and the buffer is left to be reused
  // for the size-limit case.
  EXPECT_FALSE(SaveToFile(sound, dir / "no such folder" / "x.wpe"));
  EXPECT_FALSE(SaveToFile(sound, dir / "."));

  // A write that the file system cuts short.
  TEventPacket big = RecordedStream();
  while (big.Buffer.DataSize() < 20000) big.AddFillLayer(0, 1, 2, 3);
  big.AddEndMark();
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  // With SIGXFSZ ignored, going over RLIMIT_FSIZE makes the write return an error instead of
  // ending the process.
  auto handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = SaveToFile(big, dir / "keep.wpe");
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, handler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadBytes(dir / "keep.wpe"), old);
  // Exactly one entry remains, so a failed save leaves no temporary or partial file beside the old
  // one.
  EXPECT_EQ(dir.Count(), 1u);
}

TEST(EventFileLoad, LoadsOrKeepsTheStream) {
  TempDir dir;
  WriteBytes(dir / "ok.wpe", kPaper + kTap + kEnd + Bytes{1, 2, 3});
  WriteBytes(dir / "bad.wpe", kTap + kEnd);
  TEventPacket e;
  e.AddNewPaper(5, 5);
  const Bytes before = Content(e);
  // A file that opens with a stroke, a missing file and a directory each fail without touching the
  // packet's bytes.
  EXPECT_FALSE(LoadFromFile(e, dir / "bad.wpe"));
  EXPECT_FALSE(LoadFromFile(e, dir / "missing.wpe"));
  EXPECT_FALSE(LoadFromFile(e, dir / "."));
  EXPECT_EQ(Content(e), before);
  ASSERT_TRUE(LoadFromFile(e, dir / "ok.wpe"));
  // The three bytes after the end mark in the file are not loaded, and the read position is
  // rewound for replay.
  EXPECT_EQ(Content(e), kPaper + kTap + kEnd);
  EXPECT_EQ(e.Buffer.ReadPos(), 0);

  // A recorded stream goes out and comes back unchanged.
  TEventPacket recorded = RecordedStream();
  recorded.AddEndMark();
  ASSERT_TRUE(SaveToFile(recorded, dir / "r.wpe"));
  // The packet loaded into still holds the ok.wpe stream, so this also shows that a load replaces
  // what is there.
  ASSERT_TRUE(LoadFromFile(e, dir / "r.wpe"));
  EXPECT_EQ(Content(e), Content(recorded));
}
