// Stored settings values: the input is the settings file (INI, as QSettings
// keeps the registry's place), and every reader of stored values runs over
// it: the brush presets of every kind and slot, the main window's placement,
// the room's text encoding, the language choice and the last folder.
#include <QString>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "engine/stroke_settings.h"
#include "fuzz/support/fuzz_support.h"
#include "net/wire_text.h"
#include "platform/qt/qt_settings.h"
#include "platform/settings.h"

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
  }
  std::filesystem::remove(path);
  return 0;
}
