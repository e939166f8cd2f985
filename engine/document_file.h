// The document file (.wpb, also the crash-recovery file): a 32-byte header,
// one record per layer with its pixels run-length coded, then the document's
// event stream, so that a document opened again still exports its whole
// history. All little-endian. Stored files depend on every byte here.
//
// The file is outside input: the header's sizes and counts are checked before
// anything is allocated, every count is checked against the bytes the file
// still holds, and the pixel decoder stops at the end of its data and at the
// last pixel.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/event_packet.h"
#include "engine/px.h"

class TPaper;
class TBlockImage;

inline constexpr size_t WpbHeaderSize = 32;
inline constexpr size_t WpbLayerRecordSize = 8;
inline constexpr std::array<uint8_t, 4> WpbMagic = {'W', 'P', 'B', '2'};
// What a document can be: the tile grid's side, and the stack's 24 layers.
inline constexpr int32_t WpbMaxSide = 6399;
inline constexpr int WpbMaxLayers = 24;

struct TWpbHeader {
  // Not 0: no layer records follow (never written, only read).
  uint32_t NoPixels = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  // The TPixel word (bytes B, G, R, A), not the stream's three-byte order.
  TPixel PaperColor = 0;
  uint8_t LastIndex = 0;
  uint8_t CurrentLayer = 0;
  uint8_t EventBroken = 0;
  // Bytes of the event tail, end mark included; 0: none.
  uint32_t TailSize = 0;
};

void EncodeWpbHeader(const TWpbHeader& header, uint8_t (&out)[WpbHeaderSize]);

enum class TWpbHeaderCheck {
  Ok,
  BadMagic,    // not "WPB2" (a "WPB " file of the older kind included)
  Impossible,  // a size or layer count no document can have
};
// Reads the header's fields whatever they hold, then judges them.
TWpbHeaderCheck DecodeWpbHeader(const uint8_t (&in)[WpbHeaderSize], TWpbHeader& header);

struct TWpbLayerRecord {
  uint8_t Mode = 0;
  uint8_t Opacity = 255;
  uint8_t Visible = 1;
};
void EncodeWpbLayerRecord(const TWpbLayerRecord& record, uint8_t (&out)[WpbLayerRecordSize]);
// The bytes as stored; how they are taken is the reader's business.
TWpbLayerRecord DecodeWpbLayerRecord(const uint8_t (&in)[WpbLayerRecordSize]);

// ------------------------------------------------------------ whole documents

// What the caller must tell the user after a read.
enum class TWpbWarning {
  None,
  // Not a document file, or a header no document can have: the warning that
  // the format is unknown. The document was not touched.
  UnknownFormat,
  // The picture was read but its history was not (a damaged or missing
  // event tail, or a file that ends early): the broken-event-file warning
  // with a Yes button. The document no longer exports events (EventBroken).
  EventsBroken,
  // The file could not be opened or read, or the document not be made.
  Unreadable,
};

struct TWpbLoadResult {
  // The layers were read (the document can be shown).
  bool Loaded = false;
  TWpbWarning Warning = TWpbWarning::None;
  // Layers (by index, bottom first) whose pixels ended before their last
  // pixel, the rest of each left blank, followed by the layers the header
  // promised that the file no longer held at all (not made). A document
  // with any of these is not the picture that was saved: the caller must
  // say so before a save can replace the file with it.
  std::vector<int> IncompleteLayers;
  bool Incomplete() const { return !IncompleteLayers.empty(); }
  // The read was cancelled: the document was left without layers, as made.
  bool Cancelled = false;
};

// How far a read or a write running on another thread has come, and the
// caller's wish to stop it. Done and Total count pixel rows.
struct TFileProgress {
  std::atomic<int64_t> Done{0};
  std::atomic<int64_t> Total{0};
  std::atomic<bool> Cancel{false};
};

// Writes Paper and its stream Events (the drawing window's stream 0) to
// FileName: the header, every layer bottom first, then the stream through an
// end mark added for the write and dropped after it. The file is replaced
// atomically: False, with an older file of that name left as it was, when
// anything could not be written (or Paper has no layers).
// With Progress, a cancel stops the write and leaves the older file too.
bool SaveToFile(TPaper& Paper, const std::filesystem::path& FileName, TEventPacket& Events,
                TFileProgress* Progress = nullptr);

// A document as it stood at one moment: its layers' tiles shared with the
// document (no pixel is copied; the document's later writes copy the tiles
// they touch), the header's fields and a copy of the event stream. The file
// written from it is byte for byte the one SaveToFile would have written
// then, and it may be written on any thread while the document goes on.
class TDocumentSnapshot {
 public:
  TDocumentSnapshot();
  ~TDocumentSnapshot();
  TDocumentSnapshot(const TDocumentSnapshot&) = delete;
  TDocumentSnapshot& operator=(const TDocumentSnapshot&) = delete;

  struct Layer;
  std::vector<std::unique_ptr<Layer>> LayerList;
  TWpbHeader Header;
  TEventPacket Events;
};
// Made on the document's thread; nullptr for a document without layers.
std::unique_ptr<TDocumentSnapshot> TakeDocumentSnapshot(const TPaper& Paper,
                                                        const TEventPacket& Events);
bool SaveSnapshotToFile(const TDocumentSnapshot& Snapshot, const std::filesystem::path& FileName,
                        TFileProgress* Progress = nullptr);

// Reads FileName into Paper, which must be newly created (no layers), and
// its event tail into Events. A sound tail has its end mark dropped and
// evClearUndo appended, so recording goes on behind it; every undo ring is
// empty.
// With Progress, a cancel leaves Paper without layers and Events empty
// (Cancelled, no warning).
TWpbLoadResult LoadFromFile(TPaper& Paper, const std::filesystem::path& FileName,
                            TEventPacket& Events, TFileProgress* Progress = nullptr);

// One layer image's pixels as WpbRle (engine/run_length.h), coded straight
// from its tiles.
std::vector<uint8_t> EncodeLayerImage(const TBlockImage& Image);
// Decodes WpbRle into an image of the same size: every tile is replaced;
// tiles that hold only the blank colour are not made (as a compacted plain
// load would leave them), pixels the data do not reach stay blank, and
// decoded pixels have alpha 0. False when the data ended before the last
// pixel.
bool DecodeLayerImage(const uint8_t* Data, size_t Size, TBlockImage& Image);
