#include "engine/run_length.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "engine/support/byte_strings.h"

namespace {

Bytes Rle(const std::vector<TPixel>& px) {
  return WpbRleEncode(px.data(), px.size());
}

std::vector<TPixel> Decode(const Bytes& data, size_t count, TPixel fill = 0xDEADBEEF) {
  std::vector<TPixel> px(count, fill);
  TWpbRleDecoder d(data.data(), data.size());
  px.resize(d.Decode(px.data(), count));
  return px;
}

constexpr TPixel A = 0x0A0B0C, B = 0x1A1B1C, C = 0x2A2B2C;
const Bytes cA = {0x0A, 0x0B, 0x0C}, cB = {0x1A, 0x1B, 0x1C}, cC = {0x2A, 0x2B, 0x2C};

}  // namespace

TEST(WpbRle, GoldenVectors) {
  std::vector<TPixel> distinct121;
  Bytes literal120 = {0x87};
  for (TPixel i = 0; i < 121; ++i) {
    distinct121.push_back((i << 16) | (((2 * i) & 255) << 8) | ((3 * i) & 255));
    if (i < 120) literal120 = literal120 + Bytes{uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)};
  }
  const Bytes last = {0x01, 120, 240, uint8_t(360)};
  struct Case {
    const char* name;
    std::vector<TPixel> pixels;
    Bytes coded;
  };
  const Case cases[] = {
      {"one pixel", {0xFF123456}, {0x01, 0x12, 0x34, 0x56}},
      {"three white", {0xFFFFFF, 0xFFFFFF, 0xFFFFFF}, {0x03, 0xFF, 0xFF, 0xFF}},
      {"121 equal", std::vector<TPixel>(121, A), Bytes{0x78} + cA + Bytes{0x01} + cA},
      {"122 equal", std::vector<TPixel>(122, A), Bytes{0x78} + cA + Bytes{0x02} + cA},
      {"120 equal", std::vector<TPixel>(120, A), Bytes{0x78} + cA},
      {"A B B C", {A, B, B, C}, Bytes{0xFD} + cA + cB + Bytes{0xFD} + cB + cC},
      {"A A A B", {A, A, A, B}, Bytes{0x03} + cA + Bytes{0x01} + cB},
      {"A B C", {A, B, C}, Bytes{0xFC} + cA + cB + cC},
      {"A B", {A, B}, Bytes{0xFD} + cA + cB},
      {"A B A A", {A, B, A, A}, Bytes{0xFC} + cA + cB + cA + Bytes{0x01} + cA},
      {"120 distinct then 1", distinct121, literal120 + last},
      // Only the low 24 bits count: alpha never splits a run.
      {"alpha ignored", {0x01000001, 0xFF000001}, {0x02, 0x00, 0x00, 0x01}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rle(c.pixels), c.coded);
    std::vector<TPixel> low;
    for (TPixel p : c.pixels) low.push_back(p & 0xFFFFFF);
    EXPECT_EQ(Decode(c.coded, c.pixels.size()), low);
  }
  // A blank 640 x 480 multiply layer.
  EXPECT_EQ(Rle(std::vector<TPixel>(640 * 480, 0xFFFFFF)), Repeat({0x78, 0xFF, 0xFF, 0xFF}, 2560));
}

// Fed in pieces of any size (rows of a layer taken from its tiles), the coder
// writes the same bytes as over the whole picture at once.
TEST(WpbRle, PiecewiseEqualsWhole) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const size_t n = 1 + rng() % 2000;
    std::vector<TPixel> px(n);
    TPixel colour = 0;
    for (auto& p : px) {
      // Runs of every length near the 120 limit, and stretches of noise.
      if (rng() % 3 == 0) colour = rng() % 4 == 0 ? TPixel(rng()) : colour ^ 1;
      p = colour | (rng() << 24);
    }
    const Bytes whole = Rle(px);
    Bytes pieces;
    TWpbRleEncoder enc(n, pieces);
    for (size_t at = 0; at < n;) {
      const size_t k = std::min(n - at, size_t(1 + rng() % 300));
      enc.Add(px.data() + at, k);
      at += k;
      EXPECT_EQ(enc.Done(), at == n);
    }
    ASSERT_EQ(pieces, whole);
    // Decoding in pieces gives the pixels back (alpha 0).
    TWpbRleDecoder dec(whole.data(), whole.size());
    std::vector<TPixel> back(n);
    for (size_t at = 0; at < n;) {
      const size_t k = std::min(n - at, size_t(1 + rng() % 300));
      ASSERT_EQ(dec.Decode(back.data() + at, k), k);
      at += k;
    }
    EXPECT_TRUE(dec.AtEnd());
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(back[i], px[i] & 0xFFFFFF);
  }
}

namespace {

// Decodes `data` into `room` pixels the way a file is read a block at a
// time: pieces of random sizes, each in a buffer of its own size led by what
// the last one left unused, and pixels asked for in random counts.
// With Skip, runs of that colour are now and then passed over with SkipRun
// instead of decoded, and their pixels written here as decoding gives them.
std::vector<TPixel> DecodeFed(const Bytes& data, size_t room, std::mt19937& rng,
                              const TPixel* Skip = nullptr) {
  TWpbRleDecoder d(nullptr, 0);
  std::unique_ptr<uint8_t[]> piece;
  size_t at = 0;
  bool fedLast = false;
  std::vector<TPixel> out(room);
  size_t got = 0;
  bool decodeNext = false;
  while (got < room) {
    const size_t want = std::min(room - got, size_t(1 + rng() % 200));
    const bool skipping = Skip && !decodeNext && rng() % 2 == 0;
    decodeNext = false;
    size_t k = 0;
    if (skipping) {
      k = d.SkipRun(*Skip, want);
      std::fill_n(out.data() + got, k, *Skip & 0xFFFFFFu);
    } else {
      k = d.Decode(out.data() + got, want);
    }
    got += k;
    if (k == want) continue;
    if (skipping && !d.Starved()) {
      decodeNext = true;  // a packet that is Decode's to take
      continue;
    }
    if (fedLast) break;
    const size_t carry = d.Unused();
    EXPECT_LT(carry, 4u);
    const size_t more =
        std::min(data.size() - at, size_t(rng() % 3 == 0 ? rng() % 8 : rng() % 900));
    auto next = std::make_unique<uint8_t[]>(carry + more + 1);
    std::copy(d.UnusedBytes(), d.UnusedBytes() + carry, next.get());
    std::copy(data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + more),
              next.get() + carry);
    at += more;
    fedLast = at == data.size();
    piece = std::move(next);
    d.Feed(piece.get(), carry + more, fedLast);
  }
  out.resize(got);
  return out;
}

}  // namespace

// Data fed in pieces decodes to exactly the pixels of the same data at once:
// real codings, codings cut anywhere, and random bytes.
TEST(WpbRle, FedInPiecesEqualsWhole) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    Bytes data;
    size_t room = 1 + rng() % 1500;
    if (round % 3 == 2) {
      data.resize(rng() % 600);
      for (auto& b : data) b = uint8_t(rng());
    } else {
      std::vector<TPixel> px(room);
      TPixel colour = 0;
      for (auto& p : px) {
        if (rng() % 3 == 0) colour = rng() % 4 == 0 ? TPixel(rng()) : colour ^ 1;
        p = colour;
      }
      data = Rle(px);
      if (round % 3 == 1) data.resize(rng() % (data.size() + 1));
      if (rng() % 4 == 0) room = rng() % (room + 1);
    }
    SCOPED_TRACE(round);
    const std::vector<TPixel> whole = Decode(data, room);
    ASSERT_EQ(DecodeFed(data, room, rng), whole);
    // Passing over runs of a colour leaves the rest to decode the same.
    for (TPixel skip : {TPixel{0}, TPixel{0xFF000001u}, TPixel(rng())})
      ASSERT_EQ(DecodeFed(data, room, rng, &skip), whole) << std::hex << skip;
  }
}

// What no writer produces, and what damage leaves, is read without reading
// past the data or writing past the pixels.
TEST(WpbRle, DecodesEveryControlAndStopsAtEitherEnd) {
  struct Case {
    const char* name;
    Bytes data;
    size_t room;
    std::vector<TPixel> pixels;
  };
  const Case cases[] = {
      {"run of 0 and literal of 0 are empty", Bytes{0x00} + cA + Bytes{0xFF, 0x02} + cB, 5, {B, B}},
      {"run of 124", Bytes{124} + cA, 200, std::vector<TPixel>(124, A)},
      {"literal of 130", Bytes{125} + Repeat(cC, 130), 200, std::vector<TPixel>(130, C)},
      {"run longer than the picture", Bytes{100} + cA + Bytes{0x02} + cB, 3, {A, A, A}},
      {"literal longer than the picture", Bytes{0xFC} + cA + cB + cC, 2, {A, B}},
      {"run cut off", Bytes{0x02} + cA + Bytes{0x05, 0x01, 0x02}, 10, {A, A}},
      {"literal cut off mid-pixel", Bytes{0xFC} + cA + cB + Bytes{0x2A}, 10, {A, B}},
      {"control byte alone", Bytes{0x02} + cA + Bytes{0xFD}, 10, {A, A}},
      {"no data", {}, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly sized copies, so the sanitizer sees any stray read or write.
    auto data = std::make_unique<uint8_t[]>(c.data.size() + 1);
    std::copy(c.data.begin(), c.data.end(), data.get());
    auto px = std::make_unique<TPixel[]>(c.room);
    TWpbRleDecoder d(data.get(), c.data.size());
    const size_t got = d.Decode(px.get(), c.room);
    EXPECT_EQ(std::vector<TPixel>(px.get(), px.get() + got), c.pixels);
    // Data that ran out stays out.
    if (got < c.room) {
      EXPECT_EQ(d.Decode(px.get(), c.room), 0u);
    }
  }
}
