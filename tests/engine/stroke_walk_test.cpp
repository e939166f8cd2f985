// The bounded walk (segments walked step by step only where their dabs can
// reach the blocks) against the plain walk of every step: the same pixels,
// the same boxes (the touched one too) and the same brush state after every
// segment.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/stroke.h"

namespace {

struct Canvas {
  TBlockImage layer;
  TBlockImage flow;
  TBlockChannel mask;
  Canvas(int w, int h) {
    layer.SetSize(w, h);
    flow.SetSize(w, h);
    mask.SetSize(w, h);
    // Stripes, so that blurs, the eraser and the watercolour samples differ
    // from place to place, also at the edges.
    for (int y = 0; y < h; y += 6) layer.FillRect(0, y, w, 3, 0x00A06030u + uint32_t(y));
    for (int x = 0; x < w; x += 10) layer.FillRect(x, 0, 2, h, 0x00304050u + uint32_t(x));
    layer.CloneTo(flow);
  }
};

uint32_t Bits(float v) {
  return std::bit_cast<uint32_t>(v);
}

// Every stored pixel, the slack of the edge tiles included.
std::vector<uint32_t> Pixels(const Canvas& c) {
  std::vector<uint32_t> out;
  for (int y = 0; y < c.flow.StoreHeight(); ++y)
    for (int x = 0; x < c.flow.StoreWidth(); ++x) {
      out.push_back(c.flow.GetPixel(x, y));
      out.push_back(c.mask.GetChannelPixel(x, y));
    }
  out.push_back(uint32_t(c.flow.TileCount()));
  out.push_back(uint32_t(c.mask.TileCount()));
  return out;
}

std::string State(const TStroke& s) {
  std::string t;
  auto box = [&](const TRectRegion& b) {
    t += b.Empty ? "E" : "-";
    for (int32_t v : {b.Left, b.Top, b.Right, b.Bottom}) t.append(" ").append(std::to_string(v));
    t += " |";
  };
  box(s.SegmentBox);
  box(s.StrokeBox);
  box(s.TouchedBox);
  t.append(" steps ").append(std::to_string(s.StepCount));
  t.append(" dist ").append(std::to_string(Bits(s.Distance)));
  for (float e : s.Watercolor.EnvColor) t.append(" ").append(std::to_string(Bits(e)));
  t.append(" mix ").append(std::to_string(s.Watercolor.CurrentMix()));
  return t;
}

struct Brush {
  const char* name;
  TBrushKind kind;
  float width;
  bool size;
  float min;
  float env = 30;
};

TStroke Make(const Brush& b, bool plain) {
  TStroke s;
  s.SetKind(b.kind);
  s.SetWidth(b.width);
  s.SetIfSize(b.size);
  s.SetMinSize(b.min);
  s.SetIfTransparency(true);
  s.SetColor(0x00306090);
  s.SetEffect(40);
  s.SetEnv(b.env);
  s.SetSpeed(3);
  s.WalkEveryStep = plain;
  return s;
}

const Brush kBrushes[] = {
    {"thin pen, half steps", bkPen, 1.5f, false, 0},
    {"pen, size by pressure", bkPen, 6, true, 20},
    {"pen, MIN 250", bkPen, 4, true, 250},
    {"wide pen", bkPen, 30, false, 0},
    {"small eraser, half steps", bkErase, 2, false, 0},
    {"eraser", bkErase, 9, false, 0},
    {"blur", bkBlur, 6, false, 0},
    {"second blur", bkBlur2, 7, false, 0},
    {"watercolour", bkWc, 5, true, 0},
    {"wide watercolour", bkWc, 26, false, 0},
    {"watercolour, slow to follow its surroundings", bkWc, 3, true, 50, 1.0f / 256},
    {"watercolour, never following them", bkWc, 3, false, 0, 0},
};

struct Segment {
  float fx, fy, fp, tx, ty, tp;
};

// A 100 x 70 layer (tiles to 128 x 128): segments outside it, entering,
// leaving, passing through, along its edges and corners, in the slack of
// its edge tiles, long enough for the positions to drift, at rising,
// falling, standing and out-of-range pressures.
const Segment kSegments[] = {
    {-900, 30, 1, -300, 45, 1},              // wholly left
    {-300, 45, 0.2f, 40, 35, 0.9f},          // entering from the left
    {40, 35, 0.9f, 3000, 60, 0.1f},          // leaving to the right
    {3000, 60, 1, -2000, -1900, 1},          // back through, diagonal-ish
    {-2000, -1900, 0, -2000, -1900, 0},      // a click far outside
    {-2000, -1900, 0.5f, 2500, 2500, 0.5f},  // corner to corner
    {2500, 2500, 1, -18.5f, 2400, 1},        // above, then down along the left edge
    {-18.5f, 2400, 1, -18.25f, -800, 0.3f},  // down the left edge, just off it
    {-18.25f, -800, 0.3f, 110, 900, 0.7f},   // through the right tile slack
    {110, 900, 3, 120, -600, 3},             // pressure above 1 (GAMMA 0 replays)
    {120, -600, 0, 50.5f, 33.3f, 1},         // ending inside
    {50.5f, 33.3f, 1, 50.5f, 33.3f, 0},      // a click inside
};

TEST(StrokeWalkTest, BoundedWalkEqualsThePlainWalk) {
  for (const Brush& b : kBrushes) {
    SCOPED_TRACE(b.name);
    Canvas fast(100, 70), slow(100, 70);
    TStroke f = Make(b, false), s = Make(b, true);
    f.BeginStroke(fast.layer, 0, kSegments[0].fx, kSegments[0].fy, 0);
    s.BeginStroke(slow.layer, 0, kSegments[0].fx, kSegments[0].fy, 0);
    int i = 0;
    for (const Segment& g : kSegments) {
      SCOPED_TRACE(i++);
      f.DrawSegment(fast.flow, fast.mask, g.fx, g.fy, g.fp, g.tx, g.ty, g.tp, fast.layer);
      s.DrawSegment(slow.flow, slow.mask, g.fx, g.fy, g.fp, g.tx, g.ty, g.tp, slow.layer);
      ASSERT_EQ(State(f), State(s));
    }
    EXPECT_EQ(Pixels(fast), Pixels(slow));
  }
  // A kind outside 0..4 (damaged data) puts no dab, so its pressure runs on
  // past 0..1 unclamped.
  Canvas fast(100, 70), slow(100, 70);
  TStroke f = Make(kBrushes[0], false), s = Make(kBrushes[0], true);
  f.Kind = s.Kind = static_cast<TBrushKind>(9);
  for (const Segment& g : kSegments) {
    f.DrawSegment(fast.flow, fast.mask, g.fx, g.fy, g.fp, g.tx, g.ty, 2 * g.tp - 0.5f, fast.layer);
    s.DrawSegment(slow.flow, slow.mask, g.fx, g.fy, g.fp, g.tx, g.ty, 2 * g.tp - 0.5f, slow.layer);
    ASSERT_EQ(State(f), State(s));
  }
}

// A pen whose radius grows with the pressure as fast as its centre moves
// across: the box edge on that side stays level along the segment, and the
// dab that reaches furthest may lie anywhere between the ends.
TEST(StrokeWalkTest, BoxesOfDabsWhoseRadiusFollowsTheirCentre) {
  const Brush pen{"pen", bkPen, 60, true, 0};
  for (float end : {-540.0f, -539.7f, -540.3f, -541.1f, -538.8f}) {
    for (float from : {-3000.0f, -2999.5f}) {
      SCOPED_TRACE(std::to_string(end) + " " + std::to_string(from));
      Canvas fast(100, 70), slow(100, 70);
      TStroke f = Make(pen, false), s = Make(pen, true);
      f.BeginStroke(fast.layer, 0, -600, from, 0);
      s.BeginStroke(slow.layer, 0, -600, from, 0);
      for (auto [t, c] : {std::pair{&f, &fast}, std::pair{&s, &slow}}) {
        t->DrawSegment(c->flow, c->mask, -600, from, 0, end, 3000, 1, c->layer);
        t->DrawSegment(c->flow, c->mask, end, 3000, 1, end + 60, -3000, 0, c->layer);
      }
      ASSERT_EQ(State(f), State(s));
      EXPECT_EQ(Pixels(fast), Pixels(slow));
    }
  }
}

// Far from the origin the positions drift from the ideal line as their
// roundings pile up; the bounded walk follows the drift, not the line.
// Smoothed strokes between far corners, and a step count about to wrap.
TEST(StrokeWalkTest, DriftingStrokesAndAWrappingStepCount) {
  for (const Brush& b : kBrushes) {
    SCOPED_TRACE(b.name);
    Canvas fast(100, 70), slow(100, 70);
    TStroke f = Make(b, false), s = Make(b, true);
    f.SetGamma(1.3f);
    s.SetGamma(1.3f);
    f.BeginStroke(fast.layer, 0, 50, 30, 0);
    s.BeginStroke(slow.layer, 0, 50, 30, 0);
    f.StepCount = s.StepCount = INT32_MAX - 200000;
    for (int k = 0; k < 9; ++k) {
      SCOPED_TRACE(k);
      const float x = k % 2 ? 98303.7f : -98304.3f;
      const float y = k % 2 ? 98000.1f : -97000.9f;
      const float p = k % 3 == 0 ? 1.0f : 0.37f * float(k);
      for (TStroke* t : {&f, &s}) t->AddPoint(x, y, p);
      f.DrawLastSegment(fast.flow, fast.mask, fast.layer);
      s.DrawLastSegment(slow.flow, slow.mask, slow.layer);
      ASSERT_EQ(State(f), State(s));
    }
    EXPECT_EQ(Pixels(fast), Pixels(slow));
  }
}

// Replays record at scale with the bounded walk or dab by dab (plain) and
// gives the bottom layer and the picture, pixel by pixel, then the stroke's
// undo rectangle.
std::vector<uint32_t> ReplayedWith(const TEventPacket& record, float scale, bool plain) {
  std::vector<uint32_t> r;
  TEventPacket e;
  e.Buffer.WriteBuffer(record.Buffer.Memory(), record.Buffer.DataSize());
  e.SetScale(scale);
  TPaper doc;
  TStroke brush;
  brush.WalkEveryStep = plain;
  bool refresh = false;
  uint16_t code = 0;
  while (e.Buffer.ReadPos() < e.Buffer.DataSize()) {
    if (!PlayEvent(doc, e, brush, nullptr, refresh, code)) {
      ADD_FAILURE() << "the replay stopped at event " << code;
      return r;
    }
  }
  if (!doc.IsInitialized()) {
    ADD_FAILURE() << "the replay made no document";
    return r;
  }
  const TBlockImage& layer = *doc.Layers->GetLayerImage(0);
  for (int y = 0; y < doc.Height(); ++y)
    for (int x = 0; x < doc.Width(); ++x) {
      r.push_back(layer.GetPixel(x, y));
      r.push_back(doc.Composite.GetPixel(x, y));
    }
  int x = 0, y = 0, w = 0, h = 0;
  EXPECT_TRUE(doc.Layers->Undo(0, x, y, w, h));
  r.insert(r.end(), {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)});
  return r;
}

// A hostile stroke packet (corner to corner, pressure up and down) replayed
// onto a document with either walk, at scale 1 and scaled: the same layer,
// the same picture and the same undo rectangle.
TEST(StrokeWalkTest, ReplayedCornerStrokeIsTheSameWithEitherWalk) {
  TEventPacket record;
  record.AddNewPaper(90, 60);
  TStroke author;
  author.SetKind(bkPen);
  author.SetWidth(3);
  author.SetIfSize(true);
  author.SetMinSize(30);
  record.AddStrokeBegin(author, -32768, -32768, 0);
  for (int i = 1; i < 14; ++i) {
    const float c = i % 2 ? 32767.0f : -32768.0f;
    record.AddStrokePoint(c, i % 4 == 1 ? 40.0f : c, i % 3 ? 1.0f : 0.25f);
  }
  record.AddStrokeEnd();
  for (float scale : {1.0f, 3.0f}) {
    SCOPED_TRACE(scale);
    EXPECT_EQ(ReplayedWith(record, scale, false), ReplayedWith(record, scale, true));
  }
}

// Hostile stroke packets of every kind replayed with either walk: far off
// the picture, grazing its edges, crossing it, passing its corner, and on a
// picture of a few pixels; at scale 1 and scaled up; on a painted layer,
// so that blurs and the watercolour read pixels that differ from place to
// place. The same layer, picture and undo rectangle.
TEST(StrokeWalkTest, HostileStrokesOfEveryKindAreTheSameWithEitherWalk) {
  struct Hostile {
    const char* name;
    int width, height;
    float ax, ay, bx, by;  // the points alternate between a and b
  };
  const float lo = -32768, hi = 32767;
  const Hostile strokes[] = {
      {"off the picture", 40, 30, lo, lo, lo, hi},
      {"grazing the left edge", 40, 30, -4, lo, -4, hi},
      {"grazing the bottom edge", 40, 30, lo, 33, hi, 33},
      {"crossing", 40, 30, lo, lo, hi, hi},
      {"passing the corner", 40, 30, lo, hi, hi, lo},
      {"crossing a tiny picture", 3, 2, lo, lo, hi, hi},
  };
  const Brush brushes[] = {
      {"pen", bkPen, 3, true, 30},           {"watercolour", bkWc, 5, true, 0},
      {"blur", bkBlur, 6, false, 0},         {"eraser", bkErase, 9, false, 0},
      {"second blur", bkBlur2, 7, false, 0},
  };
  for (const Hostile& h : strokes) {
    for (const Brush& b : brushes) {
      SCOPED_TRACE(std::string(h.name) + ", " + b.name);
      TEventPacket record;
      record.AddNewPaper(h.width, h.height);
      for (int x = 0; x < h.width; x += 5)
        record.AddFillRect(0, x, 0, 2, h.height, 200, 90, uint8_t(40 + x));
      record.AddFillRect(0, 0, h.height / 2, h.width, 2, 30, 160, 70);
      const TStroke author = Make(b, false);
      record.AddStrokeBegin(author, h.ax, h.ay, 0);
      for (int i = 1; i < 6; ++i)
        record.AddStrokePoint(i % 2 ? h.bx : h.ax, i % 2 ? h.by : h.ay, i % 3 ? 1.0f : 0.3f);
      record.AddStrokeEnd();
      for (float scale : {1.0f, 3.0f}) {
        SCOPED_TRACE(scale);
        EXPECT_EQ(ReplayedWith(record, scale, false), ReplayedWith(record, scale, true));
      }
    }
  }
}

}  // namespace
