/*
 * Checks ComposeRow against a byte-by-byte reference built from MulTab and ScreenTab, for three
 * compose modes and on every kernel that SelectComposeKernel accepts on this machine. The first
 * test covers all 65536 source/destination pairs at all 256 opacities. The second checks that
 * short rows at unaligned starts write only their own pixels. The chosen kernel is shared state,
 * so each test saves its name first and selects it again at the end.
 */
#include "engine/tile_compose.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/blend_tables.h"

namespace {

const TComposeMode kModes[] = {TComposeMode::Multiply, TComposeMode::Add, TComposeMode::Subtract};

// The layer-mode rule written straight from the tables, one byte at a time.
uint32_t TableBlend(TComposeMode mode, uint32_t d, uint32_t s, uint8_t a) {
  // Zero opacity returns the destination whole, alpha byte included, so no table is consulted.
  if (a == 0) return d;
  // The top byte always comes from the destination; only the three low bytes are blended.
  uint32_t out = d & 0xFF000000u;
  for (int sh = 0; sh < 24; sh += 8) {
    const unsigned sb = (s >> sh) & 255, db = (d >> sh) & 255;
    unsigned r = 0;
    if (mode == TComposeMode::Multiply) {
      // Below full opacity the source byte goes through ScreenTab[a] before the multiply.
      r = a == 255 ? MulTab[db][sb] : MulTab[db][ScreenTab[a][sb]];
    } else {
      // Add and Subtract scale the source by opacity through MulTab. Add saturates at 255 and
      // Subtract floors at 0: with db 200 and t 100, Add gives 255 and Subtract gives 100.
      const unsigned t = a == 255 ? sb : MulTab[a][sb];
      r = mode == TComposeMode::Add ? std::min(255u, db + t) : (db > t ? db - t : 0);
    }
    out |= r << sh;
  }
  return out;
}

}  // namespace

// Every source/destination byte pair in every colour channel at every
// opacity, on every kernel this machine can run.
TEST(ComposeRow, EveryKernelEqualsTheTablesExhaustively) {
  const std::string original = ComposeKernelName();
  std::vector<uint32_t> src(65536), dst(65536), got(65536);
  for (uint32_t i = 0; i < 65536; ++i) {
    const uint32_t lo = i & 255, hi = i >> 8;
    // The low byte is lo in src and hi in dst, and the next byte is the reverse, so over all i
    // those two channels meet every source/destination pair. The top byte also varies, which
    // checks that it passes through.
    src[i] = (lo * 0x9Du & 255) << 24 | ((lo * 7 + hi) & 255) << 16 | hi << 8 | lo;
    dst[i] = (hi * 0x3Bu & 255) << 24 | ((hi * 13 + lo * 3) & 255) << 16 | lo << 8 | hi;
  }
  std::vector<const char*> kernels;
  // Kernels this machine cannot run are refused and left out of the loop.
  for (const char* k : {"avx2", "sse2", "scalar"})
    if (SelectComposeKernel(k)) kernels.push_back(k);
  std::vector<uint32_t> want(65536);
  for (TComposeMode mode : kModes)
    for (int a = 0; a < 256; ++a) {
      for (uint32_t i = 0; i < 65536; ++i)
        want[i] = TableBlend(mode, dst[i], src[i], static_cast<uint8_t>(a));
      for (const char* kernel : kernels) {
        SelectComposeKernel(kernel);
        // ComposeRow writes in place, so each kernel starts again from the untouched destination.
        got = dst;
        ComposeRow(mode, got.data(), src.data(), 65536, static_cast<uint8_t>(a));
        // FAIL stops the test at the first mismatch instead of reporting millions of them.
        if (got != want) FAIL() << kernel << " mode " << int(mode) << " alpha " << a;
      }
    }
  SelectComposeKernel(original.c_str());
}

// Row lengths that leave tails for every vector width, at unaligned starts;
// pixels past the row stay untouched.
TEST(ComposeRow, TailsAndOffsetsStayInsideTheRow) {
  const std::string original = ComposeKernelName();
  std::mt19937 rng(7);
  for (const char* kernel : {"avx2", "sse2"}) {
    if (!SelectComposeKernel(kernel)) continue;
    // The widest offset plus row is 2 + 19 = 21 of 32 pixels, so there are untouched pixels before
    // and after every row.
    for (int n = 0; n <= 19; ++n)
      for (int off = 0; off < 3; ++off) {
        std::vector<uint32_t> src(32), dst(32);
        for (auto& v : src) v = rng();
        for (auto& v : dst) v = rng();
        std::vector<uint32_t> want = dst;
        // The opacity is random, so over the cases it may also hit the 0 and 255 shortcuts.
        const uint8_t a = static_cast<uint8_t>(rng());
        for (int i = 0; i < n; ++i)
          want[off + i] = TableBlend(TComposeMode::Multiply, dst[off + i], src[off + i], a);
        ComposeRow(TComposeMode::Multiply, dst.data() + off, src.data() + off, n, a);
        // Comparing whole buffers catches any write before off or at or past off + n.
        EXPECT_EQ(dst, want) << kernel << " n " << n << " off " << off;
      }
  }
  SelectComposeKernel(original.c_str());
}
