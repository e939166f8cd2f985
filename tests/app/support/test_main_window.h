// A main window for tests: scripted prompts, memory settings, and the
// recovery file and cursor folder in a temporary folder.
#pragma once
#include <QTemporaryDir>
#include <memory>

#include "app/main_window.h"

inline std::unique_ptr<TQVMain> MakeTestMainWindow(Prompts& prompts, SettingsStore& settings,
                                                   const QTemporaryDir& dir) {
  MainWindowOptions o;
  o.prompts = &prompts;
  o.settings = &settings;
  o.recoveryFile = dir.filePath("$$$tmp.wpb");
  o.cursorFolders = {dir.path()};
  return std::make_unique<TQVMain>(o);
}
