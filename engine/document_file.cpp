#include "engine/document_file.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMaxPacketPixels = 120;

void PutU32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t GetU32(const uint8_t* at) {
  return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) |
         (uint32_t(at[3]) << 24);
}

void PutColour(std::vector<uint8_t>& out, uint32_t c) {
  out.push_back(static_cast<uint8_t>(c >> 16));
  out.push_back(static_cast<uint8_t>(c >> 8));
  out.push_back(static_cast<uint8_t>(c));
}

}  // namespace

void EncodeWpbHeader(const TWpbHeader& header, uint8_t (&out)[WpbHeaderSize]) {
  std::memset(out, 0, WpbHeaderSize);
  std::copy(WpbMagic.begin(), WpbMagic.end(), out);
  PutU32(out + 4, header.NoPixels);
  PutU32(out + 8, static_cast<uint32_t>(header.Width));
  PutU32(out + 12, static_cast<uint32_t>(header.Height));
  PutU32(out + 16, header.PaperColor);
  out[20] = header.LastIndex;
  out[21] = header.CurrentLayer;
  out[22] = header.EventBroken ? 1 : 0;
  PutU32(out + 24, header.TailSize);
}

TWpbHeaderCheck DecodeWpbHeader(const uint8_t (&in)[WpbHeaderSize], TWpbHeader& header) {
  header.NoPixels = GetU32(in + 4);
  header.Width = static_cast<int32_t>(GetU32(in + 8));
  header.Height = static_cast<int32_t>(GetU32(in + 12));
  header.PaperColor = GetU32(in + 16);
  header.LastIndex = in[20];
  header.CurrentLayer = in[21];
  header.EventBroken = in[22];
  header.TailSize = GetU32(in + 24);
  if (!std::equal(WpbMagic.begin(), WpbMagic.end(), in)) return TWpbHeaderCheck::BadMagic;
  if (header.Width < 1 || header.Width > WpbMaxSide || header.Height < 1 ||
      header.Height > WpbMaxSide || header.LastIndex >= WpbMaxLayers)
    return TWpbHeaderCheck::Impossible;
  return TWpbHeaderCheck::Ok;
}

void EncodeWpbLayerRecord(const TWpbLayerRecord& record, uint8_t (&out)[WpbLayerRecordSize]) {
  std::memset(out, 0, WpbLayerRecordSize);
  out[0] = record.Mode;
  out[1] = record.Opacity;
  out[2] = record.Visible ? 1 : 0;
}

TWpbLayerRecord DecodeWpbLayerRecord(const uint8_t (&in)[WpbLayerRecordSize]) {
  return TWpbLayerRecord{in[0], in[1], in[2]};
}

// ------------------------------------------------------------------ encoder

TWpbRleEncoder::TWpbRleEncoder(size_t total, std::vector<uint8_t>& out) : total_(total), out_(out) {
  pending_.reserve(4096 + kMaxPacketPixels);
}

void TWpbRleEncoder::Add(const TPixel* pixels, size_t count) {
  count = std::min(count, total_ - added_);
  if (count == 0) return;
  for (size_t i = 0; i < count; ++i) pending_.push_back(pixels[i] & 0xFFFFFF);
  added_ += count;
  Emit(Done());
}

// A packet looks at most 120 pixels ahead of its start, so while more than
// that are pending (and more pixels are still to come) its bytes are the
// same as if the whole layer were at hand.
void TWpbRleEncoder::Emit(bool final) {
  const uint32_t* c = pending_.data();
  const size_t n = pending_.size();
  size_t pos = 0;
  while (final ? pos < n : n - pos >= kMaxPacketPixels) {
    if (final && pos == n - 1) {
      out_.push_back(1);
      PutColour(out_, c[pos]);
      pos = n;
      break;
    }
    size_t i = 2;
    if (c[pos + 1] == c[pos]) {
      while (i < kMaxPacketPixels && pos + i < n && c[pos + i] == c[pos]) ++i;
      out_.push_back(static_cast<uint8_t>(i));
      PutColour(out_, c[pos]);
    } else {
      while (i < kMaxPacketPixels && pos + i < n && c[pos + i] != c[pos + i - 1]) ++i;
      out_.push_back(static_cast<uint8_t>(255 - i));
      for (size_t k = 0; k < i; ++k) PutColour(out_, c[pos + k]);
    }
    pos += i;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(pos));
}

std::vector<uint8_t> WpbRleEncode(const TPixel* pixels, size_t count) {
  std::vector<uint8_t> out;
  TWpbRleEncoder encoder(count, out);
  encoder.Add(pixels, count);
  return out;
}

// ------------------------------------------------------------------ decoder

TPixel TWpbRleDecoder::ColourAt(size_t at) const {
  return (TPixel(data_[at]) << 16) | (TPixel(data_[at + 1]) << 8) | TPixel(data_[at + 2]);
}

size_t TWpbRleDecoder::Decode(TPixel* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (run_left_ > 0) {
      const size_t k = std::min(run_left_, count - done);
      std::fill_n(out + done, k, run_colour_);
      run_left_ -= k;
      done += k;
      continue;
    }
    if (literal_left_ > 0) {
      // Only whole pixels: a literal cut off by the end of the data ends
      // after its last complete one.
      const size_t want = std::min(literal_left_, count - done);
      const size_t k = std::min(want, (size_ - pos_) / 3);
      for (size_t i = 0; i < k; ++i, pos_ += 3) out[done + i] = ColourAt(pos_);
      done += k;
      literal_left_ -= k;
      if (k < want) {
        literal_left_ = 0;
        pos_ = size_;
        break;
      }
      continue;
    }
    if (pos_ >= size_) break;
    const uint8_t control = data_[pos_];
    if (control <= 124) {
      if (size_ - pos_ < 4) {
        pos_ = size_;
        break;
      }
      run_colour_ = ColourAt(pos_ + 1);
      run_left_ = control;
      pos_ += 4;
    } else {
      literal_left_ = size_t(255 - control);
      pos_ += 1;
    }
  }
  return done;
}
