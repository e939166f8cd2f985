// What the program checks and says before its windows exist: the command
// line (help, version, unknown options, the files it names), the runtime
// folder and the settings file; and the end of a session by SIGTERM, turned
// into a signal on the event loop.
#pragma once
#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/core/localization.h"
#include "app/core/single_instance.h"

class Prompts;
class QSocketNotifier;

struct CommandLine {
  enum class Action { Run, Help, Version, BadOption };
  Action action = Action::Run;
  // The option that was not understood (BadOption).
  QString badOption;
  // The files named, as given (relative names unresolved).
  QStringList files;
};

// The raw argument vector as text (before QApplication takes its own
// options out of it).
QStringList RawArguments(int argc, char** argv);
// args[0] is the program. Qt's own options (-platform, -style, -display ...)
// and their values are passed over; "--" makes every later argument a file.
CommandLine ParseCommandLine(const QStringList& args);

// The program's version ("0.1").
QString ProgramVersion();
// What --help and --version print (each ends with a newline).
QString HelpText(TUiLanguage language);
QString VersionText();
// "Unknown option" and where to look for the right ones.
QString BadOptionText(const QString& option, TUiLanguage language);

// Why a file named on the command line cannot be opened, before anything
// tries: the failed call's errno for Unreadable.
struct FileCheck {
  enum Fault { None, Missing, NotAFile, UnknownType, Unreadable };
  Fault fault = None;
  int error = 0;
};
FileCheck CheckCommandLineFile(const QString& path);
// The file's name and the reason, in one line.
QString FileProblemText(const QString& path, const FileCheck& check, TUiLanguage language);

// Why the runtime folder cannot hold the lock and the socket.
QString RuntimeFolderText(const QString& folder, SingleInstance::Refusal refusal,
                          const SingleInstance::FolderFault& fault, TUiLanguage language);

// The settings file can be written (created with its folder when missing);
// otherwise the errno that says why.
std::optional<int> SettingsFileFault(const QString& iniPath);
QString SettingsFileText(const QString& iniPath, int error, TUiLanguage language);

// Says a text on standard error and, when prompts is given (a display a
// person can see), in an error box.
void ReportProblem(const QString& text, Prompts* prompts);
// A display a person can see: boxes are shown there, never on the offscreen
// or minimal platforms, where nobody could close them.
bool HasVisibleDisplay();

// The program's icon at 16 to 512 pixels, built into the program; every
// window shows it once it is the application's window icon.
QIcon ProgramIcon();
// The sizes it holds.
inline constexpr int kProgramIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// SIGTERM as a Qt signal. The handler only writes a byte into a socket pair
// (all a signal handler may safely do); the event loop reads it and emits
// Terminated. One at a time; the default action comes back when it goes.
class TermSignalWatcher : public QObject {
  Q_OBJECT

 public:
  explicit TermSignalWatcher(QObject* parent = nullptr);
  ~TermSignalWatcher() override;
  TermSignalWatcher(const TermSignalWatcher&) = delete;
  TermSignalWatcher& operator=(const TermSignalWatcher&) = delete;

  bool Installed() const { return notifier_ != nullptr; }

 signals:
  void Terminated();

 private:
  static void Handler(int);
  void OnReadable();

  QSocketNotifier* notifier_ = nullptr;
};
