#include "platform/qt/qt_cursors.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QWidget>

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
  QtCursorTable table;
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
