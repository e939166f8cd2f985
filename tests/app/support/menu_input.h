// Driving a whole program window as a user does: a menu item, File/New
// through its dialog, and a pen drag on a document's canvas.
#pragma once
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QPoint>
#include <QPushButton>
#include <QTest>
#include <initializer_list>
#include <iterator>

#include "app/windows/canvas_dialogs.h"
#include "app/windows/draw_window.h"
#include "app/main_file_host.h"
#include "app/main_window.h"

inline void TriggerMenuItem(TQVMain& main, const char* item) {
  QAction* a = main.findChild<QAction*>(item);
  ASSERT_NE(a, nullptr) << item;
  a->trigger();
}

// File/New with the sizes typed into the dialog and OK pressed.
inline TDrawWindow* NewCanvasThroughMenu(TQVMain& main, ProgramWiring& wiring, int width,
                                         int height) {
  wiring.RunDialog = [width, height](QDialog& dialog) {
    auto& d = static_cast<TNewWindow&>(dialog);
    d.EditWidth->setValue(width);
    d.EditHeight->setValue(height);
    d.BitBtn1->click();
    return d.result();
  };
  TriggerMenuItem(main, "FileNewItem");
  return main.ActiveDrawWindow();
}

// A left-button drag through the paper points, in the window's own view.
inline void DragOnPaper(TDrawWindow* w, std::initializer_list<QPoint> path) {
  auto client = [w](QPoint p) {
    int32_t x = p.x(), y = p.y();
    w->View().PaperToScreen(w->ClientWidth(), w->ClientHeight(), x, y);
    return QPoint(x, y);
  };
  QWidget* canvas = w->Canvas();
  QTest::mousePress(canvas, Qt::LeftButton, {}, client(*path.begin()));
  for (QPoint p : path) QTest::mouseMove(canvas, client(p));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, client(*std::prev(path.end())));
}
