#include "app/main_file_host.h"

#include <QAction>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <algorithm>
#include <filesystem>

#include "app/canvas_dialogs.h"
#include "app/draw_window.h"
#include "app/localization.h"
#include "app/main_window.h"
#include "app/playback_options.h"
#include "engine/document_file.h"
#include "engine/event_file.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "platform/clock.h"
#include "platform/settings.h"

namespace {

constexpr int kDefaultJpegQuality = 80;

std::filesystem::path FsPath(const QString& path) {
  return std::filesystem::path(path.toStdString());
}

// The stream's bytes as an event file holds them: through an end mark added
// to a copy, the live stream left alone.
std::vector<uint8_t> WithEndMark(const TEventPacket& stream) {
  TEventPacket copy;
  copy.Buffer.WriteBuffer(stream.Buffer.Memory(), stream.Buffer.DataSize());
  copy.AddEndMark();
  const uint8_t* bytes = copy.Buffer.Memory();
  return std::vector<uint8_t>(bytes, bytes + copy.Buffer.DataSize());
}

void FitToDocument(TDrawWindow& w) {
  if (auto size = w.View().FitWindowToPaper(w.Paper().Width(), w.Paper().Height()))
    w.resize(size->W, size->H);
  w.setWindowTitle(w.DocumentCaption());
}

// The document in the middle of the view, not the margin around it.
void CentreView(TDrawWindow& w) {
  w.ScrollToCanvasPoint(false, w.Paper().Width() / 2, w.Paper().Height() / 2);
}

}  // namespace

// MainFileHost ----------------------------------------------------------------

bool MainFileHost::HasActiveDocument() const {
  TDrawWindow* w = main_.ActiveDrawWindow();
  return w && w->Paper().IsInitialized();
}

QString MainFileHost::ActiveDocumentName() const {
  TDrawWindow* w = main_.ActiveDrawWindow();
  return w ? QString::fromStdString(w->Paper().FileName) : QStringLiteral("NONAME");
}

void MainFileHost::SetActiveDocumentName(const QString& name) {
  if (TDrawWindow* w = main_.ActiveDrawWindow()) w->RenameDocument(name);
}

bool MainFileHost::ActiveStrokeOpen() const {
  TDrawWindow* w = main_.ActiveDrawWindow();
  return w && w->State().OwnStream().InStroke;
}

int MainFileHost::JpegQuality() const {
  const int q = settings_.ReadInteger(kQuilloramaKey, "JpegQuality").value_or(kDefaultJpegQuality);
  return q >= 1 && q <= 100 ? q : kDefaultJpegQuality;
}

const TPX* MainFileHost::ActiveComposite() const {
  TDrawWindow* w = main_.ActiveDrawWindow();
  return w && w->Paper().IsInitialized() ? &w->Paper().Composite : nullptr;
}

bool MainFileHost::WriteDocumentFile(const QString& path) {
  TDrawWindow* w = main_.ActiveDrawWindow();
  if (!w || !w->Paper().IsInitialized()) return false;
  return ::SaveToFile(w->Paper(), FsPath(path), w->State().Packets[0]);
}

std::vector<uint8_t> MainFileHost::EventFileBytes() const {
  TDrawWindow* w = main_.ActiveDrawWindow();
  if (!w) return {};
  DrawWindowState& d = w->State();
  return WithEndMark(d.Networked() ? d.MergedRecord : d.Packets[0]);
}

TDrawWindow* MainFileHost::Show(std::unique_ptr<TDrawWindow> window) {
  TDrawWindow* raw = window.get();
  SizePreviewImage(raw->Paper());
  main_.AddDrawWindow(std::move(window));
  // The document in the middle of the view, not the margin around it.
  CentreView(*raw);
  LastOpened = raw;
  return raw;
}

void MainFileHost::NewCanvas(int width, int height) {
  if (TDrawWindow* w = main_.NewCanvas(width, height)) {
    CentreView(*w);
    LastOpened = w;
  }
}

OpenResult MainFileHost::OpenDocumentFile(const QString& path) {
  const TLocalizedTexts& t = LocalizedTexts();
  auto w = std::make_unique<TDrawWindow>(main_.Program());
  TWpbLoadResult result;
  result = ::LoadFromFile(w->Paper(), FsPath(path), w->State().Packets[0]);
  switch (result.Warning) {
    case TWpbWarning::None:
      break;
    case TWpbWarning::UnknownFormat:
      main_.Ask().Warn(&main_, QString::fromUtf8(WpbWarningCaption) + ": " +
                                   QString::fromUtf8(WpbUnknownFormatText));
      break;
    case TWpbWarning::EventsBroken:
      main_.Ask().Inform(&main_, QString::fromUtf8(WpbEventsBrokenText));
      break;
    case TWpbWarning::Unreadable:
      main_.Ask().Warn(&main_, t.TxtCannotReadFile);
      break;
  }
  if (!result.Loaded || !w->Paper().IsInitialized()) return OpenResult::Refused;
  w->Paper().FileName = path.toStdString();
  FitToDocument(*w);
  Show(std::move(w));
  return OpenResult::Opened;
}

void MainFileHost::OpenPicture(const TPX& picture, const QString& path) {
  auto w = std::make_unique<TDrawWindow>(main_.Program());
  TPaper& paper = w->Paper();
  if (!paper.Init(path.toStdString(), picture.Width(), picture.Height())) {
    main_.Ask().Warn(&main_, LocalizedTexts().TxtCannotReadFile);
    return;
  }
  paper.Layers->LoadLayerFromBitmap(0, picture);
  // Its history starts with a picture no event can make again.
  paper.SetEventBroken(true);
  w->State().Packets[0].AddNewPaper(picture.Width(), picture.Height());
  FitToDocument(*w);
  Show(std::move(w));
}

OpenResult MainFileHost::OpenEventFile(const QString& path, double scale) {
  auto w = std::make_unique<TDrawWindow>(main_.Program());
  DrawWindowState& d = w->State();
  TEventPacket& stream = d.Packets[0];
  if (!::LoadFromFile(stream, FsPath(path))) return OpenResult::Dangerous;
  stream.SetScale(static_cast<float>(scale));
  // The first step must make the canvas; anything else is not ours to play.
  bool needRefresh = false;
  uint16_t code = 0;
  const bool more = ::PlayEvent(d.Paper, stream, d.Strokes[0], nullptr, needRefresh, code);
  if (!d.Paper.IsInitialized()) return OpenResult::Dangerous;
  d.Replaying = more;
  if (!more) EndReplay(stream);
  d.LastStepTime = timeGetTime();
  main_.Loop.ReplayStart = timeGetTime();
  FitToDocument(*w);
  TDrawWindow* raw = Show(std::move(w));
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
  main.SetFileOpener([this](TQVMain&, const QString& path) -> TDrawWindow* {
    host_.LastOpened = nullptr;
    commands_.OpenFileByExt(path, OpenSource::Outside);
    return host_.LastOpened.data();
  });
  main.Program().RecoveryWriter = [](TDrawWindow& w, const QString& path) {
    return w.Paper().IsInitialized() && ::SaveToFile(w.Paper(), FsPath(path), w.State().Packets[0]);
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
  if (CurrentShortcutTarget() == &main_) SetShortcutTarget(nullptr);
  main_.SetFileOpener({});
  main_.Program().RecoveryWriter = {};
}

void ProgramWiring::NewItemClick() {
  TNewWindow dialog(settings_, &main_);
  if (RunDialog(dialog) != QDialog::Accepted) return;
  host_.NewCanvas(dialog.ChosenWidth(), dialog.ChosenHeight());
}

void ProgramWiring::ResizeItemClick() {
  TDrawWindow* w = main_.ActiveDrawWindow();
  if (!w || !MayChangeCanvas(w->Paper(), w->State().Packets[0], w->State().Replaying)) return;
  TSizeWindow dialog(&main_);
  dialog.LoadFrom(QString::fromStdString(w->Paper().FileName), w->Paper().Width(),
                  w->Paper().Height());
  if (RunDialog(dialog) != QDialog::Accepted) return;
  if (!ApplyCanvasResize(w->Paper(), w->State().Packets[0], w->State().Replaying,
                         dialog.ChosenWidth(), dialog.ChosenHeight(), dialog.Anchor()))
    return;
  SizePreviewImage(w->Paper());
  w->RecompositeAndRedraw();
  CentreView(*w);
}

void ProgramWiring::ResolutionItemClick() {
  TDrawWindow* w = main_.ActiveDrawWindow();
  if (!w || !MayChangeCanvas(w->Paper(), w->State().Packets[0], w->State().Replaying)) return;
  TResoWindow dialog(&main_);
  dialog.LoadFrom(QString::fromStdString(w->Paper().FileName), w->Paper().Width(),
                  w->Paper().Height());
  if (RunDialog(dialog) != QDialog::Accepted) return;
  const auto size = dialog.ChosenSize();
  if (!size || !ApplyResample(w->Paper(), w->State().Packets[0], w->State().Replaying, size->first,
                              size->second))
    return;
  SizePreviewImage(w->Paper());
  w->RecompositeAndRedraw();
  CentreView(*w);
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
