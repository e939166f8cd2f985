#include "app/core/file_commands.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "app/core/file_names.h"
#include "app/core/localization.h"
#include "engine/my_file.h"
#include "engine/picture_files.h"
#include "engine/px.h"
#include "platform/settings.h"

namespace {

const QString kNoName = QStringLiteral("NONAME");

// A regular file, not merely something of that name (a folder called x.wpb
// passes an existence test and then fails to read). Only a first answer for
// the message: the file may be swapped before it is opened, and each reader
// checks again what it opened.
bool IsRegularFile(const QString& path) {
  struct stat st {};
  return ::stat(FileNameBytes(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString FolderOf(const QString& file) {
  return QDir::toNativeSeparators(QFileInfo(file).absolutePath()) + QDir::separator();
}

class WaitCursor {
 public:
  WaitCursor() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
      active_ = false;
  }
  ~WaitCursor() {
    if (active_) QGuiApplication::restoreOverrideCursor();
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool active_ = true;
};

// A cancel stops the write before its end, and the older file stays.
bool WriteBytesAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                          TFileProgress& progress) {
  TMyFile file;
  if (!file.CreateAtomic(path)) return false;
  progress.Total.store(static_cast<int64_t>(bytes.size()));
  size_t done = 0;
  while (done < bytes.size()) {
    if (progress.Cancel.load()) return false;
    const auto chunk = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, size_t{1} << 20));
    if (file.Write(bytes.data() + done, chunk) != chunk) return false;
    done += static_cast<size_t>(chunk);
    progress.Done.store(static_cast<int64_t>(done));
  }
  return !progress.Cancel.load() && file.Commit();
}

}  // namespace

Opener OpenerFor(const QString& path, OpenSource source) {
  const QString ext = QFileInfo(path).suffix().toUpper();
  if (ext == QLatin1String("WPB")) return Opener::Wpb;
  if (ext == QLatin1String("BMP")) return Opener::Bmp;
  if (ext == QLatin1String("JPG")) return Opener::Jpeg;
  if (ext == QLatin1String("JPEG"))
    return source == OpenSource::Dialog ? Opener::Jpeg : Opener::None;
  if (ext == QLatin1String("WPE"))
    return source == OpenSource::Outside ? Opener::EventFile : Opener::None;
  return Opener::None;
}

SaveFormat SaveFormatFor(const QString& path) {
  const QString ext = QFileInfo(path).suffix().toUpper();
  if (ext == QLatin1String("WPB")) return SaveFormat::Wpb;
  if (ext == QLatin1String("BMP")) return SaveFormat::Bmp;
  if (ext == QLatin1String("JPG") || ext == QLatin1String("JPEG")) return SaveFormat::Jpeg;
  return SaveFormat::None;
}

QString SaveNameFor(const QString& chosen, const FileDialogSetup& setup, int filter) {
  if (chosen.isEmpty() || SaveFormatFor(chosen) != SaveFormat::None) return chosen;
  QString ext = FilterExtension(setup.filter, filter);
  if (ext.isEmpty()) ext = setup.defaultSuffix;
  if (ext.isEmpty()) return chosen;
  // Added, not put in place of the extension: "doc1.png" becomes
  // "doc1.png.bmp", so the name the user typed is still there to see.
  return chosen + QLatin1Char('.') + ext;
}

double ReplayScaleFor(bool secondChoice, int item) {
  if (!secondChoice || item < 0 || item >= static_cast<int>(std::size(kReplayScales))) return 1.0;
  return kReplayScales[item];
}

QString CaptureFileName(const QString& folder, const QDate& date,
                        const std::function<bool(const QString&)>& exists) {
  const QString stem =
      folder + QStringLiteral("%1-%2-%3-").arg(date.year()).arg(date.month()).arg(date.day());
  for (int n = 0;; ++n) {
    const QString name = stem + QString::number(n) + QStringLiteral(".bmp");
    if (!exists(name)) return name;
  }
}

QString CaptureFolder(const SettingsStore& settings) {
  if (const auto path = settings.ReadString(kQuilloramaKey, "Path"); path && !path->empty()) {
    QString folder = QString::fromStdString(*path);
    if (!folder.endsWith(QDir::separator())) folder += QDir::separator();
    return folder;
  }
  QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  return folder + QDir::separator();
}

namespace {

// A dropped file's name. A name that is not UTF-8 stays percent-encoded in
// its address, and QUrl would decode it to U+FFFD: it is taken from the
// encoded bytes instead.
QString LocalFileOf(const QUrl& url) {
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (!url.host().isEmpty() || QByteArrayView(bytes).isValidUtf8()) return url.toLocalFile();
  return FileNameFromBytes(bytes);
}

}  // namespace

QStringList DroppedLocalFiles(const QMimeData& data) {
  QStringList files;
  for (const QUrl& url : data.urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = LocalFileOf(url);
    if (IsRegularFile(path)) files << path;
  }
  return files;
}

QString HandedOverName(const QByteArray& data) {
  const qsizetype end = data.indexOf('\0');
  return FileNameFromBytes(end < 0 ? data : data.left(end));
}

// The titles and filters in the language in use.
FileDialogSetup OpenPictureDialog() {
  FileDialogSetup s;
  s.defaultSuffix = QStringLiteral("wpb");
  s.filter = LocalizedTexts().TxtOpenPictureFilter;
  return s;
}

FileDialogSetup SavePictureDialog() {
  FileDialogSetup s;
  s.defaultSuffix = QStringLiteral("wpb");
  s.confirmOverwrite = true;
  s.filter = LocalizedTexts().TxtSavePictureFilter;
  return s;
}

FileDialogSetup SaveCopyDialog() {
  FileDialogSetup s;
  s.defaultSuffix = QStringLiteral("bmp");
  s.title = LocalizedTexts().TxtSaveCopyTitle;
  s.confirmOverwrite = true;
  s.filter = LocalizedTexts().TxtSaveCopyFilter;
  return s;
}

FileDialogSetup SaveEventDialog() {
  FileDialogSetup s;
  s.defaultSuffix = QStringLiteral("wpe");
  s.title = LocalizedTexts().TxtSaveEventTitle;
  s.confirmOverwrite = true;
  s.filter = LocalizedTexts().TxtEventFilter;
  return s;
}

FileDialogSetup OpenEventDialog() {
  FileDialogSetup s;
  s.defaultSuffix = QStringLiteral("wpe");
  s.filter = LocalizedTexts().TxtEventFilter;
  return s;
}

// ---------------------------------------------------------------------------

QString FileCommands::StoredPath() const {
  return QString::fromStdString(settings_.ReadString(kQuilloramaKey, "Path").value_or(""));
}

void FileCommands::StorePathOf(const QString& file) {
  settings_.WriteString(kQuilloramaKey, "Path", FolderOf(file).toStdString());
}

FileDialogSetup FileCommands::WithFolder(FileDialogSetup setup) const {
  setup.folder = StoredPath();
  return setup;
}

void FileCommands::OpenFileByExt(const QString& path, OpenSource source) {
  switch (OpenerFor(path, source)) {
    case Opener::None:
      break;
    case Opener::Wpb:
      OpenWpb(path);
      break;
    case Opener::Bmp:
      ImportBmp(path);
      break;
    case Opener::Jpeg:
      ImportJpeg(path);
      break;
    case Opener::EventFile:
      if (const auto scale = host_.AskPlaybackScale()) ImportEventFile(path, *scale);
      break;
  }
}

void FileCommands::OpenFiles(const QStringList& paths) {
  WaitCursor wait;
  for (const QString& path : paths) OpenFileByExt(path, OpenSource::Outside);
}

void FileCommands::FileOpenItemClick() {
  const auto chosen = prompts_.OpenFileName(parent_, WithFolder(OpenPictureDialog()));
  if (!chosen) return;
  StorePathOf(*chosen);
  OpenFileByExt(*chosen, OpenSource::Dialog);
}

void FileCommands::OpenWpb(const QString& path) {
  const TLocalizedTexts& t = LocalizedTexts();
  // Opened without waiting and kept only when what was opened is a regular
  // file: a FIFO put at the path after any check must not hold the window
  // until something writes into it.
  TMyFile file;
  if (!file.OpenRead(FileSystemPath(path))) {
    prompts_.Warn(parent_, t.TxtCannotFindFile);
    return;
  }
  char head[4] = {};
  const QByteArray magic(head, std::max(file.Read(head, 4), 0));
  file.Close();
  if (magic != "WPB2" && magic != "WPB ") {
    prompts_.Warn(parent_, t.TxtUnknownFormat);
    return;
  }
  host_.OpenDocumentFile(path);
}

void FileCommands::ImportBmp(const QString& path) {
  ImportPicture(path, false);
}
void FileCommands::ImportJpeg(const QString& path) {
  ImportPicture(path, true);
}

void FileCommands::ImportPicture(const QString& path, bool jpeg) {
  const TLocalizedTexts& t = LocalizedTexts();
  if (!IsRegularFile(path)) {
    prompts_.Warn(parent_, t.TxtCannotFindFile);
    return;
  }
  if (!prompts_.AskYesNo(parent_, t.TxtNoExportAfter)) return;
  TPX picture;
  TFileProgress progress;
  const std::filesystem::path file = FileSystemPath(path);
  // Decoded beside the window; a cancelled open leaves everything as it was.
  const bool read = host_.RunLong(
      {LongWorkLabel(LongWorkText::Opening), true, false, parent_}, progress,
      [&] { return jpeg ? LoadFromJPEGFile(picture, file) : LoadFromBMPFile(picture, file); });
  if (progress.Cancel.load()) return;
  // An unreadable picture opens nothing: a blank document named after the
  // file would be saved over it by the next Save.
  if (!read) {
    prompts_.Warn(parent_, t.TxtCannotReadFile);
    return;
  }
  if (picture.Width() > kMaxImportSide || picture.Height() > kMaxImportSide) {
    const int w = std::min(picture.Width(), kMaxImportSide);
    const int h = std::min(picture.Height(), kMaxImportSide);
    TPX cut(w, h);
    picture.CopyRectTo(cut, 0, 0, w, h, 0, 0);
    host_.OpenPicture(cut, path);
  } else {
    host_.OpenPicture(picture, path);
  }
}

void FileCommands::ImportEventFile(const QString& path, double scale) {
  const TLocalizedTexts& t = LocalizedTexts();
  if (!IsRegularFile(path)) {
    prompts_.Warn(parent_, t.TxtCannotFindFile);
    return;
  }
  if (host_.OpenEventFile(path, scale) == OpenResult::Dangerous)
    prompts_.Warn(parent_, t.TxtDangerousData);
}

void FileCommands::EventImportItemClick() {
  const auto chosen = prompts_.OpenFileName(parent_, WithFolder(OpenEventDialog()));
  if (!chosen) return;
  const auto scale = host_.AskPlaybackScale();
  if (!scale) return;
  ImportEventFile(*chosen, *scale);
  StorePathOf(*chosen);
}

bool FileCommands::SaveToFile(const QString& path) {
  return SaveToFile(host_.ActiveDocument(), path);
}

bool FileCommands::SaveToFile(DocumentId doc, const QString& path) {
  const TLocalizedTexts& t = LocalizedTexts();
  const SaveFormat format = SaveFormatFor(path);
  if (doc == 0) return false;
  // Never a save that returns as if it had written something.
  if (format == SaveFormat::None) {
    prompts_.Warn(parent_, t.TxtUnknownSaveType + QFileInfo(path).fileName());
    return false;
  }
  bool written = false;
  TFileProgress progress;
  if (format == SaveFormat::Wpb) {
    // Written from a snapshot beside the window by the host.
    written = host_.WriteDocumentFile(doc, path, progress);
  } else if (const TPX* composite = host_.Composite(doc)) {
    // The picture of this moment, coded beside the window: the document may
    // change meanwhile.
    const TPX picture = *composite;
    const std::filesystem::path file = FileSystemPath(path);
    const int quality = host_.JpegQuality();
    written =
        host_.RunLong({LongWorkLabel(LongWorkText::Saving), false, false, parent_}, progress, [&] {
          return format == SaveFormat::Bmp ? SaveToBMPFile(picture, file)
                                           : SaveToJPEGFile(picture, file, quality);
        });
  }
  // Cancelled: the user asked for it, so nothing failed; the older file,
  // if any, is as it was and the document stays unsaved.
  if (!written && progress.Cancel.load()) return false;
  if (written)
    prompts_.Inform(parent_, t.TxtSavedImage);
  else
    prompts_.Warn(parent_, t.TxtSaveFailed);
  return written;
}

std::optional<QString> FileCommands::NameToWrite(const QString& chosen,
                                                 const FileDialogSetup& setup) {
  const QString path = SaveNameFor(chosen, setup, prompts_.ChosenFilter());
  // The dialog asked about the name as typed, not about the one completed
  // here.
  if (path != chosen && setup.confirmOverwrite && FileExists(path) &&
      !prompts_.AskYesNo(parent_, LocalizedTexts().TxtReplaceFile.arg(path)))
    return std::nullopt;
  return path;
}

bool FileCommands::SaveUnder(DocumentId doc, const FileDialogSetup& setup) {
  const auto chosen = prompts_.SaveFileName(parent_, WithFolder(setup));
  if (!chosen) return false;
  const auto path = NameToWrite(*chosen, setup);
  // The name and the folder change only when the file was written.
  if (!path || !SaveToFile(doc, *path)) return false;
  StorePathOf(*path);
  host_.SetDocumentName(doc, *path);
  host_.MarkSaved(doc);
  return true;
}

void FileCommands::FileSaveItemClick() {
  SaveDocument(host_.ActiveDocument());
}

bool FileCommands::SaveDocument(DocumentId doc) {
  if (doc == 0 || host_.StrokeOpen(doc)) return false;
  const QString name = host_.DocumentName(doc);
  if (name != kNoName) {
    if (!SaveToFile(doc, name)) return false;
    StorePathOf(name);
    host_.MarkSaved(doc);
    return true;
  }
  FileDialogSetup setup = SavePictureDialog();
  setup.fileName = QStringLiteral("*.wpb");
  return SaveUnder(doc, setup);
}

void FileCommands::FileSaveAsItemClick() {
  const DocumentId doc = host_.ActiveDocument();
  if (doc == 0 || host_.StrokeOpen(doc)) return;
  SaveUnder(doc, SavePictureDialog());
}

void FileCommands::FileSaveCopyItemClick() {
  const DocumentId doc = host_.ActiveDocument();
  if (doc == 0 || host_.StrokeOpen(doc)) return;
  FileDialogSetup setup = SaveCopyDialog();
  const QString name = host_.DocumentName(doc);
  if (name != kNoName) setup.fileName = QFileInfo(name).completeBaseName();
  const auto chosen = prompts_.SaveFileName(parent_, WithFolder(setup));
  if (!chosen) return;
  const auto path = NameToWrite(*chosen, setup);
  if (path && SaveToFile(doc, *path)) StorePathOf(*path);
}

void FileCommands::ExportEventFile() {
  const DocumentId doc = host_.ActiveDocument();
  if (doc == 0 || host_.StrokeOpen(doc)) return;
  const TLocalizedTexts& t = LocalizedTexts();
  FileDialogSetup setup = SaveEventDialog();
  const QString name = host_.DocumentName(doc);
  if (name != kNoName) setup.fileName = QFileInfo(name).completeBaseName() + QStringLiteral(".wpe");
  const auto chosen = prompts_.SaveFileName(parent_, WithFolder(setup));
  if (!chosen) return;
  const QString path = WithDefaultSuffix(*chosen, setup.defaultSuffix);
  const std::vector<uint8_t> bytes = host_.EventFileBytes(doc);
  // A document closed while the dialog was up has nothing to write.
  TFileProgress progress;
  const std::filesystem::path file = FileSystemPath(path);
  const bool written =
      !bytes.empty() &&
      host_.RunLong({LongWorkLabel(LongWorkText::Exporting), true, false, parent_}, progress,
                    [&] { return WriteBytesAtomically(file, bytes, progress); });
  // Cancelled: the user knows; the older file, if any, is as it was.
  if (progress.Cancel.load()) return;
  if (!written) {
    prompts_.Warn(parent_, t.TxtSaveFailed);
    return;
  }
  prompts_.Inform(parent_, t.TxtExportedEvents);
  StorePathOf(path);
}

QString FileCommands::CaptureSaveItemClick() {
  const DocumentId doc = host_.ActiveDocument();
  const TPX* composite = doc ? host_.Composite(doc) : nullptr;
  if (!composite) return {};
  const TLocalizedTexts& t = LocalizedTexts();
  const QString folder = CaptureFolder(settings_);
  QDir().mkpath(folder);
  const QString path =
      CaptureFileName(folder, today_(), [](const QString& p) { return QFileInfo::exists(p); });
  // Claim the name first, so a file that appeared meanwhile is never replaced.
  bool written = false;
  QFile claim(path);
  if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    claim.close();
    const TPX picture = *composite;
    const std::filesystem::path file = FileSystemPath(path);
    TFileProgress progress;
    written = host_.RunLong({LongWorkLabel(LongWorkText::Saving), false, false, parent_}, progress,
                            [&] { return SaveToBMPFile(picture, file); });
    if (!written) QFile::remove(path);
  }
  if (!written) {
    prompts_.Warn(parent_, t.TxtSaveFailed);
    return {};
  }
  prompts_.Inform(parent_, t.TxtCaptured + QStringLiteral(" - ") + path);
  return path;
}
