/*
 * Composes rows of 32-bit pixels, alpha in the top byte, onto a destination by multiply, add or
 * subtract at an opacity. There is a scalar path and, on x86, SSE2 and AVX2 paths that handle four
 * or eight pixels per step. Each vector kernel hands its leftover pixels to the next narrower one,
 * ending in ComposeRowReference. ComposeRow runs the kernel chosen on its first call: the first
 * entry of kKernels the CPU supports. SelectComposeKernel can replace that choice by name.
 */
#include "engine/tile_compose.h"

#include <cstring>

#include "engine/blend_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILL_X86 1
#endif

void ComposeRowReference(TComposeMode Mode, uint32_t* Dst, const uint32_t* Src, int N,
                         uint8_t Alpha) {
  // A nonpositive N does nothing, which also covers the empty tails the vector kernels pass on
  // when N is an exact multiple of their width.
  if (Alpha == 0 || N <= 0) return;
  const size_t n = static_cast<size_t>(N);
  switch (Mode) {
    case TComposeMode::Multiply:
      blend_rows::MultiplyRowScalar(Src, Dst, n, Alpha);
      break;
    case TComposeMode::Add:
      blend_rows::AddRowScalar(Src, Dst, n, Alpha);
      break;
    case TComposeMode::Subtract:
      blend_rows::SubtractRowScalar(Src, Dst, n, Alpha);
      break;
  }
}

namespace {

using RowKernel = void (*)(TComposeMode, uint32_t*, const uint32_t*, int, uint8_t);

#ifdef QUILL_X86
// x div 255 for every 16-bit x: (x * 0x8081) >> 23.
inline __m128i Div255(__m128i x) {
  // mulhi keeps the high 16 bits of the product (>> 16) and the shift adds 7 more. The products
  // fed to it never exceed 255 x 255 = 65025, so they fit unsigned 16-bit lanes.
  return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

void ComposeRowSse2(TComposeMode Mode, uint32_t* Dst, const uint32_t* Src, int N, uint8_t Alpha) {
  if (Alpha == 0) return;
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i a16 = _mm_set1_epi16(Alpha);
  const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  // 255 in the alpha lane of each unpacked pixel: multiplying by it keeps
  // the destination's alpha byte.
  const __m128i alphaLanes = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  int i = 0;
  for (; i + 4 <= N; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dst + i));
    __m128i out;
    if (Mode == TComposeMode::Multiply) {
      // Unpacking against zero widens the bytes to 16-bit lanes: sl holds pixels 0 and 1, sh holds
      // pixels 2 and 3.
      __m128i sl = _mm_unpacklo_epi8(s, zero), sh = _mm_unpackhi_epi8(s, zero);
      if (Alpha != 255) {
        // Fades the source toward white by the opacity, s' = 255 - (255 - s) x Alpha / 255.
        // Example: s 100, Alpha 128 gives 155 x 128 = 19840, / 255 = 77, so s' = 178; with d 200
        // the result is 200 x 178 / 255 = 139.
        sl = _mm_sub_epi16(c255, Div255(_mm_mullo_epi16(a16, _mm_sub_epi16(c255, sl))));
        sh = _mm_sub_epi16(c255, Div255(_mm_mullo_epi16(a16, _mm_sub_epi16(c255, sh))));
      }
      sl = _mm_or_si128(sl, alphaLanes);
      sh = _mm_or_si128(sh, alphaLanes);
      const __m128i rl = Div255(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), sl));
      const __m128i rh = Div255(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), sh));
      // Every lane is within 0..255, so the saturating pack only narrows the lanes back to bytes,
      // in the original pixel order.
      out = _mm_packus_epi16(rl, rh);
    } else {
      __m128i t = s;
      if (Alpha != 255) {
        const __m128i tl = Div255(_mm_mullo_epi16(a16, _mm_unpacklo_epi8(s, zero)));
        const __m128i th = Div255(_mm_mullo_epi16(a16, _mm_unpackhi_epi8(s, zero)));
        t = _mm_packus_epi16(tl, th);
      }
      // Clearing the source's alpha byte makes the saturating add or subtract leave Dst's alpha as
      // it was.
      t = _mm_andnot_si128(alphaBytes, t);
      // Mode is not Multiply here, so anything but Add is Subtract; bytes clip at 0 and 255
      // instead of wrapping.
      out = Mode == TComposeMode::Add ? _mm_adds_epu8(d, t) : _mm_subs_epu8(d, t);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), out);
  }
  ComposeRowReference(Mode, Dst + i, Src + i, N - i, Alpha);
}

// The avx2 target attribute lets this be inlined into ComposeRowAvx2 and use 256-bit intrinsics
// without building the whole file for AVX2.
__attribute__((target("avx2"))) inline __m256i Div255x8(__m256i x) {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

__attribute__((target("avx2"))) void ComposeRowAvx2(TComposeMode Mode, uint32_t* Dst,
                                                    const uint32_t* Src, int N, uint8_t Alpha) {
  if (Alpha == 0) return;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i c255 = _mm256_set1_epi16(255);
  const __m256i a16 = _mm256_set1_epi16(Alpha);
  const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i alphaLanes =
      _mm256_set_epi16(255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0);
  int i = 0;
  for (; i + 8 <= N; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + i));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Dst + i));
    __m256i out;
    if (Mode == TComposeMode::Multiply) {
      // The 256-bit unpacks work within each 128-bit half: sl holds pixels 0, 1, 4 and 5, and sh
      // holds 2, 3, 6 and 7. The per-half pack below puts them back in order.
      __m256i sl = _mm256_unpacklo_epi8(s, zero), sh = _mm256_unpackhi_epi8(s, zero);
      if (Alpha != 255) {
        sl = _mm256_sub_epi16(c255, Div255x8(_mm256_mullo_epi16(a16, _mm256_sub_epi16(c255, sl))));
        sh = _mm256_sub_epi16(c255, Div255x8(_mm256_mullo_epi16(a16, _mm256_sub_epi16(c255, sh))));
      }
      sl = _mm256_or_si256(sl, alphaLanes);
      sh = _mm256_or_si256(sh, alphaLanes);
      const __m256i rl = Div255x8(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), sl));
      const __m256i rh = Div255x8(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), sh));
      out = _mm256_packus_epi16(rl, rh);
    } else {
      __m256i t = s;
      if (Alpha != 255) {
        const __m256i tl = Div255x8(_mm256_mullo_epi16(a16, _mm256_unpacklo_epi8(s, zero)));
        const __m256i th = Div255x8(_mm256_mullo_epi16(a16, _mm256_unpackhi_epi8(s, zero)));
        t = _mm256_packus_epi16(tl, th);
      }
      t = _mm256_andnot_si256(alphaBytes, t);
      out = Mode == TComposeMode::Add ? _mm256_adds_epu8(d, t) : _mm256_subs_epu8(d, t);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + i), out);
  }
  // Up to seven pixels remain: SSE2 takes a block of four and hands the rest to the reference.
  ComposeRowSse2(Mode, Dst + i, Src + i, N - i, Alpha);
}
#endif

struct Kernel {
  const char* name;
  RowKernel fn;
  bool (*available)();
};

// Listed from most to least preferred; BestKernel takes the first whose check passes, and the
// scalar entry passes on every build.
const Kernel kKernels[] = {
#ifdef QUILL_X86
    {"avx2", ComposeRowAvx2, [] { return __builtin_cpu_supports("avx2") != 0; }},
    {"sse2", ComposeRowSse2, [] { return true; }},
#endif
    {"scalar", ComposeRowReference, [] { return true; }},
};

const Kernel* BestKernel() {
  for (const Kernel& k : kKernels)
    if (k.available()) return &k;
  return &kKernels[0];
}

const Kernel*& Current() {
  // Set once, on the first call, as a function-local static. The reference return lets
  // SelectComposeKernel replace it.
  static const Kernel* current = BestKernel();
  return current;
}

}  // namespace

void ComposeRow(TComposeMode Mode, uint32_t* Dst, const uint32_t* Src, int N, uint8_t Alpha) {
  Current()->fn(Mode, Dst, Src, N, Alpha);
}

const char* ComposeKernelName() {
  return Current()->name;
}

// Name must be a C string. "scalar" is accepted on every build; "avx2" only where the CPU reports
// it.
bool SelectComposeKernel(const char* Name) {
  for (const Kernel& k : kKernels)
    if (std::strcmp(k.name, Name) == 0 && k.available()) {
      Current() = &k;
      return true;
    }
  return false;
}
