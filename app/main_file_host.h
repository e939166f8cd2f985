// Joins the main window to the pieces that act on its documents: the file
// commands (over the drawing windows, through MainFileHost), the File menu,
// the new-canvas, canvas-size and resolution dialogs, dropped files, the
// crash-recovery writer and the shortcut keys.
#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "app/file_commands.h"

class QDialog;
class TDrawWindow;
class TPaper;
class TQVMain;

// The file commands' view of the main window: the active drawing window is
// the document they act on, and every open makes a new drawing window.
class MainFileHost : public FileCommandHost {
 public:
  MainFileHost(TQVMain& main, SettingsStore& settings) : main_(main), settings_(settings) {}

  bool HasActiveDocument() const override;
  QString ActiveDocumentName() const override;
  void SetActiveDocumentName(const QString& name) override;
  bool ActiveStrokeOpen() const override;
  int JpegQuality() const override;
  const TPX* ActiveComposite() const override;
  bool WriteDocumentFile(const QString& path) override;
  std::vector<uint8_t> EventFileBytes() const override;
  void NewCanvas(int width, int height) override;
  OpenResult OpenDocumentFile(const QString& path) override;
  void OpenPicture(const TPX& picture, const QString& path) override;
  OpenResult OpenEventFile(const QString& path, double scale) override;
  std::optional<double> AskPlaybackScale() override;

  // The playback options dialog; tests answer it themselves.
  std::function<std::optional<double>()> PlaybackScaleQuery;
  // The window the last open made (nullptr when it made none); the opener
  // clears it before each open.
  QPointer<TDrawWindow> LastOpened;

 private:
  TDrawWindow* Show(std::unique_ptr<TDrawWindow> window);

  TQVMain& main_;
  SettingsStore& settings_;
};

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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TQVMain& main_;
  SettingsStore& settings_;
  MainFileHost host_;
  FileCommands commands_;
};
