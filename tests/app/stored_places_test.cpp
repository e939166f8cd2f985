// Stored places and sizes of the windows as hostile input: whatever the
// settings file holds, every window opens within its size limits and on the
// screen, and nothing is sized from the stored values before they are
// bounded. Also: a failed allocation in a handler is reported, not fatal.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <new>
#include <vector>

#include "app/windows/chat_window.h"
#include "app/windows/color_window.h"
#include "app/windows/draw_window.h"
#include "app/gui_guard.h"
#include "app/windows/layer_window.h"
#include "app/main_window.h"
#include "app/windows/net_window.h"
#include "app/windows/pen_window.h"
#include "app/windows/preview_window.h"
#include "app/core/prompts.h"
#include "app/windows/select_window.h"
#include "app/windows/tool_window.h"
#include "app/windows/tools_window.h"
#include "engine/paper.h"
#include "platform/qt/qt_settings.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"
#include "support/program_fixture.h"
#include "support/test_main_window.h"

namespace {

constexpr int kScreenW = 1280, kScreenH = 1000;

std::string Describe(const QWidget* w) {
  const QRect r(w->pos(), w->size());
  return w->objectName().toStdString() + " at " + std::to_string(r.x()) + "," +
         std::to_string(r.y()) + " size " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The main window shown and activated: the tool windows have taken their
// places.
void ShowAndActivate(TQVMain& main) {
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  main.AppActivate();
  QTest::qWait(20);
}

TEST(StoredPlacesTest, HostileSettingsFileOpensEveryWindowOnTheScreen) {
  FakeScreenMetrics metrics{kScreenW, kScreenH};
  ScopedScreenMetrics scopedMetrics{metrics};
  QTemporaryDir dir;
  const QString ini = dir.filePath("hostile.ini");
  ASSERT_TRUE(QFile::copy(QUILL_TEST_DATA "/settings/hostile_window_places.ini", ini));
  QtSettingsStore store(ini);
  ScopedSettings scopedSettings{store};
  ScriptedPrompts prompts;
  std::unique_ptr<TQVMain> main = MakeTestMainWindow(prompts, store, dir);
  main->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
  main->AppActivate();
  // A document: the preview and the layer list size their pictures now.
  TDrawWindow* d = main->NewCanvas(640, 480);
  ASSERT_NE(d, nullptr);
  main->Program().FollowActive(&d->State());
  QTest::qWait(50);

  const QRect screen(0, 0, kScreenW, kScreenH);
  std::vector<TToolWindow*> windows = {
      main->PenWindow(),   main->ColorWindow(),  main->LayerWindow(), main->PreviewWindow(),
      main->ToolsWindow(), main->SelectWindow(), main->ChatWindow(),  main->NetWindow()};
  for (TToolWindow* w : windows) {
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(screen.contains(QRect(w->pos(), w->OuterSize()))) << Describe(w);
  }
  EXPECT_EQ(main->LayerWindow()->width(), TLayerWindow::kWindowWidth);
  const TPaper& paper = d->Paper();
  EXPECT_LE(paper.PreviewImage.Width(), kScreenW);
  EXPECT_LE(paper.PreviewImage.Height(), kScreenH);
  prompts.Answers = {true};
  main->close();
  main.reset();
  // What is written back is the place the window had, on the screen.
  EXPECT_LE(store.ReadInteger(kQuilloramaKey, "PreviewWidth").value_or(0), kScreenW);
  for (const char* name : {"LayerHeight", "PreviewHeight"})
    EXPECT_LE(store.ReadInteger(kQuilloramaKey, name).value_or(0), kScreenH) << name;
  EXPECT_GE(store.ReadInteger(kQuilloramaKey, "PreviewX").value_or(-1), 0);
}

TEST(StoredPlacesTest, ViewerAndNetworkWindowTakeDefaultPlacesBesideTheirNeighbours) {
  FakeScreenMetrics metrics{kScreenW, kScreenH};
  ScopedScreenMetrics scopedMetrics{metrics};
  QTemporaryDir dir;
  MemorySettingsStore store;
  ScopedSettings scopedSettings{store};
  ScriptedPrompts prompts;
  std::unique_ptr<TQVMain> main = MakeTestMainWindow(prompts, store, dir);
  ASSERT_NO_FATAL_FAILURE(ShowAndActivate(*main));
  auto outer = [](const TToolWindow* w) { return QRect(w->pos(), w->OuterSize()); };
  // The selection viewer was made before the toolbox: it still lines up
  // with it, beside it and not over it.
  const QRect tools = outer(main->ToolsWindow());
  const QRect viewer = outer(main->SelectWindow());
  EXPECT_EQ(viewer.top(), tools.top());
  EXPECT_FALSE(viewer.intersects(tools));
  // The network window stays clear of the chat window's input line, also
  // once both are shown with their frames.
  main->ChatWindow()->show();
  main->NetWindow()->show();
  QTest::qWait(20);
  EXPECT_FALSE(outer(main->NetWindow()).intersects(outer(main->ChatWindow())));
  EXPECT_GT(main->NetWindow()->pos().y(), outer(main->ChatWindow()).bottom());
  prompts.Answers = {true};
  main->close();
}

TEST(StoredPlacesTest, StoredSizesAreBoundedByTheWindowAndTheScreen) {
  FakeScreenMetrics metrics{kScreenW, kScreenH};
  ScopedScreenMetrics scopedMetrics{metrics};
  // The size each window has with nothing stored.
  QSize previewDefault, layerDefault;
  {
    ProgramFixture f;
    previewDefault = TPreviewWindow(f.program, f.host.Frame()).size();
    layerDefault = TLayerWindow(f.program, f.host.Frame()).size();
  }
  // A side the screen cannot show takes the default; one it can is kept.
  struct Case {
    int width, height;
    bool widthKept, heightKept;
  } cases[] = {{2147483647, 2147483647, false, false},
               {100000, 100000, false, false},
               {12000, 12000, false, false},
               {0, 0, false, false},
               {-5, -7, false, false},
               {600, 2147483647, true, false},
               {kScreenW + 1, 700, false, true},
               {640, 700, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ProgramFixture f;
    f.settings.WriteInteger(kQuilloramaKey, "PreviewWidth", c.width);
    f.settings.WriteInteger(kQuilloramaKey, "PreviewHeight", c.height);
    f.settings.WriteInteger(kQuilloramaKey, "LayerWidth", c.width);
    f.settings.WriteInteger(kQuilloramaKey, "LayerHeight", c.height);
    TPreviewWindow preview(f.program, f.host.Frame());
    TLayerWindow layers(f.program, f.host.Frame());
    EXPECT_GE(preview.width(), 1);
    EXPECT_GE(preview.height(), 1);
    EXPECT_LE(preview.width(), kScreenW);
    EXPECT_LE(preview.height(), kScreenH);
    EXPECT_EQ(preview.width(), c.widthKept ? c.width : previewDefault.width());
    EXPECT_EQ(preview.height(), c.heightKept ? c.height : previewDefault.height());
    EXPECT_EQ(layers.width(), TLayerWindow::kWindowWidth);
    EXPECT_GE(layers.height(), layers.minimumHeight());
    EXPECT_LE(layers.height(), kScreenH);
    EXPECT_EQ(layers.height(), c.heightKept ? c.height : layerDefault.height());
  }
}

// A Wayland session cannot know or choose where a window stands: every
// window reports a place of the compositor's (0,0, or -3,-30 on weston).
// Those must not be written over the places an X session stored, and
// nothing is moved to a stored place there; the sizes still go both ways.
TEST(StoredPlacesTest, PlatformThatCannotPlaceWindowsKeepsThePlacesXStored) {
  FakeScreenMetrics metrics{kScreenW, kScreenH};
  ScopedScreenMetrics scopedMetrics{metrics};
  struct Place {
    const char *left, *top;
    int x, y;
  };
  const Place places[] = {{"PenX", "PenY", 700, 500},     {"ColorX", "ColorY", 650, 300},
                          {"LayerX", "LayerY", 20, 600},  {"PreviewX", "PreviewY", 30, 60},
                          {"ToolX", "ToolY", 40, 400},    {"SelectX", "SelectY", 300, 350},
                          {"WinLeft", "WinTop", 110, 90}};
  QTemporaryDir dir;
  MemorySettingsStore store;
  ScopedSettings scopedSettings{store};
  for (const Place& p : places) {
    store.WriteInteger(kQuilloramaKey, p.left, p.x);
    store.WriteInteger(kQuilloramaKey, p.top, p.y);
  }
  store.WriteBool(kQuilloramaKey, "Maximized", false);
  store.WriteInteger(kQuilloramaKey, "WinWidth", 800);
  store.WriteInteger(kQuilloramaKey, "WinHeight", 600);
  store.WriteInteger(kQuilloramaKey, "PreviewWidth", 200);
  store.WriteInteger(kQuilloramaKey, "PreviewHeight", 150);

  SetPlatformPlacesWindowsForTest(false);
  struct Reset {
    ~Reset() { SetPlatformPlacesWindowsForTest(std::nullopt); }
  } reset;
  ScriptedPrompts prompts;
  std::unique_ptr<TQVMain> main = MakeTestMainWindow(prompts, store, dir);
  ASSERT_NO_FATAL_FAILURE(ShowAndActivate(*main));
  // Sizes are read: the preview and the main window take theirs.
  EXPECT_EQ(main->PreviewWindow()->size(), QSize(200, 150));
  EXPECT_EQ(main->size(), QSize(800, 600));
  // No place is taken from the store: each tool window stands where its
  // default puts it (what the compositor does with that is its own).
  EXPECT_NE(main->PenWindow()->pos(), QPoint(700, 500));
  EXPECT_NE(main->ToolsWindow()->pos(), QPoint(40, 400));
  // The session moves the windows as a compositor reports them, and the
  // user sizes the preview.
  std::vector<TToolWindow*> windows = {main->PenWindow(),     main->ColorWindow(),
                                       main->LayerWindow(),   main->PreviewWindow(),
                                       main->ToolsWindow(),   main->SelectWindow()};
  for (TToolWindow* w : windows) w->MoveOuterTo(0, 0);
  main->move(0, 0);
  main->PreviewWindow()->resize(240, 170);
  main->resize(820, 610);
  prompts.Answers = {true};
  main->close();
  main.reset();
  for (const Place& p : places) {
    EXPECT_EQ(store.ReadInteger(kQuilloramaKey, p.left), p.x) << p.left;
    EXPECT_EQ(store.ReadInteger(kQuilloramaKey, p.top), p.y) << p.top;
  }
  EXPECT_EQ(store.ReadInteger(kQuilloramaKey, "PreviewWidth"), 240);
  EXPECT_EQ(store.ReadInteger(kQuilloramaKey, "PreviewHeight"), 170);
  EXPECT_EQ(store.ReadInteger(kQuilloramaKey, "WinWidth"), 820);
  EXPECT_EQ(store.ReadInteger(kQuilloramaKey, "WinHeight"), 610);

  // The next X session finds its places again.
  SetPlatformPlacesWindowsForTest(true);
  main = MakeTestMainWindow(prompts, store, dir);
  ASSERT_NO_FATAL_FAILURE(ShowAndActivate(*main));
  EXPECT_EQ(main->PenWindow()->pos(), QPoint(700, 500));
  EXPECT_EQ(main->ToolsWindow()->pos(), QPoint(40, 400));
  EXPECT_EQ(main->geometry().topLeft(), QPoint(110, 90));
  prompts.Answers = {true};
  main->close();
}

TEST(StoredPlacesTest, KeptInsideMovesAndShrinksOntoTheArea) {
  const QRect area(0, 0, 1000, 800);
  struct Case {
    QRect outer, kept;
  } cases[] = {
      {{10, 20, 100, 50}, {10, 20, 100, 50}},    // already inside
      {{-30, 790, 100, 50}, {0, 750, 100, 50}},  // off the left and bottom
      {{990, -5, 100, 50}, {900, 0, 100, 50}},   // off the right and top
      {{5, 5, 5000, 3000}, {0, 0, 1000, 800}},   // larger than the area
  };
  for (const Case& c : cases) EXPECT_EQ(KeptInside(c.outer, area), c.kept);
}

TEST(StoredPlacesTest, FailedAllocationInAHandlerIsReportedNotFatal) {
  int reports = 0;
  EXPECT_FALSE(DeliverGuarded([]() -> bool { throw std::bad_alloc(); }, [&] { ++reports; }));
  // Reported once the failing handler has returned.
  EXPECT_EQ(reports, 0);
  QTest::qWait(1);
  QCoreApplication::processEvents();
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(DeliverGuarded([] { return true; }, [&] { ++reports; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(reports, 1);
}

}  // namespace
