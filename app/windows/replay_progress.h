// While the heavy events of a replay follow one another (each one held
// beside the window), the replay's progress with its Stop button: shown once
// such a run has lasted half a second, gone when the replay ends. Its button
// answers through every hold, and the stop takes effect after the event
// under way.
#pragma once
#include <QElapsedTimer>
#include <QPointer>
#include <memory>

class LongWork;
class QProgressDialog;
class QWidget;
class TDrawWindow;

class TReplayProgress {
 public:
  static constexpr int kShowAfterMs = 500;
  // Heavy steps this far apart still follow one another.
  static constexpr int kRunGapMs = 300;

  TReplayProgress(LongWork& work, QWidget* parent);
  ~TReplayProgress();
  TReplayProgress(const TReplayProgress&) = delete;
  TReplayProgress& operator=(const TReplayProgress&) = delete;

  // Around each heavy step of the replay in w.
  void HeavyStepBegins(TDrawWindow& w);
  void HeavyStepEnded();
  // After each replay frame of w: the figure follows; the dialog goes once
  // the replay no longer runs or is to stop.
  void FrameEnded(TDrawWindow& w);

  // The dialog while it is shown (tests).
  QProgressDialog* Dialog() const { return dialog_.get(); }

 private:
  void Show(TDrawWindow& w);
  void Close();
  void CloseIfGone();
  void Update(TDrawWindow& w);

  LongWork& work_;
  QWidget* parent_ = nullptr;
  QElapsedTimer runStart_;
  QElapsedTimer sinceHeavy_;
  std::unique_ptr<QProgressDialog> dialog_;
  QPointer<TDrawWindow> doc_;     // the replay the dialog shows
  QPointer<TDrawWindow> runDoc_;  // the replay of the current run
};
