// LongWork: runs one long job (a file read or written, a canvas step) on a
// thread of its own while this thread keeps the event loop going, so the
// windows go on painting and answering. The caller waits for the result as
// if the job had run inline, and gets exactly what it would have got.
//
// The busy cursor shows at once; a progress dialog follows when the job is
// not done within kDialogDelayMs, its percentage from the job's TFileProgress
// (rows done of rows in all), with a Cancel button when the job can stop
// early. A held job also keeps every input away from the program's windows
// (pen, mouse, keys, closing) until it ends: it changes a document that the
// windows would otherwise read or edit meanwhile. The input is dropped, or
// (keepInput) handed on once no job holds it.
#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/core/long_work_job.h"
#include "engine/document_file.h"

class LongWork {
 public:
  static constexpr int kDialogDelayMs = 500;

  using Job = LongWorkJob;

  LongWork();
  ~LongWork();
  LongWork(const LongWork&) = delete;
  LongWork& operator=(const LongWork&) = delete;

  // Runs work(progress) beside the window and returns its result; false too
  // when it threw. progress may be shared with work's own reads and writes.
  bool Run(const Job& job, TFileProgress& progress, const std::function<bool()>& work);

  // Called on this thread every few milliseconds while a job runs, and once
  // before it starts: tests cancel a job or act on the windows from here.
  std::function<void(TFileProgress&)> Watch;

  // A job is running (jobs may nest: one started from inside another's wait
  // ends first).
  bool Running() const { return running_ > 0; }
  // Input kept during a hold waits to be handed on.
  bool InputWaiting() const;

  // A window that keeps answering through every hold (a replay's progress
  // with its Stop button).
  QPointer<QWidget> Live;

 private:
  class KeptInput;
  int running_ = 0;
  std::unique_ptr<KeptInput> kept_;
};
