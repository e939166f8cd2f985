// The colour window through its four paint boxes: picks from the square and
// the strip, stock colours taken and stored, LocateColor, and what each box
// shows.
#include "app/windows/color_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/windows/edit_commands.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/windows/paint_box.h"
#include "app/windows/pen_window.h"
#include "engine/layer_stack.h"
#include "platform/screen_metrics.h"
#include "support/program_fixture.h"

namespace {

int32_t Distance2(TPixel a, TPixel b) {
  int32_t d = 0;
  for (int shift : {0, 8, 16}) {
    const int32_t v = int32_t((a >> shift) & 255) - int32_t((b >> shift) & 255);
    d += v * v;
  }
  return d;
}

class ColorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }
  void TearDown() override { colors.reset(); }
  void Make() {
    colors.reset();
    colors = std::make_unique<TColorWindow>(f.program, f.host.Frame());
  }
  TStroke& Brush() { return f.program.CurrentStroke; }
  void Press(QWidget* box, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mousePress(box, b, {}, p);
  }
  void Release(QWidget* box, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mouseRelease(box, b, {}, p);
  }

  FakeScreenMetrics metrics;
  ScopedScreenMetrics scopedMetrics{metrics};
  ProgramFixture f;
  std::unique_ptr<TColorWindow> colors;
};

TEST_F(ColorWindowTest, HueStripRunsThroughItsSegments) {
  const TPX& strip = HueBitmap();
  const struct {
    int row;
    TPixel colour;
  } rows[] = {{0, 0xFFFF0000u},  {19, 0xFFFF00FBu},  {20, 0xFFF700FFu},  {42, 0xFF0400FFu},
              {43, 0xFF0008FFu}, {62, 0xFF00F5FFu},  {63, 0xFF00FFFDu},  {85, 0xFF00FF0Au},
              {86, 0xFF02FF00u}, {107, 0xFFF7FF00u}, {108, 0xFFFFFA00u}, {127, 0xFFFF0E00u}};
  for (const auto& r : rows) {
    EXPECT_EQ(strip.GetPixel(19, r.row), r.colour) << r.row;
    EXPECT_EQ(strip.GetPixel(0, r.row), r.colour) << r.row;
  }
}

TEST_F(ColorWindowTest, ShadeSquareMatchesItsPixelByPixelDefinition) {
  for (TPixel hue : {0xFFFF0000u, 0xFF00F5FFu, 0xFF02FF00u, 0xFF123456u}) {
    for (TPixel fill : {0xFF000000u, 0u}) {
      TPX fast(128, 128), plain(128, 128);
      BuildShadeSquare(fast, hue, fill);
      plain.Fill(fill);
      for (int x = 0; x < 128; ++x) plain.BlendPixel(x, 0, 0xFFFFFFFFu, 255);
      for (int x = 0; x < 128; ++x) plain.BlendPixel(x, 0, hue | 0xFF000000u, uint8_t(2 * x));
      for (int x = 0; x < 128; ++x)
        for (int y = 1; y < 128; ++y)
          plain.BlendPixel(x, y, plain.GetPixel(x, 0) | 0xFF000000u, uint8_t(255 - 2 * y));
      for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
          ASSERT_EQ(fast.GetPixel(x, y), plain.GetPixel(x, y)) << x << "," << y;
    }
  }
}

TEST_F(ColorWindowTest, LocateColorFindsWhiteBlackAndEveryPickedColour) {
  colors->LocateColor(0xFFFFFF);
  EXPECT_EQ(colors->HueRow, 0);
  EXPECT_EQ(colors->CursorX, 0);
  EXPECT_EQ(colors->CursorY, 0);
  colors->LocateColor(0);
  EXPECT_EQ(colors->HueRow, 0);
  EXPECT_EQ(colors->CursorX, 0);
  EXPECT_EQ(colors->CursorY, 127);

  // A colour picked from the square is found again at its place or close to
  // it: the coarse stage samples every eighth pixel, so near the square's
  // right edge it may settle on a neighbouring hue. Swapped channels or axes
  // would miss by thousands.
  for (int row : {0, 40, 80, 120})
    for (QPoint at : {QPoint(10, 10), QPoint(64, 30), QPoint(120, 100), QPoint(127, 1),
                      QPoint(30, 126), QPoint(90, 60)}) {
      colors->HueRow = row;
      colors->CursorX = at.x();
      colors->CursorY = at.y();
      const TPixel picked = colors->Redraw(true, 0);
      colors->LocateColor(picked);
      const TPixel found = colors->Redraw(true, 0);
      EXPECT_LE(Distance2(picked, found), 3 * 8 * 8) << row << " " << at.x() << "," << at.y();
    }
}

TEST_F(ColorWindowTest, CornersGiveColoursWithoutAlpha) {
  const struct {
    int x, y;
    TPixel colour;
  } corners[] = {{0, 0, 0x00FFFFFFu}, {0, 127, 0u}};
  for (const auto& c : corners) {
    colors->CursorX = c.x;
    colors->CursorY = c.y;
    EXPECT_EQ(colors->Redraw(true, 0), c.colour);
  }
  for (QPoint p : {QPoint(1, 0), QPoint(127, 127), QPoint(0, 126), QPoint(64, 64)}) {
    colors->CursorX = p.x();
    colors->CursorY = p.y();
    EXPECT_EQ(colors->Redraw(true, 0) >> 24, 0xFFu);
  }
}

TEST_F(ColorWindowTest, SquareAndStripPicksSetTheBrushAndShowIt) {
  // Outside the square the nearest edge is picked.
  Press(colors->PaintBox1, QPoint(-5, 200));
  EXPECT_EQ(colors->CursorX, 0);
  EXPECT_EQ(colors->CursorY, 127);
  EXPECT_EQ(Brush().Color, 0u);
  QTest::mouseMove(colors->PaintBox1, QPoint(300, 300));
  EXPECT_EQ(colors->CursorX, 127);
  EXPECT_EQ(colors->CursorY, 127);
  Release(colors->PaintBox1, QPoint(300, 300));
  QMouseEvent hover(QEvent::MouseMove, QPointF(5, 5), colors->PaintBox1->mapToGlobal(QPointF(5, 5)),
                    Qt::NoButton, Qt::NoButton, {});
  QApplication::sendEvent(colors->PaintBox1, &hover);
  EXPECT_EQ(colors->CursorX, 127);  // no drag without a button

  // The top right of the square for the hue row 86 (nearly pure green).
  Press(colors->PaintBox2, QPoint(10, 86));
  Release(colors->PaintBox2, QPoint(10, 86));
  EXPECT_EQ(colors->HueRow, 86);
  Press(colors->PaintBox1, QPoint(127, 0));
  Release(colors->PaintBox1, QPoint(127, 0));
  const TPixel green = Brush().Color;
  EXPECT_EQ(green >> 24, 0xFFu);
  EXPECT_GT((green >> 8) & 255, 0xF0u);
  EXPECT_LT((green >> 16) & 255, 0x10u);
  // The swatch shows it as a disc on white (no document), framed.
  EXPECT_EQ(colors->PaintBox4->ShownPixel(20, 12) & 0xFFFFFFu, green & 0xFFFFFFu);
  EXPECT_EQ(colors->PaintBox4->ShownPixel(2, 2) & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(colors->PaintBox4->ShownPixel(0, 0) & 0xFFFFFFu, 0x606060u);
  // The ring sits at the cursor, the marker beside the hue row.
  TPX square(128, 128);
  BuildShadeSquare(square, 0xFF02FF00u, 0xFF000000u);
  EXPECT_NE(colors->PaintBox1->ShownPixel(123, 0), square.GetPixel(123, 0));
  EXPECT_EQ(colors->PaintBox1->ShownPixel(60, 60), square.GetPixel(60, 60));
  EXPECT_EQ(colors->PaintBox2->ShownPixel(19, 86) & 0xFFFFFFu, 0x02FF00u);
  EXPECT_NE(colors->PaintBox2->ShownPixel(3, 86) & 0xFFFFFFu, 0x02FF00u);

  // Dragging on the strip changes the hue under the same cursor.
  Press(colors->PaintBox2, QPoint(10, 300));
  EXPECT_EQ(colors->HueRow, 127);
  Release(colors->PaintBox2, QPoint(10, 300));
  EXPECT_NE(Brush().Color, green);

  // With a document the swatch's ground is its paper colour.
  TDrawWindow& doc = f.NewDocument(16, 16);
  doc.Paper().Layers->SetPaperColor(0x00336699u);
  colors->Redraw(false, 0x00FF0000u);
  EXPECT_EQ(colors->PaintBox4->ShownPixel(2, 2) & 0xFFFFFFu, 0x336699u);
  EXPECT_EQ(colors->PaintBox4->ShownPixel(20, 12) & 0xFFFFFFu, 0xFF0000u);
}

TEST_F(ColorWindowTest, ChangePaperColorRedrawsTheSwatch) {
  f.NewDocument(16, 16);
  f.program.FollowActive(f.host.ActiveDocument());
  EXPECT_EQ(colors->PaintBox4->ShownPixel(2, 2) & 0xFFFFFFu, 0xFFFFFFu);
  Brush().SetColor(0xFF208040u);
  EditCommands edit(f.program);
  edit.PaperColorItemClick();
  EXPECT_EQ(colors->PaintBox4->ShownPixel(2, 2) & 0xFFFFFFu, 0x208040u);
}

TEST_F(ColorWindowTest, StockColoursAreTakenStoredAndKept) {
  // No settings: the greys.
  for (int n = 1; n <= 16; ++n)
    EXPECT_EQ(colors->StockColors[n - 1], 0x808080u + TPixel(n) * 0x050505u) << n;

  // A right click stores the brush colour in the cell; slot 16 is the bottom
  // right.
  Brush().SetColor(0x00123456u);
  Press(colors->PaintBox3, QPoint(20, 95), Qt::RightButton);
  EXPECT_EQ(colors->StockColors[15], 0x00123456u);
  EXPECT_EQ(colors->PaintBox3->ShownPixel(30, 90) & 0xFFFFFFu, 0x123456u);
  // Grid lines along the cells' tops and the divider.
  EXPECT_EQ(colors->PaintBox3->ShownPixel(30, 84) & 0xFFFFFFu, 0x202020u);
  EXPECT_EQ(colors->PaintBox3->ShownPixel(19, 50) & 0xFFFFFFu, 0x202020u);

  // A left click takes slot 1 and moves the cursor to it.
  colors->StockColors[0] = 0x00FF0000u;
  Press(colors->PaintBox3, QPoint(5, 5));
  EXPECT_EQ(Brush().Color, 0x00FF0000u);
  EXPECT_EQ(colors->HueRow, 0);
  EXPECT_EQ(colors->CursorX, 127);
  EXPECT_EQ(colors->CursorY, 0);
  // The middle button does nothing.
  Press(colors->PaintBox3, QPoint(30, 40), Qt::MiddleButton);
  EXPECT_EQ(Brush().Color, 0x00FF0000u);
  EXPECT_EQ(colors->StockColors[11], 0x808080u + 12 * 0x050505u);

  // Written without alpha, read back; a value of the wrong type is ignored.
  colors->StockColors[2] = 0xFF654321u;
  colors.reset();
  EXPECT_EQ(f.settings.ReadInteger(kQuilloramaKey, "PaletteRGB3"), 0x654321);
  EXPECT_EQ(f.settings.ReadInteger(kQuilloramaKey, "PaletteRGB16"), 0x123456);
  f.settings.WriteString(kQuilloramaKey, "PaletteRGB5", "red");
  Make();
  EXPECT_EQ(colors->StockColors[2], 0x654321u);
  EXPECT_EQ(colors->StockColors[15], 0x123456u);
  EXPECT_EQ(colors->StockColors[4], 0x808080u + 5 * 0x050505u);
  EXPECT_EQ(colors->PaintBox3->ShownPixel(10, 30) & 0xFFFFFFu, 0x654321u);
}

TEST_F(ColorWindowTest, FollowsTheBrushWhenOthersChangeItButNotItsOwnPick) {
  Press(colors->PaintBox1, QPoint(100, 20));
  Release(colors->PaintBox1, QPoint(100, 20));
  const TPixel picked = Brush().Color;
  // Its own pick announced: the cursor stays where the user put it.
  EXPECT_EQ(colors->CursorX, 100);
  EXPECT_EQ(colors->CursorY, 20);
  // The stroke's record drops the alpha byte; that is the same colour.
  Brush().SetColor(picked & 0xFFFFFFu);
  f.program.NotifyBrushChanged();
  EXPECT_EQ(colors->CursorX, 100);

  Brush().SetColor(0x000000FFu);
  f.program.NotifyBrushChanged();
  EXPECT_EQ(colors->HueRow, 42);
  EXPECT_EQ(colors->PaintBox4->ShownPixel(20, 12) & 0xFFFFFFu, 0x0000FFu);
}

TEST_F(ColorWindowTest, PanelHintsReachTheHintLineInTheCurrentLanguage) {
  Localize(langEnglish);
  QSignalSpy hints(&f.program, &ProgramState::HintChanged);
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QApplication::sendEvent(colors->PaintBox3, &enter);
  QApplication::sendEvent(colors->PaintBox3, &leave);
  QApplication::sendEvent(colors->PaintBox4, &enter);
  ASSERT_EQ(hints.count(), 3);
  EXPECT_EQ(hints[0][0].toString(),
            "You can stock colors. Click to get, RightClick to stock brush color.");
  EXPECT_EQ(hints[1][0].toString(), "");
  EXPECT_EQ(hints[2][0].toString(), QString::fromUtf8("현재 선택한 색입니다."));
  EXPECT_EQ(colors->windowTitle(), "Color Palette");
}

TEST_F(ColorWindowTest, PlaceIsAboveTheBrushWindowThenWhatIsStored) {
  metrics.Set(1000, 700);
  TPenWindow2 pen(f.program, f.host.Frame());
  f.program.SetToolWindow(ToolWindowId::Brush, &pen);
  colors.reset();
  f.settings.DeleteValue(kQuilloramaKey, "ColorX");
  f.settings.DeleteValue(kQuilloramaKey, "ColorY");
  Make();
  EXPECT_EQ(colors->pos(), QPoint(1000 - 202, 700 - 128 - 129));
  EXPECT_EQ(colors->size(), QSize(202, 129));
  colors->move(12, 34);
  colors.reset();
  Make();
  EXPECT_EQ(colors->pos(), QPoint(12, 34));
  f.program.SetToolWindow(ToolWindowId::Brush, nullptr);
  colors.reset();
}

}  // namespace
