// Tool cursors by slot number. The engine names the cursor a window should
// show; the Qt side maps each slot to a QCursor (platform/qt/qt_cursors.h).
#pragma once

namespace cursor {
constexpr int Default = 0;  // the platform's arrow
constexpr int ZoomIn = 5;
constexpr int ZoomOut = 6;
constexpr int Spoit = 7;   // eyedropper
constexpr int Pen = 8;     // the drawing window's default
constexpr int Hand = 12;   // hand and rotate
constexpr int Move = 13;   // move layer
constexpr int Cross = 14;  // shape tools, brush-size drag
}  // namespace cursor

// The cursor size a desktop uses when it asks for none, and the size of the
// program's cursor artwork at that size (drawn for 32-pixel cursors).
inline constexpr int kStandardCursorSize = 24;
inline constexpr int kCursorArtSize = 32;

// The cursor size the desktop asks for, in device pixels: the XCURSOR_SIZE
// value given (nullptr when unset) when it is a sensible size, else the
// standard size at the screen's scale factor.
int DesktopCursorSize(const char* xcursorSize, double deviceRatio);

// A window whose cursor can be chosen by slot.
class CursorTarget {
 public:
  virtual ~CursorTarget() = default;
  virtual void SetCursorSlot(int slot) = 0;
};

// Shows the hourglass over the whole program while a long operation runs.
class BusyCursorSink {
 public:
  virtual ~BusyCursorSink() = default;
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
};

// Installs the sink (nullptr uninstalls). The caller keeps ownership. Without
// a sink the hourglass is simply not shown.
void SetBusyCursorSink(BusyCursorSink* sink);

// The hourglass for the lifetime of a scope; nests.
class ScopedBusyCursor {
 public:
  ScopedBusyCursor();
  ~ScopedBusyCursor();
  ScopedBusyCursor(const ScopedBusyCursor&) = delete;
  ScopedBusyCursor& operator=(const ScopedBusyCursor&) = delete;

 private:
  BusyCursorSink* sink_ = nullptr;
};

// Remembers the last slot it was given (tests, and windows not yet shown).
class RecordingCursorTarget : public CursorTarget {
 public:
  void SetCursorSlot(int slot) override {
    slot_ = slot;
    ++calls_;
  }
  int Slot() const { return slot_; }
  int Calls() const { return calls_; }

 private:
  int slot_ = cursor::Default;
  int calls_ = 0;
};
