// The program's command line and start-up failures, run as the user runs
// them: the real program in a process of its own, with settings, data and
// runtime folders of the test's own.
#include "app/core/start_up.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <vector>

#include "app/windows/draw_window.h"
#include "app/core/file_names.h"
#include "app/main_file_host.h"
#include "app/core/prompts.h"
#include "app/core/session_end.h"
#include "engine/document_file.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "platform/settings.h"
#include "support/fifo_swap.h"
#include "support/test_main_window.h"
#include "support/x_session.h"

namespace {

QString Program() {
  return QCoreApplication::applicationDirPath() + "/../quillorama";
}

QString CorpusFile(const char* name) {
  // Small files our own writers made, kept as fuzzing seeds.
  return QFileInfo(QStringLiteral(QUILL_TEST_DATA)).absolutePath() + "/../fuzz/corpus/" + name;
}

struct Outcome {
  int exitCode = -1;
  bool crashed = false;
  QString out;
  QString err;
};

// The program with folders under home and the language given; without a
// display unless platform is named.
QProcessEnvironment Environment(const QTemporaryDir& home, const QString& lang,
                                const QString& platform = QString()) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES",
                           "XDG_RUNTIME_DIR"})
    env.remove(name);
  if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
  env.insert("LANG", lang);
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("TMPDIR", home.filePath("tmp"));
  QDir(home.path()).mkpath("tmp");
  // A program ended on purpose keeps what it holds; leaks are the unit
  // tests' business.
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  return env;
}

Outcome RunProgram(const QStringList& args, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(Program(), args);
  Outcome run;
  if (!p.waitForStarted(30000) || !p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return run;
  }
  run.exitCode = p.exitCode();
  run.crashed = p.exitStatus() != QProcess::NormalExit;
  run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  run.err = QString::fromLocal8Bit(p.readAllStandardError());
  return run;
}

// Every pixel of every layer of a document file (empty when it cannot be
// read).
std::vector<TPixel> LayerPixels(const QString& path) {
  TPaper paper;
  TEventPacket events;
  if (!LoadFromFile(paper, path.toStdString(), events).Loaded) return {};
  std::vector<TPixel> out;
  for (int i = 0; i < paper.Layers->LayerCount(); ++i) {
    const TBlockImage& image = paper.Layers->GetLayer(i)->LayerImage();
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x) out.push_back(image.GetPixel(x, y));
  }
  return out;
}

// The program's main window has come up with the keyboard focus (or, with
// `window`, that one has it again); its id, 0 when it did not.
unsigned long long WaitForActiveProgram(const QString& display, unsigned long long window = 0) {
  QDeadlineTimer deadline(60000);
  while (!deadline.hasExpired()) {
    const unsigned long long id = XActiveWindow(display);
    if (id && (window ? id == window : XProp(display, id, "WM_NAME").contains("Quillorama1.1")))
      return id;
    QThread::msleep(50);
  }
  return 0;
}

TEST(CommandLine, ParsesOptionsFilesAndQtOptions) {
  using A = CommandLine::Action;
  struct Case {
    QStringList args;
    A action;
    QStringList files;
    QString bad;
  };
  const Case cases[] = {
      {{}, A::Run, {}, {}},
      {{"a.wpb", "b.wpe"}, A::Run, {"a.wpb", "b.wpe"}, {}},
      {{"--help"}, A::Help, {}, {}},
      {{"a.wpb", "-h"}, A::Help, {"a.wpb"}, {}},
      {{"--version"}, A::Version, {}, {}},
      {{"-v"}, A::Version, {}, {}},
      // Qt's options with their values are not files and not refused.
      {{"-platform", "offscreen", "--style=fusion", "-reverse", "a.wpb"}, A::Run, {"a.wpb"}, {}},
      {{"--frobnicate", "a.wpb"}, A::BadOption, {}, "--frobnicate"},
      {{"-x"}, A::BadOption, {}, "-x"},
      // After "--" a name that begins with a dash is a file.
      {{"--", "-odd.wpb", "--help"}, A::Run, {"-odd.wpb", "--help"}, {}},
      // An empty argument (an empty %F) names nothing.
      {{""}, A::Run, {}, {}},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(QStringList{"quillorama"} + c.args);
    SCOPED_TRACE(c.args.join(' ').toStdString());
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.files, c.files);
    EXPECT_EQ(line.badOption, c.bad);
  }
}

TEST(CommandLine, FileProblemsNameTheFileAndTheReason) {
  QTemporaryDir tmp;
  const QString png = tmp.filePath("photo.png");
  QFile(png).open(QIODevice::WriteOnly);
  const QString doc = tmp.filePath("ok.wpb");
  QFile::copy(CorpusFile("document_file/small"), doc);
  const QString noExt = tmp.filePath("README");
  QFile(noExt).open(QIODevice::WriteOnly);
  struct Case {
    QString path;
    FileCheck::Fault fault;
    const char* english;
    const char* korean;
  };
  const Case cases[] = {
      {doc, FileCheck::None, "", ""},
      {png, FileCheck::UnknownType, "(.png)", "(.png)"},
      {noExt, FileCheck::UnknownType, "(no extension)", "(확장자가 없음)"},
      {tmp.filePath("gone.wpb"), FileCheck::Missing, "there is no such file", "파일이 없습니다"},
      {tmp.path(), FileCheck::NotAFile, "not a file", "폴더나 장치"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const FileCheck check = CheckCommandLineFile(c.path);
    EXPECT_EQ(check.fault, c.fault);
    if (c.fault == FileCheck::None) continue;
    const QString en = FileProblemText(c.path, check, langEnglish);
    const QString ko = FileProblemText(c.path, check, langNative);
    EXPECT_TRUE(en.contains(c.path) && en.contains(c.english)) << en.toStdString();
    EXPECT_TRUE(ko.contains(c.path) && ko.contains(QString::fromUtf8(c.korean)))
        << ko.toStdString();
    // A renamed document or event file, which the file manager still calls
    // ours: the refusal says why, and what opens it.
    if (c.fault == FileCheck::UnknownType) {
      EXPECT_TRUE(en.contains("by its extension")) << en.toStdString();
      EXPECT_TRUE(ko.contains(QString::fromUtf8("확장자로 정하므로"))) << ko.toStdString();
    }
  }
}

TEST(ProgramIcon, HoldsEverySizeFromTheBuiltInResource) {
  const QIcon icon = ProgramIcon();
  ASSERT_FALSE(icon.isNull());
  for (int size : kProgramIconSizes) {
    SCOPED_TRACE(size);
    const QPixmap pixmap = icon.pixmap(QSize(size, size));
    EXPECT_EQ(pixmap.size(), QSize(size, size));
    // Not a blank square: the artwork is there.
    const QImage image = pixmap.toImage();
    EXPECT_NE(image.pixel(size / 2, size / 2), image.pixel(0, 0));
  }
}

TEST(ProgramProcess, HelpAndVersionPrintWithoutADisplay) {
  QTemporaryDir home;
  struct Case {
    const char* option;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {"--help", "en_US.UTF-8", "Usage: quillorama [OPTION]... [FILE]..."},
      {"-h", "ko_KR.UTF-8", "사용법: quillorama"},
      {"--version", "en_US.UTF-8", "Quillorama 0.1\n"},
      {"-v", "ko_KR.UTF-8", "Quillorama 0.1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const Outcome run = RunProgram({c.option}, Environment(home, c.lang));
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QString::fromUtf8(c.expected))) << run.out.toStdString();
    EXPECT_EQ(run.err, QString());
  }
}

TEST(ProgramProcess, UnknownOptionIsRefusedInTheUiLanguage) {
  QTemporaryDir home;
  const Outcome en = RunProgram({"--frobnicate"}, Environment(home, "en_US.UTF-8"));
  EXPECT_EQ(en.exitCode, 2);
  EXPECT_TRUE(en.err.contains("Unknown option: --frobnicate")) << en.err.toStdString();
  EXPECT_EQ(en.out, QString());
  const Outcome ko = RunProgram({"--frobnicate"}, Environment(home, "ko_KR.UTF-8"));
  EXPECT_EQ(ko.exitCode, 2);
  EXPECT_TRUE(ko.err.contains(QString::fromUtf8("알 수 없는 옵션입니다: --frobnicate")))
      << ko.err.toStdString();
}

// Each way the private runtime folder can be unusable: the program says
// which folder and why, and ends with a failure instead of quietly.
TEST(ProgramProcess, UnusableRuntimeFolderIsNamedAndFails) {
  struct Case {
    const char* name;
    // Sets up the runtime folder in home; the environment change it needs.
    std::function<void(QTemporaryDir&, QProcessEnvironment&)> setUp;
    QString folder;
    const char* reason;
  };
  QTemporaryDir homes[4];
  std::vector<Case> cases;
  // Nobody may make a folder in /proc, root included.
  cases.push_back(
      {"not creatable",
       [](QTemporaryDir&, QProcessEnvironment& env) { env.insert("XDG_RUNTIME_DIR", "/proc"); },
       "/proc/quillorama", "it cannot be created"});
  cases.push_back({"a file",
                   [](QTemporaryDir& home, QProcessEnvironment& env) {
                     QDir(home.path()).mkdir("run");
                     QFile(home.filePath("run/quillorama")).open(QIODevice::WriteOnly);
                     env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
                   },
                   homes[1].filePath("run/quillorama"), "it is not a folder"});
  cases.push_back({"a link planted in a shared folder",
                   [](QTemporaryDir& home, QProcessEnvironment&) {
                     QDir(home.path()).mkpath("tmp/real");
                     QFile::link(home.filePath("tmp/real"),
                                 home.filePath(QString("tmp/quillorama-%1").arg(getuid())));
                   },
                   homes[2].filePath("tmp/quillorama-%1").arg(getuid()), "it is not a folder"});
  if (getuid() == 0) {
    cases.push_back(
        {"another user's",
         [](QTemporaryDir& home, QProcessEnvironment& env) {
           QDir(home.path()).mkpath("run/quillorama");
           ASSERT_EQ(chown(QFile::encodeName(home.filePath("run/quillorama")), 65534, 65534), 0);
           env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
         },
         homes[3].filePath("run/quillorama"), "it belongs to another user (user id 65534)"});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    QProcessEnvironment env = Environment(homes[i], "en_US.UTF-8", "offscreen");
    c.setUp(homes[i], env);
    const Outcome run = RunProgram({}, env);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("Quillorama cannot start: the folder \"" + c.folder + "\""))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(c.reason)) << run.err.toStdString();
  }
  // The same in the native language.
  QTemporaryDir home;
  QProcessEnvironment env = Environment(home, "ko_KR.UTF-8", "offscreen");
  env.insert("XDG_RUNTIME_DIR", "/proc");
  const Outcome ko = RunProgram({}, env);
  EXPECT_EQ(ko.exitCode, 1);
  EXPECT_TRUE(ko.err.contains(QString::fromUtf8("Quillorama를 시작할 수 없습니다")) &&
              ko.err.contains(QString::fromUtf8("폴더를 만들 수 없습니다")))
      << ko.err.toStdString();
}

// On a real display the same failure is also an error box, and the program
// waits for it to be read.
TEST(ProgramProcess, UnusableRuntimeFolderShowsABoxOnADisplay) {
  if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
      QStandardPaths::findExecutable("xwininfo").isEmpty())
    GTEST_SKIP() << "needs Xvfb and xwininfo (scripts/deps)";
  QProcess xvfb;
  // The server picks a free display and says which.
  xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
  ASSERT_TRUE(xvfb.waitForStarted(10000));
  QDeadlineTimer up(30000);
  while (!xvfb.canReadLine() && !up.hasExpired()) xvfb.waitForReadyRead(1000);
  const QString display = ":" + QString::fromLatin1(xvfb.readLine().trimmed());
  ASSERT_NE(display, ":");

  QTemporaryDir home;
  QProcessEnvironment env = Environment(home, "en_US.UTF-8", "xcb");
  env.insert("DISPLAY", display);
  env.insert("XDG_RUNTIME_DIR", "/proc");
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(Program(), {});
  ASSERT_TRUE(program.waitForStarted(30000));
  // The box carries the program's caption.
  bool boxShown = false;
  QDeadlineTimer deadline(60000);
  while (!boxShown && !deadline.hasExpired() && program.state() == QProcess::Running) {
    QProcess tree;
    tree.start("xwininfo", {"-display", display, "-root", "-tree"});
    tree.waitForFinished(10000);
    boxShown = tree.readAllStandardOutput().contains("\"Quillorama1.1\"");
    if (!boxShown) QThread::msleep(100);
  }
  EXPECT_TRUE(boxShown);
  EXPECT_EQ(program.state(), QProcess::Running);
  program.waitForReadyRead(5000);
  EXPECT_TRUE(program.readAllStandardError().contains("/proc/quillorama"));
  program.kill();
  program.waitForFinished(10000);
  xvfb.kill();
  xvfb.waitForFinished(10000);
}

// A file on the command line swapped for a FIFO between the check's stat
// and its open: the check never waits for a writer.
TEST(CommandLine, FileSwappedForAFifoNeverHoldsTheCheck) {
  QTemporaryDir tmp;
  const QString path = tmp.filePath("swapped.wpb");
  FifoSwap swap(tmp.path(), path, "WPB2");
  ASSERT_TRUE(swap.Ready());
  int faults[5] = {};
  const int held = swap.Run([&] { ++faults[CheckCommandLineFile(path).fault]; }, 4000);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(faults[FileCheck::Unreadable], 0);
  EXPECT_GT(faults[FileCheck::None], 0);
  EXPECT_GT(faults[FileCheck::NotAFile], 0);
}

// A name that is not UTF-8, as the shell passes it: taken as the file
// system gives it, from a command line of raw bytes.
TEST(CommandLine, NameThatIsNotUtf8IsTakenAsItsBytes) {
  QTemporaryDir tmp;
  const QByteArray raw = QFile::encodeName(tmp.path()) + "/caf\xE9.wpb";
  const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  QByteArray program("quillorama"), option("--"), name = raw;
  char* argv[] = {program.data(), option.data(), name.data()};
  const CommandLine line = ParseCommandLine(RawArguments(3, argv));
  ASSERT_EQ(line.files.size(), 1);
  EXPECT_EQ(FileNameBytes(line.files[0]), raw);
  EXPECT_EQ(CheckCommandLineFile(line.files[0]).fault, FileCheck::None);
}

TEST(ProgramProcess, SettingsFileThatCannotBeWrittenIsNamedAndFails) {
  QTemporaryDir home;
  QProcessEnvironment env = Environment(home, "en_US.UTF-8", "offscreen");
  // A folder where the settings file belongs: no user can write it, root
  // included.
  const QString ini = home.filePath("config/Hollowfinch/Quillorama.ini");
  QDir().mkpath(ini);
  const Outcome run = RunProgram({}, env);
  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("the settings file \"" + ini + "\" cannot be written"))
      << run.err.toStdString();
}

// A session's end: the settings and places are written as at a normal
// close, and the recovery file of the pictures not saved stays.
TEST(ProgramProcess, SigtermSavesSettingsAndKeepsRecoveryFile) {
  QTemporaryDir home;
  QProcessEnvironment env = Environment(home, "en_US.UTF-8", "offscreen");
  const QString runtime = home.filePath("run");
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  env.insert("XDG_RUNTIME_DIR", runtime);
  const QString dataDir = home.filePath("data/Hollowfinch/Quillorama");
  QDir().mkpath(dataDir);
  const QString recovery = dataDir + "/$$$tmp.wpb";
  ASSERT_TRUE(QFile::copy(CorpusFile("document_file/small"), recovery));
  QFile original(recovery);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray bytes = original.readAll();
  original.close();

  QProcess p;
  p.setProcessEnvironment(env);
  // A file that cannot be opened is named on standard error as well.
  p.start(Program(), {home.filePath("photo.png")});
  ASSERT_TRUE(p.waitForStarted(30000));
  // The socket is there once the handler is: from then on SIGTERM is ours.
  QDeadlineTimer ready(60000);
  while (!QFileInfo::exists(runtime + "/quillorama/instance.sock") && !ready.hasExpired())
    QThread::msleep(20);
  ASSERT_FALSE(ready.hasExpired());
  // A later copy names a file it cannot hand over and fails; one with a
  // good file hands it over and ends well.
  const Outcome second = RunProgram({home.filePath("gone.wpb")}, env);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_TRUE(second.err.contains("Cannot open \"" + home.filePath("gone.wpb") +
                                  "\": there is no such file."))
      << second.err.toStdString();
  const Outcome third = RunProgram({recovery}, env);
  EXPECT_EQ(third.exitCode, 0) << third.err.toStdString();
  // A name that is not UTF-8, relative to the working folder, as a shell
  // passes its bytes: found and handed over.
  ASSERT_TRUE(QFile::copy(recovery, home.filePath("latin.wpb")));
  ASSERT_EQ(std::rename(QFile::encodeName(home.filePath("latin.wpb")).constData(),
                        (QFile::encodeName(home.path()) + "/caf\xE9.wpb").constData()),
            0);
  {
    QProcess shell;
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(home.path());
    shell.start("/bin/sh", {"-c", "exec \"$0\" \"$(printf 'caf\\351.wpb')\"", Program()});
    ASSERT_TRUE(shell.waitForStarted(30000));
    ASSERT_TRUE(shell.waitForFinished(60000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
  }
  ASSERT_EQ(kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  const QString err = QString::fromLocal8Bit(p.readAllStandardError());
  EXPECT_TRUE(err.contains("Cannot open \"" + home.filePath("photo.png") + "\""))
      << err.toStdString();

  QSettings settings(home.filePath("config/Hollowfinch/Quillorama.ini"), QSettings::IniFormat);
  settings.beginGroup("Software/Hollowfinch/Quillorama");
  EXPECT_TRUE(settings.contains("Maximized"));
  EXPECT_TRUE(settings.contains("Japanese"));
  // A tool window's place, written as it goes.
  EXPECT_TRUE(settings.contains("PenX"));
  QFile kept(recovery);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), bytes);
}

// A logout's SIGTERM, where nobody can be asked: each picture with unsaved
// work is written as a recovery file, and the next start offers all of
// them back. Run by the program itself on a display, with keys from the X
// server.
TEST(ProgramProcess, SigtermKeepsEveryUnsavedPictureForTheNextStart) {
  if (InsideXSession()) GTEST_SKIP() << "the outer run";
  if (!XSession::Available()) GTEST_SKIP() << "Xvfb, openbox or xprop not installed";
  XSession x;
  QString why;
  ASSERT_TRUE(x.Start(1024, 768, &why)) << why.toStdString();
  QString log;
  EXPECT_EQ(x.RunTests("ProgramUnderX.*", &log), 0) << log.toStdString();
  EXPECT_FALSE(log.contains("[  SKIPPED ]")) << log.toStdString();
}

TEST(ProgramUnderX, TwoChangedPicturesComeBackAfterSigterm) {
  if (!InsideXSession()) GTEST_SKIP() << "runs on the display of the test above";
  QTemporaryDir home;
  QProcessEnvironment env = Environment(home, "en_US.UTF-8", "xcb");
  const QString display = qEnvironmentVariable("DISPLAY");
  env.insert("DISPLAY", display);
  const QString runtime = home.filePath("run");
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  env.insert("XDG_RUNTIME_DIR", runtime);
  const QString a = home.filePath("a.wpb"), b = home.filePath("b.wpb");
  ASSERT_TRUE(QFile::copy(CorpusFile("document_file/small"), a));
  ASSERT_TRUE(QFile::copy(CorpusFile("document_file/small"), b));
  const std::vector<TPixel> original = LayerPixels(a);
  ASSERT_FALSE(original.empty());

  QProcess p;
  p.setProcessEnvironment(env);
  p.start(Program(), {a});
  ASSERT_TRUE(p.waitForStarted(30000));
  const unsigned long long main = WaitForActiveProgram(display);
  ASSERT_NE(main, 0u);
  // Insert fills the current layer of the picture in front. A loaded
  // machine may still be opening the picture at the first press, so it is
  // pressed again a while later: filling twice changes nothing more.
  const auto fillFront = [] {
    for (int i = 0; i < 2; ++i) {
      QThread::msleep(1500);
      if (!XTapKey("Insert")) return false;
    }
    QThread::msleep(300);
    return true;
  };
  ASSERT_TRUE(fillFront());
  const Outcome second = RunProgram({b}, env);
  ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
  ASSERT_EQ(WaitForActiveProgram(display, main), main);
  ASSERT_TRUE(fillFront());
  ASSERT_EQ(kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);

  const QString recovery = home.filePath("data/Hollowfinch/Quillorama/$$$tmp.wpb");
  const QStringList kept = ExistingRecoveryFiles(recovery);
  ASSERT_EQ(kept.size(), 2) << kept.join(' ').toStdString();
  for (const QString& file : kept) {
    const std::vector<TPixel> pixels = LayerPixels(file);
    EXPECT_EQ(pixels.size(), original.size()) << file.toStdString();
    EXPECT_NE(pixels, original) << file.toStdString();
  }
  // The files named were never written.
  EXPECT_EQ(LayerPixels(a), original);
  EXPECT_EQ(LayerPixels(b), original);

  // The next start: one notice, then both pictures, unnamed and unsaved.
  QTemporaryDir next;
  for (int n = 1; n <= 2; ++n)
    ASSERT_TRUE(QFile::copy(RecoveryFileNumber(recovery, n),
                            RecoveryFileNumber(next.filePath("$$$tmp.wpb"), n)));
  ScriptedPrompts prompts;
  MemorySettingsStore settings;
  auto window = MakeTestMainWindow(prompts, settings, next);
  {
    ProgramWiring wiring(*window, settings, prompts);
    window->AppActivate();
    EXPECT_EQ(prompts.Notices, std::vector<QString>{LocalizedTexts().TxtRecoveryNotice});
    const std::vector<TDrawWindow*> docs = window->DrawWindows();
    ASSERT_EQ(docs.size(), 2u);
    for (TDrawWindow* w : docs) {
      EXPECT_EQ(w->Paper().FileName, "NONAME");
      EXPECT_TRUE(w->HasUnsavedChanges());
    }
    // Closed as the user closes it, the recovery files go.
    prompts.SaveAnswers = {SaveAnswer::Discard, SaveAnswer::Discard};
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(ExistingRecoveryFiles(next.filePath("$$$tmp.wpb")).isEmpty());
  }
}

}  // namespace
