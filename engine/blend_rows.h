// Row kernels of the layer-mode blends, the hottest loops of the program.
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

void MultiplyRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void AddRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);
void SubtractRowScalar(const uint32_t* src, uint32_t* dst, size_t n, uint8_t alpha);

}  // namespace blend_rows
