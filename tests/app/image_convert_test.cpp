// Pictures between Qt's images and ours: the conversions both ways, and our
// picture files as Qt's readers (which we did not write) see them.
#include "app/windows/image_convert.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <QTemporaryDir>
#include <cstdlib>

#include "engine/picture_files.h"
#include "engine/px.h"
#include "platform/support/picture_pattern.h"

namespace {

bool Near(QRgb a, TPixel b, int tolerance) {
  return std::abs(qRed(a) - int(b >> 16 & 255)) <= tolerance &&
         std::abs(qGreen(a) - int(b >> 8 & 255)) <= tolerance &&
         std::abs(qBlue(a) - int(b & 255)) <= tolerance;
}

}  // namespace

TEST(QtImageConvert, CopyFromImageKeepsColoursAndOrientation) {
  QImage picture(3, 2, QImage::Format_ARGB32);
  picture.fill(0x20406080);
  picture.setPixel(0, 0, 0x80C86432);  // translucent: the colour bytes must survive
  TPX image;
  CopyFromImage(image, picture, 4, 3);  // larger than the picture
  ASSERT_EQ(image.Width(), 4);
  ASSERT_EQ(image.Height(), 3);
  EXPECT_EQ(image.GetPixel(0, 0), 0xFFC86432u);
  EXPECT_EQ(image.GetPixel(2, 1), 0xFF406080u);
  EXPECT_EQ(image.GetPixel(3, 0), 0xFF000000u);  // beyond the picture
  EXPECT_EQ(image.GetPixel(0, 2), 0xFF000000u);

  // Other formats go through plain ARGB: a grey indexed picture, and an
  // opaque premultiplied one.
  QImage grey(2, 2, QImage::Format_Grayscale8);
  grey.fill(0);
  grey.setPixel(1, 0, qRgb(200, 200, 200));
  CopyFromImage(image, grey, 2, 2);
  EXPECT_EQ(image.GetPixel(1, 0), 0xFFC8C8C8u);
  EXPECT_EQ(image.GetPixel(0, 1), 0xFF000000u);
  QImage premultiplied(2, 2, QImage::Format_ARGB32_Premultiplied);
  premultiplied.fill(0xFF102030);
  CopyFromImage(image, premultiplied, 1, 1);
  EXPECT_EQ(image.Width(), 1);
  EXPECT_EQ(image.GetPixel(0, 0), 0xFF102030u);

  const QImage back = ToQImage(TestPattern(5, 3));
  EXPECT_EQ(back.pixel(0, 0), kRed);
  EXPECT_EQ(back.pixel(4, 2), kBlue);
}

// Our files as Qt's own readers see them: right way up, right colours.
TEST(PictureFilesQt, OtherReadersReadOurFiles) {
  QTemporaryDir dir;
  const std::string bmpPath = dir.filePath("p.bmp").toStdString();
  const std::string jpgPath = dir.filePath("p.jpg").toStdString();
  const TPX image = TestPattern(9, 7);
  ASSERT_TRUE(SaveToBMPFile(image, bmpPath));
  QImageReader bmpReader(QString::fromStdString(bmpPath));
  EXPECT_EQ(bmpReader.format(), "bmp");
  const QImage bmp = bmpReader.read();
  ASSERT_EQ(bmp.size(), QSize(9, 7));
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) EXPECT_EQ(bmp.pixel(x, y), Expected(image, x, y)) << x << "," << y;
  }

  TPX blocks;
  blocks.SetSize(48, 32);
  blocks.Fill(0xFF808080);
  blocks.FillRect(0, 0, 16, 16, kRed);
  blocks.FillRect(32, 16, 16, 16, kBlue);
  ASSERT_TRUE(SaveToJPEGFile(blocks, jpgPath, 100));
  QImageReader jpgReader(QString::fromStdString(jpgPath));
  EXPECT_EQ(jpgReader.format(), "jpeg");
  const QImage jpg = jpgReader.read();
  ASSERT_EQ(jpg.size(), QSize(48, 32));
  EXPECT_TRUE(Near(jpg.pixel(4, 4), kRed, 3));
  EXPECT_TRUE(Near(jpg.pixel(43, 27), kBlue, 3));
  EXPECT_TRUE(Near(jpg.pixel(43, 4), 0xFF808080, 3));
}

// 6000 x 6000 is above Qt's default allocation limit; within our cap it reads.
TEST(PictureFilesQt, LargePictureReadsOnceTheLimitIsRaised) {
  QTemporaryDir dir;
  const QString path = dir.filePath("big.bmp");
  TPX image;
  image.SetSize(6000, 6000);
  image.Fill(0xFF336699);
  image.SetPixel(0, 0, kRed);
  ASSERT_TRUE(SaveToBMPFile(image, path.toStdString()));
  AllowPicturesUpToCap();
  QImageReader reader(path);
  const QImage big = reader.read();
  ASSERT_FALSE(big.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(big.pixel(0, 0), kRed);
  EXPECT_EQ(big.pixel(5999, 5999), 0xFF336699u);

  TPX back;
  CopyFromImage(back, big, 5000, 5000);  // the import crops to 5000
  EXPECT_EQ(back.GetPixel(0, 0), kRed);
  EXPECT_EQ(back.GetPixel(4999, 4999), 0xFF336699u);
}
