// The column sums of the blur dab, kept from one dab to the next.
//
// A blur dab of box radius k needs, for each source column it reads, the sum
// of the 2k + 1 rows around its first row: (2k + 1) rows read per column,
// however few pixels the dab then writes. A dab whose disc only grazes the
// picture (a line passing just off it) would cost as much as one inside it.
// The dabs of one segment read the same, unchanged source, a short step
// apart, so these sums are carried over: the columns the last dab also read
// are kept, the rows between the two first rows slid in and out, and only new
// columns summed afresh. Integer sums, so the result is the same however
// they were gathered.
#pragma once
#include <cstdint>
#include <vector>

class TBlockImage;

struct TBlurColumns {
  // What the sums are of: the source, the box radius and the source's size
  // (any other value starts afresh).
  const TBlockImage* Src = nullptr;
  int64_t K = -1, Width = 0, Height = 0;
  // The first row the sums are for: source rows Row - K .. Row + K, clamped.
  int64_t Row = 0;
  // Columns U0 .. U1 are held (none when U0 > U1), column u at
  // Sums[3 (u - U0) ..] (red, green, blue).
  int64_t U0 = 0, U1 = -1;
  std::vector<uint64_t> Sums;
};
