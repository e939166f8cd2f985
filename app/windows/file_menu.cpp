/*
 * Wires file commands to a window. A table of action names and calls is connected to the window's
 * QActions, found by object name. Dropped local files are passed to the commands on a later turn
 * of the event loop.
 */
#include "app/windows/file_menu.h"

#include <QAction>
#include <QMimeData>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

int ConnectFileMenu(QWidget& window, FileCommands& commands) {
  struct Item {
    const char* name;
    std::function<void()> run;
  };
  const Item items[] = {
      {"FileOpenItem", [&commands] { commands.FileOpenItemClick(); }},
      {"FileSaveItem", [&commands] { commands.FileSaveItemClick(); }},
      {"FileSaveAsItem", [&commands] { commands.FileSaveAsItemClick(); }},
      {"FileSaveCopyItem", [&commands] { commands.FileSaveCopyItemClick(); }},
      {"EventImportItem", [&commands] { commands.EventImportItemClick(); }},
      {"EventExportItem", [&commands] { commands.ExportEventFile(); }},
      {"CaptureSaveItem", [&commands] { commands.CaptureSaveItemClick(); }},
  };
  int connected = 0;
  for (const Item& item : items) {
    QAction* action = window.findChild<QAction*>(QLatin1String(item.name));
    if (!action) continue;
    // The window is the context, so each connection is removed along with the window.
    QObject::connect(action, &QAction::triggered, &window, item.run);
    ++connected;
  }
  return connected;
}

bool HandleFileDrop(QObject& context, const QMimeData& data, FileCommands& commands) {
  const QStringList files = DroppedLocalFiles(data);
  if (files.isEmpty()) return false;
  // The file list is captured by value, but commands is captured by reference and must outlive the
  // queued call; the call is dropped if context is destroyed first.
  QTimer::singleShot(0, &context, [&commands, files] { commands.OpenFiles(files); });
  return true;
}
