#include "app/windows/replay_progress.h"

#include <QAction>
#include <QProgressDialog>
#include <QWidget>

#include "app/windows/draw_window.h"
#include "app/core/localization.h"
#include "app/windows/long_work.h"
#include "engine/numeric.h"

TReplayProgress::TReplayProgress(LongWork& work, QWidget* parent) : work_(work), parent_(parent) {}

TReplayProgress::~TReplayProgress() {
  Close();
}

void TReplayProgress::HeavyStepBegins(TDrawWindow& w) {
  CloseIfGone();
  if (!sinceHeavy_.isValid() || sinceHeavy_.elapsed() > kRunGapMs || runDoc_ != &w) {
    runStart_.start();
    runDoc_ = &w;
  }
  if (!dialog_ && runStart_.elapsed() >= kShowAfterMs && !w.State().StopReq) Show(w);
  if (dialog_ && doc_ == &w) Update(w);
}

void TReplayProgress::HeavyStepEnded() {
  sinceHeavy_.start();
}

void TReplayProgress::FrameEnded(TDrawWindow& w) {
  CloseIfGone();
  if (!dialog_ || doc_ != &w) return;
  // A stop asked for ends the replay after this frame's step.
  if (!w.State().Replaying || w.State().StopReq) {
    Close();
    return;
  }
  Update(w);
}

void TReplayProgress::Show(TDrawWindow& w) {
  doc_ = &w;
  // The button says what the Show menu's item says.
  QString stop;
  if (parent_)
    if (auto* item = parent_->findChild<QAction*>("EventStopItem")) stop = item->text();
  dialog_ =
      std::make_unique<QProgressDialog>(LocalizedTexts().TxtPlayingImported, stop, 0, 100, parent_);
  dialog_->setObjectName("ReplayProgress");
  dialog_->setWindowModality(Qt::NonModal);
  dialog_->setAutoClose(false);
  dialog_->setAutoReset(false);
  dialog_->setMinimumDuration(0);
  QObject::connect(dialog_.get(), &QProgressDialog::canceled, dialog_.get(),
                   [doc = doc_, dialog = dialog_.get()] {
                     if (doc && doc->State().Replaying) doc->State().StopReq = true;
                     dialog->hide();
                   });
  work_.Live = dialog_.get();
  dialog_->show();
}

void TReplayProgress::Close() {
  if (!dialog_) return;
  if (work_.Live == dialog_.get()) work_.Live = nullptr;
  dialog_.reset();
  doc_ = nullptr;
}

void TReplayProgress::CloseIfGone() {
  // The replayed picture was closed between two steps: nothing is left to
  // stop, and the dialog must not go on letting input through.
  if (dialog_ && !doc_) Close();
}

void TReplayProgress::Update(TDrawWindow& w) {
  TEventPacket& stream = w.State().OwnStream();
  dialog_->setValue(TruncI(stream.GetProgress()));
}
