// Row kernels of the layer-mode and lerp blends, the hottest loops of the
// program.
// Each works on n BGRA pixels of a source and a destination row, never
// changes the destination's alpha byte, and equals its table definition bit
// for bit (the Scalar forms are that definition; the plain names may use
// vector code).
#pragma once
#include <cstddef>
#include <cstdint>

namespace blend_rows {

// alpha 1..255; alpha 0 is the caller's early return.
void MultiplyRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void AddRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void SubtractRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);

// The lerp step of blue, green and red toward the source pixel's bytes at
// opacity alpha (through the table, also at 255).
void LerpRow(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
// The lerp step of blue, green and red toward color with the opacity of
// mask[i] for pixel i (through the table, also at 255; 0 changes nothing).
void MaskLerpRow(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n);
// The lerp step toward src[i] with the opacity of mask[i] (as MaskLerpRow,
// each pixel with its own colour).
void SourceMaskLerpRow(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n);

// One layer of a composition chain: its pixels, its mode (0 multiply, 1 add,
// 2 subtract, as the layer modes number them) and its opacity, 1..255.
struct ChainLayer {
  const uint32_t* Src = nullptr;
  uint8_t Mode = 0;
  uint8_t Alpha = 0;
};
// n pixels composed through a chain of layers in one pass: dst[i] starts as
// base[i] (paper when base is null) and goes through each layer's row kernel
// in turn, layer k read at layers[k].Src + at; what copying and blending one
// layer after another gives, bit for bit, with the alpha byte of the start.
// Each pixel is loaded once per layer and stored once, instead of stored and
// loaded again for every layer. With shown, the pixels are also written
// there made opaque, as a window shows them; with keep, the first layer's
// pixels are copied there (what a stroke's composite shows of its copy).
void ComposeChainRow(const ChainLayer* layers, int count, ptrdiff_t at, const uint32_t* base,
                     uint32_t paper, uint32_t* dst, uint32_t* shown, uint32_t* keep, size_t n);
void ComposeChainRowScalar(const ChainLayer* layers, int count, ptrdiff_t at,
                           const uint32_t* base, uint32_t paper, uint32_t* dst, uint32_t* shown,
                           uint32_t* keep, size_t n);
// Bit j set when pixels [8 j, 8 j + 8) of a and b differ, for j below
// blocks (at most 8): which blocks of eight of a tile row changed.
uint32_t DifferingBlocks(const uint32_t* a, const uint32_t* b, int blocks);

// Copies n pixels to dst with streaming stores for the whole cache lines of
// dst (its partial first and last lines are stored plainly): for output that
// will not be read again while it could still be in the caches. The stores
// become visible to other threads after StreamFence.
void StreamRow(const uint32_t* src, uint32_t* dst, size_t n);
void StreamFence();

void LerpRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void MaskLerpRowScalar(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n);
void SourceMaskLerpRowScalar(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n);
void MultiplyRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void AddRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void SubtractRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);

#if defined(__SSE2__)
// The processor-specific forms, named so that the tests can compare each
// one the machine can run with the scalar definition.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUILL_BLEND_AVX2 1
#define QUILL_BLEND_AVX512 1
#else
#define QUILL_BLEND_AVX2 0
#define QUILL_BLEND_AVX512 0
#endif
void MultiplyRowSse2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void AddRowSse2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void SubtractRowSse2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void ComposeChainRowSse2(const ChainLayer* layers, int count, ptrdiff_t at, const uint32_t* base,
                         uint32_t paper, uint32_t* dst, uint32_t* shown, uint32_t* keep, size_t n);
void LerpRowSse2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void MaskLerpRowSse2(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n);
void SourceMaskLerpRowSse2(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n);
// Whether the processor runs the AVX2 forms (checked once, at first use).
bool HasAvx2();
#if QUILL_BLEND_AVX2
void MultiplyRowAvx2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void AddRowAvx2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void SubtractRowAvx2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void ComposeChainRowAvx2(const ChainLayer* layers, int count, ptrdiff_t at, const uint32_t* base,
                         uint32_t paper, uint32_t* dst, uint32_t* shown, uint32_t* keep, size_t n);
void LerpRowAvx2(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void MaskLerpRowAvx2(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n);
void SourceMaskLerpRowAvx2(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n);
#endif
// Whether the processor runs the AVX-512 forms (byte and word instructions
// and the byte permutes; checked once, at first use).
bool HasAvx512();
#if QUILL_BLEND_AVX512
void MultiplyRowAvx512(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void AddRowAvx512(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void SubtractRowAvx512(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void ComposeChainRowAvx512(const ChainLayer* layers, int count, ptrdiff_t at,
                           const uint32_t* base, uint32_t paper, uint32_t* dst, uint32_t* shown,
                           uint32_t* keep, size_t n);
void LerpRowAvx512(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void MaskLerpRowAvx512(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n);
void SourceMaskLerpRowAvx512(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n);
#endif
#endif

}  // namespace blend_rows
