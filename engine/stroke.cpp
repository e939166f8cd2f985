#include "engine/stroke.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/blur_columns.h"
#include "engine/disc_stamp.h"
#include "engine/float_walk.h"
#include "engine/numeric.h"

namespace {

constexpr double kLn2 = 0.6931471805599453;

// Natural logarithm of m in [sqrt(1/2), sqrt(2)] by the atanh series
// ln m = 2 (s + s^3/3 + s^5/5 + ...), s = (m - 1) / (m + 1), |s| < 0.172.
double LogNearOne(double m) {
  const double s = (m - 1) / (m + 1);
  const double s2 = s * s;
  double sum = 0;
  for (int k = 27; k >= 1; k -= 2) sum = sum * s2 + 1.0 / k;
  return 2 * s * sum;
}

// e^x for x in [0, ln 2) by its Taylor series in Horner form.
double ExpSmall(double x) {
  double sum = 1;
  for (int k = 22; k >= 1; --k) sum = 1 + sum * x / k;
  return sum;
}

float Clamp01(float p) {
  if (!(p > 0)) return 0;
  return p > 1 ? 1 : p;
}

int32_t SaturateI32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

float PressurePower(float p, float gamma) {
  // frexp, ldexp and floor are exact, so only basic arithmetic rounds here.
  int e = 0;
  double m = std::frexp(static_cast<double>(p), &e);  // p = m 2^e, m in [0.5, 1)
  if (m < 0.7071067811865476) {
    m *= 2;
    --e;
  }
  const double y = double{gamma} * (e + LogNearOne(m) / kLn2);
  if (!(y > -200)) return 0.0f;  // also NaN
  if (y > 200) return 3.0e38f;
  const double n = std::floor(y);
  return ToSingle(std::ldexp(ExpSmall((y - n) * kLn2), TruncI(n)));
}

void TStroke::BeginStroke(const TBlockImage& layerImage, uint8_t layerMode, float x, float y,
                          float /*pressure*/) {
  StepCount = 0;
  Distance = 0;
  StrokeBox.Clear();
  BlurStroke = NewBlurStroke();
  for (int i = 0; i < kHistorySize; ++i) {
    HistoryX[i] = x;
    HistoryY[i] = y;
    HistoryP[i] = 0;
  }
  if (Kind == bkWc) Watercolor.PickUp(layerImage, layerMode, x, y, Color, EFFECT);
}

void TStroke::AddPoint(float x, float y, float pressure) {
  for (int i = kHistorySize - 2; i >= 0; --i) {
    HistoryX[i + 1] = HistoryX[i];
    HistoryY[i + 1] = HistoryY[i];
    HistoryP[i + 1] = HistoryP[i];
  }
  HistoryX[0] = x;
  HistoryY[0] = y;
  HistoryP[0] = pressure;
  HistoryX[1] = ToSingle((double{HistoryX[0]} + HistoryX[2]) / 2);
  HistoryY[1] = ToSingle((double{HistoryY[0]} + HistoryY[2]) / 2);
  HistoryP[1] = ToSingle((double{HistoryP[0]} + HistoryP[2]) / 2);
}

float TStroke::CorrectPressure(float p) const {
  if (!(p > 0)) return 0;
  if (GAMMA == 0) return p;
  return Clamp01(PressurePower(p, GAMMA));
}

void TStroke::DrawLastSegment(TBlockImage& flowImage, TBlockChannel& flowMask,
                              const TBlockImage& layerImage) {
  DrawSegment(flowImage, flowMask, HistoryX[2], HistoryY[2], CorrectPressure(HistoryP[2]),
              HistoryX[1], HistoryY[1], CorrectPressure(HistoryP[1]), layerImage);
}

int32_t TStroke::DabInterval(float fp, float tp) const {
  auto every = [](float size, double per) {
    return std::clamp<int64_t>(int64_t{TruncI(size / per)} + 1, 1, INT32_MAX);
  };
  switch (GetKind()) {
    case bkPen:
      return static_cast<int32_t>(
          std::min(every(SizeForPressure(fp), 8), every(SizeForPressure(tp), 8)));
    case bkWc:
      return static_cast<int32_t>(every(WIDTH, 12));
    case bkBlur:
    case bkBlur2:
      return static_cast<int32_t>(every(WIDTH, 4));
    case bkErase:
      return static_cast<int32_t>(
          std::min(every(SizeForPressure(fp), 4), every(SizeForPressure(tp), 4)));
    default:
      return 1;
  }
}

bool TStroke::UsesHalfSteps(float fp, float tp) const {
  switch (GetKind()) {
    case bkPen:
      if (ifSIZE) return SizeForPressure(fp) < 2 || SizeForPressure(tp) < 2;
      return WIDTH < 2;
    case bkErase:
      return WIDTH < 3;
    default:
      return false;
  }
}

float TStroke::DabRadius(float p) const {
  switch (GetKind()) {
    case bkPen:
      return SizeForPressure(p);
    case bkWc:
      return ifSIZE ? ToSingle(double{WIDTH} / 3 * 2 * p + double{WIDTH} / 3) : WIDTH;
    case bkBlur:
    case bkErase:
    case bkBlur2:
      return WIDTH;
    default:
      return 0;
  }
}

float TStroke::PutDab(TBlockImage& flowImage, TBlockChannel& flowMask,
                      const TBlockImage& layerImage, bool xMajor, float cx, float cy, float p,
                      TBlurColumns& blur, uint64_t blurStroke) {
  const float a = ifTRANSPARENCY ? p : 1.0f;
  const float r = DabRadius(p);
  switch (GetKind()) {
    case bkPen:
      if (r > 1) flowMask.ChannelDisc(255, cx, cy, r, a, false);
      if (r < 8) {
        if (xMajor) {
          flowMask.ChannelVSpan(TruncI(cx), 255, ToSingle(double{cy} - r), ToSingle(double{cy} + r),
                                a);
        } else {
          flowMask.ChannelHSpan(TruncI(cy), 255, ToSingle(double{cx} - r), ToSingle(double{cx} + r),
                                a);
        }
      }
      break;
    case bkWc: {
      const TPixel mix = Watercolor.Mix(flowImage, cx, cy, r, Distance, WIDTH, SPEED, ENV, Color);
      const float w = ifTRANSPARENCY ? ToSingle(0.35 * p) : 0.35f;
      StampDisc(flowImage, mix | 0xFF000000u, ifEDGE, cx, cy, r, w);
      break;
    }
    case bkBlur:
      StampBlurDisc(flowImage, layerImage, TruncI(double{WIDTH} * EFFECT / 100), cx, cy, WIDTH,
                    &blur, blurStroke);
      break;
    case bkErase:
      StampDisc(flowImage, layerImage.BlankColor(), ifEDGE, cx, cy, WIDTH, a);
      break;
    case bkBlur2:
      flowMask.ChannelDisc(TruncI(32.0 * p), cx, cy, WIDTH, 1.0f, true);
      break;
    default:
      break;
  }
  return r;
}

// The running state of one segment's walk.
struct TStroke::Walk {
  TBlockImage& FlowImage;
  TBlockChannel& FlowMask;
  const TBlockImage& LayerImage;
  bool XMajor = false;
  bool Known = false;
  int32_t Interval = 1;
  float Major = 0, Minor = 0, P = 0;
  float MajorStep = 0, MinorStep = 0, PressureStep = 0;
  double DistancePerPressure = 0;
  // Walk positions (before the half-pixel shift to the dab centre) whose
  // dabs may touch a pixel of the blocks; the rest touch none.
  double LowX = 0, HighX = 0, LowY = 0, HighY = 0;
  // The blocks' extent.
  int64_t StoreWidth = 0, StoreHeight = 0;
  // DabRadius(0) and DabRadius(1).
  float Radius0 = 0, Radius1 = 0;
  // The blur dabs' column sums (the layer does not change during a
  // segment) and the stroke's token for its box means.
  TBlurColumns Blur{};
  uint64_t BlurStroke = 0;
};

void TStroke::WalkStep(Walk& w) {
  if (w.Known && StepCount % w.Interval == 0) {
    w.P = Clamp01(w.P);
    const float x = w.XMajor ? w.Major : w.Minor;
    const float y = w.XMajor ? w.Minor : w.Major;
    const float cx = ToSingle(double{x} + 0.5), cy = ToSingle(double{y} + 0.5);
    const float r =
        PutDab(w.FlowImage, w.FlowMask, w.LayerImage, w.XMajor, cx, cy, w.P, w.Blur, w.BlurStroke);
    int32_t b[4];
    DabBoxOf(cx, cy, r, b);
    // The stroke box also takes every dab itself: a pen whose MIN exceeds
    // 100 paints dabs wider than WIDTH, which the end points alone would
    // leave outside the rectangle the document commits and clears.
    IncludeBox(b);
    if (std::max(b[0], b[2]) >= 0 && std::min(b[0], b[2]) < w.StoreWidth &&
        std::max(b[1], b[3]) >= 0 && std::min(b[1], b[3]) < w.StoreHeight) {
      TouchedBox.Include(b[0], b[1]);
      TouchedBox.Include(b[2], b[3]);
      if (SegmentDabsCut || SegmentDabs.size() >= kMaxListedDabs) {
        SegmentDabsCut = true;
        SegmentDabs.clear();
      } else {
        SegmentDabs.push_back({cx, cy, r});
      }
    }
  }
  w.Minor = AddStep(w.Minor, w.MinorStep);
  w.P = AddStep(w.P, w.PressureStep);
  w.Major = AddStep(w.Major, w.MajorStep);
  IncStepCount();
  Distance = ToSingle(double{Distance} + w.DistancePerPressure * w.P);
}

void TStroke::DabBoxOf(float cx, float cy, float radius, int32_t (&box)[4]) {
  const float d = ToSingle(double{radius} + 2);
  box[0] = TruncI(double{cx} - d), box[1] = TruncI(double{cy} - d);
  box[2] = TruncI(double{cx} + d), box[3] = TruncI(double{cy} + d);
}

void TStroke::IncludeBox(const int32_t (&box)[4]) {
  SegmentBox.Include(box[0], box[1]);
  SegmentBox.Include(box[2], box[3]);
  StrokeBox.Include(box[0], box[1]);
  StrokeBox.Include(box[2], box[3]);
}

TStroke::DabPlace TStroke::IncludeDabAt(bool xMajor, float major, float minor, float p) {
  const float x = xMajor ? major : minor;
  const float y = xMajor ? minor : major;
  const float cx = ToSingle(double{x} + 0.5), cy = ToSingle(double{y} + 0.5);
  const float r = DabRadius(p);
  int32_t b[4];
  DabBoxOf(cx, cy, r, b);
  IncludeBox(b);
  return DabPlace{cx, cy, ToSingle(double{r} + 2)};
}

namespace {

bool SameBits(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// Whether x lies on a grid of half a pixel or finer (GridOf(x).Unit <= 0.5):
// finite and below 2^23 in size.
bool OnHalfGrid(float x) {
  return std::fabs(x) < 0x1p23f;
}

// Whether the dab rule leaves p as it is.
bool InRange(float p) {
  return SameBits(Clamp01(p), p);
}

}  // namespace

void TStroke::ScalarSteps(Walk& w, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (w.Known && StepCount % w.Interval == 0) {
      w.P = Clamp01(w.P);
      if (GetKind() == bkWc) {
        const float x = w.XMajor ? w.Major : w.Minor;
        const float y = w.XMajor ? w.Minor : w.Major;
        const float cx = ToSingle(double{x} + 0.5), cy = ToSingle(double{y} + 0.5);
        Watercolor.Mix(w.FlowImage, cx, cy, DabRadius(w.P), Distance, WIDTH, SPEED, ENV, Color);
      }
      IncludeDabAt(w.XMajor, w.Major, w.Minor, w.P);
    }
    w.Minor = AddStep(w.Minor, w.MinorStep);
    w.P = AddStep(w.P, w.PressureStep);
    w.Major = AddStep(w.Major, w.MajorStep);
    IncStepCount();
    Distance = ToSingle(double{Distance} + w.DistancePerPressure * w.P);
  }
}

template <class PressureAt>
void TStroke::IncludeDabRun(const Walk& w, int64_t first, int64_t count, bool steady,
                            PressureAt&& pressureAt) {
  if (count <= 0) return;
  // The dab k of the run lies at step first + k * Interval from the walk's
  // position, at the pressure pressureAt gives, which moves one way (by
  // equal amounts: one pressure run).
  using Dab = DabPlace;
  // Positions are taken from a known one at step `from` that moves by equal
  // amounts up to the step asked for.
  struct Run {
    int64_t From = 0;
    float Major = 0, Minor = 0;
    double DMajor = 0, DMinor = 0;
  };
  auto put = [&](const Run& run, int64_t k) {
    const int64_t t = first + k * w.Interval;
    const double steps = static_cast<double>(t - run.From);
    const float major = static_cast<float>(double{run.Major} + steps * run.DMajor);
    const float minor = static_cast<float>(double{run.Minor} + steps * run.DMinor);
    return IncludeDabAt(w.XMajor, major, minor, pressureAt(t));
  };
  auto lone = [&](int64_t k) {
    const int64_t t = first + k * w.Interval;
    put(Run{t, AddRepeatedly(w.Major, w.MajorStep, t), AddRepeatedly(w.Minor, w.MinorStep, t)}, k);
  };
  if (steady || SameBits(w.Radius0, w.Radius1)) {
    // One radius: the centres move one way, so the ends hold the extremes.
    lone(0);
    if (count > 1) lone(count - 1);
    return;
  }
  // The radius follows the pressure. Where the centres also move by equal
  // amounts, a box edge (centre plus or minus radius plus 2) differs from a
  // straight line in the dab number only by the two roundings of the
  // radius, so between two dabs it reaches at most that much past the
  // further of them; a stretch is split only while that could widen the box.
  const double maxRadius = std::max(std::fabs(w.Radius0), std::fabs(w.Radius1));
  const double slack = (maxRadius + 2) * 0x1p-22;
  const TRectRegion& box = SegmentBox;  // the stroke box holds it
  auto refine = [&](auto& self, const Run& run, int64_t lo, const Dab& l, int64_t hi, const Dab& h,
                    bool straight) -> void {
    if (hi - lo < 2) return;
    double left, top, right, bottom;
    if (straight) {
      left = std::min(double{l.Cx} - l.D, double{h.Cx} - h.D) - slack;
      top = std::min(double{l.Cy} - l.D, double{h.Cy} - h.D) - slack;
      right = std::max(double{l.Cx} + l.D, double{h.Cx} + h.D) + slack;
      bottom = std::max(double{l.Cy} + l.D, double{h.Cy} + h.D) + slack;
    } else {
      // Only the directions are known: the nearer centre and the larger radius.
      const double d = std::max(l.D, h.D);
      left = std::min(l.Cx, h.Cx) - d;
      top = std::min(l.Cy, h.Cy) - d;
      right = std::max(l.Cx, h.Cx) + d;
      bottom = std::max(l.Cy, h.Cy) + d;
    }
    if (TruncI(left) >= box.Left && TruncI(top) >= box.Top && TruncI(right) <= box.Right &&
        TruncI(bottom) <= box.Bottom)
      return;
    const int64_t mid = lo + (hi - lo) / 2;
    const Dab m = put(run, mid);
    self(self, run, lo, l, mid, m, straight);
    self(self, run, mid, m, hi, h, straight);
  };
  // Pieces of dabs over which both coordinates move by equal amounts.
  const int64_t last = first + (count - 1) * w.Interval;
  float major = w.Major, minor = w.Minor;
  int64_t at = 0, k = 0;
  while (k < count) {
    Run run{at, major, minor, 0, 0};
    int64_t end = count - 1;
    bool straight = false;
    if (at < last) {
      const int64_t steps = std::min(SteadyRun(major, w.MajorStep, last - at, run.DMajor),
                                     SteadyRun(minor, w.MinorStep, last - at, run.DMinor));
      const int64_t reach = at + steps - first;  // the last due dab up to the run's end
      end = reach < 0 ? -1 : std::min(count - 1, reach / w.Interval);
      major = static_cast<float>(double{major} + static_cast<double>(steps) * run.DMajor);
      minor = static_cast<float>(double{minor} + static_cast<double>(steps) * run.DMinor);
      // The half-pixel shift to the centre is exact on grids of half a pixel or finer.
      straight =
          OnHalfGrid(run.Major) && OnHalfGrid(run.Minor) && OnHalfGrid(major) && OnHalfGrid(minor);
      at += steps;
    }
    if (end >= k && first + k * w.Interval >= run.From) {
      const Dab l = put(run, k);
      if (end > k) {
        const Dab h = put(run, end);
        refine(refine, run, k, l, end, h, straight);
      }
      k = end + 1;
    } else if (at >= last) {
      lone(k++);
    }
  }
}

void TStroke::MixCornerDabs(const Walk& w, int64_t first, int64_t count, float p) {
  if (count <= 0) return;
  // Every dab of the stretch samples the same corner pixel of the working
  // copy, which nothing changes meanwhile, and the colour has fully turned:
  // the mix of each dab differs only by EnvColor, which moves the same way
  // at every dab. The last dab is mixed as the walk mixes it.
  const int64_t t = first + (count - 1) * w.Interval;
  const float major = AddRepeatedly(w.Major, w.MajorStep, t);
  const float minor = AddRepeatedly(w.Minor, w.MinorStep, t);
  const float x = w.XMajor ? major : minor, y = w.XMajor ? minor : major;
  const float cx = ToSingle(double{x} + 0.5), cy = ToSingle(double{y} + 0.5);
  const float r = DabRadius(p);
  float s[3] = {};
  TWatercolorModel::Surroundings(w.FlowImage, cx, cy, r, s);
  const float step = TWatercolorModel::EnvStep(ENV);
  for (int i = 0; i < 3; ++i)
    Watercolor.EnvColor[i] =
        TWatercolorModel::TowardRepeatedly(Watercolor.EnvColor[i], s[i], step, count - 1);
  Watercolor.Mix(w.FlowImage, cx, cy, r, Distance, WIDTH, SPEED, ENV, Color);
}

namespace {

// Steps a coordinate stays below low or above high (0 when it is between),
// at most n.
int64_t StepsOff(float c, float step, double low, double high, int64_t n) {
  if (double{c} < low) return step > 0 ? 1 + AddWhileBefore(c, step, n - 1, low) : n;
  if (double{c} > high) return step < 0 ? 1 + AddWhileBefore(c, step, n - 1, high) : n;
  return 0;
}

// Steps a coordinate stays between low and high (0 when it is not), at most n.
int64_t StepsOn(float c, float step, double low, double high, int64_t n) {
  if (!(double{c} >= low && double{c} <= high)) return 0;
  if (step > 0) return 1 + AddWhileBefore(c, step, n - 1, high);
  if (step < 0) return 1 + AddWhileBefore(c, step, n - 1, low);
  return n;
}

}  // namespace

int64_t TStroke::StepsOutOfReach(const Walk& w, int64_t n) const {
  // Positions only move one way along each axis, so an axis that is off the
  // blocks stays off until it crosses into them, and off for good when it
  // moves away or not at all.
  const float x = w.XMajor ? w.Major : w.Minor, y = w.XMajor ? w.Minor : w.Major;
  const float sx = w.XMajor ? w.MajorStep : w.MinorStep;
  const float sy = w.XMajor ? w.MinorStep : w.MajorStep;
  const int64_t kx = StepsOff(x, sx, w.LowX, w.HighX, n);
  if (kx >= n) return n;
  return std::max(kx, StepsOff(y, sy, w.LowY, w.HighY, n));
}

void TStroke::SkipSteps(Walk& w, int64_t n) {
  while (n > 0) {
    // StepCount wraps like a 32-bit register; the dab rule is taken up to
    // the wrap and afresh after it.
    const int64_t s0 = StepCount;
    int64_t m = std::min<int64_t>(n, int64_t{INT32_MAX} - s0 + 1);
    const int64_t interval = w.Interval;
    // Steps from here to the first due dab.
    int64_t first = (interval - ((s0 % interval) + interval) % interval) % interval;
    const bool wc = GetKind() == bkWc;
    if (wc) {
      // The watercolour mix runs for every dab, off the picture too, and
      // leans on the pixels it samples. Beyond a corner (both axes off) it
      // samples one pixel, and once the colour has turned it changes only
      // EnvColor, which the walk then takes in bulk; beside an edge it is
      // walked step by step.
      const float x = w.XMajor ? w.Major : w.Minor, y = w.XMajor ? w.Minor : w.Major;
      const float sx = w.XMajor ? w.MajorStep : w.MinorStep;
      const float sy = w.XMajor ? w.MinorStep : w.MajorStep;
      const int64_t offX = StepsOff(x, sx, w.LowX, w.HighX, m);
      const int64_t offY = StepsOff(y, sy, w.LowY, w.HighY, m);
      const bool turned = TWatercolorModel::TurnFraction(Distance, WIDTH, SPEED) == 1;
      if (offX == 0 || offY == 0 || !turned) {
        int64_t k = std::min<int64_t>(m, 4096);
        if (offX > 0 && offY == 0) k = std::min(k, StepsOn(y, sy, w.LowY, w.HighY, m));
        if (offY > 0 && offX == 0) k = std::min(k, StepsOn(x, sx, w.LowX, w.HighX, m));
        k = std::max<int64_t>(k, 1);
        ScalarSteps(w, k);
        n -= k;
        continue;
      }
      m = std::min({m, offX, offY});
    }
    const bool moving = !SameBits(AddStep(w.P, w.PressureStep), w.P);
    // A pressure pushed past 0..1, which every due dab pulls back (only the
    // last steps of a segment), is walked step by step.
    if (moving && w.Known && !InRange(w.P)) {
      const int64_t k = std::min(m, first + 1);
      ScalarSteps(w, k);
      n -= k;
      continue;
    }
    if (!moving) {
      // The pressure stands still: every due dab has the same radius, and
      // the path length grows by one fixed amount.
      if (w.Known && first < m && !InRange(w.P)) {
        // The first due dab clamps the pressure, which may let it move.
        if (first == 0) {
          w.P = Clamp01(w.P);
          continue;
        }
        m = first;
      }
      if (w.Known && first < m) {
        const float p = w.P;
        const int64_t count = (m - 1 - first) / interval + 1;
        if (wc) MixCornerDabs(w, first, count, p);
        IncludeDabRun(w, first, count, true, [p](int64_t) { return p; });
      }
      Distance = AddRepeatedly(Distance, w.DistancePerPressure * w.P, m);
    } else {
      // The pressure moves and stays within 0..1 for the first m steps (the
      // dab takes it as it is, the path length the value after the move).
      // (A kind outside 0..4 puts no dab, so nothing pulls it back.)
      float end = w.P;
      if (w.Known)
        m = std::min(m, AddWhileBefore(end, w.PressureStep, m,
                                       w.PressureStep > 0 ? 1.0 + 0x1p-30 : -0x1p-200));
      if (m == 0) {
        ScalarSteps(w, 1);
        --n;
        continue;
      }
      // Pressure runs: p = start + k * delta exactly over each.
      const float p0 = w.P;
      float p = p0;
      for (int64_t done = 0; done < m;) {
        double delta = 0;
        const int64_t run = SteadyRun(p, w.PressureStep, m - done, delta);
        const float start = p;
        auto at = [start, delta](int64_t k) {
          return static_cast<float>(double{start} + static_cast<double>(k) * delta);
        };
        Distance = AddMonotone(
            Distance, run, [&](int64_t k) { return w.DistancePerPressure * double{at(k + 1)}; });
        if (w.Known) {
          // Due dabs at the steps done + runFirst + k * interval of this run.
          const int64_t runFirst =
              (interval - (((s0 + done) % interval) + interval) % interval) % interval;
          if (runFirst < run) {
            const int64_t count = (run - 1 - runFirst) / interval + 1;
            if (wc) {
              const int64_t lastDab = runFirst + (count - 1) * interval;
              MixCornerDabs(w, done + runFirst, count, at(lastDab));
            }
            IncludeDabRun(w, done + runFirst, count, false,
                          [&at, done](int64_t t) { return at(t - done); });
          }
        }
        p = at(run);
        done += run;
      }
      w.P = p;
    }
    w.Major = AddRepeatedly(w.Major, w.MajorStep, m);
    w.Minor = AddRepeatedly(w.Minor, w.MinorStep, m);
    StepCount = static_cast<int32_t>(static_cast<uint32_t>(StepCount) + static_cast<uint32_t>(m));
    n -= m;
  }
}

void TStroke::DrawSegment(TBlockImage& flowImage, TBlockChannel& flowMask, float fx, float fy,
                          float fp, float tx, float ty, float tp, const TBlockImage& layerImage) {
  SegmentBox.Clear();
  TouchedBox.Clear();
  SegmentDabs.clear();
  SegmentDabsCut = false;
  Walk w{flowImage, flowMask, layerImage};
  w.StoreWidth = std::max(flowImage.StoreWidth(), flowMask.StoreWidth());
  w.StoreHeight = std::max(flowImage.StoreHeight(), flowMask.StoreHeight());
  // A kind outside 0..4 (damaged data only) walks the steps but puts no dab
  // and widens no box.
  w.Known = GetKind() >= 0;
  if (w.Known) {
    IncludeStrokeDab(fx, fy, WIDTH);
    IncludeStrokeDab(tx, ty, WIDTH);
  }
  w.Interval = DabInterval(fp, tp);
  if (GetKind() == bkBlur) {
    if (BlurStroke == 0) BlurStroke = NewBlurStroke();
    w.BlurStroke = BlurStroke;
  }

  const double dx = double{tx} - fx, dy = double{ty} - fy;
  w.XMajor = std::fabs(dx) > std::fabs(dy);
  w.Major = w.XMajor ? fx : fy;
  w.Minor = w.XMajor ? fy : fx;
  const float toMajor = w.XMajor ? tx : ty;
  const float toMinor = w.XMajor ? ty : tx;
  const float d = ToSingle(std::fabs(double{toMajor} - w.Major));
  const float length = ToSingle(std::sqrt(dx * dx + dy * dy));

  w.MajorStep = toMajor >= w.Major ? 1.0f : -1.0f;
  if (toMajor != w.Major) {
    w.MinorStep = ToSingle((double{toMinor} - w.Minor) / (double{toMajor} - w.Major));
    if (toMajor < w.Major) w.MinorStep = -w.MinorStep;
  }
  w.PressureStep = d == 0 ? 0.0f : ToSingle((double{tp} - fp) / d);

  const int64_t count = int64_t{TruncI(d)} + 1;
  int64_t steps = std::min(count, kMaxSegmentSteps);
  if (UsesHalfSteps(fp, tp)) {
    steps *= 2;
    w.MajorStep /= 2;
    w.MinorStep /= 2;
    w.PressureStep /= 2;
  }
  w.DistancePerPressure = double{length} / static_cast<double>(count) * 4;
  w.P = fp;

  // Only the stretch of the segment whose dabs can reach the blocks is drawn
  // step by step; the rest is walked in bulk, so a segment far longer than
  // the picture costs no more than the part of it that crosses the picture.
  // A dab touches pixels within its radius (plus the edge pixel the disc and
  // the blur round up to) of its centre, half a pixel past the position.
  w.Radius0 = DabRadius(0);
  w.Radius1 = DabRadius(1);
  const float reach = std::max({std::fabs(w.Radius0), std::fabs(w.Radius1), std::fabs(WIDTH)});
  const bool bounded = !WalkEveryStep && std::isfinite(reach) && reach < 1e7f &&
                       std::isfinite(w.Major) && std::isfinite(w.Minor) && std::isfinite(w.P) &&
                       std::isfinite(w.MinorStep) && std::isfinite(w.PressureStep) &&
                       std::isfinite(w.DistancePerPressure) && std::isfinite(Distance);
  if (!bounded) {
    for (int64_t i = 0; i < steps; ++i) WalkStep(w);
    return;
  }
  const double margin = double{reach} + 8;
  w.LowX = w.LowY = -margin;
  w.HighX = static_cast<double>(w.StoreWidth) + margin;
  w.HighY = static_cast<double>(w.StoreHeight) + margin;
  for (int64_t i = 0; i < steps;) {
    const int64_t off = StepsOutOfReach(w, steps - i);
    if (off > 0) {
      SkipSteps(w, off);
      i += off;
    } else {
      WalkStep(w);
      ++i;
    }
  }
}

void TStroke::IncludeDab(TRectRegion& box, float x, float y, float radius) {
  const float d = ToSingle(double{radius} + 2);
  box.Include(TruncI(double{x} - d), TruncI(double{y} - d));
  box.Include(TruncI(double{x} + d), TruncI(double{y} + d));
}

void TStroke::EvenRect(const TRectRegion& box, int32_t& left, int32_t& top, int32_t& right,
                       int32_t& bottom) {
  left = SaturateI32(int64_t{box.Left} / 2 * 2 - 2);
  top = SaturateI32(int64_t{box.Top} / 2 * 2 - 2);
  right = SaturateI32(int64_t{box.Right} / 2 * 2 + 2);
  bottom = SaturateI32(int64_t{box.Bottom} / 2 * 2 + 2);
}

void TStroke::GetSegmentRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const {
  EvenRect(SegmentBox, left, top, right, bottom);
}

void TStroke::GetStrokeRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const {
  EvenRect(StrokeBox, left, top, right, bottom);
}

bool TStroke::GetTouchedRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const {
  if (TouchedBox.Empty) return false;
  EvenRect(TouchedBox, left, top, right, bottom);
  return true;
}

bool TStroke::GetTouchedRuns(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom,
                             std::vector<TRowRun>& Runs) const {
  if (SegmentDabsCut) return false;
  if (Bottom <= Top) return true;
  // Each row's extent over the dabs that reach it, dab by dab over the
  // rows it can reach: a long segment of small dabs visits a few rows for
  // each, not every row of the rectangle for every dab. The extents are
  // the same smallest and largest values, whichever order they come in.
  thread_local std::vector<std::pair<double, double>> extent;
  extent.assign(static_cast<size_t>(int64_t{Bottom} - Top), {INFINITY, -INFINITY});
  for (const TDabCircle& d : SegmentDabs) {
    const double reach = double{d.R} + 2;
    // Pixel (x, y) is the unit square from (x, y); a dab may touch it when
    // the square comes within its reach of the centre, which no row beyond
    // these does (a row more on each side: the test below decides).
    const double from = std::floor(double{d.Cy} - reach - 1) - 1;
    const double to = std::ceil(double{d.Cy} + reach) + 1;
    // A dab with no number for its centre row or radius reaches no row.
    if (std::isnan(from) || std::isnan(to)) continue;
    const double top = Top, bottom = Bottom;
    const auto y0 = TruncTo<int64_t>(std::clamp(from, top, bottom));
    const auto y1 = TruncTo<int64_t>(std::clamp(to, top - 1, bottom - 1));
    for (int64_t y = y0; y <= y1; ++y) {
      const double dy = std::max(std::abs(y + 0.5 - double{d.Cy}) - 0.5, 0.0);
      if (!(dy <= reach)) continue;
      const double half = std::sqrt(reach * reach - dy * dy);
      auto& [lo, hi] = extent[static_cast<size_t>(y - Top)];
      lo = std::min(lo, double{d.Cx} - half - 1);
      hi = std::max(hi, double{d.Cx} + half + 1);
    }
  }
  for (int32_t y = Top; y < Bottom; ++y) {
    const auto [lo, hi] = extent[static_cast<size_t>(y - Top)];
    if (!(lo <= hi)) continue;
    const double a = std::max(std::floor(lo), static_cast<double>(Left));
    const double b = std::min(std::floor(hi), static_cast<double>(Right) - 1);
    if (a > b) continue;
    Runs.push_back({y, TruncI(a), TruncI(b)});
  }
  return true;
}
