/*
 * Blends rows of 32-bit pixels for the layer modes (multiply, add, subtract), for linear mixing by
 * one alpha, by a mask with a fixed colour or by a mask with a source row, and for composing a
 * whole chain of layers into one row. The scalar loops write only the blue, green and red bytes of
 * each pixel. The SSE2 forms run a block template over the V128 wrapper for as many pixels as it
 * covers, then hand the rest to a scalar loop or a tail template. The public entry points at the
 * end choose the AVX-512, AVX2, SSE2 or scalar form, depending on the build and the processor.
 */
#include "engine/blend_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

#include "engine/blend_rows_simd.h"
#endif

#include "engine/blend_tables.h"

namespace blend_rows {

namespace {

// Walks the blue, green and red bytes of n pixels; the alpha byte (offset 3)
// is never touched.
template <typename Op>
inline void ForColourBytes(const uint32_t* src, uint32_t* dst, size_t n, Op op) {
  const auto* s = reinterpret_cast<const uint8_t*>(src);
  auto* d = reinterpret_cast<uint8_t*>(dst);
  for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
    d[0] = op(d[0], s[0]);
    d[1] = op(d[1], s[1]);
    d[2] = op(d[2], s[2]);
  }
}

}  // namespace

// One alpha serves the whole row; LerpStep mixes each colour byte of dst toward src, and dst's
// alpha byte keeps its value.
void LerpRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  ForColourBytes(src, dst, n, [alpha](uint8_t d, uint8_t s) { return LerpStep(d, s, alpha); });
}

void SourceMaskLerpRowScalar(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n) {
  const auto* s = reinterpret_cast<const uint8_t*>(src);
  auto* d = reinterpret_cast<uint8_t*>(dst);
  for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
    const uint8_t m = mask[i];
    // A zero mask byte skips the pixel, so dst is left exactly as it was.
    if (m == 0) continue;
    d[0] = LerpStep(d[0], s[0], m);
    d[1] = LerpStep(d[1], s[1], m);
    d[2] = LerpStep(d[2], s[2], m);
  }
}

void MaskLerpRowScalar(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n) {
  // The colour is split low byte first, so c[0] pairs with d[0], the lowest-addressed byte of a
  // pixel on a little-endian processor.
  const uint8_t c[3] = {uint8_t(color), uint8_t(color >> 8), uint8_t(color >> 16)};
  auto* d = reinterpret_cast<uint8_t*>(dst);
  for (size_t i = 0; i < n; ++i, d += 4) {
    const uint8_t m = mask[i];
    if (m == 0) continue;
    d[0] = LerpStep(d[0], c[0], m);
    d[1] = LerpStep(d[1], c[1], m);
    d[2] = LerpStep(d[2], c[2], m);
  }
}

void MultiplyRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  // Opaque layers look up MulTab directly. At any other alpha the source byte first goes through
  // ScreenTab's row for that alpha, so partial opacity costs only one more table read per byte.
  if (alpha == 255) {
    ForColourBytes(src, dst, n, [](uint8_t d, uint8_t s) { return MulTab[d][s]; });
  } else {
    const auto& screen = ScreenTab[alpha];
    ForColourBytes(src, dst, n, [&](uint8_t d, uint8_t s) { return MulTab[d][screen[s]]; });
  }
}

void AddRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  if (alpha == 255) {
    // d + s is computed in int, so it cannot wrap before the clamp: d 200 with s 100 gives 255,
    // not 44.
    ForColourBytes(src, dst, n,
                   [](uint8_t d, uint8_t s) { return static_cast<uint8_t>(std::min(255, d + s)); });
  } else {
    // At partial opacity the source byte is scaled through MulTab's row for that alpha before it
    // is added.
    const auto& mul = MulTab[alpha];
    ForColourBytes(src, dst, n, [&](uint8_t d, uint8_t s) {
      return static_cast<uint8_t>(std::min(255, d + mul[s]));
    });
  }
}

void SubtractRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  if (alpha == 255) {
    // The difference is computed in int and clamped at 0: d 50 with s 80 gives 0.
    ForColourBytes(src, dst, n,
                   [](uint8_t d, uint8_t s) { return static_cast<uint8_t>(std::max(0, d - s)); });
  } else {
    const auto& mul = MulTab[alpha];
    ForColourBytes(src, dst, n, [&](uint8_t d, uint8_t s) {
      return static_cast<uint8_t>(std::max(0, d - mul[s]));
    });
  }
}

void ComposeChainRowScalar(const ChainLayer* layers, int count, ptrdiff_t at,
                           const uint32_t* base, uint32_t paper, uint32_t* dst, uint32_t* shown,
                           uint32_t* keep, size_t n) {
  // The row starts from base when one is given, otherwise every pixel is set to the paper colour.
  if (base)
    std::copy_n(base, n, dst);
  else
    std::fill_n(dst, n, paper);
  for (int l = 0; l < count; ++l) {
    // at is this row's offset into each layer's pixels, so one chain array serves every row.
    const uint32_t* src = layers[l].Src + at;
    // Layers are applied in array order. Mode 0 multiplies, mode 1 adds, and any other value
    // subtracts.
    switch (layers[l].Mode) {
      case 0:
        MultiplyRowScalar(src, dst, n, layers[l].Alpha);
        break;
      case 1:
        AddRowScalar(src, dst, n, layers[l].Alpha);
        break;
      default:
        SubtractRowScalar(src, dst, n, layers[l].Alpha);
        break;
    }
  }
  // shown receives the composed row with each alpha byte forced to 0xFF.
  if (shown)
    for (size_t i = 0; i < n; ++i) shown[i] = dst[i] | 0xFF000000u;
  // keep receives a copy of the first layer's own row, not the composed one, and only when there
  // is at least one layer.
  if (keep && count > 0) std::copy_n(layers[0].Src + at, n, keep);
}

// Bit j is set when the j-th run of 8 pixels differs between a and b. At most 8 runs are checked,
// so only the low 8 bits can be set.
uint32_t DifferingBlocks(const uint32_t* a, const uint32_t* b, int blocks) {
  uint32_t bits = 0;
  for (int j = 0; j < blocks && j < 8; ++j) {
#if defined(__SSE2__)
    const auto* x = reinterpret_cast<const __m128i*>(a + 8 * j);
    const auto* y = reinterpret_cast<const __m128i*>(b + 8 * j);
    const __m128i e = _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(x), _mm_loadu_si128(y)),
                                    _mm_cmpeq_epi32(_mm_loadu_si128(x + 1), _mm_loadu_si128(y + 1)));
    // The two 4-pixel compares are ANDed; the byte mask is 0xFFFF only when all 8 pixels matched.
    if (_mm_movemask_epi8(e) != 0xFFFF) bits |= 1u << j;
#else
    if (!std::equal(a + 8 * j, a + 8 * j + 8, b + 8 * j)) bits |= 1u << j;
#endif
  }
  return bits;
}

void StreamRow(const uint32_t* src, uint32_t* dst, size_t n) {
#if defined(__SSE2__)
  // Streaming stores need 16-byte alignment, which a 4-byte-aligned dst can reach. Any other dst
  // falls through to a plain copy.
  const uintptr_t at = reinterpret_cast<uintptr_t>(dst);
  if (at % 4 == 0) {
    // head is the number of pixels up to the next 64-byte line. For a dst address ending in 40,
    // (64 - 40) % 64 = 24 bytes, which is 6 pixels; an address already on a line gives 0.
    const size_t head = std::min(n, ((64 - at % 64) % 64) / 4);
    std::copy_n(src, head, dst);
    size_t i = head;
    // Each step streams 16 pixels, one 64-byte line, bypassing the cache. The pixels left over are
    // copied normally.
    for (; i + 16 <= n; i += 16) {
      auto* d = reinterpret_cast<__m128i*>(dst + i);
      const auto* s = reinterpret_cast<const __m128i*>(src + i);
      _mm_stream_si128(d, _mm_loadu_si128(s));
      _mm_stream_si128(d + 1, _mm_loadu_si128(s + 1));
      _mm_stream_si128(d + 2, _mm_loadu_si128(s + 2));
      _mm_stream_si128(d + 3, _mm_loadu_si128(s + 3));
    }
    std::copy_n(src + i, n - i, dst + i);
    return;
  }
#endif
  std::copy_n(src, n, dst);
}

void StreamFence() {
#if defined(__SSE2__)
  // Streaming stores are weakly ordered; sfence orders them before the stores that follow it.
  _mm_sfence();
#endif
}

#if defined(__SSE2__)

namespace {

// SSE2 is part of every x86-64 processor: the base vector form.
struct V128 {
  using T = __m128i;
  // One 128-bit register holds 4 pixels.
  static constexpr size_t kPixels = 4;
  static T load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const T*>(p)); }
  static void store(uint32_t* p, T v) { _mm_storeu_si128(reinterpret_cast<T*>(p), v); }
  static T zero() { return _mm_setzero_si128(); }
  static T set8(char v) { return _mm_set1_epi8(v); }
  static T set16(short v) { return _mm_set1_epi16(v); }
  static T set32(int v) { return _mm_set1_epi32(v); }
  static T unpacklo8(T a, T b) { return _mm_unpacklo_epi8(a, b); }
  static T unpackhi8(T a, T b) { return _mm_unpackhi_epi8(a, b); }
  static T unpacklo16(T a, T b) { return _mm_unpacklo_epi16(a, b); }
  static T add16(T a, T b) { return _mm_add_epi16(a, b); }
  static T sub16(T a, T b) { return _mm_sub_epi16(a, b); }
  static T max16(T a, T b) { return _mm_max_epi16(a, b); }
  static T slli16(T a, int n) { return _mm_slli_epi16(a, n); }
  static T srai16(T a, int n) { return _mm_srai_epi16(a, n); }
  static T xor_(T a, T b) { return _mm_xor_si128(a, b); }
  // The mask bytes of 4 pixels, each repeated over its pixel's 4 bytes.
  static T maskBytes(const uint8_t* m) {
    int32_t v;
    // memcpy reads the 4 mask bytes with no alignment requirement.
    std::memcpy(&v, m, 4);
    const T x = _mm_cvtsi32_si128(v);
    const T y = _mm_unpacklo_epi8(x, x);
    return _mm_unpacklo_epi16(y, y);
  }
  static T packus16(T a, T b) { return _mm_packus_epi16(a, b); }
  static T mullo16(T a, T b) { return _mm_mullo_epi16(a, b); }
  static T mulhi16(T a, T b) { return _mm_mulhi_epu16(a, b); }
  static T srli16(T a, int n) { return _mm_srli_epi16(a, n); }
  static T and_(T a, T b) { return _mm_and_si128(a, b); }
  static T or_(T a, T b) { return _mm_or_si128(a, b); }
  static T andnot(T a, T b) { return _mm_andnot_si128(a, b); }
  static T sub8(T a, T b) { return _mm_sub_epi8(a, b); }
  static T addsu8(T a, T b) { return _mm_adds_epu8(a, b); }
  static T subsu8(T a, T b) { return _mm_subs_epu8(a, b); }
};

}  // namespace

void MultiplyRowSse2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  // The template returns how many pixels its blocks covered; the scalar loop finishes the rest,
  // which may be none.
  const size_t done = MultiplyBlocks<V128>(src, dst, n, alpha);
  MultiplyRowScalar(src + done, dst + done, n - done, alpha);
}
void AddRowSse2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  const size_t done = AddBlocks<V128>(src, dst, n, alpha);
  AddRowScalar(src + done, dst + done, n - done, alpha);
}
void SubtractRowSse2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  const size_t done = SubtractBlocks<V128>(src, dst, n, alpha);
  SubtractRowScalar(src + done, dst + done, n - done, alpha);
}

void ComposeChainRowSse2(const ChainLayer* layers, int count, ptrdiff_t at, const uint32_t* base,
                         uint32_t paper, uint32_t* dst, uint32_t* shown, uint32_t* keep, size_t n) {
  const size_t done = ChainBlocks<V128>(layers, count, at, base, paper, dst, shown, keep, n);
  // Every pointer is advanced by done and a null stays null, so the scalar loop makes the same
  // choices about base, shown and keep.
  if (done < n)
    ComposeChainRowScalar(layers, count, at + ptrdiff_t(done), base ? base + done : nullptr, paper,
                          dst + done, shown ? shown + done : nullptr, keep ? keep + done : nullptr,
                          n - done);
}

void LerpRowSse2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  const size_t done = LerpBlocks<V128>(src, dst, n, alpha);
  LerpRowScalar(src + done, dst + done, n - done, alpha);
}
void MaskLerpRowSse2(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n) {
  const size_t done = MaskLerpBlocks<V128>(mask, color, dst, n);
  // The mask forms finish their remainder with V128 tail templates rather than the scalar loops.
  MaskLerpTail<V128>(mask + done, color, dst + done, n - done);
}
void SourceMaskLerpRowSse2(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n) {
  const size_t done = SourceMaskLerpBlocks<V128>(src, mask, dst, n);
  SourceMaskLerpTail<V128>(src + done, mask + done, dst + done, n - done);
}

bool HasAvx2() {
#if QUILL_BLEND_AVX2
  // The processor check runs once, on the first call, through the static's one-time
  // initialisation.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  // A build without the AVX2 kernels reports false on any processor.
  return false;
#endif
}

bool HasAvx512() {
#if QUILL_BLEND_AVX512
  // The AVX-512 kernels are chosen only when F, BW and VBMI are all present.
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
#else
  return false;
#endif
}

#if QUILL_BLEND_AVX2
namespace {

// The widest form this processor runs, decided once.
enum class Level { Sse2, Avx2, Avx512 };
Level Widest() {
  // AVX-512 is preferred to AVX2, and the choice is fixed after the first call.
  static const Level level = HasAvx512() ? Level::Avx512 : HasAvx2() ? Level::Avx2 : Level::Sse2;
  return level;
}

}  // namespace

// Builds the kernel's name by pasting the level suffix onto Name and returns its result. The Sse2
// case breaks out of the switch and reaches the final return.
#define QUILL_DISPATCH(Name, ...)       \
  switch (Widest()) {                   \
    case Level::Avx512:                 \
      return Name##Avx512(__VA_ARGS__); \
    case Level::Avx2:                   \
      return Name##Avx2(__VA_ARGS__);   \
    case Level::Sse2:                   \
      break;                            \
  }                                     \
  return Name##Sse2(__VA_ARGS__)

void MultiplyRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  QUILL_DISPATCH(MultiplyRow, src, dst, n, alpha);
}
void AddRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  QUILL_DISPATCH(AddRow, src, dst, n, alpha);
}
void SubtractRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  QUILL_DISPATCH(SubtractRow, src, dst, n, alpha);
}
void LerpRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  QUILL_DISPATCH(LerpRow, src, dst, n, alpha);
}
void ComposeChainRow(const ChainLayer* layers, int count, ptrdiff_t at, const uint32_t* base,
                     uint32_t paper, uint32_t* dst, uint32_t* shown, uint32_t* keep, size_t n) {
  QUILL_DISPATCH(ComposeChainRow, layers, count, at, base, paper, dst, shown, keep, n);
}
void MaskLerpRow(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n) {
  QUILL_DISPATCH(MaskLerpRow, mask, color, dst, n);
}
void SourceMaskLerpRow(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n) {
  QUILL_DISPATCH(SourceMaskLerpRow, src, mask, dst, n);
}
#undef QUILL_DISPATCH
#else
// With SSE2 but without the AVX2 kernels, every entry point calls its SSE2 form directly.
void ComposeChainRow(const ChainLayer* layers, int count, ptrdiff_t at, const uint32_t* base,
                     uint32_t paper, uint32_t* dst, uint32_t* shown, uint32_t* keep, size_t n) {
  ComposeChainRowSse2(layers, count, at, base, paper, dst, shown, keep, n);
}
void LerpRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  LerpRowSse2(src, dst, n, alpha);
}
void MaskLerpRow(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n) {
  MaskLerpRowSse2(mask, color, dst, n);
}
void SourceMaskLerpRow(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n) {
  SourceMaskLerpRowSse2(src, mask, dst, n);
}
void MultiplyRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  MultiplyRowSse2(src, dst, n, alpha);
}
void AddRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  AddRowSse2(src, dst, n, alpha);
}
void SubtractRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  SubtractRowSse2(src, dst, n, alpha);
}
#endif

#else

// Without SSE2, every entry point is its scalar loop.
void ComposeChainRow(const ChainLayer* layers, int count, ptrdiff_t at, const uint32_t* base,
                     uint32_t paper, uint32_t* dst, uint32_t* shown, uint32_t* keep, size_t n) {
  ComposeChainRowScalar(layers, count, at, base, paper, dst, shown, keep, n);
}
void LerpRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  LerpRowScalar(src, dst, n, alpha);
}
void MaskLerpRow(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n) {
  MaskLerpRowScalar(mask, color, dst, n);
}
void SourceMaskLerpRow(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n) {
  SourceMaskLerpRowScalar(src, mask, dst, n);
}
void MultiplyRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  MultiplyRowScalar(src, dst, n, alpha);
}
void AddRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  AddRowScalar(src, dst, n, alpha);
}
void SubtractRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  SubtractRowScalar(src, dst, n, alpha);
}

#endif

}  // namespace blend_rows
