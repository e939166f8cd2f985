// Pasting another program's picture: the input is one byte of set-up, then
// the bytes a clipboard offers. Bits 0-1 choose the MIME type (image/png,
// image/bmp, image/jpeg, image/x-bmp), bits 2-7 the canvas (a side of
// 1 + 16 x n pixels each way, so that both crops and whole pictures are
// reached). The bytes are offered twice: as plain data, and as X's
// clipboard offers them, with an image Qt would decode from them whole.
// ClipboardPictureFor either refuses, or gives a picture no larger than the
// canvas; the New dialog's size read gives a size within the cap or none;
// and neither ever asks the converting offer for its image.
#include <QByteArray>
#include <QMimeData>
#include <cstdlib>

#include "app/windows/edit_commands.h"
#include "engine/picture_files.h"
#include "engine/px.h"
#include "fuzz/support/fuzz_support.h"
#include "tests/app/support/converting_offer.h"

namespace {

void Check(const QMimeData& offer, int side) {
  TPX out(3, 2);
  out.Fill(0x12345678);
  if (ClipboardPictureFor(offer, side, side, out)) {
    if (out.Width() < 1 || out.Height() < 1 || out.Width() > side || out.Height() > side)
      std::abort();
  } else if (out.Width() != 3 || out.GetPixel(2, 1) != 0x12345678) {
    std::abort();
  }
  if (const auto size = ClipboardPictureSize(offer))
    if (size->width() < 1 || size->height() < 1 ||
        !IsPictureSizeAllowed(size->width(), size->height()))
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::EnsureQtApplication();
  fuzz::UseFuzzBudget(fuzz::kPictureFuzzBudget);
  static const char* const kFormats[] = {"image/png", "image/bmp", "image/jpeg", "image/x-bmp"};
  const char* format = kFormats[data[0] & 3];
  const int side = 1 + 16 * (data[0] >> 2);
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  QMimeData plain;
  plain.setData(format, bytes);
  Check(plain, side);
  ConvertingOffer converting(format, bytes);
  Check(converting, side);
  if (converting.Conversions() != 0) std::abort();
  return 0;
}
