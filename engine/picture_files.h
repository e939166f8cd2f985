// Picture files: the 24-bit BMP writer, the BMP reader, and JPEG reading and
// writing through libjpeg. Files are outside input: every reader checks sizes
// before it allocates and answers a bad file with false, leaving the image as
// it was. Every writer goes through a temporary file in the target's folder,
// so a failed write leaves the old file intact and is reported as false.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

class TPX;

// The largest picture a reader accepts: at most kMaxPictureSide pixels on
// either side and kMaxPicturePixels in all (256 MiB of 32-bit pixels). An
// imported picture is cut to 5000 x 5000 anyway; the cap only refuses headers
// that would make us allocate without bound.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPicturePixels = int64_t{8192} * 8192;

// True when a picture of this size may be allocated.
bool IsPictureSizeAllowed(int64_t width, int64_t height);

// Receives the bytes of a file being written, in order; false stops the write.
using ByteSink = std::function<bool(const uint8_t* data, size_t size)>;

// BMP: 54-byte header, 24 bits per pixel, uncompressed, rows bottom-up as
// blue, green, red with each row padded to a multiple of 4 bytes; alpha is
// dropped.
bool WriteBMP(const TPX& image, const ByteSink& sink);
std::vector<uint8_t> EncodeBMP(const TPX& image);
bool SaveToBMPFile(const TPX& image, const std::filesystem::path& fileName);

// Reads BMP files of 1, 4, 8, 16, 24 and 32 bits per pixel (palettes, bit
// fields, RLE4 and RLE8, bottom-up or top-down, the old 12-byte header too).
// Alpha comes out 255. False, image unchanged, for a missing or malformed
// file, an unsupported depth or compression, or a size beyond the cap.
bool DecodeBMP(const uint8_t* data, size_t size, TPX& image);
// Reads the rows from the file a block at a time rather than holding it
// whole. Everything is checked against the file's size first; only a read
// error partway (the file cut short meanwhile) can leave the image resized
// and partly read, with false.
bool LoadFromBMPFile(TPX& image, const std::filesystem::path& fileName);

// JPEG at the given quality (clamped to 1..100), baseline, 24-bit colour,
// libjpeg's defaults otherwise.
bool WriteJPEG(const TPX& image, int quality, const ByteSink& sink);
bool EncodeJPEG(const TPX& image, int quality, std::vector<uint8_t>& out);
bool SaveToJPEGFile(const TPX& image, const std::filesystem::path& fileName, int quality);

// Decodes colour and grey JPEGs at full size. False for data that is not a
// JPEG, a truncated file, a colour model libjpeg cannot turn into RGB (CMYK)
// or a size beyond the cap; the image then keeps its pixels.
bool DecodeJPEG(const uint8_t* data, size_t size, TPX& image);
// As DecodeJPEG; once the file exists the image also ends up opaque when the
// decode fails, as callers of the old picture loader expect.
bool LoadFromJPEGFile(TPX& image, const std::filesystem::path& fileName);
