// Long file and canvas work beside the window, as the user meets it: opens
// and saves that are cancelled or fail, edits made while a save runs, the
// crash-recovery write taken while the pen goes on, and input while a canvas
// change or a combine of layers holds the document.
#include "app/windows/long_work.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <thread>

#include "app/windows/canvas_dialogs.h"
#include "app/windows/draw_window.h"
#include "app/windows/layer_window.h"
#include "app/core/localization.h"
#include "app/main_file_host.h"
#include "app/main_window.h"
#include "app/core/prompts.h"
#include "app/support/menu_input.h"
#include "engine/document_file.h"
#include "engine/event_packet.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/picture_files.h"
#include "platform/key_state.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"
#include "support/test_main_window.h"

namespace {

// The longest wait for a background write; qWaitFor returns false once it passes.
constexpr int kDeadlineMs = 60000;

// Goes through the UTF-8 bytes that toStdString gives.
std::filesystem::path Fs(const QString& path) {
  return std::filesystem::path(path.toStdString());
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  // A missing or unreadable file reads as "<missing>", so it never matches the bytes of an earlier
  // read.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

std::vector<TPixel> LayerPixels(const TPaper& paper) {
  std::vector<TPixel> out;
  for (int i = 0; i <= paper.Layers->LastIndex(); ++i) {
    const TBlockImage& layer = paper.Layers->GetLayer(i)->LayerImage();
    for (int y = 0; y < paper.Height(); ++y)
      for (int x = 0; x < paper.Width(); ++x) out.push_back(layer.GetPixel(x, y) & 0xFFFFFF);
  }
  return out;
}

std::vector<TPixel> PixelsInFile(const QString& path) {
  TPaper paper;
  TEventPacket events;
  // A file that fails to load gives an empty vector, which never equals the pixels of a canvas
  // with any size.
  if (!LoadFromFile(paper, Fs(path), events).Loaded) return {};
  return LayerPixels(paper);
}

class LongWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main = MakeTestMainWindow(prompts, store, dir);
    main->ForegroundQuery = [] { return true; };
    wiring = std::make_unique<ProgramWiring>(*main, store, prompts);
    main->resize(900, 700);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    // Runs the deferred start-up work before any test triggers a menu.
    main->AppActivate();
    // A 6-wide pen in a fixed colour makes every Drag leave marks, so both pixels and the event
    // stream change with each stroke.
    main->Program().CurrentStroke.SetKind(bkPen);
    main->Program().CurrentStroke.SetWidth(6);
    main->Program().CurrentStroke.SetColor(0x2040C0);
  }
  void TearDown() override {
    // The watch captures test locals by reference, so it is cleared first; the true answer lets
    // the close pass any question about open documents.
    Work().Watch = nullptr;
    prompts.Answers = {true};
    main->close();
    // The wiring was built on *main, so it goes before the window.
    wiring.reset();
    main.reset();
  }
  LongWork& Work() { return main->Program().Work(); }
  void Trigger(const char* item) { TriggerMenuItem(*main, item); }
  TDrawWindow* NewCanvas(int width, int height) {
    return ::NewCanvasThroughMenu(*main, *wiring, width, height);
  }
  void Drag(TDrawWindow* w, std::initializer_list<QPoint> path) { DragOnPaper(w, path); }
  static QByteArray Stream(TDrawWindow* w) {
    // The first packet's raw bytes, so streams before and after a job can be compared exactly.
    const TMyMemory& m = w->State().Packets[0].Buffer;
    return QByteArray(reinterpret_cast<const char*>(m.Memory()), m.DataSize());
  }
  // Cancels every job the moment it starts.
  void CancelEveryJob() {
    Work().Watch = [](TFileProgress& p) { p.Cancel = true; };
  }
  // The names in the test folder: no temporary is left behind.
  QStringList Names() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }

  QTemporaryDir dir;
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  // Members are built in order, so the fake screen and key state are in place before SetUp makes
  // the window and are removed only after TearDown destroys it.
  FakeScreenMetrics metrics{1280, 1000};
  ScopedScreenMetrics scopedMetrics{metrics};
  KeyTable keys;
  ScopedKeyState scopedKeys{keys};
  std::unique_ptr<TQVMain> main;
  std::unique_ptr<ProgramWiring> wiring;
};

TEST_F(LongWorkTest, ACancelledOpenChangesNothing) {
  // A document of three layers, and a picture.
  TPaper doc;
  ASSERT_TRUE(doc.Init("three", 300, 200));
  // Three layers of different modes, each with a rectangle shifted by 20,10 per layer and an
  // opaque colour of 40 shifted by the index: 40, 80 and 160.
  doc.Layers->AddLayer(lmAdd);
  doc.Layers->AddLayer(lmMultiply);
  for (int i = 0; i < 3; ++i)
    doc.Layers->GetLayer(i)->LayerImage().FillRect(20 * i, 10 * i, 100, 80,
                                                   0xFF000000u | (40u << i));
  TEventPacket history;
  // The saved file carries a history that starts with the new-paper record.
  history.AddNewPaper(300, 200);
  const QString file = dir.filePath("three.wpb");
  ASSERT_TRUE(SaveToFile(doc, Fs(file), history));
  const QString picture = dir.filePath("picture.bmp");
  ASSERT_TRUE(SaveToBMPFile(TPX(50, 40), Fs(picture)));

  TDrawWindow* mine = NewCanvas(60, 40);
  ASSERT_NE(mine, nullptr);
  Drag(mine, {{5, 5}, {30, 20}});
  const QByteArray stream = Stream(mine);
  const std::vector<TPixel> pixels = LayerPixels(mine->Paper());
  const auto path = store.ReadString(kQuilloramaKey, "Path");

  int cancels = 0;
  // The count goes up only while Cancel is still false, so each job counts once however often the
  // watch is called: two opens give 2.
  Work().Watch = [&](TFileProgress& p) {
    cancels += p.Cancel ? 0 : 1;
    p.Cancel = true;
  };
  wiring->Commands().OpenFileByExt(file);
  prompts.Answers = {true};  // the picture's question: open it
  wiring->Commands().OpenFileByExt(picture);
  EXPECT_EQ(cancels, 2);
  // A cancelled open adds no window, leaves the active canvas, its stream, its pixels and the
  // stored Path untouched, and warns of nothing.
  EXPECT_EQ(main->DrawWindows().size(), 1u);
  EXPECT_EQ(main->ActiveDrawWindow(), mine);
  EXPECT_EQ(Stream(mine), stream);
  EXPECT_EQ(LayerPixels(mine->Paper()), pixels);
  EXPECT_EQ(store.ReadString(kQuilloramaKey, "Path"), path);
  EXPECT_TRUE(prompts.Warnings.empty());
  EXPECT_FALSE(Work().Running());

  // Not cancelled, the same file opens to the picture it holds.
  Work().Watch = nullptr;
  wiring->Commands().OpenFileByExt(file);
  ASSERT_EQ(main->DrawWindows().size(), 2u);
  TDrawWindow* opened = main->ActiveDrawWindow();
  ASSERT_NE(opened, mine);
  // Opening the same file uncancelled gives the saved layers pixel for pixel, so the cancelled
  // open left the file intact.
  EXPECT_EQ(LayerPixels(opened->Paper()), LayerPixels(doc));
}

TEST_F(LongWorkTest, ACancelledOrFailedSaveKeepsTheOldFileByteForByte) {
  TDrawWindow* w = NewCanvas(400, 300);
  ASSERT_NE(w, nullptr);
  Drag(w, {{10, 10}, {200, 150}});
  const QString file = dir.filePath("kept.wpb");
  prompts.FileAnswers = {file};
  Trigger("FileSaveAsItem");
  // The bytes after the first good save are the reference for every later check.
  const QByteArray before = ReadAll(file);
  ASSERT_EQ(PixelsInFile(file), LayerPixels(w->Paper()));
  // The folder listing after a good save; a cancelled or failed save must add no temporary file to
  // it.
  const QStringList names = Names();

  // A new stroke, so any save that went through would change the file.
  Drag(w, {{300, 20}, {20, 280}});
  CancelEveryJob();
  prompts.Warnings.clear();
  prompts.Notices.clear();
  Trigger("FileSaveItem");
  EXPECT_EQ(ReadAll(file), before);
  EXPECT_EQ(Names(), names);
  // The user cancelled: no failure and no "saved" is told, and the
  // document still counts as unsaved.
  EXPECT_TRUE(prompts.Notices.empty());
  EXPECT_TRUE(w->State().Changed());

  // An event file the export was cancelled over stays as it was too.
  const QString events = dir.filePath("kept.wpe");
  {
    QFile f(events);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old events");
  }
  prompts.FileAnswers = {events};
  // The watch still cancels, so the export ends before touching the old event file.
  Trigger("EventExportItem");
  EXPECT_EQ(ReadAll(events), QByteArray("old events"));
  Work().Watch = nullptr;

  // A write that fails (a file-size limit, whoever runs the test) is told
  // and keeps the old file.
  prompts.Warnings.clear();
  {
    // SIGXFSZ is ignored so that going past the limit makes the write fail with an error instead
    // of ending the process. The soft limit is set to 2048 bytes for this one save, then the old
    // limit and handler are put back.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 2048;
    setrlimit(RLIMIT_FSIZE, &small);
    Trigger("FileSaveItem");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
  }
  EXPECT_EQ(prompts.Warnings, (std::vector<QString>{LocalizedTexts().TxtSaveFailed}));
  EXPECT_EQ(ReadAll(file), before);
  // The only new name is the event file written by hand earlier; the failed save left no temporary
  // behind.
  EXPECT_EQ(Names(), QStringList(names) << "kept.wpe");
}

TEST_F(LongWorkTest, EditsMadeDuringASaveStayOutOfItsFileAndAreKept) {
  TDrawWindow* w = NewCanvas(300, 200);
  ASSERT_NE(w, nullptr);
  Drag(w, {{10, 10}, {150, 100}});
  const std::vector<TPixel> atSave = LayerPixels(w->Paper());
  bool painted = false;
  // The pen goes on while the file is written.
  Work().Watch = [&](TFileProgress&) {
    // std::exchange returns the old value, so the stroke is drawn on the first call only.
    if (std::exchange(painted, true)) return;
    Drag(w, {{280, 10}, {20, 190}});
  };
  const QString file = dir.filePath("during.wpb");
  prompts.FileAnswers = {file};
  Trigger("FileSaveAsItem");
  Work().Watch = nullptr;
  ASSERT_TRUE(painted);
  // The file holds the pixels taken before the save, not the stroke drawn while it ran.
  EXPECT_EQ(PixelsInFile(file), atSave);
  const std::vector<TPixel> now = LayerPixels(w->Paper());
  EXPECT_NE(now, atSave);
  // The document takes the new name even though it changed during the save.
  EXPECT_EQ(w->Paper().FileName, file.toStdString());

  // Nothing was lost: the next save holds the stroke made meanwhile.
  Trigger("FileSaveItem");
  EXPECT_EQ(PixelsInFile(file), now);
}

TEST_F(LongWorkTest, TheRecoveryFileWrittenDuringPaintingOpensToItsMoment) {
  TDrawWindow* w = NewCanvas(500, 400);
  ASSERT_NE(w, nullptr);
  Drag(w, {{10, 10}, {250, 200}});
  const std::vector<TPixel> moment = LayerPixels(w->Paper());
  // The state at this call is what the recovery file must hold.
  main->SaveRecovery(w->State());
  // The pen does not wait for the write.
  Drag(w, {{480, 10}, {20, 380}});
  const std::vector<TPixel> after = LayerPixels(w->Paper());
  // Waits until the background write has ended before the file is read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !wiring->RecoveryWriting(); }, kDeadlineMs));
  EXPECT_EQ(PixelsInFile(main->RecoveryFile()), moment);
  EXPECT_NE(after, moment);
  EXPECT_EQ(LayerPixels(w->Paper()), after);
  EXPECT_TRUE(prompts.Warnings.empty());

  // A folder that cannot be written to is told once, not at every pause,
  // until a write works again.
  const QString nowhere = dir.filePath("no folder/$$$tmp.wpb");
  // The warning with the path filled in, to compare with what the prompts received.
  const QString failed = LongWorkLabel(LongWorkText::RecoveryFailed).arg(nowhere);
  const int ended = wiring->RecoveryWritesEnded();
  // Fail, fail, succeed, fail: the first failure warns, the second stays quiet, the good write
  // resets it, and the last failure warns again, two warnings in all.
  for (const QString& path : {nowhere, nowhere, main->RecoveryFile(), nowhere}) {
    const int before = wiring->RecoveryWritesEnded();
    ASSERT_TRUE(main->Program().RecoveryWriter(w->State(), path));
    // Counting ended writes makes each write finish before the next starts.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return wiring->RecoveryWritesEnded() > before; }, kDeadlineMs));
  }
  EXPECT_EQ(wiring->RecoveryWritesEnded(), ended + 4);
  EXPECT_EQ(prompts.Warnings, (std::vector<QString>{failed, failed}));
  EXPECT_TRUE(failed.contains(nowhere));
}

TEST_F(LongWorkTest, InputDuringACanvasChangeNeverReachesTheDocument) {
  TDrawWindow* w = NewCanvas(300, 200);
  ASSERT_NE(w, nullptr);
  Drag(w, {{10, 10}, {150, 100}});
  // The same change made inline, for comparison.
  TPaper inline_;
  TEventPacket inlineStream;
  ASSERT_TRUE(inline_.Init("x", 300, 200));
  w->Paper().Layers->GetLayer(0)->LayerImage().CopyToBlock(
      inline_.Layers->GetLayer(0)->LayerImage(), 0, 0);
  ASSERT_TRUE(ApplyResample(inline_, inlineStream, false, 150, 333));
  inline_.RecompositeAll();

  bool tried = false;
  bool busySeen = false;
  // On the first progress call a stroke and Ctrl+Z arrive while the change holds the document;
  // busySeen records whether Busy was set during the job.
  Work().Watch = [&](TFileProgress&) {
    busySeen = busySeen || w->State().Busy;
    if (std::exchange(tried, true)) return;
    Drag(w, {{5, 5}, {100, 100}});
    QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
  };
  // Fills the resolution dialog in place of the user: first page, fixed proportion off, the fields
  // set, then BitBtn1 clicked and the dialog's result returned.
  wiring->RunDialog = [](QDialog& dialog) {
    auto& d = static_cast<TResoWindow&>(dialog);
    d.PageControl1->setCurrentIndex(0);
    d.CheckFixed->setChecked(false);
    d.SetFields({150, 333, 50, 166});
    d.BitBtn1->click();
    return d.result();
  };
  const QByteArray stream = Stream(w);
  Trigger("PaperResolutionItem");
  Work().Watch = nullptr;
  ASSERT_TRUE(tried);
  EXPECT_TRUE(busySeen);
  EXPECT_FALSE(w->State().Busy);
  ASSERT_EQ(w->Paper().Width(), 150);
  ASSERT_EQ(w->Paper().Height(), 333);
  // Only the change itself was recorded, and the pixels are the inline ones.
  const TMyMemory& added = inlineStream.Buffer;
  // The stream grows by the resample's own records only, so the stroke and Ctrl+Z sent during the
  // job left nothing.
  EXPECT_EQ(Stream(w),
            stream + QByteArray(reinterpret_cast<const char*>(added.Memory()), added.DataSize()));
  EXPECT_EQ(LayerPixels(w->Paper()), LayerPixels(inline_));
  // Every 7th row and 5th column of the composite is sampled.
  for (int y = 0; y < 333; y += 7)
    for (int x = 0; x < 150; x += 5)
      ASSERT_EQ(w->Paper().Composite.GetPixel(x, y), inline_.Composite.GetPixel(x, y));
  // And the document takes the pen again.
  Drag(w, {{5, 5}, {100, 100}});
  // Strictly greater, so the stroke after the change was recorded.
  EXPECT_GT(Stream(w).size(), stream.size() + added.DataSize());
}

TEST_F(LongWorkTest, ACombineHeldBesideTheWindowMatchesTheInlineOneAndKeepsInputOut) {
  // Three layers of one mode, partly overlapping, at different opacities.
  auto build = [](TPaper& paper) {
    TLayerMng& layers = *paper.Layers;
    for (int i = 1; i <= 2; ++i) {
      ASSERT_TRUE(layers.AddLayer(0));
      layers.FillRect(i, 40 * i, 30 * i, 150, 90, 0xFF000000u | (0x30u << (8 * (i - 1))));
      layers.SetOpacity(i, static_cast<uint8_t>(90 + 60 * i));
    }
    layers.PushUndoFull(2);
  };
  auto layersOf = [](const TPaper& paper) {
    std::vector<TPixel> out;
    for (int i = 0; i <= paper.Layers->LastIndex(); ++i) {
      // Mode, opacity shifted by 8 and visibility shifted by 16 are packed ahead of each layer's
      // pixels, so a difference in any layer setting shows; unlike LayerPixels the full pixel is
      // kept.
      out.push_back(paper.Layers->GetMode(i) | paper.Layers->GetOpacity(i) << 8 |
                    paper.Layers->GetVisible(i) << 16);
      const TBlockImage& layer = paper.Layers->GetLayer(i)->LayerImage();
      for (int y = 0; y < paper.Height(); ++y)
        for (int x = 0; x < paper.Width(); ++x) out.push_back(layer.GetPixel(x, y));
    }
    return out;
  };
  auto composite = [](const TPaper& paper) {
    std::vector<TPixel> out;
    for (int y = 0; y < paper.Height(); ++y)
      for (int x = 0; x < paper.Width(); ++x) out.push_back(paper.Composite.GetPixel(x, y));
    return out;
  };
  TLayerWindow& list = *main->LayerWindow();
  for (const char* item : {"CombineItem", "CombLowerItem"}) {
    SCOPED_TRACE(item);
    const bool lower = item == std::string("CombLowerItem");
    TDrawWindow* w = NewCanvas(300, 200);
    ASSERT_NE(w, nullptr);
    Drag(w, {{10, 10}, {150, 100}});
    build(w->Paper());
    w->Refresh(false);
    const int current = w->Paper().Layers->CurrentLayer();

    // The same combine made inline, for comparison.
    TPaper inline_;
    ASSERT_TRUE(inline_.Init("x", 300, 200));
    w->Paper().Layers->GetLayer(0)->LayerImage().CopyToBlock(
        inline_.Layers->GetLayer(0)->LayerImage(), 0, 0);
    build(inline_);
    // CombLower merges the current layer down, so both papers must agree on which layer that is.
    ASSERT_EQ(inline_.Layers->CurrentLayer(), current);
    TEventPacket added;
    // The records the held combine must add: the merge itself, then a clear-undo.
    if (lower) {
      added.AddCombLower(static_cast<uint8_t>(current));
      ASSERT_EQ(inline_.Layers->MergeDown(current), TMergeResult::Merged);
    } else {
      added.AddCombine();
      ASSERT_EQ(inline_.Layers->MergeVisible(), TMergeResult::Merged);
    }
    added.AddClearUndo();
    inline_.Layers->ClearAllUndo();
    inline_.RecompositeAll();

    bool tried = false;
    bool busySeen = false;
    Work().Watch = [&](TFileProgress&) {
      busySeen = busySeen || w->State().Busy;
      if (std::exchange(tried, true)) return;
      Drag(w, {{5, 5}, {250, 180}});
      QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
    };
    const QByteArray stream = Stream(w);
    prompts.Answers = {true};
    // Lets the layer window's menus update their items as they would before being opened.
    for (const char* m : {"LayerItem", "EditItem", "FilterItem"}) emit list.Menu(m)->aboutToShow();
    list.Item(item)->trigger();
    Work().Watch = nullptr;
    ASSERT_TRUE(tried);
    EXPECT_TRUE(busySeen);
    EXPECT_FALSE(w->State().Busy);
    EXPECT_TRUE(prompts.Warnings.empty());
    // Only the combine was recorded; layers, composite and undo are the
    // inline ones.
    EXPECT_EQ(Stream(w), stream + QByteArray(reinterpret_cast<const char*>(added.Buffer.Memory()),
                                             added.Buffer.DataSize()));
    // Merging down leaves two of the three layers, merging visible leaves one.
    EXPECT_EQ(w->Paper().Layers->LayerCount(), lower ? 2 : 1);
    EXPECT_EQ(layersOf(w->Paper()), layersOf(inline_));
    EXPECT_EQ(composite(w->Paper()), composite(inline_));
    EXPECT_EQ(w->Paper().Layers->UndoMemorySize(), 0);
    for (int i = 0; i <= w->Paper().Layers->LastIndex(); ++i)
      EXPECT_FALSE(w->Paper().Layers->CanUndo(i));
  }
}

}  // namespace

namespace {

// A held job that keeps its input: what was typed and clicked meanwhile
// arrives afterwards, in its order, even a button's release that comes
// after the job but before the kept press was handed on; a job that does
// not keep it throws it away.
TEST(KeptInput, ArrivesAfterTheJobInItsOrder) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  auto* button = new QPushButton("B", &window);
  button->move(0, 40);
  window.resize(200, 100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  edit->setFocus();
  QWindow* handle = window.windowHandle();
  // In window coordinates, since the events are sent to the window handle.
  const QPoint onButton = button->mapTo(&window, button->rect().center());
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });

  for (const bool keep : {false, true}) {
    edit->clear();
    clicks = 0;
    LongWork work;
    bool typed = false;
    // On the first progress call, a and b are typed and the button pressed, all while the job
    // holds the loop.
    work.Watch = [&](TFileProgress&) {
      if (std::exchange(typed, true)) return;
      QTest::keyClick(handle, 'a');
      QTest::keyClick(handle, 'b');
      QTest::mousePress(handle, Qt::LeftButton, {}, onButton);
    };
    TFileProgress progress;
    // keep goes last; the body sleeps 60 ms so the watch runs while the job is held, then returns
    // true.
    work.Run({"", false, true, &window, keep}, progress, [] {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      return true;
    });
    // The release, before the event loop ran again.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, onButton);
    // The wait lets the event loop hand on any kept input; the release sent afterwards must still
    // follow the kept press, so a kept run clicks once.
    QTest::qWait(50);
    EXPECT_EQ(edit->text(), keep ? "ab" : "") << keep;
    EXPECT_EQ(clicks, keep ? 1 : 0) << keep;
    // Nothing stays queued, whether the input was kept or thrown away.
    EXPECT_FALSE(work.InputWaiting());
  }
}

}  // namespace
