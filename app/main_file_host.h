// Joins the main window to the pieces that act on its documents: the file
// commands (over the drawing windows, through MainFileHost), the File menu,
// the new-canvas, canvas-size and resolution dialogs, dropped files, the
// crash-recovery writer and the shortcut keys.
#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "app/windows/canvas_dialogs.h"
#include "app/core/file_commands.h"
#include "app/windows/long_work.h"

class QDialog;
class QMdiSubWindow;
class TDrawWindow;

class TEventPacket;
class TPaper;
class TQVMain;
class TDocumentSnapshot;

// The file commands' view of the main window: the active drawing window is
// the document they act on, and every open makes a new drawing window.
class MainFileHost : public FileCommandHost {
 public:
  MainFileHost(TQVMain& main, SettingsStore& settings) : main_(main), settings_(settings) {}

  DocumentId ActiveDocument() const override;
  QString DocumentName(DocumentId doc) const override;
  void SetDocumentName(DocumentId doc, const QString& name) override;
  bool StrokeOpen(DocumentId doc) const override;
  int JpegQuality() const override;
  const TPX* Composite(DocumentId doc) const override;
  bool WriteDocumentFile(DocumentId doc, const QString& path, TFileProgress& progress) override;
  std::vector<uint8_t> EventFileBytes(DocumentId doc) const override;
  bool RunLong(const LongWork::Job& job, TFileProgress& progress,
               const std::function<bool()>& work) override;
  void NewCanvas(int width, int height) override;
  OpenResult OpenDocumentFile(const QString& path) override;
  void OpenPicture(const TPX& picture, const QString& path) override;
  OpenResult OpenEventFile(const QString& path, double scale) override;
  std::optional<double> AskPlaybackScale() override;
  void MarkSaved(DocumentId doc) override;
  // The id the commands know the window's document by (0 for none).
  DocumentId IdOf(TDrawWindow& window) const;

  // The playback options dialog; tests answer it themselves.
  std::function<std::optional<double>()> PlaybackScaleQuery;
  // The window the last open made (nullptr when it made none); the opener
  // clears it before each open.
  QPointer<TDrawWindow> LastOpened;

  // The window of a document, nullptr once it is closed.
  TDrawWindow* Window(DocumentId doc) const;

 private:
  // The active document window leaves the maximised state (with anyState,
  // the minimised one too) before a new window is made.
  void NormalizeActive(bool anyState);
  // composed: the document's composite and preview are already made.
  TDrawWindow* Show(std::unique_ptr<TDrawWindow> window, bool composed = false);

  TQVMain& main_;
  SettingsStore& settings_;
  // The ids handed out, each with its window while that lives.
  mutable std::map<DocumentId, QPointer<TDrawWindow>> ids_;
  mutable DocumentId lastId_ = 0;
};

// Changes a document's canvas (a resize, a resample) on a worker while the
// window keeps painting, the document held meanwhile, and composes it there;
// what change returns (false: nothing changed).
bool ChangeCanvas(TDrawWindow& w, const std::function<bool(TPaper&, TEventPacket&, bool)>& change);

// A document window made by the file commands: the normal state, at
// (16 x (n - 1), 16 x (n - 1)) in the workspace for n document windows.
void PlaceNewDocumentWindow(QMdiSubWindow& window, int windowCount);

class ProgramWiring : public QObject {
  Q_OBJECT

 public:
  ProgramWiring(TQVMain& main, SettingsStore& settings, Prompts& prompts);
  ~ProgramWiring() override;

  FileCommands& Commands() { return commands_; }
  MainFileHost& Host() { return host_; }

  // Runs a modal dialog; QDialog::exec unless a test answers it.
  std::function<int(QDialog&)> RunDialog;

  void NewItemClick();
  void ResizeItemClick();
  void ResolutionItemClick();
  // A file name handed over by a second copy of the program: the main
  // window's caption becomes "OK" and the file is opened by its extension.
  void HandOver(const QString& path);

  // The three canvas dialogs, made once and kept, so what they were left
  // with (the tab, the anchor, the axis edited last) stays for the next use.
  TNewWindow& NewDialog() { return *newDialog_; }
  TSizeWindow& SizeDialog() { return *sizeDialog_; }
  TResoWindow& ResolutionDialog() { return *resoDialog_; }

  // The crash-recovery writes that ended (written or failed) so far, and
  // whether one is under way.
  int RecoveryWritesEnded() const { return recoveryWrites_; }
  bool RecoveryWriting() const { return recoveryThread_.joinable(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TQVMain& main_;
  SettingsStore& settings_;
  MainFileHost host_;
  FileCommands commands_;
  // Children of the main window; gone with it when it goes first.
  QPointer<TNewWindow> newDialog_;
  QPointer<TSizeWindow> sizeDialog_;
  QPointer<TResoWindow> resoDialog_;

  // The crash-recovery writer: from a snapshot, on a thread of its own.
  bool WriteRecovery(TDrawWindow& w, const QString& path);
  bool WriteRecoveryNow(TDrawWindow& w, const QString& path);
  void StartRecoveryWrite(std::shared_ptr<const TDocumentSnapshot> snap, const QString& path);
  void RecoveryWritten(bool ok, const QString& path);
  std::thread recoveryThread_;
  TFileProgress recoveryProgress_;
  std::shared_ptr<const TDocumentSnapshot> recoveryPending_;
  QString recoveryPendingPath_;
  bool recoveryFailureShown_ = false;
  int recoveryWrites_ = 0;
};
