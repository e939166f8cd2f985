#include "app/windows/image_convert.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <cstring>
#include <mutex>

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

namespace {

uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The top-left width x height of a decoded picture, top row first.
QImage TopLeftOf(const TPX& picture, int width, int height) {
  const int w = std::min(picture.Width(), width), h = std::min(picture.Height(), height);
  QImage part(w, h, QImage::Format_RGB32);
  if (part.isNull()) return {};
  for (int y = 0; y < h; ++y) {
    std::memcpy(part.scanLine(y), picture.Row(y), static_cast<size_t>(w) * 4);
  }
  return part;
}

}  // namespace

bool IsPngBounded(const QByteArray& bytes) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  const size_t size = static_cast<size_t>(bytes.size());
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return false;
  size_t at = 8;
  bool first = true;
  // Every chunk is a length, a type, the data and a CRC.
  while (at < size) {
    if (size - at < 12) return false;
    const uint32_t length = Big32(data + at);
    if (length > 0x7FFFFFFFu || length > size - at - 12) return false;
    const uint8_t* type = data + at + 4;
    if (first) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
      if (!IsPictureSizeAllowed(Big32(type + 4), Big32(type + 8))) return false;
      first = false;
    }
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    at += 12 + size_t{length};
  }
  return !first;
}

namespace {

// The frame size of a JPEG from its start-of-frame marker, walking the
// markers before it by their lengths; nothing past the header is read.
QSize JpegHeaderSize(const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  const size_t size = static_cast<size_t>(bytes.size());
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return {};
  size_t at = 2;
  while (at + 4 <= size) {
    // Bytes between markers are passed over, as libjpeg does.
    if (data[at] != 0xFF) {
      ++at;
      continue;
    }
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
      at += 2;
      continue;
    }
    const size_t length = size_t{data[at + 2]} << 8 | data[at + 3];
    if (length < 2 || length > size - at - 2) return {};
    // SOF0..SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 8) return {};
      const int h = data[at + 5] << 8 | data[at + 6], w = data[at + 7] << 8 | data[at + 8];
      if (w <= 0 || h <= 0 || !IsPictureSizeAllowed(w, h)) return {};
      return QSize(w, h);
    }
    // The scan starts without a frame before it, or the image ends.
    if (marker == 0xDA || marker == 0xD9) return {};
    at += 2 + length;
  }
  return {};
}

}  // namespace

QSize PictureBytesSize(const QByteArray& bytes, const QString& mimeType) {
  if (bytes.isEmpty()) return {};
  if (mimeType == QLatin1String("image/jpeg")) return JpegHeaderSize(bytes);
  if (mimeType == QLatin1String("image/png")) {
    // The same walk the paste makes before libpng sees a byte; IHDR's
    // width and height follow the signature and the chunk's length and type.
    if (!IsPngBounded(bytes)) return {};
    const auto* ihdr = reinterpret_cast<const uint8_t*>(bytes.constData()) + 16;
    return QSize(static_cast<int>(Big32(ihdr)), static_cast<int>(Big32(ihdr + 4)));
  }
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "bmp");
  reader.setAutoDetectImageFormat(false);
  const QSize size = reader.size();
  if (!size.isValid() || !IsPictureSizeAllowed(size.width(), size.height())) return {};
  return size;
}

QImage ReadPictureBytes(const QByteArray& bytes, const QString& mimeType, int width, int height) {
  if (width <= 0 || height <= 0 || bytes.isEmpty()) return {};
  if (mimeType == QLatin1String("image/jpeg")) {
    TPX picture;
    if (!DecodeJPEG(reinterpret_cast<const uint8_t*>(bytes.constData()),
                    static_cast<size_t>(bytes.size()), picture)) {
      return {};
    }
    return TopLeftOf(picture, width, height);
  }
  const bool png = mimeType == QLatin1String("image/png");
  if (png && !IsPngBounded(bytes)) return {};
  static std::once_flag capSet;
  std::call_once(capSet, AllowPicturesUpToCap);
  QByteArray copy = bytes;  // QBuffer wants a non-const array; this shares it
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  // The format is told, not guessed, so that bytes offered as one format
  // never reach another format's reader.
  QImageReader reader(&buffer, png ? "png" : "bmp");
  reader.setAutoDetectImageFormat(false);
  const QSize size = reader.size();
  if (!size.isValid() || !IsPictureSizeAllowed(size.width(), size.height())) return {};
  reader.setClipRect(QRect(0, 0, std::min(size.width(), width), std::min(size.height(), height)));
  return reader.read();
}
