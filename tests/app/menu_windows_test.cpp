// The preferences, the shortcut help and the selection viewer, each tested
// on a program state without a main window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include "app/windows/env_window.h"
#include "app/windows/ez_help_window.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/windows/paint_box.h"
#include "app/windows/select_window.h"
#include "engine/paper.h"
#include "engine/selection.h"
#include "support/program_fixture.h"

namespace {

TEST(EnvWindowTest, DefaultsClampAndEverythingWrittenAtTheEnd) {
  ProgramFixture f;
  {
    TEnvWindow env(f.program, &f.host.frame);
    EXPECT_EQ(env.JpegQuality, 80);
    EXPECT_EQ(env.GridWidth, 25);
    EXPECT_FALSE(env.TabletCorrect);
    EXPECT_EQ(env.TabletArea(), QRect(0, 0, 100, 100));
    EXPECT_EQ(env.Label2->text(), "[80%]");
    EXPECT_FALSE(f.settings.ValueExists(kQuilloramaKey, "GridWidth"));
  }
  for (const char* name : {"JpegQuality", "GridWidth", "TabletCorrect", "TabletCorrectX",
                           "TabletCorrectY", "TabletCorrectWidth", "TabletCorrectHeight"})
    EXPECT_TRUE(f.settings.ValueExists(kQuilloramaKey, name)) << name;
  EXPECT_EQ(f.settings.ReadInteger(kQuilloramaKey, "TabletCorrectHeight"), 100);

  // A damaged quality is clamped; the stored area is used when switched on.
  struct Case {
    int stored, quality;
  } cases[] = {{500, 100}, {0, 1}, {-7, 1}, {55, 55}};
  for (const Case& c : cases) {
    f.settings.WriteInteger(kQuilloramaKey, "JpegQuality", c.stored);
    EXPECT_EQ(ReadJpegQuality(f.settings), c.quality);
    TEnvWindow env(f.program, &f.host.frame);
    EXPECT_EQ(env.JpegQuality, c.quality);
    EXPECT_EQ(env.TrackBarJpeg->value(), c.quality);
  }
  f.settings.WriteBool(kQuilloramaKey, "TabletCorrect", true);
  f.settings.WriteInteger(kQuilloramaKey, "TabletCorrectX", 5);
  f.settings.WriteInteger(kQuilloramaKey, "TabletCorrectWidth", 60);
  TEnvWindow env(f.program, &f.host.frame);
  EXPECT_EQ(env.TabletArea(), QRect(5, 0, 60, 100));
}

TEST(EnvWindowTest, OkStoresTheQualityAndCancelKeepsIt) {
  ProgramFixture f;
  f.program.Tablet.Present = true;
  f.program.Tablet.Open();
  TEnvWindow env(f.program, &f.host.frame);
  env.show();
  env.TrackBarJpeg->setValue(100);
  EXPECT_EQ(env.Label2->text(), "[100%]");
  env.BitBtn2->click();
  EXPECT_EQ(env.JpegQuality, 80);
  EXPECT_FALSE(env.isVisible());
  // Shown again, the slider starts from the stored quality.
  env.show();
  EXPECT_EQ(env.TrackBarJpeg->value(), 80);
  env.TrackBarJpeg->setValue(100);
  env.BitBtn1->click();
  EXPECT_EQ(env.JpegQuality, 100);
  EXPECT_EQ(ReadJpegQuality(f.settings), 100);  // the file commands see it at once
  EXPECT_EQ(env.LastTabletArea, QRect(0, 0, 100, 100));
  EXPECT_TRUE(f.program.Tablet.IsOpen());
}

TEST(EzHelpWindowTest, HoldsTheTwentyEightLinesOfTheLanguageAfterEverySwitch) {
  TEzHelpWindow help(nullptr);
  for (TUiLanguage language : {langEnglish, langNative, langEnglish, langEnglish, langNative}) {
    Localize(language);
    const QStringList lines = help.Memo1->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 28);
    EXPECT_EQ(lines[0], language == langEnglish ? "[Ctrl][+] / [F5]  \"ZoomIn\""
                                                : QString::fromUtf8("[Ctrl][+] / [F5] 『줌인』"));
    EXPECT_TRUE(lines[4].isEmpty());
    EXPECT_EQ(help.PageControl1->tabText(0),
              language == langEnglish ? "Short cuts" : QString::fromUtf8("단축키 일람"));
  }
  EXPECT_TRUE(help.Memo1->isReadOnly());
  Localize(langNative);
}

TEST(SelectWindowTest, DrawsSlotsWithBackgroundDarkeningAndFrame) {
  // Eight slots built directly: the program itself only ever makes slot 0.
  std::vector<TPX> thumbs;
  for (int i = 0; i < 8; ++i) {
    thumbs.emplace_back(48, 36);
    thumbs.back().Fill(0xFF000000u | uint32_t(0x101010 * (i + 4)));
  }
  std::vector<SelectionSlotView> views;
  for (int i = 0; i < 8; ++i) views.push_back({&thumbs[i], i == 3});
  TPX image(50, 300);
  DrawSelectionSlots(image, views, 2);
  const TPixel background = TSelectWindow::kBackground;
  EXPECT_EQ(image.GetPixel(0, 3), background);  // cell 0 around the thumbnail
  EXPECT_EQ(image.GetPixel(25, 25), thumbs[0].GetPixel(0, 0));
  EXPECT_EQ(image.GetPixel(1, 7), thumbs[0].GetPixel(0, 0));  // centred: left 1, top 7
  EXPECT_EQ(image.GetPixel(0, 7), background);
  // The current slot is framed in red on all four edges.
  for (QPoint p :
       {QPoint(0, 100), QPoint(49, 100), QPoint(0, 149), QPoint(25, 149), QPoint(49, 125)})
    EXPECT_EQ(image.GetPixel(p.x(), p.y()), 0xFFFF0000u) << p.x() << "," << p.y();
  EXPECT_EQ(image.GetPixel(25, 125), thumbs[2].GetPixel(0, 0));
  // The empty slot is darkened over its whole cell.
  const TPixel dark = image.GetPixel(25, 175), plain = thumbs[3].GetPixel(0, 0);
  for (int shift : {0, 8, 16}) EXPECT_LT((dark >> shift) & 0xFF, (plain >> shift) & 0xFF);
  EXPECT_LT(image.GetPixel(0, 151) & 0xFF, background & 0xFF);
  // Six cells fit; slot 5 is the last one drawn.
  EXPECT_EQ(image.GetPixel(25, 275), thumbs[5].GetPixel(0, 0));
}

TEST(SelectWindowTest, ShowsTheDocumentsSlotsAndAClickChoosesOne) {
  ProgramFixture f;
  TDrawWindow& w = f.NewDocument(100, 100);
  TSelectWindow viewer(f.program, &f.host.frame);
  EXPECT_FALSE(viewer.isVisible());
  EXPECT_EQ(f.program.ToolWindow(ToolWindowId::Select), &viewer);
  viewer.show();
  viewer.Timer1Timer();
  // Slot 0 is current and empty: framed, its white thumbnail darkened.
  EXPECT_EQ(viewer.PaintBox1->ShownPixel(0, 0), 0xFFFF0000u);
  const uint32_t thumb = viewer.PaintBox1->ShownPixel(25, 25) & 0xFFFFFFu;
  EXPECT_LT(thumb & 0xFF, 0xFFu);
  EXPECT_EQ(viewer.PaintBox1->ShownPixel(25, 75), TSelectWindow::kBackground);
  // A slot that does not exist is not chosen.
  viewer.PaintBox1MouseUp(120);
  EXPECT_EQ(w.Paper().Selection->CurrentSlot(), 0);
  viewer.PaintBox1MouseUp(30);
  EXPECT_EQ(w.Paper().Selection->CurrentSlot(), 0);
}

}  // namespace
