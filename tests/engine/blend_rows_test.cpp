// The vector row kernels of the layer modes must equal the table
// definitions bit for bit: every (d, s) pair at every opacity, every tail
// length and every alignment.
#include "engine/blend_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Rows whose colour bytes hold every (d, s) pair once: the 65536 pairs fill
// 21846 pixels; the destination's alpha bytes vary and must survive.
constexpr size_t kPairPixels = (65536 + 2) / 3;
void FillBytePairs(std::vector<uint32_t>& src, std::vector<uint32_t>& dst) {
  src.assign(kPairPixels, 0);
  dst.assign(kPairPixels, 0);
  for (uint32_t k = 0; k < 3 * kPairPixels; ++k) {
    const uint32_t pair = k % 65536, shift = 8 * (k % 3);
    src[k / 3] |= (pair & 255) << shift;
    dst[k / 3] |= (pair >> 8) << shift;
  }
  for (size_t i = 0; i < kPairPixels; ++i) dst[i] |= uint32_t(i * 13 % 256) << 24;
}

using Kernel = void (*)(const uint32_t*, uint32_t*, size_t, uint8_t);
struct Pair {
  const char* name;
  Kernel fast;
  Kernel reference;
};
// Every form this machine can run, each against the scalar definition.
std::vector<Pair> Pairs() {
  using namespace blend_rows;
  std::vector<Pair> v = {
      {"multiply", MultiplyRow, MultiplyRowScalar},
      {"add", AddRow, AddRowScalar},
      {"subtract", SubtractRow, SubtractRowScalar},
  };
#if defined(__SSE2__)
  v.push_back({"multiply sse2", MultiplyRowSse2, MultiplyRowScalar});
  v.push_back({"add sse2", AddRowSse2, AddRowScalar});
  v.push_back({"subtract sse2", SubtractRowSse2, SubtractRowScalar});
#if QUILL_BLEND_AVX2
  if (HasAvx2()) {
    v.push_back({"multiply avx2", MultiplyRowAvx2, MultiplyRowScalar});
    v.push_back({"add avx2", AddRowAvx2, AddRowScalar});
    v.push_back({"subtract avx2", SubtractRowAvx2, SubtractRowScalar});
  }
#endif
#if QUILL_BLEND_AVX512
  if (HasAvx512()) {
    v.push_back({"multiply avx512", MultiplyRowAvx512, MultiplyRowScalar});
    v.push_back({"add avx512", AddRowAvx512, AddRowScalar});
    v.push_back({"subtract avx512", SubtractRowAvx512, SubtractRowScalar});
  }
#endif
#endif
  return v;
}

}  // namespace

TEST(BlendRows, EqualTablesForEveryPairAndOpacity) {
  // Every (d, s) pair, the source's alpha bytes varied too.
  constexpr size_t kPixels = kPairPixels;
  std::vector<uint32_t> src, dst;
  FillBytePairs(src, dst);
  for (size_t i = 0; i < kPixels; ++i) src[i] |= uint32_t(i * 7 % 256) << 24;
  const std::vector<Pair> pairs = Pairs();
  for (int a = 1; a < 256; ++a) {
    std::vector<uint32_t> ref[3];
    for (const Pair& p : pairs) {
      const int mode = p.reference == blend_rows::MultiplyRowScalar ? 0
                       : p.reference == blend_rows::AddRowScalar    ? 1
                                                                    : 2;
      if (ref[mode].empty()) {
        ref[mode] = dst;
        p.reference(src.data(), ref[mode].data(), kPixels, uint8_t(a));
      }
      std::vector<uint32_t> fast = dst;
      p.fast(src.data(), fast.data(), kPixels, uint8_t(a));
      ASSERT_EQ(fast, ref[mode]) << p.name << " alpha " << a;
    }
  }
}

TEST(BlendRows, EqualTablesForEveryTailAndOffset) {
  std::mt19937 rng(3);
  std::vector<uint32_t> src(64), dst(64);
  for (auto& v : src) v = static_cast<uint32_t>(rng());
  for (auto& v : dst) v = static_cast<uint32_t>(rng());
  for (const Pair& p : Pairs())
    for (uint8_t a : {uint8_t{1}, uint8_t{128}, uint8_t{255}})
      for (size_t off = 0; off < 4; ++off)
        for (size_t n = 0; n + off <= 40; ++n) {
          std::vector<uint32_t> fast = dst, ref = dst;
          p.fast(src.data() + off, fast.data() + off, n, a);
          p.reference(src.data() + off, ref.data() + off, n, a);
          ASSERT_EQ(fast, ref) << p.name << " alpha " << int(a) << " n " << n << " off " << off;
        }
}

// The lerp kernels against the lerp step: every (d, v) pair at every
// opacity, toward a source row and toward one colour through a mask.
TEST(BlendRows, LerpKernelsEqualTheLerpStepForEveryInput) {
  using LerpKernel = void (*)(const uint32_t*, uint32_t*, size_t, uint8_t);
  using MaskKernel = void (*)(const uint8_t*, uint32_t, uint32_t*, size_t);
  std::vector<std::pair<LerpKernel, MaskKernel>> forms = {
      {blend_rows::LerpRow, blend_rows::MaskLerpRow}};
#if defined(__SSE2__)
  forms.push_back({blend_rows::LerpRowSse2, blend_rows::MaskLerpRowSse2});
#if QUILL_BLEND_AVX2
  if (blend_rows::HasAvx2())
    forms.push_back({blend_rows::LerpRowAvx2, blend_rows::MaskLerpRowAvx2});
#endif
#if QUILL_BLEND_AVX512
  if (blend_rows::HasAvx512())
    forms.push_back({blend_rows::LerpRowAvx512, blend_rows::MaskLerpRowAvx512});
#endif
#endif
  constexpr size_t kPixels = kPairPixels;
  std::vector<uint32_t> src, dst;
  FillBytePairs(src, dst);
  for (int a = 0; a < 256; ++a) {
    std::vector<uint32_t> ref = dst;
    blend_rows::LerpRowScalar(src.data(), ref.data(), kPixels, uint8_t(a));
    for (auto& f : forms) {
      std::vector<uint32_t> out = dst;
      f.first(src.data(), out.data(), kPixels, uint8_t(a));
      ASSERT_EQ(out, ref) << "alpha " << a;
    }
  }
  // Mask: pixel k has opacity k and 255, destination k >> 8 in every byte;
  // the colour walks through every value in each channel.
  std::vector<uint8_t> mask(65536);
  std::vector<uint32_t> base(65536);
  for (uint32_t k = 0; k < 65536; ++k) {
    mask[k] = uint8_t(k);
    base[k] = (k * 7 % 256) << 24 | (k >> 8) * 0x010101u;
  }
  for (uint32_t v = 0; v < 256; v += 3) {
    const uint32_t color = 0xA5000000u | ((v + 2) % 256) << 16 | ((v + 1) % 256) << 8 | v;
    std::vector<uint32_t> ref = base;
    blend_rows::MaskLerpRowScalar(mask.data(), color, ref.data(), ref.size());
    for (auto& f : forms) {
      std::vector<uint32_t> out = base;
      f.second(mask.data(), color, out.data(), out.size());
      ASSERT_EQ(out, ref) << "colour " << std::hex << color;
    }
  }
  // Tails and offsets.
  for (auto& f : forms)
    for (size_t off = 0; off < 8; ++off)
      for (size_t n = 0; n + off <= 40; ++n) {
        std::vector<uint32_t> out(dst.begin(), dst.begin() + 48), ref = out;
        f.first(src.data() + off, out.data() + off, n, 77);
        blend_rows::LerpRowScalar(src.data() + off, ref.data() + off, n, 77);
        ASSERT_EQ(out, ref) << n << " " << off;
        f.second(mask.data() + 300 + off, 0xFF123456u, out.data() + off, n);
        blend_rows::MaskLerpRowScalar(mask.data() + 300 + off, 0xFF123456u, ref.data() + off, n);
        ASSERT_EQ(out, ref) << n << " " << off;
      }
}

// Toward a source row through a mask: every (d, s) byte pair at every mask
// value, and every tail length and alignment, as the scalar form gives it.
TEST(BlendRows, SourceMaskLerpEqualsTheScalarFormForEveryInput) {
  using Kernel = void (*)(const uint32_t*, const uint8_t*, uint32_t*, size_t);
  std::vector<Kernel> forms = {blend_rows::SourceMaskLerpRow};
#if defined(__SSE2__)
  forms.push_back(blend_rows::SourceMaskLerpRowSse2);
#if QUILL_BLEND_AVX2
  if (blend_rows::HasAvx2()) forms.push_back(blend_rows::SourceMaskLerpRowAvx2);
#endif
#if QUILL_BLEND_AVX512
  if (blend_rows::HasAvx512()) forms.push_back(blend_rows::SourceMaskLerpRowAvx512);
#endif
#endif
  // Pixel k pairs destination byte k % 256 with source byte k / 256 in every
  // channel; the mask takes every value along each run of 256.
  std::vector<uint32_t> src(65536), base(65536);
  for (uint32_t k = 0; k < 65536; ++k) {
    src[k] = (k * 13 % 256) << 24 | (k >> 8) * 0x010101u;
    base[k] = (k * 7 % 256) << 24 | (k & 255) * 0x010101u;
  }
  for (uint32_t shift : {0u, 1u, 97u}) {
    std::vector<uint8_t> mask(65536);
    for (uint32_t k = 0; k < 65536; ++k) mask[k] = uint8_t((k >> 8) + k * shift);
    std::vector<uint32_t> ref = base;
    blend_rows::SourceMaskLerpRowScalar(src.data(), mask.data(), ref.data(), ref.size());
    for (Kernel f : forms) {
      std::vector<uint32_t> out = base;
      f(src.data(), mask.data(), out.data(), out.size());
      ASSERT_EQ(out, ref) << "mask shift " << shift;
    }
    for (Kernel f : forms)
      for (size_t off = 0; off < 8; ++off)
        for (size_t n = 0; n + off <= 40; ++n) {
          std::vector<uint32_t> out(base.begin() + 1000, base.begin() + 1048), r = out;
          f(src.data() + 5000 + off, mask.data() + 300 + off, out.data() + off, n);
          blend_rows::SourceMaskLerpRowScalar(src.data() + 5000 + off, mask.data() + 300 + off,
                                              r.data() + off, n);
          ASSERT_EQ(out, r) << n << " " << off;
        }
  }
}

// A chain composed in one pass equals the start copied and every layer's row
// kernel run over it in turn: random chains of every mode at full, partial
// and the least opacity, from a row and from the paper colour, at every
// length and start within a row, with and without the shown and the kept
// copies; and every
// (d, s) byte pair through each mode as the first layer.
TEST(BlendRows, ChainInOnePassEqualsTheLayersInTurn) {
  using Chain = void (*)(const blend_rows::ChainLayer*, int, ptrdiff_t, const uint32_t*, uint32_t,
                         uint32_t*, uint32_t*, uint32_t*, size_t);
  std::vector<std::pair<const char*, Chain>> forms = {{"dispatched", blend_rows::ComposeChainRow}};
#if defined(__SSE2__)
  forms.push_back({"sse2", blend_rows::ComposeChainRowSse2});
#if QUILL_BLEND_AVX2
  if (blend_rows::HasAvx2()) forms.push_back({"avx2", blend_rows::ComposeChainRowAvx2});
#endif
#if QUILL_BLEND_AVX512
  if (blend_rows::HasAvx512()) forms.push_back({"avx512", blend_rows::ComposeChainRowAvx512});
#endif
#endif
  // The definition: copy, then each layer's scalar kernel.
  auto sequential = [](const std::vector<blend_rows::ChainLayer>& chain, ptrdiff_t at,
                       const uint32_t* base, uint32_t paper, uint32_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = base ? base[i] : paper;
    for (const auto& l : chain) {
      const Kernel k = l.Mode == 0   ? blend_rows::MultiplyRowScalar
                       : l.Mode == 1 ? blend_rows::AddRowScalar
                                     : blend_rows::SubtractRowScalar;
      k(l.Src + at, dst, n, l.Alpha);
    }
  };
  std::mt19937 rng(77);
  constexpr size_t kRow = 96;
  std::vector<std::vector<uint32_t>> rows(24, std::vector<uint32_t>(kRow));
  std::vector<uint32_t> base(kRow);
  for (int round = 0; round < 300; ++round) {
    for (auto& r : rows)
      for (auto& v : r) v = static_cast<uint32_t>(rng());
    for (auto& v : base) v = static_cast<uint32_t>(rng());
    std::vector<blend_rows::ChainLayer> chain(rng() % 25);
    for (size_t k = 0; k < chain.size(); ++k) {
      const uint32_t pick = rng() % 4;
      chain[k].Src = rows[k].data();
      chain[k].Mode = uint8_t(rng() % 3);
      chain[k].Alpha = pick == 0 ? 255 : pick == 1 ? 1 : uint8_t(1 + rng() % 255);
    }
    const uint32_t paper = static_cast<uint32_t>(rng());
    const bool fromPaper = round % 5 == 0;
    for (size_t at = 0; at < 9; at += 1 + round % 3)
      for (size_t n = 0; n + at <= 80; n += 1 + rng() % 5) {
        std::vector<uint32_t> ref(kRow, 0x5A5A5A5Au);
        sequential(chain, ptrdiff_t(at), fromPaper ? nullptr : base.data() + at, paper,
                   ref.data() + at, n);
        std::vector<uint32_t> refShown = ref, refKept(kRow, 0x5A5A5A5Au);
        for (size_t i = at; i < at + n; ++i) refShown[i] |= 0xFF000000u;
        if (!chain.empty()) std::copy_n(chain[0].Src + at, n, refKept.begin() + ptrdiff_t(at));
        for (const auto& [name, f] : forms) {
          std::vector<uint32_t> out(kRow, 0x5A5A5A5Au), shown(kRow, 0x5A5A5A5Au), kept = shown;
          f(chain.data(), int(chain.size()), ptrdiff_t(at), fromPaper ? nullptr : base.data() + at,
            paper, out.data() + at, round % 2 ? shown.data() + at : nullptr,
            round % 3 ? kept.data() + at : nullptr, n);
          ASSERT_EQ(out, ref) << name << " round " << round << " at " << at << " n " << n;
          if (round % 2) {
            ASSERT_EQ(shown, refShown) << name << " round " << round << " n " << n;
          }
          if (round % 3) {
            ASSERT_EQ(kept, refKept) << name << " round " << round << " n " << n;
          }
        }
      }
  }
  // Every byte pair through one layer of each mode and opacity.
  constexpr size_t kPixels = kPairPixels;
  std::vector<uint32_t> src, dst;
  FillBytePairs(src, dst);
  for (uint8_t mode = 0; mode < 3; ++mode)
    for (int a = 1; a < 256; a += a < 250 ? 7 : 1) {
      const std::vector<blend_rows::ChainLayer> chain = {{src.data(), mode, uint8_t(a)},
                                                         {dst.data(), uint8_t(2 - mode), 200}};
      std::vector<uint32_t> ref(kPixels);
      sequential(chain, 0, dst.data(), 0, ref.data(), kPixels);
      for (const auto& [name, f] : forms) {
        std::vector<uint32_t> out(kPixels);
        f(chain.data(), 2, 0, dst.data(), 0, out.data(), nullptr, nullptr, kPixels);
        ASSERT_EQ(out, ref) << name << " mode " << int(mode) << " alpha " << a;
      }
    }
}

// Which blocks of eight differ: one changed pixel anywhere in a block marks
// it, and only it.
TEST(BlendRows, DifferingBlocksMarkEveryChangedBlock) {
  std::vector<uint32_t> a(64, 0x11223344u);
  for (int blocks = 0; blocks <= 8; ++blocks)
    for (int at = 0; at < 64; ++at) {
      std::vector<uint32_t> b = a;
      b[size_t(at)] ^= 1u << (at % 32);
      const uint32_t want = at / 8 < blocks ? 1u << (at / 8) : 0u;
      ASSERT_EQ(blend_rows::DifferingBlocks(a.data(), b.data(), blocks), want) << blocks << " " << at;
    }
  EXPECT_EQ(blend_rows::DifferingBlocks(a.data(), a.data(), 8), 0u);
}
