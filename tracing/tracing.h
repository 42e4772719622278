// The edge-traced sampler, the first decoding stage.
#pragma once

#include <cstdint>

#include "foundation/common.h"
#include "foundation/geometry.h"
#include "locator/locator.h"

namespace dm {

// What the stage leaves behind. seen starts at 0; the stage sets it when a candidate's two
// clock-side counts agree and clears it when the size choice that follows fails. A decoded
// symbol leaves its text (the symbol decoder's block, null before), its size, the corners it
// was sampled from (top-left, bottom-left (the L's vertex), bottom-right, top-right) and the
// module matrix it decoded (a DmAlloc block of size x size, null before), so that the caller
// can decode it again for more than the text.
struct TracedSymbol {
  char* text;
  std::uint32_t length;
  int seen;
  int size;
  Point corners[4];
  uint8* modules;
};

// Tries every candidate in list order; 0 when one decoded, otherwise non-zero. *out is filled
// from its start state {null, 0, 0, ...}.
int DecodeByTracing(const uint8* pixels, int width, int height, int stride, const uint8* edgeMap,
                    const SymbolCandidate* candidates, int count, TracedSymbol* out);

}  // namespace dm
