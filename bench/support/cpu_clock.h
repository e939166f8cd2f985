// What a multi-threaded benchmark reports beside Google Benchmark's own
// figures: Google Benchmark's CPU time and its rates count the calling
// thread only, so a pass spread over the workers looks cheaper than it is.
// The process CPU clock counts every thread.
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

// Counts the process CPU of the timed part of a benchmark loop: Pause and
// Resume stand for the state's PauseTiming and ResumeTiming and stop the
// count with them. The destructor reports "cpu_all_threads_ms" per
// iteration, the figure to set beside the real (wall) time.
class AllThreadsCpu {
 public:
  explicit AllThreadsCpu(benchmark::State& state) : state_(state) {}
  AllThreadsCpu(const AllThreadsCpu&) = delete;
  AllThreadsCpu& operator=(const AllThreadsCpu&) = delete;
  // Call once, as the first thing inside the loop of the first iteration
  // (or before the loop: Google Benchmark starts its timer there).
  void Start() {
    if (!running_) from_ = ProcessCpuSeconds(), running_ = true;
  }
  void Pause() {
    state_.PauseTiming();
    Stop();
  }
  void Resume() {
    Start();
    state_.ResumeTiming();
  }
  void Stop() {
    if (running_) total_ += ProcessCpuSeconds() - from_, running_ = false;
  }
  ~AllThreadsCpu() {
    Stop();
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state_.iterations(), 1));
    state_.counters["cpu_all_threads_ms"] = total_ * 1e3 / n;
  }

 private:
  benchmark::State& state_;
  double from_ = 0, total_ = 0;
  bool running_ = false;
};

// The median of a list of figures (0 for none).
inline double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
