/*
 * Tests the packet format of TEventPacket. Each Add writer must produce an exact byte sequence,
 * MeasurePacket must agree with that length, and the matching Read reader must get the values back
 * at replay scales 1, 0.5 and 2. AllCases is one table that drives those round trips and the check
 * that every short prefix reads as Incomplete and consumes nothing. The other tests cover the size
 * of the code table, undefined codes, packets read back to back, a stroke that outgrows the first
 * buffer capacity, count words at their limit, reader behaviour on unusual bytes, removing an end
 * mark, and how the author's own settings are quantised.
 */
#include "engine/event_packet.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Values = std::vector<double>;

// The order matters: each Case's expected array is indexed as 1, 0.5, 2.
constexpr float kScales[3] = {1.0f, 0.5f, 2.0f};

// The default pen preset with colour 0x123456 on layer 0.
TStrokeSettings PenBrush() {
  // With these values the recorded header reads back as layer 0, colour 0x123456, flags 3, MIN 75,
  // WIDTH 1.5 and GAMMA 1, with zeros for EFFECT, ENV and SPEED.
  TStrokeSettings s;
  s.SetKind(bkPen);
  s.SetColor(0x123456);
  s.SetMinSize(75);
  s.SetWidth(1.5f);
  s.SetGamma(1);
  s.SetIfSize(true);
  s.SetIfTransparency(true);
  return s;
}

// All three flags are set, so the flag byte reads 7, and the colour comes back as 0xABCDEF without
// its alpha byte.
TStrokeSettings WcBrush() {
  TStrokeSettings s;
  s.SetKind(bkWc);
  s.SetLayerIndex(2);
  s.SetColor(0xFFABCDEF);  // the alpha byte is not recorded
  s.SetWidth(16);
  s.SetGamma(0.5f);
  s.SetEffect(65);
  s.SetEnv(40);
  s.SetSpeed(30);
  s.SetIfSize(true);
  s.SetIfTransparency(true);
  s.SetIfEdge(true);
  return s;
}

// Transparency and edge without size give flag bits 1 and 2, so the flag value is 6. MIN is left
// unset and reads as 0.
TStrokeSettings EraserBrush() {
  TStrokeSettings s;
  s.SetKind(bkErase);
  s.SetLayerIndex(1);
  s.SetColor(0x010203);
  s.SetWidth(12);
  s.SetGamma(1);
  s.SetIfTransparency(true);
  s.SetIfEdge(true);
  return s;
}

// The order is layer, colour, flags, MIN, WIDTH, GAMMA, EFFECT, ENV, SPEED. The flags are packed
// with ifSIZE as bit 0, ifTRANSPARENCY as bit 1 and ifEDGE as bit 2, so size plus transparency
// gives 3.
void PushHeader(const TStrokeSettings& s, Values& v) {
  v.insert(v.end(), {double(s.LayerIndex), double(s.Color),
                     double(s.ifSIZE | s.ifTRANSPARENCY << 1 | s.ifEDGE << 2), s.MIN, s.WIDTH,
                     s.GAMMA, s.EFFECT, s.ENV, s.SPEED});
}

// Only the fields that PushHeader flattens are compared, so Kind and other settings may differ.
void ExpectSameSettings(const TStrokeSettings& a, const TStrokeSettings& b) {
  Values va, vb;
  PushHeader(a, va);
  PushHeader(b, vb);
  EXPECT_EQ(va, vb);
}

// Reads the header and first point, then reads points until InStroke drops. It returns false only
// if ReadStrokeBegin fails, so a cut-off stroke is caught by the fixed part.
bool ReadStroke(TEventPacket& p, Values& v) {
  TStrokeSettings s;
  float x = 0, y = 0, pr = 0;
  if (!p.ReadStrokeBegin(s, x, y, pr)) return false;
  PushHeader(s, v);
  v.insert(v.end(), {x, y, pr});
  // InStroke clears on the last counted point, or at once when the count is 0, so this loop always
  // ends.
  while (p.InStroke) {
    p.ReadStrokePoint(x, y, pr);
    v.insert(v.end(), {x, y, pr});
  }
  return true;
}

struct Case {
  const char* name;
  // nullptr for a code that is never written.
  std::function<void(TEventPacket&)> write;
  // These are the exact bytes of one packet: two code bytes, then its payload.
  Bytes bytes;
  // Reads the payload after the code into a flat list of values.
  std::function<bool(TEventPacket&, Values&)> read;
  // Expected values at the scales 1, 0.5 and 2.
  std::array<Values, 3> expected;
};

// Used for payloads that the replay scale does not touch, such as layer indices and colours.
std::array<Values, 3> Same(Values v) {
  return {v, v, v};
}

// Wraps a one-byte reader given as a member pointer. It pushes the byte even when the read fails,
// and it returns the reader's own result.
template <typename F>
std::function<bool(TEventPacket&, Values&)> Layer(F reader) {
  return [reader](TEventPacket& p, Values& v) {
    uint8_t l = 0;
    const bool ok = (p.*reader)(l);
    v.push_back(l);
    return ok;
  };
}

std::function<bool(TEventPacket&, Values&)> NoPayload() {
  return [](TEventPacket&, Values&) { return true; };
}

std::vector<Case> AllCases() {
  // tri feeds the fill polygon case and two feeds the erase polygon case; the lambdas copy them in
  // by capture.
  const EventPoint tri[] = {{0, 0}, {10, 0}, {0, 10}};
  const EventPoint two[] = {{-3, 7}, {5, -5}};
  // Header values as a replay brush reads them: layer, colour, flags, MIN,
  // WIDTH, GAMMA, EFFECT, ENV, SPEED.
  const Values pen_header = {0, 0x123456, 3, 75, 1.5, 1, 0, 0, 0};
  // WIDTH, at index 4, is the only header value the scale changes: the pen's 1.5 reads as 0.75 at
  // scale 0.5 and 3 at scale 2.
  auto with_width = [](Values h, double w) {
    h[4] = w;
    return h;
  };
  auto cat = [](Values a, const Values& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Expected brush headers for the water-colour and eraser cases, in the same order as pen_header.
  const Values wc_header = {2, 0xABCDEF, 7, 0, 16, 0.5, 65, 40, 30};
  const Values eraser_header = {1, 0x010203, 6, 0, 12, 1, 0, 0, 0};

  return {
      {"tap stroke",
       [](TEventPacket& p) {
         p.AddStrokeBegin(PenBrush(), 10, 20, 1.0f);
         p.AddStrokePoint(10, 20, 0);
         p.AddStrokeEnd();
       },
       {0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x03, 0x00, 0x4B, 0x80, 0x01,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x14,
        0x00, 0x00, 0x04, 0x01, 0x00, 0x0A, 0x00, 0x14, 0x00, 0x00, 0x00},
       ReadStroke,
       {cat(pen_header, {10, 20, 1, 10, 20, 0}),
        cat(with_width(pen_header, 0.75), {5, 10, 1, 5, 10, 0}),
        cat(with_width(pen_header, 3), {20, 40, 1, 20, 40, 0})}},
      {"stroke with several points",
       [](TEventPacket& p) {
         // The start point is truncated toward zero, so -3.9 and 7.9 store as -3 and 7, and the
         // stored values are then scaled and truncated again: -1 and 3 at 0.5, -6 and 14 at 2. The
         // x of 40000 does not fit 16 signed bits and reads back as 40000 - 65536 = -25536.
         // Pressure is never scaled.
         p.AddStrokeBegin(WcBrush(), -3.9f, 7.9f, 0.5f);
         p.AddStrokePoint(40000, -7, 0.25f);
         p.AddStrokePoint(3, -1, 0);
         p.AddStrokeEnd();
       },
       {0x01, 0x00, 0x02, 0xAB, 0xCD, 0xEF, 0x07, 0x00, 0x00, 0x00, 0x10, 0x80, 0x00,
        0x00, 0x41, 0x00, 0x28, 0x00, 0x1E, 0xFD, 0xFF, 0x07, 0x00, 0x00, 0x02, 0x02,
        0x00, 0x40, 0x9C, 0xF9, 0xFF, 0x00, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00},
       ReadStroke,
       {cat(wc_header, {-3, 7, 0.5, -25536, -7, 0.25, 3, -1, 0}),
        cat(with_width(wc_header, 8), {-1, 3, 0.5, -12768, -3, 0.25, 1, 0, 0}),
        cat(with_width(wc_header, 32), {-6, 14, 0.5, -51072, -14, 0.25, 6, -2, 0})}},
      {"evNewLayer",
       [](TEventPacket& p) { p.AddNewLayer(2); },
       {0x00, 0x01, 0x02},
       Layer(&TEventPacket::ReadNewLayer),
       Same({2})},
      {"evDeleteLayer",
       [](TEventPacket& p) { p.AddDeleteLayer(5); },
       {0x01, 0x01, 0x05},
       Layer(&TEventPacket::ReadDeleteLayer),
       Same({5})},
      {"evCombine", [](TEventPacket& p) { p.AddCombine(); }, {0x02, 0x01}, NoPayload(), {}},
      {"evCopyLayer",
       [](TEventPacket& p) { p.AddCopyLayer(1); },
       {0x03, 0x01, 0x01},
       Layer(&TEventPacket::ReadCopyLayer),
       Same({1})},
      {"evMoveLayer",
       [](TEventPacket& p) { p.AddMoveLayer(3, 0); },
       {0x04, 0x01, 0x03, 0x00},
       [](TEventPacket& p, Values& v) {
         // The source and target indices are both plain layer bytes, so no scale applies.
         uint8_t a = 0, b = 0;
         const bool ok = p.ReadMoveLayer(a, b);
         v.insert(v.end(), {double(a), double(b)});
         return ok;
       },
       Same({3, 0})},
      {"evCombLower",
       [](TEventPacket& p) { p.AddCombLower(4); },
       {0x05, 0x01, 0x04},
       Layer(&TEventPacket::ReadCombLower),
       Same({4})},
      {"evUndo",
       [](TEventPacket& p) { p.AddUndo(7); },
       {0x10, 0x01, 0x07},
       Layer(&TEventPacket::ReadUndo),
       Same({7})},
      {"evSelectLayer",
       [](TEventPacket& p) { p.AddSelectLayer(9); },
       {0x11, 0x01, 0x09},
       Layer(&TEventPacket::ReadSelectLayer),
       Same({9})},
      {"evLayerVisible",
       [](TEventPacket& p) { p.AddLayerVisible(2, true); },
       {0x12, 0x01, 0x02, 0x01},
       [](TEventPacket& p, Values& v) {
         uint8_t l = 0;
         bool vis = false;
         // Any visible byte is reported as a bool.
         const bool ok = p.ReadLayerVisible(l, vis);
         v.insert(v.end(), {double(l), double(vis)});
         return ok;
       },
       Same({2, 1})},
      {"evLayerOpacity",
       [](TEventPacket& p) { p.AddLayerOpacity(1, 200); },
       {0x13, 0x01, 0x01, 0xC8},
       [](TEventPacket& p, Values& v) {
         uint8_t l = 0, o = 0;
         // Opacity is a raw byte: 200 stays 200 at every scale.
         const bool ok = p.ReadLayerOpacity(l, o);
         v.insert(v.end(), {double(l), double(o)});
         return ok;
       },
       Same({1, 200})},
      {"evLayerMode",
       [](TEventPacket& p) { p.AddLayerMode(1, 3); },
       {0x14, 0x01, 0x01, 0x03},
       [](TEventPacket& p, Values& v) {
         uint8_t l = 0, m = 0;
         const bool ok = p.ReadLayerMode(l, m);
         v.insert(v.end(), {double(l), double(m)});
         return ok;
       },
       Same({1, 3})},
      {"evLayerSolo",
       [](TEventPacket& p) { p.AddLayerSolo(6); },
       {0x15, 0x01, 0x06},
       Layer(&TEventPacket::ReadLayerSolo),
       Same({6})},
      {"evLayerUpsideDown",
       [](TEventPacket& p) { p.AddLayerUpsideDown(1); },
       {0x20, 0x01, 0x01},
       Layer(&TEventPacket::ReadLayerUpsideDown),
       Same({1})},
      {"evLayerMirror",
       [](TEventPacket& p) { p.AddLayerMirror(2); },
       {0x21, 0x01, 0x02},
       Layer(&TEventPacket::ReadLayerMirror),
       Same({2})},
      {"evLayerRot180",
       [](TEventPacket& p) { p.AddLayerRot180(3); },
       {0x22, 0x01, 0x03},
       Layer(&TEventPacket::ReadLayerRot180),
       Same({3})},
      {"evLayerNegaposi",
       [](TEventPacket& p) { p.AddLayerNegaposi(4); },
       {0x23, 0x01, 0x04},
       Layer(&TEventPacket::ReadLayerNegaposi),
       Same({4})},
      {"evClearLayer",
       [](TEventPacket& p) { p.AddClearLayer(5); },
       {0x24, 0x01, 0x05},
       Layer(&TEventPacket::ReadClearLayer),
       Same({5})},
      {"evFillLayer",
       [](TEventPacket& p) { p.AddFillLayer(1, 0x11, 0x22, 0x33); },
       {0x25, 0x01, 0x01, 0x11, 0x22, 0x33},
       [](TEventPacket& p, Values& v) {
         uint8_t l = 0, a = 0, b = 0, c = 0;
         // The three colour bytes follow the layer and are never scaled.
         const bool ok = p.ReadFillLayer(l, a, b, c);
         v.insert(v.end(), {double(l), double(a), double(b), double(c)});
         return ok;
       },
       Same({1, 0x11, 0x22, 0x33})},
      {"evOffsetLayer",
       [](TEventPacket& p) { p.AddOffsetLayer(2, -3, 7); },
       {0x26, 0x01, 0x02, 0xFD, 0xFF, 0x07, 0x00},
       [](TEventPacket& p, Values& v) {
         uint8_t l = 0;
         int32_t dx = 0, dy = 0;
         // The offsets scale like coordinates with truncation: -3 and 7 become -1 and 3 at scale
         // 0.5, and -6 and 14 at scale 2.
         const bool ok = p.ReadOffsetLayer(l, dx, dy);
         v.insert(v.end(), {double(l), double(dx), double(dy)});
         return ok;
       },
       {Values{2, -3, 7}, Values{2, -1, 3}, Values{2, -6, 14}}},
      {"evEraseRect",
       [](TEventPacket& p) { p.AddEraseRect(1, -3, 7, 40000, 3); },
       {0x27, 0x01, 0x01, 0xFD, 0xFF, 0x07, 0x00, 0x40, 0x9C, 0x03, 0x00},
       [](TEventPacket& p, Values& v) {
         uint8_t l = 0;
         int32_t x = 0, y = 0, w = 0, h = 0;
         // x, y, w and h all scale, and w shows the same 16-bit wrap as the stroke point: 40000
         // reads as -25536 at scale 1, then -12768 and -51072.
         const bool ok = p.ReadEraseRect(l, x, y, w, h);
         v.insert(v.end(), {double(l), double(x), double(y), double(w), double(h)});
         return ok;
       },
       {Values{1, -3, 7, -25536, 3}, Values{1, -1, 3, -12768, 1}, Values{1, -6, 14, -51072, 6}}},
      {"evFillRect",
       [](TEventPacket& p) { p.AddFillRect(0, 3, -3, 10, 21, 0xAA, 0xBB, 0xCC); },
       {0x28, 0x01, 0x00, 0x03, 0x00, 0xFD, 0xFF, 0x0A, 0x00, 0x15, 0x00, 0xAA, 0xBB, 0xCC},
       [](TEventPacket& p, Values& v) {
         uint8_t l = 0, a = 0, b = 0, c = 0;
         int32_t x = 0, y = 0, w = 0, h = 0;
         // The rectangle scales and the colour bytes do not; odd values truncate, so 21 becomes 10
         // at scale 0.5.
         const bool ok = p.ReadFillRect(l, x, y, w, h, a, b, c);
         v.insert(v.end(), {double(l), double(x), double(y), double(w), double(h), double(a),
                            double(b), double(c)});
         return ok;
       },
       {Values{0, 3, -3, 10, 21, 0xAA, 0xBB, 0xCC}, Values{0, 1, -1, 5, 10, 0xAA, 0xBB, 0xCC},
        Values{0, 6, -6, 20, 42, 0xAA, 0xBB, 0xCC}}},
      {"evErasePolygon",
       [two](TEventPacket& p) { p.AddErasePolygon(2, two); },
       {0x29, 0x01, 0x02, 0x02, 0x00, 0xFD, 0xFF, 0x07, 0x00, 0x05, 0x00, 0xFB, 0xFF},
       [](TEventPacket& p, Values& v) {
         uint8_t l = 0;
         std::vector<EventPoint> pts;
         // A count word comes before the points, and each point scales on its own: (5, -5) becomes
         // (2, -2) at scale 0.5.
         const bool ok = p.ReadErasePolygon(l, pts);
         v.push_back(l);
         for (const EventPoint& q : pts) v.insert(v.end(), {double(q.X), double(q.Y)});
         return ok;
       },
       {Values{2, -3, 7, 5, -5}, Values{2, -1, 3, 2, -2}, Values{2, -6, 14, 10, -10}}},
      {"evFillPolygon",
       [tri](TEventPacket& p) { p.AddFillPolygon(1, tri, 0x10, 0x20, 0x30); },
       {0x30, 0x01, 0x01, 0x10, 0x20, 0x30, 0x03, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00},
       [](TEventPacket& p, Values& v) {
         uint8_t l = 0, a = 0, b = 0, c = 0;
         std::vector<EventPoint> pts;
         const bool ok = p.ReadFillPolygon(l, pts, a, b, c);
         v.insert(v.end(), {double(l), double(a), double(b), double(c)});
         for (const EventPoint& q : pts) v.insert(v.end(), {double(q.X), double(q.Y)});
         return ok;
       },
       {Values{1, 0x10, 0x20, 0x30, 0, 0, 10, 0, 0, 10},
        Values{1, 0x10, 0x20, 0x30, 0, 0, 5, 0, 0, 5},
        Values{1, 0x10, 0x20, 0x30, 0, 0, 20, 0, 0, 20}}},
      {"evFillPolygon without points",
       [](TEventPacket& p) { p.AddFillPolygon(4, {}, 1, 2, 3); },
       {0x30, 0x01, 0x04, 0x01, 0x02, 0x03, 0x00, 0x00},
       [](TEventPacket& p, Values& v) {
         uint8_t l = 0, a = 0, b = 0, c = 0;
         // pts starts with one element, so an expected size of 0 shows that the reader replaces
         // the vector instead of appending to it.
         std::vector<EventPoint> pts = {{1, 1}};
         const bool ok = p.ReadFillPolygon(l, pts, a, b, c);
         v.insert(v.end(), {double(l), double(pts.size())});
         return ok;
       },
       Same({4, 0})},
      {"evLine",
       [](TEventPacket& p) { p.AddLine(EraserBrush(), -3, 7, 100, -100); },
       {0x31, 0x01, 0x01, 0x01, 0x02, 0x03, 0x06, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0xFD, 0xFF, 0x07, 0x00, 0x64, 0x00, 0x9C, 0xFF},
       [](TEventPacket& p, Values& v) {
         TStrokeSettings s;
         int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
         // The reader sets Kind, which is pushed after the header. The line's end points and WIDTH
         // scale as in a stroke, so 12 becomes 6 and 24.
         const bool ok = p.ReadLine(s, x1, y1, x2, y2);
         PushHeader(s, v);
         v.insert(v.end(), {double(s.Kind), double(x1), double(y1), double(x2), double(y2)});
         return ok;
       },
       {cat(eraser_header, {3, -3, 7, 100, -100}),
        cat(with_width(eraser_header, 6), {3, -1, 3, 50, -50}),
        cat(with_width(eraser_header, 24), {3, -6, 14, 200, -200})}},
      {"evNewPaper",
       [](TEventPacket& p) { p.AddNewPaper(640, 480); },
       {0x00, 0x02, 0x80, 0x02, 0xE0, 0x01},
       [](TEventPacket& p, Values& v) {
         int32_t w = 0, h = 0;
         // Both sizes of a new paper scale: 640 x 480 becomes 320 x 240 or 1280 x 960.
         const bool ok = p.ReadNewPaper(w, h);
         v.insert(v.end(), {double(w), double(h)});
         return ok;
       },
       {Values{640, 480}, Values{320, 240}, Values{1280, 960}}},
      {"evPaperColor",
       [](TEventPacket& p) { p.AddPaperColor(0x12, 0x34, 0x56); },
       {0x01, 0x02, 0x12, 0x34, 0x56},
       [](TEventPacket& p, Values& v) {
         uint8_t a = 0, b = 0, c = 0;
         // The paper colour is raw bytes, unchanged by scale.
         const bool ok = p.ReadPaperColor(a, b, c);
         v.insert(v.end(), {double(a), double(b), double(c)});
         return ok;
       },
       Same({0x12, 0x34, 0x56})},
      {"evPaperResize",
       [](TEventPacket& p) { p.AddPaperResize(7, 3, 8); },
       {0x02, 0x02, 0x07, 0x00, 0x03, 0x00, 0x08},
       [](TEventPacket& p, Values& v) {
         int32_t w = 0, h = 0;
         uint8_t a = 0;
         // Width and height scale with truncation (7 becomes 3 at scale 0.5), while the third byte
         // is passed through unscaled.
         const bool ok = p.ReadPaperResize(w, h, a);
         v.insert(v.end(), {double(w), double(h), double(a)});
         return ok;
       },
       {Values{7, 3, 8}, Values{3, 1, 8}, Values{14, 6, 8}}},
      // A scaled size is kept whole rather than cut to 16 bits, so the size
      // check downstream sees 40000 and not 40000 - 65536.
      {"evPaperResolution",
       [](TEventPacket& p) { p.AddPaperResolution(20000, 2); },
       {0x03, 0x02, 0x20, 0x4E, 0x02, 0x00},
       [](TEventPacket& p, Values& v) {
         // 20000 fits in the stored 16 bits, so only the scaled result at 2 goes past that range.
         int32_t w = 0, h = 0;
         const bool ok = p.ReadPaperResolution(w, h);
         v.insert(v.end(), {double(w), double(h)});
         return ok;
       },
       {Values{20000, 2}, Values{10000, 1}, Values{40000, 4}}},
      {"evRotateRight", [](TEventPacket& p) { p.AddRotateRight(); }, {0x04, 0x02}, NoPayload(), {}},
      {"evRotateLeft", [](TEventPacket& p) { p.AddRotateLeft(); }, {0x05, 0x02}, NoPayload(), {}},
      {"evClearUndo", [](TEventPacket& p) { p.AddClearUndo(); }, {0x06, 0x02}, NoPayload(), {}},
      {"evClearLayerUndo",
       [](TEventPacket& p) { p.AddClearLayerUndo(3); },
       {0x07, 0x02, 0x03},
       Layer(&TEventPacket::ReadClearLayerUndo),
       Same({3})},
      {"evNewPaper2 (never written, never scaled)",
       nullptr,
       {0x08, 0x02, 0x10, 0x00, 0x20, 0x00},
       [](TEventPacket& p, Values& v) {
         int32_t w = 0, h = 0;
         // No Add writer makes this code, and its sizes are read unscaled, so all three scales
         // expect 16 x 32.
         const bool ok = p.ReadNewPaper2(w, h);
         v.insert(v.end(), {double(w), double(h)});
         return ok;
       },
       Same({16, 32})},
      {"evVFlip", [](TEventPacket& p) { p.AddVFlip(); }, {0x10, 0x02}, NoPayload(), {}},
      {"evHFlip", [](TEventPacket& p) { p.AddHFlip(); }, {0x11, 0x02}, NoPayload(), {}},
      {"evRotate180", [](TEventPacket& p) { p.AddRotate180(); }, {0x12, 0x02}, NoPayload(), {}},
      {"evNegaPosi", [](TEventPacket& p) { p.AddNegaPosi(); }, {0x13, 0x02}, NoPayload(), {}},
      {"evEndMark", [](TEventPacket& p) { p.AddEndMark(); }, {0xFF, 0xFF}, NoPayload(), {}},
  };
}

Bytes StreamBytes(const TEventPacket& p) {
  return Bytes(p.Buffer.Memory(), p.Buffer.Memory() + p.Buffer.DataSize());
}

// Appends bytes while the read position stays at 0, so a reader starts at the packet's code.
void Load(TEventPacket& p, const Bytes& bytes) {
  p.Buffer.WriteBuffer(bytes.data(), int32_t(bytes.size()));
}

// The code is the packet's first two bytes, low byte first.
uint16_t CodeOf(const Bytes& b) {
  return uint16_t(b[0] | b[1] << 8);
}

}  // namespace

TEST(EventPacketTest, EveryCodeWritesItsBytesAndReadsBackAtEachScale) {
  std::set<uint16_t> covered;
  for (const Case& c : AllCases()) {
    SCOPED_TRACE(c.name);
    // All stroke codes map to one entry, 0, so the set counts strokes once plus each other code.
    // The final check needs the table's layouts plus that one entry.
    covered.insert(CodeOf(c.bytes) <= evStrokeLast ? 0 : CodeOf(c.bytes));
    if (c.write) {
      TEventPacket p;
      c.write(p);
      EXPECT_EQ(StreamBytes(p), c.bytes);
      // No writer in the table leaves a stroke open, not even the stroke cases that end with
      // AddStrokeEnd.
      EXPECT_FALSE(p.InStroke);
    }
    // The shared size table agrees with what the writer wrote.
    const PacketExtent e = MeasurePacket(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(e.Status, PacketStatus::Complete);
    EXPECT_EQ(e.Size, c.bytes.size());

    for (int si = 0; si < 3; ++si) {
      SCOPED_TRACE(kScales[si]);
      TEventPacket p;
      p.SetScale(kScales[si]);
      Load(p, c.bytes);
      uint16_t code = 0;
      ASSERT_EQ(p.ReadCode(code), PacketStatus::Complete);
      EXPECT_EQ(code, CodeOf(c.bytes));
      Values got;
      // This runs for codes that no writer makes as well, so a reader is checked against bytes
      // written by hand.
      EXPECT_TRUE(c.read(p, got));
      EXPECT_EQ(got, c.expected[size_t(si)]);
      // Nothing remaining shows that the reader consumed exactly the packet, neither stopping
      // short nor reading into a next one.
      EXPECT_EQ(p.Buffer.Remaining(), 0);
    }
  }
  // Every code but the strokes' other four has a case.
  EXPECT_EQ(covered.size(), kPacketLayouts.size() + 1);
}

// Across all 65536 values exactly 43 are defined. Most of the listed values sit just after the
// last code of a group, or just below the end mark.
TEST(EventPacketTest, TheTableDefinesExactlyTheStreamsCodes) {
  int defined = 0;
  for (uint32_t code = 0; code <= 0xFFFF; ++code) defined += IsDefinedEventCode(uint16_t(code));
  EXPECT_EQ(defined, 43);
  for (uint16_t undefined : {5, 0xFF, 0x106, 0x116, 0x132, 0x209, 0x214, 0xFFFE})
    EXPECT_FALSE(IsDefinedEventCode(undefined)) << undefined;
}

TEST(EventPacketTest, ShortPacketsWaitAndReadNothing) {
  for (const Case& c : AllCases()) {
    SCOPED_TRACE(c.name);
    // Every strict prefix is tried, including the empty one and a lone first code byte.
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      SCOPED_TRACE(n);
      const Bytes prefix(c.bytes.begin(), c.bytes.begin() + ptrdiff_t(n));
      TEventPacket p;
      Load(p, prefix);
      // PeekPacket and ReadCode both need the whole packet, not just the code, before they report
      // anything but Incomplete.
      EXPECT_EQ(p.PeekPacket().Status, PacketStatus::Incomplete);
      uint16_t code = 0;
      EXPECT_EQ(p.ReadCode(code), PacketStatus::Incomplete);
      EXPECT_EQ(p.Buffer.ReadPos(), 0);
      // A reader called on a short payload anyway reports it and consumes
      // nothing. (A stroke's later points are covered by the replay's
      // whole-packet check, not by the point reader.)
      const bool reader_checks = !IsStrokeCode(CodeOf(c.bytes)) || n < kStrokeLayout.Fixed;
      // From two bytes on the code is present, so the reader is started just past it, as a caller
      // would after ReadCode.
      if (n >= 2 && n < c.bytes.size() && reader_checks) {
        p.Buffer.SetReadPos(2);
        Values got;
        EXPECT_FALSE(c.read(p, got));
        EXPECT_EQ(p.Buffer.ReadPos(), 2);
      }
    }
  }
}

TEST(EventPacketTest, UndefinedCodeIsReportedAndNotStepped) {
  TEventPacket p;
  Load(p, {0x06, 0x01, 0x00, 0x02, 0x80, 0x02, 0xE0, 0x01});
  uint16_t code = 0;
  // The code value is still handed out for reporting, but the position stays on it rather than
  // stepping over an unknown payload length.
  EXPECT_EQ(p.ReadCode(code), PacketStatus::Undefined);
  EXPECT_EQ(code, 0x106);
  EXPECT_EQ(p.Buffer.ReadPos(), 0);
}

TEST(EventPacketTest, PacketsFollowOneAnother) {
  TEventPacket p;
  p.AddNewPaper(100, 50);
  p.AddStrokeBegin(PenBrush(), 1, 2, 1);
  p.AddStrokeEnd();  // no further points: N = 0, the word just before the end
  p.AddFillPolygon(0, {}, 1, 2, 3);
  p.AddEndMark();
  const Bytes all = StreamBytes(p);
  // The sizes are 6 for the new paper, 27 for a stroke with no further points, 8 for an empty
  // polygon and 2 for the end mark.
  ASSERT_EQ(all.size(), 6u + 27 + 8 + 2);
  // Offsets 25 and 26 of the stroke packet hold its point-count word, and both are 0 here.
  EXPECT_EQ(all[6 + 25], 0);
  EXPECT_EQ(all[6 + 26], 0);

  int32_t w = 0, h = 0;
  uint16_t code = 0;
  ASSERT_EQ(p.ReadCode(code), PacketStatus::Complete);
  EXPECT_TRUE(p.ReadNewPaper(w, h));
  ASSERT_EQ(p.ReadCode(code), PacketStatus::Complete);
  // A stroke's code is its brush kind, so the pen stroke reads as bkPen.
  ASSERT_EQ(code, bkPen);
  TStrokeSettings s;
  float x = 0, y = 0, pr = 0;
  EXPECT_TRUE(p.ReadStrokeBegin(s, x, y, pr));
  // A stroke without further points is over at once: no countdown from 0.
  EXPECT_FALSE(p.InStroke);
  ASSERT_EQ(p.ReadCode(code), PacketStatus::Complete);
  EXPECT_EQ(code, evFillPolygon);
  uint8_t l, c1, c2, c3;
  std::vector<EventPoint> pts;
  EXPECT_TRUE(p.ReadFillPolygon(l, pts, c1, c2, c3));
  ASSERT_EQ(p.ReadCode(code), PacketStatus::Complete);
  EXPECT_EQ(code, evEndMark);
  // Progress reaches 100 once the read position is at the end of the data.
  EXPECT_EQ(p.GetProgress(), 100);
  // With nothing left, ReadCode reports Incomplete, which a live replay treats as waiting for
  // more.
  EXPECT_EQ(p.ReadCode(code), PacketStatus::Incomplete);
}

TEST(EventPacketTest, StrokeAcrossTheGrowthStepKeepsEveryByte) {
  TEventPacket p;
  // The buffer starts at EventBufferSize, and the 300027-byte stroke below must make it grow while
  // a stroke is open.
  ASSERT_EQ(p.Buffer.Capacity(), EventBufferSize);
  p.AddNewPaper(640, 480);
  constexpr int kPoints = 50000;  // 27 + 6 * 50000 bytes: past one growth step
  // x stays within -3000 to 2999 and pressure steps by 1/1024 up to 1, so every value survives
  // storage and the comparisons can be exact.
  auto x_of = [](int i) { return float(i % 6000 - 3000); };
  auto y_of = [](int i) { return float(i / 7); };
  auto p_of = [](int i) { return float(i % 1025) / 1024; };
  p.AddStrokeBegin(WcBrush(), -1, -2, 0.5f);
  for (int i = 0; i < kPoints; ++i) p.AddStrokePoint(x_of(i), y_of(i), p_of(i));
  p.AddStrokeEnd();
  EXPECT_GT(p.Buffer.Capacity(), EventBufferSize);
  ASSERT_EQ(p.Buffer.DataSize(), 6 + 27 + 6 * kPoints);
  const uint8_t* m = p.Buffer.Memory();
  // The count word, low byte first, holds 50000, which still fits in 16 bits.
  EXPECT_EQ(m[6 + 25] | m[6 + 26] << 8, kPoints);

  int32_t w = 0, h = 0;
  uint16_t code = 0;
  ASSERT_EQ(p.ReadCode(code), PacketStatus::Complete);
  ASSERT_TRUE(p.ReadNewPaper(w, h));
  ASSERT_EQ(p.ReadCode(code), PacketStatus::Complete);
  TStrokeSettings s;
  float x = 0, y = 0, pr = 0;
  ASSERT_TRUE(p.ReadStrokeBegin(s, x, y, pr));
  EXPECT_EQ(p.PointCount, kPoints);
  int bad = 0;
  for (int i = 0; i < kPoints; ++i) {
    // ReadStrokePoint returns true only for the last point, and that is also when InStroke drops.
    const bool last = p.ReadStrokePoint(x, y, pr);
    bad += x != x_of(i) || y != y_of(i) || pr != p_of(i) || last != (i == kPoints - 1);
  }
  EXPECT_EQ(bad, 0);
  EXPECT_FALSE(p.InStroke);
  EXPECT_EQ(p.Buffer.Remaining(), 0);
}

TEST(EventPacketTest, ReaderQuirks) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<void(TEventPacket&)> check;
  };
  const Case cases[] = {
      {"a visible byte other than 1 reads hidden",
       {0x12, 0x01, 0x00, 0x02},
       [](TEventPacket& p) {
         uint8_t l = 0;
         bool vis = true;
         // vis starts true, so false shows that byte 2 is read as hidden: only 1 means visible.
         p.ReadLayerVisible(l, vis);
         EXPECT_FALSE(vis);
       }},
      {"a mode byte above 3 leaves the caller's mode",
       {0x14, 0x01, 0x01, 0x09},
       [](TEventPacket& p) {
         uint8_t l = 0, mode = 2;
         // The byte 9 is out of range, so the reader does not write mode and the caller's 2
         // survives.
         p.ReadLayerMode(l, mode);
         EXPECT_EQ(mode, 2);
       }},
      {"a new layer's mode byte above 3 too",
       {0x00, 0x01, 0x04},
       [](TEventPacket& p) {
         uint8_t mode = 1;
         // The new-layer mode byte 4 is past the range, so the 1 set before the call stays.
         p.ReadNewLayer(mode);
         EXPECT_EQ(mode, 1);
       }},
      {"a line's kind outside 0..4 leaves Kind",
       {0x31, 0x01, 0, 0, 0,    0,    0, 0, 0, 0, 1, 0, 0, 0, 0,
        0,    0,    0, 0, 0x07, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
       [](TEventPacket& p) {
         TStrokeSettings s;
         s.SetKind(bkBlur);
         int32_t a, b, c, d;
         // The kind byte in this line packet is 7, which is outside the brush kinds, so the bkBlur
         // set before the call remains.
         p.ReadLine(s, a, b, c, d);
         EXPECT_EQ(s.Kind, bkBlur);
       }},
      {"WIDTH at scale 2 is clamped; MIN is not",
       {0x00, 0x00,                    // pen
        0x00, 0x00, 0x00, 0x00, 0xFF,  // layer, colour, flags with every bit set
        0xFF, 0xFF, 0x00, 0x96, 0x00, 0x00, 0, 0, 0, 0, 0, 0,  // MIN, WIDTH 150, GAMMA 0, ...
        0,    0,    0,    0,    0,    0,    0, 0},             // first point, N = 0
       [](TEventPacket& p) {
         // The payload holds WIDTH 150, so scale 2 would give 300, and the reader clamps it to
         // 200. MIN's stored 65535 reads as 65535/256 and is neither scaled nor clamped. The
         // stored GAMMA of 0 overwrites the 3 set here.
         p.SetScale(2);
         TStrokeSettings s;
         s.SetGamma(3);
         float x, y, pr;
         p.ReadStrokeBegin(s, x, y, pr);
         EXPECT_EQ(s.WIDTH, 200);
         EXPECT_EQ(s.GAMMA, 0);             // "uncorrected", whatever the brush held before
         EXPECT_EQ(s.MIN, 65535 / 256.0f);  // no clamp
         // Only the three defined flag bits count.
         EXPECT_TRUE(s.ifSIZE && s.ifTRANSPARENCY && s.ifEDGE);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEventPacket p;
    Load(p, c.bytes);
    uint16_t code = 0;
    ASSERT_EQ(p.ReadCode(code), PacketStatus::Complete);
    c.check(p);
    // Even when the reader ignores a value, every quirk case still consumes the whole packet.
    EXPECT_EQ(p.Buffer.Remaining(), 0);
  }
}

TEST(EventPacketTest, AHeaderReadsTheSameIntoAnyBrush) {
  // Replay brushes are reused from stroke to stroke, and the author's brush
  // goes through the same reading: the outcome must not depend on history.
  TStrokeSettings fresh;
  TStrokeSettings used = WcBrush();
  used.SetGamma(2);
  TStrokeSettings zero = PenBrush();
  zero.GAMMA = 0;
  // The values include 0 and a small nonzero gamma. Each is encoded once and decoded at scale 1
  // into three brushes with different earlier settings, and all three must flatten to the same
  // values.
  for (float gamma : {0.0f, 0.01f, 1.0f, 6.0f}) {
    TStrokeSettings recorded = PenBrush();
    recorded.GAMMA = gamma;
    uint8_t header[kStrokeHeaderSize] = {};
    EncodeStrokeHeader(recorded, header);
    Values first;
    for (TStrokeSettings* brush : {&fresh, &used, &zero}) {
      DecodeStrokeHeader(header, 1, *brush);
      Values v;
      PushHeader(*brush, v);
      if (first.empty()) first = v;
      EXPECT_EQ(v, first) << gamma;
    }
  }
}

TEST(EventPacketTest, PolygonCountIsUnsigned) {
  // A count with the top bit set is a count like any other, not a negative
  // one that reads no points and leaves 4N bytes to be taken for codes.
  std::vector<EventPoint> pts(0x8001);
  // X runs up to 32768, so the last point does not fit in 16 signed bits and comes back wrapped. Y
  // runs from 0 down to -4999.
  for (size_t i = 0; i < pts.size(); ++i) pts[i] = {int32_t(i), -int32_t(i % 5000)};
  TEventPacket p;
  p.AddErasePolygon(3, pts);
  // The size is 2 code bytes, 1 layer byte, a 2-byte count, then 4 bytes per point: 5 + 4 x 32769.
  ASSERT_EQ(p.Buffer.DataSize(), 5 + 4 * 0x8001);
  uint16_t code = 0;
  ASSERT_EQ(p.ReadCode(code), PacketStatus::Complete);
  uint8_t l = 0;
  std::vector<EventPoint> got;
  ASSERT_TRUE(p.ReadErasePolygon(l, got));
  // Coordinates past 32767 come back as their low 16 bits, signed.
  for (auto& q : pts) q.X = int16_t(q.X);
  EXPECT_EQ(got, pts);
  EXPECT_EQ(p.Buffer.Remaining(), 0);
}

TEST(EventPacketTest, CountsStopAtWhatTheirWordCanHold) {
  // More points than the count can say: only those it can say are written,
  // so the packet still measures as what it is.
  TEventPacket big;
  // Of the 70000 points, only 65535 are written, after an 8-byte fixed part, so the count word and
  // the data still agree.
  big.AddFillPolygon(0, std::vector<EventPoint>(70000), 1, 2, 3);
  EXPECT_EQ(big.Buffer.DataSize(), 8 + 4 * 65535);
  EXPECT_EQ(big.PeekPacket().Size, size_t(big.Buffer.DataSize()));

  TEventPacket stroke;
  stroke.AddStrokeBegin(PenBrush(), 0, 0, 1);
  // Of the 65537 points, 65535 are kept, at 27 + 6 per point. The two extra points are dropped,
  // not wrapped into the count.
  for (int i = 0; i < 65537; ++i) stroke.AddStrokePoint(float(i), 0, 1);
  stroke.AddStrokeEnd();
  EXPECT_EQ(stroke.Buffer.DataSize(), 27 + 6 * 65535);
  EXPECT_EQ(stroke.PeekPacket().Size, size_t(stroke.Buffer.DataSize()));
}

TEST(EventPacketTest, AStrokeLeftOpenNeverSplitsTheStream) {
  TEventPacket p;
  p.AddStrokeEnd();  // no open stroke: nothing happens
  // With no stroke open, a point is also ignored, and the stream stays empty.
  p.AddStrokePoint(1, 1, 1);
  EXPECT_EQ(p.Buffer.DataSize(), 0);

  p.AddStrokeBegin(PenBrush(), 0, 0, 1);
  p.AddStrokePoint(1, 1, 1);
  p.AddStrokePoint(2, 2, 1);
  // A writer that runs while the stroke is open closes it with its points.
  p.AddSelectLayer(1);
  EXPECT_FALSE(p.InStroke);
  // An open stroke is closed by the next writer, such as the select above or a new AddStrokeBegin,
  // so its count always matches the points already written.
  p.AddStrokePoint(3, 3, 1);  // the stroke is over: not appended
  p.AddStrokeEnd();
  p.AddStrokeBegin(PenBrush(), 0, 0, 1);
  p.AddStrokePoint(4, 4, 1);
  p.AddStrokeBegin(PenBrush(), 5, 5, 1);  // closes the one before
  p.AddStrokeEnd();

  // The stream is whole packets: 2 points, the select, 1 point, 0 points.
  const Bytes all = StreamBytes(p);
  // Each stroke takes 27 bytes plus 6 per point, and the select takes 3.
  const size_t sizes[] = {27 + 12, 3, 27 + 6, 27};
  size_t at = 0;
  for (size_t expected : sizes) {
    const PacketExtent e = MeasurePacket(all.data() + at, all.size() - at);
    ASSERT_EQ(e.Status, PacketStatus::Complete);
    EXPECT_EQ(e.Size, expected);
    at += e.Size;
  }
  EXPECT_EQ(at, all.size());
  // Each line gives a packet's offset, its name or stroke kind, and its size in bytes.
  EXPECT_EQ(DescribeEvents(all),
            "0: stroke kind 0, 39 bytes\n39: evSelectLayer, 3 bytes\n"
            "42: stroke kind 0, 33 bytes\n75: stroke kind 0, 27 bytes\n");
  const Bytes broken = {0x00, 0x02, 0x80, 0x02, 0xE0, 0x01, 0x06, 0x01, 0x29, 0x01, 0x00};
  // The description lists whole packets until it reaches the first undefined code. It reports that
  // code and stops, without guessing a size to step past it.
  EXPECT_EQ(DescribeEvents(broken), "0: evNewPaper, 6 bytes\n6: undefined code 262\n");
  // From byte 8, a polygon packet with only 3 bytes is reported as incomplete with its length so
  // far.
  EXPECT_EQ(DescribeEvents(Bytes(broken.begin() + 8, broken.end())),
            "0: incomplete evErasePolygon, 3 bytes\n");
}

TEST(EventPacketTest, EndMarkComesAndGoes) {
  TEventPacket p;
  // An empty stream has no end mark to drop, so the call returns false.
  EXPECT_FALSE(p.DropEndMark());  // empty
  p.AddNewPaper(640, 480);
  const Bytes before = StreamBytes(p);
  p.AddEndMark();
  // A replay that stopped at the mark has read past it.
  uint16_t code = 0;
  // A replay that stops at the mark has already read past it, so the read position sits beyond the
  // data that will remain.
  while (p.ReadCode(code) == PacketStatus::Complete && code != evEndMark) {
    int32_t w, h;
    p.ReadNewPaper(w, h);
  }
  EXPECT_TRUE(p.DropEndMark());
  EXPECT_EQ(StreamBytes(p), before);
  // After the drop, the read position is pulled back to the new end, and progress still reads as
  // complete.
  EXPECT_EQ(p.Buffer.ReadPos(), p.Buffer.DataSize());
  EXPECT_EQ(p.GetProgress(), 100);

  TEventPacket q;
  q.AddClearUndo();
  EXPECT_FALSE(q.DropEndMark());  // not an end mark: left alone
  EXPECT_EQ(q.Buffer.DataSize(), 2);
}

// ApplyRecordedSettings and ApplyRecordedPoint cut the author's values down to what the record
// stores, so the live stroke and a replay get equal values. WIDTH 16.7 gives trunc(4275.2) / 256,
// x 10.7 and y -3.9 truncate toward zero to 10 and -3, and pressure 0.3333 gives trunc(341.3) /
// 1024.
TEST(EventPacketTest, TheAuthorDrawsWithWhatTheRecordCarries) {
  TStrokeSettings author = WcBrush();
  author.SetWidth(16.7f);
  author.SetMinSize(33.3f);
  author.SetGamma(1.37f);
  author.SetEffect(65.01f);
  float x = 10.7f, y = -3.9f, pressure = 0.3333f;

  TEventPacket p;
  p.AddStrokeBegin(author, x, y, pressure);
  p.AddStrokeEnd();
  ApplyRecordedSettings(author);
  ApplyRecordedPoint(x, y, pressure);

  TStrokeSettings replay;
  float rx = 0, ry = 0, rp = 0;
  uint16_t code = 0;
  ASSERT_EQ(p.ReadCode(code), PacketStatus::Complete);
  ASSERT_TRUE(p.ReadStrokeBegin(replay, rx, ry, rp));
  ExpectSameSettings(author, replay);
  EXPECT_EQ(author.WIDTH, 4275 / 256.0f);  // trunc(16.7 * 256) / 256
  EXPECT_EQ(x, rx);
  EXPECT_EQ(y, ry);
  EXPECT_EQ(pressure, rp);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, -3);
  EXPECT_EQ(pressure, 341 / 1024.0f);

  // Quantised values quantise to themselves: a second stroke changes nothing.
  const TStrokeSettings once = author;
  // The values are already on the record's grid, so quantising again leaves every header field as
  // it was.
  ApplyRecordedSettings(author);
  ExpectSameSettings(author, once);
}
