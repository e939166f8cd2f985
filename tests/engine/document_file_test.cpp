/*
 * Exercises the WPB document file: a fixed-size header, one record per layer with its run-length
 * coded pixels, then the recorded event history and an end mark. Helpers build a history with four
 * layers, replay it into a TPaper, and compare two documents without alpha. Saves go into a
 * TempDir and are read back as raw bytes, so tests can check exact bytes or damage them before
 * loading again. Loading fills both a TPaper and a TEventPacket, and reports a Loaded flag, a
 * warning and any incomplete layers.
 */
#include "engine/document_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "engine/block.h"
#include "engine/event_file.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/run_length.h"
#include "engine/stroke.h"
#include "engine/support/byte_strings.h"
#include "engine/support/temp_dir.h"

namespace fs = std::filesystem;

TEST(WpbHeader, BytesAndChecks) {
  TWpbHeader h;
  h.Width = 640;
  h.Height = 480;
  h.PaperColor = 0x00FFFFFF;
  h.TailSize = 8;
  uint8_t out[WpbHeaderSize];
  EncodeWpbHeader(h, out);
  // Fields are little-endian: width 640 is 0x80 0x02 at offset 8, height 480 is 0xE0 0x01 at
  // offset 12, and tail size 8 sits at offset 24.
  const Bytes expected = {0x57, 0x50, 0x42, 0x32, 0, 0, 0, 0, 0x80, 0x02, 0, 0, 0xE0, 0x01, 0, 0,
                          0xFF, 0xFF, 0xFF, 0,    0, 0, 0, 0, 0x08, 0,    0, 0, 0,    0,    0, 0};
  EXPECT_EQ(Bytes(out, out + WpbHeaderSize), expected);
  uint8_t rec[WpbLayerRecordSize];
  // A default record gives 0, 255 and 1 in its first three bytes and zeros after; the second call
  // shows those three bytes follow the record's fields in order.
  EncodeWpbLayerRecord({}, rec);
  EXPECT_EQ(Bytes(rec, rec + 8), (Bytes{0x00, 0xFF, 0x01, 0, 0, 0, 0, 0}));
  EncodeWpbLayerRecord({2, 128, 0}, rec);
  EXPECT_EQ(Bytes(rec, rec + 8), (Bytes{0x02, 0x80, 0x00, 0, 0, 0, 0, 0}));

  TWpbHeader back;
  ASSERT_EQ(DecodeWpbHeader(out, back), TWpbHeaderCheck::Ok);
  EXPECT_EQ(back.Width, 640);
  EXPECT_EQ(back.Height, 480);
  EXPECT_EQ(back.PaperColor, 0x00FFFFFFu);
  EXPECT_EQ(back.TailSize, 8u);

  struct Case {
    const char* name;
    size_t at;
    Bytes patch;
    TWpbHeaderCheck check;
  };
  // Byte 20 holds the layer count less one, so 23 means 24 layers, the most accepted; height 6399
  // passes and 6400 is refused, as are width 0 and width of all ones.
  const Case cases[] = {
      {"older magic", 0, {'W', 'P', 'B', ' '}, TWpbHeaderCheck::BadMagic},
      {"width 0", 8, {0, 0, 0, 0}, TWpbHeaderCheck::Impossible},
      {"width -1", 8, {0xFF, 0xFF, 0xFF, 0xFF}, TWpbHeaderCheck::Impossible},
      {"height 6400", 12, {0x00, 0x19, 0, 0}, TWpbHeaderCheck::Impossible},
      {"height 6399", 12, {0xFF, 0x18, 0, 0}, TWpbHeaderCheck::Ok},
      {"25 layers", 20, {24}, TWpbHeaderCheck::Impossible},
      {"24 layers", 20, {23}, TWpbHeaderCheck::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t in[WpbHeaderSize];
    // Each case starts from the good encoding, so only the patched field differs.
    std::copy(out, out + WpbHeaderSize, in);
    std::copy(c.patch.begin(), c.patch.end(), in + c.at);
    EXPECT_EQ(DecodeWpbHeader(in, back), c.check);
  }
}

namespace {

// Copies the packet's recorded bytes, up to DataSize, for byte-for-byte comparison.
Bytes Content(const TEventPacket& e) {
  return Bytes(e.Buffer.Memory(), e.Buffer.Memory() + e.Buffer.DataSize());
}
// Writes v little-endian into the four bytes starting at at; the vector must already hold them.
void PutU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A sparse image with tiles of every kind: missing, blank (left for
// compaction to find), noisy and flat, and a size that ends inside tiles.
void FillSparse(TBlockImage& img, std::mt19937& rng) {
  // Six opaque rectangles of 1 to 70 pixels a side at random positions.
  for (int k = 0; k < 6; ++k) {
    const int x = int(rng() % unsigned(img.Width())), y = int(rng() % unsigned(img.Height()));
    img.FillRect(x, y, 1 + int(rng() % 70), 1 + int(rng() % 70), TPixel(rng()) | 0xFF000000u);
  }
  // Then 300 single pixels whose alpha is random too.
  for (int k = 0; k < 300; ++k)
    img.SetPixel(int(rng() % unsigned(img.Width())), int(rng() % unsigned(img.Height())),
                 TPixel(rng()));
  img.NeedImageTile(1, 0);  // a tile of nothing but the blank colour
}

// Replays a stream onto a fresh document.
void Replay(TPaper& doc, TEventPacket& e) {
  // PlayEvent is called until it fails, or until no bytes remain and no stroke is still open; the
  // loop body is empty because PlayEvent does all the work.
  TStroke brush;
  bool refresh = false;
  uint16_t code = 0;
  while (PlayEvent(doc, e, brush, nullptr, refresh, code) &&
         (e.Buffer.Remaining() > 0 || e.InStroke)) {
  }
}

// A 150 x 97 tinted paper, a 12-point stroke on layer 0, then layers 1 to 3 in add, none and
// subtract modes, each with a filled rectangle; layer 1 gets opacity 128, layer 2 is hidden and
// layer 1 ends current, so replay gives LastIndex 3 and current layer 1.
TEventPacket History() {
  TEventPacket e;
  e.AddNewPaper(150, 97);
  e.AddPaperColor(0xE0, 0xD0, 0xC0);
  TStroke pen;
  pen.SetWidth(5);
  pen.SetGamma(1);
  pen.SetColor(0x804020);
  ApplyRecordedSettings(pen);
  e.AddStrokeBegin(pen, 10, 10, 1);
  for (int i = 1; i < 12; ++i) e.AddStrokePoint(10.0f + 11 * i, 10.0f + 7 * i, 0.5f);
  e.AddStrokeEnd();
  e.AddNewLayer(lmAdd);
  e.AddFillRect(1, 20, 30, 70, 40, 0x30, 0x60, 0x90);
  e.AddLayerOpacity(1, 128);
  e.AddNewLayer(lmNone);
  e.AddFillRect(2, 0, 0, 30, 30, 9, 9, 9);
  e.AddLayerVisible(2, false);
  e.AddNewLayer(lmSubtract);
  e.AddFillRect(3, 100, 50, 40, 40, 0x40, 0x40, 0x40);
  e.AddSelectLayer(1);
  return e;
}

// Reads every pixel row by row and keeps only the low 24 bits, since decoded pixels come back with
// alpha 0 and the source layers need not.
std::vector<TPixel> Low24(const TBlockImage& img) {
  std::vector<TPixel> px;
  for (int y = 0; y < img.Height(); ++y)
    for (int x = 0; x < img.Width(); ++x) px.push_back(img.GetPixel(x, y) & 0xFFFFFF);
  return px;
}

// Compares layer count, size, paper colour, current layer and each layer's mode, opacity,
// visibility and pixels, then the composites pixel by pixel, all without alpha.
void ExpectSamePicture(TPaper& a, TPaper& b) {
  ASSERT_EQ(a.Layers->LastIndex(), b.Layers->LastIndex());
  EXPECT_EQ(a.Width(), b.Width());
  EXPECT_EQ(a.Height(), b.Height());
  EXPECT_EQ(a.Layers->PaperColor() & 0xFFFFFF, b.Layers->PaperColor() & 0xFFFFFF);
  EXPECT_EQ(a.Layers->CurrentLayer(), b.Layers->CurrentLayer());
  for (int i = 0; i <= a.Layers->LastIndex(); ++i) {
    SCOPED_TRACE(testing::Message() << "layer " << i);
    EXPECT_EQ(a.Layers->GetMode(i), b.Layers->GetMode(i));
    EXPECT_EQ(a.Layers->GetOpacity(i), b.Layers->GetOpacity(i));
    EXPECT_EQ(a.Layers->GetVisible(i), b.Layers->GetVisible(i));
    EXPECT_TRUE(Low24(a.Layers->GetLayer(i)->LayerImage()) ==
                Low24(b.Layers->GetLayer(i)->LayerImage()));
  }
  // Both composites are rebuilt first, so neither document's earlier composite can decide the
  // result.
  a.RecompositeAll();
  b.RecompositeAll();
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      ASSERT_EQ(a.Composite.GetPixel(x, y) & 0xFFFFFF, b.Composite.GetPixel(x, y) & 0xFFFFFF);
}

}  // namespace

// Straight from the tiles and back equals coding a plain copy and loading it
// into tiles with compaction.
TEST(WpbLayerImage, TilesEqualThePlainPath) {
  // A fixed seed gives the same fill on every run; the sizes cover a white and a zero blank
  // colour, one whole tile, a single pixel and sizes ending inside tiles.
  std::mt19937 rng(3);
  for (auto [w, h, blank] : {std::tuple{150, 97, 0x00FFFFFFu}, std::tuple{64, 64, 0u},
                             std::tuple{1, 1, 0u}, std::tuple{200, 130, 0u}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    TBlockImage img;
    img.SetSize(w, h);
    img.SetBlankColor(blank);
    FillSparse(img, rng);
    TPX plain(w, h);
    img.CopyToTPX(plain, 0, 0);
    const Bytes coded = EncodeLayerImage(img);
    // Coding from tiles must give the same bytes as run-length coding the flat copy of all w * h
    // pixels.
    EXPECT_EQ(coded, WpbRleEncode(plain.GetBits(), size_t(w) * size_t(h)));

    TBlockImage back;
    back.SetSize(w, h);
    back.SetBlankColor(blank);
    back.FillRect(0, 0, w, h, 0x123456);  // replaced wholly
    EXPECT_TRUE(DecodeLayerImage(coded.data(), coded.size(), back));
    TPX decoded(w, h);
    // The reference is decoded flat, loaded into tiles and compacted, so wholly blank tiles are
    // dropped; DecodeLayerImage must give the same tile layout and bits.
    TWpbRleDecoder(coded.data(), coded.size()).Decode(decoded.GetBits(), size_t(w) * size_t(h));
    TBlockImage reference;
    reference.SetSize(w, h);
    reference.SetBlankColor(blank);
    reference.LoadFromTPX(decoded);
    reference.Compact();
    // Tiles are 64 pixels a side, so w >> 6 and h >> 6 give the last tile index, a partial tile
    // included: for 150 x 97 that is tiles 0 to 2 across and 0 to 1 down.
    for (int ty = 0; ty <= h >> 6; ++ty)
      for (int tx = 0; tx <= w >> 6; ++tx) {
        // Both images must agree on which tiles exist before their bits are compared.
        ASSERT_EQ(back.GetTile(tx, ty) != nullptr, reference.GetTile(tx, ty) != nullptr);
        if (back.GetTile(tx, ty)) {
          ASSERT_TRUE(std::equal(back.GetTile(tx, ty)->GetBits(),
                                 back.GetTile(tx, ty)->GetBits() + TileSize * TileSize,
                                 reference.GetTile(tx, ty)->GetBits()));
        }
      }
    // Short data: what it reaches is read, the rest stays blank.
    EXPECT_FALSE(DecodeLayerImage(coded.data(), coded.size() / 2, back));
    EXPECT_EQ(back.GetPixel(0, 0) & 0xFFFFFF, blank);
  }
  TBlockImage blankLayer;
  blankLayer.SetSize(640, 480);
  // A blank 640 x 480 layer codes as 2560 runs of 4 bytes at 120 pixels each, 307200 pixels in
  // all, so 10240 bytes.
  EXPECT_EQ(EncodeLayerImage(blankLayer).size(), 10240u);
}

// The exact file for a fresh 640 x 480 document: header, one default layer record, coded length
// 10240, the blank runs, then the history and its end mark.
TEST(DocumentFile, FreshDocumentBytes) {
  TempDir dir;
  TPaper doc;
  ASSERT_TRUE(doc.Init("NONAME", 640, 480));
  TEventPacket e;
  e.AddNewPaper(640, 480);
  ASSERT_TRUE(SaveToFile(doc, dir / "a.wpb", e));
  EXPECT_EQ(Content(e), (Bytes{0x00, 0x02, 0x80, 0x02, 0xE0, 0x01}));  // end mark dropped
  // The header's tail size is 8: the 6 history bytes plus the 2-byte end mark written after them.
  Bytes expected = {0x57, 0x50, 0x42, 0x32, 0,    0, 0, 0, 0x80, 0x02, 0,    0,    0xE0, 0x01, 0,
                    0,    0xFF, 0xFF, 0xFF, 0,    0, 0, 0, 0,    0x08, 0,    0,    0,    0,    0,
                    0,    0,    0x00, 0xFF, 0x01, 0, 0, 0, 0,    0,    0x00, 0x28, 0,    0};
  expected = expected + Repeat({0x78, 0xFF, 0xFF, 0xFF}, 2560) +
             Bytes{0x00, 0x02, 0x80, 0x02, 0xE0, 0x01, 0xFF, 0xFF};
  EXPECT_EQ(ReadBytes(dir / "a.wpb"), expected);
}

// Saves a replayed History document and opens it again, checking picture, layer settings, undo,
// thumbnails and the returned history, then exports and re-saves that history.
TEST(DocumentFile, RoundTripKeepsLayersAndHistory) {
  TempDir dir;
  TEventPacket recorded = History();
  const Bytes history = Content(recorded);
  TPaper doc;
  Replay(doc, recorded);
  ASSERT_EQ(doc.Layers->LastIndex(), 3);
  ASSERT_EQ(doc.Layers->CurrentLayer(), 1);
  // Saving must leave the recorded packet's bytes unchanged.
  ASSERT_TRUE(SaveToFile(doc, dir / "doc.wpb", recorded));
  EXPECT_EQ(Content(recorded), history);

  TPaper opened;
  TEventPacket events;
  // One load fills both the document and the event packet from the same file.
  const TWpbLoadResult r = LoadFromFile(opened, dir / "doc.wpb", events);
  EXPECT_TRUE(r.Loaded);
  EXPECT_EQ(r.Warning, TWpbWarning::None);
  EXPECT_EQ(opened.EventBroken, 0);
  ExpectSamePicture(doc, opened);
  EXPECT_EQ(opened.Layers->GetMode(2), lmNone);
  EXPECT_EQ(opened.Layers->GetVisible(2), 0);
  EXPECT_EQ(opened.Layers->GetOpacity(1), 128);
  // An opened document starts with no undo steps on any layer.
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(opened.Layers->GetLayer(i)->UndoCount(), 0);
  // Thumbnails, summed as the layers were decoded, are those drawn afresh.
  for (int i = 0; i <= 3; ++i) {
    TLayer& layer = *opened.Layers->GetLayer(i);
    const TPX read = layer.Thumbnail();
    layer.UpdateThumbnail();
    ASSERT_TRUE(std::equal(read.GetBits(), read.GetBits() + read.Width() * read.Height(),
                           layer.Thumbnail().GetBits()))
        << "layer " << i;
  }
  // The history comes back, with evClearUndo behind it.
  EXPECT_EQ(Content(events), history + Bytes({0x06, 0x02}));

  // A later export still holds the whole history: replayed, it rebuilds the
  // picture that was opened.
  events.AddEndMark();
  // The export is written with an end mark, which is dropped again before events is saved into a
  // .wpb below.
  ASSERT_TRUE(SaveToFile(events, dir / "later.wpe"));
  events.DropEndMark();
  TEventPacket exported;
  ASSERT_TRUE(LoadFromFile(exported, dir / "later.wpe"));
  TPaper rebuilt;
  Replay(rebuilt, exported);
  ExpectSamePicture(opened, rebuilt);

  // Saved again, the opened document gives the same file but for the tail.
  ASSERT_TRUE(SaveToFile(opened, dir / "again.wpb", events));
  const Bytes first = ReadBytes(dir / "doc.wpb"), again = ReadBytes(dir / "again.wpb");
  // body is where the tail starts. Bytes before 28 are skipped because the tail size at 24 grew by
  // the 2 bytes of evClearUndo; from 28 up to the tail the files must match.
  const size_t body = first.size() - history.size() - 2;
  EXPECT_TRUE(std::equal(first.begin() + 28, first.begin() + long(body), again.begin() + 28));
}

// Checks load warnings for a changed magic, a missing file, and a document flagged as having a
// broken history.
TEST(DocumentFile, WarningsAndBrokenTails) {
  TempDir dir;
  TPaper doc;
  ASSERT_TRUE(doc.Init("x", 20, 10));
  TEventPacket e;
  e.AddNewPaper(20, 10);
  ASSERT_TRUE(SaveToFile(doc, dir / "ok.wpb", e));
  const Bytes good = ReadBytes(dir / "ok.wpb");

  Bytes older = good;
  // With the fourth magic byte changed the file is an unknown format, and the document must stay
  // uninitialized.
  older[3] = ' ';
  WriteBytes(dir / "older.wpb", older);
  {
    TPaper p;
    TEventPacket ev;
    const TWpbLoadResult r = LoadFromFile(p, dir / "older.wpb", ev);
    EXPECT_FALSE(r.Loaded);
    EXPECT_EQ(r.Warning, TWpbWarning::UnknownFormat);
    EXPECT_FALSE(p.IsInitialized());
  }
  {
    TPaper p;
    TEventPacket ev;
    EXPECT_EQ(LoadFromFile(p, dir / "missing.wpb", ev).Warning, TWpbWarning::Unreadable);
  }
  // A document whose tail was found broken is saved with an end mark only
  // and the flag; opening it says so again.
  TPaper broken;
  ASSERT_TRUE(broken.Init("b", 20, 10));
  broken.SetEventBroken(true);
  TEventPacket none;
  ASSERT_TRUE(SaveToFile(broken, dir / "broken.wpb", none));
  // The second round opens the file the first round saved, so the broken flag survives a save
  // after a load.
  for (int round = 0; round < 2; ++round) {
    TPaper p;
    TEventPacket ev;
    // ev already holds an event, showing that loading replaces the packet's contents: after a
    // broken load it is empty.
    ev.AddClearUndo();
    const TWpbLoadResult r = LoadFromFile(p, dir / "broken.wpb", ev);
    EXPECT_TRUE(r.Loaded);
    EXPECT_EQ(r.Warning, TWpbWarning::EventsBroken);
    EXPECT_EQ(p.EventBroken, 1);
    EXPECT_EQ(ev.Buffer.DataSize(), 0);
    ASSERT_TRUE(SaveToFile(p, dir / "broken.wpb", ev));
  }
}

// A header whose tail size is 0 says the document has no history: it opens
// as intact with an empty stream, and saving it writes a file that opens the
// same way again, byte for byte the same (not a bare end mark, which reads
// as broken).
TEST(DocumentFile, NoTailOpensAndSavesTheSame) {
  TempDir dir;
  TPaper doc;
  ASSERT_TRUE(doc.Init("x", 9, 7));
  doc.Layers->FillRect(0, 1, 1, 3, 3, 0x102030);
  TEventPacket e;
  e.AddNewPaper(9, 7);
  ASSERT_TRUE(SaveToFile(doc, dir / "with-tail.wpb", e));
  // The older file: the tail dropped and its size set to 0.
  Bytes file = ReadBytes(dir / "with-tail.wpb");
  // The cut removes the 6 history bytes and the 2-byte end mark; bytes 24 to 27 are the tail size.
  file.resize(file.size() - e.Buffer.DataSize() - 2);
  std::fill(file.begin() + 24, file.begin() + 28, 0);
  WriteBytes(dir / "no-tail.wpb", file);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TPaper p;
    TEventPacket ev;
    const TWpbLoadResult r = LoadFromFile(p, dir / "no-tail.wpb", ev);
    EXPECT_TRUE(r.Loaded);
    EXPECT_EQ(r.Warning, TWpbWarning::None);
    EXPECT_EQ(p.EventBroken, 0);
    EXPECT_EQ(ev.Buffer.DataSize(), 0);
    EXPECT_EQ(p.Layers->GetLayer(0)->LayerImage().GetPixel(2, 2) & 0xFFFFFF, 0x102030u);
    ASSERT_TRUE(SaveToFile(p, dir / "no-tail.wpb", ev));
    EXPECT_EQ(ReadBytes(dir / "no-tail.wpb"), file);
    EXPECT_EQ(ev.Buffer.DataSize(), 0);
  }
}

// Built byte by byte: the NoPixels flag set and the event tail right after
// the header. The document is one blank layer with those events; no layers
// were read.
TEST(DocumentFile, ANoPixelsFileReadsAsOneBlankLayerAndItsEvents) {
  TempDir dir;
  const Bytes tail = {0x00, 0x02, 40, 0, 30, 0,                                     // evNewPaper
                      0x28, 0x01, 0,  5, 0,  5, 0, 10, 0, 10, 0, 0x80, 0x40, 0x20,  // evFillRect
                      0xFF, 0xFF};
  const Bytes head = Bytes{'W', 'P', 'B', '2'} +                //
                     Bytes{1, 0, 0, 0} +                        // NoPixels
                     Bytes{40, 0, 0, 0} + Bytes{30, 0, 0, 0} +  // width, height
                     Bytes{0x99, 0x66, 0x33, 0} +               // paper colour
                     Bytes{0, 0, 0, 0} +                        // layers, current, broken
                     Bytes{uint8_t(tail.size()), 0, 0, 0} +     // tail size
                     Bytes{0, 0, 0, 0};                         // reserved
  WriteBytes(dir / "nopixels.wpb", head + tail);
  TPaper p;
  TEventPacket ev;
  const TWpbLoadResult r = LoadFromFile(p, dir / "nopixels.wpb", ev);
  // Loaded is false though the document is initialized: only size and colour come from the header,
  // and the events are handed back, not played, so pixel (8, 8), inside the filled rectangle, is
  // still white.
  EXPECT_FALSE(r.Loaded);
  EXPECT_EQ(r.Warning, TWpbWarning::None);
  ASSERT_TRUE(p.IsInitialized());
  EXPECT_EQ(p.Layers->LayerCount(), 1);
  EXPECT_EQ(p.Width(), 40);
  EXPECT_EQ(p.Height(), 30);
  // The colour bytes 0x99, 0x66, 0x33 read little-endian as 0x00336699.
  EXPECT_EQ(p.Layers->PaperColor(), 0x00336699u);
  EXPECT_EQ(p.EventBroken, 0);
  EXPECT_EQ(p.Layers->GetLayerImage(0)->GetPixel(8, 8) & 0xFFFFFF, 0xFFFFFFu);
  // The returned stream is the tail without its end mark, followed by evClearUndo, as after a
  // normal load.
  EXPECT_EQ(Content(ev), (Bytes(tail.begin(), tail.end() - 2) + Bytes{0x06, 0x02}));
}

// Headers and counts from the file are believed only as far as the file
// goes; every case is refused or read within bounds.
TEST(DocumentFile, HostileFiles) {
  TempDir dir;
  TEventPacket recorded = History();
  TPaper doc;
  Replay(doc, recorded);
  ASSERT_TRUE(SaveToFile(doc, dir / "good.wpb", recorded));
  const Bytes good = ReadBytes(dir / "good.wpb");
  // n0 is layer 0's coded length, read little-endian from bytes 40 to 43, after the 32-byte header
  // and its 8-byte record; layer 0's data start at 44.
  const uint32_t n0 = uint32_t(good[40] | (good[41] << 8) | (good[42] << 16) | (good[43] << 24));
  // tailAt is the first history byte: the recorded events and their 2-byte end mark end the file.
  const size_t tailAt = good.size() - Content(recorded).size() - 2;

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool loaded;
    TWpbWarning warning;
    int layers;  // layer count afterwards, when loaded
  };
  // Header damage refuses the load; damage after the header still loads what it can. A cut at 44 +
  // n0 + 20 ends inside layer 1, leaving 2 layers, and a layer 0 length past the file leaves 1.
  // Runs or literals overrunning layer 0 load with no warning.
  const Case cases[] = {
      {"30 layers", [](Bytes& b) { b[20] = 29; }, false, TWpbWarning::UnknownFormat, 0},
      {"width -1", [](Bytes& b) { PutU32(b, 8, 0xFFFFFFFF); }, false, TWpbWarning::UnknownFormat,
       0},
      {"width 0", [](Bytes& b) { PutU32(b, 8, 0); }, false, TWpbWarning::UnknownFormat, 0},
      {"height 7000", [](Bytes& b) { PutU32(b, 12, 7000); }, false, TWpbWarning::UnknownFormat, 0},
      {"header cut short", [](Bytes& b) { b.resize(20); }, false, TWpbWarning::UnknownFormat, 0},
      {"empty file", [](Bytes& b) { b.clear(); }, false, TWpbWarning::UnknownFormat, 0},
      {"pixel count past the file", [](Bytes& b) { PutU32(b, 40, 0x7FFFFFF0); }, true,
       TWpbWarning::EventsBroken, 1},
      {"tail size past the file", [](Bytes& b) { PutU32(b, 24, 0xFFFFFFF0); }, true,
       TWpbWarning::EventsBroken, 4},
      {"tail one byte short", [&](Bytes& b) { b.pop_back(); }, true, TWpbWarning::EventsBroken, 4},
      {"file ends in the layers", [&](Bytes& b) { b.resize(44 + n0 + 20); }, true,
       TWpbWarning::EventsBroken, 2},
      {"a run past the last pixel",
       [&](Bytes& b) {
         // Layer 0's data become one long run of runs: 124 pixels each.
         for (size_t i = 44; i + 4 <= 44 + n0; i += 4) b[i] = 124;
       },
       true, TWpbWarning::None, 4},
      {"a literal past the data", [&](Bytes& b) { b[44 + n0 - 4] = 0x80; }, true, TWpbWarning::None,
       4},
      {"tail that is not a stream", [&](Bytes& b) { b[tailAt] = 0x58; }, true,
       TWpbWarning::EventsBroken, 4},
      {"no pixels", [](Bytes& b) { PutU32(b, 4, 1); }, false, TWpbWarning::EventsBroken, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = good;
    c.damage(b);
    WriteBytes(dir / "bad.wpb", b);
    TPaper p;
    TEventPacket ev;
    const TWpbLoadResult r = LoadFromFile(p, dir / "bad.wpb", ev);
    EXPECT_EQ(r.Loaded, c.loaded);
    EXPECT_EQ(r.Warning, c.warning);
    // Recompositing checks that whatever was loaded can still be drawn.
    if (c.loaded) {
      EXPECT_EQ(p.Layers->LayerCount(), c.layers);
      EXPECT_EQ(p.EventBroken, c.warning == TWpbWarning::EventsBroken ? 1 : 0);
      p.RecompositeAll();
    }
  }
}

// Edits stored fields to values the writer never produces and checks how the reader treats them.
TEST(DocumentFile, ReaderQuirksStoredFilesRelyOn) {
  TempDir dir;
  TEventPacket recorded = History();
  TPaper doc;
  Replay(doc, recorded);
  ASSERT_TRUE(SaveToFile(doc, dir / "good.wpb", recorded));
  Bytes b = ReadBytes(dir / "good.wpb");
  // Walk to each layer record: mode 7 repeats the mode before, visible 2
  // shows the layer.
  size_t at = 32;
  std::vector<size_t> records;
  for (int i = 0; i < 4; ++i) {
    records.push_back(at);
    at += 12 + (b[at + 8] | (b[at + 9] << 8) | (b[at + 10] << 16) | size_t(b[at + 11]) << 24);
  }
  // Offset 0 of a record is its mode and offset 2 its visible flag.
  b[records[0]] = 9;  // layer 0: nothing before it, so multiply
  b[records[2]] = 7;  // layer 2 takes layer 1's add
  b[records[2] + 2] = 2;
  b[21] = 40;  // a current layer beyond the stack: the top stays current
  WriteBytes(dir / "quirks.wpb", b);
  TPaper p;
  TEventPacket ev;
  ASSERT_TRUE(LoadFromFile(p, dir / "quirks.wpb", ev).Loaded);
  EXPECT_EQ(p.Layers->GetMode(0), lmMultiply);
  EXPECT_EQ(p.Layers->GetMode(2), lmAdd);
  EXPECT_EQ(p.Layers->GetVisible(2), 1);
  EXPECT_EQ(p.Layers->CurrentLayer(), 3);
  // Decoded pixels have alpha 0.
  EXPECT_EQ(p.Layers->GetLayer(1)->LayerImage().GetPixel(30, 40) >> 24, 0u);
}

// A hundred seeded rounds each overwrite 1 to 5 random bytes, and one round in three also
// truncates to a random length; any file that loads must be initialized, hold at most 24 layers
// and recomposite.
TEST(DocumentFile, SurvivesMutatedFiles) {
  TempDir dir;
  TEventPacket recorded = History();
  TPaper doc;
  Replay(doc, recorded);
  ASSERT_TRUE(SaveToFile(doc, dir / "good.wpb", recorded));
  const Bytes good = ReadBytes(dir / "good.wpb");
  std::mt19937 rng(11);
  for (int round = 0; round < 100; ++round) {
    Bytes b = good;
    for (int k = 0, n = 1 + int(rng() % 5); k < n; ++k) b[rng() % b.size()] = uint8_t(rng());
    if (rng() % 3 == 0) b.resize(rng() % b.size());
    WriteBytes(dir / "m.wpb", b);
    TPaper p;
    TEventPacket ev;
    const TWpbLoadResult r = LoadFromFile(p, dir / "m.wpb", ev);
    if (r.Loaded) {
      ASSERT_TRUE(p.IsInitialized());
      ASSERT_LE(p.Layers->LayerCount(), 24);
      p.RecompositeAll();
    }
  }
}

TEST(DocumentFile, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  WriteBytes(dir / "keep.wpb", Bytes{'o', 'l', 'd'});
  TPaper none;
  TEventPacket e;
  e.AddNewPaper(200, 200);
  // An uninitialized document cannot be saved, and the file already there keeps its bytes.
  EXPECT_FALSE(SaveToFile(none, dir / "keep.wpb", e));

  TPaper doc;
  ASSERT_TRUE(doc.Init("x", 200, 200));
  std::mt19937 rng(5);
  FillSparse(doc.Layers->GetLayer(0)->LayerImage(), rng);
  // RLIMIT_FSIZE is lowered to 4096 bytes so the write fails part way; SIGXFSZ is ignored so the
  // process is not killed and the write reports an error instead. Both are restored before any
  // check.
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  auto handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = SaveToFile(doc, dir / "keep.wpb", e);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, handler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadBytes(dir / "keep.wpb"), (Bytes{'o', 'l', 'd'}));
  // No other file is left in the folder after the failed save.
  EXPECT_EQ(dir.Count(), 1u);
  // After a failed save the packet still holds only its recorded bytes, with no end mark.
  EXPECT_EQ(Content(e), (Bytes{0x00, 0x02, 0xC8, 0x00, 0xC8, 0x00}));
  // A path inside a folder that does not exist fails the save.
  EXPECT_FALSE(SaveToFile(doc, dir / "no folder" / "x.wpb", e));
}

// A file cut short names the layers it could not give in full: the one its
// cut falls in and every one after it. The layers before the cut are whole,
// and a file cut only in its history has a whole picture.
TEST(DocumentFile, ACutFileNamesItsIncompleteLayers) {
  TempDir dir;
  TEventPacket recorded = History();
  TPaper doc;
  Replay(doc, recorded);
  ASSERT_TRUE(SaveToFile(doc, dir / "doc.wpb", recorded));
  const Bytes whole = ReadBytes(dir / "doc.wpb");
  // Where each layer's coded pixels start and end.
  std::vector<std::pair<size_t, size_t>> data;
  // After the loop, at is the first byte of the history tail.
  size_t at = WpbHeaderSize;
  for (int i = 0; i <= doc.Layers->LastIndex(); ++i) {
    at += WpbLayerRecordSize;
    const size_t n =
        whole[at] | (whole[at + 1] << 8) | (whole[at + 2] << 16) | (size_t(whole[at + 3]) << 24);
    data.push_back({at + 4, at + 4 + n});
    at += 4 + n;
  }
  ASSERT_LT(at, whole.size());
  // A cut halfway through layer 0 leaves all four layers incomplete; 2 bytes past layer 2's data
  // falls inside layer 3's record, so only layer 3 is; 3 bytes into the history leaves every layer
  // whole.
  struct Case {
    const char* what;
    size_t size;
    std::vector<int> incomplete;
    bool bottomWhole;
  } cases[] = {
      {"whole", whole.size(), {}, true},
      {"in the history", at + 3, {}, true},
      {"half way through the bottom layer",
       (data[0].first + data[0].second) / 2,
       {0, 1, 2, 3},
       false},
      {"in the second layer", data[1].first + 5, {1, 2, 3}, true},
      {"between the records", data[2].second + 2, {3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(dir / "cut.wpb", Bytes(whole.begin(), whole.begin() + long(c.size)));
    TPaper p;
    TEventPacket ev;
    const TWpbLoadResult r = LoadFromFile(p, dir / "cut.wpb", ev);
    ASSERT_TRUE(r.Loaded);
    EXPECT_EQ(r.IncompleteLayers, c.incomplete);
    EXPECT_EQ(r.Incomplete(), !c.incomplete.empty());
    // Any cut, even one only in the history, warns that the events are broken.
    EXPECT_EQ(r.Warning, c.size == whole.size() ? TWpbWarning::None : TWpbWarning::EventsBroken);
    EXPECT_EQ(Low24(*p.Layers->GetLayerImage(0)) == Low24(*doc.Layers->GetLayerImage(0)),
              c.bottomWhole);
  }
}
