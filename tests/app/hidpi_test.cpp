// A drawing window on a screen with a scale factor: 100 % zoom shows one
// picture pixel per pixel of the screen, 200 % two, and a stroke begins on
// the picture pixel under the pointer. The scale factor is fixed when Qt
// starts, so HiDpi runs the Scene tests again in child programs, one per
// factor, headless (offscreen) and on an X server (Xvfb and openbox); the
// Scene tests skip everywhere else.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointingDevice>
#include <QProcess>
#include <QScreen>
#include <QTabletEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <functional>
#include <optional>

#include "app/windows/color_window.h"
#include "app/windows/draw_window.h"
#include "app/windows/layer_window.h"
#include "app/main_window.h"
#include "app/windows/paint_box.h"
#include "app/windows/pen_window.h"
#include "app/windows/preview_window.h"
#include "app/core/prompts.h"
#include "app/windows/tools_window.h"
#include "engine/layer_stack.h"
#include "engine/numeric.h"
#include "platform/key_state.h"
#include "platform/qt/qt_screen_metrics.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"
#include "support/test_main_window.h"
#include "support/x_session.h"

namespace {

constexpr const char* kSceneMarker = "QUILL_HIDPI_SCENE";
const char* const kFactors[] = {"1", "1.5", "2"};
const QString kScenes = QStringLiteral("Scene.*:-Scene.Screenshots");

bool InsideScene() {
  return qEnvironmentVariableIsSet(kSceneMarker);
}

void ExpectScenesPassed(int rc, const QString& log, const char* where, const char* factor) {
  EXPECT_EQ(rc, 0) << where << " at scale factor " << factor << ":\n" << log.toStdString();
  // Run, not skipped.
  EXPECT_TRUE(log.contains("[  PASSED  ] 6 tests")) << log.toStdString();
  EXPECT_FALSE(log.contains("[  SKIPPED ]")) << log.toStdString();
}

TEST(HiDpi, OffscreenAtScaleFactors) {
  if (InsideScene()) GTEST_SKIP() << "the outer run";
  // A screen large enough for the main window at twice its size.
  QTemporaryDir dir;
  QFile config(dir.filePath("screen.json"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 2400, "height": 1800,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  config.close();
  for (const char* factor : kFactors) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName());
    env.insert("QT_SCALE_FACTOR", factor);
    env.insert(kSceneMarker, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + kScenes});
    ASSERT_TRUE(child.waitForFinished(120000));
    ExpectScenesPassed(child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
                       QString::fromLocal8Bit(child.readAll()), "offscreen", factor);
  }
}

TEST(HiDpi, UnderXAtScaleFactors) {
  if (InsideScene() || InsideXSession()) GTEST_SKIP() << "the outer run";
  if (!XSession::Available()) GTEST_SKIP() << "Xvfb, openbox or xprop not installed";
  for (const char* factor : kFactors) {
    XSession x;
    QString why;
    ASSERT_TRUE(x.Start(2400, 1800, &why)) << why.toStdString();
    // The child takes this process's environment as it is now.
    qputenv("QT_SCALE_FACTOR", factor);
    qputenv(kSceneMarker, "1");
    QString log;
    const int rc = x.RunTests(kScenes, &log);
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv(kSceneMarker);
    ExpectScenesPassed(rc, log, "under X", factor);
  }
}

constexpr TPixel kMarker = 0xFF13F7A5u;  // the picture's top-left pixel
constexpr TPixel kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
constexpr int kStripeTop = 10, kStripeBottom = 30, kStripeLeft = 2, kStripeRight = 100;
constexpr int kLineRow = 40;

bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(20);
  }
  return true;
}

// The begin point of every stroke recorded in the stream.
std::vector<std::pair<float, float>> StrokeBegins(TEventPacket& stream) {
  std::vector<std::pair<float, float>> begins;
  stream.Buffer.Rewind();
  uint16_t code = 0;
  for (;;) {
    const PacketExtent extent = stream.PeekPacket();
    if (stream.ReadCode(code) != PacketStatus::Complete) break;
    if (code < 5) {
      TStrokeSettings brush;
      brush.Kind = static_cast<TBrushKind>(code);
      float x = 0, y = 0, p = 0;
      stream.ReadStrokeBegin(brush, x, y, p);
      begins.emplace_back(x, y);
      while (stream.InStroke) stream.ReadStrokePoint(x, y, p);
    } else {
      stream.Buffer.Skip(static_cast<int32_t>(extent.Size) - 2);
    }
  }
  return begins;
}

class Scene : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InsideScene()) GTEST_SKIP() << "runs in the child programs HiDpi starts";
    underX = InsideXSession();
    if (qEnvironmentVariableIsSet("QUILL_SHOT_LANG"))
      store.WriteBool(kQuilloramaKey, "Japanese", qEnvironmentVariable("QUILL_SHOT_LANG") == "ko");
    main = MakeTestMainWindow(prompts, store, dir);
    main->ForegroundQuery = [] { return true; };
    main->resize(800, 600);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get(), 30000));
    main->AppActivate();
    // Nothing on the screen but the document: the marker's colour is
    // found where the picture begins and nowhere else.
    main->Program().SetToolsVisible(false);
    main->Program().CurrentStroke.SetKind(bkPen);
    main->Program().CurrentStroke.SetWidth(3);
    main->Program().CurrentStroke.SetColor(0);
    win = main->NewCanvas(120, 80);
    ASSERT_NE(win, nullptr);
    TLayerMng& layers = *win->Paper().Layers;
    layers.FillRect(0, 0, 0, 1, 1, kMarker & 0xFFFFFFu);
    for (int x = kStripeLeft; x < kStripeRight; x += 2)
      layers.FillRect(0, x + 1, kStripeTop, 1, kStripeBottom - kStripeTop, 0);
    layers.FillRect(0, kStripeLeft, kLineRow, kStripeRight - kStripeLeft, 1, 0);
    win->RecompositeAndRedraw();
  }
  void TearDown() override {
    prompts.Answers = {true, true};
    if (main) main->close();
    main.reset();
  }

  // The pixels the screen shows: the whole screen under X; headless, the
  // main window drawn at its device pixel ratio (the offscreen screen's
  // own grab keeps only a logical-sized corner).
  QImage Shown() {
    QTest::qWait(underX ? 200 : 20);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = underX ? screen->grabWindow(0) : main->grab();
    return shot.toImage().convertToFormat(QImage::Format_RGB32);
  }
  static std::optional<QPoint> Find(const QImage& image, TPixel color) {
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x)
        if ((row[x] | 0xFF000000u) == color) return QPoint(x, y);
    }
    return std::nullopt;
  }
  // Zoom step (0 or 2: 100 % or 200 %), the picture whole in view at the
  // middle of the maximised window.
  void ShowAtZoom(int32_t step) {
    QWidget* frame = win->parentWidget();
    if (!(frame->windowState() & Qt::WindowMaximized)) frame->showMaximized();
    QTest::qWait(50);
    win->View().ZoomStep = step;
    win->ScrollToCanvasPoint(false, 60, 40);
    QTest::qWait(50);
  }

  // The picture's pixels, each z x z device pixels from where the marker is.
  void ExpectPictureOnePixelPerDevicePixel(int z) {
    const QImage shown = Shown();
    const std::optional<QPoint> found = Find(shown, kMarker);
    ASSERT_TRUE(found) << "the picture is not on the screen";
    const QPoint m = *found;
    auto at = [&](int x, int y) { return shown.pixel(x, y) | 0xFF000000u; };
    // The marker: z x z, white to its right and below.
    for (int dy = 0; dy < z; ++dy)
      for (int dx = 0; dx < z; ++dx) EXPECT_EQ(at(m.x() + dx, m.y() + dy), kMarker);
    EXPECT_EQ(at(m.x() + z, m.y()), kWhite);
    EXPECT_EQ(at(m.x(), m.y() + z), kWhite);
    // Stripes one picture pixel wide: z device columns each, across a row.
    int wrong = 0;
    for (int y = kStripeTop * z; y < kStripeBottom * z; y += 3) {
      for (int x = kStripeLeft * z; x < kStripeRight * z; ++x) {
        const TPixel want = (x / z) % 2 ? kBlack : kWhite;
        if (at(m.x() + x, m.y() + y) != want) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "stripe pixels shown wrong at zoom " << z;
    // The line, one picture pixel high: z device rows, white above and below.
    for (int x = kStripeLeft * z; x < kStripeRight * z; x += 7) {
      EXPECT_EQ(at(m.x() + x, m.y() + kLineRow * z - 1), kWhite) << x;
      for (int dy = 0; dy < z; ++dy) EXPECT_EQ(at(m.x() + x, m.y() + kLineRow * z + dy), kBlack);
      EXPECT_EQ(at(m.x() + x, m.y() + kLineRow * z + z), kWhite) << x;
    }
  }

  // A drag whose first move lands on device pixel `device` of what Shown
  // returns: the stroke begins there.
  void DragFrom(QPoint device) {
    const QPoint from = device - QPoint(4, 0), to = device + QPoint(40, 0);
    if (underX) {
      // Each step seen before the next: Qt merges the moves it finds queued.
      const uint32_t strokes = win->State().StrokeCount;
      ASSERT_TRUE(XPointerTo(from));
      QTest::qWait(100);
      ASSERT_TRUE(XLeftButton(true));
      ASSERT_TRUE(WaitFor([&] { return win->State().ButtonDown; }));
      ASSERT_TRUE(XPointerTo(device));
      ASSERT_TRUE(WaitFor([&] { return win->State().OwnStream().InStroke; }));
      ASSERT_TRUE(XPointerTo(to));
      QTest::qWait(100);
      ASSERT_TRUE(XLeftButton(false));
      ASSERT_TRUE(WaitFor([&] { return win->State().StrokeCount > strokes; }));
      return;
    }
    // As Qt hands the window system's pixels to a widget: divided by the
    // scale factor, less the widget's place in its window.
    QWidget* canvas = win->Canvas();
    const double s = canvas->devicePixelRatioF();
    const QPointF offset = canvas->mapTo(main.get(), QPointF(0, 0));
    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held) {
      const QPointF local = QPointF(p) / s - offset;
      QMouseEvent e(type, local, canvas->mapTo(main.get(), local), canvas->mapToGlobal(local),
                    button, held, Qt::NoModifier);
      QCoreApplication::sendEvent(canvas, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, device, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }

  // The same with the tablet's pen (headless only: the server has none).
  // Qt makes the mouse press from the pen's first touch.
  void PenDragFrom(QPoint device) {
    QWidget* canvas = win->Canvas();
    const double s = canvas->devicePixelRatioF();
    QWindow* window = main->windowHandle();
    const QPointingDevice* pen = QPointingDevice::primaryPointingDevice();
    auto send = [&](QEvent::Type type, QPoint p, qreal pressure) {
      const QPointF scene = QPointF(p) / s;
      QTabletEvent e(type, pen, scene, window->mapToGlobal(scene), pressure, 0, 0, 0, 0, 0,
                     Qt::KeyboardModifiers(), pressure > 0 ? Qt::LeftButton : Qt::NoButton,
                     pressure > 0 ? Qt::LeftButton : Qt::NoButton);
      QCoreApplication::sendEvent(window, &e);
    };
    const QPoint from = device - QPoint(4, 0), to = device + QPoint(40, 0);
    const QPointF offset = canvas->mapTo(main.get(), QPointF(0, 0));
    auto mouse = [&](QEvent::Type type, QPoint p, Qt::MouseButtons held) {
      const QPointF local = QPointF(p) / s - offset;
      QMouseEvent e(type, local, canvas->mapTo(main.get(), local), canvas->mapToGlobal(local),
                    Qt::LeftButton, held, Qt::NoModifier);
      QCoreApplication::sendEvent(canvas, &e);
    };
    send(QEvent::TabletPress, from, 0.5);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::TabletMove, device, 0.5);
    send(QEvent::TabletMove, to, 0.5);
    send(QEvent::TabletRelease, to, 0);
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    // The pen leaves, so the mouse draws again.
    QTabletEvent away(QEvent::TabletLeaveProximity, pen, QPointF(), QPointF(), 0, 0, 0, 0, 0, 0,
                      Qt::KeyboardModifiers(), Qt::NoButton, Qt::NoButton);
    QCoreApplication::sendEvent(qApp, &away);
  }

  // Strokes begun at an odd and an even device pixel: each begins at the
  // picture pixel under it, and the screen shows ink there.
  void ExpectStrokesBeginUnderThePointer(int z) {
    std::optional<QPoint> m = Find(Shown(), kMarker);
    ASSERT_TRUE(m);
    const int32_t before = static_cast<int32_t>(StrokeBegins(win->State().Packets[0]).size());
    struct Case {
      QPoint offset;  // device pixels from the marker
      int row;        // the picture row it falls on
      bool pen;       // the tablet's pen, else the mouse
    };
    // Rows apart from those of the other zoom, so no earlier ink is seen.
    const int row1 = 44 + 8 * z, row2 = 48 + 8 * z, row3 = 52 + 8 * z;
    const Case cases[] = {{{51 * z + z - 1, row1 * z + z - 1}, row1, false},
                          {{53 * z, row2 * z}, row2, false},
                          {{55 * z + z - 1, row3 * z + z - 1}, row3, true}};
    for (const Case& c : cases) {
      if (c.pen && underX) continue;
      if (c.pen)
        PenDragFrom(*m + c.offset);
      else
        DragFrom(*m + c.offset);
      QCoreApplication::processEvents();
      const auto begins = StrokeBegins(win->State().Packets[0]);
      ASSERT_GT(static_cast<int32_t>(begins.size()), before);
      EXPECT_EQ(begins.back().first, float(c.offset.x() / z)) << "zoom " << z;
      EXPECT_EQ(begins.back().second, float(c.row)) << "zoom " << z;
      const QImage shown = Shown();
      EXPECT_NE(shown.pixel(*m + c.offset) | 0xFF000000u, kWhite) << "no ink under the pointer";
    }
  }

  QTemporaryDir dir;
  MemorySettingsStore store;
  ScopedSettings scopedSettings{store};
  ScriptedPrompts prompts;
  QtScreenMetrics metrics;
  ScopedScreenMetrics scopedMetrics{metrics};
  KeyTable keys;
  // A tool window shown and exposed (null, with a failure, when it is not).
  template <class Window>
  Window* ShownToolWindow(ToolWindowId id) {
    main->Program().SetToolsVisible(true);
    auto* w = static_cast<Window*>(main->Program().ToolWindow(id));
    EXPECT_NE(w, nullptr);
    if (w && !QTest::qWaitForWindowExposed(w, 30000)) {
      ADD_FAILURE() << "not shown";
      return nullptr;
    }
    return w;
  }

  ScopedKeyState scopedKeys{keys};
  std::unique_ptr<TQVMain> main;
  TDrawWindow* win = nullptr;
  bool underX = false;
};

TEST_F(Scene, PicturePixelsAreDevicePixelsAndStrokesBeginUnderThePointer) {
  for (int z : {1, 2}) {
    SCOPED_TRACE(z == 1 ? "100 %" : "200 %");
    ShowAtZoom(z == 1 ? 0 : 2);
    ExpectPictureOnePixelPerDevicePixel(z);
    ExpectStrokesBeginUnderThePointer(z);
  }
}

// The length of the run of pixels through (x, y) that `in` takes, along a
// row or a column: how wide a line drawn there is on the screen.
int Run(const QImage& image, int x, int y, bool alongRow, const std::function<bool(QRgb)>& in) {
  auto inside = [&](int i) {
    const int px = alongRow ? i : x, py = alongRow ? y : i;
    if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) return false;
    return in(image.pixel(px, py));
  };
  const int at = alongRow ? x : y;
  if (!inside(at)) return 0;
  int first = at, last = at;
  while (inside(first - 1)) --first;
  while (inside(last + 1)) ++last;
  return last - first + 1;
}

int DarkRun(const QImage& image, int x, int y, bool alongRow) {
  return Run(image, x, y, alongRow, [](QRgb c) { return qGreen(c) < 120; });
}

int ColorRun(const QImage& image, int x, int y, bool alongRow, QRgb color) {
  return Run(image, x, y, alongRow, [color](QRgb c) { return (c & 0xFFFFFFu) == color; });
}

// The device pixels a widget shows.
QImage Grabbed(QWidget* w) {
  return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int DeviceAt(double ratio, int logical) {
  return TruncI(std::floor(logical * ratio + 0.5));
}

// The toolbox is drawn at the device's pixels: the cells' frames are one
// device pixel wide at every scale factor, where a doubled logical picture
// shows two, or one and two by turns at 1.5.
TEST_F(Scene, ToolboxFramesAreOneDevicePixelWide) {
  auto* tools = ShownToolWindow<TToolsWindow>(ToolWindowId::Tools);
  ASSERT_NE(tools, nullptr);
  const double r = tools->devicePixelRatioF();
  const QImage shot = Grabbed(tools->Palette());
  auto at = [r](int logical) { return DeviceAt(r, logical); };
  // Rows 1 to 5 are dimmed (the pen is the tool): their frames are dark.
  for (int row = 1; row < 6; ++row) {
    const int top = 1 + 25 * row;
    SCOPED_TRACE(row);
    // The right edge of the left cell and the left edge of the right one.
    EXPECT_EQ(DarkRun(shot, at(30), at(top + 12), true), 1);
    EXPECT_EQ(DarkRun(shot, at(32), at(top + 12), true), 1);
    // The top edges of both cells (the first row's dimmed area reaches
    // into the gap above the second).
    if (row < 2) continue;
    EXPECT_EQ(DarkRun(shot, at(3), at(top), false), 1);
    EXPECT_EQ(DarkRun(shot, at(34), at(top), false), 1);
  }
}

// The colour window's swatch frame and colour-stock grid: one device pixel
// wide at every scale factor.
TEST_F(Scene, ColorWindowLinesAreOneDevicePixelWide) {
  auto* colors = ShownToolWindow<TColorWindow>(ToolWindowId::Color);
  ASSERT_NE(colors, nullptr);
  const double r = colors->devicePixelRatioF();
  auto at = [r](int logical) { return DeviceAt(r, logical); };
  const QImage swatch = Grabbed(colors->PaintBox4);
  EXPECT_EQ(ColorRun(swatch, 0, at(3), true, 0x606060u), 1);
  EXPECT_EQ(ColorRun(swatch, at(39), at(3), true, 0x606060u), 1);
  EXPECT_EQ(ColorRun(swatch, at(3), 0, false, 0x606060u), 1);
  const QImage stock = Grabbed(colors->PaintBox3);
  for (int row = 0; row < 8; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(ColorRun(stock, at(19), at(12 * row + 6), true, 0x202020u), 1);
    if (row > 0) {
      EXPECT_EQ(ColorRun(stock, at(10), at(12 * row), false, 0x202020u), 1);
    }
  }
}

// The layer list: a row's frame one device pixel wide.
TEST_F(Scene, LayerListLinesAreOneDevicePixelWide) {
  auto* layers = ShownToolWindow<TLayerWindow>(ToolWindowId::Layer);
  ASSERT_NE(layers, nullptr);
  layers->RedrawList();
  const double r = layers->devicePixelRatioF();
  auto at = [r](int logical) { return DeviceAt(r, logical); };
  const QImage list = Grabbed(layers->List());
  // The top row's left and top edges.
  EXPECT_EQ(DarkRun(list, at(50), at(5), true), 1);
  EXPECT_EQ(DarkRun(list, at(55), 0, false), 1);
}

// The preview: the view's frame (the whole picture is in view) one device
// pixel wide.
TEST_F(Scene, PreviewFrameIsOneDevicePixelWide) {
  ShowAtZoom(0);
  auto* preview = ShownToolWindow<TPreviewWindow>(ToolWindowId::Preview);
  ASSERT_NE(preview, nullptr);
  preview->UpdatePreview();
  const QImage shown = Grabbed(preview->Box());
  const int midX = shown.width() / 2, midY = shown.height() / 2;
  EXPECT_EQ(ColorRun(shown, 0, midY, true, 0xFF0000u), 1);
  EXPECT_EQ(ColorRun(shown, midX, 0, false, 0xFF0000u), 1);
}

// The brush window: the selected tab's frame one device pixel wide.
TEST_F(Scene, BrushTabFrameIsOneDevicePixelWide) {
  auto* brush = ShownToolWindow<TPenWindow2>(ToolWindowId::Brush);
  ASSERT_NE(brush, nullptr);
  const double r = brush->devicePixelRatioF();
  const QImage shown = Grabbed(brush->PaintBox1);
  // Down the middle of the tab column: the frame's top and bottom edges.
  int edges = 0;
  for (int y = 0; y < shown.height(); ++y) {
    const int run = ColorRun(shown, DeviceAt(r, 10), y, false, 0x444444u);
    if (run == 0) continue;
    ++edges;
    EXPECT_EQ(run, 1) << "at device row " << y;
    y += run;
  }
  EXPECT_EQ(edges, 2);
}

// scripts/screenshots runs this with QUILL_SHOT_DIR set, at a scale factor
// of 2 under X: the document at 100 % and 200 % beside the tool windows.
TEST_F(Scene, Screenshots) {
  const QString folder = qEnvironmentVariable("QUILL_SHOT_DIR");
  if (folder.isEmpty() || !underX) GTEST_SKIP() << "for scripts/screenshots";
  main->Program().SetToolsVisible(true);
  const QString language = qEnvironmentVariable("QUILL_SHOT_LANG", "en");
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
  for (int z : {1, 2}) {
    ShowAtZoom(z == 1 ? 0 : 2);
    QTest::qWait(500);
    const QString name = QStringLiteral("%1/hidpi-x%2-zoom%3-%4.png")
                             .arg(folder, scale, QString::number(z * 100), language);
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(name)) << name.toStdString();
  }
}

}  // namespace
