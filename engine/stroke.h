// TStroke: a brush with its settings, the short history of pen points it
// smooths, and the rasteriser that walks each smoothed segment and puts the
// dabs of its kind into the layer's working copy or the stroke's coverage
// mask. The same code draws the user's strokes, replayed strokes and straight
// lines, so every position, pressure and intermediate result is a single,
// stored back after every step, and every float-to-integer step truncates.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/block.h"
#include "engine/numeric.h"
#include "engine/rect_region.h"
#include "engine/stroke_settings.h"
#include "engine/watercolor.h"

// p raised to gamma, the same on every build: computed with basic double
// arithmetic only (no libm transcendental whose last bit can change between
// library versions) and rounded to single. p must be > 0.
float PressurePower(float p, float gamma);

class TStroke : public TStrokeSettings {
 public:
  static constexpr int kHistorySize = 8;

  // Pixels touched by the dabs of the last drawn segment.
  TRectRegion SegmentBox;
  // Pixels the whole stroke may have touched.
  TRectRegion StrokeBox;
  // The part of the last segment's dabs that reaches the blocks: dabs whose
  // box lies wholly outside them are left out. It says what to redraw; the
  // recorded rectangles (undo, files, peers) come from the two boxes above.
  TRectRegion TouchedBox;
  // The dabs that TouchedBox takes, as circles: the centre and the radius
  // PutDab returned. A segment with more than kMaxListedDabs of them lists
  // none and sets SegmentDabsCut (a replayed line across the picture).
  struct TDabCircle {
    float Cx = 0, Cy = 0, R = 0;
  };
  static constexpr size_t kMaxListedDabs = 64;
  std::vector<TDabCircle> SegmentDabs;
  bool SegmentDabsCut = false;
  // The latest input points, index 0 the newest; entry 1 is the running
  // smoothed point.
  float HistoryX[kHistorySize] = {};
  float HistoryY[kHistorySize] = {};
  float HistoryP[kHistorySize] = {};
  // Segment steps walked since the stroke began; wraps like a 32-bit
  // register on absurdly long replayed strokes.
  int32_t StepCount = 0;
  // Pressure-weighted path length since the stroke began (drives the
  // watercolour change toward the brush colour).
  float Distance = 0;
  // PickedColor, MixCanvas and EnvColor of the watercolour brush.
  TWatercolorModel Watercolor;
  // The blur's token for this stroke (NewBlurStroke): its dabs share the
  // box means of the layer they read, for as long as the layer does not
  // change, from one segment to the next.
  uint64_t BlurStroke = 0;

  // Starts a stroke at (x, y); the pressure is ignored: a stroke always
  // swells in from 0. The watercolour brush picks up the colour of
  // layerImage (the layer itself, not its working copy).
  void BeginStroke(const TBlockImage& layerImage, uint8_t layerMode, float x, float y,
                   float pressure);
  // Pushes a raw point and smooths: entry 1 := mean of entries 0 and 2.
  void AddPoint(float x, float y, float pressure);
  // Draws from entry 2 to entry 1 with the pressures corrected by GAMMA.
  void DrawLastSegment(TBlockImage& flowImage, TBlockChannel& flowMask,
                       const TBlockImage& layerImage);
  // One segment; pressures 0..1, no GAMMA applied here (the straight line
  // calls it directly at pressure 1).
  void DrawSegment(TBlockImage& flowImage, TBlockChannel& flowMask, float fx, float fy, float fp,
                   float tx, float ty, float tp, const TBlockImage& layerImage);

  // The boxes widened to even coordinates. Empty is not consulted: after a
  // segment without a dab the rectangle is that of the last one with a dab.
  void GetSegmentRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const;
  void GetStrokeRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const;
  // TouchedBox widened the same way; False (and the rectangle untouched)
  // when no dab of the last segment reached the blocks.
  bool GetTouchedRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const;
  // The pixels of rows Top..Bottom - 1 that the last segment's listed dabs
  // may have touched, clipped to columns Left..Right - 1: on each row the
  // columns from the first such pixel to the last, a row without any left
  // out. Each dab counts as the disc it may touch (radius + 2, as its box)
  // widened by a pixel, so no touched pixel is missed. False, with Runs
  // unchanged, when the dabs were not listed.
  bool GetTouchedRuns(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom,
                      std::vector<TRowRun>& Runs) const;

  // Index 0..7; other indices read entry 0.
  float GetHistoryX(int index) const { return HistoryX[HistoryIndex(index)]; }
  float GetHistoryY(int index) const { return HistoryY[HistoryIndex(index)]; }
  float GetHistoryPressure(int index) const { return HistoryP[HistoryIndex(index)]; }

  // A raw history pressure as the rasteriser uses it: below 0 (or NaN) is 0;
  // then p^GAMMA clamped to 0..1, unless p or GAMMA is 0.
  float CorrectPressure(float p) const;
  // Steps between dabs for a segment between these pressures (at least 1).
  int32_t DabInterval(float fp, float tp) const;
  // Whether a segment between these pressures walks in half-pixel steps.
  bool UsesHalfSteps(float fp, float tp) const;

  void IncStepCount() { StepCount = static_cast<int32_t>(static_cast<uint32_t>(StepCount) + 1u); }
  void AddDistance(float delta) { Distance = ToSingle(double{Distance} + delta); }
  void IncludeSegmentDab(float x, float y, float radius) { IncludeDab(SegmentBox, x, y, radius); }
  void IncludeStrokeDab(float x, float y, float radius) { IncludeDab(StrokeBox, x, y, radius); }

  // Segments longer than this many whole steps are cut short: positions this
  // far out no longer move in single precision, and the walk stays bounded.
  static constexpr int64_t kMaxSegmentSteps = int64_t{1} << 24;

  // Radius of a dab at running pressure p (already clamped to 0..1).
  float DabRadius(float p) const;

  // Walks and draws every step of every segment, as the definition reads:
  // the reference that the bounded walk is tested against. Off by default.
  bool WalkEveryStep = false;

 private:
  struct Walk;
  // One step as the definition reads: the dab when it is due, then the moves.
  void WalkStep(Walk& w);
  // How many steps from here on put every due dab too far from the blocks to
  // touch a pixel (0 when the next one may touch), at most n.
  int64_t StepsOutOfReach(const Walk& w, int64_t n) const;
  // Takes n steps whose dabs touch no pixel: the same state afterwards as n
  // calls of WalkStep (position, pressure, StepCount, Distance, both boxes,
  // the watercolour mix), without the drawing.
  void SkipSteps(Walk& w, int64_t n);
  // The watercolour mix of count due dabs beyond a corner of the picture
  // (the first `first` steps from the walk's position, then one every
  // Interval steps); p is the pressure of the last of them.
  void MixCornerDabs(const Walk& w, int64_t first, int64_t count, float p);
  // SkipSteps one step after another.
  void ScalarSteps(Walk& w, int64_t n);
  // Widens both boxes by count due dabs, the first `first` steps from the
  // walk's position and then one every Interval steps, with the pressure
  // pressureAt(step) (steps counted from the walk's position). Steady: the
  // pressure, and so the radius, is the same for every dab of the run.
  template <class PressureAt>
  void IncludeDabRun(const Walk& w, int64_t first, int64_t count, bool steady,
                     PressureAt&& pressureAt);
  // A dab's centre and its reach past the centre (radius + 2).
  struct DabPlace {
    float Cx = 0, Cy = 0, D = 0;
  };
  // Widens both boxes by the dab due at the walk position (x, y) at pressure p.
  DabPlace IncludeDabAt(bool xMajor, float major, float minor, float p);
  // The box of pixels a dab of this radius at (cx, cy) may touch: left, top,
  // right, bottom as IncludeDab takes them; and both boxes widened by one.
  static void DabBoxOf(float cx, float cy, float radius, int32_t (&box)[4]);
  void IncludeBox(const int32_t (&box)[4]);
  static int HistoryIndex(int index) { return index >= 0 && index < kHistorySize ? index : 0; }
  static void IncludeDab(TRectRegion& box, float x, float y, float radius);
  static void EvenRect(const TRectRegion& box, int32_t& left, int32_t& top, int32_t& right,
                       int32_t& bottom);
  // Puts the kind's dab at (cx, cy) and returns its radius; the blur keeps
  // its column sums in blur from one dab of the segment to the next, and
  // its box means under blurStroke (the stroke's token).
  float PutDab(TBlockImage& flowImage, TBlockChannel& flowMask, const TBlockImage& layerImage,
               bool xMajor, float cx, float cy, float p, TBlurColumns& blur, uint64_t blurStroke);
};
