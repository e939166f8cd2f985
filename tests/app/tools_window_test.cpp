// The toolbox through its paint box: cells with and without a document, the
// double click on the hand row, its place under the preview; and the frame
// making the three tool windows in order and feeding them from the tick.
#include "app/windows/tools_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTest>
#include <cmath>

#include "app/windows/layer_window.h"
#include "app/core/localization.h"
#include "app/main_window.h"
#include "app/windows/paint_box.h"
#include "app/windows/preview_window.h"
#include "engine/tool_mode.h"
#include "platform/screen_metrics.h"
#include "support/program_fixture.h"

namespace {

class ToolsWindowTest : public ::testing::Test {
 protected:
  void Press(QPoint p) { QTest::mousePress(win.Palette(), Qt::LeftButton, {}, p); }
  void DoubleClick(QPoint p) {
    QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(p), QPointF(win.Palette()->mapToGlobal(p)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win.Palette(), &e);
  }
  TDrawWindow& Doc() {
    TDrawWindow& d = f.NewDocument(300, 200);
    d.resize(200, 150);
    d.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
    d.ScrollToCanvasPoint(false, 150, 100);
    return d;
  }
  void ViewCenter(TDrawWindow& d, int32_t& x, int32_t& y) {
    d.View().GetViewCenter(d.ClientWidth(), d.ClientHeight(), x, y);
  }

  ProgramFixture f;
  TToolsWindow win{f.program, f.host.Frame()};
};

TEST_F(ToolsWindowTest, CellsWithAndWithoutADocument) {
  struct Case {
    QPoint at;
    TToolType tool;  // afterwards, from ttRect
    int zoom;        // step afterwards, from 0
  } cases[] = {{{10, 130}, TToolType::ttRect, 1},
               {{40, 130}, TToolType::ttRect, -1},
               {{40, 30}, TToolType::ttLine, 0},
               {{10, 10}, TToolType::ttPen, 0}};
  for (bool withDoc : {false, true}) {
    for (const Case& c : cases) {
      f.host.active = nullptr;
      TDrawWindow* d = withDoc ? &Doc() : nullptr;
      f.program.ToolMode.SetTool(TToolType::ttRect);
      int32_t cx0 = 0, cy0 = 0;
      if (d) ViewCenter(*d, cx0, cy0);
      Press(c.at);
      const bool zoomCell = c.at.y() >= 126;
      EXPECT_EQ(f.program.ToolMode.ToolType, c.tool) << c.at.x() << "," << c.at.y() << withDoc;
      if (d) {
        EXPECT_EQ(d->View().ZoomStep, c.zoom) << c.at.x();
        int32_t cx = 0, cy = 0;
        ViewCenter(*d, cx, cy);
        if (zoomCell) {
          EXPECT_NEAR(cx, cx0, 2) << "zoom keeps the view centre";
        }
      }
      (void)zoomCell;
    }
  }
  // The palette shown is the tool mode's, current cell framed.
  EXPECT_EQ(win.Palette()->ShownPixel(5, 5) & 0xFFFFFF,
            f.program.ToolMode.PaletteImage.GetPixel(5, 5) & 0xFFFFFF);
  EXPECT_EQ(win.Palette()->ShownPixel(40, 110) & 0xFFFFFF,
            f.program.ToolMode.PaletteImage.GetPixel(40, 110) & 0xFFFFFF);
}

TEST_F(ToolsWindowTest, LineCellUnrotatesAndDoubleClickResetsTheZoom) {
  TDrawWindow& d = Doc();
  d.View().SetAngle(0.7f);
  d.View().SetCenter(150, 100);
  Press({40, 30});
  EXPECT_EQ(f.program.ToolMode.ToolType, TToolType::ttLine);
  EXPECT_EQ(d.View().Angle, 0.0f);

  d.ZoomInAt(false, 150, 100);
  d.ZoomInAt(false, 150, 100);
  int32_t cx0 = 0, cy0 = 0, cx = 0, cy = 0;
  ViewCenter(d, cx0, cy0);
  DoubleClick({30, 110});
  EXPECT_EQ(d.View().ZoomStep, 0);
  ViewCenter(d, cx, cy);
  EXPECT_NEAR(cx, cx0, 2);
  EXPECT_NEAR(cy, cy0, 2);
  // The press that follows the double click chose the hand.
  EXPECT_EQ(f.program.ToolMode.ToolType, TToolType::ttHand);
  // A double click on the zoom cells does not reset: it zooms like a press.
  DoubleClick({10, 130});
  EXPECT_EQ(d.View().ZoomStep, 1);
}

TEST_F(ToolsWindowTest, PaletteCellsMatchTheHitAreasAndThePlaceFollowsThePreview) {
  const TPX p = MakeToolPalette();
  ASSERT_EQ(p.Width(), 63);
  ASSERT_EQ(p.Height(), 151);
  // Between the columns and the rows lies the face, inside the cells tiles.
  EXPECT_EQ(p.GetPixel(0, 10), p.GetPixel(31, 10));
  EXPECT_NE(p.GetPixel(3, 3), p.GetPixel(0, 10));
  TPreviewWindow preview(f.program, f.host.Frame());
  f.program.SetToolWindow(ToolWindowId::Preview, &preview);
  preview.move(30, 70);
  win.SetDefaultPosition();
  EXPECT_EQ(win.pos().x(), 30);
  EXPECT_EQ(win.pos().y(), 70 + preview.OuterSize().height());
  EXPECT_EQ(win.size(), QSize(63, 151));
  f.program.SetToolWindow(ToolWindowId::Preview, nullptr);
}

TEST(ToolWindowsInTheFrame, MadeInOrderRegisteredAndFedByTheTick) {
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  FakeScreenMetrics metrics{1280, 1000};
  ScopedScreenMetrics scoped{metrics};
  MainWindowOptions o;
  o.prompts = &prompts;
  o.settings = &store;
  o.recoveryFile = "/nonexistent/$$$tmp.wpb";
  TQVMain main(o);
  ProgramState& p = main.Program();
  ASSERT_NE(main.LayerWindow(), nullptr);
  EXPECT_EQ(p.ToolWindow(ToolWindowId::Layer), main.LayerWindow());
  EXPECT_EQ(p.ToolWindow(ToolWindowId::Preview), main.PreviewWindow());
  EXPECT_EQ(p.ToolWindow(ToolWindowId::Tools), main.ToolsWindow());
  // Default places: preview at (0, 40), toolbox under it, layers at the
  // bottom left.
  EXPECT_EQ(main.PreviewWindow()->pos(), QPoint(0, 40));
  EXPECT_EQ(main.ToolsWindow()->pos().x(), 0);
  EXPECT_EQ(main.ToolsWindow()->pos().y(), 40 + main.PreviewWindow()->OuterSize().height());
  EXPECT_EQ(main.LayerWindow()->pos(), QPoint(0, 1000 - main.LayerWindow()->OuterSize().height()));
  main.ShowMemory("Layer/ used memory 1KB", "Layer: 0[KB] / Undo: 0[KB]");
  EXPECT_EQ(main.LayerWindow()->windowTitle(), "Layer/ used memory 1KB");

  // A new document: the tick makes the windows follow it and shows its
  // memory in the layer window.
  main.show();
  main.AddDrawWindow(TDrawWindow::NewCanvas(p, 120, 90));
  TDrawWindow* w = main.ActiveDrawWindow();
  ASSERT_NE(w, nullptr);
  main.Loop.LastStatus = 0;
  main.Loop.Tick();
  EXPECT_EQ(main.PreviewWindow()->ShownDocument, &w->State());
  EXPECT_FALSE(main.PreviewWindow()->NeedLayout);
  // The one layer's row, current (tinted blue), is on screen.
  EXPECT_NE(main.LayerWindow()->List()->ShownPixel(53, 5) & 0xFFFFFF, 0x808080u);
  EXPECT_TRUE(main.LayerWindow()->windowTitle().endsWith("KB"));
  EXPECT_TRUE(main.LayerWindow()->StatusBar()->currentMessage().startsWith(
      LocalizedTexts().TxtLayerStatus));
  prompts.Answers = {true};
  main.close();
}

}  // namespace
