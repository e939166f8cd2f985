// Row kernels for composing a tile into a plain image by a layer mode: the
// hottest loop of the program (every pen sample, every visible layer). The
// vector kernels equal the blend-table definition bit for bit.
#pragma once

#include <cstdint>

enum class TComposeMode : uint8_t { Multiply, Add, Subtract };

// Composes n pixels of Src onto Dst at opacity Alpha (0 leaves Dst alone).
// Blue, green and red follow the layer mode; Dst's alpha bytes are kept.
void ComposeRow(TComposeMode Mode, uint32_t* Dst, const uint32_t* Src, int N, uint8_t Alpha);

// The table definition, one pixel at a time (the scalar blend rows); the
// vector kernels finish their rows with it.
void ComposeRowReference(TComposeMode Mode, uint32_t* Dst, const uint32_t* Src, int N,
                         uint8_t Alpha);

// Which kernel ComposeRow runs on this machine ("avx2", "sse2").
const char* ComposeKernelName();
// Forces a kernel (for tests and benchmarks); False when the machine lacks it.
bool SelectComposeKernel(const char* Name);
