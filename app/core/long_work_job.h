// What a long job is (see app/windows/long_work.h, which runs it) and what
// its progress dialog and messages say: the part of long work that the
// program's commands name without any window.
#pragma once
#include <QString>

class QWidget;

// What the progress dialog and the messages of long work say, in the
// language the windows are shown in.
enum class LongWorkText {
  Opening,
  Saving,
  Exporting,
  ChangingCanvas,
  Clipboard,
  // The crash-recovery file could not be written; "%1" is its path.
  RecoveryFailed,
};
QString LongWorkLabel(LongWorkText text);

// One long job as the commands describe it to LongWork::Run.
struct LongWorkJob {
  QString label;  // what the progress dialog says
  bool cancellable = false;
  bool hold = false;  // input waits until the job ends
  QWidget* parent = nullptr;
  // With hold: the mouse, the keys and a window's close box are not thrown
  // away but handed on, in their order, once no job holds the input; so a
  // command given meanwhile (stop, exit, close) acts between two jobs.
  bool keepInput = false;
};
