// The main menu as the user meets it: which items are enabled in each state
// of the active document, the rules that run on a shortcut key, the Window
// menu's arrangements and tool-window commands, the hint line, the web items
// and the workspace double click.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "app/windows/draw_window.h"
#include "app/windows/env_window.h"
#include "app/windows/ez_help_window.h"
#include "app/main_file_host.h"
#include "app/main_window.h"
#include "app/core/prompts.h"
#include "app/windows/tool_window.h"
#include "app/windows/window_menu.h"
#include "engine/layer_stack.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"
#include "support/test_main_window.h"

namespace {

// A tool window that places itself by the table of default places, reading
// the others through the program state, and notes what happens to it.
class StandInToolWindow : public TToolWindow {
 public:
  StandInToolWindow(ProgramState& program, QWidget* frame, ToolWindowId id, QSize size,
                    std::vector<ToolWindowId>* log)
      : TToolWindow(program, frame, "TStandIn"), id_(id), log_(log) {
    SetFixedClientSize(size.width(), size.height());
    program.SetToolWindow(id, this);
  }
  // Unregisters on destruction so the program state keeps no pointer to a deleted window; this
  // needs the main window, and with it the program state, to be alive still.
  ~StandInToolWindow() override { Program().SetToolWindow(id_, nullptr); }

  // Places the window from the full-screen client area, which the fixture's fake metrics make 1280
  // by 994, using outer sizes so the frame counts. Brush takes the bottom right corner: with an
  // outer size of w by h it goes to (1280 - w, 994 - h). Color sits directly above Brush, Layer
  // takes the bottom left corner, Preview goes to (0, 40), and any other id is put under Preview.
  // Color reads only Brush's size, but the default case reads Preview's position, so Preview must
  // be placed before Tools.
  void SetDefaultPosition() override {
    const int W = FullScreenClientWidth(), H = FullScreenClientHeight();
    const QSize own = OuterSize();
    auto other = [this](ToolWindowId id) { return Program().ToolWindow(id); };
    switch (id_) {
      case ToolWindowId::Brush:
        MoveOuterTo(W - own.width(), H - own.height());
        break;
      case ToolWindowId::Color:
        MoveOuterTo(W - own.width(),
                    H - other(ToolWindowId::Brush)->OuterSize().height() - own.height());
        break;
      case ToolWindowId::Layer:
        MoveOuterTo(0, H - own.height());
        break;
      case ToolWindowId::Preview:
        MoveOuterTo(0, 40);
        break;
      default: {
        TToolWindow* preview = other(ToolWindowId::Preview);
        MoveOuterTo(preview->pos().x(), preview->pos().y() + preview->OuterSize().height());
      }
    }
    // Records each placement in call order; the default-places test compares this log with the
    // order it expects.
    if (log_) log_->push_back(id_);
  }

 private:
  ToolWindowId id_;
  std::vector<ToolWindowId>* log_;
};

// Each test gets a shown main window that has been activated, on in-memory settings, scripted
// prompts and a temporary directory.
class MenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main = MakeTestMainWindow(prompts, store, dir);
    wiring = std::make_unique<ProgramWiring>(*main, store, prompts);
    main->resize(1000, 760);
    main->show();
    // Waits until the window is exposed, so activation and the later menu popups act on a real
    // on-screen window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    main->AppActivate();
  }
  void TearDown() override {
    // Queues a yes for any prompt the close raises, so closing with documents open does not stall
    // the test.
    prompts.Answers = {true};
    main->close();
    // Tool windows are destroyed before the main window because their destructors reach the
    // program state through it.
    tools.clear();
    wiring.reset();
    main.reset();
  }

  QAction* Item(const char* name) {
    QAction* a = main->findChild<QAction*>(name);
    EXPECT_NE(a, nullptr) << name;
    return a;
  }
  QMenu* Menu(const char* name) { return main->findChild<QMenu*>(name); }
  // Opens and closes a top menu, as the user does.
  void Open(const char* name) {
    // Pops the menu up at a point inside the main window and gives the event loop one turn, so the
    // code that runs when a menu shows has set the item states before anything is checked.
    QMenu* m = Menu(name);
    m->popup(main->mapToGlobal(QPoint(10, 10)));
    QTest::qWait(1);
    m->close();
  }
  void MakeToolWindows() {
    // Created in this order, tools[0] is Brush, tools[1] Color, tools[3] Preview and tools[4]
    // Tools, which is how the tests index them.
    const std::pair<ToolWindowId, QSize> windows[] = {
        {ToolWindowId::Brush, {260, 300}}, {ToolWindowId::Color, {200, 150}},
        {ToolWindowId::Layer, {180, 320}}, {ToolWindowId::Preview, {210, 210}},
        {ToolWindowId::Tools, {60, 240}},
    };
    for (const auto& [id, size] : windows)
      tools.push_back(
          std::make_unique<StandInToolWindow>(main->Program(), main.get(), id, size, &placed));
  }

  // These members are declared before main, so they are destroyed after it and outlive everything
  // that uses them.
  QTemporaryDir dir;
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  // The 1280 by 994 screen here is the same rectangle the default-places test checks the windows
  // against.
  FakeScreenMetrics metrics{1280, 994};
  ScopedScreenMetrics scopedMetrics{metrics};
  std::unique_ptr<TQVMain> main;
  std::unique_ptr<ProgramWiring> wiring;
  std::vector<ToolWindowId> placed;
  std::vector<std::unique_ptr<StandInToolWindow>> tools;
};

// Each string has one character per column, and '1' means the item must be enabled in that state.
// UndoItem, for example, is "0010010", enabled only in states 2 and 5, the two states that push an
// undo step.
TEST_F(MenusTest, ItemStatesFollowTheActiveDocument) {
  // Columns: no document, local idle, local idle with undo, broken events,
  // replaying, room idle, room replaying.
  const std::map<std::string, const char*> expected = {
      {"FileNewItem", "1111111"},
      {"FileOpenItem", "1111111"},
      {"FileCloseItem", "0111111"},
      {"FileSaveItem", "0111000"},
      {"FileSaveAsItem", "0111000"},
      {"FileSaveCopyItem", "0111000"},
      {"EventImportItem", "1111111"},
      {"EventExportItem", "0110011"},
      {"EnvWinItem", "1111111"},
      {"FileExitItem", "1111111"},
      {"UndoItem", "0010010"},
      {"CopyItem", "0111111"},
      {"PasteItem", "0111000"},
      {"PaperResizeItem", "0111000"},
      {"PaperResolutionItem", "0111000"},
      {"PaperColorItem", "0111000"},
      {"VFlipItem", "0111000"},
      {"HFlipItem", "0111000"},
      {"Rotate180Item", "0111000"},
      {"NegaPosiItem", "0111000"},
      {"RotateRightItem", "0111000"},
      {"RotateLeftItem", "0111000"},
      {"ZoomInItem", "0111111"},
      {"ZoomOutItem", "0111111"},
      {"EventWaitItem", "1111111"},
      {"EventStopItem", "0000101"},
      {"CaptureSaveItem", "0111111"},
      {"WindowCascadeItem", "0111111"},
      {"WindowTileItem", "0111111"},
      {"WindowArrangeItem", "0111111"},
      {"WindowMinimizeItem", "0111111"},
  };
  TDrawWindow* w = nullptr;
  // State 0 has no document; state 1 creates the canvas, and later states keep reusing it,
  // rewriting its undo, broken, replaying and networked flags from scratch.
  for (int state = 0; state < 7; ++state) {
    SCOPED_TRACE(state);
    if (state == 1) {
      w = main->NewCanvas(40, 30);
      QTest::qWait(1);
    }
    if (w) {
      Document& d = w->State();
      w->Paper().Layers->ClearAllUndo();
      if (state == 2 || state == 5) w->Paper().Layers->PushUndoFull(0);
      w->Paper().SetEventBroken(state == 3);
      d.Replaying = state == 4 || state == 6;
      d.SetNetworked(state >= 5);
    }
    // Menus are opened after the explicit update as well, so the states must agree with both the
    // update call and the rule that runs on showing a menu.
    main->UpdateMenuItems();
    for (const char* menu : {"File1", "Edit1", "Show1", "Window1"}) Open(menu);
    for (const auto& [name, states] : expected)
      EXPECT_EQ(Item(name.c_str())->isEnabled(), states[state] == '1') << name;
  }
  // Leaves the document in a plain local state before the fixture closes the main window.
  w->State().Replaying = false;
  w->State().SetNetworked(false);
}

TEST_F(MenusTest, ShortcutRunsItsMenuRuleFirst) {
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
  // The File menu was last opened without a document: Save is disabled.
  Open("File1");
  ASSERT_FALSE(Item("FileSaveItem")->isEnabled());
  // The new document exists, but no menu has been opened since, so Save keeps the state it was
  // last given.
  TDrawWindow* w = main->NewCanvas(40, 30);
  QTest::qWait(1);
  ASSERT_FALSE(Item("FileSaveItem")->isEnabled());
  // Ctrl+S on the new document saves (a NONAME document asks for a name).
  QTest::keyClick(w->Canvas(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(prompts.Dialogs.size(), 1u);
  // While it replays Ctrl+S does nothing.
  w->State().Replaying = true;
  QTest::keyClick(w->Canvas(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(prompts.Dialogs.size(), 1u);
  // The rule that ran for the key press also updated the item, disabling it for the replaying
  // document.
  EXPECT_FALSE(Item("FileSaveItem")->isEnabled());
  // Ctrl+Z follows the Edit menu's rule in the same way.
  w->State().Replaying = false;
  w->Paper().Layers->PushUndoFull(0);
  // Measures the record buffer of packet 0 before the key press; a larger size afterwards shows
  // the undo was recorded.
  const int32_t size = w->State().Packets[0].Buffer.DataSize();
  QTest::keyClick(w->Canvas(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_GT(w->State().Packets[0].Buffer.DataSize(), size);  // evUndo recorded
  EXPECT_FALSE(w->Paper().Layers->CanUndo(0));
}

// Any enabled leaf item must have at least one receiver for triggered; separators and submenu
// entries are skipped.
TEST_F(MenusTest, EveryItemHasAHandlerOrIsDisabled) {
  MakeToolWindows();
  main->NewCanvas(30, 30);
  QTest::qWait(1);
  for (const char* menu : {"File1", "Edit1", "Show1", "Window1", "NetworkItem", "Help1"}) {
    Open(menu);
    for (QAction* a : Menu(menu)->actions()) {
      if (a->isSeparator() || a->menu()) continue;
      // receivers() is protected: reach it through a member pointer of QObject.
      struct Peek : QObject {
        static int Receivers(QObject* o) {
          // Inside Peek, &Peek::receivers names the protected QObject::receivers, and the pointer
          // it yields has QObject type, so it can be called on any QObject such as the action.
          return (o->*(&Peek::receivers))(SIGNAL(triggered(bool)));
        }
      };
      EXPECT_TRUE(!a->isEnabled() || Peek::Receivers(a) > 0) << a->objectName().toStdString();
    }
  }
  // The network window exists: its item opens it.
  EXPECT_TRUE(Item("NetClientItem")->isEnabled());
}

TEST_F(MenusTest, WindowListNamesEachDocumentAndChecksTheActiveOne) {
  // b is created last, so it is the active document and its list entry is the checked one.
  TDrawWindow* a = main->NewCanvas(40, 30);
  TDrawWindow* b = main->NewCanvas(50, 30);
  QTest::qWait(1);
  Open("Window1");
  QAction* first = main->findChild<QAction*>("WindowListItem1");
  QAction* second = main->findChild<QAction*>("WindowListItem2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(main->findChild<QAction*>("WindowListItem3"), nullptr);
  EXPECT_TRUE(first->text().startsWith("&1 "));
  EXPECT_TRUE(first->text().contains(a->windowTitle()));
  EXPECT_FALSE(first->isChecked());
  EXPECT_TRUE(second->isChecked());
  // Triggering an entry activates that document, and reopening the menu moves the check mark to
  // it.
  first->trigger();
  EXPECT_EQ(main->ActiveDrawWindow(), a);
  // Opened again, the list is rebuilt, not appended to.
  Open("Window1");
  int listed = 0;
  for (QAction* item : Menu("Window1")->actions())
    if (item->objectName().startsWith("WindowListItem")) ++listed;
  EXPECT_EQ(listed, 2);
  EXPECT_TRUE(main->findChild<QAction*>("WindowListItem1")->isChecked());
  (void)b;
}

TEST_F(MenusTest, ArrangementsKeepOrFillSizesAndMinimiseFromTheLast) {
  std::vector<QMdiSubWindow*> subs;
  for (QSize s : {QSize(200, 150), QSize(260, 120), QSize(180, 170)}) {
    main->NewCanvas(s.width(), s.height());
    subs.push_back(main->MdiArea()->activeSubWindow());
  }
  std::vector<QSize> sizes;
  for (QMdiSubWindow* s : subs) sizes.push_back(s->size());
  // Cascade keeps every window's size and offsets window i by step on both axes, so the third one
  // sits at (2 * step, 2 * step).
  Item("WindowCascadeItem")->trigger();
  const int step = subs[1]->pos().x() - subs[0]->pos().x();
  EXPECT_GT(step, 0);
  for (size_t i = 0; i < subs.size(); ++i) {
    EXPECT_EQ(subs[i]->size(), sizes[i]);
    EXPECT_EQ(subs[i]->pos(), QPoint(step * int(i), step * int(i)));
  }

  // Tile gives every window the full viewport width and stacks them from the top with no gaps, so
  // their heights add up to the viewport height.
  Item("WindowTileItem")->trigger();
  const QSize space = main->MdiArea()->viewport()->size();
  int y = 0;
  for (QMdiSubWindow* s : subs) {
    EXPECT_EQ(s->geometry().left(), 0);
    EXPECT_EQ(s->width(), space.width());
    EXPECT_EQ(s->geometry().top(), y);
    y += s->height();
  }
  EXPECT_EQ(y, space.height());

  std::vector<int> order;
  QObject listening;  // goes before order does
  for (int i = 0; i < 3; ++i)
    QObject::connect(subs[i], &QMdiSubWindow::windowStateChanged, &listening,
                     [&order, i](Qt::WindowStates old, Qt::WindowStates now) {
                       // Only a change into the minimized state is counted, so further state
                       // changes of a window already minimized add nothing.
                       if ((now & Qt::WindowMinimized) && !(old & Qt::WindowMinimized))
                         order.push_back(i + 1);
                     });
  Item("WindowMinimizeItem")->trigger();
  // Windows are minimized from the last created to the first.
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  // The icons lie along the bottom, left to right.
  Item("WindowArrangeItem")->trigger();
  EXPECT_EQ(subs[0]->geometry().left(), 0);
  EXPECT_EQ(subs[0]->geometry().bottom(), space.height() - 1);
  EXPECT_GT(subs[1]->geometry().left(), subs[0]->geometry().left());
  EXPECT_EQ(subs[1]->geometry().bottom(), subs[0]->geometry().bottom());
}

TEST_F(MenusTest, ToolWindowItemsToggleShowAllAndDefaultPlaces) {
  MakeToolWindows();
  // All windows start hidden, so ToolWinItem is unchecked and the first trigger of ColorWinItem
  // shows Color; the second hides it again.
  for (auto& t : tools) t->hide();
  Open("Window1");
  EXPECT_FALSE(Item("ToolWinItem")->isChecked());
  Item("ColorWinItem")->trigger();
  Open("Window1");
  EXPECT_TRUE(Item("ColorWinItem")->isChecked());
  EXPECT_TRUE(tools[1]->isVisible());
  Item("ColorWinItem")->trigger();
  EXPECT_FALSE(tools[1]->isVisible());

  // Default places move hidden windows without showing them.
  placed.clear();
  // Every registered window is placed, in Brush, Color, Layer, Preview, Tools order, and none
  // becomes visible.
  Item("DefaultToolPosItem")->trigger();
  EXPECT_EQ(placed, (std::vector<ToolWindowId>{ToolWindowId::Brush, ToolWindowId::Color,
                                               ToolWindowId::Layer, ToolWindowId::Preview,
                                               ToolWindowId::Tools}));
  for (auto& t : tools) EXPECT_FALSE(t->isVisible());
  // By their outer sizes (a hidden window is placed with the frame the
  // shown ones have), so that none overlaps another or leaves the screen.
  const QRect screen(0, 0, 1280, 994);
  for (size_t i = 0; i < tools.size(); ++i) {
    const QRect outer(tools[i]->pos(), tools[i]->OuterSize());
    EXPECT_TRUE(screen.contains(outer)) << i;
    for (size_t j = 0; j < i; ++j)
      EXPECT_FALSE(outer.intersects(QRect(tools[j]->pos(), tools[j]->OuterSize()))) << i << j;
  }
  // Brush's outer rectangle ends exactly at the bottom right corner of the screen.
  EXPECT_EQ(tools[0]->pos() + QPoint(tools[0]->OuterSize().width(), tools[0]->OuterSize().height()),
            QPoint(1280, 994));
  // Color's bottom edge meets Brush's top edge, and Tools starts right below Preview's outer
  // height.
  EXPECT_EQ(tools[1]->pos().y() + tools[1]->OuterSize().height(), tools[0]->pos().y());
  EXPECT_EQ(tools[3]->pos(), QPoint(0, 40));
  EXPECT_EQ(tools[4]->pos(), QPoint(0, 40 + tools[3]->OuterSize().height()));

  // Show all leaves the toolbox hidden.
  Item("ShowAllToolItem")->trigger();
  for (auto& t : tools) EXPECT_EQ(t->isVisible(), t.get() != tools[4].get());
  Open("Window1");
  EXPECT_TRUE(Item("BrushWinItem")->isChecked());
  EXPECT_FALSE(Item("ToolWinItem")->isChecked());
}

TEST_F(MenusTest, ShowAllShowsInItsOrder) {
  std::vector<ToolWindowId> log;
  // Its empty SetDefaultPosition keeps placement out of the test; showEvent logs each window in
  // the order it is actually shown.
  class Recorder : public TToolWindow {
   public:
    Recorder(ProgramState& p, QWidget* f, ToolWindowId id, std::vector<ToolWindowId>& log)
        : TToolWindow(p, f, "TRecorder"), id_(id), log_(log) {
      p.SetToolWindow(id, this);
    }
    ~Recorder() override { Program().SetToolWindow(id_, nullptr); }
    void SetDefaultPosition() override {}

   protected:
    void showEvent(QShowEvent* e) override {
      TToolWindow::showEvent(e);
      log_.push_back(id_);
    }

   private:
    ToolWindowId id_;
    std::vector<ToolWindowId>& log_;
  };
  std::vector<std::unique_ptr<Recorder>> windows;
  // Windows are created in a different order from the one expected, so the log shows the order
  // Show all uses rather than creation order, and Tools is never shown.
  for (ToolWindowId id : {ToolWindowId::Tools, ToolWindowId::Layer, ToolWindowId::Preview,
                          ToolWindowId::Brush, ToolWindowId::Color})
    windows.push_back(std::make_unique<Recorder>(main->Program(), main.get(), id, log));
  Item("ShowAllToolItem")->trigger();
  EXPECT_EQ(log, (std::vector<ToolWindowId>{ToolWindowId::Color, ToolWindowId::Brush,
                                            ToolWindowId::Preview, ToolWindowId::Layer}));
}

TEST_F(MenusTest, HintLineShowsMenuAndToolWindowHints) {
  // The Korean interface, whatever the locale the tests run under.
  Item("JapaneseItem")->trigger();
  // The pointer on the Exit item of the File menu, opened from the bar.
  QMenu* file = Menu("File1");
  // Making the File menu's action active on the bar opens the menu the way a click would, and the
  // mouse move then makes Exit the active item, whose hint goes to the status bar.
  main->menuBar()->setActiveAction(file->menuAction());
  QTest::qWait(1);
  QAction* exit = Item("FileExitItem");
  QTest::mouseMove(file, file->actionGeometry(exit).center());
  QTest::qWait(1);
  EXPECT_EQ(file->activeAction(), exit);
  EXPECT_EQ(main->statusBar()->currentMessage(), QString::fromUtf8("프로그램을 종료합니다."));
  file->close();
  MakeToolWindows();
  auto* slider = new QLabel("bar", tools[0].get());
  // The hint belongs to the child label: entering the label shows it on the status bar, and
  // leaving clears the message.
  tools[0]->SetHint(slider, "Effect of the watercolour");
  tools[0]->show();
  QEvent enter(QEvent::Enter);
  QCoreApplication::sendEvent(slider, &enter);
  EXPECT_EQ(main->statusBar()->currentMessage(), "Effect of the watercolour");
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(slider, &leave);
  EXPECT_TRUE(main->statusBar()->currentMessage().isEmpty());
}

TEST_F(MenusTest, WebItemsOpenFixedSecureAddresses) {
  std::vector<QUrl> opened;
  // The opener is replaced, so the items only collect their addresses and open nothing.
  main->Windows().SetUrlOpener([&](const QUrl& url) { opened.push_back(url); });
  Item("NetHomepageItem")->trigger();
  Item("NetUploadItem")->trigger();
  Item("NetLatestItem")->trigger();
  ASSERT_EQ(opened.size(), 3u);
  // Every address is https with no query; the homepage path is the root, and the upload page is on
  // the same host.
  for (const QUrl& url : opened) {
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_TRUE(url.query().isEmpty());
  }
  EXPECT_EQ(opened[0].path(), "/");
  EXPECT_EQ(opened[1].path(), "/cgi/portraitRegister.cgi");
  EXPECT_EQ(opened[1].host(), opened[0].host());
}

TEST_F(MenusTest, WorkspaceDoubleClickOpensAndHelpAndPreferencesShow) {
  // A double click on empty workspace runs the open dialog, which the scripted prompts record and
  // cancel.
  QTest::mouseDClick(main->MdiArea()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
  QTest::qWait(5);
  ASSERT_EQ(prompts.Dialogs.size(), 1u);  // the open dialog (cancelled)
  // A double click on a document window is the window's own.
  TDrawWindow* w = main->NewCanvas(200, 150);
  QTest::qWait(1);
  // The centre of the document's subwindow frame, in viewport coordinates, so this double click
  // lands on the document rather than on the workspace.
  const QPoint inside = w->parentWidget()->geometry().center();
  QTest::mouseDClick(main->MdiArea()->viewport(), Qt::LeftButton, {}, inside);
  QTest::qWait(5);
  EXPECT_EQ(prompts.Dialogs.size(), 1u);

  // The help window is created on demand and shown without being modal.
  Item("N24")->trigger();
  ASSERT_NE(main->EzHelpWindow(), nullptr);
  EXPECT_TRUE(main->EzHelpWindow()->isVisible());
  EXPECT_FALSE(main->EzHelpWindow()->isModal());

  int runs = 0;
  // Replaces the dialog run, so no modal loop starts; the command must pass the main window's own
  // preferences window.
  main->RunEnvDialog = [&](TEnvWindow& dialog) {
    ++runs;
    EXPECT_EQ(&dialog, main->EnvWindow());
    return 0;
  };
  Item("EnvWinItem")->trigger();
  EXPECT_EQ(runs, 1);
}

}  // namespace
