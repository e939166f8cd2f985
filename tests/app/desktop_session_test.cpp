// The program in today's desktop sessions. Under Wayland the keyboard focus
// may stay on a tool window (the compositor decides, and the program cannot
// hand it back), windows cannot know or choose their places, and the
// program still starts, takes strokes, shows its dialogs and keeps the
// places an X session stored. The Wayland scene runs this test program on
// the wayland platform under weston, drawn into an Xvfb display: weston's
// headless back-end has no seat, so no program there is ever active, while
// its X11 back-end gives a keyboard and a pointer as a real seat does. It
// skips where weston, Xvfb or Qt's Wayland plugin is missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/windows/canvas_dialogs.h"
#include "app/windows/color_window.h"
#include "app/windows/draw_window.h"
#include "app/windows/layer_window.h"
#include "app/main_file_host.h"
#include "app/main_window.h"
#include "app/windows/pen_window.h"
#include "app/windows/preview_window.h"
#include "app/core/prompts.h"
#include "app/windows/tool_window.h"
#include "app/windows/tools_window.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "platform/settings.h"
#include "support/menu_input.h"
#include "support/x_session.h"
#include "support/test_main_window.h"

namespace {

constexpr const char* kInsideWeston = "QUILL_TEST_INSIDE_WESTON";

bool InsideWeston() {
  return qEnvironmentVariableIsSet(kInsideWeston);
}

// A program window with a document, as a user has it after File/New.
struct Session {
  QTemporaryDir dir;
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  std::unique_ptr<TQVMain> main;
  std::unique_ptr<ProgramWiring> wiring;

  void Start() {
    main = MakeTestMainWindow(prompts, store, dir);
    wiring = std::make_unique<ProgramWiring>(*main, store, prompts);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    main->AppActivate();
    main->Program().CurrentStroke.SetKind(bkPen);
    main->Program().CurrentStroke.SetWidth(3);
    main->Program().CurrentStroke.SetColor(0);
  }
  void Close() {
    prompts.Answers = {true};
    if (main) main->close();
    wiring.reset();
    main.reset();
  }
  // Dark pixels of the first layer.
  static int Painted(TDrawWindow* w) {
    const TBlockImage* layer = w->Paper().Layers->GetLayerImage(0);
    int n = 0;
    for (int y = 0; y < w->Paper().Height(); ++y)
      for (int x = 0; x < w->Paper().Width(); ++x) n += (layer->GetPixel(x, y) & 0xFF) < 0x80;
    return n;
  }
};

TEST(DesktopSession, StrokeIsTakenWhileAToolWindowHoldsTheFocus) {
  if (InsideWeston()) GTEST_SKIP() << "the Wayland run has its own";
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.Start());
  TDrawWindow* w = s.main->NewCanvas(120, 80);
  ASSERT_NE(w, nullptr);
  QTest::qWait(20);
  // The colour window appeared last and kept the keyboard focus.
  TToolWindow* colour = s.main->ColorWindow();
  colour->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(colour));
  QApplication::setActiveWindow(colour);
  ASSERT_EQ(QApplication::activeWindow(), colour);
  DragOnPaper(w, {{20, 20}, {60, 40}, {100, 60}});
  EXPECT_EQ(w->State().StrokeCount, 1u);
  EXPECT_GT(Session::Painted(w), 20);
  s.Close();
}

// weston inside an X display, on a socket of its own in a private runtime
// folder.
class Weston {
 public:
  ~Weston() {
    if (server_) {
      server_->terminate();
      if (!server_->waitForFinished(3000)) server_->kill();
      server_->waitForFinished();
    }
  }
  static QString Missing() {
    if (QStandardPaths::findExecutable("weston").isEmpty()) return "weston is not installed";
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    if (QDir(plugins + "/platforms").entryList({"libqwayland-generic.so"}).isEmpty())
      return "Qt's Wayland platform plugin (qt6-wayland) is not installed";
    return {};
  }
  bool Start(const QString& display, QString* why) {
    if (!runtime_.isValid()) return *why = "no temporary folder", false;
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    server_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime_.path());
    env.remove("WAYLAND_DISPLAY");
    env.insert("DISPLAY", display);
    server_->setProcessEnvironment(env);
    server_->setProcessChannelMode(QProcess::MergedChannels);
    server_->start("weston", {"--backend=x11-backend.so", "--use-pixman", "--socket=" + Socket(),
                              "--width=1280", "--height=1000", "--idle-time=0", "--no-config"});
    if (!server_->waitForStarted(5000)) return *why = "weston did not start", false;
    for (int i = 0; i < 100; ++i) {
      if (QFile::exists(runtime_.filePath(Socket()))) return true;
      if (server_->state() != QProcess::Running) break;
      QTest::qWait(50);
    }
    *why = "weston made no socket: " + QString::fromLocal8Bit(server_->readAll());
    return false;
  }
  QString Socket() const { return QStringLiteral("quill-test"); }
  QString Runtime() const { return runtime_.path(); }

 private:
  QTemporaryDir runtime_;
  std::unique_ptr<QProcess> server_;
};

TEST(DesktopSession, UnderWeston) {
  if (InsideWeston()) GTEST_SKIP() << "the outer run";
  if (const QString missing = Weston::Missing(); !missing.isEmpty())
    GTEST_SKIP() << missing.toStdString();
  if (!XSession::Available()) GTEST_SKIP() << "Xvfb, openbox or xprop not installed";
  XSession x;
  QString why;
  ASSERT_TRUE(x.Start(1400, 1100, &why)) << why.toStdString();
  Weston weston;
  if (!weston.Start(x.Display(), &why))
    GTEST_SKIP() << "weston cannot run here: " << why.toStdString();
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_RUNTIME_DIR", weston.Runtime());
  env.insert("WAYLAND_DISPLAY", weston.Socket());
  env.insert("QT_QPA_PLATFORM", "wayland");
  env.remove("DISPLAY");
  env.insert(kInsideWeston, "1");
  // libxkbcommon hands strndup a buffer without a terminating zero.
  if (env.contains("ASAN_OPTIONS"))
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DesktopSession.Wayland*"});
  const bool finished = child.waitForFinished(180000);
  if (!finished) child.kill(), child.waitForFinished();
  const QString log = QString::fromLocal8Bit(child.readAll());
  EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
      << log.toStdString();
  EXPECT_TRUE(log.contains("[  PASSED  ] 1 test")) << log.toStdString();
}

TEST(DesktopSession, WaylandStartStrokeDialogAndPlaces) {
  if (!InsideWeston()) GTEST_SKIP() << "runs on the compositor DesktopSession.UnderWeston starts";
  ASSERT_TRUE(QGuiApplication::platformName().startsWith("wayland"));
  EXPECT_FALSE(PlatformPlacesWindows());
  Session s;
  // Places an X session stored, and sizes.
  s.store.WriteInteger(kQuilloramaKey, "PenX", 700);
  s.store.WriteInteger(kQuilloramaKey, "PenY", 500);
  s.store.WriteInteger(kQuilloramaKey, "PreviewX", 30);
  s.store.WriteInteger(kQuilloramaKey, "PreviewY", 60);
  s.store.WriteInteger(kQuilloramaKey, "PreviewWidth", 210);
  s.store.WriteInteger(kQuilloramaKey, "PreviewHeight", 160);
  s.store.WriteBool(kQuilloramaKey, "Maximized", false);
  s.store.WriteInteger(kQuilloramaKey, "WinLeft", 110);
  s.store.WriteInteger(kQuilloramaKey, "WinTop", 90);
  s.store.WriteInteger(kQuilloramaKey, "WinWidth", 900);
  s.store.WriteInteger(kQuilloramaKey, "WinHeight", 700);

  // Start-up: the main window and the tool windows come up, the deferred
  // work has run.
  ASSERT_NO_FATAL_FAILURE(s.Start());
  QTest::qWait(200);
  EXPECT_FALSE(s.main->FirstActivate);
  for (QWidget* w : std::initializer_list<QWidget*>{s.main->PenWindow(), s.main->ColorWindow(),
                                                    s.main->LayerWindow(), s.main->PreviewWindow(),
                                                    s.main->ToolsWindow()})
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w)) << w->objectName().toStdString();
  EXPECT_EQ(s.main->PreviewWindow()->size(), QSize(210, 160));

  // A dialog: File/New through its real modal loop.
  s.wiring->RunDialog = [](QDialog& dialog) {
    auto& d = static_cast<TNewWindow&>(dialog);
    QTimer::singleShot(0, &d, [&d] {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
      d.EditWidth->setValue(120);
      d.EditHeight->setValue(80);
      d.BitBtn1->click();
    });
    return d.exec();
  };
  TriggerMenuItem(*s.main, "FileNewItem");
  TDrawWindow* w = s.main->ActiveDrawWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Paper().Width(), 120);
  QTest::qWait(100);

  // A stroke, with the focus wherever weston left it.
  ASSERT_TRUE(QTest::qWaitFor(
      [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 5000));
  // Weston gives the focus to the window that appeared last: a tool window.
  const QWidget* focused = QApplication::activeWindow();
  SCOPED_TRACE("active window: " + (focused ? focused->objectName() : QString("none")).toStdString());
  DragOnPaper(w, {{20, 20}, {60, 40}, {100, 60}});
  EXPECT_EQ(w->State().StrokeCount, 1u);
  EXPECT_GT(Session::Painted(w), 20);

  // The stored places: what weston reports is not written over them.
  s.Close();
  EXPECT_EQ(s.store.ReadInteger(kQuilloramaKey, "PenX"), 700);
  EXPECT_EQ(s.store.ReadInteger(kQuilloramaKey, "PenY"), 500);
  EXPECT_EQ(s.store.ReadInteger(kQuilloramaKey, "PreviewX"), 30);
  EXPECT_EQ(s.store.ReadInteger(kQuilloramaKey, "PreviewY"), 60);
  EXPECT_EQ(s.store.ReadInteger(kQuilloramaKey, "PreviewWidth"), 210);
  EXPECT_EQ(s.store.ReadInteger(kQuilloramaKey, "WinLeft"), 110);
  EXPECT_EQ(s.store.ReadInteger(kQuilloramaKey, "WinTop"), 90);
  EXPECT_EQ(s.store.ReadBool(kQuilloramaKey, "Maximized"), false);
}

}  // namespace
