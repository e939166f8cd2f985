#include "platform/qt/qt_cursors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QWidget>
#include <chrono>
#include <future>

namespace {
// A Windows cursor file: an icon file written by Qt, retyped as a cursor with
// the hotspot in the directory entry.
QByteArray CursorFile(int hx, int hy) {
  QImage img(32, 32, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  img.setPixel(hx, hy, 0xFF000000);
  QBuffer buf;
  buf.open(QIODevice::WriteOnly);
  QImageWriter writer(&buf, "ico");
  EXPECT_TRUE(writer.write(img));
  QByteArray data = buf.data();
  data[2] = 2;
  data[10] = static_cast<char>(hx);
  data[11] = 0;
  data[12] = static_cast<char>(hy);
  data[13] = 0;
  return data;
}

QString Write(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
  return path;
}
}  // namespace

TEST(QtCursors, SlotsAndCursorFile) {
  QtCursorTable table(kStandardCursorSize);
  EXPECT_EQ(table.Get(cursor::Hand).shape(), Qt::PointingHandCursor);
  EXPECT_EQ(table.Get(cursor::Move).shape(), Qt::SizeAllCursor);
  EXPECT_EQ(table.Get(cursor::Cross).shape(), Qt::CrossCursor);
  EXPECT_EQ(table.Get(cursor::Pen).shape(), Qt::BitmapCursor);
  EXPECT_EQ(table.Get(99).shape(), Qt::ArrowCursor);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(table.LoadCursorFile(cursor::Pen, Write(dir, "MYPOINT.CUR", CursorFile(3, 7))));
  EXPECT_EQ(table.Get(cursor::Pen).hotSpot(), QPoint(3, 7));

  // Not cursors: the slot keeps what it had.
  const QByteArray bad[] = {QByteArray(), QByteArray(22, '\0'), QByteArray("BM....garbage"),
                            CursorFile(1, 1).left(30)};
  int i = 0;
  for (const QByteArray& bytes : bad) {
    const QString path = Write(dir, ("bad" + std::to_string(i++) + ".cur").c_str(), bytes);
    EXPECT_FALSE(table.LoadCursorFile(cursor::Pen, path)) << i;
  }
  EXPECT_FALSE(table.LoadCursorFile(cursor::Pen, dir.filePath("missing.cur")));
  EXPECT_EQ(table.Get(cursor::Pen).hotSpot(), QPoint(3, 7));
}

// A FIFO in the cursor file's place (nobody writing to it) is refused at
// once instead of holding up start-up; a directory too.
TEST(QtCursors, CursorFileThatIsNoRegularFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fifo = dir.filePath("MYPOINT.CUR");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QtCursorTable table(kStandardCursorSize);
  // Run on a thread so that a blocking open fails the test instead of
  // hanging it.
  QCursor read;
  auto result = std::async(std::launch::async, [&] { return ReadCursorFile(fifo, &read, 1.0); });
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Unblock the open so the thread can finish, then fail.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    result.wait();
    FAIL() << "opening a FIFO blocked";
  }
  EXPECT_FALSE(result.get());
  EXPECT_FALSE(table.LoadCursorFile(cursor::Pen, dir.path()));
  EXPECT_EQ(table.Get(cursor::Pen).shape(), Qt::BitmapCursor);
}

// The desktop's cursor size: XCURSOR_SIZE when it is one, else the
// standard size at the screen's scale factor.
TEST(QtCursors, DesktopCursorSize) {
  struct Case {
    const char* env;
    double ratio;
    int size;
  };
  const Case cases[] = {{"48", 1.0, 48},    {"32", 2.0, 32},   {nullptr, 2.0, 48},
                        {nullptr, 1.5, 36}, {"", 1.0, 24},     {"big", 1.0, 24},
                        {"4", 1.0, 24},     {"48px", 2.0, 48}, {"9999", 1.0, 24},
                        {nullptr, 0.0, 24}};
  for (const Case& c : cases)
    EXPECT_EQ(DesktopCursorSize(c.env, c.ratio), c.size)
        << (c.env ? c.env : "unset") << " " << c.ratio;
}

// Our cursors at the desktop's size: drawn anew, or scaled from the file,
// the hot spot following.
TEST(QtCursors, FollowTheDesktopCursorSize) {
  QTemporaryDir dir;
  const QString file = Write(dir, "MYPOINT.CUR", CursorFile(3, 7));
  struct Case {
    int desktop;
    int side;
    QPoint penHot, fileHot;
  };
  const Case cases[] = {
      {24, 32, {15, 15}, {3, 7}}, {48, 64, {30, 30}, {6, 14}}, {36, 48, {22, 22}, {4, 10}}};
  for (const Case& c : cases) {
    QtCursorTable table(c.desktop);
    const QCursor pen = table.Get(cursor::Pen);
    EXPECT_EQ(pen.pixmap().size(), QSize(c.side, c.side)) << c.desktop;
    EXPECT_EQ(pen.hotSpot(), c.penHot) << c.desktop;
    EXPECT_EQ(table.Get(cursor::Spoit).pixmap().size(), QSize(c.side, c.side));
    // The pen cross is drawn with lines as thick as the size asks: a 1-pixel
    // black line at the standard size, two pixels at twice it.
    const QImage art = pen.pixmap().toImage();
    int black = 0;
    for (int x = 0; x < art.width(); ++x)
      black += qAlpha(art.pixel(x, c.penHot.y())) == 255 && qRed(art.pixel(x, c.penHot.y())) < 64;
    EXPECT_GE(black, c.side / 4) << c.desktop;
    ASSERT_TRUE(table.LoadCursorFile(cursor::Pen, file));
    EXPECT_EQ(table.Get(cursor::Pen).pixmap().size(), QSize(c.side, c.side)) << c.desktop;
    EXPECT_EQ(table.Get(cursor::Pen).hotSpot(), c.fileHot) << c.desktop;
  }
}

TEST(QtCursors, WidgetTargetAndHourglass) {
  QtCursorTable table;
  QWidget w;
  QtWidgetCursor target(w, table);
  target.SetCursorSlot(cursor::Move);
  EXPECT_EQ(w.cursor().shape(), Qt::SizeAllCursor);

  QtBusyCursor busy;
  {
    ScopedBusyCursor outer;
    ScopedBusyCursor inner;
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
