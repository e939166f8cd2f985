/*
 * Gives the fuzz programs their shared helpers. A scratch folder is made on the first call to
 * Scratch() and is the parent of every file WriteScratch() writes. A QApplication is made once, on
 * the offscreen platform. The memory budget is set by UseFuzzBudget(). The replay target's set-up
 * byte is unpacked and packed by a matching pair of functions.
 */
#include "fuzz/support/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "engine/memory_budget.h"

namespace fuzz {

namespace {

struct ScratchFolder {
  std::filesystem::path path;
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quill-fuzz-XXXXXX").string();
    // mkdtemp writes the six random characters over the XXXXXX in place, so the pattern string
    // becomes the folder's real path.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
  }
  ~ScratchFolder() {
    // The error_code overload keeps removal at exit from throwing.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::filesystem::path& Scratch() {
  static ScratchFolder folder;
  return folder.path;
}

std::filesystem::path WriteScratch(const std::string& name, const uint8_t* data, size_t size) {
  const std::filesystem::path p = Scratch() / name;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  // Checked after close() so that a failed flush also aborts.
  if (!out) std::abort();
  return p;
}

void EnsureQtApplication() {
  // Kept to the end of the process: taking it down among the other static
  // objects at exit crashes inside Qt.
  // Widgets need a QApplication: the settings target builds the windows.
  static QApplication* app = nullptr;
  if (app) return;
  // This must be set before the QApplication is built, or no offscreen platform is chosen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // These are static because QApplication keeps references to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "quillorama-fuzz";
  static char* argv[] = {name, nullptr};
  app = new QApplication(argc, argv);
}

void UseFuzzBudget(int64_t bytes) {
  SetMemoryBudget(bytes);
}

ReplaySetup DecodeReplaySetup(uint8_t byte) {
  static constexpr float kScales[4] = {0.5f, 1.0f, 2.0f, 1.0f};
  ReplaySetup s;
  s.Scale = kScales[byte & 3];
  s.Room = (byte & 4) != 0;
  s.First = (byte >> 3) & 7;
  // Only count minus one is stored, so lengths 1 to 4 fit in two bits. For example, 0xCD (205)
  // gives scale 1.0, Room set, First (205>>3)&7 = 1 and Count 3+1 = 4.
  s.Count = ((byte >> 6) & 3) + 1;
  return s;
}

uint8_t EncodeReplaySetup(int scaleIndex, bool room, int first, int count) {
  return static_cast<uint8_t>((scaleIndex & 3) | (room ? 4 : 0) | ((first & 7) << 3) |
                              (((count - 1) & 3) << 6));
}

}  // namespace fuzz
