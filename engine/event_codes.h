// The event codes of the event stream and the size of each packet.
//
// A packet is a 16-bit little-endian code followed by a payload that the code
// fixes completely: there is no length field, so whoever steps over packets
// (the writer's own checks, the reader, the event-file check, the replay's
// "is the whole packet here" test) must agree on the sizes. They all use the
// one table below.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

enum TEventCode : uint16_t {
  // Codes 0..4 are stroke packets; the code is the brush kind.
  evStrokeFirst = 0,
  evStrokeLast = 4,

  evNewLayer = 0x100,
  evDeleteLayer = 0x101,
  evCombine = 0x102,
  evCopyLayer = 0x103,
  evMoveLayer = 0x104,
  evCombLower = 0x105,
  evUndo = 0x110,
  evSelectLayer = 0x111,
  evLayerVisible = 0x112,
  evLayerOpacity = 0x113,
  evLayerMode = 0x114,
  evLayerSolo = 0x115,
  evLayerUpsideDown = 0x120,
  evLayerMirror = 0x121,
  evLayerRot180 = 0x122,
  evLayerNegaposi = 0x123,
  evClearLayer = 0x124,
  evFillLayer = 0x125,
  evOffsetLayer = 0x126,
  evEraseRect = 0x127,
  evFillRect = 0x128,
  evErasePolygon = 0x129,
  evFillPolygon = 0x130,
  evLine = 0x131,
  evNewPaper = 0x200,
  evPaperColor = 0x201,
  evPaperResize = 0x202,
  evPaperResolution = 0x203,
  evRotateRight = 0x204,
  evRotateLeft = 0x205,
  evClearUndo = 0x206,
  evClearLayerUndo = 0x207,
  evNewPaper2 = 0x208,
  evVFlip = 0x210,
  evHFlip = 0x211,
  evRotate180 = 0x212,
  evNegaPosi = 0x213,
  evEndMark = 0xFFFF,
};

inline constexpr size_t kEventCodeSize = 2;
// The brush description that opens stroke and line packets.
inline constexpr size_t kStrokeHeaderSize = 17;

// The size of one kind of packet, code included. A variable packet is
// `Fixed` bytes plus `ElementSize` bytes for each of the N elements counted by
// the unsigned 16-bit word at `CountOffset`; for a fixed packet ElementSize
// is 0.
struct PacketLayout {
  uint16_t Code = 0;
  const char* Name = "";
  uint16_t Fixed = 0;
  uint16_t CountOffset = 0;
  uint16_t ElementSize = 0;

  constexpr bool IsVariable() const { return ElementSize != 0; }
  constexpr size_t SizeFor(uint32_t count) const {
    return size_t(Fixed) + size_t(ElementSize) * count;
  }
};

namespace event_layout_detail {
constexpr PacketLayout Fixed(uint16_t code, const char* name, uint16_t size) {
  return PacketLayout{code, name, size, 0, 0};
}
constexpr PacketLayout Counted(uint16_t code, const char* name, uint16_t fixed,
                               uint16_t count_offset, uint16_t element) {
  return PacketLayout{code, name, fixed, count_offset, element};
}
}  // namespace event_layout_detail

// Stroke packet: code, header, first point (x, y, pressure), N, N points.
inline constexpr PacketLayout kStrokeLayout = event_layout_detail::Counted(0, "stroke", 27, 25, 6);

// Every defined code but the strokes, in code order.
inline constexpr std::array<PacketLayout, 38> kPacketLayouts = [] {
  using namespace event_layout_detail;
  return std::array<PacketLayout, 38>{
      Fixed(evNewLayer, "evNewLayer", 3),
      Fixed(evDeleteLayer, "evDeleteLayer", 3),
      Fixed(evCombine, "evCombine", 2),
      Fixed(evCopyLayer, "evCopyLayer", 3),
      Fixed(evMoveLayer, "evMoveLayer", 4),
      Fixed(evCombLower, "evCombLower", 3),
      Fixed(evUndo, "evUndo", 3),
      Fixed(evSelectLayer, "evSelectLayer", 3),
      Fixed(evLayerVisible, "evLayerVisible", 4),
      Fixed(evLayerOpacity, "evLayerOpacity", 4),
      Fixed(evLayerMode, "evLayerMode", 4),
      Fixed(evLayerSolo, "evLayerSolo", 3),
      Fixed(evLayerUpsideDown, "evLayerUpsideDown", 3),
      Fixed(evLayerMirror, "evLayerMirror", 3),
      Fixed(evLayerRot180, "evLayerRot180", 3),
      Fixed(evLayerNegaposi, "evLayerNegaposi", 3),
      Fixed(evClearLayer, "evClearLayer", 3),
      Fixed(evFillLayer, "evFillLayer", 6),
      Fixed(evOffsetLayer, "evOffsetLayer", 7),
      Fixed(evEraseRect, "evEraseRect", 11),
      Fixed(evFillRect, "evFillRect", 14),
      Counted(evErasePolygon, "evErasePolygon", 5, 3, 4),
      Counted(evFillPolygon, "evFillPolygon", 8, 6, 4),
      Fixed(evLine, "evLine", 29),
      Fixed(evNewPaper, "evNewPaper", 6),
      Fixed(evPaperColor, "evPaperColor", 5),
      Fixed(evPaperResize, "evPaperResize", 7),
      Fixed(evPaperResolution, "evPaperResolution", 6),
      Fixed(evRotateRight, "evRotateRight", 2),
      Fixed(evRotateLeft, "evRotateLeft", 2),
      Fixed(evClearUndo, "evClearUndo", 2),
      Fixed(evClearLayerUndo, "evClearLayerUndo", 3),
      Fixed(evNewPaper2, "evNewPaper2", 6),
      Fixed(evVFlip, "evVFlip", 2),
      Fixed(evHFlip, "evHFlip", 2),
      Fixed(evRotate180, "evRotate180", 2),
      Fixed(evNegaPosi, "evNegaPosi", 2),
      Fixed(evEndMark, "evEndMark", 2),
  };
}();

constexpr bool IsStrokeCode(uint16_t code) {
  return code <= evStrokeLast;
}

// Events that change the layer stack's structure or the whole canvas. Their
// commands are disabled in a network room, whose copies all build the room's
// shape themselves: a room's replay reads them and applies nothing.
constexpr bool IsStructureEvent(uint16_t code) {
  switch (code) {
    case evNewLayer:
    case evDeleteLayer:
    case evCombine:
    case evCopyLayer:
    case evMoveLayer:
    case evCombLower:
    case evNewPaper:
    case evPaperColor:
    case evPaperResize:
    case evPaperResolution:
    case evRotateRight:
    case evRotateLeft:
    case evClearUndo:
    case evVFlip:
    case evHFlip:
    case evRotate180:
    case evNegaPosi:
      return true;
    default:
      return false;
  }
}

// The layout of a code, or nullptr for an undefined code.
constexpr const PacketLayout* FindPacketLayout(uint16_t code) {
  if (IsStrokeCode(code)) return &kStrokeLayout;
  for (const PacketLayout& l : kPacketLayouts)
    if (l.Code == code) return &l;
  return nullptr;
}

constexpr bool IsDefinedEventCode(uint16_t code) {
  return FindPacketLayout(code) != nullptr;
}

enum class PacketStatus {
  Complete,    // the whole packet is present; its size is known
  Incomplete,  // more bytes are needed before the packet can be read
  Undefined,   // the code is not one the stream defines
};

struct PacketExtent {
  PacketStatus Status = PacketStatus::Incomplete;
  // The packet's size in bytes when Complete; otherwise 0.
  size_t Size = 0;
};

// Measures the packet that starts at `data`, given `available` bytes from
// there to the end of the stream. Reads nothing past `available`.
constexpr PacketExtent MeasurePacket(const uint8_t* data, size_t available) {
  if (available < kEventCodeSize) return {};
  const uint16_t code = uint16_t(data[0] | (data[1] << 8));
  const PacketLayout* layout = FindPacketLayout(code);
  if (!layout) return {PacketStatus::Undefined, 0};
  size_t size = layout->Fixed;
  if (layout->IsVariable()) {
    if (available < size_t(layout->CountOffset) + 2) return {};
    const uint32_t count =
        uint32_t(data[layout->CountOffset] | (data[layout->CountOffset + 1] << 8));
    size = layout->SizeFor(count);
  }
  if (available < size) return {};
  return {PacketStatus::Complete, size};
}
