#include "app/tick.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include "app/draw_window_state.h"
#include "app/localization.h"
#include "engine/event_codes.h"
#include "platform/clock.h"
#include "platform/key_state.h"

namespace {

struct FakeHost : TickHost {
  DrawWindowState* active = nullptr;
  std::vector<DrawWindowState*> all;
  int tabs = 0, saves = 0, steps = 0, refreshes = 0, restarts = 0, follows = 0;
  int stepsLeft = 1000;
  uint16_t endCode = evEndMark;
  QString caption;
  std::vector<uint32_t> tabTimes;
  const FakeClock* clock = nullptr;

  DrawWindowState* ActiveDoc() override { return active; }
  std::vector<DrawWindowState*> AllDocs() override { return all; }
  void HandleTab() override {
    ++tabs;
    if (clock) tabTimes.push_back(clock->Now());
  }
  void SaveRecovery(DrawWindowState&) override { ++saves; }
  void FollowActive(DrawWindowState&) override { ++follows; }
  bool PlayEvent(DrawWindowState&, int, bool& needRefresh, uint16_t& code) override {
    needRefresh = false;
    ++steps;
    code = --stepsLeft > 0 ? 0x100 : endCode;
    return stepsLeft > 0;
  }
  void UpdatePreviewAndLayers(DrawWindowState&) override { ++refreshes; }
  QString DocCaption(DrawWindowState&) override { return "Doc"; }
  void SetCaption(DrawWindowState&, const QString& c) override { caption = c; }
  void RestartTick() override { ++restarts; }
};

class TickTest : public ::testing::Test {
 protected:
  TickTest() {
    Localize(langEnglish);
    host.clock = &clock;
    host.active = &doc;
    host.all = {&doc};
  }
  FakeClock clock{100000};
  ScopedClock scopedClock{clock};
  KeyTable keys;
  ScopedKeyState scopedKeys{keys};
  FakeHost host;
  DrawWindowState doc;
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
  for (const Case& c : cases) {
    DrawWindowState d;
    host.active = &d;
    host.all = {&d};
    host.saves = 0;
    d.StrokeCount = 100 + c.strokes;
    d.StrokeCountSaved = 100;
    d.LastInput = clock.Now() - c.idle;
    d.Packets[0].InStroke = c.inStroke;
    d.Replaying = c.replaying;
    d.SetNetworked(c.networked);
    keys.ReleaseAll();
    if (c.key) keys.Press(c.key);
    loop.Tick();
    EXPECT_EQ(host.saves, c.saves ? 1 : 0)
        << c.strokes << " strokes, idle " << c.idle << ", key " << c.key;
    EXPECT_EQ(d.StrokeCountSaved, c.saves ? d.StrokeCount : 100u);
    d.Packets[0].InStroke = false;
  }
}

TEST_F(TickTest, TabPolledAtMostEvery300ms) {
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
  const int32_t played = doc.Packets[0].Buffer.DataSize();
  doc.Packets[0].AddNewLayer(1);
  doc.Packets[0].AddEndMark();
  doc.Packets[0].Buffer.SetReadPos(played);
  doc.Replaying = true;
  host.stepsLeft = 1;
  host.endCode = evNewPaper2;
  loop.Tick();
  EXPECT_FALSE(doc.Replaying);
  EXPECT_EQ(doc.Packets[0].Buffer.DataSize(), played);
}

TEST_F(TickTest, StopRequestCutsStreamAtReadPosition) {
  doc.Packets[0].AddNewLayer(0);
  doc.Packets[0].AddNewLayer(1);
  doc.Packets[0].Buffer.SetReadPos(doc.Packets[0].Buffer.DataSize() - 3);
  doc.Replaying = true;
  doc.StopReq = true;
  loop.Tick();
  EXPECT_FALSE(doc.Replaying);
  EXPECT_EQ(doc.Packets[0].Buffer.DataSize(), doc.Packets[0].Buffer.ReadPos());
  EXPECT_TRUE(host.caption.endsWith(" <Stopped event playing>")) << host.caption.toStdString();
}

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

TEST(TickTexts, MemoryFiguresInWholeKilobytes) {
  Localize(langEnglish);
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
  // Repaints asking for the tick far more often than every 20 ms.
  while (t.elapsed() < 200) {
    driver.SetMode(TTickDriver::Mode::Timer);
    QTest::qWait(2);
  }
  EXPECT_GE(fired, 4);
  driver.SetMode(TTickDriver::Mode::Idle);
  EXPECT_TRUE(driver.IdleTimer().isActive());
  EXPECT_FALSE(driver.Timer().isActive());
  driver.SetMode(TTickDriver::Mode::Off);
  EXPECT_FALSE(driver.IdleTimer().isActive());
}

}  // namespace
