// The tool cursors by slot (platform/cursors.h) as QCursors, the cursor target
// of a widget, and the hourglass as Qt's override cursor.
#pragma once
#include <QCursor>
#include <QString>
#include <map>

#include "platform/cursors.h"

class QWidget;

class QtCursorTable {
 public:
  // Slots 5..8 from the cursor resources ":/cursors/PLUS.CUR", "MINUS.CUR",
  // "SPOIT.CUR", "POINT2.CUR" when they are built in, else simple drawn
  // stand-ins; 12..14 are the platform's hand, size-all and cross cursors.
  // Our own cursors follow the desktop's cursor size (device pixels): at
  // the standard size they are 32 pixels, at twice that 64, drawn anew or
  // scaled pixel by pixel from a file.
  explicit QtCursorTable(int desktopSize = CurrentDesktopCursorSize());

  // The size the desktop asks for now: XCURSOR_SIZE, else the standard
  // size at the primary screen's scale factor.
  static int CurrentDesktopCursorSize();

  // The cursor of a slot; the arrow for a slot that holds none.
  QCursor Get(int slot) const;
  void Set(int slot, const QCursor& cursor);

  // Loads a Windows cursor file (.CUR, hotspot kept) into a slot, e.g. the
  // user's "MYPOINT.CUR" into the pen slot. False, slot unchanged, when the
  // file is missing, too large or not a cursor.
  bool LoadCursorFile(int slot, const QString& path);

 private:
  std::map<int, QCursor> cursors_;
  double scale_ = 1.0;  // the desktop's size over the standard size
};

// Reads a .CUR (or .ICO) file's first image and hotspot, scaled by scale
// (pixel by pixel); false on any fault.
bool ReadCursorFile(const QString& path, QCursor* out, double scale = 1.0);

// A widget's cursor chosen by slot.
class QtWidgetCursor : public CursorTarget {
 public:
  QtWidgetCursor(QWidget& widget, const QtCursorTable& table) : widget_(widget), table_(table) {}
  void SetCursorSlot(int slot) override;

 private:
  QWidget& widget_;
  const QtCursorTable& table_;
};

// The hourglass: Qt's override cursor, installed as the busy-cursor sink for
// its lifetime.
class QtBusyCursor : public BusyCursorSink {
 public:
  QtBusyCursor() { SetBusyCursorSink(this); }
  ~QtBusyCursor() override { SetBusyCursorSink(nullptr); }
  QtBusyCursor(const QtBusyCursor&) = delete;
  QtBusyCursor& operator=(const QtBusyCursor&) = delete;
  void BeginBusy() override;
  void EndBusy() override;
};
