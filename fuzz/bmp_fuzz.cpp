// The BMP reader, from memory and from a file (which reads rows a block at a
// time): both must agree, and a refusal must leave the image as it was.
#include <cstdlib>
#include <cstring>

#include "engine/picture_files.h"
#include "engine/px.h"
#include "fuzz/support/fuzz_support.h"

namespace {

bool Same(const TPX& a, const TPX& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Row(y), b.Row(y), size_t(a.Width()) * sizeof(TPixel)) != 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseFuzzBudget(fuzz::kPictureFuzzBudget);
  TPX fromMemory(3, 2);
  fromMemory.Fill(0x12345678);
  const bool decoded = DecodeBMP(data, size, fromMemory);
  if (!decoded && (fromMemory.Width() != 3 || fromMemory.Height() != 2 ||
                   fromMemory.GetPixel(2, 1) != 0x12345678))
    std::abort();

  const auto path = fuzz::WriteScratch("in.bmp", data, size);
  TPX fromFile;
  const bool loaded = LoadFromBMPFile(fromFile, path);
  if (loaded != decoded || (loaded && !Same(fromFile, fromMemory))) std::abort();
  return 0;
}
