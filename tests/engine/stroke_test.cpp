#include "engine/stroke.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/event_packet.h"

namespace {

struct Canvas {
  TBlockImage layer;
  TBlockImage flow;
  TBlockChannel mask;
  explicit Canvas(int w = 64, int h = 64) {
    layer.SetSize(w, h);
    flow.SetSize(w, h);
    mask.SetSize(w, h);
  }
  // The working copy equals the layer when a stroke begins.
  void Refresh() { layer.CloneTo(flow); }
};

TStroke Brush(TBrushKind kind, float width) {
  TStroke s;
  s.SetKind(kind);
  s.SetWidth(width);
  s.SetColor(0x00204080);
  return s;
}

uint32_t Fnv(uint32_t h, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    h ^= (v >> (8 * i)) & 0xFF;
    h *= 16777619u;
  }
  return h;
}

uint32_t ImageHash(const TBlockImage& b) {
  uint32_t h = 2166136261u;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) h = Fnv(h, b.GetPixel(x, y));
  return h;
}

uint32_t MaskHash(const TBlockChannel& b) {
  uint32_t h = 2166136261u;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) h = Fnv(h, b.GetChannelPixel(x, y));
  return h;
}

std::vector<int> MaskRow(const TBlockChannel& m, int y, int x0, int x1) {
  std::vector<int> row;
  for (int x = x0; x <= x1; ++x) row.push_back(m.GetChannelPixel(x, y));
  return row;
}

TEST(RectRegionTest, GrowsFromTheFirstPointAfterClear) {
  TRectRegion r;
  EXPECT_TRUE(r.Empty);
  r.Include(5, -3);
  r.Include(-2, 7);
  EXPECT_FALSE(r.Empty);
  EXPECT_EQ(r.Left, -2);
  EXPECT_EQ(r.Top, -3);
  EXPECT_EQ(r.Right, 5);
  EXPECT_EQ(r.Bottom, 7);
  r.Clear();
  EXPECT_TRUE(r.Empty);
  EXPECT_EQ(r.Right, 5);  // edges stay until the next point replaces them
  r.Include(100, 100);
  EXPECT_EQ(r.Left, 100);
  EXPECT_EQ(r.Top, 100);
}

TEST(StrokeBoxTest, RectsRoundOutToEvenCoordinatesTowardZero) {
  TStroke s;
  s.SegmentBox.Include(-3, 5);
  s.SegmentBox.Include(7, 9);
  int32_t l, t, r, b;
  s.GetSegmentRect(l, t, r, b);
  EXPECT_EQ(l, -4);
  EXPECT_EQ(t, 2);
  EXPECT_EQ(r, 8);
  EXPECT_EQ(b, 10);
  // Saturated edges from absurd coordinates do not overflow.
  s.StrokeBox.Include(INT32_MIN, INT32_MIN);
  s.StrokeBox.Include(INT32_MAX, INT32_MAX);
  s.GetStrokeRect(l, t, r, b);
  EXPECT_EQ(l, INT32_MIN);
  EXPECT_EQ(r, INT32_MAX);
}

TEST(StrokeHistoryTest, BeginFillsAtZeroPressureAndAddPointSmooths) {
  Canvas c;
  TStroke s = Brush(bkPen, 4);
  s.BeginStroke(c.layer, 0, 10, 20, 0.9f);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.GetHistoryX(i), 10);
    EXPECT_EQ(s.GetHistoryY(i), 20);
    EXPECT_EQ(s.GetHistoryPressure(i), 0);  // the begin pressure is not used
  }
  s.AddPoint(30, 40, 1);
  EXPECT_EQ(s.GetHistoryX(0), 30);
  EXPECT_EQ(s.GetHistoryX(1), 20);  // mean of the raw point and entry 2
  EXPECT_EQ(s.GetHistoryY(1), 30);
  EXPECT_EQ(s.GetHistoryPressure(1), 0.5f);
  s.AddPoint(30, 40, 1);
  // S(k) = (S(k-1) + P(k)) / 2: the raw point is approached only halfway.
  EXPECT_EQ(s.GetHistoryX(2), 20);
  EXPECT_EQ(s.GetHistoryX(1), 25);
  EXPECT_EQ(s.GetHistoryPressure(1), 0.75f);
  EXPECT_EQ(s.GetHistoryX(3), 10);  // entries shift toward the old end
}

// p^GAMMA over the pressures a record can carry, pinned bit for bit so that
// a change of the arithmetic shows here before it splits peers.
TEST(PressureCurveTest, GoldenValuesAndAgreementWithTheMathematicalPower) {
  struct Case {
    float p, gamma;
    uint32_t bits;
  };
  const Case golden[] = {
      {0.5f, 2.0f, 0x3E800000},          // 0.25 exactly
      {0.5f, 0.5f, 0x3F3504F3},          // sqrt(1/2)
      {0.25f, 1.5f, 0x3E000000},         // 0.125
      {0.75f, 2.19921875f, 0x3F07FAAA},  // a recorded 2.2
      {1.0f / 1024, 6.0f, 0x21800000},   // 2^-60 exactly
      {0.998046875f, 0.01171875f, 0x3F7FFE80},
  };
  for (const Case& c : golden) {
    EXPECT_EQ(std::bit_cast<uint32_t>(PressurePower(c.p, c.gamma)), c.bits)
        << c.p << "^" << c.gamma;
  }
  // Within one unit in the last place of the correctly rounded power.
  for (float gamma : {0.01171875f, 0.5f, 1.0f, 1.7421875f, 2.19921875f, 6.0f}) {
    for (int k = 1; k <= 1024; ++k) {
      const float p = k / 1024.0f;
      const float ours = PressurePower(p, gamma);
      const float ref = static_cast<float>(std::pow(double{p}, double{gamma}));
      const float ulp = std::nextafter(ref, 2.0f) - ref;
      ASSERT_LE(std::fabs(ours - ref), ulp + std::numeric_limits<float>::denorm_min())
          << p << "^" << gamma;
    }
  }
}

TEST(PressureCurveTest, CorrectionRules) {
  TStroke s = Brush(bkPen, 4);
  s.SetGamma(2);
  EXPECT_EQ(s.CorrectPressure(0.5f), 0.25f);
  EXPECT_EQ(s.CorrectPressure(0), 0);
  EXPECT_EQ(s.CorrectPressure(-0.5f), 0);  // damaged data: taken as 0
  EXPECT_EQ(s.CorrectPressure(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(s.CorrectPressure(1.5f), 1);  // clamped after the power
  s.GAMMA = 0;                            // a stored preset's "uncorrected"
  EXPECT_EQ(s.CorrectPressure(0.5f), 0.5f);
  s.GAMMA = -1;  // only a damaged preset: the result is still clamped
  EXPECT_EQ(s.CorrectPressure(0.5f), 1);
}

// The dab interval and half steps of each kind, and where the dabs land:
// a horizontal segment from x = 100, its last dab seen as the rightmost
// pixel the kind touches on row 50.
TEST(StrokeSpacingTest, IntervalHalfStepsAndLastDab) {
  struct Case {
    const char* name;
    TBrushKind kind;
    float width;
    bool ifSize;
    float length;
    int interval;
    bool half;
    int steps;
    int lastTouched;  // first pixel right of it stays untouched
  };
  const Case cases[] = {
      // Dabs at 100, 102, 104 (centre 104.5, r 10): 114 is the edge.
      {"pen size 10", bkPen, 10, true, 5, 2, false, 6, 114},
      // Half steps to 103.5 (centre 104, r 1.5); whole steps would end at 104.
      {"pen fixed 1.5", bkPen, 1.5f, false, 3, 1, true, 8, 105},
      {"pen fixed 2", bkPen, 2, false, 3, 1, false, 4, 105},
      {"eraser 2", bkErase, 2, false, 3, 1, true, 8, 105},
      {"eraser 3", bkErase, 3, false, 3, 1, false, 4, 106},
      // Dabs at 100, 103 (centre 103.5, r 24): 127; with interval 1, 129.
      {"watercolour 24", bkWc, 24, false, 5, 3, false, 6, 127},
      // Dabs at 100, 104 (centre 104.5, r 12); the soft and all-corners edges
      // end at 115.
      {"blur 12", bkBlur, 12, false, 6, 4, false, 7, 115},
      {"second blur 12", bkBlur2, 12, false, 6, 4, false, 7, 115},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Canvas c(256, 128);
    c.layer.FillRect(0, 0, 256, 128, 0xFF000000);  // black, so every dab shows
    for (int x = 0; x < 256; x += 2) c.layer.FillRect(x, 0, 1, 128, 0xFF808080);
    c.Refresh();
    TStroke s = Brush(k.kind, k.width);
    s.SetIfSize(k.ifSize);
    s.SetMinSize(75);
    s.SetEffect(50);
    s.SetColor(0x00FFFFFF);
    EXPECT_EQ(s.DabInterval(1, 1), k.interval);
    EXPECT_EQ(s.UsesHalfSteps(1, 1), k.half);
    s.BeginStroke(c.layer, 0, 100, 50, 0);
    s.DrawSegment(c.flow, c.mask, 100, 50, 1, 100 + k.length, 50, 1, c.layer);
    EXPECT_EQ(s.StepCount, k.steps);
    auto touched = [&](int x) {
      return c.mask.GetChannelPixel(x, 50) != 0 ||
             c.flow.GetPixel(x, 50) != c.layer.GetPixel(x, 50);
    };
    EXPECT_TRUE(touched(k.lastTouched));
    EXPECT_FALSE(touched(k.lastTouched + 1));
  }
}

TEST(StrokeSpacingTest, SpacingRunsOnAcrossSegments) {
  Canvas c(256, 128);
  TStroke s = Brush(bkPen, 10);
  s.SetIfSize(true);
  s.SetMinSize(75);
  s.BeginStroke(c.layer, 0, 100, 50, 0);
  // Three steps (dabs at 100 and 102), then steps 3..6 put dabs at 103 and
  // 105; counting afresh would put them at 102 and 104.
  s.DrawSegment(c.flow, c.mask, 100, 50, 1, 102, 50, 1, c.layer);
  s.DrawSegment(c.flow, c.mask, 102, 50, 1, 105, 50, 1, c.layer);
  EXPECT_EQ(s.StepCount, 7);
  EXPECT_NE(c.mask.GetChannelPixel(115, 50), 0);
  EXPECT_EQ(c.mask.GetChannelPixel(116, 50), 0);
}

// A click: begin, then the pen-up point at pressure 0 at the same place.
// S(0) = 1.125: two half steps along y, each a disc plus a horizontal span.
// Row 9 is the first disc's top; rows 10 and 11 are the spans
// (39/64 and 40/64 of the edge pixels covered).
TEST(StrokeGoldenTest, ClickOfASmallPen) {
  for (bool transparency : {false, true}) {
    SCOPED_TRACE(transparency);
    Canvas c;
    TStroke s = Brush(bkPen, 1.5f);
    s.SetIfSize(true);
    s.SetMinSize(75);
    s.SetIfTransparency(transparency);
    s.BeginStroke(c.layer, 0, 10, 10, 0);
    s.AddPoint(10, 10, 0);
    s.DrawLastSegment(c.flow, c.mask, c.layer);
    if (transparency) {
      TBlockChannel blank;  // opacity 0: nothing
      blank.SetSize(64, 64);
      EXPECT_EQ(MaskHash(c.mask), MaskHash(blank));
      continue;
    }
    EXPECT_EQ(MaskRow(c.mask, 8, 8, 12), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(MaskRow(c.mask, 9, 8, 12), (std::vector<int>{0, 10, 102, 10, 0}));
    EXPECT_EQ(MaskRow(c.mask, 10, 8, 12), (std::vector<int>{0, 155, 255, 159, 0}));
    EXPECT_EQ(MaskRow(c.mask, 11, 8, 12), (std::vector<int>{0, 155, 255, 159, 0}));
    EXPECT_EQ(MaskRow(c.mask, 12, 8, 12), (std::vector<int>{0, 0, 0, 0, 0}));
    int32_t l, t, r, b;
    s.GetSegmentRect(l, t, r, b);
    EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{4, 4, 14, 16}));
    EXPECT_EQ(s.StepCount, 2);
  }
}

// A click of every kind on an opaque black layer: at pressure 0 the pen
// leaves a dot of radius S(0), the second blur (value trunc(32 p) = 0) and
// the transparent pen nothing; the eraser's centre pixel takes the blank
// colour whole; the watercolour lays the brush colour at opacity 0.35.
TEST(StrokeGoldenTest, ClickOfEveryKind) {
  struct Case {
    const char* name;
    TBrushKind kind;
    float width;
    uint32_t flow, mask;
    TPixel centre;
  };
  const Case cases[] = {
      {"pen", bkPen, 3, 0xfaf75dc5, 0xf98a4b6f, 0xFF000000},
      {"watercolour", bkWc, 3, 0xedaa049a, 0x76efddc5, 0},
      // One dab: the 7 x 7 box holds one white column (mean 36), the
      // falloff at the centre is 255 - 8 * 255 / 144 = 241.
      {"blur", bkBlur, 3, 0x04996c9c, 0x76efddc5, 0xFF222222},
      {"eraser", bkErase, 2, 0x06219e5f, 0x76efddc5, 0xFFFFFFFF},
      {"second blur", bkBlur2, 3, 0xfaf75dc5, 0x76efddc5, 0xFF000000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Canvas c(32, 32);
    c.layer.FillRect(0, 0, 32, 32, 0xFF000000);
    c.layer.FillRect(12, 0, 1, 32, 0xFFFFFFFF);  // something for the blur to spread
    c.Refresh();
    TStroke s = Brush(k.kind, k.width);
    s.SetIfSize(true);
    s.SetMinSize(50);
    s.SetEffect(100);
    s.BeginStroke(c.layer, 0, 10, 10, 0);
    s.AddPoint(10, 10, 0);
    s.DrawLastSegment(c.flow, c.mask, c.layer);
    EXPECT_EQ(ImageHash(c.flow), k.flow) << std::hex << ImageHash(c.flow);
    EXPECT_EQ(MaskHash(c.mask), k.mask) << std::hex << MaskHash(c.mask);
    if (k.centre != 0) {
      EXPECT_EQ(c.flow.GetPixel(10, 10), k.centre) << std::hex << c.flow.GetPixel(10, 10);
    }
  }
}

// A scripted short stroke per kind over a striped layer, through the
// document's calling order. Hashes were computed once from these
// definitions; a change of compiler flags or platform arithmetic that moves
// a single pixel shows here.
struct Scripted {
  uint32_t flow = 0;
  uint32_t mask = 0;
  int32_t rect[4] = {};
};

Scripted RunScripted(TBrushKind kind) {
  Canvas c(96, 80);
  for (int y = 0; y < 80; y += 3) c.layer.FillRect(0, y, 96, 1, 0x00C03010);
  for (int x = 0; x < 96; x += 5) c.layer.FillRect(x, 0, 2, 80, 0x0010A0F0);
  c.Refresh();
  TStroke s = Brush(kind, 6);
  s.SetIfSize(true);
  s.SetIfTransparency(true);
  s.SetIfEdge(true);
  s.SetMinSize(40);
  s.SetGamma(1.5f);
  s.SetEffect(60);
  s.SetEnv(30);
  s.SetSpeed(10);
  ApplyRecordedSettings(s);
  const float pts[][3] = {{20, 30, 0.2f}, {27, 33, 0.6f}, {39, 36, 0.9f}, {52, 44, 1.0f},
                          {60, 58, 0.7f}, {61, 61, 0.4f}, {61, 61, 0}};
  s.BeginStroke(c.layer, 0, 18, 28, 0.1f);
  for (const auto& p : pts) {
    s.AddPoint(p[0], p[1], p[2]);
    s.DrawLastSegment(c.flow, c.mask, c.layer);
  }
  Scripted out;
  out.flow = ImageHash(c.flow);
  out.mask = MaskHash(c.mask);
  s.GetStrokeRect(out.rect[0], out.rect[1], out.rect[2], out.rect[3]);
  return out;
}

TEST(StrokeGoldenTest, ShortStrokeOfEveryKindIsPinnedAndRepeatable) {
  struct Case {
    TBrushKind kind;
    uint32_t flow, mask;
  };
  const Case cases[] = {
      // The pen and the second blur build coverage only; the others paint
      // the working copy and leave the mask blank.
      {bkPen, 0xa9b1d85c, 0xc55b4187},   {bkWc, 0x94ebbc25, 0xb2ccfdc5},
      {bkBlur, 0xc570acac, 0xb2ccfdc5},  {bkErase, 0xcfd5c360, 0xb2ccfdc5},
      {bkBlur2, 0xa9b1d85c, 0xdb24b017},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.kind));
    const Scripted a = RunScripted(k.kind);
    const Scripted b = RunScripted(k.kind);  // a fresh brush on fresh blocks
    EXPECT_EQ(a.flow, b.flow);
    EXPECT_EQ(a.mask, b.mask);
    EXPECT_EQ(a.flow, k.flow) << std::hex << a.flow;
    EXPECT_EQ(a.mask, k.mask) << std::hex << a.mask;
  }
}

// A replayed header can carry MIN up to 256, so a pen dab can be 2.56 times
// WIDTH. Whatever the stroke painted must lie inside its rectangle: the
// document commits and clears only that, and coverage left outside would
// bleed into the next stroke on the layer.
TEST(StrokeBoxTest, StrokeRectCoversEveryDabOfAWidePen) {
  for (float min : {40.0f, 200.0f, 255.99609375f}) {
    SCOPED_TRACE(min);
    Canvas c(128, 128);
    TStroke s = Brush(bkPen, 10);
    s.SetIfSize(true);
    s.SetMinSize(min);
    s.BeginStroke(c.layer, 0, 40, 40, 0);
    for (const float* p :
         {(const float[]){60, 50, 1}, (const float[]){70, 80, 0.5f}, (const float[]){70, 80, 0}}) {
      s.AddPoint(p[0], p[1], p[2]);
      s.DrawLastSegment(c.flow, c.mask, c.layer);
      int32_t l, t, r, b;
      s.GetSegmentRect(l, t, r, b);
      int32_t sl, st, sr, sb;
      s.GetStrokeRect(sl, st, sr, sb);
      EXPECT_LE(sl, l);
      EXPECT_LE(st, t);
      EXPECT_GE(sr, r);
      EXPECT_GE(sb, b);
    }
    int32_t l, t, r, b;
    s.GetStrokeRect(l, t, r, b);
    int outside = 0, beyondEnds = 0;
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        if (c.mask.GetChannelPixel(x, y) == 0) continue;
        outside += x < l || x >= r || y < t || y >= b;
        // Farther than WIDTH + 2 from every point the stroke passed through.
        beyondEnds += x < 40 - 12 || y < 40 - 12 || x > 70 + 12 || y > 80 + 12;
      }
    }
    EXPECT_EQ(outside, 0);
    if (min > 100) {
      EXPECT_GT(beyondEnds, 0);  // the case only the dabs' own boxes cover
    }
  }
}

// A replayed segment may run 300 000 steps far off the canvas with dabs of
// radius 512: the dabs are clipped to the blocks and only tiles of the
// canvas are created.
TEST(StrokeRobustnessTest, OffCanvasSegmentsOfTheLargestBrushesStayBounded) {
  struct Case {
    TBrushKind kind;
    float min, effect;
  };
  for (const Case k : {Case{bkPen, 255.99609375f, 0}, Case{bkBlur, 0, 255.99609375f},
                       Case{bkWc, 0, 50}, Case{bkErase, 0, 0}, Case{bkBlur2, 0, 0}}) {
    SCOPED_TRACE(static_cast<int>(k.kind));
    Canvas c(128, 128);
    c.layer.FillRect(0, 0, 128, 128, 0xFF102030);
    c.Refresh();
    TStroke s = Brush(k.kind, 200);
    s.SetIfSize(true);
    s.SetMinSize(k.min);
    s.SetEffect(k.effect);
    s.SetEnv(100);
    s.BeginStroke(c.layer, 0, -163840, 0, 0);
    s.DrawSegment(c.flow, c.mask, -163840, 0, 1, 163840, 5, 1, c.layer);
    EXPECT_EQ(s.StepCount, 327681);
    EXPECT_LE(c.mask.TileCount(), 9);  // the valid tiles of a 128 x 128 block
    EXPECT_LE(c.flow.TileCount(), 9);
    int32_t l, t, r, b;
    s.GetStrokeRect(l, t, r, b);
    EXPECT_LT(l, -163840);
    EXPECT_GT(r, 163840);
  }
}

TEST(StrokeRobustnessTest, StepCountWrapsAndUnknownKindsPutNothing) {
  Canvas c;
  TStroke s = Brush(bkPen, 4);
  s.BeginStroke(c.layer, 0, 10, 10, 0);
  s.StepCount = INT32_MAX - 1;
  s.DrawSegment(c.flow, c.mask, 10, 10, 1, 13, 10, 1, c.layer);
  EXPECT_EQ(s.StepCount, INT32_MIN + 2);  // wrapped like the register it was
  EXPECT_NE(c.mask.GetChannelPixel(12, 10), 0);

  Canvas d;
  TStroke u = Brush(bkPen, 4);
  u.Kind = static_cast<TBrushKind>(9);  // only damaged data gets here
  u.BeginStroke(d.layer, 0, 10, 10, 0);
  u.DrawSegment(d.flow, d.mask, 10, 10, 1, 30, 20, 1, d.layer);
  EXPECT_EQ(d.mask.TileCount(), 0);
  EXPECT_EQ(d.flow.TileCount(), 0);
  EXPECT_TRUE(u.StrokeBox.Empty);
  EXPECT_TRUE(u.SegmentBox.Empty);
}

// The author's brush, sent through its record before drawing, paints what a
// replay brush reading that record paints: the header's quantised settings
// and the stored points are all either of them ever sees.
TEST(StrokeReplayTest, AuthorAndReplayPaintTheSamePixels) {
  for (TBrushKind kind : {bkPen, bkWc, bkBlur, bkErase, bkBlur2}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TStroke author = Brush(kind, 7.77f);
    author.SetIfSize(true);
    author.SetIfTransparency(true);
    author.SetMinSize(33.3f);
    author.SetGamma(1.33f);
    author.SetEffect(47.1f);
    author.SetEnv(12.34f);
    author.SetSpeed(5.55f);
    uint8_t header[kStrokeHeaderSize] = {};
    EncodeStrokeHeader(author, header);
    ApplyRecordedSettings(author);
    TStroke replay;
    replay.SetKind(kind);  // the packet code carries the kind
    DecodeStrokeHeader(header, 1.0f, replay);

    const float raw[][3] = {{20.7f, 30.2f, 0.3337f},
                            {29.9f, 35.1f, 0.71f},
                            {41.2f, 44.4f, 0.9f},
                            {47.5f, 40.3f, 0.52f},
                            {47.5f, 40.3f, 0}};
    uint32_t hashes[2][2] = {};
    int which = 0;
    for (TStroke* s : {&author, &replay}) {
      Canvas c(80, 80);
      for (int y = 0; y < 80; y += 4) c.layer.FillRect(0, y, 80, 2, 0x00806040);
      c.Refresh();
      float x = 19.2f, y = 28.9f, p = 0;
      ApplyRecordedPoint(x, y, p);
      s->BeginStroke(c.layer, 0, x, y, p);
      for (const auto& r : raw) {
        float px = r[0], py = r[1], pp = r[2];
        ApplyRecordedPoint(px, py, pp);
        s->AddPoint(px, py, pp);
        s->DrawLastSegment(c.flow, c.mask, c.layer);
      }
      hashes[which][0] = ImageHash(c.flow);
      hashes[which][1] = MaskHash(c.mask);
      ++which;
    }
    EXPECT_EQ(hashes[0][0], hashes[1][0]);
    EXPECT_EQ(hashes[0][1], hashes[1][1]);
  }
}

}  // namespace

namespace {

std::vector<int32_t> Edges(const TRectRegion& b) {
  if (b.Empty) return {};
  return {b.Left, b.Top, b.Right, b.Bottom};
}

}  // namespace

// The touched box holds the dabs that reach the blocks (64 x 64 here) and
// none of the others: all of the segment box inside, nothing far outside,
// and for a segment leaving the blocks only its dabs up to their edge.
TEST(StrokeBoxTest, TouchedBoxKeepsOnlyTheDabsThatReachTheBlocks) {
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain);
    Canvas c;
    TStroke s = Brush(bkErase, 5);
    s.WalkEveryStep = plain;
    s.BeginStroke(c.layer, 0, 10, 10, 0);
    s.DrawSegment(c.flow, c.mask, 10, 10, 1, 40, 30, 1, c.layer);
    EXPECT_EQ(Edges(s.TouchedBox), Edges(s.SegmentBox));
    int32_t l = 0, t = 0, r = 0, b = 0;
    ASSERT_TRUE(s.GetTouchedRect(l, t, r, b));
    EXPECT_EQ(std::vector<int32_t>({l, t, r, b}), std::vector<int32_t>({0, 0, 48, 38}));

    s.DrawSegment(c.flow, c.mask, -900, -30, 1, -200, -500, 1, c.layer);
    EXPECT_FALSE(s.SegmentBox.Empty);
    EXPECT_TRUE(s.TouchedBox.Empty);
    EXPECT_FALSE(s.GetTouchedRect(l, t, r, b));

    s.DrawSegment(c.flow, c.mask, 30, 20, 1, 5000, 20, 1, c.layer);
    EXPECT_EQ(s.TouchedBox.Left, s.SegmentBox.Left);
    EXPECT_GT(s.SegmentBox.Right, 4900);
    // The blocks end at x = 127 (64 x 64 is stored in whole tiles, one
    // more than it needs); the last dab that reaches them has its box's
    // left edge there, and its right edge two reaches (5 + 2) further.
    EXPECT_LE(s.TouchedBox.Right, c.flow.StoreWidth() - 1 + 14);
    EXPECT_GE(s.TouchedBox.Right, c.flow.StoreWidth() - 1);
  }
}

// The rows a segment's dabs may touch, as the window redraws them: every
// row's extent over the dabs within reach of it, cut to the rectangle.
// Circles of every size, off the rectangle, grazing its rows and of no
// size, against that definition taken row by row over every dab.
TEST(StrokeTouchedRunsTest, RowsEqualTheExtentOverEveryDab) {
  auto plain = [](const std::vector<TStroke::TDabCircle>& dabs, int32_t left, int32_t top,
                  int32_t right, int32_t bottom) {
    std::vector<TRowRun> runs;
    for (int32_t y = top; y < bottom; ++y) {
      double lo = INFINITY, hi = -INFINITY;
      for (const TStroke::TDabCircle& d : dabs) {
        const double reach = double{d.R} + 2;
        const double dy = std::max(std::abs(y + 0.5 - double{d.Cy}) - 0.5, 0.0);
        if (!(dy <= reach)) continue;
        const double half = std::sqrt(reach * reach - dy * dy);
        lo = std::min(lo, double{d.Cx} - half - 1);
        hi = std::max(hi, double{d.Cx} + half + 1);
      }
      if (!(lo <= hi)) continue;
      const double a = std::max(std::floor(lo), static_cast<double>(left));
      const double b = std::min(std::floor(hi), static_cast<double>(right) - 1);
      if (a > b) continue;
      runs.push_back({y, static_cast<int>(a), static_cast<int>(b)});
    }
    return runs;
  };
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
  };
  for (int trial = 0; trial < 400; ++trial) {
    TStroke s;
    const int n = 1 + trial % 64;
    const float size = trial % 4 == 0 ? 200.0f : trial % 4 == 1 ? 20.0f : 3.0f;
    for (int i = 0; i < n; ++i)
      s.SegmentDabs.push_back({-50 + 300 * next(), -50 + 200 * next(), size * next()});
    // Centres on row and pixel edges, where the reach just meets a row.
    if (trial % 5 == 0) s.SegmentDabs.push_back({40.5f, 30.0f, 1.0f});
    // A centre that is no number reaches no row.
    if (trial % 7 == 0) s.SegmentDabs.push_back({NAN, NAN, 2.0f});
    const int32_t left = static_cast<int32_t>(200 * next()) - 20;
    const int32_t top = static_cast<int32_t>(120 * next()) - 20;
    const int32_t right = left + static_cast<int32_t>(150 * next());
    const int32_t bottom = top + static_cast<int32_t>(100 * next());
    std::vector<TRowRun> got;
    ASSERT_TRUE(s.GetTouchedRuns(left, top, right, bottom, got));
    const std::vector<TRowRun> want = plain(s.SegmentDabs, left, top, right, bottom);
    ASSERT_EQ(got.size(), want.size()) << trial;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].Y, want[k].Y) << trial;
      EXPECT_EQ(got[k].Lo, want[k].Lo) << trial;
      EXPECT_EQ(got[k].Hi, want[k].Hi) << trial;
    }
  }
}
