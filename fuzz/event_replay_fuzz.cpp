// Replay of an arbitrary event stream onto a document, at the replay scales
// 0.5, 1 and 2, locally or as a room member's stream through its permitted
// layers (see fuzz::ReplaySetup). The replay must stop or finish without
// harm, never touch a layer outside the permitted range, and leave a stream
// that EndReplay can cut.
#include <chrono>
#include <cstdlib>
#include <vector>

#include "engine/document_file.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/stroke.h"
#include "engine/window_surface.h"
#include "fuzz/support/fuzz_support.h"

namespace {

// Steps per input: every packet and every stroke point is one.
constexpr int kMaxSteps = 200000;
// A stream may take as long as its events take, without bound; the replay
// of one input stops after this long, so that only a single event slower
// than the rest of the run's time-out (10 s) is reported as slow.
constexpr auto kMaxReplay = std::chrono::seconds(2);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::UseFuzzBudget();
  const fuzz::ReplaySetup setup = fuzz::DecodeReplaySetup(data[0]);
  TPaper paper;
  TLayerRange range{setup.First, setup.Count};
  std::vector<std::vector<uint8_t>> before;
  if (setup.Room) {
    // A room's document is built by its set-up; the stream then only edits.
    if (!paper.Init("NONAME", 200, 150)) std::abort();
    for (int i = 1; i < 8; ++i) paper.Layers->AddLayer(lmMultiply);
    paper.SetNetwork(1);
    paper.Layers->FlowCache().SetSlotCount(4);
    for (int i = 0; i < 8; ++i)
      if (!range.Contains(i))
        before.push_back(EncodeLayerImage(paper.Layers->GetLayer(i)->LayerImage()));
  }
  TEventPacket events;
  events.SetScale(setup.Scale);
  events.Buffer.WriteBuffer(data + 1, static_cast<int32_t>(size - 1));
  TStroke stroke;
  MemoryWindowSurface window(64, 48);
  bool refresh = false;
  uint16_t code = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int step = 0; step < kMaxSteps; ++step) {
    if (!events.InStroke && std::chrono::steady_clock::now() - start > kMaxReplay) break;
    const int32_t at = events.Buffer.ReadPos();
    const bool inStroke = events.InStroke;
    if (!PlayEvent(paper, events, stroke, &window, refresh, code, setup.Room ? &range : nullptr))
      break;
    // A step that neither moved nor is inside a stroke waits for bytes that
    // will never come.
    if (events.Buffer.ReadPos() == at && !inStroke && !events.InStroke) break;
  }
  EndReplay(events);
  if (setup.Room) {
    if (!paper.IsInitialized() || paper.Layers->LayerCount() != 8) std::abort();
    size_t k = 0;
    for (int i = 0; i < 8; ++i)
      if (!range.Contains(i) &&
          EncodeLayerImage(paper.Layers->GetLayer(i)->LayerImage()) != before[k++])
        std::abort();
  }
  return 0;
}
