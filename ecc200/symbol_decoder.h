// The ECC200 symbol decoder: a sampled module matrix in standard orientation becomes bytes.
#pragma once

#include <cstdint>

#include "foundation/common.h"

namespace dm {

constexpr std::uint32_t MODULE_MATRIX_MAGIC = 0x2B128288;

// Built by a sampler, only read by the decoder. Modules are exactly 1 (dark) or 0 (light),
// row-major; the solid finder edges run down column 0 and along the last row.
struct ModuleMatrix {
  std::uint32_t magic;
  std::int32_t version;
  std::int32_t symbology;
  std::int32_t rows;
  std::int32_t columns;
  const uint8* modules;
};

// On success *text receives a block from DmAlloc holding the decoded bytes and a final zero
// byte (the caller frees it with DmFree) and *length, when length is not null, their count.
int DecodeSymbol(const ModuleMatrix* matrix, char** text, std::uint32_t* length);

}  // namespace dm
