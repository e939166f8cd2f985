// The three 256 x 256 byte tables every pixel of the program is computed
// from, and the lerp step built on them.
//
// Entry [r][c]: r is the opacity or multiplier, c the value. The tables are
// constant-initialised at compile time, so they exist before any code runs
// and are never written.
#pragma once
#include <array>
#include <cstdint>

using TBlendTable = std::array<std::array<uint8_t, 256>, 256>;

// LerpTab[r][c] = trunc(2 * r * int8(c) / 255) as a byte: the signed step
// toward a value whose halved difference is c.
extern const TBlendTable LerpTab;
// MulTab[r][c] = r * c div 255.
extern const TBlendTable MulTab;
// ScreenTab[r][c] = 255 - r * (255 - c) div 255: c lightened toward white
// as the opacity r falls.
extern const TBlendTable ScreenTab;

// The tables are built by the compiler; kept so that start-up reads as the
// program's documented order of steps.
inline void BuildBlendTables() {}

// Moves byte d toward byte v by opacity a. For a < 255 the result lies
// between d and v; a = 255 gives 2 * (v shr 1) + (d and 1), which may differ
// from v in the lowest bit, so operations wanting an exact copy store v.
inline uint8_t LerpStep(uint8_t d, uint8_t v, uint8_t a) {
  const uint8_t delta = static_cast<uint8_t>((v >> 1) - (d >> 1));
  return static_cast<uint8_t>(d + LerpTab[a][delta]);
}
