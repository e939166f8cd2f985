// Quillorama: a painting program for pen tablets.
#include <QApplication>
#include <QFileInfo>
#include <QProxyStyle>

#include "app/gui_guard.h"
#include "app/lobby_channel.h"
#include "app/main_file_host.h"
#include "app/main_window.h"
#include "app/prompts.h"
#include "app/single_instance.h"
#include "engine/blend_tables.h"
#include "platform/qt/qt_key_state.h"
#include "platform/qt/qt_screen_metrics.h"
#include "platform/qt/qt_settings.h"

namespace {

// A tap of Alt resets a rotated view, so it must not move the focus into the
// menu bar.
class NoAltMenuStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == QStyle::SH_MenuBar_AltKeyNavigation) return 0;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

}  // namespace

int main(int argc, char** argv) {
  BuildBlendTables();
  // Catches a failed allocation in any window and tells the user.
  GuardedApplication app(argc, argv);
  app.setOrganizationName("Hollowfinch");
  // The settings and data folders come from these names. No display name:
  // Qt would append it to every window title.
  app.setApplicationName("Quillorama");

  const QStringList args = app.arguments();
  const QString file =
      args.size() > 1 && !args[1].isEmpty() ? QFileInfo(args[1]).absoluteFilePath() : QString();

  SingleInstance instance;
  if (!instance.BecomeFirst()) {
    // Another copy runs: it opens the file; nobody answering ends us quietly.
    SingleInstance::HandOver(SingleInstance::DefaultFolder(), file);
    return 0;
  }

  app.setStyle(new NoAltMenuStyle);
  QtSettingsStore settings;
  SetSettings(&settings);
  QtScreenMetrics metrics;
  SetScreenMetrics(&metrics);
  QtKeyState keys;
  QtPrompts prompts;

  int result = 0;
  {
    // Holding the single-instance lock: the lobby may start rooms.
    TLobbyChannel lobby(SingleInstance::DefaultFolder());
    lobby.Listen();
    MainWindowOptions options;
    options.prompts = &prompts;
    options.lobby = &lobby;
    options.commandLineFile = file;
    TQVMain window(std::move(options));
    ProgramWiring wiring(window, settings, prompts);
    QObject::connect(&instance, &SingleInstance::FileHandedOver, &wiring, &ProgramWiring::HandOver);
    QObject::connect(&instance, &SingleInstance::FrontRequested, &window,
                     [&window] { window.OpenOutsideFile(QString()); });
    window.show();
    result = app.exec();
  }
  SetScreenMetrics(nullptr);
  SetSettings(nullptr);
  return result;
}
