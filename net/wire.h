// The room's packet framing: what running copies of the program speak to each
// other, so every byte here is fixed. A packet is a 16-byte header (four
// 32-bit little-endian integers) followed by Length payload bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace wire {

inline constexpr int32_t kHeaderSize = 16;
inline constexpr int32_t kMaxPayload = 4080;  // a whole packet is at most 4096 bytes
inline constexpr int32_t kMaxChat = 1023;
inline constexpr int32_t kSlotCount = 8;  // slot 0 is the server
inline constexpr int32_t kTextField = 16;
inline constexpr int32_t kLoginLength = 2 * kTextField;
inline constexpr int32_t kMemberEntry = 2 * kTextField;
inline constexpr int32_t kMemberListLength = kSlotCount * kMemberEntry;
inline constexpr int32_t kTargetAll = -1;
inline constexpr int32_t kTargetServer = 0;
inline constexpr uint16_t kDefaultPort = 9001;
inline constexpr uint32_t kKeepAliveMs = 30000;
inline constexpr uint32_t kAcceptLockMs = 30000;

}  // namespace wire

enum TPacketKind : int32_t {
  pkData = 0,
  pkWelcome = 1,
  pkLogin = 2,
  pkKeepAlive = 3,
  pkMemberList = 4,
  pkChat = 5,
};

struct PacketHeader {
  int32_t Kind = 0;
  int32_t Sender = 0;
  int32_t Target = 0;
  int32_t Length = 0;
};

namespace wire {

inline void PutInt32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

inline int32_t GetInt32(const uint8_t* p) {
  const uint32_t u =
      uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  return static_cast<int32_t>(u);
}

inline void PutHeader(uint8_t* p, const PacketHeader& h) {
  PutInt32(p, h.Kind);
  PutInt32(p + 4, h.Sender);
  PutInt32(p + 8, h.Target);
  PutInt32(p + 12, h.Length);
}

inline PacketHeader GetHeader(const uint8_t* p) {
  return PacketHeader{GetInt32(p), GetInt32(p + 4), GetInt32(p + 8), GetInt32(p + 12)};
}

// A Length no writer produces: the stream cannot be framed past it.
inline bool LengthFrameable(int32_t length) {
  return length >= 0 && length <= kMaxPayload;
}

// One row per packet kind: who takes it and the shape its payload must have.
struct KindRule {
  const char* name;
  bool serverTakes;
  bool clientTakes;
  int32_t exactLength;  // -1: any length within the frame (see minLength)
  int32_t minLength;
};

inline constexpr KindRule kKindRules[] = {
    {"data", true, true, -1, 1},
    {"welcome", false, true, 4, 4},
    {"login", true, false, 32, 32},
    {"keep-alive", false, true, 4, 4},
    {"member list", false, true, 256, 256},
    {"chat", true, true, -1, 0},
};

inline const KindRule* RuleOf(int32_t kind) {
  if (kind < 0 || kind >= static_cast<int32_t>(std::size(kKindRules))) return nullptr;
  return &kKindRules[kind];
}

// The kind's own test of a header whose Length is frameable.
inline bool PassesKindTest(const PacketHeader& h) {
  const KindRule* rule = RuleOf(h.Kind);
  if (!rule) return false;
  if (rule->exactLength >= 0 && h.Length != rule->exactLength) return false;
  if (h.Length < rule->minLength) return false;
  if (h.Kind == pkWelcome && h.Sender != 0) return false;
  return true;
}

}  // namespace wire
