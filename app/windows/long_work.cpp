#include "app/windows/long_work.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <thread>

#include "app/core/localization.h"

namespace {

constexpr int kPollMs = 15;

// The button speaks the interface language, as every other button does.
QString CancelButtonText() {
  const QString& text = LocalizedTexts().TxtCancelButton;
  return text.isEmpty() ? QStringLiteral("Cancel") : text;
}

bool HaveWidgets() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

bool IsUserInput(QEvent::Type type) {
  switch (type) {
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
      return true;
    default:
      return false;
  }
}

// What is kept for later: the mouse, the keys, the shortcuts they made and
// a window's close box. The override question is answered again when its
// shortcut is kept; pen, touch, drops and menus asked for by a click are
// not repeated (the click is).
bool IsKept(QObject* receiver, const QEvent& event) {
  // The window system's close box; a widget closed by code meanwhile is
  // refused as before.
  if (event.type() == QEvent::Close) return receiver && receiver->isWindowType();
  static constexpr QEvent::Type kKept[] = {QEvent::MouseButtonPress,
                                           QEvent::MouseButtonRelease,
                                           QEvent::MouseButtonDblClick,
                                           QEvent::MouseMove,
                                           QEvent::Wheel,
                                           QEvent::KeyPress,
                                           QEvent::KeyRelease,
                                           QEvent::Shortcut};
  return std::find(std::begin(kKept), std::end(kKept), event.type()) != std::end(kKept);
}

constexpr size_t kMaxKept = 20000;
const QEvent::Type kFlushKept = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// Input that arrived while a job held the document, handed to the windows in
// its order once no job holds it any more. Between the hold's end and that
// moment new input queues behind it, so a button's release cannot overtake
// its press.
class LongWork::KeptInput : public QObject {
 public:
  ~KeptInput() override { StopWatching(); }
  void Keep(QObject* receiver, const QEvent& event) {
    if (queue_.size() >= kMaxKept && event.type() == QEvent::MouseMove) return;
    queue_.push_back({QPointer<QObject>(receiver), std::unique_ptr<QEvent>(event.clone())});
  }
  bool Waiting() const { return !queue_.empty(); }
  void HoldStarted() { ++holds_; }
  void HoldEnded() {
    --holds_;
    if (holds_ > 0 || queue_.empty()) return;
    Watch();
    QCoreApplication::postEvent(this, new QEvent(kFlushKept));
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() != kFlushKept) return QObject::event(event);
    Flush();
    return true;
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (holds_ > 0 || !IsUserInput(event->type())) return false;
    if (!IsKept(watched, *event)) return false;
    Keep(watched, *event);
    return true;
  }

 private:
  struct Kept {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
  };
  void Watch() {
    if (watching_) return;
    QCoreApplication::instance()->installEventFilter(this);
    watching_ = true;
  }
  void StopWatching() {
    if (!watching_) return;
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    watching_ = false;
  }
  void Flush() {
    // A job that started meanwhile holds it all again; its end flushes.
    if (holds_ > 0) return;
    StopWatching();
    // A hold that began and ended inside one of these sends watches again
    // and posts its own flush: the rest is left to it, or the filter would
    // keep each event sent here once more, for ever.
    while (!queue_.empty() && holds_ == 0 && !watching_) {
      Kept next = std::move(queue_.front());
      queue_.pop_front();
      if (next.receiver) QCoreApplication::sendEvent(next.receiver, next.event.get());
    }
  }

  std::deque<Kept> queue_;
  int holds_ = 0;
  bool watching_ = false;
};

namespace {

// Keeps the user's input away from every window but the progress dialog
// (and the one that always answers): dropped, or kept for later.
class InputHold : public QObject {
 public:
  InputHold(QWidget* live, std::function<void(QObject*, const QEvent&)> keep)
      : live_(live), keep_(std::move(keep)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~InputHold() override { QCoreApplication::instance()->removeEventFilter(this); }
  void Allow(QWidget* widget) { allowed_ = widget; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!IsUserInput(event->type())) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    for (QWidget* open : {allowed_.data(), live_.data()}) {
      if (!open) continue;
      if (widget && (widget == open || open->isAncestorOf(widget))) return false;
      // The window system hands input to the window before its widgets.
      if (watched->isWindowType() && watched == open->window()->windowHandle()) return false;
    }
    if (keep_ && IsKept(watched, *event)) keep_(watched, *event);
    if (event->type() == QEvent::Close) event->ignore();
    return true;
  }

 private:
  QPointer<QWidget> allowed_;
  QPointer<QWidget> live_;
  std::function<void(QObject*, const QEvent&)> keep_;
};

}  // namespace

bool LongWork::Run(const Job& job, TFileProgress& progress, const std::function<bool()>& work) {
  ++running_;
  struct Leave {
    int& count;
    ~Leave() { --count; }
  } leave{running_};

  const bool widgets = HaveWidgets();
  if (widgets) QApplication::setOverrideCursor(job.hold ? Qt::WaitCursor : Qt::BusyCursor);
  std::unique_ptr<InputHold> hold;
  if (job.hold) {
    // Every hold, kept or not, delays what an earlier one kept.
    if (!kept_ && widgets) kept_ = std::make_unique<KeptInput>();
    if (kept_) kept_->HoldStarted();
    std::function<void(QObject*, const QEvent&)> keep;
    if (job.keepInput && widgets)
      keep = [kept = kept_.get()](QObject* receiver, const QEvent& event) {
        kept->Keep(receiver, event);
      };
    hold = std::make_unique<InputHold>(Live.data(), std::move(keep));
  }
  const bool counted = job.hold && kept_;

  if (Watch) Watch(progress);

  QEventLoop loop;
  std::atomic<bool> finished{false};
  bool result = false;
  std::thread worker([&] {
    try {
      result = work();
    } catch (...) {
      result = false;
    }
    finished.store(true);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });

  std::unique_ptr<QProgressDialog> dialog;
  QElapsedTimer clock;
  clock.start();
  QTimer poll;
  poll.setInterval(kPollMs);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (Watch) Watch(progress);
    if (finished.load()) return;
    if (!dialog && widgets && clock.elapsed() >= kDialogDelayMs) {
      dialog = std::make_unique<QProgressDialog>(
          job.label, job.cancellable ? CancelButtonText() : QString(), 0, 100, job.parent);
      dialog->setWindowModality(Qt::NonModal);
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
        dialog->setRange(0, 0);
      } else {
        dialog->setRange(0, 100);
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
  worker.join();
  poll.stop();
  dialog.reset();
  hold.reset();
  if (counted) kept_->HoldEnded();
  if (widgets) QApplication::restoreOverrideCursor();
  return result;
}

LongWork::LongWork() = default;
LongWork::~LongWork() = default;

bool LongWork::InputWaiting() const {
  return kept_ && kept_->Waiting();
}
