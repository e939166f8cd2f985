// Byte buffer throughput: an event stream takes a few bytes per pen sample
// and grows in fixed 256000-byte steps, so appends must stay linear however
// long a session records; documents and event files load in one piece.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/my_file.h"
#include "engine/my_memory.h"

namespace {

constexpr int64_t kAppendTotal = int64_t{100} << 20;  // 100 MB
constexpr int32_t kStreamGrowBy = 256000;
constexpr int32_t kLoadSize = 50 << 20;  // 50 MB

void BM_AppendWriteBuffer8(benchmark::State& state) {
  const uint8_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    TMyMemory m(kStreamGrowBy);
    for (int64_t i = 0; i < kAppendTotal; i += 8) m.WriteBuffer(record, 8);
    benchmark::DoNotOptimize(m.Memory());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kAppendTotal);
}
BENCHMARK(BM_AppendWriteBuffer8)->Unit(benchmark::kMillisecond);

// The same 8 bytes as the stroke writer puts them: two 16-bit coordinates
// and a 32-bit value.
void BM_AppendWordsAndInteger(benchmark::State& state) {
  for (auto _ : state) {
    TMyMemory m(kStreamGrowBy);
    for (int64_t i = 0; i < kAppendTotal; i += 8) {
      m.WriteSmallInt(static_cast<int16_t>(i));
      m.WriteSmallInt(static_cast<int16_t>(i >> 16));
      m.WriteInteger(static_cast<int32_t>(i));
    }
    benchmark::DoNotOptimize(m.Memory());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kAppendTotal);
}
BENCHMARK(BM_AppendWordsAndInteger)->Unit(benchmark::kMillisecond);

// The same appends into a buffer that already owns its memory (a stream
// cleared and written again): the buffer's own cost without first touches of
// fresh pages, which the two figures above include.
void BM_AppendIntoReusedBuffer(benchmark::State& state) {
  const uint8_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TMyMemory m(kStreamGrowBy);
  for (int64_t i = 0; i < kAppendTotal; i += 8) m.WriteBuffer(record, 8);
  for (auto _ : state) {
    m.Clear();
    for (int64_t i = 0; i < kAppendTotal; i += 8) m.WriteBuffer(record, 8);
    benchmark::DoNotOptimize(m.Memory());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kAppendTotal);
}
BENCHMARK(BM_AppendIntoReusedBuffer)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile50MB(benchmark::State& state) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("quill_bench_load_" + std::to_string(::getpid()));
  {
    std::vector<uint8_t> bytes(kLoadSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131u);
    TMyFile f;
    if (!f.CreateNew(path) || f.Write(bytes.data(), kLoadSize) != kLoadSize || !f.Commit()) {
      state.SkipWithError("cannot write the test file");
      return;
    }
  }
  for (auto _ : state) {
    TMyMemory m(65536);
    if (!m.LoadFromFile(path) || m.DataSize() != kLoadSize) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(m.Memory());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kLoadSize});
  std::filesystem::remove(path);
}
BENCHMARK(BM_LoadFromFile50MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
