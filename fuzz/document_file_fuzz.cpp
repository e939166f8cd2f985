// The document file reader. Every input must open without harm; one that
// opens with its layers must also survive a save and a second open with the
// same layers, events and flags.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/document_file.h"
#include "engine/event_packet.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "fuzz/support/fuzz_support.h"

namespace {

// Saving codes every pixel; past this the round trip costs more than a fuzz
// input may (the open alone is still checked).
constexpr int64_t kRoundTripPixels = int64_t{2} << 20;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "round trip differs: %s\n", what);
  std::abort();
}

std::vector<uint8_t> StreamBytes(const TEventPacket& e) {
  const uint8_t* p = e.Buffer.Memory();
  return std::vector<uint8_t>(p, p + e.Buffer.DataSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseFuzzBudget();
  const auto path = fuzz::WriteScratch("in.wpb", data, size);
  TPaper first;
  TEventPacket firstEvents;
  const TWpbLoadResult r1 = LoadFromFile(first, path, firstEvents);
  if (!r1.Loaded || !first.IsInitialized()) return 0;
  const TLayerMng& a = *first.Layers;
  if (int64_t{first.Width()} * first.Height() * a.LayerCount() > kRoundTripPixels) return 0;

  const auto saved = fuzz::Scratch() / "saved.wpb";
  Check(SaveToFile(first, saved, firstEvents), "the save failed");
  TPaper second;
  TEventPacket secondEvents;
  const TWpbLoadResult r2 = LoadFromFile(second, saved, secondEvents);
  Check(r2.Loaded && second.IsInitialized(), "the saved file does not open");
  // The first open's warning is told once; the saved file carries its
  // outcome in the flag, so a broken history reads as broken again.
  Check(second.EventBroken == first.EventBroken, "EventBroken");
  Check(r2.Warning == TWpbWarning::None || first.EventBroken, "a new warning");
  const TLayerMng& b = *second.Layers;
  Check(second.Width() == first.Width() && second.Height() == first.Height(), "size");
  Check(b.LastIndex() == a.LastIndex(), "layer count");
  Check(b.CurrentLayer() == a.CurrentLayer(), "current layer");
  Check(b.PaperColor() == a.PaperColor(), "paper colour");
  for (int i = 0; i <= a.LastIndex(); ++i) {
    Check(a.GetMode(i) == b.GetMode(i), "mode");
    Check(a.GetOpacity(i) == b.GetOpacity(i), "opacity");
    Check(a.GetVisible(i) == b.GetVisible(i), "visible");
    Check(EncodeLayerImage(a.GetLayer(i)->LayerImage()) ==
              EncodeLayerImage(b.GetLayer(i)->LayerImage()),
          "pixels");
  }
  // The second open appends evClearUndo behind a sound tail again.
  std::vector<uint8_t> want = StreamBytes(firstEvents);
  std::vector<uint8_t> got = StreamBytes(secondEvents);
  if (!want.empty() && !first.EventBroken) {
    TEventPacket extra;
    extra.AddClearUndo();
    const std::vector<uint8_t> mark = StreamBytes(extra);
    want.insert(want.end(), mark.begin(), mark.end());
  }
  Check(got == want, "events");
  return 0;
}
