// The edge-traced sampler, the first decoding stage.
#pragma once

#include <cstdint>

#include "foundation/common.h"
#include "locator/locator.h"

namespace dm {

// Process-wide, 0 or 1. The decode driver clears it before each decode and sets it after a
// decoded symbol; the edge-traced sampler sets it when a candidate's two timing-side counts
// agree and clears it when the size choice that follows fails. Read by the GetSymbolSeen entry.
extern int symbolSeen;

// Tries every candidate in list order; 0 when one decoded (text and length then hold the symbol
// decoder's output), otherwise non-zero.
int DecodeByTracing(const uint8* pixels, int width, int height, int stride, const uint8* edgeMap,
                    const SymbolCandidate* candidates, int count, char** text,
                    std::uint32_t* length);
// The same, marking in the edge map itself instead of a copy of it when it holds only 0 and
// edge pixels (as the locator leaves it); the map is as it was when this returns.
int DecodeByTracingInPlace(const uint8* pixels, int width, int height, int stride, uint8* edgeMap,
                           const SymbolCandidate* candidates, int count, char** text,
                           std::uint32_t* length);

}  // namespace dm
