#include "engine/view_layout.h"

#include <gtest/gtest.h>

namespace {
ViewLayoutInput Example(int32_t hPos) {
  // A 800 x 600 client over a 1000 x 700 paper at 100 % with a margin of 960.
  return {800, 600, 1000, 700, 1.0f, 960, hPos, 960};
}
}  // namespace

TEST(ViewLayout, BarsGeometryAndRanges) {
  const ViewLayout l = ComputeViewLayout(Example(1000));
  EXPECT_TRUE(l.BarsVisible);
  EXPECT_EQ(l.HBar.Bounds, (ViewRect{0, 584, 784, 16}));
  EXPECT_EQ(l.VBar.Bounds, (ViewRect{784, 0, 16, 584}));
  EXPECT_EQ(l.HBar.Maximum, 2920);
  EXPECT_EQ(l.VBar.Maximum, 2620);
  EXPECT_EQ(l.HBar.PageSize, 800);
  EXPECT_EQ(l.VBar.PageSize, 600);
  EXPECT_EQ(l.HBar.PositionMax(), 2120);
  EXPECT_EQ(l.HBar.LargeStep, 784);
  EXPECT_EQ(l.VBar.LargeStep, 584);
  EXPECT_EQ(l.HBar.SmallStep, 10);

  ViewLayoutInput zoomed = Example(0);
  zoomed.Scale = 0.25f;
  const ViewLayout z = ComputeViewLayout(zoomed);
  EXPECT_EQ(z.HBar.Maximum, 250 + 1920);
  EXPECT_EQ(z.HBar.SmallStep, 2);
  // The trough step stays in client pixels at every zoom.
  EXPECT_EQ(z.HBar.LargeStep, 784);
}

TEST(ViewLayout, WorkedExampleOfTheHorizontalBar) {
  struct Case {
    int32_t pos, position, offset, scroll;
    std::vector<ViewRect> strips;  // horizontal ones; the vertical bar sits at p = M
  } cases[] = {
      {500, 500, 460, 0, {{0, 0, 460, 600}}},
      {960, 960, 0, 0, {}},
      {1000, 1000, 0, 40, {}},
      // The right strip starts at the paper's right edge, 1000 - 240.
      {1200, 1200, 0, 240, {{760, 0, 40, 600}}},
      // Past the last page the bar is pulled back to it; the paper then lies
      // left of the client (right edge at -160) and all of it is grey.
      {3000, 2120, 0, 1160, {{0, 0, 800, 600}}},
  };
  for (const Case& c : cases) {
    const ViewLayout l = ComputeViewLayout(Example(c.pos));
    EXPECT_EQ(l.HBar.Position, c.position) << "p " << c.pos;
    EXPECT_EQ(l.OffsetX, c.offset) << "p " << c.pos;
    EXPECT_EQ(l.ScrollX, c.scroll) << "p " << c.pos;
    EXPECT_EQ(l.GreyStrips, c.strips) << "p " << c.pos;
    EXPECT_EQ(l.OffsetY, 0);
    EXPECT_EQ(l.ScrollY, 0);
  }
}

TEST(ViewLayout, VerticalStripsAndScaledScroll) {
  // 150 %: a 300 x 200 paper is 450 x 300 on screen. At positions 0 it lies a
  // whole margin right of and below the client's corner.
  ViewLayoutInput in{800, 600, 300, 200, 1.5f, 400, 0, 0};
  ViewLayout l = ComputeViewLayout(in);
  EXPECT_EQ(l.OffsetX, 400);
  EXPECT_EQ(l.OffsetY, 400);
  EXPECT_EQ(l.GreyStrips, (std::vector<ViewRect>{{0, 0, 400, 600}, {0, 0, 800, 400}}));

  in.HPos = 500;  // beyond the last page (450)
  in.VPos = 401;
  l = ComputeViewLayout(in);
  EXPECT_EQ(l.HBar.Position, 450);
  EXPECT_EQ(l.ScrollX, 33);  // trunc(50 / 1.5)
  EXPECT_EQ(l.ScrollY, 0);   // trunc(1 / 1.5)
  EXPECT_EQ(l.OffsetY, 0);
  // Right of the paper from 1250 - 450 - 400, below it from 1100 - 401 - 400.
  EXPECT_EQ(l.GreyStrips, (std::vector<ViewRect>{{400, 0, 400, 600}, {0, 299, 800, 301}}));
}

TEST(ViewLayout, SmallPaperInAWideWindowClampsTheBarToZero) {
  // The last page would start below 0: the bar stays at 0 and the paper sits
  // in the middle of grey on every side.
  const ViewLayout l = ComputeViewLayout({3000, 2000, 100, 80, 1.0f, 500, 700, 50});
  EXPECT_EQ(l.HBar.PositionMax(), 0);
  EXPECT_EQ(l.HBar.Position, 0);
  EXPECT_EQ(l.VBar.Position, 0);
  EXPECT_EQ(l.OffsetX, 500);
  EXPECT_EQ(l.OffsetY, 500);
  const std::vector<ViewRect> strips = {
      {0, 0, 500, 2000}, {600, 0, 2400, 2000}, {0, 0, 3000, 500}, {0, 580, 3000, 1420}};
  EXPECT_EQ(l.GreyStrips, strips);
}
