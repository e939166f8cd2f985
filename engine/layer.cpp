#include "engine/layer.h"

#include <algorithm>
#include <utility>

#include "engine/numeric.h"

void LayerThumbnailSize(int W, int H, int& TW, int& TH) {
  if (W < 1 || H < 1) {
    TW = 1;
    TH = 1;
    return;
  }
  // The quotient is a single-precision value; the product is not.
  if (H < W) {
    const float s = ToSingle(double{LayerThumbnailSide} / W);
    TW = LayerThumbnailSide;
    TH = TruncI(H * double{s}) + 1;
  } else {
    const float s = ToSingle(double{LayerThumbnailSide} / H);
    TW = TruncI(W * double{s}) + 1;
    TH = LayerThumbnailSide;
  }
}

TLayer::TLayer(uint8_t Mode) : Mode_(NormalizeLayerMode(Mode)) {
  LayerImage_.SetBlankColor(GetBlankColor());
  ResizeThumbnail();
  ClearUndo();
}

void TLayer::SetMode(uint8_t Mode) {
  Mode = NormalizeLayerMode(Mode);
  const TPixel blank = BlankColorOfMode(Mode);
  // Writing the old background out only matters when it changes colour;
  // skipping it keeps copies of whole stacks from touching every tile.
  if (LayerImage_.BlankColor() != blank) {
    LayerImage_.NeedAllImageTiles();
    LayerImage_.SetBlankColor(blank);
  }
  Mode_ = Mode;
  LayerImage_.Compact();
}

void TLayer::SetSize(int W, int H) {
  LayerImage_.SetSize(W, H);
  ResizeThumbnail();
  ClearUndo();
}

void TLayer::ClearUndo() {
  for (auto& snapshot : UndoSnapshots_) snapshot.reset();
  UndoOrigins_.fill(TUndoOrigin{});
  UndoCount_ = 0;
  UndoTop_ = 0;
}

void TLayer::PushUndoRect(int X, int Y, int W, int H) {
  const int64_t w = std::max(W, 0);
  const int64_t h = std::max(H, 0);
  const int x0 = std::clamp(X, 0, Width());
  const int y0 = std::clamp(Y, 0, Height());
  const int x1 = static_cast<int>(std::clamp<int64_t>(int64_t{X} + w, x0, Width()));
  const int y1 = static_cast<int>(std::clamp<int64_t>(int64_t{Y} + h, y0, Height()));

  UndoCount_ = std::min(UndoCount_ + 1, UndoLevels);
  UndoTop_ = Wrap(UndoTop_ + 1);
  if (!UndoSnapshots_[UndoTop_]) UndoSnapshots_[UndoTop_] = std::make_unique<TBlockImage>();
  TBlockImage& snapshot = *UndoSnapshots_[UndoTop_];
  const TPixel blank = GetBlankColor();
  if (x0 < x1 && y0 < y1 && blank == LayerImage_.BlankColor()) {
    if (x0 == 0 && y0 == 0 && x1 == Width() && y1 == Height()) {
      // A whole-layer step keeps the layer's tiles themselves: the layer
      // gets its own copy of a tile only when it writes one, and a tile the
      // step rewrites whole is never copied. A copy would hold no tile that
      // lies wholly beyond the image's edge, so neither does the snapshot.
      const int w0 = Width(), h0 = Height();
      LayerImage_.ShareTilesTo(snapshot);
      if ((w0 & (TileSize - 1)) == 0)
        for (int r = 0; r <= (h0 >> 6); ++r) snapshot.FreeImageTile(w0 >> 6, r);
      if ((h0 & (TileSize - 1)) == 0)
        for (int c = 0; c <= (w0 >> 6); ++c) snapshot.FreeImageTile(c, h0 >> 6);
      UndoOrigins_[UndoTop_] = TUndoOrigin{0, 0, w0, h0, 0, 0};
      return;
    }
    // Any other rectangle keeps the layer's tiles under it too, from the
    // tile its corner lies in: a stroke's end costs no copy of its whole
    // rectangle, and the snapshot holds memory of its own only for the
    // tiles the layer writes afterwards.
    const int bx = x0 & ~(TileSize - 1), by = y0 & ~(TileSize - 1);
    snapshot.SetSize(x1 - bx, y1 - by);
    snapshot.SetBlankColor(blank);
    LayerImage_.ShareTileRectTo(snapshot, bx / TileSize, by / TileSize, (x1 - 1) / TileSize,
                                (y1 - 1) / TileSize);
    UndoOrigins_[UndoTop_] = TUndoOrigin{x0, y0, x1 - x0, y1 - y0, bx, by};
    return;
  }
  snapshot.SetSize(x1 - x0, y1 - y0);
  snapshot.SetBlankColor(blank);
  UndoOrigins_[UndoTop_] = TUndoOrigin{x0, y0, x1 - x0, y1 - y0, x0, y0};
  LayerImage_.CopyRectToBlock(snapshot, x0, y0, x1 - x0, y1 - y0, 0, 0);
}

namespace {

// Dest := Snapshot over the image, as Snapshot.CopyToBlock(Dest, 0, 0) would
// leave it, for a snapshot of Dest's size and blank colour: Dest takes the
// snapshot's tiles themselves, then its own slack beyond the image back
// (the copy never touches the slack).
void RestoreWholeImage(const TBlockImage& Snapshot, TBlockImage& Dest) {
  const TBlockImage old(std::move(Dest));
  Snapshot.ShareTilesTo(Dest);
  const int w = Dest.Width(), h = Dest.Height();
  old.CopyRectToBlock(Dest, w, 0, Dest.StoreWidth() - w, Dest.StoreHeight(), w, 0);
  old.CopyRectToBlock(Dest, 0, h, w, Dest.StoreHeight() - h, 0, h);
}

bool IsWholeImageOf(const TBlockImage& Snapshot, TUndoOrigin Origin, const TBlockImage& Image) {
  return Origin.X == 0 && Origin.Y == 0 && Origin.BlockX == 0 && Origin.BlockY == 0 &&
         Origin.W == Image.Width() && Origin.H == Image.Height() &&
         Snapshot.Width() == Image.Width() && Snapshot.Height() == Image.Height() &&
         Snapshot.BlankColor() == Image.BlankColor();
}

}  // namespace

void TLayer::PopUndo(TBlockImage* FlowImage, int& X, int& Y, int& W, int& H) {
  X = Y = W = H = 0;
  if (UndoCount_ <= 0) return;
  --UndoCount_;
  const TUndoOrigin origin = UndoOrigins_[UndoTop_];
  X = origin.X;
  Y = origin.Y;
  // A slot without a block (a count set by hand) restores nothing.
  if (const auto snapshot = std::move(UndoSnapshots_[UndoTop_])) {
    // A whole-layer snapshot gives its tiles back rather than copies; any
    // other restores its rectangle alone.
    const int sx = origin.X - origin.BlockX, sy = origin.Y - origin.BlockY;
    if (IsWholeImageOf(*snapshot, origin, LayerImage_))
      RestoreWholeImage(*snapshot, LayerImage_);
    else
      snapshot->CopyRectToBlock(LayerImage_, sx, sy, origin.W, origin.H, X, Y);
    if (FlowImage && IsWholeImageOf(*snapshot, origin, *FlowImage))
      RestoreWholeImage(*snapshot, *FlowImage);
    else if (FlowImage)
      snapshot->CopyRectToBlock(*FlowImage, sx, sy, origin.W, origin.H, X, Y);
    W = origin.W;
    H = origin.H;
    LayerImage_.CompactRect(X, Y, W, H);
    if (FlowImage) FlowImage->CompactRect(X, Y, W, H);
  }
  UndoTop_ = Wrap(UndoTop_ - 1);
}

const TBlockImage& TLayer::UndoSnapshot(int Slot) const {
  static const TBlockImage placeholder = [] {
    TBlockImage block;
    block.SetSize(UndoPlaceholderSize, UndoPlaceholderSize);
    return block;
  }();
  const auto& snapshot = UndoSnapshots_[Wrap(Slot)];
  return snapshot ? *snapshot : placeholder;
}

int64_t TLayer::UndoMemorySize() const {
  TTileTally counted;
  counted.Add(LayerImage_);
  return UndoMemorySize(counted);
}

int64_t TLayer::UndoMemorySize(TTileTally& Counted) const {
  int64_t sum = 0;
  for (const auto& snapshot : UndoSnapshots_)
    if (snapshot) sum += Counted.Add(*snapshot);
  return sum;
}

int64_t TLayer::CopyMemorySize() const {
  int64_t sum = MemorySize();
  for (const auto& snapshot : UndoSnapshots_)
    if (snapshot) sum += snapshot->MemoryUsage();
  return sum;
}

void TLayer::ResizeThumbnail() {
  int tw = 0;
  int th = 0;
  LayerThumbnailSize(Width(), Height(), tw, th);
  Thumbnail_.SetSize(tw, th);
  Thumbnail_.Fill(0xFFFFFFFF);
}

void TLayer::UpdateThumbnailRect(int X, int Y, int W, int H) {
  const int iw = Width();
  const int ih = Height();
  if (iw < 1 || ih < 1) return;
  const int tw = Thumbnail_.Width();
  const int th = Thumbnail_.Height();
  const float sx = ToSingle(double(tw) / iw);
  const float sy = ToSingle(double(th) / ih);
  const int64_t x0 = TruncI(double(int64_t{tw} * X) / iw);
  const int64_t y0 = TruncI(double(int64_t{th} * Y) / ih);
  const int64_t nx = TruncI(W * double{sx}) + 1;
  const int64_t ny = TruncI(H * double{sy}) + 1;
  // Only the destination range is cut to the thumbnail: each thumbnail pixel
  // is computed from its own position, so the pixels drawn are the same and
  // an off-canvas rectangle costs nothing.
  const int64_t left = std::max<int64_t>(x0, 0);
  const int64_t top = std::max<int64_t>(y0, 0);
  const int64_t right = std::min<int64_t>(x0 + nx, tw - 1);
  const int64_t bottom = std::min<int64_t>(y0 + ny, th - 1);
  if (right < left || bottom < top) return;
  LayerImage_.ShrinkRectToTPX(Thumbnail_, static_cast<int>(left), static_cast<int>(top),
                              static_cast<int>(right - left), static_cast<int>(bottom - top));
}

void TLayer::Assign(TLayer& Dst) const {
  if (&Dst == this) return;
  LayerImage_.CloneTo(Dst.LayerImage_);
  Thumbnail_.CopyTo(Dst.Thumbnail_, 0, 0);
  Dst.SetOpacity(Opacity_);
  Dst.SetVisible(Visible_);
  Dst.SetMode(Mode_);
  for (int i = 0; i < UndoLevels; ++i) {
    Dst.UndoOrigins_[i] = UndoOrigins_[i];
    if (!UndoSnapshots_[i]) {
      Dst.UndoSnapshots_[i].reset();
      continue;
    }
    const TBlockImage& src = *UndoSnapshots_[i];
    if (!Dst.UndoSnapshots_[i]) Dst.UndoSnapshots_[i] = std::make_unique<TBlockImage>();
    TBlockImage& dst = *Dst.UndoSnapshots_[i];
    dst.SetSize(src.Width(), src.Height());
    src.CloneTo(dst);
  }
  Dst.UndoTop_ = UndoTop_;
  Dst.UndoCount_ = UndoCount_;
}

void TLayer::Clear() {
  LayerImage_.FreeTiles();
  Thumbnail_.Fill(GetBlankColor());
}

void TLayer::FillSelection(const TBlockChannel* Mask, TPixel Color) {
  Color |= 0xFF000000;
  if (!Mask)
    LayerImage_.Fill(Color);
  else
    LayerImage_.PaintThroughMask(*Mask, 0, 0, Width(), Height(), Color);
}

void TLayer::FillRect(int X, int Y, int W, int H, TPixel Color) {
  LayerImage_.FillRect(X, Y, W, H, (Color & 0x00FFFFFF) | 0xFF000000);
}

void TLayer::ClearRect(int X, int Y, int W, int H) {
  LayerImage_.FillRect(X, Y, W, H, GetBlankColor() | 0xFF000000);
}

void TLayer::Offset(int DX, int DY) {
  const int w = Width();
  const int h = Height();
  // Beyond the storable range everything moves out either way; the bound
  // keeps positions far from overflow.
  DX = std::clamp(DX, -LayerImage_.StoreWidth(), LayerImage_.StoreWidth());
  DY = std::clamp(DY, -LayerImage_.StoreHeight(), LayerImage_.StoreHeight());
  // The old tiles move into the temporary, so the image starts blank without
  // creating a tile; missing tiles of both read the same blank colour.
  const TPixel blank = LayerImage_.BlankColor();
  TBlockImage temp(std::move(LayerImage_));
  LayerImage_.SetSize(w, h);
  LayerImage_.SetBlankColor(blank);
  temp.CopyRectToBlock(LayerImage_, 0, 0, w, h, DX, DY);
  LayerImage_.Compact();
}

void TLayer::Mirror() {
  LayerImage_.FlipHorizontal();
  LayerImage_.Compact();
}

void TLayer::UpsideDown() {
  LayerImage_.FlipVertical();
  LayerImage_.Compact();
}

void TLayer::Rotate180() {
  const int w = Width();
  const int h = Height();
  const TPixel blank = LayerImage_.BlankColor();
  TBlockImage temp(std::move(LayerImage_));
  LayerImage_.SetSize(w, h);
  LayerImage_.SetBlankColor(blank);
  temp.Rotate180To(LayerImage_);
  LayerImage_.Compact();
}

void TLayer::NegaPosi() {
  // The thumbnail's sums come with the pass over the tiles: redrawing it
  // after would read the whole layer once more.
  TShrinkSums sums(LayerImage_, Thumbnail_.Width(), Thumbnail_.Height());
  LayerImage_.Invert(&sums);
  LayerImage_.Compact();
  SetThumbnail(sums);
}

int64_t TLayer::MemorySize() const {
  return LayerImage_.MemoryUsage() + int64_t{4} * Thumbnail_.Width() * Thumbnail_.Height();
}
