// What only a real X server with a window manager shows: where the tool
// windows land once openbox has framed them, that they belong to the main
// window (above it only, minimised with it), that a question comes up above
// the chat window with the keyboard focus, that Ctrl+W reaches File > Close,
// and how the arrangements leave three documents. WindowManager.UnderOpenbox
// starts Xvfb and openbox and runs the InX tests there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <utility>

#include "app/windows/canvas_dialogs.h"
#include "app/windows/chat_window.h"
#include "app/windows/color_window.h"
#include "app/windows/draw_window.h"
#include "app/windows/layer_window.h"
#include "app/core/localization.h"
#include "app/main_file_host.h"
#include "app/main_window.h"
#include "app/windows/pen_window.h"
#include "app/windows/preview_window.h"
#include "app/windows/qt_prompts.h"
#include "app/core/tick.h"
#include "app/windows/tool_window.h"
#include "app/windows/tools_window.h"
#include "app/windows/window_menu.h"
#include "engine/document_file.h"
#include "engine/tool_mode.h"
#include "platform/key_state.h"
#include "platform/qt/qt_key_state.h"
#include "platform/qt/qt_screen_metrics.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"
#include "support/menu_input.h"
#include "support/test_main_window.h"
#include "support/x_session.h"

namespace {

TEST(WindowManager, UnderOpenbox) {
  if (InsideXSession()) GTEST_SKIP() << "the outer run";
  if (!XSession::Available()) GTEST_SKIP() << "Xvfb, openbox or xprop not installed";
  XSession x;
  QString why;
  ASSERT_TRUE(x.Start(1280, 1024, &why)) << why.toStdString();
  QString log;
  const int rc = x.RunTests("InX*.*", &log);
  // The inner run must have run them, not skipped them all.
  EXPECT_FALSE(log.contains("[  SKIPPED ]")) << log.toStdString();
  if (rc == 0) return;
  // A scene that failed is played once more on a fresh screen, alone: the
  // suite runs everything at once, and a window manager starved of the CPU
  // may still be framing windows when a scene's patience ends. A fault
  // fails both runs.
  QStringList failed;
  const QRegularExpression line(QStringLiteral("^\\[  FAILED  \\] (InX\\w*\\.\\w+) \\("),
                                QRegularExpression::MultilineOption);
  for (auto it = line.globalMatch(log); it.hasNext();) failed << it.next().captured(1);
  ASSERT_FALSE(failed.isEmpty()) << log.toStdString();
  for (const QString& name : failed) {
    XSession again;
    ASSERT_TRUE(again.Start(1280, 1024, &why)) << why.toStdString();
    QString second;
    EXPECT_EQ(again.RunTests(name, &second), 0) << "failed twice:\n"
                                                << log.toStdString() << "\nalone:\n"
                                                << second.toStdString();
    std::cout << name.toStdString() << " failed in the whole run and "
              << (second.contains("[  PASSED  ] 1 test") ? "passed" : "failed") << " alone\n";
  }
}

bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(20);
  }
  return true;
}

bool Framed(const QWidget* w) {
  return w->isVisible() && w->windowHandle() && w->windowHandle()->frameMargins().top() > 0;
}

unsigned long long Id(const QWidget* w) {
  return static_cast<unsigned long long>(w->winId());
}

int StackIndex(const QStringList& stack, const QWidget* w) {
  for (int i = 0; i < stack.size(); ++i)
    if (stack[i].toULongLong(nullptr, 16) == Id(w)) return i;
  return -1;
}

QString Display() {
  return qEnvironmentVariable("DISPLAY");
}

// scripts/screenshots runs these tests with QUILL_SHOT_DIR set: the screen
// is kept at the moments worth seeing, named by the scene and the language.
void Shot(const char* scene) {
  const QString folder = qEnvironmentVariable("QUILL_SHOT_DIR");
  if (folder.isEmpty()) return;
  QTest::qWait(300);
  const QString language = qEnvironmentVariable("QUILL_SHOT_LANG", "en");
  QProcess import;
  import.start("import", {"-window", "root", "-resize", "800x",
                          QStringLiteral("%1/%2-%3.png").arg(folder, scene, language)});
  while (!import.waitForFinished(20)) QCoreApplication::processEvents();
}

// What the screen shows of a window's caption (the strip of its frame
// above the client area), grabbed from the root window.
QImage CaptionOnScreen(const QWidget* w) {
  const QRect frame = w->frameGeometry();
  const int height = w->geometry().top() - frame.top();
  if (height <= 0) return {};
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, frame.left(), frame.top(), frame.width(), height)
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// The pixels of a caption that stand out from its background (the most
// common colour of their row: captions are shaded from top to bottom): the
// icon, the buttons and the title's letters.
int InkOf(const QImage& caption) {
  int ink = 0;
  for (int y = 0; y < caption.height(); ++y) {
    std::map<QRgb, int> counts;
    for (int x = 0; x < caption.width(); ++x) ++counts[caption.pixel(x, y)];
    const QRgb ground =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
          return a.second < b.second;
        })->first;
    for (int x = 0; x < caption.width(); ++x) {
      const QRgb p = caption.pixel(x, y);
      ink += std::abs(qRed(p) - qRed(ground)) + std::abs(qGreen(p) - qGreen(ground)) +
                 std::abs(qBlue(p) - qBlue(ground)) >
             160;
    }
  }
  return ink;
}

// Calls `seen` with every event `watched` receives while it lives.
class EventSpy : public QObject {
 public:
  EventSpy(QObject* watched, std::function<void(QEvent*)> seen)
      : watched_(watched), seen_(std::move(seen)) {
    watched_->installEventFilter(this);
  }
  ~EventSpy() override { watched_->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    seen_(event);
    return false;
  }

 private:
  QObject* watched_;
  std::function<void(QEvent*)> seen_;
};

// A tool window like the program's, with a caption wide enough for any
// title.
class WideToolWindow : public TToolWindow {
 public:
  WideToolWindow(ProgramState& program, QWidget* frame, const QString& title)
      : TToolWindow(program, frame, "WideToolWindow") {
    UseCloseBoxOnly();
    setWindowTitle(title);
    SetFixedClientSize(1000, 40);
    MoveOuterTo(0, 600);
  }
  void SetDefaultPosition() override {}
};

class InX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InsideXSession()) GTEST_SKIP() << "runs on the display WindowManager.UnderOpenbox starts";
    store.WriteBool(kQuilloramaKey, "Japanese", qEnvironmentVariable("QUILL_SHOT_LANG") == "ko");
    main = MakeTestMainWindow(prompts, store, dir);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get(), 30000));
    ASSERT_TRUE(WaitFor([&] {
      for (TToolWindow* w : Five())
        if (!Framed(w)) return false;
      return true;
    })) << "the tool windows were not shown and framed";
  }
  void TearDown() override {
    prompts.Answers = {true, true, true, true};
    if (main) main->close();
    main.reset();
  }
  std::vector<TToolWindow*> Five() const {
    return {main->PenWindow(), main->ColorWindow(), main->LayerWindow(), main->PreviewWindow(),
            main->ToolsWindow()};
  }
  TDrawWindow* NewDocument(int w, int h) { return main->NewCanvas(w, h); }

  QtScreenMetrics metrics;
  ScopedScreenMetrics scopedMetrics{metrics};
  QTemporaryDir dir;
  MemorySettingsStore store;
  ScopedSettings scopedSettings{store};
  ScriptedPrompts prompts;
  std::unique_ptr<TQVMain> main;
};

TEST_F(InX, FirstStartPlacesFramedToolWindowsApartAndOnScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const int W = FullScreenClientWidth(), H = FullScreenClientHeight();
  auto placed = [&] {
    const auto five = Five();
    for (size_t i = 0; i < five.size(); ++i) {
      if (!screen.contains(five[i]->frameGeometry())) return false;
      for (size_t j = i + 1; j < five.size(); ++j)
        if (five[i]->frameGeometry().intersects(five[j]->frameGeometry())) return false;
    }
    return true;
  };
  const bool apart = WaitFor(placed);
  for (TToolWindow* w : Five()) {
    const QRect r = w->frameGeometry();
    SCOPED_TRACE(w->objectName().toStdString() + " frame " + std::to_string(r.x()) + "," +
                 std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
                 std::to_string(r.height()));
    EXPECT_GT(r.height(), w->height()) << "no frame from the window manager";
    EXPECT_TRUE(screen.contains(r));
  }
  ASSERT_TRUE(apart) << "two tool windows overlap or one leaves the screen";
  // The places the windows were meant to have, by their outer sizes. Each
  // window is placed again as its frame comes, which on a loaded machine may
  // follow the others by a while.
  auto atDefaults = [&] {
    const QRect b = main->PenWindow()->frameGeometry(), c = main->ColorWindow()->frameGeometry();
    const QRect p = main->PreviewWindow()->frameGeometry();
    return b.right() + 1 == W && b.bottom() + 1 == H && c.right() + 1 == W &&
           c.bottom() + 1 == b.top() &&
           main->LayerWindow()->frameGeometry().bottomLeft() == QPoint(0, H - 1) &&
           p.topLeft() == QPoint(0, 40) &&
           main->ToolsWindow()->frameGeometry().topLeft() == p.bottomLeft() + QPoint(0, 1);
  };
  WaitFor(atDefaults);
  Shot("first-start");
  const QRect brush = main->PenWindow()->frameGeometry();
  const QRect color = main->ColorWindow()->frameGeometry();
  const QRect preview = main->PreviewWindow()->frameGeometry();
  EXPECT_EQ(brush.right() + 1, W);
  EXPECT_EQ(brush.bottom() + 1, H);
  EXPECT_EQ(color.right() + 1, W);
  EXPECT_EQ(color.bottom() + 1, brush.top());
  EXPECT_EQ(main->LayerWindow()->frameGeometry().bottomLeft(), QPoint(0, H - 1));
  EXPECT_EQ(preview.topLeft(), QPoint(0, 40));
  EXPECT_EQ(main->ToolsWindow()->frameGeometry().topLeft(), preview.bottomLeft() + QPoint(0, 1));

  // The right places are the ones stored at exit.
  const QPoint brushAt = brush.topLeft(), colorAt = color.topLeft();
  prompts.Answers = {true};
  main->close();
  main.reset();
  EXPECT_EQ(store.ReadInteger(kQuilloramaKey, "PenX"), brushAt.x());
  EXPECT_EQ(store.ReadInteger(kQuilloramaKey, "PenY"), brushAt.y());
  EXPECT_EQ(store.ReadInteger(kQuilloramaKey, "ColorY"), colorAt.y());
}

// The corners a window's Move events reported, client and frame.
struct MoveLog {
  explicit MoveLog(QWidget* w)
      : spy(w, [this, w](QEvent* e) {
          if (e->type() == QEvent::Move) seen.push_back({w->geometry().topLeft(), w->pos()});
        }) {}
  bool Saw(QPoint client) const {
    return std::any_of(seen.begin(), seen.end(), [&](const auto& s) { return s.first == client; });
  }
  std::string Text() const {
    std::string text;
    for (const auto& [client, frame] : seen)
      text.append(" ")
          .append(std::to_string(client.x()))
          .append(",")
          .append(std::to_string(client.y()));
    return text;
  }
  std::vector<std::pair<QPoint, QPoint>> seen;
  EventSpy spy;
};

TEST_F(InX, ALateAnswerToAnEarlierPlaceLeavesAToolWindowAtItsPlace) {
  // Under load the window manager may answer a window's earlier request
  // after the window reached its latest place; the program must not take
  // that for the user's move and leave the window there.
  TToolWindow* w = main->LayerWindow();
  const int H = FullScreenClientHeight();
  auto home = [&] { return w->frameGeometry().bottomLeft() == QPoint(0, H - 1); };
  ASSERT_TRUE(WaitFor(home));
  const QPoint place = w->geometry().topLeft();
  // A request of its own, answered; then its place again, answered.
  MoveLog log(w);
  w->MoveOuterTo(w->pos().x(), w->pos().y() - 50);
  const QPoint earlier = w->geometry().topLeft();
  w->PlaceAtDefault();
  ASSERT_TRUE(WaitFor([&] { return log.Saw(earlier) && log.seen.back().first == place; }))
      << log.Text();
  // The earlier request answered once more, late.
  log.seen.clear();
  ASSERT_TRUE(XMoveClient(Id(w), earlier));
  ASSERT_TRUE(WaitFor([&] { return log.Saw(earlier); })) << log.Text();
  EXPECT_TRUE(WaitFor(home, 10000)) << log.Text();
  EXPECT_TRUE(w->AtDefaultPlace());
}

TEST_F(InX, AToolWindowTheUserDraggedKeepsItsPlace) {
  TToolWindow* w = main->ColorWindow();
  const int W = FullScreenClientWidth();
  // At its default place once the frames are known: beside the screen's
  // edge, above the brush window.
  ASSERT_TRUE(WaitFor([&] {
    return w->frameGeometry().right() + 1 == W &&
           w->frameGeometry().bottom() + 1 == main->PenWindow()->frameGeometry().top();
  }));
  ASSERT_TRUE(w->AtDefaultPlace());
  const QRect frame = w->frameGeometry();
  MoveLog log(w);
  // The middle of its caption, through the server and the window manager.
  const QPoint grip(frame.center().x(), (frame.top() + w->geometry().top()) / 2);
  const QPoint by(-300, -200);
  ASSERT_TRUE(XDragFromTo(grip, grip + by));
  ASSERT_TRUE(WaitFor([&] { return w->pos() == frame.topLeft() + by; })) << log.Text();
  EXPECT_FALSE(w->AtDefaultPlace());
  // A frame learned later re-places only the windows at their defaults.
  TToolWindow::PlaceDefaultsAgain(main->Program());
  QCoreApplication::processEvents();
  EXPECT_EQ(w->pos(), frame.topLeft() + by);
}

TEST_F(InX, ToolWindowsBelongToTheMainWindowOnly) {
  for (TToolWindow* w : Five()) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(XProp(Display(), Id(w), "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(XProp(Display(), Id(w), "WM_TRANSIENT_FOR")
                    .contains(QStringLiteral("0x%1").arg(Id(main.get()), 0, 16)));
    // No minimise or maximise box or function: the window manager is told
    // so (the Motif hints: flags, functions, decorations).
    const QStringList hints = XProp(Display(), Id(w), "_MOTIF_WM_HINTS").section('=', 1).split(',');
    ASSERT_GE(hints.size(), 3);
    const unsigned flags = hints[0].trimmed().toUInt(nullptr, 16);
    const unsigned functions = hints[1].trimmed().toUInt(nullptr, 16);
    const unsigned decorations = hints[2].trimmed().toUInt(nullptr, 16);
    EXPECT_TRUE(flags & 0x1) << "no functions given: the manager offers all";
    EXPECT_FALSE(functions & (0x1 | 0x8 | 0x10)) << functions;  // all, minimise, maximise
    if (flags & 0x2) {
      EXPECT_FALSE(decorations & (0x1 | 0x20 | 0x40)) << decorations;
    }
  }
  // Minimised with the main window, back with it.
  main->showMinimized();
  EXPECT_TRUE(WaitFor([&] {
    for (TToolWindow* w : Five())
      if (!XProp(Display(), Id(w), "WM_STATE").contains("Iconic")) return false;
    return true;
  }));
  // As the task bar does: the manager is asked to activate the window.
  main->showNormal();
  main->activateWindow();
  const bool back = WaitFor([&] {
    for (TToolWindow* w : Five())
      if (!XProp(Display(), Id(w), "WM_STATE").contains("Normal")) return false;
    return true;
  });
  QString states = XProp(Display(), Id(main.get()), "WM_STATE");
  for (TToolWindow* w : Five()) states += XProp(Display(), Id(w), "WM_STATE");
  EXPECT_TRUE(back) << states.toStdString();
}

TEST_F(InX, QuestionComesUpAboveTheChatWindowWithTheFocus) {
  TChatWindow* chat = main->ChatWindow();
  chat->show();
  chat->raise();
  ASSERT_TRUE(WaitFor([&] { return Framed(chat); }));
  ASSERT_TRUE(WaitFor([&] {
    const QStringList stack = XStacking(Display());
    return StackIndex(stack, chat) > StackIndex(stack, main.get());
  }));
  QtPrompts real;
  bool above = false, focused = false;
  QString seen;
  QTimer::singleShot(0, [&] {
    QWidget* box = nullptr;
    WaitFor([&] {
      box = QApplication::activeModalWidget();
      return box && Framed(box);
    });
    if (box) {
      focused = WaitFor([&] { return box->isActiveWindow(); });
      above = WaitFor([&] {
        const QStringList stack = XStacking(Display());
        const int at = StackIndex(stack, box);
        if (at < 0) return false;
        for (QWidget* w : std::initializer_list<QWidget*>{chat, main->PenWindow(),
                                                          main->ColorWindow(), main.get()})
          if (StackIndex(stack, w) > at) return false;
        return true;
      });
      seen = XStacking(Display()).join(' ');
      Shot("question-over-chat");
      box->close();
    }
  });
  // Asked from the chat window itself, as the room's questions are.
  real.AskYesNo(chat, LocalizedTexts().TxtCloseApp);
  EXPECT_TRUE(above) << seen.toStdString();
  EXPECT_TRUE(focused);
}

TEST_F(InX, CtrlWClosesTheActiveDocument) {
  QStringList warnings;
  static QStringList* sink = nullptr;
  sink = &warnings;
  const QtMessageHandler old = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { *sink << text; });
  ASSERT_NE(NewDocument(64, 48), nullptr);
  ASSERT_NE(NewDocument(64, 48), nullptr);
  main->activateWindow();
  ASSERT_TRUE(WaitFor([&] { return main->isActiveWindow(); }));
  prompts.Answers = {true};
  QTest::keyClick(main->windowHandle(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(WaitFor([&] { return main->DrawWindows().size() == 1; }));
  qInstallMessageHandler(old);
  for (const QString& w : warnings) EXPECT_FALSE(w.contains("Ambiguous")) << w.toStdString();
}

TEST_F(InX, TileThenCascadeWithThreeDocuments) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(NewDocument(400, 300), nullptr);
  QMdiArea* area = main->MdiArea();
  const QSize space = area->viewport()->size();
  main->Windows().WindowTileItemClick();
  // Every document, active or not, is laid out for its new size: the
  // canvas fills the window and the scroll bars end at its edges.
  for (TDrawWindow* w : main->DrawWindows()) {
    auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(w->geometry(), sub->contentsRect());
    ASSERT_TRUE(WaitFor([&] { return w->Canvas()->size() == w->size(); }));
    QTest::qWait(50);
    const QImage shown = w->grab().toImage();
    EXPECT_EQ(shown.size(), w->size() * shown.devicePixelRatio());
    if (w->HorizontalBar()->isVisible()) {
      EXPECT_EQ(w->HorizontalBar()->geometry().bottom(), w->height() - 1);
    }
  }
  Shot("tile");
  // What the screen shows of each document's canvas (the tool windows out
  // of the way): none of the window's bare background, which is what an
  // inactive document left at its old size shows where it grew.
  main->Program().SetToolsVisible(false);
  QTest::qWait(300);
  for (TDrawWindow* w : main->DrawWindows()) {
    const QColor bare =
        qobject_cast<QMdiSubWindow*>(w->parentWidget())->palette().color(QPalette::Window);
    const QRect r = w->Canvas()->rect().adjusted(0, 0, -24, -24);  // clear of the bars
    const QPoint at = w->Canvas()->mapToGlobal(r.topLeft());
    auto barePixels = [&] {
      const QImage shown = QGuiApplication::primaryScreen()
                               ->grabWindow(0, at.x(), at.y(), r.width(), r.height())
                               .toImage();
      int n = 0;
      for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) n += shown.pixel(x, y) == bare.rgb();
      return n;
    };
    EXPECT_TRUE(WaitFor([&] { return barePixels() == 0; }, 5000)) << barePixels();
  }
  main->Program().SetToolsVisible(true);
  main->Windows().WindowCascadeItemClick();
  Shot("cascade");
  const QList<QMdiSubWindow*> subs = area->subWindowList(QMdiArea::StackingOrder);
  ASSERT_EQ(subs.size(), 3);
  for (int i = 0; i < subs.size(); ++i) {
    EXPECT_TRUE(QRect(QPoint(0, 0), space).contains(subs[i]->geometry()));
    for (int j = 0; j < i; ++j) EXPECT_NE(subs[i]->pos(), subs[j]->pos());
  }
  EXPECT_EQ(subs.front()->pos(), QPoint(0, 0));
}

TEST_F(InX, ShrunkDocumentLeavesNoGhostOnTheScreen) {
  TDrawWindow* w = NewDocument(600, 450);
  ASSERT_NE(w, nullptr);
  main->Program().CurrentStroke.Color = 0xFFFF0000;
  main->FillCurrentLayer();
  QMdiSubWindow* frame = qobject_cast<QMdiSubWindow*>(w->parentWidget());
  ASSERT_NE(frame, nullptr);
  QWidget* viewport = main->MdiArea()->viewport();
  ASSERT_TRUE(WaitFor([&] { return Framed(main.get()); }));
  QTest::qWait(200);
  const QRect before = frame->geometry();
  // What Edit > Resolution does with a smaller size.
  ASSERT_TRUE(ApplyResample(w->Paper(), w->State().Packets[0], false, 150, 110));
  SizePreviewImage(w->Paper());
  frame->move(0, 0);
  w->FitToPaper();
  w->RecompositeAndRedraw();
  ASSERT_LT(frame->width(), before.width());
  // On the screen: no red where the window was and is no more.
  auto ghostPixels = [&] {
    const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
    const QImage screen =
        QGuiApplication::primaryScreen()
            ->grabWindow(0, origin.x(), origin.y(), before.right() + 1, before.bottom() + 1)
            .toImage();
    int red = 0;
    for (int y = 0; y < screen.height(); ++y)
      for (int x = 0; x < screen.width(); ++x)
        if (!frame->geometry().contains(x, y) && screen.pixel(x, y) == qRgb(255, 0, 0)) ++red;
    return red;
  };
  EXPECT_TRUE(WaitFor([&] { return ghostPixels() == 0; }, 5000)) << ghostPixels();
}

TEST_F(InX, ToolWindowsOfferOnlyCloseAndShowTheirTitlesWhole) {
  main->activateWindow();
  ASSERT_TRUE(WaitFor([&] { return main->isActiveWindow(); }));
  for (TToolWindow* w : Five()) {
    SCOPED_TRACE(w->objectName().toStdString() + " \"" + w->windowTitle().toStdString() + "\"");
    // What the window manager made of the window: the actions it offers
    // are the buttons it draws.
    const QString actions = XProp(Display(), Id(w), "_NET_WM_ALLOWED_ACTIONS");
    ASSERT_TRUE(actions.contains("_NET_WM_ACTION_MOVE")) << actions.toStdString();
    EXPECT_FALSE(actions.contains("_NET_WM_ACTION_MINIMIZE")) << actions.toStdString();
    EXPECT_FALSE(actions.contains("_NET_WM_ACTION_MAXIMIZE")) << actions.toStdString();
    if (w->windowTitle().isEmpty()) {
      // No title of another's on an untitled caption (the program's name,
      // cut short).
      EXPECT_EQ(XProp(Display(), Id(w), "_NET_WM_NAME").trimmed().toStdString(),
                "_NET_WM_NAME(UTF8_STRING) =");
      continue;
    }
    // The caption as shown, and as a tool window of the same kind shows
    // the same title on a frame wide enough for it: a title cut short to
    // fit shows fewer letters.
    WideToolWindow wide(main->Program(), main.get(), w->windowTitle());
    wide.show();
    ASSERT_TRUE(
        WaitFor([&] { return Framed(&wide) && wide.frameGeometry().topLeft() == QPoint(0, 600); }));
    // Both once the window manager has painted them.
    int shown = 0, whole = 0;
    const bool same = WaitFor(
        [&] {
          shown = InkOf(CaptionOnScreen(w));
          whole = InkOf(CaptionOnScreen(&wide));
          return shown > 0 && std::abs(shown - whole) <= whole / 50;
        },
        10000);
    EXPECT_TRUE(same) << "the title is cut short: " << shown << " of " << whole;
  }
}

TEST_F(InX, AClickInTheToolboxLeavesItsCaptionAndTheActiveWindowAlone) {
  TToolsWindow* tools = main->ToolsWindow();
  main->activateWindow();
  ASSERT_TRUE(WaitFor([&] { return main->isActiveWindow(); }));
  auto activeId = [] { return XActiveWindow(Display()); };
  ASSERT_TRUE(WaitFor([&] { return activeId() == Id(main.get()); }));
  QTest::qWait(300);
  const QImage before = CaptionOnScreen(tools);
  ASSERT_FALSE(before.isNull());
  // A real press, through the server and the window manager, on the move
  // tool's cell.
  TToolMode& mode = main->Program().ToolMode;
  ASSERT_NE(mode.ToolType, TToolType::ttMove);
  ASSERT_TRUE(XClickAt(tools->mapToGlobal(QPoint(45, 12))));
  ASSERT_TRUE(WaitFor([&] { return mode.ToolType == TToolType::ttMove; }));
  QTest::qWait(500);
  EXPECT_EQ(activeId(), Id(main.get())) << "the toolbox took the activation";
  EXPECT_TRUE(main->isActiveWindow());
  EXPECT_TRUE(CaptionOnScreen(tools) == before) << "the toolbox's caption changed";
}

TEST_F(InX, AClickInTheChatWindowsInputLineGivesItTheKeys) {
  // Tool windows with text fields still take the focus when clicked.
  TChatWindow* chat = main->ChatWindow();
  chat->show();
  chat->raise();
  ASSERT_TRUE(WaitFor([&] { return Framed(chat); }));
  main->activateWindow();
  ASSERT_TRUE(WaitFor([&] { return main->isActiveWindow(); }));
  // The line clear of every other window before it is clicked.
  ASSERT_TRUE(WaitFor([&] {
    const QStringList stack = XStacking(Display());
    return StackIndex(stack, chat) == stack.size() - 1;
  }));
  QLineEdit* line = chat->EditText();
  ASSERT_TRUE(XClickAt(line->mapToGlobal(line->rect().center())));
  EXPECT_TRUE(WaitFor([&] { return chat->isActiveWindow() && line->hasFocus(); }))
      << XStacking(Display()).join(' ').toStdString() << " chat " << Id(chat) << " active "
      << XActiveWindow(Display());
  EXPECT_EQ(XActiveWindow(Display()), Id(chat));
}

TEST_F(InX, TileShowsEveryDocumentAtItsNewSizeOnTheScreen) {
  // Of different sizes, so that each grows by a different amount.
  for (int i = 0; i < 3; ++i) ASSERT_NE(NewDocument(400 + 100 * i, 300), nullptr);
  main->Program().SetToolsVisible(false);
  QTest::qWait(300);
  main->Windows().WindowTileItemClick();
  // What the screen shows of each document window, active or not, against
  // what the window paints at its new size: a window left at its old size
  // shows its old scroll bars and the bare workspace where it grew.
  const QList<QMdiSubWindow*> subs = main->MdiArea()->subWindowList(QMdiArea::CreationOrder);
  ASSERT_EQ(subs.size(), 3);
  for (QMdiSubWindow* sub : subs) {
    SCOPED_TRACE(sub->windowTitle().toStdString());
    auto stale = [&] {
      const QPoint at = sub->mapToGlobal(QPoint(0, 0));
      const QImage screen = QGuiApplication::primaryScreen()
                                ->grabWindow(0, at.x(), at.y(), sub->width(), sub->height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
      const QImage own = sub->grab().toImage().convertToFormat(QImage::Format_RGB32);
      int n = 0;
      for (int y = 0; y < std::min(own.height(), screen.height()); ++y)
        for (int x = 0; x < std::min(own.width(), screen.width()); ++x)
          n += own.pixel(x, y) != screen.pixel(x, y);
      return n;
    };
    // A few pixels of the caption's shading may differ.
    const int allowed = sub->width() * sub->height() / 100;
    EXPECT_TRUE(WaitFor([&] { return stale() <= allowed; })) << stale();
  }
  main->Program().SetToolsVisible(true);
}

// The program as the user runs it under a window manager: the real boxes
// and dialogs, the file commands and the key table over the application's
// events, driven with real keys through the server.
class InXKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InsideXSession()) GTEST_SKIP() << "runs on the display WindowManager.UnderOpenbox starts";
    store.WriteBool(kQuilloramaKey, "Japanese", false);
    main = MakeTestMainWindow(prompts, store, dir);
    wiring = std::make_unique<ProgramWiring>(*main, store, prompts);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get(), 30000));
    ASSERT_TRUE(WaitFor([&] {
      if (main->FirstActivate || !Framed(main.get())) return false;
      for (TToolWindow* w : Five())
        if (!Framed(w)) return false;
      return true;
    })) << "the windows were not shown and framed";
    ASSERT_TRUE(Activate());
  }
  void TearDown() override {
    // Nothing asked: the documents go as at the end of a session.
    if (main) main->EndSession();
    wiring.reset();
    main.reset();
  }
  std::vector<TToolWindow*> Five() const {
    return {main->PenWindow(), main->ColorWindow(), main->LayerWindow(), main->PreviewWindow(),
            main->ToolsWindow()};
  }
  bool Activate() {
    main->activateWindow();
    return WaitFor([&] { return main->isActiveWindow() && !QApplication::activeModalWidget(); });
  }
  static QMdiSubWindow* FrameOf(TDrawWindow* w) {
    return qobject_cast<QMdiSubWindow*>(w->parentWidget());
  }
  // A document's window on the screen, its frame included.
  static QRect OnScreen(TDrawWindow* w) {
    QMdiSubWindow* frame = FrameOf(w);
    return QRect(frame->mapToGlobal(QPoint(0, 0)), frame->size());
  }

  QtScreenMetrics metrics;
  ScopedScreenMetrics scopedMetrics{metrics};
  QTemporaryDir dir;
  MemorySettingsStore store;
  ScopedSettings scopedSettings{store};
  // Made before the main window, as the program makes it.
  QtKeyState keys;
  QtPrompts prompts;
  std::unique_ptr<TQVMain> main;
  std::unique_ptr<ProgramWiring> wiring;
};

// Once a modal window holds the keyboard, runs `act` on it. From a timer: the
// window's own loop runs it. A window still open a while later is closed,
// so that a key that does not answer fails the scene instead of hanging it.
// `opened` runs as soon as the window is there, before it has the keyboard.
class WhenModal : public QObject {
 public:
  explicit WhenModal(std::function<void(QWidget*)> act, std::function<void()> opened = {})
      : act_(std::move(act)), opened_(std::move(opened)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* box = QApplication::activeModalWidget();
      if (box && opened_) std::exchange(opened_, nullptr)();
      if (!box || !box->isActiveWindow() || !Framed(box)) return;
      timer_.stop();
      QTest::qWait(100);
      act_(box);
      done = true;
      QPointer<QWidget> still(box);
      QTimer::singleShot(3000, box, [this, still] {
        if (!still || !still->isVisible()) return;
        stuck = true;
        still->close();
      });
    });
    timer_.start(5);
  }
  bool done = false;
  bool stuck = false;

 private:
  QTimer timer_;
  std::function<void(QWidget*)> act_;
  std::function<void()> opened_;
};

TEST_F(InXKeys, PaintingGoesOnAfterADialogTheKeysOpened) {
  TDrawWindow* w = NewCanvasThroughMenu(*main, *wiring, 300, 200);
  ASSERT_NE(w, nullptr);
  // In the middle of the workspace, clear of every tool window.
  const QSize space = main->MdiArea()->viewport()->size();
  FrameOf(w)->move((space.width() - FrameOf(w)->width()) / 2, 0);
  const std::string named = dir.filePath("named.wpb").toStdString();
  // Each key chord is let go as soon as the dialog it opened is there, as a
  // quick hand does: before the window manager has given it the keyboard,
  // so the releases go to the window it blocks.
  struct Case {
    const char* what;
    bool named;
    std::vector<unsigned long> typed, held;
    unsigned long answer;
  } cases[] = {
      {"Ctrl+S on a named picture, OK to \"Saved image.\"",
       true,
       {},
       {xk::ControlL, 's'},
       xk::Return},
      {"Ctrl+S on an unnamed picture, Escape in Save As",
       false,
       {},
       {xk::ControlL, 's'},
       xk::Escape},
      {"Ctrl+A, Escape in Save As", true, {}, {xk::ControlL, 'a'}, xk::Escape},
      {"Alt+F E, Escape in the export dialog", true, {xk::AltL, 'f'}, {'e'}, xk::Escape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w->Paper().FileName = c.named ? named : "NONAME";
    ASSERT_TRUE(Activate());
    WhenModal answer([&](QWidget*) { XKeys({c.answer}); },
                     [&] {
                       for (auto k = c.held.rbegin(); k != c.held.rend(); ++k) XKey(*k, false);
                     });
    if (!c.typed.empty()) {
      ASSERT_TRUE(XKeys(c.typed));
      QTest::qWait(300);
    }
    for (unsigned long k : c.held) {
      ASSERT_TRUE(XKey(k, true));
      QThread::msleep(30);
    }
    ASSERT_TRUE(WaitFor([&] { return answer.done && !QApplication::activeModalWidget(); }));
    EXPECT_FALSE(answer.stuck);
    ASSERT_TRUE(Activate());
    QTest::qWait(100);
    EXPECT_FALSE(AnyShortcutKeyDown()) << "a key the dialog took is still held in the table";
    // A stroke by the user's hand on the canvas.
    const uint32_t strokes = w->State().StrokeCount;
    ASSERT_TRUE(XDragFromTo(w->Canvas()->mapToGlobal(QPoint(40, 40)),
                            w->Canvas()->mapToGlobal(QPoint(160, 120))));
    EXPECT_TRUE(WaitFor([&] { return w->State().StrokeCount > strokes; }, 5000))
        << "the stroke was not drawn";
  }
}

TEST_F(InXKeys, QuestionsAnswerToTheirAccessKeysInBothLanguages) {
  struct Question {
    const char* what;
    std::vector<unsigned long> keys;
    bool yes;
  } questions[] = {
      {"Y", {'y'}, true},
      {"Alt+Y", {xk::AltL, 'y'}, true},
      {"N", {'n'}, false},
      {"Alt+N", {xk::AltL, 'n'}, false},
      {"Return", {xk::Return}, false},  // No is the default
      {"Escape", {xk::Escape}, false},
  };
  struct Save {
    const char* what;
    std::vector<unsigned long> keys;
    SaveAnswer answer;
  } saves[] = {
      {"S", {'s'}, SaveAnswer::Save},
      {"D", {'d'}, SaveAnswer::Discard},
      {"C", {'c'}, SaveAnswer::Cancel},
      {"Alt+D", {xk::AltL, 'd'}, SaveAnswer::Discard},
      {"Return", {xk::Return}, SaveAnswer::Save},
      {"Escape", {xk::Escape}, SaveAnswer::Cancel},
  };
  for (const char* language : {"EnglishItem", "JapaneseItem"}) {
    SCOPED_TRACE(language);
    TriggerMenuItem(*main, language);
    const TLocalizedTexts& t = LocalizedTexts();
    for (const Question& q : questions) {
      SCOPED_TRACE(q.what);
      ASSERT_TRUE(Activate());
      WhenModal answer([&](QWidget*) { XKeys(q.keys); });
      EXPECT_EQ(prompts.AskYesNo(main.get(), t.TxtNoExportAfter), q.yes);
      EXPECT_FALSE(answer.stuck) << "the key did not answer the question";
    }
    for (const Save& q : saves) {
      SCOPED_TRACE(q.what);
      ASSERT_TRUE(Activate());
      WhenModal answer([&](QWidget*) { XKeys(q.keys); });
      EXPECT_EQ(prompts.AskSaveChanges(main.get(), t.TxtSaveChanges.arg("a.wpb")), q.answer);
      EXPECT_FALSE(answer.stuck) << "the key did not answer the question";
    }
    // A notice closes with its OK button's letter too.
    ASSERT_TRUE(Activate());
    WhenModal answer([&](QWidget*) { XKeys({'o'}); });
    prompts.Inform(main.get(), t.TxtSavedImage);
    EXPECT_FALSE(answer.stuck) << "O did not close the notice";
  }
}

TEST_F(InXKeys, CtrlTabMovesBetweenDocumentsAndOnlyPlainTabTogglesTheToolWindows) {
  TDrawWindow* first = NewCanvasThroughMenu(*main, *wiring, 200, 150);
  TDrawWindow* second = NewCanvasThroughMenu(*main, *wiring, 200, 150);
  ASSERT_TRUE(first && second && first != second);
  ASSERT_EQ(main->ActiveDrawWindow(), second);
  ASSERT_TRUE(Activate());
  int toggles = 0;
  QObject::connect(&main->Program(), &ProgramState::ToolsVisibilityToggled, main.get(),
                   [&toggles] { ++toggles; });
  ASSERT_TRUE(main->Program().ToolsVisible);

  ASSERT_TRUE(XKeys({xk::ControlL, xk::Tab}));
  EXPECT_TRUE(WaitFor([&] { return main->ActiveDrawWindow() == first; }, 5000));
  // Three times the held key's polling period: nothing toggles.
  QTest::qWait(1000);
  EXPECT_EQ(toggles, 0) << "Ctrl+Tab toggled the tool windows";
  ASSERT_TRUE(XKeys({xk::ControlL, xk::ShiftL, xk::Tab}));
  EXPECT_TRUE(WaitFor([&] { return main->ActiveDrawWindow() == second; }, 5000));
  QTest::qWait(1000);
  EXPECT_EQ(toggles, 0) << "Ctrl+Shift+Tab toggled the tool windows";
  EXPECT_FALSE(IsKeyDown(vk::Tab));
  // From a tool window's keys (no workspace around them) the same.
  main->PenWindow()->activateWindow();
  ASSERT_TRUE(WaitFor([&] { return main->PenWindow()->isActiveWindow(); }));
  ASSERT_TRUE(XKeys({xk::ControlL, xk::Tab}));
  EXPECT_TRUE(WaitFor([&] { return main->ActiveDrawWindow() == first; }, 5000));
  QTest::qWait(600);
  EXPECT_EQ(toggles, 0);
  ASSERT_TRUE(Activate());

  // Shift+Tab is no plain Tab.
  ASSERT_TRUE(XKeys({xk::ShiftL, xk::Tab}));
  QTest::qWait(600);
  EXPECT_EQ(toggles, 0) << "Shift+Tab toggled the tool windows";

  // Two quick taps: hidden, then shown again.
  ASSERT_TRUE(XKeys({xk::Tab}));
  ASSERT_TRUE(XKeys({xk::Tab}));
  QTest::qWait(600);
  EXPECT_EQ(toggles, 2);
  EXPECT_TRUE(main->Program().ToolsVisible);
  for (TToolWindow* w : Five()) EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
  // One tap hides them, the next brings them back.
  ASSERT_TRUE(XKeys({xk::Tab}));
  EXPECT_TRUE(WaitFor([&] { return !main->PenWindow()->isVisible(); }, 5000));
  QTest::qWait(400);
  ASSERT_TRUE(XKeys({xk::Tab}));
  EXPECT_TRUE(WaitFor([&] { return main->PenWindow()->isVisible(); }, 5000));
  QTest::qWait(400);
  EXPECT_TRUE(main->Program().ToolsVisible);
  EXPECT_EQ(toggles, 4);
}

TEST_F(InXKeys, NewAndOpenedPicturesOpenClearOfTheToolWindows) {
  // Each tool window stands above the main window: whatever of a document
  // lies under one is hidden from the user.
  ASSERT_TRUE(WaitFor([&] {
    const QStringList stack = XStacking(Display());
    for (TToolWindow* w : Five())
      if (StackIndex(stack, w) < StackIndex(stack, main.get())) return false;
    return true;
  }));
  auto clear = [&](TDrawWindow* w) {
    const QRect shown = OnScreen(w);
    for (TToolWindow* tool : Five())
      if (tool->frameGeometry().intersects(shown)) {
        ADD_FAILURE() << tool->objectName().toStdString() << " covers the document at " << shown.x()
                      << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        return false;
      }
    return true;
  };
  TDrawWindow* made = NewCanvasThroughMenu(*main, *wiring, 400, 300);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(clear(made));
  // The canvas's top left corner as the screen shows it: what the window
  // paints there, no tool window's pixels over it.
  auto hidden = [&] {
    QWidget* canvas = made->Canvas();
    const QPoint at = canvas->mapToGlobal(QPoint(0, 0));
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, at.x(), at.y(), 64, 64)
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    const QImage own =
        canvas->grab(QRect(0, 0, 64, 64)).toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < std::min(own.height(), screen.height()); ++y)
      for (int x = 0; x < std::min(own.width(), screen.width()); ++x)
        n += own.pixel(x, y) != screen.pixel(x, y);
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return hidden() == 0; }, 5000)) << hidden() << " pixels hidden";

  const QString path = dir.filePath("opened.wpb");
  ASSERT_TRUE(SaveToFile(made->Paper(), path.toStdString(), made->State().Packets[0]));
  TDrawWindow* opened = main->OpenFileByExt(path);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(clear(opened));
}

}  // namespace
