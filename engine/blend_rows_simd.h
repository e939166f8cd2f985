// The vector form of the layer-mode row kernels, written once over a small
// set of vector operations and instantiated for SSE2 (blend_rows.cpp) and
// AVX2 (blend_rows_avx2.cpp). Included only by those two files; everything
// here has internal linkage so that code compiled for AVX2 can never be
// picked by the linker for a caller on a processor without it.
//
// The arithmetic is the tables': for every 16-bit x,
// x div 255 = mulhi(x, 0x8081) shr 7, and all products here are at most
// 255 * 255.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

template <typename V>
inline typename V::T Div255(typename V::T x) {
  return V::srli16(V::mulhi16(x, V::set16(static_cast<short>(0x8081))), 7);
}

// a * s div 255 for every byte of s; a is 0..255 in every 16-bit lane.
template <typename V>
inline typename V::T ScaleBytes(typename V::T s, typename V::T a) {
  const typename V::T z = V::zero();
  return V::packus16(Div255<V>(V::mullo16(V::unpacklo8(s, z), a)),
                     Div255<V>(V::mullo16(V::unpackhi8(s, z), a)));
}

// d * s div 255 byte by byte.
template <typename V>
inline typename V::T MulBytes(typename V::T d, typename V::T s) {
  const typename V::T z = V::zero();
  return V::packus16(Div255<V>(V::mullo16(V::unpacklo8(d, z), V::unpacklo8(s, z))),
                     Div255<V>(V::mullo16(V::unpackhi8(d, z), V::unpackhi8(s, z))));
}

template <typename V>
inline typename V::T ColourMask() {
  return V::set32(0x00FFFFFF);
}

// The colour bytes of r with the alpha bytes of d.
template <typename V>
inline typename V::T KeepAlpha(typename V::T r, typename V::T d) {
  return V::or_(V::and_(r, ColourMask<V>()), V::andnot(ColourMask<V>(), d));
}

// Runs op over V::kPixels pixels at a time; returns how many were done, the
// caller finishes the tail with the scalar form. The operations are named
// function objects rather than lambdas, because GCC does not carry the
// target options of the enclosing code into lambdas of a template.
template <typename V, typename Op>
inline size_t Blocks(const uint32_t* src, uint32_t* dst, size_t n, const Op& op) {
  size_t i = 0;
  for (; i + V::kPixels <= n; i += V::kPixels)
    V::store(dst + i, op(V::load(src + i), V::load(dst + i)));
  return i;
}

template <typename V>
struct MultiplyFull {
  using T = typename V::T;
  T operator()(T s, T d) const { return KeepAlpha<V>(MulBytes<V>(d, s), d); }
};

// s' = 255 - a * (255 - s) div 255, then d * s' div 255.
template <typename V>
struct MultiplyPartial {
  using T = typename V::T;
  T a;
  T operator()(T s, T d) const {
    const T ones = V::set8(-1);
    const T screened = V::sub8(ones, ScaleBytes<V>(V::sub8(ones, s), a));
    return KeepAlpha<V>(MulBytes<V>(d, screened), d);
  }
};

// Add and subtract: the scaled source with its alpha bytes cleared, so the
// saturating byte operation leaves the destination alpha as it is.
template <typename V>
struct AddFull {
  using T = typename V::T;
  T operator()(T s, T d) const { return V::addsu8(d, V::and_(s, ColourMask<V>())); }
};

template <typename V>
struct AddPartial {
  using T = typename V::T;
  T a;
  T operator()(T s, T d) const {
    return V::addsu8(d, V::and_(ScaleBytes<V>(s, a), ColourMask<V>()));
  }
};

template <typename V>
struct SubtractFull {
  using T = typename V::T;
  T operator()(T s, T d) const { return V::subsu8(d, V::and_(s, ColourMask<V>())); }
};

template <typename V>
struct SubtractPartial {
  using T = typename V::T;
  T a;
  T operator()(T s, T d) const {
    return V::subsu8(d, V::and_(ScaleBytes<V>(s, a), ColourMask<V>()));
  }
};

// The lerp step in 16-bit lanes: h = (v shr 1) - (d shr 1) in -127..127,
// step = trunc(2 a h / 255) as sign and magnitude (2 a |h| <= 64770, so the
// division is the exact one above), d := (d + step) and 255. a2 holds 2 a.
template <typename V>
inline typename V::T LerpLanes(typename V::T d, typename V::T v, typename V::T a2) {
  using T = typename V::T;
  const T h = V::sub16(V::srli16(v, 1), V::srli16(d, 1));
  const T neg = V::srai16(h, 15);
  const T q = Div255<V>(V::mullo16(V::max16(h, V::sub16(V::zero(), h)), a2));
  const T step = V::sub16(V::xor_(q, neg), neg);
  return V::and_(V::add16(d, step), V::set16(0xFF));
}

// The lerp step of every byte of d toward v; a2lo and a2hi hold 2 a for the
// low and high halves of the bytes.
template <typename V>
inline typename V::T LerpBytes(typename V::T d, typename V::T v, typename V::T a2lo,
                               typename V::T a2hi) {
  const typename V::T z = V::zero();
  return V::packus16(LerpLanes<V>(V::unpacklo8(d, z), V::unpacklo8(v, z), a2lo),
                     LerpLanes<V>(V::unpackhi8(d, z), V::unpackhi8(v, z), a2hi));
}

template <typename V>
struct LerpToSource {
  using T = typename V::T;
  T a2;
  T operator()(T s, T d) const { return KeepAlpha<V>(LerpBytes<V>(d, s, a2, a2), d); }
};

template <typename V>
size_t LerpBlocks(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  return Blocks<V>(src, dst, n, LerpToSource<V>{V::set16(static_cast<short>(2 * alpha))});
}

// The lerp step of pixels d toward v with the opacity of their mask bytes
// m (each repeated over its pixel's 4 bytes); z is zero.
template <typename V>
inline typename V::T MaskLerpPixels(typename V::T m, typename V::T v, typename V::T d,
                                    typename V::T z) {
  const typename V::T a2lo = V::slli16(V::unpacklo8(m, z), 1);
  const typename V::T a2hi = V::slli16(V::unpackhi8(m, z), 1);
  return KeepAlpha<V>(LerpBytes<V>(d, v, a2lo, a2hi), d);
}

// Toward one colour, each pixel with the opacity of its mask byte (a mask
// byte of 0 gives a step of 0, so those pixels stay as they are).
template <typename V>
size_t MaskLerpBlocks(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n) {
  using T = typename V::T;
  const T c = V::set32(static_cast<int>(color));
  const T z = V::zero();
  size_t i = 0;
  for (; i + V::kPixels <= n; i += V::kPixels) {
    const T d = V::load(dst + i);
    V::store(dst + i, MaskLerpPixels<V>(V::maskBytes(mask + i), c, d, z));
  }
  return i;
}

// Toward each pixel's own source colour with the opacity of its mask byte.
template <typename V>
size_t SourceMaskLerpBlocks(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n) {
  using T = typename V::T;
  const T z = V::zero();
  size_t i = 0;
  for (; i + V::kPixels <= n; i += V::kPixels) {
    const T d = V::load(dst + i);
    V::store(dst + i, MaskLerpPixels<V>(V::maskBytes(mask + i), V::load(src + i), d, z));
  }
  return i;
}

template <typename V>
void SourceMaskLerpTail(const uint32_t* src, const uint8_t* mask, uint32_t* dst, size_t n) {
  if (n == 0) return;
  uint8_t m[V::kPixels] = {};
  uint32_t s[V::kPixels] = {}, d[V::kPixels] = {};
  std::memcpy(m, mask, n);
  std::memcpy(s, src, n * sizeof(uint32_t));
  std::memcpy(d, dst, n * sizeof(uint32_t));
  SourceMaskLerpBlocks<V>(s, m, d, V::kPixels);
  std::memcpy(dst, d, n * sizeof(uint32_t));
}

// The last n < kPixels pixels of a masked lerp as one block: padded with
// mask 0, which leaves a pixel as it is. Brush dabs blend rows cut at tile
// borders, so most rows end in such a piece.
template <typename V>
void MaskLerpTail(const uint8_t* mask, uint32_t color, uint32_t* dst, size_t n) {
  if (n == 0) return;
  uint8_t m[V::kPixels] = {};
  uint32_t d[V::kPixels] = {};
  std::memcpy(m, mask, n);
  std::memcpy(d, dst, n * sizeof(uint32_t));
  MaskLerpBlocks<V>(m, color, d, V::kPixels);
  std::memcpy(dst, d, n * sizeof(uint32_t));
}

template <typename V>
size_t MultiplyBlocks(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  if (alpha == 255) return Blocks<V>(src, dst, n, MultiplyFull<V>{});
  return Blocks<V>(src, dst, n, MultiplyPartial<V>{V::set16(alpha)});
}

template <typename V>
size_t AddBlocks(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  if (alpha == 255) return Blocks<V>(src, dst, n, AddFull<V>{});
  return Blocks<V>(src, dst, n, AddPartial<V>{V::set16(alpha)});
}

template <typename V>
size_t SubtractBlocks(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha) {
  if (alpha == 255) return Blocks<V>(src, dst, n, SubtractFull<V>{});
  return Blocks<V>(src, dst, n, SubtractPartial<V>{V::set16(alpha)});
}

// The layer modes in a chain. Byte lanes never mix in any of the
// operations, so the alpha bytes may take any value on the way and the
// start's are put back once at the end, instead of at every layer.
enum ChainOpCode : uint8_t {
  kChainMulFull,
  kChainMulPartial,
  kChainAddFull,
  kChainAddPartial,
  kChainSubFull,
  kChainSubPartial
};

struct ChainOp {
  const uint32_t* Src = nullptr;
  uint8_t Alpha = 0;
  uint8_t Code = 0;
};

// K registers of pixels from i on through one layer.
template <typename V, int K>
inline void ChainStep(typename V::T (&acc)[K], const ChainOp& op, size_t i) {
  using T = typename V::T;
  constexpr size_t P = V::kPixels;
  const uint32_t* s = op.Src + i;
  switch (op.Code) {
    case kChainMulFull:
      for (int k = 0; k < K; ++k) acc[k] = MulBytes<V>(acc[k], V::load(s + k * P));
      break;
    case kChainMulPartial: {
      const T ones = V::set8(-1), a = V::set16(static_cast<short>(op.Alpha));
      for (int k = 0; k < K; ++k) {
        const T screened = V::sub8(ones, ScaleBytes<V>(V::sub8(ones, V::load(s + k * P)), a));
        acc[k] = MulBytes<V>(acc[k], screened);
      }
      break;
    }
    case kChainAddFull:
      for (int k = 0; k < K; ++k) acc[k] = V::addsu8(acc[k], V::load(s + k * P));
      break;
    case kChainAddPartial: {
      const T a = V::set16(static_cast<short>(op.Alpha));
      for (int k = 0; k < K; ++k) acc[k] = V::addsu8(acc[k], ScaleBytes<V>(V::load(s + k * P), a));
      break;
    }
    case kChainSubFull:
      for (int k = 0; k < K; ++k) acc[k] = V::subsu8(acc[k], V::load(s + k * P));
      break;
    default: {
      const T a = V::set16(static_cast<short>(op.Alpha));
      for (int k = 0; k < K; ++k) acc[k] = V::subsu8(acc[k], ScaleBytes<V>(V::load(s + k * P), a));
      break;
    }
  }
}

// K registers of pixels from i on, from the start through every layer, out.
template <typename V, int K>
inline void ChainPixels(const ChainOp* ops, int count, size_t i, const uint32_t* base,
                        typename V::T paper, uint32_t* dst, uint32_t* shown, uint32_t* keep) {
  using T = typename V::T;
  constexpr size_t P = V::kPixels;
  T start[K], acc[K];
  for (int k = 0; k < K; ++k) acc[k] = start[k] = base ? V::load(base + i + k * P) : paper;
  if (keep && count > 0)
    for (int k = 0; k < K; ++k) V::store(keep + i + k * P, V::load(ops[0].Src + i + k * P));
  for (int l = 0; l < count; ++l) ChainStep<V, K>(acc, ops[l], i);
  for (int k = 0; k < K; ++k) {
    const T out = KeepAlpha<V>(acc[k], start[k]);
    V::store(dst + i + k * P, out);
    if (shown) V::store(shown + i + k * P, V::or_(out, V::set32(static_cast<int>(0xFF000000u))));
  }
}

// The whole blocks of a chain; returns how many pixels were done (the
// caller finishes the rest with the scalar definition). Four registers go
// through the layers side by side, so that each layer's long chain of
// dependent steps overlaps with the others'.
template <typename V>
size_t ChainBlocks(const blend_rows::ChainLayer* layers, int count, ptrdiff_t at,
                   const uint32_t* base, uint32_t paper, uint32_t* dst, uint32_t* shown,
                   uint32_t* keep, size_t n) {
  constexpr size_t P = V::kPixels;
  constexpr int kMaxOps = 24;  // a layer stack's most
  if (count > kMaxOps) return 0;
  ChainOp ops[kMaxOps];
  for (int l = 0; l < count; ++l) {
    const uint8_t a = layers[l].Alpha;
    const uint8_t mode = layers[l].Mode > 2 ? 2 : layers[l].Mode;
    ops[l].Src = layers[l].Src + at;
    ops[l].Alpha = a;
    ops[l].Code = static_cast<uint8_t>(2 * mode + (a == 255 ? 0 : 1));
  }
  const typename V::T p = V::set32(static_cast<int>(paper));
  size_t i = 0;
  for (; i + 4 * P <= n; i += 4 * P) ChainPixels<V, 4>(ops, count, i, base, p, dst, shown, keep);
  for (; i + P <= n; i += P) ChainPixels<V, 1>(ops, count, i, base, p, dst, shown, keep);
  return i;
}

}  // namespace
