#include "app/main_file_host.h"

#include <QAction>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QStringList>
#include <algorithm>
#include <filesystem>

#include "app/windows/canvas_dialogs.h"
#include "app/windows/draw_window.h"
#include "app/windows/env_window.h"
#include "app/windows/file_menu.h"
#include "app/core/file_names.h"
#include "app/core/localization.h"
#include "app/main_window.h"
#include "app/windows/playback_options.h"
#include "app/windows/window_menu.h"
#include "engine/document_file.h"
#include "engine/event_file.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "platform/clock.h"
#include "platform/settings.h"

namespace {

// The stream's bytes as an event file holds them: through an end mark added
// to a copy, the live stream left alone.
std::vector<uint8_t> WithEndMark(const TEventPacket& stream) {
  TEventPacket copy;
  copy.Buffer.WriteBuffer(stream.Buffer.Memory(), stream.Buffer.DataSize());
  copy.AddEndMark();
  const uint8_t* bytes = copy.Buffer.Memory();
  return std::vector<uint8_t>(bytes, bytes + copy.Buffer.DataSize());
}

constexpr int kWindowStep = 16;

// What a document needs before it is shown: its composite and preview.
// Plain engine work, so it may run beside the window.
void ComposeForShow(TPaper& paper) {
  paper.RecompositeAll();
  SizePreviewImage(paper);
}

QMdiSubWindow* FrameOf(TDrawWindow& w) {
  return qobject_cast<QMdiSubWindow*>(w.parentWidget());
}

// The document in the middle of the view, not the margin around it.
void CentreView(TDrawWindow& w) {
  w.ScrollToCanvasPoint(false, w.Paper().Width() / 2, w.Paper().Height() / 2);
}

// Which layers a cut file could not give, numbered from 1 at the bottom as
// the user counts them, and how the original is kept.
QString IncompleteNotice(const TWpbLoadResult& result) {
  QStringList numbers;
  for (int layer : result.IncompleteLayers) numbers << QString::number(layer + 1);
  const TLocalizedTexts& t = LocalizedTexts();
  return t.TxtPictureIncomplete + numbers.join(QStringLiteral(", ")) + QLatin1Char('\n') +
         t.TxtOpenedUntitled;
}

}  // namespace

// MainFileHost ----------------------------------------------------------------

void PlaceNewDocumentWindow(QMdiSubWindow& window, int windowCount) {
  if (window.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) window.showNormal();
  const int at = kWindowStep * std::max(0, windowCount - 1);
  window.move(at, at);
}

TDrawWindow* MainFileHost::Window(DocumentId doc) const {
  const auto it = ids_.find(doc);
  if (it == ids_.end() || !it->second || !it->second->Paper().IsInitialized()) return nullptr;
  return it->second.data();
}

DocumentId MainFileHost::ActiveDocument() const {
  TDrawWindow* w = main_.ActiveDrawWindow();
  return w ? IdOf(*w) : 0;
}

DocumentId MainFileHost::IdOf(TDrawWindow& window) const {
  TDrawWindow* w = &window;
  if (!w->Paper().IsInitialized()) return 0;
  for (auto it = ids_.begin(); it != ids_.end();) {
    if (it->second == w) return it->first;
    it = it->second ? std::next(it) : ids_.erase(it);
  }
  ids_[++lastId_] = w;
  return lastId_;
}

void MainFileHost::MarkSaved(DocumentId doc) {
  if (TDrawWindow* w = Window(doc)) w->MarkSaved();
}

QString MainFileHost::DocumentName(DocumentId doc) const {
  TDrawWindow* w = Window(doc);
  return w ? FileNameFromBytes(QByteArray::fromStdString(w->Paper().FileName))
           : QStringLiteral("NONAME");
}

void MainFileHost::SetDocumentName(DocumentId doc, const QString& name) {
  if (TDrawWindow* w = Window(doc)) w->RenameDocument(name);
}

bool MainFileHost::StrokeOpen(DocumentId doc) const {
  TDrawWindow* w = Window(doc);
  return w && w->State().OwnStream().InStroke;
}

int MainFileHost::JpegQuality() const {
  // As the preferences read it: a damaged value is clamped, not replaced.
  return ReadJpegQuality(settings_);
}

const TPX* MainFileHost::Composite(DocumentId doc) const {
  TDrawWindow* w = Window(doc);
  if (!w) return nullptr;
  // A replay may have left tiles out of view to compose when read.
  if (!w->State().Busy) w->Paper().ComposeStale();
  return &w->Paper().Composite;
}

bool MainFileHost::WriteDocumentFile(DocumentId doc, const QString& path, TFileProgress& progress) {
  TDrawWindow* w = Window(doc);
  if (!w) return false;
  // The file is written from the document as it stands now; the pen may go
  // on meanwhile, and what it does reaches the document, not this file.
  std::shared_ptr<const TDocumentSnapshot> snap =
      TakeDocumentSnapshot(w->Paper(), w->State().Packets[0]);
  if (!snap) return false;
  const std::filesystem::path file = FileSystemPath(path);
  return main_.Program().Work().Run({LongWorkLabel(LongWorkText::Saving), true, false, &main_},
                                  progress,
                                  [&] { return SaveSnapshotToFile(*snap, file, &progress); });
}

bool MainFileHost::RunLong(const LongWork::Job& job, TFileProgress& progress,
                           const std::function<bool()>& work) {
  LongWork::Job j = job;
  if (!j.parent) j.parent = &main_;
  return main_.Program().Work().Run(j, progress, work);
}

std::vector<uint8_t> MainFileHost::EventFileBytes(DocumentId doc) const {
  TDrawWindow* w = Window(doc);
  if (!w) return {};
  Document& d = w->State();
  return WithEndMark(d.Networked() ? d.MergedRecord : d.Packets[0]);
}

void MainFileHost::NormalizeActive(bool anyState) {
  TDrawWindow* active = main_.ActiveDrawWindow();
  QMdiSubWindow* frame = active ? FrameOf(*active) : nullptr;
  if (!frame) return;
  const Qt::WindowStates leave =
      anyState ? Qt::WindowStates(Qt::WindowMaximized | Qt::WindowMinimized) : Qt::WindowMaximized;
  if (frame->windowState() & leave) frame->showNormal();
}

// Every open ends here. Whatever made the document's layers, it is composed
// before it is shown: the window, the eyedropper, the saves, the copies and
// the capture all read the composite.
TDrawWindow* MainFileHost::Show(std::unique_ptr<TDrawWindow> window, bool composed) {
  TDrawWindow* raw = window.get();
  if (!composed) ComposeForShow(raw->Paper());
  // What was opened is what its file holds.
  raw->MarkSaved();
  raw->setWindowTitle(raw->DocumentCaption());
  QMdiSubWindow* frame = main_.AddDrawWindow(std::move(window));
  const int count = static_cast<int>(main_.DrawWindows().size());
  PlaceNewDocumentWindow(*frame, count);
  raw->FitToPaper();
  // At its size, where no tool window covers it; then fitted to the room
  // left from there.
  main_.Windows().PlaceNewWindow(*frame, count);
  raw->FitToPaper();
  // The document in the middle of the view, not the margin around it.
  CentreView(*raw);
  LastOpened = raw;
  return raw;
}

void MainFileHost::NewCanvas(int width, int height) {
  NormalizeActive(false);
  auto w = std::make_unique<TDrawWindow>(main_.Program());
  if (!StartNewCanvas(w->Paper(), w->State().Packets[0], width, height)) return;
  Show(std::move(w));
}

OpenResult MainFileHost::OpenDocumentFile(const QString& path) {
  const TLocalizedTexts& t = LocalizedTexts();
  NormalizeActive(false);
  auto w = std::make_unique<TDrawWindow>(main_.Program());
  // Read beside the window into a document nobody sees yet; a cancel drops
  // it, and nothing else was touched.
  TWpbLoadResult result;
  TFileProgress progress;
  TPaper& paper = w->Paper();
  TEventPacket& stream = w->State().Packets[0];
  const std::filesystem::path file = FileSystemPath(path);
  main_.Program().Work().Run({LongWorkLabel(LongWorkText::Opening), true, false, &main_}, progress,
                           [&] {
                             result = ::LoadFromFile(paper, file, stream, &progress);
                             // Composed here too, not on the window's thread.
                             if (paper.IsInitialized()) ComposeForShow(paper);
                             return result.Loaded;
                           });
  if (result.Cancelled) return OpenResult::Refused;
  Prompts& ask = main_.Ask();
  switch (result.Warning) {
    case TWpbWarning::None:
      break;
    case TWpbWarning::UnknownFormat:
      ask.Show(&main_, {t.TxtWarningCaption, t.TxtWpbUnknownFormat, MessageIcon::Warning,
                        MessageButtons::Ok});
      break;
    case TWpbWarning::EventsBroken:
      // A picture cut short says so first, and which layers it lost.
      if (result.Incomplete()) ask.Caution(&main_, t.TxtWarningCaption, IncompleteNotice(result));
      ask.Show(&main_,
               {t.TxtWarningCaption, t.TxtEventsBroken, MessageIcon::Warning, MessageButtons::Yes});
      break;
    case TWpbWarning::Unreadable:
      ask.Warn(&main_, t.TxtCannotReadFile);
      break;
  }
  // A file without pixel records still opens: one blank layer and its events
  // (the reader then answers that no layers were read).
  if (!w->Paper().IsInitialized()) return OpenResult::Refused;
  if (result.Incomplete() && result.Warning != TWpbWarning::EventsBroken)
    ask.Caution(&main_, t.TxtWarningCaption, IncompleteNotice(result));
  // An incomplete picture is not the file's: it opens untitled and changed,
  // so that no Save (or the reflex of Ctrl+S) can put the damaged copy over
  // the original, which may still be mended or read by another program,
  // and closing it asks first.
  w->Paper().FileName = result.Incomplete() ? "NONAME" : FileNameBytes(path).toStdString();
  TDrawWindow* shown = Show(std::move(w), true);
  if (result.Incomplete()) shown->MarkChanged();
  return OpenResult::Opened;
}

void MainFileHost::OpenPicture(const TPX& picture, const QString& path) {
  NormalizeActive(false);
  auto w = std::make_unique<TDrawWindow>(main_.Program());
  if (!w->State().StartFromPicture(FileNameBytes(path).toStdString(), picture)) {
    main_.Ask().Warn(&main_, LocalizedTexts().TxtCannotReadFile);
    return;
  }
  Show(std::move(w));
}

OpenResult MainFileHost::OpenEventFile(const QString& path, double scale) {
  NormalizeActive(true);
  auto w = std::make_unique<TDrawWindow>(main_.Program());
  Document& d = w->State();
  TEventPacket& stream = d.Packets[0];
  TPaper& paper = d.Paper;
  TStroke& brush = d.Strokes[0];
  const std::filesystem::path file = FileSystemPath(path);
  // The file is read, its first step makes the canvas and the canvas is
  // composed beside the window, into a document nobody sees yet: on the
  // largest canvas that took the window a good part of a second. A cancel
  // drops it.
  bool more = false;
  TFileProgress progress;
  const bool made = main_.Program().Work().Run(
      {LongWorkLabel(LongWorkText::Opening), true, false, &main_}, progress, [&] {
        if (!::LoadFromFile(stream, file) || progress.Cancel.load()) return false;
        stream.SetScale(static_cast<float>(scale));
        // The first step must make the canvas; anything else is not ours
        // to play.
        bool needRefresh = false;
        uint16_t code = 0;
        more = ::PlayEvent(paper, stream, brush, nullptr, needRefresh, code);
        if (!paper.IsInitialized() || progress.Cancel.load()) return false;
        ComposeForShow(paper);
        return true;
      });
  if (progress.Cancel.load()) return OpenResult::Refused;
  if (!made) return OpenResult::Dangerous;
  d.Replaying = more;
  if (!more) EndReplay(stream);
  d.LastStepTime = timeGetTime();
  main_.Loop.ReplayStart = timeGetTime();
  TDrawWindow* raw = Show(std::move(w), true);
  raw->setWindowTitle(raw->DocumentCaption() + " : <" + LocalizedTexts().TxtPlayingImported + ">");
  // The replay runs from the idle drive.
  main_.SetTickMode(true);
  return OpenResult::Opened;
}

std::optional<double> MainFileHost::AskPlaybackScale() {
  if (PlaybackScaleQuery) return PlaybackScaleQuery();
  return AskPlaybackOptions(&main_);
}

// ProgramWiring ---------------------------------------------------------------

ProgramWiring::ProgramWiring(TQVMain& main, SettingsStore& settings, Prompts& prompts)
    : QObject(nullptr),
      main_(main),
      settings_(settings),
      host_(main, settings),
      commands_(host_, settings, prompts) {
  RunDialog = [](QDialog& dialog) { return dialog.exec(); };
  commands_.SetParent(&main);
  newDialog_ = new TNewWindow(settings, &main);
  sizeDialog_ = new TSizeWindow(&main);
  resoDialog_ = new TResoWindow(&main);
  main.SetFileOpener([this](TQVMain&, const QString& path) -> TDrawWindow* {
    host_.LastOpened = nullptr;
    commands_.OpenFileByExt(path, OpenSource::Outside);
    return host_.LastOpened.data();
  });
  main.Program().RecoveryWriter = [this](Document& d, const QString& path) {
    TDrawWindow* w = WindowOf(d);
    return w && WriteRecovery(*w, path);
  };
  main.Program().RecoveryWriterNow = [this](Document& d, const QString& path) {
    TDrawWindow* w = WindowOf(d);
    return w && WriteRecoveryNow(*w, path);
  };
  main.Program().DocumentSaver = [this](Document& d) {
    TDrawWindow* w = WindowOf(d);
    return w && commands_.SaveDocument(host_.IdOf(*w));
  };
  ConnectFileMenu(main, commands_);
  auto item = [&main](const char* name) { return main.findChild<QAction*>(name); };
  if (QAction* a = item("FileNewItem"))
    connect(a, &QAction::triggered, this, &ProgramWiring::NewItemClick);
  if (QAction* a = item("PaperResizeItem"))
    connect(a, &QAction::triggered, this, &ProgramWiring::ResizeItemClick);
  if (QAction* a = item("PaperResolutionItem"))
    connect(a, &QAction::triggered, this, &ProgramWiring::ResolutionItemClick);
  if (QAction* a = item("ZoomInItem"))
    connect(a, &QAction::triggered, this, [&main] { main.Zoom(true, false); });
  if (QAction* a = item("ZoomOutItem"))
    connect(a, &QAction::triggered, this, [&main] { main.Zoom(false, false); });
  SetShortcutTarget(&main);
  main.setAcceptDrops(true);
  main.installEventFilter(this);
}

ProgramWiring::~ProgramWiring() {
  // A recovery write under way is finished first: it is what a crash right
  // after would be recovered from. One still waiting its turn is dropped.
  recoveryPending_.reset();
  if (recoveryThread_.joinable()) recoveryThread_.join();
  delete newDialog_.data();
  delete sizeDialog_.data();
  delete resoDialog_.data();
  if (CurrentShortcutTarget() == &main_) SetShortcutTarget(nullptr);
  main_.SetFileOpener({});
  main_.Program().RecoveryWriter = {};
  main_.Program().RecoveryWriterNow = {};
  main_.Program().DocumentSaver = {};
}

bool ProgramWiring::WriteRecovery(TDrawWindow& w, const QString& path) {
  // Taken at once (tiles shared, not copied), written on a thread of its
  // own: the pen never waits for the disk.
  std::shared_ptr<const TDocumentSnapshot> snap =
      TakeDocumentSnapshot(w.Paper(), w.State().Packets[0]);
  if (!snap) return false;
  if (recoveryThread_.joinable()) {
    // One write at a time; the newest moment waits its turn, older ones
    // that never got it are dropped.
    recoveryPending_ = std::move(snap);
    recoveryPendingPath_ = path;
    return true;
  }
  StartRecoveryWrite(std::move(snap), path);
  return true;
}

bool ProgramWiring::WriteRecoveryNow(TDrawWindow& w, const QString& path) {
  // A write under way finishes first, so it cannot land after this one; the
  // one waiting its turn is older than what is written now.
  recoveryPending_.reset();
  if (recoveryThread_.joinable()) recoveryThread_.join();
  std::shared_ptr<const TDocumentSnapshot> snap =
      TakeDocumentSnapshot(w.Paper(), w.State().Packets[0]);
  if (!snap) return false;
  TFileProgress progress;
  try {
    return SaveSnapshotToFile(*snap, FileSystemPath(path), &progress);
  } catch (...) {
    return false;
  }
}

void ProgramWiring::StartRecoveryWrite(std::shared_ptr<const TDocumentSnapshot> snap,
                                       const QString& path) {
  recoveryProgress_.Cancel.store(false);
  recoveryProgress_.Done.store(0);
  const std::filesystem::path file = FileSystemPath(path);
  recoveryThread_ = std::thread([this, snap = std::move(snap), file, path] {
    bool ok = false;
    try {
      ok = SaveSnapshotToFile(*snap, file, &recoveryProgress_);
    } catch (...) {
      ok = false;
    }
    const bool cancelled = recoveryProgress_.Cancel.load();
    QMetaObject::invokeMethod(
        this, [this, ok, cancelled, path] { RecoveryWritten(ok || cancelled, path); },
        Qt::QueuedConnection);
  });
}

void ProgramWiring::RecoveryWritten(bool ok, const QString& path) {
  if (recoveryThread_.joinable()) recoveryThread_.join();
  if (ok) {
    recoveryFailureShown_ = false;
  } else if (!recoveryFailureShown_) {
    // Told once; the writes go on at every pause, and the first that works
    // again re-arms the message.
    recoveryFailureShown_ = true;
    main_.Ask().Warn(&main_, LongWorkLabel(LongWorkText::RecoveryFailed).arg(path));
  }
  ++recoveryWrites_;
  if (recoveryPending_) StartRecoveryWrite(std::move(recoveryPending_), recoveryPendingPath_);
}

void ProgramWiring::NewItemClick() {
  TNewWindow& dialog = *newDialog_;
  if (RunDialog(dialog) != QDialog::Accepted) return;
  host_.NewCanvas(dialog.ChosenWidth(), dialog.ChosenHeight());
}

namespace {

// After a canvas change a window in the normal state moves to the
// workspace's corner and is fitted to its new canvas. The document was
// composed beside the window (ChangeCanvas); only the view is drawn here.
void FitChangedCanvas(TDrawWindow& w) {
  w.setWindowTitle(w.DocumentCaption());
  QMdiSubWindow* frame = FrameOf(w);
  if (frame && !(frame->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) {
    frame->move(0, 0);
    w.FitToPaper();
  }
  w.Redraw();
  CentreView(w);
}

}  // namespace

bool ChangeCanvas(TDrawWindow& w, const std::function<bool(TPaper&, TEventPacket&, bool)>& change) {
  Document& d = w.State();
  TPaper& paper = w.Paper();
  TEventPacket& stream = d.Packets[0];
  const bool replaying = d.Replaying;
  // The stream is recorded on the worker too: the document is held, and
  // nothing else writes to it meanwhile.
  return w.RunHeld(LongWorkLabel(LongWorkText::ChangingCanvas), [&] {
    const bool changed = change(paper, stream, replaying);
    if (changed) ComposeForShow(paper);
    return changed;
  });
}

void ProgramWiring::ResizeItemClick() {
  TDrawWindow* w = main_.ActiveDrawWindow();
  if (!w || !MayChangeCanvas(w->Paper(), w->State().Packets[0], w->State().Replaying)) return;
  QPointer<TDrawWindow> doc = w;
  TSizeWindow& dialog = *sizeDialog_;
  dialog.LoadFrom(QString::fromStdString(w->Paper().FileName), w->Paper().Width(),
                  w->Paper().Height());
  if (RunDialog(dialog) != QDialog::Accepted || !doc) return;
  const int width = dialog.ChosenWidth(), height = dialog.ChosenHeight(), anchor = dialog.Anchor();
  if (!ChangeCanvas(*w, [=](TPaper& paper, TEventPacket& stream, bool replaying) {
        return ApplyCanvasResize(paper, stream, replaying, width, height, anchor);
      }))
    return;
  FitChangedCanvas(*w);
}

void ProgramWiring::ResolutionItemClick() {
  TDrawWindow* w = main_.ActiveDrawWindow();
  if (!w || !MayChangeCanvas(w->Paper(), w->State().Packets[0], w->State().Replaying)) return;
  QPointer<TDrawWindow> doc = w;
  TResoWindow& dialog = *resoDialog_;
  dialog.LoadFrom(QString::fromStdString(w->Paper().FileName), w->Paper().Width(),
                  w->Paper().Height());
  if (RunDialog(dialog) != QDialog::Accepted || !doc) return;
  const auto size = dialog.ChosenSize();
  if (!size || !ChangeCanvas(*w, [size](TPaper& paper, TEventPacket& stream, bool replaying) {
        return ApplyResample(paper, stream, replaying, size->first, size->second);
      }))
    return;
  FitChangedCanvas(*w);
}

void ProgramWiring::HandOver(const QString& path) {
  main_.setWindowTitle(QStringLiteral("OK"));
  main_.OpenOutsideFile(path);
}

bool ProgramWiring::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &main_) {
    if (event->type() == QEvent::DragEnter) {
      auto* e = static_cast<QDragEnterEvent*>(event);
      if (e->mimeData() && e->mimeData()->hasUrls()) e->acceptProposedAction();
      return true;
    }
    if (event->type() == QEvent::Drop) {
      auto* e = static_cast<QDropEvent*>(event);
      if (e->mimeData() && HandleFileDrop(*this, *e->mimeData(), commands_))
        e->acceptProposedAction();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}
