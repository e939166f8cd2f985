// The program as a person uses it: the menus, the dialogs (answered through
// the scripted prompts) and the mouse, on a main window wired as the program
// wires it.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "app/windows/canvas_dialogs.h"
#include "app/windows/draw_window.h"
#include "app/windows/layer_window.h"
#include "app/core/localization.h"
#include "app/main_file_host.h"
#include "app/windows/file_menu.h"
#include "app/main_window.h"
#include "app/core/prompts.h"
#include "app/support/menu_input.h"
#include "app/support/stored_files.h"
#include "engine/document_file.h"
#include "engine/event_codes.h"
#include "engine/event_packet.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/picture_files.h"
#include "platform/key_state.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"

namespace {

std::filesystem::path Fs(const QString& path) {
  return std::filesystem::path(path.toStdString());
}

// A picture as rows of colours (low 24 bits), top row first.
using Picture = std::vector<TPixel>;

Picture PictureOf(const TPX& image) {
  Picture out;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) out.push_back(image.GetPixel(x, y) & 0xFFFFFF);
  return out;
}

// What a file holds, as Qt's own reader sees it.
Picture PictureInFile(const QString& path) {
  const QImage image(path);
  Picture out;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) out.push_back(image.pixel(x, y) & 0xFFFFFF);
  return out;
}

// What the window shows of its document: every document pixel's colour
// where the view puts it on the screen.
Picture ShownPicture(TDrawWindow* w) {
  QCoreApplication::processEvents();
  const QImage& image = w->Surface().Image();
  Picture out;
  for (int y = 0; y < w->Paper().Height(); ++y)
    for (int x = 0; x < w->Paper().Width(); ++x) {
      int32_t cx = x, cy = y;
      w->View().PaperToScreen(w->ClientWidth(), w->ClientHeight(), cx, cy);
      out.push_back(image.valid(cx, cy) ? image.pixel(cx, cy) & 0xFFFFFF : 0xBAD0BAD);
    }
  return out;
}

// A picture with something in every part: a gradient and a block.
TPX TestPicture(int w, int h) {
  TPX p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.SetPixel(x, y,
                 0xFF000000u | uint32_t(x * 255 / w) << 16 | uint32_t(y * 255 / h) << 8 | 0x40);
  p.FillRect(w / 4, h / 4, w / 3, h / 3, 0xFF2030E0);
  return p;
}

QMdiSubWindow* FrameOf(TDrawWindow* w) {
  return qobject_cast<QMdiSubWindow*>(w->parentWidget());
}

class ProgramRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }
  // The program started (with a file on its command line), and ended.
  void Start(const QString& commandLine = {}) {
    MainWindowOptions o;
    o.prompts = &prompts;
    o.settings = &store;
    o.recoveryFile = RecoveryFile();
    o.cursorFolders = {dir.path()};
    o.commandLineFile = commandLine;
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
  void Stop() {
    prompts.Answers = {true};
    if (main) main->close();
    wiring.reset();
    main.reset();
  }
  QString RecoveryFile() const { return dir.filePath("$$$tmp.wpb"); }

  void Trigger(const char* item) { TriggerMenuItem(*main, item); }
  TDrawWindow* NewCanvasThroughMenu(int width, int height) {
    return ::NewCanvasThroughMenu(*main, *wiring, width, height);
  }
  void Drag(TDrawWindow* w, std::initializer_list<QPoint> path) { DragOnPaper(w, path); }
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
  // What the user checks after an open: the window shows the picture, the
  // eyedropper picks its colours, and a copy saved as BMP holds it.
  void ExpectShownAndExported(TDrawWindow* w, const Picture& expected, const char* path) {
    SCOPED_TRACE(path);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(expected.size(), size_t(w->Paper().Width()) * size_t(w->Paper().Height()));
    EXPECT_EQ(ShownPicture(w), expected);
    int32_t cx = w->Paper().Width() / 2, cy = w->Paper().Height() / 2;
    const TPixel middle = expected[size_t(cy) * size_t(w->Paper().Width()) + size_t(cx)];
    w->View().PaperToScreen(w->ClientWidth(), w->ClientHeight(), cx, cy);
    ASSERT_TRUE(w->PickColor(cx, cy, false));
    EXPECT_EQ(main->Program().CurrentStroke.Color & 0xFFFFFF, middle);
    const QString copy = dir.filePath(QStringLiteral("copy-%1.bmp").arg(copies++));
    prompts.FileAnswers = {copy};
    Trigger("FileSaveCopyItem");
    EXPECT_EQ(PictureInFile(copy), expected);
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
  int copies = 0;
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
  // Written beside the window.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !wiring->RecoveryWriting(); }, 60000));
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

  // A chord carries its modifiers in its own event: Ctrl+= zooms although
  // the key state no longer holds Ctrl (a quick press is over by then).
  const double at = w->View().GetScale();
  QTest::keyClick(w->Canvas(), Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_GT(w->View().GetScale(), at);
}

TEST_F(ProgramRoundTripTest, AToolKeyTakesTheOldToolsRubberBandOffTheWindow) {
  TDrawWindow* w = NewCanvasThroughMenu(64, 48);
  ASSERT_NE(w, nullptr);
  auto client = [w](int32_t x, int32_t y) {
    w->View().PaperToScreen(w->ClientWidth(), w->ClientHeight(), x, y);
    return QPoint(x, y);
  };
  main->Program().ToolMode.SetTool(TToolType::ttPolygon);
  w->Redraw();
  const QImage clean = w->Surface().Image().copy();
  QTest::mouseClick(w->Canvas(), Qt::LeftButton, {}, client(10, 10));
  QTest::mouseMove(w->Canvas(), client(50, 40));
  ASSERT_NE(w->Surface().Image(), clean) << "the band is drawn";
  QTest::keyClick(w->Canvas(), Qt::Key_B);
  EXPECT_EQ(main->Program().ToolMode.ToolType, TToolType::ttPen);
  EXPECT_EQ(w->Surface().Image(), clean);
}

// Shift picks what is shown under the cursor, Ctrl+Shift the current
// layer's own pixel; a cursor off the picture picks its nearest pixel.
TEST_F(ProgramRoundTripTest, ShiftAndCtrlShiftPickTheCompositeAndTheLayer) {
  TDrawWindow* w = NewCanvasThroughMenu(64, 48);
  ASSERT_NE(w, nullptr);
  TLayerMng& layers = *w->Paper().Layers;
  layers.FillRect(0, 0, 0, 64, 48, 0x204080);
  layers.AddLayer(lmMultiply);
  layers.FillRect(1, 0, 0, 64, 48, 0x808080);
  layers.SelectLayer(0);
  w->RecompositeAndRedraw();
  const TPixel shown = w->Paper().Composite.GetPixel(0, 0) & 0xFFFFFF;
  ASSERT_NE(shown, 0x204080u);
  QCursor::setPos(w->Canvas()->mapToGlobal(QPoint(-500, -500)));
  main->Program().CurrentStroke.SetColor(0);
  QTest::keyClick(w->Canvas(), Qt::Key_Shift, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(main->Program().CurrentStroke.Color & 0xFFFFFF, 0x204080u);
  QTest::keyClick(w->Canvas(), Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_EQ(main->Program().CurrentStroke.Color & 0xFFFFFF, shown);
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
  EXPECT_EQ(prompts.Notices[0], LocalizedTexts().TxtRecoveryNotice);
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

// Every way a picture arrives ends in a window that shows it, an eyedropper
// that picks its colours and exports that hold it; a Save of an opened
// picture writes the picture again.
TEST_F(ProgramRoundTripTest, EveryOpenPathShowsAndExportsThePictureInTheFile) {
  TPaper doc;
  ASSERT_TRUE(doc.Init("made", 48, 36));
  doc.Layers->SetPaperColor(0x00F0E8D0);
  doc.Layers->FillRect(0, 4, 4, 20, 16, 0x00806040);
  doc.Layers->AddLayer(lmAdd);
  doc.Layers->FillRect(1, 12, 10, 30, 20, 0x00302010);
  doc.Layers->SetOpacity(1, 200);
  doc.RecompositeAll();
  const Picture composed = PictureOf(doc.Composite);
  TEventPacket history;
  history.AddNewPaper(48, 36);
  const QString wpb = dir.filePath("layers.wpb");
  ASSERT_TRUE(SaveToFile(doc, Fs(wpb), history));

  const TPX picture = TestPicture(50, 30);
  const QString bmp = dir.filePath("picture.bmp");
  ASSERT_TRUE(SaveToBMPFile(picture, Fs(bmp)));
  const QString jpg = dir.filePath("photo.jpg");
  ASSERT_TRUE(SaveToJPEGFile(picture, Fs(jpg), 90));
  TPX decoded;
  ASSERT_TRUE(LoadFromJPEGFile(decoded, Fs(jpg)));

  prompts.FileAnswers = {wpb};
  Trigger("FileOpenItem");
  ExpectShownAndExported(main->ActiveDrawWindow(), composed, "document");

  prompts.FileAnswers = {bmp};
  prompts.Answers = {true};
  Trigger("FileOpenItem");
  ExpectShownAndExported(main->ActiveDrawWindow(), PictureOf(picture), "BMP");
  Trigger("FileSaveItem");
  EXPECT_EQ(PictureInFile(bmp), PictureOf(picture)) << "Save writes the picture over itself";

  prompts.FileAnswers = {jpg};
  prompts.Answers = {true};
  Trigger("FileOpenItem");
  ExpectShownAndExported(main->ActiveDrawWindow(), PictureOf(decoded), "JPEG");

  wiring->HandOver(wpb);
  QTest::qWait(20);
  ASSERT_EQ(main->DrawWindows().size(), 4u);
  ExpectShownAndExported(main->ActiveDrawWindow(), composed, "hand-over");

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(bmp)});
  prompts.Answers = {true};
  ASSERT_TRUE(HandleFileDrop(*wiring, data, wiring->Commands()));
  QTest::qWait(20);
  ASSERT_EQ(main->DrawWindows().size(), 5u);
  ExpectShownAndExported(main->ActiveDrawWindow(), PictureOf(picture), "drop");
}

TEST_F(ProgramRoundTripTest, TheRecoveryAndCommandLineFilesOpenComposed) {
  Stop();
  TPaper doc;
  ASSERT_TRUE(doc.Init("kept.wpb", 40, 30));
  doc.Layers->SetPaperColor(0x00D0E0F0);
  doc.Layers->FillRect(0, 5, 5, 10, 10, 0x00123456);
  doc.RecompositeAll();
  TEventPacket history;
  history.AddNewPaper(40, 30);
  ASSERT_TRUE(SaveToFile(doc, Fs(RecoveryFile()), history));
  const TPX picture = TestPicture(36, 28);
  const QString bmp = dir.filePath("argument.bmp");
  ASSERT_TRUE(SaveToBMPFile(picture, Fs(bmp)));

  prompts.Answers = {true};  // the picture import's question
  Start(bmp);
  ASSERT_EQ(main->DrawWindows().size(), 2u);
  TDrawWindow* recovered = main->DrawWindows()[0];
  TDrawWindow* argument = main->DrawWindows()[1];
  EXPECT_EQ(recovered->Paper().FileName, "NONAME");
  ExpectShownAndExported(main->ActiveDrawWindow(), PictureOf(picture), "command line");
  main->MdiArea()->setActiveSubWindow(FrameOf(recovered));
  ASSERT_EQ(main->ActiveDrawWindow(), recovered);
  ExpectShownAndExported(recovered, PictureOf(doc.Composite), "recovery");
  EXPECT_EQ(argument->Paper().FileName, bmp.toStdString());
}

// A file handed over while "Saved image." is up becomes the active document;
// the save names the document it wrote, and the handed-over one keeps its
// own name, so its next Save writes its own file.
TEST_F(ProgramRoundTripTest, AFileHandedOverDuringASaveKeepsItsOwnName) {
  TPaper doc;
  ASSERT_TRUE(doc.Init("other", 30, 20));
  TEventPacket history;
  history.AddNewPaper(30, 20);
  const QString other = dir.filePath("other.wpb");
  ASSERT_TRUE(SaveToFile(doc, Fs(other), history));

  TDrawWindow* mine = NewCanvasThroughMenu(40, 30);
  ASSERT_NE(mine, nullptr);
  bool handed = false;
  prompts.DuringInform = [&] {
    if (std::exchange(handed, true)) return;
    wiring->HandOver(other);
    QTest::qWait(20);
  };
  const QString saved = dir.filePath("mine.wpb");
  prompts.FileAnswers = {saved};
  Trigger("FileSaveAsItem");
  prompts.DuringInform = nullptr;
  ASSERT_TRUE(handed);
  EXPECT_EQ(main->windowTitle(), QStringLiteral("OK"));
  ASSERT_EQ(main->DrawWindows().size(), 2u);
  TDrawWindow* opened = main->ActiveDrawWindow();
  ASSERT_NE(opened, mine);
  EXPECT_EQ(mine->Paper().FileName, saved.toStdString());
  EXPECT_EQ(opened->Paper().FileName, other.toStdString());

  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();
  Trigger("FileSaveItem");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
}

// Stored bytes built by hand: a document file whose NoPixels flag is set
// holds no layer records, only its event tail after the header.
TEST_F(ProgramRoundTripTest, ADocumentFileWithoutPixelsOpensBlankWithItsEvents) {
  const QString path = dir.filePath("nopixels.wpb");
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(NoPixelsDocument());
  out.close();

  prompts.FileAnswers = {path};
  Trigger("FileOpenItem");
  TDrawWindow* w = main->ActiveDrawWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(prompts.Warnings.empty());
  EXPECT_EQ(w->Paper().Layers->LayerCount(), 1);
  EXPECT_EQ(ShownPicture(w), Picture(40 * 30, 0x336699)) << "the paper colour, composed";
  TEventPacket clearUndo;
  clearUndo.AddClearUndo();
  EXPECT_EQ(Stream(w), NoPixelsDocumentEvents() +
                           QByteArray(reinterpret_cast<const char*>(clearUndo.Buffer.Memory()),
                                      clearUndo.Buffer.DataSize()));
}

TEST_F(ProgramRoundTripTest, TheDocumentReadersWarningsHaveTheirCaptionIconAndButtons) {
  // The Korean interface, whatever the locale the tests run under.
  Trigger("JapaneseItem");
  const QString older = dir.filePath("older.wpb");
  QFile out(older);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(QByteArray("WPB ") + QByteArray(60, '\0'));
  out.close();
  prompts.FileAnswers = {older};
  Trigger("FileOpenItem");
  ASSERT_EQ(prompts.Boxes.size(), 1u);
  EXPECT_EQ(prompts.Boxes[0].caption, QString::fromUtf8("경고"));
  EXPECT_EQ(prompts.Boxes[0].text, QString::fromUtf8("형식을 알수 없음"));
  EXPECT_EQ(prompts.Boxes[0].icon, MessageIcon::Warning);
  EXPECT_EQ(prompts.Boxes[0].buttons, MessageButtons::Ok);
  EXPECT_TRUE(main->DrawWindows().empty());

  // A broken event tail: the picture opens, with the warning and its one
  // Yes button.
  TPaper doc;
  ASSERT_TRUE(doc.Init("broken", 30, 20));
  TEventPacket history;
  history.AddNewPaper(30, 20);
  const QString broken = dir.filePath("broken.wpb");
  ASSERT_TRUE(SaveToFile(doc, Fs(broken), history));
  QFile damage(broken);
  ASSERT_TRUE(damage.open(QIODevice::ReadWrite));
  damage.seek(damage.size() - 8);  // the tail's first packet
  damage.write("\x58\x02", 2);
  damage.close();
  prompts.Boxes.clear();
  prompts.FileAnswers = {broken};
  Trigger("FileOpenItem");
  ASSERT_EQ(prompts.Boxes.size(), 1u);
  EXPECT_EQ(prompts.Boxes[0].text, LocalizedTexts().TxtEventsBroken);
  EXPECT_EQ(prompts.Boxes[0].icon, MessageIcon::Warning);
  EXPECT_EQ(prompts.Boxes[0].buttons, MessageButtons::Yes);
  ASSERT_NE(main->ActiveDrawWindow(), nullptr);
  EXPECT_TRUE(main->ActiveDrawWindow()->Paper().EventBroken);

  // The program's own boxes carry its title.
  prompts.Boxes.clear();
  prompts.FileAnswers = {dir.filePath("missing.wpb")};
  Trigger("FileOpenItem");
  ASSERT_EQ(prompts.Boxes.size(), 1u);
  EXPECT_EQ(prompts.Boxes[0].caption, QStringLiteral("Quillorama1.1"));
  EXPECT_EQ(prompts.Boxes[0].icon, MessageIcon::Error);
}

// The file commands put the n-th document window at 16 x (n - 1) in the
// normal state, a maximised active window first back to normal; no window
// grows past the workspace; a canvas change sends it to the corner, fitted.
TEST_F(ProgramRoundTripTest, NewWindowsStepDownTheWorkspaceAndNeverOutgrowIt) {
  std::vector<TDrawWindow*> made;
  for (int i = 0; i < 3; ++i) made.push_back(NewCanvasThroughMenu(60, 40));
  ASSERT_NE(made[0], nullptr);
  // The first where no tool window lies over it, the next ones a step on.
  const QPoint first = FrameOf(made[0])->pos();
  const QRect shown(FrameOf(made[0])->mapToGlobal(QPoint(0, 0)), FrameOf(made[0])->size());
  for (ToolWindowId id : {ToolWindowId::Preview, ToolWindowId::Tools, ToolWindowId::Layer,
                          ToolWindowId::Brush, ToolWindowId::Color})
    EXPECT_FALSE(main->Program().ToolWindow(id)->frameGeometry().intersects(shown))
        << main->Program().ToolWindow(id)->objectName().toStdString();
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(made[size_t(i)], nullptr);
    EXPECT_EQ(FrameOf(made[size_t(i)])->pos(), first + QPoint(16 * i, 16 * i)) << i;
    EXPECT_EQ(made[size_t(i)]->ClientWidth(), 60 + 80);
    EXPECT_EQ(made[size_t(i)]->ClientHeight(), 40 + 80);
  }
  FrameOf(made[2])->showMaximized();
  const QString bmp = dir.filePath("picture.bmp");
  ASSERT_TRUE(SaveToBMPFile(TestPicture(50, 30), Fs(bmp)));
  prompts.FileAnswers = {bmp};
  prompts.Answers = {true};
  Trigger("FileOpenItem");
  TDrawWindow* fourth = main->ActiveDrawWindow();
  ASSERT_NE(fourth, made[2]);
  EXPECT_FALSE(FrameOf(made[2])->isMaximized());
  EXPECT_FALSE(FrameOf(fourth)->isMaximized());
  EXPECT_EQ(FrameOf(fourth)->pos(), first + QPoint(48, 48));

  TDrawWindow* big = NewCanvasThroughMenu(3000, 2000);
  ASSERT_NE(big, nullptr);
  const QRect workspace = main->MdiArea()->viewport()->rect();
  EXPECT_TRUE(workspace.contains(FrameOf(big)->geometry()))
      << FrameOf(big)->geometry().width() << "x" << FrameOf(big)->geometry().height();

  wiring->RunDialog = [](QDialog& dialog) {
    auto& d = static_cast<TSizeWindow&>(dialog);
    d.EditWidth->setValue(100);
    d.EditHeight->setValue(80);
    d.BitBtn1->click();
    return d.result();
  };
  Trigger("PaperResizeItem");
  EXPECT_EQ(FrameOf(big)->pos(), QPoint(0, 0));
  EXPECT_EQ(big->ClientWidth(), 180);
  EXPECT_EQ(big->ClientHeight(), 160);

  // An event import brings the active window back to normal from any state.
  const QString events = dir.filePath("drawing.wpe");
  prompts.FileAnswers = {events};
  Trigger("EventExportItem");
  FrameOf(big)->showMinimized();
  ASSERT_EQ(main->ActiveDrawWindow(), big);
  prompts.FileAnswers = {events};
  Trigger("EventImportItem");
  EXPECT_FALSE(FrameOf(big)->isMinimized());
  EXPECT_NE(main->ActiveDrawWindow(), big);
  EXPECT_TRUE(workspace.contains(FrameOf(main->ActiveDrawWindow())->geometry()));
}

// The dialogs live as long as the program: the New dialog's tab, the canvas
// size dialog's anchor and the axis the resolution dialog saw edited last
// are there again at the next use.
TEST_F(ProgramRoundTripTest, CanvasDialogsKeepTheirStateBetweenUses) {
  int uses = 0;
  wiring->RunDialog = [&](QDialog& dialog) {
    dialog.show();  // its activation loads the fields
    auto& d = static_cast<TNewWindow&>(dialog);
    if (uses++ == 0) {
      d.TabControl1->setCurrentIndex(2);
      d.EditWidth->setValue(90);
      d.EditHeight->setValue(70);
    }
    d.BitBtn1->click();
    return d.result();
  };
  Trigger("FileNewItem");
  Trigger("FileNewItem");
  EXPECT_EQ(wiring->NewDialog().TabControl1->currentIndex(), 2);
  TDrawWindow* w = main->ActiveDrawWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Paper().Width(), 90) << "tab 2's stored size";
  EXPECT_EQ(w->Paper().Height(), 70);

  std::vector<int> anchors;
  wiring->RunDialog = [&](QDialog& dialog) {
    auto& d = static_cast<TSizeWindow&>(dialog);
    anchors.push_back(d.Anchor());
    d.RadioButtons[0]->click();
    d.BitBtn1->click();
    return d.result();
  };
  Trigger("PaperResizeItem");
  Trigger("PaperResizeItem");
  EXPECT_EQ(anchors, (std::vector<int>{4, 0}));

  std::vector<bool> axes;
  wiring->RunDialog = [&](QDialog& dialog) {
    auto& d = static_cast<TResoWindow&>(dialog);
    axes.push_back(d.LastAxisX);
    d.LastAxisX = false;  // the height was edited
    return int(QDialog::Rejected);
  };
  Trigger("PaperResolutionItem");
  Trigger("PaperResolutionItem");
  EXPECT_EQ(axes, (std::vector<bool>{true, false}));
}

}  // namespace

namespace {

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void PutFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

}  // namespace

// A document with strokes since it was opened or saved is marked in its
// caption, and closing it names it and offers to save it: Cancel, or a save
// whose dialog is cancelled, keeps it open; Save writes it. A document with
// nothing unsaved gets the plain question.
TEST_F(ProgramRoundTripTest, ClosingUnsavedWorkOffersToSaveIt) {
  const TLocalizedTexts& t = LocalizedTexts();
  TDrawWindow* w = NewCanvasThroughMenu(80, 60);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->windowTitle().startsWith("* "));
  prompts.Answers = {false};
  Trigger("FileCloseItem");
  ASSERT_FALSE(prompts.Questions.empty());
  EXPECT_EQ(prompts.Questions.back(), t.TxtCloseDocument);
  EXPECT_TRUE(prompts.SaveQuestions.empty());
  ASSERT_EQ(main->DrawWindows().size(), 1u);

  Drag(w, {{10, 10}, {11, 11}, {40, 30}, {70, 50}});
  const std::vector<TPixel> painted = Pixels(w);
  EXPECT_TRUE(w->windowTitle().startsWith("* "));
  EXPECT_TRUE(FrameOf(w)->windowTitle().startsWith("* "));

  prompts.SaveAnswers = {SaveAnswer::Cancel, SaveAnswer::Save};
  prompts.FileAnswers = {std::nullopt};
  Trigger("FileCloseItem");
  Trigger("FileCloseItem");
  QTest::qWait(10);
  ASSERT_EQ(main->DrawWindows().size(), 1u);
  EXPECT_EQ(prompts.SaveQuestions,
            (std::vector<QString>{t.TxtSaveChanges.arg("NONAME"), t.TxtSaveChanges.arg("NONAME")}));

  const QString file = dir.filePath("kept.wpb");
  prompts.SaveAnswers = {SaveAnswer::Save};
  prompts.FileAnswers = {file};
  Trigger("FileCloseItem");
  QTest::qWait(10);
  EXPECT_TRUE(main->DrawWindows().empty());
  prompts.FileAnswers = {file};
  Trigger("FileOpenItem");
  TDrawWindow* opened = main->ActiveDrawWindow();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(Pixels(opened), painted);
  EXPECT_FALSE(opened->windowTitle().startsWith("* "));

  // Saving clears the mark; the next stroke sets it again and the question
  // names the file.
  Drag(opened, {{5, 5}, {6, 6}, {20, 20}});
  EXPECT_TRUE(opened->windowTitle().startsWith("* "));
  Trigger("FileSaveItem");
  EXPECT_FALSE(opened->windowTitle().startsWith("* "));
  Drag(opened, {{50, 5}, {51, 6}, {60, 20}});
  prompts.SaveAnswers = {SaveAnswer::Discard};
  Trigger("FileCloseItem");
  QTest::qWait(10);
  ASSERT_FALSE(prompts.SaveQuestions.empty());
  EXPECT_EQ(prompts.SaveQuestions.back(), t.TxtSaveChanges.arg("kept.wpb"));
  EXPECT_TRUE(main->DrawWindows().empty());
}

// Exit asks about each document with unsaved work, in turn; Cancel keeps
// every document and the recovery file. Documents with nothing unsaved are
// not asked about.
TEST_F(ProgramRoundTripTest, ExitAsksForEachChangedDocumentAndCancelKeepsEverything) {
  TDrawWindow* a = NewCanvasThroughMenu(60, 40);
  Drag(a, {{5, 5}, {6, 6}, {30, 20}});
  NewCanvasThroughMenu(50, 40);
  TDrawWindow* c = NewCanvasThroughMenu(70, 50);
  Drag(c, {{10, 5}, {11, 6}, {40, 30}});
  PutFile(RecoveryFile(), "the last recovery write");

  prompts.Questions.clear();
  prompts.SaveAnswers = {SaveAnswer::Discard, SaveAnswer::Cancel};
  main->close();
  EXPECT_TRUE(main->isVisible());
  EXPECT_EQ(main->DrawWindows().size(), 3u);
  EXPECT_EQ(prompts.SaveQuestions.size(), 2u);
  EXPECT_TRUE(prompts.Questions.empty());
  EXPECT_EQ(FileBytes(RecoveryFile()), QByteArray("the last recovery write"));

  const QString file = dir.filePath("first.wpb");
  prompts.SaveAnswers = {SaveAnswer::Save, SaveAnswer::Discard};
  prompts.FileAnswers = {file};
  main->close();
  EXPECT_FALSE(main->isVisible());
  EXPECT_EQ(prompts.SaveQuestions.size(), 4u);
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_FALSE(QFile::exists(RecoveryFile()));
}

// A document file cut in half opens with what it still holds, but says
// which layers are incomplete, opens untitled and changed, and a Save asks
// for a name instead of writing over the original.
TEST_F(ProgramRoundTripTest, ADocumentCutShortSaysSoAndIsNotSavedOverItsFile) {
  const TLocalizedTexts& t = LocalizedTexts();
  TDrawWindow* w = NewCanvasThroughMenu(120, 90);
  ASSERT_NE(w, nullptr);
  Drag(w, {{10, 10}, {11, 11}, {60, 40}, {110, 80}});
  TLayerWindow& layers = *main->LayerWindow();
  for (const char* m : {"LayerItem", "EditItem", "FilterItem"}) emit layers.Menu(m)->aboutToShow();
  layers.Item("MultiItem")->trigger();
  Drag(w, {{110, 10}, {111, 11}, {60, 50}, {10, 80}});
  ASSERT_EQ(w->Paper().Layers->LastIndex(), 1);
  const QString file = dir.filePath("cut.wpb");
  prompts.FileAnswers = {file};
  Trigger("FileSaveAsItem");
  CloseActive();
  // Half way through the bottom layer's pixels.
  const QByteArray whole = FileBytes(file);
  const size_t at = WpbHeaderSize + WpbLayerRecordSize;
  const uint32_t n = uint8_t(whole[int(at)]) | uint8_t(whole[int(at) + 1]) << 8;
  const QByteArray cut = whole.left(int(at + 4 + n / 2));
  PutFile(file, cut);

  prompts.Boxes.clear();
  prompts.FileAnswers = {file};
  Trigger("FileOpenItem");
  TDrawWindow* opened = main->ActiveDrawWindow();
  ASSERT_NE(opened, nullptr);
  ASSERT_FALSE(prompts.Boxes.empty());
  const MessageBoxSpec& notice = prompts.Boxes[0];
  EXPECT_EQ(notice.caption, t.TxtWarningCaption);
  EXPECT_EQ(notice.icon, MessageIcon::Warning);
  EXPECT_EQ(notice.text, t.TxtPictureIncomplete + "1, 2\n" + t.TxtOpenedUntitled);
  EXPECT_EQ(opened->Paper().FileName, "NONAME");
  EXPECT_TRUE(opened->windowTitle().startsWith("* "));
  // The window shows what was read: part of the bottom layer's stroke.
  const Picture shown = ShownPicture(opened);
  EXPECT_NE(shown, Picture(shown.size(), shown[0]));

  const size_t dialogs = prompts.Dialogs.size();
  prompts.FileAnswers = {std::nullopt};
  Trigger("FileSaveItem");
  EXPECT_EQ(prompts.Dialogs.size(), dialogs + 1);
  EXPECT_EQ(FileBytes(file), cut);
  prompts.SaveAnswers = {SaveAnswer::Discard};
  Trigger("FileCloseItem");
  QTest::qWait(10);
  EXPECT_TRUE(main->DrawWindows().empty());
  EXPECT_EQ(FileBytes(file), cut);
}
