/*
 * Checks and explains, in Korean or English, what can stop a start before any window exists: the
 * arguments, each named file, the runtime folder and the settings file. Each check returns a plain
 * result (a CommandLine, a FileCheck, an errno), and a matching *Text function turns that result
 * into a message. ReportProblem sends the message to standard error and, when given prompts, to a
 * box. TermSignalWatcher turns SIGTERM into a Qt signal through a socket pair shared with its
 * signal handler.
 */
#include "app/core/start_up.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/core/file_commands.h"
#include "app/core/file_names.h"
#include "app/core/prompts.h"
#include "engine/my_file.h"

#ifndef QUILL_VERSION
#define QUILL_VERSION "0.1"
#endif

namespace {

// The texts of this file, native (Korean) and English.
struct Text {
  const char* native;
  const char* english;
  // Any language other than langEnglish gets the native text.
  QString In(TUiLanguage language) const {
    return QString::fromUtf8(language == langEnglish ? english : native);
  }
};

constexpr Text kHelp{
    "사용법: quillorama [옵션]... [파일]...\n"
    "펜 태블릿과 마우스로 그리는 그림 프로그램입니다.\n"
    "\n"
    "각 파일을 그리기 창에서 엽니다: 작품 데이터(.wpb), 이벤트 파일(.wpe, 그린 과정을\n"
    "재생합니다), 그림(.bmp, .jpg). Quillorama가 이미 실행 중이면 그 창에서 엽니다.\n"
    "\n"
    "  -h, --help     이 도움말을 보이고 끝냅니다\n"
    "  -v, --version  버전을 보이고 끝냅니다\n"
    "      --         뒤의 인수는 -로 시작해도 파일로 봅니다\n"
    "\n"
    "Qt 자체 옵션(-platform, -style, -display 등)도 받습니다.\n",
    "Usage: quillorama [OPTION]... [FILE]...\n"
    "A painting program for pen tablets and the mouse.\n"
    "\n"
    "Opens each FILE in a drawing window: a document (.wpb), an event file (.wpe,\n"
    "replays how the picture was drawn) or a picture (.bmp, .jpg). When Quillorama\n"
    "runs already, the files open in its window.\n"
    "\n"
    "  -h, --help     show this help and end\n"
    "  -v, --version  show the version and end\n"
    "      --         the arguments after it are files, even when they begin with -\n"
    "\n"
    "Qt's own options (-platform, -style, -display and the like) are accepted too.\n"};
constexpr Text kBadOption{"알 수 없는 옵션입니다: %1\n'quillorama --help'로 옵션을 볼 수 있습니다.",
                          "Unknown option: %1\nTry 'quillorama --help' for the options."};
constexpr Text kCannotOpen{"\"%1\" 파일을 열 수 없습니다: %2", "Cannot open \"%1\": %2"};
constexpr Text kMissing{"파일이 없습니다.", "there is no such file."};
constexpr Text kNotAFile{"파일이 아니라 폴더나 장치입니다.",
                         "it is a folder or a device, not a file."};
// The kind of a file is chosen by its extension alone, whatever the file
// manager's type says: a renamed file opens once it has its extension back.
constexpr Text kUnknownType{
    "Quillorama는 파일의 종류를 확장자로 정하므로 이 파일을 열 수 없습니다(%1). 작품 "
    "데이터(.wpb), 이벤트 파일(.wpe), 그림(.bmp, .jpg)만 열 수 있습니다. 이름을 바꾼 파일은 "
    "확장자를 되돌리면 열립니다.",
    "Quillorama chooses the kind of a file by its extension and does not open this one (%1); "
    "it opens documents (.wpb), event files (.wpe) and pictures (.bmp, .jpg). A renamed file "
    "opens once it has its extension back."};
constexpr Text kNoExtension{"확장자가 없음", "no extension"};
constexpr Text kUnreadable{"읽을 수 없습니다 (%1).", "it cannot be read (%1)."};
constexpr Text kRuntimeFolder{
    "Quillorama를 시작할 수 없습니다: 잠금 파일과 소켓을 두는 폴더 \"%1\"을(를) 쓸 수 "
    "없습니다: %2\nXDG_RUNTIME_DIR을 자신만 쓰는 폴더로 지정하거나 그 폴더를 지우십시오.",
    "Quillorama cannot start: the folder \"%1\" for its lock file and socket cannot be "
    "used: %2\nSet XDG_RUNTIME_DIR to a folder of your own, or remove that folder."};
constexpr Text kFolderNotCreatable{"폴더를 만들 수 없습니다 (%1).", "it cannot be created (%1)."};
constexpr Text kFolderNotFolder{"폴더가 아닙니다.", "it is not a folder."};
constexpr Text kFolderOtherOwner{"다른 사용자(사용자 ID %1)의 폴더입니다.",
                                 "it belongs to another user (user id %1)."};
constexpr Text kFolderWrongMode{"권한 %1을(를) 0700으로 바꿀 수 없습니다 (%2).",
                                "its mode %1 cannot be changed to 0700 (%2)."};
constexpr Text kFolderLock{"잠금 파일을 쓸 수 없습니다.", "the lock file cannot be written there."};
constexpr Text kFolderListen{"소켓을 열 수 없습니다.", "the socket cannot be opened there."};
constexpr Text kSettingsFile{
    "Quillorama를 시작할 수 없습니다: 설정 파일 \"%1\"에 쓸 수 없습니다 (%2).",
    "Quillorama cannot start: the settings file \"%1\" cannot be "
    "written (%2)."};

// Gets the C library's message for the errno, decoded from the local 8-bit encoding.
QString ErrorText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// Qt's own options that take the next argument as their value; they may
// also be written -name=value.
bool IsQtOptionWithValue(const QString& name) {
  // The names are stored without dashes; ParseCommandLine strips one or two leading dashes and any
  // "=value" before it looks them up, so "-style", "--style" and "-style=x" all match.
  static const std::array<const char*, 15> names = {
      "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
      "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
      "display",     "geometry",           "title",         "name",   "visual"};
  for (const char* n : names)
    if (name == QLatin1String(n)) return true;
  return false;
}

bool IsQtFlag(const QString& name) {
  static const std::array<const char*, 7> names = {
      "reverse", "widgetcount", "nograb", "dograb", "sync", "qmljsdebugger", "testability"};
  for (const char* n : names)
    if (name == QLatin1String(n)) return true;
  return false;
}

// Global because the signal handler has no object to reach; -1 in both slots means no watcher is
// installed.
int termPipe[2] = {-1, -1};

}  // namespace

// argv[0] is kept, so index 0 of the result is the program, as ParseCommandLine expects.
QStringList RawArguments(int argc, char** argv) {
  QStringList out;
  // As the file system gives the names: a file name need not be UTF-8.
  for (int i = 0; i < argc; ++i) out << FileNameFromBytes(QByteArray(argv[i]));
  return out;
}

CommandLine ParseCommandLine(const QStringList& args) {
  CommandLine line;
  bool filesOnly = false;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args[i];
    // A lone "-" counts as a file name, and an empty argument is dropped.
    if (filesOnly || !a.startsWith('-') || a == QLatin1String("-")) {
      if (!a.isEmpty()) line.files << a;
      continue;
    }
    if (a == QLatin1String("--")) {
      filesOnly = true;
      continue;
    }
    // Help and version end the parse at once: later arguments, even unknown options, are never
    // looked at.
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
      line.action = CommandLine::Action::Help;
      return line;
    }
    if (a == QLatin1String("-v") || a == QLatin1String("--version")) {
      line.action = CommandLine::Action::Version;
      return line;
    }
    // For example, "--style=fusion" gives the name "style" with a value, so only this argument is
    // passed over. "-style fusion" has no "=", so ++i also skips "fusion". A trailing "-style"
    // steps past the end and the loop simply ends.
    QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype eq = name.indexOf('=');
    const bool hasValue = eq >= 0;
    if (hasValue) name.truncate(eq);
    if (IsQtOptionWithValue(name)) {
      if (!hasValue) ++i;
      continue;
    }
    if (IsQtFlag(name)) continue;
    // Only the first unknown option is kept; parsing stops there.
    line.action = CommandLine::Action::BadOption;
    line.badOption = a;
    return line;
  }
  return line;
}

QString ProgramVersion() {
  return QStringLiteral(QUILL_VERSION);
}

QString HelpText(TUiLanguage language) {
  return kHelp.In(language);
}

QString VersionText() {
  return QStringLiteral("Quillorama %1\n").arg(ProgramVersion());
}

QString BadOptionText(const QString& option, TUiLanguage language) {
  return kBadOption.In(language).arg(option);
}

FileCheck CheckCommandLineFile(const QString& path) {
  FileCheck check;
  const QByteArray name = FileNameBytes(path);
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes as that file.
  if (stat(name.constData(), &st) != 0) {
    check.fault = FileCheck::Missing;
    check.error = errno;
    return check;
  }
  if (!S_ISREG(st.st_mode)) {
    check.fault = FileCheck::NotAFile;
    return check;
  }
  // The same rule the opener uses, so nothing passes here that it ignores.
  if (OpenerFor(path, OpenSource::Outside) == Opener::None) {
    check.fault = FileCheck::UnknownType;
    return check;
  }
  // Opened as every reader opens a file: without waiting, and kept only
  // when what was opened is a regular file. A FIFO swapped in after the
  // stat must not hold the start until something writes into it.
  TMyFile file;
  // errno is cleared so that a refusal which sets no errno can be told apart. That case counts as
  // NotAFile, anything else as Unreadable.
  errno = 0;
  if (!file.OpenRead(FileSystemPath(path))) {
    check.error = errno;
    check.fault = check.error != 0 ? FileCheck::Unreadable : FileCheck::NotAFile;
  }
  return check;
}

QString FileProblemText(const QString& path, const FileCheck& check, TUiLanguage language) {
  QString reason;
  switch (check.fault) {
    case FileCheck::None:
      return QString();
    case FileCheck::Missing:
      // Only "no such file" (or no errno at all) gets the missing text. Any other stat failure,
      // such as EACCES on a folder in the path, is reported with its system message.
      reason = check.error == ENOENT || check.error == 0
                   ? kMissing.In(language)
                   : kUnreadable.In(language).arg(ErrorText(check.error));
      break;
    case FileCheck::NotAFile:
      reason = kNotAFile.In(language);
      break;
    case FileCheck::UnknownType: {
      // The suffix is what follows the last dot, shown in lower case. "photo.PNG" shows as ".png",
      // and "notes" shows as "no extension".
      const QString suffix = QFileInfo(path).suffix();
      reason = kUnknownType.In(language).arg(suffix.isEmpty() ? kNoExtension.In(language)
                                                              : "." + suffix.toLower());
      break;
    }
    case FileCheck::Unreadable:
      reason = kUnreadable.In(language).arg(ErrorText(check.error));
      break;
  }
  return kCannotOpen.In(language).arg(path, reason);
}

QString RuntimeFolderText(const QString& folder, SingleInstance::Refusal refusal,
                          const SingleInstance::FolderFault& fault, TUiLanguage language) {
  using Fault = SingleInstance::FolderFault;
  QString reason;
  // Lock and Listen refusals come before the folder fault, whose fields are left from a successful
  // check.
  if (refusal == SingleInstance::Refusal::Lock) {
    reason = kFolderLock.In(language);
  } else if (refusal == SingleInstance::Refusal::Listen) {
    reason = kFolderListen.In(language);
  } else {
    switch (fault.kind) {
      case Fault::None:
      // None shares NotCreatable's text, so a stray None still yields a sentence, with strerror(0)
      // as its reason.
      case Fault::NotCreatable:
        reason = kFolderNotCreatable.In(language).arg(ErrorText(fault.error));
        break;
      case Fault::NotFolder:
        reason = kFolderNotFolder.In(language);
        break;
      case Fault::OtherOwner:
        reason = kFolderOtherOwner.In(language).arg(fault.owner);
        break;
      case Fault::WrongMode:
        reason = kFolderWrongMode.In(language).arg(
            QStringLiteral("%1").arg(fault.mode, 4, 8, QChar('0')), ErrorText(fault.error));
        break;
    }
  }
  return kRuntimeFolder.In(language).arg(folder, reason);
}

std::optional<int> SettingsFileFault(const QString& iniPath) {
  const QFileInfo info(iniPath);
  const QString dir = info.absolutePath();
  if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) {
    // mkpath says no reason; the last step tells it.
    if (mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) return errno;
    return ENOTDIR;
  }
  const QByteArray file = QFile::encodeName(info.absoluteFilePath());
  struct stat st {};
  if (stat(file.constData(), &st) == 0) {
    // stat follows links, so a link to a folder is refused here too.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // An existing file is rewritten in place when its folder is read-only.
    if (access(file.constData(), W_OK) != 0) return errno;
    return std::nullopt;
  }
  // A new file needs write and search permission on its folder. The file is not created here; only
  // the permission is tested.
  if (access(QFile::encodeName(dir).constData(), W_OK | X_OK) != 0) return errno;
  return std::nullopt;
}

QString SettingsFileText(const QString& iniPath, int error, TUiLanguage language) {
  return kSettingsFile.In(language).arg(iniPath, ErrorText(error));
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : kProgramIconSizes)
    icon.addFile(QStringLiteral(":/icons/quillorama-%1.png").arg(size), QSize(size, size));
  return icon;
}

void ReportProblem(const QString& text, Prompts* prompts) {
  std::fprintf(stderr, "quillorama: %s\n", text.toLocal8Bit().constData());
  // Flushed before the box, so the text is written even while a modal box waits.
  std::fflush(stderr);
  if (prompts) prompts->Warn(nullptr, text);
}

bool HasVisibleDisplay() {
  const QString platform = QGuiApplication::platformName();
  // An empty platform name counts as no visible display.
  return !platform.isEmpty() && platform != QLatin1String("offscreen") &&
         platform != QLatin1String("minimal");
}

TermSignalWatcher::TermSignalWatcher(QObject* parent) : QObject(parent) {
  // Only one watcher installs. A second one made while the first lives leaves notifier_ null, so
  // Installed() is false and its destructor touches nothing.
  if (termPipe[0] >= 0) return;
  // Non-blocking, so the handler's write never blocks and OnReadable's read loop ends once the
  // pair is empty. Close-on-exec keeps the pair out of child processes.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, termPipe) != 0) {
    termPipe[0] = termPipe[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TermSignalWatcher::OnReadable);
  struct sigaction action {};
  action.sa_handler = &TermSignalWatcher::Handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

TermSignalWatcher::~TermSignalWatcher() {
  if (!notifier_) return;
  // The default action is restored before the pair is closed, so the handler can never write into
  // a closed descriptor.
  signal(SIGTERM, SIG_DFL);
  delete notifier_;
  notifier_ = nullptr;
  close(termPipe[0]);
  close(termPipe[1]);
  termPipe[0] = termPipe[1] = -1;
}

void TermSignalWatcher::Handler(int) {
  // errno is saved and restored because the interrupted code may be reading it when the signal
  // lands.
  const int saved = errno;
  const char byte = 1;
  // Nothing else here: write() is async-signal-safe, a full pipe drops the
  // byte and one byte is enough.
  [[maybe_unused]] const ssize_t n = write(termPipe[1], &byte, 1);
  errno = saved;
}

void TermSignalWatcher::OnReadable() {
  char buffer[16];
  // Drains every byte, so several SIGTERMs that arrive before one wake-up give a single
  // Terminated.
  while (read(termPipe[0], buffer, sizeof buffer) > 0) {
  }
  emit Terminated();
}
