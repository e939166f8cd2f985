// Stored settings values: the input is the settings file (INI, as QSettings
// keeps the registry's place), and every reader of stored values runs over
// it: the brush presets of every kind and slot, the main window's placement,
// the room's text encoding, the language choice and the last folder, and the
// windows themselves as the program builds them: a main window with its tool
// windows (places and sizes, the stock colours, the network window's names
// and sizes), the preferences, every tab of the new-canvas sizes, the memory
// budget and the replay's wait.
#include <QString>
#include <QTabBar>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/windows/canvas_dialogs.h"
#include "app/windows/env_window.h"
#include "app/main_window.h"
#include "app/core/prompts.h"
#include "engine/memory_budget.h"
#include "engine/stroke_settings.h"
#include "fuzz/support/fuzz_support.h"
#include "net/wire_text.h"
#include "platform/qt/qt_settings.h"
#include "platform/settings.h"

namespace {

// Builds the windows over the stored values and reads back what they took.
void BuildWindows(SettingsStore& store) {
  ScriptedPrompts prompts;  // every question answered No, every dialog cancelled
  MainWindowOptions o;
  o.prompts = &prompts;
  o.settings = &store;
  o.recoveryFile = QString::fromStdString((fuzz::Scratch() / "$$$tmp.wpb").string());
  o.cursorFolders = {QString::fromStdString(fuzz::Scratch().string())};
  {
    TQVMain main(o);
    main.show();
    main.UpdateMenuItems();
    // Whatever the file says, the budget read from it is one a document can
    // live with: positive, and never below what a stored value can ask for.
    if (MemoryBudget() <= 0) std::abort();
    if (TEnvWindow* env = main.EnvWindow()) {
      if (env->JpegQuality < 1 || env->JpegQuality > 100) std::abort();
    }
    main.close();
  }
  TNewWindow canvas(store);
  canvas.show();
  for (int tab = 0; tab < canvas.TabControl1->count(); ++tab) {
    if (tab == TNewWindow::kClipboardTab) continue;  // reads the clipboard, not the file
    canvas.TabControl1->setCurrentIndex(tab);
    canvas.ChosenWidth();
    canvas.ChosenHeight();
  }
  canvas.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnsureQtApplication();
  // QSettings caches a file by its name; every input gets a name of its own.
  static int serial = 0;
  const std::string name = "settings-" + std::to_string(serial++) + ".ini";
  const auto path = fuzz::WriteScratch(name, data, size);
  {
    QtSettingsStore store(QString::fromStdString(path.string()));
    ScopedSettings scoped(store);
    for (int kind = 0; kind < kBrushKindCount; ++kind)
      for (int slot = 0; slot <= kPresetSlotCount + 1; ++slot) {
        TStrokeSettings brush;
        brush.LoadSettings(static_cast<TBrushKind>(kind), slot);
        // Whatever was stored, a brush's values can be recorded.
        if (!std::isfinite(brush.WIDTH) || !std::isfinite(brush.MIN) || !std::isfinite(brush.GAMMA))
          std::abort();
      }
    const MainWindowPlacement p = ReadMainWindowPlacement(store, 200, 150);
    if (p.HasBounds && (p.Width < 200 || p.Height < 150 || p.Width > 5000 || p.Height > 5000))
      std::abort();
    WireText::FromSettings();
    store.ReadBool(kQuilloramaKey, "Japanese");
    store.ReadString(kQuilloramaKey, "Path");
    for (const std::string& value : store.ValueNames(kQuilloramaKey)) {
      store.ReadInteger(kQuilloramaKey, value);
      store.ReadString(kQuilloramaKey, value);
      store.ReadBinary(kQuilloramaKey, value);
      store.ReadFloat(kQuilloramaKey, value);
    }
    BuildWindows(store);
  }
  SetMemoryBudget(0);  // the next input starts from the default again
  std::filesystem::remove(path);
  return 0;
}
