#include "engine/memory_budget.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/block.h"
#include "engine/document_file.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/stroke.h"
#include "engine/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Installs a budget for one test.
class ScopedBudget {
 public:
  explicit ScopedBudget(int64_t bytes) { SetMemoryBudget(bytes); }
  ~ScopedBudget() { SetMemoryBudget(0); }
};

constexpr int64_t MiB = int64_t{1} << 20;

}  // namespace

TEST(MemoryBudget, SizesAndSetting) {
  EXPECT_EQ(FullLayerBytes(6399, 6399), 100 * 100 * TileMemoryBytes);
  EXPECT_EQ(FullLayerBytes(64, 1), 2 * TileMemoryBytes);  // the slack column of tiles
  EXPECT_EQ(FullLayerBytes(0, 10), 0);
  EXPECT_EQ(RectTileBytes(200, 150, 60, 60, 10, 10), 4 * TileMemoryBytes);
  EXPECT_EQ(RectTileBytes(200, 150, -1000, -1000, 5000, 5000), 4 * 3 * TileMemoryBytes);
  EXPECT_EQ(RectTileBytes(200, 150, 300, 0, 10, 10), 0);
  EXPECT_EQ(RectTileBytes(200, 150, 0, 0, -5, 10), 0);

  EXPECT_GT(DefaultMemoryBudget(), 0);
  EXPECT_EQ(MemoryBudget(), DefaultMemoryBudget());
  {
    ScopedBudget budget(5 * MiB);
    EXPECT_EQ(MemoryBudget(), 5 * MiB);
  }
  EXPECT_EQ(MemoryBudget(), DefaultMemoryBudget());
}

// The meter counts exactly only when what it granted could reach the limit
// or has added up to a sixteenth of it, and never grants past the limit.
TEST(MemoryBudget, MeterCountsWhenItMatters) {
  ScopedBudget budget(1600);
  TMemoryMeter meter;
  int counts = 0;
  int64_t held = 0;
  auto count = [&] {
    ++counts;
    return held;
  };
  EXPECT_TRUE(meter.Allow(10, count));  // the first asks once
  EXPECT_EQ(counts, 1);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(meter.Allow(10, count));
  EXPECT_EQ(counts, 1);                 // 100 granted: a sixteenth
  EXPECT_TRUE(meter.Allow(10, count));  // past it: counted again
  EXPECT_EQ(counts, 2);
  held = 1000;
  EXPECT_TRUE(meter.Allow(50, count));  // the change is seen only at a count
  EXPECT_EQ(counts, 2);
  EXPECT_FALSE(meter.Allow(700, count));  // could pass the limit: counted, refused
  EXPECT_EQ(counts, 3);
  EXPECT_TRUE(meter.Allow(600, count));  // 1000 + 600 is the limit itself
  EXPECT_FALSE(meter.Allow(1601, count));
  meter.Reset();
  held = 0;
  EXPECT_TRUE(meter.Allow(1600, count));
}

// A few bytes that ask for gigabytes: the largest canvas and whole-layer
// fills, each of which may keep a full-layer undo copy (each is asked for
// three whole layers beside what the document holds; the tiles they share
// cost less). The replay stops at the first fill the budget cannot hold,
// with the document as it was before it; locally and in a room, where a peer
// can reach only its own layers.
TEST(MemoryBudget, ReplayStopsBeforeTheEventThatWouldPassIt) {
  struct Case {
    const char* name;
    int side;
    int64_t budget;
    bool room;
  };
  const Case cases[] = {
      {"largest canvas", 6399, 640 * MiB, false},
      {"room member", 200, 1 * MiB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedBudget budget(c.budget);
    TPaper doc;
    TEventPacket events;
    TLayerRange mine{1, 1};
    if (c.room) {
      ASSERT_TRUE(doc.Init("NONAME", c.side, c.side));
      doc.Layers->AddLayer(lmMultiply);
      doc.SetNetwork(1);
    } else {
      events.AddNewPaper(c.side, c.side);
    }
    const int layer = c.room ? 1 : 0;
    for (int i = 0; i < 10; ++i) events.AddFillLayer(uint8_t(layer), uint8_t(i), 2, 3);
    events.AddEndMark();
    if (!c.room) {
      EXPECT_EQ(events.Buffer.DataSize(), 68);
    }
    TStroke brush;
    bool refresh = false;
    uint16_t code = 0;
    int applied = 0;
    int64_t before = 0;
    int32_t at = 0;
    for (;;) {
      at = events.Buffer.ReadPos();
      before = doc.MemoryBytes();
      if (!PlayEvent(doc, events, brush, nullptr, refresh, code, c.room ? &mine : nullptr)) break;
      applied += code == evFillLayer;
    }
    EXPECT_EQ(code, evFillLayer) << "stopped at a fill, not at the end mark";
    EXPECT_GE(applied, 1);
    EXPECT_LT(applied, 10);
    EXPECT_EQ(events.Buffer.ReadPos(), at);  // at the refused packet's start
    EXPECT_EQ(doc.MemoryBytes(), before);
    EXPECT_LE(doc.MemoryBytes(), c.budget);
    EXPECT_EQ(doc.Layers->GetLayer(layer)->UndoCount(), applied);
    EXPECT_EQ(doc.Layers->GetLayer(layer)->LayerImage().GetPixel(5, 5),
              0xFF000000u | TPixel((applied - 1) << 16 | 2 << 8 | 3));
    ASSERT_TRUE(EndReplay(events));
    EXPECT_EQ(events.Buffer.DataSize(), at);  // the record keeps what was applied
  }
}

// A small document file whose runs fill layer after layer: the reader
// refuses it before the layer the budget cannot hold, leaving no document.
TEST(MemoryBudget, DocumentFileThatWouldPassItIsRefused) {
  TempDir dir;
  TPaper doc;
  ASSERT_TRUE(doc.Init("x", 2000, 2000));
  for (int i = 1; i < 6; ++i) ASSERT_TRUE(doc.Layers->AddLayer(lmMultiply));
  // Squares of a colour each, across the tiles: an open can share no tile.
  for (int i = 0; i < 6; ++i)
    for (int y = 0; y < 2000; y += 50)
      for (int x = 0; x < 2000; x += 50)
        doc.Layers->FillRect(i, x, y, 50, 50, TPixel(i + 1) | TPixel(x / 50) << 8 | TPixel(y / 50) << 16);
  TEventPacket none;
  ASSERT_TRUE(SaveToFile(doc, dir / "full.wpb", none));
  {
    TPaper p;
    TEventPacket ev;
    EXPECT_TRUE(LoadFromFile(p, dir / "full.wpb", ev).Loaded);
  }
  ScopedBudget budget(60 * MiB);  // the pictures and about two full layers
  TPaper p;
  TEventPacket ev;
  const TWpbLoadResult r = LoadFromFile(p, dir / "full.wpb", ev);
  EXPECT_FALSE(r.Loaded);
  EXPECT_EQ(r.Warning, TWpbWarning::Unreadable);
  EXPECT_FALSE(p.IsInitialized());
  EXPECT_EQ(p.FileName, "NONAME");
  EXPECT_EQ(p.MemoryBytes(), TPaper().MemoryBytes());
}

// Undo snapshots and working copies share the layer's tiles (and a fill
// shares its tiles over many places): the count takes each tile once, so the
// undo of a whole layer, which leaves the layer and its working copy holding
// the same tiles, costs one layer's tiles, not two. The replay stops where
// that count reaches the budget, at the same event every time.
TEST(MemoryBudget, SharedTilesCountOnceAndTheReplayStopsWhereTheyReach) {
  constexpr int kSide = 640;
  const int64_t full = FullLayerBytes(kSide, kSide);
  TEventPacket events;
  events.AddNewPaper(kSide, kSide);
  events.AddFillLayer(0, 1, 2, 3);
  events.AddFillLayer(0, 4, 5, 6);  // the snapshot keeps the first fill's tiles
  events.AddUndo(0);                // the layer and its working copy take them back
  for (int i = 0; i < 12; ++i) events.AddFillLayer(0, uint8_t(i), 8, 9);
  events.AddEndMark();
  TPaper empty;
  ASSERT_TRUE(empty.Init("NONAME", kSide, kSide));
  // The picture buffers, a fill's three whole layers and half a layer more.
  ScopedBudget budget(empty.MemoryBytes() + 3 * full + full / 2);
  std::vector<int32_t> stops;
  for (int run = 0; run < 2; ++run) {
    events.Buffer.SetReadPos(0);
    TPaper doc;
    TStroke brush;
    bool refresh = false;
    uint16_t code = 0;
    int played = 0;
    for (;;) {
      const int32_t at = events.Buffer.ReadPos();
      const int64_t held = doc.MemoryBytes();
      if (!PlayEvent(doc, events, brush, nullptr, refresh, code)) {
        // Refused: a fill beside what the document holds would pass it.
        EXPECT_EQ(code, evFillLayer);
        EXPECT_GT(held + 3 * full, MemoryBudget());
        EXPECT_EQ(events.Buffer.ReadPos(), at);
        EXPECT_EQ(doc.MemoryBytes(), held);
        break;
      }
      if (code == evFillLayer) {
        EXPECT_LE(held + 3 * full, MemoryBudget()) << played;
      }
      ++played;
      if (played == 4) {
        EXPECT_LT(doc.MemoryBytes(), empty.MemoryBytes() + full / 4);
      }
    }
    EXPECT_GE(played, 6) << "fills after the undo are taken";
    EXPECT_LT(played, 15);
    stops.push_back(events.Buffer.ReadPos());
  }
  EXPECT_EQ(stops[0], stops[1]);
}
