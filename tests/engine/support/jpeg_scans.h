// JPEG files that libjpeg's writer never makes, built by taking a file it
// wrote apart at its markers and putting the pieces back in another order:
// scan scripts without DC scans, scans repeated, components left out.
#pragma once
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace jpeg_scans {

using Bytes = std::vector<uint8_t>;

// A marker and its bytes up to the next marker: a scan's entropy-coded data
// stays with its SOS.
struct Segment {
  uint8_t marker = 0;
  Bytes bytes;
  bool IsScan() const { return marker == 0xDA; }
  // The first coefficient and the high bit position of a scan.
  int Ss() const { return bytes[5 + 2 * bytes[4]]; }
  int Ah() const { return bytes[7 + 2 * bytes[4]] >> 4; }
};

inline std::vector<Segment> Split(const Bytes& file) {
  std::vector<Segment> out{{0xD8, {0xFF, 0xD8}}};
  size_t at = 2;
  while (at + 1 < file.size() && file[at] == 0xFF) {
    const uint8_t marker = file[at + 1];
    size_t end = at + 2;
    if (marker != 0xD9 && at + 3 < file.size()) end += size_t{file[at + 2]} << 8 | file[at + 3];
    if (marker == 0xDA) {
      while (end + 1 < file.size() &&
             !(file[end] == 0xFF && file[end + 1] != 0 && (file[end + 1] & 0xF8) != 0xD0))
        ++end;
    }
    end = std::min(end, file.size());
    out.push_back({marker, Bytes(file.begin() + long(at), file.begin() + long(end))});
    at = end;
  }
  return out;
}

inline Bytes Join(const std::vector<Segment>& segments) {
  Bytes out;
  for (const Segment& s : segments) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  return out;
}

// A flat grey w x h picture (or a colour one with a gradient) written by
// libjpeg, with `setup` changing the compressor's settings (a scan script).
inline Bytes Write(int w, int h, int components, const std::function<void(j_compress_ptr)>& setup) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = JDIMENSION(w);
  cinfo.image_height = JDIMENSION(h);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  if (setup) setup(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(size_t(w) * size_t(components));
  while (cinfo.next_scanline < cinfo.image_height) {
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = components == 1 ? 128 : JSAMPLE((i * 3 + cinfo.next_scanline) & 0xFF);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

inline Bytes Progressive(int w, int h, int components) {
  return Write(w, h, components, [](j_compress_ptr c) { jpeg_simple_progression(c); });
}

// A progressive file whose first AC scan comes `copies` times more: every
// copy is one more pass over the whole picture.
inline Bytes RepeatedAcScan(int w, int h, int copies) {
  std::vector<Segment> in = Split(Progressive(w, h, 1)), out;
  bool repeated = false;
  for (const Segment& s : in) {
    out.push_back(s);
    if (s.IsScan() && s.Ss() > 0 && !repeated) {
      for (int i = 0; i < copies; ++i) out.push_back(s);
      repeated = true;
    }
  }
  return Join(out);
}

// The scans `keep` accepts, every other segment as it was.
inline Bytes KeepScans(const Bytes& file, const std::function<bool(const Segment&)>& keep) {
  std::vector<Segment> out;
  for (const Segment& s : Split(file))
    if (!s.IsScan() || keep(s)) out.push_back(s);
  return Join(out);
}

}  // namespace jpeg_scans
