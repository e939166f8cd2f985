// TSelectWindow: the selection viewer, a sizeable tool window that draws the
// active document's selection slots one under the other, 50 pixels each: the
// slot's thumbnail, darkened when the slot is empty, the current slot framed
// in red. A click on a cell makes that slot current. The program creates it
// hidden; it registers itself as the program's selection tool window.
#pragma once
#include <QTimer>
#include <span>
#include <vector>

#include "app/windows/tool_window.h"
#include "engine/px.h"

class QSlider;
class TPaintBox;
class TSelectMng;

// One slot as the viewer draws it.
struct SelectionSlotView {
  const TPX* Thumbnail = nullptr;
  bool Empty = true;
};

// Draws the slots into image (50 x 300: six cells): the background
// 0xFFC0C0FF, each thumbnail centred by the size of slot 0's, empty slots
// moved toward black at 64, a red frame around the current slot's cell.
// Slots beyond the image fall outside it. At another device ratio the image
// has the device pixels of that size and the same drawing lands on them,
// the frame one device pixel wide.
void DrawSelectionSlots(TPX& image, std::span<const SelectionSlotView> views, int current,
                        double ratio = 1.0);
// The document's slots as the viewer draws them.
std::vector<SelectionSlotView> SlotViews(const TSelectMng& selection);

class TSelectWindow : public TToolWindow {
  Q_OBJECT

 public:
  static constexpr int kCell = 50;
  static constexpr uint32_t kBackground = 0xFFC0C0FF;

  TSelectWindow(ProgramState& program, QWidget* frame);
  ~TSelectWindow() override;

  // Left of the toolbox, at its top (never off the screen's left edge).
  void SetDefaultPosition() override;

  // Draws the active document's slots and shows them (the timer's work,
  // done only while the window is shown: it shows nothing otherwise).
  void Timer1Timer();
  void DrawSlots();
  // A release at y makes slot y div 50 current and repaints the document.
  void PaintBox1MouseUp(int y);

  TPX SlotImage{kCell, 6 * kCell};  // at the box's device pixels
  TPaintBox* PaintBox1 = nullptr;
  QSlider* TrackBar1 = nullptr;  // nothing reads it
  QTimer Timer1;
};
