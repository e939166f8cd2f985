// Runs the single-instance rule in a given folder, for the two-process test:
// the first copy prints "FIRST" and then one line per hand-over it receives
// ("FILE <path>" or "FRONT"); a later copy hands over the absolute path of
// its file, prints "SECOND" (or "NOBODY" when no copy answered) and ends.
// Usage: quillorama-instance-probe FOLDER [FILE]
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

#include "app/core/single_instance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString file =
      argc > 2 ? QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath() : QString();
  SingleInstance instance(folder);
  if (!instance.BecomeFirst()) {
    const bool answered = SingleInstance::HandOver(folder, file);
    std::printf(answered ? "SECOND\n" : "NOBODY\n");
    std::fflush(stdout);
    return 0;
  }
  QObject::connect(&instance, &SingleInstance::FileHandedOver, [](const QString& path) {
    std::printf("FILE %s\n", path.toUtf8().constData());
    std::fflush(stdout);
  });
  QObject::connect(&instance, &SingleInstance::FrontRequested, [] {
    std::printf("FRONT\n");
    std::fflush(stdout);
  });
  std::printf("FIRST\n");
  std::fflush(stdout);
  return app.exec();
}
