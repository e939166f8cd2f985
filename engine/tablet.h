// The pen tablet: position, pressure and altitude of the last pen packet, and
// whether the pen is near the tablet. Plain state; the platform feeds it
// through the tablet seam (platform/tablet.h).
#pragma once
#include <cstdint>

#include "platform/tablet.h"

class TWinTab32 : public TabletSink {
 public:
  // Pressure is kept at this resolution; Qt reports it already scaled to 0..1.
  static constexpr int32_t kPressureMax = 65535;
  // Altitude in tenths of a degree above the tablet surface, as tablet drivers
  // count it; negative for the eraser end.
  static constexpr int32_t kAltitudeMax = 900;

  // A tablet can be used at all (nothing is loaded at run time: Qt brings the
  // tablet events with it).
  bool Present = false;
  float TabletX = 0;
  float TabletY = 0;
  int32_t RawPressure = 0;
  int32_t Altitude = kAltitudeMax;
  bool InProximity = false;
  int32_t PressureMax = kPressureMax;
  int32_t AltitudeMax = kAltitudeMax;

  TWinTab32();

  void SetPresent(bool present) override { Present = present; }
  // The program became active: packets are taken from now on.
  void Open() override;
  // The program became inactive (or closes): no packets until the next Open.
  // The pen may leave the tablet while no events reach the program, so the
  // proximity flag is dropped here; otherwise a stale flag would keep the
  // mouse ignored until the pen came back.
  void Close() override;
  bool IsOpen() const { return open_; }

  // Stores a pen packet; False (values kept) when the context is closed.
  // A packet also marks the pen as near: the enter notice is lost when the
  // pen came near while the program was inactive.
  bool HandlePacket(const TTabletPacket& packet) override;
  // The pen entered or left the tablet's range (ignored while closed).
  void HandleProximity(bool inProximity) override;
  // A movement of a real mouse (not one made up from pen packets). Some
  // platforms never say that the pen left; once no pen packet came for
  // kStaleProximityMs the pen is taken to be away, so the mouse works again.
  void NoteMouseMove() override;
  static constexpr uint32_t kStaleProximityMs = 1000;
  bool Near() const override { return InProximity; }

  // RawPressure / PressureMax, within 0..1.
  float GetPressure() const;
  // Altitude / AltitudeMax; below 0 when the eraser end points down.
  float GetAltitude() const;

  // Mouse movements are left to the pen while it is near the tablet.
  bool MouseMovesIgnored() const { return Present && InProximity; }

 private:
  bool open_ = false;
  uint32_t lastPenTime_ = 0;
};
