/*
 * Tests a drawing window's input inside a shown test main window: mouse and tablet strokes, focus
 * loss, the point cap, the eraser end, recovery timing, zoom by keys and wheel, the Alt tap, the
 * polygon and rectangle tools, and the scroll corner. SetUp gives every test a pen brush of width
 * 3 and colour 0 on a 64 x 48 canvas, with fake screen metrics and a key table the tests press
 * keys in. Tests send Qt events at the client points Client() computes, then read the window's own
 * stream, Packets[0], through ReadRecord, and the pixels of layer 0.
 */
#include "app/windows/draw_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTabletEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include "app/main_window.h"
#include "app/core/prompts.h"
#include "engine/event_codes.h"
#include "engine/layer_stack.h"
#include "platform/clock.h"
#include "platform/key_state.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"
#include "support/test_main_window.h"

namespace {

// strokes counts stroke-begin codes; points holds (x, y, pressure) for every stroke point in
// order; codes lists every packet code read, stroke or not.
struct StrokeRecord {
  int strokes = 0;
  std::vector<std::array<float, 3>> points;  // the begin point first
  std::vector<uint16_t> codes;
};

// Reads the stream from its start, stopping at the first packet ReadCode does not report as
// complete.
StrokeRecord ReadRecord(TEventPacket& stream) {
  StrokeRecord r;
  stream.Buffer.Rewind();
  uint16_t code = 0;
  for (;;) {
    // The extent is peeked before ReadCode moves past the code, so a packet that is not a stroke
    // can be skipped by its full size less the 2 code bytes already read.
    const PacketExtent extent = stream.PeekPacket();
    if (stream.ReadCode(code) != PacketStatus::Complete) break;
    r.codes.push_back(code);
    // Codes below 5 are read as brush kinds; the kind is set on the brush before ReadStrokeBegin
    // reads the begin packet.
    if (code < 5) {
      ++r.strokes;
      TStrokeSettings brush;
      brush.Kind = static_cast<TBrushKind>(code);
      float x = 0, y = 0, p = 0;
      stream.ReadStrokeBegin(brush, x, y, p);
      r.points.push_back({x, y, p});
      // InStroke stays set until the closing point has been read, so this loop gathers every point
      // through the pen-up point.
      while (stream.InStroke) {
        stream.ReadStrokePoint(x, y, p);
        r.points.push_back({x, y, p});
      }
    } else {
      stream.Buffer.Skip(static_cast<int32_t>(extent.Size) - 2);
    }
  }
  return r;
}

class DrawWindowTest : public ::testing::Test {
 protected:
  // ForegroundQuery is replaced by one that always answers true, so the main window counts as in
  // the foreground whatever the desktop's focus.
  void SetUp() override {
    main = MakeTestMainWindow(prompts, store, dir);
    main->ForegroundQuery = [] { return true; };
    main->resize(800, 600);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    main->AppActivate();
    main->Program().CurrentStroke.SetKind(bkPen);
    main->Program().CurrentStroke.SetWidth(3);
    main->Program().CurrentStroke.SetColor(0);
    // The canvas is handed to the main window, and win is the active draw window it then reports.
    auto w = TDrawWindow::NewCanvas(main->Program(), 64, 48);
    ASSERT_TRUE(w);
    main->AddDrawWindow(std::move(w));
    win = main->ActiveDrawWindow();
    ASSERT_NE(win, nullptr);
    QTest::qWait(20);
  }
  // Answers yes to the close question, so an edited document does not keep the main window open.
  void TearDown() override {
    prompts.Answers = {true};
    if (main) main->close();
  }
  // The client point that shows document point (x, y).
  QPoint Client(int32_t x, int32_t y) {
    // PaperToScreen converts x and y in place, from document to client coordinates.
    win->View().PaperToScreen(win->ClientWidth(), win->ClientHeight(), x, y);
    return QPoint(x, y);
  }
  TPixel LayerPixel(int x, int y) { return win->Paper().Layers->GetLayerImage(0)->GetPixel(x, y); }

  QTemporaryDir dir;
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  // The fakes are declared before the scoped holders that take them by reference; members are
  // destroyed in reverse order, so each holder goes before its fake.
  FakeScreenMetrics metrics{1280, 1000};
  ScopedScreenMetrics scopedMetrics{metrics};
  KeyTable keys;
  ScopedKeyState scopedKeys{keys};
  // Declared after the scoped holders, the main window is destroyed first, while the fake metrics
  // and keys are still in place.
  std::unique_ptr<TQVMain> main;
  TDrawWindow* win = nullptr;
};

TEST_F(DrawWindowTest, MouseDragPaintsRecordsSpacedPointsAndUndoes) {
  const TPixel blank = LayerPixel(40, 10);
  QWidget* canvas = win->Canvas();
  QTest::mousePress(canvas, Qt::LeftButton, {}, Client(10, 20));
  // Moves to 13 and 14 lie 1 and 2 pixels from the sample at 12 and are dropped; 15 lies 3 away
  // and is taken, and so is 30.
  for (int x : {10, 11, 12, 13, 14, 15, 30}) QTest::mouseMove(canvas, Client(x, 20));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, Client(30, 20));

  for (int x : {12, 20, 28}) EXPECT_NE(LayerPixel(x, 20), blank) << "x " << x;
  EXPECT_EQ(LayerPixel(40, 10), blank);
  EXPECT_EQ(win->State().StrokeCount, 1u);
  EXPECT_FALSE(win->State().Packets[0].InStroke);

  const StrokeRecord r = ReadRecord(win->State().Packets[0]);
  // Two codes: the evNewPaper the canvas was made with, then the one stroke.
  ASSERT_EQ(r.codes.size(), 2u);
  EXPECT_EQ(r.codes[0], evNewPaper);
  EXPECT_EQ(r.strokes, 1);
  // The second and third samples are always taken; then only those more
  // than 2 pixels from the last; the release adds the zero-pressure point.
  const std::vector<std::array<float, 3>> want = {{10, 20, 1}, {11, 20, 1}, {12, 20, 1},
                                                  {15, 20, 1}, {30, 20, 1}, {30, 20, 0}};
  EXPECT_EQ(r.points, want);

  // Undo restores the blank pixels and is itself recorded, as evUndo at the end of the stream.
  main->findChild<QAction*>("UndoItem")->trigger();
  for (int x : {12, 20, 28}) EXPECT_EQ(LayerPixel(x, 20), blank) << "x " << x;
  EXPECT_EQ(ReadRecord(win->State().Packets[0]).codes.back(), evUndo);
}

TEST_F(DrawWindowTest, MovesWithoutButtonDrawNothingAndHeldKeysStopPoints) {
  QWidget* canvas = win->Canvas();
  for (int x : {5, 20, 40}) QTest::mouseMove(canvas, Client(x, 10));
  EXPECT_EQ(ReadRecord(win->State().Packets[0]).strokes, 0);
  QTest::mousePress(canvas, Qt::LeftButton, {}, Client(5, 30));
  QTest::mouseMove(canvas, Client(5, 30));
  QTest::mouseMove(canvas, Client(10, 30));
  // With Space held, the samples at 20 and 30 are not taken; the stroke keeps its begin at 5, the
  // point at 10 and the pen-up point.
  keys.Press(vk::Space);
  QTest::mouseMove(canvas, Client(20, 30));
  QTest::mouseMove(canvas, Client(30, 30));
  keys.Release(vk::Space);
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, Client(40, 30));
  const StrokeRecord r = ReadRecord(win->State().Packets[0]);
  ASSERT_EQ(r.strokes, 1);
  ASSERT_EQ(r.points.size(), 3u);  // begin, one point, the pen-up point
  EXPECT_EQ(r.points[2][2], 0.0f);
}

TEST_F(DrawWindowTest, TabletPressuresAreRecorded) {
  QWindow* window = main->windowHandle();
  QWidget* canvas = win->Canvas();
  const QPointingDevice* pen = QPointingDevice::primaryPointingDevice();
  // Builds a tablet event at the client point of document (x, y), relative to the top-level
  // window, and sends it to that window; the left button counts as down only while pressure is
  // above 0.
  auto send = [&](QEvent::Type type, int x, int y, qreal pressure) {
    const QPoint local = Client(x, y);
    const QPointF global = canvas->mapToGlobal(QPointF(local));
    QTabletEvent e(type, pen, window->mapFromGlobal(global), global, pressure, 0, 0, 0, 0, 0,
                   Qt::KeyboardModifiers(), pressure > 0 ? Qt::LeftButton : Qt::NoButton,
                   pressure > 0 ? Qt::LeftButton : Qt::NoButton);
    QCoreApplication::sendEvent(window, &e);
  };
  // The 0.1 of this press never reaches the record: the wanted points begin at 0.25.
  send(QEvent::TabletPress, 5, 5, 0.1);  // before the tip's button press: no stroke yet
  // Qt makes a mouse press from the unaccepted tablet press.
  QTest::mousePress(canvas, Qt::LeftButton, {}, Client(5, 5));
  send(QEvent::TabletMove, 5, 5, 0.25);
  send(QEvent::TabletMove, 15, 5, 0.5);
  send(QEvent::TabletMove, 25, 5, 0.75);
  // Mouse moves Qt makes up while the pen is near are ignored.
  QTest::mouseMove(canvas, Client(60, 40));
  send(QEvent::TabletRelease, 35, 5, 0);
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, Client(35, 5));

  const StrokeRecord r = ReadRecord(win->State().Packets[0]);
  ASSERT_EQ(r.strokes, 1);
  // Each pressure as the tablet delivers it, in its recorded form.
  auto recorded = [](double p) {
    TWinTab32 t;
    t.Open();
    TTabletPacket packet;
    packet.Pressure = p;
    t.HandlePacket(packet);
    float x = 0, y = 0, q = t.GetPressure();
    ApplyRecordedPoint(x, y, q);
    return q;
  };
  const std::vector<std::array<float, 3>> want = {
      {5, 5, recorded(0.25)}, {15, 5, recorded(0.5)}, {25, 5, recorded(0.75)}, {35, 5, 0}};
  // Two neighbouring pressures must stay distinct after conversion, so the comparison below is not
  // met by a constant.
  EXPECT_NE(want[2][2], want[1][2]);
  EXPECT_EQ(r.points, want);
  EXPECT_EQ(win->State().StrokeCount, 1u);
}

TEST_F(DrawWindowTest, ClosingAsksAndNoKeepsTheDocument) {
  QMdiSubWindow* sub = main->MdiArea()->activeSubWindow();
  ASSERT_NE(sub, nullptr);
  // A no answer refuses the close: one question is asked and the document stays.
  prompts.Answers = {false};
  EXPECT_FALSE(sub->close());
  ASSERT_EQ(prompts.Questions.size(), 1u);
  EXPECT_EQ(prompts.Questions[0], LocalizedTexts().TxtCloseDocument);
  EXPECT_EQ(main->DrawWindows().size(), 1u);
  prompts.Answers = {true};
  EXPECT_TRUE(sub->close());
  // The short wait lets queued events run before the window list is checked.
  QTest::qWait(10);
  EXPECT_TRUE(main->DrawWindows().empty());
}

TEST_F(DrawWindowTest, StrokeLeftOpenIsClosedWhenFocusGoes) {
  QWidget* canvas = win->Canvas();
  canvas->setFocus();
  QTest::mousePress(canvas, Qt::LeftButton, {}, Client(5, 5));
  QTest::mouseMove(canvas, Client(5, 5));
  QTest::mouseMove(canvas, Client(20, 5));
  ASSERT_TRUE(win->State().Packets[0].InStroke);
  // Losing focus closes the open stroke, clears ButtonDown and counts the stroke as finished.
  QFocusEvent out(QEvent::FocusOut);
  QCoreApplication::sendEvent(canvas, &out);
  EXPECT_FALSE(win->State().Packets[0].InStroke);
  EXPECT_FALSE(win->State().ButtonDown);
  EXPECT_EQ(win->State().StrokeCount, 1u);
}

TEST_F(DrawWindowTest, StrokeEndsByItselfPastThePointCap) {
  // ButtonDown is set directly, so PenMove draws without a mouse press.
  win->State().ButtonDown = true;
  main->Program().PenMove(Client(5, 5).x(), Client(5, 5).y(), 1, 1, false);
  main->Program().PenMove(Client(9, 5).x(), Client(9, 5).y(), 1, 1, false);
  TEventPacket& own = win->State().Packets[0];
  ASSERT_TRUE(own.InStroke);
  // Back and forth, every sample far enough to be taken.
  for (int i = 0; own.PointCount <= 60000 && i < 70000; ++i) {
    const QPoint p = Client(i % 2 ? 5 : 9, 5);
    main->Program().PenMove(p.x(), p.y(), 1, 1, false);
  }
  ASSERT_EQ(own.PointCount, 60001);
  ASSERT_TRUE(own.InStroke);
  // The sample past the cap ends the stroke by itself without counting it; the sample after begins
  // a new stroke, whose pen-up is the one counted.
  main->Program().PenMove(Client(13, 5).x(), Client(13, 5).y(), 1, 1, false);
  EXPECT_FALSE(own.InStroke);
  EXPECT_EQ(win->State().StrokeCount, 0u);  // not counted as a finished stroke
  main->Program().PenMove(Client(17, 5).x(), Client(17, 5).y(), 1, 1, false);
  EXPECT_TRUE(own.InStroke);  // the next sample begins a new one
  main->Program().PenUp(Client(17, 5).x(), Client(17, 5).y(), 0, false);
  EXPECT_EQ(win->State().StrokeCount, 1u);
}

TEST_F(DrawWindowTest, TurnedOverPenChoosesEraserUntilItLeaves) {
  // The brush is bkWc, so the code ending the stroke can be told apart from the eraser's.
  main->Program().CurrentStroke.SetKind(bkWc);
  win->State().ButtonDown = true;
  main->Program().PenMove(Client(5, 5).x(), Client(5, 5).y(), 1, 1, false);
  main->Program().PenMove(Client(15, 5).x(), Client(15, 5).y(), 1, 1, false);
  // Lifted with the eraser end: the open stroke ends with its own brush.
  main->Program().PenUp(Client(15, 5).x(), Client(15, 5).y(), -1, false);
  EXPECT_EQ(ReadRecord(win->State().Packets[0]).codes.back(), uint16_t{bkWc});
  EXPECT_EQ(main->Program().CurrentStroke.Kind, bkErase);
  EXPECT_TRUE(main->Program().EraserAuto);
  QTabletEvent leave(QEvent::TabletLeaveProximity, QPointingDevice::primaryPointingDevice(),
                     QPointF(), QPointF(), 0, 0, 0, 0, 0, 0, {}, Qt::NoButton, Qt::NoButton);
  // The tablet is marked in proximity before the leave event is sent to the application, which
  // hands back the bkWc brush and clears EraserAuto.
  main->Program().Tablet.HandleProximity(true);
  QCoreApplication::sendEvent(qApp, &leave);
  EXPECT_EQ(main->Program().CurrentStroke.Kind, bkWc);
  EXPECT_FALSE(main->Program().EraserAuto);
}

TEST_F(DrawWindowTest, RecoveryWrittenPastFiftyStrokesOncePausedNotDuringAStroke) {
  FakeClock clock(1000);
  ScopedClock scoped(clock);
  int writes = 0;
  QString path;
  // The writer is replaced by one that counts writes and keeps the path instead of writing a file.
  main->Program().RecoveryWriter = [&](Document&, const QString& p) {
    ++writes;
    path = p;
    return true;
  };
  QWidget* canvas = win->Canvas();
  for (int i = 0; i < 52; ++i) {
    // i % 40 keeps every stroke's row inside the 48-pixel canvas height.
    QTest::mousePress(canvas, Qt::LeftButton, {}, Client(5, i % 40));
    QTest::mouseMove(canvas, Client(5, i % 40));
    QTest::mouseMove(canvas, Client(20, i % 40));
    if (i == 51) {
      // 51 strokes done, the 52nd still open: a pause now writes nothing.
      clock.Advance(6000);
      main->Loop.Tick();
      EXPECT_EQ(writes, 0);
    }
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, Client(20, i % 40));
  }
  // The last release happened after the 6000 ms pause; 5000 ms more is not over the limit, 1 ms
  // further writes once, and 10000 ms more writes nothing with no new strokes.
  clock.Advance(5000);
  main->Loop.Tick();
  EXPECT_EQ(writes, 0);  // 5000 ms is not more than 5000
  clock.Advance(1);
  main->Loop.Tick();
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(path, main->RecoveryFile());
  EXPECT_TRUE(path.endsWith("/$$$tmp.wpb"));
  clock.Advance(10000);
  main->Loop.Tick();
  EXPECT_EQ(writes, 1);
}

TEST_F(DrawWindowTest, CtrlSpaceClickZoomsAboutThePoint) {
  keys.Press(vk::Control);
  keys.Press(vk::Space);
  QTest::mouseClick(win->Canvas(), Qt::LeftButton, {}, Client(20, 10));
  EXPECT_EQ(win->View().ZoomStep, 1);
  // With vk::Menu also held beside Control and Space, the same click zooms out again, back to step
  // 0.
  keys.Press(vk::Menu);
  QTest::mouseClick(win->Canvas(), Qt::LeftButton, {}, Client(20, 10));
  EXPECT_EQ(win->View().ZoomStep, 0);
  keys.ReleaseAll();
  EXPECT_EQ(ReadRecord(win->State().Packets[0]).strokes, 0);
}

TEST_F(DrawWindowTest, AltTapShorterThan250msResetsRotation) {
  FakeClock clock(5000);
  ScopedClock scoped(clock);
  struct Case {
    uint32_t held;
    bool repeat;
    bool resets;
  } cases[] = {{249, false, true}, {250, false, false}, {100, true, false}};
  QWidget* canvas = win->Canvas();
  for (const Case& c : cases) {
    // Each case sets a centre and an angle again, so the view starts rotated.
    win->View().SetCenter(30, 20);
    win->View().SetAngle(0.5f);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(canvas, &press);
    if (c.repeat) {
      QKeyEvent again(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier, QString(), true);
      QCoreApplication::sendEvent(canvas, &again);
    }
    clock.Advance(c.held);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &release);
    EXPECT_EQ(win->View().IsRotated(), !c.resets) << c.held << " ms, repeat " << c.repeat;
    // The press count is back to 0 after every release, whether the view was reset or not.
    EXPECT_EQ(win->State().AltPressCount, 0u);
  }
}

TEST_F(DrawWindowTest, WheelZoomsOneStepPerNotch) {
  auto wheel = [&](int delta) {
    const QPointF pos(Client(30, 20));
    QWheelEvent e(pos, win->Canvas()->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(win->Canvas(), &e);
  };
  // Three steps of -40 add up to -120, one whole notch, leaving nothing over.
  for (int i = 0; i < 3; ++i) wheel(-40);  // a touchpad's small steps make one notch
  EXPECT_EQ(win->View().ZoomStep, 1);      // down zooms in
  // -119 alone is short of a notch and is carried; the next +239 brings the total to +120, one
  // notch out, back to step 0.
  wheel(-119);
  EXPECT_EQ(win->View().ZoomStep, 1);
  wheel(120 + 119);
  EXPECT_EQ(win->View().ZoomStep, 0);
}

}  // namespace

// Within the blend tables' rounding of a full-coverage mask.
bool NearColour(TPixel p, uint32_t rgb) {
  // Compares the three colour bytes one by one, each within 1; the alpha byte is not looked at.
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((p >> shift) & 0xFF),
              b = static_cast<int>((rgb >> shift) & 0xFF);
    if (a - b > 1 || b - a > 1) return false;
  }
  return true;
}

// The polygon tool changes the layer as its recorded event does on replay,
// and its undo snapshot takes the picture back.
TEST_F(DrawWindowTest, ClosedPolygonFillsAndErasesTheLayer) {
  TToolMode& tools = win->Tools();
  tools.SetTool(TToolType::ttPolygon);
  main->Program().CurrentStroke.SetColor(0x00C01020);
  QWidget* canvas = win->Canvas();
  const TPixel blank = LayerPixel(30, 20);
  // Three clicks place the corners and the double-click on the last one closes the triangle;
  // variant 1 fills (evFillPolygon) and variant 0 erases (evErasePolygon).
  auto closeTriangle = [&](uint8_t variant) {
    tools.SetVariant(variant);
    for (QPoint p : {Client(10, 5), Client(50, 5), Client(30, 40)}) {
      QTest::mousePress(canvas, Qt::LeftButton, {}, p);
      QTest::mouseRelease(canvas, Qt::LeftButton, {}, p);
    }
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, Client(30, 40));
  };
  closeTriangle(1);
  EXPECT_TRUE(NearColour(LayerPixel(30, 15), 0xC01020)) << std::hex << LayerPixel(30, 15);
  // Point (2, 40) lies outside the triangle and stays blank.
  EXPECT_EQ(LayerPixel(2, 40), blank);
  EXPECT_EQ(ReadRecord(win->State().Packets[0]).codes.back(), evFillPolygon);

  closeTriangle(0);
  EXPECT_EQ(LayerPixel(30, 15), blank);
  EXPECT_EQ(ReadRecord(win->State().Packets[0]).codes.back(), evErasePolygon);

  // One undo takes back the erase and brings the fill colour back.
  main->findChild<QAction*>("UndoItem")->trigger();
  EXPECT_TRUE(NearColour(LayerPixel(30, 15), 0xC01020)) << std::hex << LayerPixel(30, 15);
}

// A rectangle dragged to no area is recorded and takes its undo step, as its
// replay does: an undo after it undoes nothing visible, the one after that
// the fill before it.
TEST_F(DrawWindowTest, RectangleWithNoAreaIsRecordedWithItsUndoStep) {
  win->Tools().SetTool(TToolType::ttRect);
  win->Tools().SetVariant(1);
  main->Program().CurrentStroke.SetColor(0x3060A0);
  QWidget* canvas = win->Canvas();
  auto drag = [&](QPoint from, QPoint to) {
    QTest::mousePress(canvas, Qt::LeftButton, {}, Client(from.x(), from.y()));
    QTest::mouseMove(canvas, Client(to.x(), to.y()));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, Client(to.x(), to.y()));
  };
  drag({10, 10}, {30, 20});
  EXPECT_EQ(LayerPixel(20, 15) & 0xFFFFFF, 0x3060A0u);
  // The rectangle with no area still adds an evFillRect and an undo step, making two on layer 0.
  drag({40, 10}, {40, 30});  // a vertical drag: W = 0
  const StrokeRecord r = ReadRecord(win->State().Packets[0]);
  ASSERT_GE(r.codes.size(), 2u);
  EXPECT_EQ(r.codes[r.codes.size() - 2], evFillRect);
  EXPECT_EQ(r.codes.back(), evFillRect);
  EXPECT_EQ(win->Paper().Layers->GetLayer(0)->UndoCount(), 2);

  QAction* undo = main->findChild<QAction*>("UndoItem");
  // The first undo removes the empty step and leaves the fill; the second brings back the white.
  undo->trigger();
  EXPECT_EQ(LayerPixel(20, 15) & 0xFFFFFF, 0x3060A0u) << "the empty step went first";
  undo->trigger();
  EXPECT_EQ(LayerPixel(20, 15) & 0xFFFFFF, 0xFFFFFFu);
}

// The square between the two scroll bars is the window's own, not a piece of
// the drawing showing through.
TEST_F(DrawWindowTest, TheSquareBetweenTheScrollBarsIsCovered) {
  // Zooming in brings up the scroll bars and makes the window lay out and place the corner again.
  win->ZoomInAt(false, 32, 24);  // any layout change places it again
  QWidget* corner = win->findChild<QWidget*>("ScrollCorner");
  ASSERT_NE(corner, nullptr);
  ASSERT_TRUE(win->HorizontalBar()->isVisible());
  EXPECT_TRUE(corner->isVisible());
  // The corner is a 16 x 16 square at the bottom right of the client area.
  EXPECT_EQ(corner->geometry(), QRect(win->ClientWidth() - 16, win->ClientHeight() - 16, 16, 16));
  // The middle pixel of the corner in a grab of the window must show the palette's window colour.
  const QImage shot = win->grab().toImage();
  EXPECT_EQ(shot.pixelColor(win->ClientWidth() - 8, win->ClientHeight() - 8),
            corner->palette().color(QPalette::Window));
}
