// The whole program's main window, wired as the program wires it, with its
// prompts answered by script and its settings in memory: for benchmarks
// that measure what the user's program does (its tick, its replay).
#pragma once
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <memory>

#include "app/main_file_host.h"
#include "app/main_window.h"
#include "app/core/prompts.h"
#include "platform/settings.h"

struct ProgramWindow {
  explicit ProgramWindow(const QString& recoveryFile) {
    MainWindowOptions o;
    o.prompts = &prompts;
    o.settings = &store;
    o.recoveryFile = recoveryFile;
    main = std::make_unique<TQVMain>(o);
    main->ForegroundQuery = [] { return true; };
    wiring = std::make_unique<ProgramWiring>(*main, store, prompts);
    wiring->Host().PlaybackScaleQuery = [] { return std::optional<double>(1.0); };
    main->resize(1280, 960);
    main->show();
    main->AppActivate();
  }
  ~ProgramWindow() {
    prompts.Answers = {true, true, true};
    main->close();
    wiring.reset();
    main.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  MemorySettingsStore store;
  ScriptedPrompts prompts;
  std::unique_ptr<TQVMain> main;
  std::unique_ptr<ProgramWiring> wiring;
};

// Runs the event loop for ms milliseconds, sleeping whenever it has nothing
// to do (the loop itself adds no work).
inline void RunEventLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}
