// What several benchmarks share: the process's memory figures, and a main
// that gives Qt-using benchmarks an application (offscreen unless the
// environment chooses a platform).
#pragma once
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstring>
#include <fstream>
#include <string>

// A field of /proc/self/status ("VmRSS:", the resident set; "VmHWM:", its
// peak since the last ResetPeak), in MB.
inline double StatusMB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t len = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, len, field) == 0) return std::stod(line.substr(len + 1)) / 1024.0;
  return 0;
}
inline void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs the benchmarks inside a QApplication.
inline int RunBenchmarksWithQt(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
