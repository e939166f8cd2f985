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

// WpbRle: the pixels of one layer in memory order (the bottom row first, each
// row left to right), each as red, green, blue (its low 24 bits). A control
// byte c <= 124 is a run (one colour for the next c pixels); c >= 125 a
// literal of 255 - c pixels. The writer makes runs and literals of 2..120
// pixels and a run of 1 only for a lone last pixel.
//
// Fed in pieces (rows or strips, in memory order), so a layer can be coded
// straight from its tiles without a whole-picture copy. The coded bytes are
// exactly those of coding all the pixels at once.
class TWpbRleEncoder {
 public:
  // Appends to `out`; `total` is the layer's W x H.
  TWpbRleEncoder(size_t total, std::vector<uint8_t>& out);
  // The next pixels in memory order. Pixels past `total` are ignored.
  void Add(const TPixel* pixels, size_t count);
  // True once `total` pixels were added (every byte is then written).
  bool Done() const { return added_ == total_; }

 private:
  // Codes packets while the pending pixels decide them; `final` codes all.
  void Emit(bool final);

  size_t total_ = 0;
  size_t added_ = 0;
  std::vector<uint8_t>& out_;
  // Pixels not yet coded are pending_[start_..]; the coded front is dropped
  // only now and then, not after every piece.
  std::vector<uint32_t> pending_;
  size_t start_ = 0;
  // Packets are coded here before they are appended to out_.
  std::vector<uint8_t> scratch_;
};

// Codes `count` pixels at once.
std::vector<uint8_t> WpbRleEncode(const TPixel* pixels, size_t count);

// Decodes WpbRle data piece by piece. Every control value is taken (a packet
// of 0 pixels included); a packet cut off by the end of the data ends the
// decoding after the whole pixels it still holds. Decoded pixels have
// alpha 0.
//
// The data may also come in pieces (a file read a block at a time): Feed
// gives the next piece, and the pixels are exactly those of decoding all the
// pieces joined at once.
class TWpbRleDecoder {
 public:
  TWpbRleDecoder(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Writes up to `count` pixels; returns how many (fewer only when the data
  // ended, or the piece at hand did when more is to come). Never reads past
  // the data.
  size_t Decode(TPixel* out, size_t count);
  bool AtEnd() const { return run_left_ == 0 && literal_left_ == 0 && pos_ >= size_; }
  // Passes over up to `count` pixels that lie in runs of `colour` (its low
  // 24 bits) without writing them, and returns how many. Stops before a
  // literal, before a run of another colour and where the piece at hand
  // ends; Decode goes on from there as if the pixels had been decoded.
  size_t SkipRun(TPixel colour, size_t count);
  // Nothing more can be taken before the next piece is fed (or the data
  // ends): no packet is under way and the piece holds no whole run header
  // or literal control.
  bool Starved() const {
    return run_left_ == 0 && literal_left_ == 0 &&
           (pos_ >= size_ || (data_[pos_] <= 124 && size_ - pos_ < 4));
  }

  // Bytes of the piece at hand not yet taken (fewer than 4: the start of a
  // packet or of a colour that the piece cut off). They must lead the next
  // piece.
  size_t Unused() const { return size_ - pos_; }
  const uint8_t* UnusedBytes() const { return data_ + pos_; }
  // The next piece, led by the Unused bytes of the last one; `last` false
  // when more is to come, so that the end of this piece does not end the
  // data.
  void Feed(const uint8_t* data, size_t size, bool last) {
    data_ = data;
    size_ = size;
    pos_ = 0;
    last_ = last;
  }

 private:
  TPixel ColourAt(size_t at) const;

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  size_t run_left_ = 0;
  TPixel run_colour_ = 0;
  size_t literal_left_ = 0;
  bool last_ = true;
};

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

// One layer image's pixels as WpbRle, coded straight from its tiles.
std::vector<uint8_t> EncodeLayerImage(const TBlockImage& Image);
// Decodes WpbRle into an image of the same size: every tile is replaced;
// tiles that hold only the blank colour are not made (as a compacted plain
// load would leave them), pixels the data do not reach stay blank, and
// decoded pixels have alpha 0. False when the data ended before the last
// pixel.
bool DecodeLayerImage(const uint8_t* Data, size_t Size, TBlockImage& Image);
