// The file commands wired to a window: its File menu's items and the files
// dropped on it.
#pragma once
#include "app/core/file_commands.h"

class QMimeData;
class QObject;
class QWidget;

// Connects the file commands to the menu items of a window, found by their
// names (FileOpenItem, FileSaveItem, FileSaveAsItem, FileSaveCopyItem,
// EventImportItem, EventExportItem, CaptureSaveItem); items the window lacks
// are skipped. The count of items connected.
int ConnectFileMenu(QWidget& window, FileCommands& commands);

// For a window's dropEvent: the dropped local files are opened after the
// drop has returned (the opens show modal dialogs, and a modal loop inside
// the drop would stall the drag source). True when the drop held files.
bool HandleFileDrop(QObject& context, const QMimeData& data, FileCommands& commands);
