#include "engine/picture_files.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/memory_budget.h"
#include "engine/px.h"
#include "engine/support/jpeg_scans.h"
#include "engine/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr TPixel kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A picture whose corners all differ, so any flip or mirror shows: red at the
// top left, blue at the bottom right, a gradient elsewhere.
TPX MarkedPicture(int w, int h) {
  TPX image;
  image.SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      image.SetPixel(x, y, 0xFF000000u | uint32_t(x * 255 / w) << 8 | uint32_t(y * 255 / h));
    }
  }
  image.SetPixel(0, 0, kRed);
  image.SetPixel(w - 1, h - 1, kBlue);
  return image;
}

// The same picture in blocks big enough to survive JPEG's chroma subsampling.
TPX MarkedBlocks(int w, int h) {
  TPX image;
  image.SetSize(w, h);
  image.Fill(0xFF808080);
  image.FillRect(0, 0, 16, 16, kRed);
  image.FillRect(w - 16, h - 16, 16, 16, kBlue);
  return image;
}

void ExpectNear(TPixel actual, TPixel expected, int tolerance, const std::string& where) {
  for (int shift : {0, 8, 16}) {
    const int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
    EXPECT_LE(std::abs(a - e), tolerance)
        << where << std::hex << " got " << actual << " want " << expected;
  }
  EXPECT_EQ(actual >> 24, 0xFFu) << where;
}

void Put16(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

// A BMP with a 40-byte header followed by `extra` (palette or masks) and the
// pixel bytes.
Bytes MakeBmp(int32_t w, int32_t h, int bpp, uint32_t compression, const Bytes& extra,
              const Bytes& pixels) {
  Bytes b(54, 0);
  b[0] = 'B', b[1] = 'M';
  const uint32_t offset = uint32_t(54 + extra.size());
  Put32(b, 2, uint32_t(offset + pixels.size()));
  Put32(b, 10, offset);
  Put32(b, 14, 40);
  Put32(b, 18, uint32_t(w));
  Put32(b, 22, uint32_t(h));
  Put16(b, 26, 1);
  Put16(b, 28, uint32_t(bpp));
  Put32(b, 30, compression);
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// Palette entries blue, green, red, 0: index 0 black, 1 red, 2 green, 3 blue.
const Bytes kPalette = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};

// A JPEG written with libjpeg directly, for what our writer never makes.
Bytes LibjpegFile(int w, int h, J_COLOR_SPACE space, int components, bool progressive) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = JDIMENSION(w);
  cinfo.image_height = JDIMENSION(h);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(size_t(w) * components);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Row y: the top half at 40, the bottom half at 200, in every component.
    const JSAMPLE v = cinfo.next_scanline < JDIMENSION(h / 2) ? 40 : 200;
    std::fill(row.begin(), row.end(), v);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

}  // namespace

// Headers, row order and padding, byte for byte.
TEST(BmpWriter, SmallPictureMatchesHandWrittenBytes) {
  TPX image;
  image.SetSize(3, 2);
  image.SetPixel(0, 0, 0x80112233);  // alpha 128, red 17, green 34, blue 51
  image.SetPixel(1, 0, 0xFF010203);
  image.SetPixel(2, 0, 0x00FFFFFF);
  image.SetPixel(0, 1, kBlue);
  image.SetPixel(1, 1, kGreen);
  image.SetPixel(2, 1, kRed);
  const Bytes expected = {
      'B', 'M', 78, 0, 0,   0, 0,   0,   0,   0, 54, 0, 0, 0,  // file header
      40,  0,   0,  0, 3,   0, 0,   0,   2,   0, 0,  0, 1, 0,
      24,  0,                                            // size, width, height, planes, depth
      0,   0,   0,  0, 0,   0, 0,   0,   0,   0, 0,  0,  // compression, image size, x ppm
      0,   0,   0,  0, 0,   0, 0,   0,   0,   0, 0,  0,  // y ppm, colours used, important
      255, 0,   0,  0, 255, 0, 0,   0,   255, 0, 0,  0,  // bottom row first, 3 bytes padding
      51,  34,  17, 3, 2,   1, 255, 255, 255, 0, 0,  0,  // then the top row, alpha dropped
  };
  EXPECT_EQ(EncodeBMP(image), expected);

  TempDir dir;
  ASSERT_TRUE(SaveToBMPFile(image, dir / "small.bmp"));
  EXPECT_EQ(ReadFile(dir / "small.bmp"), expected);
}

TEST(BmpWriter, RowsArePaddedToFourBytes) {
  struct Case {
    int w, h;
    uint32_t fileSize;
  };
  for (const Case c : {Case{4, 1, 54 + 12}, Case{1, 3, 54 + 3 * 4}, Case{5, 2, 54 + 2 * 16}}) {
    TPX image;
    image.SetSize(c.w, c.h);
    image.Fill(0xFFFFFFFF);
    const Bytes bmp = EncodeBMP(image);
    ASSERT_EQ(bmp.size(), c.fileSize) << c.w << "x" << c.h;
    EXPECT_EQ(bmp[2] | bmp[3] << 8, int(c.fileSize));
    const size_t stride = (c.fileSize - 54) / c.h;
    for (size_t i = 54; i < bmp.size(); ++i) {
      EXPECT_EQ(bmp[i], (i - 54) % stride < size_t(c.w) * 3 ? 255 : 0) << "byte " << i;
    }
  }
}

// Wider than the 10000 pixels one fixed row buffer would hold.
TEST(BmpWriter, VeryWidePictureRoundTrips) {
  TPX image = MarkedPicture(10007, 2);
  const Bytes bmp = EncodeBMP(image);
  EXPECT_EQ(bmp.size(), 54u + 2 * 30024);
  TPX back;
  ASSERT_TRUE(DecodeBMP(bmp.data(), bmp.size(), back));
  EXPECT_EQ(back.GetPixel(10006, 1), kBlue);
  EXPECT_EQ(back.GetPixel(0, 0), kRed);
}

// Small, and large enough to be read in several blocks of rows.
TEST(BmpFile, RoundTripKeepsOrientationAndColours) {
  TempDir dir;
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{7, 5} /* 21 bytes a row: padding too */, Case{2001, 700}}) {
    const TPX image = MarkedPicture(c.w, c.h);
    ASSERT_TRUE(SaveToBMPFile(image, dir / "p.bmp"));
    TPX back;
    ASSERT_TRUE(LoadFromBMPFile(back, dir / "p.bmp"));
    ASSERT_EQ(back.Width(), c.w);
    ASSERT_EQ(back.Height(), c.h);
    int wrong = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) wrong += back.GetPixel(x, y) != image.GetPixel(x, y);
    }
    EXPECT_EQ(wrong, 0) << c.w << "x" << c.h;
    EXPECT_EQ(back.GetPixel(0, 0), kRed);
  }
}

// Depths and codings other programs write: each 2 x 2 picture reads as
// red, green (top row), blue, black (bottom row); the 1-bit one has only red
// and black.
TEST(BmpReader, ReadsOtherDepthsAndCodings) {
  auto masks = [](uint32_t r, uint32_t g, uint32_t b) {
    Bytes m(12);
    Put32(m, 0, r), Put32(m, 4, g), Put32(m, 8, b);
    return m;
  };
  Bytes core(26, 0);  // the old 12-byte header, 3-byte palette, 8 bits
  core[0] = 'B', core[1] = 'M';
  Put32(core, 10, 26 + 12);
  Put32(core, 14, 12);
  Put16(core, 18, 2), Put16(core, 20, 2), Put16(core, 22, 1), Put16(core, 24, 8);
  core.insert(core.end(), {0, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0});
  core.insert(core.end(), {3, 0, 0, 0, 1, 2, 0, 0});

  constexpr TPixel kBlack = 0xFF000000;
  struct Case {
    const char* name;
    Bytes file;
    std::array<TPixel, 4> want = {kRed, kGreen, kBlue, kBlack};
  };
  const Case cases[] = {
      // Bits are read from the most significant end; the bottom row first.
      {"1-bit",
       MakeBmp(2, 2, 1, 0, {0, 0, 0, 0, 0, 0, 255, 0}, {0x40, 0, 0, 0, 0x80, 0, 0, 0}),
       {kRed, kBlack, kBlack, kRed}},
      {"4-bit", MakeBmp(2, 2, 4, 0, kPalette, {0x30, 0, 0, 0, 0x12, 0, 0, 0})},
      {"8-bit", MakeBmp(2, 2, 8, 0, kPalette, {3, 0, 0, 0, 1, 2, 0, 0})},
      {"16-bit 555", MakeBmp(2, 2, 16, 0, {}, {0x1F, 0, 0, 0, 0, 0x7C, 0xE0, 0x03})},
      {"16-bit 565 bit fields",
       MakeBmp(2, 2, 16, 3, masks(0xF800, 0x07E0, 0x001F), {0x1F, 0, 0, 0, 0, 0xF8, 0xE0, 0x07})},
      {"24-bit top-down",
       MakeBmp(2, -2, 24, 0, {}, {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0})},
      {"32-bit", MakeBmp(2, 2, 32, 0, {}, {255, 0, 0, 9, 0, 0, 0, 9, 0, 0, 255, 9, 0, 255, 0, 9})},
      {"32-bit bit fields", MakeBmp(2, 2, 32, 3, masks(0xFF, 0xFF00, 0xFF0000),
                                    {0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0})},
      {"RLE8", MakeBmp(2, 2, 8, 1, kPalette, {1, 3, 1, 0, 0, 0, 1, 1, 1, 2, 0, 1})},
      {"RLE4", MakeBmp(2, 2, 4, 2, kPalette, {2, 0x30, 0, 0, 2, 0x12, 0, 1})},
      {"12-byte header", core},
  };
  for (const Case& c : cases) {
    TPX image;
    ASSERT_TRUE(DecodeBMP(c.file.data(), c.file.size(), image)) << c.name;
    ASSERT_EQ(image.Width(), 2) << c.name;
    ASSERT_EQ(image.Height(), 2) << c.name;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(image.GetPixel(i % 2, i / 2), c.want[size_t(i)]) << c.name << " pixel " << i;
    }
  }
}

TEST(JpegFile, RoundTripKeepsOrientation) {
  TempDir dir;
  const TPX image = MarkedBlocks(64, 48);
  ASSERT_TRUE(SaveToJPEGFile(image, dir / "p.jpg", 100));
  TPX back;
  ASSERT_TRUE(LoadFromJPEGFile(back, dir / "p.jpg"));
  ASSERT_EQ(back.Width(), 64);
  ASSERT_EQ(back.Height(), 48);
  ExpectNear(back.GetPixel(4, 4), kRed, 3, "top left");
  ExpectNear(back.GetPixel(59, 43), kBlue, 3, "bottom right");
  ExpectNear(back.GetPixel(59, 4), 0xFF808080, 3, "top right");
  ExpectNear(back.GetPixel(4, 43), 0xFF808080, 3, "bottom left");
}

TEST(JpegWriter, QualityIsClampedAndMatters) {
  const TPX image = MarkedPicture(40, 30);
  Bytes q1, q0, q100, q500;
  ASSERT_TRUE(EncodeJPEG(image, 1, q1));
  ASSERT_TRUE(EncodeJPEG(image, -5, q0));
  ASSERT_TRUE(EncodeJPEG(image, 100, q100));
  ASSERT_TRUE(EncodeJPEG(image, 500, q500));
  EXPECT_EQ(q0, q1);
  EXPECT_EQ(q500, q100);
  EXPECT_LT(q1.size(), q100.size());
  // Baseline: a start-of-frame 0 marker, not the progressive 2.
  const Bytes sof0 = {0xFF, 0xC0};
  EXPECT_NE(std::search(q100.begin(), q100.end(), sof0.begin(), sof0.end()), q100.end());
}

// Grey and progressive files from other writers decode as opaque RGB, rows in
// order.
TEST(JpegReader, ReadsGreyAndProgressiveFiles) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"grey", LibjpegFile(16, 32, JCS_GRAYSCALE, 1, false)},
      {"grey progressive", LibjpegFile(16, 32, JCS_GRAYSCALE, 1, true)},
      {"colour progressive", LibjpegFile(16, 32, JCS_RGB, 3, true)},
  };
  for (const Case& c : cases) {
    TPX image;
    ASSERT_TRUE(DecodeJPEG(c.file.data(), c.file.size(), image)) << c.name;
    ASSERT_EQ(image.Width(), 16) << c.name;
    ASSERT_EQ(image.Height(), 32) << c.name;
    ExpectNear(image.GetPixel(8, 4), 0xFF282828, 2, c.name);
    ExpectNear(image.GetPixel(8, 27), 0xFFC8C8C8, 2, c.name);
  }
}

// The largest picture a document imports must load; the cap leaves room.
TEST(PictureFiles, SixThousandSquareLoads) {
  EXPECT_TRUE(IsPictureSizeAllowed(6000, 6000));
  const TPX image = MarkedBlocks(6000, 6000);
  const Bytes bmp = EncodeBMP(image);
  TPX back;
  ASSERT_TRUE(DecodeBMP(bmp.data(), bmp.size(), back));
  EXPECT_EQ(back.GetPixel(5999, 5999), kBlue);
  Bytes jpeg;
  ASSERT_TRUE(EncodeJPEG(image, 80, jpeg));
  TPX fromJpeg;
  ASSERT_TRUE(DecodeJPEG(jpeg.data(), jpeg.size(), fromJpeg));
  EXPECT_EQ(fromJpeg.Width(), 6000);
  ExpectNear(fromJpeg.GetPixel(5, 5), kRed, 8, "6000 top left");
}

// Outside input: every one of these returns false, leaves the image as it
// was, and (under the sanitizers) touches no memory it should not.
TEST(PictureFiles, HostileFilesAreRefused) {
  const Bytes goodBmp = EncodeBMP(MarkedPicture(3, 2));
  Bytes goodJpeg;
  ASSERT_TRUE(EncodeJPEG(MarkedPicture(64, 64), 90, goodJpeg));
  auto patched = [](Bytes b, size_t at, uint32_t v) {
    Put32(b, at, v);
    return b;
  };
  auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); };
  // A JPEG claiming 60000 x 60000 in its frame header.
  Bytes hugeJpeg = goodJpeg;
  for (size_t i = 0; i + 8 < hugeJpeg.size(); ++i) {
    if (hugeJpeg[i] == 0xFF && hugeJpeg[i + 1] == 0xC0) {
      hugeJpeg[i + 5] = 0xEA, hugeJpeg[i + 6] = 0x60, hugeJpeg[i + 7] = 0xEA,
                   hugeJpeg[i + 8] = 0x60;
      break;
    }
  }
  Bytes garbage(4096);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 7919 >> 3);
  Bytes garbageAfterSoi = garbage;
  garbageAfterSoi[0] = 0xFF, garbageAfterSoi[1] = 0xD8;

  struct Case {
    const char* name;
    bool jpeg;
    Bytes file;
  };
  const Case cases[] = {
      {"empty BMP", false, {}},
      {"just BM", false, {'B', 'M'}},
      {"wrong magic", false, patched(goodBmp, 0, 0x00004D42 ^ 0x0101)},
      {"truncated pixels", false, cut(goodBmp, goodBmp.size() - 4)},
      {"truncated header", false, cut(goodBmp, 40)},
      {"zero width", false, patched(goodBmp, 18, 0)},
      {"zero height", false, patched(goodBmp, 22, 0)},
      {"huge size", false, patched(patched(goodBmp, 18, 65535), 22, 65535)},
      {"negative width", false, patched(goodBmp, 18, 0xFFFFFFFD)},
      {"most negative height", false, patched(goodBmp, 22, 0x80000000)},
      {"2 bits per pixel", false, MakeBmp(2, 2, 2, 0, kPalette, Bytes(8))},
      {"64 bits per pixel", false, MakeBmp(2, 2, 64, 0, {}, Bytes(32))},
      {"JPEG inside BMP", false, MakeBmp(2, 2, 24, 4, {}, goodJpeg)},
      {"odd header size", false, patched(goodBmp, 14, 41)},
      {"header past the end", false, patched(goodBmp, 14, 124)},
      {"pixels past the end", false, patched(goodBmp, 10, 1000)},
      {"pixels inside the header", false, patched(goodBmp, 10, 20)},
      {"RLE without its end", false, MakeBmp(2, 2, 8, 1, kPalette, {2, 1, 0, 0})},
      {"RLE literal past the end", false, MakeBmp(2, 2, 8, 1, kPalette, {0, 200, 1, 2})},
      {"RLE claiming a huge size", false, MakeBmp(40000, 40000, 8, 1, kPalette, {0, 1})},
      {"RLE top-down", false, MakeBmp(2, -2, 8, 1, kPalette, {0, 1})},
      {"bit fields at 24 bits", false, MakeBmp(2, 2, 24, 3, Bytes(12), Bytes(16))},
      {"empty JPEG", true, {}},
      {"garbage JPEG", true, garbage},
      {"garbage after a start marker", true, garbageAfterSoi},
      {"just the start marker", true, {0xFF, 0xD8}},
      {"truncated headers", true, cut(goodJpeg, 300)},
      {"truncated JPEG", true, cut(goodJpeg, goodJpeg.size() * 3 / 4)},
      {"huge JPEG", true, hugeJpeg},
      {"BMP given as JPEG", true, goodBmp},
      {"CMYK JPEG", true, LibjpegFile(16, 16, JCS_CMYK, 4, false)},
  };
  for (const Case& c : cases) {
    TPX image;
    image.SetSize(5, 4);
    image.Fill(0xFF123456);
    const bool ok = c.jpeg ? DecodeJPEG(c.file.data(), c.file.size(), image)
                           : DecodeBMP(c.file.data(), c.file.size(), image);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(image.Width(), 5) << c.name;
    EXPECT_EQ(image.Height(), 4) << c.name;
    EXPECT_EQ(image.GetPixel(4, 3), 0xFF123456u) << c.name;
  }
}

// Scan data that ends at a marker before the last block is missing data
// like a file cut short: a baseline file whose scan holds nothing at all, and
// one whose scan stops halfway before the end marker, are both refused.
TEST(JpegReader, MissingScanDataIsRefused) {
  Bytes good;
  ASSERT_TRUE(EncodeJPEG(MarkedPicture(64, 64), 90, good));
  size_t sos = 0;
  for (size_t i = 2; i + 3 < good.size(); ++i)
    if (good[i] == 0xFF && good[i + 1] == 0xDA) {
      sos = i;
      break;
    }
  ASSERT_GT(sos, 0u);
  const size_t scan = sos + 2 + (size_t{good[sos + 2]} << 8 | good[sos + 3]);
  auto withEnd = [&](size_t keep) {
    Bytes b(good.begin(), good.begin() + long(keep));
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
  };
  for (const Bytes& file : {withEnd(scan), withEnd((scan + good.size() - 2) / 2)}) {
    TPX image(5, 4);
    image.Fill(0xFF123456);
    EXPECT_FALSE(DecodeJPEG(file.data(), file.size(), image)) << file.size() << " bytes";
    EXPECT_EQ(image.Width(), 5);
    EXPECT_EQ(image.GetPixel(4, 3), 0xFF123456u);
  }
  TPX whole;
  EXPECT_TRUE(DecodeJPEG(good.data(), good.size(), whole));
}

// A file whose only damage is a missing end marker holds all its scan data:
// it reads as the whole file does (other decoders show it too). Scan data cut
// short without the marker stays refused.
TEST(JpegReader, AFileMissingOnlyItsEndMarkerIsRead) {
  for (const char* name :
       {"jpeg_without_end_marker.jpg", "jpeg_progressive_without_end_marker.jpg"}) {
    Bytes cut = ReadFile(fs::path(QUILL_TEST_DATA) / name);
    ASSERT_GT(cut.size(), 100u) << name;
    ASSERT_FALSE(cut[cut.size() - 2] == 0xFF && cut.back() == 0xD9) << name;
    Bytes whole = cut;
    whole.insert(whole.end(), {0xFF, 0xD9});
    TPX fromCut, fromWhole;
    ASSERT_TRUE(DecodeJPEG(whole.data(), whole.size(), fromWhole)) << name;
    ASSERT_TRUE(DecodeJPEG(cut.data(), cut.size(), fromCut)) << name;
    ASSERT_EQ(fromCut.Width(), 48) << name;
    ASSERT_EQ(fromCut.Height(), 32) << name;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x)
        ASSERT_EQ(fromCut.GetPixel(x, y), fromWhole.GetPixel(x, y)) << name;
    // Cut inside the last scan, with or without an end marker after.
    Bytes short1(cut.begin(), cut.end() - 40), short2 = short1;
    short2.insert(short2.end(), {0xFF, 0xD9});
    for (const Bytes& b : {short1, short2}) {
      TPX image(5, 4);
      EXPECT_FALSE(DecodeJPEG(b.data(), b.size(), image)) << name << " cut to " << b.size();
      EXPECT_EQ(image.Width(), 5);
    }
  }
}

// Scan scripts that cannot make a picture, or that only make work, are
// refused before they cost their scans: refinements of a component whose DC
// values never come (a few hundred bytes can declare 8192 x 8192 that way),
// a component no scan carries, and a scan repeated hundreds of times.
TEST(JpegReader, ScanScriptsThatCannotMakeAPictureAreRefused) {
  using namespace jpeg_scans;
  const Bytes progressive = Progressive(64, 48, 3);
  // One scan per component, in sequence, then the last one left out.
  static const jpeg_scan_info kSeparate[3] = {
      {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  const Bytes separate = Write(64, 48, 3, [](j_compress_ptr c) {
    c->scan_info = kSeparate;
    c->num_scans = 3;
  });
  int scans = 0;
  const Bytes twoOfThree = KeepScans(separate, [&](const Segment&) { return ++scans < 3; });
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"8192 x 8192 in AC scans only",
       ReadFile(fs::path(QUILL_TEST_DATA) / "jpeg_ac_scans_only.jpg")},
      {"AC scans only", KeepScans(progressive, [](const Segment& s) { return s.Ss() > 0; })},
      {"a component without scans", twoOfThree},
      {"one AC scan 990 times", RepeatedAcScan(256, 256, 990)},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.file.size(), 100u) << c.name;
    TPX image(5, 4);
    image.Fill(0xFF123456);
    EXPECT_FALSE(DecodeJPEG(c.file.data(), c.file.size(), image)) << c.name;
    EXPECT_EQ(image.Width(), 5) << c.name;
    EXPECT_EQ(image.GetPixel(4, 3), 0xFF123456u) << c.name;
  }
  // The scripts they were made from read.
  for (const Bytes& good : {progressive, separate, RepeatedAcScan(256, 256, 0)}) {
    TPX image;
    EXPECT_TRUE(DecodeJPEG(good.data(), good.size(), image)) << good.size() << " bytes";
  }
}

// A file of several scans keeps every coefficient of the picture until the
// last scan: that buffer counts against the budget with the pixels.
TEST(JpegReader, TheCoefficientBufferCountsAgainstTheBudget) {
  const Bytes progressive = jpeg_scans::Progressive(300, 200, 3);
  const int64_t pixels = 300 * 200 * 4;
  TPX image(2, 2);
  SetMemoryBudget(pixels);
  EXPECT_FALSE(DecodeJPEG(progressive.data(), progressive.size(), image));
  EXPECT_EQ(image.Width(), 2);
  // Three full-size components of 2-byte coefficients at most.
  SetMemoryBudget(pixels + 300 * 208 * 3 * 2);
  EXPECT_TRUE(DecodeJPEG(progressive.data(), progressive.size(), image));
  SetMemoryBudget(0);
}

// A picture counts against the memory budget: one whose pixels would pass it
// is refused like one beyond the size cap.
TEST(PictureFiles, PicturesBeyondTheMemoryBudgetAreRefused) {
  const Bytes bmp = EncodeBMP(MarkedPicture(300, 200));
  Bytes jpeg;
  ASSERT_TRUE(EncodeJPEG(MarkedPicture(300, 200), 80, jpeg));
  SetMemoryBudget(300 * 200 * 4 - 1);
  TPX image(2, 2);
  EXPECT_FALSE(DecodeBMP(bmp.data(), bmp.size(), image));
  EXPECT_FALSE(DecodeJPEG(jpeg.data(), jpeg.size(), image));
  EXPECT_EQ(image.Width(), 2);
  SetMemoryBudget(300 * 200 * 4);
  EXPECT_TRUE(DecodeBMP(bmp.data(), bmp.size(), image));
  EXPECT_TRUE(DecodeJPEG(jpeg.data(), jpeg.size(), image));
  SetMemoryBudget(0);
}

TEST(PictureFiles, MissingAndForeignFiles) {
  TempDir dir;
  TPX image;
  image.SetSize(5, 4);
  image.Fill(0x00123456);  // translucent, to see what the loaders do to alpha
  EXPECT_FALSE(LoadFromBMPFile(image, dir / "missing.bmp"));
  EXPECT_FALSE(LoadFromJPEGFile(image, dir / "missing.jpg"));
  EXPECT_EQ(image.GetPixel(0, 0), 0x00123456u);

  WriteFile(dir / "text.jpg", Bytes{'h', 'e', 'l', 'l', 'o'});
  EXPECT_FALSE(LoadFromBMPFile(image, dir / "text.jpg"));
  EXPECT_EQ(image.GetPixel(0, 0), 0x00123456u);
  // A JPEG load that found a file leaves the image opaque, pixels kept.
  EXPECT_FALSE(LoadFromJPEGFile(image, dir / "text.jpg"));
  EXPECT_EQ(image.Width(), 5);
  EXPECT_EQ(image.GetPixel(0, 0), 0xFF123456u);
  // A picture file cut short is refused from disk too.
  const Bytes bmp = EncodeBMP(MarkedPicture(300, 200));
  WriteFile(dir / "cut.bmp", Bytes(bmp.begin(), bmp.end() - 1000));
  EXPECT_FALSE(LoadFromBMPFile(image, dir / "cut.bmp"));
  EXPECT_EQ(image.Width(), 5);
  // A folder is not a picture.
  EXPECT_FALSE(LoadFromBMPFile(image, dir / "."));
  EXPECT_FALSE(LoadFromJPEGFile(image, dir / "."));
}

TEST(PictureFiles, FailedWritesReportFalseAndKeepTheOldFile) {
  TempDir dir;
  const TPX image = MarkedPicture(20, 10);
  EXPECT_FALSE(SaveToBMPFile(image, dir / "no-such-folder" / "a.bmp"));
  EXPECT_FALSE(SaveToJPEGFile(image, dir / "no-such-folder" / "a.jpg", 80));
  EXPECT_FALSE(fs::exists(dir / "no-such-folder"));

  // A sink that fails midway stops both writers with false, also from inside
  // libjpeg's output callbacks.
  for (size_t failAfter : {0u, 100u}) {
    size_t written = 0;
    const ByteSink failing = [&](const uint8_t*, size_t n) {
      if (written + n > failAfter) return false;
      written += n;
      return true;
    };
    EXPECT_FALSE(WriteBMP(image, failing)) << failAfter;
    written = 0;
    EXPECT_FALSE(WriteJPEG(MarkedPicture(400, 400), 100, failing)) << failAfter;
    written = 0;
    const ByteSink throwing = [&](const uint8_t*, size_t) -> bool { throw std::bad_alloc(); };
    EXPECT_FALSE(WriteJPEG(image, 100, throwing));
  }

  // libjpeg refuses a picture wider than 65500 after the file was begun: the
  // old file stays as it was and nothing else is left in the folder.
  ASSERT_TRUE(SaveToJPEGFile(image, dir / "old.jpg", 80));
  const Bytes old = ReadFile(dir / "old.jpg");
  EXPECT_FALSE(SaveToJPEGFile(TPX(65536, 2), dir / "old.jpg", 80));
  EXPECT_EQ(ReadFile(dir / "old.jpg"), old);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir / ".")) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);

  // Saving over an existing picture replaces it whole.
  ASSERT_TRUE(SaveToBMPFile(image, dir / "a.bmp"));
  ASSERT_TRUE(SaveToBMPFile(MarkedPicture(3, 2), dir / "a.bmp"));
  EXPECT_EQ(ReadFile(dir / "a.bmp"), EncodeBMP(MarkedPicture(3, 2)));
}

// Random damage to real files of every kind: whatever the decoders answer,
// they must stay inside their memory (the sanitizers watch) and give a
// picture within the cap when they accept.
TEST(PictureFiles, DamagedFilesNeverCrash) {
  Bytes jpeg;
  ASSERT_TRUE(EncodeJPEG(MarkedPicture(40, 24), 75, jpeg));
  const Bytes bases[] = {
      EncodeBMP(MarkedPicture(13, 7)),
      MakeBmp(4, 3, 8, 1, kPalette, {2, 1, 0, 2, 1, 1, 0, 3, 1, 2, 2, 0, 0, 0, 2, 3, 0, 1}),
      MakeBmp(3, 2, 4, 0, kPalette, {0x12, 0x30, 0, 0, 0x21, 0x03, 0, 0}),
      jpeg,
      LibjpegFile(24, 16, JCS_RGB, 3, true),
  };
  std::mt19937 random(20240611);
  for (const Bytes& base : bases) {
    TPX intact;
    ASSERT_TRUE(DecodeBMP(base.data(), base.size(), intact) ||
                DecodeJPEG(base.data(), base.size(), intact));
    for (int round = 0; round < 300; ++round) {
      Bytes damaged = base;
      const int flips = 1 + int(random() % 8);
      for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] = uint8_t(random());
      if (round % 3 == 0) damaged.resize(random() % damaged.size());
      for (const bool asJpeg : {false, true}) {
        TPX image;
        const bool ok = asJpeg ? DecodeJPEG(damaged.data(), damaged.size(), image)
                               : DecodeBMP(damaged.data(), damaged.size(), image);
        if (ok) {
          EXPECT_TRUE(IsPictureSizeAllowed(image.Width(), image.Height()));
        } else {
          EXPECT_EQ(image.Width(), 4);  // untouched
        }
      }
    }
  }
}
