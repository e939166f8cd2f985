// The headless replay helper on stored documents, run as its own process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "app/support/stored_files.h"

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

}  // namespace
