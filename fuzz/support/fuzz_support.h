// Shared pieces of the fuzz programs: a private scratch folder for readers
// that take a file name, a Qt application for the targets that need one, the
// memory budget the fuzz programs run under, and the layout of the replay
// target's input (make_seeds.cpp writes it too).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzz {

// A folder of this process's own, made on first use and removed at exit.
const std::filesystem::path& Scratch();
// Writes the bytes to Scratch()/name (replacing it) and returns the path.
std::filesystem::path WriteScratch(const std::string& name, const uint8_t* data, size_t size);

// A QApplication on the offscreen platform, made once.
void EnsureQtApplication();

// Documents may take 256 MiB here: under the 2 GB limit of a fuzz run with
// the sanitizers' own memory, and low enough that what the budget refuses
// is reached by small inputs.
constexpr int64_t kFuzzBudget = int64_t{256} << 20;
// Pictures: a few hundred bytes of JPEG or BMP can declare the largest
// picture, whose cost (its memory, filled, twice in the targets) is real but
// under the sanitizers near the time-out; 8 M pixels keep big ones.
constexpr int64_t kPictureFuzzBudget = int64_t{32} << 20;
void UseFuzzBudget(int64_t bytes = kFuzzBudget);

// The replay target's input: one byte of set-up, then the event stream.
// Bits 0-1: the replay scale (0.5, 1, 2; 3 reads as 1). Bit 2: a room's
// document (a 200 x 150 canvas with eight layers made first, events passed
// through the permitted range); bits 3-5 the range's first layer, bits 6-7
// its length minus one.
struct ReplaySetup {
  float Scale = 1.0f;
  bool Room = false;
  int32_t First = 0;
  int32_t Count = 0;
};
ReplaySetup DecodeReplaySetup(uint8_t byte);
uint8_t EncodeReplaySetup(int scaleIndex, bool room, int first, int count);

}  // namespace fuzz
