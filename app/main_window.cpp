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
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QSessionManager>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <algorithm>

#include "app/windows/chat_window.h"
#include "app/windows/color_window.h"
#include "app/windows/draw_window.h"
#include "app/windows/edit_commands.h"
#include "app/windows/env_window.h"
#include "app/windows/ez_help_window.h"
#include "app/windows/layer_window.h"
#include "app/room/lobby_channel.h"
#include "app/lobby_launch.h"
#include "app/windows/menu_rules.h"
#include "app/room/net_room.h"
#include "app/windows/net_window.h"
#include "app/windows/pen_window.h"
#include "app/windows/preview_window.h"
#include "app/core/prompts.h"
#include "app/windows/replay_progress.h"
#include "app/windows/select_window.h"
#include "app/windows/tool_window.h"
#include "app/windows/tools_window.h"
#include "app/windows/window_menu.h"
#include "app/windows/window_texts.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/memory_budget.h"
#include "engine/selection.h"
#include "engine/worker_pool.h"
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

void WriteMainWindowPlacement(SettingsStore& settings, bool maximized, const QRect& bounds,
                              bool withPlace) {
  settings.WriteBool(kQuilloramaKey, "Maximized", maximized);
  if (maximized) return;
  if (withPlace) {
    settings.WriteInteger(kQuilloramaKey, "WinLeft", bounds.left());
    settings.WriteInteger(kQuilloramaKey, "WinTop", bounds.top());
  }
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

  replayProgress_ = std::make_unique<TReplayProgress>(program_.Work(), this);
  mdi_ = new QMdiArea(this);
  mdi_->setObjectName("MdiArea");
  // New drawing windows keep the place and size they were given.
  mdi_->setOption(QMdiArea::DontMaximizeSubWindowOnActivation);
  setCentralWidget(mdi_);
  statusBar()->setObjectName("StatusBar");
  BuildMenus();
  CreateMenuWindows();

  LoadCursors();

  // A logout asks first; the session manager waits for the answers.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    const bool mayAsk = manager.allowsInteraction();
    if (!CommitSessionData(mayAsk)) manager.cancel();
    if (mayAsk) manager.release();
  });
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
  // After each tick the driver sleeps until the loop is next due; input and
  // socket activity wake it.
  connect(&driver_, &TTickDriver::Fire, this, [this] {
    Loop.Tick();
    driver_.Plan(Loop.MsUntilDue());
  });
  connect(&driver_, &TTickDriver::Activity, this, [this] {
    Loop.NoteActivity();
    driver_.Wake();
  });
  connect(&driver_, &TTickDriver::DataReady, &driver_, &TTickDriver::Wake);
  driver_.WatchApplication(qApp);
  CreateToolWindows();
}

// Tool windows ----------------------------------------------------------------

void TQVMain::CreateToolWindows() {
  // In the start-up order: a window's default place may follow one made
  // before it (the colour window sits above the brush window).
  penWindow_ = new TPenWindow2(program_, this);
  program_.SetToolWindow(ToolWindowId::Brush, penWindow_);
  colorWindow_ = new TColorWindow(program_, this);
  program_.SetToolWindow(ToolWindowId::Color, colorWindow_);
  layerWindow_ = new TLayerWindow(program_, this);
  program_.SetToolWindow(ToolWindowId::Layer, layerWindow_);
  // The toolbox's default place follows the preview's.
  previewWindow_ = new TPreviewWindow(program_, this);
  program_.SetToolWindow(ToolWindowId::Preview, previewWindow_);
  toolsWindow_ = new TToolsWindow(program_, this);
  program_.SetToolWindow(ToolWindowId::Tools, toolsWindow_);
  // The chat window first: the network window places itself under it.
  chatWindow_ = new TChatWindow(program_, this);
  netWindow_ = new TNetWindow(
      program_, this,
      [this]() -> TDrawWindow* {
        auto w = std::make_unique<TDrawWindow>(program_);
        TDrawWindow* raw = w.get();
        AddDrawWindow(std::move(w));
        return raw;
      },
      nullptr, chatWindow_, options_.lobby);
  WireChatAndLobby(*netWindow_, *chatWindow_, options_.lobby);
  program_.Room = &netWindow_->Room();
  // The selection viewer was made before the toolbox it places itself by.
  TToolWindow::PlaceDefaultsAgain(program_);
  connect(&program_, &ProgramState::ToolsVisibilityToggled, this, &TQVMain::ShowToolWindows);
}

TPenWindow2* TQVMain::PenWindow() const {
  return penWindow_;
}

TColorWindow* TQVMain::ColorWindow() const {
  return colorWindow_;
}

void TQVMain::ShowToolWindows(bool visible) {
  for (ToolWindowId id : {ToolWindowId::Tools, ToolWindowId::Brush, ToolWindowId::Color,
                          ToolWindowId::Layer, ToolWindowId::Preview})
    if (TToolWindow* w = program_.ToolWindow(id)) w->setVisible(visible);
}

void TQVMain::ToggleToolWindows() {
  // Every press toggles (two taps always bring the windows back); a held
  // TAB waits the poll's period from here before the tick toggles again.
  Loop.LastTab = timeGetTime();
  program_.SetToolsVisible(!program_.ToolsVisible);
}

void TQVMain::StepPreset(int delta) {
  if (!penWindow_) return;
  TStroke& brush = program_.CurrentStroke;
  const int slot = delta < 0 ? penWindow_->PrevPresetSlot() : penWindow_->NextPresetSlot();
  brush.LoadSettings(brush.Kind, slot + 1);
  penWindow_->DrawPanel(brush, true);
  program_.NotifyBrushChanged();
}

void TQVMain::SelectBrushTab(int tab) {
  if (!penWindow_) return;
  penWindow_->SelectBrushTab(tab);
  penWindow_->DrawPanel(program_.CurrentStroke, true);
}

void TQVMain::FollowReplayBrush(Document& d, int own) {
  TStroke& brush = d.Strokes[static_cast<size_t>(own)];
  if (brush.Changed) {
    if (penWindow_) penWindow_->DrawPanel(brush, true);
    brush.SetChanged(false);
  }
  if (brush.Color != program_.LastReplayColor) {
    if (colorWindow_) colorWindow_->FollowReplay(brush.Color);
    program_.LastReplayColor = brush.Color;
  }
}

TQVMain::~TQVMain() {
  driver_.SetMode(TTickDriver::Mode::Off);
  replayProgress_.reset();
  // Drawing windows go first, through their own destroy path.
  for (TDrawWindow* w : DrawWindows()) w->DestroyDocument();
  program_.Room = nullptr;
  // The windows borrow the program state, a member that goes before the
  // widget base deletes its children: they go now.
  for (QMdiSubWindow* sub : mdi_->subWindowList()) delete sub;
  // The room writes to the chat window up to its end.
  delete netWindow_;
  netWindow_ = nullptr;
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
  edit_ = std::make_unique<EditCommands>(program_);
  windows_ = new WindowMenu(*mdi_, program_, this);
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu1");
  auto menu = [&](const char* name) {
    QMenu* m = bar->addMenu(QString::fromLatin1(name));
    m->setObjectName(name);
    return m;
  };
  auto separator = [](QMenu* m, const char* name) { m->addSeparator()->setObjectName(name); };
  auto item = [&](QMenu* m, const char* name, auto handler) {
    QAction* a = AddItem(m, name);
    connect(a, &QAction::triggered, this, handler);
    return a;
  };
  // Shortcuts work from every window of the program, tool windows included.
  auto key = [](QAction* a, QKeySequence sequence) {
    a->setShortcut(sequence);
    a->setShortcutContext(Qt::ApplicationShortcut);
  };
  EditCommands& e = *edit_;
  WindowMenu& win = *windows_;

  // File: the commands are connected by the file-command wiring; Close and
  // Exit are the frame's own.
  QMenu* file = menu("File1");
  key(AddItem(file, "FileNewItem"), Qt::CTRL | Qt::Key_N);
  key(AddItem(file, "FileOpenItem"), Qt::CTRL | Qt::Key_O);
  separator(file, "N13");
  key(item(file, "FileCloseItem",
           [this] {
             if (QMdiSubWindow* sub = mdi_->activeSubWindow()) sub->close();
           }),
      Qt::CTRL | Qt::Key_W);
  key(AddItem(file, "FileSaveItem"), Qt::CTRL | Qt::Key_S);
  key(AddItem(file, "FileSaveAsItem"), Qt::CTRL | Qt::Key_A);
  key(AddItem(file, "FileSaveCopyItem"), Qt::CTRL | Qt::Key_Y);
  separator(file, "N16");
  AddItem(file, "EventImportItem");
  AddItem(file, "EventExportItem");
  separator(file, "N1");
  item(file, "EnvWinItem", [this] { RunEnvDialog(*env_); });
  QAction* exit = item(file, "FileExitItem", [this] { close(); });
  key(exit, Qt::CTRL | Qt::Key_Q);
  exit->setStatusTip(QString::fromUtf8("프로그램을 종료합니다."));
  connect(file, &QMenu::aboutToShow, this, &TQVMain::File1Click);

  QMenu* edit = menu("Edit1");
  key(item(edit, "UndoItem", [&e] { e.UndoItemClick(); }), Qt::CTRL | Qt::Key_Z);
  separator(edit, "N9");
  key(item(edit, "CopyItem", [&e] { e.CopyItemClick(); }), Qt::CTRL | Qt::Key_C);
  key(item(edit, "PasteItem", [&e] { e.PasteItemClick(); }), Qt::CTRL | Qt::Key_V);
  separator(edit, "N7");
  // The canvas dialogs are connected by their wiring.
  AddItem(edit, "PaperResizeItem");
  AddItem(edit, "PaperResolutionItem");
  item(edit, "PaperColorItem", [&e] { e.PaperColorItemClick(); });
  separator(edit, "N19");
  item(edit, "VFlipItem", [&e] { e.VFlipItemClick(); });
  item(edit, "HFlipItem", [&e] { e.HFlipItemClick(); });
  item(edit, "Rotate180Item", [&e] { e.Rotate180ItemClick(); });
  item(edit, "NegaPosiItem", [&e] { e.NegaPosiItemClick(); });
  separator(edit, "N20");
  item(edit, "RotateRightItem", [&e] { e.RotateRightItemClick(); });
  item(edit, "RotateLeftItem", [&e] { e.RotateLeftItemClick(); });
  connect(edit, &QMenu::aboutToShow, this, &TQVMain::Edit1Click);

  // Show: the zoom items' keys are the shortcut handler's; their captions
  // only name them.
  QMenu* show = menu("Show1");
  AddItem(show, "ZoomInItem");
  AddItem(show, "ZoomOutItem");
  separator(show, "N4");
  eventWaitItem_ =
      item(show, "EventWaitItem", [this] { Loop.EventWait = eventWaitItem_->isChecked(); });
  eventWaitItem_->setCheckable(true);
  item(show, "EventStopItem", [this] {
    if (TDrawWindow* d = ActiveDrawWindow())
      if (d->State().Replaying) d->State().StopReq = true;
  });
  separator(show, "N18");
  AddItem(show, "CaptureSaveItem");
  connect(show, &QMenu::aboutToShow, this, &TQVMain::Show1Click);

  QMenu* window = menu("Window1");
  windowMenu_ = window;
  item(window, "WindowCascadeItem", [&win] { win.WindowCascadeItemClick(); });
  item(window, "WindowTileItem", [&win] { win.WindowTileItemClick(); });
  item(window, "WindowArrangeItem", [&win] { win.WindowArrangeItemClick(); });
  item(window, "WindowMinimizeItem", [&win] { win.WindowMinimizeItemClick(); });
  separator(window, "N5");
  item(window, "ShowAllToolItem", [&win] { win.ShowAllToolItemClick(); });
  item(window, "DefaultToolPosItem", [&win] { win.DefaultToolPosItemClick(); });
  separator(window, "N2");
  const std::pair<const char*, ToolWindowId> toggles[] = {
      {"ToolWinItem", ToolWindowId::Tools},  {"ColorWinItem", ToolWindowId::Color},
      {"BrushWinItem", ToolWindowId::Brush}, {"PreviewWinItem", ToolWindowId::Preview},
      {"LayerWinItem", ToolWindowId::Layer},
  };
  for (const auto& [name, id] : toggles)
    item(window, name, [&win, id = id] { win.ToggleToolWindow(id); })->setCheckable(true);
  connect(window, &QMenu::aboutToShow, this, [this] {
    Window1Click();
    windows_->FillWindowList(*windowMenu_);
  });

  QMenu* net = menu("NetworkItem");
  item(net, "NetHomepageItem", [&win] { win.NetHomepageItemClick(); });
  item(net, "NetUploadItem", [&win] { win.NetUploadItemClick(); });
  item(net, "NetLatestItem", [&win] { win.NetLatestItemClick(); });
  separator(net, "N22");
  connect(AddItem(net, "NetClientItem"), &QAction::triggered, this, [this] {
    chatWindow_->show();
    netWindow_->show();
    netWindow_->raise();
  });
  // Each room document asks its own question, then leaves the room.
  connect(AddItem(net, "NetFinishItem"), &QAction::triggered, this, [this] {
    for (TDrawWindow* w : DrawWindows())
      if (w->State().Networked() && w->parentWidget()) w->parentWidget()->close();
  });
  connect(net, &QMenu::aboutToShow, this, [this, net] {
    bool any = false;
    for (TDrawWindow* w : DrawWindows()) any = any || w->State().Networked();
    net->findChild<QAction*>("NetFinishItem")->setEnabled(any);
  });

  QMenu* help = menu("Help1");
  item(help, "N24", [this] { help_->ShowCentred(); });
  separator(help, "N3");
  // Each language names itself, so these two need no translation.
  japaneseItem_ = AddItem(help, "JapaneseItem");
  japaneseItem_->setText(QString::fromUtf8("한국어"));
  englishItem_ = AddItem(help, "EnglishItem");
  englishItem_->setText("English");
  japaneseItem_->setCheckable(true);
  englishItem_->setCheckable(true);
  japaneseItem_->setChecked(true);
  // A new language reselects the brush tab, so the brush window renews its
  // caption (the tab's preset is loaded again).
  auto switchTo = [this](TUiLanguage language) {
    SetLanguage(language);
    SelectBrushTab(TabOfKind(program_.CurrentStroke.Kind));
  };
  connect(japaneseItem_, &QAction::triggered, this, [switchTo] { switchTo(langNative); });
  connect(englishItem_, &QAction::triggered, this, [switchTo] { switchTo(langEnglish); });

  new MenuShortcutRules(*this);
  RunEnvDialog = [](TEnvWindow& dialog) { return dialog.ShowCentred(); };
  // The document-window count rule follows every change of the active
  // window, opening and closing included.
  connect(mdi_, &QMdiArea::subWindowActivated, this, &TQVMain::UpdateMenuItems);
  mdi_->viewport()->installEventFilter(this);
  UpdateMenuItems();
}

void TQVMain::CreateMenuWindows() {
  env_ = new TEnvWindow(program_, this);
  help_ = new TEzHelpWindow(this);
  select_ = new TSelectWindow(program_, this);
}

namespace {

std::optional<MenuDocument> MenuStateOf(TDrawWindow* w) {
  if (!w) return std::nullopt;
  MenuDocument d;
  const Document& s = w->State();
  d.replaying = s.Replaying;
  d.network = s.Networked();
  d.eventBroken = s.Paper.EventBroken != 0;
  if (const TLayerMng* layers = s.Paper.Layers.get())
    d.canUndo = layers->CanUndo(layers->CurrentLayer());
  return d;
}

}  // namespace

void TQVMain::UpdateMenuItems() {
  ApplyWindowCountRule(*this, static_cast<int>(DrawWindows().size()));
}

void TQVMain::File1Click() {
  const auto d = MenuStateOf(ActiveDrawWindow());
  ApplyFileMenuRule(*this, d ? &*d : nullptr);
}

void TQVMain::Edit1Click() {
  const auto d = MenuStateOf(ActiveDrawWindow());
  ApplyEditMenuRule(*this, d ? &*d : nullptr);
}

void TQVMain::Show1Click() {
  const auto d = MenuStateOf(ActiveDrawWindow());
  ApplyShowMenuRule(*this, d ? &*d : nullptr);
}

void TQVMain::Window1Click() {
  const std::pair<const char*, ToolWindowId> toggles[] = {
      {"ToolWinItem", ToolWindowId::Tools},  {"ColorWinItem", ToolWindowId::Color},
      {"BrushWinItem", ToolWindowId::Brush}, {"PreviewWinItem", ToolWindowId::Preview},
      {"LayerWinItem", ToolWindowId::Layer},
  };
  for (const auto& [name, id] : toggles) {
    QAction* a = findChild<QAction*>(QLatin1String(name));
    if (!a) continue;
    TToolWindow* w = program_.ToolWindow(id);
    // A window the program has not made has nothing to show.
    a->setEnabled(w != nullptr);
    a->setChecked(w != nullptr && w->isVisible());
  }
}

bool TQVMain::event(QEvent* event) {
  // The application's hint (a highlighted menu item's status tip) goes to
  // the hint line with every other window's hints.
  if (event->type() == QEvent::StatusTip) {
    program_.ShowHint(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

bool TQVMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mdi_->viewport()) {
    switch (event->type()) {
      case QEvent::MouseButtonDblClick: {
        // The empty workspace: no document window under the pointer.
        const auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && !mdi_->viewport()->childAt(e->position().toPoint())) {
          if (QAction* open = findChild<QAction*>("FileOpenItem"); open && open->isEnabled())
            QTimer::singleShot(0, open, &QAction::trigger);
          return true;
        }
        break;
      }
      case QEvent::ChildAdded:
      case QEvent::ChildRemoved:
        // After the workspace has taken the window into (or out of) its list.
        QTimer::singleShot(0, this, &TQVMain::UpdateMenuItems);
        break;
      default:
        break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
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
  // Threads for work that splits into tiles and layers; absent, 0 or
  // negative: one per core the program may run on.
  SetWorkerThreadCount(s.ReadInteger(kQuilloramaKey, "WorkerThreads").value_or(0));
  eventWaitItem_->setChecked(Loop.EventWait);
  const MainWindowPlacement p = ReadMainWindowPlacement(s, std::max(minimumSizeHint().width(), 200),
                                                        std::max(minimumSizeHint().height(), 150));
  if (p.Maximized) {
    setWindowState(windowState() | Qt::WindowMaximized);
  } else if (p.HasBounds) {
    // Within the stored limits, and then on the screen it will be shown on.
    const QRect stored(p.Left, p.Top, p.Width, p.Height);
    const QRect kept = KeptInside(stored, ScreenAreaAt(stored.topLeft()));
    // A platform that places windows itself takes only the size.
    if (PlatformPlacesWindows())
      setGeometry(kept);
    else
      resize(kept.size());
  }
}

void TQVMain::WriteSettings() {
  SettingsStore& s = Store();
  s.WriteBool(kQuilloramaKey, "EventWait", Loop.EventWait);
  StoreLanguage(
      s, japaneseItem_->isChecked() || !englishItem_->isChecked() ? langNative : langEnglish);
  WriteMainWindowPlacement(s, isMaximized(), geometry(), PlatformPlacesWindows());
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
  SelectBrushTab(TabOfKind(program_.CurrentStroke.Kind));
  program_.SetToolsVisible(true);
  // A session that ended with several pictures unsaved left one recovery
  // file for each: one notice, then all of them.
  const QStringList recovered = ExistingRecoveryFiles(options_.recoveryFile);
  if (!recovered.isEmpty()) {
    Ask().Inform(this, LocalizedTexts().TxtRecoveryNotice);
    for (const QString& recovery : recovered) {
      if (closing_) return;
      // The recovered work is in no file of its own yet.
      if (TDrawWindow* w = OpenFileByExt(recovery)) {
        w->RenameDocument("NONAME");
        w->MarkChanged();
      }
    }
  }
  recoveryOffered_ = true;
  if (closing_) return;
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

Document* TQVMain::ActiveDocument() const {
  TDrawWindow* w = ActiveDrawWindow();
  return w ? &w->State() : nullptr;
}

std::vector<Document*> TQVMain::Documents() const {
  std::vector<Document*> out;
  for (TDrawWindow* w : DrawWindows()) out.push_back(&w->State());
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
  // The window's own menu carries the platform's close key (Ctrl+W here),
  // which would collide with File > Close and leave the key dead.
  if (QMenu* system = sub->systemMenu())
    for (QAction* a : system->actions()) a->setShortcuts(QList<QKeySequence>{});
  // The frame around the client size the window asked for.
  sub->resize(w->size() + (sub->size() - sub->contentsRect().size()));
  sub->setWindowTitle(w->windowTitle());
  connect(w, &QWidget::windowTitleChanged, sub, &QWidget::setWindowTitle);
  // The last document gone (a room's included): no figures of it stay shown.
  connect(w, &QObject::destroyed, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (!DrawWindows().empty()) return;
      MemoryCaptionText.clear();
      MemoryStatusText.clear();
      statusBar()->clearMessage();
    });
  });
  sub->show();
  mdi_->setActiveSubWindow(sub);
  return sub;
}

void TQVMain::closeEvent(QCloseEvent* event) {
  // The logout was answered a moment ago and nothing changed since: the
  // close that ends the session asks nothing more. Unasked, the unsaved
  // pictures stay in their recovery files.
  if (SessionAnswered()) {
    if (!sessionAsked_) {
      EndSession();
      event->accept();
      return;
    }
  } else {
    sessionMoments_.clear();
    if (!AskToClose()) {
      event->ignore();
      return;
    }
  }
  tabletFilter_->Close();
  program_.Tablet.Present = false;
  WriteSettings();
  RemoveRecoveryFilesFrom(options_.recoveryFile, 1);
  closing_ = true;
  driver_.SetMode(TTickDriver::Mode::Off);
  // The drawing windows' leave paths may show dialogs: they run here, before
  // any widget is deleted, never from a destructor.
  for (TDrawWindow* w : DrawWindows()) w->DestroyDocument();
  for (QMdiSubWindow* sub : mdi_->subWindowList()) delete sub;
  event->accept();
}

bool TQVMain::AskToClose() {
  // Documents with unsaved work are asked about one by one, each brought to
  // the front; Cancel (or a save that did not happen) keeps everything, the
  // recovery file included. Without unsaved work, the plain question.
  std::vector<QPointer<TDrawWindow>> changed;
  for (TDrawWindow* w : DrawWindows())
    if (w->HasUnsavedChanges()) changed.emplace_back(w);
  if (changed.empty())
    return DrawWindows().empty() || Ask().AskYesNo(this, LocalizedTexts().TxtCloseApp);
  return OfferToSaveAll(changed);
}

bool TQVMain::OfferToSaveAll(const std::vector<QPointer<TDrawWindow>>& changed) {
  for (const QPointer<TDrawWindow>& w : changed) {
    if (!w) continue;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget())) mdi_->setActiveSubWindow(sub);
    if (!w->OfferToSave()) return false;
  }
  return true;
}

bool TQVMain::CommitSessionData(bool mayAsk) {
  sessionMoments_.clear();
  if (closing_) return true;
  // A document that long work is changing can be neither saved nor
  // written meanwhile: the logout waits for another try.
  if (program_.Work().Running()) return !mayAsk;
  if (mayAsk) {
    std::vector<QPointer<TDrawWindow>> changed;
    for (TDrawWindow* w : DrawWindows())
      if (w->HasUnsavedChanges()) changed.emplace_back(w);
    if (!OfferToSaveAll(changed)) return false;
  } else {
    WriteSessionRecovery();
  }
  sessionAsked_ = mayAsk;
  for (TDrawWindow* w : DrawWindows()) sessionMoments_.emplace_back(w, MomentOf(w->State()));
  sessionAnsweredAt_.start();
  return true;
}

bool TQVMain::SessionAnswered() const {
  if (sessionMoments_.empty() || sessionAnsweredAt_.hasExpired(kSessionAnswerMs)) return false;
  const std::vector<TDrawWindow*> now = DrawWindows();
  if (now.size() != sessionMoments_.size()) return false;
  for (const auto& [w, moment] : sessionMoments_)
    if (!w || std::find(now.begin(), now.end(), w.data()) == now.end() ||
        !(MomentOf(w->State()) == moment))
      return false;
  return true;
}

void TQVMain::WriteSessionRecovery() {
  if (!recoveryOffered_ || !program_.RecoveryWriterNow) return;
  const bool answered = SessionAnswered();
  // Written at the logout's request, and nothing changed since.
  if (answered && !sessionAsked_) return;
  // Pictures the user let go of at the logout's question stay let go of.
  const bool letGo = answered && sessionAsked_;
  std::vector<TDrawWindow*> unsaved;
  TDrawWindow* active = ActiveDrawWindow();
  for (TDrawWindow* w : DrawWindows())
    if (w->HasUnsavedChanges() && !letGo && !w->State().Busy)
      unsaved.insert(w == active ? unsaved.begin() : unsaved.end(), w);
  bool all = true;
  int n = 0;
  for (TDrawWindow* w : unsaved)
    all = program_.RecoveryWriterNow(w->State(), RecoveryFileNumber(options_.recoveryFile, ++n)) && all;
  // What the files of the last session held beyond these is saved now, or
  // was let go of; a write that failed leaves everything as it was.
  if (all) RemoveRecoveryFilesFrom(options_.recoveryFile, n + 1);
}

void TQVMain::EndSession() {
  if (closing_) return;
  // Ended before the start-up work ran: the language to store is the one it
  // would have chosen, not the menu's untouched marks.
  if (FirstActivate) SetLanguage(ChooseStartLanguage(Store()));
  // Nor may it run afterwards: its boxes would hold the ending program.
  FirstActivate = false;
  tabletFilter_->Close();
  program_.Tablet.Present = false;
  WriteSettings();
  WriteSessionRecovery();
  closing_ = true;
  driver_.SetMode(TTickDriver::Mode::Off);
  for (TDrawWindow* w : DrawWindows()) w->DestroyDocument();
  for (QMdiSubWindow* sub : mdi_->subWindowList()) delete sub;
}

// TickHost ------------------------------------------------------------------

Document* TQVMain::ActiveDoc() {
  TDrawWindow* w = ActiveDrawWindow();
  // A document that long work is changing is not the tick's meanwhile.
  return w && !w->State().Busy ? &w->State() : nullptr;
}

std::vector<Document*> TQVMain::AllDocs() {
  return Documents();
}

void TQVMain::HandleTab() {
  // The held key, polled by the tick: the shortcut handler decides, as for
  // a key press (only while one of our windows is active).
  HandleShortcutKey(vk::Tab, *this);
}

void TQVMain::SaveRecovery(Document& d) {
  if (TDrawWindow* w = WindowOf(d)) w->SaveRecoveryTo(options_.recoveryFile);
}

QString TQVMain::DocCaption(Document& d) {
  TDrawWindow* w = WindowOf(d);
  return w ? w->DocumentCaption() : QString();
}

void TQVMain::SetCaption(Document& d, const QString& caption) {
  if (TDrawWindow* w = WindowOf(d)) w->setWindowTitle(caption);
}

void TQVMain::FollowActive(Document& d) {
  program_.FollowActive(&d);
}

void TQVMain::PollGestures(Document& d) {
  TDrawWindow* w = WindowOf(d);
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

uint64_t TQVMain::MemoryBytes(Document& d) {
  TDrawWindow* w = WindowOf(d);
  return w ? w->MemoryBytes() : 0;
}

uint64_t TQVMain::LayerBytes(Document& d) {
  TDrawWindow* w = WindowOf(d);
  return w ? w->LayerBytes() : 0;
}

uint64_t TQVMain::UndoBytes(Document& d) {
  TDrawWindow* w = WindowOf(d);
  return w ? w->UndoBytes() : 0;
}

void TQVMain::ShowMemory(const QString& caption, const QString& status) {
  MemoryCaptionText = caption;
  MemoryStatusText = status;
  if (layerWindow_) layerWindow_->ShowMemory(caption, status);
}

void TQVMain::RefreshDrawWindow(bool refit, bool recompose) {
  TDrawWindow* w = ActiveDrawWindow();
  if (!w) return;
  w->Refresh(refit, recompose);
  // The preview lays out again and the list follows the layers.
  program_.NotifyDocumentChanged(&w->State());
}

void TQVMain::RedrawLayerList() {
  if (layerWindow_) layerWindow_->RedrawList();
}

void TQVMain::UpdatePreviewAndLayers(Document&) {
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
  // The program in front, whichever of its windows holds the keyboard focus:
  // a compositor may leave it on the tool window that appeared last (Wayland
  // gives no way to hand it back), so asking for the main window itself
  // would drop every stroke there. A modal box still stops drawing.
  return QGuiApplication::applicationState() == Qt::ApplicationActive &&
         !QApplication::activeModalWidget();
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
  program_.RequestBrushTab(TabOfKind(program_.SavedKind));
  program_.EraserAuto = false;
  program_.NotifyBrushChanged();
}

bool TQVMain::PlayEvent(Document& d, int own, bool& needRefresh, uint16_t& code) {
  TDrawWindow* w = WindowOf(d);
  if (!w) return false;
  const size_t i = static_cast<size_t>(own);
  // A heavy event goes beside the window, which then keeps answering.
  if (IsHeavyStep(d.Paper, d.Packets[i])) {
    replayProgress_->HeavyStepBegins(*w);
    const bool more = w->PlayHeldStep(d.Packets[i], d.Strokes[i], needRefresh, code);
    replayProgress_->HeavyStepEnded();
    return more;
  }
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

void TQVMain::BeginReplayFrame(Document& d) {
  // The steps of one frame only note what they change; the end of the frame
  // composes and paints it once, and the window shows it when it next paints.
  TDrawWindow* w = WindowOf(d);
  if (!w) return;
  w->Surface().SetPresentLater(true);
  d.Paper.BeginDeferredFrame();
}

void TQVMain::EndReplayFrame(Document& d) {
  TDrawWindow* w = WindowOf(d);
  if (!w) return;
  d.Paper.EndDeferredFrame(&w->Surface());
  // The replay ends (or is about to stop): nothing stays out of date.
  if (!d.Replaying || d.StopReq) d.Paper.ComposeStale();
  w->Surface().SetPresentLater(false);
  replayProgress_->FrameEnded(*w);
}

bool TQVMain::InputWaiting() {
  return program_.Work().InputWaiting();
}

bool TQVMain::RoomBusy(Document& d) {
  TNetRoom* room = program_.Room;
  if (!room || !room->IsRoomDocument(d) || !room->RoomSocket) return false;
  const bool inRoom = room->InRoom(d);
  const int own = inRoom ? d.OwnIndex() : 0;
  if (inRoom && d.Packets[static_cast<size_t>(own)].Buffer.DataSize() != room->SentUpTo)
    return true;
  for (int k = 0; k < Document::kStreams; ++k) {
    if (k == own) continue;
    const TEventPacket& p = d.Packets[static_cast<size_t>(k)];
    if (p.Buffer.Remaining() > 0 || p.InStroke || room->RoomSocket->MemberDataAvailable(k) > 0)
      return true;
  }
  return false;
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
  if (penWindow_) c.presetSlot = penWindow_->GetPresetSlot();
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
  if (w && w->Paper().IsInitialized()) w->State().ClearLayer();
}

void TQVMain::FillCurrentLayer() {
  TDrawWindow* w = ActiveDrawWindow();
  if (w && w->Paper().IsInitialized()) w->State().FillLayer(program_.CurrentStroke.Color);
}

void TQVMain::PickColorAtCursor(bool layerPixel) {
  TDrawWindow* w = ActiveDrawWindow();
  if (!w) return;
  const QPoint p = w->CursorClientPoint();
  w->PickColor(p.x(), p.y(), layerPixel);
}

void TQVMain::keyPressEvent(QKeyEvent* event) {
  QMainWindow::keyPressEvent(event);
  ForwardShortcutKey(*event);
}

// The tick's room steps, on the room document only.
bool TQVMain::InRoom(Document& d) {
  return program_.Room && program_.Room->InRoom(d);
}

bool TQVMain::RoomReceive(Document& d, int own) {
  return !program_.Room || program_.Room->Receive(d, own);
}

void TQVMain::RoomMerge(Document& d) {
  if (program_.Room) program_.Room->Merge(d);
}

void TQVMain::RoomSend(Document& d, int own) {
  if (program_.Room) program_.Room->Send(d, own);
}
