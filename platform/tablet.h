// The pen tablet seam: the pen samples and notices the platform delivers
// (platform/qt/qt_tablet.h makes them of Qt's tablet events), taken by the
// program's tablet object (TWinTab32, engine/tablet.h) through TabletSink.
#pragma once

// One pen sample as the platform delivers it.
struct TTabletPacket {
  double ScreenX = 0;  // the screen's device pixels, y growing downward
  double ScreenY = 0;
  double Pressure = 0;  // 0..1; values outside are clamped
  // Pen tilt in degrees from upright (0 = perpendicular to the tablet).
  double Tilt = 0;
  bool Eraser = false;  // the pen is turned over to its eraser end
};

// What takes the tablet's packets and notices.
class TabletSink {
 public:
  virtual ~TabletSink() = default;
  // Whether the platform brings tablet events at all.
  virtual void SetPresent(bool present) = 0;
  // The program became active: packets are taken from now on.
  virtual void Open() = 0;
  // The program became inactive (or closes): no packets until the next Open.
  virtual void Close() = 0;
  // A pen packet; False when it was not taken (the context is closed).
  virtual bool HandlePacket(const TTabletPacket& packet) = 0;
  // The pen entered or left the tablet's range.
  virtual void HandleProximity(bool inProximity) = 0;
  // A movement of a real mouse (not one made up from pen packets).
  virtual void NoteMouseMove() = 0;
  // The pen is taken to be near the tablet now.
  virtual bool Near() const = 0;
};
