// The main window's file commands: opening by extension, picture and event
// imports, the three saves, event export, the dated capture, dropped files
// and the name a second copy of the program hands over. The commands talk to
// the user through Prompts and act on documents through a FileCommandHost,
// which the main window implements over its drawing windows.
#pragma once
#include <QDate>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/long_work_job.h"
#include "app/core/prompts.h"
#include "engine/document_file.h"

class QMimeData;
class QWidget;
class SettingsStore;
class TPX;

enum class OpenSource { Dialog, Outside };
enum class Opener { None, Wpb, Bmp, Jpeg, EventFile };
// By the upper-cased extension: .WPB, .BMP, .JPG from anywhere; .JPEG only
// from the open dialog; .WPE only from outside (drops, hand-over, command
// line), through the playback options.
Opener OpenerFor(const QString& path, OpenSource source);

enum class SaveFormat { None, Wpb, Bmp, Jpeg };
// By the upper-cased extension: .WPB, .BMP, .JPG (and .JPEG, which a picture
// opened from the dialog is named after).
SaveFormat SaveFormatFor(const QString& path);
// The name a save dialog's answer is written under: as chosen when the
// program writes its type; otherwise with the extension of the file type
// chosen in the dialog (pair `filter` of its filter, or its default
// extension when that is not known) added.
QString SaveNameFor(const QString& chosen, const FileDialogSetup& setup, int filter);

// The replay scale from the playback options: the first choice gives 1.0,
// the second the list's item ("0.5", "2.0" .. "5.0"); no item gives 1.0.
double ReplayScaleFor(bool secondChoice, int item);
inline constexpr double kReplayScales[] = {0.5, 2.0, 3.0, 4.0, 5.0};

// The dated capture's file: folder + "Y-M-D-N.bmp", numbers without leading
// zeros, N the first for which exists() is false.
QString CaptureFileName(const QString& folder, const QDate& date,
                        const std::function<bool(const QString&)>& exists);
// "Path" when it is stored, else the per-user data folder (the program's own
// folder is read-only); always with a trailing separator.
QString CaptureFolder(const SettingsStore& settings);

// The local regular files of a drop, in the drop's order, full paths.
QStringList DroppedLocalFiles(const QMimeData& data);

// The dialogs' filters and default extensions.
FileDialogSetup OpenPictureDialog();
FileDialogSetup SavePictureDialog();
FileDialogSetup SaveCopyDialog();
FileDialogSetup SaveEventDialog();
FileDialogSetup OpenEventDialog();

// Pictures are cut to this many pixels each way when imported.
inline constexpr int kMaxImportSide = 5000;

enum class OpenResult {
  Opened,
  Refused,  // the reader refused the file and already told the user why
  Dangerous,
};

// Names one document for the length of a command. A command takes the
// active document once, when it starts, and acts on that one to its end: a
// file handed over while one of its modal boxes is up becomes active, and
// must neither be saved nor renamed in its place. 0 names no document, and
// so does the id of a document closed meanwhile.
using DocumentId = uint64_t;

// What the commands need of the documents; the main window implements it.
class FileCommandHost {
 public:
  virtual ~FileCommandHost() = default;
  // The active document (0: none).
  virtual DocumentId ActiveDocument() const = 0;
  // "NONAME" for a document without a file.
  virtual QString DocumentName(DocumentId doc) const = 0;
  virtual void SetDocumentName(DocumentId doc, const QString& name) = 0;
  // A stroke is open in the document's own stream.
  virtual bool StrokeOpen(DocumentId doc) const = 0;
  virtual int JpegQuality() const = 0;
  // The document's composed picture (nullptr without the document).
  virtual const TPX* Composite(DocumentId doc) const = 0;
  // Writes the document file with pixels and event record (through a
  // temporary file); false when the write failed or was cancelled (Cancel
  // set in progress), the older file kept either way.
  virtual bool WriteDocumentFile(DocumentId doc, const QString& path, TFileProgress& progress) = 0;
  // The document's event record as an event file holds it: the own stream
  // with its end mark for a local document, the merged record for a room.
  // The live stream is left as it was.
  virtual std::vector<uint8_t> EventFileBytes(DocumentId doc) const = 0;

  // A new drawing window with a canvas of that size ("NONAME").
  virtual void NewCanvas(int width, int height) = 0;
  // A new drawing window for a document file whose magic was checked.
  virtual OpenResult OpenDocumentFile(const QString& path) = 0;
  // A new one-layer document holding the picture (already cut to 5000), its
  // events marked broken, named after the file.
  virtual void OpenPicture(const TPX& picture, const QString& path) = 0;
  // A new replaying window for an event file; Dangerous when the reader
  // rejects it or its first step makes no canvas (no window is left).
  virtual OpenResult OpenEventFile(const QString& path, double scale) = 0;
  // The playback options dialog: the scale, or nullopt when cancelled.
  virtual std::optional<double> AskPlaybackScale() = 0;
  // The document was written under its own name: nothing in it is unsaved.
  virtual void MarkSaved(DocumentId) {}
  // Runs long file work beside the window (LongWork); inline by default.
  virtual bool RunLong(const LongWorkJob& job, TFileProgress& progress,
                       const std::function<bool()>& work) {
    (void)job;
    (void)progress;
    return work();
  }
};

class FileCommands {
 public:
  FileCommands(FileCommandHost& host, SettingsStore& settings, Prompts& prompts)
      : host_(host), settings_(settings), prompts_(prompts) {}

  void SetToday(std::function<QDate()> today) { today_ = std::move(today); }
  // The window the dialogs and messages belong to.
  void SetParent(QWidget* parent) { parent_ = parent; }

  // Menu commands.
  void FileOpenItemClick();
  void FileSaveItemClick();
  void FileSaveAsItemClick();
  void FileSaveCopyItemClick();
  void ExportEventFile();
  void EventImportItemClick();
  // Returns the capture's path, empty on failure.
  QString CaptureSaveItemClick();

  // Opening.
  void OpenFileByExt(const QString& path, OpenSource source = OpenSource::Outside);
  void OpenWpb(const QString& path);
  void ImportBmp(const QString& path);
  void ImportJpeg(const QString& path);
  void ImportEventFile(const QString& path, double scale);
  // Files from a drop or a hand-over, opened one after the other.
  void OpenFiles(const QStringList& paths);

  // Save on one document: under its name, or through the save dialog when
  // it has none. True when it was written (false also when the user
  // cancelled the dialog).
  bool SaveDocument(DocumentId doc);

  // Writes the active document (or doc) by the name's extension and tells
  // the user how it went; true when a file was written.
  bool SaveToFile(const QString& path);
  bool SaveToFile(DocumentId doc, const QString& path);

  QString StoredPath() const;

 private:
  void ImportPicture(const QString& path, bool jpeg);
  void StorePathOf(const QString& file);
  bool SaveUnder(DocumentId doc, const FileDialogSetup& setup);
  // The save dialog's answer as the name to write, or nullopt when the user
  // would not replace a file that the completed name hits.
  std::optional<QString> NameToWrite(const QString& chosen, const FileDialogSetup& setup);
  FileDialogSetup WithFolder(FileDialogSetup setup) const;

  FileCommandHost& host_;
  SettingsStore& settings_;
  Prompts& prompts_;
  QWidget* parent_ = nullptr;
  std::function<QDate()> today_ = [] { return QDate::currentDate(); };
};

// The file name in a hand-over from a second copy: its bytes up to the first
// zero byte, as the file system names the file (app/file_names.h).
QString HandedOverName(const QByteArray& data);
