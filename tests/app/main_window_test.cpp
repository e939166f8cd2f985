/*
 * Drives the main window built from options: its named menus and their texts, the window placement
 * read and written through settings, the worker-pool size, the one-time start-up on activation,
 * closing with its questions and the recovery file, tick modes, and the logout through
 * CommitSessionData and the session manager. Each window shares the fixture's scripted prompts,
 * memory settings and a temporary folder that holds the recovery file the tests create and check.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QMdiArea>
#include <QMenu>
#include <QSessionManager>
#include <QTemporaryDir>
#include <QTest>

#include "app/windows/draw_window.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/main_file_host.h"
#include "app/core/prompts.h"
#include "app/core/session_end.h"
#include "engine/worker_pool.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"

namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<TQVMain> Make() {
    MainWindowOptions o;
    o.prompts = &prompts;
    o.settings = &store;
    // The name the tests below create and check for in the folder.
    o.recoveryFile = dir.filePath("$$$tmp.wpb");
    o.cursorFolders = {dir.path()};
    return std::make_unique<TQVMain>(o);
  }
  QTemporaryDir dir;
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  FakeScreenMetrics metrics{1280, 1000};
  ScopedScreenMetrics scopedMetrics{metrics};
};

TEST_F(MainWindowTest, StartsWithNamedMenusThatLocalizeFinds) {
  auto w = Make();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  EXPECT_EQ(w->objectName(), "TQVMain");
  EXPECT_EQ(w->windowTitle(), "Quillorama1.1");
  EXPECT_TRUE(w->isMaximized());  // no stored values
  Localize(langEnglish);
  ASSERT_NE(w->findChild<QMenu*>("File1"), nullptr);
  EXPECT_EQ(w->findChild<QMenu*>("File1")->title(), "File(&F)");
  EXPECT_EQ(w->findChild<QAction*>("EventStopItem")->text(), "Stop event playing");
  // Every main-window row of the table names a component that exists.
  for (const WindowTextEntry& row : WindowTextTable()) {
    if (std::string(row.window) == "TQVMain" && row.component) {
      EXPECT_NE(w->findChild<QObject*>(row.component), nullptr) << row.component;
    }
  }
  // By now the window has recorded the running program's path under LastExecute.
  EXPECT_EQ(store.ReadString(kQuilloramaKey, "LastExecute").value_or(""),
            QCoreApplication::applicationFilePath().toStdString());
}

TEST_F(MainWindowTest, PlacementIsClampedOnReading) {
  struct Case {
    int left, top, width, height;
    int wantLeft, wantTop, wantWidth, wantHeight;
  } cases[] = {
      {-20, 10, 800, 600, 0, 10, 800, 600},
      {961, 751, 800, 600, 0, 0, 800, 600},
      {960, 750, 6000, 5001, 960, 750, 5000, 5000},
      {10, 10, 0, -5, 10, 10, 200, 150},  // a damaged size keeps a usable window
  };
  for (const Case& c : cases) {
    MemorySettingsStore s;
    s.WriteBool(kQuilloramaKey, "Maximized", false);
    s.WriteInteger(kQuilloramaKey, "WinLeft", c.left);
    s.WriteInteger(kQuilloramaKey, "WinTop", c.top);
    s.WriteInteger(kQuilloramaKey, "WinWidth", c.width);
    s.WriteInteger(kQuilloramaKey, "WinHeight", c.height);
    const MainWindowPlacement p = ReadMainWindowPlacement(s, 200, 150);
    EXPECT_FALSE(p.Maximized);
    EXPECT_EQ(p.Left, c.wantLeft);
    EXPECT_EQ(p.Top, c.wantTop);
    EXPECT_EQ(p.Width, c.wantWidth);
    EXPECT_EQ(p.Height, c.wantHeight);
  }
  MemorySettingsStore empty;
  // Nothing stored means maximised.
  EXPECT_TRUE(ReadMainWindowPlacement(empty, 200, 150).Maximized);
}

TEST_F(MainWindowTest, MaximisedCloseKeepsStoredBounds) {
  store.WriteInteger(kQuilloramaKey, "WinLeft", 77);
  // A maximised close writes only Maximized, so the earlier 77 stays; a normal close writes the
  // whole rectangle.
  WriteMainWindowPlacement(store, true, QRect(1, 2, 3, 4));
  EXPECT_EQ(store.ReadBool(kQuilloramaKey, "Maximized"), true);
  EXPECT_EQ(store.ReadInteger(kQuilloramaKey, "WinLeft"), 77);
  WriteMainWindowPlacement(store, false, QRect(5, 6, 700, 500));
  EXPECT_EQ(store.ReadInteger(kQuilloramaKey, "WinLeft"), 5);
  EXPECT_EQ(store.ReadInteger(kQuilloramaKey, "WinHeight"), 500);
}

TEST_F(MainWindowTest, SettingsRoundTripThroughClose) {
  store.WriteBool(kQuilloramaKey, "EventWait", true);
  store.WriteBool(kQuilloramaKey, "Japanese", false);
  store.WriteBool(kQuilloramaKey, "Maximized", false);
  store.WriteInteger(kQuilloramaKey, "WinLeft", 30);
  store.WriteInteger(kQuilloramaKey, "WinTop", 40);
  store.WriteInteger(kQuilloramaKey, "WinWidth", 640);
  store.WriteInteger(kQuilloramaKey, "WinHeight", 480);
  {
    auto w = Make();
    // Values stored before construction are read by it and show in the menu checks.
    EXPECT_TRUE(w->Loop.EventWait);
    EXPECT_TRUE(w->findChild<QAction*>("EventWaitItem")->isChecked());
    w->AppActivate();
    // "Japanese" stored as false means English once AppActivate applies it.
    EXPECT_EQ(CurrentLanguage(), langEnglish);
    EXPECT_TRUE(w->findChild<QAction*>("EnglishItem")->isChecked());
    EXPECT_FALSE(w->findChild<QAction*>("JapaneseItem")->isChecked());
    w->findChild<QAction*>("EventWaitItem")->trigger();  // off
    w->findChild<QAction*>("JapaneseItem")->trigger();
    // With no documents the close asks nothing and succeeds, writing the toggled values back.
    EXPECT_TRUE(w->close());
  }
  EXPECT_EQ(store.ReadBool(kQuilloramaKey, "EventWait"), false);
  EXPECT_EQ(store.ReadBool(kQuilloramaKey, "Japanese"), true);
  EXPECT_EQ(store.ReadBool(kQuilloramaKey, "Maximized"), false);
  // The stored size comes back unchanged after a normal close.
  EXPECT_EQ(store.ReadInteger(kQuilloramaKey, "WinWidth"), 640);
}

// The stored thread count sizes the worker pool; 0 (or none) is one thread
// per core the program may run on.
TEST_F(MainWindowTest, WorkerThreadsSettingSizesThePool) {
  // SetWorkerThreadCount(0) yields the automatic count to compare with; each Make reads
  // WorkerThreads and resizes the pool, and its window is dropped at once.
  SetWorkerThreadCount(0);
  const int automatic = WorkerThreadCount();
  store.WriteInteger(kQuilloramaKey, "WorkerThreads", 3);
  Make();
  EXPECT_EQ(WorkerThreadCount(), 3);
  store.WriteInteger(kQuilloramaKey, "WorkerThreads", 0);
  Make();
  EXPECT_EQ(WorkerThreadCount(), automatic);
}

TEST_F(MainWindowTest, DeferredStartUpRunsOnceEvenWhenReactivatedInsideItsBox) {
  QFile f(dir.filePath("$$$tmp.wpb"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  // A leftover recovery file makes the start-up tell TxtRecoveryNotice and open it once.
  auto w = Make();
  int opens = 0;
  w->SetFileOpener([&](TQVMain&, const QString&) -> TDrawWindow* {
    ++opens;
    return nullptr;
  });
  // Deactivating and reactivating inside that notice must not start the start-up work again: one
  // notice and one open.
  prompts.DuringInform = [&] {
    w->AppDeactivate();
    w->AppActivate();
  };
  w->AppActivate();
  ASSERT_EQ(prompts.Notices.size(), 1u);
  EXPECT_EQ(prompts.Notices[0], LocalizedTexts().TxtRecoveryNotice);
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(w->Program().ToolsVisible);
  EXPECT_TRUE(w->IsAppActive());
  // Active gives the timer tick; deactivating turns it off and closes the tablet.
  EXPECT_EQ(w->Driver().CurrentMode(), TTickDriver::Mode::Timer);
  w->AppDeactivate();
  EXPECT_EQ(w->Driver().CurrentMode(), TTickDriver::Mode::Off);
  EXPECT_FALSE(w->Program().Tablet.IsOpen());
  // A repaint while inactive does not restart the tick.
  w->SetTickMode(true);
  EXPECT_EQ(w->Driver().CurrentMode(), TTickDriver::Mode::Off);
  w->AppActivate();
  // Reactivating reopens the tablet but shows no second notice.
  EXPECT_TRUE(w->Program().Tablet.IsOpen());
  EXPECT_EQ(prompts.Notices.size(), 1u);
}

TEST_F(MainWindowTest, FilesHandedOverBeforeStartUpWaitForIt) {
  auto w = Make();
  QStringList opened;
  w->SetFileOpener([&](TQVMain&, const QString& p) -> TDrawWindow* {
    opened << p;
    return nullptr;
  });
  // The hand-over shows the window; the start-up work then runs from a timer
  // even though no window manager activates the program, and opens the file
  // after the texts are set.
  w->OpenOutsideFile("/a/b.wpb");
  // The path is only queued until start-up has run.
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(w->FirstActivate);
  QTest::qWait(20);
  // After 20 ms of event loop the timer-driven start-up has run.
  EXPECT_FALSE(w->FirstActivate);
  EXPECT_FALSE(LocalizedTexts().TxtCloseApp.isEmpty());
  w->AppActivate();
  EXPECT_EQ(opened, QStringList{"/a/b.wpb"});
  // Once start-up is done, a handed-over file opens from the event loop without another
  // activation.
  w->OpenOutsideFile("/c.bmp");
  QTest::qWait(10);
  EXPECT_EQ(opened, (QStringList{"/a/b.wpb", "/c.bmp"}));
}

TEST_F(MainWindowTest, ClosingAsksOnlyWithDocumentsAndDeletesRecoveryFile) {
  auto w = Make();
  w->AppActivate();
  QFile f(dir.filePath("$$$tmp.wpb"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  w->AddDrawWindow(std::make_unique<TDrawWindow>(w->Program()));
  // Declining the close question keeps the window, its document and the recovery file.
  prompts.Answers = {false};
  EXPECT_FALSE(w->close());
  ASSERT_EQ(prompts.Questions.size(), 1u);
  EXPECT_EQ(prompts.Questions[0], LocalizedTexts().TxtCloseApp);
  EXPECT_EQ(w->DrawWindows().size(), 1u);
  EXPECT_TRUE(QFile::exists(dir.filePath("$$$tmp.wpb")));
  prompts.Answers = {true};
  EXPECT_TRUE(w->close());
  EXPECT_EQ(prompts.Questions.size(), 2u);  // the document closed without its own question
  EXPECT_TRUE(w->DrawWindows().empty());
  // The close that goes through removes the recovery file.
  EXPECT_FALSE(QFile::exists(dir.filePath("$$$tmp.wpb")));
}

TEST_F(MainWindowTest, ClosingWithoutDocumentsAsksNothing) {
  auto w = Make();
  w->AppActivate();
  EXPECT_TRUE(w->close());
  EXPECT_TRUE(prompts.Questions.empty());
}

TEST_F(MainWindowTest, ReplayingDocumentChoosesTheIdleDrive) {
  auto w = Make();
  w->AppActivate();
  TDrawWindow* d = w->NewCanvas(32, 32);
  ASSERT_NE(d, nullptr);
  // The drive follows the documents: any replaying one gives the idle drive, none gives the timer,
  // and false turns it off.
  w->SetTickMode(true);
  EXPECT_EQ(w->Driver().CurrentMode(), TTickDriver::Mode::Timer);
  d->State().Replaying = true;
  w->SetTickMode(true);
  EXPECT_EQ(w->Driver().CurrentMode(), TTickDriver::Mode::Idle);
  d->State().Replaying = false;
  w->SetTickMode(true);
  EXPECT_EQ(w->Driver().CurrentMode(), TTickDriver::Mode::Timer);
  w->SetTickMode(false);
  EXPECT_EQ(w->Driver().CurrentMode(), TTickDriver::Mode::Off);
  // Widths of 0 and 6400 are refused with null.
  EXPECT_EQ(w->NewCanvas(0, 10), nullptr);
  EXPECT_EQ(w->NewCanvas(6400, 10), nullptr);
  // Lets the close pass its question about the open document.
  prompts.Answers = {true};
  w->close();
}

}  // namespace

namespace {

// The logout's request as the session manager makes it, through the
// application's own session manager object; on the offscreen platform it
// may not ask anybody.
void RequestCommitDataWithoutQuestions() {
  // The application's own session manager must exist and must refuse interaction, so the handler
  // has to decide without asking anyone.
  QSessionManager* m = qApp->findChild<QSessionManager*>();
  ASSERT_NE(m, nullptr);
  ASSERT_FALSE(m->allowsInteraction());
  emit qApp->commitDataRequest(*m);
}

TEST_F(MainWindowTest, LogoutAsksAboutEachChangedPictureAndCancelKeepsTheSession) {
  auto w = Make();
  w->AppActivate();
  TDrawWindow* a = w->NewCanvas(32, 32);
  TDrawWindow* b = w->NewCanvas(32, 32);
  TDrawWindow* saved = w->NewCanvas(32, 32);
  ASSERT_TRUE(a && b && saved);
  // A record in the first packet marks a and b changed; saved gets none, so it is never asked
  // about.
  a->State().Packets[0].AddClearLayer(0);
  b->State().Packets[0].AddClearLayer(0);
  const QString recovery = dir.filePath("$$$tmp.wpb");
  QFile f(recovery);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();

  // Cancel at the second picture: the logout is cancelled, nothing goes.
  prompts.SaveAnswers = {SaveAnswer::Discard, SaveAnswer::Cancel};
  EXPECT_FALSE(w->CommitSessionData(true));
  EXPECT_EQ(prompts.SaveQuestions.size(), 2u);
  EXPECT_EQ(w->DrawWindows().size(), 3u);
  EXPECT_TRUE(a->HasUnsavedChanges());
  EXPECT_TRUE(b->HasUnsavedChanges());
  EXPECT_TRUE(QFile::exists(recovery));
  // After a cancelled logout a close asks again as Exit does.
  prompts.SaveAnswers = {SaveAnswer::Cancel};
  EXPECT_FALSE(w->close());
  // Two questions from the logout plus one from the close.
  EXPECT_EQ(prompts.SaveQuestions.size(), 3u);

  // Both let go of: the logout goes on, and the close that ends the session
  // asks nothing more.
  prompts.SaveAnswers = {SaveAnswer::Discard, SaveAnswer::Discard};
  EXPECT_TRUE(w->CommitSessionData(true));
  // Two more questions make five; after a logout that went through, the close asks neither save
  // nor close questions.
  EXPECT_EQ(prompts.SaveQuestions.size(), 5u);
  const size_t questions = prompts.Questions.size();
  EXPECT_TRUE(w->close());
  EXPECT_EQ(prompts.SaveQuestions.size(), 5u);
  EXPECT_EQ(prompts.Questions.size(), questions);
  EXPECT_TRUE(w->DrawWindows().empty());
  EXPECT_FALSE(QFile::exists(recovery));
}

TEST_F(MainWindowTest, LogoutAnsweredThenPaintedOnAsksAgainAtTheClose) {
  auto w = Make();
  w->AppActivate();
  TDrawWindow* a = w->NewCanvas(32, 32);
  ASSERT_NE(a, nullptr);
  a->State().Packets[0].AddClearLayer(0);
  prompts.SaveAnswers = {SaveAnswer::Discard};
  EXPECT_TRUE(w->CommitSessionData(true));
  // The logout was cancelled elsewhere; the user goes on painting.
  a->State().Packets[0].AddClearLayer(0);
  prompts.SaveAnswers = {SaveAnswer::Cancel};
  EXPECT_FALSE(w->close());
  EXPECT_EQ(prompts.SaveQuestions.size(), 2u);
  prompts.SaveAnswers = {SaveAnswer::Discard};
  EXPECT_TRUE(w->close());
}

// Nobody may be asked: the unsaved pictures become recovery files (the
// active one the first), the saved one none, and the close that ends the
// session keeps them for the next start.
TEST_F(MainWindowTest, LogoutWithoutQuestionsKeepsTheUnsavedPicturesForTheNextStart) {
  auto w = Make();
  MemorySettingsStore settings;
  // The wiring gets its own store, apart from the window's settings.
  ProgramWiring wiring(*w, settings, prompts);
  w->AppActivate();
  TDrawWindow* a = w->NewCanvas(40, 30);
  TDrawWindow* saved = w->NewCanvas(50, 30);
  TDrawWindow* b = w->NewCanvas(60, 30);
  ASSERT_TRUE(a && b && saved);
  a->State().Packets[0].AddClearLayer(0);
  b->State().Packets[0].AddClearLayer(0);
  const QString recovery = dir.filePath("$$$tmp.wpb");
  // A third file left by an earlier session holds nothing unsaved now.
  QFile stale(RecoveryFileNumber(recovery, 3));
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  RequestCommitDataWithoutQuestions();
  EXPECT_TRUE(prompts.SaveQuestions.empty());
  // The active picture, b, made last, takes the plain name and a takes number 2.
  ASSERT_EQ(ExistingRecoveryFiles(recovery),
            (QStringList{recovery, RecoveryFileNumber(recovery, 2)}));
  EXPECT_TRUE(w->close());
  EXPECT_TRUE(prompts.SaveQuestions.empty());
  EXPECT_TRUE(prompts.Questions.empty());
  EXPECT_EQ(ExistingRecoveryFiles(recovery).size(), 2);

  // The next start offers both, the active one first.
  ScriptedPrompts nextPrompts;
  MainWindowOptions o;
  o.prompts = &nextPrompts;
  o.settings = &store;
  o.recoveryFile = recovery;
  o.cursorFolders = {dir.path()};
  TQVMain next(o);
  ProgramWiring nextWiring(next, settings, nextPrompts);
  next.AppActivate();
  ASSERT_EQ(nextPrompts.Notices.size(), 1u);
  const std::vector<TDrawWindow*> docs = next.DrawWindows();
  ASSERT_EQ(docs.size(), 2u);
  // Opened in that order: 60 wide is b, 40 wide is a.
  EXPECT_EQ(docs[0]->Paper().Width(), 60);
  EXPECT_EQ(docs[1]->Paper().Width(), 40);
  for (TDrawWindow* d : docs) {
    // Recovered pictures carry no file name and count as unsaved.
    EXPECT_EQ(d->Paper().FileName, "NONAME");
    EXPECT_TRUE(d->HasUnsavedChanges());
  }
  nextPrompts.SaveAnswers = {SaveAnswer::Discard, SaveAnswer::Discard};
  EXPECT_TRUE(next.close());
  // Discarding both at the close removes every recovery file.
  EXPECT_TRUE(ExistingRecoveryFiles(recovery).isEmpty());
}

}  // namespace
