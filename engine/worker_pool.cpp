#include "engine/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// A bound on the pool, far above what the pieces of one picture can use.
constexpr int kMaxThreads = 256;

int DefaultCount() {
  // The cores this process may run on: taskset and container limits narrow
  // them, and more threads than that only wait for each other.
  int n = 0;
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
#endif
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, kMaxThreads);
}

thread_local bool tInsidePiece = false;

// Workers wait for a job; each job hands out indices from one counter, so a
// piece runs exactly once whichever thread takes it.
class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Runs piece(i) for every i in [0, n) on `threads` threads, the caller
  // included, when no other caller holds this lane; false, with nothing
  // run, when one does.
  bool TryRun(size_t n, int threads, const std::function<void(size_t)>& piece) {
    std::unique_lock<std::mutex> lock(run_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    {
      std::lock_guard<std::mutex> l(mutex_);
      while (static_cast<int>(threads_.size()) < threads - 1)
        threads_.emplace_back([this] { WorkerLoop(); });
      job_ = &piece;
      jobSize_ = n;
      next_.store(0);
      helpers_ = threads - 1;
      active_ = threads - 1;
      error_ = nullptr;
      ++generation_;
    }
    wake_.notify_all();
    Work();
    {
      std::unique_lock<std::mutex> l(mutex_);
      // Every piece is taken. Helpers that have not woken yet are not waited
      // for: on a busy machine a sleeping thread may not run for a while,
      // and a small job would wait on every one of them.
      active_ -= helpers_;
      helpers_ = 0;
      done_.wait(l, [this] { return active_ == 0; });
      job_ = nullptr;
    }
    if (error_) std::rethrow_exception(error_);
    return true;
  }

 private:
  void Work() {
    const bool was = tInsidePiece;
    tInsidePiece = true;
    for (size_t i = next_.fetch_add(1); i < jobSize_; i = next_.fetch_add(1)) {
      try {
        (*job_)(i);
      } catch (...) {
        std::lock_guard<std::mutex> l(mutex_);
        if (!error_) error_ = std::current_exception();
      }
    }
    tInsidePiece = was;
  }

  void WorkerLoop() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> l(mutex_);
    for (;;) {
      wake_.wait(l, [&] { return stop_ || (generation_ != seen && helpers_ > 0); });
      if (stop_) return;
      seen = generation_;
      --helpers_;
      l.unlock();
      Work();
      l.lock();
      if (--active_ == 0) done_.notify_all();
    }
  }

  std::mutex run_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(size_t)>* job_ = nullptr;
  size_t jobSize_ = 0;
  std::atomic<size_t> next_{0};
  int helpers_ = 0;
  int active_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
};

// The thread count every lane uses.
class Count {
 public:
  int Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ > 0) return count_;
    // Found once: the affinity of a running program rarely changes, and
    // asking for it on every ParallelFor would cost a system call each.
    if (default_ == 0) default_ = DefaultCount();
    return default_;
  }
  void Set(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = std::clamp(n, 0, kMaxThreads);
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
  int default_ = 0;
};

Count& TheCount() {
  static Count count;
  return count;
}

// Two lanes of workers: a file written beside the window holds one for
// seconds (every layer is one long piece), and the window's own work, a
// pen's segments or a canvas step, takes the other instead of running its
// pieces on one thread meanwhile; so does the writer when the window's work
// holds the first. A third caller at once runs its pieces itself: the
// pieces are the same, so is the result.
constexpr int kLanes = 2;
Pool& Lane(int k) {
  static Pool lanes[kLanes];
  return lanes[k];
}

}  // namespace

int WorkerThreadCount() {
  return TheCount().Get();
}

void SetWorkerThreadCount(int Count) {
  TheCount().Set(Count);
}

void ParallelFor(size_t Count, const std::function<void(size_t)>& Piece) {
  const int threads = tInsidePiece ? 1
                                   : static_cast<int>(std::min<size_t>(
                                         static_cast<size_t>(TheCount().Get()), Count));
  if (threads <= 1) {
    for (size_t i = 0; i < Count; ++i) Piece(i);
    return;
  }
  for (int k = 0; k < kLanes; ++k)
    if (Lane(k).TryRun(Count, threads, Piece)) return;
  const bool was = tInsidePiece;
  tInsidePiece = true;
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{tInsidePiece, was};
  for (size_t i = 0; i < Count; ++i) Piece(i);
}
