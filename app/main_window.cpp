#include "app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

#include "app/draw_window.h"
#include "app/layer_window.h"
#include "app/preview_window.h"
#include "app/prompts.h"
#include "app/tools_window.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/memory_budget.h"
#include "engine/selection.h"
#include "platform/clock.h"
#include "platform/cursors.h"
#include "platform/qt/qt_tablet.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"

namespace {

constexpr int kMaxBound = 5000;

}  // namespace

MainWindowPlacement ReadMainWindowPlacement(const SettingsStore& settings, int minWidth,
                                            int minHeight) {
  MainWindowPlacement p;
  const std::optional<bool> maximized = settings.ReadBool(kQuilloramaKey, "Maximized");
  p.Maximized = !maximized || *maximized;
  if (p.Maximized) return p;
  const auto left = settings.ReadInteger(kQuilloramaKey, "WinLeft");
  const auto top = settings.ReadInteger(kQuilloramaKey, "WinTop");
  const auto width = settings.ReadInteger(kQuilloramaKey, "WinWidth");
  const auto height = settings.ReadInteger(kQuilloramaKey, "WinHeight");
  if (!left && !top && !width && !height) return p;
  p.HasBounds = true;
  p.Left = left.value_or(0);
  p.Top = top.value_or(0);
  p.Width = width.value_or(minWidth);
  p.Height = height.value_or(minHeight);
  if (p.Left < 0 || p.Left > (FullScreenClientWidth() / 4) * 3) p.Left = 0;
  if (p.Top < 0 || p.Top > (FullScreenClientHeight() / 4) * 3) p.Top = 0;
  p.Width = std::clamp(p.Width, minWidth, kMaxBound);
  p.Height = std::clamp(p.Height, minHeight, kMaxBound);
  return p;
}

void WriteMainWindowPlacement(SettingsStore& settings, bool maximized, const QRect& bounds) {
  settings.WriteBool(kQuilloramaKey, "Maximized", maximized);
  if (maximized) return;
  settings.WriteInteger(kQuilloramaKey, "WinLeft", bounds.left());
  settings.WriteInteger(kQuilloramaKey, "WinTop", bounds.top());
  settings.WriteInteger(kQuilloramaKey, "WinWidth", bounds.width());
  settings.WriteInteger(kQuilloramaKey, "WinHeight", bounds.height());
}

QString DefaultRecoveryFile() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  if (dir.isEmpty()) dir = QDir::homePath() + "/.local/share/Quillorama";
  QDir().mkpath(dir);
  QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return dir + "/$$$tmp.wpb";
}

TQVMain::TQVMain(MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      program_(*this, options_.settings ? *options_.settings : Settings(), *options_.prompts) {
  setObjectName("TQVMain");
  setWindowTitle(kTitle);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  if (options_.recoveryFile.isEmpty()) options_.recoveryFile = DefaultRecoveryFile();
  if (options_.cursorFolders.isEmpty()) {
    options_.cursorFolders << QCoreApplication::applicationDirPath()
                           << QStandardPaths::writableLocation(
                                  QStandardPaths::AppLocalDataLocation);
  }
  if (options_.programPath.isEmpty())
    options_.programPath = QCoreApplication::applicationFilePath();

  mdi_ = new QMdiArea(this);
  mdi_->setObjectName("MdiArea");
  // New drawing windows keep the place and size they were given.
  mdi_->setOption(QMdiArea::DontMaximizeSubWindowOnActivation);
  setCentralWidget(mdi_);
  statusBar()->setObjectName("StatusBar");
  BuildMenus();

  LoadCursors();

  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive)
      AppActivate();
    else if (s == Qt::ApplicationInactive)
      AppDeactivate();
  });

  tabletFilter_ = std::make_unique<QtTablet>(program_.Tablet);
  connect(tabletFilter_.get(), &QtTablet::Packet, this, &TQVMain::OnTabletPacket);
  connect(tabletFilter_.get(), &QtTablet::ProximityChanged, this, &TQVMain::OnProximity);

  connect(&program_, &ProgramState::HintChanged, this,
          [this](const QString& text) { statusBar()->showMessage(text); });

  FirstActivate = true;
  NetRR = 0;
  Loop.LastStatus = 0;
  Loop.LastTab = timeGetTime();

  ReadSettings();
  connect(&driver_, &TTickDriver::Fire, this, [this] { Loop.Tick(); });

  // The tool windows in the program's order: the toolbox's default place
  // follows the preview's.
  layerWindow_ = new TLayerWindow(program_, this);
  program_.SetToolWindow(ToolWindowId::Layer, layerWindow_);
  previewWindow_ = new TPreviewWindow(program_, this);
  program_.SetToolWindow(ToolWindowId::Preview, previewWindow_);
  toolsWindow_ = new TToolsWindow(program_, this);
  program_.SetToolWindow(ToolWindowId::Tools, toolsWindow_);
}

TQVMain::~TQVMain() {
  driver_.SetMode(TTickDriver::Mode::Off);
  // Drawing windows go first, through their own destroy path.
  for (TDrawWindow* w : DrawWindows()) w->DestroyDocument();
  // The windows borrow the program state, a member that goes before the
  // widget base deletes its children: they go now.
  for (QMdiSubWindow* sub : mdi_->subWindowList()) delete sub;
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isWindow()) delete w;
}

SettingsStore& TQVMain::Store() const {
  return options_.settings ? *options_.settings : Settings();
}

QAction* TQVMain::AddItem(QMenu* menu, const char* name) {
  QAction* action = menu->addAction(QString::fromLatin1(name));
  action->setObjectName(name);
  return action;
}

void TQVMain::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu1");
  auto menu = [&](const char* name) {
    QMenu* m = bar->addMenu(QString::fromLatin1(name));
    m->setObjectName(name);
    return m;
  };

  QMenu* file = menu("File1");
  for (const char* n :
       {"FileNewItem", "FileOpenItem", "FileCloseItem", "FileSaveItem", "FileSaveAsItem",
        "FileSaveCopyItem", "EventImportItem", "EventExportItem", "EnvWinItem"})
    AddItem(file, n);
  file->addSeparator();
  connect(AddItem(file, "FileExitItem"), &QAction::triggered, this, &QWidget::close);
  connect(findChild<QAction*>("FileCloseItem"), &QAction::triggered, this, [this] {
    if (QMdiSubWindow* sub = mdi_->activeSubWindow()) sub->close();
  });

  QMenu* edit = menu("Edit1");
  QAction* undo = AddItem(edit, "UndoItem");
  connect(undo, &QAction::triggered, this, [this] {
    if (TDrawWindow* d = ActiveDrawWindow()) d->UndoActiveLayer();
  });
  for (const char* n : {"CopyItem", "PasteItem", "PaperResizeItem", "PaperResolutionItem",
                        "PaperColorItem", "VFlipItem", "HFlipItem", "Rotate180Item", "NegaPosiItem",
                        "RotateRightItem", "RotateLeftItem"})
    AddItem(edit, n);

  QMenu* show = menu("Show1");
  AddItem(show, "ZoomInItem");
  AddItem(show, "ZoomOutItem");
  eventWaitItem_ = AddItem(show, "EventWaitItem");
  eventWaitItem_->setCheckable(true);
  connect(eventWaitItem_, &QAction::triggered, this,
          [this] { Loop.EventWait = eventWaitItem_->isChecked(); });
  connect(AddItem(show, "EventStopItem"), &QAction::triggered, this, [this] {
    if (TDrawWindow* d = ActiveDrawWindow())
      if (d->State().Replaying) d->State().StopReq = true;
  });
  AddItem(show, "CaptureSaveItem");

  QMenu* window = menu("Window1");
  connect(AddItem(window, "WindowCascadeItem"), &QAction::triggered, mdi_,
          &QMdiArea::cascadeSubWindows);
  connect(AddItem(window, "WindowTileItem"), &QAction::triggered, mdi_, &QMdiArea::tileSubWindows);
  AddItem(window, "WindowArrangeItem");
  connect(AddItem(window, "WindowMinimizeItem"), &QAction::triggered, this, [this] {
    for (QMdiSubWindow* sub : mdi_->subWindowList()) sub->showMinimized();
  });
  for (const char* n : {"ShowAllToolItem", "DefaultToolPosItem", "ToolWinItem", "ColorWinItem",
                        "BrushWinItem", "PreviewWinItem", "LayerWinItem"})
    AddItem(window, n);

  QMenu* net = menu("NetworkItem");
  for (const char* n :
       {"NetHomepageItem", "NetUploadItem", "NetLatestItem", "NetClientItem", "NetFinishItem"})
    AddItem(net, n);

  QMenu* help = menu("Help1");
  AddItem(help, "N24");
  help->addSeparator();
  // Each language names itself, so these two need no translation.
  japaneseItem_ = AddItem(help, "JapaneseItem");
  japaneseItem_->setText(QString::fromUtf8("한국어"));
  englishItem_ = AddItem(help, "EnglishItem");
  englishItem_->setText("English");
  japaneseItem_->setCheckable(true);
  englishItem_->setCheckable(true);
  connect(japaneseItem_, &QAction::triggered, this, [this] { SetLanguage(langNative); });
  connect(englishItem_, &QAction::triggered, this, [this] { SetLanguage(langEnglish); });
}

void TQVMain::SetLanguage(TUiLanguage language) {
  Localize(language);
  InstallQtTranslation(language);
  japaneseItem_->setChecked(language == langNative);
  englishItem_->setChecked(language == langEnglish);
}

void TQVMain::LoadCursors() {
  for (const QString& folder : options_.cursorFolders) {
    if (folder.isEmpty()) continue;
    const QString path = QDir(folder).filePath("MYPOINT.CUR");
    if (QFileInfo::exists(path) && program_.Cursors.LoadCursorFile(cursor::Pen, path)) break;
  }
}

void TQVMain::ReadSettings() {
  SettingsStore& s = Store();
  s.WriteString(kQuilloramaKey, "LastExecute", options_.programPath.toStdString());
  Loop.EventWait = s.ReadBool(kQuilloramaKey, "EventWait").value_or(false);
  // In MiB; absent, 0 or negative: half of the machine's memory.
  SetMemoryBudget(int64_t{s.ReadInteger(kQuilloramaKey, "MemoryBudget").value_or(0)} * 1024 * 1024);
  eventWaitItem_->setChecked(Loop.EventWait);
  const MainWindowPlacement p = ReadMainWindowPlacement(s, std::max(minimumSizeHint().width(), 200),
                                                        std::max(minimumSizeHint().height(), 150));
  if (p.Maximized) {
    setWindowState(windowState() | Qt::WindowMaximized);
  } else if (p.HasBounds) {
    setGeometry(p.Left, p.Top, p.Width, p.Height);
  }
}

void TQVMain::WriteSettings() {
  SettingsStore& s = Store();
  s.WriteBool(kQuilloramaKey, "EventWait", Loop.EventWait);
  StoreLanguage(
      s, japaneseItem_->isChecked() || !englishItem_->isChecked() ? langNative : langEnglish);
  WriteMainWindowPlacement(s, isMaximized(), geometry());
  s.Flush();
}

void TQVMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A window manager may never activate a program started behind others;
  // the start-up work must not wait for that.
  QTimer::singleShot(0, this, [this] {
    if (FirstActivate) FirstActivation();
  });
}

void TQVMain::AppActivate() {
  // Cleared before anything else: the recovery notice and the file opens show
  // modal boxes, and an activation inside them must not start over.
  if (FirstActivate) FirstActivation();
  appActive_ = true;
  SetTickMode(true);
  if (program_.Tablet.Present) tabletFilter_->Open();
}

void TQVMain::AppDeactivate() {
  appActive_ = false;
  SetTickMode(false);
  if (program_.Tablet.Present) tabletFilter_->Close();
}

void TQVMain::FirstActivation() {
  if (!FirstActivate) return;
  FirstActivate = false;
  SetLanguage(ChooseStartLanguage(Store()));
  program_.CurrentStroke.LoadSettings(bkPen, 1);
  program_.ToolsVisible = true;
  for (TToolWindow* t :
       {static_cast<TToolWindow*>(layerWindow_), static_cast<TToolWindow*>(previewWindow_),
        static_cast<TToolWindow*>(toolsWindow_)})
    if (t) t->show();
  const QString recovery = options_.recoveryFile;
  if (QFileInfo::exists(recovery)) {
    Ask().Inform(this, QString::fromUtf8(kRecoveryNotice));
    if (TDrawWindow* w = OpenFileByExt(recovery)) w->RenameDocument("NONAME");
  }
  if (!options_.commandLineFile.isEmpty()) OpenFileByExt(options_.commandLineFile);
  const QStringList pending = std::exchange(pendingFiles_, {});
  for (const QString& path : pending) OpenFileByExt(path);
  activateWindow();
}

TDrawWindow* TQVMain::OpenFileByExt(const QString& path) {
  if (!opener_ || path.isEmpty()) return nullptr;
  return opener_(*this, path);
}

void TQVMain::OpenOutsideFile(const QString& path) {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
  if (path.isEmpty()) return;
  if (FirstActivate) {
    pendingFiles_ << path;
    return;
  }
  // Not from inside the socket's signal: the open may show modal boxes.
  QTimer::singleShot(0, this, [this, path] { OpenFileByExt(path); });
}

void TQVMain::SetTickMode(bool active) {
  if (!active) {
    driver_.SetMode(TTickDriver::Mode::Off);
    return;
  }
  // A repaint while another program is in front must not restart the tick.
  if (!appActive_) return;
  driver_.SetMode(Loop.AnyDocReplaying() || Loop.AnyDocNetworked() ? TTickDriver::Mode::Idle
                                                                   : TTickDriver::Mode::Timer);
}

TDrawWindow* TQVMain::ActiveDrawWindow() const {
  QMdiSubWindow* sub = mdi_->activeSubWindow();
  if (!sub) sub = mdi_->currentSubWindow();
  if (!sub) {
    // Offscreen and without focus nothing is "active"; the newest one is in
    // front.
    const auto list = mdi_->subWindowList(QMdiArea::ActivationHistoryOrder);
    if (!list.isEmpty()) sub = list.last();
  }
  return sub ? qobject_cast<TDrawWindow*>(sub->widget()) : nullptr;
}

std::vector<TDrawWindow*> TQVMain::DrawWindows() const {
  std::vector<TDrawWindow*> out;
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* w = qobject_cast<TDrawWindow*>(sub->widget())) out.push_back(w);
  return out;
}

TDrawWindow* TQVMain::NewCanvas(int32_t width, int32_t height) {
  std::unique_ptr<TDrawWindow> w = TDrawWindow::NewCanvas(program_, width, height);
  if (!w) return nullptr;
  TDrawWindow* raw = w.get();
  AddDrawWindow(std::move(w));
  return raw;
}

QMdiSubWindow* TQVMain::AddDrawWindow(std::unique_ptr<TDrawWindow> window) {
  TDrawWindow* w = window.release();
  QMdiSubWindow* sub = mdi_->addSubWindow(w);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  // The frame around the client size the window asked for.
  sub->resize(w->size() + (sub->size() - sub->contentsRect().size()));
  sub->setWindowTitle(w->windowTitle());
  connect(w, &QWidget::windowTitleChanged, sub, &QWidget::setWindowTitle);
  sub->show();
  mdi_->setActiveSubWindow(sub);
  return sub;
}

void TQVMain::closeEvent(QCloseEvent* event) {
  if (!DrawWindows().empty() && !Ask().AskYesNo(this, LocalizedTexts().TxtCloseApp)) {
    event->ignore();
    return;
  }
  tabletFilter_->Close();
  program_.Tablet.Present = false;
  WriteSettings();
  QFile::remove(options_.recoveryFile);
  closing_ = true;
  driver_.SetMode(TTickDriver::Mode::Off);
  // The drawing windows' leave paths may show dialogs: they run here, before
  // any widget is deleted, never from a destructor.
  for (TDrawWindow* w : DrawWindows()) w->DestroyDocument();
  for (QMdiSubWindow* sub : mdi_->subWindowList()) delete sub;
  event->accept();
}

// TickHost ------------------------------------------------------------------

DrawWindowState* TQVMain::ActiveDoc() {
  TDrawWindow* w = ActiveDrawWindow();
  return w ? &w->State() : nullptr;
}

std::vector<DrawWindowState*> TQVMain::AllDocs() {
  std::vector<DrawWindowState*> out;
  for (TDrawWindow* w : DrawWindows()) out.push_back(&w->State());
  return out;
}

void TQVMain::HandleTab() {
  program_.SetToolsVisible(!program_.ToolsVisible);
}

void TQVMain::SaveRecovery(DrawWindowState& d) {
  if (TDrawWindow* w = TDrawWindow::Of(d)) w->SaveRecoveryTo(options_.recoveryFile);
}

QString TQVMain::DocCaption(DrawWindowState& d) {
  TDrawWindow* w = TDrawWindow::Of(d);
  return w ? w->DocumentCaption() : QString();
}

void TQVMain::SetCaption(DrawWindowState& d, const QString& caption) {
  if (TDrawWindow* w = TDrawWindow::Of(d)) w->setWindowTitle(caption);
}

void TQVMain::FollowActive(DrawWindowState& d) {
  program_.FollowActive(TDrawWindow::Of(d));
}

void TQVMain::PollGestures(DrawWindowState& d) {
  TDrawWindow* w = TDrawWindow::Of(d);
  if (!w) return;
  w->PollGestures();
  // A hand drag moves the view: the preview's frame follows.
  if (previewWindow_ && program_.ToolMode.HandState == TGestureState::gsDragging)
    previewWindow_->UpdatePreview();
}

bool TQVMain::MoveLayerDragging() {
  TDrawWindow* w = ActiveDrawWindow();
  return w && program_.ToolMode.MoveState == TGestureState::gsDragging;
}

uint64_t TQVMain::MemoryBytes(DrawWindowState& d) {
  TDrawWindow* w = TDrawWindow::Of(d);
  return w ? w->MemoryBytes() : 0;
}

uint64_t TQVMain::LayerBytes(DrawWindowState& d) {
  TDrawWindow* w = TDrawWindow::Of(d);
  return w ? w->LayerBytes() : 0;
}

uint64_t TQVMain::UndoBytes(DrawWindowState& d) {
  TDrawWindow* w = TDrawWindow::Of(d);
  return w ? w->UndoBytes() : 0;
}

void TQVMain::ShowMemory(const QString& caption, const QString& status) {
  MemoryCaptionText = caption;
  MemoryStatusText = status;
  if (layerWindow_) layerWindow_->ShowMemory(caption, status);
}

void TQVMain::RefreshDrawWindow(bool refit) {
  TDrawWindow* w = ActiveDrawWindow();
  if (!w) return;
  w->Refresh(refit);
  // The preview lays out again and the list follows the layers.
  program_.NotifyDocumentChanged(w);
}

void TQVMain::RedrawLayerList() {
  if (layerWindow_) layerWindow_->RedrawList();
}

void TQVMain::UpdatePreviewAndLayers(DrawWindowState&) {
  if (previewWindow_) previewWindow_->UpdatePreview();
  RedrawLayerList();
}

void TQVMain::PreviewDrag() {
  if (!previewWindow_) return;
  previewWindow_->TrackDrag();
  if (previewWindow_->Dragging) previewWindow_->UpdatePreview();
}

bool TQVMain::IsForeground() const {
  if (ForegroundQuery) return ForegroundQuery();
  return QApplication::activeWindow() == this && !QApplication::activeModalWidget();
}

void TQVMain::OnTabletPacket() {
  TWinTab32& tablet = program_.Tablet;
  const int32_t x = TruncI(tablet.TabletX);
  const int32_t y = TruncI(tablet.TabletY);
  if (tablet.GetPressure() != 0)
    program_.PenMove(x, y, tablet.GetPressure(), tablet.GetAltitude(), true);
  else
    program_.PenUp(x, y, tablet.GetAltitude(), true);
}

void TQVMain::OnProximity(bool inProximity) {
  if (inProximity || !program_.EraserAuto) return;
  // The pen left with its eraser end: back to the brush it had before.
  program_.CurrentStroke.SetKind(program_.SavedKind);
  program_.EraserAuto = false;
  program_.NotifyBrushChanged();
}

bool TQVMain::PlayEvent(DrawWindowState& d, int own, bool& needRefresh, uint16_t& code) {
  TDrawWindow* w = TDrawWindow::Of(d);
  if (!w) return false;
  const size_t i = static_cast<size_t>(own);
  const int32_t width = d.Paper.Width(), height = d.Paper.Height();
  const bool more =
      ::PlayEvent(d.Paper, d.Packets[i], d.Strokes[i], &w->Surface(), needRefresh, code);
  // A replayed size change gives the preview the new shape.
  if (d.Paper.Width() != width || d.Paper.Height() != height) {
    SizePreviewImage(d.Paper);
    needRefresh = true;
  }
  return more;
}

// ShortcutTarget ------------------------------------------------------------

ShortcutContext TQVMain::CurrentContext() const {
  ShortcutContext c;
  QWidget* active = QApplication::activeWindow();
  c.ourWindowActive = active == nullptr || active == this || isAncestorOf(active);
  TDrawWindow* w = ActiveDrawWindow();
  c.hasDrawWindow = w != nullptr && w->Paper().IsInitialized();
  if (w) {
    c.strokeOpen = w->State().OwnStream().InStroke;
    c.replaying = w->State().Replaying || w->State().ButtonDown;
    c.canZoomIn = w->View().CanZoomIn();
    c.canZoomOut = w->View().CanZoomOut();
  }
  return c;
}

void TQVMain::SelectTool(TToolType tool, bool eraseVariant) {
  program_.ToolMode.SetTool(tool);
  if (tool == TToolType::ttRect) program_.ToolMode.SetVariant(eraseVariant ? 0 : 1);
  program_.NotifyToolChanged();
  // The shape the old tool was drawing goes from the window with it.
  if (TDrawWindow* w = ActiveDrawWindow()) w->Redraw();
}

void TQVMain::Zoom(bool in, bool refit) {
  TDrawWindow* w = ActiveDrawWindow();
  if (!w) return;
  int32_t x = w->ClientWidth() / 2, y = w->ClientHeight() / 2;
  w->ClientToPaper(x, y);
  if (in)
    w->ZoomInAt(refit, x, y);
  else
    w->ZoomOutAt(refit, x, y);
}

void TQVMain::ClearCurrentLayer() {
  TDrawWindow* w = ActiveDrawWindow();
  if (!w || !w->Paper().IsInitialized()) return;
  TLayerMng& layers = *w->Paper().Layers;
  const int layer = layers.CurrentLayer();
  layers.PushUndoFull(layer);
  w->State().OwnStream().AddClearLayer(static_cast<uint8_t>(layer));
  layers.ClearLayer(layer);
  w->RecompositeAndRedraw();
}

void TQVMain::FillCurrentLayer() {
  TDrawWindow* w = ActiveDrawWindow();
  if (!w || !w->Paper().IsInitialized()) return;
  TPaper& paper = w->Paper();
  TLayerMng& layers = *paper.Layers;
  const int layer = layers.CurrentLayer();
  const uint32_t c = program_.CurrentStroke.Color & 0xFFFFFFu;
  layers.PushUndoFull(layer);
  w->State().OwnStream().AddFillLayer(static_cast<uint8_t>(layer), static_cast<uint8_t>(c >> 16),
                                      static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
  layers.FillSelection(paper.Selection->GetSelection(), layer, c);
  w->RecompositeAndRedraw();
}

void TQVMain::PickColorAtCursor(bool layerPixel) {
  TDrawWindow* w = ActiveDrawWindow();
  if (!w) return;
  const QPoint p = w->Canvas()->mapFromGlobal(QCursor::pos());
  w->PickColor(p.x(), p.y(), layerPixel);
}

void TQVMain::keyPressEvent(QKeyEvent* event) {
  QMainWindow::keyPressEvent(event);
  ForwardShortcutKey(*event);
}
