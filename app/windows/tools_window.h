// TToolsWindow: the toolbox. It gives the program's one tool mode (kept in
// the program state) its palette picture, shows the palette and passes
// presses on it to the tool mode; the zoom cells zoom the active view one
// step about its centre, the line cell turns a rotated view back, and a
// double click on the hand and rotation row resets the zoom to 100 per cent.
#pragma once
#include "app/windows/tool_window.h"
#include "engine/px.h"

class TPaintBox;
struct PaintBoxMouse;

// The palette picture, 63 x 151 logical pixels: two columns of six cells
// whose tiles match the tool mode's hit areas; drawn at a device ratio it
// has the device pixels of that size.
TPX MakeToolPalette(double ratio = 1.0);

class TToolsWindow : public TToolWindow {
  Q_OBJECT

 public:
  TToolsWindow(ProgramState& program, QWidget* frame);
  ~TToolsWindow() override;

  // Under the preview window (left edges equal).
  void SetDefaultPosition() override;
  // Redraws the palette for the current tool and shows it.
  void PaintPalette();

  TPaintBox* Palette() const { return box_; }

 private:
  void MouseDown(const PaintBoxMouse& m);
  void DoubleClick(const PaintBoxMouse& m);

  TPaintBox* box_ = nullptr;
  // The palette drawn at the box's device ratio (empty at ratio 1).
  TPX deviceSource_;
};
