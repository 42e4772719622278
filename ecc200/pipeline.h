// The pipeline behind DecodeSymbol, taking the module matrix record's fields as arguments.
#pragma once

#include <cstdint>

#include "foundation/common.h"

namespace dm {

// Returns 0 or, for any failure inside (size, memory, correction, encodation), ERR_SYM_DECODE;
// ERR_SYM_ALLOC when `modules` or `text` is null.
int DecodeModules(char** text, std::uint32_t* length, const uint8* modules, int rows, int columns);

}  // namespace dm
