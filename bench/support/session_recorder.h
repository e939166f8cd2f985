// The recorded ten-minute drawing session that the replay benchmarks share:
// pen reports at tablet rate while the pen is down, thinned by the pen
// routing's spacing rule and drawn live into the document as they are taken,
// commands appended to the stream and applied through the same layer-stack
// calls as the windows make them.
#pragma once
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "app/windows/draw_window.h"
#include "app/core/pen_input.h"
#include "engine/event_packet.h"
#include "engine/event_replay.h"
#include "engine/layer_stack.h"
#include "engine/paper.h"
#include "engine/selection.h"
#include "engine/stroke.h"

namespace session {

constexpr int kSessionSeconds = 600;
// Reports per second while the pen touches (a common tablet rate).
constexpr int kPenRate = 200;
constexpr int kMaxSessionLayers = 8;

// A stretch of work with one brush at one zoom, as a painter works: a
// region of the canvas, a brush kind and a range of sizes, a pen speed.
struct Phase {
  TBrushKind Kind = bkPen;
  float MinWidth = 1, MaxWidth = 1;
  int32_t ZoomStep = 0;                      // -2 (25 %) .. 2 (200 %)
  float MinSpeed = 100, MaxSpeed = 500;      // screen pixels per second
  float MinStroke = 0.3f, MaxStroke = 1.5f;  // seconds the pen stays down
  float Effect = 0, Env = 0, Speed = 0;
};

constexpr Phase kPhases[] = {
    // Sketching with a fine pen at 100 %.
    {bkPen, 1.5f, 4, 0, 200, 600, 0.3f, 1.2f, 0, 0, 0},
    // Blocking in masses with a broad pen, zoomed out to 25 %.
    {bkPen, 24, 110, -2, 300, 900, 0.5f, 2.0f, 0, 0, 0},
    // Watercolour washes at 50 %.
    {bkWc, 16, 60, -1, 200, 700, 0.6f, 2.0f, 65, 40, 30},
    // Softening edges with the blur at 50 %.
    {bkBlur, 12, 40, -1, 200, 600, 0.4f, 1.5f, 5, 0, 0},
    // Mid-size pen work at 50 %.
    {bkPen, 6, 24, -1, 200, 700, 0.3f, 1.5f, 0, 0, 0},
    // Details at 200 %.
    {bkPen, 1.5f, 8, 2, 100, 300, 0.2f, 0.8f, 0, 0, 0},
    // Clean-up with the eraser at 100 %.
    {bkErase, 8, 40, 0, 200, 600, 0.3f, 1.2f, 0, 0, 0},
    // Smoothing with the second blur at 50 %.
    {bkBlur2, 12, 30, -1, 200, 600, 0.4f, 1.5f, 0, 0, 0},
};

inline float ZoomScale(int32_t step) {
  static constexpr float kScales[] = {0.25f, 0.5f, 1, 1.5f, 2, 3, 4, 6, 8};
  return kScales[std::clamp(step + 2, 0, 8)];
}

inline TPixel Rgb(uint32_t c) {
  return c & 0x00FFFFFFu;
}

// The recording side: a document and its own stream, changed as the pen
// routing and the windows change them (each change appended to the stream
// and applied through the same calls).
class Recorder {
 public:
  TPaper Doc;
  TEventPacket Events;
  TStroke Brush;

  Recorder(int width, int height) : rng_(2026), width_(width), height_(height) {
    Events.AddNewPaper(width, height);
    Doc.Init("NONAME", width, height);
    SizePreviewImage(Doc);
    Brush.SetGamma(1.2f);
    Brush.SetMinSize(20);
    Brush.SetIfSize(true);
    Brush.SetIfTransparency(true);
  }

  void Record() {
    PaperColor(0xF4EEE0);
    // A toned ground on the first layer, as many paintings start.
    FillLayer(0xE8DCC8);
    double t = 0;
    int phase = 0;
    while (t < kSessionSeconds) {
      const Phase& p = kPhases[size_t(phase) % std::size(kPhases)];
      BeginPhase(p, phase);
      const double end = std::min<double>(kSessionSeconds, t + Uni(25, 60));
      while (t < end) {
        t += Stroke(p);
        t += Uni(0.15f, 0.9f);  // the pen lifted between strokes
        t += Between(t);
      }
      ++phase;
    }
    Doc.RecompositeAll();
  }
  int Strokes() const { return strokes_; }
  int64_t Points() const { return points_; }
  double PenDownSeconds() const { return penDown_; }

 private:
  float Uni(float a, float b) { return a + (b - a) * float(rng_() % 100000) / 100000.0f; }
  bool Chance(float p) { return Uni(0, 1) < p; }
  int Current() const { return Doc.Layers->CurrentLayer(); }
  int LayerCount() const { return Doc.Layers->LayerCount(); }
  void Show(int x, int y, int w, int h) { Doc.RecompositeRect(x, y, w, h); }

  void BeginPhase(const Phase& p, int index) {
    // A new layer for some stretches, another existing one for others.
    if (index > 0 && index % 3 == 0 && LayerCount() < kMaxSessionLayers)
      NewLayer(index % 7 == 6 ? lmAdd : lmMultiply);
    else if (index > 0 && LayerCount() > 1)
      SelectLayer(int(rng_() % unsigned(LayerCount())));
    zoom_ = p.ZoomStep;
    cx_ = Uni(0.15f, 0.85f) * float(width_);
    cy_ = Uni(0.15f, 0.85f) * float(height_);
    // The region worked on: about a screen at the phase's zoom.
    reach_ = std::min(float(std::max(width_, height_)) / 2, 900 / ZoomScale(zoom_));
    Brush.SetKind(p.Kind);
    Brush.SetEffect(p.Effect);
    Brush.SetEnv(p.Env);
    Brush.SetSpeed(p.Speed);
    Brush.SetColor(rng_() & 0xFFFFFF);
  }

  // One stroke at pen rate; the seconds the pen was down.
  double Stroke(const Phase& p) {
    // Now and then another size or colour, and a few strokes of the eraser
    // or the blur inside any stretch.
    TBrushKind kind = p.Kind;
    if (Chance(0.08f)) kind = Chance(0.5f) ? bkErase : bkBlur;
    Brush.SetKind(kind);
    if (Chance(0.3f)) Brush.SetColor(rng_() & 0xFFFFFF);
    Brush.SetWidth(Uni(p.MinWidth, p.MaxWidth));
    const float duration = Uni(p.MinStroke, p.MaxStroke);
    const int reports = std::max(2, int(duration * kPenRate));
    const float scale = ZoomScale(zoom_);
    const float speed = Uni(p.MinSpeed, p.MaxSpeed) / scale / float(kPenRate);  // px a report
    float x = cx_ + Uni(-reach_, reach_), y = cy_ + Uni(-reach_, reach_);
    float heading = Uni(0, 6.2831853f), turn = Uni(-3, 3) / float(kPenRate);
    const float peak = Uni(0.45f, 1.0f);
    TEventPacket& own = Events;
    for (int i = 0; i < reports; ++i) {
      // Pressure rises over the first 60 ms and falls over the last 100 ms.
      const float tIn = float(i) / (0.06f * kPenRate),
                  tOut = float(reports - 1 - i) / (0.1f * kPenRate);
      const float pressure =
          std::clamp(peak * std::min({1.0f, tIn, tOut}) + Uni(-0.03f, 0.03f), 0.02f, 1.0f);
      heading += turn + Uni(-0.05f, 0.05f);
      x = std::clamp(x + speed * std::cos(heading), 0.0f, float(width_ - 1));
      y = std::clamp(y + speed * std::sin(heading), 0.0f, float(height_ - 1));
      // Positions reach the document as whole pixels.
      float fx = float(int(x)), fy = float(int(y)), fp = pressure;
      ApplyRecordedPoint(fx, fy, fp);
      if (!own.InStroke) {
        Brush.SetLayerIndex(Current());
        ApplyRecordedSettings(Brush);
        if (!Doc.BeginStroke(Brush, fx, fy, fp)) return duration;
        own.AddStrokeBegin(Brush, fx, fy, fp);
        continue;
      }
      if (own.PointCount > kStrokePointCap) break;
      const double spacing = PointSpacing(zoom_, Brush);
      const double dist =
          std::hypot(double{fx} - Brush.GetHistoryX(0), double{fy} - Brush.GetHistoryY(0));
      if (!TakeSample(own.PointCount, dist, spacing)) continue;
      Doc.StrokeTo(Brush, nullptr, fx, fy, fp);
      own.AddStrokePoint(fx, fy, fp);
      ++points_;
    }
    // The pen lifts: a last point at zero pressure.
    if (own.InStroke) LiftRecordedPen(Doc, own, Brush, nullptr, float(int(x)), float(int(y)));
    ++strokes_;
    penDown_ += duration;
    return duration;
  }

  // What the painter does between two strokes; the seconds it took.
  double Between(double t) {
    if (Chance(0.06f)) {
      // Undo, sometimes a few steps.
      const int n = Chance(0.25f) ? 2 + int(rng_() % 3) : 1;
      for (int i = 0; i < n; ++i) Undo();
      return 0.4 * n;
    }
    if (Chance(0.012f)) return FillPolygon(), 3.0;
    if (Chance(0.006f)) return FillRect(false), 1.5;
    if (Chance(0.005f)) return FillRect(true), 1.5;
    if (Chance(0.01f)) return Line(), 1.0;
    if (Chance(0.008f)) return Opacity(), 1.0;
    if (Chance(0.004f)) {
      // A look at the picture without one layer.
      Visible(false);
      Visible(true);
      return 2.0;
    }
    if (!moved_ && t > 300) return moved_ = true, Offset(), 2.0;
    if (!merged_ && t > 480 && Current() > 0) return merged_ = true, MergeDown(), 3.0;
    return 0;
  }

  void PaperColor(uint32_t c) {
    Events.AddPaperColor(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
    Doc.Layers->SetPaperColor(Rgb(c));
    Doc.RecompositeAll();
  }
  void FillLayer(uint32_t c) {
    TLayerMng& layers = *Doc.Layers;
    const int l = Current();
    layers.PushUndoFull(l);
    Events.AddFillLayer(uint8_t(l), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
    layers.FillSelection(Doc.Selection->GetSelection(), l, Rgb(c));
    Doc.RecompositeAll();
  }
  void NewLayer(uint8_t mode) {
    Events.AddNewLayer(mode);
    Doc.Layers->AddLayer(mode);
    Doc.RecompositeAll();
  }
  void SelectLayer(int l) {
    if (l == Current()) return;
    Events.AddSelectLayer(uint8_t(l));
    Doc.Layers->SelectLayer(l);
  }
  void Undo() {
    const int l = Current();
    Events.AddUndo(uint8_t(l));
    int x = 0, y = 0, w = 0, h = 0;
    if (Doc.Layers->Undo(l, x, y, w, h)) Show(x, y, w, h);
  }
  void Opacity() {
    const int l = Current();
    const uint8_t v = uint8_t(120 + rng_() % 136);
    Events.AddLayerOpacity(uint8_t(l), v);
    Doc.Layers->SetOpacity(l, v);
    Doc.RecompositeAll();
  }
  void Visible(bool on) {
    const int l = Current();
    Events.AddLayerVisible(uint8_t(l), on);
    Doc.Layers->SetVisible(l, on ? 1 : 0);
    Doc.RecompositeAll();
  }
  // A rectangle drawn with the rectangle tool: filled or erased.
  void FillRect(bool erase) {
    TLayerMng& layers = *Doc.Layers;
    const int l = Current();
    const int w = int(Uni(40, 0.3f * float(width_))), h = int(Uni(40, 0.3f * float(height_)));
    const int x = int(cx_ + Uni(-reach_, reach_)) - w / 2,
              y = int(cy_ + Uni(-reach_, reach_)) - h / 2;
    layers.PushUndoRect(l, x, y, w, h);
    const uint32_t c = Brush.Color;
    if (!erase) {
      Events.AddFillRect(uint8_t(l), x, y, w, h, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
      layers.FillRect(l, x, y, w, h, Rgb(c));
    } else {
      Events.AddEraseRect(uint8_t(l), x, y, w, h);
      layers.ClearRect(l, x, y, w, h);
    }
    Show(x - 2, y - 2, w + 4, h + 4);
  }
  // A shape closed with the polygon tool: a dozen clicks round a region.
  void FillPolygon() {
    const int n = 6 + int(rng_() % 14);
    const float r = Uni(60, std::min(reach_, 0.25f * float(width_)));
    const float ox = cx_ + Uni(-reach_, reach_), oy = cy_ + Uni(-reach_, reach_);
    std::vector<TPoint> shape;
    std::vector<EventPoint> points;
    for (int i = 0; i < n; ++i) {
      const float a = 6.2831853f * float(i) / float(n), d = r * Uni(0.5f, 1.0f);
      const TPoint p{int(ox + d * std::cos(a)), int(oy + d * std::sin(a))};
      shape.push_back(p);
      points.push_back(EventPoint{p.X, p.Y});
    }
    int32_t x = 0, y = 0, w = 0, h = 0;
    PointsBounds(shape, x, y, w, h);
    TLayerMng& layers = *Doc.Layers;
    const int l = Current();
    layers.PushUndoRect(l, x, y, w, h);
    const uint32_t c = Brush.Color;
    Events.AddFillPolygon(uint8_t(l), points, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
    layers.FillPolygon(l, *Doc.Selection, shape, Rgb(c));
    Show(x, y, w, h);
  }
  void Line() {
    const TBrushKind kind = Brush.Kind;
    Brush.SetKind(bkPen);
    Brush.SetLayerIndex(Current());
    ApplyRecordedSettings(Brush);
    const int x1 = int(cx_ + Uni(-reach_, reach_)), y1 = int(cy_ + Uni(-reach_, reach_));
    const int x2 = int(cx_ + Uni(-reach_, reach_)), y2 = int(cy_ + Uni(-reach_, reach_));
    Events.AddLine(Brush, x1, y1, x2, y2);
    Doc.DrawLine(Brush, nullptr, x1, y1, x2, y2);
    Brush.SetKind(kind);
  }
  // The move tool: the current layer shifted.
  void Offset() {
    TLayerMng& layers = *Doc.Layers;
    const int l = Current();
    const int dx = int(Uni(-200, 200)), dy = int(Uni(-200, 200));
    layers.PushUndoFull(l);
    layers.Offset(l, dx, dy);
    Doc.RecompositeAll();
    Events.AddOffsetLayer(uint8_t(l), dx, dy);
  }
  void MergeDown() {
    TLayerMng& layers = *Doc.Layers;
    const int l = Current();
    Events.AddCombLower(uint8_t(l));
    layers.MergeDown(l);
    Events.AddClearUndo();
    layers.ClearAllUndo();
    Doc.RecompositeAll();
  }

  std::mt19937 rng_;
  int width_ = 0, height_ = 0;
  int32_t zoom_ = 0;
  float cx_ = 0, cy_ = 0, reach_ = 100;
  int strokes_ = 0;
  int64_t points_ = 0;
  double penDown_ = 0;
  bool moved_ = false, merged_ = false;
};

}  // namespace session
