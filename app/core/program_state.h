// ProgramState: what the program's windows share. The current brush, the
// tool mode, the tablet, the cursor table, the active drawing window and the
// hint line live here, apart from the main window: the frame owns one and
// hands it to every window it makes (drawing windows, tool windows, dialogs,
// the room). Windows read and change it directly and announce their changes
// through its signals, so the others follow without knowing each other.
//
// What only the frame can answer (which document is in front, whether the
// program is in front, the tick's driver) comes through ProgramHost. The
// program speaks of documents (Document), never of the windows that show
// them.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "engine/stroke.h"
#include "engine/tablet.h"
#include "engine/tool_mode.h"
#include "platform/qt/qt_cursors.h"

class Document;
class LongWork;
class Prompts;
class QWidget;
class SettingsStore;
class TNetRoom;

class ProgramHost {
 public:
  virtual ~ProgramHost() = default;
  // The document whose window is in front, or nullptr; and every open one.
  virtual Document* ActiveDocument() const = 0;
  virtual std::vector<Document*> Documents() const = 0;
  // Asks for the tick (true) or stops it (false).
  virtual void SetTickMode(bool active) = 0;
  // The program is closing: drawing windows close without asking.
  virtual bool Closing() const = 0;
  // The main window is the system's active window and no modal box is up.
  virtual bool IsForeground() const = 0;
  // The window dialogs and tool windows belong to.
  virtual QWidget* Frame() = 0;
  // Long file and canvas work beside the window; the frame owns it.
  virtual LongWork& Work() = 0;
};

class TToolWindow;

// The brush window's tab of a brush kind: pen 0, watercolour 1, both blurs 2,
// eraser 3; a byte that is no kind gives the pen's tab. Whoever selects a
// brush tab for a kind passes this tab.
constexpr int TabOfKind(int kind) {
  return kind == bkWc ? 1 : kind == bkBlur || kind == bkBlur2 ? 2 : kind == bkErase ? 3 : 0;
}

// The floating tool windows, by what they show.
enum class ToolWindowId { Brush, Color, Layer, Preview, Tools, Select, Count };

class ProgramState : public QObject {
  Q_OBJECT

 public:
  ProgramState(ProgramHost& host, SettingsStore& settings, Prompts& prompts);
  ~ProgramState() override;

  TStroke CurrentStroke;
  TWinTab32 Tablet;
  TToolMode ToolMode;
  QtCursorTable Cursors;

  // The pen turned over to its eraser end chose the eraser; SavedKind is the
  // brush to return to when it leaves.
  bool EraserAuto = false;
  TBrushKind SavedKind = bkPen;
  // The colour of the last replayed stroke the colour window showed.
  uint32_t LastReplayColor = 0;
  // The tool windows are shown (TAB toggles them).
  bool ToolsVisible = false;
  // The network room (the network window's; nullptr before it exists).
  TNetRoom* Room = nullptr;

  // Writes a document with its stream 0 as the crash-recovery file, through
  // a temporary file renamed over the old one; the document file writer
  // installs it. Failures are not reported: the next pause tries again.
  std::function<bool(Document&, const QString&)> RecoveryWriter;
  // The same, written before it returns (the session ends): true when the
  // file was written.
  std::function<bool(Document&, const QString&)> RecoveryWriterNow;
  // File > Save on that document (the save dialog when it has no name); the
  // file commands install it. True when the document was written.
  std::function<bool(Document&)> DocumentSaver;

  // Long file and canvas work beside the window, one mechanism for all.
  LongWork& Work() const { return host_.Work(); }

  ProgramHost& Host() const { return host_; }
  SettingsStore& Settings() const { return settings_; }
  Prompts& Ask() const { return prompts_; }

  Document* ActiveDocument() const { return host_.ActiveDocument(); }
  // The active document unless long work holds it, or nullptr.
  Document* ActiveDoc() const;

  // Pen input (from the tablet filter and the drawing windows): samples of
  // the pen or the mouse become points of the stroke in the active document.
  void PenMove(int32_t x, int32_t y, float pressure, float altitude, bool isScreen);
  void PenUp(int32_t x, int32_t y, float altitude, bool isScreen);

  // The tick calls this with the window in front; ActiveDocumentChanged
  // fires when it differs from the last one.
  void FollowActive(Document* document);
  Document* LastActive() const;

  // The tool windows the frame made (nullptr: not made); the frame registers
  // each one, and windows whose places follow another's look it up here.
  TToolWindow* ToolWindow(ToolWindowId id) const { return toolWindows_[static_cast<int>(id)]; }
  void SetToolWindow(ToolWindowId id, TToolWindow* window) {
    toolWindows_[static_cast<int>(id)] = window;
  }

  // Whoever changes the brush, the tool or a document announces it.
  void NotifyBrushChanged() { emit BrushChanged(); }
  void NotifyToolChanged() { emit ToolChanged(); }
  void NotifyDocumentChanged(Document* document) { emit DocumentChanged(document); }
  // A document's zoom changed (the brush window's size preview follows).
  void NotifyViewChanged(Document* document) { emit ViewChanged(document); }
  // Asks the brush window to select a tab and show it (the pen turned over
  // to its eraser end and back); without a brush window nobody answers.
  void RequestBrushTab(int tab) { emit BrushTabRequested(tab); }
  // The hint line (the main window's status bar shows it).
  void ShowHint(const QString& text) { emit HintChanged(text); }
  void SetToolsVisible(bool visible);

 signals:
  void ActiveDocumentChanged(Document* document);
  void BrushChanged();
  void ToolChanged();
  // Layers, pixels or the size of a document changed.
  void DocumentChanged(Document* document);
  void ViewChanged(Document* document);
  void BrushTabRequested(int tab);
  void HintChanged(const QString& text);
  void ToolsVisibilityToggled(bool visible);

 private:
  ProgramHost& host_;
  SettingsStore& settings_;
  Prompts& prompts_;
  QPointer<Document> lastActive_;
  TToolWindow* toolWindows_[static_cast<int>(ToolWindowId::Count)] = {};
};
