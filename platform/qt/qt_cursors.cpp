#include "platform/qt/qt_cursors.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/regular_file.h"
#include "platform/truncate.h"

namespace {
// Cursor files are a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxCursorFileBytes = 1 << 20;

uint16_t Word(const QByteArray& b, int at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

QCursor Cursor(const QPixmap& pm, std::pair<int, int> hot) {
  return QCursor(pm, hot.first, hot.second);
}

int Scaled(int v, double scale) {
  return TruncI(v * scale + 0.5);
}

// Stand-ins for the cursor artwork: 32 x 32 at the standard size, black on
// a white outline, drawn at the desktop's size so they stay sharp.
QCursor Drawn(int slot, double scale) {
  const int side = Scaled(kCursorArtSize, scale);
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.scale(scale, scale);
  auto hot = [scale](int x, int y) { return std::pair{TruncI(x * scale), TruncI(y * scale)}; };
  auto outlined = [&p](auto draw) {
    p.setPen(QPen(Qt::white, 3));
    draw();
    p.setPen(QPen(Qt::black, 1));
    draw();
  };
  switch (slot) {
    case cursor::ZoomIn:
    case cursor::ZoomOut:
      outlined([&] {
        p.drawEllipse(2, 2, 16, 16);
        p.drawLine(16, 16, 28, 28);
        p.drawLine(6, 10, 14, 10);
        if (slot == cursor::ZoomIn) p.drawLine(10, 6, 10, 14);
      });
      p.end();
      return Cursor(pm, hot(10, 10));
    case cursor::Spoit:
      outlined([&] {
        p.drawLine(1, 30, 14, 17);
        p.drawLine(12, 13, 18, 19);
        p.drawEllipse(17, 6, 8, 8);
      });
      p.end();
      return Cursor(pm, hot(1, 30));
    default:  // the pen: a small cross with an open centre
      outlined([&] {
        p.drawLine(15, 8, 15, 13);
        p.drawLine(15, 17, 15, 22);
        p.drawLine(8, 15, 13, 15);
        p.drawLine(17, 15, 22, 15);
      });
      p.end();
      return Cursor(pm, hot(15, 15));
  }
}
}  // namespace

bool ReadCursorFile(const QString& path, QCursor* out, double scale) {
  // Opened without blocking and kept only as a regular file: a FIFO or a
  // device left in the cursor's place must not hold up start-up.
  const int fd =
      OpenRegularFile(std::filesystem::path(QFile::encodeName(path).toStdString()), O_RDONLY);
  if (fd < 0) return false;
  QFile f;
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  const qint64 size = f.size();
  if (size < 0 || size > kMaxCursorFileBytes) return false;
  // A read error leaves too few bytes for the directory below.
  const QByteArray data = f.read(size);
  // Directory: reserved 0, type (1 icon, 2 cursor), count; then 16-byte
  // entries whose planes and bit-count words are a cursor's hotspot.
  if (data.size() < 22 || Word(data, 0) != 0) return false;
  const uint16_t type = Word(data, 2);
  if ((type != 1 && type != 2) || Word(data, 4) == 0) return false;
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  QImage image = reader.read();
  if (image.isNull()) return false;
  int hx = type == 2 ? Word(data, 10) : image.width() / 2;
  int hy = type == 2 ? Word(data, 12) : image.height() / 2;
  if (hx >= image.width()) hx = image.width() - 1;
  if (hy >= image.height()) hy = image.height() - 1;
  if (scale != 1.0) {
    // Pixel by pixel: the artwork's hard edges stay hard.
    image = image.scaled(std::max(1, Scaled(image.width(), scale)),
                         std::max(1, Scaled(image.height(), scale)), Qt::IgnoreAspectRatio,
                         Qt::FastTransformation);
    hx = std::min(TruncI(hx * scale), image.width() - 1);
    hy = std::min(TruncI(hy * scale), image.height() - 1);
  }
  *out = QCursor(QPixmap::fromImage(image), hx, hy);
  return true;
}

int QtCursorTable::CurrentDesktopCursorSize() {
  const QByteArray size = qgetenv("XCURSOR_SIZE");
  const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                              ? QGuiApplication::primaryScreen()
                              : nullptr;
  return DesktopCursorSize(size.isEmpty() ? nullptr : size.constData(),
                           screen ? screen->devicePixelRatio() : 1.0);
}

QtCursorTable::QtCursorTable(int desktopSize) {
  if (desktopSize > 0) scale_ = double(desktopSize) / kStandardCursorSize;
  const std::pair<int, const char*> resources[] = {
      {cursor::ZoomIn, ":/cursors/PLUS.CUR"},
      {cursor::ZoomOut, ":/cursors/MINUS.CUR"},
      {cursor::Spoit, ":/cursors/SPOIT.CUR"},
      {cursor::Pen, ":/cursors/POINT2.CUR"},
  };
  for (const auto& [slot, path] : resources) {
    QCursor c;
    cursors_[slot] = ReadCursorFile(path, &c, scale_) ? c : Drawn(slot, scale_);
  }
  cursors_[cursor::Hand] = QCursor(Qt::PointingHandCursor);
  cursors_[cursor::Move] = QCursor(Qt::SizeAllCursor);
  cursors_[cursor::Cross] = QCursor(Qt::CrossCursor);
}

QCursor QtCursorTable::Get(int slot) const {
  const auto it = cursors_.find(slot);
  return it == cursors_.end() ? QCursor(Qt::ArrowCursor) : it->second;
}

void QtCursorTable::Set(int slot, const QCursor& cursor) {
  cursors_[slot] = cursor;
}

bool QtCursorTable::LoadCursorFile(int slot, const QString& path) {
  QCursor c;
  if (!ReadCursorFile(path, &c, scale_)) return false;
  cursors_[slot] = c;
  return true;
}

void QtWidgetCursor::SetCursorSlot(int slot) {
  widget_.setCursor(table_.Get(slot));
}

void QtBusyCursor::BeginBusy() {
  QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void QtBusyCursor::EndBusy() {
  QGuiApplication::restoreOverrideCursor();
}
