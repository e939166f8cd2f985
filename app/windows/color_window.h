// TColorWindow: the colour picker. A hue strip, a 128 x 128 shade square
// for the chosen hue with the picker's cursor ring, a swatch that shows the
// current colour as a disc on the paper colour, and 16 stock colours the user
// takes (left button) and stores (right button). Every pick sets the current
// brush's colour; other windows show a colour here by LocateColor and then
// Redraw, and the window follows the brush when someone else changes it
// (the eyedropper, a replay).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "app/windows/tool_window.h"
#include "engine/px.h"

class TPaintBox;

class TColorWindow : public TToolWindow {
  Q_OBJECT

 public:
  static constexpr int kWidth = 202;
  static constexpr int kHeight = 129;
  static constexpr int kSide = 128;
  static constexpr int kStockCount = 16;

  TColorWindow(ProgramState& program, QWidget* frame);
  ~TColorWindow() override;

  // Redraws the four panels; the swatch shows the colour under the cursor
  // (UseCursor) or Colour. Returns the colour under the cursor: the top-left
  // corner is 0x00FFFFFF and the bottom-left 0, both with a zero alpha byte.
  TPixel Redraw(bool useCursor, TPixel colour);
  // Moves the hue row and the cursor to the place whose colour is nearest to
  // Colour; draws nothing.
  void LocateColor(TPixel colour);
  // LocateColor and Redraw for the colour of a replayed stroke. The boxes
  // are painted when the event loop next runs, so a fast replay repaints
  // them once per pass however many strokes it played.
  void FollowReplay(TPixel colour);
  void SetDefaultPosition() override;

  // The mouse on each box (client coordinates of the box).
  void SquareMouseDown(int32_t x, int32_t y);
  void SquareMouseMove(int32_t x, int32_t y);
  void SquareMouseUp();
  void HueMouseDown(int32_t y);
  void HueMouseMove(int32_t y);
  void HueMouseUp();
  void StockMouseDown(int32_t x, int32_t y, Qt::MouseButton button);

  TPaintBox *PaintBox1 = nullptr, *PaintBox2 = nullptr, *PaintBox3 = nullptr, *PaintBox4 = nullptr;

  int32_t HueRow = 0;
  int32_t CursorX = 0, CursorY = kSide - 1;
  TPixel StockColors[kStockCount] = {};
  TPX HueStrip{20, kSide};
  TPX ShadeSquare{kSide, kSide};
  TPX StockImage{40, 96};
  TPX SwatchImage{40, 25};
  TPX HueMarker{6, 11};
  TPX CursorRing{11, 11};
  bool SquareDrag = false, HueDrag = false;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Pick(TPixel colour);
  void FollowBrush();
  void DrawStock();

  const TPX& CleanSquare(TPixel hue);

  // A replay shows its brushes' colours here stroke after stroke, mostly
  // the same few: the squares of the last hues and the places of the last
  // colours are kept. Both depend on the colour alone (the hue strip never
  // changes), so keeping them changes no result.
  struct CleanEntry {
    TPixel hue = 0;
    TPX square{kSide, kSide};
  };
  std::vector<CleanEntry> clean_;  // newest first
  struct Place {
    bool valid = false;
    TPixel colour = 0;
    int32_t row = 0, x = 0, y = 0;
  };
  std::array<Place, 64> places_{};
  TPX scratch_{kSide, kSide};

  // What each box shows now, so a Redraw repaints only what changed.
  struct Shown {
    bool valid = false;
    int32_t row = 0, x = 0, y = 0;
    TPixel hue = 0, swatch = 0, paper = 0;
    TPixel stock[kStockCount] = {};
  } shownBoxes_;
  // The colour the window last showed or gave the brush (low 24 bits).
  TPixel shown_ = 0;
};

// The hue strip, 20 x 128, drawn from its six segments (red, magenta, blue,
// cyan, green, yellow and back toward red).
const TPX& HueBitmap();
// Builds the shade square of hue H into square (128 x 128): each row a lerp
// from black toward the top row, which runs from white toward H. fill is what
// the square starts from (the alpha the lower rows keep).
void BuildShadeSquare(TPX& square, TPixel hue, TPixel fill);
