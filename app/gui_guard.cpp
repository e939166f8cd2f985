/*
 * Catches failed allocations where the application hands each event to its receiver: notify
 * delivers through DeliverGuarded, which turns a bad_alloc or length_error into a false result and
 * queues Report, and Report shows one application-modal warning at a time.
 */
#include "app/gui_guard.h"

#include <QMessageBox>
#include <QTimer>
#include <new>
#include <stdexcept>

#include "app/core/localization.h"
#include "app/windows/qt_prompts.h"

bool DeliverGuarded(const std::function<bool()>& deliver, const std::function<void()>& report) {
  try {
    // Only the two exception types below are caught; any other leaves this function as thrown.
    return deliver();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Not from inside the handler that failed: a box runs its own event loop.
  QTimer::singleShot(0, qApp, report);
  // False tells Qt the event was not handled.
  return false;
}

QString OutOfMemoryText() {
  // English only when the program shows English; every other language gets the native text.
  return CurrentLanguage() == langEnglish
             ? QStringLiteral(
                   "There was not enough memory to finish this. Nothing else is lost; "
                   "save your work.")
             : QString::fromUtf8(
                   "메모리가 부족하여 작업을 끝내지 못했습니다. 다른 것은 그대로 "
                   "있으니 작업을 저장하십시오.");
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  return DeliverGuarded([&] { return QApplication::notify(receiver, event); },
                        [this] { Report(); });
}

void GuardedApplication::Report() {
  // One notice at a time, however many handlers failed meanwhile.
  if (reporting_) return;
  reporting_ = true;
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kMessageCaption), OutOfMemoryText(),
                  QMessageBox::Ok, PromptOwner(nullptr));
  box.setWindowModality(Qt::ApplicationModal);
  BringToFront(box);
  box.exec();
  // Cleared only after exec returns, so failures while the box is up show no second box.
  reporting_ = false;
}
