// The AVX2 form of the layer-mode row kernels, chosen at run time by
// blend_rows.cpp on processors that have it. Only this file is compiled for
// AVX2, and everything it instantiates has internal linkage.
#include "engine/blend_rows.h"

#if defined(__SSE2__) && QUILL_BLEND_AVX2
#include <immintrin.h>

#include <cstring>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "engine/blend_rows_simd.h"

namespace {

// The vector operations that the templates in blend_rows_simd.h are written over, each mapped to
// its 256-bit AVX2 intrinsic, with eight BGRA pixels in one register.
struct V256 {
  using T = __m256i;
  static constexpr size_t kPixels = 8;
  // The loads and stores are unaligned, so rows need no particular alignment.
  static T load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  static void store(uint32_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<T*>(p), v); }
  static T zero() { return _mm256_setzero_si256(); }
  static T set8(char v) { return _mm256_set1_epi8(v); }
  static T set16(short v) { return _mm256_set1_epi16(v); }
  static T set32(int v) { return _mm256_set1_epi32(v); }
  // Unpack and pack both work within 128-bit lanes, so a pair of them
  // restores the original byte order.
  static T unpacklo8(T a, T b) { return _mm256_unpacklo_epi8(a, b); }
  static T unpackhi8(T a, T b) { return _mm256_unpackhi_epi8(a, b); }
  static T unpacklo16(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
  static T add16(T a, T b) { return _mm256_add_epi16(a, b); }
  static T sub16(T a, T b) { return _mm256_sub_epi16(a, b); }
  static T max16(T a, T b) { return _mm256_max_epi16(a, b); }
  static T slli16(T a, int n) { return _mm256_slli_epi16(a, n); }
  static T srai16(T a, int n) { return _mm256_srai_epi16(a, n); }
  static T xor_(T a, T b) { return _mm256_xor_si256(a, b); }
  // The mask bytes of 8 pixels, each repeated over its pixel's 4 bytes;
  // pixels 0..3 in the low lane and 4..7 in the high one, as unpacking
  // works per lane.
  static T maskBytes(const uint8_t* m) {
    // memcpy reads four mask bytes at a time with no alignment or aliasing requirement.
    int32_t lo, hi;
    std::memcpy(&lo, m, 4);
    std::memcpy(&hi, m + 4, 4);
    // hi goes to element 4, the start of the high lane, because the unpacks below work per lane.
    // For mask bytes 10,20,… the result is 10,10,10,10,20,20,20,20,… in each lane.
    const T x = _mm256_setr_epi32(lo, 0, 0, 0, hi, 0, 0, 0);
    const T y = _mm256_unpacklo_epi8(x, x);
    return _mm256_unpacklo_epi16(y, y);
  }
  // The saturation never clips here, because every value passed through Div255 is already 0..255.
  static T packus16(T a, T b) { return _mm256_packus_epi16(a, b); }
  static T mullo16(T a, T b) { return _mm256_mullo_epi16(a, b); }
  // This is the unsigned high half of the product, which Div255 needs with 0x8081.
  static T mulhi16(T a, T b) { return _mm256_mulhi_epu16(a, b); }
  static T srli16(T a, int n) { return _mm256_srli_epi16(a, n); }
  static T and_(T a, T b) { return _mm256_and_si256(a, b); }
  static T or_(T a, T b) { return _mm256_or_si256(a, b); }
  static T andnot(T a, T b) { return _mm256_andnot_si256(a, b); }
  static T sub8(T a, T b) { return _mm256_sub_epi8(a, b); }
  // Saturating byte add and subtract clamp at 255 and 0, as the add and subtract modes require.
  static T addsu8(T a, T b) { return _mm256_adds_epu8(a, b); }
  static T subsu8(T a, T b) { return _mm256_subs_epu8(a, b); }
};

}  // namespace

namespace blend_rows {

// The vector blocks cover multiples of 8 pixels, and the scalar definition finishes the remaining
// 0..7 from offset done.
void MultiplyRowAvx2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  const size_t done = MultiplyBlocks<V256>(src, dst, n, alpha);
  MultiplyRowScalar(src + done, dst + done, n - done, alpha);
}
void AddRowAvx2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  const size_t done = AddBlocks<V256>(src, dst, n, alpha);
  AddRowScalar(src + done, dst + done, n - done, alpha);
}
void SubtractRowAvx2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  const size_t done = SubtractBlocks<V256>(src, dst, n, alpha);
  SubtractRowScalar(src + done, dst + done, n - done, alpha);
}

// ChainBlocks returns 0 when there are more than 24 layers, so the whole row then falls through to
// SSE2. For n = 37 it does 32 pixels as one four-register step, and SSE2 gets 5 at at + 32.
void ComposeChainRowAvx2(const ChainLayer* layers, int count, ptrdiff_t at, const uint32_t* base,
                         uint32_t paper, uint32_t* dst, uint32_t* shown, uint32_t* keep, size_t n) {
  const size_t done = ChainBlocks<V256>(layers, count, at, base, paper, dst, shown, keep, n);
  // The tail offsets every row pointer by done but keeps a null one null, so a null base still
  // means paper.
  if (done < n)
    ComposeChainRowSse2(layers, count, at + ptrdiff_t(done), base ? base + done : nullptr, paper,
                        dst + done, shown ? shown + done : nullptr, keep ? keep + done : nullptr,
                        n - done);
}

void LerpRowAvx2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  const size_t done = LerpBlocks<V256>(src, dst, n, alpha);
  LerpRowScalar(src + done, dst + done, n - done, alpha);
}
// The tail is one block padded with mask 0 instead of a scalar loop, so its result matches the
// vector arithmetic.
void MaskLerpRowAvx2(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n) {
  const size_t done = MaskLerpBlocks<V256>(mask, color, dst, n);
  MaskLerpTail<V256>(mask + done, color, dst + done, n - done);
}
void SourceMaskLerpRowAvx2(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n) {
  const size_t done = SourceMaskLerpBlocks<V256>(src, mask, dst, n);
  SourceMaskLerpTail<V256>(src + done, mask + done, dst + done, n - done);
}

}  // namespace blend_rows

#pragma GCC pop_options
#endif
