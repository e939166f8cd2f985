#include "engine/picture_files.h"

// jpeglib.h needs FILE declared first; jerror.h names the message codes, to
// tell a truncated file from other warnings.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "engine/memory_budget.h"
#include "engine/my_file.h"
#include "engine/px.h"

namespace {

// ---------------------------------------------------------------------------
// Row access. A TPX keeps its bottom row first; files and libjpeg want rows
// counted from the top.

uint32_t* RowFromTop(TPX& image, int y) {
  return image.Row(y);
}
const uint32_t* RowFromTop(const TPX& image, int y) {
  return image.Row(y);
}

// ---------------------------------------------------------------------------
// Little-endian fields.

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
uint32_t Get16(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}
uint32_t Get32(const uint8_t* p) {
  return Get16(p) | Get16(p + 2) << 16;
}

constexpr uint32_t kOpaque = 0xFF000000u;

// ---------------------------------------------------------------------------
// BMP

constexpr size_t kBmpHeaderSize = 54;

uint64_t BmpStride(int64_t width, int bitsPerPixel) {
  return (static_cast<uint64_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

// One colour channel described by a bit mask, scaled to 0..255.
struct MaskChannel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit MaskChannel(uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::bit_width(m >> shift);
  }
  uint32_t Extract(uint32_t pixel) const {
    if (bits == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return (v >> (bits - 8)) & 0xFF;
    return v * 255 / ((1u << bits) - 1);
  }
};

struct BmpInfo {
  int32_t width = 0;
  int32_t height = 0;  // always positive here; topDown says the row order
  bool topDown = false;
  int bitsPerPixel = 0;
  uint32_t compression = 0;
  uint32_t pixelOffset = 0;
  std::array<uint32_t, 256> palette{};  // 0xFFRRGGBB; missing entries stay black
  uint32_t masks[3] = {0, 0, 0};        // red, green, blue
};

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

// Random access to a picture's bytes: a block in memory or an open file.
struct ByteSource {
  uint64_t size = 0;
  // Exactly count bytes from offset, or false.
  std::function<bool(uint64_t offset, uint8_t* dst, size_t count)> readAt;
};

// Enough for the largest header with a full palette after it.
constexpr size_t kBmpHeadBytes = 14 + 124 + 256 * 4;

// Reads and checks the headers from the first bytes of the file (`size` of
// them); false for anything we cannot or will not decode.
bool ParseBmpHeaders(const uint8_t* data, size_t size, uint64_t fileSize, BmpInfo& info) {
  if (size < 14 + 12 || data[0] != 'B' || data[1] != 'M') return false;
  info.palette.fill(kOpaque);
  info.pixelOffset = Get32(data + 10);
  const uint32_t headerSize = Get32(data + 14);
  if (headerSize > size - 14) return false;
  size_t paletteEntry = 4;
  uint32_t colorsUsed = 0;
  int64_t height = 0;
  if (headerSize == 12) {  // the old core header: 16-bit sizes, 3-byte palette
    info.width = static_cast<int32_t>(Get16(data + 18));
    height = Get16(data + 20);
    info.bitsPerPixel = static_cast<int>(Get16(data + 24));
    paletteEntry = 3;
  } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 ||
             headerSize == 108 || headerSize == 124) {
    info.width = static_cast<int32_t>(Get32(data + 18));
    height = static_cast<int32_t>(Get32(data + 22));
    info.bitsPerPixel = static_cast<int>(Get16(data + 28));
    info.compression = Get32(data + 30);
    colorsUsed = Get32(data + 46);
  } else {
    return false;
  }
  if (height < 0) {
    info.topDown = true;
    height = -height;
  }
  if (info.width <= 0 || height <= 0 || !IsPictureSizeAllowed(info.width, height)) return false;
  info.height = static_cast<int32_t>(height);

  const int bpp = info.bitsPerPixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  switch (info.compression) {
    case kBiRgb:
      if (bpp == 16) {
        info.masks[0] = 0x7C00, info.masks[1] = 0x03E0, info.masks[2] = 0x001F;
      } else if (bpp == 32) {
        info.masks[0] = 0xFF0000, info.masks[1] = 0xFF00, info.masks[2] = 0xFF;
      }
      break;
    case kBiRle8:
      if (bpp != 8 || info.topDown) return false;
      break;
    case kBiRle4:
      if (bpp != 4 || info.topDown) return false;
      break;
    case kBiBitfields:
    case kBiAlphaBitfields:
      // The OS/2 header gives this value another meaning (Huffman coding).
      if ((bpp != 16 && bpp != 32) || headerSize == 64) return false;
      // The masks follow the 40-byte part of the header, inside or after it.
      if (size < 14 + 40 + 12) return false;
      for (int i = 0; i < 3; ++i) info.masks[i] = Get32(data + 54 + 4 * i);
      break;
    default:
      return false;  // embedded JPEG or PNG, Huffman, RLE24
  }

  if (info.pixelOffset < 14 + headerSize || info.pixelOffset >= fileSize) return false;
  if (bpp <= 8) {
    const size_t paletteAt = 14 + headerSize;
    size_t count = size_t{1} << bpp;
    if (colorsUsed != 0 && colorsUsed < count) count = colorsUsed;
    // Writers disagree on the palette's length; read what lies before the
    // pixels and leave the rest black.
    const size_t room = (std::min<size_t>(info.pixelOffset, size) - paletteAt) / paletteEntry;
    if (count > room) count = room;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* e = data + paletteAt + i * paletteEntry;
      info.palette[i] = kOpaque | uint32_t{e[2]} << 16 | uint32_t{e[1]} << 8 | e[0];
    }
  }
  return true;
}

// Uncompressed rows, read a block of rows at a time. Every size is checked
// against the file before the image changes, so only a read error halfway
// (a file cut short meanwhile) can leave it partly overwritten.
bool DecodeBmpRows(const ByteSource& source, const BmpInfo& info, TPX& image) {
  const int w = info.width, h = info.height, bpp = info.bitsPerPixel;
  const uint64_t stride = BmpStride(w, bpp);
  const uint64_t rowBytes = (static_cast<uint64_t>(w) * bpp + 7) / 8;
  // The last row may lack its padding; everything else must be there.
  const uint64_t end = info.pixelOffset + stride * (h - 1) + rowBytes;
  if (end > source.size) return false;

  const MaskChannel red(info.masks[0]), green(info.masks[1]), blue(info.masks[2]);
  const int rowsPerBlock = static_cast<int>(std::max<uint64_t>(1, (uint64_t{1} << 20) / stride));
  std::vector<uint8_t> block(static_cast<size_t>(stride * std::min(rowsPerBlock, h)));
  image.SetSize(w, h);
  for (int r = 0; r < h; ++r) {
    const int inBlock = r % rowsPerBlock;
    if (inBlock == 0) {
      const uint64_t at = info.pixelOffset + stride * r;
      const uint64_t count = std::min<uint64_t>(block.size(), end - at);
      if (!source.readAt(at, block.data(), static_cast<size_t>(count))) return false;
    }
    const uint8_t* src = block.data() + stride * inBlock;
    uint32_t* dst = RowFromTop(image, info.topDown ? r : h - 1 - r);
    switch (bpp) {
      case 1:
      case 4:
      case 8: {
        const int perByte = 8 / bpp;
        const uint32_t mask = (1u << bpp) - 1;
        for (int x = 0; x < w; ++x) {
          const int shift = 8 - bpp * (x % perByte + 1);
          dst[x] = info.palette[(src[x / perByte] >> shift) & mask];
        }
        break;
      }
      case 24:
        for (int x = 0; x < w; ++x, src += 3) {
          dst[x] = kOpaque | uint32_t{src[2]} << 16 | uint32_t{src[1]} << 8 | src[0];
        }
        break;
      default:
        for (int x = 0; x < w; ++x) {
          const uint32_t v = bpp == 16 ? Get16(src + 2 * x) : Get32(src + 4 * x);
          dst[x] = kOpaque | red.Extract(v) << 16 | green.Extract(v) << 8 | blue.Extract(v);
        }
        break;
    }
  }
  return true;
}

// Run-length coded 4- and 8-bit pictures. Pixels the runs skip stay black.
// Data that ends before the end-of-picture code (or before the last row) is
// a truncated file.
//
// Walks the codes of a picture of w x h, calling put(x, y, index) for every
// pixel inside it (y counted from the bottom row); with put null it only
// checks that the data is whole, at the cost of the codes rather than of the
// picture. False for truncated data.
template <class Put>
bool WalkBmpRle(const uint8_t* data, size_t size, int64_t w, int64_t h, bool four, Put* put) {
  size_t p = 0;
  int64_t x = 0, y = 0;
  auto run = [&](uint32_t count, auto&& indexOf) {
    if (put && y < h)
      for (uint32_t i = 0; i < count && x + i < w; ++i) (*put)(x + i, y, indexOf(i));
    x += count;
  };
  for (;;) {
    if (y >= h) return true;  // past the last row: nothing more can show
    if (size - p < 2) return false;
    const uint32_t count = data[p], code = data[p + 1];
    p += 2;
    if (count > 0) {
      run(count, [&](uint32_t i) { return four ? (i % 2 == 0 ? code >> 4 : code & 15) : code; });
      continue;
    }
    switch (code) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of picture
        return true;
      case 2:  // move right and up
        if (size - p < 2) return false;
        x += data[p];
        y += data[p + 1];
        p += 2;
        break;
      default: {  // a literal run, padded to a 16-bit boundary
        const size_t bytes = four ? (code + 1) / 2 : code;
        const size_t padded = bytes + (bytes & 1);
        if (size - p < padded) return false;
        const uint8_t* literal = data + p;
        run(code, [&](uint32_t i) -> uint32_t {
          return four ? (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 15) : literal[i];
        });
        p += padded;
        break;
      }
    }
  }
}

bool DecodeBmpRle(const ByteSource& source, const BmpInfo& info, TPX& image) {
  // The coded data is at most the file; the pixels are within the cap.
  std::vector<uint8_t> coded(static_cast<size_t>(source.size - info.pixelOffset));
  if (!source.readAt(info.pixelOffset, coded.data(), coded.size())) return false;
  const int64_t w = info.width, h = info.height;
  const bool four = info.compression == kBiRle4;
  // A few bytes can declare the largest picture: the data is checked whole
  // first, so a truncated file costs no picture, and a sound one is decoded
  // straight into the image (it cannot fail any more).
  using NoPut = void (*)(int64_t, int64_t, uint32_t);
  if (!WalkBmpRle<NoPut>(coded.data(), coded.size(), w, h, four, nullptr)) return false;
  image.SetSize(static_cast<int>(w), static_cast<int>(h));
  image.Fill(kOpaque);
  auto put = [&](int64_t x, int64_t y, uint32_t index) {
    RowFromTop(image, static_cast<int>(h - 1 - y))[x] = info.palette[index & 0xFF];
  };
  WalkBmpRle(coded.data(), coded.size(), w, h, four, &put);
  return true;
}

bool DecodeBmp(const ByteSource& source, TPX& image) {
  uint8_t head[kBmpHeadBytes] = {};
  const size_t headSize = static_cast<size_t>(std::min<uint64_t>(source.size, sizeof head));
  if (!source.readAt(0, head, headSize)) return false;
  BmpInfo info;
  if (!ParseBmpHeaders(head, headSize, source.size, info)) return false;
  if (info.compression == kBiRle8 || info.compression == kBiRle4) {
    return DecodeBmpRle(source, info, image);
  }
  return DecodeBmpRows(source, info, image);
}

// ---------------------------------------------------------------------------
// JPEG. libjpeg reports errors through error_exit, whose standard form ends
// the process. Ours jumps back to the setjmp in the operation that called the
// library. Each such operation keeps only trivially destructible locals, so
// the jump skips no destructor; the C++ objects live in the callers' frames.

struct JpegErrors {
  jpeg_error_mgr pub{};  // first, so libjpeg's pointer is also ours
  std::jmp_buf jump{};
  bool truncated = false;
  // Set once the headers are read: running out of bytes after that may just
  // be a missing end marker.
  bool decoding = false;
  int endsOfData = 0;
};

void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}

// Running out of bytes (libjpeg then supplies an end marker) is harmless by
// itself: the decoder reads ahead, so a file that lacks only its end marker
// runs out after its last scan is complete, and other decoders show such a
// file. Scan data that stops at a marker while blocks still need bits
// ("premature end of data segment", the end of the file included) is missing
// data, and we refuse it; so is a scan script that refines a component whose
// DC values never came, which cannot make a picture. Either ends the decoding
// at once, as an error does: the rest of a picture that is refused anyway is
// not worth decoding.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  cinfo->err->num_warnings++;
  const int code = cinfo->err->msg_code;
  // The supplied end marker ends every further read, so only a broken
  // marker walk asks again and again.
  const bool harmlessEnd = code == JWRN_JPEG_EOF && errors->decoding && ++errors->endsOfData < 64;
  if (code == JWRN_JPEG_EOF && !harmlessEnd) {
    errors->truncated = true;
    std::longjmp(errors->jump, 1);
  }
  if (code == JWRN_HIT_MARKER ||
      (code == JWRN_BOGUS_PROGRESSION && cinfo->err->msg_parm.i[1] == 0)) {
    errors->truncated = true;
    std::longjmp(errors->jump, 1);
  }
}

void InstallJpegErrors(JpegErrors& errors) {
  jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JpegErrorExit;
  errors.pub.output_message = JpegOutputMessage;
  errors.pub.emit_message = JpegEmitMessage;
}

// A progressive file can hold thousands of tiny scans, each a pass over the
// whole picture; a real one has a dozen.
constexpr int kMaxJpegScans = 1000;
// Each scan visits every block of its components for its band of
// coefficients. A full decode is 64 coefficient visits a block; common
// progressive scripts take about twice that, and refining every coefficient
// bit by bit about fourteen times (no encoder does). Beyond this many visits
// per block of the frame, eight full decodes, the script only makes us work.
constexpr int64_t kMaxJpegVisitsPerBlock = 512;

// A component's blocks as libjpeg stores them (rounded up to whole MCUs).
int64_t JpegBlocks(const jpeg_component_info& c) {
  const int64_t h = std::max(1, c.h_samp_factor), v = std::max(1, c.v_samp_factor);
  return (int64_t{c.width_in_blocks} + h - 1) / h * h *
         ((int64_t{c.height_in_blocks} + v - 1) / v * v);
}

// libjpeg's progress hook, extended with what the scans have cost so far.
struct JpegProgress {
  jpeg_progress_mgr pub{};  // first, so libjpeg's pointer is also ours
  int lastScan = 0;
  int64_t visits = 0;
  int64_t maxVisits = 0;
  uint32_t dcSeen = 0;  // a bit per component index
};

// Called before each step of input; a new scan's cost is counted before any
// of its data is decoded.
void JpegProgressMonitor(j_common_ptr common) {
  if (!common->is_decompressor) return;
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  auto* progress = reinterpret_cast<JpegProgress*>(cinfo->progress);
  if (cinfo->input_scan_number == progress->lastScan) return;
  progress->lastScan = cinfo->input_scan_number;
  if (cinfo->input_scan_number > kMaxJpegScans) ERREXIT(cinfo, JERR_NOT_COMPILED);
  const int64_t band = cinfo->progressive_mode ? cinfo->Se - cinfo->Ss + 1 : DCTSIZE2;
  for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    const jpeg_component_info* c = cinfo->cur_comp_info[i];
    if (c == nullptr) continue;
    progress->visits += JpegBlocks(*c) * (std::max<int64_t>(band, 1) + 1);
    if (cinfo->Ss == 0 && cinfo->Ah == 0 && c->component_index < 32) {
      progress->dcSeen |= uint32_t{1} << c->component_index;
    }
  }
  if (progress->visits > progress->maxVisits) ERREXIT(cinfo, JERR_NOT_COMPILED);
}

class JpegDecoder {
 public:
  JpegDecoder() {
    InstallJpegErrors(errors_);
    cinfo_.err = &errors_.pub;
    progress_.pub.progress_monitor = JpegProgressMonitor;
  }
  ~JpegDecoder() {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Reads the headers and checks the size, counting the whole-picture
  // coefficient buffer of a file of several scans with the pixels against
  // the memory budget; no pixel memory yet.
  bool ReadHeader(const uint8_t* data, size_t size) {
    if (setjmp(errors_.jump)) return false;
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    cinfo_.progress = &progress_.pub;
    jpeg_mem_src(&cinfo_, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo_, TRUE);
    if (cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK) return false;
    if (!IsPictureSizeAllowed(cinfo_.image_width, cinfo_.image_height)) return false;
    if (cinfo_.num_components < 1 || cinfo_.num_components > 32) return false;
    // The first scan of a progressive file must bring DC values: refining
    // what never came cannot make a picture, and nothing is allocated yet.
    if (cinfo_.progressive_mode && cinfo_.Ss != 0) return false;
    int64_t blocks = 0;
    for (int i = 0; i < cinfo_.num_components; ++i) blocks += JpegBlocks(cinfo_.comp_info[i]);
    progress_.maxVisits = std::max<int64_t>(blocks * kMaxJpegVisitsPerBlock, int64_t{1} << 16);
    const int64_t pixels = int64_t{4} * cinfo_.image_width * cinfo_.image_height;
    const int64_t coefficients =
        jpeg_has_multiple_scans(&cinfo_) ? blocks * DCTSIZE2 * int64_t{sizeof(JCOEF)} : 0;
    if (pixels + coefficients > MemoryBudget()) return false;
    // libjpeg refuses (it has no backing store) rather than pass what we
    // counted for its buffers.
    cinfo_.mem->max_memory_to_use =
        static_cast<long>(std::min<int64_t>(MemoryBudget() - pixels, int64_t{1} << 40));
    return true;
  }
  int Width() const { return static_cast<int>(cinfo_.image_width); }
  int Height() const { return static_cast<int>(cinfo_.image_height); }

  // Decodes every row into `image`, already of the header's size.
  bool Decode(TPX& image) {
    if (setjmp(errors_.jump)) return false;
    errors_.decoding = true;
    cinfo_.out_color_space = JCS_EXT_BGRX;  // grey and YCbCr both convert
    jpeg_start_decompress(&cinfo_);
    if (static_cast<int>(cinfo_.output_width) != Width() ||
        static_cast<int>(cinfo_.output_height) != Height() || cinfo_.output_components != 4) {
      return false;
    }
    while (cinfo_.output_scanline < cinfo_.output_height) {
      JSAMPROW row =
          reinterpret_cast<JSAMPROW>(RowFromTop(image, static_cast<int>(cinfo_.output_scanline)));
      if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(&cinfo_);
    // A component no scan gave its DC values to has no picture at all.
    const uint32_t all =
        cinfo_.num_components >= 32 ? ~uint32_t{0} : (uint32_t{1} << cinfo_.num_components) - 1;
    return !errors_.truncated && (progress_.dcSeen & all) == all;
  }

 private:
  jpeg_decompress_struct cinfo_{};
  JpegErrors errors_{};
  JpegProgress progress_{};
  bool created_ = false;
};

class JpegEncoder {
 public:
  explicit JpegEncoder(const ByteSink& sink) : sink_(&sink) {
    InstallJpegErrors(errors_);
    cinfo_.err = &errors_.pub;
    dest_.init_destination = InitDestination;
    dest_.empty_output_buffer = EmptyOutputBuffer;
    dest_.term_destination = TermDestination;
  }
  ~JpegEncoder() {
    if (created_) jpeg_destroy_compress(&cinfo_);
  }
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  bool Encode(const TPX& image, int quality) {
    if (setjmp(errors_.jump)) return false;
    jpeg_create_compress(&cinfo_);
    created_ = true;
    cinfo_.client_data = this;
    cinfo_.dest = &dest_;
    cinfo_.image_width = static_cast<JDIMENSION>(image.Width());
    cinfo_.image_height = static_cast<JDIMENSION>(image.Height());
    cinfo_.input_components = 4;
    cinfo_.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
    jpeg_start_compress(&cinfo_, TRUE);
    while (cinfo_.next_scanline < cinfo_.image_height) {
      // libjpeg takes non-const rows but only reads them.
      JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(
          RowFromTop(image, static_cast<int>(cinfo_.next_scanline))));
      if (jpeg_write_scanlines(&cinfo_, &row, 1) != 1) return false;
    }
    jpeg_finish_compress(&cinfo_);
    return true;
  }

 private:
  static JpegEncoder& Self(j_compress_ptr cinfo) {
    return *static_cast<JpegEncoder*>(cinfo->client_data);
  }
  // No exception may cross libjpeg's C frames.
  bool Pass(size_t count) noexcept {
    try {
      return count == 0 || (*sink_)(buffer_.data(), count);
    } catch (...) {
      return false;
    }
  }
  static void InitDestination(j_compress_ptr cinfo) {
    JpegEncoder& self = Self(cinfo);
    self.dest_.next_output_byte = self.buffer_.data();
    self.dest_.free_in_buffer = self.buffer_.size();
  }
  static boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    JpegEncoder& self = Self(cinfo);
    // libjpeg ignores free_in_buffer here: the whole buffer is due.
    if (!self.Pass(self.buffer_.size())) ERREXIT(cinfo, JERR_FILE_WRITE);
    InitDestination(cinfo);
    return TRUE;
  }
  static void TermDestination(j_compress_ptr cinfo) {
    JpegEncoder& self = Self(cinfo);
    if (!self.Pass(self.buffer_.size() - self.dest_.free_in_buffer)) {
      ERREXIT(cinfo, JERR_FILE_WRITE);
    }
  }

  jpeg_compress_struct cinfo_{};
  JpegErrors errors_{};
  jpeg_destination_mgr dest_{};
  std::array<uint8_t, 65536> buffer_{};
  const ByteSink* sink_ = nullptr;
  bool created_ = false;
};

// ---------------------------------------------------------------------------
// Files

// No picture within the cap needs a bigger file than this; a larger one is
// not read into memory.
constexpr int64_t kMaxPictureFileBytes = int64_t{1} << 30;

enum class ReadResult { kMissing, kFailed, kRead };

ReadResult ReadWholeFile(const std::filesystem::path& fileName, std::vector<uint8_t>& bytes) {
  std::error_code error;
  if (!std::filesystem::exists(fileName, error)) return ReadResult::kMissing;
  TMyFile file;
  if (!file.OpenRead(fileName)) return ReadResult::kFailed;
  const int64_t size = file.Size();
  if (size < 0 || size > kMaxPictureFileBytes) return ReadResult::kFailed;
  bytes.assign(static_cast<size_t>(size), 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t chunk = std::min<size_t>(bytes.size() - done, size_t{1} << 24);
    const int32_t got = file.Read(bytes.data() + done, static_cast<int32_t>(chunk));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);  // a file that shrank meanwhile reads as truncated
  return ReadResult::kRead;
}

// Positioned reads, looping over short reads and interrupts; false at the
// end of the file or on an error.
bool ReadFileAt(int fd, uint64_t offset, uint8_t* dst, size_t count) {
  while (count > 0) {
    const ssize_t got =
        pread(fd, dst, std::min<size_t>(count, size_t{1} << 30), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got, offset += static_cast<uint64_t>(got), count -= static_cast<size_t>(got);
  }
  return true;
}

// Writes through a temporary file that replaces the target only when every
// byte is on disk.
bool WriteFileAtomically(const std::filesystem::path& fileName,
                         const std::function<bool(const ByteSink&)>& produce) {
  TMyFile file;
  if (!file.CreateAtomic(fileName)) return false;
  const ByteSink sink = [&file](const uint8_t* data, size_t size) {
    while (size > 0) {
      const int32_t chunk = static_cast<int32_t>(std::min<size_t>(size, size_t{1} << 24));
      if (file.Write(data, chunk) != chunk) return false;
      data += chunk;
      size -= static_cast<size_t>(chunk);
    }
    return true;
  };
  if (!produce(sink)) return false;  // the temporary goes with the file object
  return file.Commit();
}

// Collects a file in memory.
ByteSink AppendTo(std::vector<uint8_t>& out) {
  return [&out](const uint8_t* data, size_t size) {
    const size_t at = out.size();
    out.resize(at + size);
    if (size > 0) std::memcpy(out.data() + at, data, size);
    return true;
  };
}

}  // namespace

bool IsPictureSizeAllowed(int64_t width, int64_t height) {
  // The decoded picture counts against the memory budget like a document.
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         width * height <= kMaxPicturePixels && 4 * width * height <= MemoryBudget();
}

bool WriteBMP(const TPX& image, const ByteSink& sink) {
  const int w = image.Width(), h = image.Height();
  const uint64_t stride = BmpStride(w, 24);
  const uint64_t fileSize = kBmpHeaderSize + stride * static_cast<uint64_t>(h);
  if (fileSize > 0xFFFFFFFFu) return false;  // the size field has 32 bits

  uint8_t header[kBmpHeaderSize] = {};
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, static_cast<uint32_t>(fileSize));
  Put32(header + 10, kBmpHeaderSize);
  Put32(header + 14, 40);
  Put32(header + 18, static_cast<uint32_t>(w));
  Put32(header + 22, static_cast<uint32_t>(h));
  Put16(header + 26, 1);
  Put16(header + 28, 24);
  if (!sink(header, sizeof header)) return false;

  // One row buffer sized by the stride, its padding zero.
  std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
  for (int y = h - 1; y >= 0; --y) {
    const uint32_t* src = RowFromTop(image, y);
    uint8_t* dst = row.data();
    for (int x = 0; x < w; ++x, dst += 3) {
      dst[0] = static_cast<uint8_t>(src[x]);
      dst[1] = static_cast<uint8_t>(src[x] >> 8);
      dst[2] = static_cast<uint8_t>(src[x] >> 16);
    }
    if (!sink(row.data(), row.size())) return false;
  }
  return true;
}

std::vector<uint8_t> EncodeBMP(const TPX& image) {
  std::vector<uint8_t> out;
  WriteBMP(image, AppendTo(out));
  return out;
}

bool DecodeBMP(const uint8_t* data, size_t size, TPX& image) {
  if (data == nullptr) return false;
  const ByteSource source{size, [data, size](uint64_t offset, uint8_t* dst, size_t count) {
                            if (offset > size || count > size - offset) return false;
                            std::memcpy(dst, data + offset, count);
                            return true;
                          }};
  return DecodeBmp(source, image);
}

bool WriteJPEG(const TPX& image, int quality, const ByteSink& sink) {
  JpegEncoder encoder(sink);
  return encoder.Encode(image, quality);
}

bool EncodeJPEG(const TPX& image, int quality, std::vector<uint8_t>& out) {
  out.clear();
  return WriteJPEG(image, quality, AppendTo(out));
}

bool DecodeJPEG(const uint8_t* data, size_t size, TPX& image) {
  if (data == nullptr || size == 0) return false;
  JpegDecoder decoder;
  if (!decoder.ReadHeader(data, size)) return false;
  // Decoded apart, so a failure halfway leaves the image as it was.
  TPX decoded;
  decoded.SetSize(decoder.Width(), decoder.Height());
  if (!decoder.Decode(decoded)) return false;
  image = std::move(decoded);
  return true;
}

bool SaveToBMPFile(const TPX& image, const std::filesystem::path& fileName) {
  return WriteFileAtomically(fileName,
                             [&image](const ByteSink& sink) { return WriteBMP(image, sink); });
}

bool LoadFromBMPFile(TPX& image, const std::filesystem::path& fileName) {
  TMyFile file;
  if (!file.OpenRead(fileName)) return false;
  const int64_t size = file.Size();
  if (size < 0) return false;
  const int fd = file.Handle();
  const ByteSource source{static_cast<uint64_t>(size),
                          [fd](uint64_t offset, uint8_t* dst, size_t count) {
                            return ReadFileAt(fd, offset, dst, count);
                          }};
  return DecodeBmp(source, image);
}

bool SaveToJPEGFile(const TPX& image, const std::filesystem::path& fileName, int quality) {
  return WriteFileAtomically(fileName,
                             [&](const ByteSink& sink) { return WriteJPEG(image, quality, sink); });
}

bool LoadFromJPEGFile(TPX& image, const std::filesystem::path& fileName) {
  std::vector<uint8_t> bytes;
  const ReadResult read = ReadWholeFile(fileName, bytes);
  if (read == ReadResult::kMissing) return false;
  const bool ok = read == ReadResult::kRead && DecodeJPEG(bytes.data(), bytes.size(), image);
  image.OrAll(kOpaque);
  return ok;
}
