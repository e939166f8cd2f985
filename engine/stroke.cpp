#include "engine/stroke.h"

#include <algorithm>
#include <cmath>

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
  return ToSingle(std::ldexp(ExpSmall((y - n) * kLn2), static_cast<int>(n)));
}

void TStroke::BeginStroke(const TBlockImage& layerImage, uint8_t layerMode, float x, float y,
                          float /*pressure*/) {
  StepCount = 0;
  Distance = 0;
  StrokeBox.Clear();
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

float TStroke::PutDab(TBlockImage& flowImage, TBlockChannel& flowMask,
                      const TBlockImage& layerImage, bool xMajor, float cx, float cy, float p) {
  const float a = ifTRANSPARENCY ? p : 1.0f;
  switch (GetKind()) {
    case bkPen: {
      const float r = SizeForPressure(p);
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
      return r;
    }
    case bkWc: {
      const float r = ifSIZE ? ToSingle(double{WIDTH} / 3 * 2 * p + double{WIDTH} / 3) : WIDTH;
      const TPixel mix = Watercolor.Mix(flowImage, cx, cy, r, Distance, WIDTH, SPEED, ENV, Color);
      const float w = ifTRANSPARENCY ? ToSingle(0.35 * p) : 0.35f;
      flowImage.DrawDisc(mix | 0xFF000000u, ifEDGE, cx, cy, r, w);
      return r;
    }
    case bkBlur:
      flowImage.BlurDisc(layerImage, TruncI(double{WIDTH} * EFFECT / 100), cx, cy, WIDTH);
      return WIDTH;
    case bkErase:
      flowImage.DrawDisc(layerImage.BlankColor(), ifEDGE, cx, cy, WIDTH, a);
      return WIDTH;
    case bkBlur2:
      flowMask.ChannelDisc(TruncI(32.0 * p), cx, cy, WIDTH, 1.0f, true);
      return WIDTH;
    default:
      return 0;
  }
}

void TStroke::DrawSegment(TBlockImage& flowImage, TBlockChannel& flowMask, float fx, float fy,
                          float fp, float tx, float ty, float tp, const TBlockImage& layerImage) {
  SegmentBox.Clear();
  // A kind outside 0..4 (damaged data only) walks the steps but puts no dab
  // and widens no box.
  const bool known = GetKind() >= 0;
  if (known) {
    IncludeStrokeDab(fx, fy, WIDTH);
    IncludeStrokeDab(tx, ty, WIDTH);
  }
  const int32_t interval = DabInterval(fp, tp);

  const double dx = double{tx} - fx, dy = double{ty} - fy;
  const bool xMajor = std::fabs(dx) > std::fabs(dy);
  float major = xMajor ? fx : fy;
  float minor = xMajor ? fy : fx;
  const float toMajor = xMajor ? tx : ty;
  const float toMinor = xMajor ? ty : tx;
  const float d = ToSingle(std::fabs(double{toMajor} - major));
  const float length = ToSingle(std::sqrt(dx * dx + dy * dy));

  float majorStep = toMajor >= major ? 1.0f : -1.0f;
  float minorStep = 0;
  if (toMajor != major) {
    minorStep = ToSingle((double{toMinor} - minor) / (double{toMajor} - major));
    if (toMajor < major) minorStep = -minorStep;
  }
  float pressureStep = d == 0 ? 0.0f : ToSingle((double{tp} - fp) / d);

  const int64_t count = int64_t{TruncI(d)} + 1;
  int64_t steps = std::min(count, kMaxSegmentSteps);
  if (UsesHalfSteps(fp, tp)) {
    steps *= 2;
    majorStep /= 2;
    minorStep /= 2;
    pressureStep /= 2;
  }
  const double distancePerPressure = double{length} / static_cast<double>(count) * 4;

  float p = fp;
  for (int64_t i = 0; i < steps; ++i) {
    if (known && StepCount % interval == 0) {
      p = Clamp01(p);
      const float x = xMajor ? major : minor;
      const float y = xMajor ? minor : major;
      const float cx = ToSingle(double{x} + 0.5), cy = ToSingle(double{y} + 0.5);
      const float r = PutDab(flowImage, flowMask, layerImage, xMajor, cx, cy, p);
      IncludeSegmentDab(cx, cy, r);
      // The stroke box also takes every dab itself: a pen whose MIN exceeds
      // 100 paints dabs wider than WIDTH, which the end points alone would
      // leave outside the rectangle the document commits and clears.
      IncludeStrokeDab(cx, cy, r);
    }
    minor = ToSingle(double{minor} + minorStep);
    p = ToSingle(double{p} + pressureStep);
    major = ToSingle(double{major} + majorStep);
    IncStepCount();
    Distance = ToSingle(double{Distance} + distancePerPressure * p);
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
