// What kind of window a tool window is, told to an X window manager that
// Qt's window flags cannot reach: Qt names a tool window a "utility" window,
// and window managers such as openbox give those minimise and maximise
// buttons that do nothing for a window owned by the frame.
#pragma once

class QWindow;

// Names `window` a tool palette (a toolbar window, with utility as the
// fallback for managers that do not know toolbars) before it is mapped, so
// that the manager offers no minimise or maximise; an untitled window is
// named nothing rather than after the program. Does nothing off X (the
// offscreen platform, Wayland) or when the native window does not exist yet.
// Qt writes its own kind again whenever the window's flags change, so call
// it before each show.
void MarkAsToolPalette(QWindow& window);
