// Encoded pictures other programs put on the clipboard are outside input:
// what pastes, what is refused, and that a refusal comes before the decoder
// allocates what the bytes declare.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QMimeData>
#include <cstring>

#include "app/windows/edit_commands.h"
#include "app/support/converting_offer.h"
#include "engine/picture_files.h"
#include "engine/px.h"
#include "engine/support/jpeg_scans.h"
#include "app/windows/image_convert.h"

#if defined(__SANITIZE_ADDRESS__)
// Any single allocation beyond this ends the test program with a report:
// what a few hostile bytes declare must never be allocated.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=512";
}
#endif

namespace {

QByteArray Fixture(const char* name) {
  QFile file(QString(QUILL_TEST_DATA) + "/" + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

QByteArray FromBytes(const std::vector<uint8_t>& b) {
  return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

// The picture a clipboard offering `bytes` as `format` pastes onto a w x h
// canvas, or nothing.
bool Paste(const QByteArray& bytes, const char* format, int w, int h, TPX& out) {
  QMimeData data;
  data.setData(format, bytes);
  return ClipboardPictureFor(data, w, h, out);
}

QByteArray Chunk(const char* type, const QByteArray& data, uint32_t declared) {
  QByteArray out;
  for (int shift : {24, 16, 8, 0}) out.append(char(declared >> shift));
  out.append(type, 4).append(data).append(4, '\0');  // the CRC is never reached
  return out;
}

QByteArray Png(uint32_t w, uint32_t h, const QByteArray& chunks) {
  QByteArray ihdr;
  for (uint32_t v : {w, h})
    for (int shift : {24, 16, 8, 0}) ihdr.append(char(v >> shift));
  ihdr.append("\x08\x06\x00\x00\x00", 5);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr, 13) + chunks;
}

}  // namespace

// A chunk that declares more than the bytes hold (44 bytes declaring
// 1.25 GiB of text; 68 bytes declaring 2 GiB), a size beyond the cap, or no
// IHDR first: refused without reaching libpng, under whichever format the
// bytes are offered.
TEST(ClipboardPictures, PngChunksThatDeclareMoreThanTheyHoldAreRefused) {
  const QByteArray good = Fixture("paste_81x81.png");
  ASSERT_TRUE(IsPngBounded(good));
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"44-byte text chunk bomb", Fixture("png_text_chunk_bomb.png")},
      {"68-byte international text chunk bomb", Fixture("png_itxt_chunk_bomb.png")},
      {"compressed text bomb", Png(81, 81, Chunk("zTXt", "abc", 0x50000000))},
      {"data chunk past the end", Png(81, 81, Chunk("IDAT", "abc", 4000))},
      {"length beyond 31 bits", Png(81, 81, Chunk("tEXt", "abc", 0x80000003))},
      {"cut inside a chunk header", good.left(good.size() - 20)},
      {"100000 x 100000", Png(100000, 100000, Chunk("IEND", "", 0))},
      {"IEND first", QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IEND", "", 0)},
      {"just the signature", QByteArray("\x89PNG\r\n\x1a\n", 8)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(IsPngBounded(c.bytes)) << c.name;
    for (const char* format : {"image/png", "image/bmp"}) {
      TPX out(3, 2);
      EXPECT_FALSE(Paste(c.bytes, format, 200, 200, out)) << c.name << " as " << format;
      EXPECT_EQ(out.Width(), 3) << c.name;
    }
  }
}

// An ordinary PNG with ancillary chunks pastes pixel for pixel, cropped to
// the canvas.
TEST(ClipboardPictures, ReferencePngPastesPixelForPixel) {
  const QByteArray png = Fixture("paste_81x81.png");
  QImage expected;
  ASSERT_TRUE(expected.loadFromData(png, "PNG"));
  ASSERT_EQ(expected.size(), QSize(81, 81));
  for (const QSize canvas : {QSize(100, 90), QSize(40, 30)}) {
    TPX out;
    ASSERT_TRUE(Paste(png, "image/png", canvas.width(), canvas.height(), out));
    ASSERT_EQ(out.Width(), std::min(81, canvas.width()));
    ASSERT_EQ(out.Height(), std::min(81, canvas.height()));
    for (int y = 0; y < out.Height(); ++y)
      for (int x = 0; x < out.Width(); ++x)
        ASSERT_EQ(out.GetPixel(x, y), expected.pixel(x, y) | 0xFF000000u) << x << "," << y;
  }
}

// JPEG bytes go through the same bounded reader as an imported file: a
// scan script of thousands of passes or without DC scans is refused, a file
// missing only its end marker pastes, and what pastes is what the reader
// decodes, cropped.
TEST(ClipboardPictures, JpegPastesThroughTheBoundedReader) {
  for (const QByteArray& hostile :
       {FromBytes(jpeg_scans::RepeatedAcScan(64, 64, 5000)), Fixture("jpeg_ac_scans_only.jpg")}) {
    TPX out(3, 2);
    EXPECT_FALSE(Paste(hostile, "image/jpeg", 8192, 8192, out)) << hostile.size() << " bytes";
    EXPECT_EQ(out.Width(), 3);
  }
  const QByteArray noEnd = Fixture("jpeg_without_end_marker.jpg");
  TPX decoded;
  ASSERT_TRUE(DecodeJPEG(reinterpret_cast<const uint8_t*>(noEnd.constData()), size_t(noEnd.size()),
                         decoded));
  TPX out;
  ASSERT_TRUE(Paste(noEnd, "image/jpeg", 40, 20, out));
  ASSERT_EQ(out.Width(), 40);
  ASSERT_EQ(out.Height(), 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(out.GetPixel(x, y), decoded.GetPixel(x, y));
}

// BMP bytes still paste, and a BMP whose header declares a picture beyond
// the cap is refused.
TEST(ClipboardPictures, BmpPastesAndHugeHeadersAreRefused) {
  TPX picture(7, 5);
  picture.Fill(0xFF102030);
  picture.SetPixel(0, 0, 0xFFFF0000);
  const std::vector<uint8_t> bmp = EncodeBMP(picture);
  TPX out;
  ASSERT_TRUE(Paste(FromBytes(bmp), "image/bmp", 100, 100, out));
  EXPECT_EQ(out.Width(), 7);
  EXPECT_EQ(out.GetPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(out.GetPixel(6, 4), 0xFF102030u);
  std::vector<uint8_t> huge = bmp;
  for (int at : {18, 22})
    huge[size_t(at)] = 0x00, huge[size_t(at) + 1] = 0x00, huge[size_t(at) + 2] = 0x01;
  TPX refused(3, 2);
  EXPECT_FALSE(Paste(FromBytes(huge), "image/bmp", 100, 100, refused));
  EXPECT_EQ(refused.Width(), 3);
}

// Offered the way another program's picture reaches us under X (Qt decodes
// the bytes whole when asked for the offer's image): the bombs are refused
// by the bounded readers and the offer is never asked to decode, for the
// paste and for the size the New dialog shows; a sound picture pastes and
// gives its size from the header, again without the offer decoding.
TEST(ClipboardPictures, ConvertingOffersAreNeverAskedForTheirImage) {
  const QByteArray good = Fixture("paste_81x81.png");
  for (const char* bomb : kPngBombs) {
    ConvertingOffer offer("image/png", Fixture(bomb));
    ASSERT_TRUE(offer.hasImage());
    TPX out(3, 2);
    EXPECT_FALSE(ClipboardPictureFor(offer, 200, 200, out)) << bomb;
    EXPECT_EQ(out.Width(), 3);
    EXPECT_FALSE(ClipboardPictureSize(offer).has_value()) << bomb;
    EXPECT_EQ(offer.Conversions(), 0) << bomb;
  }
  // An encoded format no bounded reader knows is refused as well.
  ConvertingOffer gif("image/gif", good);
  TPX out(3, 2);
  EXPECT_FALSE(ClipboardPictureFor(gif, 200, 200, out));
  EXPECT_FALSE(ClipboardPictureSize(gif).has_value());
  EXPECT_EQ(gif.Conversions(), 0);

  ConvertingOffer sound("image/png", good);
  ASSERT_TRUE(ClipboardPictureFor(sound, 40, 30, out));
  EXPECT_EQ(out.Width(), 40);
  EXPECT_EQ(ClipboardPictureSize(sound), QSize(81, 81));
  EXPECT_EQ(sound.Conversions(), 0);
}

// The size from each format's header alone, bounded as the paste is: a
// header beyond the cap or cut short gives none.
TEST(ClipboardPictures, SizeComesFromTheHeader) {
  TPX picture(7, 5);
  picture.Fill(0xFF102030);
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(EncodeJPEG(picture, 80, jpeg));
  const QByteArray bmp = FromBytes(EncodeBMP(picture));
  EXPECT_EQ(PictureBytesSize(FromBytes(jpeg), "image/jpeg"), QSize(7, 5));
  EXPECT_EQ(PictureBytesSize(bmp, "image/bmp"), QSize(7, 5));
  EXPECT_EQ(PictureBytesSize(bmp, "image/x-bmp"), QSize(7, 5));
  EXPECT_EQ(PictureBytesSize(Fixture("paste_81x81.png"), "image/png"), QSize(81, 81));
  // A JPEG header declaring 60000 x 60000 (beyond the cap), one cut inside
  // its first marker, and bytes that are not a JPEG.
  QByteArray huge = FromBytes(jpeg);
  const qsizetype sof = huge.indexOf("\xFF\xC0");
  ASSERT_GT(sof, 0);
  for (int at : {5, 7}) huge[sof + at] = char(0xEA), huge[sof + at + 1] = char(0x60);
  EXPECT_FALSE(PictureBytesSize(huge, "image/jpeg").isValid());
  EXPECT_FALSE(PictureBytesSize(FromBytes(jpeg).left(5), "image/jpeg").isValid());
  EXPECT_FALSE(PictureBytesSize(bmp, "image/jpeg").isValid());
  EXPECT_FALSE(PictureBytesSize(Png(100000, 100000, Chunk("IEND", "", 0)), "image/png").isValid());
}
