// Quillorama: a painting program for pen tablets.
#include <QApplication>
#include <QProxyStyle>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/core/file_names.h"
#include "app/gui_guard.h"
#include "app/room/lobby_channel.h"
#include "app/main_file_host.h"
#include "app/main_window.h"
#include "app/windows/qt_prompts.h"
#include "app/core/single_instance.h"
#include "app/core/start_up.h"
#include "app/windows/window_texts.h"
#include "engine/blend_tables.h"
#include "platform/qt/qt_key_state.h"
#include "platform/qt/qt_screen_metrics.h"
#include "platform/qt/qt_settings.h"

namespace {

// A tap of Alt resets a rotated view, so it must not move the focus into the
// menu bar.
class NoAltMenuStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == QStyle::SH_MenuBar_AltKeyNavigation) return 0;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The settings and data folders come from these names, also for the
  // language of --help before any application object exists. No display
  // name: Qt would append it to every window title.
  QCoreApplication::setOrganizationName("Hollowfinch");
  QCoreApplication::setApplicationName("Quillorama");

  // Answered before QApplication, which needs a display.
  const CommandLine line = ParseCommandLine(RawArguments(argc, argv));
  if (line.action != CommandLine::Action::Run) {
    const TUiLanguage language = ChooseStartLanguage(QtSettingsStore());
    if (line.action == CommandLine::Action::BadOption) {
      std::fprintf(stderr, "%s\n",
                   BadOptionText(line.badOption, language).toLocal8Bit().constData());
      return 2;
    }
    const QString text =
        line.action == CommandLine::Action::Help ? HelpText(language) : VersionText();
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
  }

  BuildBlendTables();
  // Catches a failed allocation in any window and tells the user.
  GuardedApplication app(argc, argv);
  QApplication::setWindowIcon(ProgramIcon());
  // Wayland and the task bars match the windows to the desktop entry by it.
  QGuiApplication::setDesktopFileName("com.hollowfinch.Quillorama");
  QtSettingsStore settings;
  const TUiLanguage language = ChooseStartLanguage(settings);
  QtPrompts prompts;
  Prompts* boxes = HasVisibleDisplay() ? &prompts : nullptr;
  // The boxes' buttons speak the language of their text, and Qt's own
  // texts, dates and numbers the interface's, not the system locale's.
  InstallQtTranslation(language);

  // Every file is checked here, so one that cannot be opened is named with
  // its reason instead of the open's general "not found".
  QStringList files;
  QStringList problems;
  for (const QString& given : line.files) {
    const QString path = AbsoluteFileName(given);
    const FileCheck check = CheckCommandLineFile(path);
    if (check.fault == FileCheck::None)
      files << path;
    else
      problems << FileProblemText(given, check, language);
  }
  for (const QString& text : problems) ReportProblem(text, nullptr);

  // Before the socket exists, so a SIGTERM from then on ends the session.
  auto term = std::make_unique<TermSignalWatcher>();
  SingleInstance instance;
  if (!instance.BecomeFirst()) {
    term.reset();
    if (instance.LastRefusal() != SingleInstance::Refusal::OtherCopy) {
      ReportProblem(RuntimeFolderText(instance.Folder(), instance.LastRefusal(),
                                      instance.LastFolderFault(), language),
                    boxes);
      return 1;
    }
    if (boxes)
      for (const QString& text : problems) boxes->Warn(nullptr, text);
    // Another copy runs: it opens the files; nobody answering ends us quietly.
    if (files.isEmpty() && problems.isEmpty())
      SingleInstance::HandOver(instance.Folder(), QString());
    for (const QString& path : files) SingleInstance::HandOver(instance.Folder(), path);
    return problems.isEmpty() ? 0 : 1;
  }
  // Settings that cannot be kept would be lost at the end without a word.
  if (const auto fault = SettingsFileFault(settings.FileName())) {
    ReportProblem(SettingsFileText(settings.FileName(), *fault, language), boxes);
    return 1;
  }

  app.setStyle(new NoAltMenuStyle);
  SetSettings(&settings);
  QtScreenMetrics metrics;
  SetScreenMetrics(&metrics);
  QtKeyState keys;

  int result = 0;
  {
    // Holding the single-instance lock: the lobby may start rooms.
    TLobbyChannel lobby(SingleInstance::DefaultFolder());
    lobby.Listen();
    MainWindowOptions options;
    options.prompts = &prompts;
    options.lobby = &lobby;
    if (!files.isEmpty()) options.commandLineFile = files.takeFirst();
    TQVMain window(std::move(options));
    ProgramWiring wiring(window, settings, prompts);
    QObject::connect(&instance, &SingleInstance::FileHandedOver, &wiring, &ProgramWiring::HandOver);
    QObject::connect(&instance, &SingleInstance::FrontRequested, &window,
                     [&window] { window.OpenOutsideFile(QString()); });
    std::function<void()> endSession = [&window, &endSession] {
      // Long work changes a document on another thread: its end is waited
      // for (its own loop runs meanwhile), then the pictures are written.
      if (window.Program().Work().Running()) {
        QTimer::singleShot(20, &window, endSession);
        return;
      }
      window.EndSession();
      // exit, not quit: quit would close the windows, and a close asks and
      // removes the recovery files.
      QCoreApplication::exit(0);
    };
    QObject::connect(term.get(), &TermSignalWatcher::Terminated, &window, endSession);
    window.show();
    // The further files wait for the start-up work like handed-over ones.
    for (const QString& path : files) window.OpenOutsideFile(path);
    if (boxes && !problems.isEmpty())
      QTimer::singleShot(0, &window, [&window, &prompts, problems] {
        for (const QString& text : problems)
          if (!window.Closing()) prompts.Warn(&window, text);
      });
    result = app.exec();
  }
  SetScreenMetrics(nullptr);
  SetSettings(nullptr);
  return result;
}
