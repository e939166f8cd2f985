#include "engine/run_length.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "engine/blend_rows.h"

// ------------------------------------------------------------------ encoder

namespace {

// The longest run or literal the writer makes.
constexpr size_t kMaxPacketPixels = 120;
// Packets are coded into a scratch buffer a slice of pixels at a time and
// appended to the output from there, so the output never has to be grown
// (and zero-filled) ahead of the bytes it gets.
constexpr size_t kSlicePixels = 4096;
// At most one control byte per two pixels (or one for a lone last pixel)
// and three bytes per pixel, a packet runs at most 120 pixels past the
// slice, and colours are stored four bytes at a time (one spare).
constexpr size_t kScratchBytes = 4 * (kSlicePixels + kMaxPacketPixels) + 8;

// Red, green, blue of a 24-bit colour as the first three bytes of one
// little-endian word; the fourth byte is overwritten by what follows or cut.
inline void PutColour(uint8_t* at, uint32_t v) {
  const uint32_t word = ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16);
  std::memcpy(at, &word, 4);
}

}  // namespace

TWpbRleEncoder::TWpbRleEncoder(size_t total, std::vector<uint8_t>& out)
    : total_(total), out_(out), scratch_(kScratchBytes) {
  pending_.reserve(4096 + kMaxPacketPixels);
}

void TWpbRleEncoder::Add(const TPixel* pixels, size_t count) {
  count = std::min(count, total_ - added_);
  if (count == 0) return;
  const size_t at = pending_.size();
  pending_.resize(at + count);
  uint32_t* p = pending_.data() + at;
  for (size_t i = 0; i < count; ++i) p[i] = pixels[i] & 0xFFFFFF;
  added_ += count;
  Emit(Done());
}

// A packet looks at most 120 pixels ahead of its start, so while more than
// that are pending (and more pixels are still to come) its bytes are the
// same as if the whole layer were at hand.
void TWpbRleEncoder::Emit(bool final) {
  const uint32_t* c = pending_.data() + start_;
  const size_t n = pending_.size() - start_;
  size_t pos = 0;
  auto more = [&] { return final ? pos < n : n - pos >= kMaxPacketPixels; };
  while (more()) {
    uint8_t* const first = scratch_.data();
    uint8_t* o = first;
    const size_t sliceEnd = std::min(n, pos + kSlicePixels);
    while (pos < sliceEnd && more()) {
      if (final && pos == n - 1) {
        *o++ = 1;
        PutColour(o, c[pos]);
        o += 3;
        pos = n;
        break;
      }
      size_t i = 2;
      const size_t limit = std::min(kMaxPacketPixels, n - pos);
      const uint32_t* p = c + pos;
      if (p[1] == p[0]) {
        while (i < limit && p[i] == p[0]) ++i;
        *o++ = static_cast<uint8_t>(i);
        PutColour(o, p[0]);
        o += 3;
      } else {
        while (i < limit && p[i] != p[i - 1]) ++i;
        *o++ = static_cast<uint8_t>(255 - i);
        for (size_t k = 0; k < i; ++k, o += 3) PutColour(o, p[k]);
      }
      pos += i;
    }
    out_.insert(out_.end(), first, o);
  }
  start_ += pos;
  if (start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
  } else if (start_ >= 4096) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(start_));
    start_ = 0;
  }
}

std::vector<uint8_t> WpbRleEncode(const TPixel* pixels, size_t count) {
  std::vector<uint8_t> out;
  TWpbRleEncoder encoder(count, out);
  encoder.Add(pixels, count);
  return out;
}

// ------------------------------------------------------------------ decoder

namespace {

bool HasAvx2Literals() {
  static const bool has = blend_rows::HasAvx2();
  return has;
}

// Pixels of a literal, eight at a time while 28 bytes can be read: each
// 128-bit half takes twelve bytes (four pixels) and puts red, green, blue
// as the word's bytes 2, 1, 0. Returns how many of K pixels it wrote.
__attribute__((target("avx2"))) size_t ExpandLiteralAvx2(const uint8_t* P, size_t Avail,
                                                         TPixel* Out, size_t K) {
  const __m256i order =
      _mm256_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128, 2, 1, 0,
                       -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128);
  size_t i = 0;
  for (; i + 8 <= K && 3 * i + 28 <= Avail; i += 8) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 3 * i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 3 * i + 12));
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + i), _mm256_shuffle_epi8(v, order));
  }
  return i;
}

}  // namespace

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
      const uint8_t* p = data_ + pos_;
      TPixel* o = out + done;
      const size_t avail = size_ - pos_;
      size_t i = HasAvx2Literals() ? ExpandLiteralAvx2(p, avail, o, k) : 0;
      p += 3 * i;
      // Red, green, blue are the first three bytes of a little-endian word
      // read whole, as long as its fourth byte still lies in the data.
      const size_t fast = avail >= 4 ? std::min(k, (avail - 4) / 3 + 1) : 0;
      for (; i < fast; ++i, p += 3) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        o[i] = __builtin_bswap32(word) >> 8;
      }
      for (; i < k; ++i, p += 3) o[i] = (TPixel(p[0]) << 16) | (TPixel(p[1]) << 8) | TPixel(p[2]);
      pos_ += 3 * k;
      done += k;
      literal_left_ -= k;
      if (k < want) {
        // The piece ended inside the literal: the rest comes with the next
        // one, or never.
        if (last_) {
          literal_left_ = 0;
          pos_ = size_;
        }
        break;
      }
      continue;
    }
    if (pos_ >= size_) break;
    const uint8_t control = data_[pos_];
    if (control <= 124) {
      if (size_ - pos_ < 4) {
        if (last_) pos_ = size_;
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

size_t TWpbRleDecoder::SkipRun(TPixel colour, size_t count) {
  colour &= 0xFFFFFFu;
  size_t done = 0;
  while (done < count) {
    if (run_left_ > 0) {
      if (run_colour_ != colour) break;
      const size_t k = std::min(run_left_, count - done);
      run_left_ -= k;
      done += k;
      continue;
    }
    // A run header is taken as Decode takes it; a literal is left to it.
    if (literal_left_ > 0 || pos_ >= size_ || data_[pos_] > 124 || size_ - pos_ < 4) break;
    run_colour_ = ColourAt(pos_ + 1);
    run_left_ = data_[pos_];
    pos_ += 4;
  }
  return done;
}
