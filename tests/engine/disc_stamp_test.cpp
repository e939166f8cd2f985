// Discs stamped from kept shapes against the disc drawn pixel by pixel: the
// same pixels and the same tiles, for every quarter-pixel offset, hard and
// soft, at the edges of the blocks and beyond them.
#include "engine/disc_stamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/block.h"

namespace {

// Every stored pixel and which tiles exist.
std::vector<uint32_t> Contents(const TBlockImage& b) {
  std::vector<uint32_t> out;
  for (int ty = 0; ty * TileSize < b.StoreHeight(); ++ty)
    for (int tx = 0; tx * TileSize < b.StoreWidth(); ++tx)
      out.push_back(b.GetTile(tx, ty) != nullptr);
  for (int y = 0; y < b.StoreHeight(); ++y)
    for (int x = 0; x < b.StoreWidth(); ++x) out.push_back(b.GetPixel(x, y));
  return out;
}

// A w x h picture with one painted rectangle, the rest missing tiles.
TBlockImage Painted(int w, int h, int x, int y, int pw, int ph) {
  TBlockImage b;
  b.SetSize(w, h);
  b.SetBlankColor(0x00F0F0F0u);
  b.FillRect(x, y, pw, ph, 0xFF206080u);
  return b;
}

// 300 x 200, its left 130 columns painted.
TBlockImage HalfPainted() {
  return Painted(300, 200, 0, 0, 130, 200);
}

struct Dab {
  float cx, cy, radius, opacity;
};

TEST(DiscStamp, EqualsTheDiscDrawnPixelByPixel) {
  // 150 x 100 with tiles to 192 x 128; one tile painted, the rest missing,
  // so that tile creation by the edge pixels counts too.
  auto make = [] { return Painted(150, 100, 60, 10, 40, 70); };
  std::vector<Dab> dabs;
  // Every quarter-pixel offset, on both sides of zero, at small and mid radii.
  for (float r : {0.1f, 0.3f, 0.9f, 1.5f, 2.9f, 3.0f, 4.6f, 12.0f, 33.3f})
    for (int f = 0; f < 16; ++f)
      dabs.push_back({70.0f + 0.25f * float(f % 4) + 0.1f, 40.0f - 0.25f * float(f / 4), r,
                      0.95f - 0.06f * float(f)});
  dabs.push_back({-3.3f, -2.6f, 6.2f, 1.0f});    // over the top-left corner
  dabs.push_back({-0.2f, 50.0f, 9.0f, 0.37f});   // centre just left of 0
  dabs.push_back({149.9f, 99.9f, 20.0f, 0.8f});  // over the image's corner
  dabs.push_back({190.0f, 126.5f, 7.5f, 1.0f});  // in the tiles' slack
  dabs.push_back({200.5f, 40.0f, 9.0f, 1.0f});   // beyond the blocks, reaching in
  dabs.push_back({63.9f, 64.1f, 5.0f, 0.5f});    // across four tiles
  dabs.push_back({80.0f, 50.0f, 5.0f, 0.0f});    // opacity 0: tiles only
  dabs.push_back({20.0f, 20.0f, 8.0f, 2.5f});    // opacity past 1
  dabs.push_back({80.0f, 50.0f, -4.0f, 1.0f});   // damaged radius
  dabs.push_back({80.0f, 50.0f, 600.0f, 0.4f});  // wider than kept shapes
  dabs.push_back({3.0e7f, 50.0f, 9.0f, 1.0f});   // far out
  for (bool soft : {false, true}) {
    for (const Dab& d : dabs) {
      SCOPED_TRACE(std::to_string(d.cx) + "," + std::to_string(d.cy) + " r " +
                   std::to_string(d.radius) + (soft ? " soft" : " hard"));
      TBlockImage want = make(), got = make();
      // Twice at one place: the second dab blends over the first.
      for (int i = 0; i < 2; ++i) {
        want.DrawDisc(0x00A03010u, soft, d.cx, d.cy, d.radius, d.opacity);
        StampDisc(got, 0x00A03010u, soft, d.cx, d.cy, d.radius, d.opacity);
      }
      ASSERT_EQ(Contents(got), Contents(want));
    }
  }
}

// A shape is kept only once its key comes back often, so the dabs above are
// drawn directly; here every key is stamped many times, at opacities that
// change as a tablet's do and that hold (full and none among them), over painted
// and missing tiles and across the blocks' edge.
TEST(DiscStamp, KeptShapesEqualTheDiscAtEveryOpacity) {
  // The shape is built at the eighth dab; then runs of one opacity, which
  // keep their alphas, between changing ones.
  const float opacities[] = {1.0f,  0.8f,  0.0f, 0.33f, 1.0f, 0.61f, 0.02f, 0.97f, 0.97f,
                             0.97f, 0.5f,  1.0f, 1.0f,  1.0f, 0.7f,  0.9f,  0.0f,  0.0f};
  for (float r : {2.5f, 3.0f, 12.0f, 33.3f, 130.0f, 511.9f})
    for (bool soft : {false, true})
      for (float cx : {128.3f, 250.6f}) {
        SCOPED_TRACE("r " + std::to_string(r) + (soft ? " soft" : " hard") + " at " +
                     std::to_string(cx));
        TBlockImage want = HalfPainted(), got = HalfPainted();
        for (float o : opacities) {
          want.DrawDisc(0x00A03010u, soft, cx, 100.4f, r, o);
          StampDisc(got, 0x00A03010u, soft, cx, 100.4f, r, o);
        }
        ASSERT_EQ(Contents(got), Contents(want));
      }
}

// More wide shapes than are kept: once they are let go the next shapes are
// built in their memory, and still give the disc's own pixels.
TEST(DiscStamp, ShapesBuiltInTheMemoryOfLetGoOnesEqualTheDisc) {
  TBlockImage want = HalfPainted(), got = HalfPainted();
  for (float r : {500.0f, 490.0f, 505.0f, 480.0f, 510.0f, 470.0f, 495.0f, 40.0f, 3.5f, 260.0f})
    for (bool soft : {false, true})
      for (int i = 0; i < 9; ++i) {
        // Runs of one opacity (the shape keeps its alphas), each shape's
        // last the same as the next one's first.
        const float o = i >= 3 && i < 6 ? 0.45f : 1.0f;
        // The disc's left edge crosses the picture at about x = 90.
        want.DrawDisc(0x00A03010u, soft, r + 90.3f, 100.4f, r, o);
        StampDisc(got, 0x00A03010u, soft, r + 90.3f, 100.4f, r, o);
      }
  ASSERT_EQ(Contents(got), Contents(want));
}

// A wide stroke asks for more shapes than are kept: one it keeps coming back
// to stays kept while the others come and go, so it is built once (letting
// every shape go at the cap would build it again and again), and the pixels
// are the disc's own all the same.
TEST(DiscStamp, AShapeInUseIsKeptWhileOthersComeAndGo) {
  // A small picture that the discs reach into from the left: the shapes are
  // whole, the pixels drawn few.
  TBlockImage want = Painted(64, 64, 0, 0, 64, 30), got = Painted(64, 64, 0, 0, 64, 30);
  const uint64_t before = DiscShapesBuilt();
  // 160 radii of 100-140 px (about 30 MB of shapes, twice what is kept),
  // each dab of them followed by one of radius 120.3.
  constexpr int kRadii = 160;
  for (int i = 0; i < kRadii; ++i) {
    const float r = 100.0f + 0.25f * float(i);
    for (int k = 0; k < 8; ++k) {
      const float o = 0.3f + 0.05f * float(k);
      for (float radius : {r, 120.3f}) {
        want.DrawDisc(0x00A03010u, true, 8.6f - radius, 32.4f, radius, o);
        StampDisc(got, 0x00A03010u, true, 8.6f - radius, 32.4f, radius, o);
      }
    }
  }
  // Each radius once at most, and radius 120.3 once.
  EXPECT_LE(DiscShapesBuilt() - before, uint64_t{kRadii} + 1);
  ASSERT_EQ(Contents(got), Contents(want));
}

// Blur dabs read boxes of the layer: where the layer holds no tile under
// them they are stamped, elsewhere they blend box means kept for the
// stroke (or, without a stroke's token, are drawn as before); all give the blur's
// own pixels. The working copy differs from the layer, as during a stroke.
TEST(DiscStamp, BlurEqualsTheBlurDrawnPixelByPixel) {
  TBlockImage spot, stripes;
  for (TBlockImage* l : {&spot, &stripes}) {
    l->SetSize(150, 100);
    l->SetBlankColor(0x00E0D0C0u);
  }
  spot.FillRect(130, 70, 10, 10, 0xFF102030u);  // tile (2, 1) only
  for (int y = 0; y < 100; y += 7) stripes.FillRect(0, y, 150, 3, 0xFF00A060u + uint32_t(y));
  for (int x = 0; x < 150; x += 11) stripes.FillRect(x, 0, 2, 100, 0xFF503010u + uint32_t(x));
  auto make = [] {
    TBlockImage b;
    b.SetSize(150, 100);
    b.SetBlankColor(0x00F0F0F0u);
    b.FillRect(20, 10, 100, 30, 0xFF206080u);
    return b;
  };
  struct BlurDab {
    float cx, cy, radius;
    int box;
  };
  std::vector<BlurDab> dabs;
  for (float r : {0.2f, 0.6f, 1.0f, 2.5f, 6.0f, 12.7f})
    for (int f = 0; f < 16; ++f)
      dabs.push_back({40.0f + 0.25f * float(f % 4), 30.0f + 0.25f * float(f / 4), r, f % 5});
  dabs.push_back({-4.0f, -3.0f, 9.0f, 3});     // over the corner
  dabs.push_back({60.0f, 62.0f, 9.0f, 3});     // across tile borders
  dabs.push_back({100.0f, 50.0f, 12.0f, 40});  // boxes reaching the painted tile
  dabs.push_back({135.0f, 75.0f, 4.0f, 1});    // on it
  dabs.push_back({189.5f, 126.0f, 5.0f, 2});   // in the slack, reading the clamped edge
  dabs.push_back({70.0f, 40.0f, 20.0f, 64});   // the widest box kept in means
  dabs.push_back({70.0f, 40.0f, 20.0f, 65});   // one wider
  dabs.push_back({60.0f, 50.0f, -3.0f, 2});    // damaged radius
  dabs.push_back({60.0f, 50.0f, 700.0f, 2});   // wider than kept shapes
  for (const TBlockImage* layer : {&spot, &stripes}) {
    // One stroke for all the dabs of a layer: the means are shared.
    for (uint64_t stroke : {uint64_t{0}, NewBlurStroke()}) {
      for (const BlurDab& d : dabs) {
        SCOPED_TRACE(std::to_string(d.cx) + "," + std::to_string(d.cy) + " r " +
                     std::to_string(d.radius) + " box " + std::to_string(d.box) +
                     (layer == &spot ? " spot" : " stripes") + " stroke " +
                     std::to_string(stroke));
        TBlockImage want = make(), got = make();
        for (int i = 0; i < 2; ++i) {
          want.BlurDisc(*layer, d.box, d.cx, d.cy, d.radius);
          StampBlurDisc(got, *layer, d.box, d.cx, d.cy, d.radius, nullptr, stroke);
        }
        ASSERT_EQ(Contents(got), Contents(want));
      }
    }
  }
}

// A stroke's blur dabs keep the layer's box means from one segment to the
// next; when the layer changes under the stroke (another member's event
// written into it), the dabs after read the layer as it is now. Narrow,
// middle and wide boxes (kept in blocks of three sizes).
TEST(DiscStamp, BlurMeansKeptForAStrokeFollowTheLayer) {
  for (const int box : {3, 8, 30}) {
    SCOPED_TRACE(box);
    TBlockImage layer;
    layer.SetSize(300, 200);
    layer.SetBlankColor(0x00E0D0C0u);
    for (int y = 0; y < 200; y += 9) layer.FillRect(0, y, 300, 4, 0xFF00A060u + uint32_t(y));
    TBlockImage want, got;
    for (TBlockImage* b : {&want, &got}) {
      b->SetSize(300, 200);
      b->SetBlankColor(0x00F0F0F0u);
    }
    const uint64_t stroke = NewBlurStroke();
    // One centre offset, so that the dabs soon share a kept shape and the
    // means.
    for (int dab = 0; dab < 30; ++dab) {
      SCOPED_TRACE(dab);
      if (dab == 14) layer.FillRect(100, 60, 80, 50, 0xFF902010u);  // under the next dabs
      if (dab == 22) layer.SetPixel(180, 95, 0xFF0000FFu);
      const float cx = 120.5f + 3.0f * float(dab), cy = 90.5f;
      want.BlurDisc(layer, box, cx, cy, 26.0f);
      StampBlurDisc(got, layer, box, cx, cy, 26.0f, nullptr, stroke);
      ASSERT_EQ(Contents(got), Contents(want));
    }
  }
}

}  // namespace
