// The CPU of every thread, for benchmarks that time their parts by hand.
// Google Benchmark's CPU time and its rates count the calling thread only, so
// a pass spread over the workers looks cheaper than it is: benchmarks timed
// by Google Benchmark register with UseRealTime and MeasureProcessCPUTime
// (wall time beside the CPU of all threads); those that time their parts
// themselves read this clock.
#pragma once
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <vector>

// CPU seconds of every thread of the process so far.
inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The median of a list of figures (0 for none).
inline double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
