#include "app/windows/color_window.h"

#include <QShowEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "app/core/document.h"
#include "app/windows/paint_box.h"
#include "app/windows/pen_window_bitmaps.h"
#include "app/core/program_state.h"
#include "engine/blend_tables.h"
#include "engine/layer_stack.h"
#include "platform/screen_metrics.h"
#include "platform/settings.h"

namespace {

constexpr int32_t kLast = TColorWindow::kSide - 1;
constexpr TPixel kOpaque = 0xFF000000u;
constexpr TPixel kGrid = 0xFF202020u;
constexpr TPixel kSwatchFrame = 0xFF606060u;
constexpr uint8_t kOverlayAlpha = 180;
// Slot n of the stock starts as this grey plus n steps of 0x050505.
constexpr TPixel kStockBase = 0x808080u, kStockStep = 0x050505u;
const char* const kSwatchHint = "현재 선택한 색입니다.";

// The lerp step of blue, green and red toward c by opacity a (below 255),
// d's alpha kept: TPX::BlendPixel for one pixel already in hand.
inline TPixel Toward(TPixel d, TPixel c, uint8_t a) {
  TPixel out = d & 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint8_t v =
        LerpStep(static_cast<uint8_t>(d >> shift), static_cast<uint8_t>(c >> shift), a);
    out |= TPixel{v} << shift;
  }
  return out;
}

int32_t Distance2(TPixel p, int32_t r, int32_t g, int32_t b) {
  const int32_t dr = static_cast<int32_t>((p >> 16) & 255) - r;
  const int32_t dg = static_cast<int32_t>((p >> 8) & 255) - g;
  const int32_t db = static_cast<int32_t>(p & 255) - b;
  return dr * dr + dg * dg + db * db;
}

// One segment of the hue strip: from row first to row last, one channel runs
// from 'from' to 'to' while the other two stay as given.
struct HueSegment {
  int32_t first, last;
  int channel;  // 16 red, 8 green, 0 blue
  int32_t from, to;
  TPixel fixed;
};

constexpr HueSegment kHueSegments[] = {
    {0, 19, 0, 0x00, 0xFB, 0xFF0000u},     // red, blue rising: toward magenta
    {20, 42, 16, 0xF7, 0x04, 0x0000FFu},   // blue, red falling
    {43, 62, 8, 0x08, 0xF5, 0x0000FFu},    // blue, green rising: toward cyan
    {63, 85, 0, 0xFD, 0x0A, 0x00FF00u},    // green, blue falling
    {86, 107, 16, 0x02, 0xF7, 0x00FF00u},  // green, red rising: toward yellow
    {108, 127, 8, 0xFA, 0x0E, 0xFF0000u},  // red, green falling
};

TPX BuildHueBitmap() {
  TPX strip(20, TColorWindow::kSide);
  for (const HueSegment& s : kHueSegments) {
    const int32_t n = s.last - s.first;
    for (int32_t y = s.first; y <= s.last; ++y) {
      const int32_t v = s.from + (s.to - s.from) * (y - s.first) / n;
      const TPixel row = kOpaque | s.fixed | (static_cast<TPixel>(v) << s.channel);
      strip.FillRect(0, y, strip.Width(), 1, row);
    }
  }
  return strip;
}

// A left-pointing arrow head, white inside a black outline, on pure blue.
TPX BuildHueMarker() {
  TPX m(6, 11);
  m.Fill(kKeyBlue);
  auto inside = [](int32_t x, int32_t y) { return x >= 0 && x < 6 && std::abs(y - 5) <= x; };
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      if (!inside(x, y)) continue;
      const bool edge = x == 5 || !inside(x - 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      m.SetPixel(x, y, edge ? 0xFF000000u : 0xFFFFFFFFu);
    }
  return m;
}

// A white circle between two black ones, on pure blue.
TPX BuildCursorRing() {
  TPX r(11, 11);
  r.Fill(kKeyBlue);
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 11; ++x) {
      const double d = std::hypot(x - 5.0, y - 5.0);
      if (d >= 3.5 && d < 4.5)
        r.SetPixel(x, y, 0xFFFFFFFFu);
      else if (d >= 2.5 && d < 5.5)
        r.SetPixel(x, y, 0xFF000000u);
    }
  return r;
}

std::string PaletteName(int slot) {
  return "PaletteRGB" + std::to_string(slot);
}

}  // namespace

const TPX& HueBitmap() {
  static const TPX strip = BuildHueBitmap();
  return strip;
}

void BuildShadeSquare(TPX& square, TPixel hue, TPixel fill) {
  square.Fill(fill);
  TPixel* top = square.Row(0);
  const TPixel h = hue | kOpaque;
  // Row 0 is white moved toward the hue by 2x; opacity 0 leaves it white.
  for (int32_t x = 0; x <= kLast; ++x) top[x] = Toward(0xFFFFFFFFu, h, static_cast<uint8_t>(2 * x));
  for (int32_t y = 1; y <= kLast; ++y) {
    TPixel* row = square.Row(y);
    const auto a = static_cast<uint8_t>(255 - 2 * y);
    for (int32_t x = 0; x <= kLast; ++x) row[x] = Toward(fill, top[x] | kOpaque, a);
  }
}

TColorWindow::TColorWindow(ProgramState& program, QWidget* frame)
    : TToolWindow(program, frame, "TColorWindow") {
  UseCloseBoxOnly();
  SetFixedClientSize(kWidth, kHeight);
  const SettingsStore& settings = program.Settings();
  for (int n = 1; n <= kStockCount; ++n) {
    const std::optional<int32_t> stored = settings.ReadInteger(kQuilloramaKey, PaletteName(n));
    StockColors[n - 1] =
        stored ? static_cast<TPixel>(*stored) : kStockBase + static_cast<TPixel>(n) * kStockStep;
  }
  RestorePlace("ColorX", "ColorY");

  PaintBox3 = new TPaintBox(this, "PaintBox3", 40, 96);
  PaintBox3->move(4, 2);
  PaintBox4 = new TPaintBox(this, "PaintBox4", 40, 25);
  PaintBox4->move(4, 100);
  PaintBox1 = new TPaintBox(this, "PaintBox1", kSide, kSide);
  PaintBox1->move(49, 0);
  PaintBox2 = new TPaintBox(this, "PaintBox2", 20, kSide);
  PaintBox2->move(181, 0);
  SetHint(PaintBox4, QString::fromUtf8(kSwatchHint));

  PaintBox1->OnMouseDown = [this](const PaintBoxMouse& m) {
    SquareMouseDown(m.pos.x(), m.pos.y());
  };
  PaintBox1->OnMouseMove = [this](const PaintBoxMouse& m) {
    SquareMouseMove(m.pos.x(), m.pos.y());
  };
  PaintBox1->OnMouseUp = [this](const PaintBoxMouse&) { SquareMouseUp(); };
  PaintBox2->OnMouseDown = [this](const PaintBoxMouse& m) { HueMouseDown(m.pos.y()); };
  PaintBox2->OnMouseMove = [this](const PaintBoxMouse& m) { HueMouseMove(m.pos.y()); };
  PaintBox2->OnMouseUp = [this](const PaintBoxMouse&) { HueMouseUp(); };
  PaintBox3->OnMouseDown = [this](const PaintBoxMouse& m) {
    StockMouseDown(m.pos.x(), m.pos.y(), m.button);
  };

  HueMarker = BuildHueMarker();
  CursorRing = BuildCursorRing();
  HueMarker.OrAll(kOpaque);
  CursorRing.OrAll(kOpaque);
  // Redraw reads the hue from the strip it shows: the strip holds the
  // bitmap before the first Redraw, never unwritten pixels.
  HueBitmap().CopyTo(HueStrip, 0, 0);
  CursorX = 0;
  CursorY = kLast;
  HueRow = 0;
  SquareDrag = HueDrag = false;
  Redraw(true, 0);

  connect(&program, &ProgramState::BrushChanged, this, &TColorWindow::FollowBrush);
  connect(&program, &ProgramState::ActiveDocumentChanged, this,
          [this] { Redraw(false, Program().CurrentStroke.Color); });
  // The current colour panel stands on the document's paper colour.
  connect(&program, &ProgramState::DocumentChanged, this, [this](Document* d) {
    if (d && d == Program().ActiveDocument()) Redraw(false, Program().CurrentStroke.Color);
  });
}

TColorWindow::~TColorWindow() {
  SettingsStore& settings = Program().Settings();
  for (int n = 1; n <= kStockCount; ++n)
    settings.WriteInteger(kQuilloramaKey, PaletteName(n),
                          static_cast<int32_t>(StockColors[n - 1] & 0xFFFFFFu));
  StorePlace("ColorX", "ColorY");
}

void TColorWindow::SetDefaultPosition() {
  const TToolWindow* brush = Program().ToolWindow(ToolWindowId::Brush);
  const int brushHeight = brush ? brush->OuterSize().height() : 0;
  const QSize outer = OuterSize();
  MoveOuterTo(FullScreenClientWidth() - outer.width(),
              FullScreenClientHeight() - brushHeight - outer.height());
}

void TColorWindow::showEvent(QShowEvent* event) {
  TToolWindow::showEvent(event);
  Redraw(false, Program().CurrentStroke.Color);
}

void TColorWindow::DrawStock() {
  // At the box's device pixels: the grid stays one device pixel wide.
  TDeviceCanvas stock = TDeviceCanvas::For(StockImage, *PaintBox3);
  for (int n = 0; n < kStockCount; ++n) {
    const int32_t x = n < 8 ? 0 : 20, y = 12 * (n % 8);
    stock.FillRect(x, y, 20, 12, StockColors[n] | kOpaque);
    stock.DrawRule(x, y, 20, 1, kGrid);
  }
  stock.DrawRule(0, 0, 1, 96, kGrid);
  stock.DrawRule(39, 0, 1, 96, kGrid);
  stock.DrawRule(0, 95, 40, 1, kGrid);
  stock.DrawRule(19, 0, 1, 96, kGrid);
}

const TPX& TColorWindow::CleanSquare(TPixel hue) {
  constexpr size_t kKept = 4;
  for (size_t i = 0; i < clean_.size(); ++i) {
    if (clean_[i].hue != hue) continue;
    if (i != 0)
      std::rotate(clean_.begin(), clean_.begin() + static_cast<ptrdiff_t>(i),
                  clean_.begin() + static_cast<ptrdiff_t>(i) + 1);
    return clean_.front().square;
  }
  if (clean_.size() < kKept) {
    clean_.emplace(clean_.begin());
  } else {
    std::rotate(clean_.begin(), clean_.end() - 1, clean_.end());
  }
  clean_.front().hue = hue;
  BuildShadeSquare(clean_.front().square, hue, kOpaque);
  return clean_.front().square;
}

TPixel TColorWindow::Redraw(bool useCursor, TPixel colour) {
  HueRow = std::clamp(HueRow, 0, kLast);
  CursorX = std::clamp(CursorX, 0, kLast);
  CursorY = std::clamp(CursorY, 0, kLast);
  Shown& was = shownBoxes_;

  const TPixel hue = HueStrip.GetPixel(19, HueRow);
  // The hue strip and the shade square are maps of colour values, one
  // value a pixel, with their pixel-art markers on them: scaled up by the
  // box (whole pixels at a whole ratio), not drawn anew.
  if (!was.valid || was.row != HueRow) {
    HueBitmap().CopyTo(HueStrip, 0, 0);
    HueMarker.DrawImageTo(HueStrip, 0, HueRow - 5, kKeyBlue, kOverlayAlpha);
    PaintBox2->Show(HueStrip);
  }

  const TPX& clean = CleanSquare(hue);
  TPixel under = clean.GetPixel(CursorX, CursorY);
  // The two left corners give white and black with a zero alpha byte.
  if (CursorX == 0 && CursorY == 0) under = 0x00FFFFFFu;
  if (CursorX == 0 && CursorY == kLast) under = 0;
  if (!was.valid || was.hue != hue || was.x != CursorX || was.y != CursorY) {
    clean.CopyTo(ShadeSquare, 0, 0);
    CursorRing.DrawImageTo(ShadeSquare, CursorX - 5, CursorY - 5, kKeyBlue, kOverlayAlpha);
    PaintBox1->Show(ShadeSquare);
  }

  const TPixel shown = useCursor ? under : colour;
  const Document* doc = Program().ActiveDoc();
  const TPixel paper =
      doc && doc->Paper.Layers ? doc->Paper.Layers->PaperColor() | kOpaque : 0xFFFFFFFFu;
  if (!was.valid || was.swatch != (shown | kOpaque) || was.paper != paper) {
    TDeviceCanvas swatch = TDeviceCanvas::For(SwatchImage, *PaintBox4);
    swatch.Fill(paper);
    swatch.DrawDisc(shown, false, 20, 12, 10, 1.0f);
    swatch.DrawFrame(0, 0, 40, 25, kSwatchFrame);
    PaintBox4->Show(SwatchImage);
  }

  if (!was.valid || !std::equal(StockColors, StockColors + kStockCount, was.stock)) {
    DrawStock();
    PaintBox3->Show(StockImage);
  }

  was.valid = true;
  was.row = HueRow;
  was.hue = hue;
  was.x = CursorX;
  was.y = CursorY;
  was.swatch = shown | kOpaque;
  was.paper = paper;
  std::copy(StockColors, StockColors + kStockCount, was.stock);
  shown_ = shown & 0xFFFFFFu;
  return under;
}

void TColorWindow::LocateColor(TPixel colour) {
  const TPixel key = colour & 0xFFFFFFu;
  Place& place = places_[(key * 2654435761u) >> 26];
  if (place.valid && place.colour == key) {
    HueRow = place.row;
    CursorX = place.x;
    CursorY = place.y;
    return;
  }
  const int32_t r = static_cast<int32_t>((colour >> 16) & 255);
  const int32_t g = static_cast<int32_t>((colour >> 8) & 255);
  const int32_t b = static_cast<int32_t>(colour & 255);

  // Coarse: a 16 x 16 miniature of every hue's square, by Euclidean distance
  // in single precision, the first strictly nearer candidate winning. The
  // square root is monotonic, so a candidate whose squared distance is not
  // smaller cannot be nearer, and the root is taken only for the others.
  float best = 9999999.0f;
  int64_t bestSquared = std::numeric_limits<int64_t>::max();
  int32_t bestRow = 0;
  TPixel bestHue = HueStrip.GetPixel(19, 0);
  for (int32_t i = 0; i <= kLast; ++i) {
    const TPixel hue = HueStrip.GetPixel(19, i) | kOpaque;
    for (int32_t j = 0; j < 16; ++j) {
      const TPixel top = Toward(0xFFFFFFFFu, hue, static_cast<uint8_t>(16 * j));
      for (int32_t k = 0; k < 16; ++k) {
        const TPixel p =
            k == 0 ? top : Toward(0, top | kOpaque, static_cast<uint8_t>(255 - 16 * k));
        const int32_t d2 = Distance2(p, r, g, b);
        if (d2 >= bestSquared) continue;
        const float d = static_cast<float>(std::sqrt(static_cast<double>(d2)));
        if (d < best) {
          best = d;
          bestSquared = d2;
          bestRow = i;
          bestHue = hue;
        }
      }
    }
  }

  // Fine: the whole square of that hue (from a fill of 0), by squared
  // distance (exact in single precision), x outer and y inner.
  BuildShadeSquare(scratch_, bestHue, 0);
  int32_t bestFine = std::numeric_limits<int32_t>::max();
  int32_t bestX = 0, bestY = 0;
  for (int32_t x = 0; x <= kLast; ++x)
    for (int32_t y = 0; y <= kLast; ++y) {
      const int32_t d2 = Distance2(scratch_.Row(y)[x], r, g, b);
      if (d2 < bestFine) {
        bestFine = d2;
        bestX = x;
        bestY = y;
      }
    }
  HueRow = bestRow;
  CursorX = bestX;
  CursorY = bestY;
  place = {true, key, bestRow, bestX, bestY};
}

void TColorWindow::FollowReplay(TPixel colour) {
  TPaintBox* const boxes[] = {PaintBox1, PaintBox2, PaintBox3, PaintBox4};
  for (TPaintBox* box : boxes) box->Surface().SetPresentLater(true);
  LocateColor(colour);
  Redraw(false, colour);
  for (TPaintBox* box : boxes) box->Surface().SetPresentLater(false);
}

// The mouse -------------------------------------------------------------------

void TColorWindow::Pick(TPixel colour) {
  Program().CurrentStroke.SetColor(colour);
  shown_ = colour & 0xFFFFFFu;
  Program().NotifyBrushChanged();
}

void TColorWindow::FollowBrush() {
  const TPixel colour = Program().CurrentStroke.Color;
  if ((colour & 0xFFFFFFu) == shown_) return;
  LocateColor(colour);
  Redraw(false, colour);
}

void TColorWindow::SquareMouseDown(int32_t x, int32_t y) {
  CursorX = std::clamp(x, 0, kLast);
  CursorY = std::clamp(y, 0, kLast);
  SquareDrag = true;
  Pick(Redraw(true, 0));
}

void TColorWindow::SquareMouseMove(int32_t x, int32_t y) {
  if (!SquareDrag) return;
  CursorX = std::clamp(x, 0, kLast);
  CursorY = std::clamp(y, 0, kLast);
  Pick(Redraw(true, 0));
}

void TColorWindow::SquareMouseUp() {
  SquareDrag = false;
}

void TColorWindow::HueMouseDown(int32_t y) {
  HueRow = std::clamp(y, 0, kLast);
  HueDrag = true;
  Pick(Redraw(true, 0));
}

void TColorWindow::HueMouseMove(int32_t y) {
  if (!HueDrag) return;
  HueRow = std::clamp(y, 0, kLast);
  Pick(Redraw(true, 0));
}

void TColorWindow::HueMouseUp() {
  HueDrag = false;
}

void TColorWindow::StockMouseDown(int32_t x, int32_t y, Qt::MouseButton button) {
  const int row = std::clamp(y, 0, 95) / 12;
  const int slot = (x < 20 ? 0 : 8) + row;
  TPixel& cell = StockColors[slot];
  if (button == Qt::LeftButton) {
    const TPixel colour = cell;
    Program().CurrentStroke.SetColor(colour);
    LocateColor(colour);
    Redraw(false, colour);
    Program().NotifyBrushChanged();
  } else if (button == Qt::RightButton) {
    cell = Program().CurrentStroke.Color;
    Redraw(false, Program().CurrentStroke.Color);
  }
}
