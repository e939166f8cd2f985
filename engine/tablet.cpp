#include "engine/tablet.h"

#include <algorithm>
#include <cmath>

#include "engine/numeric.h"
#include "platform/clock.h"

TWinTab32::TWinTab32() : Present(true) {}

void TWinTab32::Open() {
  open_ = Present;
}

void TWinTab32::Close() {
  open_ = false;
  InProximity = false;
}

bool TWinTab32::HandlePacket(const TTabletPacket& packet) {
  if (!open_) return false;
  TabletX = ToSingle(packet.ScreenX);
  TabletY = ToSingle(packet.ScreenY);
  double p = packet.Pressure;
  if (!(p > 0)) p = 0;  // also NaN
  if (p > 1) p = 1;
  RawPressure = TruncI(p * kPressureMax + 0.5);
  PressureMax = kPressureMax;
  // The altitude's magnitude follows the tilt; it never reaches 0, so that
  // its sign always tells the two pen ends apart.
  double tilt = std::fabs(packet.Tilt);
  if (!(tilt <= 90)) tilt = 90;
  const int32_t magnitude = std::clamp(kAltitudeMax - TruncI(tilt * 10), 1, kAltitudeMax);
  Altitude = packet.Eraser ? -magnitude : magnitude;
  AltitudeMax = kAltitudeMax;
  InProximity = true;
  lastPenTime_ = timeGetTime();
  return true;
}

void TWinTab32::HandleProximity(bool inProximity) {
  if (!open_) return;
  InProximity = inProximity;
  lastPenTime_ = timeGetTime();
}

void TWinTab32::NoteMouseMove() {
  if (InProximity && (timeGetTime() - lastPenTime_) > kStaleProximityMs) InProximity = false;
}

namespace {
float Ratio(int32_t value, int32_t max) {
  // A device that reports no range divides by 0xFFFF, as the driver would.
  return ToSingle(static_cast<double>(value) / static_cast<double>(max > 0 ? max : 0xFFFF));
}
}  // namespace

float TWinTab32::GetPressure() const {
  return std::clamp(Ratio(RawPressure, PressureMax), 0.0f, 1.0f);
}

float TWinTab32::GetAltitude() const {
  return Ratio(Altitude, AltitudeMax);
}
