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
  QtCursorTable();

  // The cursor of a slot; the arrow for a slot that holds none.
  QCursor Get(int slot) const;
  void Set(int slot, const QCursor& cursor);

  // Loads a Windows cursor file (.CUR, hotspot kept) into a slot, e.g. the
  // user's "MYPOINT.CUR" into the pen slot. False, slot unchanged, when the
  // file is missing, too large or not a cursor.
  bool LoadCursorFile(int slot, const QString& path);

 private:
  std::map<int, QCursor> cursors_;
};

// Reads a .CUR (or .ICO) file's first image and hotspot; false on any fault.
bool ReadCursorFile(const QString& path, QCursor* out);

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
