// The edge-traced sampler, the first decoding stage.
#pragma once

#include <cstdint>

#include "foundation/common.h"
#include "locator/locator.h"

namespace dm {

// Tries every candidate in list order; 0 when one decoded (text and length then hold the symbol
// decoder's output), otherwise non-zero.
int DecodeByTracing(const uint8* pixels, int width, int height, int stride, const uint8* edgeMap,
                    const SymbolCandidate* candidates, int count, char** text,
                    std::uint32_t* length);

}  // namespace dm
