#include "platform/qt/qt_window_kind.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#ifdef QUILL_HAVE_XCB
#include <xcb/xcb.h>
#endif

#ifdef QUILL_HAVE_XCB
namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

}  // namespace
#endif

void MarkAsToolPalette(QWindow& window) {
#ifdef QUILL_HAVE_XCB
  if (QGuiApplication::platformName() != QLatin1String("xcb") || !window.handle()) return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return;
  // One connection per program: the atoms stay valid for its life.
  static const xcb_atom_t property = Atom(c, "_NET_WM_WINDOW_TYPE");
  static const xcb_atom_t kinds[2] = {Atom(c, "_NET_WM_WINDOW_TYPE_TOOLBAR"),
                                      Atom(c, "_NET_WM_WINDOW_TYPE_UTILITY")};
  if (property == XCB_ATOM_NONE || kinds[0] == XCB_ATOM_NONE || kinds[1] == XCB_ATOM_NONE) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_ATOM, 32, 2, kinds);
  // A palette without a title has none on its caption either: Qt names an
  // untitled window after the program, which a narrow caption shows cut
  // short to "...".
  static const xcb_atom_t name = Atom(c, "_NET_WM_NAME");
  static const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
  if (window.title().isEmpty() && name != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, name, utf8, 8, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
  }
  xcb_flush(c);
#else
  (void)window;
#endif
}
