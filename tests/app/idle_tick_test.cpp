// The program at rest: with a document open, or a room open with nobody
// else in it, the tick stops once its refreshes are done, and input or
// arriving socket data wake it at once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "app/windows/draw_window.h"
#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "app/main_window.h"
#include "app/room/net_room.h"
#include "app/windows/net_window.h"
#include "app/core/prompts.h"
#include "app/support/test_main_window.h"
#include "platform/settings.h"

namespace {

class IdleTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Localize(langEnglish);
    main = MakeTestMainWindow(prompts, store, dir);
    main->ForegroundQuery = [] { return true; };
    main->resize(800, 600);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    main->AppActivate();
    QObject::connect(&main->Driver(), &TTickDriver::Fire, [this] { ++ticks; });
  }
  void TearDown() override {
    prompts.Answers = {true, true};
    main->close();
    main.reset();
  }
  // Waits (generously) until the tick has gone to sleep.
  bool Asleep() {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
      const int before = ticks;
      QTest::qWait(300);
      if (ticks == before && main->Driver().Sleeping()) return true;
    }
    return false;
  }
  // Waits for the next tick; false when none comes within the deadline.
  bool Ticks(int ms = 10000) {
    const int before = ticks;
    QElapsedTimer t;
    t.start();
    while (ticks == before && t.elapsed() < ms) QTest::qWait(1);
    return ticks != before;
  }

  QTemporaryDir dir;
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  std::unique_ptr<TQVMain> main;
  int ticks = 0;
};

TEST_F(IdleTickTest, AnUntouchedDocumentStopsTheTickAndInputWakesIt) {
  TDrawWindow* w = main->NewCanvas(400, 300);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(Asleep());
  const int before = ticks;
  QTest::qWait(600);
  EXPECT_EQ(ticks, before);
  QTest::mouseMove(w->Canvas(), QPoint(50, 40));
  EXPECT_TRUE(Ticks());
  // The tick keeps its period a while after input, then sleeps again.
  EXPECT_TRUE(Ticks(200));
  EXPECT_TRUE(Asleep());
}

TEST_F(IdleTickTest, AnEmptyRoomSleepsAndArrivingDataWakesIt) {
  TNetRoom& room = main->NetWindow()->Room();
  TRoomSettings s;
  s.Port = 0;
  ASSERT_TRUE(room.StartServer(s));
  ASSERT_NE(room.Doc(), nullptr);
  EXPECT_EQ(main->Driver().CurrentMode(), TTickDriver::Mode::Idle);
  ASSERT_TRUE(Asleep());
  // A stranger's bytes reach the room's socket: the tick runs at once.
  QTcpSocket stranger;
  stranger.connectToHost(QHostAddress::LocalHost, room.RoomSocket->ListenPort());
  ASSERT_TRUE(stranger.waitForConnected(10000));
  ASSERT_TRUE(Asleep());
  stranger.write("hello", 5);
  stranger.flush();
  EXPECT_TRUE(Ticks());
  stranger.abort();
}

}  // namespace
