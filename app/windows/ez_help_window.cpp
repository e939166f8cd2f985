/*
 * Builds the shortcut help window: a non-modal, always-on-top dialog with one tab holding a
 * read-only, unwrapped text memo, sized 460 x 520 before localisation fills it.
 */
#include "app/windows/ez_help_window.h"

#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/core/localization.h"
#include "app/windows/window_texts.h"
#include "platform/screen_metrics.h"

TEzHelpWindow::TEzHelpWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint) {
  setObjectName("TEzHelpWindow");
  setWindowTitle(QString::fromUtf8("단축키 모음 윈도우"));
  setModal(false);
  // FormCreate: the memo is read only, so the input method stays off.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName("TabSheet1");
  PageControl1->addTab(TabSheet1, QString::fromUtf8("단축키 일람"));
  Memo1 = new QPlainTextEdit(TabSheet1);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setAttribute(Qt::WA_InputMethodEnabled, false);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* page = new QVBoxLayout(TabSheet1);
  page->addWidget(Memo1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1);
  resize(460, 520);
  LocalizeWindow(this);
}

void TEzHelpWindow::ShowCentred() {
  // The window is centred only while hidden, so one the user has moved keeps its place when asked
  // for again; raise and activateWindow bring an open one to the front.
  if (!isVisible())
    move(FullScreenClientWidth() / 2 - width() / 2, FullScreenClientHeight() / 2 - height() / 2);
  show();
  raise();
  activateWindow();
}
