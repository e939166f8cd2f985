// The program as a person uses it: the menus, the dialogs (answered through
// the scripted prompts) and the mouse, on a main window wired as the program
// wires it.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QDropEvent>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "app/canvas_dialogs.h"
#include "app/draw_window.h"
#include "app/localization.h"
#include "app/main_file_host.h"
#include "app/main_window.h"
#include "app/prompts.h"
#include "engine/layer_stack.h"
#include "engine/picture_files.h"
#include "platform/key_state.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"

namespace {

class ProgramRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainWindowOptions o;
    o.prompts = &prompts;
    o.settings = &store;
    o.recoveryFile = dir.filePath("$$$tmp.wpb");
    o.cursorFolders = {dir.path()};
    main = std::make_unique<TQVMain>(o);
    main->ForegroundQuery = [] { return true; };
    wiring = std::make_unique<ProgramWiring>(*main, store, prompts);
    wiring->Host().PlaybackScaleQuery = [] { return std::optional<double>(1.0); };
    main->resize(900, 700);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    main->AppActivate();
    main->Program().CurrentStroke.SetKind(bkPen);
    main->Program().CurrentStroke.SetWidth(4);
    main->Program().CurrentStroke.SetColor(0x2040C0);
  }
  void TearDown() override {
    prompts.Answers = {true};
    if (main) main->close();
    wiring.reset();
  }

  void Trigger(const char* item) {
    QAction* a = main->findChild<QAction*>(item);
    ASSERT_NE(a, nullptr) << item;
    a->trigger();
  }
  // File/New with the sizes typed into the dialog and OK pressed.
  TDrawWindow* NewCanvasThroughMenu(int width, int height) {
    wiring->RunDialog = [&](QDialog& dialog) {
      auto& d = static_cast<TNewWindow&>(dialog);
      d.EditWidth->setValue(width);
      d.EditHeight->setValue(height);
      d.BitBtn1->click();
      return d.result();
    };
    Trigger("FileNewItem");
    return main->ActiveDrawWindow();
  }
  void Drag(TDrawWindow* w, std::initializer_list<QPoint> path) {
    auto client = [w](QPoint p) {
      int32_t x = p.x(), y = p.y();
      w->View().PaperToScreen(w->ClientWidth(), w->ClientHeight(), x, y);
      return QPoint(x, y);
    };
    QWidget* canvas = w->Canvas();
    QTest::mousePress(canvas, Qt::LeftButton, {}, client(*path.begin()));
    for (QPoint p : path) QTest::mouseMove(canvas, client(p));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, client(*std::prev(path.end())));
  }
  void CloseActive() {
    prompts.Answers = {true};
    Trigger("FileCloseItem");
    QTest::qWait(10);
  }
  static std::vector<TPixel> Pixels(TDrawWindow* w) {
    std::vector<TPixel> out;
    TBlockImage& layer = *w->Paper().Layers->GetLayerImage(0);
    for (int y = 0; y < w->Paper().Height(); ++y)
      for (int x = 0; x < w->Paper().Width(); ++x) out.push_back(layer.GetPixel(x, y) & 0xFFFFFF);
    return out;
  }
  static QByteArray Stream(TDrawWindow* w) {
    const TMyMemory& m = w->State().Packets[0].Buffer;
    return QByteArray(reinterpret_cast<const char*>(m.Memory()), m.DataSize());
  }

  QTemporaryDir dir;
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  FakeScreenMetrics metrics{1280, 1000};
  ScopedScreenMetrics scopedMetrics{metrics};
  KeyTable keys;
  ScopedKeyState scopedKeys{keys};
  std::unique_ptr<TQVMain> main;
  std::unique_ptr<ProgramWiring> wiring;
};

TEST_F(ProgramRoundTripTest, NewStrokeSaveCloseOpenKeepsPixelsAndHistory) {
  TDrawWindow* w = NewCanvasThroughMenu(120, 90);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Paper().Width(), 120);
  EXPECT_EQ(w->Paper().Height(), 90);
  // The preview was sized to the document, not left at its tiny default.
  EXPECT_EQ(w->Paper().PreviewImage.Width(), 200);
  EXPECT_EQ(w->Paper().PreviewImage.Height(), 150);
  // The view shows the document in its middle, not the margin around it.
  int32_t cx = w->ClientWidth() / 2, cy = w->ClientHeight() / 2;
  w->ClientToPaper(cx, cy);
  EXPECT_NEAR(cx, 60, 2);
  EXPECT_NEAR(cy, 45, 2);

  Drag(w, {{10, 20}, {11, 21}, {12, 22}, {30, 40}, {60, 50}, {90, 70}});
  const std::vector<TPixel> painted = Pixels(w);
  const QByteArray history = Stream(w);
  ASSERT_NE(painted, std::vector<TPixel>(painted.size(), painted[0])) << "the stroke painted";

  const QString file = dir.filePath("drawing.wpb");
  prompts.FileAnswers = {file};
  Trigger("FileSaveAsItem");
  ASSERT_TRUE(QFile::exists(file));
  EXPECT_EQ(prompts.LastNotice(), LocalizedTexts().TxtSavedImage);
  CloseActive();
  EXPECT_TRUE(main->DrawWindows().empty());

  prompts.FileAnswers = {file};
  Trigger("FileOpenItem");
  TDrawWindow* opened = main->ActiveDrawWindow();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(QString::fromStdString(opened->Paper().FileName), file);
  EXPECT_EQ(Pixels(opened), painted);
  // The history comes back whole, recording going on behind it.
  EXPECT_TRUE(Stream(opened).startsWith(history));
  EXPECT_EQ(opened->Paper().PreviewImage.Width(), 200);
}

TEST_F(ProgramRoundTripTest, ExportedEventsReplayThroughTheTickToTheSamePixels) {
  TDrawWindow* w = NewCanvasThroughMenu(100, 80);
  ASSERT_NE(w, nullptr);
  Drag(w, {{5, 5}, {6, 6}, {7, 8}, {40, 30}, {95, 75}});
  Drag(w, {{90, 10}, {89, 11}, {88, 12}, {50, 40}, {10, 70}});
  const std::vector<TPixel> painted = Pixels(w);

  const QString file = dir.filePath("drawing.wpe");
  prompts.FileAnswers = {file};
  Trigger("EventExportItem");
  ASSERT_TRUE(QFile::exists(file));
  CloseActive();

  prompts.FileAnswers = {file};
  Trigger("EventImportItem");
  TDrawWindow* replay = main->ActiveDrawWindow();
  ASSERT_NE(replay, nullptr);
  EXPECT_TRUE(replay->State().Replaying);
  EXPECT_EQ(main->Driver().CurrentMode(), TTickDriver::Mode::Idle);
  for (int i = 0; i < 10000 && replay->State().Replaying; ++i) main->Loop.Tick();
  EXPECT_FALSE(replay->State().Replaying);
  EXPECT_EQ(Pixels(replay), painted);
  EXPECT_EQ(main->Driver().CurrentMode(), TTickDriver::Mode::Timer);
}

TEST_F(ProgramRoundTripTest, MissingFilesAndUnknownFormatsAreToldAndOpenNothing) {
  const TLocalizedTexts& t = LocalizedTexts();
  QFile junk(dir.filePath("junk.wpb"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a document at all");
  junk.close();
  const struct {
    QString file;
    QString message;
  } cases[] = {
      {dir.filePath("missing.wpb"), t.TxtCannotFindFile},
      {dir.filePath("missing.bmp"), t.TxtCannotFindFile},
      {dir.filePath("junk.wpb"), t.TxtUnknownFormat},
  };
  for (const auto& c : cases) {
    prompts.FileAnswers = {c.file};
    prompts.Warnings.clear();
    Trigger("FileOpenItem");
    ASSERT_EQ(prompts.Warnings.size(), 1u) << c.file.toStdString();
    EXPECT_EQ(prompts.Warnings[0], c.message) << c.file.toStdString();
    EXPECT_TRUE(main->DrawWindows().empty());
  }

  // An event file that is no sound stream is refused before any window.
  QFile events(dir.filePath("junk.wpe"));
  ASSERT_TRUE(events.open(QIODevice::WriteOnly));
  events.write("\x05\x00garbage");
  events.close();
  prompts.FileAnswers = {events.fileName()};
  prompts.Warnings.clear();
  Trigger("EventImportItem");
  ASSERT_EQ(prompts.Warnings.size(), 1u);
  EXPECT_EQ(prompts.Warnings[0], t.TxtDangerousData);
  EXPECT_TRUE(main->DrawWindows().empty());
}

TEST_F(ProgramRoundTripTest, APictureOpensAsOneLayerWithItsEventsMarkedBroken) {
  TPX picture(30, 20);
  picture.Fill(0xFFFFFFFF);
  picture.FillRect(3, 4, 5, 6, 0xFF806040);
  const QString file = dir.filePath("picture.bmp");
  ASSERT_TRUE(SaveToBMPFile(picture, std::filesystem::path(file.toStdString())));
  prompts.FileAnswers = {file};
  prompts.Answers = {true};  // no event export afterwards: go on
  Trigger("FileOpenItem");
  TDrawWindow* w = main->ActiveDrawWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Paper().Width(), 30);
  EXPECT_EQ(w->Paper().Height(), 20);
  EXPECT_TRUE(w->Paper().EventBroken);
  const TBlockImage& layer = *w->Paper().Layers->GetLayerImage(0);
  EXPECT_EQ(layer.GetPixel(4, 5) & 0xFFFFFF, 0x806040u);
  EXPECT_EQ(layer.GetPixel(20, 15) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(ProgramRoundTripTest, HandedOverAndDroppedFilesOpenAndTheRecoveryWriteRoundTrips) {
  TDrawWindow* w = NewCanvasThroughMenu(64, 48);
  ASSERT_NE(w, nullptr);
  Drag(w, {{5, 5}, {6, 6}, {7, 7}, {50, 40}});
  const std::vector<TPixel> painted = Pixels(w);
  main->SaveRecovery(w->State());
  ASSERT_TRUE(QFile::exists(main->RecoveryFile()));

  // A copy under a name the program opens from outside, as a second copy of
  // the program would hand it over.
  const QString copy = dir.filePath("handed.wpb");
  ASSERT_TRUE(QFile::copy(main->RecoveryFile(), copy));
  main->OpenOutsideFile(copy);
  QTest::qWait(20);
  ASSERT_EQ(main->DrawWindows().size(), 2u);
  EXPECT_EQ(Pixels(main->ActiveDrawWindow()), painted);

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(copy)});
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(main.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(main.get(), &drop);
  QTest::qWait(20);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(main->DrawWindows().size(), 3u);
}

TEST_F(ProgramRoundTripTest, ShortcutKeysFromTheDrawingWindowReachTheMainWindow) {
  TDrawWindow* w = NewCanvasThroughMenu(64, 48);
  ASSERT_NE(w, nullptr);
  const double before = w->View().GetScale();
  QTest::keyClick(w->Canvas(), Qt::Key_F5);
  EXPECT_GT(w->View().GetScale(), before);
  QTest::keyClick(w->Canvas(), Qt::Key_H);
  EXPECT_EQ(main->Program().ToolMode.ToolType, TToolType::ttHand);

  Drag(w, {{5, 5}, {6, 6}, {7, 7}, {50, 40}});
  QTest::keyClick(w->Canvas(), Qt::Key_B);
  Drag(w, {{5, 5}, {6, 6}, {7, 7}, {50, 40}});
  QTest::keyClick(w->Canvas(), Qt::Key_Delete);
  EXPECT_EQ(Pixels(w), std::vector<TPixel>(64 * 48, Pixels(w)[0]));
}

TEST_F(ProgramRoundTripTest, TheCanvasSizeDialogResizesTheDocumentAndItsPreview) {
  TDrawWindow* w = NewCanvasThroughMenu(64, 48);
  ASSERT_NE(w, nullptr);
  wiring->RunDialog = [](QDialog& dialog) {
    auto& d = static_cast<TSizeWindow&>(dialog);
    d.EditWidth->setValue(80);
    d.EditHeight->setValue(40);
    d.BitBtn1->click();
    return d.result();
  };
  Trigger("PaperResizeItem");
  EXPECT_EQ(w->Paper().Width(), 80);
  EXPECT_EQ(w->Paper().Height(), 40);
  EXPECT_EQ(w->Paper().PreviewImage.Width(), 200);
  EXPECT_EQ(w->Paper().PreviewImage.Height(), 100);

  // Cancelled: nothing changes.
  wiring->RunDialog = [](QDialog&) { return int(QDialog::Rejected); };
  Trigger("PaperResizeItem");
  EXPECT_EQ(w->Paper().Width(), 80);
}

TEST(ProgramRecovery, TheRecoveryFileIsOfferedAtStartAndOpensAsNoname) {
  QTemporaryDir dir;
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  FakeScreenMetrics metrics{1280, 1000};
  ScopedScreenMetrics scopedMetrics{metrics};
  MainWindowOptions o;
  o.prompts = &prompts;
  o.settings = &store;
  o.recoveryFile = dir.filePath("$$$tmp.wpb");
  o.cursorFolders = {dir.path()};
  std::vector<TPixel> painted;
  {
    // A session that wrote its recovery file and never closed.
    TQVMain first(o);
    ProgramWiring wiring(first, store, prompts);
    TDrawWindow* w = first.NewCanvas(40, 30);
    ASSERT_NE(w, nullptr);
    w->Paper().Layers->GetLayerImage(0)->FillRect(5, 5, 10, 10, 0x123456);
    w->Paper().FileName = "kept.wpb";
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        painted.push_back(w->Paper().Layers->GetLayerImage(0)->GetPixel(x, y) & 0xFFFFFF);
    first.SaveRecovery(w->State());
    for (TDrawWindow* d : first.DrawWindows()) d->DestroyDocument();
  }
  ASSERT_TRUE(QFile::exists(o.recoveryFile));

  TQVMain main(o);
  ProgramWiring wiring(main, store, prompts);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  main.AppActivate();
  ASSERT_FALSE(prompts.Notices.empty());
  EXPECT_EQ(prompts.Notices[0], QString::fromUtf8(TQVMain::kRecoveryNotice));
  TDrawWindow* w = main.ActiveDrawWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Paper().FileName, "NONAME");
  std::vector<TPixel> back;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      back.push_back(w->Paper().Layers->GetLayerImage(0)->GetPixel(x, y) & 0xFFFFFF);
  EXPECT_EQ(back, painted);
  prompts.Answers = {true};
  main.close();
  // A clean exit leaves no recovery file behind.
  EXPECT_FALSE(QFile::exists(o.recoveryFile));
}

}  // namespace
