// TQVMain: the program's main window, a frame around the drawing windows with
// the menu bar and the status bar. It owns the program state the windows
// share (brush, tablet, tool mode, active document) and the tick, and wires
// the windows to them; it does the deferred start-up at the first activation (language,
// brush preset, crash recovery, the file named on the command line), switches
// the tick and the tablet on and off with the program's activation, and asks
// before it closes while documents are open.
#pragma once
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "app/core/localization.h"
#include "app/core/program_state.h"
#include "app/core/session_end.h"
#include "app/core/shortcuts.h"
#include "app/core/tick.h"
#include "app/windows/long_work.h"
#include "engine/stroke.h"
#include "engine/tablet.h"
#include "engine/tool_mode.h"
#include "platform/qt/qt_cursors.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QtTablet;
class SettingsStore;
class Prompts;
class TColorWindow;
class TDrawWindow;
class TLayerWindow;
class TNetWindow;
class TPenWindow2;
class TPreviewWindow;
class TReplayProgress;
class TToolsWindow;
class EditCommands;
class WindowMenu;
class TEnvWindow;
class TEzHelpWindow;
class TSelectWindow;
class TNetWindow;
class TChatWindow;
class TLobbyChannel;

// Where the main window finds and keeps things; tests point every path at
// temporary folders.
struct MainWindowOptions {
  Prompts* prompts = nullptr;         // required
  SettingsStore* settings = nullptr;  // nullptr: the process's store
  // The crash-recovery document; empty: "$$$tmp.wpb" in the user's data folder.
  QString recoveryFile;
  // Folders searched in order for "MYPOINT.CUR"; empty: beside the program,
  // then the user's data folder.
  QStringList cursorFolders;
  // The file named on the command line (already an absolute path), or empty.
  QString commandLineFile;
  // The program's own path, written as "LastExecute".
  QString programPath;
  // The lobby program's channel (nullptr: no lobby can start rooms).
  TLobbyChannel* lobby = nullptr;
};

// Saved placement of the main window.
struct MainWindowPlacement {
  bool Maximized = true;
  bool HasBounds = false;
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

// Reads "Maximized" and the four bounds with their limits: left and top
// outside 0..(full-screen client size div 4) x 3 become 0, width and height
// at most 5000 and at least the given minimum (a damaged value of 0 would
// open an unusable window).
MainWindowPlacement ReadMainWindowPlacement(const SettingsStore& settings, int minWidth,
                                            int minHeight);
// A maximised window writes only "Maximized"; a normal one also its bounds.
// withPlace false (a platform that cannot place windows): the size only, and
// the stored left and top are kept.
void WriteMainWindowPlacement(SettingsStore& settings, bool maximized, const QRect& bounds,
                              bool withPlace = true);

// "$$$tmp.wpb" in the user's private data folder (created with mode 0700).
QString DefaultRecoveryFile();

class TQVMain : public QMainWindow, public TickHost, public ShortcutTarget, public ProgramHost {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Quillorama1.1";

  explicit TQVMain(MainWindowOptions options, QWidget* parent = nullptr);
  ~TQVMain() override;

  // What the windows share; handed to every window the frame makes.
  ProgramState& Program() { return program_; }
  // The tool windows, made with the frame in the start-up order (nullptr
  // once deleted).
  TPenWindow2* PenWindow() const;
  TColorWindow* ColorWindow() const;

  TMainLoop Loop{*this};

  bool FirstActivate = true;
  uint32_t NetRR = 0;

  // ProgramHost.
  // The drawing window in front, or nullptr; and every one.
  TDrawWindow* ActiveDrawWindow() const;
  std::vector<TDrawWindow*> DrawWindows() const;
  Document* ActiveDocument() const override;
  std::vector<Document*> Documents() const override;
  QWidget* Frame() override { return this; }
  LongWork& Work() override { return work_; }
  QMdiArea* MdiArea() const { return mdi_; }

  // A drawing window with a new blank document (the new-canvas dialog's
  // call); nullptr for a size the document refuses.
  TDrawWindow* NewCanvas(int32_t width, int32_t height);
  // Adds a drawing window as an MDI child and shows it.
  QMdiSubWindow* AddDrawWindow(std::unique_ptr<TDrawWindow> window);

  void AppActivate();
  void AppDeactivate();
  bool IsAppActive() const { return appActive_; }

  // Chooses the tick's driver: none, the 20 ms timer, or the idle drive while
  // a document replays or is in a room. Only while the program is active.
  void SetTickMode(bool active) override;
  TTickDriver& Driver() { return driver_; }

  // Opens a file by its extension (document, picture or event file); the
  // file commands install the opener. Files handed over or dropped before the
  // first activation wait for it, since the message texts are set there.
  using FileOpener = std::function<TDrawWindow*(TQVMain&, const QString&)>;
  void SetFileOpener(FileOpener opener) { opener_ = std::move(opener); }
  TDrawWindow* OpenFileByExt(const QString& path);
  void OpenOutsideFile(const QString& path);

  // The session ends (SIGTERM at a logout): the settings and places are
  // written as a normal close writes them, nothing is asked, and every
  // picture with unsaved work is written as a recovery file (the active one
  // first), so the next start offers them back. The caller then quits.
  void EndSession();
  // The session manager's request to keep the work before a logout. With
  // mayAsk, each changed picture is asked about as Exit asks; false when the
  // user cancelled (the logout is then cancelled). Without it, the unsaved
  // pictures are written as recovery files. The close that follows a logout
  // answered here asks nothing more about pictures left as they were.
  bool CommitSessionData(bool mayAsk);

  // The program is closing: drawing windows close without asking.
  bool Closing() const override { return closing_; }
  Prompts& Ask() { return *options_.prompts; }
  const QString& RecoveryFile() const { return options_.recoveryFile; }
  SettingsStore& Store() const;

  // TickHost.
  Document* ActiveDoc() override;
  std::vector<Document*> AllDocs() override;
  void HandleTab() override;
  void SaveRecovery(Document& d) override;
  QString DocCaption(Document& d) override;
  void SetCaption(Document& d, const QString& caption) override;
  void RestartTick() override { SetTickMode(true); }
  void FollowActive(Document& d) override;
  void PollGestures(Document& d) override;
  bool MoveLayerDragging() override;
  uint64_t MemoryBytes(Document& d) override;
  uint64_t LayerBytes(Document& d) override;
  uint64_t UndoBytes(Document& d) override;
  void ShowMemory(const QString& caption, const QString& status) override;
  void RefreshDrawWindow(bool refit, bool recompose) override;
  void RedrawLayerList() override;
  void UpdatePreviewAndLayers(Document& d) override;
  void PreviewDrag() override;
  bool PlayEvent(Document& d, int own, bool& needRefresh, uint16_t& code) override;
  void BeginReplayFrame(Document& d) override;
  void EndReplayFrame(Document& d) override;
  bool InputWaiting() override;
  // The progress of a replay of heavy events, with its Stop button.
  TReplayProgress& ReplayProgress() { return *replayProgress_; }
  bool RoomBusy(Document& d) override;
  bool InRoom(Document& d) override;
  bool RoomReceive(Document& d, int own) override;
  void RoomMerge(Document& d) override;
  void RoomSend(Document& d, int own) override;

  // The network window (it owns the room).
  TNetWindow* NetWindow() const { return netWindow_; }
  TChatWindow* ChatWindow() const { return chatWindow_; }
  void FollowReplayBrush(Document& d, int own) override;

  // ShortcutTarget.
  ShortcutContext CurrentContext() const override;
  // TAB shows or hides the tool windows: at each press, and while it is
  // held at the tick's 300 ms pace from the last toggle.
  void ToggleToolWindows() override;
  void SelectTool(TToolType tool, bool eraseVariant) override;
  void StepPreset(int delta) override;
  void SelectBrushTab(int tab) override;
  void Zoom(bool in, bool refit) override;
  void ClearCurrentLayer() override;
  void FillCurrentLayer() override;
  void PickColorAtCursor(bool layerPixel) override;

  // The main window is the system's active window and no modal box is up.
  bool IsForeground() const override;
  // Tests of the pen gate set this; otherwise the real answer is used.
  std::function<bool()> ForegroundQuery;

  // The main menu's rules (the document-window count, and each top menu's
  // rule when it opens or one of its shortcut keys is pressed).
  void UpdateMenuItems();
  void File1Click();
  void Edit1Click();
  void Show1Click();
  void Window1Click();
  EditCommands& Edit() { return *edit_; }
  WindowMenu& Windows() { return *windows_; }
  TEnvWindow* EnvWindow() const { return env_; }
  TEzHelpWindow* EzHelpWindow() const { return help_; }
  TSelectWindow* SelectWindow() const { return select_; }
  // Runs the preferences dialog; centred and modal unless a test answers it.
  std::function<int(TEnvWindow&)> RunEnvDialog;

  // The last memory texts shown (the layer window shows them).
  QString MemoryCaptionText, MemoryStatusText;

  TLayerWindow* LayerWindow() const { return layerWindow_; }
  TPreviewWindow* PreviewWindow() const { return previewWindow_; }
  TToolsWindow* ToolsWindow() const { return toolsWindow_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  QAction* AddItem(QMenu* menu, const char* name);
  void CreateMenuWindows();
  void ReadSettings();
  void WriteSettings();
  void FirstActivation();
  // Writes the changed pictures as recovery files (not those the user
  // answered at the logout), once the last start's offer is done.
  void WriteSessionRecovery();
  // Every picture is as it was when the logout was answered.
  bool SessionAnswered() const;
  // Exit's questions; false when the user keeps the program.
  bool AskToClose();
  bool OfferToSaveAll(const std::vector<QPointer<TDrawWindow>>& changed);
  void LoadCursors();
  void OnTabletPacket();
  void OnProximity(bool inProximity);
  void SetLanguage(TUiLanguage language);
  void StartTick();
  void CreateToolWindows();
  void ShowToolWindows(bool visible);

  MainWindowOptions options_;
  LongWork work_;
  ProgramState program_;
  QMdiArea* mdi_ = nullptr;
  QAction* eventWaitItem_ = nullptr;
  QAction* japaneseItem_ = nullptr;
  QAction* englishItem_ = nullptr;
  QMenu* windowMenu_ = nullptr;
  std::unique_ptr<EditCommands> edit_;
  WindowMenu* windows_ = nullptr;
  TEnvWindow* env_ = nullptr;
  TEzHelpWindow* help_ = nullptr;
  TSelectWindow* select_ = nullptr;
  std::unique_ptr<QtTablet> tabletFilter_;
  QtBusyCursor busy_;
  TTickDriver driver_;
  FileOpener opener_;
  QStringList pendingFiles_;
  QPointer<TPenWindow2> penWindow_;
  QPointer<TColorWindow> colorWindow_;
  bool appActive_ = false;
  bool closing_ = false;
  // The recovery files of the last run were offered (or there were none):
  // until then they are left as they are.
  bool recoveryOffered_ = false;
  // The pictures as they were at the logout's question, and whether the
  // user was asked then (otherwise they were kept as recovery files).
  std::vector<std::pair<QPointer<TDrawWindow>, DocumentMoment>> sessionMoments_;
  bool sessionAsked_ = false;
  // A logout cancelled elsewhere sends no word: an answer older than this
  // no longer speaks for a later close.
  static constexpr qint64 kSessionAnswerMs = 60000;
  QElapsedTimer sessionAnsweredAt_;
  std::unique_ptr<TReplayProgress> replayProgress_;
  TLayerWindow* layerWindow_ = nullptr;
  TPreviewWindow* previewWindow_ = nullptr;
  TToolsWindow* toolsWindow_ = nullptr;
  TNetWindow* netWindow_ = nullptr;  // a tool window of this frame
  TChatWindow* chatWindow_ = nullptr;
};
