// The headless replay helper on stored documents, run as its own process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "app/support/stored_files.h"
#include "engine/event_file.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/paper.h"
#include "engine/stroke.h"

namespace {

QString Tool() {
  return QCoreApplication::applicationDirPath() + "/../tools/quillorama-replay";
}

// A document file whose NoPixels flag is set reads as one blank layer over
// its paper colour, with its events.
TEST(ReplayTool, OpensADocumentFileWithoutPixels) {
  QTemporaryDir dir;
  const QString input = dir.filePath("nopixels.wpb");
  QFile out(input);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(NoPixelsDocument());
  out.close();
  const QString bmp = dir.filePath("shown.bmp");

  QProcess tool;
  tool.start(Tool(), {input, bmp});
  ASSERT_TRUE(tool.waitForFinished(30000)) << Tool().toStdString();
  const QByteArray said = tool.readAllStandardOutput();
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  EXPECT_TRUE(said.contains("size 40x30, 1 layers")) << said.toStdString();
  EXPECT_TRUE(said.contains("packets 3")) << said.toStdString();
  const QImage shown(bmp);
  ASSERT_EQ(shown.size(), QSize(40, 30));
  EXPECT_EQ(shown.pixel(8, 8) & 0xFFFFFF, 0x336699u);
}

// An event file replays headless to the picture a shown replay composes
// step by step: the hash the tool prints is that picture's.
TEST(ReplayTool, HashesTheReplayedPictureOfAnEventFile) {
  TEventPacket events;
  events.AddNewPaper(90, 70);
  events.AddPaperColor(0xE0, 0xD0, 0xC0);
  events.AddFillRect(0, 10, 10, 40, 30, 0x20, 0x60, 0xA0);
  TStroke pen;
  pen.SetKind(bkPen);
  pen.SetColor(0x802010);
  pen.SetWidth(6);
  ApplyRecordedSettings(pen);
  events.AddStrokeBegin(pen, 5, 60, 0.5f);
  for (int i = 1; i < 12; ++i) events.AddStrokePoint(5.0f + 7 * i, 60.0f - 4 * i, 0.8f);
  events.AddStrokePoint(85, 10, 0);
  events.AddStrokeEnd();
  events.AddNewLayer(1);
  events.AddFillRect(1, 30, 20, 50, 40, 0x30, 0x10, 0x00);
  events.AddEndMark();
  QTemporaryDir dir;
  const QString input = dir.filePath("drawn.wpe");
  ASSERT_TRUE(SaveToFile(events, input.toStdString()));

  // The same stream replayed and composed step by step, as a window does.
  events.Buffer.SetReadPos(0);
  TPaper shown;
  TStroke brush;
  bool refresh = false;
  uint16_t code = 0;
  while (PlayEvent(shown, events, brush, nullptr, refresh, code))
    if (refresh) shown.RecompositeAll();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (int y = 0; y < shown.Height(); ++y)
    for (int x = 0; x < shown.Width(); ++x) {
      const TPixel p = shown.Composite.GetPixel(x, y);
      const char rgb[3] = {char(p >> 16), char(p >> 8), char(p)};
      hash.addData(QByteArrayView(rgb, 3));
    }

  QProcess tool;
  tool.start(Tool(), {input});
  ASSERT_TRUE(tool.waitForFinished(30000)) << Tool().toStdString();
  const QByteArray said = tool.readAllStandardOutput();
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  EXPECT_TRUE(said.contains("sha256 " + hash.result().toHex())) << said.toStdString();
  EXPECT_TRUE(said.contains("size 90x70, 2 layers")) << said.toStdString();
  EXPECT_TRUE(said.contains("packets 6")) << said.toStdString();
}

}  // namespace
