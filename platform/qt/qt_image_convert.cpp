#include "platform/qt/qt_image_convert.h"

#include <QImageReader>
#include <algorithm>
#include <cstring>

#include "engine/picture_files.h"
#include "engine/px.h"

void CopyFromImage(TPX& image, const QImage& picture, int W, int H) {
  image.SetSize(W, H);
  const int w = image.Width(), h = image.Height();
  // Premultiplied and indexed formats are converted to plain 0xAARRGGBB words
  // first; ARGB32 and RGB32 already are.
  QImage source = picture;
  if (source.format() != QImage::Format_ARGB32 && source.format() != QImage::Format_RGB32) {
    source = source.convertToFormat(QImage::Format_ARGB32);
  }
  const int copyW = std::clamp(source.width(), 0, w), copyH = std::clamp(source.height(), 0, h);
  for (int y = 0; y < h; ++y) {
    uint32_t* dst = image.Row(y);
    int x = 0;
    if (y < copyH) {
      const auto* src = reinterpret_cast<const uint32_t*>(source.constScanLine(y));
      for (; x < copyW; ++x) dst[x] = src[x] | 0xFF000000u;
    }
    for (; x < w; ++x) dst[x] = 0xFF000000u;
  }
}

QImage ToQImage(const TPX& image) {
  QImage result(image.Width(), image.Height(), QImage::Format_ARGB32);
  for (int y = 0; y < image.Height(); ++y) {
    std::memcpy(result.scanLine(y), image.Row(y), static_cast<size_t>(image.Width()) * 4);
  }
  return result;
}

void AllowPicturesUpToCap() {
  // Qt counts the decoded image's bytes in MiB; allow 32-bit pixels up to
  // the cap and leave room for readers that decode wider first.
  const int64_t mib = kMaxPicturePixels * 4 / (1024 * 1024);
  QImageReader::setAllocationLimit(static_cast<int>(mib * 2));
}
