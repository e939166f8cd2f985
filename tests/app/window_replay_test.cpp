// An event file replayed by the program's own window, at full speed and
// paced, against the headless replay of the same file: the same document
// byte for byte, and the window shows it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "app/windows/draw_window.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/windows/long_work.h"
#include "app/main_file_host.h"
#include "app/main_window.h"
#include "app/windows/preview_window.h"
#include "app/core/program_state.h"
#include "app/core/prompts.h"
#include "app/windows/replay_progress.h"
#include "app/support/test_main_window.h"
#include "engine/display.h"
#include "engine/event_file.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/resample.h"
#include "engine/stroke.h"
#include "platform/settings.h"

namespace {

// A short painting session: strokes of several brushes on two layers,
// fills, an undo, an opacity change and a size change in the middle.
// Writes Events to File and replays what was written headless into
// Expected, the picture every window replay of the file must end with.
void SaveAndReplayHeadless(TEventPacket& Events, const QString& File, TPaper& Expected) {
  ASSERT_TRUE(SaveToFile(Events, File.toStdString()));
  TEventPacket read;
  ASSERT_TRUE(LoadFromFile(read, File.toStdString()));
  TStroke replayBrush;
  ReplayHeadless(Expected, read, replayBrush);
}

TEventPacket Session() {
  TEventPacket e;
  e.AddNewPaper(320, 240);
  e.AddPaperColor(0xF4, 0xEE, 0xE0);
  e.AddFillLayer(0, 0xE8, 0xDC, 0xC8);
  e.AddNewLayer(0);
  TStroke brush;
  const TBrushKind kinds[] = {bkPen, bkWc, bkBlur, bkPen, bkErase, bkBlur2};
  for (int s = 0; s < 24; ++s) {
    brush.SetKind(kinds[s % 6]);
    brush.SetWidth(float(3 + (s * 7) % 30));
    brush.SetColor(uint32_t(0x102030 * (s + 1)) & 0xFFFFFF);
    brush.SetLayerIndex(s % 2);
    if (s == 12) e.AddPaperResize(360, 260, 4);
    float x = float(20 + (s * 37) % 280), y = float(20 + (s * 53) % 200);
    e.AddStrokeBegin(brush, x, y, 0.5f);
    for (int i = 0; i < 40; ++i) {
      x += float((i * 5 + s) % 9) - 3.0f;
      y += float((i * 3 + s) % 7) - 2.5f;
      e.AddStrokePoint(x, y, 0.25f + float(i % 10) / 16.0f);
    }
    e.AddStrokePoint(x, y, 0);
    e.AddStrokeEnd();
    if (s % 5 == 4) e.AddFillRect(uint8_t(s % 2), 10 * s, 5 * s, 60, 40, 0x20, 0x80, 0xC0);
    if (s == 9) e.AddUndo(1);
    if (s == 15) e.AddLayerOpacity(1, 140);
  }
  e.AddEndMark();
  return e;
}

bool SameImage(const TPX& a, const TPX& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Row(y), b.Row(y), size_t(a.Width()) * sizeof(TPixel)) != 0) return false;
  return true;
}

// The preview, renewed as the preview window renews it before showing it,
// is the finished picture's: no frame's or step's change was left out.
void ExpectPreviewOfWholePicture(TPaper& paper) {
  paper.FlushPreview();
  TPX fresh(paper.PreviewImage.Width(), paper.PreviewImage.Height());
  ShrinkTo(paper.Composite, fresh);
  EXPECT_TRUE(SameImage(paper.PreviewImage, fresh));
}

class WindowReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Localize(langEnglish);
    main = MakeTestMainWindow(prompts, store, dir);
    main->ForegroundQuery = [] { return true; };
    wiring = std::make_unique<ProgramWiring>(*main, store, prompts);
    wiring->Host().PlaybackScaleQuery = [] { return std::optional<double>(1.0); };
    main->resize(900, 700);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    main->AppActivate();
    file = dir.filePath("session.wpe");
    TEventPacket events = Session();
    ASSERT_NO_FATAL_FAILURE(SaveAndReplayHeadless(events, file, headless));
    ASSERT_TRUE(headless.IsInitialized());
  }
  void TearDown() override {
    prompts.Answers = {true, true};
    main->close();
    wiring.reset();
    main.reset();
  }
  // Imports the file through the menu and lets the program's own event loop
  // run the replay to its end.
  TDrawWindow* ReplayInWindow() {
    prompts.FileAnswers = {file};
    main->findChild<QAction*>("EventImportItem")->trigger();
    TDrawWindow* w = main->ActiveDrawWindow();
    QElapsedTimer t;
    t.start();
    while (w && w->State().Replaying && t.elapsed() < 60000) QTest::qWait(5);
    return w;
  }

  QTemporaryDir dir;
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  std::unique_ptr<TQVMain> main;
  std::unique_ptr<ProgramWiring> wiring;
  QString file;
  TPaper headless;
};

TEST_F(WindowReplayTest, FullAndSlowReplayEqualTheHeadlessOneAndAreShown) {
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow" : "full speed");
    main->Loop.EventWait = slow;
    TDrawWindow* w = ReplayInWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(w->State().Replaying);
    TPaper& paper = w->Paper();
    EXPECT_TRUE(SameImage(paper.Composite, headless.Composite));
    ASSERT_EQ(paper.Layers->LayerCount(), headless.Layers->LayerCount());
    for (int i = 0; i < paper.Layers->LayerCount(); ++i) {
      TPX a(paper.Width(), paper.Height()), b(paper.Width(), paper.Height());
      paper.Layers->GetLayerImage(i)->CopyToTPX(a, 0, 0);
      headless.Layers->GetLayerImage(i)->CopyToTPX(b, 0, 0);
      EXPECT_TRUE(SameImage(a, b)) << "layer " << i;
    }
    // What the window shows: every document pixel where the view puts it.
    QTest::qWait(50);
    const QImage& shown = w->Surface().Image();
    int wrong = 0, seen = 0;
    for (int y = 0; y < paper.Height(); ++y)
      for (int x = 0; x < paper.Width(); ++x) {
        int32_t cx = x, cy = y;
        w->View().PaperToScreen(w->ClientWidth(), w->ClientHeight(), cx, cy);
        if (!shown.valid(cx, cy)) continue;
        ++seen;
        wrong += (shown.pixel(cx, cy) & 0xFFFFFF) != (headless.Composite.GetPixel(x, y) & 0xFFFFFF);
      }
    EXPECT_GT(seen, paper.Width() * paper.Height() / 2);
    EXPECT_EQ(wrong, 0);
    // The brush panels show the replay's last brush, at full speed too
    // (there they follow it only now and then while it runs).
    const TStroke& last = w->State().Strokes[0];
    EXPECT_EQ(main->Program().LastReplayColor, last.Color);
    EXPECT_FALSE(last.Changed);
    prompts.Answers = {true};
    main->findChild<QAction*>("FileCloseItem")->trigger();
    QTest::qWait(10);
  }
}

// Events that each take long on a large canvas (a whole-layer fill, a
// polygon whose thousands of points every row crosses, an opacity change
// that recomposes the picture, a merge-down) are applied beside the window:
// its timers fire while they run, and the replay still equals the headless
// one byte for byte, on screen too.
TEST_F(WindowReplayTest, HeavyEventsRunBesideTheWindowAndEqualTheHeadlessReplay) {
  constexpr int kSide = 2400;
  TEventPacket heavy;
  heavy.AddNewPaper(kSide, kSide);
  heavy.AddNewLayer(0);
  heavy.AddFillLayer(0, 0x30, 0x60, 0x90);
  std::vector<EventPoint> zigzag;
  for (int i = 0; i < 3000; ++i) zigzag.push_back({i % 2 ? kSide - 1 : 0, i * kSide / 3000});
  zigzag.push_back({0, kSide - 1});
  heavy.AddFillPolygon(1, zigzag, 0xC0, 0x20, 0x40);
  TStroke brush;
  brush.SetKind(bkPen);
  brush.SetWidth(30);
  brush.SetLayerIndex(1);
  heavy.AddStrokeBegin(brush, 100, 100, 0.5f);
  for (int i = 0; i < 30; ++i) heavy.AddStrokePoint(float(100 + 20 * i), float(100 + 7 * i), 0.7f);
  heavy.AddStrokePoint(700, 310, 0);
  heavy.AddStrokeEnd();
  heavy.AddLayerOpacity(1, 140);
  heavy.AddFillRect(1, 40, 40, 50, 50, 0x10, 0x20, 0x30);
  heavy.AddCombLower(1);
  heavy.AddEndMark();
  TPaper expected;
  ASSERT_NO_FATAL_FAILURE(SaveAndReplayHeadless(heavy, file, expected));

  LongWork& work = main->Program().Work();
  int jobs = 0, answered = 0;
  work.Watch = [&](TFileProgress&) { ++jobs; };
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { answered += work.Running() ? 1 : 0; });
  probe.start(2);
  main->Loop.EventWait = false;
  TDrawWindow* w = ReplayInWindow();
  work.Watch = nullptr;
  probe.stop();
  ASSERT_NE(w, nullptr);
  ASSERT_FALSE(w->State().Replaying);
  EXPECT_GT(jobs, 0);
  EXPECT_GT(answered, 0);
  EXPECT_FALSE(w->State().Busy);
  TPaper& paper = w->Paper();
  ASSERT_EQ(paper.Layers->LayerCount(), 1);
  TPX a(kSide, kSide), b(kSide, kSide);
  paper.Layers->GetLayerImage(0)->CopyToTPX(a, 0, 0);
  expected.Layers->GetLayerImage(0)->CopyToTPX(b, 0, 0);
  EXPECT_TRUE(SameImage(a, b));
  EXPECT_TRUE(SameImage(paper.Composite, expected.Composite));
  ExpectPreviewOfWholePicture(paper);
  // The window shows the finished picture: a fresh recompose and redraw
  // changes nothing on screen.
  QTest::qWait(50);
  const QImage shown = w->Surface().Image().copy();
  w->Refresh(false);
  EXPECT_TRUE(shown == w->Surface().Image());
}

// A canvas larger than the view: a frame composes only what the window
// shows and leaves the rest to be composed when something reads it. Read
// in the middle of the replay, by the preview or as a saved picture takes
// it, the picture is all of what the events so far make; at the end it is
// the headless replay's.
TEST_F(WindowReplayTest, ThePictureReadDuringAReplayIsWholeBeyondTheView) {
  constexpr int kSide = 2400;
  TEventPacket events;
  events.AddNewPaper(kSide, kSide);
  events.AddFillLayer(0, 0xE8, 0xDC, 0xC8);
  events.AddNewLayer(0);
  TStroke brush;
  brush.SetKind(bkPen);
  brush.SetWidth(20);
  for (int s = 0; s < 150; ++s) {
    brush.SetLayerIndex(s % 2);
    brush.SetColor(uint32_t(0x13579B * (s + 1)) & 0xFFFFFF);
    // All over the canvas: most strokes fall outside the view of its middle.
    float x = float(100 + (s * 397) % (kSide - 400)), y = float(100 + (s * 641) % (kSide - 400));
    events.AddStrokeBegin(brush, x, y, 0.5f);
    for (int i = 0; i < 30; ++i) events.AddStrokePoint(x += 6, y += 4, 0.6f);
    events.AddStrokePoint(x, y, 0);
    events.AddStrokeEnd();
    // Whole-picture steps, applied beside the window at this size.
    if (s == 50) events.AddLayerOpacity(1, 150);
    if (s == 100) events.AddLayerVisible(0, false);
  }
  events.AddEndMark();
  TPaper expected;
  ASSERT_NO_FATAL_FAILURE(SaveAndReplayHeadless(events, file, expected));
  auto* preview = qobject_cast<TPreviewWindow*>(main->Program().ToolWindow(ToolWindowId::Preview));
  ASSERT_NE(preview, nullptr);
  MainFileHost& host = wiring->Host();

  main->Loop.EventWait = false;
  prompts.FileAnswers = {file};
  main->findChild<QAction*>("EventImportItem")->trigger();
  TDrawWindow* w = main->ActiveDrawWindow();
  ASSERT_NE(w, nullptr);
  int previewReads = 0, pictureReads = 0;
  QElapsedTimer t;
  t.start();
  while (w->State().Replaying && t.elapsed() < 60000) {
    QTest::qWait(1);
    TPaper& paper = w->Paper();
    if (!w->State().Replaying || w->State().Busy || !paper.HasStale()) continue;
    if (previewReads + pictureReads >= 8) continue;
    // Each read on its own, against the picture composed afresh.
    if ((previewReads + pictureReads) % 2 == 0) {
      ++previewReads;
      preview->UpdatePreview();
      const TPX shown = paper.PreviewImage;
      paper.RecompositeAll();
      TPX fresh(shown.Width(), shown.Height());
      ShrinkTo(paper.Composite, fresh);
      EXPECT_TRUE(SameImage(shown, fresh)) << "preview read " << previewReads;
    } else {
      ++pictureReads;
      const TPX* read = host.Composite(host.IdOf(*w));
      ASSERT_NE(read, nullptr);
      const TPX picture = *read;
      paper.RecompositeAll();
      EXPECT_TRUE(SameImage(picture, paper.Composite)) << "picture read " << pictureReads;
    }
    // The window shows the same, strokes of earlier frames included.
    const QImage& image = w->Surface().Image();
    int wrong = 0;
    for (int y = 0; y < paper.Height(); y += 3)
      for (int x = 0; x < paper.Width(); x += 3) {
        int32_t cx = x, cy = y;
        w->View().PaperToScreen(w->ClientWidth(), w->ClientHeight(), cx, cy);
        if (image.valid(cx, cy))
          wrong += (image.pixel(cx, cy) & 0xFFFFFF) != (paper.Composite.GetPixel(x, y) & 0xFFFFFF);
      }
    EXPECT_EQ(wrong, 0) << "shown at read " << previewReads + pictureReads;
  }
  EXPECT_GT(previewReads, 0);
  EXPECT_GT(pictureReads, 0);
  ASSERT_FALSE(w->State().Replaying);
  TPaper& paper = w->Paper();
  EXPECT_FALSE(paper.HasStale());
  EXPECT_TRUE(SameImage(paper.Composite, expected.Composite));
  ExpectPreviewOfWholePicture(paper);
}

// The import reads the file, makes the canvas and composes it beside the
// window, before any window shows it; cancelled there, nothing opens and
// nothing is said.
TEST_F(WindowReplayTest, AnImportIsMadeBesideTheWindowAndACancelOpensNothing) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "run");
    LongWork& work = main->Program().Work();
    int jobs = 0;
    size_t windowsDuring = 99;
    work.Watch = [&](TFileProgress& p) {
      ++jobs;
      windowsDuring = std::min(windowsDuring, main->DrawWindows().size());
      if (cancel) p.Cancel = true;
    };
    main->Loop.EventWait = false;
    TDrawWindow* w = ReplayInWindow();
    work.Watch = nullptr;
    EXPECT_GT(jobs, 0);
    EXPECT_EQ(windowsDuring, 0u);
    EXPECT_TRUE(prompts.Warnings.empty());
    if (cancel) {
      EXPECT_EQ(w, nullptr);
      EXPECT_TRUE(main->DrawWindows().empty());
      continue;
    }
    ASSERT_NE(w, nullptr);
    ASSERT_FALSE(w->State().Replaying);
    EXPECT_TRUE(SameImage(w->Paper().Composite, headless.Composite));
  }
}

TEST_F(WindowReplayTest, AStoppedReplayKeepsTheWindowAnswering) {
  // A long file: the stop comes while it still replays.
  TEventPacket long_;
  long_.AddNewPaper(400, 300);
  TStroke brush;
  brush.SetKind(bkWc);
  brush.SetWidth(40);
  for (int s = 0; s < 400; ++s) {
    long_.AddStrokeBegin(brush, 10, float(s % 290), 0.5f);
    for (int i = 0; i < 80; ++i) long_.AddStrokePoint(float(10 + 4 * i), float(s % 290), 0.6f);
    long_.AddStrokeEnd();
  }
  long_.AddEndMark();
  ASSERT_TRUE(SaveToFile(long_, file.toStdString()));
  main->Loop.EventWait = false;
  prompts.FileAnswers = {file};
  main->findChild<QAction*>("EventImportItem")->trigger();
  TDrawWindow* w = main->ActiveDrawWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->State().Replaying);
  // A timer of the window's own fires while the replay runs.
  int answered = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { ++answered; });
  probe.start(10);
  QElapsedTimer t;
  t.start();
  while (answered < 5 && w->State().Replaying && t.elapsed() < 30000) QTest::qWait(1);
  EXPECT_GE(answered, 5);
  main->findChild<QAction*>("EventStopItem")->trigger();
  while (w->State().Replaying && t.elapsed() < 30000) QTest::qWait(5);
  EXPECT_FALSE(w->State().Replaying);
  EXPECT_FALSE(w->State().OwnStream().InStroke);
  EXPECT_TRUE(w->windowTitle().endsWith(" <" + LocalizedTexts().TxtStoppedPlaying + ">"))
      << w->windowTitle().toStdString();
}

// A replay of nothing but heavy events, each held beside the window: what
// the user does meanwhile (a click on the menu, a key, the close box)
// arrives while an event holds the input. It must not be thrown away: it
// acts between two events, so Stop ends the replay within about a second,
// and the run of heavy events shows its progress with a Stop button of its
// own.
class HeavyReplayTest : public WindowReplayTest {
 protected:
  void ImportInversions(int count) {
    TEventPacket inversions;
    inversions.AddNewPaper(kSide, kSide);
    for (int i = 0; i < count; ++i) inversions.AddNegaPosi();
    inversions.AddEndMark();
    ASSERT_TRUE(SaveToFile(inversions, file.toStdString()));
    main->Loop.EventWait = false;
    prompts.FileAnswers = {file};
    main->findChild<QAction*>("EventImportItem")->trigger();
    doc = main->ActiveDrawWindow();
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->State().Replaying);
    ASSERT_TRUE(IsHeavyStep(doc->Paper(), doc->State().OwnStream()));
  }
  // Runs `act` once, from inside the next held event, as input the user
  // gives while it runs.
  void DuringAHeldEvent(std::function<void()> act) {
    pending = std::move(act);
    main->Program().Work().Watch = [this](TFileProgress&) {
      if (!pending || !doc || !doc->State().Busy) return;
      auto act = std::exchange(pending, {});
      act();
      heldAt.start();
    };
  }
  bool Until(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > ms) return false;
      QTest::qWait(2);
    }
    return true;
  }
  void TearDown() override {
    main->Program().Work().Watch = nullptr;
    if (doc && doc->State().Replaying) doc->State().StopReq = true;
    Until([this] { return !doc || !doc->State().Replaying; }, 60000);
    WindowReplayTest::TearDown();
  }
  // The run of heavy events shows its progress and its Stop.
  bool ProgressShown() {
    return Until(
        [this] {
          return main->ReplayProgress().Dialog() && main->ReplayProgress().Dialog()->isVisible();
        },
        20000);
  }
  void Click(QWidget* widget, QPoint at) {
    QWindow* window = widget->window()->windowHandle();
    const QPoint local = widget->mapTo(widget->window(), at);
    QTest::mouseClick(window, Qt::LeftButton, {}, local);
  }

  static constexpr int kSide = 3000;
  // A stop asked for within a held event acts after it and the next frame.
  static constexpr int kStopMs = 1000;
  QPointer<TDrawWindow> doc;
  std::function<void()> pending;
  QElapsedTimer heldAt;
};

TEST_F(HeavyReplayTest, StopFromTheMenuDuringAHeavyEventEndsTheReplayWithinASecond) {
  ASSERT_NO_FATAL_FAILURE(ImportInversions(400));
  ASSERT_TRUE(ProgressShown());
  EXPECT_EQ(main->ReplayProgress().Dialog()->labelText(), LocalizedTexts().TxtPlayingImported);

  QMenuBar* bar = main->menuBar();
  QMenu* show = main->findChild<QMenu*>("Show1");
  ASSERT_TRUE(bar && show);
  DuringAHeldEvent([&] { Click(bar, bar->actionGeometry(show->menuAction()).center()); });
  ASSERT_TRUE(Until([&] { return QApplication::activePopupWidget() == show; }, 20000))
      << "the click on the menu was lost";
  EXPECT_LT(heldAt.elapsed(), kStopMs);
  QAction* stop = main->findChild<QAction*>("EventStopItem");
  ASSERT_TRUE(stop->isEnabled());
  DuringAHeldEvent([&] { Click(show, show->actionGeometry(stop).center()); });
  ASSERT_TRUE(Until([&] { return !doc->State().Replaying; }, 20000)) << "the stop was lost";
  EXPECT_LT(heldAt.elapsed(), kStopMs);
  EXPECT_TRUE(doc->windowTitle().endsWith(" <" + LocalizedTexts().TxtStoppedPlaying + ">"))
      << doc->windowTitle().toStdString();
  // The events not replayed are gone from the record; the progress with them.
  EXPECT_EQ(doc->State().OwnStream().Buffer.ReadPos(), doc->State().OwnStream().Buffer.DataSize());
  EXPECT_EQ(main->ReplayProgress().Dialog(), nullptr);
  EXPECT_FALSE(doc->State().Busy);
}

TEST_F(HeavyReplayTest, TheProgressStopButtonAndTheCloseBoxActBetweenHeavyEvents) {
  ASSERT_NO_FATAL_FAILURE(ImportInversions(400));
  ASSERT_TRUE(ProgressShown());
  // The close box, while an event holds the input: the program's question
  // comes between two events; No goes on replaying.
  prompts.Answers = {false};
  DuringAHeldEvent([&] {
    QCloseEvent close;
    QCoreApplication::sendEvent(main->windowHandle(), &close);
  });
  ASSERT_TRUE(Until([&] { return !prompts.Questions.empty(); }, 20000)) << "the close box was lost";
  EXPECT_LT(heldAt.elapsed(), kStopMs);
  EXPECT_EQ(prompts.Questions.back(), LocalizedTexts().TxtCloseApp);
  EXPECT_TRUE(doc->State().Replaying);

  // The progress's own button answers at once, even from inside an event.
  QProgressDialog* progress = main->ReplayProgress().Dialog();
  ASSERT_NE(progress, nullptr);
  QPushButton* button = progress->findChild<QPushButton*>();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), main->findChild<QAction*>("EventStopItem")->text());
  DuringAHeldEvent([&] { Click(button, button->rect().center()); });
  ASSERT_TRUE(Until([&] { return !doc->State().Replaying; }, 20000));
  EXPECT_LT(heldAt.elapsed(), kStopMs);
  EXPECT_TRUE(doc->windowTitle().endsWith(" <" + LocalizedTexts().TxtStoppedPlaying + ">"));
}

}  // namespace
