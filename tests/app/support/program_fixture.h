// A program-state object without a main window: windows, dialogs and the
// room are tested with this and a document.
#pragma once
#include <QWidget>
#include <memory>
#include <vector>

#include "app/windows/draw_window.h"
#include "app/core/program_state.h"
#include "app/core/prompts.h"
#include "app/windows/long_work.h"
#include "platform/settings.h"

class FakeProgramHost : public ProgramHost {
 public:
  Document* ActiveDocument() const override { return active ? &active->State() : document; }
  std::vector<Document*> Documents() const override {
    std::vector<Document*> out;
    for (TDrawWindow* w : windows) out.push_back(&w->State());
    if (document) out.push_back(document);
    return out;
  }
  void SetTickMode(bool on) override { tickRequests += on ? 1 : 0; }
  bool Closing() const override { return closing; }
  bool IsForeground() const override { return foreground; }
  QWidget* Frame() override { return &frame; }
  LongWork& Work() override { return work; }

  TDrawWindow* active = nullptr;
  std::vector<TDrawWindow*> windows;
  // A document shown by no window, active while no window is.
  Document* document = nullptr;
  int tickRequests = 0;
  bool closing = true;  // drawing windows close without asking
  bool foreground = true;
  QWidget frame;
  LongWork work;
};

struct ProgramFixture {
  FakeProgramHost host;
  MemorySettingsStore settings;
  ScriptedPrompts prompts;
  ProgramState program{host, settings, prompts};
  std::vector<std::unique_ptr<TDrawWindow>> owned;

  // A drawing window with a blank document of the size, made active.
  TDrawWindow& NewDocument(int32_t width, int32_t height) {
    owned.push_back(TDrawWindow::NewCanvas(program, width, height));
    TDrawWindow* w = owned.back().get();
    host.windows.push_back(w);
    host.active = w;
    return *w;
  }

  // A drawing window the fake frame owns, made active, that leaves the
  // host's list when it goes: how the frame makes room documents.
  TDrawWindow* MakeFramedWindow() {
    auto* w = new TDrawWindow(program, &host.frame);
    host.windows.push_back(w);
    host.active = w;
    QObject::connect(w, &QObject::destroyed, &host.frame, [this, w] {
      std::erase(host.windows, w);
      if (host.active == w) host.active = nullptr;
    });
    return w;
  }
};
