/*
 * Tests that a recorded stream of edits replays onto a fresh document with the same result. A
 * Session applies each edit to its own TPaper and appends the matching packet to a TEventPacket.
 * PlayEvent, ReplayAll or ReplayHeadless then read those bytes onto a new document, and
 * ExpectSameDocument compares layers, undo counts and the composite. Other tests feed streams byte
 * by byte, cut short, scaled, limited to a layer range, built by hand or randomly damaged. They
 * check where the read position stops, whether a stroke is still open and what the document holds,
 * and they also cover EndReplay and IsHeavyStep on built packets.
 */
#include "engine/event_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "engine/channel.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/selection.h"
#include "engine/stroke.h"
#include "engine/window_surface.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One pen sample: position and pressure, handed both to the recorder and to the live document.
struct Sample {
  float X = 0, Y = 0, P = 0;
};

// Packs the channels as 0xRRGGBB in the low 24 bits with the top byte zero, so Rgb(0x10, 0xA0,
// 0x40) is 0x10A040.
TPixel Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return (TPixel{r} << 16) | (TPixel{g} << 8) | b;
}

// A document driven the way the program's commands drive it: each change is
// appended to the stream just before it is applied through the document and
// layer-stack operations; the user's strokes are drawn from exactly the
// values their packets carry.
class Session {
 public:
  // The live document every helper edits directly; replays are compared against it.
  TPaper Doc;
  // The recorded stream; each helper appends to it before applying the edit.
  TEventPacket Events;
  // One brush shared by all strokes and lines, so settings made on it carry over to later strokes
  // until changed.
  TStroke Brush;
  // Surface that strokes, lines and Show paint into, 160 by 120 whatever the paper size.
  MemoryWindowSurface Window{160, 120};

  void NewPaper(int w, int h) {
    // Recorded before Init; a failed ASSERT here only leaves this helper, not the calling test.
    Events.AddNewPaper(w, h);
    ASSERT_TRUE(Doc.Init("NONAME", w, h));
  }
  void Stroke(TBrushKind kind, std::vector<Sample> samples) {
    // The samples are taken by value and adjusted in place by ApplyRecordedPoint, so recorder and
    // document both see the adjusted values; samples must hold at least one entry because
    // samples[0] is read unconditionally.
    Brush.SetKind(kind);
    ApplyRecordedSettings(Brush);
    for (Sample& s : samples) ApplyRecordedPoint(s.X, s.Y, s.P);
    // The first sample opens the stroke on both sides; each later one is recorded and drawn in
    // turn, so a two-sample tap gives one StrokeTo.
    Events.AddStrokeBegin(Brush, samples[0].X, samples[0].Y, samples[0].P);
    Doc.BeginStroke(Brush, samples[0].X, samples[0].Y, samples[0].P);
    for (size_t i = 1; i < samples.size(); ++i) {
      Events.AddStrokePoint(samples[i].X, samples[i].Y, samples[i].P);
      Doc.StrokeTo(Brush, &Window, samples[i].X, samples[i].Y, samples[i].P);
    }
    Events.AddStrokeEnd();
    TPaperRect r;
    // EndStroke reports the touched area in r, which is not used here.
    Doc.EndStroke(Brush, &Window, r);
  }
  void Line(int x1, int y1, int x2, int y2) {
    // Settings are applied before AddLine so the brush written into the packet is the one DrawLine
    // uses.
    ApplyRecordedSettings(Brush);
    Events.AddLine(Brush, x1, y1, x2, y2);
    Doc.DrawLine(Brush, &Window, x1, y1, x2, y2);
  }
  TLayerMng& L() { return *Doc.Layers; }
  // Recomposes only the given rectangle and paints it to the window, the way an edit's refresh
  // does.
  void Show(int x, int y, int w, int h) {
    Doc.RecompositeRect(x, y, w, h);
    Doc.PaintRect(&Window, x, y, w, h);
  }
  void FillRect(int l, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Events.AddFillRect(l, x, y, w, h, r, g, b);
    // The undo rectangle is pushed before the fill so it holds the pixels from before the edit; an
    // Undo on this layer restores them.
    L().PushUndoRect(l, x, y, w, h);
    L().FillRect(l, x, y, w, h, Rgb(r, g, b));
    Show(x, y, w, h);
  }
  void EraseRect(int l, int x, int y, int w, int h) {
    Events.AddEraseRect(l, x, y, w, h);
    L().PushUndoRect(l, x, y, w, h);
    L().ClearRect(l, x, y, w, h);
    Show(x, y, w, h);
  }
  void Polygon(int l, std::vector<TPoint> pts, bool erase, TPixel colour = 0) {
    std::vector<EventPoint> ev;
    // The recorder takes EventPoint while the layer stack takes TPoint; the same coordinates go to
    // both.
    for (TPoint p : pts) ev.push_back({p.X, p.Y});
    if (erase)
      Events.AddErasePolygon(l, ev);
    else
      Events.AddFillPolygon(l, ev, colour >> 16, colour >> 8, colour);
    int32_t x = 0, y = 0, w = 0, h = 0;
    // PointsBounds gives the box the undo step saves and the area shown; the fill or erase itself
    // works from pts and the document's selection.
    PointsBounds(pts, x, y, w, h);
    L().PushUndoRect(l, x, y, w, h);
    if (erase)
      L().ErasePolygon(l, *Doc.Selection, pts);
    else
      L().FillPolygon(l, *Doc.Selection, pts, colour);
    Show(x, y, w, h);
  }
  void Undo(int l) {
    // The undo is recorded even when the layer has nothing to undo; only a reported area is shown.
    Events.AddUndo(l);
    int x = 0, y = 0, w = 0, h = 0;
    if (L().Undo(l, x, y, w, h)) Show(x, y, w, h);
  }
  template <class Edit>
  void Whole(int l, Edit edit) {
    // Saves the whole layer as one undo step before the edit runs; the caller records the event
    // itself beforehand, since the kind of edit is unknown here.
    L().PushUndoFull(l);
    edit();
  }
  void ClearUndo() {
    Events.AddClearUndo();
    // Drops the undo of every layer, recorded so the replay drops it at the same point.
    L().ClearAllUndo();
  }
};

// Replays every byte of `events` onto `doc`; the number of steps.
int ReplayAll(TPaper& doc, TEventPacket& events, TStroke& brush, WindowSurface* wnd = nullptr,
              const TLayerRange* permitted = nullptr) {
  // Stops when PlayEvent reports the end, or when a step read nothing while no stroke was open,
  // which means the packet is not complete yet; the final call is counted in steps.
  bool refresh = false;
  uint16_t code = 0;
  int steps = 0;
  while (true) {
    const int32_t pos = events.Buffer.ReadPos();
    // Sampled before the call: a step inside an open stroke may leave the read position unchanged
    // and must not be taken for waiting.
    const bool inStroke = events.InStroke;
    const bool more = PlayEvent(doc, events, brush, wnd, refresh, code, permitted);
    ++steps;
    if (!more) break;
    // A step that asks for refresh gets a full recomposition before the next one, as a window
    // replay would do.
    if (refresh) doc.RecompositeAll();
    if (events.Buffer.ReadPos() == pos && !inStroke) break;  // waiting for bytes
  }
  return steps;
}

TEventPacket StreamOf(const Bytes& b) {
  TEventPacket e;
  // The bytes are written into the packet's buffer and reading starts at its beginning.
  e.Buffer.WriteBuffer(b.data(), int32_t(b.size()));
  return e;
}

Bytes Content(const TEventPacket& e) {
  // Copies from the start of the buffer up to its data size, so bytes already read are included.
  return Bytes(e.Buffer.Memory(), e.Buffer.Memory() + e.Buffer.DataSize());
}

std::vector<TPixel> Pixels(const TBlockImage& image) {
  std::vector<TPixel> px;
  // Row by row, so two images compare equal only with the same pixels in the same places.
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) px.push_back(image.GetPixel(x, y));
  return px;
}

void ExpectSameDocument(TPaper& a, TPaper& b) {
  // Sizes and layer counts are asserted first because the loops below index both documents by
  // them.
  ASSERT_TRUE(a.IsInitialized());
  ASSERT_TRUE(b.IsInitialized());
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  ASSERT_EQ(a.Layers->LastIndex(), b.Layers->LastIndex());
  EXPECT_EQ(a.Layers->CurrentLayer(), b.Layers->CurrentLayer());
  EXPECT_EQ(a.Layers->PaperColor(), b.Layers->PaperColor());
  for (int i = 0; i <= a.Layers->LastIndex(); ++i) {
    SCOPED_TRACE(testing::Message() << "layer " << i);
    const TLayer& la = *a.Layers->GetLayer(i);
    const TLayer& lb = *b.Layers->GetLayer(i);
    EXPECT_EQ(la.Mode(), lb.Mode());
    EXPECT_EQ(la.Opacity(), lb.Opacity());
    EXPECT_EQ(la.Visible(), lb.Visible());
    EXPECT_EQ(la.UndoCount(), lb.UndoCount());
    EXPECT_TRUE(Pixels(la.LayerImage()) == Pixels(lb.LayerImage()));
  }
  // Both are recomposed before the comparison so a deferred or partial composition on either side
  // does not decide the result.
  a.RecompositeAll();
  b.RecompositeAll();
  // One TPixel per paper pixel; the comparison assumes the composite bits are laid out as Width
  // times Height.
  const int n = a.Width() * a.Height();
  EXPECT_TRUE(std::equal(a.Composite.GetBits(), a.Composite.GetBits() + n, b.Composite.GetBits()));
}

std::vector<Sample> Wiggle(float x, float y, int n, float dx, float dy) {
  // Step i sits at (x + dx*i + (i*7)%5, y + dy*i + (i*3)%4) with pressure cycling 0.2, 0.4, 0.6,
  // 0.8 and 0 on the last sample; for example i = 2 gives (x + 2dx + 4, y + 2dy + 2) at 0.6.
  std::vector<Sample> s;
  for (int i = 0; i < n; ++i)
    s.push_back({x + dx * i + float((i * 7) % 5), y + dy * i + float((i * 3) % 4),
                 i + 1 == n ? 0.0f : 0.2f + 0.6f * float(i % 4) / 3.0f});
  return s;
}

// A session touching every event the program records.
void RecordEverything(Session& s) {
  // Layer indices below follow the stack as it stands at each point: layer 3 exists only after
  // DuplicateLayer(1), and indices shift after MoveLayer, MergeDown and DeleteLayer.
  s.NewPaper(180, 140);
  // Events without a Session helper are recorded by hand and then applied through the layer stack
  // in the same order.
  s.Events.AddPaperColor(0xF0, 0xE8, 0xD0);
  s.L().SetPaperColor(Rgb(0xF0, 0xE8, 0xD0));
  TStroke& b = s.Brush;
  b.SetColor(0x2060A0);
  b.SetWidth(7.3f);
  b.SetMinSize(30);
  b.SetGamma(1.7f);
  b.SetIfSize(true);
  b.SetIfTransparency(true);
  s.Stroke(bkPen, Wiggle(10, 10, 25, 6, 4));
  // Edge is turned on only after the first stroke, so the tap that follows is recorded with it and
  // every later stroke keeps it.
  b.SetIfEdge(true);
  // Two samples at the same place, pressure 1 then 0, so the stroke has a single StrokeTo of zero
  // length.
  s.Stroke(bkPen, {{50, 50, 1}, {50, 50, 0}});  // a tap

  s.Events.AddNewLayer(lmMultiply);
  s.L().AddLayer(lmMultiply);
  b.SetLayerIndex(1);
  b.SetColor(0xC03010);
  b.SetEffect(60);
  b.SetEnv(40);
  b.SetSpeed(55);
  s.Stroke(bkWc, Wiggle(20, 100, 30, 5, -2));
  s.Stroke(bkWc, Wiggle(150, 20, 20, -4, 5));
  b.SetLayerIndex(0);
  b.SetWidth(9);
  s.Stroke(bkBlur, Wiggle(5, 60, 20, 8, 1));
  s.Stroke(bkBlur2, Wiggle(90, 5, 18, 1, 7));
  s.Stroke(bkErase, Wiggle(30, 30, 12, 5, 5));
  b.SetKind(bkPen);
  b.SetLayerIndex(1);
  s.Line(0, 139, 179, 0);

  s.FillRect(1, 100, 80, 50, 40, 0x10, 0xA0, 0x40);
  s.EraseRect(1, 110, 90, 20, 10);
  s.Polygon(0, {{10, 10}, {80, 20}, {40, 90}}, false, Rgb(1, 2, 3));
  s.Polygon(1, {{120, 60}, {170, 70}, {150, 130}, {100, 110}}, true);
  s.Undo(0);
  s.Undo(1);

  s.Events.AddNewLayer(lmAdd);
  s.L().AddLayer(lmAdd);
  s.Events.AddFillLayer(2, 0x20, 0x10, 0x08);
  // A whole-layer fill with no selection is recorded as evFillLayer and saved as a full-layer undo
  // step.
  s.Whole(2, [&] { s.L().FillSelection(nullptr, 2, Rgb(0x20, 0x10, 0x08)); });
  b.SetLayerIndex(2);
  s.Stroke(bkPen, Wiggle(60, 60, 15, 3, 3));
  s.Events.AddLayerOpacity(2, 140);
  s.L().SetOpacity(2, 140);
  s.Events.AddLayerMode(2, lmSubtract);
  s.L().SetMode(2, lmSubtract);
  s.Events.AddOffsetLayer(1, 7, -5);
  s.Whole(1, [&] { s.L().Offset(1, 7, -5); });
  s.Events.AddLayerMirror(1);
  s.Whole(1, [&] { s.L().Mirror(1); });
  s.Events.AddLayerUpsideDown(0);
  s.Whole(0, [&] { s.L().UpsideDown(0); });
  s.Events.AddLayerRot180(2);
  s.Whole(2, [&] { s.L().Rotate180(2); });
  s.Events.AddLayerNegaposi(1);
  s.Whole(1, [&] { s.L().NegaPosi(1); });
  s.Events.AddCopyLayer(1);
  s.L().DuplicateLayer(1);
  s.Events.AddClearLayer(3);
  s.Whole(3, [&] { s.L().ClearLayer(3); });
  // Undoes the ClearLayer just done on the duplicate, bringing its copied pixels back.
  s.Undo(3);
  s.Events.AddMoveLayer(3, 0);
  s.L().MoveLayer(3, 0);
  s.Events.AddLayerVisible(2, false);
  s.L().SetVisible(2, 0);
  s.Events.AddLayerSolo(1);
  s.L().ToggleSolo(1);
  // Solo is toggled twice, so the layers end as they were but both events are in the stream.
  s.Events.AddLayerSolo(1);
  s.L().ToggleSolo(1);
  s.Events.AddClearLayerUndo(1);
  s.L().ClearUndo(1);
  s.Events.AddSelectLayer(1);
  s.L().SelectLayer(1);

  s.Events.AddCombLower(2);
  s.L().MergeDown(2);
  s.ClearUndo();
  s.Events.AddDeleteLayer(0);
  s.L().DeleteLayer(0);
  s.Events.AddNewLayer(lmMultiply);
  s.L().AddLayer(lmMultiply);
  b.SetLayerIndex(2);
  b.SetKind(bkPen);
  s.Stroke(bkPen, Wiggle(10, 120, 20, 8, -3));

  // Each paper-wide change is followed by ClearUndo, so undo steps saved at the old size are
  // dropped on both sides.
  s.Events.AddPaperResize(200, 130, 5);
  ASSERT_TRUE(s.Doc.ResizeCanvas(200, 130, 5));
  s.ClearUndo();
  s.Events.AddRotateRight();
  ASSERT_TRUE(s.Doc.Rotate90(true));
  s.ClearUndo();
  s.Events.AddPaperResolution(100, 150);
  ASSERT_TRUE(s.Doc.Resample(100, 150));
  s.ClearUndo();
  s.Events.AddRotateLeft();
  ASSERT_TRUE(s.Doc.Rotate90(false));
  s.ClearUndo();
  s.Events.AddVFlip();
  s.L().UpsideDownVisible();
  s.Events.AddHFlip();
  s.L().MirrorVisible();
  s.Events.AddRotate180();
  s.L().Rotate180Visible();
  s.Events.AddNegaPosi();
  s.L().NegaPosiVisible();
  s.ClearUndo();
  b.SetLayerIndex(0);
  s.Stroke(bkBlur2, Wiggle(10, 10, 10, 9, 4));
  s.Events.AddCombine();
  s.L().MergeVisible();
  s.ClearUndo();
  b.SetLayerIndex(0);
  // A watercolour stroke that is undone, then a pen stroke on the same path, checks that the
  // undone stroke leaves nothing behind in the replay.
  s.Stroke(bkWc, Wiggle(70, 20, 15, -3, 4));
  s.Undo(0);
  s.Stroke(bkPen, Wiggle(70, 20, 15, -3, 4));
}

}  // namespace

TEST(EventReplay, ReplayedDocumentEqualsTheRecordedOne) {
  Session s;
  RecordEverything(s);
  s.Doc.RecompositeAll();
  const Bytes stream = Content(s.Events);
  // A guard that the recording is not trivially short before it is replayed.
  ASSERT_GT(stream.size(), 500u);

  TEventPacket events = StreamOf(stream);
  // The end mark is added only to the replayed copy, so stream.size() is exactly where it begins.
  events.AddEndMark();
  TPaper copy;
  TStroke brush;
  MemoryWindowSurface window(160, 120);
  ReplayAll(copy, events, brush, &window);
  // PlayEvent does not move past an end mark, so the read position is its start.
  EXPECT_EQ(events.Buffer.ReadPos(), int32_t(stream.size()));  // stopped at the end mark
  ExpectSameDocument(s.Doc, copy);
}

// A replay with nothing shown ends as a shown one: the same layers, and the
// picture composed once at the end equals the one the window's steps
// composed piece by piece.
TEST(EventReplay, HeadlessReplayEqualsAShownOne) {
  Session s;
  RecordEverything(s);
  const Bytes stream = Content(s.Events);

  TEventPacket shownEvents = StreamOf(stream);
  shownEvents.AddEndMark();
  TPaper shown;
  TStroke shownBrush;
  MemoryWindowSurface window(160, 120);
  ReplayAll(shown, shownEvents, shownBrush, &window);

  TEventPacket events = StreamOf(stream);
  events.AddEndMark();
  TPaper headless;
  TStroke brush;
  // ReplayHeadless runs the whole stream with no window and reports the last code, whether it
  // stopped waiting for bytes, and how many packets it applied.
  const THeadlessReplay run = ReplayHeadless(headless, events, brush);
  EXPECT_EQ(run.Code, evEndMark);
  EXPECT_FALSE(run.Waiting);
  EXPECT_GT(run.Packets, 50);
  EXPECT_EQ(events.Buffer.ReadPos(), int32_t(stream.size()));
  // When the caller did not defer composition, the headless replay leaves it undeferred.
  EXPECT_FALSE(headless.CompositionDeferred());
  ASSERT_EQ(headless.Width(), shown.Width());
  ASSERT_EQ(headless.Height(), shown.Height());
  const int n = shown.Width() * shown.Height();
  // Compared before ExpectSameDocument, which recomposes both sides first; here the headless
  // result must already match as it came back.
  EXPECT_TRUE(std::equal(shown.Composite.GetBits(), shown.Composite.GetBits() + n,
                         headless.Composite.GetBits()));
  ExpectSameDocument(shown, headless);
}

// Bytes that run out inside a packet stop a headless replay (no wait for
// more), and what was applied is composed.
TEST(EventReplay, HeadlessReplayStopsWhereBytesRunOut) {
  TEventPacket e;
  e.AddNewPaper(40, 30);
  e.AddFillRect(0, 2, 2, 10, 10, 1, 2, 3);
  TEventPacket more;
  more.AddFillRect(0, 20, 2, 10, 10, 4, 5, 6);
  // Only the first 5 bytes of the second fill are appended, so its packet is incomplete.
  e.Buffer.WriteBuffer(more.Buffer.Memory(), 5);
  TPaper doc;
  TStroke brush;
  const THeadlessReplay run = ReplayHeadless(doc, e, brush);
  EXPECT_TRUE(run.Waiting);
  // The new paper and the first fill are applied; the half packet is not counted.
  EXPECT_EQ(run.Packets, 2);
  ASSERT_TRUE(doc.IsInitialized());
  // Composite pixels are opaque: the fill's 0x010203 reads back with 0xFF on top.
  EXPECT_EQ(doc.Composite.GetPixel(5, 5), 0xFF010203u);
  // Outside the first fill the paper's default white shows, since the cut-off fill was never
  // applied.
  EXPECT_EQ(doc.Composite.GetPixel(25, 5), 0xFFFFFFFFu);

  // A deferring caller keeps its deferral: nothing is composed yet.
  TEventPacket again;
  again.AddNewPaper(40, 30);
  again.AddFillRect(0, 2, 2, 10, 10, 1, 2, 3);
  again.AddEndMark();
  TPaper later;
  // With deferral set before the replay, the replay leaves it set and composes nothing.
  later.DeferComposition(true);
  ReplayHeadless(later, again, brush);
  EXPECT_TRUE(later.CompositionDeferred());
  EXPECT_EQ(later.Composite.GetPixel(5, 5), 0xFFFFFFFFu);
  later.DeferComposition(false);
  // Turning deferral off composes what the replay applied.
  EXPECT_EQ(later.Composite.GetPixel(5, 5), 0xFF010203u);
}

TEST(EventReplay, ByteByByteEqualsWhole) {
  Session s;
  RecordEverything(s);
  const Bytes stream = Content(s.Events);

  // No end mark here, so ReplayAll stops by waiting once all bytes are read.
  TEventPacket whole = StreamOf(stream);
  TPaper a;
  TStroke brushA;
  ReplayAll(a, whole, brushA);
  EXPECT_EQ(whole.Buffer.ReadPos(), int32_t(stream.size()));

  TEventPacket piecemeal;
  TPaper b;
  TStroke brushB;
  for (uint8_t byte : stream) {
    // One byte at a time, with a replay after each, so every packet is first seen incomplete.
    piecemeal.Buffer.WriteByte(byte);
    const int32_t before = piecemeal.Buffer.ReadPos();
    ReplayAll(b, piecemeal, brushB);
    // A step either took a whole packet or nothing at all.
    if (piecemeal.Buffer.ReadPos() != before && !piecemeal.InStroke) {
      // Outside a stroke, any step that advanced must have reached the last byte written, since
      // nothing beyond it exists yet.
      ASSERT_EQ(piecemeal.Buffer.ReadPos(), piecemeal.Buffer.DataSize());
    }
  }
  // After the last byte every packet has been read and no stroke is left open.
  EXPECT_EQ(piecemeal.Buffer.ReadPos(), int32_t(stream.size()));
  ExpectSameDocument(a, b);
}

TEST(EventReplay, StrokeStepsAndWaits) {
  TEventPacket rec;
  rec.AddNewPaper(64, 64);
  TStrokeSettings pen;
  pen.SetWidth(3);
  pen.SetGamma(1);
  // Width 3 and gamma 1 are the only settings changed from the defaults.
  rec.AddStrokeBegin(pen, 10, 10, 0.5f);
  rec.AddStrokePoint(30, 30, 0.8f);
  rec.AddStrokeEnd();
  rec.AddSelectLayer(0);
  const Bytes all = Content(rec);

  TPaper doc;
  TStroke brush;
  bool refresh = true;
  uint16_t code = 1234;
  // The 6-byte evNewPaper is applied as soon as it is all there.
  TEventPacket e = StreamOf(Bytes(all.begin(), all.begin() + 5));
  // With 5 of the 6 bytes present the step reports more to come, reads nothing and leaves code
  // untouched.
  EXPECT_TRUE(PlayEvent(doc, e, brush, nullptr, refresh, code));
  EXPECT_EQ(e.Buffer.ReadPos(), 0);
  EXPECT_EQ(code, 1234);
  e.Buffer.WriteByte(all[5]);
  EXPECT_TRUE(PlayEvent(doc, e, brush, nullptr, refresh, code));
  EXPECT_TRUE(refresh);
  EXPECT_EQ(code, evNewPaper);
  EXPECT_EQ(doc.Width(), 64);

  // The first 20 bytes of the stroke packet: waits, reading nothing.
  for (int i = 6; i < 26; ++i) e.Buffer.WriteByte(all[size_t(i)]);
  // Repeated calls on the same incomplete stroke packet neither read nor ask for a refresh.
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(PlayEvent(doc, e, brush, nullptr, refresh, code));
    EXPECT_FALSE(refresh);
    EXPECT_EQ(e.Buffer.ReadPos(), 6);
  }
  for (size_t i = 26; i < all.size(); ++i) e.Buffer.WriteByte(all[i]);
  // N = 1: one step begins it, one draws the point and ends it.
  EXPECT_TRUE(PlayEvent(doc, e, brush, nullptr, refresh, code));
  // Opening a stroke reports code 0 rather than a packet code, and leaves InStroke set for the
  // following steps.
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(e.InStroke);
  EXPECT_FALSE(refresh);
  EXPECT_TRUE(PlayEvent(doc, e, brush, nullptr, refresh, code));
  EXPECT_FALSE(e.InStroke);
  // The finished stroke saved exactly one undo step on its layer and left paint near its path.
  EXPECT_EQ(doc.Layers->GetLayer(0)->UndoCount(), 1);
  EXPECT_NE(doc.Layers->GetLayer(0)->LayerImage().GetPixel(20, 20) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_TRUE(PlayEvent(doc, e, brush, nullptr, refresh, code));
  // Selecting a layer changes no pixels, so it asks for no refresh.
  EXPECT_EQ(code, evSelectLayer);
  EXPECT_FALSE(refresh);

  e.AddEndMark();
  const int32_t at = e.Buffer.ReadPos();
  // An end mark returns false, asks for a refresh and reports 0xFFFF, without being read past.
  EXPECT_FALSE(PlayEvent(doc, e, brush, nullptr, refresh, code));
  EXPECT_TRUE(refresh);
  EXPECT_EQ(code, 0xFFFF);
  // The replay ends there: the end mark goes, the replayed events stay.
  EXPECT_EQ(e.Buffer.ReadPos(), at);
  ASSERT_TRUE(EndReplay(e));
  // The cut leaves exactly the recorded events, without the end mark.
  EXPECT_EQ(Content(e), all);
}

// A replay that is stopped, or that meets something it cannot apply, keeps
// only the events applied.
TEST(EventReplay, EndReplayCutsAtTheReadPosition) {
  TEventPacket e;
  e.AddNewPaper(50, 40);
  e.AddNewLayer(1);
  // The size after the two packets that can be applied; the replay must stop here.
  const int32_t applied = e.Buffer.DataSize();
  const Bytes reserved = {0x08, 0x02, 0x10, 0x00, 0x10, 0x00};
  // A packet with a reserved code, followed by events that must never be reached.
  e.Buffer.WriteBuffer(reserved.data(), 6);
  e.AddNewLayer(2);
  TStrokeSettings pen;
  pen.SetWidth(2);
  e.AddStrokeBegin(pen, 1, 1, 1);
  e.AddStrokePoint(2, 2, 1);
  e.AddStrokeEnd();

  TPaper doc;
  TStroke brush;
  ReplayAll(doc, e, brush);
  // The replay stops at the reserved packet, having added one layer to the new paper.
  EXPECT_EQ(e.Buffer.ReadPos(), applied);
  EXPECT_EQ(doc.Layers->LastIndex(), 1);
  ASSERT_TRUE(EndReplay(e));
  // EndReplay drops everything from the read position on, including the unread stroke.
  EXPECT_EQ(e.Buffer.DataSize(), applied);

  // Not while a replayed stroke is open.
  e.AddStrokeBegin(pen, 1, 1, 1);
  e.AddStrokePoint(2, 2, 1);
  e.AddStrokePoint(3, 3, 1);
  e.AddStrokeEnd();
  bool refresh = false;
  uint16_t code = 0;
  // One step opens the appended stroke and leaves its points still to draw.
  ASSERT_TRUE(PlayEvent(doc, e, brush, nullptr, refresh, code));
  ASSERT_TRUE(e.InStroke);
  const int32_t size = e.Buffer.DataSize();
  // While a replayed stroke is open EndReplay refuses and leaves the data as it is.
  EXPECT_FALSE(EndReplay(e));
  EXPECT_EQ(e.Buffer.DataSize(), size);
}

TEST(EventReplay, ScaleTwoDoublesCoordinatesAndSizes) {
  TEventPacket e;
  e.AddNewPaper(400, 300);
  TStrokeSettings pen;
  pen.SetWidth(12.5f);
  pen.SetGamma(1);
  e.AddStrokeBegin(pen, 100, 50, 1);
  e.AddStrokePoint(120, 50, 1);
  e.AddStrokeEnd();
  e.AddFillRect(0, 10, 20, 30, 40, 0, 0, 0);
  e.AddOffsetLayer(0, 5, 0);
  // The scale is set after recording and applies only when the packets are read.
  e.SetScale(2);
  TPaper doc;
  TStroke brush;
  ReplayAll(doc, e, brush);
  EXPECT_EQ(doc.Width(), 800);
  EXPECT_EQ(doc.Height(), 600);
  // The brush width is doubled too: 12.5 becomes 25.
  EXPECT_EQ(brush.WIDTH, 25.0f);
  const TBlockImage& img = doc.Layers->GetLayer(0)->LayerImage();
  // The rectangle (10, 20, 30, 40) lands at (20, 40, 60, 80), then moves by
  // 10 to the right.
  EXPECT_EQ(img.GetPixel(30, 40) & 0xFFFFFF, 0u);
  // Rectangle x runs 20 to 79 and, moved by 10, 30 to 89; y runs 40 to 119, so (30, 40) and (89,
  // 119) are its corners and the next three probes lie just outside it.
  EXPECT_EQ(img.GetPixel(89, 119) & 0xFFFFFF, 0u);
  EXPECT_EQ(img.GetPixel(29, 40) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(img.GetPixel(90, 119) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(img.GetPixel(30, 120) & 0xFFFFFF, 0xFFFFFFu);
  // The stroke ran along y = 100 from x = 200.
  EXPECT_NE(img.GetPixel(220, 100) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(EventReplay, RoomDocumentSkipsLocalEventsAndForeignLayers) {
  TPaper doc;
  ASSERT_TRUE(doc.Init("room", 64, 64));
  doc.Layers->AddLayer(0);
  doc.Layers->AddLayer(0);
  doc.Layers->AddLayer(0);
  // A networked document whose replay is limited to the layer range passed to PlayEvent; four
  // layers, with four flow-cache slots.
  doc.SetNetwork(1);
  doc.Layers->FlowCache().SetSlotCount(4);
  doc.Layers->SelectLayer(0);
  const TLayerRange own{2, 2};  // this member owns layers 2 and 3

  TEventPacket e;
  // The first four packets are ones this document skips: new layer, paper colour, flip and new
  // paper.
  e.AddNewLayer(1);
  e.AddPaperColor(1, 2, 3);
  e.AddVFlip();
  e.AddNewPaper(10, 10);
  e.AddFillRect(0, 0, 0, 10, 10, 0, 0, 0);  // another member's layer
  e.AddFillRect(3, 0, 0, 10, 10, 0, 0, 0);
  // Opacity on layer 1 is outside the range and skipped; layer 2 is inside and set to 9.
  e.AddLayerOpacity(1, 7);
  e.AddLayerOpacity(2, 9);
  TStrokeSettings pen;
  pen.SetWidth(3);
  pen.SetLayerIndex(1);
  // A stroke on layer 1, outside the range, taken in one step without being drawn.
  e.AddStrokeBegin(pen, 5, 5, 1);
  e.AddStrokePoint(30, 30, 1);
  e.AddStrokeEnd();
  // A select of a layer in the range, which still leaves the current layer at 0.
  e.AddSelectLayer(2);
  TStroke brush;
  bool refresh = false;
  uint16_t code = 0;
  int steps = 0;
  // Runs while bytes remain or a stroke is open; the step cap turns a replay that makes no
  // progress into a failure.
  while (e.Buffer.Remaining() > 0 || e.InStroke) {
    ASSERT_TRUE(PlayEvent(doc, e, brush, nullptr, refresh, code, &own));
    ASSERT_LT(++steps, 20);
  }
  // Nine single packets and one skipped stroke make ten steps.
  EXPECT_EQ(steps, 10);  // one each; the foreign stroke in one step
  EXPECT_EQ(doc.Width(), 64);
  EXPECT_EQ(doc.Layers->LastIndex(), 3);
  EXPECT_EQ(doc.Layers->PaperColor(), 0x00FFFFFFu);
  EXPECT_EQ(doc.Layers->CurrentLayer(), 0);
  // After the replay the flow cache holds a slot for layer 2.
  EXPECT_EQ(doc.Layers->FlowCache().FindSlot(2) >= 0, true);
  EXPECT_EQ(doc.Layers->GetOpacity(1), 255);
  EXPECT_EQ(doc.Layers->GetOpacity(2), 9);
  // No tiles on layers 0 and 1 means nothing was drawn on the layers outside the range.
  EXPECT_EQ(doc.Layers->GetLayer(0)->LayerImage().TileCount(), 0);
  EXPECT_EQ(doc.Layers->GetLayer(1)->LayerImage().TileCount(), 0);
  EXPECT_EQ(doc.Layers->GetLayer(3)->LayerImage().GetPixel(5, 5) & 0xFFFFFF, 0u);
}

// Streams no recorder writes, from damaged files and hostile peers: each is
// taken without a crash or a stray read or write (the sanitizers watch), and
// leaves the document whole.
// Streams as stored files hold them, built byte by byte.
TEST(EventReplay, StoredStreamsReplayAsRecorded) {
  // The streams below are literal bytes, so the test checks the stored form itself rather than
  // what the recorder writes.
  const Bytes newPaper = {0x00, 0x02, 40, 0, 30, 0};  // evNewPaper 40 x 30
  // evFillRect on layer 0: (5, 5, 10, 10) in 0x804020; the same with W = 0
  // (a vertical drag); an evEraseRect of no area; evUndo of layer 0.
  const Bytes fill = {0x28, 0x01, 0, 5, 0, 5, 0, 10, 0, 10, 0, 0x80, 0x40, 0x20};
  const Bytes emptyFill = {0x28, 0x01, 0, 20, 0, 5, 0, 0, 0, 10, 0, 0x80, 0x40, 0x20};
  const Bytes emptyErase = {0x27, 0x01, 0, 7, 0, 7, 0, 0, 0, 0, 0};
  const Bytes undo = {0x10, 0x01, 0};
  // evLayerMode (layer, mode), evNewLayer (mode), evCombLower (layer).
  auto mode = [](uint8_t layer, uint8_t m) { return Bytes{0x14, 0x01, layer, m}; };
  auto newLayer = [](uint8_t m) { return Bytes{0x00, 0x01, m}; };
  const Bytes mergeDown = {0x05, 0x01, 1};
  auto fillOn = [](uint8_t layer, uint8_t v) {
    return Bytes{0x28, 0x01, layer, 10, 0, 10, 0, 20, 0, 10, 0, v, v, v};
  };
  // Each stream ends with this 2-byte mark, which the replay stops at without reading.
  const Bytes end = {0xFF, 0xFF};
  // Joins byte pieces in order into one stream.
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // A pixel of layer 0 and its expected low 24 bits.
  struct Probe {
    int x, y;
    TPixel layer0;
  };
  const struct {
    const char* name;
    Bytes stream;
    int layers;
    std::vector<Probe> probes;
  } cases[] = {
      // Each empty rectangle took an undo step, so the undo after it
      // leaves the fill.
      {"undo after an empty fill",
       cat({newPaper, fill, emptyFill, undo, end}),
       1,
       {{8, 8, 0x804020}, {20, 8, 0xFFFFFF}}},
      {"undo after an empty erase",
       cat({newPaper, fill, emptyErase, undo, end}),
       1,
       {{8, 8, 0x804020}}},
      {"two undos", cat({newPaper, fill, emptyFill, undo, undo, end}), 1, {{8, 8, 0xFFFFFF}}},
      // Merged down onto a mode-3 layer: the upper one is added to it.
      {"merge onto mode 3",
       cat({newPaper, mode(0, 3), fillOn(0, 0x20), newLayer(1), fillOn(1, 0x10), mergeDown, end}),
       1,
       {{15, 15, 0x303030}}},
      // A mode-3 upper layer is not blended in.
      {"merge of mode 3",
       cat({newPaper, fillOn(0, 0x80), newLayer(3), fillOn(1, 0x10), mergeDown, end}),
       1,
       {{15, 15, 0x808080}, {2, 2, 0xFFFFFF}}},
  };
  // Each case replays onto a fresh document and brush.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPaper doc;
    TStroke brush;
    TEventPacket events = StreamOf(c.stream);
    ReplayAll(doc, events, brush);
    // Two bytes short of the end: the read position is at the start of the end mark.
    EXPECT_EQ(events.Buffer.ReadPos(), int32_t(c.stream.size()) - 2);  // at the end mark
    ASSERT_TRUE(doc.IsInitialized());
    EXPECT_EQ(doc.Layers->LayerCount(), c.layers);
    for (const Probe& p : c.probes)
      EXPECT_EQ(doc.Layers->GetLayerImage(0)->GetPixel(p.x, p.y) & 0xFFFFFF, p.layer0)
          << p.x << "," << p.y;
  }
}

TEST(EventReplay, HostileStreams) {
  // A recorder-written new-paper packet for the given size, used so each case starts from a valid
  // document.
  auto paper = [](int w, int h) {
    TEventPacket e;
    e.AddNewPaper(w, h);
    return Content(e);
  };
  // A hand-built stroke packet with n points on the given layer; n goes in as two bytes, low byte
  // first.
  auto stroke = [](int n, int layer = 0) {
    Bytes b = {0, 0, uint8_t(layer), 0, 0, 0, 3, 0, 10, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), {0x10, 0x00, 0x10, 0x00, 0x00, 0x04, uint8_t(n), uint8_t(n >> 8)});
    for (int i = 0; i < n; ++i) b.insert(b.end(), {uint8_t(i), 0, uint8_t(i), 0, 0, 2});
    return b;
  };
  // A polygon packet on layer 0 with a colour only for fill, then a 2-byte count and n points of
  // 16-bit little-endian coordinates; with coord 40 the points run (0,0), (40,40), (80,0), (0,40),
  // (40,0), (80,40) and repeat.
  auto polygon = [](uint16_t code, int n, int coord) {
    Bytes b = {uint8_t(code), uint8_t(code >> 8), 0};
    if (code == evFillPolygon) b.insert(b.end(), {9, 9, 9});
    b.insert(b.end(), {uint8_t(n), uint8_t(n >> 8)});
    for (int i = 0; i < n; ++i)
      b.insert(b.end(), {uint8_t(coord * (i % 3)), uint8_t((coord * (i % 3)) >> 8),
                         uint8_t(coord * (i % 2)), uint8_t((coord * (i % 2)) >> 8)});
    return b;
  };
  // A recorder-written rectangle on layer 0 of either kind, so sizes no user drag gives still use
  // the real packet layout.
  auto rect = [](uint16_t code, int x, int y, int w, int h) {
    TEventPacket e;
    if (code == evFillRect)
      e.AddFillRect(0, x, y, w, h, 0, 0, 0);
    else
      e.AddEraseRect(0, x, y, w, h);
    return Content(e);
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Pressures no pen gives, which a file or a peer can carry: a blur stroke
  // (no GAMMA, so nothing corrects them) from 0.75 down to -22.1 and up to
  // 15.5, off the picture, where the walk takes its steps in bulk.
  auto wildPressures = [] {
    // Blur kind, width 28, effect 18; only these settings are changed from the defaults.
    TStrokeSettings blur;
    blur.SetKind(bkBlur);
    blur.SetWidth(28);
    blur.SetEffect(18);
    TEventPacket e;
    e.AddStrokeBegin(blur, -848, -904, 0);
    const float points[][3] = {{-832, -904, 0},      {-840, -904, 0.75f}, {-840, -1416, -22.1f},
                               {-904, -1416, 1},     {-912, -1416, 15.5f}, {-912, -1672, 0.5f}};
    for (const auto& p : points) e.AddStrokePoint(p[0], p[1], p[2]);
    e.AddStrokeEnd();
    return Content(e);
  };
  const Bytes resize7000 = {0x02, 0x02, 0x58, 0x1B, 0x40, 0x00, 4};
  const Bytes resolution0 = {0x03, 0x02, 0x00, 0x00, 0x40, 0x00};
  struct Case {
    const char* name;
    Bytes stream;
    float scale;
    // For example 6 means the replay stopped just after the 6-byte new paper.
    int32_t endsAt;  // where the replay stops or waits; -1: the end of the stream
    int width;       // document width afterwards; 0: no document
  };
  // Scale 2 cases expect twice the recorded width, 64 becoming 128; cases that expect width 0
  // leave the document uninitialized.
  const Case cases[] = {
      {"stroke with no points", cat({paper(64, 64), stroke(0), stroke(2)}), 1, -1, 64},
      {"pressures far outside 0..1", cat({paper(100, 80), wildPressures()}), 1, -1, 100},
      {"polygon of 65535 points", cat({paper(64, 64), polygon(evFillPolygon, 0xFFFF, 40)}), 1, -1,
       64},
      {"polygon count with the top bit", cat({paper(64, 64), polygon(evErasePolygon, 0x8001, 9)}),
       1, -1, 64},
      {"polygon of no points", cat({paper(64, 64), polygon(evFillPolygon, 0, 0)}), 1, -1, 64},
      {"polygon far outside", cat({paper(64, 64), polygon(evFillPolygon, 3, 30000)}), 2, -1, 128},
      {"negative and empty rectangles",
       cat({paper(64, 64), rect(evFillRect, 10, 10, -5, 20), rect(evEraseRect, 10, 10, 0, 0),
            rect(evFillRect, 50, 50, -32768, -32768)}),
       1, -1, 64},
      {"rectangle past every edge",
       cat({paper(64, 64), rect(evFillRect, -30000, -30000, 32767, 32767)}), 2, -1, 128},
      {"size 0", paper(0, 100), 1, 0, 0},
      {"size 7000", paper(7000, 100), 1, 0, 0},
      {"scaled past the grid", paper(4000, 100), 2, 0, 0},
      {"stored size wrapping 16 bits", paper(40000 - 65536, 100), 1, 0, 0},
      {"resize past the grid", cat({paper(64, 64), resize7000, paper(5, 5)}), 1, 6, 64},
      {"resample to 0", cat({paper(64, 64), resolution0}), 1, 6, 64},
      {"reserved code first", {0x08, 0x02, 0x40, 0x00, 0x40, 0x00}, 1, 0, 0},
      {"stroke before any document", cat({stroke(3), paper(64, 64)}), 1, 0, 0},
      {"undefined code", cat({paper(64, 64), {0x58, 0x02}, paper(32, 32)}), 1, 6, 64},
      {"truncated stroke waits", cat({paper(64, 64), Bytes(20, 0)}), 1, 6, 64},
      {"layers that do not exist",
       cat({paper(64, 64),
            stroke(3, 200),
            rect(evFillRect, 0, 0, 5, 5),
            {0x04, 0x01, 30, 0},
            {0x10, 0x01, 77},
            {0x13, 0x01, 200, 9},
            {0x05, 0x01, 99}}),
       1, -1, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly sized, so that a read past the write end is one ASan sees.
    TEventPacket e;
    // The buffer is created with room for exactly the stream's bytes.
    e.Buffer = TMyMemory(int32_t(c.stream.size()));
    e.Buffer.WriteBuffer(c.stream.data(), int32_t(c.stream.size()));
    // The scale is applied to the packets as they are read, as in the scaling test.
    e.SetScale(c.scale);
    TPaper doc;
    TStroke brush;
    bool refresh = false;
    uint16_t code = 0;
    // The same stop rules as ReplayAll, capped at 100 steps so a replay that makes no progress
    // ends the case.
    for (int step = 0; step < 100; ++step) {
      const int32_t at = e.Buffer.ReadPos();
      const bool inStroke = e.InStroke;
      if (!PlayEvent(doc, e, brush, nullptr, refresh, code)) break;
      if (e.Buffer.ReadPos() == at && !inStroke) break;
      if (refresh) doc.RecompositeAll();
    }
    // Whatever the stream held, no stroke is left open and the read position is where the case
    // expects.
    EXPECT_FALSE(e.InStroke);
    EXPECT_EQ(e.Buffer.ReadPos(), c.endsAt < 0 ? e.Buffer.DataSize() : c.endsAt);
    EXPECT_EQ(doc.IsInitialized() ? doc.Width() : 0, c.width);
    if (doc.IsInitialized()) {
      // None of these streams leaves more than one layer, and a final composition must run on
      // whatever the replay left.
      EXPECT_EQ(doc.Layers->LastIndex(), 0);
      doc.RecompositeAll();
    }
  }
}

// Damaged copies of a real record replay without a crash, a hang or a stray
// access, whatever they hold.
TEST(EventReplay, SurvivesMutatedStreams) {
  Session s;
  RecordEverything(s);
  const Bytes good = Content(s.Events);
  // A fixed seed, so every run damages the same bytes.
  std::mt19937 rng(99);
  for (int round = 0; round < 40; ++round) {
    Bytes b = good;
    for (int k = 0, n = 1 + int(rng() % 6); k < n; ++k) {
      // The first 6 bytes, the recording's new-paper packet, are never changed, so each copy
      // starts with a document.
      const size_t at = 6 + rng() % (b.size() - 6);
      // About a third of the changed bytes become 0xFF, the others random values.
      b[at] = uint8_t(rng() % 3 == 0 ? 0xFF : rng());
    }
    // Up to 29 bytes are cut from the end, so the last packet may be incomplete.
    b.resize(b.size() - rng() % 30);
    TEventPacket e;
    e.Buffer = TMyMemory(int32_t(b.size()));
    e.Buffer.WriteBuffer(b.data(), int32_t(b.size()));
    TPaper doc;
    TStroke brush;
    const int steps = ReplayAll(doc, e, brush);
    // A bound on the steps that catches a replay stuck in a loop.
    ASSERT_LT(steps, int(b.size()) * 2 + 70000);
  }
}

// Which steps a window hands to a worker: those whose pixel work (the
// whole-picture composition after them included) reaches a large picture's
// pass; strokes, undo and small edits never, and no half-read packet.
TEST(EventReplay, HeavyStepsAreThoseWithLargePixelWork) {
  TPaper big, small;
  // 3000 by 3000 with two layers, so merging down layer 1 is possible; the small document has one
  // layer at 640 by 480.
  ASSERT_TRUE(big.Init("big", 3000, 3000));
  big.Layers->AddLayer(0);
  ASSERT_TRUE(small.Init("small", 640, 480));
  std::vector<EventPoint> zigzag, triangle = {{0, 0}, {50, 0}, {0, 50}};
  // 20000 points alternating between x = 0 and x = 2999 while y climbs to 2997; for example i = 1
  // is (2999, 0) and i = 10000 is (0, 1500).
  for (int i = 0; i < 20000; ++i) zigzag.push_back({i % 2 ? 2999 : 0, i * 3000 / 20000});
  TStroke brush;
  brush.SetLayerIndex(0);
  struct Case {
    const char* what;
    std::function<void(TEventPacket&)> add;
    bool heavyOnBig;
  } cases[] = {
      {"fill layer", [](TEventPacket& e) { e.AddFillLayer(0, 1, 2, 3); }, true},
      {"merge down", [](TEventPacket& e) { e.AddCombLower(1); }, true},
      {"opacity", [](TEventPacket& e) { e.AddLayerOpacity(1, 9); }, true},
      {"resample", [](TEventPacket& e) { e.AddPaperResolution(1500, 1500); }, true},
      {"whole fill rect", [](TEventPacket& e) { e.AddFillRect(0, 0, 0, 3000, 3000, 1, 2, 3); },
       true},
      {"small fill rect", [](TEventPacket& e) { e.AddFillRect(0, 10, 10, 40, 40, 1, 2, 3); },
       false},
      {"zig-zag polygon", [&](TEventPacket& e) { e.AddFillPolygon(0, zigzag, 1, 2, 3); }, true},
      {"small polygon", [&](TEventPacket& e) { e.AddFillPolygon(0, triangle, 1, 2, 3); }, false},
      {"undo", [](TEventPacket& e) { e.AddUndo(0); }, false},
      {"stroke",
       [&](TEventPacket& e) {
         e.AddStrokeBegin(brush, 10, 10, 0.5f);
         e.AddStrokePoint(2000, 2000, 0.5f);
         e.AddStrokeEnd();
       },
       false},
      {"end mark", [](TEventPacket& e) { e.AddEndMark(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TEventPacket e;
    c.add(e);
    // Each case is a fresh packet checked against the big document and then the small one.
    EXPECT_EQ(IsHeavyStep(big, e), c.heavyOnBig);
    EXPECT_FALSE(IsHeavyStep(small, e));
    // Half a packet is not looked into.
    if (e.Buffer.DataSize() > 2) {
      // Dropping the last byte makes the packet incomplete; packets of two bytes or fewer, such as
      // the end mark, are not cut.
      e.Buffer.SetDataSize(e.Buffer.DataSize() - 1);
      EXPECT_FALSE(IsHeavyStep(big, e));
    }
  }
}
