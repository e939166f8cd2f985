// Replays an event file (or opens a document file) headless and reports the
// composed picture's SHA-256, the number of packets and the time taken; for
// testing and measuring, not part of the program.
//
//   quillorama-replay [--scale S] [--save OUT.wpb] IN.wpe|IN.wpb [OUT.bmp]
//
// The hash covers the composed picture, rows from the top, three bytes (red,
// green, blue) per pixel, so a document and the replay it came from can be
// compared whatever the alpha bytes hold.
#include <QByteArray>
#include <QCryptographicHash>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/document_file.h"
#include "engine/event_file.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/picture_files.h"
#include "engine/stroke.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: quillorama-replay [--scale S] [--save OUT.wpb] IN.wpe|IN.wpb [OUT.bmp]\n");
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "quillorama-replay: %s\n", message.c_str());
  return 1;
}

bool StartsWithDocumentMagic(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char magic[4] = {};
  const size_t n = std::fread(magic, 1, 4, f);
  std::fclose(f);
  return n == 4 && std::memcmp(magic, "WPB", 3) == 0;
}

QByteArray PictureHash(const TPX& picture) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray row(picture.Width() * 3, '\0');
  for (int y = 0; y < picture.Height(); ++y) {
    const TPixel* p = picture.Row(y);
    for (int x = 0; x < picture.Width(); ++x) {
      row[3 * x] = char(p[x] >> 16);
      row[3 * x + 1] = char(p[x] >> 8);
      row[3 * x + 2] = char(p[x]);
    }
    hash.addData(row);
  }
  return hash.result().toHex();
}

// Packets from the start of a stream up to its first incomplete or
// undefined one.
long CountPackets(const TEventPacket& events) {
  const uint8_t* at = events.Buffer.Memory();
  size_t left = size_t(events.Buffer.DataSize());
  long count = 0;
  while (left > 0) {
    const PacketExtent e = MeasurePacket(at, left);
    if (e.Status != PacketStatus::Complete) break;
    at += e.Size;
    left -= e.Size;
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  float scale = 1;
  bool scaleGiven = false;
  std::filesystem::path saveTo, input, bmp;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scale" && i + 1 < argc) {
      char* end = nullptr;
      scale = std::strtof(argv[++i], &end);
      if (!end || *end || !(scale > 0) || scale > 16)
        return Fail("--scale takes a number in (0, 16]");
      scaleGiven = true;
    } else if (arg == "--save" && i + 1 < argc) {
      saveTo = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else if (input.empty()) {
      input = arg;
    } else if (bmp.empty()) {
      bmp = arg;
    } else {
      return Usage();
    }
  }
  if (input.empty()) return Usage();

  std::error_code ec;
  if (!std::filesystem::is_regular_file(input, ec)) return Fail("cannot read " + input.string());

  TPaper doc;
  TEventPacket events;
  long packets = 0;
  const auto start = std::chrono::steady_clock::now();
  if (StartsWithDocumentMagic(input)) {
    if (scaleGiven) return Fail("--scale applies to event files only");
    const TWpbLoadResult r = LoadFromFile(doc, input, events);
    // A file without pixel records reads as one blank layer and its events.
    if (!doc.IsInitialized()) {
      if (r.Warning == TWpbWarning::Unreadable) return Fail("cannot read " + input.string());
      return Fail(input.string() + ": not a document file (unknown format or damaged header)");
    }
    if (r.Warning == TWpbWarning::EventsBroken)
      std::fprintf(stderr, "quillorama-replay: warning: %s: the event history is broken\n",
                   input.string().c_str());
    packets = CountPackets(events);
    doc.RecompositeAll();
  } else {
    if (!LoadFromFile(events, input))
      return Fail(input.string() + ": not a sound event file (refused)");
    events.SetScale(scale);
    TStroke brush;
    const THeadlessReplay run = ReplayHeadless(doc, events, brush);
    packets = run.Packets;
    if (!doc.IsInitialized())
      return Fail(input.string() + ": aborted, the first event makes no document (dangerous data)");
    if (run.Waiting)
      std::fprintf(stderr, "quillorama-replay: warning: replay stopped at an incomplete packet\n");
    else if (run.Code != evEndMark)
      std::fprintf(stderr, "quillorama-replay: warning: replay stopped at code %u\n", run.Code);
    EndReplay(events);
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  if (!saveTo.empty() && !SaveToFile(doc, saveTo, events))
    return Fail("cannot write " + saveTo.string());
  if (!bmp.empty() && !SaveToBMPFile(doc.Composite, bmp))
    return Fail("cannot write " + bmp.string());

  std::printf("sha256 %s\n", PictureHash(doc.Composite).constData());
  std::printf("size %dx%d, %d layers\n", doc.Width(), doc.Height(), doc.Layers->LayerCount());
  std::printf("packets %ld\n", packets);
  std::printf("time %.1f ms\n", ms);
  return 0;
}
