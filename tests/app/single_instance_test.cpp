#include "app/core/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "support/local_flood.h"

namespace {

// Child processes start slowly under the sanitizers on a loaded machine: every
// wait is for the event itself, with a deadline only a hang reaches.
constexpr int kDeadlineMs = 60000;

QString Probe() {
  return QCoreApplication::applicationDirPath() + "/../tools/quillorama-instance-probe";
}

// Starts the probe as the first copy and waits for it to say so.
void StartFirst(QProcess& first, const QString& folder) {
  first.start(Probe(), {folder});
  ASSERT_TRUE(first.waitForStarted(kDeadlineMs)) << Probe().toStdString();
  QDeadlineTimer deadline(kDeadlineMs);
  while (!first.canReadLine() && !deadline.hasExpired())
    first.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
  ASSERT_EQ(first.readLine().trimmed(), "FIRST");
}

// The next whole line the process prints; a line may come in pieces.
QByteArray NextLine(QProcess& p) {
  QDeadlineTimer deadline(kDeadlineMs);
  while (!p.canReadLine() && !deadline.hasExpired())
    p.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
  return p.readLine().trimmed();
}

TEST(SingleInstanceProcesses, SecondCopyHandsOverAbsolutePathAndExits) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("run");
  QProcess first;
  StartFirst(first, folder);

  // Started from another working directory with a relative name: the first
  // copy must get the name resolved where the second copy was started.
  QDir(tmp.path()).mkdir("elsewhere");
  QProcess second;
  second.setWorkingDirectory(tmp.filePath("elsewhere"));
  second.start(Probe(), {folder, "x.wpb"});
  ASSERT_TRUE(second.waitForFinished(kDeadlineMs));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(second.readAll().trimmed(), "SECOND");
  EXPECT_EQ(NextLine(first),
            "FILE " + QFileInfo(tmp.filePath("elsewhere/x.wpb")).absoluteFilePath().toUtf8());

  QProcess third;
  third.start(Probe(), {folder});
  ASSERT_TRUE(third.waitForFinished(kDeadlineMs));
  EXPECT_EQ(third.readAll().trimmed(), "SECOND");
  EXPECT_EQ(NextLine(first), "FRONT");

  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  first.kill();
  first.waitForFinished(kDeadlineMs);
}

TEST(SingleInstanceProcesses, KilledFirstCopyLeavesNoBlockingLock) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("run");
  {
    QProcess first;
    StartFirst(first, folder);
    first.kill();  // no clean-up: lock file and socket stay behind
    ASSERT_TRUE(first.waitForFinished(kDeadlineMs));
  }
  ASSERT_TRUE(QFileInfo::exists(folder + "/instance.lock"));
  QProcess next;
  StartFirst(next, folder);
  QProcess second;
  second.start(Probe(), {folder, "/tmp/a.wpb"});
  ASSERT_TRUE(second.waitForFinished(kDeadlineMs));
  EXPECT_EQ(second.readAll().trimmed(), "SECOND");
  EXPECT_EQ(NextLine(next), "FILE /tmp/a.wpb");
  next.kill();
  next.waitForFinished(kDeadlineMs);
}

TEST(SingleInstance, NobodyListeningEndsQuietly) {
  QTemporaryDir tmp;
  ASSERT_TRUE(SingleInstance::PrepareFolder(tmp.filePath("run")));
  EXPECT_FALSE(SingleInstance::HandOver(tmp.filePath("run"), "/tmp/x", 300));
}

TEST(SingleInstance, OnlyOneHolderPerFolder) {
  QTemporaryDir tmp;
  SingleInstance a(tmp.filePath("run"));
  SingleInstance b(tmp.filePath("run"));
  EXPECT_TRUE(a.BecomeFirst());
  EXPECT_FALSE(b.BecomeFirst());
}

TEST(SingleInstance, RefusesFolderOfAnotherKindOrLink) {
  QTemporaryDir tmp;
  QFile f(tmp.filePath("file"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_FALSE(SingleInstance::PrepareFolder(tmp.filePath("file")));
  QDir(tmp.path()).mkdir("real");
  QFile::link(tmp.filePath("real"), tmp.filePath("link"));
  EXPECT_FALSE(SingleInstance::PrepareFolder(tmp.filePath("link")));
}

TEST(SingleInstance, OversizedMessageIsRefused) {
  QTemporaryDir tmp;
  SingleInstance first(tmp.filePath("run"));
  ASSERT_TRUE(first.BecomeFirst());
  QSignalSpy files(&first, &SingleInstance::FileHandedOver);
  QLocalSocket socket;
  socket.connectToServer(first.SocketPath());
  ASSERT_TRUE(socket.waitForConnected(kDeadlineMs));
  const quint32 huge = SingleInstance::kMaxMessage + 1;
  QByteArray frame(reinterpret_cast<const char*>(&huge), 4);
  frame += QByteArray(1000, 'a');
  socket.write(frame);
  socket.flush();
  // The first copy drops the connection once it has seen the length.
  // (The first copy lives in this process: its events need the loop.)
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return socket.state() != QLocalSocket::ConnectedState; }, kDeadlineMs));
  EXPECT_EQ(files.count(), 0);
  EXPECT_NE(socket.state(), QLocalSocket::ConnectedState);

  // A well-formed hand-over still works afterwards, text up to the NUL.
  QLocalSocket good;
  good.connectToServer(first.SocketPath());
  ASSERT_TRUE(good.waitForConnected(kDeadlineMs));
  const QByteArray text("/p/q.wpb\0junk", 13);
  const quint32 len = static_cast<quint32>(text.size());
  good.write(QByteArray(reinterpret_cast<const char*>(&len), 4) + text);
  good.flush();
  ASSERT_TRUE(files.wait(kDeadlineMs));
  EXPECT_EQ(files.at(0).at(0).toString(), "/p/q.wpb");
}

// 5000 connections of this user, each with a hand-over one byte short of
// its stated length, all left open: only a few are served at once, the rest
// are closed unread, so they hold almost nothing; the unfinished ones are
// dropped after the time limit, and a proper hand-over works afterwards.
TEST(SingleInstance, UnfinishedHandOversAreBoundedInNumberAndTime) {
  QTemporaryDir tmp;
  SingleInstance first(tmp.filePath("run"));
  ASSERT_TRUE(first.BecomeFirst());
  first.Peers().UnfinishedMs = 1000;
  QSignalSpy files(&first, &SingleInstance::FileHandedOver);
  const quint32 length = SingleInstance::kMaxMessage;
  QByteArray unfinished(reinterpret_cast<const char*>(&length), 4);
  unfinished += QByteArray(int(length) - 1, 'a');
  const int64_t before = ResidentBytes();
  std::vector<int> peers = FloodLocalSocket(first.SocketPath(), 5000, unfinished);
  EXPECT_EQ(peers.size(), 5000u);
  const int64_t grown = ResidentBytes() - before;
  EXPECT_LE(first.Peers().OpenCount(), TLocalPeers::kMaxOpen);
  // 5000 messages of 64 KiB held would be 320 MB (some 650 MB measured
  // under the sanitizers); the refused sockets themselves cost far less.
  EXPECT_LT(grown, 128 << 20) << grown;
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.Peers().OpenCount() == 0; }, kDeadlineMs));
  CloseAll(peers);
  EXPECT_EQ(files.count(), 0);
  QLocalSocket good;
  good.connectToServer(first.SocketPath());
  ASSERT_TRUE(good.waitForConnected(kDeadlineMs));
  const QByteArray text("/p/q.wpb");
  const quint32 len = static_cast<quint32>(text.size());
  good.write(QByteArray(reinterpret_cast<const char*>(&len), 4) + text);
  good.flush();
  ASSERT_TRUE(files.wait(kDeadlineMs));
  EXPECT_EQ(files.at(0).at(0).toString(), "/p/q.wpb");
}

}  // namespace
