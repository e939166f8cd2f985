/*
 * Records and reads the event stream held in TEventPacket's Buffer. Each Add method builds one
 * little-endian packet, code first, with PacketBuilder and appends it through Append, which first
 * closes any open stroke so packets never interleave. A stroke packet is written in pieces:
 * AddStrokeBegin writes a zero count, AddStrokePoint adds points, and AddStrokeEnd patches the
 * count in place. Reading goes in two steps: ReadCode steps over a code only when MeasurePacket
 * finds the whole packet present, then the matching Read method takes the payload and scales
 * coordinates by ReplayScale. Values are quantized on the way in, and ApplyRecordedSettings and
 * ApplyRecordedPoint let live drawing use the same quantized values a replay will see.
 */
#include "engine/event_packet.h"

#include <algorithm>
#include <cassert>
#include <span>
#include <string>

#include "engine/numeric.h"

namespace {

// Keeps the low 16 bits of v, so values outside the 16-bit range wrap rather than clamp: 70000 is
// stored as 4464, and -1 as 0xFFFF.
uint16_t Low16(int32_t v) {
  return static_cast<uint16_t>(static_cast<uint32_t>(v));
}
// Reads a stored word as two's-complement signed, so 0xFFFF comes back as -1; coordinates and
// offsets therefore span -32768..32767.
int16_t AsS16(uint16_t v) {
  return static_cast<int16_t>(v);
}

// Brush parameters are fixed point with 8 fraction bits: 1.5 becomes 384, and DecodeParameter
// turns 384 back into 1.5.
uint16_t EncodeParameter(float v) {
  return Low16(TruncI(double(v) * 256.0));
}
// Pressure has 10 fraction bits: 0.5 is stored as 512. DecodePressure reads the word as signed, so
// the stored range is about -32..32.
uint16_t EncodePressure(float p) {
  return Low16(TruncI(double(p) * 1024.0));
}
// Coordinates are stored as whole pixels; they are read back signed, through AsS16.
uint16_t EncodeCoordinate(float v) {
  return Low16(TruncI(v));
}
// Unsigned, unlike pressure: a word of 0xFFFF decodes to about 256, not to a negative value.
float DecodeParameter(uint16_t v) {
  return ToSingle(v / 256.0);
}
float DecodePressure(uint16_t v) {
  return ToSingle(AsS16(v) / 1024.0);
}

// Builds one packet in little-endian order.
class PacketBuilder {
 public:
  // Every packet begins with its code as its first two bytes, which is where MeasurePacket looks
  // for it.
  explicit PacketBuilder(uint16_t code) { U16(code); }
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void S16(int32_t v) { U16(Low16(v)); }
  void Raw(const uint8_t* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads a payload copied out of the stream.
class PayloadReader {
 public:
  // Has no bounds of its own: each caller first copies the whole payload into a buffer sized from
  // the table, so reads stay inside it.
  explicit PayloadReader(const uint8_t* p) : p_(p) {}
  uint8_t U8() { return *p_++; }
  uint16_t U16() {
    const uint16_t v = static_cast<uint16_t>(p_[0] | (p_[1] << 8));
    p_ += 2;
    return v;
  }
  int16_t S16() { return AsS16(U16()); }

 private:
  const uint8_t* p_;
};

// The payload size of a fixed packet, from the shared table.
constexpr size_t PayloadSize(uint16_t code) {
  // Used as the size of the fixed readers' payload buffers, so each buffer matches the size
  // MeasurePacket framed the packet with; evMoveLayer, for example, is 4 bytes, 2 of them payload.
  return FindPacketLayout(code)->Fixed - kEventCodeSize;
}

}  // namespace

// The 17-byte layout: byte 0 the layer, bytes 1..3 the colour from its bits 16..23 down to 0..7,
// byte 4 the flags (1 size, 2 transparency, 4 edge), then six 16-bit parameters in bytes 5 through
// 16, in the order MIN, WIDTH, GAMMA, EFFECT, ENV, SPEED.
void EncodeStrokeHeader(const TStrokeSettings& stroke, uint8_t (&out)[kStrokeHeaderSize]) {
  out[0] = static_cast<uint8_t>(stroke.LayerIndex);
  out[1] = static_cast<uint8_t>(stroke.Color >> 16);
  out[2] = static_cast<uint8_t>(stroke.Color >> 8);
  out[3] = static_cast<uint8_t>(stroke.Color);
  out[4] = static_cast<uint8_t>((stroke.ifSIZE ? 1 : 0) | (stroke.ifTRANSPARENCY ? 2 : 0) |
                                (stroke.ifEDGE ? 4 : 0));
  const float params[6] = {stroke.MIN,    stroke.WIDTH, stroke.GAMMA,
                           stroke.EFFECT, stroke.ENV,   stroke.SPEED};
  for (int i = 0; i < 6; ++i) {
    const uint16_t v = EncodeParameter(params[i]);
    out[5 + 2 * i] = static_cast<uint8_t>(v);
    out[6 + 2 * i] = static_cast<uint8_t>(v >> 8);
  }
}

// Mirrors EncodeStrokeHeader field for field and sets each value through the stroke's setters.
// Only WIDTH is multiplied by scale; every other parameter is taken as stored.
void DecodeStrokeHeader(const uint8_t (&in)[kStrokeHeaderSize], float scale,
                        TStrokeSettings& stroke) {
  PayloadReader r(in);
  stroke.SetLayerIndex(r.U8());
  const uint32_t c1 = r.U8(), c2 = r.U8(), c3 = r.U8();
  stroke.SetColor((c1 << 16) | (c2 << 8) | c3);
  const uint8_t flags = r.U8();
  stroke.SetIfSize((flags & 1) != 0);
  stroke.SetIfTransparency((flags & 2) != 0);
  stroke.SetIfEdge((flags & 4) != 0);
  stroke.SetMinSize(DecodeParameter(r.U16()));
  // WIDTH is decoded by hand so that the replay scale applies: a stored 512 (2.0) with a scale of
  // 0.5 gives 1.0.
  stroke.SetWidth(ToSingle(r.U16() / 256.0 * scale));
  // A recorded GAMMA of 0 (a preset's "uncorrected") is kept as 0. Through
  // SetGamma it would become 0.01, or stay 0 only when the brush already held
  // 0, so a replay would depend on what its brush drew before and would no
  // longer match the author's stroke.
  const float gamma = DecodeParameter(r.U16());
  if (gamma != 0) {
    stroke.SetGamma(gamma);
  } else if (stroke.GAMMA != 0) {
    stroke.GAMMA = 0;
    stroke.SetChanged(true);
  }
  stroke.SetEffect(DecodeParameter(r.U16()));
  stroke.SetEnv(DecodeParameter(r.U16()));
  stroke.SetSpeed(DecodeParameter(r.U16()));
}

// Round-trips the live brush through the header encoding with a scale of 1. The brush then draws
// with exactly the values a replay will decode, its parameters reduced to steps of 1/256.
void ApplyRecordedSettings(TStrokeSettings& stroke) {
  uint8_t header[kStrokeHeaderSize] = {};
  EncodeStrokeHeader(stroke, header);
  DecodeStrokeHeader(header, 1.0f, stroke);
}

// Does the same for one point: x and y become whole signed 16-bit pixels and the pressure a
// multiple of 1/1024, just as a replay reads them back.
void ApplyRecordedPoint(float& x, float& y, float& pressure) {
  x = AsS16(EncodeCoordinate(x));
  y = AsS16(EncodeCoordinate(y));
  pressure = DecodePressure(EncodePressure(pressure));
}

// --- life cycle -------------------------------------------------------------

void TEventPacket::Clear() {
  // Also forgets any open stroke, so the next Append or AddStrokeEnd does not patch a count word
  // in the emptied buffer.
  Buffer.Clear();
  InStroke = false;
  PointCount = 0;
  stroke_count_pos_ = -1;
}

void TEventPacket::AddEndMark() {
  // Goes through Append, so an open stroke is closed with its points before the mark and the
  // stream stays framable.
  AppendSimple(evEndMark);
}

// Removes the last two bytes only when both are 0xFF. A stream shorter than 2 bytes, or one ending
// in anything else, is left as it is and False is returned.
bool TEventPacket::DropEndMark() {
  const int32_t size = Buffer.DataSize();
  if (size < 2) return false;
  const uint8_t* end = Buffer.Memory() + size;
  if (end[-1] != 0xFF || end[-2] != 0xFF) return false;
  Buffer.SetDataSize(size - 2);
  // A replay or a file write that stepped past the mark must not be left
  // reading beyond the end.
  if (Buffer.ReadPos() > Buffer.DataSize()) Buffer.SetReadPos(Buffer.DataSize());
  return true;
}

// Measures from the read position without moving it; fewer than two bytes left counts as
// Incomplete.
PacketExtent TEventPacket::PeekPacket() const {
  const int32_t remaining = Buffer.Remaining();
  if (remaining < int32_t(kEventCodeSize)) return {};
  return MeasurePacket(Buffer.Memory() + Buffer.ReadPos(), size_t(remaining));
}

// Reports the code whenever two bytes are left, even for an incomplete or undefined packet, but
// steps over it only when the whole packet is present. After Complete the Read method that follows
// finds every payload byte there; after Incomplete the caller can wait for more bytes and call
// again from the same place.
PacketStatus TEventPacket::ReadCode(uint16_t& code) {
  code = 0;
  const PacketExtent extent = PeekPacket();
  if (Buffer.Remaining() >= int32_t(kEventCodeSize)) {
    const uint8_t* at = Buffer.Memory() + Buffer.ReadPos();
    code = static_cast<uint16_t>(at[0] | (at[1] << 8));
  }
  if (extent.Status == PacketStatus::Complete)
    Buffer.SetReadPos(Buffer.ReadPos() + int32_t(kEventCodeSize));
  return extent.Status;
}

// Applies ReplayScale to a stored coordinate or size: 100 at a scale of 0.5 gives 50.
int32_t TEventPacket::Scaled(int32_t stored) const {
  return TruncI(double(stored) * double(ReplayScale));
}

bool TEventPacket::Take(uint8_t* out, size_t size) {
  return Buffer.ReadBuffer(out, static_cast<int32_t>(size));
}

// --- writing ----------------------------------------------------------------

void TEventPacket::Append(const uint8_t* bytes, size_t size) {
  // Packets belong between strokes. One written into an open stroke would
  // split its packet and leave the rest of the stream unreadable, so the
  // stroke is closed first with the points it has.
  if (InStroke) AddStrokeEnd();
  Buffer.WriteBuffer(bytes, static_cast<int32_t>(size));
}

// A packet that is just its code, 2 bytes, such as evCombine or evEndMark.
void TEventPacket::AppendSimple(TEventCode code) {
  PacketBuilder b(code);
  Append(b.data(), b.size());
}

// The 3-byte packets: the code, then one layer byte.
void TEventPacket::AppendLayerByte(TEventCode code, uint8_t layer) {
  PacketBuilder b(code);
  b.U8(layer);
  Append(b.data(), b.size());
}

// Writes the header bytes with no code in front; being an Append, it closes an open stroke first.
// ReadStrokeHeader below takes the same 17 bytes back and applies the replay scale.
void TEventPacket::WriteStrokeHeader(const TStrokeSettings& stroke) {
  uint8_t header[kStrokeHeaderSize] = {};
  EncodeStrokeHeader(stroke, header);
  Append(header, kStrokeHeaderSize);
}

bool TEventPacket::ReadStrokeHeader(TStrokeSettings& stroke) {
  uint8_t header[kStrokeHeaderSize] = {};
  if (!Take(header, kStrokeHeaderSize)) return false;
  DecodeStrokeHeader(header, ReplayScale, stroke);
  return true;
}

// The packet's code is the brush kind (0..4), followed by the header, the first point and a count
// word written as 0: 2 + 17 + 6 + 2 = 27 bytes, which is kStrokeLayout's Fixed. AddStrokeEnd fills
// in the count.
void TEventPacket::AddStrokeBegin(const TStrokeSettings& stroke, float x, float y, float pressure) {
  PacketBuilder b(static_cast<uint16_t>(stroke.Kind));
  uint8_t header[kStrokeHeaderSize] = {};
  EncodeStrokeHeader(stroke, header);
  b.Raw(header, kStrokeHeaderSize);
  b.U16(EncodeCoordinate(x));
  b.U16(EncodeCoordinate(y));
  b.U16(EncodePressure(pressure));
  b.U16(0);
  const int32_t start = Buffer.DataSize();
  Append(b.data(), b.size());
  // When the buffer did not grow by the whole packet the stroke stays closed, so no point follows
  // a partial packet and AddStrokeEnd patches nothing.
  if (Buffer.DataSize() != start + int32_t(b.size())) return;  // out of memory
  // The count word lies 2 + 17 + 6 = 25 bytes into the packet, which is kStrokeLayout's
  // CountOffset.
  stroke_count_pos_ = start + kStrokeLayout.CountOffset;
  PointCount = 0;
  InStroke = true;
}

void TEventPacket::AddStrokePoint(float x, float y, float pressure) {
  // A point outside an open packet, or past what its count can say, would
  // leave bytes no reader can frame.
  if (!InStroke || PointCount >= kMaxPacketElements) return;
  uint8_t point[6] = {};
  const uint16_t v[3] = {EncodeCoordinate(x), EncodeCoordinate(y), EncodePressure(pressure)};
  for (int i = 0; i < 3; ++i) {
    point[2 * i] = static_cast<uint8_t>(v[i]);
    point[2 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
  }
  // Points go straight to the buffer, not through Append, which would close the stroke. The count
  // grows only for a point that was written, so it always matches the bytes.
  if (Buffer.WriteBuffer(point, 6)) ++PointCount;
}

void TEventPacket::AddStrokeEnd() {
  if (!InStroke) return;
  // The count word sits 6 * PointCount + 2 bytes before the write end, as
  // long as nothing else was appended during the stroke.
  const int32_t offset = stroke_count_pos_ - Buffer.DataSize();
  // Example: after 3 points the buffer ends 27 + 18 bytes past the packet start and the count word
  // sits 25 bytes in, so offset is -20, which is -(6 * 3 + 2).
  assert(offset == -(6 * PointCount + 2));
  Buffer.WriteWord(static_cast<uint16_t>(PointCount), offset);
  InStroke = false;
  stroke_count_pos_ = -1;
}

// --- reading strokes --------------------------------------------------------

bool TEventPacket::ReadStrokeBegin(TStrokeSettings& stroke, float& x, float& y, float& pressure) {
  // Expects ReadCode to have just stepped over a stroke code. Outputs start at zero and the stroke
  // state is reset, so a failed read leaves no stroke open.
  x = y = pressure = 0;
  InStroke = false;
  PointCount = 0;
  uint8_t payload[kStrokeLayout.Fixed - kEventCodeSize] = {};
  // The rest of the fixed part, 25 bytes: the header, x, y, pressure and the count.
  if (!Take(payload, sizeof payload)) return false;
  uint8_t header[kStrokeHeaderSize] = {};
  std::copy_n(payload, kStrokeHeaderSize, header);
  DecodeStrokeHeader(header, ReplayScale, stroke);
  PayloadReader r(payload + kStrokeHeaderSize);
  x = float(Scaled(r.S16()));
  y = float(Scaled(r.S16()));
  pressure = DecodePressure(r.U16());
  // The count drives ReadStrokePoint, which takes one 6-byte point per call and counts down.
  PointCount = r.U16();
  // A packet without further points is complete as it stands; a countdown
  // from 0 would never end.
  InStroke = PointCount > 0;
  return true;
}

// Returns False while more points of the packet follow and True once the stroke is over. With a
// count of 2, the first call returns False and the second returns True along with the last point.
// A call with no open stroke, or with too few bytes left, also returns True, with a zero point, so
// the caller's loop ends.
bool TEventPacket::ReadStrokePoint(float& x, float& y, float& pressure) {
  x = y = pressure = 0;
  uint8_t point[6] = {};
  if (!InStroke || !Take(point, sizeof point)) {
    InStroke = false;
    PointCount = 0;
    return true;
  }
  PayloadReader r(point);
  x = float(Scaled(r.S16()));
  y = float(Scaled(r.S16()));
  pressure = DecodePressure(r.U16());
  if (--PointCount > 0) return false;
  InStroke = false;
  return true;
}

// --- the other events -------------------------------------------------------

namespace {
// Layer modes 0..3 are accepted; ReadNewLayer and ReadLayerMode ignore a stored mode outside that
// range and keep the caller's value.
bool IsLayerMode(uint8_t m) {
  return m <= 3;
}
}  // namespace

bool TEventPacket::ReadLayerByte(uint8_t& layer) {
  layer = 0;
  return Take(&layer, 1);
}

void TEventPacket::AddNewLayer(uint8_t mode) {
  AppendLayerByte(evNewLayer, mode);
}
bool TEventPacket::ReadNewLayer(uint8_t& mode) {
  uint8_t v = 0;
  if (!Take(&v, 1)) return false;
  // An out-of-range mode still uses up the byte and returns True, so the stream stays in step.
  if (IsLayerMode(v)) mode = v;
  return true;
}

void TEventPacket::AddDeleteLayer(uint8_t layer) {
  AppendLayerByte(evDeleteLayer, layer);
}
bool TEventPacket::ReadDeleteLayer(uint8_t& layer) {
  return ReadLayerByte(layer);
}
void TEventPacket::AddCombine() {
  AppendSimple(evCombine);
}
void TEventPacket::AddCopyLayer(uint8_t layer) {
  AppendLayerByte(evCopyLayer, layer);
}
bool TEventPacket::ReadCopyLayer(uint8_t& layer) {
  return ReadLayerByte(layer);
}

void TEventPacket::AddMoveLayer(uint8_t from_layer, uint8_t to_layer) {
  PacketBuilder b(evMoveLayer);
  b.U8(from_layer);
  b.U8(to_layer);
  Append(b.data(), b.size());
}
bool TEventPacket::ReadMoveLayer(uint8_t& from_layer, uint8_t& to_layer) {
  uint8_t p[PayloadSize(evMoveLayer)] = {};
  const bool ok = Take(p, sizeof p);
  from_layer = p[0];
  to_layer = p[1];
  return ok;
}

void TEventPacket::AddCombLower(uint8_t layer) {
  AppendLayerByte(evCombLower, layer);
}
bool TEventPacket::ReadCombLower(uint8_t& layer) {
  return ReadLayerByte(layer);
}
void TEventPacket::AddUndo(uint8_t layer) {
  AppendLayerByte(evUndo, layer);
}
bool TEventPacket::ReadUndo(uint8_t& layer) {
  return ReadLayerByte(layer);
}
void TEventPacket::AddSelectLayer(uint8_t layer) {
  AppendLayerByte(evSelectLayer, layer);
}
bool TEventPacket::ReadSelectLayer(uint8_t& layer) {
  return ReadLayerByte(layer);
}

void TEventPacket::AddLayerVisible(uint8_t layer, bool visible) {
  PacketBuilder b(evLayerVisible);
  b.U8(layer);
  b.U8(visible ? 1 : 0);
  Append(b.data(), b.size());
}
bool TEventPacket::ReadLayerVisible(uint8_t& layer, bool& visible) {
  uint8_t p[PayloadSize(evLayerVisible)] = {};
  const bool ok = Take(p, sizeof p);
  layer = p[0];
  // Only a stored 1 means visible; any other byte, 2 included, reads as hidden.
  visible = p[1] == 1;
  return ok;
}

void TEventPacket::AddLayerOpacity(uint8_t layer, uint8_t opacity) {
  PacketBuilder b(evLayerOpacity);
  b.U8(layer);
  b.U8(opacity);
  Append(b.data(), b.size());
}
bool TEventPacket::ReadLayerOpacity(uint8_t& layer, uint8_t& opacity) {
  uint8_t p[PayloadSize(evLayerOpacity)] = {};
  const bool ok = Take(p, sizeof p);
  layer = p[0];
  opacity = p[1];
  return ok;
}

void TEventPacket::AddLayerMode(uint8_t layer, uint8_t mode) {
  PacketBuilder b(evLayerMode);
  b.U8(layer);
  b.U8(mode);
  Append(b.data(), b.size());
}
bool TEventPacket::ReadLayerMode(uint8_t& layer, uint8_t& mode) {
  uint8_t p[PayloadSize(evLayerMode)] = {};
  const bool ok = Take(p, sizeof p);
  layer = p[0];
  // The mode changes only when the read succeeded and the value is a valid mode.
  if (ok && IsLayerMode(p[1])) mode = p[1];
  return ok;
}

void TEventPacket::AddLayerSolo(uint8_t layer) {
  AppendLayerByte(evLayerSolo, layer);
}
bool TEventPacket::ReadLayerSolo(uint8_t& layer) {
  return ReadLayerByte(layer);
}
void TEventPacket::AddLayerUpsideDown(uint8_t layer) {
  AppendLayerByte(evLayerUpsideDown, layer);
}
bool TEventPacket::ReadLayerUpsideDown(uint8_t& layer) {
  return ReadLayerByte(layer);
}
void TEventPacket::AddLayerMirror(uint8_t layer) {
  AppendLayerByte(evLayerMirror, layer);
}
bool TEventPacket::ReadLayerMirror(uint8_t& layer) {
  return ReadLayerByte(layer);
}
void TEventPacket::AddLayerRot180(uint8_t layer) {
  AppendLayerByte(evLayerRot180, layer);
}
bool TEventPacket::ReadLayerRot180(uint8_t& layer) {
  return ReadLayerByte(layer);
}
void TEventPacket::AddLayerNegaposi(uint8_t layer) {
  AppendLayerByte(evLayerNegaposi, layer);
}
bool TEventPacket::ReadLayerNegaposi(uint8_t& layer) {
  return ReadLayerByte(layer);
}
void TEventPacket::AddClearLayer(uint8_t layer) {
  AppendLayerByte(evClearLayer, layer);
}
bool TEventPacket::ReadClearLayer(uint8_t& layer) {
  return ReadLayerByte(layer);
}

void TEventPacket::AddFillLayer(uint8_t layer, uint8_t c1, uint8_t c2, uint8_t c3) {
  PacketBuilder b(evFillLayer);
  b.U8(layer);
  b.U8(c1);
  b.U8(c2);
  b.U8(c3);
  Append(b.data(), b.size());
}
bool TEventPacket::ReadFillLayer(uint8_t& layer, uint8_t& c1, uint8_t& c2, uint8_t& c3) {
  uint8_t p[PayloadSize(evFillLayer)] = {};
  const bool ok = Take(p, sizeof p);
  layer = p[0];
  c1 = p[1];
  c2 = p[2];
  c3 = p[3];
  return ok;
}

// dx and dy are stored as signed 16-bit words (the low 16 bits of each int32) and read back
// multiplied by ReplayScale; the layer index is never scaled.
void TEventPacket::AddOffsetLayer(uint8_t layer, int32_t dx, int32_t dy) {
  PacketBuilder b(evOffsetLayer);
  b.U8(layer);
  b.S16(dx);
  b.S16(dy);
  Append(b.data(), b.size());
}
bool TEventPacket::ReadOffsetLayer(uint8_t& layer, int32_t& dx, int32_t& dy) {
  layer = 0;
  dx = dy = 0;
  uint8_t p[PayloadSize(evOffsetLayer)] = {};
  if (!Take(p, sizeof p)) return false;
  PayloadReader r(p);
  layer = r.U8();
  dx = Scaled(r.S16());
  dy = Scaled(r.S16());
  return true;
}

void TEventPacket::AddEraseRect(uint8_t layer, int32_t x, int32_t y, int32_t w, int32_t h) {
  PacketBuilder b(evEraseRect);
  b.U8(layer);
  b.S16(x);
  b.S16(y);
  b.S16(w);
  b.S16(h);
  Append(b.data(), b.size());
}
// Position and size are all scaled: a rectangle recorded as 10, 10, 40, 20 replays as 5, 5, 20, 10
// at a ReplayScale of 0.5.
bool TEventPacket::ReadEraseRect(uint8_t& layer, int32_t& x, int32_t& y, int32_t& w, int32_t& h) {
  layer = 0;
  x = y = w = h = 0;
  uint8_t p[PayloadSize(evEraseRect)] = {};
  if (!Take(p, sizeof p)) return false;
  PayloadReader r(p);
  layer = r.U8();
  x = Scaled(r.S16());
  y = Scaled(r.S16());
  w = Scaled(r.S16());
  h = Scaled(r.S16());
  return true;
}

void TEventPacket::AddFillRect(uint8_t layer, int32_t x, int32_t y, int32_t w, int32_t h,
                               uint8_t c1, uint8_t c2, uint8_t c3) {
  PacketBuilder b(evFillRect);
  b.U8(layer);
  b.S16(x);
  b.S16(y);
  b.S16(w);
  b.S16(h);
  b.U8(c1);
  b.U8(c2);
  b.U8(c3);
  Append(b.data(), b.size());
}
// The colour bytes follow the four 16-bit words, giving 2 + 1 + 8 + 3 = 14 bytes.
bool TEventPacket::ReadFillRect(uint8_t& layer, int32_t& x, int32_t& y, int32_t& w, int32_t& h,
                                uint8_t& c1, uint8_t& c2, uint8_t& c3) {
  layer = c1 = c2 = c3 = 0;
  x = y = w = h = 0;
  uint8_t p[PayloadSize(evFillRect)] = {};
  if (!Take(p, sizeof p)) return false;
  PayloadReader r(p);
  layer = r.U8();
  x = Scaled(r.S16());
  y = Scaled(r.S16());
  w = Scaled(r.S16());
  h = Scaled(r.S16());
  c1 = r.U8();
  c2 = r.U8();
  c3 = r.U8();
  return true;
}

namespace {
// The count word first, then each point as signed 16-bit X and Y: 4 bytes a point, the ElementSize
// of both polygon layouts.
void AppendPoints(PacketBuilder& b, std::span<const EventPoint> points) {
  b.U16(static_cast<uint16_t>(points.size()));
  for (const EventPoint& p : points) {
    b.S16(p.X);
    b.S16(p.Y);
  }
}
// Cuts the list to what one packet may count, so the count word and the points written always
// agree; the points beyond the limit are dropped.
std::span<const EventPoint> Countable(std::span<const EventPoint> points) {
  return points.first(std::min(points.size(), size_t(kMaxPacketElements)));
}
}  // namespace

// Code, layer, count, points: 5 fixed bytes with the count at offset 3, as in the table.
void TEventPacket::AddErasePolygon(uint8_t layer, std::span<const EventPoint> points) {
  PacketBuilder b(evErasePolygon);
  b.U8(layer);
  AppendPoints(b, Countable(points));
  Append(b.data(), b.size());
}

// Here the colour comes before the count: 8 fixed bytes with the count at offset 6.
void TEventPacket::AddFillPolygon(uint8_t layer, std::span<const EventPoint> points, uint8_t c1,
                                  uint8_t c2, uint8_t c3) {
  PacketBuilder b(evFillPolygon);
  b.U8(layer);
  b.U8(c1);
  b.U8(c2);
  b.U8(c3);
  AppendPoints(b, Countable(points));
  Append(b.data(), b.size());
}

// The layer, the colour when `colour` is given, the unsigned count and the
// points, all or nothing.
bool TEventPacket::ReadPolygon(uint8_t& layer, std::vector<EventPoint>& points, uint8_t* colour) {
  layer = 0;
  points.clear();
  // Example: an erase polygon with 3 points needs 3 + 12 = 15 payload bytes; a fill polygon with 3
  // points needs 6 + 12 = 18.
  const int32_t head = colour ? 6 : 3;  // the bytes before the points
  if (Buffer.Remaining() < head) return false;
  // The count is unsigned, at most 65535, so head + 4 * count stays well within int32.
  const int32_t count = Buffer.ReadWord(head - 2);
  // The check comes before any byte is taken: a short packet leaves the read position where it
  // was, with the layer 0 and the points empty.
  if (Buffer.Remaining() < head + 4 * count) return false;
  layer = Buffer.ReadByte();
  if (colour)
    for (int i = 0; i < 3; ++i) colour[i] = Buffer.ReadByte();
  Buffer.ReadWord();  // the count, peeked above
  points.resize(size_t(count));
  for (EventPoint& p : points) {
    // Each point is scaled like every other coordinate.
    p.X = Scaled(Buffer.ReadSmallInt());
    p.Y = Scaled(Buffer.ReadSmallInt());
  }
  return true;
}

bool TEventPacket::ReadErasePolygon(uint8_t& layer, std::vector<EventPoint>& points) {
  return ReadPolygon(layer, points, nullptr);
}

bool TEventPacket::ReadFillPolygon(uint8_t& layer, std::vector<EventPoint>& points, uint8_t& c1,
                                   uint8_t& c2, uint8_t& c3) {
  uint8_t colour[3] = {};
  const bool ok = ReadPolygon(layer, points, colour);
  c1 = colour[0];
  c2 = colour[1];
  c3 = colour[2];
  return ok;
}

// Header 17 + kind 2 + four coordinates 8, plus the code, is 29 bytes, evLine's fixed size. The
// kind goes in the payload because the code here is evLine, not the brush kind.
void TEventPacket::AddLine(const TStrokeSettings& stroke, int32_t x1, int32_t y1, int32_t x2,
                           int32_t y2) {
  PacketBuilder b(evLine);
  uint8_t header[kStrokeHeaderSize] = {};
  EncodeStrokeHeader(stroke, header);
  b.Raw(header, kStrokeHeaderSize);
  b.S16(stroke.Kind);
  b.S16(x1);
  b.S16(y1);
  b.S16(x2);
  b.S16(y2);
  Append(b.data(), b.size());
}

bool TEventPacket::ReadLine(TStrokeSettings& stroke, int32_t& x1, int32_t& y1, int32_t& x2,
                            int32_t& y2) {
  x1 = y1 = x2 = y2 = 0;
  uint8_t p[PayloadSize(evLine)] = {};
  if (!Take(p, sizeof p)) return false;
  uint8_t header[kStrokeHeaderSize] = {};
  std::copy_n(p, kStrokeHeaderSize, header);
  DecodeStrokeHeader(header, ReplayScale, stroke);
  PayloadReader r(p + kStrokeHeaderSize);
  const int16_t kind = r.S16();
  // A kind outside the stroke codes 0..4 leaves the brush's kind as it was.
  if (kind >= evStrokeFirst && kind <= evStrokeLast) stroke.SetKind(static_cast<TBrushKind>(kind));
  x1 = Scaled(r.S16());
  y1 = Scaled(r.S16());
  x2 = Scaled(r.S16());
  y2 = Scaled(r.S16());
  return true;
}

namespace {
// Sizes are stored unsigned in 16 bits, so 0..65535; a larger value wraps.
void AppendSize(PacketBuilder& b, int32_t width, int32_t height) {
  b.U16(Low16(width));
  b.U16(Low16(height));
}
}  // namespace

void TEventPacket::AddNewPaper(int32_t width, int32_t height) {
  PacketBuilder b(evNewPaper);
  AppendSize(b, width, height);
  Append(b.data(), b.size());
}
bool TEventPacket::ReadNewPaper(int32_t& width, int32_t& height) {
  width = height = 0;
  uint8_t p[PayloadSize(evNewPaper)] = {};
  if (!Take(p, sizeof p)) return false;
  PayloadReader r(p);
  // Read unsigned, then scaled: 800 at a scale of 0.5 gives 400.
  width = Scaled(r.U16());
  height = Scaled(r.U16());
  return true;
}

void TEventPacket::AddPaperColor(uint8_t c1, uint8_t c2, uint8_t c3) {
  PacketBuilder b(evPaperColor);
  b.U8(c1);
  b.U8(c2);
  b.U8(c3);
  Append(b.data(), b.size());
}
bool TEventPacket::ReadPaperColor(uint8_t& c1, uint8_t& c2, uint8_t& c3) {
  uint8_t p[PayloadSize(evPaperColor)] = {};
  const bool ok = Take(p, sizeof p);
  c1 = p[0];
  c2 = p[1];
  c3 = p[2];
  return ok;
}

void TEventPacket::AddPaperResize(int32_t width, int32_t height, uint8_t anchor) {
  PacketBuilder b(evPaperResize);
  AppendSize(b, width, height);
  b.U8(anchor);
  Append(b.data(), b.size());
}
bool TEventPacket::ReadPaperResize(int32_t& width, int32_t& height, uint8_t& anchor) {
  width = height = 0;
  anchor = 0;
  uint8_t p[PayloadSize(evPaperResize)] = {};
  if (!Take(p, sizeof p)) return false;
  PayloadReader r(p);
  width = Scaled(r.U16());
  height = Scaled(r.U16());
  // The anchor is a plain byte and is never scaled.
  anchor = r.U8();
  return true;
}

void TEventPacket::AddPaperResolution(int32_t width, int32_t height) {
  PacketBuilder b(evPaperResolution);
  AppendSize(b, width, height);
  Append(b.data(), b.size());
}
bool TEventPacket::ReadPaperResolution(int32_t& width, int32_t& height) {
  width = height = 0;
  uint8_t p[PayloadSize(evPaperResolution)] = {};
  if (!Take(p, sizeof p)) return false;
  PayloadReader r(p);
  width = Scaled(r.U16());
  height = Scaled(r.U16());
  return true;
}

void TEventPacket::AddRotateRight() {
  AppendSimple(evRotateRight);
}
void TEventPacket::AddRotateLeft() {
  AppendSimple(evRotateLeft);
}
void TEventPacket::AddClearUndo() {
  AppendSimple(evClearUndo);
}
void TEventPacket::AddClearLayerUndo(uint8_t layer) {
  AppendLayerByte(evClearLayerUndo, layer);
}
bool TEventPacket::ReadClearLayerUndo(uint8_t& layer) {
  return ReadLayerByte(layer);
}

// Unlike ReadNewPaper, width and height come back exactly as stored, without ReplayScale.
bool TEventPacket::ReadNewPaper2(int32_t& width, int32_t& height) {
  width = height = 0;
  uint8_t p[PayloadSize(evNewPaper2)] = {};
  if (!Take(p, sizeof p)) return false;
  PayloadReader r(p);
  width = r.U16();
  height = r.U16();
  return true;
}

void TEventPacket::AddVFlip() {
  AppendSimple(evVFlip);
}
void TEventPacket::AddHFlip() {
  AppendSimple(evHFlip);
}
void TEventPacket::AddRotate180() {
  AppendSimple(evRotate180);
}
void TEventPacket::AddNegaPosi() {
  AppendSimple(evNegaPosi);
}

// Writes one line per packet, "offset: name, size bytes", with strokes named by their kind, and
// stops after the first undefined or incomplete packet with a line saying so. Example: a 6-byte
// evNewPaper and an end mark give "0: evNewPaper, 6 bytes" and "6: evEndMark, 2 bytes".
std::string DescribeEvents(std::span<const uint8_t> bytes) {
  std::string out;
  size_t at = 0;
  while (at < bytes.size()) {
    const PacketExtent e = MeasurePacket(bytes.data() + at, bytes.size() - at);
    const uint16_t code =
        bytes.size() - at >= 2 ? uint16_t(bytes[at] | bytes[at + 1] << 8) : uint16_t(0);
    const PacketLayout* layout = FindPacketLayout(code);
    out += std::to_string(at) + ": ";
    if (e.Status == PacketStatus::Undefined) {
      out += "undefined code " + std::to_string(code) + "\n";
      break;
    }
    if (e.Status == PacketStatus::Incomplete) {
      out += "incomplete " + std::string(layout ? layout->Name : "packet") + ", " +
             std::to_string(bytes.size() - at) + " bytes\n";
      break;
    }
    out += IsStrokeCode(code) ? "stroke kind " + std::to_string(code) : std::string(layout->Name);
    out += ", " + std::to_string(e.Size) + " bytes\n";
    at += e.Size;
  }
  return out;
}
