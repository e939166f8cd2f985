// The document file's run-length codec for layer pixels (WpbRle). Stored
// files depend on every byte it writes; the decoder takes outside input and
// never reads past its data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/px.h"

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
