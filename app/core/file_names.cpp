#include "app/core/file_names.h"

#include <unistd.h>

#include <QByteArrayView>
#include <QDir>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // + a byte 0x80..0xFF

// The length of the valid UTF-8 sequence at p (n bytes left), 0 when the
// byte there starts none.
int Utf8SequenceAt(const uint8_t* p, qsizetype n) {
  const uint8_t b = p[0];
  if (b < 0x80) return 1;
  int length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (n < length || p[1] < low || p[1] > high) return 0;
  for (int k = 2; k < length; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

QString FileNameFromBytes(const QByteArray& bytes) {
  if (QByteArrayView(bytes).isValidUtf8()) return QString::fromUtf8(bytes);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  const qsizetype n = bytes.size();
  QString name;
  name.reserve(n);
  qsizetype run = 0;  // start of the valid run being gathered
  qsizetype i = 0;
  while (i < n) {
    const int length = Utf8SequenceAt(p + i, n - i);
    if (length > 0) {
      i += length;
      continue;
    }
    name += QString::fromUtf8(bytes.constData() + run, i - run);
    name += QChar(static_cast<char16_t>(kEscapeBase + p[i]));
    run = ++i;
  }
  name += QString::fromUtf8(bytes.constData() + run, n - run);
  return name;
}

QByteArray FileNameBytes(const QString& name) {
  QByteArray bytes;
  bytes.reserve(name.size());
  const qsizetype n = name.size();
  qsizetype run = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = name[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(name[i + 1].unicode())) {
      ++i;  // a pair: a character of its own
      continue;
    }
    if (c < kEscapeBase + 0x80 || c > kEscapeBase + 0xFF) continue;
    bytes += QStringView(name).mid(run, i - run).toUtf8();
    bytes += static_cast<char>(c - kEscapeBase);
    run = i + 1;
  }
  bytes += QStringView(name).mid(run).toUtf8();
  return bytes;
}

std::filesystem::path FileSystemPath(const QString& name) {
  const QByteArray bytes = FileNameBytes(name);
  return std::filesystem::path(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
}

QString AbsoluteFileName(const QString& name) {
  if (name.startsWith(QLatin1Char('/'))) return QDir::cleanPath(name);
  // The working folder's own bytes: it may have a name Qt cannot hold too.
  std::vector<char> folder(4096);
  while (!::getcwd(folder.data(), folder.size())) {
    if (errno != ERANGE || folder.size() > (size_t{1} << 20)) return name;
    folder.resize(folder.size() * 2);
  }
  // Qt's cleaning works on the text alone, so the kept bytes stay.
  return QDir::cleanPath(FileNameFromBytes(QByteArray(folder.data())) + QLatin1Char('/') + name);
}

bool FileExists(const QString& name) {
  std::error_code error;
  return !name.isEmpty() && std::filesystem::exists(FileSystemPath(name), error);
}
