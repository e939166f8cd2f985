// The JPEG reader through libjpeg, from memory and from a file: a refusal
// leaves the image as it was, and both ways agree.
#include <cstdlib>

#include "engine/picture_files.h"
#include "engine/px.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseFuzzBudget(fuzz::kPictureFuzzBudget);
  TPX fromMemory(3, 2);
  fromMemory.Fill(0x12345678);
  const bool decoded = DecodeJPEG(data, size, fromMemory);
  if (!decoded && (fromMemory.Width() != 3 || fromMemory.GetPixel(2, 1) != 0x12345678))
    std::abort();
  const auto path = fuzz::WriteScratch("in.jpg", data, size);
  TPX fromFile;
  if (LoadFromJPEGFile(fromFile, path) != decoded) std::abort();
  return 0;
}
