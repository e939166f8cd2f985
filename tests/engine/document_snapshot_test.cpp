// A document file written from a snapshot while the document goes on, and
// reads and writes stopped half way.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "engine/block.h"
#include "engine/document_file.h"
#include "engine/event_packet.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "tests/engine/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Noise and blocks in three layers of different modes, with a history.
void Paint(TPaper& doc, TEventPacket& events, int w, int h) {
  ASSERT_TRUE(doc.Init("snap", w, h));
  events.AddNewPaper(w, h);
  TLayerMng& m = *doc.Layers;
  std::mt19937 rng(3);
  const uint8_t modes[] = {lmMultiply, lmAdd, lmMultiply};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) m.AddLayer(modes[i]);
    TBlockImage& img = m.GetLayer(i)->LayerImage();
    img.FillRect(int(rng() % w), int(rng() % h), w / 3, h / 3, TPixel(rng()) | 0xFF000000u);
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) img.SetPixel(x + i * 7, y, TPixel(rng() & 0xFFFFFF));
  }
  events.AddClearUndo();
}

// What the pen does afterwards: every layer's pixels, a mode, an opacity, a
// new layer and more history.
void PaintMore(TPaper& doc, TEventPacket& events) {
  TLayerMng& m = *doc.Layers;
  for (int i = 0; i <= m.LastIndex(); ++i)
    m.GetLayer(i)->LayerImage().FillRect(0, 0, doc.Width(), doc.Height() / 2, 0xFF102030u);
  m.SetOpacity(1, 99);
  m.AddLayer(lmSubtract);
  events.AddClearUndo();
}

TEST(DocumentSnapshot, WritesTheMomentItWasTakenWhileTheDocumentGoesOn) {
  TempDir dir;
  TPaper doc;
  TEventPacket events;
  Paint(doc, events, 700, 450);
  ASSERT_TRUE(SaveToFile(doc, dir / "then.wpb", events));
  const Bytes then = ReadBytes(dir / "then.wpb");

  const auto snap = TakeDocumentSnapshot(doc, events);
  ASSERT_NE(snap, nullptr);
  // Written on another thread while this one paints over every tile.
  std::atomic<bool> written{false};
  std::thread writer([&] { written = SaveSnapshotToFile(*snap, dir / "snap.wpb"); });
  for (int k = 0; k < 5; ++k) PaintMore(doc, events);
  writer.join();
  ASSERT_TRUE(written.load());
  EXPECT_EQ(ReadBytes(dir / "snap.wpb"), then);

  // The document kept what was painted meanwhile, and the snapshot's tiles
  // were never written to: it writes the same file again.
  ASSERT_TRUE(SaveToFile(doc, dir / "now.wpb", events));
  EXPECT_NE(ReadBytes(dir / "now.wpb"), then);
  EXPECT_EQ(doc.Layers->GetLayer(0)->LayerImage().GetPixel(5, 5) & 0xFFFFFF, 0x102030u);
  ASSERT_TRUE(SaveSnapshotToFile(*snap, dir / "again.wpb"));
  EXPECT_EQ(ReadBytes(dir / "again.wpb"), then);

  TPaper none;
  EXPECT_EQ(TakeDocumentSnapshot(none, events), nullptr);
}

TEST(DocumentSnapshot, ACancelledWriteKeepsTheOldFileAndACancelledReadLeavesNothing) {
  TempDir dir;
  TPaper doc;
  TEventPacket events;
  Paint(doc, events, 1500, 1200);
  WriteBytes(dir / "keep.wpb", Bytes{'o', 'l', 'd'});
  {
    TFileProgress progress;
    progress.Cancel = true;
    EXPECT_FALSE(SaveToFile(doc, dir / "keep.wpb", events, &progress));
    const auto snap = TakeDocumentSnapshot(doc, events);
    EXPECT_FALSE(SaveSnapshotToFile(*snap, dir / "keep.wpb", &progress));
  }
  {
    // Stopped once the first rows are written.
    TFileProgress progress;
    std::thread stop([&] {
      while (progress.Done.load() == 0) std::this_thread::yield();
      progress.Cancel = true;
    });
    EXPECT_FALSE(SaveToFile(doc, dir / "keep.wpb", events, &progress));
    stop.join();
  }
  EXPECT_EQ(ReadBytes(dir / "keep.wpb"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Count(), 1u);
  // The stream is as it was: the end mark added for the write is gone.
  const Bytes history(events.Buffer.Memory(), events.Buffer.Memory() + events.Buffer.DataSize());

  TFileProgress whole;
  ASSERT_TRUE(SaveToFile(doc, dir / "doc.wpb", events, &whole));
  EXPECT_EQ(whole.Done.load(), whole.Total.load());
  EXPECT_EQ(whole.Total.load(), 3 * 1200);
  EXPECT_EQ(Bytes(events.Buffer.Memory(), events.Buffer.Memory() + events.Buffer.DataSize()),
            history);

  for (bool atOnce : {true, false}) {
    SCOPED_TRACE(atOnce);
    TFileProgress progress;
    progress.Cancel = atOnce;
    std::thread stop([&] {
      while (!atOnce && progress.Done.load() == 0) std::this_thread::yield();
      progress.Cancel = true;
    });
    TPaper opened;
    TEventPacket read;
    const TWpbLoadResult result = LoadFromFile(opened, dir / "doc.wpb", read, &progress);
    stop.join();
    EXPECT_TRUE(result.Cancelled);
    EXPECT_FALSE(result.Loaded);
    EXPECT_EQ(result.Warning, TWpbWarning::None);
    EXPECT_FALSE(opened.IsInitialized());
    EXPECT_EQ(read.Buffer.DataSize(), 0);
  }
  TFileProgress progress;
  TPaper opened;
  TEventPacket read;
  const TWpbLoadResult result = LoadFromFile(opened, dir / "doc.wpb", read, &progress);
  EXPECT_TRUE(result.Loaded);
  EXPECT_FALSE(result.Cancelled);
  EXPECT_EQ(progress.Done.load(), progress.Total.load());
}

}  // namespace
