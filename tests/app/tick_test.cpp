/*
 * Tests TMainLoop's tick against hosts that count each callback, and tests TTickDriver's Qt
 * timers. Scoped guards install a FakeClock and a KeyTable, so a test moves time with Advance or
 * Set, presses keys directly, calls Tick and reads the counters. Only the TTickDriver tests depend
 * on real time and the Qt event loop. FakeHost's PlayEvent models a replay: each call counts a
 * step, and the call that brings stepsLeft to zero reports endCode and returns false. TimedHost
 * adds 1 ms of clock per step, and RoomHost reports whether a networked document's room is busy.
 */
#include "app/core/tick.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>

#include "app/core/document.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "engine/event_codes.h"
#include "platform/clock.h"
#include "platform/key_state.h"

namespace {

// Records what the loop asks of the host instead of doing it. tabTimes keeps the clock reading at
// each HandleTab, so tests can check the spacing of the TAB polls.
struct FakeHost : TickHost {
  Document* active = nullptr;
  std::vector<Document*> all;
  int tabs = 0, saves = 0, steps = 0, refreshes = 0, restarts = 0, follows = 0;
  // Counts down on each PlayEvent; the default of 1000 lets a replay run many steps before it
  // ends.
  int stepsLeft = 1000;
  // The code the final step reports: the end mark by default, or another code to model a replay
  // that ends at an event it does not play.
  uint16_t endCode = evEndMark;
  QString caption;
  std::vector<uint32_t> tabTimes;
  const FakeClock* clock = nullptr;

  Document* ActiveDoc() override { return active; }
  std::vector<Document*> AllDocs() override { return all; }
  void HandleTab() override {
    ++tabs;
    if (clock) tabTimes.push_back(clock->Now());
  }
  void SaveRecovery(Document&) override { ++saves; }
  void FollowActive(Document&) override { ++follows; }
  bool PlayEvent(Document&, int, bool& needRefresh, uint16_t& code) override {
    needRefresh = false;
    ++steps;
    // With stepsLeft 1, --stepsLeft gives 0, so the first step reports endCode and returns false;
    // with 3, the third step does.
    code = --stepsLeft > 0 ? 0x100 : endCode;
    return stepsLeft > 0;
  }
  void UpdatePreviewAndLayers(Document&) override { ++refreshes; }
  QString DocCaption(Document&) override { return "Doc"; }
  void SetCaption(Document&, const QString& c) override { caption = c; }
  void RestartTick() override { ++restarts; }
};

class TickTest : public ::testing::Test {
 protected:
  // The English texts are loaded first because captions are compared below. The 8 x 8 paper gives
  // the document layers to replay into.
  TickTest() {
    Localize(langEnglish);
    host.clock = &clock;
    doc.Paper.Init("NONAME", 8, 8);
    host.active = &doc;
    host.all = {&doc};
  }
  // Starts at 100000 ms, so subtracting idle times of several seconds stays above zero.
  FakeClock clock{100000};
  // Members are built in declaration order: the clock and key guards exist before loop, and loop,
  // declared last, is destroyed first.
  ScopedClock scopedClock{clock};
  KeyTable keys;
  ScopedKeyState scopedKeys{keys};
  FakeHost host;
  Document doc;
  TMainLoop loop{host};
};

TEST_F(TickTest, RecoveryWrittenAfterMoreThan50StrokesAndFiveIdleSeconds) {
  struct Case {
    uint32_t strokes;
    uint32_t idle;
    int key;
    bool inStroke, replaying, networked;
    bool saves;
  } cases[] = {
      {50, 6000, 0, false, false, false, false},   {51, 6000, 0, false, false, false, true},
      {51, 5000, 0, false, false, false, false},   {51, 5001, 0, false, false, false, true},
      {51, 6000, 'S', false, false, false, false}, {51, 6000, 0, true, false, false, false},
      {51, 6000, 0, false, true, false, false},    {51, 6000, 0, false, false, true, false},
  };
  // Each case changes one thing from the saving case {51, 6000}. Exactly 50 strokes, 5000 ms idle,
  // a held S key, an open stroke, a replay or a network link each keep the recovery file
  // unwritten; 5001 ms is the first idle time that writes it.
  for (const Case& c : cases) {
    Document d;
    host.active = &d;
    host.all = {&d};
    host.saves = 0;
    // Only the difference from StrokeCountSaved counts: 151 - 100 gives 51 strokes since the last
    // save.
    d.StrokeCount = 100 + c.strokes;
    d.StrokeCountSaved = 100;
    d.LastInput = clock.Now() - c.idle;
    d.Packets[0].InStroke = c.inStroke;
    d.Replaying = c.replaying;
    d.SetNetworked(c.networked);
    // Releases the keys of the previous case, so that only this case's key is down.
    keys.ReleaseAll();
    if (c.key) keys.Press(c.key);
    loop.Tick();
    EXPECT_EQ(host.saves, c.saves ? 1 : 0)
        << c.strokes << " strokes, idle " << c.idle << ", key " << c.key;
    // A write raises the saved count to the current one, so the next tick does not write again.
    EXPECT_EQ(d.StrokeCountSaved, c.saves ? d.StrokeCount : 100u);
    d.Packets[0].InStroke = false;
  }
}

// With LastTab set to now and TAB held, 1000 ticks 1 ms apart fire at 100301, 100602 and 100903.
// Each poll fires once more than 300 ms have passed, which is 301 ms after the last, and then
// restarts the wait.
TEST_F(TickTest, TabPolledAtMostEvery300ms) {
  // With no document at all, the TAB poll still runs.
  host.active = nullptr;
  host.all.clear();
  loop.LastTab = clock.Now();
  keys.Press(vk::Tab);
  for (int i = 0; i < 1000; ++i) {
    clock.Advance(1);
    loop.Tick();
  }
  ASSERT_EQ(host.tabTimes.size(), 3u);
  EXPECT_EQ(host.tabTimes[0], 100301u);
  EXPECT_EQ(host.tabTimes[1], 100602u);
  EXPECT_EQ(host.tabTimes[2], 100903u);
  EXPECT_EQ(host.follows, 0);  // without a drawing window only TAB is polled
}

TEST_F(TickTest, TabHeldWithAModifierIsNotPolled) {
  // Ctrl+Tab steps through the drawing windows; held, it must not also
  // show and hide the tool windows.
  for (int modifier : {vk::Control, vk::Shift, vk::Menu}) {
    // Each modifier starts a fresh 300 ms window; 700 ticks would fire twice if the modifier did
    // not block the poll.
    loop.LastTab = clock.Now();
    keys.Press(vk::Tab);
    keys.Press(modifier);
    for (int i = 0; i < 700; ++i) {
      clock.Advance(1);
      loop.Tick();
    }
    EXPECT_EQ(host.tabs, 0) << modifier;
    keys.Release(modifier);
    keys.Release(vk::Tab);
  }
}

// Times are unsigned 32-bit milliseconds: 0x100 - 0xFFFFFF00 wraps to 0x200, which is 512 ms and
// past 300, so the poll fires.
TEST_F(TickTest, TabPollSurvivesClockWrap) {
  clock.Set(0x00000100);
  loop.LastTab = 0xFFFFFF00u;
  keys.Press(vk::Tab);
  loop.Tick();
  EXPECT_EQ(host.tabs, 1);
  // And a sum that wraps does not fire early.
  clock.Set(0xFFFFFFF0u);
  loop.LastTab = 0xFFFFFF00u;
  loop.Tick();
  EXPECT_EQ(host.tabs, 1);
}

// EventWait selects the slow replay: 80 ticks 1 ms apart give 80 / 8 = 10 steps. FakeHost's steps
// read no bytes, which ends a full-speed frame after one step, so without EventWait each tick
// takes exactly one step.
TEST_F(TickTest, SlowReplayStepsEvery8msFullSpeedEveryTick) {
  doc.Replaying = true;
  loop.EventWait = true;
  for (int i = 0; i < 80; ++i) {
    clock.Advance(1);
    loop.Tick();
  }
  EXPECT_EQ(host.steps, 10);
  loop.EventWait = false;
  host.steps = 0;
  for (int i = 0; i < 80; ++i) {
    clock.Advance(1);
    loop.Tick();
  }
  EXPECT_EQ(host.steps, 80);
}

TEST_F(TickTest, OpenOwnStrokeStopsTheTickBeforeTheReplayAndRefreshes) {
  // The document's own stroke is still open, so even after 11 s idle the tick does no follow and
  // no refresh.
  doc.Packets[0].InStroke = true;
  doc.LastInput = clock.Now() - 10000;
  clock.Advance(1000);
  loop.Tick();
  EXPECT_EQ(host.follows, 0);
  EXPECT_EQ(host.refreshes, 0);
}

TEST_F(TickTest, ReplayEndDropsEndMarkAndShowsElapsedTime) {
  doc.Packets[0].AddNewLayer(0);
  doc.Packets[0].AddEndMark();
  const int32_t withMark = doc.Packets[0].Buffer.DataSize();
  // The single step then reports evEndMark; the tick must drop the mark's 2 bytes and put the
  // elapsed 1234 ms in the caption.
  doc.Packets[0].Buffer.SetReadPos(withMark);  // the reader stepped past the mark
  doc.Replaying = true;
  host.stepsLeft = 1;
  loop.ReplayStart = clock.Now() - 1234;
  loop.Tick();
  EXPECT_FALSE(doc.Replaying);
  EXPECT_EQ(doc.Packets[0].Buffer.DataSize(), withMark - 2);
  EXPECT_EQ(host.caption, "Doc : <Imported : 1234[ms]>");
  EXPECT_EQ(host.restarts, 1);
}

TEST_F(TickTest, ReplayEndingEarlyCutsTheUnplayedEvents) {
  // The replay ends at an event it does not play: the events behind it were
  // never applied, so they leave the record and the end mark stays out too.
  doc.Packets[0].AddNewLayer(0);
  // The size after the first layer event; the read position stays there, so the second layer event
  // and the mark are unread when the step reports evNewPaper2.
  const int32_t played = doc.Packets[0].Buffer.DataSize();
  doc.Packets[0].AddNewLayer(1);
  doc.Packets[0].AddEndMark();
  doc.Packets[0].Buffer.SetReadPos(played);
  doc.Replaying = true;
  host.stepsLeft = 1;
  host.endCode = evNewPaper2;
  loop.Tick();
  EXPECT_FALSE(doc.Replaying);
  // The buffer is cut back to the read position, so the unplayed event and the mark are both gone.
  EXPECT_EQ(doc.Packets[0].Buffer.DataSize(), played);
}

// A Document without Paper.Init has no layers, so the replay is dropped before any step and the
// tick is restarted.
TEST_F(TickTest, ReplayIntoDocumentWithoutLayersStops) {
  Document bare;
  host.active = &bare;
  host.all = {&bare};
  bare.Replaying = true;
  loop.Tick();
  EXPECT_FALSE(bare.Replaying);
  EXPECT_EQ(host.steps, 0);
  EXPECT_EQ(host.restarts, 1);
}

TEST_F(TickTest, StopRequestCutsStreamAtReadPosition) {
  doc.Packets[0].AddNewLayer(0);
  doc.Packets[0].AddNewLayer(1);
  // The read position sits 3 bytes short of the end; a stop request cuts the buffer there without
  // playing a step.
  doc.Packets[0].Buffer.SetReadPos(doc.Packets[0].Buffer.DataSize() - 3);
  doc.Replaying = true;
  doc.StopReq = true;
  loop.Tick();
  EXPECT_FALSE(doc.Replaying);
  EXPECT_EQ(doc.Packets[0].Buffer.DataSize(), doc.Packets[0].Buffer.ReadPos());
  EXPECT_TRUE(host.caption.endsWith(" <Stopped event playing>")) << host.caption.toStdString();
}

// A status refresh needs more than 500 ms since the last one: 500 ms does not trigger it, 501 ms
// does, and 100 ms later there is no second refresh.
TEST_F(TickTest, StatusEvery500msAfterIdle) {
  doc.LastInput = clock.Now();
  loop.LastStatus = clock.Now();
  clock.Advance(500);
  loop.Tick();
  EXPECT_EQ(host.refreshes, 0);  // 500 is not more than 500
  clock.Advance(1);
  loop.Tick();
  EXPECT_EQ(host.refreshes, 1);
  clock.Advance(100);
  loop.Tick();
  EXPECT_EQ(host.refreshes, 1);
}

// A replay host whose steps each read one byte and take 1 ms of the clock.
struct TimedHost : FakeHost {
  // The fixture's clock, moved 1 ms per step so that a full-speed frame ends by time.
  FakeClock* timed = nullptr;
  int waitAfter = -1;  // from this step on, the stream has no more bytes
  int frames = 0, shown = 0;
  bool PlayEvent(Document& d, int own, bool& needRefresh, uint16_t& code) override {
    const bool more = FakeHost::PlayEvent(d, own, needRefresh, code);
    TMyMemory& b = d.Packets[static_cast<size_t>(own)].Buffer;
    // With waitAfter 3, steps 1 to 3 each read a byte and step 4 reads none, which ends the frame
    // after 4 steps.
    if (waitAfter < 0 || steps <= waitAfter) b.SetReadPos(b.ReadPos() + 1);
    timed->Advance(1);
    return more;
  }
  // Frame brackets are counted; a full-speed tick opens one frame and closes it once.
  void BeginReplayFrame(Document&) override { ++frames; }
  void EndReplayFrame(Document&) override { ++shown; }
};

class ReplayFrameTest : public TickTest {
 protected:
  ReplayFrameTest() {
    timed.clock = &clock;
    timed.timed = &clock;
    timed.active = &doc;
    timed.all = {&doc};
    // 5000 layer events make a stream far longer than one frame, so the first frame ends by time
    // and not by data.
    for (int i = 0; i < 5000; ++i) doc.Packets[0].AddNewLayer(0);
    doc.Packets[0].Buffer.SetReadPos(0);
    doc.Replaying = true;
  }
  TimedHost timed;
  TMainLoop frameLoop{timed};
};

TEST_F(ReplayFrameTest, FullSpeedAppliesAFrameOfStepsAndShowsThemOnce) {
  frameLoop.Tick();
  // One display frame's worth, then the window paints and answers.
  EXPECT_EQ(timed.steps, int(TMainLoop::kFrameMs));
  EXPECT_EQ(timed.frames, 1);
  EXPECT_EQ(timed.shown, 1);
  // Slow replay keeps one step per 8 ms.
  frameLoop.EventWait = true;
  timed.steps = 0;
  const uint32_t from = clock.Now();
  for (int i = 0; i < 80; ++i) {
    clock.Advance(1);
    frameLoop.Tick();
  }
  const int elapsed = int(clock.Now() - from);
  // Allows one step either way for how the 8 ms slots fall against the starting time.
  EXPECT_LE(timed.steps, elapsed / int(TMainLoop::kSlowReplayMs) + 1);
  EXPECT_GE(timed.steps, elapsed / int(TMainLoop::kSlowReplayMs) - 1);
}

TEST_F(ReplayFrameTest, AFrameEndsAtTheStopAtTheStreamsEndAndAtMissingBytes) {
  // Missing bytes: the step that read nothing ends the frame.
  timed.waitAfter = 3;
  frameLoop.Tick();
  EXPECT_EQ(timed.steps, 4);
  // Missing bytes only pause the replay; it stays on for the next tick.
  EXPECT_TRUE(doc.Replaying);
  // A stop request: the frame ends at the next step outside a stroke.
  timed.waitAfter = -1;
  timed.steps = 0;
  doc.StopReq = true;
  frameLoop.Tick();
  // The stop takes effect after one step, outside a stroke, and ends the replay.
  EXPECT_EQ(timed.steps, 1);
  EXPECT_FALSE(doc.Replaying);
  // The end of the events ends it too.
  for (int i = 0; i < 100; ++i) doc.Packets[0].AddNewLayer(0);
  doc.Replaying = true;
  doc.StopReq = false;
  timed.steps = 0;
  // The third step reports the end and ends the replay; restarts now counts this end and the stop
  // above.
  timed.stepsLeft = 3;
  frameLoop.Tick();
  EXPECT_EQ(timed.steps, 3);
  EXPECT_FALSE(doc.Replaying);
  EXPECT_EQ(timed.restarts, 2);
}

// Lets a test say whether a networked document's room has data waiting.
struct RoomHost : FakeHost {
  bool busy = false;
  bool RoomBusy(Document&) override { return busy; }
};

TEST_F(TickTest, DueOnlyWhileWorkIsPending) {
  RoomHost room;
  room.clock = &clock;
  room.active = &doc;
  room.all = {&doc};
  TMainLoop l{room};
  const uint32_t t0 = clock.Now();
  struct Case {
    const char* what;
    uint32_t sinceActivity;
    bool replaying, slow, networked, busy, tab;
    uint32_t strokes, sinceInput;
    // Milliseconds until a tick is needed: 0 means at once and -1 means none, so the driver may
    // sleep. For example, 51 strokes with 3000 ms idle give 5001 - 3000 = 2001, the first moment
    // the recovery write qualifies, and TAB held right after LastTab gives 301.
    int64_t due;
  } cases[] = {
      {"idle document", 2000, false, false, false, false, false, 0, 9000, -1},
      {"just after input", 100, false, false, false, false, false, 0, 100, 20},
      {"settled", TMainLoop::kLocalSettleMs + 1, false, false, false, false, false, 0, 9000, -1},
      {"replay", 2000, true, false, false, false, false, 0, 9000, 0},
      {"slow replay", 2000, true, true, false, false, false, 0, 9000, 8},
      {"recovery write due", 2000, false, false, false, false, false, 51, 3000, 2001},
      {"recovery write passed", 2000, false, false, false, false, false, 51, 6000, -1},
      {"50 strokes only", 2000, false, false, false, false, false, 50, 3000, -1},
      {"TAB held", 5000, false, false, false, false, true, 0, 9000, 301},
      {"idle room", 5000, false, false, true, false, false, 0, 9000, -1},
      {"room settling", 3000, false, false, true, false, false, 0, 9000, 20},
      {"room with data", 5000, false, false, true, true, false, 0, 9000, 0},
  };
  // Each case rebuilds its state from t0: NoteActivity marks t0, the clock moves sinceActivity
  // further, and only then is MsUntilDue read.
  for (const Case& c : cases) {
    clock.Set(t0);
    l.NoteActivity();
    // What the tick last moved: a replay or a room is stuck once it is
    // longer ago than the pending-work window.
    clock.Set(t0 + c.sinceActivity);
    doc.Replaying = c.replaying;
    doc.LastStepTime = clock.Now();
    l.EventWait = c.slow;
    doc.SetNetworked(c.networked);
    room.busy = c.busy;
    doc.StrokeCount = c.strokes;
    doc.StrokeCountSaved = 0;
    doc.LastInput = clock.Now() - c.sinceInput;
    l.LastTab = clock.Now();
    keys.ReleaseAll();
    if (c.tab) keys.Press(vk::Tab);
    // Replay and room cases need a tick that has just moved something, which one Tick over an
    // added layer event provides; the state that Tick changed is put back afterwards.
    if (c.replaying || c.busy) {
      // The tick just moved something.
      doc.Packets[1].AddNewLayer(0);
      l.Tick();
      doc.Replaying = c.replaying;
      clock.Set(t0 + c.sinceActivity);
      doc.LastStepTime = clock.Now();
    }
    EXPECT_EQ(l.MsUntilDue(), c.due) << c.what;
  }
  // Pending work that stopped moving waits for data instead of spinning.
  clock.Advance(TMainLoop::kStuckMs + 1);
  doc.Replaying = true;
  l.EventWait = false;
  doc.SetNetworked(false);
  doc.StrokeCount = 0;
  keys.ReleaseAll();
  clock.Advance(TMainLoop::kLocalSettleMs);
  EXPECT_EQ(l.MsUntilDue(), -1);
}

TEST(TickTexts, MemoryFiguresInWholeKilobytes) {
  Localize(langEnglish);
  // Sizes are shown in whole KB, truncated: 1023 bytes gives 0, 5 GiB gives 5 * 1048576 = 5242880,
  // and 2048 bytes gives 2.
  EXPECT_EQ(MemoryStatus(1023, 0), "Layer: 0[KB] / Undo: 0[KB]");
  EXPECT_EQ(MemoryStatus(uint64_t{5} << 30, 2048), "Layer: 5242880[KB] / Undo: 2[KB]");
  EXPECT_EQ(MemoryCaption(4096), LocalizedTexts().TxtLayerMemory + "4KB");
}

TEST(TickDriver, ChoosingTheRunningDriverDoesNotRestartIt) {
  TTickDriver driver;
  int fired = 0;
  QObject::connect(&driver, &TTickDriver::Fire, [&] { ++fired; });
  driver.SetMode(TTickDriver::Mode::Timer);
  EXPECT_EQ(driver.Timer().timerType(), Qt::PreciseTimer);
  EXPECT_EQ(driver.Timer().interval(), 20);
  QElapsedTimer t;
  t.start();
  // Repaints asking for the tick far more often than every 20 ms: a timer
  // restarted by each would never fire. (Waits for the ticks, however
  // loaded the machine.)
  while (fired < 4 && t.elapsed() < 30000) {
    // Asking again for the mode already running must not restart the timer, or this 2 ms loop
    // would keep pushing each firing past 20 ms.
    driver.SetMode(TTickDriver::Mode::Timer);
    QTest::qWait(2);
  }
  EXPECT_GE(fired, 4);
  // Switching to Idle stops the 20 ms timer, and Off then stops the idle one.
  driver.SetMode(TTickDriver::Mode::Idle);
  EXPECT_TRUE(driver.IdleTimer().isActive());
  EXPECT_FALSE(driver.Timer().isActive());
  driver.SetMode(TTickDriver::Mode::Off);
  EXPECT_FALSE(driver.IdleTimer().isActive());
}

TEST(TickDriver, SleepsUntilWokenOrDue) {
  TTickDriver driver;
  int fired = 0;
  QObject::connect(&driver, &TTickDriver::Fire, [&] { ++fired; });
  for (auto mode : {TTickDriver::Mode::Timer, TTickDriver::Mode::Idle}) {
    driver.SetMode(mode);
    // Plan(-1) puts the driver to sleep with no wake timer armed, so nothing fires during the next
    // 60 ms.
    driver.Plan(-1);
    EXPECT_TRUE(driver.Sleeping());
    EXPECT_FALSE(driver.WakeTimer().isActive());
    fired = 0;
    QTest::qWait(60);
    EXPECT_EQ(fired, 0);
    // Input or data: one tick at once.
    driver.Wake();
    QTest::qWait(30);
    EXPECT_EQ(fired, 1);
    // A deadline: one tick then.
    driver.Plan(40);
    EXPECT_TRUE(driver.Sleeping());
    QElapsedTimer t;
    t.start();
    while (fired < 2 && t.elapsed() < 10000) QTest::qWait(1);
    // 39 rather than 40 leaves one millisecond of slack for the wake timer.
    EXPECT_GE(t.elapsed(), 39);
    // Pending work keeps the mode's own timer.
    driver.Plan(0);
    EXPECT_TRUE((mode == TTickDriver::Mode::Idle ? driver.IdleTimer() : driver.Timer()).isActive());
    // A window asking for the tick wakes a sleeping driver of its mode.
    driver.Plan(-1);
    // Setting the current mode again, as a window asking for the tick does, ends the sleep.
    driver.SetMode(mode);
    EXPECT_FALSE(driver.Sleeping());
  }
  driver.SetMode(TTickDriver::Mode::Off);
  // In Off, a Wake neither fires nor arms the wake timer.
  driver.Wake();
  EXPECT_TRUE(driver.Sleeping());
  EXPECT_FALSE(driver.WakeTimer().isActive());
}

TEST(TickDriver, InputAndSocketActivityAreReported) {
  TTickDriver driver;
  // Input events to the application are reported as Activity, and bytes arriving on a socket are
  // reported as DataReady.
  driver.WatchApplication(qApp);
  int input = 0, data = 0;
  QObject::connect(&driver, &TTickDriver::Activity, [&] { ++input; });
  QObject::connect(&driver, &TTickDriver::DataReady, [&] { ++data; });
  QWidget w;
  w.show();
  QTest::mouseMove(&w, QPoint(5, 5));
  QTest::keyClick(&w, Qt::Key_A);
  EXPECT_GT(input, 0);
  // Bytes arriving on a socket.
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, server.serverPort());
  ASSERT_TRUE(server.waitForNewConnection(10000));
  QTcpSocket* accepted = server.nextPendingConnection();
  QTest::qWait(20);
  // Clears any count left from setting up the connection, so that only the written byte is
  // counted.
  data = 0;
  accepted->write("x", 1);
  QElapsedTimer t;
  t.start();
  while (data == 0 && t.elapsed() < 10000) QTest::qWait(1);
  EXPECT_GT(data, 0);
}

}  // namespace
