// TEventPacket: an append-only event stream. Every change to a document is
// appended as a packet (a 16-bit code and a payload the code fixes); replay
// reads the packets back one by one. Documents carry the stream, event files
// are the stream and room peers exchange it, so its bytes are a compatibility
// contract: all little-endian, no padding, sizes from engine/event_codes.h.
//
// The stream is outside input when it comes from a file or a peer: no reader
// reads past the write end. ReadCode hands out a code only once its whole
// packet is present, and every reader checks its own bytes again and reports
// a short packet by returning false without consuming anything.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/event_codes.h"
#include "engine/my_memory.h"
#include "engine/stroke_settings.h"

// Initial capacity of a stream's buffer and its growth step.
inline constexpr int32_t EventBufferSize = 256000;

// A polygon point as the polygon events carry it.
struct EventPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const EventPoint&, const EventPoint&) = default;
};

// The most points one stroke or polygon packet can count.
inline constexpr int32_t kMaxPacketElements = 0xFFFF;

// The brush description that opens stroke and line packets. Writing stores
// each parameter as trunc(v * 256) in 16 bits; reading passes value / 256
// through the brush's setters, the width multiplied by `scale`, except that a
// GAMMA of 0 is kept as 0. What a header reads as depends on its bytes
// alone, never on what the brush held before.
void EncodeStrokeHeader(const TStrokeSettings& stroke, uint8_t (&out)[kStrokeHeaderSize]);
void DecodeStrokeHeader(const uint8_t (&in)[kStrokeHeaderSize], float scale,
                        TStrokeSettings& stroke);

// The user's own stroke is drawn from exactly what its record carries, so
// that the author's picture, its replay and every peer's copy match bit for
// bit. Call these before drawing: they send the brush through a stroke header
// and back (as a replay at scale 1 would read it), and a point through its
// stored form: x and y as trunc in 16 bits, pressure as trunc(p * 1024) / 1024.
void ApplyRecordedSettings(TStrokeSettings& stroke);
void ApplyRecordedPoint(float& x, float& y, float& pressure);

// One line per packet ("27: evSelectLayer, 3 bytes"), ending at the first
// incomplete packet or undefined code: for debugging and test messages.
std::string DescribeEvents(std::span<const uint8_t> bytes);

class TEventPacket {
 public:
  // Multiplies coordinates, sizes and the brush width on reading.
  float ReplayScale = 1.0f;
  // Write end = end of the stream; read position = replay position.
  TMyMemory Buffer{EventBufferSize};
  // Writer: a stroke packet is open. Reader: points of the stroke being read
  // remain.
  bool InStroke = false;
  // Writer: points added after the first. Reader: points still to be read.
  int32_t PointCount = 0;

  void SetScale(float value) { ReplayScale = value; }
  // Empties the stream; the memory stays.
  void Clear();
  void AddEndMark();
  // Removes an end mark at the write end; anything else is left alone (false).
  bool DropEndMark();
  // Share of the stream already read, in percent (100 when empty).
  float GetProgress() const { return Buffer.ReadPercent(); }

  // The packet at the read position: complete (with its size), incomplete or
  // of an undefined code. Reads nothing.
  PacketExtent PeekPacket() const;
  // Reads the next code and steps past it, but only when its whole packet is
  // present (Complete). Incomplete: nothing is consumed, the stream waits for
  // more bytes. Undefined: nothing is consumed, so a stream never steps into
  // bytes it cannot frame. `code` is the code at the read position whenever
  // two bytes are there, otherwise 0.
  PacketStatus ReadCode(uint16_t& code);

  void WriteStrokeHeader(const TStrokeSettings& stroke);
  bool ReadStrokeHeader(TStrokeSettings& stroke);

  // Recording a stroke. The count word is written as 0 at the begin and
  // filled in by AddStrokeEnd; until then the packet is incomplete. Any other
  // writer, AddStrokeBegin included, first closes a stroke left open, so the
  // stream always stays a sequence of whole packets.
  void AddStrokeBegin(const TStrokeSettings& stroke, float x, float y, float pressure);
  // Ignored without an open stroke, and once the packet counts the most points
  // it can hold.
  void AddStrokePoint(float x, float y, float pressure);
  // Does nothing without an open stroke.
  void AddStrokeEnd();

  // Reading a stroke, after ReadCode gave a stroke code and the caller set the
  // brush's Kind from it. InStroke is on while points remain; a packet without
  // further points leaves it off, so the caller has nothing more to read.
  bool ReadStrokeBegin(TStrokeSettings& stroke, float& x, float& y, float& pressure);
  // True when this was the last point. A point whose bytes are missing (only
  // in a stream read without ReadCode's check) ends the stroke with zero
  // results and consumes nothing.
  bool ReadStrokePoint(float& x, float& y, float& pressure);

  // The other events: one writer and one reader each. Writers store the low 8
  // bits of bytes and the low 16 bits of coordinates and sizes. Readers return
  // false, consuming nothing and leaving zero results, when the payload is not
  // all there; values marked as scaled are multiplied by ReplayScale and
  // truncated toward zero.
  void AddNewLayer(uint8_t mode);
  // Takes mode 0..3; another byte leaves `mode` as the caller set it.
  bool ReadNewLayer(uint8_t& mode);
  void AddDeleteLayer(uint8_t layer);
  bool ReadDeleteLayer(uint8_t& layer);
  void AddCombine();
  void AddCopyLayer(uint8_t layer);
  bool ReadCopyLayer(uint8_t& layer);
  void AddMoveLayer(uint8_t from_layer, uint8_t to_layer);
  bool ReadMoveLayer(uint8_t& from_layer, uint8_t& to_layer);
  void AddCombLower(uint8_t layer);
  bool ReadCombLower(uint8_t& layer);
  void AddUndo(uint8_t layer);
  bool ReadUndo(uint8_t& layer);
  void AddSelectLayer(uint8_t layer);
  bool ReadSelectLayer(uint8_t& layer);
  void AddLayerVisible(uint8_t layer, bool visible);
  // Only a stored 1 reads as visible.
  bool ReadLayerVisible(uint8_t& layer, bool& visible);
  void AddLayerOpacity(uint8_t layer, uint8_t opacity);
  bool ReadLayerOpacity(uint8_t& layer, uint8_t& opacity);
  void AddLayerMode(uint8_t layer, uint8_t mode);
  // Takes mode 0..3; another byte leaves `mode` as the caller set it.
  bool ReadLayerMode(uint8_t& layer, uint8_t& mode);
  void AddLayerSolo(uint8_t layer);
  bool ReadLayerSolo(uint8_t& layer);
  void AddLayerUpsideDown(uint8_t layer);
  bool ReadLayerUpsideDown(uint8_t& layer);
  void AddLayerMirror(uint8_t layer);
  bool ReadLayerMirror(uint8_t& layer);
  void AddLayerRot180(uint8_t layer);
  bool ReadLayerRot180(uint8_t& layer);
  void AddLayerNegaposi(uint8_t layer);
  bool ReadLayerNegaposi(uint8_t& layer);
  void AddClearLayer(uint8_t layer);
  bool ReadClearLayer(uint8_t& layer);
  // Colours are three bytes in stream order: red, green, blue.
  void AddFillLayer(uint8_t layer, uint8_t c1, uint8_t c2, uint8_t c3);
  bool ReadFillLayer(uint8_t& layer, uint8_t& c1, uint8_t& c2, uint8_t& c3);
  // dx, dy scaled.
  void AddOffsetLayer(uint8_t layer, int32_t dx, int32_t dy);
  bool ReadOffsetLayer(uint8_t& layer, int32_t& dx, int32_t& dy);
  // x, y, w, h scaled.
  void AddEraseRect(uint8_t layer, int32_t x, int32_t y, int32_t w, int32_t h);
  bool ReadEraseRect(uint8_t& layer, int32_t& x, int32_t& y, int32_t& w, int32_t& h);
  void AddFillRect(uint8_t layer, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t c1,
                   uint8_t c2, uint8_t c3);
  bool ReadFillRect(uint8_t& layer, int32_t& x, int32_t& y, int32_t& w, int32_t& h, uint8_t& c1,
                    uint8_t& c2, uint8_t& c3);
  // Points scaled. The count is unsigned 16-bit; a writer given more points
  // than that stores only the first kMaxPacketElements.
  void AddErasePolygon(uint8_t layer, std::span<const EventPoint> points);
  bool ReadErasePolygon(uint8_t& layer, std::vector<EventPoint>& points);
  void AddFillPolygon(uint8_t layer, std::span<const EventPoint> points, uint8_t c1, uint8_t c2,
                      uint8_t c3);
  bool ReadFillPolygon(uint8_t& layer, std::vector<EventPoint>& points, uint8_t& c1, uint8_t& c2,
                       uint8_t& c3);
  // The brush header, its Kind, then the end points (scaled). Reading sets
  // Kind only from a stored 0..4.
  void AddLine(const TStrokeSettings& stroke, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  bool ReadLine(TStrokeSettings& stroke, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2);
  // Canvas sizes are stored as u16 and scaled on reading; the scaled size is
  // kept in 32 bits so that the caller's size check sees it.
  void AddNewPaper(int32_t width, int32_t height);
  bool ReadNewPaper(int32_t& width, int32_t& height);
  void AddPaperColor(uint8_t c1, uint8_t c2, uint8_t c3);
  bool ReadPaperColor(uint8_t& c1, uint8_t& c2, uint8_t& c3);
  void AddPaperResize(int32_t width, int32_t height, uint8_t anchor);
  bool ReadPaperResize(int32_t& width, int32_t& height, uint8_t& anchor);
  void AddPaperResolution(int32_t width, int32_t height);
  bool ReadPaperResolution(int32_t& width, int32_t& height);
  void AddRotateRight();
  void AddRotateLeft();
  void AddClearUndo();
  void AddClearLayerUndo(uint8_t layer);
  bool ReadClearLayerUndo(uint8_t& layer);
  // Reserved: never written, and not scaled on reading.
  bool ReadNewPaper2(int32_t& width, int32_t& height);
  void AddVFlip();
  void AddHFlip();
  void AddRotate180();
  void AddNegaPosi();

 private:
  // Appends one whole packet.
  void Append(const uint8_t* bytes, size_t size);
  void AppendSimple(TEventCode code);
  void AppendLayerByte(TEventCode code, uint8_t layer);
  bool ReadLayerByte(uint8_t& layer);
  // Copies `size` payload bytes at the read position into `out` and steps past
  // them, or does nothing and gives false when fewer remain.
  bool Take(uint8_t* out, size_t size);
  bool ReadPolygon(uint8_t& layer, std::vector<EventPoint>& points, uint8_t* colour);
  int32_t Scaled(int32_t stored) const;

  // Where the open stroke's count word lies, so that AddStrokeEnd patches
  // that word and nothing else.
  int32_t stroke_count_pos_ = -1;
};
