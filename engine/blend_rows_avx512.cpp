// The AVX-512 form of the row kernels (byte and word instructions plus the
// byte permutes), chosen at run time by blend_rows.cpp on processors that
// have them. Only this file is compiled for AVX-512, and everything it
// instantiates has internal linkage.
//
// Below full opacity the layer modes first pass each source byte through a
// 256-entry table row (ScreenTab[a] for multiply, MulTab[a] for add and
// subtract). Two-table byte permutes look a byte up among 128 entries, so a
// whole table row is four registers and every lookup is two permutes and a
// blend: the very table entries the scalar definition reads, at a fraction
// of the arithmetic.
#include "engine/blend_rows.h"

#if defined(__SSE2__) && QUILL_BLEND_AVX512
#include <immintrin.h>

#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")

#include "engine/blend_rows_simd.h"
#include "engine/blend_tables.h"

namespace {

struct V512 {
  using T = __m512i;
  static constexpr size_t kPixels = 16;
  static T load(const uint32_t* p) { return _mm512_loadu_si512(p); }
  static void store(uint32_t* p, T v) { _mm512_storeu_si512(p, v); }
  static T zero() { return _mm512_setzero_si512(); }
  static T set8(char v) { return _mm512_set1_epi8(v); }
  static T set16(short v) { return _mm512_set1_epi16(v); }
  static T set32(int v) { return _mm512_set1_epi32(v); }
  // Unpack and pack both work within 128-bit lanes, so a pair of them
  // restores the original byte order.
  static T unpacklo8(T a, T b) { return _mm512_unpacklo_epi8(a, b); }
  static T unpackhi8(T a, T b) { return _mm512_unpackhi_epi8(a, b); }
  static T unpacklo16(T a, T b) { return _mm512_unpacklo_epi16(a, b); }
  static T add16(T a, T b) { return _mm512_add_epi16(a, b); }
  static T sub16(T a, T b) { return _mm512_sub_epi16(a, b); }
  static T max16(T a, T b) { return _mm512_max_epi16(a, b); }
  static T slli16(T a, int n) { return _mm512_slli_epi16(a, static_cast<unsigned>(n)); }
  static T srai16(T a, int n) { return _mm512_srai_epi16(a, static_cast<unsigned>(n)); }
  static T xor_(T a, T b) { return _mm512_xor_si512(a, b); }
  // The mask bytes of 16 pixels, each repeated over its pixel's 4 bytes.
  static T maskBytes(const uint8_t* m) {
    const T x =
        _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m)));
    return _mm512_mullo_epi32(x, _mm512_set1_epi32(0x01010101));
  }
  static T packus16(T a, T b) { return _mm512_packus_epi16(a, b); }
  static T mullo16(T a, T b) { return _mm512_mullo_epi16(a, b); }
  static T mulhi16(T a, T b) { return _mm512_mulhi_epu16(a, b); }
  static T srli16(T a, int n) { return _mm512_srli_epi16(a, static_cast<unsigned>(n)); }
  static T and_(T a, T b) { return _mm512_and_si512(a, b); }
  static T or_(T a, T b) { return _mm512_or_si512(a, b); }
  // (not a) and b. GCC 12 warns about the plain intrinsic's undefined
  // pass-through operand, so the same instruction is asked for by its truth
  // table.
  static T andnot(T a, T b) { return _mm512_ternarylogic_epi32(a, b, b, 0x0C); }
  static T sub8(T a, T b) { return _mm512_sub_epi8(a, b); }
  static T addsu8(T a, T b) { return _mm512_adds_epu8(a, b); }
  static T subsu8(T a, T b) { return _mm512_subs_epu8(a, b); }
};

// One 256-entry table row in four registers.
struct TableRow {
  __m512i q0, q1, q2, q3;
  explicit TableRow(const std::array<uint8_t, 256>& row)
      : q0(_mm512_loadu_si512(row.data())),
        q1(_mm512_loadu_si512(row.data() + 64)),
        q2(_mm512_loadu_si512(row.data() + 128)),
        q3(_mm512_loadu_si512(row.data() + 192)) {}
  // row[v] for every byte v.
  __m512i operator()(__m512i v) const {
    const __m512i low = _mm512_permutex2var_epi8(q0, v, q1);
    const __m512i high = _mm512_permutex2var_epi8(q2, v, q3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
  }
};

// d * ScreenTab[a][s] div 255 for the colour bytes; the alpha bytes of d.
struct MultiplyLookup {
  TableRow screen;
  __m512i operator()(__m512i s, __m512i d) const {
    return KeepAlpha<V512>(MulBytes<V512>(d, screen(s)), d);
  }
};

struct AddLookup {
  TableRow mul;
  __m512i operator()(__m512i s, __m512i d) const {
    return _mm512_adds_epu8(d, _mm512_and_si512(mul(s), ColourMask<V512>()));
  }
};

struct SubtractLookup {
  TableRow mul;
  __m512i operator()(__m512i s, __m512i d) const {
    return _mm512_subs_epu8(d, _mm512_and_si512(mul(s), ColourMask<V512>()));
  }
};

// Op over all n pixels: whole registers, then the last 0..15 pixels through
// masked loads and stores, which touch no byte outside the row.
template <typename Op>
void Run(const uint32_t* src, uint32_t* dst, size_t n, const Op& op) {
  const size_t done = Blocks<V512>(src, dst, n, op);
  if (done == n) return;
  const __mmask16 m = static_cast<__mmask16>((1u << (n - done)) - 1);
  const __m512i s = _mm512_maskz_loadu_epi32(m, src + done);
  const __m512i d = _mm512_maskz_loadu_epi32(m, dst + done);
  _mm512_mask_storeu_epi32(dst + done, m, op(s, d));
}

}  // namespace

namespace blend_rows {

void MultiplyRowAvx512(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  if (alpha == 255)
    Run(src, dst, n, MultiplyFull<V512>{});
  else
    Run(src, dst, n, MultiplyLookup{TableRow(ScreenTab[alpha])});
}
void AddRowAvx512(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  if (alpha == 255)
    Run(src, dst, n, AddFull<V512>{});
  else
    Run(src, dst, n, AddLookup{TableRow(MulTab[alpha])});
}
void SubtractRowAvx512(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  if (alpha == 255)
    Run(src, dst, n, SubtractFull<V512>{});
  else
    Run(src, dst, n, SubtractLookup{TableRow(MulTab[alpha])});
}

void ComposeChainRowAvx512(const ChainLayer* layers, int count, ptrdiff_t at,
                           const uint32_t* base, uint32_t paper, uint32_t* dst, uint32_t* shown,
                           uint32_t* keep, size_t n) {
  const size_t done = ChainBlocks<V512>(layers, count, at, base, paper, dst, shown, keep, n);
  if (done < n)
    ComposeChainRowAvx2(layers, count, at + ptrdiff_t(done), base ? base + done : nullptr, paper,
                        dst + done, shown ? shown + done : nullptr, keep ? keep + done : nullptr,
                        n - done);
}

void LerpRowAvx512(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  Run(src, dst, n, LerpToSource<V512>{V512::set16(static_cast<short>(2 * alpha))});
}
// The last n < 16 pixels of a masked lerp by masked loads and stores, which
// leave the bytes past the row alone.
namespace {
inline __m512i TailMaskBytes(const uint8_t* mask, size_t n) {
  const __m512i b = _mm512_maskz_loadu_epi8((uint64_t{1} << n) - 1, mask);
  const __m512i x = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm512_maskz_extracti32x4_epi32(0xF, b, 0));
  return _mm512_mullo_epi32(x, _mm512_set1_epi32(0x01010101));
}
}  // namespace

void MaskLerpRowAvx512(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n) {
  const size_t done = MaskLerpBlocks<V512>(mask, color, dst, n);
  if (done == n) return;
  const __mmask16 k = static_cast<__mmask16>((1u << (n - done)) - 1);
  const __m512i d = _mm512_maskz_loadu_epi32(k, dst + done);
  const __m512i out =
      MaskLerpPixels<V512>(TailMaskBytes(mask + done, n - done),
                           _mm512_set1_epi32(static_cast<int>(color)), d, _mm512_setzero_si512());
  _mm512_mask_storeu_epi32(dst + done, k, out);
}
void SourceMaskLerpRowAvx512(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n) {
  const size_t done = SourceMaskLerpBlocks<V512>(src, mask, dst, n);
  if (done == n) return;
  const __mmask16 k = static_cast<__mmask16>((1u << (n - done)) - 1);
  const __m512i d = _mm512_maskz_loadu_epi32(k, dst + done);
  const __m512i out =
      MaskLerpPixels<V512>(TailMaskBytes(mask + done, n - done),
                           _mm512_maskz_loadu_epi32(k, src + done), d, _mm512_setzero_si512());
  _mm512_mask_storeu_epi32(dst + done, k, out);
}

}  // namespace blend_rows

#pragma GCC pop_options
#endif
