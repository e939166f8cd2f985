/*
 * Runs a job's work on a worker thread while the calling thread spins a local event loop, so
 * windows keep painting and timers keep firing. A 15 ms poll passes the progress to Watch, shows a
 * progress dialog once the work has lasted kDialogDelayMs, and turns Total and Done into a
 * percentage. With job.hold an application-wide filter swallows input everywhere but in that
 * dialog. Run returns what the work returned, or false when it threw.
 */
#include "app/long_work.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include "app/localization.h"

namespace {

constexpr int kPollMs = 15;

// The button speaks the interface language, as every other button does.
QString CancelButtonText() {
  const QString& text = LocalizedTexts().TxtCancelButton;
  // An empty translation falls back to the English word.
  return text.isEmpty() ? QStringLiteral("Cancel") : text;
}

bool HaveWidgets() {
  // Only a widget application can show cursors and dialogs; without one Run skips both.
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Keeps the user's input away from every window but the progress dialog.
class InputHold : public QObject {
 public:
  InputHold() { QCoreApplication::instance()->installEventFilter(this); }
  ~InputHold() override { QCoreApplication::instance()->removeEventFilter(this); }
  void Allow(QWidget* widget) { allowed_ = widget; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only user input and Close are filtered; paints, timers and queued calls pass, so the loop
    // still quits.
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::ContextMenu:
      case QEvent::Drop:
      case QEvent::Close:
        break;
      default:
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // The dialog and its children (the cancel button) get input; QPointer nulls allowed_ if the
    // dialog goes, and then everything is held.
    if (allowed_ && widget && (widget == allowed_ || allowed_->isAncestorOf(widget))) return false;
    // Ignoring Close keeps the window open while the work runs; returning true swallows the event.
    if (event->type() == QEvent::Close) event->ignore();
    return true;
  }

 private:
  QPointer<QWidget> allowed_;
};

struct TextPair {
  const char* native;
  const char* english;
};

}  // namespace

QString LongWorkLabel(LongWorkText text) {
  static constexpr TextPair kTexts[] = {
      {"파일을 여는 중입니다...", "Opening the file..."},
      {"파일을 저장하는 중입니다...", "Saving the file..."},
      {"이벤트 파일을 쓰는 중입니다...", "Writing the event file..."},
      {"캔버스를 바꾸는 중입니다...", "Changing the canvas..."},
      {"클립보드를 처리하는 중입니다...", "Working on the clipboard..."},
      {"복구 파일을 쓸 수 없습니다. 디스크의 빈 공간과 폴더의 쓰기 권한을 확인하십시오.\n%1",
       "The recovery file could not be written. Check the free disk space and that the "
       "folder can be written to.\n%1"},
  };
  // The enumerator's value is the index, so the table's order must follow LongWorkText's.
  const TextPair& t = kTexts[static_cast<int>(text)];
  return QString::fromUtf8(CurrentLanguage() == langEnglish ? t.english : t.native);
}

bool LongWork::Run(const Job& job, TFileProgress& progress, const std::function<bool()>& work) {
  ++running_;
  struct Leave {
    int& count;
    ~Leave() { --count; }
  } leave{running_};

  const bool widgets = HaveWidgets();
  // WaitCursor when input is held, BusyCursor when the user may still work.
  if (widgets) QApplication::setOverrideCursor(job.hold ? Qt::WaitCursor : Qt::BusyCursor);
  std::unique_ptr<InputHold> hold;
  if (job.hold) hold = std::make_unique<InputHold>();

  // Watch sees the progress once before the work starts.
  if (Watch) Watch(progress);

  QEventLoop loop;
  std::atomic<bool> finished{false};
  bool result = false;
  std::thread worker([&] {
    try {
      // Written on the worker; read only after join, so no atomic is needed.
      result = work();
    } catch (...) {
      result = false;
    }
    finished.store(true);
    // Queued, so quit runs on the loop's thread; the while test on finished covers a quit posted
    // before exec begins.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });

  std::unique_ptr<QProgressDialog> dialog;
  QElapsedTimer clock;
  clock.start();
  QTimer poll;
  poll.setInterval(kPollMs);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (Watch) Watch(progress);
    // After the work ends nothing is created or updated.
    if (finished.load()) return;
    if (!dialog && widgets && clock.elapsed() >= kDialogDelayMs) {
      dialog = std::make_unique<QProgressDialog>(
          job.label, job.cancellable ? CancelButtonText() : QString(), 0, 100, job.parent);
      dialog->setWindowModality(Qt::NonModal);
      // Reaching 100 neither hides nor resets the dialog; Run removes it itself.
      dialog->setAutoClose(false);
      dialog->setAutoReset(false);
      dialog->setMinimumDuration(0);
      if (!job.cancellable) dialog->setCancelButton(nullptr);
      QObject::connect(dialog.get(), &QProgressDialog::canceled,
                       [&progress] { progress.Cancel.store(true); });
      if (hold) hold->Allow(dialog.get());
      dialog->show();
    }
    if (dialog) {
      const int64_t total = progress.Total.load(), done = progress.Done.load();
      if (total <= 0) {
        // Range 0..0 shows a busy bar when the total is unknown.
        dialog->setRange(0, 0);
      } else {
        dialog->setRange(0, 100);
        // Done 30 of 120 gives 25; a done past the total is capped at 100.
        dialog->setValue(static_cast<int>(std::min<int64_t>(100, done * 100 / total)));
      }
    }
  });
  poll.start();
  while (!finished.load()) {
    loop.exec();
    // The loop also ends when the program quits; the job is then waited for.
    if (!finished.load() && QCoreApplication::closingDown()) break;
  }
  // Waits even after a quit, so the work never outlives what it captured.
  worker.join();
  poll.stop();
  dialog.reset();
  hold.reset();
  if (widgets) QApplication::restoreOverrideCursor();
  return result;
}
