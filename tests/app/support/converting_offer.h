// A clipboard offer as another program's looks under X or Wayland: encoded
// picture bytes under their MIME types, and "application/x-qt-image" among
// the formats, which Qt answers by decoding those bytes whole with its own
// readers. Counts how often it was asked to decode, the step that must never
// happen for another program's bytes.
#pragma once
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

class ConvertingOffer : public QMimeData {
 public:
  ConvertingOffer() = default;
  ConvertingOffer(const char* format, const QByteArray& bytes) { Offer(format, bytes); }

  void Offer(const QString& format, const QByteArray& bytes) {
    offered_.push_back({format, bytes});
  }
  // Times the offer made its image by decoding.
  int Conversions() const { return conversions_; }

  QStringList formats() const override {
    QStringList list;
    for (const auto& [format, bytes] : offered_) list << format;
    if (!offered_.empty()) list << QStringLiteral("application/x-qt-image");
    return list;
  }
  bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
    if (mimeType == QLatin1String("application/x-qt-image")) {
      // As Qt's platform offers convert: the first picture, decoded whole.
      ++conversions_;
      for (const auto& [format, bytes] : offered_) {
        const QImage image = QImage::fromData(bytes);
        if (!image.isNull()) return image;
      }
      return QVariant(type);
    }
    for (const auto& [format, bytes] : offered_)
      if (format == mimeType) return bytes;
    return QVariant();
  }

 private:
  std::vector<std::pair<QString, QByteArray>> offered_;
  mutable int conversions_ = 0;
};

#ifdef QUILL_TEST_DATA
// The PNG bombs under tests/data: a text chunk declaring 1.25 GiB in 44
// bytes, an international text chunk declaring 2 GiB in 68.
inline constexpr const char* kPngBombs[] = {"png_text_chunk_bomb.png", "png_itxt_chunk_bomb.png"};

// A file under tests/data, empty when it cannot be read.
inline QByteArray TestDataFile(const char* name) {
  QFile file(QStringLiteral(QUILL_TEST_DATA "/") + QString::fromUtf8(name));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
#endif
